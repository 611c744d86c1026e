/*
 * Shows a study's LOPA scenarios as an editable tree, with a top row per impact event and a child
 * row per scenario. A rebuild turns the visible column definitions into two parallel lists, _cols
 * and _parts, and stores on each row the group key or scenario id by which later code finds its
 * data again. An edit goes from the delegate's editor into the study, is reported to the
 * controller, and the grid is refreshed from the event loop after the editor has closed. Column
 * widths dragged by the user are stored at once but reported late.
 */
#include "hzn/ui/lopa_table.h"
#include "core/jsonio.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/columns.h"
#include "hzn/formatting.h"
#include "hzn/lopa.h"
#include "hzn/lopa_ledger.h"
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/tier_header.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace hzn::ui::lopa_table {

namespace ledger = hzn::lopa_ledger;
using tier_header::HeaderCell;
using tier_header::TierHeader;

namespace {

const QString LOPA = QStringLiteral("lopa");
// The look of a plain cell in an impact event's row. _fill_group() compares against it to tell
// whether a cell needs styling of its own.
const QString GROUP_FILL = QStringLiteral("#eef2f7");
// Editor property: the text an editor opened with.
const char* const OPENED = "hzn_lopa_opened";
// Editor property: set once the editor's value went to the grid.
const char* const COMMITTED = "hzn_lopa_committed";

using jsonio::truthy;

// Reads a text setting of the sheet; a missing key or a value that is not a string gives the
// fallback instead of an exception.
QString sheet_text(const model::Study& study, const char* key, const QString& fallback) {
    const json& sheet = study.config->sheet;
    if (!sheet.is_object() || !sheet.contains(key) || !sheet[key].is_string()) return fallback;
    return QString::fromStdString(sheet[key].get<std::string>());
}

// Grid lines are on unless the setting says otherwise: a missing or null value counts as on.
bool sheet_grid(const model::Study& study) {
    const json& sheet = study.config->sheet;
    if (!sheet.is_object() || !sheet.contains("grid") || sheet["grid"].is_null()) return true;
    return truthy(sheet["grid"]);
}

// The value an editor holds: a severity box's rank, any other box's text, a
// line edit's text.
QString editor_value(QWidget* editor, bool severity) {
    // A severity box shows a text such as "3: Major" but carries the rank "3" as item data, and
    // the rank is what gets compared and stored.
    if (auto* cb = qobject_cast<QComboBox*>(editor)) return severity ? cb->currentData().toString() : cb->currentText();
    if (auto* le = qobject_cast<QLineEdit*>(editor)) return le->text();
    return QString();
}

// Puts typed text back after a rebuild. In a box that is not editable this selects the entry with
// that text, and changes nothing when there is none.
void set_editor_text(QWidget* editor, const QString& text) {
    if (auto* cb = qobject_cast<QComboBox*>(editor)) cb->setCurrentText(text);
    else if (auto* le = qobject_cast<QLineEdit*>(editor)) le->setText(text);
}

QString heading_of(const ColumnDef& col) { return col.label.isEmpty() ? col.key : col.label; }

bool is_factor(const ColumnDef& col) { return col.type == "factor"; }

// Open parking-lot notes of the study: scenario id -> column key -> notes.
using NoteMap = QHash<QString, QHash<QString, QStringList>>;
// Notes are gathered once for the whole grid, so that filling many rows does not scan the parking
// lot for each. Closed notes are left out, and several notes on one cell keep the order of the
// study.
NoteMap open_notes(const model::Study& study) {
    NoteMap out;
    for (const auto& pl : study.parking_lot) {
        if (!pl || pl->closed) continue;
        out[pl->target_id][pl->column] << pl->ref + ": " + pl->text;
    }
    return out;
}

// Scenario id -> scenario (the first one of an id), indexed once per refresh.
QHash<QString, Ptr<LopaScenario>> scenario_index(const model::Study& study) {
    QHash<QString, Ptr<LopaScenario>> out;
    out.reserve(int(study.lopa.size()));
    for (const auto& lp : study.lopa)
        if (lp && !out.contains(lp->id)) out.insert(lp->id, lp);
    return out;
}

// The scenario of a grid row through the index (null for a group row or an
// id the study no longer holds).
Ptr<LopaScenario> scenario_of(const QTreeWidgetItem* ti, const QHash<QString, Ptr<LopaScenario>>& by_id) {
    if (!ti) return nullptr;
    // Scenario rows carry their id under this role in column 0; impact event rows carry their key
    // under GROUP_ROLE instead, so here they yield an invalid value.
    const QVariant v = ti->data(0, Qt::UserRole);
    return v.isValid() ? by_id.value(v.toString()) : nullptr;
}

// The grid's tree.  Tab and Shift+Tab, from an editor or from a cell, move
// along the row to the next or previous column, as in a sheet, and on to the
// next or previous row at either end; they never take the keyboard focus out
// of a grid that has rows (at its first and last cell the cell stays).
class SheetTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    // Qt calls this when Tab would move the focus to another widget. The key is replayed into the
    // tree's own handling, which leads to moveCursor(), and true reports it as dealt with. A
    // hidden, disabled or empty tree keeps the usual behaviour, so the focus is not trapped there.
    bool focusNextPrevChild(bool next) override {
        if (!isVisible() || !isEnabled() || !tabKeyNavigation() || topLevelItemCount() == 0)
            return QTreeWidget::focusNextPrevChild(next);
        QKeyEvent tab(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
        keyPressEvent(&tab);
        return true;
    }
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers mods) override {
        const QModelIndex cur = currentIndex();
        if ((action != MoveNext && action != MovePrevious) || !cur.isValid())
            return QTreeWidget::moveCursor(action, mods);
        const int step = action == MoveNext ? 1 : -1;
        QHeaderView* h = header();
        const int n = h->count();
        // Walks visual positions, the order seen on screen, and turns each back into the logical
        // index the model uses. Hidden sections are stepped over.
        for (int v = h->visualIndex(cur.column()) + step; v >= 0 && v < n; v += step) {
            const int lg = h->logicalIndex(v);
            if (!h->isSectionHidden(lg)) return cur.sibling(cur.row(), lg);
        }
        // No visible column is left in this direction, so the base class is asked for the row
        // below or above, which may be an impact event's row. If it gives none or the same row,
        // the cell is the first or last one and stays current.
        const QModelIndex other = QTreeWidget::moveCursor(step > 0 ? MoveDown : MoveUp, mods);
        if (!other.isValid() || (other.row() == cur.row() && other.parent() == cur.parent())) return cur;
        // The new row is entered at its first visible column when going forward and at its last
        // when going back.
        for (int v = step > 0 ? 0 : n - 1; v >= 0 && v < n; v += step) {
            const int lg = h->logicalIndex(v);
            if (!h->isSectionHidden(lg)) return other.sibling(other.row(), lg);
        }
        return other;
    }
};

}  // namespace

