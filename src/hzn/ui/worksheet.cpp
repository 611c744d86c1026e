/*
 * Shows one study node, under one method, as a grid whose item and cause cells are merged down the
 * rows of their children. rebuild() drives it: it reads the visible columns, lays the records out
 * in _rows with the _first, _span and _num maps, merges and fills cells, fits heights, reapplies
 * the filter and restores the current cell. Other methods find a cell through the top row of its
 * merge (_anchor) and turn it back into a record with _ctx_at. A selection change binds the
 * matching editor and refreshes the formula bar; the editors' edits return through
 * update_current().
 */
#include "hzn/ui/worksheet.h"

#include "core/json_text.h"
#include "core/text.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/tier_header.h"
#include "hzn/ui/widgets.h"
#include "hzn/ui/worksheet_custom.h"
#include "hzn/ui/worksheet_editors.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace hzn::ui::worksheet {

namespace C = hzn::columns;
namespace F = hzn::formatting;

// Built-in columns whose cell holds several entries, edited one per line. They are read as joined
// text in edit_value() and leave the formula bar read-only.
const QStringList MULTI_COLUMNS = {QStringLiteral("safeguards"), QStringLiteral("recommendations")};
// The doubled braces stand for literal ones, and {px} is the zoom in pixels. With _zoom at 13,
// _apply_sheet_style() turns this into "QTableWidget#sheet { font-size: 13px; }".
const char* const WorksheetView::SHEET_QSS = "QTableWidget#sheet {{ font-size: {px}px; }}";
// The order is that of the tabs: _method_changed() uses the tab index as an index into this list,
// and show_node() goes the other way with indexOf(). Reordering it reorders the tabs with it.
const QStringList WorksheetView::METHODS = {QStringLiteral("hazop"), QStringLiteral("whatif"),
                                            QStringLiteral("hazid")};

namespace {

// The columns' stored widths ride on the study's own records: how long the
// page waits after the last width change made without the mouse before it
// takes the one undo step of a resize.
constexpr int RESIZE_SETTLE_MS = 300;

// The builtin test matters: a user's own column that happens to carry one of these keys is an
// ordinary single-value column.
bool is_multi(const ColumnDef& col) { return col.builtin && MULTI_COLUMNS.contains(col.key); }

// "Number" cut by its last dotted part: "1.2.3.a" -> "1.2.3".
QString parent_number(const QString& n) {
    // Without a dot lastIndexOf() gives -1 and the number comes back whole, so "7" is its own
    // parent and cutting too often never yields an empty text.
    const int dot = n.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? n : n.left(dot);
}

// The text shown in the formula bar for an editor's start value.
QString value_text(const json& v) { return jsonio::value_text(v, {.general = true}); }

// Works on its own copy, taken by value. The entries "a" and "b" on two lines become "a  |  b",
// which fits the one-line bar; this is for display and is never read back into entries here.
QString bar_text(QString s) { return s.replace(QLatin1Char('\n'), QStringLiteral("  |  ")); }

const QString FX_HINT = QStringLiteral("Select a cell: type here or double-click the cell (F2) to edit in place");

}  // namespace

// ====================================================================== delegate

CellDelegate::CellDelegate(WorksheetView* page_)
    : cell_style::GridDelegate(
          page_->sheet,
          [page_] {
              // The setting is read from the study on each call, not kept, so a replaced study or
              // a changed spacing takes effect at the next measuring. A missing study, config or
              // key, or a value that is not a string, falls back to "normal".
              auto study = page_->ctl->study();
              if (study && study->config && study->config->sheet.is_object()) {
                  auto it = study->config->sheet.find("spacing");
                  if (it != study->config->sheet.end() && it->is_string())
                      return QString::fromStdString(it->get<std::string>());
              }
              return QStringLiteral("normal");
          },
          [page_] { return page_->sheet->showGrid(); }),
      v(page_) {}

QSize CellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // While _fit_rows() resizes single rows, a merged cell may claim only one text line. Otherwise
    // its whole text would be charged to its top row, although it has the height of its other rows
    // as well. Its real need is measured afterwards, with _row_fit off again.
    if (v->_row_fit && v->sheet->rowSpan(index.row(), index.column()) > 1) {
        // Only the height counts while rows are fitted: the text is not laid out.
        QSize s(0, 0);
        const QVariant fv = index.data(Qt::FontRole);
        const QFont font = fv.isValid() && fv.canConvert<QFont>() ? fv.value<QFont>() : option.font;
        int extra = 6;
        try {
            extra = cell_style::spacing_extra(_spacing ? _spacing() : QStringLiteral("normal"));
        } catch (const std::exception&) {
            extra = 6;
        }
        // One line of the cell's own font, plus 4, plus the spacing. A font 16 pixels high with an
        // extra of 6 gives 26.
        s.setHeight(QFontMetrics(font).height() + 4 + extra);
        return s;
    }
    if (wraps(index)) return cell_style::GridDelegate::sizeHint(option, index);
    // As the grid's delegate sizes a cell that does not wrap.
    QSize s = _text_size(option, index);
    // The fallback of 6 stands when the spacing lookup throws, so an unusable setting cannot stop
    // the sheet from being measured.
    int extra = 6;
    try {
        extra = cell_style::spacing_extra(_spacing());
    } catch (const std::exception&) {
        extra = 6;
    }
    s.setHeight(s.height() + extra);
    return s;
}

