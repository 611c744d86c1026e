// The study quality checks: LOPA data gaps (the hand-off's blanks among
// them), rankings on ranks the matrix no longer has, verification records,
// and the order and counts of the findings.
#include "hzn/qa.h"

#include "hzn/risk.h"
#include "hzn/study.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;

namespace {

// One HAZOP node with one item, one cause and two ranked rows, on the
// example matrix (severities and likelihoods 1..5, a TMEL per severity).
struct QaStudy : ::testing::Test {
    // The fixture keeps pointers to the parts that the study holds, so a test can change q1 or q2
    // directly and run the checks again.
    Ptr<Study> s = std::make_shared<Study>();
    Ptr<Consequence> q1 = std::make_shared<Consequence>();
    Ptr<Consequence> q2 = std::make_shared<Consequence>();
    Ptr<Cause> cause = std::make_shared<Cause>();
    Ptr<Item> item = std::make_shared<Item>();

    void SetUp() override {
        s->risk_matrix = risk::example_matrix();
        q1->text = "Overpressure of V-101";
        q1->severity = 4;
        q1->likelihood = 3;
        // The fields ending in _m are the ranking with safeguards. Only q1 has them; q2 leaves
        // them unset, which is not a finding.
        q1->severity_m = 4;
        q1->likelihood_m = 2;
        q2->text = "Release to atmosphere";
        q2->severity = 2;
        q2->likelihood = 2;
        cause->text = "Control valve fails open";
        // The order gives the references: q1 is row 1.1.1.a and q2 is row 1.1.1.b.
        cause->consequences = {q1, q2};
        item->method = "hazop";
        item->text = "More pressure";
        item->causes = {cause};
        auto n = std::make_shared<Node>();
        // The node has no number of its own, so its position, 1, is used in the references.
        n->name = "Separator";
        n->items = {item};
        s->nodes = {n};
    }

    // Evaluates the study as it stands at the call, so a test can change something and call it
    // again.
    std::vector<qa::Finding> run() const { return qa::run(*s); }