// The parked notes of one scenario row, by column key.
struct LopaTable::Notes {
    QHash<QString, QStringList> by_column;
};

// ======================================================================= delegate

LopaDelegate::LopaDelegate(LopaTable* grid)
    : cell_style::GridDelegate(
          grid->tree,
          [grid] {
              // Read anew on each call, so a changed setting or another study is picked up without
              // a new delegate.
              auto study = grid->ctl->study();
              return study ? sheet_text(*study, "spacing", "normal") : QStringLiteral("normal");
          },
          [grid] {
              auto study = grid->ctl->study();
              return study ? sheet_grid(*study) : true;
          }),
      g(grid) {}

// Picks the editor by what the cell holds: a fixed list for a severity, an editable list for a
// category or a choice column with options, and a line edit for the rest. A cell that takes no
// typing gives null, and the view then opens no editor.
QWidget* LopaDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    QWidget* editor = nullptr;
    guard::run("Edit cell", [&] {
        Cell c = g->cell(index);
        // This also turns away cells without a column, and rows that are neither an event nor a
        // known scenario. That is why `c.col` and `c.lp` can be used below without a check.
        if (g->not_typed_reason(c)) return;
        if (c.group) {   // the impact event's name
            editor = new QLineEdit(parent);
            return;
        }
        auto study = g->ctl->study();
        std::optional<QString> part = g->part(index);
        // A part is set for the value and basis halves of a factor column; other columns have none
        // and go on to the checks below.
        if (part && !part->isEmpty()) {
            auto* le = new QLineEdit(parent);
            le->setPlaceholderText(*part == "value" ? QStringLiteral("0.1")
                                                    : QStringLiteral("e.g. LAH-101 high level alarm"));
            editor = le;
            return;
        }
        if (c.col->key == "severity") {
            auto* cb = new QComboBox(parent);
            cb->setEditable(false);
            // The blank entry must come first: setEditorData() falls back to index 0 when the
            // stored value is not in the list.
            cb->addItem(QString(), QString());
            std::vector<Ptr<model::SeverityLevel>> levels;
            for (const auto& s : study->risk_matrix->severities)
                if (s) levels.push_back(s);
            // Sorting works on a copy, so the matrix keeps its own order. Levels of equal rank
            // stay in the order they had.
            std::stable_sort(levels.begin(), levels.end(),
                             [](const auto& a, const auto& b) { return a->rank < b->rank; });
            for (const auto& s : levels)
                cb->addItem(QString::number(s->rank) + ": " + s->label, QString::number(s->rank));
            // A stored rank that the matrix no longer has stays on offer, so
            // leaving the editor without a choice keeps it.
            if (c.lp->severity && cb->findData(QString::number(*c.lp->severity)) < 0)
                cb->addItem(QString::number(*c.lp->severity) + " (not in matrix)", QString::number(*c.lp->severity));
            editor = cb;
            return;
        }
        // A choice column without options would offer an empty list, so it falls through to the
        // plain line edit.
        const bool choice = c.col->type == "choice" && c.col->options && !c.col->options->isEmpty();
        if (c.col->key == "category" || choice) {
            auto* cb = new QComboBox(parent);
            cb->setEditable(true);
            cb->addItem(QString());
            cb->addItems(c.col->key == "category" ? study->risk_matrix->categories : *c.col->options);
            editor = cb;
            return;
        }
        editor = new QLineEdit(parent);
    }, g->ctl, g);
    return editor;
}

void LopaDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    guard::run("Edit cell", [&] {
        Cell c = g->cell(index);
        if (!c.col) return;
        // The view reloads an open editor when its cell is refreshed; what
        // the user has typed there stays.
        const QVariant opened = editor->property(OPENED);
        // If the editor opened with "0.1" and now holds "0.01", the two differ and the reload is
        // skipped. On the first call the property is not set yet, so the stored value is loaded.
        if (opened.isValid() && editor_value(editor, c.col->key == "severity" && !c.group) != opened.toString())
            return;
        QString v;
        if (c.group) {
            v = *c.group;
        } else {
            if (!c.lp) return;
            std::optional<QString> part = g->part(index);
            if (part && !part->isEmpty())
                v = ledger::part_edit_value(*c.col, *c.lp, *part);
            else
                v = ledger::edit_value(*g->ctl->study(), *c.col, *c.lp);
        }
        if (auto* cb = qobject_cast<QComboBox*>(editor)) {
            if (c.col->key == "severity" && !c.group) {
                int i = cb->findData(v);
                cb->setCurrentIndex(i < 0 ? 0 : i);
                // What is recorded is read back from the box, not taken from `v`. If the value was
                // not found the box shows the blank entry, and leaving it untouched must not count
                // as an edit.
                editor->setProperty(OPENED, cb->currentData().toString());
            } else {
                cb->setCurrentText(v);
                // As in a line edit, the first key typed replaces the value.
                if (QLineEdit* le = cb->lineEdit()) le->selectAll();
                editor->setProperty(OPENED, cb->currentText());
            }
        } else if (auto* le = qobject_cast<QLineEdit*>(editor)) {
            le->setText(v);
            editor->setProperty(OPENED, le->text());
        }
    }, g->ctl, g);
}

// Writes to the study and not to the model; the cell's text follows when the grid is refreshed.
void LopaDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    guard::run("Edit cell", [&] {
        // A view can ask for the same editor's value twice, for instance on Return and again when
        // the editor loses focus. The mark lets the first one through and keeps the value from
        // being committed again.
        if (editor->property(COMMITTED).toBool()) return;
        Cell c = g->cell(index);
        if (!c.col) return;
        QString value;
        if (auto* cb = qobject_cast<QComboBox*>(editor))
            value = (c.col->key == "severity" && !c.group) ? cb->currentData().toString() : cb->currentText();
        else if (auto* le = qobject_cast<QLineEdit*>(editor))
            value = le->text();
        else
            return;
        // An editor left with the text it opened with changes nothing.
        QVariant opened = editor->property(OPENED);
        if (opened.isValid() && opened.toString() == value) return;
        // Set before the commit, so that a nested call during it already finds the mark.
        editor->setProperty(COMMITTED, true);
        if (c.group)
            g->rename_group(*c.group, value);
        else if (c.lp)
            g->commit(c.col, c.lp, value, g->part(index));
    }, g->ctl, g);
}

