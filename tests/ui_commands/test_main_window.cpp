// The application's window with the command centre as its commands.
#include "hzn/ui/commands.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/ribbon.h"
#include "hzn/ui/spell_panel.h"
#include "support/scripted_prompt.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QToolButton>
#include <QStackedWidget>
#include <gtest/gtest.h>

using namespace hzn;

TEST(MainWindowCommands, TheWindowTakesTheCommandCentreAndItsFullRibbon) {
    hzn::testing::ScriptedPrompter prompts;
    prompts.strict = false;
    ui::commands::register_commands();
    struct Reset {
        ~Reset() { ui::host::set_commands_factory({}); }
    } reset;
    ui::main_window::MainWindow w;
    ASSERT_TRUE(w.commands);
    EXPECT_EQ(w.acts.size(), 117);
    EXPECT_FALSE(w.acts.contains("nav_tree"));   // the window's own stand-ins are gone
    EXPECT_FALSE(w.acts.contains("export_xlsx"));
    auto* rb = qobject_cast<ui::ribbon::Ribbon*>(w.menuWidget());
    ASSERT_TRUE(rb);
    EXPECT_EQ(rb, w.ribbon.data());
    EXPECT_EQ(rb->pages().size(), 7);
    EXPECT_EQ(rb->file_button()->menu(), w.file_menu.data());
    EXPECT_TRUE(qobject_cast<ui::spell_panel::SpellService*>(w.spell.data()));
    // The session picker was filled once the commands existed.
    ASSERT_TRUE(w.session_cb);
    EXPECT_EQ(w.session_cb->itemText(0), "No session");
    // A page command reaches the window's page.
    w.acts.value("nodes")->trigger();
    EXPECT_EQ(w.current_key(), "nodes");
    // A worksheet command switches to the worksheet first (Cut is disabled
    // off the sheet, a method is not).
    EXPECT_FALSE(w.acts.value("cut")->isEnabled());
    w.acts.value("method_whatif")->trigger();
    EXPECT_EQ(w.current_key(), "worksheet");
    // Switching pages brings the commands' enabled states with it at once.
    w.go("nodes");
    EXPECT_FALSE(w.acts.value("zoom_in")->isEnabled());
    w.go("worksheet");
    EXPECT_TRUE(w.acts.value("zoom_in")->isEnabled());
}