QSize CellDelegate::_text_size(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A size set on the cell itself wins over measuring, and the base delegate already honours it.
    if (index.data(Qt::SizeHintRole).isValid()) return QStyledItemDelegate::sizeHint(option, index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // With an icon, a check box or wrapping, the size depends on more than the text and the look
    // compared below, such as the width on offer. Those cells are measured each time and bypass
    // the cache.
    constexpr auto laid_out = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator |
                              QStyleOptionViewItem::WrapText;
    if (opt.features & laid_out) return style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    // What the cached sizes depend on besides the text. A style input that changes the measured
    // size has to be part of this, or a size taken under one look would be returned for another.
    const Look look{opt.font,
                    style,
                    int(opt.features),
                    int(opt.state),
                    int(opt.viewItemPosition),
                    int(opt.displayAlignment),
                    int(opt.direction),
                    int(opt.decorationPosition),
                    {}};
    // The font comes last, since the plain comparisons before it settle most mismatches more
    // cheaply.
    auto same = [&look](const Look& l) {
        return l.style == look.style && l.features == look.features && l.state == look.state &&
               l.position == look.position && l.alignment == look.alignment && l.direction == look.direction &&
               l.decoration == look.decoration && l.font == look.font;
    };
    // Both limits bound memory by emptying the store, not by evicting single entries. The 65th
    // look drops the 64 held with their sizes, and a look's text map is emptied before it would
    // pass 100000 texts; the cost is only measuring again.
    constexpr std::size_t MAX_LOOKS = 64;
    constexpr qsizetype MAX_TEXTS = 100000;
    auto at = std::find_if(_measured.begin(), _measured.end(), same);
    if (at == _measured.end()) {
        if (_measured.size() >= MAX_LOOKS) _measured.clear();
        _measured.push_back(look);
        // The iterator is taken anew because clear() and push_back() can invalidate the one found
        // before.
        at = _measured.end() - 1;
    }
    QHash<QString, QSize>& sizes = at->sizes;
    // The key is the text after initStyleOption(), that is, the text as it will be drawn, so cells
    // with equal text and look share one measurement.
    if (auto it = sizes.constFind(opt.text); it != sizes.constEnd()) return *it;
    if (sizes.size() >= MAX_TEXTS) sizes.clear();
    const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    sizes.insert(opt.text, size);
    return size;
}

// ====================================================================== page

WorksheetView::WorksheetView(Controller* ctl_, Host* main_) : QWidget(nullptr), ctl(ctl_), main(main_) {
    auto* lay = new QVBoxLayout(this);
    auto* top = widgets::flow_row(lay);
    top->addWidget(new QLabel(QStringLiteral("Node:"), this));

    node_cb = new QComboBox(this);
    node_cb->setMinimumWidth(220);
    connect(node_cb, &QComboBox::currentIndexChanged, this,
            guard::wrap(QStringLiteral("Worksheet"), [this](int) { _node_changed(); }, ctl, this));
    top->addWidget(node_cb);

    tabs = new QTabBar(this);
    // The tabs are added before the signal is connected. A tab bar makes its first tab current as
    // it is added, which would otherwise run _method_changed() and a rebuild before the sheet
    // exists.
    for (const QString& m : METHODS) tabs->addTab(model::label_of(model::METHOD_LABEL, m, m));
    connect(tabs, &QTabBar::currentChanged, this,
            guard::wrap(QStringLiteral("Worksheet"), [this](int i) { _method_changed(i); }, ctl, this));
    top->addWidget(tabs);
    top->addStretch(1);

    auto* cols_btn = new QPushButton(QStringLiteral("Columns…"), this);
    cols_btn->setToolTip(QStringLiteral("Add, delete, rename, reorder, hide or unhide worksheet columns"));
    connect(cols_btn, &QPushButton::clicked, this,
            guard::wrap(QStringLiteral("Columns"), [this](bool) { main->go(QStringLiteral("columns")); }, ctl, this));
    top->addWidget(cols_btn);

    intent = new QLabel(this);
    // The label is rich text because rebuild() writes a bold caption into it; the node's own text
    // is therefore escaped there before it is joined in.
    intent->setWordWrap(true);
    intent->setObjectName("muted");
    intent->setTextFormat(Qt::RichText);
    lay->addWidget(intent);

    auto* bar = new QHBoxLayout();
    cell_ref = new QLabel(this);
    cell_ref->setMinimumWidth(140);
    // Plain text, as the reference includes a column heading, which may hold characters that would
    // read as markup.
    cell_ref->setTextFormat(Qt::PlainText);
    cell_ref->setStyleSheet(
        QStringLiteral("font-weight:600; border:1px solid #cbd0d8; background:#ffffff; padding:2px 6px;"));
    auto* fx_label = new QLabel(QStringLiteral("<i>fx</i>"), this);
    fx_label->setTextFormat(Qt::RichText);
    fx_label->setStyleSheet(QStringLiteral("color:#5b616b; padding:0 4px;"));
    fx = new QLineEdit(this);
    fx->setPlaceholderText(FX_HINT);
    fx->installEventFilter(this);
    connect(fx, &QLineEdit::returnPressed, this,
            guard::wrap(QStringLiteral("Not accepted"), [this] { _fx_commit(); }, ctl, this));
    bar->addWidget(cell_ref);
    bar->addWidget(fx_label);
    bar->addWidget(fx, 1);
    fx_note = new QLabel(this);
    fx_note->setObjectName("muted");
    fx_note->setTextFormat(Qt::PlainText);
    fx_note->setMaximumWidth(560);   // the bar keeps room for the value
    fx_note->hide();
    bar->addWidget(fx_note);
    lay->addLayout(bar);

    sheet = new QTableWidget(this);
    tree = sheet;
    sheet->setObjectName("sheet");
    tier_header = new tier_header::TierHeader(sheet);
    sheet->setHorizontalHeader(tier_header);
    sheet->verticalHeader()->hide();
    sheet->verticalHeader()->setMinimumSectionSize(8);

    _zoom = 13;
    _dbl_pending = false;
    _typing = false;

    // The viewport receives mouse, wheel and tool tip events, while keys go to the table itself.
    // eventFilter() therefore has to watch both, and the header's viewport for the mouse release
    // that ends a column drag.
    sheet->viewport()->installEventFilter(this);
    sheet->installEventFilter(this);
    tier_header->viewport()->installEventFilter(this);

    // Runs before the delegate is made, which is why _apply_sheet_style() tests for one.
    _apply_sheet_style();

    // The delegate's base takes the sheet when it is constructed, so the sheet must exist by now.
    delegate = new CellDelegate(this);
    sheet->setItemDelegate(delegate);
    // A flush (a save, undo, another edit's snapshot) first commits what an
    // open in-cell editor holds.
    ctl->add_flush_hook(this, [this] { _flush_editor(); });
    // Only the editor still remembered is forgotten: a late close signal from an earlier editor
    // must not clear the pointer to the one that is open now.
    connect(delegate, &QAbstractItemDelegate::closeEditor, this, [this](QWidget* ed) {
        if (_editor == ed) _editor = nullptr;
    });
    sheet->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    // The sheet starts without wrapping and with texts cut at the right; set_wrap() changes the
    // two settings together.
    sheet->setWordWrap(false);
    sheet->setTextElideMode(Qt::ElideRight);
    sheet->setShowGrid(true);
    sheet->setGridStyle(Qt::SolidLine);
    sheet->setSelectionMode(QAbstractItemView::ExtendedSelection);
    sheet->setSelectionBehavior(QAbstractItemView::SelectItems);
    sheet->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    sheet->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    connect(sheet, &QTableWidget::itemSelectionChanged, this,
            guard::wrap(QStringLiteral("Worksheet"), [this] { _sel(); }, ctl, this));
    sheet->setContextMenuPolicy(Qt::CustomContextMenu);

    tier_header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tier_header, &QHeaderView::sectionResized, this,
            guard::wrap(QStringLiteral("Column width"), [this](int i, int o, int n) { _resized(i, o, n); }, ctl,
                        this));
    tier_header->setSectionsMovable(false);
    lay->addWidget(sheet, 1);

    // Single shot and restarted by each width change, so it fires once, 300 ms after the last of a
    // series, and not once per pixel of a drag.
    _resize_timer = new QTimer(this);
    _resize_timer->setSingleShot(true);
    _resize_timer->setInterval(RESIZE_SETTLE_MS);
    connect(_resize_timer, &QTimer::timeout, this,
            [done = guard::wrap(QStringLiteral("Column width"), [this] { _resize_done(); }, ctl, this)] { done(); });

    // These widgets are made without a parent: the stack takes over its pages as they are added,
    // and the scroll area takes over the stack. The stack's current page tells which kind of
    // record is selected.
    editors = new QStackedWidget();
    empty = new QLabel(QStringLiteral("Select a row, or add a deviation to begin."));
    empty->setAlignment(Qt::AlignCenter);
    ed_item = new ItemEditor(ctl);
    ed_cause = new CauseEditor(ctl);
    ed_cons = new ConsequenceEditor(ctl, main);
    editors->addWidget(empty);
    editors->addWidget(ed_item);
    editors->addWidget(ed_cause);
    editors->addWidget(ed_cons);
    // One guarded handler serves the form edits and the custom field edits. It refills the cells
    // of the current record, so the grid follows what is typed in the details.
    auto refresh = guard::wrap(QStringLiteral("Worksheet"), [this] { update_current(); }, ctl, this);
    connect(ed_item, &ItemEditor::edited, this, [refresh](const QString&) { refresh(); });
    connect(ed_cause, &CauseEditor::edited, this, [refresh](const QString&) { refresh(); });
    connect(ed_item->custom, &CustomFields::edited, this, refresh);
    connect(ed_cause->custom, &CustomFields::edited, this, refresh);

    editor_scroll = new QScrollArea();
    editor_scroll->setWidgetResizable(true);
    editor_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_scroll->setWidget(editors);

    details_popup = new drawer::DetailsPopup(main ? main->window_widget() : nullptr, QStringLiteral("Row details"),
                                             editor_scroll);
    _popup = details_popup;
    connect(details_popup, &drawer::DetailsPopup::closed, this,
            guard::wrap(QStringLiteral("Row details"), [this] { _popup_closed(); }, ctl, this));

    connect(sheet->selectionModel(), &QItemSelectionModel::currentChanged, this,
            guard::wrap(QStringLiteral("Worksheet"), [this](const QModelIndex&, const QModelIndex&) { _cell_changed(); },
                        ctl, this));
    connect(sheet, &QTableWidget::clicked, this, guard::wrap(QStringLiteral("Format"), [this](const QModelIndex&) {
                if (FormatStripOps* s = strip()) s->cell_clicked();
            }, ctl, this));
    connect(sheet, &QTableWidget::doubleClicked, this,
            guard::wrap(QStringLiteral("Worksheet"), [this](const QModelIndex& i) { _double_clicked(i); }, ctl, this));
    _wire_menus();
}

WorksheetView::~WorksheetView() {
    // An editor still open goes with the page uncommitted: nothing is
    // written into a study while the window is taken down.
    _closing = true;
    // The pop-up belongs to the host window; it goes with the page it shows.
    delete _popup.data();
}

void WorksheetView::_apply_sheet_style() {
    // The size goes in before the braces are halved. The delegate's cached sizes are dropped
    // before the style sheet is set, as they were measured at the former font size, and the header
    // is laid out again afterwards.
    QString qss = QString::fromLatin1(SHEET_QSS);
    qss.replace(QStringLiteral("{px}"), QString::number(_zoom));
    qss.replace(QStringLiteral("{{"), QStringLiteral("{")).replace(QStringLiteral("}}"), QStringLiteral("}"));
    if (delegate) delegate->forget_sizes();
    sheet->setStyleSheet(qss);
    tier_header->_relayout();
}

FormatStripOps* WorksheetView::strip() const {
    // Null without a host, or when the host's strip does not offer this interface; callers test
    // the result before using it.
    return main ? dynamic_cast<FormatStripOps*>(main->format_strip.data()) : nullptr;
}

bool WorksheetView::row_hidden(int r) const { return sheet->isRowHidden(r); }

// ====================================================================== cell values

bool WorksheetView::cell_editable(const Ptr<ColumnDef>& col, const std::optional<Ctx>& ctx) const {
    // The order of the tests decides. A risk column is refused even when it is a user's own, and
    // so is the row's number; after that a user's own column takes typing, and a built-in one only
    // when it is in one of the two lists.
    if (!col || !ctx) return false;
    if (col->type == "risk") return false;
    if (_level(col) == "row") return false;
    if (!col->builtin) return true;
    return C::EDITABLE_BUILTIN.contains(col->key) || MULTI_COLUMNS.contains(col->key);
}