bool LopaDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
    if (!event || event->type() != QEvent::ToolTip) return GridDelegate::helpEvent(event, view, option, index);
    QString tip = index.data(Qt::ToolTipRole).toString();
    // Hides a tip still showing from a neighbouring cell, which would otherwise seem to belong to
    // this one.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // Escaping keeps text such as "<5" from being read as markup, and pre-wrap keeps the line
    // breaks between several notes.
    QString html = "<p style='white-space:pre-wrap'>" + tip.toHtmlEscaped() + "</p>";
    QToolTip::showText(event->globalPos(), html, view);
    return true;
}

// ======================================================================= construction and rebuild

LopaTable::LopaTable(host::Controller* ctl_) : QWidget(nullptr), ctl(ctl_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);

    tree = new SheetTree;
    tree->setObjectName("sheet");
    header = new TierHeader(tree);
    tree->setHeader(header);

    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The tree's first header was replaced above, so these connections must come after
    // setHeader().
    connect(header, &QWidget::customContextMenuRequested, this,
            guard::wrap("Columns", [this](const QPoint& pos) { _header_menu(pos); }, ctl, this));
    connect(header, &QHeaderView::sectionResized, this,
            guard::wrap("Column width", [this](int i, int o, int n) { _resized(i, o, n); }, ctl, this));

    // The delegate passes grid->tree to its base class while it is constructed, so the tree has to
    // exist by now.
    tree->setItemDelegate(new LopaDelegate(this));
    tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
    tree->setTabKeyNavigation(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectItems);
    tree->setUniformRowHeights(false);
    tree->setIndentation(12);
    tree->setAlternatingRowColors(true);

    connect(tree, &QTreeWidget::clicked, this,
            guard::wrap("LOPA table", [this](const QModelIndex&) { emit clicked(); }, ctl, this));
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this,
            guard::wrap("Park cell", [this](const QPoint& pos) { _cell_menu(pos); }, ctl, this));

    // Three objects are watched by one filter: the tree for keys, its viewport for the wheel and
    // the header's viewport for mouse buttons. eventFilter() tells them apart by the object.
    tree->installEventFilter(this);
    tree->viewport()->installEventFilter(this);
    header->viewport()->installEventFilter(this);
    // A font of 13 pixels is what zoom_percent() calls 100 percent.
    _zoom = 13;
    // May stay null, so each use checks it first; the zoom display and the format actions of the
    // cell menu depend on it.
    main = nullptr;
    lay->addWidget(tree);

    // This also fires when code moves the current cell, as rebuild() does, so listeners hear of
    // the scenario then as well.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            guard::wrap("LOPA table", [this](const QModelIndex&, const QModelIndex&) { emit selected(current()); },
                        ctl, this));

    // A dragged width is stored at once; its one undo step follows the
    // release of the mouse over the header, or this pause otherwise.
    width_timer_ = new QTimer(this);
    width_timer_->setSingleShot(true);
    width_timer_->setInterval(300);
    connect(width_timer_, &QTimer::timeout, this, [this] {
        guard::run("Column width", [this] {
            if (header_pressed_ && (QApplication::mouseButtons() & Qt::LeftButton)) return;   // the release touches
            flush_width();
        }, ctl, this);
    });
    // Gives the controller a way to have a pending width reported before the pause has run out.
    ctl->add_flush_hook(this, [this] { flush_width(); });
}

LopaTable::~LopaTable() = default;

// Prefers the second column. Without any columns the answer is 0, and make_current() then does
// nothing.
int LopaTable::default_column() const { return _cols.size() > 1 ? 1 : 0; }

void LopaTable::make_current(QTreeWidgetItem* item, int column) {
    if (!item || _cols.empty()) return;
    // The clamp needs at least one column, or its upper bound would be -1, below the lower one;
    // the check above sees to that.
    tree->setCurrentItem(item, std::clamp(column, 0, int(_cols.size()) - 1));
}

