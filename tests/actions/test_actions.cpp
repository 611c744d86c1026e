// The action workflow rules: the stage table, each step's checks and
// records, and the figures the register and summaries show.
#include "hzn/actions.h"
#include "hzn/columns.h"
#include "hzn/risk.h"
#include "hzn/risk_tally.h"
#include "hzn/study.h"
#include "support/builder.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace A = hzn::actions;
using hzn::WorkflowError;
using hzn::model::Recommendation;
using hzn::model::Study;
using hzn::model::Ptr;

namespace {

// Dates are counted from the current day because the steps compare with it: request_extension is
// expected to refuse in_days(-1), and a fixed date would one day fall into the past.
QString in_days(int n) { return QDate::currentDate().addDays(n).toString(Qt::ISODate); }

// Fills the two fields that issue is expected to insist on, so the result can be issued at once;
// the stage keeps its default, which is the unissued one. The reference matters too, since each
// refusal message starts with it.
std::shared_ptr<Recommendation> ready(const QString& ref = "REC-001") {
    auto r = std::make_shared<Recommendation>();
    r->ref = ref;
    r->owner_email = "owner@site.example";
    r->due_date = in_days(30);
    return r;
}

// Runs a step that must be refused and checks that the action is unchanged.
template <class F> QString refused(Recommendation& r, F&& step) {
    // The snapshot is taken before the step runs, so a step that writes a field or a log entry and
    // only then refuses fails the comparison. Only WorkflowError is caught; another exception
    // leaves this helper and fails the calling test.
    const auto before = r.model_dump();
    try {
        step();
    } catch (const WorkflowError& e) {
        EXPECT_EQ(r.model_dump(), before) << e.message().toStdString();
        return e.message();
    }
    // Reached only when the step returned normally. ADD_FAILURE does not leave the function, so a
    // null string goes back and the caller's check of the message fails as well.
    ADD_FAILURE() << "step was not refused";
    return {};
}

}  // namespace

TEST(ActionsStages, TableOfSteps) {
    using S = A::Step;
    struct Case { const char* from; S step; const char* to; };   // to nullptr: refused
    // An empty stage is an action not yet issued. As a target, "" is an allowed step that leaves
    // the action unissued, which is different from nullptr. Evidence and RequestExtension keep the
    // stage they start from, and RejectClosure leads back to Accepted.
    const Case cases[] = {
        {"", S::Issue, "Issued"},
        {"Issued", S::Issue, nullptr},
        {"", S::Accept, nullptr},
        {"Issued", S::Accept, "Accepted"},
        {"Accepted", S::Accept, nullptr},
        {"", S::Respond, nullptr},
        {"Issued", S::Respond, "Response submitted"},
        {"Accepted", S::Respond, "Response submitted"},
        {"Response submitted", S::Respond, "Response submitted"},
        {"Closure requested", S::Respond, nullptr},
        {"Accepted", S::RequestClosure, nullptr},
        {"Response submitted", S::RequestClosure, "Closure requested"},
        {"Closure requested", S::ApproveClosure, "Closed"},
        {"Closure requested", S::RejectClosure, "Accepted"},
        {"Response submitted", S::ApproveClosure, nullptr},
        {"", S::Evidence, ""},
        {"Closure requested", S::Evidence, "Closure requested"},
        {"Closed", S::Evidence, nullptr},
        {"", S::RequestExtension, nullptr},
        {"Accepted", S::RequestExtension, "Accepted"},
        {"Closed", S::DecideExtension, nullptr},
    };
    for (const Case& c : cases) {
        auto got = A::next_stage(c.from, c.step);
        // The pointer is tested, not the text: the row {"", Evidence, ""} has a target and must
        // take the else branch. A test for empty text would turn that row into an expected
        // refusal.
        if (!c.to) EXPECT_FALSE(got) << c.from << " " << int(c.step);
        else {
            // An ASSERT here, because the next line dereferences the result; a missing stage ends
            // the test at this row.
            ASSERT_TRUE(got) << c.from << " " << int(c.step);
            EXPECT_EQ(*got, c.to);
        }
    }
}

