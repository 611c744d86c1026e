// Risk positions of scenarios and actions in the three states.
#include "hzn/risk.h"
#include "hzn/risk_tally.h"
#include "hzn/study.h"
#include "risk_tally/fixture.h"
#ifdef HZN_HAVE_TESTKIT
#include "support/builder.h"
#endif

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::risk_tally;
using namespace tally_test;

namespace {

// A missing rank is std::nullopt, not 0, so a position can be full, half filled or empty, and the
// tests below tell the three apart.
Position pos(std::optional<int> s, std::optional<int> l) { return {s, l}; }

// Looks the row up by the consequence's id, so the consequence must already sit in a node of the
// study. Ranks and custom cells may be changed afterwards: the tests edit the shared consequence
// and read its position again.
Row row_of(const Study& st, const Ptr<Consequence>& q) {
    auto r = study::find_row(st, q->id);
    EXPECT_TRUE(r.has_value());
    return *r;
}

// The row has current ranks (1, 1) and no recommendation, yet its residual position is empty.
// Falling back to the current ranks depends on the row's method having a residual set, and here no
// method has one.
TEST(ResidualSet, NoneWithoutCustomRiskColumn) {
    auto st = make_study();
    auto q = consequence("Overpressure", {2, 2, 1, 1});
    node(*st, "1", "hazop", {q});
    for (QString m : {"hazop", "whatif", "hazid"}) EXPECT_FALSE(residual_set(*st, m)) << m.toStdString();
    EXPECT_FALSE(has_residual(*st));
    EXPECT_EQ(row_position(*st, row_of(*st, q), "residual"), pos(std::nullopt, std::nullopt));
}

// Asking about a method without a layout must not create one. An inserting lookup such as
// operator[] on the layouts would add an empty entry and so change the study just by reading it.
TEST(ResidualSet, MissingLayoutIsReadWithoutWritingTheStudy) {
    auto st = make_study();
    st->config->layouts.clear();
    EXPECT_FALSE(has_residual(*st));
    EXPECT_TRUE(st->config->layouts.empty());
}

// Each set gives the key pair of its severity and likelihood columns. With sets a and b both
// complete, the one added last is used.
TEST(ResidualSet, LaterSetWinsAndEarlierTakesOverWhenItLosesAColumn) {
    auto st = make_study();
    auto& lay = st->config->layouts["hazop"];
    add_set(lay, "a");
    add_set(lay, "b");
    EXPECT_EQ(residual_set(*st, "hazop"), std::make_pair(QString("b_s"), QString("b_l")));
    EXPECT_TRUE(has_residual(*st));
    // Delete b's likelihood column.
    std::erase_if(lay, [](const auto& c) { return c->key == "b_l"; });
    // The erase takes out b_l alone, so b_s is still in the layout. A set with a missing source
    // column is passed over as a whole, and the search goes back to a instead of returning half of
    // b.
    EXPECT_EQ(residual_set(*st, "hazop"), std::make_pair(QString("a_s"), QString("a_l")));
}

// Each risk candidate breaks one condition: r3 has three sources, r1 has one, rb is marked
// built-in, and rt has two good sources but is a text column. Accepting one of them would make
// residual_set return a pair here.
TEST(ResidualSet, RiskColumnNeedsExactlyTwoSourcesAndMustNotBeBuiltIn) {
    auto st = make_study();
    auto& lay = st->config->layouts["whatif"];
    lay.push_back(column("x_s", "severity", false));
    lay.push_back(column("x_l", "likelihood", false));
    lay.push_back(column("x_q", "text", false));
    lay.push_back(column("r3", "risk", false, {"x_s", "x_l", "x_q"}));
    lay.push_back(column("r1", "risk", false, {"x_s"}));
    lay.push_back(column("rb", "risk", true, {"x_s", "x_l"}));
    lay.push_back(column("rt", "text", false, {"x_s", "x_l"}));
    EXPECT_FALSE(residual_set(*st, "whatif"));
    EXPECT_FALSE(has_residual(*st));
}

// A study with a residual set in HAZOP only: rows to probe the residual rules.
class Residual : public ::testing::Test {
protected:
    // The set gives HAZOP rows the custom cells res_s and res_l. What-If gets none, which is what
    // the test of the other method relies on.
    void SetUp() override {
        st = make_study();
        add_set(st->config->layouts["hazop"], "res");
    }
    Position residual(const Ptr<Consequence>& q) { return row_position(*st, row_of(*st, q), "residual"); }
    Ptr<Study> st;
};

// Both rows have current ranks (2, 1) and blank residual cells. Without a recommendation nothing
// is planned to change the risk, so plain stays at (2, 1); planned has one, so its residual risk
// is unknown until someone fills in the cells.
TEST_F(Residual, EmptyCellsKeepCurrentOnlyWithoutRecommendations) {
    auto plain = consequence("a", {3, 3, 2, 1});
    auto planned = consequence("b", {3, 3, 2, 1});
    node(*st, "1", "hazop", {plain, planned});
    rec(*st, "REC-001", {planned});
    EXPECT_EQ(residual(plain), pos(2, 1));
    EXPECT_EQ(residual(planned), pos(std::nullopt, std::nullopt));
}

// One filled cell is enough to switch off the fallback to the current ranks. The likelihood stays
// empty and is not borrowed from the current value 2, which would mix two states in one position.
TEST_F(Residual, OnlySeverityFilledGivesHalfPosition) {
    auto q = consequence("a", {3, 3, 2, 2});
    q->custom["res_s"] = 1;
    node(*st, "1", "hazop", {q});
    EXPECT_EQ(residual(q), pos(1, std::nullopt));
    // ... which has no level and sits in no cell.
    auto pts = scenarios(*st, "residual");
    // The half-ranked row still yields a point, so it can be counted as unranked; it is grid that
    // leaves it out.
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_FALSE(pts[0].level);
    EXPECT_TRUE(grid(pts).empty());
}

// The method's layout decides first. w1 has values under the right keys, but What-If has no set,
// so they are not read. w2 has blank cells and no recommendation, which in HAZOP would keep (1,
// 1), and it is empty here as well.
TEST_F(Residual, OtherMethodIsUnrankedWhateverItsRecommendations) {
    auto w1 = consequence("w1", {2, 2, 1, 1});
    auto w2 = consequence("w2", {2, 2, 1, 1});
    w1->custom["res_s"] = 1;
    w1->custom["res_l"] = 1;
    node(*st, "1", "whatif", {w1, w2});
    EXPECT_EQ(residual(w1), pos(std::nullopt, std::nullopt));
    EXPECT_EQ(residual(w2), pos(std::nullopt, std::nullopt));
}

// Custom cells hold free JSON, so a rank may arrive as a number or as text. What cannot be read as
// a rank counts as an empty cell and raises no error.
TEST_F(Residual, StoredValuesAreReadLoosely) {
    struct Case {
        json value;
        std::optional<int> expected;
    };
    // Numbers are cut toward zero, so 4.9 gives 4 and -4.9 gives -4. Text must be a whole number,
    // with spaces around it and a sign allowed: " 4 " and "+4" give 4, while "4.5" and even "3.0"
    // give nothing. There is no range check at this step, as -2 passes through.
    const Case cases[] = {
        {4, 4},           {4.0, 4},        {"4", 4},         {" 4 ", 4},         {"+4", 4},
        {"-2", -2},       {4.9, 4},        {-4.9, -4},       {"four", std::nullopt}, {"4.5", std::nullopt},
        {"3.0", std::nullopt}, {"", std::nullopt}, {nullptr, std::nullopt}, {json::array({4}), std::nullopt},
        {json::object(), std::nullopt}, {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    auto q = consequence("a", {3, 3, 2, 2});
    // The likelihood cell stays filled throughout. With both cells empty, this row without
    // recommendations would fall back to its current severity 2, and the cases that expect nothing
    // would see 2 instead.
    q->custom["res_l"] = 2;
    node(*st, "1", "hazop", {q});
    for (const auto& c : cases) {
        q->custom["res_s"] = c.value;
        EXPECT_EQ(residual(q).first, c.expected) << c.value.dump();
        // Calls the reader directly as well, so a failure shows whether the parsing or the
        // position rule around it changed.
        EXPECT_EQ(_int(c.value), c.expected) << c.value.dump();
    }
}

// The inherent, current and residual ranks differ, (3, 3), (2, 2) and (1, 1), so each result shows
// which source was read. Only the first two names are matched; an unknown or empty state is not
// rejected but takes the residual branch.
TEST_F(Residual, AnyOtherStateTextIsResidual) {
    auto q = consequence("a", {3, 3, 2, 2});
    q->custom["res_s"] = "1";
    q->custom["res_l"] = 1.0;
    node(*st, "1", "hazop", {q});
    const Row r = row_of(*st, q);
    EXPECT_EQ(row_position(*st, r, "inherent"), pos(3, 3));
    EXPECT_EQ(row_position(*st, r, "current"), pos(2, 2));
    EXPECT_EQ(row_position(*st, r, "residual"), pos(1, 1));
    EXPECT_EQ(row_position(*st, r, "after"), pos(1, 1));
    EXPECT_EQ(row_position(*st, r, ""), pos(1, 1));
}

// An unranked row keeps its place in the list, so the points line up one to one with the worksheet
// rows, nodes in study order and consequences in order within them.
TEST(Scenarios, OnePointPerRowWithRowNumberAndCitation) {
    auto st = make_study();
    auto a = consequence("Overpressure", {3, 2, 1, 2});
    auto b = consequence("Leak");   // unranked
    node(*st, "Area 1", "hazop", {a, b});
    auto n2 = node(*st, "", "whatif", {consequence("Fire", {1, 1, 1, 1})});
    const auto pts = scenarios(*st, "inherent");
    ASSERT_EQ(pts.size(), 3u);

    EXPECT_EQ(pts[0].kind, "scenario");
    EXPECT_EQ(pts[0].ref, "Area 1.1.1.a");   // the row's own number, node label kept whole
    EXPECT_EQ(pts[0].text, "Overpressure");
    EXPECT_EQ(pts[0].obj_id, a->id);
    EXPECT_EQ(pts[0].sev, 3);
    EXPECT_EQ(pts[0].lik, 2);
    ASSERT_TRUE(pts[0].level);
    // Severity 3 and likelihood 2 add up to 5, which is H in this matrix. Comparing the pointers
    // proves that the point shares the matrix's level object; an equal copy would fail.
    EXPECT_EQ(pts[0].level.get(), st->risk_matrix->levels[2].get());   // the matrix's own H
    // Comparing the whole dump also catches an added or missing key, which checks of single keys
    // would let through.
    EXPECT_EQ(pts[0].extra.dump(),
              json({{"node", "Area 1"}, {"method", "hazop"}, {"location", "Node Area 1 · HAZOP Area 1.1.1.a"}})
                  .dump());

    EXPECT_EQ(pts[1].ref, "Area 1.1.1.b");
    EXPECT_FALSE(pts[1].sev);
    EXPECT_FALSE(pts[1].level);

    // An unnumbered node is labelled by its position.
    EXPECT_EQ(pts[2].ref, "2.1.1.a");
    // The empty label is replaced by the node's place in the study, here 2, and the same
    // replacement shows up in the reference and in the location text.
    EXPECT_EQ(pts[2].extra["node"], "2");
    EXPECT_EQ(pts[2].extra["method"], "whatif");
    EXPECT_EQ(pts[2].extra["location"], "Node 2 · What-If 2.1.1.a");
    (void)n2;
}

// The filter fields are method, node id and category, in that order. An empty field does not
// restrict, and filled fields must all match.
TEST(Scenarios, FiltersRestrictRows) {
    auto st = make_study();
    auto a = consequence("a", {1, 1, 1, 1});
    auto b = consequence("b", {1, 1, 1, 1});
    auto c = consequence("c", {1, 1, 1, 1});
    a->category = "Safety";
    b->category = "Environment";
    c->category = "Safety";
    auto n1 = node(*st, "1", "hazop", {a, b});
    node(*st, "2", "whatif", {c});
    auto ids = [&](const Filters& f) {
        QStringList out;
        for (const auto& p : scenarios(*st, "current", f)) out << p.text;
        return out;
    };
    EXPECT_EQ(ids({}), QStringList({"a", "b", "c"}));
    EXPECT_EQ(ids({"hazop", "", ""}), QStringList({"a", "b"}));
    EXPECT_EQ(ids({"", n1->id, ""}), QStringList({"a", "b"}));
    EXPECT_EQ(ids({"", "", "Safety"}), QStringList({"a", "c"}));
    // Row a is also Safety but belongs to HAZOP, so combining method and category leaves c alone.
    EXPECT_EQ(ids({"whatif", "", "Safety"}), QStringList({"c"}));
    // An unknown node id matches nothing. It is neither an error nor treated as no filter.
    EXPECT_EQ(ids({"", "no-such-node", ""}), QStringList());
}

class Actions : public ::testing::Test {
protected:
    void SetUp() override { st = make_study(); }
    Ptr<Study> st;
};

// REC-001 is linked to a row but superseded, and REC-002 is live but linked to none, so each fails
// for one reason.
TEST_F(Actions, SupersededAndUnlinkedGiveNoPoint) {
    auto q = consequence("a", {2, 2, 2, 2});
    node(*st, "1", "hazop", {q});
    auto gone = rec(*st, "REC-001", {q});
    gone->status = "Superseded";
    rec(*st, "REC-002");   // raised nowhere
    rec(*st, "REC-003", {q});
    // The study has no residual set, so in that state the row is unranked. The action still gets
    // its point: dropping out depends on status and links, not on ranks.
    for (QString state : STATES) {
        auto pts = actions(*st, state);
        ASSERT_EQ(pts.size(), 1u) << state.toStdString();
        EXPECT_EQ(pts[0].ref, "REC-003");
    }
}

// The rows value counts the linked rows that pass the filter, not all the links of the action, so
// it falls from 4 to 3 once d is filtered out.
TEST_F(Actions, ExtraCountsPassingRowsAndNamesStage) {
    auto a = consequence("a", {1, 1, 1, 1});
    auto b = consequence("b", {1, 1, 1, 1});
    auto c = consequence("c", {1, 1, 1, 1});
    auto d = consequence("d", {1, 1, 1, 1});
    d->category = "Environment";
    node(*st, "1", "hazop", {a, b, c, d});
    auto r = rec(*st, "REC-001", {a, b, c, d});
    auto pts = actions(*st, "inherent", {"", "", ""});
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].kind, "action");
    EXPECT_EQ(pts[0].obj_id, r->id);
    EXPECT_EQ(pts[0].text, "Action REC-001");
    // The stage has not been set at this point, and the point shows that as "Not issued"; a stage
    // that is set is shown as it stands.
    EXPECT_EQ(pts[0].extra.dump(), json({{"stage", "Not issued"}, {"owner", "Ops"}, {"rows", 4}}).dump());
    r->stage = "Issued";
    pts = actions(*st, "inherent", {"", "", ""});
    EXPECT_EQ(pts[0].extra["stage"], "Issued");
    // A category filter leaves three rows.
    a->category = b->category = c->category = "Safety";
    pts = actions(*st, "inherent", {"", "", "Safety"});
    EXPECT_EQ(pts[0].extra["rows"], 3);
}

TEST_F(Actions, PlacedAtWorstRowByLevelThenSeverityFirstRowOnTies) {
    // M cells (s + l == 4): (1,3), (2,2), (3,1).  H: s + l > 4.
    struct Case {
        const char* name;
        Ranks first, second;
        Position expected;
    };
    // Likelihood is not compared by itself. In the fifth case both rows are H with severity 3, so
    // the first row (3, 2) stays although (3, 3) adds up to more. In the second case (1, 3) and
    // (2, 2) are both M, and severity 2 beats 1.
    const Case cases[] = {
        {"higher level wins", {1, 3}, {3, 3}, pos(3, 3)},
        {"same level, higher severity wins", {1, 3}, {2, 2}, pos(2, 2)},
        {"same level, higher severity first", {3, 1}, {1, 3}, pos(3, 1)},
        {"same level and severity: first row", {3, 2}, {3, 3}, pos(3, 2)},
        {"ranked beats unranked", {std::nullopt, std::nullopt}, {1, 1}, pos(1, 1)},
        {"all unranked still placed (first row)", {std::nullopt, 2}, {std::nullopt, std::nullopt},
         pos(std::nullopt, 2)},
    };
    for (const auto& c : cases) {
        // A new study for each case keeps the rows and the action of the case before out of the
        // comparison.
        st = make_study();
        auto a = consequence("a", c.first);
        auto b = consequence("b", c.second);
        node(*st, "1", "hazop", {a, b});
        rec(*st, "REC-001", {a, b});
        auto pts = actions(*st, "inherent");
        ASSERT_EQ(pts.size(), 1u) << c.name;
        EXPECT_EQ(pos(pts[0].sev, pts[0].lik), c.expected) << c.name;
        auto lv = pts[0].level;
        // A level needs both ranks. The last case keeps likelihood 2 without a severity, so the
        // action has a half position and no level.
        if (pts[0].sev && pts[0].lik) {
            ASSERT_TRUE(lv) << c.name;
            EXPECT_EQ(lv.get(), risk::level_for(*st->risk_matrix, pts[0].sev, pts[0].lik).get()) << c.name;
        } else {
            EXPECT_FALSE(lv) << c.name;
        }
    }
}

TEST_F(Actions, RowsAreTakenInWorksheetOrderWhateverOrderTheyNameTheirActions) {
    // The rows of an action are met in worksheet order, however the rows list
    // their recommendation ids; a row naming the same action twice counts once.
    auto a = consequence("a", {1, 1, 1, 1});
    auto b = consequence("b", {2, 2, 2, 2});
    auto c = consequence("c", {3, 3, 3, 3});
    node(*st, "1", "hazop", {a, b});
    node(*st, "2", "hazop", {c});
    // The actions are created without rows and linked by hand below, because the order and the
    // repeats inside recommendation_ids are what is tested.
    auto r1 = rec(*st, "REC-001");
    auto r2 = rec(*st, "REC-002");
    b->recommendation_ids = {r2->id, r1->id, r2->id};
    a->recommendation_ids = {r1->id, r2->id};
    c->recommendation_ids = {r2->id};
    auto pts = actions(*st, "inherent");
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].ref, "REC-001");
    // REC-001 is named by a and b, which gives 2 rows, and the worse of them is b at (2, 2).
    // REC-002 is named by a, b and c; b names it twice but counts once, so it has 3 rows and sits
    // at c, (3, 3).
    EXPECT_EQ(pts[0].extra["rows"], 2);
    EXPECT_EQ(pos(pts[0].sev, pts[0].lik), pos(2, 2));
    EXPECT_EQ(pts[1].ref, "REC-002");
    EXPECT_EQ(pts[1].extra["rows"], 3);
    EXPECT_EQ(pos(pts[1].sev, pts[1].lik), pos(3, 3));
    // Equal positions: the first row in worksheet order places the action.
    a->severity = 2;
    a->likelihood = 2;
    c->severity = 2;
    c->likelihood = 2;
    pts = actions(*st, "inherent");
    EXPECT_EQ(pos(pts[1].sev, pts[1].lik), pos(2, 2));
}

