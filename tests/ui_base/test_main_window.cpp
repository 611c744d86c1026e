// The host window: pages by key, placeholders, navigation, the project
// tree, the status bar and the file commands.
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/host.h"
#include "hzn/ui/main_window.h"
#include "support/builder.h"
#include "support/scripted_prompt.h"
#include "support/study_files.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>
#include <sys/stat.h>

using hzn::testing::Answer;
using hzn::testing::ScriptedPrompter;
using hzn::ui::main_window::MainWindow;
namespace store = hzn::store;

namespace {

// Drives a real MainWindow with files in a temporary folder and scripted answers in place of
// dialogs. Pages are looked up by key and built when first needed; a replaced study reaches the
// shown page at once and a hidden page when it is next shown. Commands that would lose changes ask
// first, and since each dialog takes the next queued answer, answers have to be queued in the
// order the window asks. Page factories are registered outside the window, so tests that add one
// take it out again.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString& name) const { return dir.filePath(name); }
    // Writes the file without going through a window, so no dialog appears and the controller
    // under test does not change.
    QString save_study(const hzn::model::Study& s, const QString& name) {
        store::FileRecord rec;
        hzn::testkit::write_study_file(file(name), s, rec);
        return file(name);
    }
    QTemporaryDir dir;
    // Installed with the fixture, before the test body makes a window, and removed after that
    // window is gone, so closing questions are answered here too.
    ScriptedPrompter prompts;
};

TEST_F(MainWindowTest, StartsWithANewStudyAndAPageForEveryKey) {
    MainWindow w;
    auto s = w.ctl()->study();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->config->layouts.count("hazop"));   // new_study's set-up defaults
    EXPECT_FALSE(s->risk_matrix->levels.empty());
    EXPECT_FALSE(w.ctl()->modified());
    for (const char* key : {"worksheet", "nodes", "markup", "recs", "dashboard", "lopa", "qa", "history", "profile",
                            "matrix", "columns", "lists", "safeguards", "registers", "basis", "team", "docs",
                            "overview"}) {
        SCOPED_TRACE(key);
        QWidget* p = w.page(key);
        ASSERT_NE(p, nullptr);
        // The page list hands out the same widget that page() returned, not a second one.
        EXPECT_EQ(w.pages().at(key).second, p);
        w.go(key);
        EXPECT_EQ(w.stack()->currentWidget(), p);
        EXPECT_EQ(w.current_key(), key);
        if (QString(key) != "overview") {
            // Not in this build yet: a placeholder naming the page.
            bool named = false;
            // The placeholder may hold several labels; one that equals the page's title is enough.
            for (auto* l : p->findChildren<QLabel*>()) named = named || l->text() == w.pages().at(key).first;
            EXPECT_TRUE(named);
        }
    }
    EXPECT_EQ(w.active_sheet(), nullptr);
}

TEST_F(MainWindowTest, RegisteredPagesAreBuiltWithTheControllerAndTheHost) {
    // Two bases are needed: the widget is what the stack shows, and Page is what the window calls
    // to reload.
    struct Probe : QWidget, hzn::ui::Page {
        Probe(hzn::ui::Controller* c, hzn::ui::Host* m) : ctl(c), main(m) {}
        void reload() override { ++reloads; }
        hzn::ui::Controller* ctl;
        hzn::ui::Host* main;
        int reloads = 0;
    };
    Probe* made = nullptr;
    hzn::ui::host::register_page("qa", "QA & gaps", [&](hzn::ui::Controller* c, hzn::ui::Host* m) {
        made = new Probe(c, m);
        return made;
    });
    {
        MainWindow w;
        EXPECT_EQ(made, nullptr);   // built when first needed
        EXPECT_TRUE(w.page_keys().contains("qa"));
        QWidget* page = w.page("qa");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(page, made);
        EXPECT_EQ(made->ctl, w.ctl());
        // Compared as Host pointers, because the Host part of the window need not start at the
        // same address as the window itself.
        EXPECT_EQ(made->main, static_cast<hzn::ui::Host*>(&w));
        EXPECT_EQ(made->reloads, 1);   // it shows the study it was built on
        // The count runs 1 after building, still 1 while the page is hidden, 2 once it is shown,
        // and 3 as soon as the next study arrives.
        int before = made->reloads;
        w.controller()->new_document("replaced");   // the study object is replaced
        EXPECT_EQ(made->reloads, before);           // hidden: it waits to be shown
        w.go("qa");
        EXPECT_EQ(made->reloads, before + 1);
        before = made->reloads;
        w.controller()->new_document("again");      // shown: at once
        EXPECT_EQ(made->reloads, before + 1);
    }
    // The factory refers to a local variable of this test, so it is taken out before the test
    // returns. The inner scope has already destroyed the window that could have called it.
    hzn::ui::host::register_page("qa", "QA & gaps", nullptr);
}