QString WorksheetView::not_typed_reason(const ColumnDef& col) const {
    const QString name = C::heading(col);
    // Covers a user's own column of type risk as well as the two built-in risk columns, which are
    // recognised by key.
    const bool risk = col.type == "risk" || (col.builtin && (col.key == "risk" || col.key == "risk_m"));
    if (risk) {
        const auto src = C::risk_source(col);
        if (!src)
            return QStringLiteral("%1 is looked up in the risk matrix, but no source columns are set for it: it "
                                  "cannot be typed into.")
                .arg(name);
        auto study = ctl->study();
        auto label = [&](const QString& key) {
            // A source column that cannot be found for this method is named by its key, so the
            // message still says where the value comes from.
            const auto c = C::find(*study, method, key);
            return c ? C::heading(*c) : key;
        };
        return QStringLiteral("%1 is computed from %2 and %3: it cannot be typed into.")
            .arg(name, label(src->first), label(src->second));
    }
    if (col.builtin && col.key == "ref")
        return QStringLiteral("%1 is the row's number, given by its place in the worksheet: it cannot be typed into.")
            .arg(name);
    if (col.builtin && col.key == "lopa")
        return QStringLiteral("%1 shows the scenario's LOPA reference, set by Send to LOPA: it cannot be typed into.")
            .arg(name);
    return QStringLiteral("%1 is filled in by the worksheet: it cannot be typed into.").arg(name);
}

bool WorksheetView::_is_list_cell(const Ptr<ColumnDef>& col, const std::optional<Ctx>& ctx) const {
    // A cell that takes no edit gets no list mark either. After that the column's type decides for
    // any column, while the key counts only for a built-in one.
    if (!cell_editable(col, ctx)) return false;
    static const QStringList LISTED = {"severity", "likelihood", "yesno", "choice"};
    if (LISTED.contains(col->type)) return true;
    return col->builtin && (CellDelegate::LIST_COLUMNS.count(col->key) || col->key == "item");
}

json WorksheetView::edit_value(const Ptr<ColumnDef>& col, const Ctx& ctx) const {
    // A level other than the three named ones falls back to the item. When the record the column
    // belongs to is missing, as for a cause column on a row without a cause, the value is null and
    // the column code is not asked.
    const QString lvl = _level(col);
    const bool has = lvl == "item" ? bool(ctx.item)
                     : lvl == "cause" ? bool(ctx.cause)
                     : lvl == "consequence" ? bool(ctx.consequence)
                                            : bool(ctx.item);
    if (!has) return nullptr;
    auto study = ctl->study();
    // Returned as one text holding all entries, the form that is edited one entry per line.
    if (is_multi(*col)) return C::text(*study, *col, ctx).toStdString();
    return C::edit_value(*study, *col, ctx);
}

void WorksheetView::_cell_changed() {
    if (FormatStripOps* s = strip()) s->sync();
    // An empty result means there is no valid current cell, or that the rows are just being
    // rebuilt and _rows is empty. The bar is then cleared and disabled.
    CellTriple cell = _cell();
    if (!cell) {
        cell_ref->clear();
        fx->clear();
        fx->setPlaceholderText(FX_HINT);
        fx->setEnabled(false);
        fx_note->hide();
        return;
    }
    cell_ref->setText(cell.ctx->number + QStringLiteral(" · ") + C::full_label(*cell.col, method));
    if (cell_editable(cell.col, cell.ctx)) {
        json v = edit_value(cell.col, *cell.ctx);
        fx->setEnabled(true);
        fx->setReadOnly(false);
        fx->setPlaceholderText(FX_HINT);
        fx_note->hide();
        if (is_multi(*cell.col)) {
            // Read-only because the bar shows the entries joined on one line, which is not the
            // form they are edited in.
            fx->setReadOnly(true);
            fx->setText(bar_text(value_text(v)));
            fx->setToolTip(QStringLiteral("Double-click the cell to edit: one entry per line"));
        } else {
            fx->setToolTip(QString());
            fx->setText(value_text(v));
        }
    } else {
        // The bar shows the computed value and says why it takes no typing.
        const QString why = not_typed_reason(*cell.col);
        // Enabled but read-only, so the value can still be selected and copied. The reason is also
        // kept as the tool tip, which eventFilter() repeats in the status line when someone types
        // here.
        fx->setEnabled(true);
        fx->setReadOnly(true);
        fx->setPlaceholderText(why);
        fx->setToolTip(why);
        fx_note->setText(why);
        fx_note->setToolTip(why);
        fx_note->show();
        fx->setText(bar_text(cell.item ? cell.item->text() : QString()));
    }
}

void WorksheetView::_double_clicked(const QModelIndex& index) {
    CellTriple cell = _cell(index);
    // An editable cell is left alone, since the double click already opens its editor through the
    // edit triggers. On a computed cell the "panel" action is switched on instead.
    if (!cell || cell_editable(cell.col, cell.ctx) || !main) return;
    if (QAction* a = main->acts.value(QStringLiteral("panel"))) a->setChecked(true);
}

// ====================================================================== node, method, reload

void WorksheetView::reload() {
    // The node is remembered by id, not by pointer, because the study may have been replaced and
    // its records may be new objects.
    const QString remembered = node ? node->id : QString();
    auto study = ctl->study();
    {
        // The picker's signal is held back while it is refilled: clear() and the first added entry
        // both change its index and would each rebuild the sheet. The one rebuild comes from
        // _node_changed() below.
        QSignalBlocker block(node_cb);
        node_cb->clear();
        for (const auto& n : study->nodes) {
            if (!n) continue;
            node_cb->addItem(C::node_number(*study, *n) + QStringLiteral("  ") + n->name, n->id);
        }
        // findData() gives -1 for a node that is gone, which becomes 0, the first node. With no
        // nodes the picker stays empty and _node_changed() leaves node null.
        int idx = remembered.isEmpty() ? 0 : node_cb->findData(remembered);
        node_cb->setCurrentIndex(std::max(idx, 0));
    }
    _node_changed();
}

void WorksheetView::show_node(const Ptr<model::Node>& n, const QString& m) {
    if (!m.isEmpty() && METHODS.contains(m)) {
        {
            // The tab signal is blocked so that a change of both method and node costs one
            // rebuild, not two. The method is then set directly, as the blocked signal would have
            // done.
            QSignalBlocker block(tabs);
            tabs->setCurrentIndex(int(METHODS.indexOf(m)));
        }
        _set_method(m);
    }
    // When the picker is already on this node, or the node is not in it, its index would not
    // change and no signal would come, so the rebuild is asked for directly.
    const int idx = n ? node_cb->findData(n->id) : -1;
    if (idx >= 0 && idx != node_cb->currentIndex())
        node_cb->setCurrentIndex(idx);   // the picker's signal rebuilds
    else
        _node_changed();
}

void WorksheetView::_node_changed() {
    const QVariant data = node_cb->currentData();
    // Reset before the search, so an id no longer in the study ends with no node and not with the
    // former one.
    node = nullptr;
    if (data.isValid()) {
        const QString id = data.toString();
        for (const auto& n : ctl->study()->nodes)
            if (n && n->id == id) { node = n; break; }
    }
    rebuild();
}

void WorksheetView::_set_method(const QString& m) {
    // The method is set before the actions are updated, so they can judge by the new one. Callers
    // see to the rebuild themselves.
    method = m;
    if (main) main->update_actions();
}

void WorksheetView::_method_changed(int i) {
    if (i < 0 || i >= METHODS.size()) return;
    _set_method(METHODS[i]);
    rebuild();
}

bool WorksheetView::select_id(const QString& obj_id) {
    if (obj_id.isEmpty()) return false;
    auto study = ctl->study();
    // Searches every node and method, since the record may be on neither the one nor the other now
    // shown. A hit on a cause or consequence still leads to its item, whose method decides the tab
    // to open.
    for (const auto& n : study->nodes) {
        if (!n) continue;
        for (const auto& item : n->items) {
            if (!item) continue;
            bool hit = item->id == obj_id;
            for (const auto& c : item->causes) {
                if (hit) break;
                if (!c) continue;
                hit = c->id == obj_id;
                for (const auto& q : c->consequences)
                    if (!hit && q && q->id == obj_id) hit = true;
            }
            if (!hit) continue;
            show_node(n, item->method);
            // Order matters: show_node() lays the rows out, then a filter hiding the record is
            // lifted, and only then is its cell made current. A hidden row would otherwise lose
            // the selection again.
            _reveal(obj_id);
            // The result is true once the record is found in the study, even when its row is not
            // part of the layout and nothing could be selected.
            if (_first.contains(obj_id)) select_cell(obj_id);
            return true;
        }
    }
    return false;
}

bool WorksheetView::goto_cell(const QString& record_id, const QString& column) {
    return focus_cell(record_id, column);
}

// ====================================================================== rows and columns

