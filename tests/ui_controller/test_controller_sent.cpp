// The study controller under the commands that tell the Power Automate
// flows: the undo step of each names what it sent, Undo and Redo of it ask
// first, No leaves everything as it was, Yes takes the step without posting,
// withdrawing or deleting any message; steps that sent nothing never ask.
#include "core/files.h"
#include "hzn/actions.h"
#include "hzn/exchange.h"
#include "hzn/store.h"
#include "hzn/ui/action_board.h"
#include "hzn/ui/controller.h"
#include "support/builder.h"
#include "support/scripted_prompt.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

namespace A = hzn::actions;
namespace AB = hzn::ui::action_board;
namespace X = hzn::exchange;
namespace host = hzn::ui::host;
using hzn::testing::Answer;
using hzn::testing::ScriptedPrompter;
using SentList = hzn::ui::Controller::SentList;

// Every test works on a study whose exchange folder lies in its own temporary directory. The
// helpers build a dialog on the controller and call its methods directly; the tests then compare
// the study's JSON, the file names in the outbox and the prompts that were shown.
struct Sending : ::testing::Test {
    // Declared first, so it is destroyed last and the exchange folder outlives the controller that
    // points to it.
    QTemporaryDir tmp;
    QString folder;
    hzn::ui::controller::StudyController ctl;
    ScriptedPrompter prompts;

    // Runs before each test, and the tests over a table call it again for each row, so it must
    // rebuild everything a row can change. It leaves prompts alone; the loops clear those
    // themselves.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        qputenv("LOGNAME", "tester");
        folder = tmp.filePath("exchange");
        // This also takes away the plain file that block_outbox leaves where the outbox directory
        // was, so one blocked case does not block the next.
        QDir(folder).removeRecursively();   // each case of a table starts afresh
        X::setup(folder);
        auto study = hzn::testkit::build_study();
        study->workflow->exchange_folder = folder;
        // The issue dialog case counts on four recommendations being listed, so each gets an owner
        // and a due date. The date is reckoned from today, as a fixed one would pass; the
        // requested extensions use 60 days, later than these 30.
        for (const auto& r : study->recommendations) {
            r->owner_email = "owner@site.example";
            r->due_date = QDate::currentDate().addDays(30).toString(Qt::ISODate);
        }
        // The study is filled in before it is handed over, so these values belong to the starting
        // document and are not a step that undo could take back.
        ctl.set_document(study, QString(), {});
    }
    // Looks the recommendation up in the controller's present study on each call, so a test need
    // not keep a reference across an undo or a new document.
    hzn::model::Recommendation& rec(int i = 0) const { return *ctl.study()->recommendations.at(size_t(i)); }
    QString ref(int i = 0) const { return rec(i).ref; }
    // Each call makes a new dialog. In a statement such as action()->_issue() it lives until the
    // end of that statement, so the next step starts from a dialog built on the study as it then
    // is.
    std::unique_ptr<AB::ActionDialog> action(int i = 0) {
        return std::make_unique<AB::ActionDialog>(nullptr, &ctl, nullptr, ctl.study()->recommendations.at(size_t(i)));
    }
    std::unique_ptr<AB::WorkflowDialog> workflow() { return std::make_unique<AB::WorkflowDialog>(nullptr, &ctl, nullptr); }
    // Holds names only, sorted, so two lists are equal when no message file was added, renamed or
    // removed between them.
    QStringList outbox() const { return QDir(folder + "/outbox").entryList(QDir::Files, QDir::Name); }
    // The whole study as one string, so a single comparison shows whether anything in it changed.
    std::string text() const { return hzn::store::study_json(*ctl.study()); }
    // The study's status as the exchange folder holds it.
    hzn::json published() const {
        QFile f(X::summary_path(folder, ctl.study()->id));
        // A status that was never written gives an empty value, which then fails the caller's
        // comparison with the expected text.
        if (!f.open(QIODevice::ReadOnly)) return {};
        return hzn::json::parse(f.readAll().toStdString());
    }

    // Steps of the first action before the one under test.
    void issue() { ASSERT_TRUE(action()->_issue()); }
    void ask_extension() {
        // An ASSERT that fails inside a helper returns from that helper only. The wrapper makes
        // the caller stop too, so later steps do not run on a study that was never issued.
        ASSERT_NO_FATAL_FAILURE(issue());
        ASSERT_TRUE(action()->_req_ext(QDate::currentDate().addDays(60).toString(Qt::ISODate), QString("parts late")));
    }
    // Leads the first action through issue, acceptance and response up to the closure request.
    // Each step builds on the one before, so the order must stay; the response text is set before
    // it is recorded.
    void ask_closure() {
        ASSERT_NO_FATAL_FAILURE(issue());
        auto d = action();
        ASSERT_TRUE(d->_step([](hzn::model::Recommendation& r, const QString& by) { A::accept(r, by); }));
        rec().response = "Done as asked";
        ASSERT_TRUE(d->_record_response());
        ASSERT_TRUE(d->_req_close(QString()));
    }
    // Puts a plain file where the outbox directory was. No file can be created beneath a plain
    // file, so sending fails even for an account that directory permissions would not stop.
    void block_outbox() {
        QDir(folder + "/outbox").removeRecursively();
        QFile f(folder + "/outbox");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
};

