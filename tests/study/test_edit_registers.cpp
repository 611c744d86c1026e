// Parking lot, assumptions and study statistics.
#include "hzn/risk.h"
#include "hzn/study.h"
#include "study/edit_fixture.h"

#include <gtest/gtest.h>

#if __has_include("support/builder.h")
#include "support/builder.h"
#endif

using namespace hzn;
using namespace edit_fixture;

namespace {

TEST(ParkCell, TrimsTheQuestionAndTakesTheNextReference) {
    auto s = make_study();
    auto old = std::make_shared<ParkingLotItem>();
    old->ref = "PL-004";
    s->parking_lot.push_back(old);
    // The counter agrees with the reference already in the list, so the next number is 5 whichever
    // of the two is consulted.
    s->counters->pl = 4;
    study::ParkOptions o;
    o.location = "Node 1 · HAZOP 1.1.1.a · Safeguards";
    o.snapshot = "PSV-1: Relief";
    o.node_id = "n1";
    o.raised_by = "Ann";
    o.session_id = "s1";
    // The blanks and the line break around the question must go, while the options are copied to
    // the item unchanged.
    auto p = study::park_cell(*s, "q1", "safeguards", "  Is the relief sized?\n ", o);
    EXPECT_EQ(p->ref, "PL-005");
    EXPECT_EQ(p->text, "Is the relief sized?");
    EXPECT_EQ(p->target_id, "q1");
    EXPECT_EQ(p->column, "safeguards");
    EXPECT_EQ(p->location, o.location);
    EXPECT_EQ(p->snapshot, o.snapshot);
    EXPECT_EQ(p->node_id, "n1");
    EXPECT_EQ(p->raised_by, "Ann");
    EXPECT_EQ(p->session_id, "s1");
    EXPECT_FALSE(p->closed);
    ASSERT_EQ(s->parking_lot.size(), 2u);
    // The returned pointer is the stored item itself, so a test can edit a parked item through it.
    EXPECT_EQ(s->parking_lot.back(), p);
    EXPECT_EQ(s->counters->pl, 5);

    // Leaving the options out is allowed: numbering goes on from the previous call and the
    // optional fields stay empty.
    auto bare = study::park_cell(*s, "q1", "text", "Why?");
    EXPECT_EQ(bare->ref, "PL-006");
    EXPECT_EQ(bare->location, "");
    EXPECT_EQ(bare->session_id, "");
}

TEST(Parked, OpenItemsOfARecordByColumn) {
    auto s = make_study();
    // Items are parked open, so closing one is a separate step on the returned pointer.
    auto add = [&](const QString& target, const QString& column, bool closed) {
        auto p = study::park_cell(*s, target, column, "q");
        p->closed = closed;
        return p;
    };
    auto a = add("q1", "text", false);
    auto b = add("q1", "", false);
    auto c = add("q1", "text", true);
    auto d = add("q2", "text", false);
    auto e = add("q1", "text", false);
    // Without a column the search covers the whole record, including b with its blank column. The
    // closed c and the other record's d drop out, and the rest keep the order in which they were
    // parked.
    EXPECT_EQ(study::parked(*s, "q1"), (List<ParkingLotItem>{a, b, e}));
    EXPECT_EQ(study::parked(*s, "q1", QString("text")), (List<ParkingLotItem>{a, e}));
    // An empty column is a filter of its own and matches b alone; it does not mean "any column".
    EXPECT_EQ(study::parked(*s, "q1", QString("")), (List<ParkingLotItem>{b}));
    // Record ids are compared with regard to case.
    EXPECT_TRUE(study::parked(*s, "Q1").empty());
    EXPECT_EQ(s->parking_lot.size(), 5u);
    (void)c;
    (void)d;
}

TEST(AddAssumption, KeepsTheTextAsGiven) {
    auto s = make_study();
    auto a = study::add_assumption(*s);
    EXPECT_EQ(a->ref, "ASM-001");
    EXPECT_EQ(a->text, "");
    // Unlike a parked question, an assumption keeps its surrounding blanks.
    auto b = study::add_assumption(*s, "  Cooling water is available  ");
    EXPECT_EQ(b->ref, "ASM-002");
    EXPECT_EQ(b->text, "  Cooling water is available  ");
    EXPECT_EQ(s->assumptions, (List<Assumption>{a, b}));
    // The expected status is read from a fresh record, so the test follows the model's default
    // instead of repeating it.
    EXPECT_EQ(b->status, Assumption().status);
}

// ----------------------------------------------------------------------- statistics

// Some cell of the matrix that resolves to a level.
Ptr<RiskLevel> find_level(const RiskMatrix& m, int& sev, int& lik) {
    // Stops at the first cell that has a level, going through the likelihoods of one severity
    // before the next. The outputs are written just on success, so callers must check the result
    // before using them.
    for (const auto& sv : m.severities)
        for (const auto& lk : m.likelihoods)
            if (auto lv = risk::level_for(m, sv->rank, lk->rank)) {
                sev = sv->rank;
                lik = lk->rank;
                return lv;
            }
    return nullptr;
}

TEST(Statistics, EmptyStudyListsEveryLevelAtZero) {
    auto s = make_study();
    s->risk_matrix = risk::example_matrix();
    auto st = study::statistics(*s);
    auto j = st.to_json();
    // Keys are collected in iteration order, so the comparison fixes their order as well as their
    // names.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"nodes", "items", "causes", "consequences", "safeguards",
                                               "recommendations", "recs_open", "lopa", "loc_rows", "risk_unmitigated",
                                               "risk_mitigated"}));
    for (const char* k : {"nodes", "items", "causes", "consequences", "safeguards", "recommendations", "recs_open",
                          "lopa", "loc_rows"})
        EXPECT_EQ(j[k], 0) << k;
    // Levels may share a label and statistics keeps one entry per label, so the expected list
    // skips repeats but keeps the order of the matrix.
    QStringList labels;
    for (const auto& lv : s->risk_matrix->levels)
        if (!labels.contains(lv->label)) labels << lv->label;
    // With no labels the loop below would check nothing and still pass.
    ASSERT_FALSE(labels.isEmpty());
    ASSERT_EQ(st.risk_unmitigated.size(), std::size_t(labels.size()));
    for (std::size_t i = 0; i < st.risk_unmitigated.size(); ++i) {
        EXPECT_EQ(st.risk_unmitigated[i].first, labels[qsizetype(i)]);
        EXPECT_EQ(st.risk_unmitigated[i].second, 0);
        EXPECT_EQ(st.risk_mitigated[i].second, 0);
    }
}

