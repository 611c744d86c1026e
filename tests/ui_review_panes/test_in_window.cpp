// The review pages in the application's window: built from their
// registration, reached by the window's navigation.
#include "hzn/ui/main_window.h"
#include "hzn/ui/review_panes.h"
#include "support/builder.h"
#include "support/scripted_prompt.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

using hzn::ui::review_panes::LopaView;

// Builds the real main window over a study with three LOPA scenarios and checks that going to a
// scenario's id opens the LOPA page with that scenario shown. The pages are registered before the
// window is constructed, and the window's inner scope ends before the registrations are
// overwritten.
TEST(ReviewPagesInWindow, RegisteredAndReachedByGoto) {
    hzn::testing::ScriptedPrompter prompts;
    hzn::ui::review_panes::register_pages();
    {
        hzn::ui::main_window::MainWindow w;
        auto study = hzn::testkit::build_study({.lopa = 3});
        w.controller()->set_document(study, QString(), {});
        auto* lopa = dynamic_cast<LopaView*>(w.page("lopa"));
        ASSERT_TRUE(lopa);
        EXPECT_TRUE(dynamic_cast<hzn::ui::review_panes::QAView*>(w.page("qa")));
        EXPECT_TRUE(dynamic_cast<hzn::ui::HistoryCommands*>(w.page("history")));
        EXPECT_TRUE(dynamic_cast<hzn::ui::LopaCommands*>(w.page("lopa")));
        w.goto_(study->lopa[2]->id);
        QApplication::processEvents();
        EXPECT_EQ(w.current_key(), "lopa");
        EXPECT_EQ(lopa->lp, study->lopa[2]);
        EXPECT_EQ(w.active_sheet(), lopa) << "the LOPA page is the format strip's sheet";
    }
    // Registers the three keys again with a null factory, after the window is gone.
    for (const char* key : {"lopa", "qa", "history"}) hzn::ui::host::register_page(key, "", nullptr);
}

}  // namespace
