// Undo and Redo in the assembled window of a decision the Power Automate
// flows were already told of: the question names the action and the message,
// No keeps the decision, Yes takes it back (or again) and the outbox stays
// as it was, by Ctrl+Z, Ctrl+Shift+Z and the ribbon alike.
#include "app_window/walk_fixture.h"

#include <QDate>
#include <QKeySequence>
#include <QTabWidget>

namespace hzn::walk {
namespace {

using UndoSent = Window;

// The fault it catches: Undo puts an approved extension back to awaiting
// approval without a word while the "extension.decided" message stays in
// the outbox, and the flows have already e-mailed the owner.
TEST_F(UndoSent, UndoingAnApprovedExtensionSaysTheFlowsWereToldAndAsks) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    const QString folder = issue_first_action();
    ASSERT_FALSE(HasFatalFailure());
    auto rec = study()->recommendations.at(0);
    ASSERT_EQ(rec->stage, "Issued") << log().toStdString();
    const QString ref = rec->ref;

    // Details… of the action: a new due date asked for and approved, on the Due date tab.
    const QString date = QDate::currentDate().addDays(90).toString(Qt::ISODate);
    prompts.answer(Answer::with_dialog([](QDialog* d) {
        auto* tabs = d->findChild<QTabWidget*>();
        EXPECT_TRUE(tabs);
        if (tabs)
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == "Due date") tabs->setCurrentIndex(i);
        EXPECT_TRUE(press(d, "Request new date…"));
        EXPECT_TRUE(press(d, "Approve request"));
        return int(QDialog::Rejected);
    }));
    prompts.answer(Answer::with_text(date));
    prompts.answer(Answer::with_text("The pump arrives late"));
    prompts.answer(Answer::with_text("Agreed"));
    ASSERT_TRUE(click_text(page("recs"), "Details…")) << shown().join(" | ").toStdString();
    rec = study()->recommendations.at(0);
    ASSERT_EQ(rec->extensions.size(), 1u) << log().toStdString();
    ASSERT_EQ(rec->extensions[0]->status, "Approved");
    const QStringList outbox = files_in(folder + "/outbox");
    ASSERT_EQ(outbox.size(), 2) << outbox.join(", ").toStdString();
    ASSERT_TRUE(outbox.filter("_extension.decided_").size() == 1) << outbox.join(", ").toStdString();
    auto status = [&] { return study()->recommendations.at(0)->extensions.at(0)->status; };
    auto questions = [&] { return prompts.of_kind("question"); };
    prompts.clear();

    // Ctrl+Z: the question; No keeps the decision.
    QWidget* f = focus();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->window(), w.get());
    prompts.answer(Answer::no());
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(questions().size(), 1u) << log().toStdString();
    EXPECT_EQ(questions()[0].title, "Undo");
    EXPECT_EQ(questions()[0].text, ref + ": the extension decision was already sent to Power Automate; undoing it "
                                         "here does not tell the flows.\n\nUndo anyway?");
    EXPECT_EQ(status(), "Approved");
    EXPECT_TRUE(ctl()->can_undo());

    // Ctrl+Z again, Yes: awaiting approval, nothing posted or withdrawn.
    prompts.answer(Answer::yes());
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(questions().size(), 2u) << log().toStdString();
    EXPECT_EQ(status(), "Pending");
    EXPECT_TRUE(study()->recommendations.at(0)->revised_due_date.isEmpty());
    EXPECT_EQ(files_in(folder + "/outbox"), outbox);

    // Ctrl+Shift+Z: Redo asks in its own words; No, then Yes.
    prompts.answer(Answer::no());
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(questions().size(), 3u) << log().toStdString();
    EXPECT_EQ(questions()[2].title, "Redo");
    EXPECT_EQ(questions()[2].text, ref + ": the extension decision was already sent to Power Automate; redoing it "
                                         "here sends nothing.\n\nRedo anyway?");
    EXPECT_EQ(status(), "Pending");
    prompts.answer(Answer::yes());
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(status(), "Approved");
    EXPECT_EQ(study()->recommendations.at(0)->revised_due_date, date);
    EXPECT_EQ(files_in(folder + "/outbox"), outbox) << "redoing posts nothing";

    // The ribbon's Undo asks the same.
    prompts.answer(Answer::yes());
    ASSERT_TRUE(click_ribbon(*w, "undo"));
    ASSERT_EQ(questions().size(), 5u) << log().toStdString();
    EXPECT_EQ(questions()[4].text, questions()[0].text);
    EXPECT_EQ(status(), "Pending");

    // The request itself told the flows nothing: taken back without a question.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(questions().size(), 5u) << log().toStdString();
    EXPECT_TRUE(study()->recommendations.at(0)->extensions.empty());
    EXPECT_EQ(files_in(folder + "/outbox"), outbox);

    // Next comes Issue actions…, which sent the action to its owner: asked, and No keeps it issued.
    prompts.answer(Answer::no());
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(questions().size(), 6u) << log().toStdString();
    EXPECT_EQ(questions()[5].text, ref + ": the issued action was already sent to Power Automate; undoing it here "
                                         "does not tell the flows.\n\nUndo anyway?");
    EXPECT_EQ(study()->recommendations.at(0)->stage, "Issued");
}

}  // namespace
}  // namespace hzn::walk