void WorksheetView::_layout_rows() {
    auto study = ctl->study();
    std::vector<Ctx> rows = C::contexts(*study, node, method);
    QHash<QString, int> first, span;
    QHash<QString, QString> num;
    // The first sighting of an id fixes its top row and number; later ones stretch its span. An id
    // first seen at row 4 and again at row 6 spans 6 - 4 + 1 = 3 rows. This relies on the rows of
    // one record following each other without a gap.
    auto enter = [&](const QString& id, int r, const QString& number) {
        auto it = first.find(id);
        if (it == first.end()) {
            first.insert(id, r);
            span.insert(id, 1);
            num.insert(id, number);
        } else {
            span[id] = r - it.value() + 1;
        }
    };
    for (int r = 0; r < int(rows.size()); ++r) {
        const Ctx& x = rows[size_t(r)];
        // A row carries only the number of its deepest record, so those of its parents are cut
        // from it. "1.2.3.a" gives "1.2.3" for the cause and "1.2" for the item; a row that ends
        // at a cause needs one cut only.
        if (x.consequence) {
            const QString cn = parent_number(x.number);
            enter(x.item->id, r, parent_number(cn));
            enter(x.cause->id, r, cn);
            enter(x.consequence->id, r, x.number);
        } else if (x.cause) {
            enter(x.item->id, r, parent_number(x.number));
            enter(x.cause->id, r, x.number);
        } else {
            enter(x.item->id, r, x.number);
        }
    }
    // The four are replaced together, after the loop has finished, as the lookups combine them: a
    // row from _first must be valid in _rows.
    _rows = std::move(rows);
    _first = std::move(first);
    _span = std::move(span);
    _num = std::move(num);
}

void WorksheetView::_setup_columns() {
    _cols = C::visible(*ctl->study(), method);
    // Setting widths makes the header report each as resized. This flag lets _resized() ignore
    // them, so showing a sheet neither writes defaults into the columns nor counts as an edit.
    _building = true;
    sheet->setColumnCount(int(_cols.size()));
    QStringList labels;
    std::vector<tier_header::HeaderCell> cells;
    for (const auto& col : _cols) {
        const QString label = C::heading(*col);
        labels << label;
        cells.emplace_back(label, C::band_of(*col, method).value_or(QString()));
    }
    sheet->setHorizontalHeaderLabels(labels);
    tier_header->set_cells(cells);
    for (int i = 0; i < int(_cols.size()); ++i) {
        // No width and a width of 0 both mean the default of 90, and no column is shown narrower
        // than 30: a stored 12 is shown as 30.
        const int w = _cols[size_t(i)]->width.value_or(0);
        sheet->setColumnWidth(i, std::max(w == 0 ? 90 : w, 30));
    }
    _building = false;
}

void WorksheetView::rebuild(const QString& select_id_, const QString& column_) {
    // The current row, column key and record are read first, while the old _cols and _rows still
    // match the sheet. The key is kept and not the index, because the columns may be in another
    // order afterwards.
    const QModelIndex cur = sheet->currentIndex();
    const int cur_row = cur.isValid() ? cur.row() : -1;
    QString cur_key;
    if (cur.isValid() && cur.column() < int(_cols.size())) cur_key = _cols[size_t(cur.column())]->key;
    QString sel = select_id_;
    if (sel.isEmpty()) sel = _selected().first;
    const QString column = column_.isEmpty() ? cur_key : column_;

    _editor = nullptr;   // an editor still open goes with the rows
    // Old merges go before the rows do. The maps are emptied too, so a signal raised in between
    // finds no record through _cell() instead of a stale one.
    sheet->clearSpans();
    sheet->setRowCount(0);
    _rows = {};
    _first = {};
    _span = {};
    _num = {};
    _setup_columns();

    if (!node) {
        intent->setText(QStringLiteral("No nodes yet: add one under Nodes."));
        editors->setCurrentWidget(empty);
        _cell_changed();
        return;
    }
    intent->setText(QStringLiteral("<b>Design intent:</b> ") +
                    (node->design_intent.isEmpty() ? QStringLiteral("<i>not recorded</i>")
                                                   : text::html_escape(node->design_intent)));
    _layout_rows();

    _building = true;
    const int nrows = int(_rows.size());
    sheet->setRowCount(nrows);
    std::vector<QString> levels;
    for (const auto& col : _cols) levels.push_back(_level(col));
    for (int c = 0; c < int(_cols.size()); ++c) {
        const QString& lvl = levels[size_t(c)];
        // Only item and cause columns are merged. The walk acts when the id differs from the last
        // one, so each record is merged once, over the rows counted in _layout_rows(); a span of
        // one row is left out, as it needs no merge.
        if (lvl != "item" && lvl != "cause") continue;
        QString last;
        for (const Ctx& x : _rows) {
            const QString id = lvl == "item" ? x.item->id : (x.cause ? x.cause->id : QString());
            if (id.isEmpty() || id == last) continue;
            last = id;
            const int n = _span.value(id, 1);
            if (n > 1) sheet->setSpan(_first.value(id), c, n, 1);
        }
    }
    // The parked notes and references are gathered once for the whole sheet and passed to each
    // cell, as collecting them again per cell would go through the study every time.
    const Parked parked = _parked();
    const C::Refs refs(*ctl->study());
    for (int r = 0; r < nrows; ++r)
        for (int c = 0; c < int(_cols.size()); ++c)
            if (_anchor(r, levels[size_t(c)]) == r) _fill_cell(r, c, &parked, &refs);
    _building = false;

    // Filling comes before fitting, which measures the cell texts, and before filtering, which
    // searches them. The new rows start out shown, so a filter in force has to be applied again.
    _fit_rows();
    if (!_filter.isEmpty()) set_filter(_filter);

    // The wanted record becomes current if it has a row. If not, the cursor keeps its place: with
    // row 7 current and five rows left it goes to row 4, the last one, in the same column if that
    // is still visible, else in the first.
    if (!sel.isEmpty() && _first.contains(sel)) {
        if (!select_cell(sel, column.isEmpty() ? std::nullopt : std::optional<QString>(column)))
            editors->setCurrentWidget(empty);
    } else if (cur_row >= 0 && nrows > 0 && !_cols.empty()) {
        std::optional<int> c = column.isEmpty() ? std::nullopt : col_of(column);
        sheet->setCurrentCell(std::min(cur_row, nrows - 1), c.value_or(0));
    } else {
        editors->setCurrentWidget(empty);
    }
    // A record made current that the filter hides (a new blank row, the row
    // left at a deleted one's place) gives way to the nearest shown row.
    if (!_filter.isEmpty()) {
        const QModelIndex now = sheet->currentIndex();
        _leave_hidden(now.isValid() ? now.row() : 0);
    }
    // Called directly because the current index may not have changed, in which case no signal
    // would refresh the bar though the text may be new.
    _cell_changed();
}

void WorksheetView::_rebuild_onto(const QStringList& made, const QString& column, const QString& done) {
    // The cell the user is on, read before the rows are laid out anew.
    const CellTriple was = _cell();
    const QString was_id = was ? _rec_id(*was.ctx) : QString();
    const QString was_col = was ? was.col->key : QString();
    // The first new record is asked for as the selection. If the filter hides it, rebuild() has
    // already moved on to a shown row, and the code below picks a better one.
    rebuild(made.isEmpty() ? QString() : made.front(), column);

    int hidden = 0;
    QString first_shown;
    if (!_filter.isEmpty())
        for (const QString& id : made) {
            // Counts the hidden new records and notes the first one that shows. A record counts as
            // shown when at least one of its rows does.
            if (!_shows(id)) ++hidden;
            else if (first_shown.isEmpty()) first_shown = id;
        }
    QString say = done;
    if (hidden > 0) {
        // The first new record that shows is preferred; with none, the user is put back on the
        // cell they came from, rather than on whichever row happened to be nearest.
        const auto col = column.isEmpty() ? std::nullopt : std::optional<QString>(column);
        if (!first_shown.isEmpty())
            select_cell(first_shown, col, true);
        else if (!was_id.isEmpty())
            select_cell(was_id, was_col.isEmpty() ? std::nullopt : std::optional<QString>(was_col), true);
        const QModelIndex now = sheet->currentIndex();
        _leave_hidden(now.isValid() ? now.row() : 0);   // tells the panes of the cell it leaves current
        // The wording follows the counts: one new row, all of them hidden, or a part. With three
        // made and two hidden it reads "The filter hides 2 of the 3 new rows".
        const int n = int(made.size());
        const QString note =
            n == 1 ? QStringLiteral("The filter hides the new row: clear or change the filter to show it.")
            : hidden == n
                ? QStringLiteral("The filter hides the %1 new rows: clear or change the filter to show them.").arg(n)
                : QStringLiteral("The filter hides %1 of the %2 new rows: clear or change the filter to show them.")
                      .arg(hidden)
                      .arg(n);
        say = say.isEmpty() ? note : say + QLatin1Char(' ') + note;
    }
    if (!say.isEmpty()) emit ctl->status(say);
}

// ====================================================================== cell filling