// One row of a table. The functions get the fixture as an argument, and sent is called after run
// because it reads refs from the live study. Rows that send nothing leave sent empty, and an empty
// std::function must not be called.
struct Command {
    const char* name;
    std::function<void(Sending&)> before;    // the steps that lead up to it
    std::function<void(Sending&)> run;
    std::function<SentList(Sending&)> sent;   // what its step names
};

const std::vector<Command>& sending_commands() {
    // Built on the first call and kept for the whole run, so the rows must not capture a fixture;
    // they work on the one passed in.
    static const std::vector<Command> commands = {
        {"Issue to owner in the record dialog", [](Sending&) {}, [](Sending& t) { ASSERT_TRUE(t.action()->_issue()); },
         [](Sending& t) { return SentList{{t.ref(), "the issued action"}}; }},
        {"Issue actions, every ready one", [](Sending&) {},
         [](Sending& t) {
             AB::IssueDialog d(nullptr, &t.ctl);
             ASSERT_EQ(d.recs.size(), 4u);
             // Row 1 is left out, so a single step has to name three messages, for recommendations
             // 0, 2 and 3, and the outbox has to grow by three.
             d.t->item(1, 0)->setCheckState(Qt::Unchecked);
             d.do_issue();
         },
         [](Sending& t) { return SentList{{t.ref(0), "the issued action"}, {t.ref(2), "the issued action"},
                                          {t.ref(3), "the issued action"}}; }},
        {"Approve request", [](Sending& t) { t.ask_extension(); },
         [](Sending& t) { ASSERT_TRUE(t.action()->_decide_ext(true, QString("ok"))); },
         [](Sending& t) { return SentList{{t.ref(), "the extension decision"}}; }},
        {"Reject request", [](Sending& t) { t.ask_extension(); },
         [](Sending& t) { ASSERT_TRUE(t.action()->_decide_ext(false, QString("no"))); },
         [](Sending& t) { return SentList{{t.ref(), "the extension decision"}}; }},
        {"Approve closure", [](Sending& t) { t.ask_closure(); },
         [](Sending& t) { ASSERT_TRUE(t.action()->_decide_close(true, QString("fine"))); },
         [](Sending& t) { return SentList{{t.ref(), "the closure decision"}}; }},
        {"Reject closure", [](Sending& t) { t.ask_closure(); },
         [](Sending& t) { ASSERT_TRUE(t.action()->_decide_close(false, QString("not yet"))); },
         [](Sending& t) { return SentList{{t.ref(), "the closure decision"}}; }},
        {"Submit for approval", [](Sending&) {}, [](Sending& t) { t.workflow()->_submit(); },
         [](Sending&) { return SentList{{"", "the study's submission for approval"}}; }},
        {"Record approval", [](Sending& t) { t.workflow()->_submit(); },
         [](Sending& t) { t.workflow()->_decide(true, QString("approved")); },
         [](Sending&) { return SentList{{"", "the study's approval decision"}}; }},
        {"Record rejection", [](Sending& t) { t.workflow()->_submit(); },
         [](Sending& t) { t.workflow()->_decide(false, QString("redo the LOPA")); },
         [](Sending&) { return SentList{{"", "the study's approval decision"}}; }},
        {"Publish status now, with the reminder days changed", [](Sending&) {},
         [](Sending& t) {
             auto d = t.workflow();
             // The changed days give this publish a step of its own to undo; without them the text
             // would be the same before and after.
             d->days->setValue(d->days->value() + 3);
             d->_publish();
         },
         [](Sending&) { return SentList{{"", "the study's status"}}; }},
        // Publishing changes no setting, so it makes no step: the Site's own
        // step is the one whose value the published status holds.
        {"Publish status now, after the study's Site changed", [](Sending&) {},
         [](Sending& t) {
             // With the workflow's own site empty, the published status takes the site from the
             // study's info, which the check for Plant B below relies on.
             t.ctl.study()->workflow->site.clear();
             t.ctl.study()->info->site = "Plant B";
             t.ctl.touch();
             // Counted after touch() has made the Site edit a step, so an equal count after
             // publishing shows that publishing added none.
             const int steps = t.ctl.undo_steps();
             t.workflow()->_publish();
             ASSERT_EQ(t.ctl.undo_steps(), steps);
             ASSERT_EQ(t.published()["site"], "Plant B");
         },
         [](Sending&) { return SentList{{"", "the study's status"}}; }},
    };
    return commands;
}

