// Risk tallies: cell grid, profile counts, high counts, the item table.
#include "hzn/risk_tally.h"
#include "risk_tally/fixture.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::risk_tally;
using namespace tally_test;

namespace {

// Leaves the level unset, so the grid test shows that points are placed by their two ranks alone.
Point pt(QString id, std::optional<int> s, std::optional<int> l) {
    Point p;
    p.kind = "scenario";
    p.obj_id = id;
    p.sev = s;
    p.lik = l;
    return p;
}

Counts counts(std::initializer_list<std::pair<QString, int>> items) { return Counts{items}; }

// Cells come in the order in which they are first met, not sorted: a opens (2, 3), then b opens
// (1, 1). Points d and f join those cells behind them, while c and e lack one rank and open no
// cell.
TEST(Grid, KeepsFirstMetCellOrderAndPointOrderAndDropsHalfRanked) {
    EXPECT_TRUE(grid({}).empty());
    const Grid g = grid({pt("a", 2, 3), pt("b", 1, 1), pt("c", 3, std::nullopt), pt("d", 2, 3),
                         pt("e", std::nullopt, 1), pt("f", 1, 1)});
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g.cells[0].first, Cell(2, 3));
    EXPECT_EQ(g.cells[1].first, Cell(1, 1));
    auto ids = [](const std::vector<Point>& v) {
        QStringList out;
        for (const auto& p : v) out << p.obj_id;
        return out;
    };
    EXPECT_EQ(ids(*g.find({2, 3})), QStringList({"a", "d"}));
    EXPECT_EQ(ids(*g.find({1, 1})), QStringList({"b", "f"}));
    // A cell without points is not stored, and find answers with a null pointer, so callers must
    // check before they dereference.
    EXPECT_EQ(g.find({3, 3}), nullptr);
}

// Rows: inherent H, H, M, unranked; current L, L, L, unranked.
class Tally : public ::testing::Test {
protected:
    // By the sum of the ranks, a has 6 and b has 5, both H, and c has 4, which is M; d has no
    // ranks. The current sums are 2, 3 and 2, all L. The expected counts below follow from these
    // numbers.
    void SetUp() override {
        st = make_study();
        a = consequence("a", {3, 3, 1, 1});
        b = consequence("b", {3, 2, 1, 2});
        c = consequence("c", {2, 2, 1, 1});
        d = consequence("d");
        n1 = node(*st, "1", "hazop", {a, b});
        node(*st, "2", "whatif", {c, d});
    }
    Ptr<Study> st;
    Ptr<Consequence> a, b, c, d;
    Ptr<Node> n1;
};

// The counts of a state add up to the number of items, 4 here, because unranked ones go under the
// empty key and levels without items are listed with 0.
TEST_F(Tally, ProfileCountsEveryItemOncePerStateInLevelOrder) {
    const Profile prof = profile(*st);
    ASSERT_EQ(prof.states.size(), 3u);
    EXPECT_EQ(prof.states[0].first, "inherent");
    EXPECT_EQ(prof.states[1].first, "current");
    EXPECT_EQ(prof.states[2].first, "residual");
    EXPECT_EQ(*prof.at("inherent"), counts({{"L", 0}, {"M", 1}, {"H", 2}, {"", 1}}));
    EXPECT_EQ(*prof.at("current"), counts({{"L", 3}, {"M", 0}, {"H", 0}, {"", 1}}));
    // The residual state keeps its place in the list but holds no counts, which differs from
    // counts of zero. A state name outside the list throws instead.
    EXPECT_FALSE(prof.at("residual"));   // no residual ranking set
    EXPECT_THROW(prof.at("later"), KeyError);
}

TEST_F(Tally, NothingRankedCountsUnderTheEmptyKey) {
    for (auto q : {a, b, c}) q->severity = q->likelihood = q->severity_m = q->likelihood_m = std::nullopt;
    const Profile prof = profile(*st);
    EXPECT_EQ(*prof.at("inherent"), counts({{"L", 0}, {"M", 0}, {"H", 0}, {"", 4}}));
}

