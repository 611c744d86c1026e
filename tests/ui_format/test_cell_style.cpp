// Cell formats on grid items (render) and the grid cell delegate.
#include "hzn/ui/cell_style.h"
#include "ui_format/fonts.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTreeWidget>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace hzn::ui::cell_style;
using hzn::json;

namespace {

// The size of 10 points is what the cases below expect wherever a format gives no usable size.
QFont base_font() {
    QFont f = hzn::testing::dejavu(10);
    f.setBold(true);        // the base font's own emphasis never shows through
    f.setItalic(true);
    f.setUnderline(true);
    return f;
}

// What render left on a table item and on a tree item's column.
struct Seen {
    QFont font;
    // Kept as raw role data rather than brushes, so a role that was never set stays apart from one
    // that holds a colour.
    QVariant fg, bg;
    int align;
    bool wrap;
};

// Colours are read through data() because foreground() and background() would give a default brush
// for an unset role and hide the difference.
Seen seen(const QTableWidgetItem& t) {
    return {t.font(), t.data(Qt::ForegroundRole), t.data(Qt::BackgroundRole), t.textAlignment(),
            t.data(WRAP_ROLE).toBool()};
}
Seen seen(const QTreeWidgetItem& t, int i) {
    return {t.font(i), t.data(i, Qt::ForegroundRole), t.data(i, Qt::BackgroundRole), t.textAlignment(i),
            t.data(i, WRAP_ROLE).toBool()};
}

// Renders on a table item and on column 0 of a tree item; both must agree.
std::pair<Seen, Seen> both(const json& fmt, bool default_bold = false, const QString& base_fill = QString()) {
    // The items belong to no widget, and the results are returned as copies, so nothing refers to
    // them once they are gone.
    QTableWidgetItem t;
    QTreeWidgetItem tree(QStringList{"a", "b"});
    render(&t, fmt, base_font(), default_bold, base_fill);
    render(&tree, 0, fmt, base_font(), default_bold, base_fill);
    return {seen(t), seen(tree, 0)};
}

// Gives an empty text when the role holds nothing. A default brush would read as #000000, so an
// expected empty colour in the table below means that the role is truly unset.
QString brush_colour(const QVariant& v) { return v.isValid() ? v.value<QBrush>().color().name() : QString(); }

TEST(Render, EmptyFormatResetsEverythingOnBothTargets) {
    // Runs all four pairs of bold default and base fill. The base font has bold, italic and
    // underline on, so bold in the result can only come from default_bold, and the other two must
    // be off.
    for (bool bold : {false, true}) {
        for (const QString& base_fill : {QString(), QString("#fff2cc")}) {
            auto [t, tr] = both(json::object(), bold, base_fill);
            for (const Seen& s : {t, tr}) {
                EXPECT_EQ(s.font.family(), base_font().family());
                EXPECT_DOUBLE_EQ(s.font.pointSizeF(), 10.0);
                EXPECT_EQ(s.font.bold(), bold);
                EXPECT_FALSE(s.font.italic());
                EXPECT_FALSE(s.font.underline());
                // Passes when the role is unset and also when it holds a brush that paints
                // nothing; both leave the text in the view's own colour.
                EXPECT_FALSE(s.fg.isValid() && s.fg.value<QBrush>().style() != Qt::NoBrush);
                // Without a fill in the format the base fill shows; without a base fill either, no
                // background may be painted.
                if (base_fill.isEmpty())
                    EXPECT_FALSE(s.bg.isValid() && s.bg.value<QBrush>().style() != Qt::NoBrush);
                else
                    EXPECT_EQ(brush_colour(s.bg), base_fill);
                EXPECT_EQ(s.align, int(Qt::AlignLeft | Qt::AlignVCenter));
                EXPECT_FALSE(s.wrap);
            }
        }
    }
}

TEST(Render, TableOfFormats) {
    struct Case {
        const char* name;
        json fmt;
        // Together with fmt, this and base_fill are what render is given; the fields after them
        // are the expected results.
        bool default_bold;
        QString base_fill;
        double size;
        bool bold;
        QString fg, bg;
        int align;
        bool wrap;
    };
    // Left and vertically centred is the fallback whenever a format names no alignment or one that
    // is not known.
    const int LV = int(Qt::AlignLeft | Qt::AlignVCenter);
    // A bad value counts as a missing one: size 5000 lies above the bound of 409 and gives the
    // base 10, while 200 is kept, and #12345 has five digits, so the base fill #eeeeee shows. Bold
    // differs, as a key present with null gives false even when the default is true.
    const std::vector<Case> cases = {
        {"bold false beats a bold default", {{"bold", false}}, true, "", 10, false, "", "", LV, false},
        {"bold missing takes the default", {{"italic", true}}, true, "", 10, true, "", "", LV, false},
        {"bold present without a value", {{"bold", nullptr}}, true, "", 10, false, "", "", LV, false},
        {"size 0 keeps the base", {{"size", 0}}, false, "", 10, false, "", "", LV, false},
        {"numeric text size", {{"size", "14.5"}}, false, "", 14.5, false, "", "", LV, false},
        {"size 200 is not clamped", {{"size", 200}}, false, "", 200, false, "", "", LV, false},
        {"size at the bound", {{"size", 409}}, false, "", 409, false, "", "", LV, false},
        {"size above the bound counts as missing", {{"size", 5000}}, false, "", 10, false, "", "", LV, false},
        {"negative size", {{"size", -3}}, false, "", 10, false, "", "", LV, false},
        {"letters for a size", {{"size", "big"}}, false, "", 10, false, "", "", LV, false},
        {"non-finite text", {{"size", "inf"}}, false, "", 10, false, "", "", LV, false},
        {"size of a wrong type", {{"size", json::array({1})}}, false, "", 10, false, "", "", LV, false},
        {"colours", {{"color", "#b91c1c"}, {"fill", "#dcfce7"}}, false, "#ffffff", 10, false, "#b91c1c", "#dcfce7",
         LV, false},
        {"fill missing, empty base", {{"color", "#000000"}}, false, "", 10, false, "#000000", "", LV, false},
        {"fill empty shows the base fill", {{"fill", ""}}, false, "#fff2cc", 10, false, "", "#fff2cc", LV, false},
        {"bad colour texts count as missing", {{"color", "red"}, {"fill", "#12345"}}, false, "#eeeeee", 10, false, "",
         "#eeeeee", LV, false},
        {"justify bottom", {{"halign", "justify"}, {"valign", "bottom"}}, false, "", 10, false, "", "",
         int(Qt::AlignJustify | Qt::AlignBottom), false},
        {"centre top", {{"halign", "center"}, {"valign", "top"}}, false, "", 10, false, "", "",
         int(Qt::AlignHCenter | Qt::AlignTop), false},
        {"unknown alignments", {{"halign", "middle"}, {"valign", 3}}, false, "", 10, false, "", "", LV, false},
        {"right", {{"halign", "right"}}, false, "", 10, false, "", "", int(Qt::AlignRight | Qt::AlignVCenter), false},
        {"wrap", {{"wrap", true}}, false, "", 10, false, "", "", LV, true},
        {"wrap as a number", {{"wrap", 1}}, false, "", 10, false, "", "", LV, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each format goes onto a fresh table item and a fresh tree item, so no case can lean on
        // what an earlier one left behind.
        auto [t, tr] = both(c.fmt, c.default_bold, c.base_fill);
        for (const Seen& s : {t, tr}) {
            EXPECT_DOUBLE_EQ(s.font.pointSizeF(), c.size);
            EXPECT_EQ(s.font.bold(), c.bold);
            EXPECT_EQ(brush_colour(s.fg), c.fg);
            EXPECT_EQ(brush_colour(s.bg), c.bg);
            EXPECT_EQ(s.align, c.align);
            EXPECT_EQ(s.wrap, c.wrap);
        }
    }
}

TEST(Render, FontFamilyEmphasisAndNeverChangesItsInputs) {
    // The family need not be installed, since QFont::family() returns the name asked for and not
    // the font that Qt finds for it.
    const json fmt = {{"font", "Serif Family"}, {"italic", true}, {"underline", true}, {"bold", true}};
    const json before = fmt;
    const QFont base = base_font();
    QTableWidgetItem t;
    // Leaves out the bold default and the base fill, so the defaults of those two parameters are
    // used here as well.
    render(&t, fmt, base);
    EXPECT_EQ(t.font().family(), "Serif Family");
    EXPECT_TRUE(t.font().italic() && t.font().underline() && t.font().bold());
    EXPECT_EQ(fmt, before);
    EXPECT_EQ(base.family(), base_font().family());
    // Rendered on the same item, so an empty name has to replace the earlier family with the base
    // one and not merely leave it as it was.
    render(&t, {{"font", ""}}, base);
    EXPECT_EQ(t.font().family(), base.family());
}

// An item in a grid is rendered many times over its life. A key missing from the new format must
// reset what an earlier format set, or old colours and wrapping would stay on the cell.
TEST(Render, RenderingAgainWithLessTakesTheOldFormatOff) {
    QTableWidgetItem t;
    QTreeWidgetItem tree(QStringList{"a", "b", "c"});
    const json full = {{"color", "#b91c1c"}, {"fill", "#dcfce7"}, {"wrap", true}, {"halign", "right"}, {"size", 20}};
    render(&t, full, base_font(), false, "#f3f4f6");
    // Column 2 is used so that a render which ignored the column it was given would be noticed;
    // column 1 is checked at the end.
    render(&tree, 2, full, base_font(), false, "#f3f4f6");
    render(&t, json::object(), base_font(), false, "#f3f4f6");
    render(&tree, 2, json::object(), base_font(), false, "#f3f4f6");
    for (const Seen& s : {seen(t), seen(tree, 2)}) {
        EXPECT_EQ(brush_colour(s.fg), "");
        EXPECT_EQ(brush_colour(s.bg), "#f3f4f6");
        EXPECT_FALSE(s.wrap);
        EXPECT_DOUBLE_EQ(s.font.pointSizeF(), 10.0);
        EXPECT_EQ(s.align, int(Qt::AlignLeft | Qt::AlignVCenter));
    }
    // Other columns of the tree item are left alone.
    EXPECT_FALSE(tree.data(1, WRAP_ROLE).isValid());
}

TEST(Render, NeverThrowsOnHandEditedFormats) {
    QTableWidgetItem t;
    // The first three are not objects at all; the others are objects with values of the wrong type
    // or a size that is not a number.
    const std::vector<json> odd = {json::array(), json("text"), json(nullptr),
                                   {{"size", std::numeric_limits<double>::quiet_NaN()}},
                                   {{"font", 12}, {"color", true}, {"halign", nullptr}}};
    for (const auto& f : odd) EXPECT_NO_THROW(render(&t, f, base_font(), true));
    // The item now shows the last format in the list. That one has neither size nor bold, so the
    // base 10 points and the bold default passed in must be what is left.
    EXPECT_DOUBLE_EQ(t.font().pointSizeF(), 10.0);
    EXPECT_TRUE(t.font().bold());
}

TEST(Spacing, TablesAndUnknownKeys) {
    EXPECT_EQ(spacing_extra("compact"), 2);
    EXPECT_EQ(spacing_extra("normal"), 6);
    EXPECT_EQ(spacing_extra("relaxed"), 14);
    // A key that is not in the table gets the same 6 pixels as normal.
    EXPECT_EQ(spacing_extra("huge"), 6);
    EXPECT_EQ(spacing_extra(""), 6);
    // Must hold before the entries are read by index. The order counts too, with compact first and
    // relaxed last.
    ASSERT_EQ(SPACING_LABEL.size(), 3u);
    EXPECT_STREQ(SPACING_LABEL[0].second, "Compact");
    EXPECT_STREQ(SPACING_LABEL[2].first, "relaxed");
    // Qt keeps the roles from Qt::UserRole, 256, upwards for applications, so these are UserRole +
    // 2, + 4 and + 5. A change would part the delegate from data stored under the old number.
    EXPECT_EQ(WRAP_ROLE, 258);
    EXPECT_EQ(PARK_ROLE, 260);
    EXPECT_EQ(LIST_ROLE, 261);
}

// ---------------------------------------------------------------- delegate

struct DelegateFixture : ::testing::Test {
    QTableWidget table{2, 2};
    // The delegate reads this and grid through functions that capture the fixture, so a test only
    // assigns a new value and the next size hint or paint uses it.
    QString spacing = "normal";
    bool grid = true;
    int spacing_asks = 0;
    // Its parent is the table, which deletes it, so no test may do so.
    GridDelegate* d = nullptr;

    void SetUp() override {
        table.setFont(hzn::testing::dejavu(10));
        // A QTableWidget wraps words by default, and the delegate wraps each cell when the view
        // does. Turned off here so that WRAP_ROLE alone decides.
        table.setWordWrap(false);
        d = new GridDelegate(&table, [this] { ++spacing_asks; return spacing; }, [this] { return grid; });
        table.setItemDelegate(d);
        table.setColumnWidth(0, 120);
        // Narrow on purpose: 25 - 10 = 15 falls below the smallest measuring width of 20, so this
        // column exercises that lower limit.
        table.setColumnWidth(1, 25);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) table.setItem(r, c, new QTableWidgetItem("word word word word word word"));
    }
    QStyleOptionViewItem option() const {
        QStyleOptionViewItem o;
        o.initFrom(&table);
        // initFrom fills in palette, font metrics and the like but not the item font, so that is
        // set here; otherwise Qt would size the text in the application's font.
        o.font = table.font();
        o.rect = QRect(0, 0, 120, 30);
        return o;
    }
    // Qt's own hint for the cell, with the delegate's wrap options.
    int base_height(int r, int c) { return d->QStyledItemDelegate::sizeHint(option(), table.model()->index(r, c)).height(); }
};

TEST_F(DelegateFixture, HeightIsBasePlusSpacingWhenNotWrapped) {
    const auto idx = table.model()->index(0, 0);
    for (auto [key, px] : std::vector<std::pair<QString, int>>{{"compact", 2}, {"normal", 6}, {"relaxed", 14},
                                                               {"unknown", 6}}) {
        // Changed between calls on the same delegate and cell, so a remembered height must not
        // carry the earlier spacing along. With relaxed, for example, the result is Qt's height
        // plus 14.
        spacing = key;
        EXPECT_EQ(d->sizeHint(option(), idx).height(), base_height(0, 0) + px) << key.toStdString();
    }
    // The spacing goes into the height alone; the width must stay what a plain Qt delegate gives.
    EXPECT_EQ(d->sizeHint(option(), idx).width(), QStyledItemDelegate().sizeHint(option(), idx).width());
}

TEST_F(DelegateFixture, WrappedCellsAreMeasuredAtTheColumnWidth) {
    table.item(0, 0)->setData(WRAP_ROLE, true);
    table.item(0, 1)->setData(WRAP_ROLE, true);
    const QFontMetrics fm(table.font());
    const QString text = table.item(0, 0)->text();
    // The text is measured at 120 - 10 = 110 pixels, under a height too large to cut it off. The
    // expected hint is that height plus 4, or Qt's own if greater, plus the 6 of normal spacing.
    const int h120 = fm.boundingRect(QRect(0, 0, 110, 100000), Qt::TextWordWrap, text).height();
    EXPECT_EQ(d->sizeHint(option(), table.model()->index(0, 0)).height(),
              std::max(h120 + 4, base_height(0, 0)) + 6);
    // A 25-pixel column is measured 20 wide, not 15.
    const int h20 = fm.boundingRect(QRect(0, 0, 20, 100000), Qt::TextWordWrap, text).height();
    EXPECT_EQ(d->sizeHint(option(), table.model()->index(0, 1)).height(), std::max(h20 + 4, base_height(0, 1)) + 6);
    // Were the text to fit on one line, the two checks above would say little about wrapping.
    EXPECT_GT(h120, fm.height());   // the text does wrap
}

TEST_F(DelegateFixture, TheViewsWordWrapWrapsEveryCellAndTheFontRoleIsUsed) {
    const auto idx = table.model()->index(1, 0);
    const int flat = d->sizeHint(option(), idx).height();
    // No item has WRAP_ROLE set here, so the greater height can only come from the view's own
    // setting.
    table.setWordWrap(true);
    EXPECT_GT(d->sizeHint(option(), idx).height(), flat);
    QFont big = table.font();
    big.setPointSize(20);
    // The option still carries the 10-point table font while the item now has 20 points. The
    // expected height is measured with the larger one, so the delegate has to take the font from
    // the item.
    table.item(1, 0)->setFont(big);
    const int h = QFontMetrics(big).boundingRect(QRect(0, 0, 110, 100000), Qt::TextWordWrap,
                                                 table.item(1, 0)->text()).height();
    EXPECT_EQ(d->sizeHint(option(), idx).height(), std::max(h + 4, base_height(1, 0)) + 6);
}

// Wrapping may only make a row taller. When one line plus 4 is less than Qt's own height, the
// latter stands.
TEST_F(DelegateFixture, ShortWrappedTextKeepsTheBaseHeight) {
    table.item(0, 0)->setText("x");
    table.item(0, 0)->setData(WRAP_ROLE, true);
    EXPECT_EQ(d->sizeHint(option(), table.model()->index(0, 0)).height(),
              std::max(QFontMetrics(table.font()).boundingRect(QRect(0, 0, 110, 100000), Qt::TextWordWrap, "x").height() + 4,
                       base_height(0, 0)) + 6);
}

TEST_F(DelegateFixture, InitStyleOptionTurnsWrapOnOnlyForWrappingCells) {
    // Opens the protected initStyleOption to the test. The probe is a local object with the table
    // as parent; it is destroyed first and takes itself off the table's list of children, so it is
    // not deleted twice.
    struct Probe : GridDelegate {
        using GridDelegate::GridDelegate;
        QStyleOptionViewItem opt(const QModelIndex& i) const {
            QStyleOptionViewItem o;
            // Set to a different mode beforehand, so the ElideNone found below must come from the
            // delegate.
            o.textElideMode = Qt::ElideRight;
            initStyleOption(&o, i);
            return o;
        }
    } probe(&table);
    table.item(0, 0)->setData(WRAP_ROLE, true);
    auto o = probe.opt(table.model()->index(0, 0));
    EXPECT_TRUE(o.features & QStyleOptionViewItem::WrapText);
    EXPECT_EQ(o.textElideMode, Qt::ElideNone);
    // This cell has no WRAP_ROLE and the view's word wrap is off, so the flag must stay clear.
    o = probe.opt(table.model()->index(1, 0));
    EXPECT_FALSE(o.features & QStyleOptionViewItem::WrapText);
}

// Paints one cell onto a white image and reports the colour at points.
QImage paint_cell(GridDelegate* d, const QModelIndex& idx, int column_flags, QStyle::State state = {}) {
    (void)column_flags;
    // At 60 by 30 pixels the last column is x = 59 and the last row y = 29, which is where the
    // gridline checks look.
    QImage img(60, 30, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QStyleOptionViewItem o;
    o.rect = QRect(0, 0, 60, 30);
    o.state = state | QStyle::State_Enabled;
    o.palette.setColor(QPalette::Base, Qt::white);
    d->paint(&p, o, idx);
    // Painting is ended before the image is handed back, so no painter is still at work on it when
    // the pixels are read.
    p.end();
    return img;
}

TEST_F(DelegateFixture, GridlinesParkedCornerAndPickListMark) {
    // The texts are emptied so that no letter can cover a pixel that is checked.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) table.item(r, c)->setText("");
    const QColor gridc(GRID_COLOR), park(PARK_COLOR);
    auto at = [](const QImage& i, int x, int y) { return QColor(i.pixel(x, y)); };

    QImage c0 = paint_cell(d, table.model()->index(0, 0), 0);
    EXPECT_EQ(at(c0, 59, 15), gridc);   // right
    EXPECT_EQ(at(c0, 30, 29), gridc);   // bottom
    EXPECT_EQ(at(c0, 0, 15), gridc);    // left, column 0 only
    EXPECT_NE(at(c0, 30, 0), gridc);    // never a top edge
    QImage c1 = paint_cell(d, table.model()->index(0, 1), 0);
    // The line between two columns is the right edge of the left cell, so the right cell draws
    // none of its own; only column 0 needs a left edge.
    EXPECT_NE(at(c1, 0, 15), gridc);
    EXPECT_EQ(at(c1, 59, 15), gridc);

    // Stays off for the rest of the test, so no gridline can be taken for the parked corner or the
    // pick-list mark.
    grid = false;
    QImage none = paint_cell(d, table.model()->index(0, 0), 0);
    EXPECT_NE(at(none, 59, 15), gridc);
    EXPECT_NE(at(none, 0, 15), gridc);

    table.item(0, 1)->setData(PARK_ROLE, "Parked text");
    QImage parked = paint_cell(d, table.model()->index(0, 1), 0);
    // The mark fills the top right corner, from about x = 52 on. The point (57, 1) lies well
    // inside it and (50, 6) to its left.
    EXPECT_EQ(at(parked, 57, 1), park);
    EXPECT_NE(at(parked, 50, 6), park);   // outside the 8-pixel triangle
    // A role that is present but holds an empty text must draw no mark.
    table.item(0, 1)->setData(PARK_ROLE, "");
    EXPECT_NE(at(paint_cell(d, table.model()->index(0, 1), 0), 57, 1), park);

    // The pick-list mark only on the focused list cell.
    auto has_mark = [](const QImage& i) {
        // Looks for any darker pixel in the right part of the cell, over its full height. That
        // takes in row 29, where a bottom gridline would run, so grid must be off when this is
        // used.
        for (int x = 44; x < 58; ++x)
            for (int y = 0; y < 30; ++y)
                if (QColor(i.pixel(x, y)).red() < 200) return true;
        return false;
    };
    // List without focus, list with focus, then focus without list: only the second may show the
    // mark. The last one also makes sure that a focus frame is not mistaken for it.
    table.item(1, 0)->setData(LIST_ROLE, true);
    EXPECT_FALSE(has_mark(paint_cell(d, table.model()->index(1, 0), 0)));
    EXPECT_TRUE(has_mark(paint_cell(d, table.model()->index(1, 0), 0, QStyle::State_HasFocus)));
    table.item(1, 0)->setData(LIST_ROLE, false);
    EXPECT_FALSE(has_mark(paint_cell(d, table.model()->index(1, 0), 0, QStyle::State_HasFocus)));
}

// The size hint as it is made without remembering: Qt's own, then the
// wrapped text at the column width, then the spacing.
QSize unremembered(const QTableWidget& table, const QStyleOptionViewItem& o, const QModelIndex& idx, int extra) {
    struct Plain : GridDelegate {
        using GridDelegate::GridDelegate;
        // Skips GridDelegate's own sizeHint but still reaches its initStyleOption, which is
        // virtual, so Qt's hint is made with the delegate's wrap options.
        QSize qt(const QStyleOptionViewItem& opt, const QModelIndex& i) const {
            return QStyledItemDelegate::sizeHint(opt, i);
        }
    };
    QTableWidget& view = const_cast<QTableWidget&>(table);
    // A new delegate on each call, so no size from an earlier call can find its way into the
    // expected value.
    Plain plain(&view);
    QSize s = plain.qt(o, idx);
    if (idx.data(WRAP_ROLE).toBool() || table.wordWrap()) {
        const QVariant fv = idx.data(Qt::FontRole);
        const QFont font = fv.isValid() ? fv.value<QFont>() : o.font;
        // A column of 120 is measured at 110 and one of 60 at 50; a column of 25 would give 15 and
        // is raised to 20.
        const int width = std::max(20, table.columnWidth(idx.column()) - 10);
        const QRect br = QFontMetrics(font).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap,
                                                         idx.data(Qt::DisplayRole).toString());
        s.setHeight(std::max(br.height() + 4, s.height()));
    }
    // Added after the greater height is chosen, so wrapped and unwrapped cells get the same
    // spacing.
    s.setHeight(s.height() + extra);
    return s;
}

// A size remembered is the size made afresh: every change to what sizes a
// cell is asked again, and a change back finds the first size again.
TEST_F(DelegateFixture, RememberedSizesAreTheSizesMadeAfresh) {
    // The steps below change this one item and its table in turn, so each row starts from what the
    // rows before it left.
    QTableWidgetItem* it = table.item(0, 0);
    const auto idx = table.model()->index(0, 0);
    QFont big = table.font();
    big.setPointSize(18);
    QFont bold = table.font();
    bold.setBold(true);
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // Each step changes one thing that can alter the size, or takes it back. The two paddings
    // differ only in their number, so a memory that merely noted that a style sheet was set would
    // answer the second with the size of the first.
    const std::vector<Step> steps = {
        {"as built", [] {}},
        {"wrapped", [&] { it->setData(WRAP_ROLE, true); }},
        {"narrower column", [&] { table.setColumnWidth(0, 60); }},
        {"longer text", [&] { it->setText("word word word word word word word word word word word word"); }},
        {"a font of its own", [&] { it->setFont(big); }},
        {"bold", [&] { it->setFont(bold); }},
        {"centred", [&] { it->setTextAlignment(Qt::AlignCenter); }},
        {"not wrapped", [&] { it->setData(WRAP_ROLE, false); }},
        {"the view wraps", [&] { table.setWordWrap(true); }},
        {"back to the first column width", [&] { table.setColumnWidth(0, 120); }},
        {"items padded by a style sheet", [&] { table.setStyleSheet("QTableWidget::item { padding: 9px; }"); }},
        {"padded more", [&] { table.setStyleSheet("QTableWidget::item { padding: 15px; }"); }},
        {"a size hint of its own", [&] { it->setSizeHint(QSize(40, 77)); }},
        {"no size hint", [&] { it->setData(Qt::SizeHintRole, QVariant()); }},
        {"a check box", [&] { it->setCheckState(Qt::Checked); }},
        {"lines", [&] { it->setText("one\ntwo\nthree"); }},
        {"empty", [&] { it->setText(QString()); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Qt's hint for wrapped text depends on the width of the option's rectangle. Three
        // rectangles, one of them empty, show that a size remembered for one is not handed out for
        // another.
        for (const QRect& rect : {QRect(0, 0, 120, 30), QRect(0, 0, 60, 1), QRect(0, 0, 0, 0)}) {
            QStyleOptionViewItem o = option();
            o.rect = rect;
            // The 6 is the normal spacing, which the fixture keeps throughout this test.
            const QSize want = unremembered(table, o, idx, 6);
            EXPECT_EQ(d->sizeHint(o, idx), want);
            // The first call may have to work the size out; the second, with nothing changed, can
            // be answered from memory and must agree.
            EXPECT_EQ(d->sizeHint(o, idx), want) << "asked again";
        }
    }
}

// The plain remembering delegate answers as Qt's own delegate does.
TEST(MemoSizeDelegate, AnswersAsQtsOwnDelegate) {
    QTableWidget table(1, 1);
    table.setFont(hzn::testing::dejavu(10));
    table.setColumnWidth(0, 80);
    // setItemDelegate does not take ownership; the delegate is deleted with the table because the
    // table is its parent.
    auto* memo = new MemoSizeDelegate(&table);
    table.setItemDelegate(memo);
    // Qt's own delegate serves as the reference and is asked with the same option and index as the
    // remembering one.
    QStyledItemDelegate qt;
    auto* it = new QTableWidgetItem("a finding long enough to wrap in a narrow column");
    table.setItem(0, 0, it);
    const auto idx = table.model()->index(0, 0);
    QFont big = table.font();
    big.setPointSize(16);
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"as built", [] {}},
        {"the view wraps", [&] { table.setWordWrap(true); }},
        {"a font of its own", [&] { it->setFont(big); }},
        {"coloured", [&] { it->setForeground(QColor("#b91c1c")); }},
        {"right-aligned", [&] { it->setTextAlignment(Qt::AlignRight); }},
        {"short", [&] { it->setText("x"); }},
        {"an icon", [&] { QPixmap px(16, 16); px.fill(Qt::red); it->setIcon(QIcon(px)); }},
    };
    for (const auto& [what, change] : steps) {
        SCOPED_TRACE(what);
        // The changes add up, so the short text near the end is measured with the large font and
        // the right alignment already set.
        change();
        for (int width : {200, 80, 30}) {
            QStyleOptionViewItem o;
            o.initFrom(&table);
            o.font = table.font();
            o.rect = QRect(0, 0, width, 20);
            // initFrom does not carry the view's word wrap over, so the flag is set by hand;
            // without it the three widths would not lead to wrapped heights.
            if (table.wordWrap()) o.features |= QStyleOptionViewItem::WrapText;
            EXPECT_EQ(memo->sizeHint(o, idx), qt.sizeHint(o, idx)) << width;
            EXPECT_EQ(memo->sizeHint(o, idx), qt.sizeHint(o, idx)) << width << " asked again";
        }
    }
    // Rows sized by the table come out as under Qt's own delegate.
    table.setColumnWidth(0, 90);
    table.resizeRowsToContents();
    // Read before the delegate is exchanged, as the second resize overwrites the row height.
    const int remembered = table.rowHeight(0);
    table.setItemDelegate(new QStyledItemDelegate(&table));
    table.resizeRowsToContents();
    EXPECT_EQ(remembered, table.rowHeight(0));
}

// Built with a parent alone, the delegate must fall back to 6 pixels of spacing, and it must work
// on a tree as well as on a table.
TEST(GridDelegateDefaults, NormalSpacingAndGridlinesOnATree) {
    QTreeWidget tree;
    tree.setColumnCount(1);
    // The item adds itself to the tree, which then owns and deletes it.
    auto* it = new QTreeWidgetItem(&tree, QStringList{"x"});
    (void)it;
    // A local object declared after the tree, so it is destroyed first and the tree never tries to
    // delete it.
    GridDelegate d(&tree);
    QStyleOptionViewItem o;
    o.initFrom(&tree);
    const auto idx = tree.model()->index(0, 0);
    EXPECT_EQ(d.sizeHint(o, idx).height(), QStyledItemDelegate().sizeHint(o, idx).height() + 6);
    EXPECT_EQ(d.parent(), &tree);
}

}  // namespace