// Filtering comes before the choice of the worst row. With node 2 alone the action moves from
// severity 3 to 1, because hi no longer takes part.
TEST_F(Actions, FiltersChooseAmongPassingRowsOnly) {
    auto hi = consequence("hi", {3, 3, 3, 3});
    auto lo = consequence("lo", {1, 1, 1, 1});
    auto n1 = node(*st, "1", "hazop", {hi});
    auto n2 = node(*st, "2", "hazop", {lo});
    rec(*st, "REC-001", {hi, lo});
    EXPECT_EQ(actions(*st, "current")[0].sev, 3);
    auto pts = actions(*st, "current", {"", n2->id, ""});
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].sev, 1);
    EXPECT_EQ(pts[0].extra["rows"], 1);
    // When no linked row passes, the action has no point at all, not an unranked one.
    EXPECT_TRUE(actions(*st, "current", {"whatif", "", ""}).empty());
    (void)n1;
}

// The match on "actions" is exact and case-sensitive. Other text, "Actions" included, gives
// scenarios, as does leaving the argument out.
TEST_F(Actions, PointsDispatchOnWhat) {
    auto q = consequence("a", {1, 1, 1, 1});
    node(*st, "1", "hazop", {q});
    rec(*st, "REC-001", {q});
    EXPECT_EQ(points(*st, "inherent", "actions").at(0).kind, "action");
    EXPECT_EQ(points(*st, "inherent", "scenarios").at(0).kind, "scenario");
    EXPECT_EQ(points(*st, "inherent", "Actions").at(0).kind, "scenario");
    EXPECT_EQ(points(*st, "inherent").at(0).kind, "scenario");
    // Filters pass through by name.
    EXPECT_TRUE(points(*st, "inherent", "actions", {"hazid", "", ""}).empty());
}

}  // namespace

