// The commands that need more than one call: Undo and Redo around a drawing
// in progress, Send to LOPA, spelling, parking, gridlines, the project tree,
// Verify integrity and the diagnostics log.
#include "fixture.h"

#include "hzn/diagnostics.h"
#include "hzn/store.h"
#include "hzn/ui/spell_panel.h"

#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>
#include <gtest/gtest.h>

using namespace cmdtest;

TEST(UndoRedo, ADrawingInProgressIsSettledDroppedOrLeftAlone) {
    struct Case {
        const char* name;
        bool draft;
        bool valid;
        bool read_only;
        const char* cmd;
        // Two changes and one undo leave one step in each direction, so the same preparation
        // serves both Undo and Redo.
        bool history;          // the controller has a step to undo and one to redo
        QStringList order;     // host operations and the controller's step, in order
        int cancels;
        bool draft_after;
        bool undo_enabled_after;
    };
    // A valid draft is settled before the controller steps. An incomplete one is cancelled and the
    // command ends there, even when there is history to undo. On a read-only study the draft is
    // left alone and the step goes ahead.
    const Case cases[] = {
        {"no draft", false, true, false, "undo", true, {"step"}, 0, false, false},
        {"valid draft, undo", true, true, false, "undo", true, {"_settle_canvas", "step"}, 0, true, true},
        {"valid draft, redo", true, true, false, "redo", true, {"_settle_canvas", "step"}, 0, true, true},
        {"single point, nothing to undo", true, false, false, "undo", false, {}, 1, false, false},
        {"single point, with history", true, false, false, "undo", true, {}, 1, false, true},
        {"read-only study", true, false, true, "undo", true, {"step"}, 0, true, false},
    };
    for (const auto& c : cases) {
        Env e;
        if (c.history) {
            e.study->info->title = "one";
            e.ctl.touch();
            e.study->info->title = "two";
            e.ctl.touch();
            e.ctl.undo();
        }
        // Connected after the history is prepared, so the undo above is not recorded. The step
        // goes into the list that also holds the host's operations, which makes their order
        // comparable.
        QObject::connect(&e.ctl, &hzn::ui::Controller::reloaded, [&] { e.host.handlers << "step"; });
        e.markup->draft = c.draft;
        e.markup->canvas_.valid = c.valid;
        e.ctl.set_read_only(c.read_only);
        // Enabled by hand, so that the handler's own branches are tested whatever the enablement
        // rules say, for example on the read-only study.
        e.act(c.cmd)->setEnabled(true);
        e.run(c.cmd);
        EXPECT_EQ(e.host.handlers, c.order) << c.name;
        EXPECT_EQ(e.markup->canvas_.cancels, c.cancels) << c.name;
        EXPECT_EQ(e.markup->draft, c.draft_after) << c.name;
        // run() has let the after-command pass finish. With no draft the single step is used up
        // and Undo goes off; after a cancelled draft the step is still there and Undo stays on.
        // The fake host records the settling without clearing the flag, so a settled draft keeps
        // Undo on too.
        EXPECT_EQ(e.act("undo")->isEnabled(), c.undo_enabled_after) << c.name;
    }
}

TEST(SendToLopa, AsksToOpenTheWorksheetAndSelectsTheFirstOnYes) {
    for (const bool yes : {true, false}) {
        Env e;
        auto a = std::make_shared<LopaScenario>();
        a->ref = "LOPA-003";
        auto b = std::make_shared<LopaScenario>();
        b->ref = "LOPA-004";
        e.ws->sent = {a, b};
        // The answer has to be queued before the command runs, because the question comes up
        // inside run().
        e.prompts.answer(yes ? hzn::testing::Answer::yes() : hzn::testing::Answer::no());
        e.run("send_lopa");
        ASSERT_EQ(e.prompts.of_kind("question").size(), 1u);
        EXPECT_EQ(e.prompts.of_kind("question")[0].title, "Send to LOPA");
        EXPECT_EQ(e.prompts.of_kind("question")[0].text, "2 scenario(s) are in the LOPA worksheet. Open it now?");
        if (yes) {
            // Two scenarios were sent and one select call follows, with the ref of the first. The
            // worksheet page is asked before the question, so its call comes first in both
            // branches.
            EXPECT_EQ(e.calls.list, QStringList({"send_selected_to_lopa", "lopa select LOPA-003"}));
            EXPECT_EQ(e.current(), "lopa");
        } else {
            EXPECT_EQ(e.calls.list, QStringList({"send_selected_to_lopa"}));
            // Env starts on the overview, so ending here shows that the command brought up the
            // worksheet before sending.
            EXPECT_EQ(e.current(), "worksheet");
        }
    }
    // Nothing sent: no question.
    Env e;
    // `sent` is empty in a new Env, and the command has nothing to offer to open.
    e.run("send_lopa");
    EXPECT_TRUE(e.prompts.of_kind("question").empty());
}

