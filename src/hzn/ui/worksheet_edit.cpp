// Worksheet editing: the in-cell editors, the one commit path of typed
// values (with its rollback), parking and focusing a cell, and the text
// transforms of the format strip.
#include "hzn/ui/worksheet.h"

#include "core/errors.h"
#include "core/json_text.h"
#include "core/text.h"
#include "hzn/lists.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/theme.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QTableWidget>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>

namespace hzn::ui::worksheet {

namespace C = hzn::columns;

namespace {

// The builtin test keeps a custom column that happens to share one of these keys from being
// handled as a multi-line column.
bool is_multi(const ColumnDef& col) { return col.builtin && MULTI_COLUMNS.contains(col.key); }

bool is_rank(const ColumnDef& col) { return col.type == "severity" || col.type == "likelihood"; }

QString json_text(const json& v) { return jsonio::value_text(v, {.general = true}); }

// The lines of a cell as compared for "unchanged": blank lines dropped,
// every run of whitespace one blank, both ends trimmed.
QStringList normalised_lines(const json& v) {
    // For example "a  b", an empty line and " c " give the two entries "a b" and "c", so a change
    // in spacing alone does not count as an edit.
    QStringList out;
    for (const QString& line : json_text(v).split(QLatin1Char('\n'))) {
        const QString s = line.simplified();
        if (!s.isEmpty()) out << s;
    }
    return out;
}

// True when the context holds the record of that level.
bool has_record(const Ctx& ctx, const QString& level) {
    if (level == "cause") return bool(ctx.cause);
    if (level == "consequence") return bool(ctx.consequence);
    return bool(ctx.item);
}

}  // namespace

// ====================================================================== text editor

CellTextEdit::CellTextEdit(QWidget* parent) : QPlainTextEdit(parent) {}

// Enter alone commits, while Enter with Alt, Shift, Ctrl or Meta starts a new line. The keypad
// modifier is not in the mask, so the keypad's Enter commits like the main one.
void CellTextEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const auto mods = Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier;
        if (event->modifiers() & mods)
            insertPlainText(QStringLiteral("\n"));
        else
            emit commit();
        // Accepted, so that the key does not travel on to the parent widget.
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// ====================================================================== delegate

const std::map<QString, CellDelegate::ListFn> CellDelegate::LIST_COLUMNS = {
    {QStringLiteral("guideword"), [](model::Study& s) { return lists::guidewords(s); }},
    {QStringLiteral("parameter"), [](model::Study& s) { return lists::parameters(s); }},
    {QStringLiteral("cause_type"), [](model::Study& s) { return lists::get_list(s, QStringLiteral("cause_types")); }},
    {QStringLiteral("category"),
     [](model::Study& s) { return s.risk_matrix ? QStringList(s.risk_matrix->categories) : QStringList(); }},
};

// Orders the suggestions for the item column by what the row already holds: entries that fit its
// guideword come first and the others follow, so nothing is withheld. The what-if method has one
// flat prompt list and ignores the row.
QStringList CellDelegate::_item_options(model::Study& study, const Ctx& ctx) const {
    QStringList out;
    if (v->method == "whatif") return lists::get_list(study, QStringLiteral("whatif_prompts"));
    // In a hazid worksheet this field holds the hazard category, which is why it is compared with
    // h->category below.
    const QString gw = ctx.item ? ctx.item->guideword : QString();
    if (v->method == "hazid") {
        QStringList rest;
        for (const auto& h : lists::hazards(study)) {
            if (!h) continue;
            (h->category == gw ? out : rest) << h->hazard;
        }
        return out + rest;
    }
    const auto& devs = lists::deviations(study);
    if (!gw.isEmpty())
        for (const auto& d : devs)
            if (d && d->guideword == gw) out << d->name;
    // A fixed copy of the matching names, so a deviation already offered for this guideword is not
    // repeated from another one. With guideword "No", "No flow" comes first and "More flow" after
    // it; with no guideword the copy is empty and the deviations keep their stored order.
    const QStringList first = out;
    for (const auto& d : devs)
        if (d && !first.contains(d->name)) out << d->name;
    return out;
}

// Picks the widget from the column's type and key. Returning null tells the view that the cell
// cannot be edited. setEditorData and setModelData later recognise the editor by its widget class,
// so a new kind of editor needs a branch in both of them.
QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    CellTriple cell = v->_cell(index);
    if (!cell || !v->cell_editable(cell.col, cell.ctx)) return nullptr;
    auto study = v->ctl->study();
    const ColumnDef& col = *cell.col;
    QWidget* editor = nullptr;
    if (is_rank(col)) {
        auto* cb = new QComboBox(parent);
        cb->addItem(QString());
        std::vector<std::pair<int, QString>> levels;
        if (study->risk_matrix) {
            if (col.type == "severity")
                for (const auto& l : study->risk_matrix->severities) { if (l) levels.emplace_back(l->rank, l->label); }
            else
                for (const auto& l : study->risk_matrix->likelihoods) { if (l) levels.emplace_back(l->rank, l->label); }
        }
        std::stable_sort(levels.begin(), levels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // The rank travels as item data and the text is for display only; the blank entry carries
        // no data, which setModelData reads as "no rank".
        for (const auto& [rank, label] : levels) cb->addItem(QString::number(rank) + QStringLiteral(": ") + label, rank);
        editor = cb;
    } else if (col.type == "yesno") {
        auto* cb = new QComboBox(parent);
        cb->addItems({QString(), QStringLiteral("Yes"), QStringLiteral("No")});
        editor = cb;
    } else {
        // Unset means free text, while a set but empty list still gives an editable drop-down. A
        // choice column without options therefore falls through to the text editor. The hazid
        // guideword is tested before LIST_COLUMNS because that map has a guideword entry of its
        // own, meant for the other methods.
        std::optional<QStringList> pick;
        if (col.type == "choice")
            pick = col.options;
        else if (col.builtin && col.key == "guideword" && v->method == "hazid")
            pick = lists::hazard_categories(*study);
        else if (col.builtin && col.key == "item")
            pick = _item_options(*study, *cell.ctx);
        else if (auto it = LIST_COLUMNS.find(col.key); col.builtin && it != LIST_COLUMNS.end())
            pick = it->second(*study);
        if (pick) {
            auto* cb = new QComboBox(parent);
            cb->setEditable(true);
            cb->setMaxVisibleItems(20);
            cb->addItem(QString());
            cb->addItems(*pick);
            // Deferred to the event loop because the view places and shows the editor only after
            // this function returns.
            if (v->_dbl_pending) QTimer::singleShot(0, cb, &QComboBox::showPopup);
            v->_dbl_pending = false;
            editor = cb;
        } else {
            v->_dbl_pending = false;
            if (col.type == "number") {
                editor = new QLineEdit(parent);
            } else {
                auto* ed = new CellTextEdit(parent);
                ed->setTabChangesFocus(true);
                ed->setFrameShape(QFrame::NoFrame);
                ed->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #ffffff; border: 2px solid ") +
                                  QString::fromLatin1(theme::ACCENT) + QStringLiteral("; }"));
                // Signals are not const, and createEditor is, so emitting them from the handler
                // needs a non-const pointer to the delegate.
                auto* self = const_cast<CellDelegate*>(this);
                connect(ed, &CellTextEdit::commit, self, [self, ed] {
                    emit self->commitData(ed);
                    emit self->closeEditor(ed, QAbstractItemDelegate::NoHint);
                });
                v->spell_attach(ed);
                editor = ed;
            }
        }
    }
    // Remembered so that _flush_editor can commit an editor that is still open.
    v->_editor = editor;
    return editor;
}