TEST(ActionsIssue, RefusalNamesWhatIsMissing) {
    Study study;
    auto r = ready();
    r->owner_email = "";
    r->due_date = "";
    // Both faults must come in one message, the e-mail before the due date, so that a user need
    // not correct them one refusal at a time.
    EXPECT_EQ(refused(*r, [&] { A::issue(study, *r, "me"); }), "REC-001: no owner e-mail, no due date");
    r->owner_email = "owner";
    // Has the right shape but names a day that does not exist, so a check of the pattern alone
    // would let it through.
    r->due_date = "2026-02-30";
    EXPECT_EQ(refused(*r, [&] { A::issue(study, *r, "me"); }),
              "REC-001: the owner e-mail is not an e-mail address, the due date is not a date (YYYY-MM-DD)");
}

TEST(ActionsIssue, DryRunOnEmptyStudyDecidesLikeTheRealOne) {
    auto study = hzn::testkit::build_study();
    study->workflow->study_owner = "lead@site.example";
    auto r = study->recommendations.front();
    r->owner_email = "owner@site.example";
    r->due_date = in_days(10);
    // The dry run works on a clone so that the study's own action stays unissued; otherwise the
    // real issue further down would be refused as already issued.
    auto copy = r->clone();
    Study empty;
    A::issue(empty, *copy);
    EXPECT_EQ(copy->stage, "Issued");
    EXPECT_TRUE(empty.recommendations.empty());
    // Compared with the workflow of a fresh study, so anything the dry run wrote into the empty
    // one would show.
    EXPECT_EQ(empty.model_dump()["workflow"], Study().model_dump()["workflow"]);

    // The empty name makes the log fall back to the study owner set above, and the first string of
    // the last argument becomes the source of the log entry.
    A::issue(*study, *r, "", {"Power Automate", "m-1"});
    EXPECT_EQ(r->stage, "Issued");
    EXPECT_EQ(r->issued_on, hzn::model::today());
    EXPECT_EQ(r->status, "In progress");
    ASSERT_EQ(r->log.size(), 1u);
    EXPECT_EQ(r->log[0]->by, "lead@site.example");   // the default issuer
    EXPECT_EQ(r->log[0]->source, "Power Automate");
    EXPECT_EQ(refused(*r, [&] { A::issue(*study, *r, "me"); }), "REC-001: already issued (stage Issued)");
}

TEST(ActionsSteps, FullRoadAndRecords) {
    Study study;
    auto r = ready();
    A::issue(study, *r, "lead");
    EXPECT_TRUE(refused(*r, [&] { A::request_closure(*r, "o", ""); }).startsWith("REC-001: record the owner's response"));
    A::accept(*r, "owner");
    EXPECT_EQ(r->stage, "Accepted");
    // A response of blanks only counts as empty. The refusal also has to leave the stage at
    // Accepted, or the real response below would start from another one.
    EXPECT_EQ(refused(*r, [&] { A::submit_response(*r, "  ", hzn::json::array(), "owner"); }),
              "REC-001: the response is empty");
    hzn::json ev = hzn::json::array({{{"name", "P&ID rev C"}, {"link", "https://x/y.pdf"}}, {{"name", ""}, {"link", ""}}});
    A::submit_response(*r, "Valve replaced", ev, "owner");
    EXPECT_EQ(r->stage, "Response submitted");
    EXPECT_EQ(r->response, "Valve replaced");
    ASSERT_EQ(r->evidence.size(), 1u);   // the empty pair is dropped
    EXPECT_EQ(r->evidence[0]->added_by, "owner");
    A::request_closure(*r, "owner", "done");
    EXPECT_EQ(r->stage, "Closure requested");
    // Rejection puts the action back to Accepted, from where closure cannot be requested directly:
    // the owner has to submit a response again first, as the next steps do.
    A::decide_closure(*r, false, "boss", "photo missing");
    EXPECT_EQ(r->stage, "Accepted");
    A::submit_response(*r, "Valve replaced, photo attached", hzn::json::array(), "owner");
    A::request_closure(*r, "owner", "");
    A::decide_closure(*r, true, "boss", "ok");
    EXPECT_EQ(r->stage, "Closed");
    EXPECT_EQ(r->status, "Closed");
    EXPECT_EQ(r->closed_date, hzn::model::today());
    EXPECT_TRUE(A::is_closed(*r));
    EXPECT_EQ(refused(*r, [&] { A::add_evidence(*r, "late", "x", "o"); }), "REC-001: the action is closed");
    EXPECT_EQ(refused(*r, [&] { A::accept(*r, "o"); }), "REC-001: the action is closed");
    QStringList events;
    // Eight steps succeeded, so eight events are expected in that order; the refused attempts in
    // between must have left no entry.
    for (const auto& e : r->log) events << e->event;
    EXPECT_EQ(events, QStringList({"issued", "accepted", "response submitted", "closure requested", "closure rejected",
                                   "response submitted", "closure requested", "closure approved"}));
}

