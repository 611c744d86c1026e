// Undo of a change the study's published status already holds, in the
// assembled window: Workflow… publishes the status with the new Site, and
// Ctrl+Z of the Site asks first, as the sending steps' Undo does.
#include "app_window/walk_fixture.h"

#include "hzn/exchange.h"

namespace hzn::walk {
namespace {

using UndoPublished = Window;

json summary_in(const QString& folder, const QString& id) {
    QFile f(exchange::summary_path(folder, id));
    if (!f.open(QIODevice::ReadOnly)) return json();
    return json::parse(f.readAll().toStdString());
}

// The fault it catches: publishing with the dialog's own settings unchanged
// makes no step, so Ctrl+Z took the Site back without a word while the
// published files kept the new one.
TEST_F(UndoPublished, UndoingThePublishedSiteSaysTheFlowsHoldItAndAsks) {
    ASSERT_NO_FATAL_FAILURE(new_study());
    ASSERT_NO_FATAL_FAILURE(basis("Plant"));
    prompts.clear();
    const QString folder = choose_exchange_folder();
    ASSERT_FALSE(HasFailure()) << log().toStdString();

    // Study basis: the Site typed in its field; Workflow…, Publish status now.
    ASSERT_TRUE(trigger(*w, "basis"));
    QWidget* f = field_of(page("basis"), "Site / location");
    ASSERT_TRUE(f) << shown().join(" | ").toStdString();
    click(f);
    type("North works");
    key(Qt::Key_Tab);
    ASSERT_EQ(study()->info->site, "North works");

    const int steps = ctl()->undo_steps();
    prompts.answer(Answer::with_dialog([](QDialog* d) {
        EXPECT_TRUE(press(d, "Publish status now"));
        return int(QDialog::Rejected);
    }));
    ASSERT_TRUE(trigger(*w, "workflow"));
    ASSERT_EQ(summary_in(folder, study()->id)["site"], "North works") << log().toStdString();
    ASSERT_EQ(ctl()->undo_steps(), steps) << "publishing changed no setting";
    const QStringList outbox = files_in(folder + "/outbox");
    const QString asked = "The study's status was already sent to Power Automate; undoing it here does not tell the "
                          "flows.\n\nUndo anyway?";
    auto questions = [&] { return prompts.of_kind("question"); };
    prompts.clear();

    // Ctrl+Z from the page: the question; No keeps the Site.
    ASSERT_TRUE(trigger(*w, "basis"));
    ASSERT_TRUE(focus());
    prompts.answer(Answer::no());
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(questions().size(), 1u) << log().toStdString();
    EXPECT_EQ(questions()[0].title, "Undo");
    EXPECT_EQ(questions()[0].text, asked);
    EXPECT_EQ(study()->info->site, "North works");

    // Yes takes it back; the exchange folder stays as it was.
    prompts.answer(Answer::yes());
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(questions().size(), 2u) << log().toStdString();
    EXPECT_TRUE(study()->info->site.isEmpty());
    EXPECT_EQ(files_in(folder + "/outbox"), outbox);
    EXPECT_EQ(summary_in(folder, study()->id)["site"], "North works");

    // Redo asks in its own words, as a sending step's does.
    prompts.answer(Answer::yes());
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(questions().size(), 3u) << log().toStdString();
    EXPECT_EQ(questions()[2].title, "Redo");
    EXPECT_TRUE(questions()[2].text.startsWith("The study's status was already sent")) << log().toStdString();
    EXPECT_EQ(study()->info->site, "North works");

    // Back past the Site, the folder's own step holds nothing the status
    // does: taken back without a question.
    prompts.answer(Answer::yes());
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(questions().size(), 4u) << log().toStdString();
    EXPECT_TRUE(study()->info->site.isEmpty());
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(questions().size(), 4u) << log().toStdString();
    EXPECT_TRUE(study()->workflow->exchange_folder.isEmpty());
}

}  // namespace
}  // namespace hzn::walk
