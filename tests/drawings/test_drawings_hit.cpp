// Hit-testing of marks in page fractions.
#include "hzn/drawings.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;
namespace dw = hzn::drawings;

namespace {

// An empty id leaves the record's own default id in place, so a test names a shape only where it
// reads the id back.
Ptr<MarkShape> shape(const QString& kind, std::vector<Point> pts, double width = 0, const QString& id = {}) {
    auto s = std::make_shared<MarkShape>();
    s->kind = kind;
    s->points = std::move(pts);
    s->width = width;
    if (!id.isEmpty()) s->id = id;
    return s;
}

}  // namespace

TEST(SegDist, ToTheNearestPointOfTheSegment) {
    // The nearest point lies inside the segment, at (0.5, 0), so the distance is the perpendicular
    // one.
    EXPECT_DOUBLE_EQ(dw::_seg_dist({0.5, 1}, {0, 0}, {1, 0}), 1.0);
    // Past the ends, the nearer end point counts: (2, 1) is one across and one down from (1, 0),
    // and (-3, 4) makes a 3-4-5 triangle with (0, 0).
    EXPECT_DOUBLE_EQ(dw::_seg_dist({2, 1}, {0, 0}, {1, 0}), std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(dw::_seg_dist({-3, 4}, {0, 0}, {1, 0}), 5.0);
    // A segment of zero length has no direction to project on; it must act as a point and not
    // divide by its length.
    EXPECT_DOUBLE_EQ(dw::_seg_dist({3, 4}, {0, 0}, {0, 0}), 5.0);
}

TEST(Hit, TableOfCases) {
    const auto rect = shape("rect", {{0.25, 0.25}, {0.5, 0.75}});
    // Corners given backwards, plus a third point that must not stretch the rectangle: (0.9, 0.9)
    // is a miss.
    const auto rect_rev = shape("rect", {{0.5, 0.75}, {0.25, 0.25}, {0.9, 0.9}});
    const auto tag = shape("tag", {{0.5, 0.5}});
    const auto line = shape("polyline", {{0, 0}, {1, 0}}, 0.004);
    const auto dot = shape("highlight", {{0.25, 0.25}}, 0.25);
    const auto rect_dot = shape("rect", {{0.25, 0.25}}, 0.25);
    const auto twice = shape("polyline", {{0.5, 0.5}, {0.5, 0.5}}, 0);
    const auto none = shape("rect", {}, 1);
    struct Case {
        Ptr<MarkShape> s;
        double x, y, tol;
        bool hit;
    };
    // Rectangle and dot cases use binary fractions, so a hit exactly on the limit is exact: 0.5 +
    // 0.125 = 0.625 still hits. A line reaches half its width plus the tolerance, 0.002 + 0.01 =
    // 0.012. One point acts as a dot, even for a rectangle: 0.125 + 0.125 = 0.25. A tag reaches
    // further across than down, and no points means no hit, whatever the tolerance.
    const std::vector<Case> cases = {
        {rect, 0.375, 0.5, 0.125, true},      {rect, 0.625, 0.5, 0.125, true},
        {rect, 0.6875, 0.5, 0.125, false},    {rect_rev, 0.375, 0.5, 0.125, true},
        {rect_rev, 0.625, 0.5, 0.125, true},  {rect_rev, 0.6875, 0.5, 0.125, false},
        {rect_rev, 0.9, 0.9, 0.01, false},
        {tag, 0.525, 0.51, 0.01, true},       {tag, 0.529, 0.5, 0.01, true},
        {tag, 0.531, 0.5, 0.01, false},       {tag, 0.5, 0.515, 0.01, false},
        {tag, 0.5, 0.54, 0.05, true},
        {line, 0.5, 0.011, 0.01, true},       {line, 0.5, 0.013, 0.01, false},
        {line, 1.011, 0, 0.01, true},         {line, 1.02, 0, 0.01, false},
        {dot, 0.25, 0.5, 0.125, true},        {dot, 0.25, 0.5625, 0.125, false},
        {rect_dot, 0.25, 0.5, 0.125, true},   {rect_dot, 0.25, 0.5625, 0.125, false},
        {twice, 0.5, 0.505, 0.01, true},      {twice, 0.5, 0.52, 0.01, false},
        {none, 0.5, 0.5, 10, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(dw::hit(*cases[i].s, cases[i].x, cases[i].y, cases[i].tol), cases[i].hit) << "case " << i;
    EXPECT_TRUE(dw::hit(*tag, 0.52, 0.5));   // default tolerance 0.01
}

TEST(ShapeAt, TopmostFirst) {
    auto lower = std::make_shared<NodeMarkup>();
    lower->node_id = "a";
    lower->shapes = {shape("rect", {{0, 0}, {1, 1}}, 0, "under"), shape("rect", {{0.4, 0.4}, {0.6, 0.6}}, 0, "over")};
    auto upper = std::make_shared<NodeMarkup>();
    upper->node_id = "b";
    upper->shapes = {shape("polyline", {{0, 0.9}, {1, 0.9}}, 0.004, "line")};
    const std::vector<Ptr<NodeMarkup>> page = {lower, upper};

    // Both rectangles hold this point; within a markup the later shape wins.
    auto [m1, s1] = dw::shape_at(page, 0.5, 0.5);
    EXPECT_EQ(m1, lower);
    EXPECT_EQ(s1->id, "over");
    // The big rectangle holds this point too, but a later markup goes before an earlier one.
    auto [m2, s2] = dw::shape_at(page, 0.5, 0.9);
    EXPECT_EQ(m2, upper);
    EXPECT_EQ(s2->id, "line");
    auto [m3, s3] = dw::shape_at(page, 0.1, 0.1);
    EXPECT_EQ(s3->id, "under");
    // A miss is a pair of null pointers, so callers must test before they read the id.
    auto [m4, s4] = dw::shape_at({}, 0.5, 0.5);
    EXPECT_EQ(m4, nullptr);
    EXPECT_EQ(s4, nullptr);
    auto [m5, s5] = dw::shape_at(page, 2, 2);
    EXPECT_EQ(s5, nullptr);
}
