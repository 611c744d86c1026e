// QRA candidates: selection and order of the loss-of-containment rows,
// reference assignment, the frequency qualification and the data gaps.
#include "exports/qra_fixture.h"

#include "core/errors.h"
#include "hzn/exports.h"
#include "hzn/lopa.h"
#include "hzn/study.h"
#include "hzn/study_lopa.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <climits>
#include <functional>

using namespace qra_test;
namespace ex = hzn::exports;
using hzn::json;

namespace {

// The lookup throws when the key is missing, and so does the conversion when the value is not
// text, so this helper also checks presence and type. It does not suit severity, likelihood or the
// mitigated frequency, which can be null or a number; those are read with at() directly.
QString str(const json& c, const char* key) { return QString::fromStdString(c.at(key).get<std::string>()); }

// Gaps that the rows tested below carry even when their own data is complete. Missing identity is
// expected in front of this text and link or frequency problems behind it, so the tests build
// whole data_gaps strings around it.
const QString STANDING = "release size / hole diameter; inventory; operating P & T; weather";

// One node, one item, one cause and one loss-of-containment row with tag
// and fluid given.
struct OneRow : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so changes to the study do not leak
    // between tests. They do persist between the table cases inside one test, which is why the
    // loops below reset the row and the scenarios.
    Ptr<Study> s = empty_study();
    Ptr<Cause> cause;
    Ptr<Consequence> q;
    void SetUp() override {
        auto n = add_node(*s, "n1", "", "Reactor");
        auto i = add_item(*n, "i1", "No flow");
        cause = add_cause(*i, "c1", "Valve closed");
        q = add_consequence(*cause, "q1", "Overpressure");
        q->equipment_tag = "R-1";
        q->fluid = "Ethylene";
    }
    // Runs the selection and expects a single row. ASSERT_EQ cannot be used in a function that
    // returns a value, so an empty list is handled by hand: front() on it would be undefined,
    // while the null json makes the later lookup throw and the test fail. The call also writes a
    // reference into the study, which later calls keep.
    json only() {
        auto list = ex::qra_candidates(*s);
        EXPECT_EQ(list.size(), 1u);
        return list.empty() ? json() : list.front();
    }
};

}  // namespace

TEST(QraCandidates, StudyWithoutLossOfContainmentGivesNoCandidatesAndKeepsCounter) {
    auto s = empty_study();
    auto n = add_node(*s, "n1", "", "Drum");
    // The trailing false leaves the row unflagged as loss of containment, so it must be skipped.
    add_consequence(*add_cause(*add_item(*n, "i1", "More level"), "c1", "Overfill"), "q1", "Spill", false);
    // A counter other than zero shows both mistakes: a reset would give 0 and a needless issue
    // would give 4.
    s->counters->scn = 3;
    EXPECT_TRUE(ex::qra_candidates(*s).empty());
    EXPECT_EQ(s->counters->scn, 3);
    EXPECT_TRUE(s->nodes[0]->items[0]->causes[0]->consequences[0]->qra_scenario_ref.isEmpty());
}