// ---------------------------------------------------------------- several states at once

namespace {

// Every field of every point, for comparing two lists of points.
QStringList described(const std::vector<Point>& pts) {
    // The level's address is part of the text, so two points with equal codes but different level
    // objects count as different. This works because both lists are built from the same study.
    QStringList out;
    for (const Point& p : pts)
        out << QStringList{p.kind, p.ref, p.text, p.obj_id, p.sev ? QString::number(*p.sev) : "-",
                           p.lik ? QString::number(*p.lik) : "-", p.level ? p.level->code : "null",
                           QString::number(quintptr(p.level.get())), QString::fromStdString(p.extra.dump())}
                   .join("|");
    return out;
}

// bare_points of several states at once against one state at a time, for
// every filter, for scenarios and actions, on `st`.
void expect_states_at_once_as_one_by_one(const Study& st) {
    std::vector<Filters> filters = {{}, {"hazop", "", ""}, {"whatif", "", ""}, {"", "", "Safety"},
                                    {"", "no-such-node", ""}};
    if (!st.nodes.empty()) filters.push_back({"", st.nodes.front()->id, ""});
    // The reversed pair checks that results follow the order asked for, not a fixed state order,
    // and the empty list must give an empty result.
    const std::vector<QStringList> state_lists = {
        {"inherent", "current", "residual"}, {"current"}, {"residual", "inherent"}, {}};
    for (const QString what : {"scenarios", "actions"})
        for (const Filters& f : filters)
            for (const QStringList& states : state_lists) {
                SCOPED_TRACE((what + " " + f.method + "/" + f.node_id + "/" + f.category + " " + states.join(","))
                                 .toStdString());
                const auto together = bare_points(st, states, what, f);
                // Stops here on a wrong size, since the loop below indexes together by the
                // positions in states.
                ASSERT_EQ(together.size(), size_t(states.size()));
                for (qsizetype i = 0; i < states.size(); ++i)
                    EXPECT_EQ(described(together[size_t(i)]), described(bare_points(st, states[i], what, f)));
            }
}

}  // namespace