// One method with a set is enough for the whole study to have a residual state. The rows of the
// other method then go under the empty key and are not left out.
TEST_F(Tally, ResidualSetInOneMethodLeavesOtherMethodsUnranked) {
    add_set(st->config->layouts["hazop"], "res");
    const Profile prof = profile(*st);
    // HAZOP rows a, b have no recommendations: they keep their current L; What-If rows are unranked.
    EXPECT_EQ(*prof.at("residual"), counts({{"L", 2}, {"M", 0}, {"H", 0}, {"", 2}}));
    // A real 0, not an absent value, because the study now has a residual set.
    EXPECT_EQ(high_counts(*st).at("residual"), 0);
}

// REC-001 is counted once, under H, though its other row c is M. In the current state both of its
// rows are at (1, 1), so it moves to L. The totals are 2, the number of actions, not of rows.
TEST_F(Tally, ActionsAreCountedAtTheirWorstRow) {
    rec(*st, "REC-001", {c, a});   // worst inherent: a (H)
    rec(*st, "REC-002", {d});      // unranked
    const Profile prof = profile(*st, "actions");
    EXPECT_EQ(*prof.at("inherent"), counts({{"L", 0}, {"M", 0}, {"H", 1}, {"", 1}}));
    EXPECT_EQ(*prof.at("current"), counts({{"L", 1}, {"M", 0}, {"H", 0}, {"", 1}}));
}

TEST_F(Tally, FiltersReachEveryStateOfOneCall) {
    // The loop below dereferences the counts of each state, so a residual set has to exist for the
    // third one to be present.
    add_set(st->config->layouts["hazop"], "res");
    add_set(st->config->layouts["whatif"], "res");
    const Filters f{"", n1->id, ""};
    const Profile prof = profile(*st, "scenarios", f);
    for (const auto& [state, cnt] : prof.states) EXPECT_EQ(cnt->total(), 2) << state.toStdString();
    const auto hc = high_counts(*st, "scenarios", f);
    EXPECT_EQ(hc.at("inherent"), 2);
    EXPECT_EQ(hc.at("current"), 0);
    const auto rows = table(*st, "scenarios", f);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows)
        for (QString s : STATES) EXPECT_TRUE(r.state(s)) << s.toStdString();
}

// Adding the flag to M gives M and H together, so H carries it from the start. With no flag left,
// the last level of the matrix stands in, whatever its code, as the renamed E shows; without
// levels the list is empty.
TEST(HighLevels, RequiredLevelsElseTopLevelElseNone) {
    auto st = make_study();
    EXPECT_EQ(high_levels(*st), QStringList({"H"}));
    st->risk_matrix->levels[1]->requires_recommendation = true;
    EXPECT_EQ(high_levels(*st), QStringList({"M", "H"}));
    for (auto& lv : st->risk_matrix->levels) lv->requires_recommendation = false;
    st->risk_matrix->levels[2]->code = "E";
    EXPECT_EQ(high_levels(*st), QStringList({"E"}));
    st->risk_matrix->levels.clear();
    EXPECT_EQ(high_levels(*st), QStringList());
}

TEST(HighCounts, SumTheHighLevelsOnly) {
    // Inherent: L 2, M 1, H 4, unranked 3; M and H require a recommendation.
    auto st = make_study();
    st->risk_matrix->levels[1]->requires_recommendation = true;
    // Rows l1 and l2 add up to 2 and 3, m to 4, and the four h rows to 5 or 6. Row u2 has a
    // severity but no likelihood, so it counts as unranked like u1 and u3. The high count is M 1
    // plus H 4, which is 5.
    node(*st, "1", "hazop",
         {consequence("l1", {1, 1}), consequence("l2", {1, 2}), consequence("m", {2, 2}), consequence("h1", {3, 3}),
          consequence("h2", {3, 3}), consequence("h3", {2, 3}), consequence("h4", {3, 2}), consequence("u1"),
          consequence("u2", {1, std::nullopt}), consequence("u3")});
    const auto hc = high_counts(*st);
    ASSERT_EQ(hc.states.size(), 3u);
    EXPECT_EQ(hc.at("inherent"), 5);
    EXPECT_EQ(hc.at("current"), 0);
    EXPECT_EQ(hc.at("residual"), std::nullopt);
    // Without levels every count is 0, the absent residual state stays none.
    st->risk_matrix->levels.clear();
    const auto empty = high_counts(*st);
    EXPECT_EQ(empty.at("inherent"), 0);
    EXPECT_EQ(empty.at("residual"), std::nullopt);
}