TEST_F(MainWindowTest, TheMarkupPageForgetsItsStateOnlyWhenAnotherStudyComes) {
    struct Probe : QWidget, hzn::ui::Page {
        void reload() override { ++reloads; }
        // Counted apart from reload: a reload shows the study again, while a reset drops what the
        // page remembered about it.
        void reset_study_state() override { ++resets; }
        int reloads = 0, resets = 0;
    };
    Probe* made = nullptr;
    hzn::ui::host::register_page("markup", "P&ID markup", [&](hzn::ui::Controller*, hzn::ui::Host*) {
        made = new Probe;
        return made;
    });
    {
        MainWindow w;
        w.go("markup");
        ASSERT_NE(made, nullptr);
        auto* ctl = w.controller();
        ctl->set_document(hzn::study::new_study("Feed"), QString(), {});
        // Read after the first study is set, so the checks below count resets from here and don't
        // depend on how many the start-up caused.
        int resets = made->resets;
        // Undo and redo bring back states of the same study.
        ctl->study()->info->title = "Feeder";
        ctl->structural();
        ctl->undo();
        ctl->redo();
        EXPECT_EQ(ctl->study()->info->title, "Feeder");
        // Undo and redo each put another study object in place, so the page reloads for both. The
        // resets must not follow, as it is still the same study to the user.
        EXPECT_GE(made->reloads, 2);
        EXPECT_EQ(made->resets, resets);
        // A revert to an earlier state of the study neither.
        const std::string before = ctl->snapshot();
        ctl->study()->info->title = "Broken";
        ctl->revert(before);
        // Lets queued events run first, so a reset posted to the event loop would be seen by the
        // check below.
        QCoreApplication::processEvents();
        EXPECT_EQ(made->resets, resets);
        // New and Open put another study in place.
        ctl->new_document("Other");
        // The expected count goes up by one for each new study, so a missing reset and a double
        // one both fail.
        EXPECT_EQ(made->resets, ++resets);
        const QString path = save_study(*hzn::study::new_study("On disk"), "other.zirv");
        ctl->open(path);
        EXPECT_EQ(made->resets, ++resets);
        // Hidden, the page forgets the other study's state when it is next shown.
        w.go("overview");
        ctl->new_document("Third");
        ctl->study()->info->title = "Third one";
        // An undo within the new study follows while the page is still hidden. The reset owed for
        // the new study must outlast it and come exactly once when the page is shown.
        ctl->structural();
        ctl->undo();
        EXPECT_EQ(made->resets, resets);
        w.go("markup");
        EXPECT_EQ(made->resets, ++resets);
    }
    hzn::ui::host::register_page("markup", "P&ID markup", nullptr);
}

TEST_F(MainWindowTest, TheProjectTreeListsNodesAndRegistersAndOpensThem) {
    MainWindow w;
    w.controller()->set_document(hzn::testkit::build_study(), QString(), {});
    QStringList texts;
    QTreeWidgetItem* node_item = nullptr;
    QTreeWidgetItem* recs_item = nullptr;
    for (QTreeWidgetItemIterator it(w.project_tree()); *it; ++it) {
        texts << (*it)->text(0);
        // Tree items carry their data in two roles: the page key in UserRole and, in the next
        // role, a value that is empty for items that are not nodes. The first node found is kept.
        if (!(*it)->data(0, Qt::UserRole + 1).toString().isEmpty() && !node_item) node_item = *it;
        if ((*it)->data(0, Qt::UserRole).toString() == "recs") recs_item = *it;
    }
    auto s = w.ctl()->study();
    ASSERT_NE(node_item, nullptr);
    EXPECT_TRUE(node_item->text(0).contains(s->nodes[0]->name));
    EXPECT_TRUE(texts.contains("Registers"));
    EXPECT_TRUE(texts.contains("Safeguard register"));
    ASSERT_NE(recs_item, nullptr);
    // The signal is sent directly, so the tree needs neither to be visible nor to have a mouse
    // position worked out.
    emit w.project_tree()->itemClicked(recs_item, 0);
    EXPECT_EQ(w.current_key(), "recs");
    emit w.project_tree()->itemClicked(node_item, 0);
    EXPECT_EQ(w.current_key(), "worksheet");
}

TEST_F(MainWindowTest, StatusLinesShowOnTheStatusBar) {
    MainWindow w;
    emit w.ctl()->status("Copied 2 rows");
    EXPECT_EQ(w.statusBar()->currentMessage(), "Copied 2 rows");
}

