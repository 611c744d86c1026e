// Node colours and the order of the drawing register.
#include "hzn/drawings.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;
namespace dw = hzn::drawings;

namespace {

// Without an argument the colour stays a null string, so node_color has to work one out from the
// node's place in the study.
Ptr<Node> node(const QString& color = QString()) {
    auto n = std::make_shared<Node>();
    n->color = color;
    return n;
}

// Node i gets colors[i], and "" leaves it without a colour of its own. The order matters, because
// a node's fallback colour is chosen by its index in s->nodes.
Ptr<Study> study_with(const std::vector<QString>& colors) {
    auto s = std::make_shared<Study>();
    for (const auto& c : colors) s->nodes.push_back(node(c));
    return s;
}

// Collects the colours node_color reports, own or fallback, rather than the stored color fields,
// which stay empty for fallback nodes.
QStringList colors_of(const Study& s) {
    QStringList out;
    for (const auto& n : s.nodes) out << dw::node_color(s, *n);
    return out;
}

// ----------------------------------------------------------------------- colours

TEST(Palette, TwelveColoursInOrderAndTheUnassignedColourIsNotOne) {
    // The order is pinned as well as the values: fallback colours and next_color both count
    // through this list, so a swap would recolour nodes that have no colour of their own.
    EXPECT_EQ(dw::PALETTE, (QStringList{"#e11d48", "#2563eb", "#16a34a", "#f59e0b", "#9333ea", "#0891b2", "#ea580c",
                                        "#65a30d", "#db2777", "#4f46e5", "#0d9488", "#b45309"}));
    EXPECT_EQ(dw::UNASSIGNED_COLOR, "#6b7280");
    EXPECT_FALSE(dw::PALETTE.contains(dw::UNASSIGNED_COLOR));
    EXPECT_TRUE(dw::UNASSIGNED.isEmpty());
}

TEST(NodeColor, FollowsThePositionUntilTheNodeHasItsOwn) {
    auto s = study_with({"", "", ""});
    EXPECT_EQ(colors_of(*s), (QStringList{"#e11d48", "#2563eb", "#16a34a"}));
    // Three nodes show the first three palette colours though none has stored one, so the fourth
    // is the first one free.
    EXPECT_EQ(dw::next_color(*s), "#f59e0b");

    // Deleting the first node moves the others' fallback colours up.
    s->nodes.erase(s->nodes.begin());
    EXPECT_EQ(colors_of(*s), (QStringList{"#e11d48", "#2563eb"}));

    // An own colour is returned exactly as stored, whatever its form.
    s->nodes[1]->color = "#ABCDEF";
    EXPECT_EQ(dw::node_color(*s, *s->nodes[1]), "#ABCDEF");
}

// The index is taken modulo the twelve colours: node 12 gives 12 % 12 = 0, the first colour, and
// node 13 gives 1, the second.
TEST(NodeColor, WrapsAfterTwelveNodes) {
    auto s = study_with(std::vector<QString>(14));
    EXPECT_EQ(dw::node_color(*s, *s->nodes[12]), "#e11d48");
    EXPECT_EQ(dw::node_color(*s, *s->nodes[13]), "#2563eb");
}

// A node the study doesn't hold has no position, so it falls back to the first palette colour. Its
// own colour, if set, needs no position and still wins.
TEST(NodeColor, ANodeOutsideTheStudyTakesTheFirstColour) {
    auto s = study_with({"", ""});
    EXPECT_EQ(dw::node_color(*s, *node()), "#e11d48");
    EXPECT_EQ(dw::node_color(*s, *node("#123456")), "#123456");
}

TEST(NodeColor, AnEqualCopyIsFoundAtTheOriginalsPosition) {
    auto s = study_with({"", "", ""});
    const auto copy = s->nodes[2]->clone();
    ASSERT_NE(copy.get(), s->nodes[2].get());
    // #16a34a is the third palette colour. The lookup must therefore match by value, as the copy
    // is another object, and still tell it from nodes 0 and 1, though all three were made alike.
    EXPECT_EQ(dw::node_color(*s, *copy), "#16a34a");
}

TEST(NextColor, SkipsColoursInUseWhateverTheirCase) {
    EXPECT_EQ(dw::next_color(*study_with({})), "#e11d48");

    // The upper-case palette colour occupies #2563eb; #123456 occupies nothing.
    auto s = study_with({"#2563EB", "#123456"});
    EXPECT_EQ(dw::node_color(*s, *s->nodes[0]), "#2563EB");
    // Neither stored colour is the first palette entry, so that one is free, even though a node
    // already stands at position 0: a node with its own colour does not use up its fallback.
    EXPECT_EQ(dw::next_color(*s), "#e11d48");
    s->nodes.push_back(node("#e11d48"));
    EXPECT_EQ(dw::next_color(*s), "#16a34a");
}

// With no colour free, the node count modulo twelve decides: 12 nodes give index 0, 13 give index
// 1. The new node then gets the colour its position would give it anyway.
TEST(NextColor, AllColoursInUseGivesThePositionOfTheNextNode) {
    auto twelve = study_with(std::vector<QString>(12));
    EXPECT_EQ(dw::next_color(*twelve), "#e11d48");
    twelve->nodes.push_back(node());
    EXPECT_EQ(dw::next_color(*twelve), "#2563eb");
}

TEST(NextColor, AFallbackColourTakenByAnOwnColourElsewhereIsInUse) {
    // Node 1 shows #e11d48 by position, node 2 claims #16a34a as its own.
    auto s = study_with({"", "#16A34A"});
    // In use are #e11d48, shown by position, and #16a34a, stored in upper case. The gap between
    // them, #2563eb, is given out before anything further on.
    EXPECT_EQ(dw::next_color(*s), "#2563eb");
    s->nodes.push_back(node("#2563eb"));
    EXPECT_EQ(dw::next_color(*s), "#f59e0b");
}

// ----------------------------------------------------------------------- drawing order

struct DrawingOrder : ::testing::Test {
    Ptr<Study> s = std::make_shared<Study>();

