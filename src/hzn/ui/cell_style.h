#pragma once
// What the worksheet-like grids share to show cells in their stored text
// formats: the item data roles a grid item tells its delegate about wrapping,
// parking and pick-lists through, the row-spacing tables, `render` (one
// stored format onto one grid item) and the grid cell delegate.
#include "core/jsonio.h"

#include <QFont>
#include <QString>
#include <QStyledItemDelegate>
#include <array>
#include <functional>
#include <optional>
#include <utility>

class QAbstractItemView;
class QTableWidgetItem;
class QTreeWidgetItem;

namespace hzn::ui::cell_style {

// Item data roles (Qt::UserRole itself carries the record id; the LOPA table
// keeps Qt::UserRole + 3 for its own use).
inline constexpr int WRAP_ROLE = Qt::UserRole + 2;   // flag: the format asks for wrapped text
inline constexpr int PARK_ROLE = Qt::UserRole + 4;   // text: what is parked on the cell, one per line
inline constexpr int LIST_ROLE = Qt::UserRole + 5;   // flag: the value is picked from a list

// Row spacing key -> pixels added to every row, in the order shown to the user.
inline constexpr std::array<std::pair<const char*, int>, 3> SPACING{{
    {"compact", 2}, {"normal", 6}, {"relaxed", 14}}};
// Row spacing key -> label, in the same order.
inline constexpr std::array<std::pair<const char*, const char*>, 3> SPACING_LABEL{{
    {"compact", "Compact"}, {"normal", "Normal"}, {"relaxed", "Relaxed"}}};
// Pixels a row-spacing key adds; 6 for a key that is not in SPACING.
int spacing_extra(const QString& key);

// Colours of the delegate's marks.
inline constexpr char GRID_COLOR[] = "#b9c0c9";
inline constexpr char PARK_COLOR[] = "#ea580c";
inline constexpr char LIST_MARK_COLOR[] = "#5b616b";
inline constexpr char LIST_MARK[] = "\u25BE";   // ▾

// Largest point size a stored format may give (the workbook export's bound).
inline constexpr double MAX_POINT_SIZE = 409.0;

// The stored `size` of a format as a usable point size: a number or numeric
// text, finite, above 0 and at most MAX_POINT_SIZE; none otherwise (the cell
// then shows its base size).
std::optional<double> format_size(const json& fmt);
// The stored colour under `key` ("color", "fill") when it is "#" and six
// hexadecimal digits; "" otherwise.
QString format_colour(const json& fmt, const char* key);

// Puts a stored cell format on a table item.  Every property is set on every
// call, so an item rendered again with a smaller or empty format loses what
// an earlier one set.  Never throws: a value it cannot use counts as missing.
void render(QTableWidgetItem* ti, const json& fmt, const QFont& base_font, bool default_bold = false,
            const QString& base_fill = QString());
// The same for column `i` of a tree item (column 0 like any other).
void render(QTreeWidgetItem* ti, int i, const json& fmt, const QFont& base_font, bool default_bold = false,
            const QString& base_fill = QString());

// The item delegate of the worksheet-like grids: Qt's own cell, then the
// gridlines (when grid_fn answers true), the parked-cell corner and the
// pick-list mark on the focused list cell; word wrap for cells whose format
// asks for it (or all cells when the view wraps); rows sized by wrapped text
// plus the study's row spacing.  Editing is left to QStyledItemDelegate.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using SpacingFn = std::function<QString()>;
    using GridFn = std::function<bool()>;

    // `tree` is a QTableView or a QTreeView (and the delegate's parent).
    explicit GridDelegate(QAbstractItemView* tree, SpacingFn spacing_fn = {}, GridFn grid_fn = {});

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

    // Whether the cell's text wraps: its WRAP_ROLE, else the view's wordWrap.
    bool wraps(const QModelIndex& index) const;
    int column_width(int column) const;

    QAbstractItemView* _tree;
    SpacingFn _spacing;
    GridFn _grid;
};

}  // namespace hzn::ui::cell_style
