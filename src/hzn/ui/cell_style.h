#pragma once
// What the worksheet-like grids share to show cells in their stored text
// formats: the item data roles a grid item tells its delegate about wrapping,
// parking and pick-lists through, the row-spacing tables, `render` (one
// stored format onto one grid item) and the grid cell delegate.
#include "core/jsonio.h"

#include <QFont>
#include <QHash>
#include <QString>
#include <QStyledItemDelegate>
#include <array>
#include <functional>
#include <optional>
#include <utility>

class QAbstractItemView;
class QEvent;
class QStyle;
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

// Plain typing: a text of printable characters, the ordinary space the only
// separator allowed.
bool printable(const QString& text);

// What an event types on a grid's current cell while no editor is open: the
// printable text of a key press made without Ctrl, Meta or Alt, or the text
// an input method commits (dead keys, compose, an IME).  `composing`: an
// input method shows text it has not committed yet; the view acts on that
// too, so a grid that refuses typing on a cell refuses it as well.
struct Typing {
    QString text;
    bool composing = false;
    explicit operator bool() const { return !text.isEmpty() || composing; }
};
Typing typing_of(const QEvent* e);

// What a cell's size hint is made of: the cell's text, font, wrap width and
// marks as the style lays them out, and what a grid delegate adds to them.
struct SizeKey {
    const QStyle* style = nullptr;
    QString text;
    QFont font;
    int width = 0;
    bool sized = false;   // the option's rect is valid (a wrap width is given)
    int features = 0;
    int alignment = 0;
    int elide = 0;
    int decoration = 0;
    int state = 0;
    int position = 0;
    int direction = 0;
    // A grid delegate's own part: its wrap width, text and font.
    int column_width = -1;
    QString raw_text;
    QFont raw_font;

    bool operator==(const SizeKey& o) const {
        return style == o.style && width == o.width && sized == o.sized && features == o.features &&
               alignment == o.alignment && elide == o.elide && decoration == o.decoration && state == o.state &&
               position == o.position && direction == o.direction &&
               column_width == o.column_width && text == o.text && raw_text == o.raw_text && font == o.font &&
               raw_font == o.raw_font;
    }
};
size_t qHash(const SizeKey& k, size_t seed = 0);

// Qt's item delegate, remembering the size hint it gives a cell by all the
// cell's size is made of (SizeKey): rows sized again, or sized after a
// reload that brings the same texts, lay out no text again.  A cell with a
// size hint, an icon or a check box of its own is sized afresh every time;
// a change of the view's style, style sheet or font forgets every size.
class MemoSizeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `parent`: the view whose cells it sizes.
    explicit MemoSizeDelegate(QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Forgets every size remembered.
    void forget() const { sizes_.clear(); }

protected:
    // `key` for the cell as initStyleOption shows it; false when the cell is
    // not to be remembered.
    bool size_key(const QStyleOptionViewItem& option, const QModelIndex& index, SizeKey& key) const;
    // The size remembered under `key`, else `size()` remembered under it.
    template <class Fn>
    QSize remembered(SizeKey&& key, Fn&& size) const {
        auto it = sizes_.constFind(key);
        if (it != sizes_.constEnd()) return it.value();
        const QSize s = size();
        if (sizes_.size() >= MAX_SIZES) sizes_.clear();
        sizes_.insert(std::move(key), s);
        return s;
    }

    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    static constexpr qsizetype MAX_SIZES = 100000;
    mutable QHash<SizeKey, QSize> sizes_;
    QObject* view_ = nullptr;
};

// The item delegate of the worksheet-like grids: Qt's own cell, then the
// gridlines (when grid_fn answers true), the parked-cell corner and the
// pick-list mark on the focused list cell; word wrap for cells whose format
// asks for it (or all cells when the view wraps); rows sized by wrapped text
// plus the study's row spacing.  Editing is left to QStyledItemDelegate.
class GridDelegate : public MemoSizeDelegate {
    Q_OBJECT
public:
    using SpacingFn = std::function<QString()>;
    using GridFn = std::function<bool()>;

    // `tree` is a QTableView or a QTreeView (and the delegate's parent).
    explicit GridDelegate(QAbstractItemView* tree, SpacingFn spacing_fn = {}, GridFn grid_fn = {});

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    // The cell's size before the row spacing is added, as Qt's delegate and
    // the wrapped text give it.
    QSize text_size(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

    // Whether the cell's text wraps: its WRAP_ROLE, else the view's wordWrap.
    bool wraps(const QModelIndex& index) const;
    int column_width(int column) const;

    QAbstractItemView* _tree;
    SpacingFn _spacing;
    GridFn _grid;
};

}  // namespace hzn::ui::cell_style