TEST(QraCandidates, LinkedCompleteRowCarriesEveryValueInColumnOrder) {
    auto s = golden_study();
    auto list = ex::qra_candidates(*s);
    ASSERT_EQ(list.size(), 4u);   // the row not flagged is left out

    const json& a = list[0];
    // The keys are compared as a list in iteration order, so a missing, an extra or a moved column
    // fails, not just a wrong value.
    QStringList keys;
    for (auto it = a.begin(); it != a.end(); ++it) keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys, ex::QRA_COLUMNS);

    EXPECT_EQ(str(a, "qra_ref"), "SCN-002");   // SCN-001 is held further down
    EXPECT_EQ(str(a, "hzn_ref"), "1.1.1.a");
    EXPECT_EQ(str(a, "node"), "1 Feed drum");
    EXPECT_EQ(str(a, "equipment_tag"), "V-101");
    EXPECT_EQ(str(a, "fluid"), "Propane");
    EXPECT_EQ(str(a, "item"), "More pressure");
    EXPECT_EQ(str(a, "cause"), "Blocked outlet");
    EXPECT_EQ(str(a, "consequence"), "Vessel rupture, release of \"LPG\"");
    EXPECT_EQ(a.at("severity"), json(4));
    EXPECT_EQ(a.at("likelihood"), json(3));
    EXPECT_EQ(str(a, "lopa_ref"), "LOPA-001");
    // The type is checked first because get<double>() would also accept an integer. The value is
    // 0.1 × 0.5 × 1 × 0.01 = 5e-4, the same product that the basis text spells out.
    ASSERT_TRUE(a.at("mitigated_frequency_per_yr").is_number_float());
    EXPECT_DOUBLE_EQ(a.at("mitigated_frequency_per_yr").get<double>(), 5e-4);
    EXPECT_EQ(str(a, "frequency_status"), ex::FREQ_COMPLETE);
    EXPECT_EQ(str(a, "frequency_basis"),
              QString::fromUtf8("LOPA-001: IEF 1.00e-01 /yr \u00d7 enabling 0.5 \u00d7 modifiers 1 \u00d7 IPL PFD 0.01 = "
                                "5.00e-04 /yr; credited: PSV-101"));
    EXPECT_EQ(str(a, "frequency_gaps"), "");
    EXPECT_EQ(str(a, "target_status"), QString::fromUtf8("RRF \u2264 10"));
    // Just the start is compared: the IPL's name is fixed here, while the reason after the colon
    // is left open.
    EXPECT_TRUE(str(a, "not_credited").startsWith("High pressure alarm: "));
    EXPECT_EQ(str(a, "safeguards"), "PSV-101; High pressure alarm");
    EXPECT_EQ(str(a, "data_gaps"), STANDING);

    // The later rows: worksheet order and numbers, unranked and empty values.
    EXPECT_EQ(str(list[1], "hzn_ref"), "1.1.1.c");
    // The worksheet number comes from the row's place among its siblings, not from its place in
    // this list: the second candidate is still "c". It keeps the reference it already held,
    // although the row before it received a higher one.
    EXPECT_EQ(str(list[1], "qra_ref"), "SCN-001");
    // A missing severity or frequency is null rather than 0, which a reader could take for a real
    // value.
    EXPECT_TRUE(list[1].at("severity").is_null());
    EXPECT_TRUE(list[1].at("mitigated_frequency_per_yr").is_null());
    EXPECT_EQ(str(list[2], "hzn_ref"), "1.2.1.a");
    EXPECT_EQ(str(list[3], "node"), "2A");   // a node without a name: its number alone
    EXPECT_EQ(str(list[3], "qra_ref"), "SCN-004");
    // SCN-001 was already held, so the new references run from SCN-002 to SCN-004 and the counter
    // ends on the last number issued.
    EXPECT_EQ(s->counters->scn, 4);
}

