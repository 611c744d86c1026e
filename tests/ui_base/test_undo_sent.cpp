// Undo and Redo of an edit that told the Power Automate flows: the undo step
// carries what was sent, through undo, redo and a register sync, and the one
// undo function of the window asks before taking such a step.
#include "hzn/store.h"
#include "hzn/ui/controller.h"
#include "support/builder.h"
#include "support/scripted_prompt.h"

#include <gtest/gtest.h>

#include <functional>

using hzn::testing::Answer;
using hzn::testing::ScriptedPrompter;
using hzn::ui::controller::StudyController;
using Sent = hzn::ui::Controller::Sent;
using SentList = hzn::ui::Controller::SentList;
namespace host = hzn::ui::host;
namespace store = hzn::store;

namespace {

const SentList DECISION = {{"REC-001", "the extension decision"}};

struct UndoSent : ::testing::Test {
    void SetUp() override { ctl.set_document(hzn::testkit::build_study(), QString(), {}); }
    hzn::model::Consequence& row() const { return *ctl.study()->nodes[0]->items[0]->causes[0]->consequences[0]; }
    std::string text() const { return store::study_json(*ctl.study()); }
    void set_title(const QString& t) {
        ctl.study()->info->title = t;
        ctl.touch();
    }
    StudyController ctl;
};

TEST_F(UndoSent, TheStepCarriesItsMessagesThroughUndoAndRedo) {
    set_title("before");
    row().text = "decided";
    ctl.structural_sent(DECISION);
    EXPECT_EQ(ctl.sent_by_next(false), DECISION);
    EXPECT_TRUE(ctl.sent_by_next(true).empty());   // nothing to redo
    ctl.undo();
    EXPECT_EQ(ctl.sent_by_next(true), DECISION);
    EXPECT_TRUE(ctl.sent_by_next(false).empty()) << "the title's step sent nothing";
    ctl.redo();
    EXPECT_EQ(ctl.sent_by_next(false), DECISION);
    ctl.undo();
    ctl.undo();
    EXPECT_EQ(ctl.study()->info->title, hzn::testkit::build_study()->info->title);
    ctl.redo();
    EXPECT_TRUE(ctl.sent_by_next(false).empty());
    EXPECT_EQ(ctl.sent_by_next(true), DECISION);
}

// What Undo takes back first is what it reports: an edit made on top of the
// step that sent, reported or not, is taken back before it and sent nothing.
TEST_F(UndoSent, OnlyTheStepUndoWouldTakeNowCounts) {
    struct Case {
        const char* name;
        std::function<void(UndoSent&)> after;   // what happens after the step that sent
        bool redo;
        bool names_it;
    };
    const std::vector<Case> cases = {
        {"nothing", [](UndoSent&) {}, false, true},
        {"a reported edit", [](UndoSent& t) { t.set_title("later"); }, false, false},
        {"an edit not reported", [](UndoSent& t) { t.row().comments = "unreported"; }, false, false},
        {"typing still open", [](UndoSent& t) {
             t.row().comments = "typed";
             t.ctl.touch({&t.row(), "comments"});
         }, false, false},
        {"undone: redo names it", [](UndoSent& t) { t.ctl.undo(); }, true, true},
        {"undone, then an edit: nothing to redo", [](UndoSent& t) {
             t.ctl.undo();
             t.row().comments = "unreported";
         }, true, false},
        {"an edit that changed nothing, with messages", [](UndoSent& t) {
             t.ctl.structural_sent({{"", "the study's status"}});
         }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        row().text = "decided";
        ctl.structural_sent(DECISION);
        c.after(*this);
        EXPECT_EQ(ctl.sent_by_next(c.redo), c.names_it ? DECISION : SentList{});
    }
}

// An edit that changed nothing makes no step: its messages go with nothing,
// and the step before it stays one that sent nothing.
TEST_F(UndoSent, AnEditThatChangedNothingLendsItsMessagesToNoStep) {
    set_title("before");
    ctl.touch_sent({{"", "the study's status"}});
    EXPECT_TRUE(ctl.sent_by_next(false).empty());
    EXPECT_EQ(ctl.undo_steps(), 1);
}

// A typing step the edit closes holds the edit's changes too: it carries the messages.
TEST_F(UndoSent, AnOpenTypingStepTheEditClosesCarriesThem) {
    row().comments = "typed";
    ctl.touch({&row(), "comments"});
    row().text = "decided";
    ctl.structural_sent(DECISION);
    EXPECT_EQ(ctl.undo_steps(), 1);
    EXPECT_EQ(ctl.sent_by_next(false), DECISION);
}

// The register brought up to date joins the last step; its messages stay with it.
TEST_F(UndoSent, ARegisterSyncJoiningTheStepKeepsItsMessages) {
    row().safeguards.front()->text = "A new safeguard";
    ctl.structural_sent(DECISION);
    const int steps = ctl.undo_steps();
    ctl.sync_register();
    ASSERT_EQ(ctl.undo_steps(), steps) << "the sync joins the last step";
    EXPECT_EQ(ctl.sent_by_next(false), DECISION);
    ctl.undo();
    EXPECT_EQ(ctl.sent_by_next(true), DECISION);
    ctl.redo();
    EXPECT_EQ(ctl.sent_by_next(false), DECISION);
}

// ---------------------------------------------------------------- the question

TEST(SentQuestion, NamesEachMessageAndSaysWhatUndoOrRedoDoesNot) {
    struct Case {
        const char* name;
        SentList sent;
        bool redo;
        QString text;
    };
    const std::vector<Case> cases = {
        {"one action message", DECISION, false,
         "REC-001: the extension decision was already sent to Power Automate; undoing it here does not tell the "
         "flows.\n\nUndo anyway?"},
        {"redo", DECISION, true,
         "REC-001: the extension decision was already sent to Power Automate; redoing it here sends nothing.\n\n"
         "Redo anyway?"},
        {"the study's own", {{"", "the study's submission for approval"}}, false,
         "The study's submission for approval was already sent to Power Automate; undoing it here does not tell "
         "the flows.\n\nUndo anyway?"},
        {"several", {{"REC-001", "the issued action"}, {"REC-002", "the issued action"}}, true,
         "These were already sent to Power Automate:\nREC-001: the issued action\nREC-002: the issued action\n"
         "Redoing them here sends nothing.\n\nRedo anyway?"},
    };
    for (const auto& c : cases) EXPECT_EQ(host::sent_question(c.sent, c.redo), c.text) << c.name;
}

TEST(SentQuestion, AVeryLongListIsCutAndCounted) {
    SentList sent;
    for (int i = 1; i <= 30; ++i) sent.push_back({QStringLiteral("REC-%1").arg(i, 3, 10, QLatin1Char('0')), "the issued action"});
    const QStringList lines = host::sent_question(sent, false).split('\n');
    EXPECT_TRUE(lines.contains("REC-012: the issued action"));
    EXPECT_FALSE(lines.contains("REC-013: the issued action"));
    EXPECT_TRUE(lines.contains("… and 18 more"));
    EXPECT_EQ(lines.back(), "Undo anyway?");
}

// ---------------------------------------------------------------- the one undo of the window

TEST_F(UndoSent, UndoAsksAndNoLeavesTheStudyAndItsStepsAsTheyWere) {
    for (const bool redo : {false, true}) {
        SCOPED_TRACE(redo ? "redo" : "undo");
        SetUp();
        const std::string before = text();
        row().text = "decided";
        ctl.structural_sent(DECISION);
        const std::string after = text();
        if (redo) ctl.undo();
        const std::string now = text();
        const int undos = ctl.undo_steps(), redos = ctl.redo_steps();
        ScriptedPrompter prompts;
        prompts.answer(Answer::no());
        EXPECT_FALSE(host::undo_redo(ctl, nullptr, redo));
        ASSERT_EQ(prompts.of_kind("question").size(), 1u);
        EXPECT_EQ(prompts.of_kind("question")[0].title, redo ? "Redo" : "Undo");
        EXPECT_EQ(prompts.of_kind("question")[0].text, host::sent_question(DECISION, redo));
        EXPECT_EQ(text(), now);
        EXPECT_EQ(ctl.undo_steps(), undos);
        EXPECT_EQ(ctl.redo_steps(), redos);

        prompts.answer(Answer::yes());
        EXPECT_TRUE(host::undo_redo(ctl, nullptr, redo));
        EXPECT_EQ(text(), redo ? after : before);
        EXPECT_EQ(prompts.of_kind("question").size(), 2u);
    }
}

TEST_F(UndoSent, AStepThatSentNothingIsTakenWithoutAQuestion) {
    row().text = "decided";
    ctl.structural_sent(DECISION);
    set_title("later");
    ScriptedPrompter prompts;   // strict: any question fails the test
    EXPECT_TRUE(host::undo_redo(ctl, nullptr, false));
    EXPECT_TRUE(host::undo_redo(ctl, nullptr, true));
    EXPECT_TRUE(host::undo_redo(ctl, nullptr, false));
    EXPECT_NE(ctl.study()->info->title, "later");
    EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
}

}  // namespace