// Gives the text editor more room than its cell and moves it back into view where it would run
// over the right or bottom edge. Other editors keep the base class's geometry.
void CellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    auto* ed = qobject_cast<CellTextEdit*>(editor);
    if (!ed) {
        cell_style::GridDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    const QRect r = option.rect;
    CellTriple cell = v->_cell(index);
    const int lines = cell.col && MULTI_COLUMNS.contains(cell.col->key) ? 5 : 3;
    // With a line spacing of 16 pixels, five lines need 90 and three need 58; a row that is
    // already taller keeps its own height.
    const int h = std::max(QFontMetrics(ed->font()).lineSpacing() * lines + 10, r.height());
    const int w = lines == 5 ? std::max(260, r.width()) : r.width();
    const QRect vp = v->sheet->viewport()->rect();
    // For a viewport whose right edge is 799, a 260 wide editor on a cell starting at 700 moves
    // left to 539. The inner max keeps the shift from going below 0 when the editor is larger than
    // the viewport.
    const int x = std::min(r.left(), std::max(vp.right() - w, 0));
    const int y = std::min(r.top(), std::max(vp.bottom() - h, 0));
    ed->setGeometry(x, y, w, h);
}

void CellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    CellTriple cell = v->_cell(index);
    if (!cell) return;
    const json value = v->edit_value(cell.col, *cell.ctx);
    if (auto* cb = qobject_cast<QComboBox*>(editor)) {
        if (is_rank(*cell.col)) {
            int at = 0;
            // The search starts at 1 because the blank entry has no data and toInt would turn that
            // into 0, a false match for a rank of 0. A stored rank that the matrix no longer has
            // shows as blank.
            if (!value.is_null())
                for (int i = 1; i < cb->count(); ++i)
                    if (value.is_number() && cb->itemData(i).toInt() == value.get<int>()) { at = i; break; }
            cb->setCurrentIndex(at);
        } else if (cell.col->type == "yesno") {
            cb->setCurrentText(json_text(value));
        } else {
            // The drop-down opens on the stored entry when the list has it.
            const QString t = json_text(value);
            // Blank text is not looked up; setCurrentText then just clears the edit field. A
            // stored text missing from the list is still shown, since the box is editable.
            const int i = t.isEmpty() ? -1 : cb->findText(t);
            if (i >= 0) cb->setCurrentIndex(i);
            cb->setCurrentText(t);
        }
        return;
    }
    const QString text = json_text(value);
    if (auto* ed = qobject_cast<CellTextEdit*>(editor)) {
        ed->setPlainText(text);
        QTextCursor c = ed->textCursor();
        // With _typing set the whole text is selected, so the next character replaces it;
        // otherwise the cursor goes to the end, ready to append.
        if (v->_typing) {
            c.select(QTextCursor::Document);
        } else {
            c.movePosition(QTextCursor::End);
        }
        ed->setTextCursor(c);
    } else if (auto* le = qobject_cast<QLineEdit*>(editor)) {
        le->setText(text);
        if (!v->_typing) {
            le->deselect();
            le->setCursorPosition(int(text.size()));
        }
    } else {
        return;
    }
    v->_typing = false;
}

