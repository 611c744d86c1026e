// The tier header: heights of its tiers, label wrapping, painting of merged
// bands, labels and sub-labels, and the band under a point.
#include "hzn/ui/theme.h"
#include "hzn/ui/tier_header.h"
#include "ui_format/fonts.h"

#include <QApplication>
#include <QImage>
#include <QTableWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace hzn::ui::tier_header;

namespace {

struct HeaderFixture : ::testing::Test {
    QTableWidget table{3, 4};
    TierHeader* h = nullptr;

    void SetUp() override {
        h = new TierHeader(&table);
        table.setHorizontalHeader(h);
        h->setFont(hzn::testing::dejavu(10));
        h->setMinimumSectionSize(1);
        for (int c = 0; c < 4; ++c) table.setColumnWidth(c, 100);
        table.resize(600, 300);
    }
    int line() const { return QFontMetrics(h->_font()).height(); }
};

TEST_F(HeaderFixture, EmptyCellListIsAStockHeader) {
    const QSize stock = h->QHeaderView::sizeHint();
    EXPECT_EQ(h->sizeHint(), stock);
    EXPECT_EQ(h->tier_heights(), std::make_tuple(0, line() + 6, 0));
    EXPECT_EQ(h->band_at(QPoint(10, 2)), "");
    EXPECT_TRUE(h->_font().bold());
}

TEST_F(HeaderFixture, TiersInUseSetTheHeights) {
    struct Case {
        const char* name;
        std::vector<HeaderCell> cells;
        bool band, sub;
    };
    const std::vector<Case> cases = {
        {"labels only", {{"A"}, {"B"}}, false, false},
        {"empty and null bands", {{"A", ""}, {"B", QString()}}, false, false},
        {"one band", {{"A", "Layers"}, {"B"}}, true, false},
        {"an empty sub-label still counts", {{"A", "", QString("")}, {"B"}}, false, true},
        {"all tiers", {{"A", "Layers", QString("PFD"), "g"}, {"B", "Layers", QString("Description"), "g"}}, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h->set_cells(c.cells);
        EXPECT_EQ(h->_tiers(), std::make_pair(c.band, c.sub));
        const auto [b, l, s] = h->tier_heights();
        EXPECT_EQ(b, c.band ? line() + 6 : 0);
        EXPECT_EQ(l, line() + 6);
        EXPECT_EQ(s, c.sub ? line() + 6 : 0);
        EXPECT_EQ(h->sizeHint().height(), std::max(b + l + s + 1, h->QHeaderView::sizeHint().height()));
    }
}

TEST_F(HeaderFixture, LabelLinesFollowWrappingHiddenColumnsAndGroups) {
    h->set_cells({{"Short"}, {"one two three four five six seven eight nine ten eleven twelve"}, {"C"}, {"D"}});
    EXPECT_EQ(h->_label_lines(), 3);   // five or more lines count as three
    table.setColumnHidden(1, true);
    EXPECT_EQ(h->_label_lines(), 1);
    table.setColumnHidden(1, false);

    // A single word wider than its column takes one line.
    h->set_cells({{"Extraordinarilylongword"}});
    table.setColumnWidth(0, 40);
    EXPECT_EQ(h->_label_lines(), 1);

    // 22 pixels leave 10 for the text: ignored; 23 pixels count.
    h->set_cells({{"ab cd ef"}});
    table.setColumnWidth(0, 22);
    EXPECT_EQ(h->_label_lines(), 1);
    table.setColumnWidth(0, 23);
    EXPECT_GT(h->_label_lines(), 1);

    // Two narrow columns of one group share one line of width.
    h->set_cells({{"Basic process control", "", std::nullopt, "bpcs"}, {"Basic process control", "", std::nullopt, "bpcs"}});
    const int needed = QFontMetrics(h->_font()).horizontalAdvance("Basic process control") + 2 * TierHeader::PAD + 4;
    table.setColumnWidth(0, needed / 2 + 1);
    table.setColumnWidth(1, needed / 2 + 1);
    EXPECT_EQ(h->_label_width(0), 2 * (needed / 2 + 1));
    EXPECT_EQ(h->_label_lines(), 1);
    table.setColumnHidden(1, true);
    EXPECT_EQ(h->_label_width(0), needed / 2 + 1);
    EXPECT_GT(h->_label_lines(), 1);
}

TEST_F(HeaderFixture, ResizingAndFontChangesMoveTheHeight) {
    h->set_cells({{"Consequence severity category"}, {"B"}});
    table.setColumnWidth(0, 400);
    const int wide = std::get<1>(h->tier_heights());
    table.setColumnWidth(0, 80);
    const int narrow = std::get<1>(h->tier_heights());
    EXPECT_GT(narrow, wide);
    EXPECT_EQ(wide, line() + 6);
    h->setFont(hzn::testing::dejavu(16));
    h->_relayout();
    EXPECT_GT(std::get<1>(h->tier_heights()), narrow);
}

TEST_F(HeaderFixture, CellsBeyondTheSectionsAreIgnored) {
    std::vector<HeaderCell> cells;
    for (int i = 0; i < 6; ++i) cells.push_back({"L", i >= 4 ? "Extra band" : ""});
    h->set_cells(cells);
    cells.clear();   // the header keeps its own copy
    EXPECT_EQ(h->cells().size(), 6u);
    // The band tier is in use (the cells say so) but no section carries it.
    table.show();
    QApplication::processEvents();
    const int b = std::get<0>(h->tier_heights());
    ASSERT_GT(b, 0);
    for (int x : {10, 150, 350, 590}) EXPECT_EQ(h->band_at(QPoint(x, 1)), "");
}

TEST_F(HeaderFixture, BandRunsSpanHiddenColumnsAndBandAtFindsThem) {
    h->set_cells({{"A", "IPL"}, {"B", "IPL"}, {"C", "IPL"}, {"D"}});
    table.setColumnHidden(1, true);
    table.show();
    QApplication::processEvents();
    const auto [b, l, s] = h->tier_heights();
    const QImage img = h->viewport()->grab().toImage();
    const QColor accent(hzn::ui::theme::ACCENT), border(hzn::ui::theme::BORDER);
    // No border between A and C: one merged band box; a border at its right end.
    EXPECT_EQ(QColor(img.pixel(99, 1)), accent);
    EXPECT_EQ(QColor(img.pixel(199, 1)), border);
    // D has no band: its label box reaches the top.
    EXPECT_EQ(QColor(img.pixel(250, 1)), QColor(hzn::ui::theme::HEADER));
    EXPECT_EQ(h->band_at(QPoint(10, 1)), "IPL");
    EXPECT_EQ(h->band_at(QPoint(150, b - 1)), "IPL");
    EXPECT_EQ(h->band_at(QPoint(150, b)), "");
    EXPECT_EQ(h->band_at(QPoint(250, 1)), "");
    EXPECT_EQ(h->band_at(QPoint(450, 1)), "");   // past the last column
    (void)l;
    (void)s;
}

TEST_F(HeaderFixture, SubLabelsAndGroupsPaintPerColumnBoxes) {
    h->set_cells({{"BPCS", "IPL", QString("PFD"), "bpcs"},
                  {"BPCS", "IPL", QString(""), "bpcs"},
                  {"Alarm", "IPL"},
                  {"Notes"}});
    table.show();
    QApplication::processEvents();
    const auto [b, l, s] = h->tier_heights();
    const QImage img = h->viewport()->grab().toImage();
    const QColor header(hzn::ui::theme::HEADER), subfill("#f4f6f9");
    // The group's label box spans both columns (no border at x 99 in the label tier).
    EXPECT_EQ(QColor(img.pixel(99, b + 1)), header);
    // Each grouped column has its own sub-label box.
    EXPECT_EQ(QColor(img.pixel(101, b + l + 1)), subfill);
    EXPECT_EQ(QColor(img.pixel(99, b + l + 1)), QColor(hzn::ui::theme::BORDER));
    // A run without a sub-label: its label box reaches the bottom of the sub tier.
    EXPECT_EQ(QColor(img.pixel(201, b + l + 1)), header);
}

TEST(TierHeaderTree, InstallsOnATreeWidget) {
    QTreeWidget tree;
    tree.setColumnCount(2);
    auto* h = new TierHeader(&tree);
    EXPECT_TRUE(h->sectionsClickable());
    tree.setHeader(h);
    h->set_cells({{"Scenario", "Initiating event"}, {"Frequency", "Initiating event"}});
    EXPECT_EQ(h->orientation(), Qt::Horizontal);
    EXPECT_FALSE(h->highlightSections());
}

}  // namespace
