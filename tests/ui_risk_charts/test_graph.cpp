// The profile bars: shares, segment layout and hover, and what is painted.
#include "charts_fixture.h"

#include <QFontMetricsF>
#include <QTest>
#include <QToolTip>

using namespace charts_test;
using RC::Segment;

TEST(BarShare, PercentRoundsHalfToEven) {
    struct { long long n, total, pct; } cases[] = {
        {1, 8, 12}, {3, 8, 38}, {1, 3, 33}, {2, 3, 67}, {5, 8, 62}, {7, 8, 88}, {1, 2, 50}, {0, 5, 0},
        {8, 8, 100}, {1, 200, 0}, {3, 200, 2},
    };
    for (auto c : cases) EXPECT_EQ(RC::percent(c.n, c.total), c.pct) << c.n << " of " << c.total;
}

TEST(BarGeometry, HeightHeldWithinFourteenAndTwentyFour) {
    const double F = 16;   // first bar top 38
    EXPECT_DOUBLE_EQ(RC::bar_height(100, F), 14);
    EXPECT_DOUBLE_EQ(RC::bar_height(150, F), 20);
    EXPECT_DOUBLE_EQ(RC::bar_height(1000, F), 24);
}

TEST(BarGeometry, SegmentsFollowLegendOrderWithGapAndMinimumWidth) {
    const auto m = matrix3();
    const auto legend = RC::bar_legend(*m);
    ASSERT_EQ(legend.size(), 4u);
    EXPECT_EQ(legend.back().label, "Not ranked");
    EXPECT_EQ(legend.back().colour, "#c9c8c3");

    R::Counts counts;
    counts.items = {{"L", 1}, {"M", 0}, {"H", 98}, {"", 1}, {"gone", 100}};
    const QRectF bar(100, 40, 200, 20);
    const auto segs = RC::bar_segments(bar, "current", counts, legend);
    ASSERT_EQ(segs.size(), 3u);   // M has no items; "gone" is no level of the matrix
    // Shares of a 200-item total: 1 px, 98 px, 1 px; each one 2 px short.
    EXPECT_EQ(segs[0].code, "L");
    EXPECT_EQ(segs[0].rect, QRectF(100, 40, 1, 20));   // a share of 1 px is drawn 1 px wide
    EXPECT_EQ(segs[1].rect, QRectF(101, 40, 96, 20));  // and the next starts a full share on
    EXPECT_EQ(segs[2].code, "");
    EXPECT_EQ(segs[2].rect.left(), 199);
    EXPECT_EQ(segs[1].total, 200);

    R::Counts none;
    none.items = {{"L", 0}, {"", 0}};
    EXPECT_TRUE(RC::bar_segments(bar, "inherent", none, legend).empty());
}

TEST(BarHover, GapHalvesAndTooltipText) {
    const std::vector<Segment> segs = {{QRectF(10, 10, 48, 20), "inherent", "L", 1, 8},
                                       {QRectF(60, 10, 30, 20), "inherent", "", 3, 8}};
    struct { QPointF at; int hit; } cases[] = {
        {{30, 20}, 0}, {{58.5, 20}, 0}, {{59, 20}, 0},   // the middle line: the earlier one wins
        {{59.5, 20}, 1}, {{70, 6}, 1}, {{70, 34}, 1}, {{70, 35}, -1}, {{92, 20}, -1}, {{8.5, 20}, -1},
    };
    for (auto c : cases) {
        const Segment* s = RC::segment_at(segs, c.at);
        EXPECT_EQ(s ? int(s - segs.data()) : -1, c.hit) << c.at.x() << "," << c.at.y();
    }
    hzn::model::RiskLevel lv;
    lv.code = "L";
    lv.label = "Low & <safe>";
    EXPECT_EQ(RC::bar_tooltip(segs[0], &lv), "<b>Inherent risk</b><br>Low &amp; &lt;safe&gt;: 1 of 8 (12 %)");
    EXPECT_EQ(RC::bar_tooltip(segs[1], nullptr), "<b>Inherent risk</b><br>Not ranked: 3 of 8 (38 %)");
}

class GraphPaint : public PageTest {
protected:
    void SetUp() override {
        auto s = make_study();
        node(*s, "1", "hazop", {consequence("a", {1, 1, 1, 1}), consequence("b", {3, 3}), consequence("c")});
        make(s);
        page->reload();
    }
};

TEST_F(GraphPaint, SegmentsInLevelColoursAndResidualNote) {
    RC::ProfileGraph* g = page->graph;
    const QImage img = render(g, {600, 200});
    // inherent: L 1, H 1, not ranked 1; current: L 1, not ranked 2; residual: no set.
    std::vector<std::pair<QString, QString>> seen;
    for (const auto& s : g->_segs) seen.push_back({s.state, s.code});
    const std::vector<std::pair<QString, QString>> want = {
        {"inherent", "L"}, {"inherent", "H"}, {"inherent", ""}, {"current", "L"}, {"current", ""}};
    EXPECT_EQ(seen, want);
    auto probe = [&](const Segment& s) { return QPointF(s.rect.left() + 4, s.rect.top() + 3); };
    EXPECT_EQ(pixel(img, probe(g->_segs[0])), "#2e9e44");
    EXPECT_EQ(pixel(img, probe(g->_segs[1])), "#d93025");
    EXPECT_EQ(pixel(img, probe(g->_segs[2])), "#c9c8c3");
    // The gap after a segment is background.
    EXPECT_EQ(pixel(img, QPointF(gap_pixel(g->_segs[0].rect.right()), g->_segs[0].rect.center().y())), R::SURFACE);
}

TEST_F(GraphPaint, LevelColourThatIsNoHexGetsNoFill) {
    study->risk_matrix->levels[0]->color = "green";
    RC::ProfileGraph* g = page->graph;
    const QImage img = render(g, {600, 200});
    ASSERT_FALSE(g->_segs.empty());
    ASSERT_EQ(g->_segs[0].code, "L");
    EXPECT_EQ(pixel(img, QPointF(g->_segs[0].rect.left() + 4, g->_segs[0].rect.top() + 3)), R::SURFACE);
    // The legend's swatch of L (first entry, x 8..20, y 9..21) is left out too.
    EXPECT_EQ(pixel(img, QPointF(14, 15)), R::SURFACE);
}

TEST_F(GraphPaint, EmptyProfileShowsNoSegments) {
    RC::ProfileGraph* g = page->graph;
    g->set_profile({});
    render(g, {600, 200});
    EXPECT_TRUE(g->_segs.empty());
}

TEST_F(GraphPaint, HoverGivesTheSegmentsShare) {
    RC::ProfileGraph* g = page->graph;
    render(g, {600, 200});
    ASSERT_GE(g->_segs.size(), 2u);
    hover(g, g->_segs[1].rect.center().toPoint());
    EXPECT_EQ(QToolTip::text(), "<b>Inherent risk</b><br>High: 1 of 3 (33 %)");
    hover(g, QPoint(5, g->height() - 5));
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
}
