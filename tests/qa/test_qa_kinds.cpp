// One small study per kind of finding the quality checks report: each case
// adds one fault to a sound study and expects exactly that finding; the demo
// study has findings too.
#include "hzn/qa.h"

#include "hzn/risk.h"
#include "hzn/store.h"
#include "hzn/study.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;

namespace {

// A ranked HAZOP row on the example matrix, and nothing else: no findings.
Ptr<Study> sound_study() {
    auto s = std::make_shared<Study>();
    s->risk_matrix = risk::example_matrix();
    auto q = std::make_shared<Consequence>();
    q->text = "Overpressure of V-101";
    // Both ranks exist on the example matrix. A test that removes one of them turns this row into
    // a finding.
    q->severity = 4;
    q->likelihood = 3;
    auto cause = std::make_shared<Cause>();
    cause->text = "Control valve fails open";
    cause->consequences = {q};
    auto item = std::make_shared<Item>();
    item->method = "hazop";
    item->text = "More pressure";
    item->causes = {cause};
    auto n = std::make_shared<Node>();
    n->name = "Separator";
    n->items = {item};
    // One node, item, cause and consequence, which makes the row's reference 1.1.1.a.
    s->nodes = {n};
    return s;
}

// A complete scenario that meets its own target, with one credited IPL.
Ptr<LopaScenario> add_scenario(Study& s, const QString& ref) {
    // The mitigated frequency is 0.1 x 0.01 = 1e-3 /yr, equal to the target, which counts as met.
    // A case that changes one of these numbers has to keep that balance unless the unmet target is
    // what it wants.
    auto lp = std::make_shared<LopaScenario>();
    lp->ref = ref;
    lp->severity = 3;
    lp->ief_per_yr = 0.1;
    lp->target_per_yr = 1e-3;
    auto ipl = std::make_shared<IPL>();
    ipl->text = "High pressure trip";
    ipl->pfd = 0.01;
    ipl->independent = true;
    ipl->specific = true;
    ipl->auditable = true;
    ipl->basis = "SIL 2 loop, proof tested yearly";
    lp->ipls = {ipl};
    // The study and the caller share the scenario, so changes made through the returned pointer
    // are seen by the checks.
    s.lopa.push_back(lp);
    return lp;
}

// The most severe consequence of the example matrix (TMEL 1e-6 /yr) behind
// three credited IPLs of PFD 0.1, 0.01 and 0.01.
Ptr<LopaScenario> three_ipls_on_severity_five(Study& s, const QString& ref, double ief) {
    auto lp = add_scenario(s, ref);
    lp->severity = 5;
    // Without a target of its own the scenario takes the matrix value for severity 5.
    lp->target_per_yr = std::nullopt;
    lp->ief_per_yr = ief;
    for (double pfd : {0.1, 0.01}) {
        // Copying the first IPL carries over its qualification flags and basis, so the new ones
        // are credited too.
        auto more = std::make_shared<IPL>(*lp->ipls[0]);
        // The copy brings the first IPL's id along, and each IPL needs its own.
        more->id = new_id();
        // The size is read before the new IPL is added, giving "Trip 2" and then "Trip 3".
        more->text = "Trip " + QString::number(lp->ipls.size() + 1);
        more->pfd = pfd;
        lp->ipls.push_back(more);
    }
    return lp;
}

Ptr<Recommendation> add_action(Study& s, const QString& ref, const QString& owner, const QString& status = "Open") {
    auto rec = std::make_shared<Recommendation>();
    rec->ref = ref;
    rec->text = "Add a second trip";
    rec->responsible = owner;
    rec->status = status;
    s.recommendations.push_back(rec);
    return rec;
}

// An empty kind means that the study must stay without findings; area, ref and message are then
// not looked at.
struct Case {
    const char* name;
    std::function<QString(Study&)> fault;   // returns the target id expected ("" for none)
    QString kind, area, ref, message;       // message: the finding's text, or its beginning when it ends in "…"
};

}  // namespace

