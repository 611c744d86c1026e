// Computed frequencies and ratios against their limits: a value equal to its
// limit in decimal arithmetic but a few units of the last binary place above
// it meets the limit; a value above it by more than the margin does not.
#include "lopa_fixtures.h"
#include "hzn/risk.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace lopa_test;
namespace L = hzn::lopa;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(LopaLimits, AtMostCountsTwelveSignificantDigits) {
    struct Case {
        double value, limit;
        bool at_most;
    };
    const Case cases[] = {
        {1.0, 1.0, true},
        {0.5, 1.0, true},
        {1.0000000000000002, 1.0, true},       // 0.1 x 0.1 x 0.01 x 0.01 / 1e-6
        {1.0000000000005, 1.0, true},          // inside the margin
        {1.000000000002, 1.0, false},          // beyond it
        {1.000000001, 1.0, false},
        {10.000000000000002, 10.0, true},
        {10.00000001, 10.0, false},
        {10000.000000000002, 10000.0, true},
        {10000.0001, 10000.0, false},
        {1.0000000000000002e-6, 1e-6, true},   // the margin is relative: a frequency and its target
        {1.00000001e-6, 1e-6, false},
        {0.0, 1.0, true},
        {NaN, 1.0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(L::at_most(c.value, c.limit), c.at_most) << c.value << " <= " << c.limit;
    // The limit the workbook writes is the one the engine compares with.
    for (double limit : {1.0, 10.0, 100.0, 1000.0, 10000.0}) {
        EXPECT_TRUE(L::at_most(L::limit_with_margin(limit), limit)) << limit;
        EXPECT_FALSE(L::at_most(std::nextafter(L::limit_with_margin(limit), 1e300), limit)) << limit;
        EXPECT_NEAR(L::limit_with_margin(limit), limit * (1 + L::LIMIT_MARGIN), limit * 1e-15);
    }
}

// One scenario whose decimal ratio is exactly a band limit.
struct Scenario {
    const char* what;
    double ief;
    std::vector<double> enabling, modifiers, pfds;
    double target;
    double limit;             // the ratio in decimal arithmetic
    const char* at_limit;     // short result text at the limit
    const char* above;        // and with the target lowered by one part in a billion
};

Ptr<LopaScenario> build(const Scenario& c, double target) {
    auto lp = scenario(c.ief, 5);
    for (double v : c.enabling) lp->enabling.push_back(prob("Enabling", v));
    for (double v : c.modifiers) lp->modifiers.push_back(prob("Modifier", v));
    int n = 0;
    for (double v : c.pfds) lp->ipls.push_back(ipl("IPL " + QString::number(++n), v));
    lp->target_per_yr = target;
    return lp;
}

TEST(LopaLimits, ScenariosEqualToABandLimitInDecimals) {
    const Scenario cases[] = {
        {"three PFDs against the target", 0.1, {}, {}, {0.1, 0.01, 0.01}, 1e-6, 1, "Target met", "RRF \u2264 10"},
        {"IEF x enabling x modifier", 0.9, {0.1}, {0.1}, {}, 0.009, 1, "Target met", "RRF \u2264 10"},
        {"ratio 10", 0.1, {}, {}, {0.1}, 1e-3, 10, "RRF \u2264 10", "SIL 1"},
        {"ratio 100", 0.1, {}, {}, {0.1}, 1e-4, 100, "SIL 1", "SIL 2"},
        {"ratio 1000", 0.1, {}, {}, {0.1}, 1e-5, 1000, "SIL 2", "SIL 3"},
        {"ratio 10000", 0.1, {}, {}, {0.1}, 1e-6, 10000, "SIL 3", "Beyond SIL 3"},
    };
    auto m = matrix();
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.what);
        const L::LopaResult at = L::evaluate(*build(c, c.target), *m);
        ASSERT_TRUE(at.ratio);
        ASSERT_GT(*at.ratio, c.limit) << "the case must be inexact in binary to show anything";
        EXPECT_EQ(L::verdict(at.meets, at.ratio, at.bound()), QString::fromUtf8(c.at_limit));
        EXPECT_EQ(at.meets, c.limit == 1);
        EXPECT_EQ(at.sil_needed, L::sil_for_rrf(c.limit));

        const L::LopaResult above = L::evaluate(*build(c, c.target / (1 + 1e-9)), *m);
        EXPECT_EQ(above.meets, false);
        EXPECT_EQ(L::verdict(above.meets, above.ratio, above.bound()), QString::fromUtf8(c.above));
    }
}

// The scenario of the example matrix's most severe consequence, the target
// taken from the matrix.
TEST(LopaLimits, TheMatrixTargetOfSeverityFiveIsMetExactly) {
    auto m = hzn::risk::example_matrix();
    auto lp = scenario(0.1, 5);
    for (double pfd : {0.1, 0.01, 0.01}) lp->ipls.push_back(ipl("IPL", pfd));
    const L::LopaResult r = L::evaluate(*lp, *m);
    ASSERT_TRUE(r.target);
    EXPECT_EQ(*r.target, 1e-6);
    ASSERT_TRUE(r.mitigated);
    EXPECT_GT(*r.mitigated, *r.target);
    EXPECT_EQ(r.meets, true);
    EXPECT_EQ(r.sil_needed, "None: target met");
    EXPECT_EQ(L::verdict(r.meets, r.ratio, r.bound(), true, r.mitigated), "Target met");
}

// Impact events: the sum of several scenarios against the strictest target.
TEST(LopaLimits, GroupSumsEqualToTheirLimit) {
    struct Case {
        const char* what;
        std::vector<double> iefs;
        double target;
        double limit;
        const char* at_limit;   // group result (long form)
        const char* above;
    };
    const Case cases[] = {
        {"0.1 + 0.2 against 0.3", {0.1, 0.2}, 0.3, 1, "Target met",
         "RRF \u2264 10: a further non-SIL IPL (PFD 0.1) or SIL 1 SIF closes the gap"},
        {"0.1 + 0.2 against 0.03: a required PFD of 0.1", {0.1, 0.2}, 0.03, 10,
         "RRF \u2264 10: a further non-SIL IPL (PFD 0.1) or SIL 1 SIF closes the gap", "SIL 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool lowered : {false, true}) {
            const double target = lowered ? c.target / (1 + 1e-9) : c.target;
            hzn::model::List<LopaScenario> rows;
            std::vector<L::LopaResult> results;
            for (double ief : c.iefs) {
                auto lp = scenario(ief);
                lp->group = "Overfill";
                lp->target_per_yr = target;
                rows.push_back(lp);
                results.push_back(L::evaluate(*lp, *matrix()));
            }
            const L::GroupResult g = L::group_result("Overfill", rows, results);
            ASSERT_TRUE(g.ratio);
            if (!lowered) {
                ASSERT_GT(*g.ratio, c.limit) << "the case must be inexact in binary to show anything";
                EXPECT_EQ(g.result, QString::fromUtf8(c.at_limit));
                EXPECT_EQ(g.meets, c.limit == 1);
                if (c.limit == 1) {
                    EXPECT_FALSE(g.required_pfd) << "a ratio of 1 needs no further protection";
                } else {
                    ASSERT_TRUE(g.required_pfd);
                    EXPECT_NEAR(*g.required_pfd, 1 / c.limit, 1e-15);
                }
            } else {
                EXPECT_EQ(g.meets, false);
                EXPECT_EQ(g.result, QString::fromUtf8(c.above));
                ASSERT_TRUE(g.required_pfd);
            }
        }
    }
}

}  // namespace
