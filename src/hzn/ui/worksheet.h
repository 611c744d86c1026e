#pragma once
// The worksheet page: the HAZOP, What-If or HAZID worksheet of one node as
// one flat grid, one row per scenario (consequence), the deviation and cause
// cells merged down over their rows; the formula bar, the node picker and
// method tabs, and the "Row details" pop-up with the side editors.
#include "hzn/columns.h"
#include "hzn/formatting.h"
#include "hzn/model.h"
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "hzn/ui/cell_style.h"
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"

#include <QFont>
#include <QHash>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPoint;
class QScrollArea;
class QStyle;
class QStackedWidget;
class QTabBar;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

namespace hzn::ui::tier_header { class TierHeader; }
namespace hzn::ui::drawer { class DetailsPopup; }

namespace hzn::ui::worksheet {

class ItemEditor;
class CauseEditor;
class ConsequenceEditor;
class WorksheetView;

using columns::Ctx;
using model::ColumnDef;
using model::Ptr;

// The built-in columns whose cell holds one entry per line.
extern const QStringList MULTI_COLUMNS;

// A record together with its parents: (item, none, none) for an item,
// (item, cause, none) for a cause, (item, cause, consequence) for a consequence.
struct Chain {
    Ptr<model::Item> item;
    Ptr<model::Cause> cause;
    Ptr<model::Consequence> consequence;
};

// (column, level context, table item) of a grid cell; no column means no cell.
struct CellTriple {
    Ptr<ColumnDef> col;
    std::optional<Ctx> ctx;
    QTableWidgetItem* item = nullptr;
    explicit operator bool() const { return col != nullptr; }
};

// The in-cell text editor: Return (or keypad Enter) commits, Return with
// Alt, Shift, Ctrl or Meta held starts a new line, so that safeguard and
// recommendation cells take one entry per line.
class CellTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CellTextEdit(QWidget* parent = nullptr);

signals:
    void commit();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The sheet's delegate: paints and sizes the cells (GridDelegate) and opens
// the in-cell editor that fits the column: rank and yes/no drop-downs,
// pick-lists, one-line number fields and the multi-line text editor.  What
// an editor hands back goes to the page's commit path.
class CellDelegate : public cell_style::GridDelegate {
    Q_OBJECT
public:
    using ListFn = std::function<QStringList(model::Study&)>;
    // Built-in columns whose values are picked from a list: key -> the list.
    static const std::map<QString, ListFn> LIST_COLUMNS;
    explicit CellDelegate(WorksheetView* view);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // While the sheet fits rows one by one, a merged cell asks for one line
    // only: its full height goes to its last row afterwards (_fit_rows).
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The texts offered in the item cell of the row of that level context.
    QStringList _item_options(model::Study& study, const Ctx& ctx) const;
    // Commits an open editor and closes it (the page's flush hook).
    void commit_and_close(QWidget* editor);
    // Forgets the sizes measured (the sheet's style or font changed).
    void forget_sizes() { _measured.clear(); }
    WorksheetView* v;

private:
    // Qt's own size of a cell that neither wraps nor shows an icon or a check
    // box, measured once for each text in each look: a rebuild lays out each
    // distinct text once, and a rebuild over the same texts none.
    QSize _text_size(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // Everything of a cell's option a style may size its text by, but the
    // text; with the sizes of the texts measured in it.
    struct Look {
        QFont font;
        const QStyle* style = nullptr;
        int features = 0, state = 0, position = 0, alignment = 0, direction = 0, decoration = 0;
        QHash<QString, QSize> sizes;
    };
    mutable std::vector<Look> _measured;
};

// Parked-cell map: (record id, column key) -> "PL-001: question" lines.
using Parked = std::map<std::pair<QString, QString>, QStringList>;

class WorksheetView : public QWidget,
                      public host::Page,
                      public FormatSheet,
                      public TextTransformSheet,
                      public WorksheetCommands,
                      public SpellSheet {
    Q_OBJECT
public:
    // Style sheet template; {px} takes the zoom in pixels, doubled braces stand for one.
    static const char* const SHEET_QSS;
    static const QStringList METHODS;   // hazop, whatif, hazid: the tab order

    WorksheetView(Controller* ctl, Host* main);
    ~WorksheetView() override;

    void _apply_sheet_style();

    // ---- cell values and the formula bar
    bool _is_list_cell(const Ptr<ColumnDef>& col, const std::optional<Ctx>& ctx) const;
    bool cell_editable(const Ptr<ColumnDef>& col, const std::optional<Ctx>& ctx) const;
    // Why a cell of the column cannot be typed into, and from what it is
    // computed: the status line's and the formula bar's words for it.
    QString not_typed_reason(const ColumnDef& col) const;
    json edit_value(const Ptr<ColumnDef>& col, const Ctx& ctx) const;
    void _double_clicked(const QModelIndex& index);
    void _cell_changed();

    // ---- node, method and reload
    void reload() override;
    bool select_id(const QString& obj_id) override;
    bool goto_cell(const QString& record_id, const QString& column) override;
    void open_node(const Ptr<model::Node>& node) override { show_node(node); }
    Ptr<model::Node> shown_node() const override { return node; }
    void show_node(const Ptr<model::Node>& node, const QString& method = QString());
    void _node_changed();
    void _set_method(const QString& m);
    void _method_changed(int i);

    // ---- rows, columns, rebuild
    void _layout_rows();
    void _setup_columns();
    void rebuild(const QString& select_id = QString(), const QString& column = QString()) override;
    // The rebuild that ends an edit which made records (`made`: the new
    // top-level records, in order), the first of them current in `column`.
    // The filter still applies to them: when it hides some, the first one it
    // shows is made current, and when it hides them all the cell current
    // before the edit stays current (else the nearest shown row).  Then
    // `done` goes to the status line, followed by what the filter hides and
    // how to show it.
    void _rebuild_onto(const QStringList& made, const QString& column, const QString& done = QString());

    // ---- cell filling
    Parked _parked() const;
    void _fill_cell(int r, int j, const Parked* parked = nullptr, const columns::Refs* refs = nullptr);
    QFont _base_font() const;
    void _refill_row(std::optional<int> r);
    void _refill_rec(const QString& obj_id);
    void update_current();
    void _refill(const QString& obj_id) { _refill_rec(obj_id); }

    // ---- row heights
    void _fit_rows(const std::optional<std::vector<int>>& rows = std::nullopt);
    void _resized(int idx, int old_size, int new_size);
    // Ends a column drag: one touch for all the widths it stored.
    void _resize_done();

    // ---- zoom, wrap, gridlines, pop-up
    void spell_attach(QWidget* editor);
    void _add_sg() override;
    void _add_rec() override;
    void refresh_formats() override;
    bool eventFilter(QObject* obj, QEvent* e) override;
    int zoom_percent() const;
    void set_zoom_percent(double pct);
    void _zoomed();
    void zoom(int step) override;
    void set_wrap(bool flag) override;
    void set_grid(bool flag) override;
    void set_panel(bool flag) override;
    void _popup_closed();

    // ---- cell addressing and selection
    CellTriple _cell(const QModelIndex& index = QModelIndex()) const;
    static QString _level(const ColumnDef& col) { return columns::cell_level(col); }
    static QString _level(const Ptr<ColumnDef>& col) { return columns::cell_level(*col); }
    Ctx _ctx_at(int row, const QString& lvl) const;
    static formatting::Record _rec(const Ctx& ctx);
    static QString _rec_id(const Ctx& ctx);
    static QString _kind(const Ctx& ctx);
    int _anchor(int row, const QString& lvl) const;
    std::optional<int> row_of(const QString& obj_id) const;
    std::optional<int> col_of(const QString& key) const;
    int _default_col(const QString& kind) const;
    std::optional<QString> _kind_of_id(const QString& obj_id) const;
    // column: a key, or none for the record's default column.
    QModelIndex cell_index(const QString& obj_id, const std::optional<QString>& column = std::nullopt) const;
    QModelIndex cell_index(const QString& obj_id, int column) const;
    QTableWidgetItem* cell_item(const QString& obj_id, const std::optional<QString>& column = std::nullopt) const;
    QString cell_text(const QString& obj_id, const std::optional<QString>& column = std::nullopt) const;
    bool select_cell(const QString& obj_id, const std::optional<QString>& column = std::nullopt, bool clear = true);
    std::pair<Ptr<ColumnDef>, std::optional<Ctx>> _current_ctx() const;
    std::pair<QString, QTableWidgetItem*> _selected() const;
    std::optional<Chain> _locate(const QString& obj_id) const;
    std::optional<Chain> _current_loc() const;
    std::vector<std::pair<int, int>> _sel_cells() const;
    std::vector<Ctx> _sel_ctxs() const;
    std::vector<int> _sel_rows() const;
    std::vector<Ptr<model::Consequence>> _selected_consequences() const override;
    void _sel();
    std::optional<QString> selection_kind() const override;
    std::vector<Chain> _selected_of(const QString& kind) const;

    // ---- row filter
    void set_filter(const QString& text) override;
    QStringList row_texts(int r) const;
    // True when the filter hides every row of the cell at (row, column): a
    // merged cell shows while any of its rows does.
    bool _cell_hidden(int row, int column) const;
    // The rows the filter shows of a merged deviation or cause cell that it
    // shows only in part (top row and column); empty for any other cell.
    // Such a cell stands for those rows alone.
    std::vector<int> _shown_part(int row, int column) const;
    // True when any grid row of the record is hidden (hidden true) or shown.
    bool _any_row(const QString& obj_id, bool hidden) const;
    // True when the filter hides any grid row of the record.
    bool _hides_any(const QString& obj_id) const;
    // True when the grid shows a row of the record (false for a record the
    // grid does not hold).
    bool _shows(const QString& obj_id) const;
    // Takes the cells the filter hides out of the selection; a hidden current
    // cell gives way to the first shown selected cell, else to the first
    // shown row at or after `from` (the last one before it when there is
    // none after), in the same column, else to no current cell.  With
    // `parts` (the filter is about to change) a merged cell shown in part
    // gives way to the consequence cells of its shown rows, so what was
    // selected under the filter stays what was shown.
    void _leave_hidden(int from = 0, bool parts = false);
    // Shows a record the filter hides by clearing the filter (the filter box
    // with it): for going to a record from another page.
    void _reveal(const QString& obj_id);

    // ---- the sheet protocol of the format strip
    std::vector<FormatCell> format_cells() const override;
    json current_format() const override;
    QWidget* format_view() const override;

    // ---- the cell commit path
    // Commits the formula bar's text to the current cell.
    void _fx_commit();
    // Creates the cause and consequence a placeholder cell of `level` lacks
    // (stored into ctx); true when it created any.
    bool _materialize(Ctx& ctx, const QString& level);
    // Applies a typed value to the cell (col, ctx); true when applied or
    // nothing was to do, false when the cell is not editable or the value
    // was refused (the study is then as it was).
    bool commit_cell(const Ptr<ColumnDef>& col, Ctx& ctx, const json& value);
    // A refused or failed commit: the study back to the snapshot when it
    // changed, the message on the status line and in a "Not accepted" box,
    // shown from the event loop while an in-cell editor commits.
    // Takes back a refused commit of the row's records (none: the whole
    // study) and says why it was not accepted.
    void _refuse(const Controller::Snapshot& snapshot, const Controller::Records& records, const QString& message);
    // The row's records a commit of a single value writes: node, item,
    // cause and consequence, those it has.
    Controller::Records _edit_records(const Ctx& ctx) const;
    void _not_accepted(const QString& message);
    // The column module's check and store, replaceable by tests.
    std::function<void(const model::Study&, const ColumnDef&, const json&)> parse_value = columns::parse_value;
    std::function<void(model::Study&, const ColumnDef&, Ctx&, const json&)> set_value = columns::set_value;
    // The flush hook: commits an open in-cell editor (not the one committing).
    void _flush_editor();

    // ---- parking and focusing a cell
    // Parks the current cell in the parking lot; asks for the question
    // unless `text` is given.  The new item, or null when nothing was parked.
    Ptr<model::ParkingLotItem> park_cell(const std::optional<QString>& text);
    void park_cell() override { park_cell(std::nullopt); }
    bool focus_cell(const QString& obj_id, const QString& column = QString()) override;
    QString current_method() const override { return method; }
    QWidget* spell_editor_area() const override;

    // ---- what the window's commands ask of the page
    bool show_grid() const override;
    int method_tab() const override;
    void set_method_tab(int i) override;
    QWidget* editor_area() const override;
    void _typical_ipl() override;

    // ---- text transforms of the format strip
    std::pair<int, int> transform_cells(const std::function<std::pair<QString, int>(const QString&)>& fn) override;

    // ---- adding items, causes and consequences
    void add_items() override;
    void add_cause() override;
    void add_consequence() override;

    // ---- splitting a cell into rows
    // (kinds offered, default kind) for the current cell.
    std::pair<QStringList, QString> split_kinds() const;
    // With no kind the split dialog asks for kind, count and carry; the new
    // top-level records (empty when nothing was inserted).
    study::InsertedRows insert_rows(const std::optional<QString>& kind, const std::optional<int>& count = std::nullopt,
                                    const std::optional<bool>& carry = std::nullopt);
    void insert_rows() override { insert_rows(std::nullopt); }

    // ---- deleting and moving records
    void delete_() override;
    int delete_rows(const QStringList& ids, bool confirm = true);
    void move(int d) override;

    // ---- the row clipboard
    void copy_rows(bool cut = false) override;
    void cut_rows() override { copy_rows(true); }
    void _copy_text();
    // The tab-separated text of the rows under the selection.
    QString _selection_text() const;
    bool can_paste() const override;
    static Ptr<model::Item> _fresh(const Ptr<model::Item>& obj);
    static Ptr<model::Cause> _fresh(const Ptr<model::Cause>& obj);
    static Ptr<model::Consequence> _fresh(const Ptr<model::Consequence>& obj);
    void paste_rows() override;

    // ---- duplicating rows and causes
    // The id of the new record; empty when nothing was duplicated.
    QString duplicate() override;
    Ptr<model::Cause> duplicate_cause(const QString& column = QStringLiteral("cause"));

    // ---- recommendation and safeguard copy and paste
    void copy_recs() override;
    void paste_recs() override;
    void copy_safeguards() override;
    void paste_safeguards() override;
    void _refill_selection();

    // ---- sending scenarios to LOPA
    model::List<model::LopaScenario> send_selected_to_lopa() override;

    // ---- row flags
    void mark_no_cause() override;
    void toggle_loc() override;
    void lopa_for_row() override;

    // ---- header and row menus
    // The command keys of the row menu in order; "" stands for a separator.
    static const QStringList ROW_MENU;
    QMenu* header_menu();
    void _header_menu(const QPoint& pos);
    void set_column_visible(const Ptr<ColumnDef>& col, bool visible);
    QMenu* row_menu();
    void _row_menu(const QPoint& pos);
    void _wire_menus();

    // ---- state
    Controller* ctl;
    Host* main;
    Ptr<model::Node> node;
    QString method = QStringLiteral("hazop");
    std::vector<Ctx> _rows;
    QHash<QString, int> _first;
    QHash<QString, int> _span;
    QHash<QString, QString> _num;
    model::List<ColumnDef> _cols;
    bool _building = false;
    QString _filter;
    int _zoom = 13;
    bool _dbl_pending = false;
    bool _typing = false;
    bool _in_editor = false;
    bool _closing = false;   // the page is being destroyed
    // A column drag in progress: widths stored, touch not taken yet.
    bool _resize_pending = false;
    // True while the sheet fits its rows one by one (resizeRowToContents).
    bool _row_fit = false;

    // ---- widgets
    QComboBox* node_cb;
    QTabBar* tabs;
    QLabel* intent;
    QLabel* cell_ref;
    QLineEdit* fx;
    // Beside the formula bar, on a cell that takes no typing: why, and from what it is computed.
    QLabel* fx_note;
    QTableWidget* sheet;
    QTableWidget* tree;
    tier_header::TierHeader* tier_header;
    QStackedWidget* editors;
    QLabel* empty;
    ItemEditor* ed_item;
    CauseEditor* ed_cause;
    ConsequenceEditor* ed_cons;
    QScrollArea* editor_scroll;
    drawer::DetailsPopup* details_popup;
    QTimer* _resize_timer;
    QPointer<QWidget> _popup;   // the pop-up may go with its owner window first
    CellDelegate* delegate = nullptr;
    // The in-cell editor open now (null when none).
    QPointer<QWidget> _editor;

private:
    FormatStripOps* strip() const;
    QString spacing() const;
    bool row_hidden(int r) const;
};

// Registers the "worksheet" page with the host.
void register_pages();

}  // namespace hzn::ui::worksheet
