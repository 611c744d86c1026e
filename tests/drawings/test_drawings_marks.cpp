// Node marks per drawing page: finding and creating markups, painting order,
// where a node is marked, framing, giving marks to a node, pruning.
#include "hzn/drawings.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;
namespace dw = hzn::drawings;

namespace {

// Node and drawing ids are plain text that nobody checks here, so a test can mark nodes or
// drawings the study doesn't have.
struct Fixture {
    Ptr<Study> s = std::make_shared<Study>();
    Ptr<Node> add_node(const QString& id) {
        auto n = std::make_shared<Node>();
        n->id = id;
        s->nodes.push_back(n);
        return n;
    }
    Ptr<Drawing> add_drawing(const QString& id) {
        auto d = std::make_shared<Drawing>();
        d->id = id;
        s->drawings.push_back(d);
        return d;
    }
    Ptr<MarkShape> mark(const QString& node, const QString& drawing, int page, const QString& id,
                        std::vector<Point> pts = {{0.5, 0.5}}, double width = 0.01) {
        auto sh = std::make_shared<MarkShape>();
        sh->id = id;
        sh->kind = "polyline";
        sh->points = std::move(pts);
        sh->width = width;
        // Asking with create set makes the markup on first use and reuses it later, so marks of
        // one node on one page gather in one record. It also adds the drawing to the node's
        // drawing_ids.
        dw::markup(*s, node, drawing, page, true)->shapes.push_back(sh);
        return sh;
    }
};

// Sets neither id nor kind: the box depends on points and width.
Ptr<MarkShape> pts_shape(std::vector<Point> pts, double width) {
    auto sh = std::make_shared<MarkShape>();
    sh->points = std::move(pts);
    sh->width = width;
    return sh;
}

std::vector<QString> nodes_of(const std::vector<Ptr<NodeMarkup>>& list) {
    std::vector<QString> out;
    for (const auto& m : list) out.push_back(m->node_id);
    return out;
}

}  // namespace

TEST(Markup, CreateReturnsAnExistingOneAndAddsTheDrawingToTheNodeOnce) {
    Fixture f;
    auto n = f.add_node("n1");
    f.add_drawing("d1");
    n->drawing_ids = {"d1"};
    // Without the create flag a lookup returns null and leaves the study as it was.
    EXPECT_EQ(dw::markup(*f.s, "n1", "d1", 0), nullptr);
    EXPECT_TRUE(f.s->markups.empty());

    auto m = dw::markup(*f.s, "n1", "d1", 2, true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->page, 2);
    EXPECT_TRUE(m->shapes.empty());
    EXPECT_EQ(n->drawing_ids, QStringList{"d1"});
    // An empty markup counts: asking again appends nothing.
    EXPECT_EQ(dw::markup(*f.s, "n1", "d1", 2, true), m);
    EXPECT_EQ(f.s->markups.size(), 1u);

    // This drawing was never added to the study; the markup and the node's entry are made all the
    // same.
    dw::markup(*f.s, "n1", "d2", 0, true);
    EXPECT_EQ(n->drawing_ids, (QStringList{"d1", "d2"}));
    // Unassigned marks have no node, so there is no drawing_ids list to extend.
    dw::markup(*f.s, dw::UNASSIGNED, "d3", 0, true);
    EXPECT_EQ(n->drawing_ids, (QStringList{"d1", "d2"}));
    EXPECT_EQ(f.s->markups.size(), 3u);
}

TEST(PageMarkups, PaintingOrderIsUnassignedThenNodeOrder) {
    Fixture f;
    f.add_node("a");
    f.add_node("b");
    f.add_node("c");
    f.add_drawing("d");
    // Marks are added in another order than the nodes, so a result in order of creation would
    // fail.
    f.mark("c", "d", 0, "s1");
    f.mark("a", "d", 0, "s2");
    f.mark(dw::UNASSIGNED, "d", 0, "s3");
    f.mark("a", "d", 1, "s4");                  // another page
    dw::markup(*f.s, "b", "d", 0, true);        // empty: never listed
    f.mark("gone", "d", 0, "s5");               // node no longer in the study
    EXPECT_EQ(nodes_of(dw::page_markups(*f.s, "d", 0, true)), (std::vector<QString>{"", "a", "c"}));
    // Unassigned marks are left out unless the last argument asks for them.
    EXPECT_EQ(nodes_of(dw::page_markups(*f.s, "d", 0)), (std::vector<QString>{"a", "c"}));
    EXPECT_TRUE(dw::page_markups(*f.s, "other", 0, true).empty());
}

