// Evaluation of one LOPA scenario, result texts and SIL bands.
#include "lopa_fixtures.h"

#include <cmath>
#include <limits>

using namespace lopa_test;
namespace L = hzn::lopa;

namespace {

const double INF = std::numeric_limits<double>::infinity();
// NaN compares false with everything, so a range test written as "reject if v <= 0 or v > 1" would
// let it through. The tests below use it to hold the checks to the safe form.
const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(LopaEvaluate, PublishedWorkedExample) {
    // IEF 0.1/yr, enabling 0.5, modifier 0.5, IPLs 0.1 and 0.01 -> 2.5e-5/yr.
    auto lp = scenario(0.1, 4);
    lp->enabling.push_back(prob("Time at risk", 0.5));
    lp->modifiers.push_back(prob("Occupancy", 0.5));
    lp->ipls.push_back(ipl("BPCS loop", 0.1, true, "BPCS control"));
    lp->ipls.push_back(ipl("SIF", 0.01, true, "SIF / SIS"));
    auto m = matrix();
    // The factors multiply in groups: 0.5 for the enabling condition, 0.5 for the modifier and 0.1
    // x 0.01 = 0.001 for the IPLs. Against the matrix target of 1e-4, 2.5e-5 gives a ratio of
    // 0.25, so the target is met.
    const L::LopaResult r = L::evaluate(*lp, *m);
    EXPECT_DOUBLE_EQ(r.enabling, 0.5);
    EXPECT_DOUBLE_EQ(r.modifiers, 0.5);
    EXPECT_DOUBLE_EQ(r.ipl_product, 0.001);
    ASSERT_TRUE(r.mitigated);
    // The product of several decimals carries rounding error, so it is compared within a tolerance
    // far smaller than the value itself.
    EXPECT_NEAR(*r.mitigated, 2.5e-5, 1e-18);
    EXPECT_EQ(r.credited, QStringList({"BPCS loop", "SIF"}));
    EXPECT_TRUE(r.not_credited.isEmpty());
    ASSERT_TRUE(r.target);
    EXPECT_DOUBLE_EQ(*r.target, 1e-4);
    // The source text tells the reader where the target came from. The scenario sets none of its
    // own here, so the matrix row for its severity is used.
    EXPECT_EQ(r.target_source, "matrix TMEL for severity 4");
    ASSERT_TRUE(r.ratio);
    EXPECT_NEAR(*r.ratio, 0.25, 1e-12);
    // meets is optional, so comparing it with true also requires that it has a value.
    EXPECT_EQ(r.meets, true);
    EXPECT_EQ(r.sil_needed, "None: target met");
    EXPECT_TRUE(r.complete());
    EXPECT_FALSE(r.bound());
    EXPECT_TRUE(r.assessable());
    EXPECT_TRUE(r.warnings.isEmpty());
    EXPECT_EQ(L::verdict(r.meets, r.ratio, r.bound()), "Target met");
    // The stored scenario is untouched.
    EXPECT_EQ(lp->ipls.size(), 2u);
    EXPECT_EQ(*lp->ief_per_yr, 0.1);
}

TEST(LopaEvaluate, MissingIefLeavesNoFrequency) {
    auto lp = scenario(std::nullopt);
    lp->enabling.push_back(prob("", std::nullopt));
    auto m = matrix();
    const L::LopaResult r = L::evaluate(*lp, *m);
    // The first entry is checked only after the list is known to be non-empty, as first() on an
    // empty list is not allowed.
    ASSERT_FALSE(r.missing.isEmpty());
    EXPECT_EQ(r.missing.first(), "Initiating event frequency");
    // Evaluation does not stop at the missing frequency. The enabling condition is still examined,
    // so the user sees both gaps at once.
    EXPECT_EQ(r.factor_gaps, QStringList({"Initiating event frequency",
                                          "Enabling condition '(unnamed)' has no probability in (0, 1]"}));
    EXPECT_FALSE(r.mitigated);
    EXPECT_FALSE(r.ratio);
    // This checks that meets has no value, not that it is false: without a frequency there is no
    // answer either way.
    EXPECT_FALSE(r.meets);
    EXPECT_FALSE(r.complete());
    // Factor gaps alone do not make a bound. There must also be a computed frequency to be the
    // bound, and here there is none.
    EXPECT_FALSE(r.bound());
    EXPECT_FALSE(r.assessable());
    // Neither a ratio nor a frequency exists, so the verdict is "Incomplete". The no-target text
    // is kept for scenarios that do have a frequency.
    EXPECT_EQ(L::verdict(r.meets, r.ratio, r.bound(), true, r.mitigated), "Incomplete");
}

TEST(LopaEvaluate, UnusableIefIsAGap) {
    auto m = matrix();
    // Infinity passes a plain "greater than 0" test and NaN fails every comparison, so both a
    // finiteness check and a sign check are needed.
    for (double v : {0.0, -1.0, INF, NaN}) {
        auto lp = scenario(v);
        const L::LopaResult r = L::evaluate(*lp, *m);
        EXPECT_EQ(r.factor_gaps, QStringList{"Initiating event frequency must be a finite number greater than 0"}) << v;
        EXPECT_FALSE(r.mitigated) << v;
        // Only the presence of the value is checked, because NaN would not compare equal to
        // itself.
        ASSERT_TRUE(r.ief) << v;   // kept exactly as stored
        EXPECT_FALSE(r.bound());
    }
}

TEST(LopaEvaluate, IefAboveTenWarnsButStillCounts) {
    auto m = matrix();
    // The limit itself is allowed: 10.0 gives no warning and 10.5 does. The warning only asks for
    // confirmation, so the frequency is still calculated from 10.5.
    EXPECT_TRUE(L::evaluate(*scenario(10.0), *m).warnings.isEmpty());
    const L::LopaResult r = L::evaluate(*scenario(10.5), *m);
    EXPECT_EQ(r.warnings,
              QStringList{"IEF above 10 /yr: confirm this is a demand frequency, not a count per operation"});
    ASSERT_TRUE(r.mitigated);
    EXPECT_EQ(*r.mitigated, 10.5);
}

TEST(LopaEvaluate, NoFactorsGivesIefAsFrequency) {
    auto m = matrix();
    // An empty group must count as 1. Starting a product from 0 or leaving it unset would wipe out
    // the frequency, whereas here 0.2 x 1 x 1 x 1 stays exactly 0.2.
    const L::LopaResult r = L::evaluate(*scenario(0.2), *m);
    EXPECT_EQ(r.enabling, 1.0);
    EXPECT_EQ(r.modifiers, 1.0);
    EXPECT_EQ(r.ipl_product, 1.0);
    EXPECT_EQ(*r.mitigated, 0.2);
}

TEST(LopaEvaluate, UnusableFactorsAreSkippedAndMakeABound) {
    auto m = matrix();
    // Zero, a number above 1 and an unset value must all be treated alike: skipped and reported,
    // never multiplied in.
    for (std::optional<double> bad : {std::optional<double>(0.0), std::optional<double>(1.5), std::optional<double>()}) {
        auto lp = scenario(0.1);
        lp->enabling.push_back(prob("Winter", bad));
        lp->modifiers.push_back(prob("", bad));
        lp->modifiers.push_back(prob("Ignition", 0.1));
        const L::LopaResult r = L::evaluate(*lp, *m);
        EXPECT_EQ(r.factor_gaps, QStringList({"Enabling condition 'Winter' has no probability in (0, 1]",
                                              "Conditional modifier '(unnamed)' has no probability in (0, 1]"}));
        EXPECT_EQ(r.enabling, 1.0);
        EXPECT_DOUBLE_EQ(r.modifiers, 0.1);
        // The skipped factors count as 1, so 0.1 x 1 x 0.1 = 0.01. Any valid probability filled in
        // later could only keep or lower that figure, which is why the result is called a bound.
        EXPECT_DOUBLE_EQ(*r.mitigated, 0.01);
        EXPECT_TRUE(r.bound());
    }
    auto lp = scenario(0.1);
    // 1 belongs to the valid range, so a condition that is always present is no gap and leaves the
    // frequency at 0.1.
    lp->enabling.push_back(prob("Always", 1.0));
    const L::LopaResult r = L::evaluate(*lp, *m);
    EXPECT_TRUE(r.factor_gaps.isEmpty());
    EXPECT_EQ(*r.mitigated, 0.1);
}

TEST(LopaEvaluate, IplsFailingTheCreditRuleAreListedNotMultiplied) {
    auto lp = scenario(0.1);
    // The two IPLs fail for different reasons: the first has a PFD but is not confirmed as
    // independent, the second is confirmed but has no PFD. Each reason gets its own text.
    lp->ipls.push_back(ipl("LAH-101", 0.1, false));
    lp->ipls.push_back(ipl("", std::nullopt, true));
    auto m = matrix();
    const L::LopaResult r = L::evaluate(*lp, *m);
    EXPECT_EQ(r.not_credited,
              QStringList({"LAH-101: not confirmed as independent, specific, auditable", "(unnamed IPL): no PFD in (0, 1]"}));
    EXPECT_TRUE(r.credited.isEmpty());
    EXPECT_EQ(r.ipl_product, 1.0);
    EXPECT_EQ(*r.mitigated, 0.1);
    // Unlike an unusable probability, an IPL without credit is no data gap. Giving it no credit is
    // a finished decision, so the result is complete and not a bound.
    EXPECT_FALSE(r.bound());
    EXPECT_TRUE(r.complete());
}

TEST(LopaEvaluate, VeryLowPfdWarns) {
    auto m = matrix();
    auto lp = scenario(0.1);
    // 1e-5 is the limit and still passes. Once SIS-2 is added at 9e-6, only that IPL is named,
    // although both are credited.
    lp->ipls.push_back(ipl("SIS-1", 1e-5));
    EXPECT_TRUE(L::evaluate(*lp, *m).warnings.isEmpty());
    lp->ipls.push_back(ipl("SIS-2", 9e-6));
    EXPECT_EQ(L::evaluate(*lp, *m).warnings,
              QStringList{"SIS-2: PFD 9e-06 is below 1e-5, beyond what a single IPL can normally claim"});
}

TEST(LopaEvaluate, MoreThanOneCreditedBpcsWarnsOnce) {
    const QString warning =
        "More than one BPCS IPL credited: CCPS guidance allows this only where the loops are fully independent";
    auto m = matrix();
    struct Case {
        const char* name;
        QString type2, slot2;
        bool qualified2;
        bool warns;
    } cases[] = {
        {"two by type", "BPCS control", "", true, true},
        {"second not credited", "BPCS control", "", false, false},
        {"second by its column", "Control loop", "f_bpcs", true, true},
        {"second elsewhere", "Control loop", "f_addl", true, false},
    };
    for (const Case& c : cases) {
        auto lp = scenario(0.1);
        // TIC-1 is a BPCS loop in every case, by type and by column, so the warning depends on
        // TIC-2 alone. TIC-3 has the BPCS type but is not qualified, and must not count.
        lp->ipls.push_back(ipl("TIC-1", 0.1, true, "BPCS control", "f_bpcs"));
        lp->ipls.push_back(ipl("TIC-2", 0.1, c.qualified2, c.type2, c.slot2));
        lp->ipls.push_back(ipl("TIC-3", 0.1, false, "BPCS control"));
        const QStringList w = L::evaluate(*lp, *m).warnings;
        // A credited IPL counts as BPCS through its type or through the f_bpcs column. "Control
        // loop" therefore counts under f_bpcs but not under f_addl.
        EXPECT_EQ(w.count(warning), c.warns ? 1 : 0) << c.name;
    }
}

TEST(LopaEvaluate, WarningsComeInStepOrder) {
    auto lp = scenario(20.0);
    lp->ipls.push_back(ipl("A", 1e-6, true, "BPCS control"));
    lp->ipls.push_back(ipl("B", 0.1, true, "BPCS control"));
    auto m = matrix();
    // The order follows the calculation: first the initiating frequency (20 is above 10), then the
    // single IPLs (1e-6 is below 1e-5), then the check across the IPLs. Callers can show the list
    // as it stands.
    const QStringList w = L::evaluate(*lp, *m).warnings;
    ASSERT_EQ(w.size(), 3);
    EXPECT_TRUE(w[0].startsWith("IEF above 10"));
    EXPECT_TRUE(w[1].startsWith("A: PFD 1e-06"));
    EXPECT_TRUE(w[2].startsWith("More than one BPCS"));
}

TEST(LopaEvaluate, TargetSources) {
    auto m = matrix();
    {
        auto lp = scenario(0.1, 4);
        // Severity 4 has a matrix target of 1e-4, so getting 1e-3 back shows that the scenario's
        // own target takes precedence.
        lp->target_per_yr = 1e-3;
        const L::LopaResult r = L::evaluate(*lp, *m);
        EXPECT_EQ(*r.target, 1e-3);
        EXPECT_EQ(r.target_source, "set on this scenario");
    }
    {
        // A target set to 0 is a gap: the matrix is not consulted.
        auto lp = scenario(0.1, 4);
        lp->target_per_yr = 0.0;
        const L::LopaResult r = L::evaluate(*lp, *m);
        EXPECT_FALSE(r.target);
        EXPECT_FALSE(r.ratio);
        EXPECT_EQ(r.target_gaps,
                  QStringList{"Target frequency set on this scenario must be a finite number greater than 0"});
        // With the initiating frequency given and no factors present, the target gap is the only
        // thing missing.
        EXPECT_EQ(r.missing, r.target_gaps);
        EXPECT_EQ(r.target_source, "");
    }
    {
        // The flag marks the matrix as an example, and that mark is carried into the source text
        // so that such a target is not taken for a real one. The category is added only when it is
        // set.
        auto ex = matrix(true);
        auto lp = scenario(0.1, 3);
        lp->category = "People";
        const L::LopaResult r = L::evaluate(*lp, *ex);
        EXPECT_EQ(r.target_source, "matrix TMEL for severity 3 (People) (EXAMPLE matrix)");
    }
    // A severity the matrix does not know and a severity not set at all give the same gap, since
    // neither leads to a target.
    for (std::optional<int> sev : {std::optional<int>(9), std::optional<int>()}) {
        const L::LopaResult r = L::evaluate(*scenario(0.1, sev), *m);
        EXPECT_EQ(r.target_gaps, QStringList{"Target frequency (no TMEL for this severity in the matrix)"});
    }
    {
        auto bad = matrix();
        // A zero in the matrix is reported as a faulty value, not as a missing one, so the user
        // knows the matrix needs correcting and not the scenario.
        bad->severities[3]->tmel_per_yr = 0.0;
        auto lp = scenario(0.1, 4);
        lp->category = "Environment";
        const L::LopaResult r = L::evaluate(*lp, *bad);
        EXPECT_EQ(r.target_gaps,
                  QStringList{"Matrix TMEL for severity 4 (Environment) must be a finite number greater than 0"});
        // With the category cleared, the bracketed part of the message is dropped instead of being
        // shown empty.
        lp->category.clear();
        EXPECT_EQ(L::evaluate(*lp, *bad).target_gaps,
                  QStringList{"Matrix TMEL for severity 4 must be a finite number greater than 0"});
    }
}

TEST(LopaEvaluate, RatioOfExactlyOneMeetsTheTarget) {
    auto lp = scenario(0.5, 4);
    // 0.5 is exact in binary, so the ratio is exactly 1 and the test is about the limit alone, not
    // about rounding. Reaching the target counts as meeting it.
    lp->target_per_yr = 0.5;
    auto m = matrix();
    const L::LopaResult r = L::evaluate(*lp, *m);
    EXPECT_EQ(*r.ratio, 1.0);
    EXPECT_EQ(r.meets, true);
    EXPECT_EQ(r.sil_needed, "None: target met");
    EXPECT_EQ(L::verdict(r.meets, r.ratio), "Target met");
}

TEST(LopaEvaluate, NoTargetIsNotAssessable) {
    auto lp = scenario(0.1, std::nullopt);
    lp->enabling.push_back(prob("Winter", std::nullopt));
    auto m = matrix();
    const L::LopaResult r = L::evaluate(*lp, *m);
    EXPECT_TRUE(r.mitigated);
    EXPECT_FALSE(r.complete());
    EXPECT_TRUE(r.bound());   // from the factor gap alone
    // A frequency was calculated but there is nothing to compare it with, so the verdict names the
    // missing target. The frequency has to be passed in, as it is what separates this case from
    // "Incomplete".
    EXPECT_EQ(L::verdict(r.meets, r.ratio, r.bound(), true, r.mitigated), L::NO_TARGET);
    EXPECT_EQ(L::NO_TARGET, "Not assessable (no target)");

    auto clean = scenario(0.1, std::nullopt);
    const L::LopaResult c = L::evaluate(*clean, *m);
    EXPECT_FALSE(c.bound());   // a missing target never makes a bound
    EXPECT_EQ(c.missing, c.target_gaps);
}

TEST(LopaEvaluate, BoundResults) {
    auto m = matrix();
    // 1e-5 against 1e-4 gives a ratio of 0.1. The missing modifier could only lower it further, so
    // "Target met" holds, and the suffix says that data is lacking.
    auto met = scenario(1e-5, 4);
    met->modifiers.push_back(prob("Ignition", std::nullopt));
    const L::LopaResult r = L::evaluate(*met, *m);
    EXPECT_EQ(L::verdict(r.meets, r.ratio, r.bound()), "Target met (bound; data gaps)");
    EXPECT_EQ(L::BOUND, " (bound; data gaps)");

    // 0.05 / 1e-4 = 500, which lies between 100 and 1000 and so falls in SIL 2. A missed target
    // gets no suffix, even though bound() is true.
    auto missed = scenario(0.05, 4);
    missed->modifiers.push_back(prob("Ignition", std::nullopt));
    const L::LopaResult s = L::evaluate(*missed, *m);
    EXPECT_TRUE(s.bound());
    EXPECT_EQ(L::verdict(s.meets, s.ratio, s.bound()), "SIL 2");
    EXPECT_EQ(L::verdict(s.meets, s.ratio, s.bound(), true), "SIL 2");
}

TEST(LopaSil, BandsAreInclusiveAtTheirUpperLimits) {
    struct Case {
        double rrf;
        const char* short_text;
        const char* long_text;
    } cases[] = {
        {0.5, "Target met", "None: target met"},
        {1, "Target met", "None: target met"},
        {1.0000001, "RRF \u2264 10", "RRF \u2264 10: a further non-SIL IPL (PFD 0.1) or SIL 1 SIF closes the gap"},
        {10, "RRF \u2264 10", "RRF \u2264 10: a further non-SIL IPL (PFD 0.1) or SIL 1 SIF closes the gap"},
        {10.000001, "SIL 1", "SIL 1"},
        {100, "SIL 1", "SIL 1"},
        {100.5, "SIL 2", "SIL 2"},
        {1000, "SIL 2", "SIL 2"},
        {1000.5, "SIL 3", "SIL 3"},
        {10000, "SIL 3", "SIL 3"},
        {10000.01, "Beyond SIL 3", "Beyond SIL 3: reconsider the design (inherent safety / additional IPLs)"},
        // A limit reached but for the last binary digit is the limit.
        {1.0000000000000002, "Target met", "None: target met"},
        {10.000000000000002, "RRF \u2264 10", "RRF \u2264 10: a further non-SIL IPL (PFD 0.1) or SIL 1 SIF closes the gap"},
        {100.00000000000001, "SIL 1", "SIL 1"},
        {1000.0000000000001, "SIL 2", "SIL 2"},
        {10000.000000000002, "SIL 3", "SIL 3"},
        // Beyond the margin it is not.
        {1.000000001, "RRF \u2264 10", "RRF \u2264 10: a further non-SIL IPL (PFD 0.1) or SIL 1 SIF closes the gap"},
        {10000.0001, "Beyond SIL 3", "Beyond SIL 3: reconsider the design (inherent safety / additional IPLs)"},
    };
    // The comparison allows for rounding: 1.0000000000000002 still counts as 1, while 1.000000001
    // is already above it. The margin is therefore no wider than about one part in 1e9, and it
    // scales with the limit, as the rows near 10000 show.
    for (const Case& c : cases) {
        EXPECT_EQ(L::short_sil(c.rrf), QString::fromUtf8(c.short_text)) << c.rrf;
        EXPECT_EQ(L::sil_for_rrf(c.rrf), QString::fromUtf8(c.long_text)) << c.rrf;
        // verdict of a result that misses its target follows the same bands
        if (!L::at_most(c.rrf, 1)) {
            // Ratios that count as at most 1 are left out, because meets = false would contradict
            // them. The fourth argument switches from the short text to the long one.
            EXPECT_EQ(L::verdict(false, c.rrf), QString::fromUtf8(c.short_text));
            EXPECT_EQ(L::verdict(false, c.rrf, true, true), QString::fromUtf8(c.long_text));
        }
    }
    // The eight characters are "RRF", a space, the sign, a space and "10". In UTF-8 the sign takes
    // three bytes, so a wrong decoding would give a longer string.
    EXPECT_EQ(L::short_sil(10).size(), 8);   // "≤" is one character
}

TEST(LopaSil, EvaluatedBandsAtTheBoundaries) {
    // mitigated / target of exactly 10, 100, 1000, 10000.
    auto m = matrix();
    const struct {
        double ief;
        const char* band;
    } cases[] = {{10, "RRF \u2264 10"}, {100, "SIL 1"}, {1000, "SIL 2"}, {10000, "SIL 3"}, {10001, "Beyond SIL 3"}};
    for (const auto& c : cases) {
        auto lp = scenario(c.ief, 4);
        // A target of 1 makes the ratio equal to the initiating frequency with no rounding, so
        // each case lands exactly on its limit. 10001 is the first one past the last band.
        lp->target_per_yr = 1.0;
        const L::LopaResult r = L::evaluate(*lp, *m);
        EXPECT_EQ(L::verdict(r.meets, r.ratio), QString::fromUtf8(c.band)) << c.ief;
    }
}

TEST(LopaVerdict, Table) {
    EXPECT_EQ(L::verdict(std::nullopt, std::nullopt), "Incomplete");
    // A ratio is needed even when meets is given; without it there is no band to name.
    EXPECT_EQ(L::verdict(true, std::nullopt), "Incomplete");
    // Here meets is unset but a frequency of 1e-3 is passed, so the no-target text is returned,
    // whatever ratio is given.
    EXPECT_EQ(L::verdict(std::nullopt, 2.0, false, false, 1e-3), L::NO_TARGET);
    EXPECT_EQ(L::verdict(true, 0.5, false), "Target met");
    EXPECT_EQ(L::verdict(true, 0.5, true), "Target met (bound; data gaps)");
    // 50 lies between 10 and 100, hence SIL 1. The bound flag changes the text only when the
    // target is met.
    EXPECT_EQ(L::verdict(false, 50, true), "SIL 1");
    EXPECT_EQ(L::verdict(false, 5, false, true),
              QString::fromUtf8("RRF \u2264 10: a further non-SIL IPL (PFD 0.1) or SIL 1 SIF closes the gap"));
}

TEST(LopaValidProb, TypedAndLooseValues) {
    using hzn::json;
    EXPECT_TRUE(L::valid_prob(std::optional<double>(1.0)));
    EXPECT_TRUE(L::valid_prob(std::optional<double>(1e-9)));
    EXPECT_FALSE(L::valid_prob(std::optional<double>(0.0)));
    EXPECT_FALSE(L::valid_prob(std::optional<double>(-0.1)));
    // The upper limit is compared strictly, without the rounding margin used for the RRF bands.
    EXPECT_FALSE(L::valid_prob(std::optional<double>(1.0000001)));
    EXPECT_FALSE(L::valid_prob(std::optional<double>(NaN)));
    EXPECT_FALSE(L::valid_prob(std::optional<double>()));
    EXPECT_FALSE(L::valid_prob(json(true)));   // a flag is never read as 1
    EXPECT_TRUE(L::valid_prob(json(1)));
    // Loose values may be text: surrounding blanks are ignored and the number is parsed before the
    // same range check. Text that is no number, "inf" and null are refused without an exception.
    EXPECT_TRUE(L::valid_prob(json(" 0.5 ")));
    EXPECT_TRUE(L::valid_prob(json("1e-2")));
    EXPECT_FALSE(L::valid_prob(json("abc")));
    EXPECT_FALSE(L::valid_prob(json("inf")));
    EXPECT_FALSE(L::valid_prob(json(nullptr)));
}

}  // namespace
