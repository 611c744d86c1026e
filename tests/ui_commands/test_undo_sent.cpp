// The Undo and Redo commands over a step that told the Power Automate flows:
// they ask first, and No leaves the study and both steps as they were.
#include "fixture.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace cmdtest;
using hzn::testing::Answer;

namespace {

const ui::Controller::SentList DECISION = {{"REC-001", "the extension decision"}};

TEST(UndoRedoSent, TheCommandsAskBeforeTakingAStepThatSent) {
    struct Case {
        const char* name;
        const char* cmd;
        bool yes;
        QString title_after;   // the study's title once the command ran
    };
    const Case cases[] = {
        {"undo, No", "undo", false, "decided"},
        {"undo, Yes", "undo", true, "first"},
        {"redo, No", "redo", false, "first"},
        {"redo, Yes", "redo", true, "decided"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        e.study->info->title = "first";
        e.ctl.touch();
        e.study->info->title = "decided";
        e.ctl.structural_sent(DECISION);
        const bool redo = QString(c.cmd) == "redo";
        if (redo) e.ctl.undo();
        int reloads = 0;
        QObject::connect(&e.ctl, &hzn::ui::Controller::reloaded, [&] { ++reloads; });
        e.prompts.answer(c.yes ? Answer::yes() : Answer::no());
        e.act(c.cmd)->setEnabled(true);
        e.run(c.cmd);
        const auto asked = e.prompts.of_kind("question");
        ASSERT_EQ(asked.size(), 1u) << e.prompts.log().toStdString();
        EXPECT_EQ(asked[0].title, redo ? "Redo" : "Undo");
        EXPECT_TRUE(asked[0].text.startsWith("REC-001: the extension decision was already sent to Power Automate; "));
        EXPECT_EQ(e.ctl.study()->info->title, c.title_after);
        EXPECT_EQ(reloads, c.yes ? 1 : 0);
        // No keeps the step where it was: the same command can still take it.
        if (!c.yes) {
            EXPECT_TRUE(e.act(c.cmd)->isEnabled());
        }
        EXPECT_EQ(e.ctl.sent_by_next(redo), c.yes ? ui::Controller::SentList{} : DECISION);
    }
}

TEST(UndoRedoSent, AStepThatSentNothingIsTakenAtOnce) {
    Env e;
    e.study->info->title = "decided";
    e.ctl.structural_sent(DECISION);
    e.study->info->title = "later";
    e.ctl.touch();
    e.act("undo")->setEnabled(true);
    e.run("undo");
    EXPECT_EQ(e.ctl.study()->info->title, "decided");
    EXPECT_TRUE(e.prompts.of_kind("question").empty()) << e.prompts.log().toStdString();
}

}  // namespace