TEST(Park, ParksOnTheActiveGridOrSaysWhereToGo) {
    struct Case {
        const char* page;
        QStringList calls;
        QStringList status;
    };
    // The third page is neither of the two grids, so the host reports no active sheet and the
    // command answers with a hint.
    const Case cases[] = {
        {"worksheet", {"park_cell"}, {}},
        {"lopa", {"lopa park_cell"}, {}},
        {"markup", {}, {"Open the worksheet or the LOPA worksheet and click the cell to park."}},
    };
    for (const auto& c : cases) {
        Env e;
        e.host.go(c.page);
        e.run("park");
        EXPECT_EQ(e.calls.list, c.calls) << c.page;
        EXPECT_EQ(e.host.status_lines, c.status) << c.page;
        if (!c.status.isEmpty()) {
            // The time is checked just where a hint is expected, and as a whole list, so a second
            // message would fail as well.
            EXPECT_EQ(e.host.status_ms, std::vector<int>({6000})) << c.page;
        }
        // Parking must not move the user to another page, not even when there is nothing to park.
        EXPECT_EQ(e.current(), c.page);
    }
}

TEST(Gridlines, TogglingStoresTheSettingAndRepaintsBothGrids) {
    Env e;
    // Neither grid is on screen, so the calls below show that both are updated without being
    // brought forward.
    e.host.go("markup");
    e.act("grid")->trigger();   // unchecked at the build: on
    e.act("grid")->trigger();   // off
    EXPECT_EQ(e.study->config->sheet["grid"], json(false));
    // One touch for each toggle, so each change is a change of the study.
    EXPECT_EQ(e.ctl.touches, 2);
    EXPECT_EQ(e.calls.list, QStringList({"set_grid on", "lopa repaint", "set_grid off", "lopa repaint"}));
    EXPECT_FALSE(e.ws->grid_shown);
    EXPECT_EQ(e.current(), "markup");
}

TEST(ProjectTree, TheCommandAndTheDrawerFollowEachOther) {
    Env e;
    auto* d = e.host.drawer_;
    // Env hides the drawer at first, so this click has to open it.
    e.act("nav")->trigger();
    EXPECT_TRUE(d->is_open());
    EXPECT_TRUE(e.act("nav")->isChecked());
    // The drawer closed itself: the check mark follows without reopening it.
    int toggles = 0;
    QObject::connect(e.act("nav"), &QAction::toggled, [&](bool) { ++toggles; });
    d->set_open(false);
    EXPECT_FALSE(e.act("nav")->isChecked());
    EXPECT_FALSE(d->is_open());
    EXPECT_EQ(toggles, 0);
}

TEST(Spelling, EachRunReplacesTheLastDialog) {
    Env e;
    // A consequence with a word the list does not know.
    auto item = std::make_shared<Item>();
    auto cause = std::make_shared<Cause>();
    auto q = std::make_shared<Consequence>();
    q->text = "the pump leeks";
    cause->consequences.push_back(q);
    item->causes.push_back(cause);
    e.study->nodes[0]->items.push_back(item);
    // Starts away from the worksheet, so that the change of page can be seen.
    e.host.go("overview");
    e.run("spell");
    EXPECT_EQ(e.current(), "worksheet");
    // A QPointer turns null when its object is deleted, which makes it possible to check below
    // that the first dialog is gone.
    QPointer<QObject> first = e.host._spell_dialog.data();
    ASSERT_TRUE(first);
    auto* d1 = qobject_cast<hzn::ui::spell_panel::SpellDialog*>(first.data());
    ASSERT_TRUE(d1);
    EXPECT_TRUE(d1->isVisible());
    EXPECT_GT(e.ctl.flushes, 0);
    e.run("spell");
    // A deleteLater() is not carried out by processEvents() in run(), so the deferred deletions
    // are sent here explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);   // deleted
    ASSERT_TRUE(e.host._spell_dialog);
    EXPECT_NE(e.host._spell_dialog.data(), d1);

    // Nothing to correct: no dialog, the status line says so.
    q->text = "the pump";
    // Cleared so that the message found below comes from this run.
    e.ctl.statuses.clear();
    QPointer<QObject> second = e.host._spell_dialog.data();
    e.run("spell");
    // The same dialog is still in place: a run without a finding neither replaces it nor puts a
    // new one up.
    EXPECT_EQ(e.host._spell_dialog.data(), second.data());
    EXPECT_TRUE(e.ctl.statuses.contains("Spelling check complete: nothing to correct."));
}