Parked WorksheetView::_parked() const {
    Parked out;
    for (const auto& p : ctl->study()->parking_lot) {
        // Only open entries that point at a record count. Several entries on one cell collect
        // under the same pair of record id and column key, and are shown on separate lines.
        if (!p || p->closed || p->target_id.isEmpty()) continue;
        out[{p->target_id, p->column}].append(p->ref + QStringLiteral(": ") + p->text);
    }
    return out;
}

QFont WorksheetView::_base_font() const {
    QFont f = sheet->font();
    f.setPixelSize(_zoom);
    return f;
}

void WorksheetView::_fill_cell(int r, int j, const Parked* parked, const C::Refs* refs) {
    auto study = ctl->study();
    const Ptr<ColumnDef>& col = _cols[size_t(j)];
    const QString lvl = _level(col);
    // For a merged column r must be the top row of the merge, as the item is placed at r itself.
    // The context is cut down to the column's level, so an item cell carries the item's id and
    // number and not those of the consequence on that row.
    const Ctx ctx = lvl == "row" ? _rows[size_t(r)] : _ctx_at(r, lvl);
    // False when the row has no record at the column's level. _ctx_at() then answers with a
    // parent, whose format and notes must not appear in this blank cell.
    const bool has = lvl == "row" || lvl == "item" || (lvl == "cause" && ctx.cause) ||
                     (lvl == "consequence" && ctx.consequence);
    // A cell without an item gets one filled before it joins the sheet: an
    // item of the sheet reports each of its roles to the view as it is set.
    QTableWidgetItem* ti = sheet->item(r, j);
    std::unique_ptr<QTableWidgetItem> fresh;
    if (!ti) {
        fresh = std::make_unique<QTableWidgetItem>();
        ti = fresh.get();
    }
    const QString txt = lvl == "row" ? ctx.number : C::CellText(*col)(*study, ctx, refs);
    ti->setText(txt);
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const std::optional<Ctx> octx(ctx);
    if (cell_editable(col, octx)) flags |= Qt::ItemIsEditable;
    ti->setFlags(flags);
    // The record's id and number travel with the cell, so code holding only the item can still
    // tell which record it belongs to.
    ti->setData(Qt::UserRole, _rec_id(ctx));
    ti->setData(Qt::UserRole + 1, ctx.number);
    const QString fill = C::color(*study, *col, ctx).value_or(QString());
    cell_style::render(ti, has ? F::get(_rec(ctx), col->key) : json::object(), _base_font(), lvl == "item", fill);
    Parked own;
    // A caller refilling a single cell may pass no notes; they are then collected here, into a
    // local that lives until the end of the call.
    if (!parked) {
        own = _parked();
        parked = &own;
    }
    QString note;
    if (has) {
        auto it = parked->find({_rec_id(ctx), col->key});
        if (it != parked->end()) note = it->second.join(QLatin1Char('\n'));
    }
    ti->setData(cell_style::PARK_ROLE, note);
    QString tip;
    // A parked note takes precedence over the text. The full text is offered only when the cell
    // may not show it whole: with several lines, or from 61 characters on.
    if (!note.isEmpty())
        tip = QStringLiteral("Parked: ") + note;
    else if (txt.contains(QLatin1Char('\n')) || txt.size() > 60)
        tip = txt;
    ti->setToolTip(tip);
    ti->setData(cell_style::LIST_ROLE, _is_list_cell(col, octx));
    // The sheet owns the item from here on, hence release(). An item that was already in the sheet
    // was changed in place.
    if (fresh) sheet->setItem(r, j, fresh.release());
}

void WorksheetView::_refill_row(std::optional<int> r) {
    if (!r || *r < 0 || *r >= int(_rows.size())) return;
    const Parked parked = _parked();
    // Merged cells of this row may start further up. For row 5 in an item starting at row 3, cells
    // are written at both 3 and 5, and both rows are fitted; the set keeps each once and in order.
    std::set<int> touched{*r};
    for (int j = 0; j < int(_cols.size()); ++j) {
        const int a = _anchor(*r, _level(_cols[size_t(j)]));
        _fill_cell(a, j, &parked);
        touched.insert(a);
    }
    _fit_rows(std::vector<int>(touched.begin(), touched.end()));
}

void WorksheetView::_refill_rec(const QString& obj_id) {
    std::optional<int> r = row_of(obj_id);
    if (!r) return;
    const int n = _span.value(obj_id, 1);
    // The whole span is refilled, because cells of child records may draw on the changed one. The
    // filter follows, as a changed text may now match or no longer match.
    for (int i = *r; i < *r + n; ++i) _refill_row(i);
    if (!_filter.isEmpty()) set_filter(_filter);
}

void WorksheetView::update_current() {
    CellTriple cell = _cell();
    if (!cell) return;
    _refill_rec(_rec_id(*cell.ctx));
}

// ====================================================================== row heights

void WorksheetView::_fit_rows(const std::optional<std::vector<int>>& rows_) {
    std::vector<int> rows;
    if (rows_)
        rows = *rows_;
    else
        for (int r = 0; r < int(_rows.size()); ++r) rows.push_back(r);
    // First pass: each row is fitted to its single cells, with merged ones counted as one line.
    // The flag must be off again before the second pass, which needs their full height.
    _row_fit = true;
    for (int r : rows) sheet->resizeRowToContents(r);
    _row_fit = false;
    QAbstractItemDelegate* d = sheet->itemDelegate();
    QStyleOptionViewItem opt;
    opt.font = _base_font();
    // The merged columns (item and cause level) and their levels.
    std::vector<std::pair<int, QString>> merged;
    for (int j = 0; j < int(_cols.size()); ++j) {
        QString lvl = _level(_cols[size_t(j)]);
        if (lvl == "item" || lvl == "cause") merged.emplace_back(j, std::move(lvl));
    }
    // Several of the given rows can lie in the same merge; the set makes sure that each merged
    // cell is measured, and its shortfall added, once.
    std::set<std::pair<int, int>> measured;
    for (int r : rows) {
        for (const auto& [j, lvl] : merged) {
            const int a = _anchor(r, lvl);
            const int n = sheet->rowSpan(a, j);
            if (n <= 1 || measured.count({a, j})) continue;
            measured.insert({a, j});
            const int need = d->sizeHint(opt, sheet->model()->index(a, j)).height();
            int have = 0;
            for (int k = a; k < a + n; ++k) have += sheet->rowHeight(k);
            // The shortfall goes to the last row of the merge. A cell needing 75 over three rows
            // of 20 has 60, so the last row grows from 20 to 35. Later columns read the new
            // heights and add only what is still lacking.
            if (need > have) sheet->setRowHeight(a + n - 1, sheet->rowHeight(a + n - 1) + need - have);
        }
    }
}

void WorksheetView::_resized(int idx, int, int new_size) {
    // Ignores widths the page sets itself while building. A user's change is stored in the column
    // at once, so a rebuild during a drag keeps it; only the report of the edit waits.
    if (_building || idx < 0 || idx >= int(_cols.size())) return;
    _cols[size_t(idx)]->width = new_size;
    // One drag is one undo step: the touch (and a refit while wrapping)
    // waits for the mouse release over the header, or for a pause.
    _resize_pending = true;
    _resize_timer->start();
}

void WorksheetView::_resize_done() {
    // Reached from both the timer and the mouse release. The pending flag lets the first of them
    // report the edit and turns the other into nothing.
    _resize_timer->stop();
    if (!_resize_pending) return;
    _resize_pending = false;
    ctl->touch();
    // Only wrapped text changes its height with the width of the column, so the refit is spared
    // otherwise.
    if (sheet->wordWrap()) _fit_rows();
}

// ====================================================================== zoom, wrap, pop-up

void WorksheetView::spell_attach(QWidget* editor) {
    if (!main) return;
    // The host's service is used only if it is present and offers this interface; without it the
    // editor simply stays as it is.
    if (auto* s = dynamic_cast<SpellAttach*>(main->spell.data())) s->attach(editor);
}

void WorksheetView::_add_sg() {
    // Acts only while the consequence editor is in front, as it may otherwise still be bound to a
    // consequence that is no longer the selected one. The next two methods keep the same rule.
    if (editors->currentWidget() == ed_cons) ed_cons->sg_entry->setFocus(Qt::OtherFocusReason);
}

void WorksheetView::_add_rec() {
    if (editors->currentWidget() == ed_cons) ed_cons->new_rec();
}

void WorksheetView::_typical_ipl() {
    if (editors->currentWidget() == ed_cons) ed_cons->_typical_ipl();
}

bool WorksheetView::show_grid() const { return sheet->showGrid(); }

int WorksheetView::method_tab() const { return tabs->currentIndex(); }

// Through the tab bar, so the method changes as a click would change it.
void WorksheetView::set_method_tab(int i) {
    if (i >= 0 && i < tabs->count()) tabs->setCurrentIndex(i);
}

void WorksheetView::refresh_formats() {
    // Cells are rewritten in place, without dropping rows or merges, so the selection and the
    // scroll position survive. That suffices as long as neither records nor columns changed;
    // otherwise rebuild() is needed.
    _apply_sheet_style();
    const Parked parked = _parked();
    const C::Refs refs(*ctl->study());
    for (int r = 0; r < int(_rows.size()); ++r)
        for (int c = 0; c < int(_cols.size()); ++c)
            if (_anchor(r, _level(_cols[size_t(c)])) == r) _fill_cell(r, c, &parked, &refs);
    _fit_rows();
}

