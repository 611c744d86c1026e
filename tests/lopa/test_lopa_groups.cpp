// Impact-event groups: keys, grouping order, summed results and gaps.
#include "lopa_fixtures.h"

#include "core/numbers.h"

#include <algorithm>
#include <random>

using namespace lopa_test;
namespace L = hzn::lopa;

namespace {

// Makes a row with no protection layers of its own. A target of nullopt clears the row's own
// target, but one can still come from the matrix through the severity, so tests that want no
// target clear the severity as well.
Ptr<LopaScenario> row(const QString& ref, const QString& group, std::optional<double> ief,
                      std::optional<double> target = 1e-4) {
    auto lp = scenario(ief, 4);
    lp->ref = ref;
    lp->group = group;
    lp->target_per_yr = target;
    return lp;
}

// The key is the first non-empty text of group, consequence text and ref, so the test fills one
// object from the lowest priority to the highest. Emptiness is judged before trimming.
TEST(LopaGroupKey, FallsBackAndTrims) {
    LopaScenario lp;
    lp.ref = "LOPA-001";
    EXPECT_EQ(L::group_key(lp), "LOPA-001");
    lp.consequence_text = " Fire at pump ";
    EXPECT_EQ(L::group_key(lp), "Fire at pump");
    lp.group = "  Pool fire ";
    EXPECT_EQ(L::group_key(lp), "Pool fire");
    lp.group = "   ";   // not empty: taken, and trimmed to nothing
    EXPECT_EQ(L::group_key(lp), "");
}

TEST(LopaGroups, GroupingOrderAndKeys) {
    Study study;
    study.risk_matrix = matrix();
    EXPECT_TRUE(L::groups(study).empty());

    // Groups come out in the order of their first row, not sorted: c joins a's group at index 0
    // although b lies between them.
    auto a = row("LOPA-001", "Pool fire", 1e-5);
    auto b = row("LOPA-002", "pool fire", 1e-5);      // other case: other group
    auto c = row("LOPA-003", " Pool fire  ", 1e-5);   // same after trimming
    // Rows without a group name still add up when their consequence text agrees, as d and e do. f
    // has neither text and stands alone under its ref.
    auto d = row("LOPA-004", "", 1e-5);
    d->consequence_text = "Overpressure";
    auto e = row("LOPA-005", "", 1e-5);
    e->consequence_text = "Overpressure";
    auto f = row("LOPA-006", "", 1e-5);
    study.lopa = {a, b, c, d, e, f};

    const auto gs = L::groups(study);
    ASSERT_EQ(gs.size(), 4u);
    EXPECT_EQ(gs[0].key, "Pool fire");
    EXPECT_EQ(gs[0].rows, (List<LopaScenario>{a, c}));
    EXPECT_EQ(gs[1].key, "pool fire");
    EXPECT_EQ(gs[2].key, "Overpressure");
    EXPECT_EQ(gs[2].rows, (List<LopaScenario>{d, e}));
    EXPECT_EQ(gs[3].key, "LOPA-006");
    ASSERT_TRUE(gs[0].iel);
    EXPECT_DOUBLE_EQ(*gs[0].iel, 2e-5);
}

// Worked through: the frequencies add up to 2e-4, the stricter target is 1e-5, so the ratio is 20
// and the required PFD is 1/20 = 0.05. A ratio above 10 and up to 100 reads as SIL 1.
TEST(LopaGroups, StrictestTargetAndRequiredPfd) {
    auto m = matrix();
    auto a = row("A", "G", 1e-4, 1e-4);
    auto b = row("B", "G", 1e-4, 1e-5);
    // The two lists run in parallel: the result at an index must be the evaluation of the row at
    // the same index.
    const L::GroupResult g = L::group_result("G", {a, b}, {L::evaluate(*a, *m), L::evaluate(*b, *m)});
    EXPECT_DOUBLE_EQ(*g.target, 1e-5);
    EXPECT_DOUBLE_EQ(*g.iel, 2e-4);
    EXPECT_DOUBLE_EQ(*g.ratio, 20);
    EXPECT_EQ(g.meets, false);
    EXPECT_DOUBLE_EQ(*g.required_pfd, 0.05);
    EXPECT_EQ(g.result, "SIL 1");
    EXPECT_TRUE(g.gaps.isEmpty());
    EXPECT_FALSE(g.bound());
}

TEST(LopaGroups, SumEqualToTargetMeets) {
    auto m = matrix();
    // 0.25 and 0.75 are exact in binary, so the sum is exactly 1.0 and the ratio can be compared
    // without a tolerance. It shows that the limit itself counts as met.
    auto a = row("A", "G", 0.25, 1.0);
    auto b = row("B", "G", 0.75, 1.0);
    const L::GroupResult g = L::group_result("G", {a, b}, {L::evaluate(*a, *m), L::evaluate(*b, *m)});
    EXPECT_EQ(*g.ratio, 1.0);
    EXPECT_EQ(g.meets, true);
    EXPECT_FALSE(g.required_pfd);
    EXPECT_EQ(g.result, "Target met");
}

TEST(LopaGroups, RowWithoutFrequencyMakesTheGroupIncomplete) {
    auto m = matrix();
    auto a = row("LOPA-001", "G", std::nullopt);
    auto b = row("LOPA-002", "G", 1e-6);
    b->modifiers.push_back(prob("Ignition", std::nullopt));
    const L::GroupResult g = L::group_result("G", {a, b}, {L::evaluate(*a, *m), L::evaluate(*b, *m)});
    // One row without a frequency withholds the whole sum, since b's 1e-6 alone would understate
    // the event.
    EXPECT_FALSE(g.iel);
    EXPECT_FALSE(g.ratio);
    EXPECT_EQ(g.result, "Incomplete");
    EXPECT_EQ(g.gaps, QStringList{"LOPA-001: no mitigated frequency"});
    // b's modifier without a value is not listed: with no sum there is nothing for that gap to
    // bound.
    EXPECT_TRUE(g.data_gaps.isEmpty());
    EXPECT_FALSE(g.bound());
}

TEST(LopaGroups, RowWithoutTargetIsNotAssessable) {
    auto m = matrix();
    auto a = row("LOPA-001", "G", 1e-6, 1e-4);
    // b keeps its severity, so a recorded target of 0 is reported as invalid and not replaced by
    // one from the matrix.
    auto b = row("", "G", 1e-6, 0.0);   // unusable target
    b->initiating_event = "Pump seal leak";
    auto c = row("", "G", 1e-6, std::nullopt);
    c->severity = std::nullopt;   // no TMEL either
    const L::GroupResult g =
        L::group_result("G", {a, b, c}, {L::evaluate(*a, *m), L::evaluate(*b, *m), L::evaluate(*c, *m)});
    EXPECT_TRUE(g.iel);
    EXPECT_FALSE(g.ratio);
    EXPECT_FALSE(g.meets);
    // The strictest valid target is still given, but no ratio is formed from it while other rows
    // lack one.
    EXPECT_EQ(*g.target, 1e-4);
    EXPECT_EQ(g.result, "Not assessable (no target)");
    // A row is named by its ref, then by its initiating event, and as "(row)" when both are empty.
    EXPECT_EQ(g.gaps, QStringList({"Pump seal leak: no valid target", "(row): no valid target"}));
}

TEST(LopaGroups, BoundGroupNamesTheRowsGaps) {
    auto m = matrix();
    auto a = row("LOPA-001", "G", 1e-7);
    a->enabling.push_back(prob("Winter", std::nullopt));
    auto b = row("LOPA-002", "G", 1e-7);
    // The sum of 2e-7 is well under 1e-4 even without credit for the enabling condition, so the
    // target is met, but the verdict carries the bound note.
    const L::GroupResult g = L::group_result("G", {a, b}, {L::evaluate(*a, *m), L::evaluate(*b, *m)});
    EXPECT_EQ(g.result, "Target met (bound; data gaps)");
    EXPECT_TRUE(g.bound());
    EXPECT_EQ(g.data_gaps, QStringList{"LOPA-001: Enabling condition 'Winter' has no probability in (0, 1]"});
}

TEST(LopaGroups, BothGapsOfOneRowInOrder) {
    auto m = matrix();
    auto a = row("", "G", std::nullopt, std::nullopt);
    a->severity = std::nullopt;
    const L::GroupResult g = L::group_result("G", {a}, {L::evaluate(*a, *m)});
    EXPECT_EQ(g.gaps, QStringList({"(row): no mitigated frequency", "(row): no valid target"}));
}

TEST(LopaGroups, EmptyGroup) {
    // Without rows the sum is absent, not 0, because 0 would pass as meeting a target. No gap is
    // listed as there is no row to name.
    const L::GroupResult g = L::group_result("G", {}, {});
    EXPECT_FALSE(g.iel);
    EXPECT_FALSE(g.target);
    EXPECT_FALSE(g.ratio);
    EXPECT_EQ(g.result, "Incomplete");
    EXPECT_TRUE(g.gaps.isEmpty());
    EXPECT_TRUE(g.data_gaps.isEmpty());
}

TEST(LopaGroups, SumDoesNotDependOnRowOrder) {
    // Frequencies whose naive left-to-right sums differ with the order.
    auto m = matrix();
    // Doubles just above 1.0 are about 2.2e-16 apart, so 1e-16 added to 1.0 is rounded away. Four
    // of them added together first make 4e-16, which does change the sum.
    const std::vector<double> freqs = {1.0, 1e-16, 1e-16, 1e-16, 1e-16, 3e-9, 7e-13, 0.1, 0.2, 0.3, 1e-17};
    List<LopaScenario> rows;
    std::vector<L::LopaResult> results;
    for (double f : freqs) {
        rows.push_back(row("R", "G", f, 10.0));
        results.push_back(L::evaluate(*rows.back(), *m));
    }
    const double reference = *L::group_result("G", rows, results).iel;
    std::mt19937 rng(7);
    std::vector<size_t> idx(freqs.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    for (int round = 0; round < 20; ++round) {
        std::shuffle(idx.begin(), idx.end(), rng);
        List<LopaScenario> r2;
        std::vector<L::LopaResult> res2;
        for (size_t i : idx) {
            // Rows and results are permuted by the same index to stay paired. The evaluations are
            // reused, so the order of adding is the one thing that varies.
            r2.push_back(rows[i]);
            res2.push_back(results[i]);
        }
        EXPECT_EQ(*L::group_result("G", r2, res2).iel, reference);
    }
    EXPECT_EQ(reference, hzn::num::fsum(freqs));
}

}  // namespace