TEST(Statistics, CountsWhatTheStudyHolds) {
    // Safeguards are counted per record, not per distinct text: 2 + 1 + 0 gives 3 although "x"
    // occurs twice.
    auto q1 = cq("a", {sg("x"), sg("y")});
    auto q2 = cq("b", {sg("x")});
    auto q3 = cq("c");
    q2->loss_of_containment = true;
    // Items without causes, a cause without rows and methods other than HAZOP are included on
    // purpose, since they count too: 4 items and 3 causes.
    auto s = make_study({node({item("i1", {cause("c1", {q1, q2}), cause("no rows")}), item("no causes")}),
                    node({item("w", {cause("c3", {q3})}, "whatif"), item("h", {}, "hazid")})});
    s->risk_matrix = risk::example_matrix();
    int sev = 0, lik = 0;
    auto level = find_level(*s->risk_matrix, sev, lik);
    ASSERT_TRUE(level);
    q1->severity = sev;
    q1->likelihood = lik;   // ranked before safeguards only
    q3->severity = sev;
    // q1 and q3 have a level before safeguards and q3 alone has one after them, which gives 2 and
    // 1 below. q2 is never ranked and adds to neither.
    q3->likelihood = lik;
    q3->severity_m = sev;
    q3->likelihood_m = lik;
    for (const char* status : {"Open", "In progress", "open", "Closed"}) {
        auto r = std::make_shared<Recommendation>();
        r->status = status;
        s->recommendations.push_back(r);
    }
    // The second scenario names no row but still counts.
    s->lopa = {scenario("LOPA-001", q1->id), scenario("LOPA-002")};

    auto st = study::statistics(*s);
    EXPECT_EQ(st.nodes, 2);
    EXPECT_EQ(st.items, 4);
    EXPECT_EQ(st.causes, 3);
    EXPECT_EQ(st.consequences, 3);
    EXPECT_EQ(st.safeguards, 3);
    EXPECT_EQ(st.recommendations, 4);
    EXPECT_EQ(st.recs_open, 2);
    EXPECT_EQ(st.lopa, 2);
    EXPECT_EQ(st.loc_rows, 1);
    // Returns -1 for a label that is absent, so a missing entry cannot pass for a count of zero.
    auto count = [](const std::vector<std::pair<QString, int>>& m, const QString& label) {
        for (const auto& [l, n] : m)
            if (l == label) return n;
        return -1;
    };
    EXPECT_EQ(count(st.risk_unmitigated, level->label), 2);
    EXPECT_EQ(count(st.risk_mitigated, level->label), 1);
    EXPECT_EQ(st.to_json()["risk_unmitigated"][level->label.toStdString()], 2);
}