TEST(ActionsSteps, Extensions) {
    Study study;
    auto r = ready();
    // The date and the reason are both valid here, so the stage is the only ground left for the
    // refusal. The calls after the issue then spoil one argument at a time.
    EXPECT_EQ(refused(*r, [&] { A::request_extension(*r, in_days(40), "late parts", "o"); }),
              "REC-001: the action has not been issued yet");
    A::issue(study, *r, "lead");
    EXPECT_EQ(refused(*r, [&] { A::request_extension(*r, "soon", "late parts", "o"); }),
              "REC-001: give the new due date as YYYY-MM-DD");
    EXPECT_EQ(refused(*r, [&] { A::request_extension(*r, in_days(-1), "late parts", "o"); }),
              "REC-001: the new due date is in the past");
    EXPECT_EQ(refused(*r, [&] { A::request_extension(*r, in_days(40), " ", "o"); }),
              "REC-001: give a reason for the new due date");
    EXPECT_EQ(refused(*r, [&] { A::decide_extension(*r, true, "boss", ""); }),
              "REC-001: no request for a new due date is waiting for a decision");
    A::request_extension(*r, in_days(40), "late parts", "owner");
    ASSERT_TRUE(A::pending_extension(*r));
    // One request may wait at a time, even when the second names a different date that would be
    // acceptable by itself.
    EXPECT_EQ(refused(*r, [&] { A::request_extension(*r, in_days(50), "again", "o"); }),
              "REC-001: a request for a new due date is already waiting for a decision");
    // The id is kept before the decision, because afterwards pending_extension finds nothing and
    // the last check still has to name the decided request.
    const QString id = A::pending_extension(*r)->id;
    EXPECT_TRUE(refused(*r, [&] { A::decide_extension(*r, true, "boss", "", "nope"); }).contains("nope"));
    A::decide_extension(*r, true, "boss", "fine", id);
    EXPECT_FALSE(A::pending_extension(*r));
    // Approval copies the requested date into the revised one, and effective_due then gives day 40
    // instead of the day 30 set by ready().
    EXPECT_EQ(r->revised_due_date, in_days(40));
    EXPECT_EQ(A::effective_due(*r), in_days(40));
    EXPECT_EQ(refused(*r, [&] { A::decide_extension(*r, false, "boss", "", id); }),
              "REC-001: that request for a new due date was decided already");
}

TEST(ActionsQueries, DueDatesAndLabels) {
    Recommendation r;
    EXPECT_EQ(A::stage_label(r), "Not issued");
    EXPECT_FALSE(A::days_to_due(r));
    r.due_date = "2026-03-10";
    // A fixed day is passed in, so the figures do not depend on the clock: 10 March is 2 days
    // before 12 March, giving -2, and the revised 20 March is 8 days after it.
    const QDate day(2026, 3, 12);
    EXPECT_EQ(A::days_to_due(r, day), -2);
    EXPECT_TRUE(A::is_overdue(r, day));
    r.revised_due_date = "2026-03-20";
    EXPECT_EQ(A::days_to_due(r, day), 8);
    EXPECT_FALSE(A::is_overdue(r, day));
    r.revised_due_date = "";
    // With the revised date cleared, the due date is 2 days past again, so only the status keeps
    // the action from being overdue. The stage is still empty, which shows that the status alone
    // is enough for the label too.
    r.status = "Closed";
    EXPECT_FALSE(A::is_overdue(r, day));
    EXPECT_EQ(A::stage_label(r), "Closed");
}