// Lays out columns and rows from the study again and then puts the user back where they were. A
// given id is made current, otherwise the scenario that was current stays so. Row items fetched
// before this call are deleted by it and must not be used afterwards.
void LopaTable::rebuild(const std::optional<QString>& select_id) {
    auto study = ctl->study();
    // Read before the tree is cleared, because it comes from the current row item.
    Ptr<LopaScenario> cur = current();
    std::optional<QString> kept;
    if (select_id && !select_id->isEmpty())
        kept = *select_id;
    else if (cur)
        kept = cur->id;

    // Where the user is: the current cell's column, the scroll position, and
    // an editor open on the current cell with what was typed into it.
    const QModelIndex cur_ix = tree->currentIndex();
    // The cell is remembered by column key and part and not by number, since columns may have been
    // added, hidden or moved since the last layout.
    std::optional<std::pair<QString, std::optional<QString>>> cur_col;
    if (cur_ix.isValid() && cur_ix.column() < int(_cols.size()))
        cur_col.emplace(_cols[cur_ix.column()]->key, _parts[cur_ix.column()]);
    const int hpos = tree->horizontalScrollBar()->value();
    const int vpos = tree->verticalScrollBar()->value();
    bool editing = false;
    std::optional<QString> typed;
    if (QWidget* ed = cur ? tree->indexWidget(cur_ix) : nullptr) {
        editing = true;
        const QVariant opened = ed->property(OPENED);
        const bool sev = cur_col && cur_col->first == "severity";
        const QString now = editor_value(ed, sev);
        // Text is saved only if it differs from what the editor opened with. For a severity box
        // the shown text is saved, not the rank, because set_editor_text() selects by text.
        if (!opened.isValid() || now != opened.toString()) typed = sev ? qobject_cast<QComboBox*>(ed)->currentText() : now;
    }

    // While this is set, _resized() ignores the widths that code gives the sections; otherwise a
    // rebuild would store them as if the user had dragged them.
    _building = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{_building};

    _cols.clear();
    _parts.clear();
    const bool desc = show_descriptions();
    for (const auto& col : columns::visible(*study, LOPA)) {
        if (!col) continue;
        // The two lists must grow together, as one index serves both. With descriptions shown, a
        // factor column enters the same definition twice, as "value" and as "basis"; other columns
        // enter once without a part.
        if (is_factor(*col)) {
            _cols.push_back(col);
            _parts.emplace_back(QStringLiteral("value"));
            if (desc) {
                _cols.push_back(col);
                _parts.emplace_back(QStringLiteral("basis"));
            }
        } else {
            _cols.push_back(col);
            _parts.emplace_back(std::nullopt);
        }
    }

    tree->clear();
    // The map holds pointers to the items just deleted, so it is emptied along with the tree.
    _index.clear();
    _order.clear();

    const int n = int(_cols.size());
    tree->setColumnCount(n);
    QStringList labels;
    std::vector<HeaderCell> cells;
    cells.reserve(n);
    for (int i = 0; i < n; ++i) {
        const ColumnDef& col = *_cols[i];
        labels << heading_of(col);
        std::optional<QString> sub;
        QString group;
        if (_parts[i]) {
            // Both halves of a factor column carry its key as their group, and the sub-label tells
            // them apart.
            sub = ledger::sub_label(col, *_parts[i]);
            group = col.key;
        }
        cells.emplace_back(heading_of(col), columns::band_of(col, LOPA).value_or(QString()), sub, group);
    }
    tree->setHeaderLabels(labels);
    header->set_cells(cells);
    for (int i = 0; i < n; ++i) {
        int w;
        // With descriptions shown, the value half has a fixed width and the stored one goes to the
        // basis half. Otherwise a missing or non-positive width becomes 100, and a small one is
        // raised: 25 becomes 40.
        if (desc && _parts[i] && *_parts[i] == "value") {
            w = VALUE_WIDTH;
        } else {
            int stored = _cols[i]->width.value_or(0);
            w = stored <= 0 ? 100 : std::max(stored, 40);
        }
        header->resizeSection(i, w);
    }

    // Rows are built apart from the tree and added in one go.
    auto groups = lopa::groups(*study);
    NoteMap notes = open_notes(*study);
    const ledger::RecRefs refs = ledger::rec_refs(*study);
    // Every new row starts as a copy of a plain row (which shares its cells'
    // looks until one is set), so that a cell is styled only where it
    // differs from a plain one.
    const auto [row_proto, group_proto] = plain_rows();
    QList<QTreeWidgetItem*> tops;
    tops.reserve(int(groups.size()));
    for (const auto& g : groups) {
        QTreeWidgetItem* gi = group_proto->clone();
        // This role marks the row as an impact event; cell() reads it back from column 0 to tell
        // it from a scenario row.
        gi->setData(0, GROUP_ROLE, g.key);
        _fill_group(gi, g, true);
        QList<QTreeWidgetItem*> rows;
        rows.reserve(int(g.rows.size()));
        for (const auto& lp : g.rows) {
            QTreeWidgetItem* ti = row_proto->clone();
            ti->setData(0, Qt::UserRole, lp->id);
            // If an id occurs twice, `_order` keeps the place of the first while `_index` points
            // to the last row built for it.
            if (!_index.contains(lp->id)) _order << lp->id;
            _index.insert(lp->id, ti);
            Notes nt{notes.value(lp->id)};
            fill_row(ti, lp, nt, &refs, true);
            rows << ti;
        }
        gi->addChildren(rows);
        tops << gi;
    }
    tree->addTopLevelItems(tops);
    tree->expandAll();
    // Lowered by hand as soon as the layout is done; the Reset object covers leaving early through
    // an exception.
    _building = false;

    // The current cell stays where it was when its scenario stays current
    // (after a commit, the cell Tab, Shift+Tab or Return led to); a scenario
    // newly made current gets grid column 1.  The sideways scroll stays.
    const bool same_row = kept && cur && cur->id == *kept;
    int column = default_column();
    bool same_cell = false;
    if (same_row && cur_col) {
        // The part must match too. If the basis half was current and descriptions are now hidden,
        // nothing matches: the default column becomes current and no editor is reopened.
        for (int i = 0; i < int(_cols.size()); ++i)
            if (_cols[i]->key == cur_col->first && _parts[i] == cur_col->second) {
                column = i;
                same_cell = true;
                break;
            }
    }
    if (kept && _index.contains(*kept)) make_current(_index.value(*kept), column);
    // The layout must be done before scrolling, because the scroll bars get their ranges from it
    // and a value beyond the range is cut off.
    tree->doItemsLayout();
    tree->horizontalScrollBar()->setValue(hpos);
    // For another scenario the old position is not restored, as it could move the newly current
    // row out of sight.
    if (same_row) tree->verticalScrollBar()->setValue(vpos);
    if (editing && same_cell) {
        const QModelIndex ix = tree->currentIndex();
        tree->edit(ix);
        // The reopened editor was loaded with the stored value and recorded it as its opening
        // text, so the typed text put back now still counts as a change when the editor is left.
        if (typed)
            if (QWidget* ed = tree->indexWidget(ix)) set_editor_text(ed, *typed);
    }
}

// ======================================================================= rows

std::pair<std::unique_ptr<QTreeWidgetItem>, std::unique_ptr<QTreeWidgetItem>> LopaTable::plain_rows() const {
    auto row = std::make_unique<QTreeWidgetItem>();
    auto group = std::make_unique<QTreeWidgetItem>();
    // clone() copies the flags, so each built row is editable as far as the tree is concerned; the
    // delegate refuses single cells by returning no editor.
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    group->setFlags(group->flags() | Qt::ItemIsEditable);
    const QFont base = tree->font();
    QFont bold = base;
    bold.setBold(true);
    const json empty = json::object();
    for (int i = 0; i < int(_cols.size()); ++i) {
        // As fill_row and _fill_group set a cell with nothing of its own.
        row->setData(i, cell_style::PARK_ROLE, QString());
        row->setToolTip(i, QString());
        cell_style::render(row.get(), i, empty, base, false, QString());
        cell_style::render(group.get(), i, empty, bold, true, GROUP_FILL);
    }
    return {std::move(row), std::move(group)};
}

// Fills an impact event's row with the results of its group. Columns without an entry in `values`
// stay blank. `plain` says that the row is a fresh copy of the plain one, so cells that look the
// same need no styling.
void LopaTable::_fill_group(QTreeWidgetItem* gi, const lopa::GroupResult& g, bool plain) {
    QFont bold = tree->font();
    bold.setBold(true);
    QHash<QString, QString> values;
    values.insert("ref", QString::number(g.rows.size()) + " row(s)");
    values.insert("group", g.key);
    values.insert("iel", ledger::fnum(g.iel));
    values.insert("tmel", ledger::fnum(g.target));
    const bool has_ratio = g.ratio && *g.ratio != 0.0;
    values.insert("rrf", has_ratio ? ledger::fnum(g.ratio) : QString());
    // Three outcomes: a required value is shown if there is one, "none" if there is just a ratio,
    // and nothing if there is neither. Zero counts as missing for both.
    if (g.required_pfd && *g.required_pfd != 0.0)
        values.insert("required_pfd", ledger::fnum(g.required_pfd));
    else
        values.insert("required_pfd", has_ratio ? QStringLiteral("none") : QString());
    values.insert("result", g.result);
    const json empty = json::object();
    for (int i = 0; i < int(_cols.size()); ++i) {
        const ColumnDef& col = *_cols[i];
        gi->setText(i, _parts[i] ? QString() : values.value(col.key));
        QString fill = GROUP_FILL;
        if (col.key == "result" && g.meets) fill = ledger::result_fill(g.meets, g.bound());
        // A row already in use is styled in each cell, because a fill from an earlier result has
        // to be replaced.
        if (!plain || fill != GROUP_FILL) cell_style::render(gi, i, empty, bold, true, fill);
    }
}