// The rows cover the different residual paths: a has filled cells, one of them text; b has blank
// cells and a recommendation; c is unranked; d is in What-If, which has no set. REC-001 spans both
// methods, so its worst row can differ between states.
TEST(BarePoints, SeveralStatesAtOnceAsOneByOne) {
    auto st = make_study();
    add_set(st->config->layouts["hazop"], "res");
    auto a = consequence("a", {3, 3, 2, 1});
    auto b = consequence("b", {1, 2, 1, 1});
    auto c = consequence("c", {});
    auto d = consequence("d", {2, 3, 2, 2});
    a->category = "Safety";
    c->category = "Safety";
    a->custom["res_s"] = 1;
    a->custom["res_l"] = "2";
    node(*st, "1", "hazop", {a, b});
    node(*st, "2", "whatif", {c, d});
    rec(*st, "REC-001", {a, d});
    rec(*st, "REC-002", {b});
    rec(*st, "REC-003")->status = "Superseded";
    expect_states_at_once_as_one_by_one(*st);
    // The values in a's custom cells stay behind, but without the columns they no longer count.
    // The second run therefore compares the case where no row has a residual rank.
    st->config->layouts["hazop"].clear();   // no residual set
    expect_states_at_once_as_one_by_one(*st);
}

#ifdef HZN_HAVE_TESTKIT
// Repeats the comparison on a larger generated study, with several items and causes per node. It
// is built only where the test kit is available.
TEST(BarePoints, SeveralStatesAtOnceOnABuiltStudy) {
    auto st = hzn::testkit::build_study({.nodes = 3, .items = 2, .causes = 2, .consequences = 3, .recs = 12});
    expect_states_at_once_as_one_by_one(*st);
}
#endif
