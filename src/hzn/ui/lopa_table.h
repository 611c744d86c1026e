#pragma once
// The LOPA worksheet grid: every LOPA scenario of the study as a row under a
// group row for its impact event (with the group's summed IEL, target, ratio,
// required PFD and result), one grid column per visible column of the LOPA
// layout, a factor column split into a value and a description sub-column.
// Cells are edited in place and stored through the LOPA ledger; the header
// menu shapes the LOPA layout; cells can be parked, zoomed and formatted.
#include "hzn/lopa.h"
#include "hzn/lopa_ledger.h"
#include "hzn/model.h"
#include "hzn/ui/cell_style.h"
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"

#include <QHash>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace hzn::ui::tier_header { class TierHeader; }

namespace hzn::ui::lopa_table {

using model::ColumnDef;
using model::LopaScenario;
using model::Ptr;

// Item data role of a group row's impact-event key (column 0).
inline constexpr int GROUP_ROLE = Qt::UserRole + 3;
// Width of a factor column's value sub-column while descriptions are shown.
inline constexpr int VALUE_WIDTH = 58;

class LopaTable;

// What a grid cell stands for: its layout column, the scenario of its row
// (null on a group row) and the group key of a group row (none on a scenario
// row).  All three empty for an invalid index.
struct Cell {
    Ptr<ColumnDef> col;
    Ptr<LopaScenario> lp;
    std::optional<QString> group;
};

// The grid's cell editors: a line edit, a severity choice, or an editable
// choice; every value goes back to the grid's commit or rename_group.
class LopaDelegate : public cell_style::GridDelegate {
    Q_OBJECT
public:
    explicit LopaDelegate(LopaTable* grid);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    // Shows a cell's tooltip as plain text: study text is never read as markup.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    LopaTable* g;
};

class LopaTable : public QWidget, public FormatSheet {
    Q_OBJECT
public:
    explicit LopaTable(host::Controller* ctl);
    ~LopaTable() override;

    host::Controller* ctl;
    host::Host* main = nullptr;
    QTreeWidget* tree;
    tier_header::TierHeader* header;

    // The column plan of the last rebuild: layout column and part per grid column.
    model::List<ColumnDef> _cols;
    std::vector<std::optional<QString>> _parts;
    // Scenario id -> its row item, and the ids in row order.
    QHash<QString, QTreeWidgetItem*> _index;
    QStringList _order;
    bool _building = false;
    int _zoom = 13;

    // ---- construction, columns and rebuild
    void rebuild(const std::optional<QString>& select_id = std::nullopt);

    // ---- group rows and scenario rows
    // `plain`: gi starts as a copy of the plain group row (plain_rows()),
    // so only what differs from it is set.
    void _fill_group(QTreeWidgetItem* gi, const lopa::GroupResult& g, bool plain = false);
    void _fill(QTreeWidgetItem* ti, const Ptr<LopaScenario>& lp);
    void refresh_row(const Ptr<LopaScenario>& lp);
    void update_texts();
    Ptr<LopaScenario> _lp(QTreeWidgetItem* ti) const;
    Ptr<LopaScenario> current() const;
    model::List<LopaScenario> selected_scenarios() const;
    Cell cell(const QModelIndex& index) const;
    std::optional<QString> part(const QModelIndex& index) const;
    // Why a cell takes no typing, for the status line: the ledger's words
    // for a computed column, or where an impact event's row is typed; the
    // empty text for an index that is no cell.  None when the cell can be
    // typed into (its editor opens).
    std::optional<QString> not_typed_reason(const QModelIndex& index) const;
    std::optional<QString> not_typed_reason(const Cell& cell) const;
    bool show_descriptions() const;
    void select(const QString& lp_id);

    // ---- cell editors and commit
    // Stores the value at once; the refresh of the rows (in place, or a
    // rebuild when the groups changed), `selected` with the scenario of the
    // current row and a refusal's box follow from the event loop.  The
    // current cell and the scroll position stay.  True when the value was stored.
    bool commit(const Ptr<ColumnDef>& col, const Ptr<LopaScenario>& lp, const QString& value,
                const std::optional<QString>& part = std::nullopt);
    // Renames every scenario of the group at once; the rebuild follows from
    // the event loop, as after a commit.
    void rename_group(const QString& old, const QString& new_name);

    // ---- zoom, parking and focus
    bool eventFilter(QObject* obj, QEvent* e) override;
    int zoom_percent() const;
    void set_zoom_percent(int pct);
    void park_cell(const std::optional<QString>& text = std::nullopt);
    void _cell_menu(const QPoint& pos);
    // The cell menu as _cell_menu shows it (for its callers and tests).
    std::unique_ptr<QMenu> cell_menu();
    bool focus_cell(const QString& lp_id, const std::optional<QString>& column = std::nullopt);
    void _resized(int idx, int old_size, int new_size);
    void _changed();

    // ---- column and heading edits
    void _header_menu(const QPoint& pos);
    // The header menu for a point in header coordinates, as _header_menu shows it.
    std::unique_ptr<QMenu> header_menu(const QPoint& pos);
    Ptr<ColumnDef> add_layer(const QString& kind, const std::optional<QString>& label = std::nullopt);
    void rename_column(const Ptr<ColumnDef>& col, const std::optional<QString>& label = std::nullopt);
    void rename_band(const QString& band, const std::optional<QString>& new_text = std::nullopt);
    void set_visible(const Ptr<ColumnDef>& col, bool flag);
    void set_descriptions(bool flag);
    bool delete_column(const Ptr<ColumnDef>& col, std::optional<bool> keep_values = std::nullopt);

    // ---- cell formats (the format strip's sheet protocol)
    std::vector<FormatCell> format_cells() const override;
    json current_format() const override;
    void refresh_formats() override;
    QWidget* format_view() const override;

    // True while a dragged width waits for its one undo step.
    bool width_pending() const { return width_pending_; }

signals:
    void selected(hzn::model::Ptr<hzn::model::LopaScenario> lp);
    void clicked();

private:
    struct Notes;
    // `refs`: the recommendation references when the caller fills many rows;
    // `plain`: ti starts as a copy of the plain scenario row (plain_rows()),
    // so only what differs from it is set.
    void fill_row(QTreeWidgetItem* ti, const Ptr<LopaScenario>& lp, const Notes& notes,
                  const lopa_ledger::RecRefs* refs = nullptr, bool plain = false);
    // A scenario row and a group row, not in the tree, with every cell of the
    // current columns as filling gives a cell without text, note, tip, format
    // or fill of its own: new rows are copied from them.
    std::pair<std::unique_ptr<QTreeWidgetItem>, std::unique_ptr<QTreeWidgetItem>> plain_rows() const;
    void make_current(QTreeWidgetItem* item, int column);
    int default_column() const;
    void later(const QString& title, std::function<void()> fn);
    void flush_width();
    void drop_width();

    QTimer* width_timer_;
    bool width_pending_ = false;
    bool header_pressed_ = false;
};

}  // namespace hzn::ui::lopa_table

Q_DECLARE_METATYPE(hzn::model::Ptr<hzn::model::LopaScenario>)