    static QStringList messages(const std::vector<qa::Finding>& fs) {
        QStringList out;
        for (const auto& f : fs) out << f.message;
        return out;
    }
};

// Takes the level out of the matrix without touching the rows or the other ranks, so rows on that
// rank are left pointing at nothing.
void remove_severity(RiskMatrix& m, int rank) {
    std::erase_if(m.severities, [&](const auto& l) { return l->rank == rank; });
}

TEST_F(QaStudy, ASoundStudyHasNoFindingsAndTheSummaryStillCountsEveryKind) {
    const auto fs = run();
    EXPECT_TRUE(fs.empty()) << messages(fs).join("\n").toStdString();
    // Each of the three kinds has an entry even at 0, so callers can read a count without asking
    // whether it exists.
    const auto counts = qa::summary(fs);
    EXPECT_EQ(counts, (std::map<QString, int>{{"GAP", 0}, {"CHECK", 0}, {"NOTE", 0}}));
    // The summary is keyed by these texts, so they are pinned here as plain strings.
    EXPECT_EQ(qa::GAP, "GAP");
    EXPECT_EQ(qa::CHECK, "CHECK");
    EXPECT_EQ(qa::NOTE, "NOTE");
}

// ----------------------------------------------------------------------- LOPA

TEST_F(QaStudy, TheBlanksOfAWorksheetHandOffAreDataGapsOfTheScenario) {
    auto sg = std::make_shared<Safeguard>();
    sg->text = "Relief to flare";
    sg->tag = "PSV-101";
    sg->type = "Relief device";
    sg->claimed_ipl = true;   // no PFD stated on the row
    // Has to be in place before the hand-off, which makes the scenario's IPL from the safeguards
    // of the row.
    q1->safeguards = {sg};
    const auto sent = study::send_to_lopa(*s, {q1->id});
    ASSERT_EQ(sent.size(), 1u);
    // This is the scenario the study holds, so filling it in below changes what the next run sees.
    const auto& lp = sent[0];

    const auto fs = run();
    ASSERT_EQ(fs.size(), 2u) << messages(fs).join("\n").toStdString();
    for (const auto& f : fs) {
        EXPECT_EQ(f.kind, qa::GAP);
        EXPECT_EQ(f.area, "LOPA");
        EXPECT_EQ(f.ref, lp->ref);
        EXPECT_EQ(f.target_id, lp->id);
    }
    // The frequency gap comes before the IPL gap. The IPL's name is the safeguard's tag followed
    // by its text.
    EXPECT_EQ(fs[0].message, "Data gap: Initiating event frequency.");
    EXPECT_EQ(fs[1].message, "Data gap: IPL 'PSV-101 Relief to flare' has no PFD in (0, 1], so it is not credited.");

    // Filling the blanks clears both gaps; the target comes from the matrix,
    // and the IPL, not yet qualified, is not credited: the target is not met.
    lp->ief_per_yr = 0.1;
    lp->ipls[0]->pfd = 0.01;
    const auto left = run();
    // One finding remains: with the gaps filled, the target can be judged for the first time.
    ASSERT_EQ(left.size(), 1u) << messages(left).join("\n").toStdString();
    EXPECT_EQ(left[0].kind, qa::CHECK);
    EXPECT_TRUE(left[0].message.startsWith("Target not met: ")) << left[0].message.toStdString();
}

TEST_F(QaStudy, EveryGapOfTheEvaluationIsListed) {
    auto lp = std::make_shared<LopaScenario>();
    lp->ref = "LOPA-007";
    lp->ief_per_yr = 0.1;
    lp->severity = std::nullopt;   // no severity: no TMEL to take the target from
    auto en = std::make_shared<Probability>();
    en->text = "Occupied";
    // Above 1, so outside the allowed range (0, 1].
    en->value = 1.5;
    lp->enabling = {en};
    s->lopa = {lp};

    const auto fs = run();
    // Comparing the whole list checks the order too: enabling conditions come before the target.
    EXPECT_EQ(messages(fs), (QStringList{
                                "Data gap: Enabling condition 'Occupied' has no probability in (0, 1].",
                                "Data gap: Target frequency (no TMEL for this severity in the matrix).",
                            }));
    // A scenario target typed as 0 is a gap of its own, not a fallback to the matrix.
    lp->severity = 3;
    // A valid probability clears the first gap, so that only the target is left to report.
    en->value = 0.5;
    lp->target_per_yr = 0.0;
    EXPECT_EQ(messages(run()),
              QStringList{"Data gap: Target frequency set on this scenario must be a finite number greater than 0."});
}

TEST_F(QaStudy, AnUnconfirmedLinkIsACheckAndEvaluationWarningsAreNotes) {
    auto lp = std::make_shared<LopaScenario>();
    lp->ref = "LOPA-002";
    lp->severity = 3;
    lp->ief_per_yr = 50;   // above 10 /yr: warned
    // There are no IPLs, so the full 50 /yr is compared with 100.
    lp->target_per_yr = 100.0;   // met
    lp->lopa_link_problem = "Detached from worksheet row 1.1.1.a when LOPA-003 was created for it";
    s->lopa = {lp};

    const auto fs = run();
    ASSERT_EQ(fs.size(), 2u) << messages(fs).join("\n").toStdString();
    EXPECT_EQ(fs[0].kind, qa::CHECK);
    // The stored text is passed on whole, with a full stop added at its end.
    EXPECT_EQ(fs[0].message, "Detached from worksheet row 1.1.1.a when LOPA-003 was created for it.");
    EXPECT_EQ(fs[0].target_id, lp->id);
    // The note comes after the check although both belong to the same scenario.
    EXPECT_EQ(fs[1].kind, qa::NOTE);
    EXPECT_TRUE(fs[1].message.startsWith("IEF above 10 /yr")) << fs[1].message.toStdString();
}

// ----------------------------------------------------------------------- rankings

TEST_F(QaStudy, RowsLeftOnADeletedSeverityAreListedForReRanking) {
    // q1 is ranked 4 both before and with safeguards, so one row gives two findings. q2 is ranked
    // 2 and is not affected.
    remove_severity(*s->risk_matrix, 4);
    const auto fs = run();
    ASSERT_EQ(fs.size(), 2u) << messages(fs).join("\n").toStdString();
    for (const auto& f : fs) {
        EXPECT_EQ(f.kind, qa::CHECK);
        EXPECT_EQ(f.area, "HAZOP worksheet");
        EXPECT_EQ(f.ref, "1.1.1.a");
        EXPECT_EQ(f.target_id, q1->id);
    }
    EXPECT_EQ(fs[0].message,
              "Severity (before safeguards) is ranked 4, a rank the risk matrix no longer has: re-rank it.");
    EXPECT_EQ(fs[1].message,
              "Severity (with safeguards) is ranked 4, a rank the risk matrix no longer has: re-rank it.");

    // Re-ranking the row clears the findings.
    q1->severity = 5;
    // Ranks 5 and 3 are still in the matrix, so both findings go away.
    q1->severity_m = 3;
    EXPECT_TRUE(run().empty());
}

// A likelihood column added by the study itself is checked against the same matrix as the built-in
// ones.
TEST_F(QaStudy, TheStudysOwnRankingColumnsAreCheckedAsWell) {
    auto col = std::make_shared<ColumnDef>();
    // The key under which the row keeps its value in custom, set for q2 in the loop below.
    col->key = "l_res";
    col->label = "Likelihood";
    col->band = "Residual risk";
    // The type decides which axis of the matrix the value is held against.
    col->type = "likelihood";
    col->level = "consequence";
    s->config->layouts["hazop"] = {col};
    // Ranks 1 to 4 remain. The built-in likelihoods of both rows are 3 or lower, so only the
    // custom value can give a finding.
    std::erase_if(s->risk_matrix->likelihoods, [](const auto& l) { return l->rank == 5; });

    struct Case {
        json value;
        QString shown;   // empty: no finding
    };
    // Numbers and numeric text are treated alike: 5, "5" and 5.0 are all reported as 5, and " 2 "
    // is accepted as 2. Text that is no number is reported as it stands, while empty text and null
    // mean not ranked.
    const std::vector<Case> cases = {
        {json(5), "5"}, {json("5"), "5"}, {json(5.0), "5"}, {json("x"), "x"}, {json(9), "9"},
        {json(2), ""},  {json(" 2 "), ""}, {json(2.0), ""}, {json(""), ""},  {json(nullptr), ""},
    };
    for (const auto& c : cases) {
        // Starts from an empty object, so no value is left over from the case before.
        q2->custom = json::object();
        q2->custom["l_res"] = c.value;
        const auto fs = run();
        if (c.shown.isEmpty()) {
            EXPECT_TRUE(fs.empty()) << c.value.dump() << ": " << messages(fs).join("\n").toStdString();
            continue;
        }
        ASSERT_EQ(fs.size(), 1u) << c.value.dump();
        EXPECT_EQ(fs[0].ref, "1.1.1.b");
        EXPECT_EQ(fs[0].target_id, q2->id);
        // The name in the message is the column's label with its band in brackets, which tells
        // this column from the built-in likelihood.
        EXPECT_EQ(fs[0].message, "Likelihood (Residual risk) is ranked " + c.shown +
                                     ", a rank the risk matrix no longer has: re-rank it.")
            << c.value.dump();
    }
}

TEST_F(QaStudy, AMatrixWithoutLevelsIsOneGapNotAFindingPerRow) {
    // Three severities are set on the two rows, 4 and 4 on q1 and 2 on q2. Without any levels they
    // could give three findings; one gap stands for them all.
    s->risk_matrix->severities.clear();
    const auto fs = run();
    ASSERT_EQ(fs.size(), 1u) << messages(fs).join("\n").toStdString();
    EXPECT_EQ(fs[0].kind, qa::GAP);
    EXPECT_EQ(fs[0].area, "Risk matrix");
    // The finding is about the matrix, not about a row, so there is nothing to point to.
    EXPECT_TRUE(fs[0].target_id.isEmpty());
    EXPECT_EQ(fs[0].message, "The risk matrix has no severity levels: the worksheet rows cannot be ranked.");

    // The likelihood axis is still checked.
    q2->likelihood = 8;
    const auto more = run();
    ASSERT_EQ(more.size(), 2u);
    // The check on the row follows the gap of the matrix, hence the second place.
    EXPECT_EQ(more[1].ref, "1.1.1.b");
}

TEST_F(QaStudy, RowNumbersFollowNodeNumbersAndPositions) {
    auto n2 = std::make_shared<Node>();
    // The node is second in the study, but its own number goes before its position: the reference
    // starts with 7.
    n2->number = "7";
    auto it = std::make_shared<Item>();
    it->method = "whatif";
    auto c = std::make_shared<Cause>();
    auto filler = std::make_shared<Consequence>();
    auto bad = std::make_shared<Consequence>();
    // A rank of 0 is a value that was set, not a blank, and the matrix has no such rank.
    bad->likelihood_m = 0;
    // The faulty row is put second at each level, so the reference 7.2.2.b shows that items,
    // causes and consequences are all counted by position. The fillers before it are empty and
    // give no findings.
    c->consequences = {filler, bad};
    it->causes = {std::make_shared<Cause>(), c};
    n2->items = {std::make_shared<Item>(), it};
    s->nodes.push_back(n2);

    const auto fs = run();
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].ref, "7.2.2.b");
    // The name of the worksheet follows the method of the item, here "whatif".
    EXPECT_EQ(fs[0].area, "What-If worksheet");
    EXPECT_EQ(fs[0].message, "Likelihood (with safeguards) is ranked 0, a rank the risk matrix no longer has: re-rank it.");
}