// Writes nothing to the item model: the editor's content becomes a JSON value, null for a blank
// rank and text otherwise, and goes through commit_cell, which updates the study and then the
// grid.
void CellDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    if (v->_closing) return;
    CellTriple cell = v->_cell(index);
    if (!cell) return;
    json value;
    if (auto* cb = qobject_cast<QComboBox*>(editor)) {
        if (is_rank(*cell.col)) {
            const QVariant d = cb->currentData();
            value = d.isValid() ? json(d.toInt()) : json(nullptr);
        } else {
            value = cb->currentText().toStdString();
        }
    } else if (auto* ed = qobject_cast<CellTextEdit*>(editor)) {
        value = ed->toPlainText().toStdString();
    } else if (auto* le = qobject_cast<QLineEdit*>(editor)) {
        value = le->text().toStdString();
    } else {
        return;
    }
    // A copy, because commit_cell fills in the records it creates.
    Ctx ctx = *cell.ctx;
    // While this is set, commit_cell puts off its rebuild, _not_accepted puts off its message box
    // and _flush_editor does nothing, so the open editor is not destroyed or committed again
    // during its own commit.
    v->_in_editor = true;
    // The destructor clears the flag on every way out, so an exception cannot leave it set and
    // block later flushes.
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{v->_in_editor};
    // Nothing leaves the delegate: a failure before the commit took its
    // snapshot changed nothing and is reported like a refusal.
    try {
        v->commit_cell(cell.col, ctx, value);
    } catch (const std::exception& e) {
        v->_not_accepted(guard::message_of(e));
    } catch (...) {
        v->_not_accepted(QStringLiteral("An unexpected error stopped this action."));
    }
}