// 13 pixels count as 100 percent. The limits of 9 and 26 pixels therefore read as 69 and 200
// percent.
int WorksheetView::zoom_percent() const { return int(std::lround(_zoom / 13.0 * 100.0)); }

void WorksheetView::set_zoom_percent(double pct) {
    // Sizes are whole pixels, so the percentage read back can differ from the one asked for: 120
    // gives 15.6, rounded to 16, which zoom_percent() reports as 123.
    _zoom = std::clamp(int(std::nearbyint(pct * 13.0 / 100.0)), 9, 26);
    refresh_formats();
    _zoomed();
}

void WorksheetView::_zoomed() {
    if (!main) return;
    if (auto* z = dynamic_cast<ZoomControl*>(main->zoom_widget.data())) z->sync();
}

void WorksheetView::zoom(int step) {
    // A step of 0 returns to 100 percent. Other steps are in pixels and stop at the limits.
    _zoom = step == 0 ? 13 : std::clamp(_zoom + step, 9, 26);
    refresh_formats();
    emit ctl->status(QStringLiteral("Worksheet zoom ") + QString::number(zoom_percent()) + QStringLiteral(" %"));
    _zoomed();
}

void WorksheetView::set_wrap(bool flag) {
    // With wrapping, texts are shown whole instead of being cut. The rebuild refits the rows,
    // whose heights depend on this setting.
    sheet->setWordWrap(flag);
    sheet->setTextElideMode(flag ? Qt::ElideNone : Qt::ElideRight);
    rebuild();
}

void WorksheetView::set_grid(bool flag) { sheet->setShowGrid(flag); }

void WorksheetView::set_panel(bool flag) {
    details_popup->setVisible(flag);
    if (flag) details_popup->raise();
}

void WorksheetView::_popup_closed() {
    if (!main) return;
    QAction* a = main->acts.value(QStringLiteral("panel"));
    if (a && a->isChecked()) {
        // The pop-up is already closed, so the action is only brought into line with it. Blocking
        // its signals keeps the unchecking from acting on the pop-up a second time.
        QSignalBlocker block(a);
        a->setChecked(false);
    }
}

bool WorksheetView::eventFilter(QObject* obj, QEvent* e) {
    if (obj == sheet->viewport()) {
        if (e->type() == QEvent::MouseButtonDblClick) {
            _dbl_pending = true;
        } else if (e->type() == QEvent::Wheel) {
            auto* w = static_cast<QWheelEvent*>(e);
            // One notch is one pixel of zoom, whatever its size. Returning true keeps the grid
            // from scrolling on the same wheel event.
            if (w->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
                const int step = w->angleDelta().y() > 0 ? 1 : -1;
                guard::run(QStringLiteral("Zoom"), [&] { zoom(step); }, ctl, this);
                return true;
            }
        } else if (e->type() == QEvent::ToolTip) {
            // Cell texts and parked notes are the study's plain text: shown
            // as such, whatever markup they hold.
            auto* h = static_cast<QHelpEvent*>(e);
            QTableWidgetItem* ti = sheet->itemAt(h->pos());
            const QString tip = ti ? ti->toolTip() : QString();
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(h->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal),
                                   sheet->viewport());
            return true;
        }
    } else if (obj == sheet && (e->type() == QEvent::StyleChange || e->type() == QEvent::FontChange)) {
        if (delegate) delegate->forget_sizes();   // measured in the look before
    } else if (obj == sheet && (e->type() == QEvent::KeyPress || e->type() == QEvent::InputMethod)) {
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            // True only for a plain printable key; a shortcut with Ctrl or Meta held does not
            // count as typing.
            _typing = cell_style::printable(k->text()) && !(k->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
        }
        // Typing on a computed cell is refused out loud, and the keys (or
        // what an input method commits) go nowhere: the grid's own search
        // would move the current cell, and the next Tab and typing would
        // land one cell off.
        if (const cell_style::Typing t = cell_style::typing_of(e)) {
            const CellTriple c = _cell();
            if (c && !cell_editable(c.col, c.ctx)) {
                _typing = false;
                if (!t.text.isEmpty()) emit ctl->status(not_typed_reason(*c.col));
                return true;
            }
        }
    } else if (obj == fx && (e->type() == QEvent::KeyPress || e->type() == QEvent::InputMethod) && fx->isReadOnly()) {
        // Only reports why nothing happens. The event still goes on to the line edit, which drops
        // typed text itself while read-only but keeps copying and cursor keys working.
        if (!cell_style::typing_of(e).text.isEmpty() && !fx->toolTip().isEmpty()) emit ctl->status(fx->toolTip());
    } else if (obj == tier_header->viewport() && e->type() == QEvent::MouseButtonRelease) {
        // A filter sees the release before the header does. Waiting for the next turn of the event
        // loop lets the header finish the drag first, so its last width is part of the same undo
        // step.
        if (_resize_pending)
            QTimer::singleShot(0, this, guard::wrap(QStringLiteral("Column width"), [this] { _resize_done(); }, ctl, this));
    }
    return QWidget::eventFilter(obj, e);
}

// ====================================================================== addressing

Ctx WorksheetView::_ctx_at(int row, const QString& lvl) const {
    // Cuts the row's context down to the wanted level, or to the nearest parent if the row has no
    // such record. The number comes from _num: at item level a row numbered "1.2.3.a" gives "1.2".
    const Ctx& x = _rows[size_t(row)];
    if (lvl == "item" || (lvl == "cause" && !x.cause))
        return Ctx(x.node, x.item, nullptr, nullptr, _num.value(x.item->id));
    if (lvl == "cause" || (lvl == "consequence" && !x.consequence))
        return Ctx(x.node, x.item, x.cause, nullptr, _num.value(x.cause ? x.cause->id : x.item->id));
    return x;
}

formatting::Record WorksheetView::_rec(const Ctx& ctx) {
    // The deepest record present is the one the context stands for. _rec_id() and _kind() test in
    // the same order, so the three agree about a context.
    if (ctx.consequence) return ctx.consequence;
    if (ctx.cause) return ctx.cause;
    return ctx.item;
}

QString WorksheetView::_rec_id(const Ctx& ctx) {
    if (ctx.consequence) return ctx.consequence->id;
    if (ctx.cause) return ctx.cause->id;
    return ctx.item ? ctx.item->id : QString();
}

QString WorksheetView::_kind(const Ctx& ctx) {
    if (ctx.consequence) return QStringLiteral("consequence");
    if (ctx.cause) return QStringLiteral("cause");
    return QStringLiteral("item");
}

int WorksheetView::_anchor(int row, const QString& lvl) const {
    const Ctx& x = _rows[size_t(row)];
    // The row itself is the answer for unmerged columns, and for a cause column on a row without a
    // cause, whose cell is not merged either.
    if (lvl == "item") return _first.value(x.item->id, row);
    if (lvl == "cause" && x.cause) return _first.value(x.cause->id, row);
    return row;
}

std::optional<int> WorksheetView::row_of(const QString& obj_id) const {
    auto it = _first.find(obj_id);
    if (it == _first.end()) return std::nullopt;
    return it.value();
}

std::optional<int> WorksheetView::col_of(const QString& key) const {
    for (int i = 0; i < int(_cols.size()); ++i)
        if (_cols[size_t(i)]->key == key) return i;
    return std::nullopt;
}

int WorksheetView::_default_col(const QString& kind) const {
    // Prefers the column whose key equals the kind, then the first one at that level, then column
    // 0. The -1 for a sheet without columns is turned into an invalid index by cell_index().
    if (_cols.empty()) return -1;
    if (auto c = col_of(kind)) return *c;
    for (int i = 0; i < int(_cols.size()); ++i)
        if (_level(_cols[size_t(i)]) == kind) return i;
    return 0;
}

std::optional<QString> WorksheetView::_kind_of_id(const QString& obj_id) const {
    for (const Ctx& x : _rows) {
        if (x.item->id == obj_id) return QStringLiteral("item");
        if (x.cause && x.cause->id == obj_id) return QStringLiteral("cause");
        if (x.consequence && x.consequence->id == obj_id) return QStringLiteral("consequence");
    }
    return std::nullopt;
}

QModelIndex WorksheetView::cell_index(const QString& obj_id, const std::optional<QString>& column) const {
    std::optional<int> c;
    if (column) c = col_of(*column);
    // A column that was not given, or is not visible now, is replaced by the default one for the
    // record's kind. An unknown id ends here with an invalid index.
    if (!c) {
        if (!row_of(obj_id)) return QModelIndex();
        c = _default_col(_kind_of_id(obj_id).value_or(QStringLiteral("item")));
    }
    return cell_index(obj_id, *c);
}