// ----------------------------------------------------------------------- verification records

TEST_F(QaStudy, ProblemsOfStoredVerificationRecordsAreChecks) {
    auto e = std::make_shared<SafeguardEntry>();
    e->ref = "SG-003";
    // A failed check counts as carried out, so it needs a name and a date. Both are missing, which
    // gives two findings for one record.
    e->verification = "Failed";
    s->safeguards = {e};
    auto rec = std::make_shared<Recommendation>();
    rec->ref = "REC-001";
    // The reverse fault: a verifier is named, but no outcome is recorded.
    rec->verified_by = "A. Engineer";
    // Both actions have an owner, so that no gap for a missing owner mixes with the findings.
    rec->responsible = "B. Owner";
    auto fine = std::make_shared<Recommendation>();
    fine->ref = "REC-002";
    fine->responsible = "B. Owner";
    fine->verification_note = "a note alone is no problem";
    s->recommendations = {rec, fine};

    const auto fs = run();
    ASSERT_EQ(fs.size(), 3u) << messages(fs).join("\n").toStdString();
    EXPECT_EQ(fs[0].area, "Safeguard register");
    EXPECT_EQ(fs[0].ref, "SG-003");
    // An entry of the safeguard register is known by its ref alone, whereas the finding on a
    // recommendation carries the id.
    EXPECT_TRUE(fs[0].target_id.isEmpty());
    EXPECT_EQ(fs[0].message, "Verification record: verified, but not by whom.");
    EXPECT_EQ(fs[1].message, "Verification record: verified, but the date is missing.");
    EXPECT_EQ(fs[2].area, "Recommendations");
    EXPECT_EQ(fs[2].ref, "REC-001");
    EXPECT_EQ(fs[2].target_id, rec->id);
    EXPECT_EQ(fs[2].message, "Verification record: verifier or date recorded, but not marked Verified or Failed.");
    for (const auto& f : fs) EXPECT_EQ(f.kind, qa::CHECK);
}

