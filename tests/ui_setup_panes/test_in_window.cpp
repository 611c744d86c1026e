// The set-up and configuration pages in the application's own window: each
// replaces its placeholder, gets the host where it needs one and follows a
// study opened from a file.
#include "hzn/store.h"
#include "hzn/ui/config_panes.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/setup_panes.h"
#include "support/builder.h"
#include "support/scripted_prompt.h"
#include "support/study_files.h"

#include <QListWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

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
    hzn::testkit::write_study_file(path, *study, record);
    ASSERT_TRUE(w.open_path(path, false));
    auto* team = dynamic_cast<ui::setup_panes::TeamView*>(w.page("team"));
    EXPECT_EQ(team->team->table->rowCount(), 3);
    EXPECT_EQ(team->team->items()[0].as<model::TeamMember>(), w.ctl()->study()->team[0]);
}

namespace {

// Every cell text of a list table, row by row.
std::vector<QStringList> cells_of(const QTableWidget* t) {
    std::vector<QStringList> out;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < t->columnCount(); ++c) row << (t->item(r, c) ? t->item(r, c)->text() : QString());
        out.push_back(row);
    }
    return out;
}

}  // namespace

// An Undo while the team page is hidden: the page lets the replaced study go
// at once (none of its records stays with the page, and it is freed with the
// Undo), and whenever the page is next asked for or shown it shows the study
// as it is now, cell for cell as a page built afresh does.
TEST(SetupPagesInWindow, AHiddenPageLetsAReplacedStudyGoAndShowsTheStudyOfNow) {
    ui::setup_panes::register_pages();
    hzn::testing::ScriptedPrompter prompts;
    prompts.strict = false;
    ui::main_window::MainWindow w;
    QTemporaryDir dir;
    auto study = testkit::build_study({.team = 3, .sessions = 2});
    const QString path = dir.path() + "/study.zirv";
    store::FileRecord record;
    hzn::testkit::write_study_file(path, *study, record);
    ASSERT_TRUE(w.open_path(path, false));
    const QString first_name = w.ctl()->study()->team[0]->name;

    for (const char* key : {"team", "docs", "registers"}) w.go(QString::fromLatin1(key));
    w.go("basis");   // the three pages are hidden now
    w.ctl()->study()->team[0]->name = "Renamed";
    w.ctl()->study()->sessions[0]->location = "Control room";
    w.ctl()->touch();
    std::weak_ptr<model::Study> replaced = w.ctl()->study();
    w.ctl()->undo();
    ASSERT_NE(w.ctl()->study(), replaced.lock());
    EXPECT_TRUE(replaced.expired()) << "a hidden page still holds the replaced study";

    auto* team = dynamic_cast<ui::setup_panes::TeamView*>(w.built_page("team"));
    ASSERT_TRUE(team);
    EXPECT_TRUE(team->team->items().empty());
    EXPECT_TRUE(team->sessions->items().empty());
    EXPECT_FALSE(team->_session);
    EXPECT_EQ(team->att->count(), 0);
    EXPECT_TRUE(dynamic_cast<ui::setup_panes::DocumentsView*>(w.built_page("docs"))->table->items().empty());
    EXPECT_TRUE(dynamic_cast<ui::setup_panes::RegistersView*>(w.built_page("registers"))->asm_->items().empty());

    // Asked for through the host while hidden, as the commands ask: the
    // study of now, never the replaced one.
    auto* asked = dynamic_cast<ui::setup_panes::TeamView*>(w.page("team"));
    ASSERT_EQ(asked, team);
    ASSERT_EQ(team->team->items().size(), 3u);
    EXPECT_EQ(team->team->items()[0].as<model::TeamMember>(), w.ctl()->study()->team[0]);
    EXPECT_EQ(team->team->table->item(0, 0)->text(), first_name);
    w.go("team");
    EXPECT_EQ(team->sessions->items()[0].as<model::Session>(), w.ctl()->study()->sessions[0]);

    ui::setup_panes::TeamView fresh(w.ctl(), &w);
    fresh.reload();
    EXPECT_EQ(cells_of(team->team->table), cells_of(fresh.team->table));
    EXPECT_EQ(cells_of(team->sessions->table), cells_of(fresh.sessions->table));
    EXPECT_EQ(team->sessions->table->currentRow(), fresh.sessions->table->currentRow());
    EXPECT_EQ(team->att->count(), fresh.att->count());

    // The page shown at the replacement is reloaded by the host and keeps
    // showing: its tables are not emptied.
    w.ctl()->study()->team[1]->name = "Shown";
    w.ctl()->touch();
    w.ctl()->undo();
    ASSERT_EQ(team->team->items().size(), 3u);
    EXPECT_EQ(team->team->items()[1].as<model::TeamMember>(), w.ctl()->study()->team[1]);
}