TEST(ActionsQueries, ApproverAndProgress) {
    Study study;
    study.workflow->default_approver = "boss@site.example";
    auto a = ready("REC-001"), b = ready("REC-002"), c = ready("REC-003"), s = ready("REC-004");
    b->approver_email = " other@site.example ";
    EXPECT_EQ(A::approver_for(study, *a), "boss@site.example");
    EXPECT_EQ(A::approver_for(study, *b), "other@site.example");
    a->stage = "Closed";
    b->stage = "Closure requested";
    // Long past on purpose: study_progress is given no day to compare with, so the date must be
    // overdue whenever the test runs.
    c->due_date = "2000-01-01";
    c->stage = "Issued";
    auto ext = std::make_shared<hzn::model::ExtensionRequest>();
    // A request with its default fields already counts as pending.
    c->extensions.push_back(ext);
    s->status = "Superseded";
    study.recommendations = {a, b, c, s};
    const hzn::json p = A::study_progress(study);
    // The superseded action is left out, which makes 3. One of them is closed, so 2 are open and
    // the percentage is 33.3 cut to 33. Only REC-003 is overdue, as REC-002 is due in 30 days.
    // Comparing the dumped text fixes the order of the keys as well.
    EXPECT_EQ(p.dump(), R"({"actions":3,"actions_open":2,"actions_overdue":1,"closure_pct":33,"extensions_pending":1,"closures_pending":1})");
    // No actions means a total of zero, and the percentage must then be 0 and not the result of a
    // division by it.
    EXPECT_EQ(A::study_progress(Study()).at("closure_pct"), 0);
}

TEST(ActionsQueries, RiskFollowsTheLinkedRows) {
    auto study = hzn::testkit::build_study();
    auto r = study->recommendations.front();
    const auto risk = A::rec_risk(*study, *r);
    const auto index = hzn::study::rec_index(*study);
    // Makes sure the action is linked to at least one row; without rows the comparisons below
    // could agree merely because both sides are empty.
    ASSERT_FALSE(index.rows_of(r->id).empty());
    EXPECT_TRUE(risk.unmitigated);
    EXPECT_EQ(risk.unmitigated->label.isEmpty(), false);
    EXPECT_EQ(A::rec_risk(*study, *r, index).unmitigated, risk.unmitigated);
    EXPECT_EQ(hzn::study::rec_priority(*study, index, *r), hzn::study::rec_priority(*study, *r));
    EXPECT_EQ(hzn::study::rec_scenarios(*study, index, r->id), hzn::study::rec_scenarios(*study, r->id));
    // Linked to no row, so all three risks must be absent.
    Recommendation lonely;
    const auto none = A::rec_risk(*study, lonely);
    EXPECT_FALSE(none.unmitigated || none.mitigated || none.residual);
}

TEST(ActionsStudy, SubmitAndDecide) {
    Study study;
    EXPECT_THROW(A::decide_study(study, true, "boss", ""), WorkflowError);
    A::submit_study(study, "lead");
    EXPECT_EQ(study.approval->state, "In review");
    EXPECT_EQ(study.approval->submitted_on, hzn::model::today());
    try {
        A::submit_study(study, "lead");
        ADD_FAILURE();
    } catch (const WorkflowError& e) {
        EXPECT_EQ(e.message(), "Study approval: the study is already in review");
    }
    // An approval at the "review" level leaves the state at In review; the decision made without a
    // level is the one that approves.
    A::decide_study(study, true, "rev", "", "review");
    EXPECT_EQ(study.approval->state, "In review");
    A::decide_study(study, true, "boss", "good");
    EXPECT_EQ(study.approval->state, "Approved");
    EXPECT_EQ(study.approval->approved_on, hzn::model::today());
    // An approved study can be submitted again. This time the reviewer declines, and that alone
    // rejects the study, with no second decision needed.
    A::submit_study(study, "lead");
    A::decide_study(study, false, "rev", "redo", "review");
    EXPECT_EQ(study.approval->state, "Rejected");
    EXPECT_EQ(study.approval->log.back()->event, "review returned");
}