TEST_F(MainWindowTest, ADamagedFileIsRefusedWithAMessageAndLeftUntouched) {
    MainWindow w;
    w.ctl()->study()->info->title = "mine";
    // Marks the study as modified, so that opening another file has to ask first.
    w.ctl()->touch();
    auto good = hzn::study::new_study("good");
    QString path = save_study(*good, "damaged.zirv");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    bytes.truncate(bytes.size() / 2);   // cut off half-way
    // Emptied before writing, so that only the first half of the bytes is left on disk.
    f.resize(0);
    f.write(bytes);
    f.close();

    prompts.answer(Answer::discard());   // unsaved changes: the user lets them go
    EXPECT_FALSE(w.open_path(path));
    auto warnings = prompts.of_kind("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, "Open");
    EXPECT_TRUE(warnings[0].text.startsWith("damaged.zirv cannot be opened: ")) << warnings[0].text.toStdString();
    // A file that can't be read must not cost the user the study already open, even after unsaved
    // changes were given up.
    EXPECT_EQ(w.ctl()->study()->info->title, "mine");
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), bytes);
}

TEST_F(MainWindowTest, OnlyARegularFileIsOpened) {
    MainWindow w;
    w.ctl()->study()->info->title = "mine";
    const QString pipe = file("pipe.zirv");
    // Opening a pipe for reading would wait for a writer, and reading /dev/zero would not come to
    // an end, so the file type has to be checked before the contents are touched.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& path : {pipe, QStringLiteral("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        prompts.clear();
        EXPECT_FALSE(w.open_path(path, false));   // returns at once: nothing is read
        auto warnings = prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u);
        // Two wordings are accepted, since a folder may be named as such in the message.
        EXPECT_TRUE(warnings[0].text.contains("not a regular file") || warnings[0].text.contains("is a folder"))
            << warnings[0].text.toStdString();
        EXPECT_EQ(w.ctl()->study()->info->title, "mine");
    }
}

TEST_F(MainWindowTest, AnExportNeverReplacesTheStudyFile) {
    // The exporter returns fixed bytes unlike a study file, so a write over the study would show
    // up in the comparison at the end.
    hzn::ui::host::register_export("test_bytes", hzn::ui::host::Exporter{
        "Test bytes", "Bytes (*.bin)", "bin", [](hzn::model::Study&, const QString&) { return QByteArray("bytes"); },
        false});
    MainWindow w;
    const QString path = save_study(*hzn::study::new_study("mine"), "plant.zirv");
    ASSERT_TRUE(w.open_path(path, false));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    prompts.answer(Answer::file(path));   // the user picks the study itself
    w.export_("test_bytes");
    auto warnings = prompts.of_kind("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.contains("is the study's own file")) << warnings[0].text.toStdString();
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), before);
}

TEST_F(MainWindowTest, OpeningShowsTheRepairMessages) {
    MainWindow w;
    auto s = hzn::testkit::build_study();
    auto& cons = s->nodes[0]->items[0]->causes[0]->consequences;
    // Two consequences now share an id. The saved file keeps the duplicate, so it is the opening
    // that has to find it and report it.
    cons[1]->id = cons[0]->id;
    QString path = save_study(*s, "repairs.zirv");
    ASSERT_TRUE(w.open_path(path));
    auto infos = prompts.of_kind("information");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].title, "Study repaired");
    EXPECT_TRUE(infos[0].text.contains("had the same internal id as another row"));
    // A repaired study still belongs to the file it was read from.
    EXPECT_EQ(w.ctl()->path(), path);
}

TEST_F(MainWindowTest, UnsavedChangesAreAskedAboutBeforeTheyAreLost) {
    MainWindow w;
    w.ctl()->study()->info->title = "work";
    w.ctl()->touch();
    QString other = save_study(*hzn::study::new_study("other"), "other.zirv");

    prompts.answer(Answer::cancel());   // New: Cancel keeps the study
    w.new_file();
    EXPECT_EQ(w.ctl()->study()->info->title, "work");

    prompts.answer(Answer::file(other));   // Open…: the file, then Cancel at the question
    prompts.answer(Answer::cancel());
    w.open_file();
    EXPECT_EQ(w.ctl()->study()->info->title, "work");

    prompts.answer(Answer::save());        // close: Save, then the file name for the new study
    // The name is given without an extension; the file that appears is work.zirv, and the
    // controller takes on that full path.
    prompts.answer(Answer::file(file("work")));
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(QFile::exists(file("work.zirv")));
    EXPECT_EQ(w.ctl()->path(), file("work.zirv"));
    EXPECT_FALSE(w.ctl()->modified());
    // No dialog came up beyond the ones answered above.
    EXPECT_EQ(prompts.unanswered, 0);
}

