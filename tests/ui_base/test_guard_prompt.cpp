// The action guard, the prompter and the scripted answers of the tests.
#include "core/errors.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace guard = hzn::ui::guard;
namespace prompt = hzn::ui::prompt;
using hzn::testing::Answer;
using hzn::testing::FakeController;
using hzn::testing::ScriptedPrompter;

namespace {

// Checks how errors and questions reach the user. guard::run turns whatever an action throws into
// one warning plus a status line and returns false; run_edit also flushes pending edits first and
// takes the study back if the failed action had changed it; wrap gives a signal handler the same
// protection as run. Dialogs go to the prompter installed at that moment, here a ScriptedPrompter
// that hands out queued answers in order and records what was asked. The last test installs none
// and meets the real input dialogs.
TEST(Guard, AFailureIsShownTitledAfterTheActionAndOnTheStatusLine) {
    ScriptedPrompter prompts;
    FakeController ctl;
    struct Case { std::function<void()> fn; QString shown; };
    const std::vector<Case> cases = {
        {[] { throw hzn::InvalidValue("Severity 9 is not in the matrix."); }, "Severity 9 is not in the matrix."},
        {[] { throw hzn::WorkflowError("The action is closed."); }, "The action is closed."},
        {[] { throw std::runtime_error("disk full"); }, "disk full"},
        {[] { throw 42; }, "An unexpected error stopped this action."},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the count of one below belongs to this case alone.
        prompts.clear();
        EXPECT_FALSE(guard::run("Not accepted", c.fn, &ctl));
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].kind, "warning");
        EXPECT_EQ(prompts.shown[0].title, "Not accepted");
        EXPECT_EQ(prompts.shown[0].text, c.shown);
        EXPECT_EQ(ctl.statuses.last(), c.shown);
    }
    prompts.clear();
    // A successful action returns true and stays silent.
    EXPECT_TRUE(guard::run("Fine", [] {}, &ctl));
    EXPECT_TRUE(prompts.shown.empty());
}

TEST(Guard, AFailedEditIsRevertedToItsSnapshotOnlyWhenTheStudyChanged) {
    ScriptedPrompter prompts;
    FakeController ctl;
    ctl.study()->info->title = "before";
    // The handler changes the title and then throws, so the study no longer matches the snapshot
    // and has to be put back.
    EXPECT_FALSE(guard::run_edit("Edit", [&] {
        ctl.study()->info->title = "half done";
        throw hzn::InvalidValue("refused");
    }, &ctl));
    EXPECT_EQ(ctl.study()->info->title, "before");
    EXPECT_EQ(ctl.reverts, 1);
    EXPECT_EQ(ctl.reloads, 1);
    EXPECT_GE(ctl.flushes, 1);   // pending edits were committed before the snapshot

    // This one throws before it changes anything. The revert depends on a changed study, not on
    // the exception, so the count stays at 1.
    EXPECT_FALSE(guard::run_edit("Edit", [] { throw hzn::InvalidValue("refused early"); }, &ctl));
    EXPECT_EQ(ctl.reverts, 1);   // nothing changed: no revert
}

// Committing the pending edits may put another study in place (a refused
// cell edit taken back): the handler, whose records belong to the study
// replaced, does not run, and the study put in place stays as it is.
TEST(Guard, AnEditDoesNotRunWhenItsFlushReplacedTheStudy) {
    ScriptedPrompter prompts;
    FakeController ctl;
    // Holding the first study keeps it alive after the replacement, so the comparison below is
    // between two live objects.
    const auto held = ctl.study();
    QObject owner;
    // Lets the hook replace the study once; the second run_edit flushes through the same hook and
    // finds the study left in place.
    bool replace = true;
    ctl.add_flush_hook(&owner, [&] {
        if (!replace) return;
        replace = false;
        ctl.replace_study(std::make_shared<hzn::model::Study>());
    });
    int runs = 0;
    EXPECT_FALSE(guard::run_edit("Edit", [&] {
        ++runs;
        held->info->title = "written into the study replaced";
    }, &ctl));
    EXPECT_EQ(runs, 0);
    EXPECT_NE(ctl.study(), held);
    EXPECT_EQ(ctl.study()->info->title, "");
    // The skipped edit returns false without a dialog, unlike one that throws.
    EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
    // The next edit runs on the study now in place.
    EXPECT_TRUE(guard::run_edit("Edit", [&] { ++runs; }, &ctl));
    EXPECT_EQ(runs, 1);
}