// For each command: run it, then undo it and redo it, answering No first and Yes second. Undo
// starts from the text in after and ends at before; redo goes the other way, so the two must run
// in this order.
TEST_F(Sending, UndoAndRedoOfEachCommandAskAndChangeNothingOutside) {
    for (const auto& c : sending_commands()) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_NO_FATAL_FAILURE(c.before(*this));
        const std::string before = text();
        const QStringList out_before = outbox();
        ASSERT_NO_FATAL_FAILURE(c.run(*this));
        const std::string after = text();
        // A command that changed nothing would let the comparisons below pass without proving
        // anything, so such a row stops here.
        ASSERT_NE(after, before);
        const SentList sent = c.sent(*this);
        const QStringList out = outbox();
        // One file is expected for each message named. Issuing three of the four actions, for
        // example, takes the outbox from 0 to 3.
        ASSERT_EQ(out.size(), out_before.size() + qsizetype(sent.size())) << out.join(", ").toStdString();
        // The command itself must ask nothing. This also leaves the list empty, so the question
        // found below is the one that undo asked.
        ASSERT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();

        for (const bool redo : {false, true}) {
            SCOPED_TRACE(redo ? "redo" : "undo");
            const int undos = ctl.undo_steps(), redos = ctl.redo_steps();
            prompts.answer(Answer::no());
            EXPECT_FALSE(host::undo_redo(ctl, nullptr, redo));
            ASSERT_EQ(prompts.shown.size(), 1u) << prompts.log().toStdString();
            EXPECT_EQ(prompts.shown[0].kind, "question");
            EXPECT_EQ(prompts.shown[0].title, redo ? "Redo" : "Undo");
            EXPECT_EQ(prompts.shown[0].text, host::sent_question(sent, redo));
            for (const auto& m : sent) EXPECT_TRUE(prompts.shown[0].text.contains(m.ref + (m.ref.isEmpty() ? "" : ": ")));
            // After a refused redo the study is still in its undone state, hence before; after a
            // refused undo it still holds the command's result.
            EXPECT_EQ(text(), redo ? before : after) << "No changes nothing";
            EXPECT_EQ(ctl.undo_steps(), undos);
            EXPECT_EQ(ctl.redo_steps(), redos);

            prompts.answer(Answer::yes());
            EXPECT_TRUE(host::undo_redo(ctl, nullptr, redo));
            EXPECT_EQ(text(), redo ? after : before);
            EXPECT_EQ(outbox(), out) << "no message posted, withdrawn or deleted";
            // The No and the Yes have each left a question in the list. Clearing it lets the redo
            // round count from zero again.
            prompts.clear();
        }
    }
}