QModelIndex WorksheetView::cell_index(const QString& obj_id, int column) const {
    std::optional<int> r = row_of(obj_id);
    if (!r || column < 0 || column >= int(_cols.size())) return QModelIndex();
    // The anchor makes a parent's column usable with a child's id: a consequence id with an item
    // column leads to the merged item cell above it.
    return sheet->model()->index(_anchor(*r, _level(_cols[size_t(column)])), column);
}

QTableWidgetItem* WorksheetView::cell_item(const QString& obj_id, const std::optional<QString>& column) const {
    QModelIndex i = cell_index(obj_id, column);
    return i.isValid() ? sheet->item(i.row(), i.column()) : nullptr;
}

QString WorksheetView::cell_text(const QString& obj_id, const std::optional<QString>& column) const {
    QTableWidgetItem* ti = cell_item(obj_id, column);
    return ti ? ti->text() : QString();
}

bool WorksheetView::select_cell(const QString& obj_id, const std::optional<QString>& column, bool clear) {
    QModelIndex i = cell_index(obj_id, column);
    if (!i.isValid()) return false;
    if (clear) sheet->clearSelection();
    sheet->setCurrentIndex(i);
    sheet->scrollTo(i);
    return true;
}

CellTriple WorksheetView::_cell(const QModelIndex& index_) const {
    const QModelIndex index = index_.isValid() ? index_ : sheet->currentIndex();
    CellTriple out;
    // The sheet and the lists can be out of step while rows are rebuilt, so both indexes are
    // checked against the lists. The empty result tests as false.
    if (!index.isValid() || index.column() >= int(_cols.size()) || index.row() >= int(_rows.size())) return out;
    out.col = _cols[size_t(index.column())];
    const QString lvl = _level(out.col);
    // Any row inside a merge leads to its top row, where the only item of that merged cell is
    // stored.
    const int top = _anchor(index.row(), lvl);
    out.ctx = lvl == "row" ? _rows[size_t(index.row())] : _ctx_at(top, lvl);
    out.item = sheet->item(top, index.column());
    return out;
}

std::pair<Ptr<ColumnDef>, std::optional<Ctx>> WorksheetView::_current_ctx() const {
    CellTriple c = _cell();
    return {c.col, c.ctx};
}

std::pair<QString, QTableWidgetItem*> WorksheetView::_selected() const {
    CellTriple c = _cell();
    if (!c) return {QString(), nullptr};
    return {_rec_id(*c.ctx), c.item};
}

std::optional<QString> WorksheetView::selection_kind() const {
    CellTriple c = _cell();
    if (!c) return std::nullopt;
    return _kind(*c.ctx);
}

std::optional<Chain> WorksheetView::_locate(const QString& obj_id) const {
    if (!node) return std::nullopt;
    // Walks the node's records and not the laid-out rows, so it also finds records of the node
    // that belong to another method.
    for (const auto& item : node->items) {
        if (!item) continue;
        if (item->id == obj_id) return Chain{item, nullptr, nullptr};
        for (const auto& c : item->causes) {
            if (!c) continue;
            if (c->id == obj_id) return Chain{item, c, nullptr};
            for (const auto& q : c->consequences)
                if (q && q->id == obj_id) return Chain{item, c, q};
        }
    }
    return std::nullopt;
}

std::optional<Chain> WorksheetView::_current_loc() const {
    auto [id, item] = _selected();
    if (id.isEmpty()) return std::nullopt;
    return _locate(id);
}

std::vector<std::pair<int, int>> WorksheetView::_sel_cells() const {
    QModelIndexList idx = sheet->selectionModel()->selectedIndexes();
    // With nothing selected the current cell stands in, so commands still have a target.
    if (idx.isEmpty() && sheet->currentIndex().isValid()) idx << sheet->currentIndex();
    std::set<std::pair<int, int>> out;
    // A piece of a merged cell counts while the cell shows on any row: its
    // top row may be one the filter hides.
    std::map<std::pair<int, int>, bool> hidden;
    for (const QModelIndex& i : idx) {
        if (i.row() >= int(_rows.size()) || i.column() >= int(_cols.size())) continue;
        // The rows under a merged cell reduce to its top cell, and the set keeps it once. The
        // result is ordered by row, then column.
        const std::pair<int, int> cell{_anchor(i.row(), _level(_cols[size_t(i.column())])), i.column()};
        auto h = hidden.find(cell);
        if (h == hidden.end()) h = hidden.emplace(cell, _cell_hidden(cell.first, cell.second)).first;
        if (!h->second) out.insert(cell);
    }
    return {out.begin(), out.end()};
}

std::vector<Ctx> WorksheetView::_sel_ctxs() const {
    std::vector<Ctx> out;
    QSet<QString> seen;
    // Two selected cells of the same record, say in neighbouring columns, count once; the first
    // one sets the order.
    auto keep = [&](Ctx x) {
        const QString id = _rec_id(x);
        if (seen.contains(id)) return;
        seen.insert(id);
        out.push_back(std::move(x));
    };
    for (auto [r, c] : _sel_cells()) {
        QString lvl = _level(_cols[size_t(c)]);
        // A row number cell stands for the deepest record of its row; _ctx_at() falls back to the
        // cause or the item when there is no consequence.
        if (lvl == "row") lvl = QStringLiteral("consequence");
        // A deviation or cause the filter shows in part stands for the rows
        // shown: nothing the filter hides is reached through it.
        const std::vector<int> shown = _shown_part(r, c);
        if (!shown.empty()) {
            for (int k : shown) keep(_ctx_at(k, QStringLiteral("consequence")));
            continue;
        }
        keep(_ctx_at(r, lvl));
    }
    return out;
}

std::vector<Chain> WorksheetView::_selected_of(const QString& kind) const {
    std::vector<Chain> out;
    for (const Ctx& x : _sel_ctxs())
        if (_kind(x) == kind) out.push_back(Chain{x.item, x.cause, x.consequence});
    return out;
}

std::vector<int> WorksheetView::_sel_rows() const {
    std::set<int> out;
    for (auto [r, c] : _sel_cells()) {
        // A merged cell stands for all the rows it covers, less the hidden ones: a cause over rows
        // 3 to 5 with row 4 filtered out gives 3 and 5.
        const int n = std::max(sheet->rowSpan(r, c), 1);
        for (int k = r; k < r + n; ++k)
            if (!row_hidden(k)) out.insert(k);
    }
    return {out.begin(), out.end()};
}

std::vector<Ptr<model::Consequence>> WorksheetView::_selected_consequences() const {
    std::vector<Ptr<model::Consequence>> out;
    for (int r : _sel_rows()) {
        const auto& q = _rows[size_t(r)].consequence;
        if (q && std::find(out.begin(), out.end(), q) == out.end()) out.push_back(q);
    }
    return out;
}

void WorksheetView::_sel() {
    if (main) main->update_actions();
    CellTriple cell = _cell();
    if (!cell) {
        editors->setCurrentWidget(empty);
        return;
    }
    auto study = ctl->study();
    Ctx x = *cell.ctx;
    // A row number belongs to no single level, so the details show the deepest record of that row.
    // The editor is bound before it is brought to the front.
    if (_level(cell.col) == "row") x = _rows[size_t(sheet->currentIndex().row())];
    if (x.consequence) {
        ed_cons->bind(*study, x.consequence, method);
        editors->setCurrentWidget(ed_cons);
    } else if (x.cause) {
        ed_cause->bind(*study, x.cause, method);
        editors->setCurrentWidget(ed_cause);
    } else {
        ed_item->bind(*study, x.item);
        editors->setCurrentWidget(ed_item);
    }
}

// ====================================================================== filter

void WorksheetView::set_filter(const QString& text) {
    // What the filter in force hid leaves the selection before rows show
    // again (a range or Select All taken under it covered hidden rows too,
    // and a merged cell shown in part stood for its shown rows only).
    _leave_hidden(0, true);
    _filter = text.trimmed().toLower();
    for (int r = 0; r < int(_rows.size()); ++r) {
        bool shown = _filter.isEmpty();
        // A row is shown when one of its texts contains the filter, ignoring case. row_texts()
        // includes the merged cells, so a match in an item's text keeps all of its rows, while a
        // match in a consequence keeps only its own.
        if (!shown)
            for (const QString& t : row_texts(r))
                if (t.toLower().contains(_filter)) { shown = true; break; }
        sheet->setRowHidden(r, !shown);
    }
    // No command may act on a row the user cannot see.
    _leave_hidden();
}

bool WorksheetView::_cell_hidden(int row, int column) const {
    // The smaller of the two counts is used, as the sheet and _rows may differ for a moment during
    // a rebuild. Cells outside it count as hidden; a merged cell counts as hidden only if all its
    // rows are.
    const int nrows = std::min(int(_rows.size()), sheet->rowCount());
    if (row < 0 || row >= nrows || column < 0 || column >= int(_cols.size())) return true;
    const int top = _anchor(row, _level(_cols[size_t(column)]));
    const int end = std::min(top + std::max(sheet->rowSpan(top, column), 1), nrows);
    for (int k = top; k < end; ++k)
        if (!row_hidden(k)) return false;
    return true;
}