// Refills a single row. It scans the parking lot for this scenario alone, whereas loops over many
// rows hand fill_row() notes gathered by open_notes().
void LopaTable::_fill(QTreeWidgetItem* ti, const Ptr<LopaScenario>& lp) {
    Notes nt;
    for (const auto& pl : ctl->study()->parking_lot)
        if (pl && !pl->closed && pl->target_id == lp->id) nt.by_column[pl->column] << pl->ref + ": " + pl->text;
    fill_row(ti, lp, nt);
}

// Evaluates the scenario once and writes text, parked note, tip and look of each cell. `plain` may
// be true only for a fresh copy of the plain row: on a row in use, skipping the empty values would
// leave an old note, tip or colour standing.
void LopaTable::fill_row(QTreeWidgetItem* ti, const Ptr<LopaScenario>& lp_ptr, const Notes& notes,
                         const ledger::RecRefs* refs, bool plain) {
    const LopaScenario& lp = *lp_ptr;
    auto study = ctl->study();
    const lopa::LopaResult res = lopa::evaluate(lp, *study->risk_matrix);
    const QFont base = tree->font();
    for (int i = 0; i < int(_cols.size()); ++i) {
        const ColumnDef& col = *_cols[i];
        const std::optional<QString>& part = _parts[i];
        ti->setText(i, part ? ledger::part_text(col, lp, *part) : ledger::text(*study, col, lp, &res, refs));
        // Notes are kept by column key, so both halves of a factor column show the same one.
        const QString note = notes.by_column.value(col.key).join("\n");
        if (!plain || !note.isEmpty()) ti->setData(i, cell_style::PARK_ROLE, note);
        QStringList tip;
        if (!note.isEmpty()) tip << "Parked: " + note;
        // For these two levels the tip also says why an entry earns no credit. An empty slot has
        // nothing to explain and is passed over.
        if (is_factor(col) && (col.level == "ipl" || col.level == "mitigation")) {
            lopa::Entry e = lopa::slot_entry(lp, col.key, col.level);
            if (e) {
                QStringList why = lopa::credit_reasons(e);
                if (!why.isEmpty())
                    tip << "Not credited: " + why.join(", ") + ". Confirm the qualification in Details.";
            }
        }
        if (!plain || !tip.isEmpty()) ti->setToolTip(i, tip.join("\n"));
        const json fmt = formatting::get(lp_ptr, col.key);
        const QString fill = ledger::color(*study, col, lp, &res);
        // A cell without a format or fill of its own keeps the plain row's look.
        if (!plain || (fmt.is_object() && !fmt.empty()) || text::is_hex_colour(fill))
            cell_style::render(ti, i, fmt, base, false, fill);
    }
}

// Rebuilds the whole grid, not just one row, and makes this scenario current. With null the
// current scenario is kept.
void LopaTable::refresh_row(const Ptr<LopaScenario>& lp) {
    rebuild(lp ? std::optional<QString>(lp->id) : std::nullopt);
}

// Refreshes in place where it can, which keeps the items and with them the current cell, an open
// editor and the scroll position.
void LopaTable::update_texts() {
    auto study = ctl->study();
    auto groups = lopa::groups(*study);
    const int tops = tree->topLevelItemCount();
    // In place works only if the number of groups, their keys and their row counts still match the
    // tree. The first mismatch ends the loop and leads to a full rebuild.
    bool same = tops == int(groups.size());
    for (int i = 0; same && i < tops; ++i) {
        QTreeWidgetItem* gi = tree->topLevelItem(i);
        same = gi->data(0, GROUP_ROLE).toString() == groups[i].key &&
               gi->childCount() == int(groups[i].rows.size());
    }
    if (!same) {
        rebuild();
        return;
    }
    auto by_id = scenario_index(*study);
    NoteMap notes = open_notes(*study);
    const ledger::RecRefs refs = ledger::rec_refs(*study);
    for (int i = 0; i < tops; ++i) {
        QTreeWidgetItem* gi = tree->topLevelItem(i);
        _fill_group(gi, groups[i]);
        for (int k = 0; k < gi->childCount(); ++k) {
            QTreeWidgetItem* ti = gi->child(k);
            const QString id = ti->data(0, Qt::UserRole).toString();
            auto lp = by_id.value(id);
            // A row whose id the study no longer holds keeps its text.
            if (!lp) continue;
            Notes nt{notes.value(id)};
            fill_row(ti, lp, nt, &refs);
        }
    }
}

// Searches the study on each call and keeps no pointer on the row, so the answer follows the study
// as it is now. Loops over many rows use scenario_index() to avoid a search per row.
Ptr<LopaScenario> LopaTable::_lp(QTreeWidgetItem* ti) const {
    if (!ti) return nullptr;
    QVariant v = ti->data(0, Qt::UserRole);
    if (!v.isValid()) return nullptr;
    const QString id = v.toString();
    auto study = ctl->study();
    if (!study) return nullptr;
    for (const auto& lp : study->lopa)
        if (lp && lp->id == id) return lp;
    return nullptr;
}

Ptr<LopaScenario> LopaTable::current() const { return _lp(tree->currentItem()); }

model::List<LopaScenario> LopaTable::selected_scenarios() const {
    model::List<LopaScenario> out;
    // The selection consists of cells, so a row with five selected cells turns up five times and
    // is taken once. Impact event rows give no scenario, and with none found the current one
    // stands in.
    QSet<QString> seen;
    auto study = ctl->study();
    const auto by_id = study ? scenario_index(*study) : QHash<QString, Ptr<LopaScenario>>();
    for (const QModelIndex& ix : tree->selectionModel()->selectedIndexes()) {
        auto lp = scenario_of(tree->itemFromIndex(ix), by_id);
        if (!lp || seen.contains(lp->id)) continue;
        seen.insert(lp->id);
        out.push_back(lp);
    }
    if (out.empty())
        if (auto cur = current()) out.push_back(cur);
    return out;
}

// A cell outside the columns comes back empty. On an impact event's row `group` is set and `lp` is
// null; on a scenario's row it is the other way round.
Cell LopaTable::cell(const QModelIndex& index) const {
    if (!index.isValid() || index.column() >= int(_cols.size())) return {};
    QTreeWidgetItem* item = tree->itemFromIndex(index);
    if (!item) return {};
    Cell c;
    c.col = _cols[index.column()];
    c.lp = _lp(item);
    QVariant g = item->data(0, GROUP_ROLE);
    if (g.isValid()) c.group = g.toString();
    return c;
}