// ----------------------------------------------------------------------- order and counts

TEST_F(QaStudy, GapsComeFirstThenChecksThenNotesEachInStudyOrder) {
    // Only q2 is ranked 2; q1 stays on rank 4, which is still there.
    remove_severity(*s->risk_matrix, 2);   // q2 -> CHECK on the worksheet
    auto e = std::make_shared<SafeguardEntry>();
    e->ref = "SG-001";
    e->verified_on = "2020-01-01";   // CHECK in the register
    s->safeguards = {e};
    auto a = std::make_shared<LopaScenario>();
    a->ref = "LOPA-001";
    a->severity = 3;
    a->ief_per_yr = 20;   // NOTE
    a->target_per_yr = 100.0;   // met
    auto b = std::make_shared<LopaScenario>();
    b->ref = "LOPA-002";
    b->severity = 3;   // GAP: no frequency
    // The scenario with the note stands before the one with the gap, so the expected result can
    // only come from sorting by kind.
    s->lopa = {a, b};

    const auto fs = run();
    QStringList got;
    for (const auto& f : fs) got << f.kind + " " + f.ref;
    // Within one kind the order of the study is kept: the worksheet row comes before the register
    // entry.
    EXPECT_EQ(got, (QStringList{"GAP LOPA-002", "CHECK 1.1.1.b", "CHECK SG-001", "NOTE LOPA-001"}));

    const auto counts = qa::summary(fs);
    EXPECT_EQ(counts.at("GAP"), 1);
    EXPECT_EQ(counts.at("CHECK"), 2);
    EXPECT_EQ(counts.at("NOTE"), 1);
    // No further kind has slipped in besides the three.
    EXPECT_EQ(counts.size(), 3u);
}

// The three known kinds start at 0 and an unknown one gets an entry of its own, so a finding of a
// new kind is counted rather than lost.
TEST(Summary, CountsKindsOutsideTheThreeToo) {
    const auto counts = qa::summary({{qa::GAP, "", "", "", ""}, {qa::GAP, "", "", "", ""}, {"OTHER", "", "", "", ""}});
    EXPECT_EQ(counts, (std::map<QString, int>{{"GAP", 2}, {"CHECK", 0}, {"NOTE", 0}, {"OTHER", 1}}));
}

// A study with nothing set must be checked without trouble. It has no rows or scenarios, so the
// two axes of the matrix are all there is to report, severity first.
TEST(Run, AnEmptyStudyReportsTheMissingMatrixLevelsOnly) {
    Study s;
    const auto fs = qa::run(s);
    ASSERT_EQ(fs.size(), 2u);
    EXPECT_EQ(fs[0].message, "The risk matrix has no severity levels: the worksheet rows cannot be ranked.");
    EXPECT_EQ(fs[1].message, "The risk matrix has no likelihood levels: the worksheet rows cannot be ranked.");
}

}  // namespace