// The order matters: commitData makes the view read the editor, and closeEditor lets it dispose of
// the widget.
void CellDelegate::commit_and_close(QWidget* editor) {
    if (!editor) return;
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// ====================================================================== commit path

void WorksheetView::_flush_editor() {
    if (_in_editor || _closing || !_editor) return;
    QWidget* ed = _editor;
    // Cleared before the commit, so a nested call finds no editor and cannot commit the same one
    // twice.
    _editor = nullptr;
    delegate->commit_and_close(ed);
}

void WorksheetView::_fx_commit() {
    CellTriple cell = _cell();
    if (!cell || fx->isReadOnly()) return;
    // Gives the focus back to the grid once the commit is over, whether it was accepted, refused
    // or ended by an exception.
    struct Refocus {
        QWidget* w;
        ~Refocus() { w->setFocus(Qt::OtherFocusReason); }
    } refocus{sheet};
    Ctx ctx = *cell.ctx;
    commit_cell(cell.col, ctx, fx->text().toStdString());
}

// Creates the records missing between the item and the given level and puts them into ctx, so the
// caller can write to them at once. A value for a consequence on an item without a cause adds both
// a cause and a consequence. ctx.item must be set. Returns true when anything was added.
bool WorksheetView::_materialize(Ctx& ctx, const QString& level) {
    bool created = false;
    if ((level == "cause" || level == "consequence") && !ctx.cause) {
        auto c = std::make_shared<model::Cause>();
        c->session_id = ctl->session_id();
        ctx.cause = c;
        ctx.item->causes.push_back(c);
        // The item now has a cause, so the statement that there is none no longer holds.
        ctx.item->no_credible_cause = false;
        created = true;
    }
    if (level == "consequence" && !ctx.consequence) {
        auto q = std::make_shared<model::Consequence>();
        q->session_id = ctl->session_id();
        ctx.consequence = q;
        ctx.cause->consequences.push_back(q);
        created = true;
    }
    // Only a node not yet started moves on; any other status is left as it is.
    if (created && node && node->status == "Not started") node->status = QStringLiteral("In progress");
    return created;
}

namespace {

// Builds the status line from the non-empty groups only. With R4 added and R2 removed it reads
// "Recommendations: new R4; unlinked R2."; with four empty groups it says "no change".
QString rec_status(const study::RecLineResult& r) {
    QStringList parts;
    auto part = [&](const char* label, const QStringList& refs) {
        if (!refs.isEmpty()) parts << QString::fromLatin1(label) + QStringLiteral(" ") + refs.join(QStringLiteral(", "));
    };
    part("new", r.added);
    part("linked", r.linked);
    part("unlinked", r.removed);
    part("re-worded", r.reworded);
    QString out = QStringLiteral("Recommendations: ") +
                  (parts.isEmpty() ? QStringLiteral("no change") : parts.join(QStringLiteral("; "))) +
                  QStringLiteral(".");
    if (!r.kept_wording.isEmpty())
        out += QStringLiteral(" Wording of ") + r.kept_wording.join(QStringLiteral(", ")) +
               QStringLiteral(" kept: it is used on other scenarios or already issued; edit it in the "
                              "Recommendations register.");
    return out;
}

}  // namespace

// The shared path for values from the in-cell editors and from fx. True means the value was
// accepted, which includes the cases where nothing had to change; false means the cell is not
// editable or the edit was refused and handed to _refuse. ctx may come back with newly created
// records in it.
bool WorksheetView::commit_cell(const Ptr<ColumnDef>& col, Ctx& ctx, const json& value) {
    auto study = ctl->study();
    if (!col || !cell_editable(col, ctx)) return false;
    const QString level = _level(col);
    const bool exists = has_record(ctx, level);
    const bool blank = value.is_null() || (value.is_string() && text::is_blank(json_text(value)));
    // Leaving an empty cell blank must not create an empty cause or consequence.
    if (!exists && blank) return true;
    const bool multi = is_multi(*col);
    if (multi && exists && normalised_lines(value) == normalised_lines(edit_value(col, ctx))) return true;

    // Flush, then the snapshot: what a refusal goes back to.  A single value
    // writes the row's records alone; safeguard and recommendation lines
    // write the registers too, so the whole study counts.
    const auto records = [&] { return multi ? Controller::Records{} : _edit_records(ctx); };
    // records is called afresh at each use because ctx can grow: here it names the row as found,
    // and after _materialize it also names the new cause or consequence.
    const auto snap = ctl->snapshot_of(records());
    try {
        bool created = false;
        if (multi) {
            // The line functions below dereference ctx.consequence, so it has to exist first.
            _materialize(ctx, level);
            const QString text = json_text(value);
            QString msg;
            if (col->key == "safeguards") {
                const auto r = study::set_safeguard_lines(*study, *ctx.consequence, text);
                msg = QStringLiteral("Safeguards: ") + QString::number(r.added) + QStringLiteral(" added, ") +
                      QString::number(r.removed) + QStringLiteral(" removed.");
            } else {
                msg = rec_status(
                    study::set_recommendation_lines(*study, *ctx.consequence, text, ctl->session_id()));
            }
            ctl->structural();
            emit ctl->status(msg);
            // Forces the rebuild branch even when the row existed before, since these edits also
            // write registers that lie outside the row.
            created = true;
        } else {
            // The result is dropped. The call is here so that a value it rejects throws before
            // _materialize adds any record.
            parse_value(*study, *col, value);
            created = _materialize(ctx, level);
            set_value(*study, *col, ctx, value);
        }

        // Taken after _materialize, so that it is worked out from the records just created.
        const QString rec_id = _rec_id(ctx);
        if (created) {
            // The multi-line branch has already called structural() for the whole study.
            if (!multi) ctl->structural_records(records());
            if (_in_editor) {
                // The editor that commits is still open: the grid is rebuilt
                // once its commit has returned.
                QTimer::singleShot(0, this, [this] {
                    guard::run(QStringLiteral("Worksheet"), [this] { rebuild(); }, ctl, this);
                });
                return true;
            }
            rebuild(rec_id, col->key);
        } else {
            // No record was added, so the grid keeps its shape and refilling this record's cells
            // is enough.
            ctl->touch_records(records());
            _refill_rec(rec_id);
        }
        _sel();
        _cell_changed();
        return true;
    } catch (const std::exception& e) {
        // A failure in the refresh steps above also lands here, so the edit is undone even if the
        // value itself had been written.
        _refuse(snap, records(), guard::message_of(e));
    } catch (...) {
        _refuse(snap, records(), QStringLiteral("An unexpected error stopped this action."));
    }
    return false;
}

// Lists the row's chain from node to consequence by address, with the view's own node standing in
// when ctx has none. It stops at the first gap because a lower record hangs on the one above: an
// item without a cause gives the node and the item.
Controller::Records WorksheetView::_edit_records(const Ctx& ctx) const {
    Controller::Records out;
    const Ptr<model::Node>& n = ctx.node ? ctx.node : node;
    for (const void* r : {static_cast<const void*>(n.get()), static_cast<const void*>(ctx.item.get()),
                          static_cast<const void*>(ctx.cause.get()), static_cast<const void*>(ctx.consequence.get())}) {
        if (!r) break;
        out.push_back(r);
    }
    return out;
}

void WorksheetView::_refuse(const Controller::Snapshot& snapshot, const Controller::Records& records,
                            const QString& message) {
    // The revert comes before the message, because a modal box runs its own event loop and the
    // grid could repaint from the half-edited study.
    try {
        ctl->revert_edit(snapshot, records);
    } catch (...) {
        // The study stays as the failed edit left it; the message still goes out.
    }
    _not_accepted(message);
}

// The status message goes out at once in both cases; only the box waits when an editor is
// committing. The lambda keeps its own copy of the text for that later call.
void WorksheetView::_not_accepted(const QString& message) {
    emit ctl->status(message);
    if (_in_editor) {
        // Never a modal box inside the editor's own commit: Qt could close
        // and delete the editor (and commit it again) under its key handler.
        QTimer::singleShot(0, this, [this, message] { prompt::warning(this, QStringLiteral("Not accepted"), message); });
        return;
    }
    prompt::warning(this, QStringLiteral("Not accepted"), message);
}

// ====================================================================== parking and focusing

Ptr<model::ParkingLotItem> WorksheetView::park_cell(const std::optional<QString>& text) {
    CellTriple cell = _cell();
    if (!cell) {
        prompt::information(this, QStringLiteral("Park cell"), QStringLiteral("Click the cell to park first."));
        return nullptr;
    }
    auto study = ctl->study();
    const Ctx& ctx = *cell.ctx;
    const QString rec_id = _rec_id(ctx);
    const QString dot = QStringLiteral(" \u00b7 ");
    // The parts are joined by middle dots: node number, then method label with the row number,
    // then column label, as in "Node 2 · label 2.3 · column". A method without a label shows its
    // own key.
    const QString location = QStringLiteral("Node ") + (node ? C::node_number(*study, *node) : QString()) + dot +
                             model::label_of(model::METHOD_LABEL, method, method) + QStringLiteral(" ") + ctx.number +
                             dot + C::full_label(*cell.col, method);
    // The text as displayed in the grid, copied before the prompt opens; empty when the cell has
    // no table item.
    const QString snapshot = cell.item ? cell.item->text() : QString();
    QString question;
    // Text passed by the caller skips the prompt. Cancelling the prompt parks nothing and returns
    // null.
    if (text) {
        question = *text;
    } else {
        auto answer = prompt::get_multiline_text(
            this, QStringLiteral("Park this cell"),
            location + QStringLiteral("\n\nQuestion / note for the parking lot:"), QString());
        if (!answer) return nullptr;
        question = *answer;
    }
    // A blank question parks nothing, whichever way it came.
    if (text::is_blank(question)) return nullptr;
    study::ParkOptions opt;
    opt.location = location;
    opt.snapshot = snapshot;
    opt.node_id = node ? node->id : QString();
    opt.session_id = ctl->session_id();
    auto item = study::park_cell(*study, rec_id, cell.col->key, question, opt);
    ctl->structural();
    _refill_rec(rec_id);
    emit ctl->status(item->ref + QStringLiteral(" parked on ") + location + QStringLiteral("."));
    return item;
}

// The result tells whether the record was found. A column that is not in the present layout is
// ignored, so the row is still selected and the call returns true.
bool WorksheetView::focus_cell(const QString& obj_id, const QString& column) {
    if (!select_id(obj_id)) return false;
    if (!column.isEmpty() && col_of(column)) select_cell(obj_id, column);
    return true;
}

QWidget* WorksheetView::spell_editor_area() const { return editor_scroll; }

QWidget* WorksheetView::editor_area() const { return editor_scroll; }

// ====================================================================== text transforms

std::pair<int, int> WorksheetView::transform_cells(const std::function<std::pair<QString, int>(const QString&)>& fn) {
    auto study = ctl->study();
    // changed counts the cells rewritten, and left adds up the second number that fn returns for
    // each cell it was given.
    int changed = 0, left = 0;
    QStringList ids;
    for (auto [r, c] : _sel_cells()) {
        const Ptr<ColumnDef>& col = _cols[size_t(c)];
        const QString level = _level(col);
        if (level == "row") continue;
        // Multi-line cells are written through their own line functions in commit_cell, not
        // through set_value, so they are passed over here.
        if (is_multi(*col)) continue;
        Ctx ctx = _ctx_at(r, level);
        if (!cell_editable(col, ctx)) continue;
        if (col->type != "text" && col->type != "choice") continue;
        // A transform needs text to work on, so it creates no records for empty rows.
        if (!has_record(ctx, level)) continue;
        const json old = edit_value(col, ctx);
        if (!old.is_string() || old.get<std::string>().empty()) continue;
        const QString before = QString::fromStdString(old.get<std::string>());
        const auto [after, missed] = fn(before);
        // Added before the comparison, so a cell that fn left unchanged still reports what it
        // missed.
        left += missed;
        if (after == before) continue;
        try {
            // Written directly rather than through commit_cell, which would refresh the grid for
            // each cell; the single touch and the refills follow after the loop.
            C::set_value(*study, *col, ctx, after.toStdString());
        } catch (const hzn::InvalidValue&) {
            continue;   // the cell keeps its text
        }
        ++changed;
        ids << _rec_id(ctx);
    }
    if (changed > 0) {
        ctl->touch();
        // Several changed cells can belong to one record: two in the same row give the same id
        // twice, and it is refilled once.
        ids.removeDuplicates();
        for (const QString& id : ids) _refill_rec(id);
        _cell_changed();
    }
    return {changed, left};
}

}  // namespace hzn::ui::worksheet