// Each table row carries one point per state for the same item. Without a residual set that point
// is absent; with one it is present even when the row has no residual rank.
TEST_F(Tally, TableFollowsInherentOrderWithPointsPerState) {
    auto rows = table(*st);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].ref, "1.1.1.a");
    EXPECT_EQ(rows[3].ref, "2.1.1.b");
    EXPECT_EQ(rows[0].kind, "scenario");
    EXPECT_EQ(rows[0].text, "a");
    EXPECT_EQ(rows[0].obj_id, a->id);
    EXPECT_EQ(rows[0].extra["location"], "Node 1 · HAZOP 1.1.1.a");
    ASSERT_TRUE(rows[0].inherent && rows[0].current);
    EXPECT_EQ(rows[0].inherent->sev, 3);
    EXPECT_EQ(rows[0].current->lik, 1);
    EXPECT_EQ(rows[0].current->level->code, "L");
    EXPECT_FALSE(rows[0].residual);

    add_set(st->config->layouts["hazop"], "res");
    a->custom["res_s"] = 2;
    a->custom["res_l"] = 1;
    rows = table(*st);
    ASSERT_TRUE(rows[0].residual);
    // The cells give (2, 1), which adds up to 3 and so is L, while the inherent point of the same
    // row stays H.
    EXPECT_EQ(rows[0].residual->sev, 2);
    EXPECT_EQ(rows[0].residual->level->code, "L");
    ASSERT_TRUE(rows[3].residual);   // a What-If row: present, unranked
    EXPECT_FALSE(rows[3].residual->sev);
}

// The order is that in which the recommendations were added, so REC-002 stays ahead of REC-001.
// For REC-001 both rows are H with severity 3, and the tie goes to the first row a, hence
// likelihood 3.
TEST_F(Tally, ActionTableFollowsRegisterOrder) {
    rec(*st, "REC-002", {c});
    rec(*st, "REC-001", {a, b});
    const auto rows = table(*st, "actions");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ref, "REC-002");
    EXPECT_EQ(rows[1].ref, "REC-001");
    EXPECT_EQ(rows[1].extra["rows"], 2);
    EXPECT_EQ(rows[1].inherent->sev, 3);
    EXPECT_EQ(rows[1].inherent->lik, 3);
}

// Two worksheet rows or two recommendations under one id (a file mended by
// hand): each item keeps its own place and text, and every item of the id
// shows the points of the last one, in every state.
TEST_F(Tally, ItemsSharingAnIdTakeThePointsOfTheLast) {
    b->id = a->id;
    auto rows = table(*st);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].text, "a");
    EXPECT_EQ(rows[1].text, "b");
    // Likelihood tells the two rows apart in both states: b has 2 and 2, where a has 3 and 1.
    // Finding 2 in the first row proves that its points come from b, although its own text is
    // still a.
    for (int i : {0, 1}) {
        ASSERT_TRUE(rows[i].inherent && rows[i].current) << i;
        EXPECT_EQ(rows[i].inherent->text, "b") << i;
        EXPECT_EQ(rows[i].inherent->lik, 2) << i;
        EXPECT_EQ(rows[i].current->lik, 2) << i;
    }
    EXPECT_EQ(rows[2].inherent->text, "c");

    auto first = rec(*st, "REC-001", {a});
    auto second = rec(*st, "REC-002", {c});
    second->id = first->id;
    // Row c was linked to the second action under its earlier id. It has to name the shared id
    // now, or its link would match no action.
    c->recommendation_ids = QStringList{first->id};
    const auto actions = table(*st, "actions");
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].ref, "REC-001");
    EXPECT_EQ(actions[1].ref, "REC-002");
    for (int i : {0, 1}) EXPECT_EQ(actions[i].inherent->ref, "REC-002") << i;
}

}  // namespace
