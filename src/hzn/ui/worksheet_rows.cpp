// Worksheet page: structure edits (add, split, duplicate, delete, move), the
// row clipboard with its spreadsheet text, recommendation and safeguard copy
// and paste, sending scenarios to LOPA, the row flags and the two context
// menus of the grid.
#include "hzn/ui/worksheet.h"

#include "core/errors.h"
#include "core/text.h"
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "hzn/study_lopa.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/record_editors.h"
#include "hzn/ui/row_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <algorithm>
#include <type_traits>

namespace hzn::ui::worksheet {

namespace {

// Compares the pointers, not the contents, so two records with equal text are still told apart.
// Gives -1 when the list does not hold this very record.
template <class T>
int index_in(const model::List<T>& list, const Ptr<T>& rec) {
    auto it = std::find(list.begin(), list.end(), rec);
    return it == list.end() ? -1 : int(it - list.begin());
}

// Inserts the records as one block right after the anchor when the list holds
// it, else at the end.
template <class T>
void insert_after(model::List<T>& list, const Ptr<T>& anchor, const model::List<T>& recs) {
    // With the list A, B, C and the anchor B, i is 1 and the block X, Y goes in at position 2: A,
    // B, X, Y, C. A null anchor counts as not found, which is how callers append to a parent that
    // has no current child.
    int i = anchor ? index_in(list, anchor) : -1;
    auto at = i < 0 ? list.end() : list.begin() + i + 1;
    list.insert(at, recs.begin(), recs.end());
}

// A consequence's recommendation links without the ids the register lacks.
void keep_known_recs(const model::Study& study, model::Consequence& q) {
    // Clipboard rows are snapshots, and a recommendation may have left the register since the
    // copy. The links that remain keep their order.
    QSet<QString> known;
    for (const auto& r : study.recommendations)
        if (r) known.insert(r->id);
    QStringList kept;
    for (const QString& id : q.recommendation_ids)
        if (known.contains(id)) kept << id;
    q.recommendation_ids = kept;
}

// The overloads for causes and items only walk down to the consequences, where the links are held,
// and skip null entries on the way.
void keep_known_recs(const model::Study& study, model::Cause& c) {
    for (auto& q : c.consequences)
        if (q) keep_known_recs(study, *q);
}

void keep_known_recs(const model::Study& study, model::Item& it) {
    for (auto& c : it.causes)
        if (c) keep_known_recs(study, *c);
}

// One cell of the spreadsheet text: tabs and line feeds become blanks, and a
// text that a spreadsheet would read as a formula gets its apostrophe.
QString sheet_cell(QString t) {
    // The blanks go in first because a tab or line feed inside a cell would otherwise split it
    // into two cells or two rows on pasting.
    t.replace(QLatin1Char('\t'), QLatin1Char(' '));
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text::csv_safe(t);
}

}  // namespace

// ====================================================================== adding records

void WorksheetView::add_items() {
    if (!node) {
        prompt::information(this, QStringLiteral("No node"), QStringLiteral("Add a node first (Nodes)."));
        return;
    }
    // An item is entered twice, with its guideword and with an empty one, so a lookup without a
    // guideword still finds it by text alone. Items of other methods in the node are included as
    // well.
    ExistingItems existing;
    for (const auto& it : node->items) {
        if (!it) continue;
        existing.insert({it->guideword, it->text});
        existing.insert({QString(), it->text});
    }
    auto study = ctl->study();
    AddItemsDialog dlg(this, method, existing, study.get());
    if (prompt::exec(&dlg) != QDialog::Accepted) return;
    const auto items = dlg.items();
    if (items.empty()) return;
    for (const auto& it : items) {
        it->session_id = ctl->session_id();
        // New items go to the end of the node whatever row is current, unlike causes and
        // consequences, which go in after the current record.
        node->items.push_back(it);
    }
    // Only a node that was not started moves on; another status, such as one set by hand, is left
    // as it is.
    if (node->status == "Not started") node->status = QStringLiteral("In progress");
    // The edits here keep one order: change the model, call ctl->structural(), then redraw. The
    // redraw finds the new records by id, so they must already be in the model by then.
    ctl->structural();
    QStringList made;
    for (const auto& it : items) made << it->id;
    _rebuild_onto(made, QStringLiteral("item"));
    sheet->setFocus(Qt::OtherFocusReason);   // typing now edits the new record's cell
}

void WorksheetView::add_cause() {
    auto loc = _current_loc();
    if (!loc) {
        prompt::information(this, QStringLiteral("Select a row"), QStringLiteral("Select a deviation first."));
        return;
    }
    auto c = std::make_shared<model::Cause>();
    c->session_id = ctl->session_id();
    // On a row without a cause the anchor is null and the new cause goes to the end of the
    // deviation's list; otherwise it follows the current cause.
    insert_after(loc->item->causes, loc->cause, {c});
    // The flag and a recorded cause exclude each other. paste_rows clears it in the same way, and
    // mark_no_cause refuses to set it while causes exist.
    loc->item->no_credible_cause = false;
    ctl->structural();
    _rebuild_onto({c->id}, QStringLiteral("cause"));
    sheet->setFocus(Qt::OtherFocusReason);   // typing now edits the new record's cell
}

void WorksheetView::add_consequence() {
    auto loc = _current_loc();
    if (!loc || !loc->cause) {
        prompt::information(this, QStringLiteral("Select a cause"),
                            QStringLiteral("Select a cause (or one of its consequences) first."));
        return;
    }
    auto q = std::make_shared<model::Consequence>();
    q->session_id = ctl->session_id();
    // Needs a current cause as parent. The new record follows the current consequence, or goes
    // last when the row has none.
    insert_after(loc->cause->consequences, loc->consequence, {q});
    ctl->structural();
    _rebuild_onto({q->id}, QStringLiteral("consequence"));
    sheet->setFocus(Qt::OtherFocusReason);   // typing now edits the new record's cell
}

// ====================================================================== splitting

std::pair<QStringList, QString> WorksheetView::split_kinds() const {
    // Gives the kinds of split on offer and the one to preselect. Without a current row there is
    // nothing to split from, so only a new deviation is possible.
    CellTriple c = _cell();
    if (!c || !c.ctx) return {{QStringLiteral("deviation")}, QStringLiteral("deviation")};
    QStringList kinds = {QStringLiteral("deviation"), QStringLiteral("full"), QStringLiteral("cause")};
    const bool has_cause = c.ctx->cause != nullptr;
    if (has_cause) kinds << QStringLiteral("consequence");
    const QString lvl = _level(c.col);
    // The default follows the column of the current cell. In a consequence column it is
    // "consequence", but on a row without a cause it falls back to "full", because "consequence"
    // is not among the kinds there. The default is therefore one of the offered kinds in each
    // case.
    QString def;
    if (lvl == "item") def = QStringLiteral("deviation");
    else if (lvl == "cause" || !has_cause) def = QStringLiteral("full");
    else def = QStringLiteral("consequence");
    return {kinds, def};
}

study::InsertedRows WorksheetView::insert_rows(const std::optional<QString>& kind_, const std::optional<int>& count_,
                                               const std::optional<bool>& carry_) {
    if (!node) {
        prompt::information(this, QStringLiteral("No node"), QStringLiteral("Add a node first (Nodes)."));
        return {};
    }
    // The cell is read before the dialog opens and before the rows change; the anchor and the
    // column to return to both come from it.
    CellTriple c = _cell();
    Chain anchor;
    if (c && c.ctx) anchor = Chain{c.ctx->item, c.ctx->cause, c.ctx->consequence};
    auto [kinds, def] = split_kinds();
    QString kind;
    int count = 1;
    bool carry = false;
    // Without a kind the user is asked, and count and carry come from the dialog even if the
    // caller passed them. With a kind no dialog appears.
    if (!kind_) {
        SplitRowsDialog dlg(this, kinds, def, c.item ? c.item->text() : QString());
        if (prompt::exec(&dlg) != QDialog::Accepted) return {};
        kind = dlg.kind->currentData().toString();
        count = dlg.count->value();
        carry = dlg.carry->isChecked();
    } else {
        kind = *kind_;
        // A missing count and a count of 0 both mean one row. Other values are passed on
        // unchanged, negative ones too.
        count = count_.value_or(0) == 0 ? 1 : *count_;
        carry = carry_.value_or(false);
    }
    study::InsertOptions opts;
    opts.method = method;
    // The options hold raw pointers; anchor shares ownership of the records and stays in scope
    // until the call has returned.
    opts.item = anchor.item.get();
    opts.cause = anchor.cause.get();
    opts.consequence = anchor.consequence.get();
    opts.carry = carry;
    opts.session_id = ctl->session_id();
    study::InsertedRows made;
    try {
        made = study::insert_rows(*node, kind, count, opts);
    } catch (const InvalidValue& e) {
        prompt::information(this, QStringLiteral("Split into rows"), e.message());
        return {};
    }
    if (node->status == "Not started") node->status = QStringLiteral("In progress");
    ctl->structural();
    // The level whose records the user goes on typing in. A "full" split lands on the cause, not
    // on the deviation.
    const QString lvl = kind == "deviation" ? QStringLiteral("item")
                        : (kind == "cause" || kind == "full") ? QStringLiteral("cause")
                                                              : QStringLiteral("consequence");
    // Keeps the user's column if it belongs to that level, else uses the level name as the column
    // key. A "cause" split started from a consequence column therefore moves to "cause".
    const QString column = c && _level(c.col) == lvl ? c.col->key : lvl;
    QStringList ids;
    for (const auto& r : made.items) ids << r->id;
    for (const auto& r : made.causes) ids << r->id;
    for (const auto& r : made.consequences) ids << r->id;
    _rebuild_onto(ids, column, QStringLiteral("Split into %1 new row(s).").arg(made.size()));
    sheet->setFocus(Qt::OtherFocusReason);
    return made;
}

// ====================================================================== deleting and moving

void WorksheetView::delete_() {
    // Several selected records are handed over as ids to delete_rows, while the code below deals
    // with a single one.
    const auto ctxs = _sel_ctxs();
    if (ctxs.size() > 1) {
        QStringList ids;
        for (const Ctx& x : ctxs) ids << _rec_id(x);
        delete_rows(ids);
        return;
    }
    // One record: the selected one (a deviation or cause the filter shows in
    // part stands for its one shown row), else the current cell's.
    auto loc = ctxs.size() == 1 ? _locate(_rec_id(ctxs.front())) : _current_loc();
    if (!loc) return;
    auto study = ctl->study();
    // The deepest record of the location is the one deleted: a row with a consequence loses just
    // that, a row with only a cause loses the cause, and a bare deviation goes itself.
    if (loc->consequence) {
        study::delete_consequence(*study, *loc->cause, *loc->consequence);
    } else if (loc->cause) {
        study::delete_cause(*study, *loc->item, *loc->cause);
    } else {
        // Asked only for a deviation that has causes; an empty one goes at once. Declining returns
        // before the model is touched.
        if (!loc->item->causes.empty() &&
            !prompt::confirm(this, QStringLiteral("Delete"),
                             QStringLiteral("Delete this item and all its causes and consequences? (Undo is available.)")))
            return;
        study::delete_item(*study, *node, *loc->item);
    }
    ctl->structural();
    rebuild();
}

// Returns the number that study::delete_rows reports, or 0 without a node or when the user
// declines. The question counts the ids passed in, whereas the status line shows the returned
// number.
int WorksheetView::delete_rows(const QStringList& ids, bool confirm) {
    if (!node) return 0;
    if (confirm &&
        !prompt::confirm(this, QStringLiteral("Delete rows"),
                         QStringLiteral("Delete the %1 selected rows (with everything under them)? (Undo is available.)")
                             .arg(ids.size())))
        return 0;
    const int n = study::delete_rows(*ctl->study(), *node, ids);
    ctl->structural();
    rebuild();
    emit ctl->status(QStringLiteral("Deleted %1 row(s).").arg(n));
    return n;
}

void WorksheetView::move(int d) {
    auto loc = _current_loc();
    if (!loc) return;
    QString moved;
    bool blocked = false;
    // Swaps the record with its neighbour d places away in the same parent's list, so a move does
    // not carry a cause to another deviation or a consequence to another cause. Returns false if
    // nothing was swapped.
    auto swap_in = [&](auto& list, const auto& rec, bool items) {
        const int i = index_in(list, rec);
        if (i < 0) return false;
        // A node keeps the items of all methods in one list, so a deviation has to step over those
        // of other methods. With A and C of this method and B of another in the order A, B, C,
        // moving A down skips B at 1, reaches 2 and gives C, B, A; B keeps its place.
        int j = i + d;
        // The lambda is compiled for items, causes and consequences alike; if constexpr keeps the
        // access to the method field out of the versions for the other two.
        if constexpr (std::is_same_v<std::decay_t<decltype(*rec)>, model::Item>)
            if (items)
                while (j >= 0 && j < int(list.size()) && list[size_t(j)]->method != method) j += d;
        if (j < 0 || j >= int(list.size())) return false;
        if (_hides_any(list[size_t(j)]->id)) {
            // A move past rows the user cannot see would change the order
            // where nobody looks.
            blocked = true;
            return false;
        }
        std::swap(list[size_t(i)], list[size_t(j)]);
        moved = rec->id;
        return true;
    };
    // Moves the deepest record the row has, the same choice as in delete_.
    bool done = false;
    if (loc->consequence) done = swap_in(loc->cause->consequences, loc->consequence, false);
    else if (loc->cause) done = swap_in(loc->item->causes, loc->cause, false);
    else if (node) done = swap_in(node->items, loc->item, true);
    // Only the filter case gets a message. At the first or last position the move ends silently at
    // the next test.
    if (blocked)
        emit ctl->status(QStringLiteral("%1 does nothing here while the filter hides the row it would pass: "
                                        "clear the filter to move this row.")
                             .arg(d < 0 ? QStringLiteral("Move up") : QStringLiteral("Move down")));
    if (!done) return;
    ctl->structural();
    rebuild(moved);
}

// ====================================================================== row clipboard

QString WorksheetView::_selection_text() const {
    // The first line holds the column headings even if no row is selected; a line per selected row
    // follows. Headings go through sheet_cell too, since a column label can hold the same awkward
    // characters as a cell.
    QStringList lines;
    QStringList head;
    for (const auto& col : _cols) head << sheet_cell(columns::full_label(*col, method));
    lines << head.join(QLatin1Char('\t'));
    for (int r : _sel_rows()) {
        QStringList cells;
        for (const QString& t : row_texts(r)) cells << sheet_cell(t);
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void WorksheetView::_copy_text() { QGuiApplication::clipboard()->setText(_selection_text()); }

void WorksheetView::copy_rows(bool cut) {
    auto kind = selection_kind();
    if (!kind) return;
    // A current deviation or cause that the filter shows in part stands for
    // its shown rows: those are what is copied and cut.
    const QModelIndex cur = sheet->currentIndex();
    if (*kind != "consequence" && cur.isValid() && !_shown_part(cur.row(), cur.column()).empty())
        kind = QStringLiteral("consequence");
    const auto chains = _selected_of(*kind);
    // The records are dumped to JSON rather than kept by pointer, so later edits do not alter the
    // clipboard and a cut does not empty it.
    json data = json::array();
    for (const Chain& ch : chains) {
        if (*kind == "item") data.push_back(ch.item->model_dump());
        else if (*kind == "cause") data.push_back(ch.cause->model_dump());
        else data.push_back(ch.consequence->model_dump());
    }
    if (main)
        main->row_clipboard = json{{"kind", kind->toStdString()}, {"data", data}, {"method", method.toStdString()}};
    // Must run before the cut below: the text is built from the rows still selected in the grid,
    // and they are gone after the rebuild. Without a main window this is the only copy made.
    _copy_text();
    if (cut) {
        auto study = ctl->study();
        // The chains share ownership of the records and their parents, so taking one record out
        // leaves the pointers of the remaining chains valid.
        for (auto it = chains.rbegin(); it != chains.rend(); ++it) {
            if (*kind == "consequence") study::delete_consequence(*study, *it->cause, *it->consequence);
            else if (*kind == "cause") study::delete_cause(*study, *it->item, *it->cause);
            else study::delete_item(*study, *node, *it->item);
        }
        ctl->structural();
        rebuild();
    }
    emit ctl->status(QStringLiteral("%1 %2 %3 row(s), also copied as text for Excel.")
                         .arg(cut ? QStringLiteral("Cut") : QStringLiteral("Copied"))
                         .arg(chains.size())
                         .arg(*kind));
    if (main) main->update_actions();
}

// Rows need a parent of the right level: items need just a node, causes a selected row, and
// consequences a selected cause or consequence. paste_rows relies on this answer and does not test
// the location again, so a condition loosened here must be matched there.
bool WorksheetView::can_paste() const {
    if (!main) return false;
    const json& cb = main->row_clipboard;
    // The order matters: operator[] on a const JSON object needs an existing key, and reading a
    // non-string as std::string throws.
    if (!cb.is_object() || cb.empty() || !cb.contains("kind") || !cb["kind"].is_string()) return false;
    if (!node) return false;
    const QString ck = QString::fromStdString(cb["kind"].get<std::string>());
    const auto k = selection_kind();
    if (ck == "item") return true;
    if (ck == "cause") return k.has_value();
    if (ck == "consequence") return k && (*k == "cause" || *k == "consequence");
    return false;
}

// Turns a copy into a record of its own, in place, and returns the same pointer; callers must
// therefore pass a clone or a freshly parsed record, not one that is in the study. The LOPA and
// QRA links are cleared because they belong to the source row. Recommendation links stay, as
// several rows may share one register entry.
Ptr<model::Consequence> WorksheetView::_fresh(const Ptr<model::Consequence>& obj) {
    if (!obj) return obj;
    obj->id = model::new_id();
    obj->lopa_id.clear();
    obj->lopa_link_problem.clear();
    obj->qra_scenario_ref.clear();
    for (auto& sg : obj->safeguards)
        if (sg) sg->id = model::new_id();
    return obj;
}

// New ids are given all the way down, so no record below the copy shares an id with its source.
// The session is left alone: callers set it on the top record only.
Ptr<model::Cause> WorksheetView::_fresh(const Ptr<model::Cause>& obj) {
    if (!obj) return obj;
    obj->id = model::new_id();
    for (auto& q : obj->consequences) _fresh(q);
    return obj;
}

Ptr<model::Item> WorksheetView::_fresh(const Ptr<model::Item>& obj) {
    if (!obj) return obj;
    obj->id = model::new_id();
    for (auto& c : obj->causes) _fresh(c);
    return obj;
}

void WorksheetView::paste_rows() {
    if (!can_paste()) {
        emit ctl->status(QStringLiteral("Nothing to paste here: select where the rows should go."));
        return;
    }
    const json& cb = main->row_clipboard;
    const QString kind = QString::fromStdString(cb["kind"].get<std::string>());
    // A copy, not a reference into the clipboard. If the data is missing or is not an array, the
    // list is empty and the paste ends with a count of 0.
    const json data = cb.contains("data") && cb["data"].is_array() ? cb["data"] : json::array();
    auto study = ctl->study();
    const auto loc = _current_loc();
    const QString sid = ctl->session_id();
    QStringList made;
    if (kind == "item") {
        model::List<model::Item> recs;
        for (const json& m : data) {
            auto r = _fresh(model::Item::model_validate(m));
            r->session_id = sid;
            // The item takes the method of this view, whichever method it was copied under.
            r->method = method;
            keep_known_recs(*study, *r);
            recs.push_back(r);
        }
        if (!recs.empty()) {
            // Without a current row the items go to the end of the node. The block keeps its
            // copied order.
            insert_after(node->items, loc ? loc->item : nullptr, recs);
            for (const auto& r : recs) made << r->id;
        }
    } else if (kind == "cause") {
        model::List<model::Cause> recs;
        for (const json& m : data) {
            auto r = _fresh(model::Cause::model_validate(m));
            r->session_id = sid;
            keep_known_recs(*study, *r);
            recs.push_back(r);
        }
        if (!recs.empty()) {
            // When the current row is a bare deviation, loc->cause is null and the causes are
            // appended to it.
            insert_after(loc->item->causes, loc->cause, recs);
            loc->item->no_credible_cause = false;
            for (const auto& r : recs) made << r->id;
        }
    } else {
        model::List<model::Consequence> recs;
        for (const json& m : data) {
            auto r = _fresh(model::Consequence::model_validate(m));
            r->session_id = sid;
            keep_known_recs(*study, *r);
            recs.push_back(r);
        }
        if (!recs.empty()) {
            insert_after(loc->cause->consequences, loc->consequence, recs);
            for (const auto& r : recs) made << r->id;
        }
    }
    const QString done = QStringLiteral("Pasted %1 %2 row(s).").arg(data.size()).arg(kind);
    // Nothing was inserted, so the edit is not announced and the grid is not rebuilt.
    if (made.isEmpty()) {
        emit ctl->status(done);
        return;
    }
    ctl->structural();
    _rebuild_onto(made, QString(), done);
}

// ====================================================================== duplicating

QString WorksheetView::duplicate() {
    // Copies the deepest record of the current row with everything under it, puts the copy right
    // after its source and returns the new id. The result is empty if there is no current row.
    CellTriple c = _cell();
    if (!c || !c.ctx) return {};
    const QString kind = _kind(*c.ctx);
    const QString column = c.col ? c.col->key : QString();
    if (kind == "consequence") {
        const auto& src = c.ctx->consequence;
        auto& list = c.ctx->cause->consequences;
        auto copy = study::copy_consequence(*src, ctl->session_id());
        insert_after(list, src, {copy});
        ctl->structural();
        _rebuild_onto({copy->id}, column, QStringLiteral("Consequence row duplicated under the same cause."));
        return copy->id;
    }
    if (kind == "cause") {
        auto copy = duplicate_cause(column);
        return copy ? copy->id : QString();
    }
    const auto& src = c.ctx->item;
    if (!node) return {};
    // The clone has to come first: _fresh works in place and would otherwise renumber the source
    // and clear its LOPA links.
    auto copy = _fresh(src->clone());
    copy->session_id = ctl->session_id();
    insert_after(node->items, src, {copy});
    ctl->structural();
    _rebuild_onto({copy->id}, column, QStringLiteral("Deviation duplicated with its causes and consequences."));
    return copy->id;
}

// Can be called on its own or from duplicate, which passes the current column so the cursor stays
// there. An empty column means the cause column. Returns null if the row has no cause.
Ptr<model::Cause> WorksheetView::duplicate_cause(const QString& column) {
    auto loc = _current_loc();
    if (!loc || !loc->cause) return nullptr;
    auto copy = _fresh(loc->cause->clone());
    copy->session_id = ctl->session_id();
    insert_after(loc->item->causes, loc->cause, {copy});
    ctl->structural();
    _rebuild_onto({copy->id}, column.isEmpty() ? QStringLiteral("cause") : column,
                  QStringLiteral("Cause duplicated with its consequences."));
    return copy;
}

// ====================================================================== recommendations and safeguards

void WorksheetView::copy_recs() {
    // Collects each id once, in order of first appearance: scenarios with R1, R2 and R2, R3 give
    // R1, R2, R3. Without links in the selection the clipboard is overwritten with an empty list.
    QStringList ids;
    for (const auto& q : _selected_consequences())
        for (const QString& id : q->recommendation_ids)
            if (!ids.contains(id)) ids << id;
    if (main) main->rec_clipboard = ids;
    emit ctl->status(QStringLiteral("Copied %1 recommendation(s).").arg(ids.size()));
}

void WorksheetView::paste_recs() {
    const QStringList ids = main ? main->rec_clipboard : QStringList();
    auto study = ctl->study();
    int total = 0;
    // The total is summed over the scenarios, so one recommendation newly linked to three of them
    // counts as three links.
    for (const auto& q : _selected_consequences()) total += study::paste_recommendations(*study, *q, ids);
    if (total > 0) {
        ctl->structural();
        _refill_selection();
    }
    emit ctl->status(QStringLiteral("Pasted %1 recommendation link(s).").arg(total));
}

void WorksheetView::copy_safeguards() {
    // Duplicates are kept here, unlike in copy_recs; paste_safeguards sorts them out for each
    // target.
    json out = json::array();
    for (const auto& q : _selected_consequences())
        for (const auto& sg : q->safeguards)
            if (sg) out.push_back(sg->model_dump());
    if (main) main->sg_clipboard = out;
    emit ctl->status(QStringLiteral("Copied %1 safeguard(s).").arg(out.size()));
}

void WorksheetView::paste_safeguards() {
    const json maps = main && main->sg_clipboard.is_array() ? main->sg_clipboard : json::array();
    // A missing key or a value that is not a string reads as an empty text, so an incomplete entry
    // can still be compared.
    auto field = [](const json& m, const char* key) {
        auto it = m.find(key);
        return it != m.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    int count = 0;
    for (const auto& q : _selected_consequences()) {
        for (const json& m : maps) {
            if (!m.is_object()) continue;
            // Text and tag must both match for a safeguard to count as held. The same text under
            // another tag is therefore added.
            const QString t = field(m, "text"), tag = field(m, "tag");
            // The scenario's list as it grows: one paste never puts the same
            // safeguard twice on a scenario.
            const bool held = std::any_of(q->safeguards.begin(), q->safeguards.end(),
                                          [&](const auto& sg) { return sg && sg->text == t && sg->tag == tag; });
            if (held) continue;
            auto sg = model::Safeguard::model_validate(m);
            // A new id for each target: one safeguard pasted on two scenarios becomes two separate
            // records, and editing one leaves the other alone.
            sg->id = model::new_id();
            q->safeguards.push_back(sg);
            ++count;
        }
    }
    // If every scenario already held the safeguards, the study is unchanged and only the status
    // line is updated.
    if (count > 0) {
        ctl->structural();
        _refill_selection();
    }
    emit ctl->status(QStringLiteral("Pasted %1 safeguard(s).").arg(count));
}

// Refills the selected rows where they stand instead of rebuilding the grid. This suits edits that
// change cells but neither add, remove nor reorder rows.
void WorksheetView::_refill_selection() {
    for (int r : _sel_rows()) _refill_row(r);
    _sel();
}

// ====================================================================== LOPA

model::List<model::LopaScenario> WorksheetView::send_selected_to_lopa() {
    QStringList ids;
    for (const auto& q : _selected_consequences()) ids << q->id;
    if (ids.isEmpty()) {
        prompt::information(this, QStringLiteral("Send to LOPA"),
                            QStringLiteral("Select one or more scenarios (consequence rows), or a deviation / cause to "
                                           "send all of its scenarios."));
        return {};
    }
    auto study = ctl->study();
    // Taken before the call, which adds to this same list. If it grows from 10 to 13 while five
    // scenarios come back, the message reads 5 sent, 3 new, 2 already there.
    const size_t before = study->lopa.size();
    auto made = study::send_to_lopa(*study, ids);
    ctl->structural();
    const int fresh = int(study->lopa.size() - before);
    const int n = int(made.size());
    emit ctl->status(QStringLiteral("Sent %1 scenario(s) to LOPA: %2 new, %3 already there.")
                         .arg(n)
                         .arg(fresh)
                         .arg(n - fresh));
    rebuild();
    return made;
}

// ====================================================================== row flags

void WorksheetView::mark_no_cause() {
    auto loc = _current_loc();
    // The flag belongs to the deviation, so the command does nothing on a row that shows a cause.
    if (!loc || loc->cause) return;
    if (!loc->item->causes.empty()) {
        prompt::information(this, QStringLiteral("No credible cause"),
                            QStringLiteral("This item already has causes recorded."));
        return;
    }
    // A toggle: calling it again on the same deviation removes the flag.
    loc->item->no_credible_cause = !loc->item->no_credible_cause;
    ctl->structural();
    rebuild(loc->item->id);
}

void WorksheetView::toggle_loc() {
    auto loc = _current_loc();
    if (!loc || !loc->consequence) return;
    auto& q = *loc->consequence;
    q.loss_of_containment = !q.loss_of_containment;
    ctl->structural();
    // The flag changes no row structure, so refilling this record is enough; _sel then runs as it
    // does after the other refills.
    _refill_rec(q.id);
    _sel();
    emit ctl->status(q.loss_of_containment ? QStringLiteral("Flagged as loss of containment.")
                                           : QStringLiteral("Loss-of-containment flag removed."));
}

void WorksheetView::lopa_for_row() {
    // selection_kind returns an optional, and an empty one never equals a value, so nothing
    // happens without a selection.
    if (selection_kind() == QStringLiteral("consequence")) ed_cons->_lopa();
}

// ====================================================================== menus

const QStringList WorksheetView::ROW_MENU = {
    "cut",       "copy",       "paste",      "duplicate", "",           "park",       "spell",
    "",          "insert_rows", "add_cause", "add_consequence", "add_safeguard", "add_rec", "",
    "copy_recs", "paste_recs", "copy_sg",    "paste_sg",  "",           "no_cause",   "toggle_loc",
    "lopa_row",  "",           "move_up",    "move_down", "delete",     "",           "show_on_pid"};

// Builds a new menu on each call from the current column layout, hidden columns included, so that
// they can be switched on again. The caller disposes of it; otherwise it lives as long as the
// view.
QMenu* WorksheetView::header_menu() {
    auto* menu = new QMenu(this);
    menu->addSection(QStringLiteral("Show / hide columns"));
    auto study = ctl->study();
    for (const auto& col : columns::layout(*study, method)) {
        if (!col) continue;
        QAction* a = menu->addAction(columns::full_label(*col, method));
        a->setCheckable(true);
        a->setChecked(col->visible);
        // Connected after setChecked, because setting the initial tick emits toggled as well and
        // would rebuild the grid while the menu is being filled. The lambda holds its own copy of
        // col, which keeps the column alive while the menu is open.
        connect(a, &QAction::toggled, this,
                guard::wrap(QStringLiteral("Columns"), [this, col](bool on) { set_column_visible(col, on); }, ctl,
                            this));
    }
    menu->addSeparator();
    QAction* manage = menu->addAction(QStringLiteral("Manage columns…"));
    connect(manage, &QAction::triggered, this,
            guard::wrap(QStringLiteral("Columns"), [this](bool) { if (main) main->go(QStringLiteral("columns")); }, ctl,
                        this));
    return menu;
}

void WorksheetView::_header_menu(const QPoint& pos) {
    QMenu* menu = header_menu();
    menu->exec(sheet->horizontalHeader()->mapToGlobal(pos));
    // exec returns once the menu has closed. deleteLater leaves the deletion to the event loop,
    // after the handlers of the chosen action have finished.
    menu->deleteLater();
}

void WorksheetView::set_column_visible(const Ptr<ColumnDef>& col, bool visible) {
    if (!col) return;
    // Writes to the shared column definition itself, so the next header menu shows the new state.
    col->visible = visible;
    ctl->structural();
    rebuild();
}

QMenu* WorksheetView::row_menu() {
    auto* menu = new QMenu(this);
    for (const QString& key : ROW_MENU) {
        if (key.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        // Without a main window there are no actions to look up, and the menu ends up with
        // separators only.
        if (!main) continue;
        // A key without an action gives a null pointer and is left out. QMenu does not take
        // ownership of an action added this way, so deleting the menu leaves the main window's
        // actions intact.
        if (QAction* a = main->acts.value(key)) menu->addAction(a);
    }
    return menu;
}

void WorksheetView::_row_menu(const QPoint& pos) {
    QMenu* menu = row_menu();
    // For a scroll area such as this table Qt reports the position in viewport coordinates;
    // mapping from the table itself would shift the menu by the size of the headers.
    menu->exec(sheet->viewport()->mapToGlobal(pos));
    menu->deleteLater();
}

// Call once per view: a second call would add a second connection and open each menu twice. Qt
// emits these signals only for widgets whose context menu policy is Qt::CustomContextMenu, which
// has to hold for the table and for its header.
void WorksheetView::_wire_menus() {
    connect(sheet->horizontalHeader(), &QWidget::customContextMenuRequested, this,
            guard::wrap(QStringLiteral("Columns"), [this](const QPoint& p) { _header_menu(p); }, ctl, this));
    connect(sheet, &QWidget::customContextMenuRequested, this,
            guard::wrap(QStringLiteral("Worksheet"), [this](const QPoint& p) { _row_menu(p); }, ctl, this));
}

}  // namespace hzn::ui::worksheet