std::optional<QString> LopaTable::not_typed_reason(const QModelIndex& index) const {
    return not_typed_reason(cell(index));
}

// Has three kinds of answer: no value means the cell takes typing, a text is the reason to show,
// and an empty text means refused without a message. Callers must test whether there is a value,
// not whether it is empty.
std::optional<QString> LopaTable::not_typed_reason(const Cell& c) const {
    if (!c.col) return QString();
    if (c.group) {
        // The name is the one cell of an impact event's row that can be typed; the delegate turns
        // it into a rename of the group.
        if (c.col->key == "group") return std::nullopt;
        if (!ledger::editable(*c.col)) return ledger::not_typed(*c.col);
        return "This is the impact event's row: type '" + heading_of(*c.col) + "' on one of its scenarios' rows.";
    }
    if (!c.lp) return QString();
    if (!ledger::editable(*c.col)) return ledger::not_typed(*c.col);
    return std::nullopt;
}

std::optional<QString> LopaTable::part(const QModelIndex& index) const {
    if (!index.isValid() || index.column() >= int(_parts.size())) return std::nullopt;
    return _parts[index.column()];
}

bool LopaTable::show_descriptions() const {
    auto study = ctl->study();
    const json& sheet = study->config->sheet;
    // Descriptions are shown unless switched off, so a sheet without the key counts as on.
    if (!sheet.is_object() || !sheet.contains("lopa_descriptions")) return true;
    return truthy(sheet["lopa_descriptions"]);
}

void LopaTable::select(const QString& lp_id) {
    QTreeWidgetItem* item = _index.value(lp_id);
    if (!item) return;
    make_current(item, default_column());
    tree->scrollToItem(item);
}

// ======================================================================= editing

void LopaTable::later(const QString& title, std::function<void()> fn) {
    // Runs the function once control is back in the event loop. With `this` as context, the call
    // is dropped if the grid is destroyed first.
    QTimer::singleShot(0, this, guard::wrap(title, std::move(fn), ctl, this));
}

// Writes one typed value into the study and returns false if it was refused. A part name sends it
// to that half of a factor column, otherwise it is the column's own value.
bool LopaTable::commit(const Ptr<ColumnDef>& col, const Ptr<LopaScenario>& lp, const QString& value,
                       const std::optional<QString>& part) {
    try {
        if (part && !part->isEmpty())
            ledger::set_part(*col, *lp, *part, QVariant(value));
        else
            ledger::set_value(*ctl->study(), *col, *lp, QVariant(value));
    } catch (const InvalidValue& e) {
        // The message is copied now because the exception is gone by the time the deferred
        // function runs.
        const QString msg = guard::message_of(e);
        // The box opens once the editor has been committed and closed.
        later("Not accepted", [this, msg] {
            emit ctl->status(msg);
            prompt::warning(this, "Not accepted", msg);
        });
        return false;
    }
    // Any pending width is dropped before touch(), or the timer would report the same state as a
    // second change.
    drop_width();
    ctl->touch();
    // Refreshed in place (a rebuild when the groups changed), so the cell
    // the editor's Tab, Shift+Tab or Return led to stays current, with an
    // editor Tab opened there, and the grid keeps its scroll position.
    later("Edit cell", [this] {
        update_texts();
        emit selected(current());
    });
    return true;
}

// Renames an event by giving each of its scenarios the new group name. A blank or unchanged name
// does nothing.
void LopaTable::rename_group(const QString& old, const QString& new_name) {
    const QString name = new_name.trimmed();
    if (name.isEmpty() || name == old) return;
    // Scenarios are matched by the key the grid groups them by, which is also the text the editor
    // was opened on.
    for (const auto& lp : ctl->study()->lopa)
        if (lp && lopa::group_key(*lp) == old) lp->group = name;
    drop_width();
    ctl->structural();
    // Deferred because the call comes from the editor of the very row that a rebuild deletes.
    later("Rename impact event", [this] { rebuild(); });
}

// ======================================================================= zoom, parking, focus

bool LopaTable::eventFilter(QObject* obj, QEvent* e) {
    if (obj == tree && (e->type() == QEvent::KeyPress || e->type() == QEvent::InputMethod)) {
        // Typing on a cell that takes none is refused out loud, and the keys
        // (or what an input method commits) go nowhere: the tree's own
        // search would move the current cell, and the next Tab and typing
        // would land one cell off.
        const cell_style::Typing t = cell_style::typing_of(e);
        const QModelIndex cur = tree->currentIndex();
        // +, - and * open and close an impact event's rows, as in any tree.
        const bool folds = e->type() == QEvent::KeyPress && cur.isValid() && tree->model()->hasChildren(cur) &&
                           QStringList{"+", "-", "*"}.contains(t.text);
        if (t && !folds) {
            // The optional itself is tested, so a refusal without a text also swallows the key,
            // just silently.
            if (const auto why = cur.isValid() ? not_typed_reason(cur) : std::nullopt) {
                if (!t.text.isEmpty() && !why->isEmpty()) emit ctl->status(*why);
                return true;
            }
        }
    }
    if (obj == tree->viewport() && e->type() == QEvent::Wheel) {
        auto* we = static_cast<QWheelEvent*>(e);
        if (we->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
            guard::run("Zoom", [&] {
                // Only the direction of the wheel counts, not the distance. Ten percent is 1.3
                // pixels of font size and rounds to one pixel, so each step shows until a limit is
                // reached.
                set_zoom_percent(zoom_percent() + (we->angleDelta().y() > 0 ? 10 : -10));
            }, ctl, this);
            return true;
        }
    }
    if (obj == header->viewport()) {
        if (e->type() == QEvent::MouseButtonPress) {
            // The width timer reads this flag to wait while a drag goes on. The event is not
            // consumed, so the header still handles the press and resizes its sections.
            header_pressed_ = true;
        } else if (e->type() == QEvent::MouseButtonRelease) {
            header_pressed_ = false;
            guard::run("Column width", [&] { flush_width(); }, ctl, this);
        }
    }
    return QWidget::eventFilter(obj, e);
}

// The percentage is derived from whole pixels, so not each number can occur: 13 pixels give 100
// and 14 give 108.
int LopaTable::zoom_percent() const { return int(num::round_half_even(_zoom / 13.0 * 100.0)); }

void LopaTable::set_zoom_percent(int pct) {
    // Rounded to whole pixels and then kept between 9 and 26, which is 69 to 200 percent. Asking
    // for 110 gives 14.3, so 14 pixels, and reads back as 108.
    int z = int(num::round_half_even(13.0 * pct / 100.0));
    _zoom = std::clamp(z, 9, 26);
    tree->setStyleSheet("QTreeWidget#sheet { font-size: " + QString::number(_zoom) + "px; }");
    // The header's tiers and the row heights depend on the font, so both are laid out again after
    // the style sheet has changed.
    header->_relayout();
    tree->doItemsLayout();
    if (main)
        if (auto* z = dynamic_cast<ZoomControl*>(main->zoom_widget.data())) z->sync();
}