// The single-message wording, as the user reads it.
TEST_F(Sending, TheQuestionNamesTheActionAndTheMessage) {
    ASSERT_NO_FATAL_FAILURE(ask_extension());
    ASSERT_TRUE(action()->_decide_ext(true, QString("ok")));
    prompts.answer(Answer::no());
    host::undo_redo(ctl, nullptr, false);
    ASSERT_EQ(prompts.shown.size(), 1u);
    // Spelled out in full here, while the table test builds its expected text with
    // host::sent_question and so would not notice a change of wording.
    EXPECT_EQ(prompts.shown[0].text, ref() + ": the extension decision was already sent to Power Automate; undoing it "
                                             "here does not tell the flows.\n\nUndo anyway?");
    EXPECT_EQ(rec().extensions.back()->status, "Approved");
}

TEST_F(Sending, StepsThatSentNothingAreTakenWithoutAQuestion) {
    const std::vector<Command> quiet = {
        {"Request new date", [](Sending& t) { t.issue(); },
         [](Sending& t) {
             ASSERT_TRUE(t.action()->_req_ext(QDate::currentDate().addDays(60).toString(Qt::ISODate), QString("late")));
         }, {}},
        {"Mark accepted", [](Sending& t) { t.issue(); },
         [](Sending& t) {
             ASSERT_TRUE(t.action()->_step([](hzn::model::Recommendation& r, const QString& by) { A::accept(r, by); }));
         }, {}},
        {"Approve request without an exchange folder",
         [](Sending& t) {
             t.ask_extension();
             // Clearing the folder is made a step of its own by touch(), so the undo under test
             // takes back the decision alone and not the cleared folder.
             t.ctl.study()->workflow->exchange_folder.clear();
             t.ctl.touch();
         },
         [](Sending& t) { ASSERT_TRUE(t.action()->_decide_ext(true, QString("ok"))); }, {}},
        {"Approve closure the flows cannot hear",
         [](Sending& t) {
             t.ask_closure();
             // Blocked only after the steps that lead up to it, so those run with a working outbox
             // and only the closure decision meets the blocked one.
             t.block_outbox();
         },
         [](Sending& t) {
             ASSERT_TRUE(t.action()->_decide_close(true, QString("ok")));
             ASSERT_EQ(t.rec().stage, "Closed");
         }, {}},
        {"Submit for approval with the outbox blocked", [](Sending& t) { t.block_outbox(); },
         [](Sending& t) { t.workflow()->_submit(); }, {}},
        {"Publish that fails, with the reminder days changed", [](Sending& t) { t.block_outbox(); },
         [](Sending& t) {
             auto d = t.workflow();
             // The new days stay in the study although the publish fails, so there is still a step
             // to undo, and it must not ask.
             d->days->setValue(d->days->value() + 3);
             d->_publish();
         }, {}},
        {"Issue actions whose message cannot be written: issued all the same", [](Sending& t) { t.block_outbox(); },
         [](Sending& t) {
             AB::IssueDialog d(nullptr, &t.ctl);
             // Only row 0 stays checked, so one action is issued and one warning is expected for
             // its message.
             for (int i = 1; i < d.t->rowCount(); ++i) d.t->item(i, 0)->setCheckState(Qt::Unchecked);
             d.do_issue();
             ASSERT_EQ(t.rec().stage, "Issued");
             ASSERT_EQ(t.prompts.of_kind("warning").size(), 1u);
         }, {}},
    };
    for (const auto& c : quiet) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_NO_FATAL_FAILURE(c.before(*this));
        const std::string before = text();
        ASSERT_NO_FATAL_FAILURE(c.run(*this));
        const std::string after = text();
        ASSERT_NE(after, before);
        // A failed send may have warned. Those prompts are dropped so that the checks below see
        // only what undo and redo showed.
        prompts.clear();
        prompts.strict = true;   // a question would find no answer
        EXPECT_TRUE(host::undo_redo(ctl, nullptr, false));
        EXPECT_EQ(text(), before);
        EXPECT_TRUE(host::undo_redo(ctl, nullptr, true));
        EXPECT_EQ(text(), after);
        EXPECT_TRUE(prompts.of_kind("question").empty()) << prompts.log().toStdString();
        EXPECT_EQ(prompts.unanswered, 0);
    }
}