// Set up by hand instead of with Env, because the editor area has to be in the worksheet before
// build_commands() runs, and Env builds the commands in its constructor.
TEST(Spelling, TheServiceIsTheWindowsAndAttachesTheRowEditors) {
    Calls calls;
    ScriptedPrompter prompts;
    FakeController ctl(std::make_shared<Study>());
    TestHost host(&ctl);
    auto* ws = new FakeWorksheet(calls);
    auto* area = new QWidget;
    auto* box = new QPlainTextEdit(area);
    ws->area = area;
    area->setParent(ws);
    host.add_page("worksheet", ws);
    CommandsMixin c(host, speller());
    c.build_commands();
    auto* service = qobject_cast<hzn::ui::spell_panel::SpellService*>(host.spell.data());
    ASSERT_TRUE(service);
    // As a child of the host the service is deleted together with it.
    EXPECT_EQ(service->parent(), &host);
    // The editor was not passed to the service by the test; it is found as a child of the area
    // that editor_area() returns.
    EXPECT_TRUE(service->highlighter_of(box));
}

TEST(Verify, ReportsAnUnsavedStudyABrokenChainOrTheCounts) {
    // Never saved.
    {
        Env e;
        e.run("verify");
        ASSERT_EQ(e.prompts.shown.size(), 1u);
        EXPECT_EQ(e.prompts.shown[0].kind, "information");
        EXPECT_EQ(e.prompts.shown[0].title, "Verify integrity");
        EXPECT_EQ(e.prompts.shown[0].text, "The study has not been saved yet.");
    }
    // Three saves and one issued revision, intact.
    Env e;
    // A reference, so that breaking the history further down changes the record the command reads
    // and not a copy.
    auto& file = e.ctl.file_record;
    for (const char* note : {"one", "two", "three"}) file.record_save(*e.study, note, "tester");
    file.issue(*e.study, "A", "For review", "tester");
    e.run("verify");
    ASSERT_EQ(e.prompts.shown.size(), 1u) << e.prompts.log().toStdString();
    EXPECT_EQ(e.prompts.shown[0].kind, "information");
    EXPECT_EQ(e.prompts.shown[0].text, "History chain intact: 3 saves, 1 issued revisions verified.");
    // A broken link: the problems, a blank line between them.
    file.history[1].prev = "0000";
    file.history[2].chain = "1111";
    // The expected text is taken from the record's own check, so the test does not depend on its
    // wording. At least two problems are required, because with one the blank line between them
    // would go untested.
    const QStringList problems = file.verify();
    ASSERT_GE(problems.size(), 2);
    // Without this the information from the intact run would still be counted.
    e.prompts.clear();
    e.run("verify");
    ASSERT_EQ(e.prompts.shown.size(), 1u);
    EXPECT_EQ(e.prompts.shown[0].kind, "warning");
    EXPECT_EQ(e.prompts.shown[0].text, problems.join("\n\n"));
}

namespace {

// Stands in for the file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Qt calls the handler by the name "open", so it has to be a slot known to the meta-object
    // system, hence Q_OBJECT and the moc include at the end.
    void open(const QUrl& u) { urls << u; }
};

}  // namespace