// An edit still open in a cell (a flush hook commits it) is a change the
// close asks about, not one it loses.
TEST_F(MainWindowTest, AnEditStillOpenIsAskedAboutOnClose) {
    MainWindow w;
    QObject editor;
    // The hook stands for an open cell editor. Until it runs the study counts as unmodified, so
    // close has to flush before it decides whether to ask.
    w.ctl()->add_flush_hook(&editor, [&w] {
        w.ctl()->study()->info->title = "typed in a cell";
        w.ctl()->touch();
    });
    prompts.answer(Answer::cancel());
    EXPECT_FALSE(w.close());
    ASSERT_EQ(prompts.of_kind("question").size(), 1u);
    EXPECT_EQ(prompts.of_kind("question")[0].title, "Unsaved changes");
    // After the cancelled close, a second close asks again, and discarding lets the window go.
    prompts.answer(Answer::discard());
    EXPECT_TRUE(w.close());
}

TEST_F(MainWindowTest, ClosingWithCancelKeepsTheWindowOpen) {
    MainWindow w;
    // A window that was never shown is not visible in any case, so without this the visibility
    // check could not tell a kept window from a closed one.
    w.show();
    w.ctl()->study()->info->title = "work";
    w.ctl()->touch();
    prompts.answer(Answer::cancel());
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    prompts.answer(Answer::discard());
    EXPECT_TRUE(w.close());
}

TEST_F(MainWindowTest, AFailedSaveIsShownAndTheStudyStaysModified) {
    MainWindow w;
    // A folder that already has the target's name makes the save fail without relying on file
    // permissions.
    QDir(dir.path()).mkdir("folder.zirv");
    w.ctl()->study()->info->title = "work";
    w.ctl()->touch();
    prompts.answer(Answer::file(file("folder.zirv")));
    EXPECT_FALSE(w.save_study());
    auto warnings = prompts.of_kind("warning");
    ASSERT_EQ(warnings.size(), 1u);
    // The study has no path yet, so a plain save goes through the file dialog, and the warning
    // carries that command's title.
    EXPECT_EQ(warnings[0].title, "Save as");
    EXPECT_TRUE(w.ctl()->modified());
    // The chosen path is not taken on when the write fails, so a later save doesn't aim at it.
    EXPECT_TRUE(w.ctl()->path().isEmpty());
}

TEST_F(MainWindowTest, TheTitleIsEditedOnTheOverviewAndFollowsUndoAndRedo) {
    MainWindow w;
    w.controller()->set_document(hzn::study::new_study("Feed"), QString(), {});
    // Found by type alone, so this takes the first line edit on the overview to be the title
    // field.
    auto* title = w.page("overview")->findChild<QLineEdit*>();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Feed");
    title->setFocus();
    // Moves the cursor to the end without selecting, so the letters are added to Feed instead of
    // replacing it.
    title->end(false);
    QTest::keyClicks(title, "er");
    EXPECT_EQ(w.ctl()->study()->info->title, "Feeder");
    EXPECT_TRUE(w.ctl()->modified());
    EXPECT_TRUE(w.windowTitle().startsWith("Feeder"));
    w.ctl()->undo();   // the word typed is one step
    EXPECT_EQ(title->text(), "Feed");   // the field shows the replaced study
    EXPECT_FALSE(w.ctl()->modified());
    w.ctl()->redo();
    EXPECT_EQ(title->text(), "Feeder");
    // Undo and redo have replaced the study object since the field was built. A field still
    // holding the old record would write x there and leave the title at Feeder.
    QTest::keyClicks(title, "x");   // the field edits the replaced study's own record
    EXPECT_EQ(w.ctl()->study()->info->title, "Feederx");
}

TEST_F(MainWindowTest, GotoFindsTheRecordsPage) {
    MainWindow w;
    w.controller()->set_document(hzn::testkit::build_study(), QString(), {});
    auto s = w.ctl()->study();
    w.goto_(s->recommendations[0]->id);
    EXPECT_EQ(w.current_key(), "recs");
    w.goto_(s->lopa[0]->id);
    EXPECT_EQ(w.current_key(), "lopa");
    // The id belongs to a row deep in the second node, so the search has to go through nodes,
    // items and causes, not just the registers.
    w.goto_(s->nodes[1]->items[0]->causes[0]->consequences[0]->id);
    EXPECT_EQ(w.current_key(), "worksheet");
    // The worksheet is the current page here, so arriving at recs shows that the area's title was
    // matched.
    w.goto_area("Recommendations");
    EXPECT_EQ(w.current_key(), "recs");
}

}  // namespace