TEST(Guard, WrappedHandlersNeverLetAnExceptionIntoTheEventLoop) {
    ScriptedPrompter prompts;
    QPushButton button;
    int calls = 0;
    // The wrapped handler still takes the bool that clicked sends. Two clicks show that a throw in
    // the first leaves the connection working.
    QObject::connect(&button, &QPushButton::clicked, &button, guard::wrap("Delete", [&](bool) {
        ++calls;
        throw hzn::InvalidValue("Nothing is selected.");
    }));
    button.click();
    button.click();
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(prompts.of_kind("warning").size(), 2u);
    EXPECT_EQ(prompts.of_kind("warning")[0].title, "Delete");
}

TEST(Prompt, ScriptedAnswersComeInOrderAndEveryDialogIsRecorded) {
    ScriptedPrompter prompts;
    // Queued in the order of the four dialogs below: yes for the confirmation, a text, a file
    // name, then a cancel.
    prompts.answer(Answer::yes());
    prompts.answer(Answer::with_text("Rev A"));
    prompts.answer(Answer::file("/tmp/x.zirv"));
    prompts.answer(Answer::cancel());
    EXPECT_TRUE(prompt::confirm(nullptr, "Delete", "Delete 3 rows? (Undo is available.)"));
    EXPECT_EQ(prompt::get_text(nullptr, "Issue", "Revision"), QString("Rev A"));
    EXPECT_EQ(prompt::open_file_name(nullptr, "Open"), "/tmp/x.zirv");
    // Cancelling gives nullopt, which a caller can tell from an empty text that was accepted.
    EXPECT_EQ(prompt::get_text(nullptr, "Issue", "Purpose"), std::nullopt);
    ASSERT_EQ(prompts.shown.size(), 4u);
    EXPECT_EQ(prompts.shown[0].text, "Delete 3 rows? (Undo is available.)");
    EXPECT_EQ(prompts.unanswered, 0);
}

TEST(Prompt, ADialogWithoutAScriptedAnswerIsCancelledAndCounted) {
    ScriptedPrompter prompts;
    // With strict off, a dialog that finds no queued answer is taken as cancelled and counted in
    // unanswered, which is what this test looks at.
    prompts.strict = false;
    EXPECT_FALSE(prompt::confirm(nullptr, "Delete", "Sure?"));
    EXPECT_EQ(prompt::question(nullptr, "Close", "Save?",
                               prompt::Buttons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel)),
              QMessageBox::Cancel);
    EXPECT_EQ(prompts.unanswered, 2);
}

TEST(Prompt, ScopedPrompterIsRemovedAfterItsScope) {
    EXPECT_EQ(prompt::installed(), nullptr);
    {
        // Prompters nest: the innermost is the one in use, and when its scope ends the one before
        // it is back in place, down to none.
        ScriptedPrompter outer;
        {
            ScriptedPrompter inner;
            EXPECT_EQ(prompt::installed(), &inner);
        }
        EXPECT_EQ(prompt::installed(), &outer);
    }
    EXPECT_EQ(prompt::installed(), nullptr);
}

// The real input dialogs show their label, which may carry study text, as
// plain text.  Each dialog is inspected and cancelled from the event loop.
TEST(Prompt, InputDialogLabelsArePlainText) {
    // The tags matter: a QLabel left on automatic format would take this text for rich text and
    // hide them.
    const QString label = "Node <b>1</b> \u00b7 <i>Cause</i>";
    const std::vector<std::pair<const char*, std::function<bool()>>> dialogs = {
        {"text", [&] { return bool(prompt::get_text(nullptr, "T", label)); }},
        {"multiline", [&] { return bool(prompt::get_multiline_text(nullptr, "T", label)); }},
        {"item", [&] { return bool(prompt::get_item(nullptr, "T", label, {"a", "b"})); }},
        {"int", [&] { return bool(prompt::get_int(nullptr, "T", label)); }},
        {"double", [&] { return bool(prompt::get_double(nullptr, "T", label)); }},
        {"password", [&] { return bool(prompt::get_password(nullptr, "T", label)); }},
    };
    for (const auto& [name, ask] : dialogs) {
        SCOPED_TRACE(name);
        QString seen;
        // Starts on a value the check refuses, so a label that was never found can't pass as plain
        // text.
        Qt::TextFormat format = Qt::AutoText;
        // Queued before ask(), which blocks in the dialog's own event loop; the timer fires inside
        // that loop, when the dialog is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            for (QLabel* l : dlg->findChildren<QLabel*>())
                if (l->text() == label) { seen = l->text(); format = l->textFormat(); }
            // Rejecting ends the inner loop, so ask() returns with no value and the test can go
            // on.
            dlg->reject();
        });
        EXPECT_FALSE(ask());
        EXPECT_EQ(seen, label);
        EXPECT_EQ(format, Qt::PlainText);
    }
}

}  // namespace
