// The set-up and configuration pages in the application's own window: each
// replaces its placeholder, gets the host where it needs one and follows a
// study opened from a file.
#include "hzn/store.h"
#include "hzn/ui/config_panes.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/setup_panes.h"
#include "support/builder.h"
#include "support/scripted_prompt.h"

#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace hzn;

TEST(SetupPagesInWindow, ReplaceThePlaceholdersAndFollowAnOpenedStudy) {
    ui::setup_panes::register_pages();
    ui::config_panes::register_pages();
    hzn::testing::ScriptedPrompter prompts;
    prompts.strict = false;
    ui::main_window::MainWindow w;
    for (const char* key : {"basis", "team", "docs", "registers", "columns", "lists"}) {
        QWidget* page = w.page(QString::fromLatin1(key));
        ASSERT_TRUE(page) << key;
        EXPECT_NE(page->objectName(), "placeholder") << key;
        EXPECT_TRUE(dynamic_cast<ui::Page*>(page)) << key;
    }
    EXPECT_EQ(dynamic_cast<ui::setup_panes::DocumentsView*>(w.page("docs"))->main, &w);
    EXPECT_EQ(dynamic_cast<ui::setup_panes::RegistersView*>(w.page("registers"))->main, &w);

    QTemporaryDir dir;
    auto study = testkit::build_study({.team = 3});
    const QString path = dir.path() + "/study.zirv";
    store::FileRecord record;
    store::write_study_file(path, *study, record);
    ASSERT_TRUE(w.open_path(path, false));
    auto* team = dynamic_cast<ui::setup_panes::TeamView*>(w.page("team"));
    EXPECT_EQ(team->team->table->rowCount(), 3);
    EXPECT_EQ(team->team->items()[0].as<model::TeamMember>(), w.ctl()->study()->team[0]);
}