    // Appends d1 to d5 to whatever s holds and clears nothing, so a test that calls it again must
    // put a fresh study in s first.
    void SetUp() override {
        for (const char* id : {"d1", "d2", "d3", "d4", "d5"}) {
            auto d = std::make_shared<Drawing>();
            d->id = id;
            s->drawings.push_back(d);
        }
    }

    QStringList order() const {
        QStringList ids;
        for (const auto& d : s->drawings) ids << d->id;
        return ids;
    }

    // Adds a markup to the study and returns the same object, so a test can later look for it in
    // s->markups. With shapes = 0 the markup is empty but still listed.
    Ptr<NodeMarkup> mark(const QString& node_id, const QString& drawing_id, int page, int shapes = 1) {
        auto m = std::make_shared<NodeMarkup>();
        m->node_id = node_id;
        m->drawing_id = drawing_id;
        m->page = page;
        for (int i = 0; i < shapes; ++i) m->shapes.push_back(std::make_shared<MarkShape>());
        s->markups.push_back(m);
        return m;
    }
};

TEST_F(DrawingOrder, MovesTheDrawingToTheClampedPosition) {
    struct Case {
        // The index d3 has after the move, clamped to the list: 99 becomes 4 and -3 becomes 0.
        // With 3, d3 ends at index 3, after d4.
        int to;
        QStringList want;
    };
    const std::vector<Case> cases = {
        {0, {"d3", "d1", "d2", "d4", "d5"}},
        {4, {"d1", "d2", "d4", "d5", "d3"}},
        {99, {"d1", "d2", "d4", "d5", "d3"}},
        {-3, {"d3", "d1", "d2", "d4", "d5"}},
        {2, {"d1", "d2", "d3", "d4", "d5"}},
        {3, {"d1", "d2", "d4", "d3", "d5"}},
    };
    for (const auto& c : cases) {
        // Each case needs the original order, as the move before it has changed the list.
        s = std::make_shared<Study>();
        SetUp();
        const auto third = s->drawings[2];
        // True is expected for 2 as well, where d3 already stands: the result says that the
        // drawing was found, not that the order changed.
        EXPECT_TRUE(dw::move_drawing(*s, "d3", c.to)) << c.to;
        EXPECT_EQ(order(), c.want) << "to " << c.to;
        // The record itself moves, not a copy.
        EXPECT_EQ(std::count(s->drawings.begin(), s->drawings.end(), third), 1);
    }
}

TEST_F(DrawingOrder, UnknownIdsChangeNothing) {
    mark("n1", "d1", 0);
    // Comparing the whole dump also catches a change to the markups or nodes, which order() would
    // not show.
    const json before = s->model_dump();
    EXPECT_FALSE(dw::move_drawing(*s, "nope", 0));
    EXPECT_FALSE(dw::remove_drawing(*s, "nope"));
    EXPECT_FALSE(dw::remove_drawing(*s, ""));
    EXPECT_EQ(s->model_dump(), before);
}

TEST_F(DrawingOrder, RemovingADrawingTakesEveryMarkupOnItAndItsIdFromTheNodes) {
    auto n1 = std::make_shared<Node>();
    n1->id = "n1";
    n1->drawing_ids = {"d1", "d2", "d4"};
    auto n2 = std::make_shared<Node>();
    n2->id = "n2";
    n2->drawing_ids = {"d2"};
    auto n3 = std::make_shared<Node>();
    n3->id = "n3";
    n3->drawing_ids = {"d5"};
    s->nodes = {n1, n2, n3};

    // The three kept markups lie on d1, d4 and d5, mixed in with those on d2, so the removal has
    // to pick out entries and leave the rest in order. Those on d2 differ in node and page, and
    // neither may save them.
    auto keep1 = mark("n1", "d1", 0);
    mark("n1", "d2", 0);
    mark("n2", "d2", 3);
    auto keep2 = mark("n2", "d4", 1);
    mark(dw::UNASSIGNED, "d2", 1);
    mark("n1", "d2", 2, 0);   // empty, not yet pruned
    auto keep3 = mark(dw::UNASSIGNED, "d5", 0);
    const auto* list = &s->markups;

    EXPECT_TRUE(dw::remove_drawing(*s, "d2"));
    EXPECT_EQ(order(), (QStringList{"d1", "d3", "d4", "d5"}));
    EXPECT_EQ(s->markups, (List<NodeMarkup>{keep1, keep2, keep3}));
    EXPECT_EQ(&s->markups, list);
    // d2 stood between two other ids, which keep their order. n2 had only d2 and ends with an
    // empty list, while n3 never had it and is unchanged.
    EXPECT_EQ(n1->drawing_ids, (QStringList{"d1", "d4"}));
    EXPECT_TRUE(n2->drawing_ids.isEmpty());
    EXPECT_EQ(n3->drawing_ids, QStringList{"d5"});
}

}  // namespace