// Every case must give exactly one finding, so a fault that sets off a second check fails as well.
// That is why several cases adjust other values to keep the rest of the study sound.
TEST(QaKinds, OneFindingPerKindOfFault) {
    const std::vector<Case> cases = {
        {"sound study", [](Study&) { return QString(); }, "", "", "", ""},
        {"scenario without initiating frequency",
         [](Study& s) {
             auto lp = add_scenario(s, "LOPA-001");
             lp->ief_per_yr = std::nullopt;
             return lp->id;
         },
         qa::GAP, "LOPA", "LOPA-001", "Data gap: Initiating event frequency."},
        {"IPL without PFD",
         [](Study& s) {
             auto lp = add_scenario(s, "LOPA-002");
             lp->ipls[0]->pfd = std::nullopt;
             lp->ief_per_yr = 1e-4;   // still met without the IPL
             return lp->id;
         },
         qa::GAP, "LOPA", "LOPA-002", "Data gap: IPL 'High pressure trip' has no PFD in (0, 1], so it is not credited."},
        {"unmet LOPA target",
         [](Study& s) {
             auto lp = add_scenario(s, "LOPA-003");
             lp->target_per_yr = 1e-5;   // 1e-3 /yr mitigated: 100 times the target
             return lp->id;
         },
         qa::CHECK, "LOPA", "LOPA-003",
         "Target not met: the mitigated frequency 1.00e-03 /yr is 100 times the target 1.00e-05 /yr (set on this "
         "scenario); risk reduction still needed: SIL 1."},
        // 0.1 x 0.1 x 0.01 x 0.01 /yr is 1.0000000000000002e-6 in binary: the target itself.
        {"frequency equal to the target but for rounding",
         [](Study& s) {
             three_ipls_on_severity_five(s, "LOPA-006", 0.1);
             return QString();
         },
         "", "", "", ""},
        {"frequency above the target by more than rounding",
         [](Study& s) { return three_ipls_on_severity_five(s, "LOPA-007", 0.1000001)->id; },
         qa::CHECK, "LOPA", "LOPA-007",
         "Target not met: the mitigated frequency 1.00e-06 /yr is 1 times the target 1.00e-06 /yr (matrix TMEL for "
         "severity 5 (EXAMPLE matrix)); risk reduction still needed: RRF \u2264 10…"},
        {"link to the worksheet not confirmed",
         [](Study& s) {
             auto lp = add_scenario(s, "LOPA-004");
             // Stored without a full stop; the finding adds one.
             lp->lopa_link_problem = "Detached from worksheet row 1.1.1.a";
             return lp->id;
         },
         qa::CHECK, "LOPA", "LOPA-004", "Detached from worksheet row 1.1.1.a."},
        {"evaluation warning",
         [](Study& s) {
             auto lp = add_scenario(s, "LOPA-005");
             lp->ief_per_yr = 20;
             // Mitigated, 20 x 0.01 = 0.2 /yr stays below this target, so the warning is the only
             // finding.
             lp->target_per_yr = 1.0;
             return lp->id;
         },
         qa::NOTE, "LOPA", "LOPA-005", "IEF above 10 /yr…"},
        {"ranking on a rank the matrix no longer has",
         [](Study& s) {
             // The row still says 4 after the level is gone. It has no severity with safeguards,
             // so just one finding follows.
             std::erase_if(s.risk_matrix->severities, [](const auto& l) { return l->rank == 4; });
             return s.nodes[0]->items[0]->causes[0]->consequences[0]->id;
         },
         qa::CHECK, "HAZOP worksheet", "1.1.1.a", "Severity (before safeguards) is ranked 4, a rank the risk matrix…"},
        {"verification record with a problem",
         [](Study& s) {
             auto e = std::make_shared<SafeguardEntry>();
             e->ref = "SG-001";
             e->verification = "Verified";
             // The verifier is named but no date is set, leaving a single problem in the record.
             e->verified_by = "A. Engineer";
             s.safeguards = {e};
             // Findings of the safeguard register carry no target id, so the empty string is what
             // is expected here.
             return QString();
         },
         qa::CHECK, "Safeguard register", "SG-001", "Verification record: verified, but the date is missing."},
        {"action without owner",
         [](Study& s) { return add_action(s, "REC-001", "  ")->id; },
         qa::GAP, "Recommendations", "REC-001", "No owner is named for this action: say who is responsible."},
        {"closed and rejected actions need no owner",
         [](Study& s) {
             add_action(s, "REC-002", "", "Closed");
             add_action(s, "REC-003", "", "Rejected");
             // Open but with an owner: the third way for an action to need no finding.
             add_action(s, "REC-004", "C. Owner");
             return QString();
         },
         "", "", "", ""},
        {"matrix without severity levels",
         [](Study& s) {
             // The row ranked 4 is not reported as well: the missing levels make one finding for
             // the whole matrix.
             s.risk_matrix->severities.clear();
             return QString();
         },
         qa::GAP, "Risk matrix", "", "The risk matrix has no severity levels: the worksheet rows cannot be ranked."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new study for each case, so faults do not add up.
        auto s = sound_study();
        // The fault has to be applied before the checks run, and it also tells which id the
        // finding should point to.
        const QString target = c.fault(*s);
        const auto fs = qa::run(*s);
        QStringList got;
        for (const auto& f : fs) got << f.kind + " | " + f.ref + " | " + f.message;
        if (c.kind.isEmpty()) {
            EXPECT_TRUE(fs.empty()) << got.join("\n").toStdString();
            // There is no finding to look at, so the checks below would read past the end.
            continue;
        }
        // Stops the whole test on a wrong count, later cases included, because the first finding
        // is read next.
        ASSERT_EQ(fs.size(), 1u) << got.join("\n").toStdString();
        const qa::Finding& f = fs[0];
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.area, c.area);
        EXPECT_EQ(f.ref, c.ref);
        // The character is the single ellipsis sign, not three dots, so chopping one character
        // leaves the beginning to compare.
        if (c.message.endsWith(QChar(0x2026)))
            EXPECT_TRUE(f.message.startsWith(c.message.chopped(1))) << f.message.toStdString();
        else
            EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.target_id, target);
    }
}

// The demo study (File > Open demo study) credits no qualified IPL on its
// scenario, and its frequency is far above the target.
TEST(QaKinds, TheDemoStudyHasFindings) {
    // The environment variable has to name the test data folder before the test is run.
    const QString path = QDir(qEnvironmentVariable("HZN_TEST_DATA")).filePath("example.zirv");
    auto file = store::read_study_file(path);
    ASSERT_TRUE(file.study) << path.toStdString();
    // The study as read from disk is repaired and normalized before the checks see it.
    study::repair(*file.study);
    study::normalize(*file.study);
    const auto fs = qa::run(*file.study);
    ASSERT_FALSE(fs.empty());
    // Looks for one certain finding among any number, so other findings in the demo study do not
    // disturb the test.
    bool unmet = false;
    for (const auto& f : fs)
        unmet = unmet || (f.kind == qa::CHECK && f.ref == "LOPA-001" && f.message.startsWith("Target not met: "));
    EXPECT_TRUE(unmet);
}