TEST(ActionsVerify, ChecksOfTheRegisterAndWhoRecorded) {
    Recommendation r;
    r.ref = "REC-001";
    // A blank verifier raises InvalidValue, not WorkflowError, so refused() could not be used
    // here; the log is checked by hand instead.
    EXPECT_THROW(A::verify_action(r, "Verified", " ", hzn::model::today()), hzn::InvalidValue);
    EXPECT_TRUE(r.log.empty());
    A::verify_action(r, "Verified", "Ann", hzn::model::today(), "walked down", "clerk");
    EXPECT_EQ(r.verification, "Verified");
    EXPECT_EQ(r.verified_by, "Ann");
    ASSERT_EQ(r.log.size(), 1u);
    // Two people are kept apart: verified_by names who verified, while the log entry names who
    // recorded it.
    EXPECT_EQ(r.log[0]->by, "clerk");
    EXPECT_EQ(r.log[0]->event, "verification recorded");
}

// ---------------------------------------------------------------- due dates and risks read in bulk

namespace {

// A due date as the rules read it before they read it by hand: the pattern,
// then Qt's ISO parse.
std::optional<int> days_by_pattern(const QString& due, const QDate& today) {
    // Without the Unicode properties option, \d matches ASCII digits only, so the full-width and
    // Arabic-Indic cases are expected to give no date.
    static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QString t = due.trimmed();
    if (!re.match(t).hasMatch()) return std::nullopt;
    const QDate d = QDate::fromString(t, Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    return int(today.daysTo(d));
}

}  // namespace

TEST(ActionsQueries, DueDatesAreReadAsThePatternAndTheIsoParseReadThem) {
    const QDate today(2026, 3, 1);
    // The last four have ten characters with dashes in the expected places, but a sign or a blank
    // stands where a digit belongs. Number conversions often accept those, so a reader that
    // converts the parts without checking each character would differ from the pattern.
    const QString cases[] = {
        "2026-03-01", " 2026-03-01\t", "2026-02-28", "2024-02-29", "2025-02-29", "2026-02-30", "2026-13-01",
        "2026-00-10", "2026-01-00", "0000-01-01", "0001-01-01", "9999-12-31", "2026-3-01", "2026-03-1",
        "26-03-01", "2026/03/01", "2026-03-01T10:00", "2026-03-01x", "x2026-03-01", "", "   ", "2026-03-01\n",
        QString::fromUtf8("\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x96-03-01"),   // full-width digits
        QString::fromUtf8("\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa6-03-01"),                   // Arabic-Indic digits
        "+026-03-01", "-026-03-01", "2026--3-01", "2026-03- 1",
    };
    for (const QString& due : cases) {
        Recommendation r;
        r.due_date = due;
        EXPECT_EQ(A::days_to_due(r, today), days_by_pattern(due, today)) << due.toStdString();
        // A text that gives no date counts as 0 days and so as not overdue, the same as a date due
        // today.
        EXPECT_EQ(A::is_overdue(r, today), days_by_pattern(due, today).value_or(0) < 0) << due.toStdString();
    }
    // The revised date, when it reads as one, is the one that applies.
    Recommendation r;
    r.due_date = "2026-03-10";
    r.revised_due_date = "2026-02-20";
    // The revised date applies even when it is the earlier one: 20 February to 1 March 2026 is 9
    // days, hence -9, where the original date would give 9.
    EXPECT_EQ(A::days_to_due(r, today), -9);
    EXPECT_TRUE(A::is_overdue(r, today));
}

TEST(ActionsQueries, OneReaderGivesEveryActionTheRiskItHasAlone) {
    // Residual ranks in a HAZOP column set; some rows What-If (no set), some
    // rows with residual ranks, one half ranked, several actions on a row
    // and an action on several rows.
    hzn::testkit::BuildSpec plan;
    plan.nodes = 2;
    plan.items = 3;
    plan.causes = 2;
    plan.consequences = 3;
    plan.recs = 12;
    auto study = hzn::testkit::build_study(plan);
    auto col = [](QString key, QString type, QStringList source = {}) {
        auto c = std::make_shared<hzn::model::ColumnDef>();
        c->key = key;
        c->label = key;
        c->type = type;
        c->level = "consequence";
        c->visible = true;
        c->source = source;
        return c;
    };
    auto& lay = study->config->layouts["hazop"];
    lay = hzn::columns::default_layout("hazop");
    lay.push_back(col("res_s", "severity"));
    lay.push_back(col("res_l", "likelihood"));
    // The sources tie the risk column to its severity and likelihood columns, in that order.
    lay.push_back(col("res_r", "risk", {"res_s", "res_l"}));
    // If the three columns were not recognised as a residual set, the residual checks below would
    // have nothing to compare.
    ASSERT_TRUE(hzn::risk_tally::residual_set(*study, "hazop"));
    study->nodes[1]->items[0]->method = "whatif";
    int n = 0;
    std::vector<Ptr<hzn::model::Consequence>> all;
    for (const auto& row : hzn::study::rows(*study)) all.push_back(row.consequence);
    for (const auto& q : all) {
        // Row 0 gets severity 1 and likelihood 1, row 3 gets 4 and 1, row 1 gets neither. Row 5
        // gets only a likelihood, 1 + 5 % 3 = 3, and is one of the half-ranked rows.
        if (n % 3 == 0) q->custom["res_s"] = 1 + n % 4;
        if (n % 3 == 0 || n % 5 == 0) q->custom["res_l"] = 1 + n % 3;
        ++n;
    }
    all[1]->recommendation_ids << study->recommendations[0]->id << study->recommendations[1]->id;
    all[2]->recommendation_ids << study->recommendations[0]->id;
    all.back()->recommendation_ids << study->recommendations[0]->id;
    study->recommendations.push_back(std::make_shared<Recommendation>());   // raised nowhere

    // Built after the extra links are added, so that it can take them in.
    const auto index = hzn::study::rec_index(*study);
    // Works out the expected risk the plain way, with nothing kept between calls: the position of
    // each linked row in the given state, its level in the matrix, then the worst of them. Rows
    // without a level are skipped, and an action with no levels gives null.
    auto alone = [&](const Recommendation& r, const QString& state) -> Ptr<hzn::model::RiskLevel> {
        hzn::model::List<hzn::model::RiskLevel> levels;
        for (const auto& row : index.rows_of(r.id)) {
            const auto [s, l] = hzn::risk_tally::row_position(*study, row, state);
            if (auto lv = hzn::risk::level_for(*study->risk_matrix, s, l)) levels.push_back(lv);
        }
        return levels.empty() ? nullptr : hzn::risk::worst(levels, *study->risk_matrix);
    };
    // One reader serves all the actions in turn, so anything it keeps from one must not show in
    // the next. The unlinked action comes last, after actions that do have rows.
    A::RecRiskReader reader(*study, index);
    int residual_ranked = 0;
    for (const auto& r : study->recommendations) {
        const A::RecRisk got = reader(*r);
        EXPECT_EQ(got.unmitigated, alone(*r, "inherent")) << r->ref.toStdString();
        EXPECT_EQ(got.mitigated, alone(*r, "current")) << r->ref.toStdString();
        EXPECT_EQ(got.residual, alone(*r, "residual")) << r->ref.toStdString();
        const A::RecRisk single = A::rec_risk(*study, *r);
        EXPECT_EQ(single.residual, got.residual);
        EXPECT_EQ(single.mitigated, got.mitigated);
        if (got.residual) ++residual_ranked;
    }
    // Guards against a hollow pass: if no action had a residual risk, the comparisons above would
    // only have matched null with null.
    EXPECT_GT(residual_ranked, 0);
}