TEST(DiagnosticsLog, CreatesTheFolderAndOpensItOnlyWhenItIsOne) {
    // Moves the standard paths to test locations before log_dir() is asked, so that the deletions
    // below do not touch the user's own folder.
    QStandardPaths::setTestModeEnabled(true);
    UrlCatcher catcher;
    // From here on file URLs go to the catcher and no window of the desktop opens.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    const QString dir = hzn::diagnostics::log_dir();
    // The folder must be missing, or the test could not tell that the command creates it.
    QDir(dir).removeRecursively();
    {
        Env e;
        e.run("log");
        EXPECT_TRUE(QFileInfo(dir).isDir());
        EXPECT_EQ(catcher.urls, QList<QUrl>({QUrl::fromLocalFile(dir)}));
        EXPECT_EQ(e.host.status_lines, QStringList({"Log: " + QDir::toNativeSeparators(hzn::diagnostics::log_path())}));
        EXPECT_EQ(e.host.status_ms, std::vector<int>({10000}));
    }
    // A file where the folder should be: never handed to the file manager.
    QDir(dir).removeRecursively();
    {
        // An ordinary file at the folder's path means that the folder cannot be created there.
        QFile f(dir);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    catcher.urls.clear();
    {
        Env e;
        e.run("log");
        // The list was emptied above, so any entry would be an attempt to open the file in the
        // folder's place.
        EXPECT_TRUE(catcher.urls.isEmpty());
        ASSERT_EQ(e.prompts.of_kind("warning").size(), 1u);
        EXPECT_EQ(e.prompts.of_kind("warning")[0].title, "Diagnostics log");
        EXPECT_TRUE(e.prompts.of_kind("warning")[0].text.contains(QDir::toNativeSeparators(dir)));
    }
    // The file has to go so that the log folder can be created at this path by the next test.
    QFile::remove(dir);
    // The catcher is a local object, so the handler is taken off before it is destroyed.
    QDesktopServices::unsetUrlHandler("file");
}

TEST(DiagnosticsLog, TheGuardLogsWhatItReports) {
    QStandardPaths::setTestModeEnabled(true);
    // Removes what earlier tests logged, so that the text found below was written by this run.
    QFile::remove(hzn::diagnostics::log_path());
    Env e;
    e.host.go("worksheet");
    e.ws->fail_on = "copy_rows";
    e.run("copy");
    QFile f(hzn::diagnostics::log_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The entry is the command's title, a colon and the text of the exception, and the fake builds
    // that text from the name of the failing call.
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("Copy: The rows cannot be copy_rows here."));
}

// A command that changes the study runs on a snapshot: when it fails half
// done, its warning and status line say why and the study is as it was
// before the command, byte for byte.  A command that only reads keeps the
// study as it stands (nothing to take back).
TEST(Guard, AFailedCommandTakesTheStudyBackWhole) {
    struct Case {
        const char* key;
        const char* call;    // the fake worksheet's call that fails ("" for none)
        bool refuse_touch;   // the controller refuses the edit's touch
        const char* title;
        bool reverted;
    };
    // The first three rows fail in a page call, the fourth in the controller's touch and the last
    // in a command that just reads.
    const Case cases[] = {
        {"delete", "delete", false, "Delete", true},
        {"insert_rows", "insert_rows", false, "Split into rows", true},
        {"paste", "paste_rows", false, "Paste", true},
        {"grid", "", true, "Gridlines", true},
        {"copy", "copy_rows", false, "Copy", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Env e;
        e.host.go("worksheet");
        // Lets pending events run first, so that the text taken next is the state right before the
        // command.
        QApplication::processEvents();
        const std::string before = hzn::store::study_json(*e.ctl.study());
        // Built the way the fake words its exception: for "paste_rows" it is "The rows cannot be
        // paste_rows here."
        QString why = QStringLiteral("The rows cannot be ") + c.call + QStringLiteral(" here.");
        e.ws->fail_on = c.call;
        // The edit adds a node just before the throw, so a revert has something visible to take
        // back. The copy row gets no edit, because that command is not supposed to change the
        // study.
        if (c.reverted) e.ws->edit = [&e] {
            auto node = std::make_shared<Node>();
            node->name = "Half done";
            e.ctl.study()->nodes.push_back(node);
        };
        if (c.refuse_touch) {
            why = QStringLiteral("The study is read-only.");
            e.ctl.fail_edit = why;
        }
        QAction* a = e.act(c.key);
        ASSERT_TRUE(a);
        // A checkable command is switched by toggle(), which does not run the event loop as run()
        // does; the processEvents() after it makes up for that.
        if (a->isCheckable()) a->toggle();
        else e.run(c.key);
        QApplication::processEvents();
        const auto warnings = e.prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << e.prompts.log().toStdString();
        EXPECT_EQ(warnings[0].title, c.title);
        EXPECT_EQ(warnings[0].text, why);
        EXPECT_TRUE(e.ctl.statuses.contains(why)) << e.ctl.statuses.join(" | ").toStdString();
        // The study is asked from the controller again, so the comparison is with what it holds
        // after the failure. An added node or a changed grid setting would show in the text.
        EXPECT_EQ(hzn::store::study_json(*e.ctl.study()), before);
        // For "copy" the text would be equal with or without a revert, so the count is what shows
        // that none took place.
        EXPECT_EQ(e.ctl.reverts, c.reverted ? 1 : 0);
    }
}

#include "test_handlers.moc"