// Parks a note on the current cell. Without a text the user is asked, and cancelling or a blank
// answer parks nothing; a given text is used as it is.
void LopaTable::park_cell(const std::optional<QString>& text) {
    const QModelIndex ix = tree->currentIndex();
    Cell c = cell(ix);
    // An impact event's row has no scenario to attach the note to, so it is turned away as well.
    if (!c.col || !c.lp) {
        prompt::information(this, "Park cell", "Click a scenario cell to park first.");
        return;
    }
    const QString location = "LOPA " + c.lp->ref + " \u00b7 " + c.col->label;
    QTreeWidgetItem* item = tree->itemFromIndex(ix);
    // The text shown in the cell is passed along, so the note records what the cell said when it
    // was parked.
    const QString snapshot = item ? item->text(ix.column()) : QString();
    QString note;
    if (!text) {
        auto answer = prompt::get_multiline_text(this, "Park this cell",
                                                 location + "\n\nQuestion / note for the parking lot:", QString());
        if (!answer || answer->trimmed().isEmpty()) return;
        note = *answer;
    } else {
        note = *text;
    }
    study::ParkOptions opt;
    opt.location = location;
    opt.snapshot = snapshot;
    opt.session_id = ctl->session_id();
    auto pl = study::park_cell(*ctl->study(), c.lp->id, c.col->key, note, opt);
    drop_width();
    ctl->structural();
    // The current item is fetched again because a rebuild in the meantime would have deleted
    // `item`. Refilling the row makes the new note show.
    if (QTreeWidgetItem* cur = tree->currentItem()) _fill(cur, c.lp);
    emit ctl->status(pl->ref + " parked on " + location + ".");
}

std::unique_ptr<QMenu> LopaTable::cell_menu() {
    auto menu = std::make_unique<QMenu>(this);
    QAction* park = menu->addAction(QStringLiteral("Park this cell\u2026"));
    connect(park, &QAction::triggered, this, guard::wrap("Park cell", [this](bool) { park_cell(); }, ctl, this));
    // The format actions belong to the main window and are shared with it; a missing one is left
    // out.
    if (main) {
        for (const char* key : {"fmt_bold", "fmt_italic", "fmt_clear"}) {
            QAction* a = main->acts.value(QString::fromLatin1(key));
            if (a) menu->addAction(a);
        }
    }
    return menu;
}

void LopaTable::_cell_menu(const QPoint& pos) {
    auto menu = cell_menu();
    // exec() returns only when the menu has closed, so the local pointer keeps it alive long
    // enough.
    menu->exec(tree->viewport()->mapToGlobal(pos));
}

bool LopaTable::focus_cell(const QString& lp_id, const std::optional<QString>& column) {
    QTreeWidgetItem* item = _index.value(lp_id);
    if (!item) return false;
    int col = default_column();
    if (column) {
        // The first match wins, so for a factor column this is the value half. An unknown key
        // leaves the default column.
        for (int i = 0; i < int(_cols.size()); ++i)
            if (_cols[i]->key == *column) {
                col = i;
                break;
            }
    }
    make_current(item, col);
    tree->scrollToItem(item);
    return true;
}

void LopaTable::_resized(int idx, int, int new_size) {
    if (_building || idx < 0 || idx >= int(_cols.size())) return;
    // The value half has a fixed width while descriptions are shown. It shares its definition with
    // the basis half, so storing its width would overwrite the other's.
    if (_parts[idx] && *_parts[idx] == "value" && show_descriptions()) return;
    _cols[idx]->width = new_size;
    width_pending_ = true;
    // Starting a running timer begins its interval anew, so the pause counts from the last resize
    // of a drag.
    width_timer_->start();
}

// The timer, the mouse release and the controller's hook all end here. The first one reports the
// change and the others find nothing pending.
void LopaTable::flush_width() {
    if (!width_pending_) return;
    width_pending_ = false;
    width_timer_->stop();
    ctl->touch();
}

// An edit that reports itself to the controller also covers a pending width.
void LopaTable::drop_width() {
    width_pending_ = false;
    width_timer_->stop();
}

// The common end of a column change: report it once, with any pending width included, then lay the
// grid out again.
void LopaTable::_changed() {
    drop_width();
    ctl->structural();
    rebuild();
}

// ======================================================================= column and heading edits

std::unique_ptr<QMenu> LopaTable::header_menu(const QPoint& pos) {
    auto study = ctl->study();
    const int i = header->logicalIndexAt(pos);
    // A click beyond the last column gives -1 and so no column; the entries for renaming, hiding
    // and deleting are then left out.
    Ptr<ColumnDef> col = (i >= 0 && i < int(_cols.size())) ? _cols[i] : nullptr;
    const QString band = header->band_at(pos);

    auto menu = std::make_unique<QMenu>(this);
    QMenu* add = menu->addMenu("Add layer column");
    for (const auto& [kind, label] : lopa::KIND_LABEL) {
        QAction* a = add->addAction(label + QStringLiteral("\u2026"));
        const QString k = kind;
        connect(a, &QAction::triggered, this, guard::wrap("Add layer column", [this, k](bool) { add_layer(k); }, ctl, this));
    }
    if (col) {
        menu->addSeparator();
        const QString label = col->label;
        connect(menu->addAction("Rename '" + label + QStringLiteral("'\u2026")), &QAction::triggered, this,
                guard::wrap("Rename column", [this, col](bool) { rename_column(col); }, ctl, this));
        if (!band.isEmpty())
            connect(menu->addAction("Rename heading '" + band + QStringLiteral("'\u2026")), &QAction::triggered, this,
                    guard::wrap("Rename heading", [this, band](bool) { rename_band(band); }, ctl, this));
        connect(menu->addAction("Hide '" + label + "'"), &QAction::triggered, this,
                guard::wrap("Hide column", [this, col](bool) { set_visible(col, false); }, ctl, this));
        // Built-in columns can be hidden but are not offered for deletion.
        if (!col->builtin)
            connect(menu->addAction("Delete '" + label + QStringLiteral("'\u2026")), &QAction::triggered, this,
                    guard::wrap("Delete column", [this, col](bool) { delete_column(col); }, ctl, this));
    }
    menu->addSeparator();
    auto* desc = new QAction("Show description sub-columns", menu.get());
    desc->setCheckable(true);
    // Checked before the signal is connected, or setting the initial state would itself count as a
    // toggle and rebuild the grid.
    desc->setChecked(show_descriptions());
    connect(desc, &QAction::toggled, this,
            guard::wrap("Description sub-columns", [this](bool on) { set_descriptions(on); }, ctl, this));
    menu->addAction(desc);

    model::List<ColumnDef> hidden;
    // Hidden columns appear in the full layout but not in `_cols`, so the list is taken from the
    // study.
    for (const auto& c : columns::layout(*study, LOPA))
        if (c && !c->visible) hidden.push_back(c);
    if (!hidden.empty()) {
        QMenu* unhide = menu->addMenu("Unhide");
        for (const auto& c : hidden)
            connect(unhide->addAction(heading_of(*c)), &QAction::triggered, this,
                    guard::wrap("Unhide column", [this, c](bool) { set_visible(c, true); }, ctl, this));
    }
    return menu;
}