// Publishing a study whose settings did not change makes no step: the steps
// before it ask when they change what the published status holds, each one
// (not only the last), and those that change nothing it holds stay quiet.
TEST_F(Sending, StepsBeforeAPublishAskWhenTheyChangeWhatItHolds) {
    const QString title = ctl.study()->info->title;
    // Three edits, each made a step by touch(): title, action text, scope. Undo meets them in
    // reverse, so the scope, which the status does not hold, comes first.
    ctl.study()->info->title = "Plant 7";
    ctl.touch();
    rec(1).text = "Fit a second relief valve";
    ctl.touch();
    ctl.study()->info->scope = "Not in the status";
    ctl.touch();
    const int steps = ctl.undo_steps();
    workflow()->_publish();
    ASSERT_EQ(outbox().size(), 1);
    ASSERT_EQ(published()["title"], "Plant 7");
    // Since publishing made no step, the next undo reaches the edits made before it.
    EXPECT_EQ(ctl.undo_steps(), steps);
    const SentList status = {{"", "the study's status"}};

    prompts.strict = true;
    EXPECT_TRUE(host::undo_redo(ctl, nullptr, false)) << "the scope is not published";
    EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
    prompts.strict = false;

    // Named in undo order, newest first. Each round refuses once, which must leave the step in
    // place, and then accepts, so the next round meets the step before it.
    for (const char* what : {"an action's text", "the title"}) {
        SCOPED_TRACE(what);
        prompts.clear();
        prompts.answer(Answer::no());
        EXPECT_FALSE(host::undo_redo(ctl, nullptr, false));
        ASSERT_EQ(prompts.shown.size(), 1u) << prompts.log().toStdString();
        EXPECT_EQ(prompts.shown[0].text, host::sent_question(status, false));
        prompts.answer(Answer::yes());
        EXPECT_TRUE(host::undo_redo(ctl, nullptr, false));
    }
    EXPECT_EQ(ctl.study()->info->title, title);
    EXPECT_NE(rec(1).text, "Fit a second relief valve");

    // Redo of a step taken back so asks as the sending steps' redo does.
    prompts.clear();
    // The title was the last step undone, so it is the first that redo brings back.
    prompts.answer(Answer::yes());
    EXPECT_TRUE(host::undo_redo(ctl, nullptr, true));
    EXPECT_EQ(ctl.study()->info->title, "Plant 7");
    ASSERT_EQ(prompts.shown.size(), 1u) << prompts.log().toStdString();
    EXPECT_EQ(prompts.shown[0].text, host::sent_question(status, true));
}

// Another study put in place holds nothing of this one's status.
TEST_F(Sending, APublishedStatusEndsWithTheDocument) {
    ctl.study()->info->title = "Plant 7";
    ctl.touch();
    workflow()->_publish();
    // Built by the same function and given the same folder, so the two documents are alike in
    // these respects and only set_document separates them.
    auto other = hzn::testkit::build_study();
    other->workflow->exchange_folder = folder;
    ctl.set_document(other, QString(), {});
    // Changes the very field that made undo ask in the first study's case, so a published status
    // still remembered from that study would show up as a question.
    ctl.study()->info->title = "Plant 8";
    ctl.touch();
    prompts.strict = true;
    EXPECT_TRUE(host::undo_redo(ctl, nullptr, false));
    EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
}

}  // namespace