TEST(NodePages, DrawingsInStudyOrderPagesAscending) {
    Fixture f;
    f.add_node("n");
    auto first = f.add_drawing("first");
    auto second = f.add_drawing("second");
    // Added back to front. The result follows the study's drawing order, then the page number, and
    // the two marks on page 2 of the first drawing count as one page.
    f.mark("n", "second", 4, "a");
    f.mark("n", "second", 0, "b");
    f.mark("n", "first", 2, "c");
    f.mark("n", "first", 2, "c2");
    f.mark("n", "nowhere", 1, "d");             // drawing not in the study
    const auto pages = dw::node_pages(*f.s, "n");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0], std::make_pair(first, 2));
    EXPECT_EQ(pages[1], std::make_pair(second, 0));
    EXPECT_EQ(pages[2], std::make_pair(second, 4));

    f.add_node("empty");
    dw::markup(*f.s, "empty", "first", 0, true);
    // A markup without shapes doesn't make its page a marked one.
    EXPECT_TRUE(dw::node_pages(*f.s, "empty").empty());
}

TEST(ShapesBox, PadsByTheWidestShapeAndStaysOnThePage) {
    struct Case {
        std::vector<Ptr<MarkShape>> shapes;
        std::optional<std::array<double, 4>> box;
    };
    // The padding is the full width of the widest shape, not half: 0.5 - 0.25 = 0.25. Results are
    // clamped to the page: 0.125 - 0.25 becomes 0 and 0.875 + 0.25 becomes 1. In the third case
    // the widest shape has no points, yet its 0.125 still pads the other one. With no points at
    // all there is no box.
    const std::vector<Case> cases = {
        {{pts_shape({{0.5, 0.5}}, 0.25)}, std::array<double, 4>{0.25, 0.25, 0.75, 0.75}},
        {{pts_shape({{0.125, 0.875}}, 0.25)}, std::array<double, 4>{0, 0.625, 0.375, 1}},
        {{pts_shape({{0.25, 0.25}, {0.5, 0.75}}, 0), pts_shape({}, 0.125)},
         std::array<double, 4>{0.125, 0.125, 0.625, 0.875}},
        {{pts_shape({}, 0.1)}, std::nullopt},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(dw::shapes_box(cases[i].shapes), cases[i].box) << i;
}

TEST(FindShape, SearchesEveryMarkupUnprunedOnesIncluded) {
    Fixture f;
    f.add_node("n");
    f.add_drawing("d");
    auto un = f.mark(dw::UNASSIGNED, "d", 0, "u1");
    // This node isn't in the study, so prune would drop the markup; until then its shapes must
    // still be found.
    auto dead = f.mark("deleted-node", "d", 0, "x1");
    auto [m1, s1] = dw::find_shape(*f.s, "u1");
    EXPECT_EQ(s1, un);
    EXPECT_EQ(m1->node_id, dw::UNASSIGNED);
    auto [m2, s2] = dw::find_shape(*f.s, "x1");
    EXPECT_EQ(s2, dead);
    auto [m3, s3] = dw::find_shape(*f.s, "missing");
    EXPECT_EQ(m3, nullptr);
    EXPECT_EQ(s3, nullptr);
}

TEST(AssignShapes, MovesTheSameRecordsToTheTargetOnTheirOwnPagesAndPrunes) {
    Fixture f;
    auto n = f.add_node("n");
    f.add_node("m");
    f.add_drawing("d");
    auto a = f.mark(dw::UNASSIGNED, "d", 0, "a");
    auto b = f.mark("m", "d", 3, "b");
    auto keep = f.mark("m", "d", 0, "keep");
    // Returns the number of shapes moved; the unknown id is passed over. Each shape keeps its
    // page, so the target ends up with two markups, on pages 0 and 3.
    EXPECT_EQ(dw::assign_shapes(*f.s, {"a", "b", "nothing"}, "n"), 2);
    auto on0 = dw::markup(*f.s, "n", "d", 0);
    auto on3 = dw::markup(*f.s, "n", "d", 3);
    ASSERT_TRUE(on0 && on3);
    // Pointer comparison: the record itself moved, so references held elsewhere remain good.
    EXPECT_EQ(on0->shapes, std::vector<Ptr<MarkShape>>{a});
    EXPECT_EQ(on3->shapes, std::vector<Ptr<MarkShape>>{b});
    EXPECT_EQ(dw::markup(*f.s, dw::UNASSIGNED, "d", 0), nullptr);   // emptied and pruned
    EXPECT_EQ(dw::markup(*f.s, "m", "d", 3), nullptr);
    // Still there because of the shape "keep"; only emptied markups go.
    EXPECT_NE(dw::markup(*f.s, "m", "d", 0), nullptr);
    // Two pages of one drawing still give a single entry.
    EXPECT_EQ(n->drawing_ids, QStringList{"d"});

    // Already the target's, or unknown: nothing moves, but the study is pruned.
    dw::markup(*f.s, "m", "d", 9, true);
    EXPECT_EQ(dw::assign_shapes(*f.s, {"a", "zzz"}, "n"), 0);
    EXPECT_EQ(dw::markup(*f.s, "m", "d", 9), nullptr);

    // Back to no node: the unassigned markup of its page is created.
    EXPECT_EQ(dw::assign_shapes(*f.s, {"keep"}, dw::UNASSIGNED), 1);
    // Its old markup on page 0 held nothing else, but the new one has the same shape record.
    EXPECT_EQ(dw::markup(*f.s, dw::UNASSIGNED, "d", 0)->shapes, std::vector<Ptr<MarkShape>>{keep});
}

TEST(MarkedPages, LeavesOutPagesWithOnlyUnassignedMarks) {
    Fixture f;
    f.add_node("n");
    auto d = f.add_drawing("d");
    f.mark(dw::UNASSIGNED, "d", 0, "u");
    f.mark("n", "d", 2, "a");
    f.mark("deleted", "d", 1, "b");   // counts by node id alone
    const auto pages = dw::marked_pages(*f.s);
    // Page 0 has an unassigned mark alone and drops out; the others come in page order, though
    // page 2 was marked first.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], std::make_pair(d, 1));
    EXPECT_EQ(pages[1], std::make_pair(d, 2));
}

TEST(Prune, DropsDeadAndEmptyMarkupsInPlace) {
    Fixture f;
    f.add_node("n");
    f.add_node("m");
    f.add_drawing("d");
    f.mark("n", "d", 0, "a");
    f.mark(dw::UNASSIGNED, "d", 0, "u");
    f.mark("m", "d", 0, "b");
    const auto* list = &f.s->markups;
    // Copies the pointers, so the comparison after prune covers both the records and their order.
    const auto before = f.s->markups;
    EXPECT_EQ(dw::prune(*f.s), 0);
    EXPECT_EQ(f.s->markups, before);

    f.s->nodes.erase(f.s->nodes.begin());   // delete node n
    dw::markup(*f.s, "m", "d", 5, true);    // empty
    f.mark("m", "gone-drawing", 0, "c");
    // The three are the markup of the deleted node, the empty one on page 5 and the one on a
    // drawing the study lacks. The unassigned markup has no node either, but must survive.
    EXPECT_EQ(dw::prune(*f.s), 3);
    EXPECT_EQ(&f.s->markups, list);
    ASSERT_EQ(f.s->markups.size(), 2u);
    EXPECT_EQ(f.s->markups[0]->node_id, dw::UNASSIGNED);
    EXPECT_EQ(f.s->markups[1]->node_id, "m");
    // prune never touches drawing_ids
    EXPECT_EQ(f.s->nodes[0]->drawing_ids, (QStringList{"d", "gone-drawing"}));
}