void LopaTable::_header_menu(const QPoint& pos) {
    auto menu = header_menu(pos);
    menu->exec(header->mapToGlobal(pos));
}

// Without a label the user is asked, and null is returned on cancel or a blank name. The
// definition that was added is returned otherwise.
Ptr<ColumnDef> LopaTable::add_layer(const QString& kind, const std::optional<QString>& label) {
    QString text;
    if (!label) {
        auto answer = prompt::get_text(this, "Add layer column",
                                       model::label_of(lopa::KIND_LABEL, kind) + " column name:", QString());
        if (!answer || answer->trimmed().isEmpty()) return nullptr;
        text = *answer;
    } else {
        text = *label;
    }
    auto col = ledger::add_layer(*ctl->study(), kind, text);
    _changed();
    return col;
}

void LopaTable::rename_column(const Ptr<ColumnDef>& col, const std::optional<QString>& label) {
    QString text;
    if (!label) {
        auto answer = prompt::get_text(this, "Rename column", "Column name:", col->label);
        if (!answer) return;
        text = *answer;
    } else {
        text = *label;
    }
    // A blank name is ignored, so the column keeps its old one.
    if (text.trimmed().isEmpty()) return;
    col->label = text.trimmed();
    _changed();
}

// Unlike a column name, a heading may be blank, which takes it away.
void LopaTable::rename_band(const QString& band, const std::optional<QString>& new_text) {
    QString text;
    if (!new_text) {
        auto answer = prompt::get_text(this, "Rename heading", "Heading over these columns (blank = none):", band);
        if (!answer) return;
        text = *answer;
    } else {
        text = *new_text;
    }
    const QString to = text.trimmed();
    // Goes through the full layout, so hidden columns under the same heading are renamed too and
    // still belong to it when shown again. The heading in effect is compared, not the stored
    // field.
    for (const auto& col : columns::layout(*ctl->study(), LOPA))
        if (col && columns::band_of(*col, LOPA).value_or(QString()) == band) col->band = to;
    _changed();
}

void LopaTable::set_visible(const Ptr<ColumnDef>& col, bool flag) {
    col->visible = flag;
    _changed();
}

void LopaTable::set_descriptions(bool flag) {
    auto study = ctl->study();
    // A key can be set on a JSON object but not on, say, a number or a text, so anything else is
    // replaced by an empty object first.
    if (!study->config->sheet.is_object()) study->config->sheet = json::object();
    study->config->sheet["lopa_descriptions"] = flag;
    _changed();
}

// Returns whether the column was deleted. For a factor column `keep_values` decides what happens
// to its values; for any other column, giving it at all merely skips the question.
bool LopaTable::delete_column(const Ptr<ColumnDef>& col, std::optional<bool> keep_values) {
    auto study = ctl->study();
    bool done;
    if (is_factor(*col)) {
        const int n = ledger::values_in(*study, col->key);
        // The user is asked only if a scenario has a value in this column. With none, the default
        // of keeping has nothing to keep.
        if (!keep_values && n != 0) {
            auto pick = prompt::choice(this, "Delete layer column",
                                       QString::number(n) + " scenario(s) have a value in '" + col->label + "'.",
                                       {"Keep them under Other factors", "Delete the values"},
                                       {QMessageBox::AcceptRole, QMessageBox::DestructiveRole});
            // Closing the box without picking a button also leaves the column as it is.
            if (!pick || (*pick != 0 && *pick != 1)) return false;
            keep_values = *pick == 0;
        }
        done = ledger::delete_layer(*study, col->key, keep_values.value_or(true));
    } else {
        if (!keep_values && !prompt::confirm(this, "Delete column", "Delete the column '" + col->label + "' and its values?"))
            return false;
        done = columns::delete_column(*study, LOPA, col->key);
    }
    if (done) _changed();
    return done;
}

// ======================================================================= cell formats

std::vector<FormatCell> LopaTable::format_cells() const {
    QModelIndexList indexes = tree->selectionModel()->selectedIndexes();
    // With nothing selected the current cell is taken, so a format still has a target.
    if (indexes.isEmpty() && tree->currentIndex().isValid()) indexes << tree->currentIndex();
    std::vector<FormatCell> out;
    auto study = ctl->study();
    const auto by_id = study ? scenario_index(*study) : QHash<QString, Ptr<LopaScenario>>();
    for (const QModelIndex& ix : indexes) {
        // The cell as cell() reads it, its scenario found through the index.
        if (!ix.isValid() || ix.column() >= int(_cols.size())) continue;
        const Ptr<ColumnDef>& col = _cols[size_t(ix.column())];
        auto lp = scenario_of(tree->itemFromIndex(ix), by_id);
        if (!col || !lp) continue;
        // Formats are kept by scenario and column key, so the two halves of a factor column share
        // one. Selecting both lists the same pair twice.
        out.emplace_back(lp, col->key);
    }
    return out;
}

// An impact event's row or no current cell gives an empty format.
json LopaTable::current_format() const {
    Cell c = cell(tree->currentIndex());
    if (c.col && c.lp) return formatting::get(c.lp, c.col->key);
    return json::object();
}

// Refills the scenario rows in place, which keeps the selection. Impact event rows are left alone,
// since they are drawn with an empty format.
void LopaTable::refresh_formats() {
    auto study = ctl->study();
    auto by_id = scenario_index(*study);
    NoteMap notes = open_notes(*study);
    const ledger::RecRefs refs = ledger::rec_refs(*study);
    for (const QString& id : _order) {
        QTreeWidgetItem* item = _index.value(id);
        auto lp = by_id.value(item ? item->data(0, Qt::UserRole).toString() : QString());
        if (!item || !lp) continue;
        Notes nt{notes.value(id)};
        fill_row(item, lp, nt, &refs);
    }
    // A changed font can change the height a row needs, so the rows are laid out again.
    tree->doItemsLayout();
}

QWidget* LopaTable::format_view() const { return tree; }

}  // namespace hzn::ui::lopa_table