TEST(QraCandidates, ReferencesFollowWorksheetOrderAndArePermanent) {
    auto s = empty_study();
    auto n = add_node(*s, "n1", "", "Drum");
    auto c = add_cause(*add_item(*n, "i1", "More level"), "c1", "Overfill");
    auto late = add_consequence(*c, "q1", "Flagged after the first hand-off");
    auto held = add_consequence(*c, "q2", "Handed off before");
    held->qra_scenario_ref = "SCN-001";
    auto twin = add_consequence(*c, "q3", "Copied row with the same reference");
    twin->qra_scenario_ref = "SCN-001";

    // References held anywhere in the study are taken into account before new ones are issued. The
    // first row therefore skips SCN-001, held by the second, and gets SCN-002. The second keeps
    // its own as the first holder in worksheet order, and the copied row is given SCN-003.
    auto first = ex::qra_candidates(*s);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(str(first[0], "qra_ref"), "SCN-002");
    EXPECT_EQ(str(first[1], "qra_ref"), "SCN-001");
    EXPECT_EQ(str(first[2], "qra_ref"), "SCN-003");   // the later holder of a taken reference
    EXPECT_EQ(late->qra_scenario_ref, "SCN-002");
    EXPECT_EQ(s->counters->scn, 3);

    // A repeated hand-off must find the references stored in the rows: same values, and no number
    // used up.
    auto second = ex::qra_candidates(*s);
    ASSERT_EQ(second.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(second[i].at("qra_ref"), first[i].at("qra_ref"));
    EXPECT_EQ(s->counters->scn, 3);
}

// ---------------------------------------------------------------- frequency qualification

namespace {

// One row of the qualification table: setup fills a default scenario, and the remaining fields are
// the texts expected from it.
struct QualCase {
    const char* name;
    std::function<void(LopaScenario&)> setup;
    QString status;
    QString basis;        // whole text; "" for none
    bool gaps;            // frequency_gaps not empty (it is the result's factor gaps)
    QString target;       // target_status
};

}  // namespace

TEST(QraQualification, FollowsTheResultOfTheScenario) {
    const QString x = QString::fromUtf8(" \u00d7 ");
    // A factor without a value counts as 1 in the product, so the frequency can only be too high
    // and is reported as a bound. A missing initiating event frequency leaves no product at all,
    // hence the empty basis. In the last case 1 / 1e-3 asks for a risk reduction of 1000, which
    // still falls in SIL 2.
    const std::vector<QualCase> cases = {
        {"complete, no IPL, target met",
         [](LopaScenario& lp) { lp.ief_per_yr = 1e-3; lp.target_per_yr = 1e-2; },
         ex::FREQ_COMPLETE,
         "S-1: IEF 1.00e-03 /yr" + x + "enabling 1" + x + "modifiers 1" + x + "IPL PFD 1 = 1.00e-03 /yr; no IPL credited",
         false, "Target met"},
        {"factors in three significant digits, two credited IPLs",
         [](LopaScenario& lp) {
             // The product is 10 × 0.123456 × 0.00001 × (0.01 × 0.1) = 1.23456e-8, shown as
             // 1.23e-08. The factors switch to exponent form when small, whereas the frequencies
             // use it throughout. The second IPL has an empty name to bring out the substitute
             // text.
             lp.ief_per_yr = 10;
             lp.target_per_yr = 1e-5;
             add_enabling(lp, "Occupied", 0.123456);
             add_modifier(lp, "Ignition", 0.00001);
             add_ipl(lp, "p1", "PSV", 0.01);
             add_ipl(lp, "p2", "", 0.1);
         },
         ex::FREQ_COMPLETE,
         "S-1: IEF 1.00e+01 /yr" + x + "enabling 0.123" + x + "modifiers 1e-05" + x +
             "IPL PFD 0.001 = 1.23e-08 /yr; credited: PSV, (unnamed IPL)",
         false, "Target met"},
        {"enabling condition without probability: upper bound",
         [](LopaScenario& lp) { lp.ief_per_yr = 1e-3; lp.target_per_yr = 1; add_enabling(lp, "Night", std::nullopt); },
         ex::FREQ_BOUND,
         "S-1: IEF 1.00e-03 /yr" + x + "enabling 1" + x + "modifiers 1" + x + "IPL PFD 1 = 1.00e-03 /yr; no IPL credited",
         true, "Target met (bound; data gaps)"},
        {"frequency without a valid target",
         [](LopaScenario& lp) { lp.ief_per_yr = 1e-3; lp.target_per_yr = -1; },
         ex::FREQ_COMPLETE,
         "S-1: IEF 1.00e-03 /yr" + x + "enabling 1" + x + "modifiers 1" + x + "IPL PFD 1 = 1.00e-03 /yr; no IPL credited",
         false, "Not assessable (no target): Target frequency set on this scenario must be a finite number greater than 0"},
        {"initiating event frequency missing",
         [](LopaScenario& lp) { lp.target_per_yr = 1e-4; },
         ex::FREQ_NONE, "", true, "Incomplete"},
        {"target above the frequency: the band needed",
         [](LopaScenario& lp) { lp.ief_per_yr = 1; lp.target_per_yr = 1e-3; },
         ex::FREQ_COMPLETE,
         "S-1: IEF 1.00e+00 /yr" + x + "enabling 1" + x + "modifiers 1" + x + "IPL PFD 1 = 1.00e+00 /yr; no IPL credited",
         false, "SIL 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LopaScenario lp;
        lp.ref = "S-1";
        c.setup(lp);
        // The qualification reads a result evaluated beforehand, so scenario and result must
        // belong together; both are passed as pointers because a row may have neither.
        const hzn::lopa::LopaResult res = hzn::lopa::evaluate(lp, RiskMatrix());
        const json q = ex::frequency_qualification(&lp, &res);
        QStringList keys;
        for (auto it = q.begin(); it != q.end(); ++it) keys << QString::fromStdString(it.key());
        EXPECT_EQ(keys, QStringList({"frequency_status", "frequency_basis", "frequency_gaps", "target_status",
                                     "not_credited"}));
        EXPECT_EQ(str(q, "frequency_status"), c.status);
        EXPECT_EQ(str(q, "frequency_basis"), c.basis);
        // Gaps and uncredited IPLs are compared with the evaluator's own lists, so their wording
        // is not repeated here. The flag on the next line then makes sure the list is empty or
        // filled as the case intends.
        EXPECT_EQ(str(q, "frequency_gaps"), res.factor_gaps.join("; "));
        EXPECT_EQ(!str(q, "frequency_gaps").isEmpty(), c.gaps);
        EXPECT_EQ(str(q, "target_status"), c.target);
        EXPECT_EQ(str(q, "not_credited"), res.not_credited.join("; "));
    }
}

TEST(QraQualification, TargetGapsFollowTheVerdict) {
    LopaScenario lp;   // no IEF, no target, no severity
    lp.ref = "S-2";
    const auto res = hzn::lopa::evaluate(lp, RiskMatrix());
    // Without this check an empty gap list would reduce the expected text below to a bare
    // "Incomplete: ". The table above covers the other form, where a target is set and
    // "Incomplete" stands alone.
    ASSERT_FALSE(res.target_gaps.isEmpty());
    const json q = ex::frequency_qualification(&lp, &res);
    EXPECT_EQ(str(q, "target_status"), "Incomplete: " + res.target_gaps.join("; "));
}

TEST(QraQualification, WithoutScenarioEverythingIsEmpty) {
    const json q = ex::frequency_qualification(nullptr, nullptr);
    // Comparing whole objects also catches an extra key. The status is written out literally, so a
    // change to its wording shows up here.
    EXPECT_EQ(q, json({{"frequency_status", "not available"},
                       {"frequency_basis", ""},
                       {"frequency_gaps", ""},
                       {"target_status", ""},
                       {"not_credited", ""}}));
}

// ---------------------------------------------------------------- data gaps

TEST_F(OneRow, RowWithoutScenarioListsFrequencyAndMissingIdentity) {
    q->equipment_tag.clear();
    q->fluid.clear();
    const json c = only();
    EXPECT_EQ(str(c, "lopa_ref"), "");
    EXPECT_TRUE(c.at("mitigated_frequency_per_yr").is_null());
    for (const char* k : {"frequency_basis", "frequency_gaps", "target_status", "not_credited"}) EXPECT_EQ(str(c, k), "");
    EXPECT_EQ(str(c, "frequency_status"), ex::FREQ_NONE);
    // The order is fixed: missing identity first, then the standing gaps, then the frequency.
    EXPECT_EQ(str(c, "data_gaps"), "fluid; equipment tag; " + STANDING + "; frequency");
}

TEST_F(OneRow, DataGapsName) {
    struct Case {
        const char* name;
        std::function<void(Study&, Consequence&)> setup;
        QString tail;   // what follows the standing gaps ("" for nothing)
    };
    const std::vector<Case> cases = {
        {"a one-sided link",
         [](Study& st, Consequence& c) {
             // The row names the scenario but the scenario names a different row, so the link is
             // not accepted and the frequency is missing as well.
             c.lopa_id = "lp";
             add_lopa(st, "lp", "LOPA-001")->consequence_id = "another-row";
         },
         "; LOPA link not confirmed: the row and the LOPA scenario do not name each other uniquely; frequency"},
        {"the row's own link problem in place of the general one",
         [](Study& st, Consequence& c) {
             c.lopa_id = "lp";
             c.lopa_link_problem = "Scenario was detached";
             add_lopa(st, "lp", "LOPA-001");
         },
         "; Scenario was detached; frequency"},
        {"a complete linked frequency", [](Study& st, Consequence& c) {
             // Passing the row to add_lopa links both sides. The frequency of 0.1 misses the
             // target of 1e-3, yet no gap is added: data_gaps tells whether data is there, not
             // whether the target is met.
             auto lp = add_lopa(st, "lp", "LOPA-001", &c);
             lp->ief_per_yr = 0.1;
             lp->target_per_yr = 1e-3;
         },
         ""},
        {"a bound frequency", [](Study& st, Consequence& c) {
             // No target is set here, and that alone adds nothing to data_gaps; the modifier
             // without a probability is what turns the frequency into a bound.
             auto lp = add_lopa(st, "lp", "LOPA-001", &c);
             lp->ief_per_yr = 0.1;
             add_modifier(*lp, "Wind", std::nullopt);
         },
         "; frequency is an upper bound: LOPA factor data missing"},
        {"a linked scenario without IEF", [](Study& st, Consequence& c) {
             // With no initiating event frequency there is nothing to bound, so the missing
             // modifier is not reported as an upper bound on top of the missing frequency.
             auto lp = add_lopa(st, "lp", "LOPA-001", &c);
             add_modifier(*lp, "Wind", std::nullopt);
         },
         "; frequency"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // The cases share one study and one row, so scenarios, link and problem text from the
        // previous case must go before the next setup.
        s->lopa.clear();
        q->lopa_id.clear();
        q->lopa_link_problem.clear();
        cs.setup(*s, *q);
        const json c = only();
        EXPECT_EQ(str(c, "data_gaps"), STANDING + cs.tail);
        // The status and the gaps agree.
        const QString status = str(c, "frequency_status");
        // Comparing the two conditions for equality checks both directions: the gap appears with
        // its status and is absent without it. The bound text ends in "missing", so it cannot pass
        // for the plain "; frequency" ending.
        EXPECT_EQ(status == ex::FREQ_NONE, str(c, "data_gaps").endsWith("; frequency"));
        EXPECT_EQ(status == ex::FREQ_BOUND, str(c, "data_gaps").endsWith("LOPA factor data missing"));
    }
}

// ---------------------------------------------------------------- LOPA links

// The link index built once per hand-off must agree with the study core's
// linked_lopa on every kind of link.
TEST_F(OneRow, FrequencyComesOnlyFromMutualUniqueLinks) {
    struct Case {
        const char* name;
        std::function<void(Study&, Consequence&)> setup;
        bool linked;
    };
    const std::vector<Case> cases = {
        {"mutual and unique", [](Study& st, Consequence& c) { add_lopa(st, "lp", "LOPA-001", &c); }, true},
        {"scenario names another row",
         [](Study& st, Consequence& c) { add_lopa(st, "lp", "LOPA-001", &c)->consequence_id = "other"; }, false},
        {"two scenarios share the id",
         [](Study& st, Consequence& c) {
             add_lopa(st, "lp", "LOPA-001", &c);
             add_lopa(st, "lp", "LOPA-002");
         },
         false},
        {"a second scenario claims the row",
         [](Study& st, Consequence& c) {
             add_lopa(st, "lp", "LOPA-001", &c);
             add_lopa(st, "lp2", "LOPA-002")->consequence_id = c.id;
         },
         false},
        {"another row names the same scenario",
         [](Study& st, Consequence& c) {
             add_lopa(st, "lp", "LOPA-001", &c);
             // The second row is unflagged, so it stays out of the candidates and only() still
             // finds one. It must nevertheless count when links are tested for uniqueness, so an
             // index built from flagged rows alone would fail here.
             add_consequence(*st.nodes[0]->items[0]->causes[0], "q-other", "Other", false)->lopa_id = "lp";
         },
         false},
        {"another row has the same id",
         [](Study& st, Consequence& c) {
             add_lopa(st, "lp", "LOPA-001", &c);
             add_consequence(*st.nodes[0]->items[0]->causes[0], c.id, "Twin", false);
         },
         false},
        {"row without id",
         [](Study& st, Consequence& c) {
             // Both sides are now empty and would compare equal; an empty id must not count as a
             // match.
             add_lopa(st, "lp", "LOPA-001", &c);
             c.id.clear();
             st.lopa[0]->consequence_id.clear();
         },
         false},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        s->lopa.clear();
        // Drops the rows that earlier cases appended; the fixture's own row is the first and
        // stays. Its id is restored as well, because a case may have cleared it.
        cause->consequences.resize(1);
        q->id = "q1";
        q->lopa_id.clear();
        cs.setup(*s, *q);
        // Complete data in the scenarios means that a null frequency below can come from a
        // rejected link alone, not from a missing factor.
        for (auto& lp : s->lopa) {
            lp->ief_per_yr = 0.01;
            lp->target_per_yr = 1;
        }
        const auto core = hzn::study::linked_lopa(*s, *q);
        EXPECT_EQ(bool(core), cs.linked);
        const json c = only();
        EXPECT_EQ(str(c, "lopa_ref"), core ? core->ref : QString());
        EXPECT_EQ(c.at("mitigated_frequency_per_yr").is_null(), !cs.linked);
    }
}

TEST(QraCandidates, RefusedReferenceAssignmentPassesThrough) {
    // A counter at its limit makes the assignment refuse; no list comes back.
    auto s = empty_study();
    auto n = add_node(*s, "n1", "", "Drum");
    add_consequence(*add_cause(*add_item(*n, "i1", "More level"), "c1", "Overfill"), "q1", "Spill");
    // The next number would be INT_MAX + 1, which an int cannot hold, so the assignment must throw
    // instead of wrapping round or returning a row without a reference.
    s->counters->scn = INT_MAX;
    EXPECT_THROW(ex::qra_candidates(*s), hzn::InvalidValue);
}