TEST(Statistics, LevelsSharingALabelShareAnEntry) {
    auto s = make_study();
    s->risk_matrix = risk::example_matrix();
    ASSERT_GE(s->risk_matrix->levels.size(), 2u);
    // Two levels now share one label, so their entries merge and the list is one shorter than the
    // list of levels.
    s->risk_matrix->levels[1]->label = s->risk_matrix->levels[0]->label;
    auto st = study::statistics(*s);
    EXPECT_EQ(st.risk_unmitigated.size(), s->risk_matrix->levels.size() - 1);
}

#if __has_include("support/builder.h")
TEST(Statistics, AgreeWithTheRowsOfABuiltStudy) {
    testkit::BuildSpec plan;
    plan.nodes = 3;
    plan.items = 3;
    plan.causes = 2;
    plan.consequences = 3;
    plan.safeguards = 2;
    auto s = testkit::build_study(plan);
    auto st = study::statistics(*s);
    // Recounts everything from the row list, as a second route to the figures that statistics
    // reports.
    int rows = 0, sgs = 0, loc = 0, ranked = 0, ranked_m = 0;
    for (const auto& row : study::rows(*s)) {
        ++rows;
        sgs += int(row.consequence->safeguards.size());
        loc += row.consequence->loss_of_containment ? 1 : 0;
        // A row is ranked when its severity and likelihood resolve to a level; the pair after
        // safeguards is judged separately.
        if (risk::level_for(*s->risk_matrix, row.consequence->severity, row.consequence->likelihood)) ++ranked;
        if (risk::level_for(*s->risk_matrix, row.consequence->severity_m, row.consequence->likelihood_m)) ++ranked_m;
    }
    EXPECT_EQ(rows, testkit::row_count(plan));
    EXPECT_EQ(st.consequences, rows);
    EXPECT_EQ(st.safeguards, sgs);
    EXPECT_EQ(st.loc_rows, loc);
    EXPECT_EQ(st.nodes, 3);
    // The plan's numbers are per parent: 3 nodes with 3 items make 9, and 2 causes for each of
    // those make 18.
    EXPECT_EQ(st.items, 9);
    EXPECT_EQ(st.causes, 18);
    int un = 0, mit = 0;
    // Summed over the labels, the counts must equal the ranked rows, so no ranked row is lost or
    // counted twice.
    for (const auto& [l, n] : st.risk_unmitigated) un += n;
    for (const auto& [l, n] : st.risk_mitigated) mit += n;
    EXPECT_EQ(un, ranked);
    EXPECT_EQ(mit, ranked_m);
    EXPECT_EQ(st.recommendations, int(s->recommendations.size()));
    EXPECT_EQ(st.lopa, int(s->lopa.size()));
}
#endif

}  // namespace