std::vector<int> WorksheetView::_shown_part(int row, int column) const {
    const int nrows = std::min(int(_rows.size()), sheet->rowCount());
    if (_filter.isEmpty() || row < 0 || row >= nrows || column < 0 || column >= int(_cols.size())) return {};
    const QString lvl = _level(_cols[size_t(column)]);
    if (lvl != "item" && lvl != "cause") return {};
    const int top = _anchor(row, lvl);
    const int end = std::min(top + std::max(sheet->rowSpan(top, column), 1), nrows);
    std::vector<int> shown;
    for (int k = top; k < end; ++k)
        if (!row_hidden(k)) shown.push_back(k);
    // Empty means that no special handling is needed: either nothing of the cell shows, or all of
    // it does. With rows 3 to 5 and row 4 hidden the result is 3 and 5; with none hidden it is
    // empty.
    if (shown.empty() || int(shown.size()) == end - top) return {};
    return shown;
}

bool WorksheetView::_any_row(const QString& obj_id, bool hidden) const {
    const std::optional<int> r = row_of(obj_id);
    if (!r) return false;
    const int end = std::min(*r + _span.value(obj_id, 1), int(_rows.size()));
    // The flag chooses the question: true asks whether some row of the record is hidden, false
    // whether some row shows. Both can hold for a record shown in part.
    for (int k = *r; k < end; ++k)
        if (row_hidden(k) == hidden) return true;
    return false;
}

bool WorksheetView::_hides_any(const QString& obj_id) const { return !_filter.isEmpty() && _any_row(obj_id, true); }

void WorksheetView::_leave_hidden(int from, bool parts) {
    if (_in_editor) {
        // The editor that commits is still open on its cell: the current
        // cell moves once its commit has returned.
        QTimer::singleShot(0, this, [this, from, parts] {
            guard::run(QStringLiteral("Worksheet"), [&] { _leave_hidden(from, parts); }, ctl, this);
        });
        return;
    }
    QItemSelectionModel* sm = sheet->selectionModel();
    if (!sm) return;
    // A large selection asks about the same merged cell once per row it covers; the answers are
    // kept by its top cell so the span is walked only once.
    std::map<std::pair<int, int>, bool> memo;
    auto hidden = [&](int r, int c) {
        if (r < 0 || r >= int(_rows.size()) || c < 0 || c >= int(_cols.size())) return true;
        const std::pair<int, int> cell{_anchor(r, _level(_cols[size_t(c)])), c};
        auto h = memo.find(cell);
        if (h == memo.end()) h = memo.emplace(cell, _cell_hidden(cell.first, cell.second)).first;
        return h->second;
    };
    // A merged cell shown in part hands its place to the consequence cells
    // of its shown rows.
    const int cons_col = _cols.empty() ? 0 : _default_col(QStringLiteral("consequence"));
    std::map<std::pair<int, int>, std::vector<int>> part_memo;
    auto part = [&](int r, int c) -> const std::vector<int>& {
        static const std::vector<int> none;
        if (!parts || r < 0 || r >= int(_rows.size()) || c < 0 || c >= int(_cols.size())) return none;
        const std::pair<int, int> cell{_anchor(r, _level(_cols[size_t(c)])), c};
        auto h = part_memo.find(cell);
        if (h == part_memo.end()) h = part_memo.emplace(cell, _shown_part(cell.first, cell.second)).first;
        return h->second;
    };
    // The selected cells that show, row by row; the rest leave.
    std::map<int, std::vector<int>> kept;
    bool dropped = false;
    for (const QModelIndex& i : sm->selectedIndexes()) {
        if (hidden(i.row(), i.column())) {
            dropped = true;
        } else if (const auto& shown = part(i.row(), i.column()); !shown.empty()) {
            dropped = true;
            for (int k : shown) kept[k].push_back(cons_col);
        } else {
            kept[i.row()].push_back(i.column());
        }
    }
    const QModelIndex cur = sheet->currentIndex();
    const bool cur_hidden =
        cur.isValid() && (hidden(cur.row(), cur.column()) || !part(cur.row(), cur.column()).empty());
    // Leaves early when there is nothing to drop or move, which keeps the selection and the panes
    // untouched in the usual case.
    if (!dropped && !cur_hidden) return;
    for (auto& [r, cols] : kept) {
        // Several merged cells of a row can hand over to the same column. Sorting and removing
        // repeats also makes the neighbouring columns easy to join below.
        std::sort(cols.begin(), cols.end());
        cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    }
    QAbstractItemModel* model = sheet->model();
    if (dropped) {
        QItemSelection keep;
        for (const auto& [r, cols] : kept) {
            // Neighbouring columns are joined into one range: columns 1, 2, 3 and 5 become the
            // ranges 1 to 3 and 5 to 5. The selection is then replaced in one call.
            for (size_t a = 0; a < cols.size();) {
                size_t b = a;
                while (b + 1 < cols.size() && cols[b + 1] == cols[b] + 1) ++b;
                keep.select(model->index(r, cols[a]), model->index(r, cols[b]));
                a = b + 1;
            }
        }
        sm->select(keep, QItemSelectionModel::ClearAndSelect);
    }
    if (cur_hidden) {
        if (!kept.empty()) {
            // The first cell still selected becomes current.
            const auto& [r, cols] = *kept.begin();
            // NoUpdate moves only the current cell; the selection just set must stay as it is.
            sm->setCurrentIndex(model->index(r, cols.front()), QItemSelectionModel::NoUpdate);
        } else {
            // Nothing selected is left, so the nearest shown row is sought: from the starting row
            // downwards first, then upwards. Starting at 4, the order is 4, 5 and on to the end,
            // then 3, 2, 1, 0.
            const int nrows = std::min(int(_rows.size()), sheet->rowCount());
            std::optional<int> row;
            for (int r = std::max(from, 0); r < nrows && !row; ++r)
                if (!row_hidden(r)) row = r;
            for (int r = std::min(from, nrows) - 1; r >= 0 && !row; --r)
                if (!row_hidden(r)) row = r;
            int c = cur.column() < int(_cols.size()) ? cur.column() : 0;
            if (!part(cur.row(), cur.column()).empty()) c = cons_col;
            if (row && !_cols.empty()) {
                const QModelIndex to = model->index(_anchor(*row, _level(_cols[size_t(c)])), c);
                sm->setCurrentIndex(to, QItemSelectionModel::ClearAndSelect);
                sheet->scrollTo(to);
            } else {
                // The filter hides every row, so there is no cell to go to. Both the selection and
                // the current cell are cleared, and commands find no record.
                sm->clear();
                sm->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
            }
        }
    }
    // Called directly, since dropping a part of the selection can leave the current cell as it
    // was, and then no signal would refresh the formula bar.
    _sel();
    _cell_changed();
}

bool WorksheetView::_shows(const QString& obj_id) const { return _any_row(obj_id, false); }

void WorksheetView::_reveal(const QString& obj_id) {
    if (_filter.isEmpty() || !row_of(obj_id) || _shows(obj_id)) return;
    // The filter box says what is in force: emptying it clears the filter.
    if (main && main->find_box) main->find_box->clear();
    // Emptying the box may already have cleared the filter. This covers the case where it did not,
    // as when there is no box.
    if (!_filter.isEmpty()) set_filter(QString());
}

QStringList WorksheetView::row_texts(int r) const {
    QStringList out;
    for (int j = 0; j < int(_cols.size()); ++j) {
        // Only the top row of a merge has an item, so each row reads its parents' texts from
        // there. A cell without an item adds an empty text, which keeps the list in step with the
        // columns.
        QTableWidgetItem* ti = sheet->item(_anchor(r, _level(_cols[size_t(j)])), j);
        out << (ti ? ti->text() : QString());
    }
    return out;
}

// ====================================================================== sheet protocol

std::vector<FormatCell> WorksheetView::format_cells() const {
    std::vector<FormatCell> out;
    for (auto [r, c] : _sel_cells()) {
        const Ptr<ColumnDef>& col = _cols[size_t(c)];
        const QString lvl = _level(col);
        const Ctx x = lvl == "row" ? _rows[size_t(r)] : _ctx_at(r, lvl);
        // A cell without a record to hold its format is left out, so the list can be shorter than
        // the selection.
        if (auto rec = F::owner(x, *col)) out.emplace_back(*rec, col->key);
    }
    return out;
}

json WorksheetView::current_format() const {
    CellTriple c = _cell();
    if (!c) return json::object();
    return F::owner_format(*c.ctx, *c.col);
}

QWidget* WorksheetView::format_view() const { return sheet; }

void register_pages() {
    // Only the factory is handed over here; the page itself is made when that is called, with the
    // controller and host it is to work with.
    host::register_page(QStringLiteral("worksheet"), host::page_title(QStringLiteral("worksheet")),
                        [](Controller* ctl, Host* main) -> QWidget* { return new WorksheetView(ctl, main); });
}

// The program loads this library when one of its pages is first needed and
// registers them through this (running it again changes nothing).
extern "C" void hzn_ui_worksheet_register_pages() { register_pages(); }

}  // namespace hzn::ui::worksheet
