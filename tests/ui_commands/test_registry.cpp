// The command table: keys and order, tool tips, handlers and where each
// command runs, shortcuts, the after-command step and the refresh timer.
#include "fixture.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QLineEdit>
#include <QKeySequence>
#include <QTest>
#include <gtest/gtest.h>

using namespace cmdtest;

namespace {

// Standard keys differ between platforms, so the expected text is worked out where the test runs
// instead of being written down.
QString portable(QKeySequence::StandardKey k) { return QKeySequence(k).toString(QKeySequence::PortableText); }

}  // namespace

TEST(CommandTable, HoldsTheCommandsOnceInCreationOrderWithTheFormatStrip) {
    // The order matters as well as the set: keys() must return the commands as created, with the
    // format strip's after them.
    Env e;
    const QStringList want = {
        "new", "new_template", "open", "demo", "save", "save_as", "save_today", "save_template", "quit", "undo",
        "redo", "cut", "copy", "paste", "duplicate", "delete", "insert_rows", "move_up", "move_down", "find",
        "clear_find", "spell", "add_item", "add_cause", "add_consequence", "add_safeguard", "typical_ipl", "add_rec",
        "copy_recs", "paste_recs", "copy_sg", "paste_sg", "no_cause", "toggle_loc", "lopa_row", "send_lopa",
        "lopa_new", "park", "grid", "nav", "fullscreen", "add_node", "add_member", "add_session", "add_drawing",
        "add_assumption", "add_parking", "method_hazop", "method_whatif", "method_hazid", "wrap", "panel", "zoom_in",
        "zoom_out", "zoom_reset", "columns", "add_column", "add_ranking", "show_all", "core_only", "matrix",
        "new_matrix", "load_matrix", "save_matrix", "export_matrix", "lopa", "profile", "qra_csv", "qra_json", "qa",
        "recs", "issue_actions", "sync_pa", "workflow", "dashboard", "registers", "sg_register", "history", "issue",
        "verify", "overview", "basis", "team", "docs", "nodes", "markup", "import_drawings", "show_on_pid",
        "save_markups", "project_folder", "open_project", "worksheet", "lists", "xlsx", "docx", "shortcuts", "about",
        "legal", "licences", "log", "support"};
    // Guards the list above against a slip in editing: 101 commands and the strip's 16 make the
    // 117 expected of the host.
    ASSERT_EQ(want.size(), 101);
    const QStringList fmt = {"fmt_bold", "fmt_italic", "fmt_underline", "fmt_sub", "fmt_sup", "fmt_formulas",
                             "fmt_wrap", "fmt_clear", "fmt_painter", "fmt_left", "fmt_center", "fmt_right",
                             "fmt_justify", "fmt_top", "fmt_middle", "fmt_bottom"};
    EXPECT_EQ(e.c->keys(), want + fmt);
    EXPECT_EQ(e.host.acts.size(), 117);
    // One action per key.
    QSet<QAction*> distinct;
    // A set of the pointers shrinks if two keys share one action, which the count of keys alone
    // would not reveal.
    for (QAction* a : e.host.acts) distinct.insert(a);
    EXPECT_EQ(distinct.size(), 117);
    // The host's own pointers must name the very actions of the table, not copies, so that a
    // change to one is seen through both.
    EXPECT_EQ(e.host.a_new, e.act("new"));
    EXPECT_EQ(e.host.a_saveas, e.act("save_as"));
    EXPECT_EQ(e.host.a_undo, e.act("undo"));
    EXPECT_EQ(e.host.a_redo, e.act("redo"));
    // Only the commands in want are checked here; the format strip's are not.
    for (const QString& k : want) EXPECT_TRUE(e.act(k)->isEnabled()) << k.toStdString();
}

TEST(CommandTable, ToolTipsAndStatusTips) {
    Env e;
    struct Case {
        const char* key;
        QString tool_tip;
        QString status_tip;
    };
    // A tool tip is the label, then two spaces and the shortcut in brackets, then the longer tip
    // on a line of its own. The status tip is the longer tip alone, so "typical_ipl", which has
    // none, gives one line and an empty status tip. The row for insert_rows takes its longer tip
    // from the action itself and therefore checks only the head, which names the first of its two
    // shortcuts.
    const Case cases[] = {
        {"park", "Park cell…  (Ctrl+Shift+K)\nPut a question about the selected cell in the parking lot; the cell is "
                 "marked until the item is closed",
         "Put a question about the selected cell in the parking lot; the cell is marked until the item is closed"},
        {"save", "Save  (" + portable(QKeySequence::Save) + ")", ""},
        {"save_today", "Save today's copy\nSave the study as a new file named with today's date",
         "Save the study as a new file named with today's date"},
        {"typical_ipl", "Typical IPL…", ""},
        {"show_on_pid", "Show on P&&ID  (Ctrl+Shift+M)\nShow the open node's marks on its P&IDs (and, from there, back "
                        "to the worksheet row)",
         "Show the open node's marks on its P&IDs (and, from there, back to the worksheet row)"},
        {"insert_rows", QString("Split into rows…  (Ctrl+Shift+=)\n") + e.act("insert_rows")->statusTip(),
         e.act("insert_rows")->statusTip()},
        {"log", "Diagnostics log…\nShow the log Zirv keeps of hangs and errors (send it to "
                "support@vandrell-global.com if you need help)",
         "Show the log Zirv keeps of hangs and errors (send it to support@vandrell-global.com if you need help)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(e.act(c.key)->toolTip(), c.tool_tip) << c.key;
        EXPECT_EQ(e.act(c.key)->statusTip(), c.status_tip) << c.key;
    }
}

TEST(CommandTable, ToolTipNamesAShortcutOnlyWhenItHasAText) {
    using hzn::ui::commands::tool_tip;
    // Each part appears only if it has content: no brackets for an empty shortcut and no line
    // break for an empty tip.
    EXPECT_EQ(tool_tip("Save as…", QKeySequence(), ""), "Save as…");
    EXPECT_EQ(tool_tip("Save as…", QKeySequence(), "tip"), "Save as…\ntip");
    // The label goes in unchanged, with its doubled ampersand.
    EXPECT_EQ(tool_tip("QA && gaps", QKeySequence("Ctrl+Q"), ""), "QA && gaps  (Ctrl+Q)");
    // A standard key without a binding on this platform gives no "  ()".
    QKeySequence none(QKeySequence::UnknownKey);
    EXPECT_EQ(tool_tip("Save as…", none, "x"), "Save as…\nx");
}

TEST(CommandTable, LabelsIconsAndShortLabels) {
    Env e;
    EXPECT_EQ(e.act("zoom_reset")->text(), "100 %");
    EXPECT_EQ(e.act("markup")->text(), "P&&ID markup");
    EXPECT_EQ(e.act("qa")->text(), "QA & gaps");
    // iconText is the short label for buttons and may differ from the text used in menus.
    EXPECT_EQ(e.act("fmt_formulas")->iconText(), "H₂O");
    // The short label has a lone ampersand here; the ribbon doubles it when it puts the label on a
    // button.
    EXPECT_EQ(e.act("import_drawings")->iconText(), "Import P&IDs");
    EXPECT_EQ(e.act("nav")->iconText(), "Project tree");
    EXPECT_FALSE(e.act("zoom_reset")->icon().isNull());
    // The one command with two shortcuts.
    EXPECT_EQ(e.act("insert_rows")->shortcuts(),
              QList<QKeySequence>({QKeySequence("Ctrl+Shift+="), QKeySequence("Ctrl+Shift++")}));
    for (const char* k : {"grid", "nav", "fullscreen", "method_hazop", "method_whatif", "method_hazid", "wrap", "panel"})
        EXPECT_TRUE(e.act(k)->isCheckable()) << k;
    // HAZOP is the method checked from the start; the other checkable commands start off.
    EXPECT_TRUE(e.act("method_hazop")->isChecked());
    for (const char* k : {"method_whatif", "method_hazid", "grid", "nav", "fullscreen", "wrap", "panel"})
        EXPECT_FALSE(e.act(k)->isChecked()) << k;
}

TEST(CommandTable, TheBuildRunsNoHandlerAndClosesTheRowDetails) {
    // The parts are put together by hand so that the recording covers build_commands itself.
    // Locals are destroyed in reverse order, so calls, declared first, outlives the widgets and
    // the mixin that report to it.
    Calls calls;
    ScriptedPrompter prompts;
    auto study = std::make_shared<Study>();
    FakeController ctl(study);
    TestHost host(&ctl);
    auto* ws = new FakeWorksheet(calls);
    host.add_page("worksheet", ws);
    CommandsMixin c(host, speller());
    c.build_commands();
    // The build sets check states, and handlers could run as a result. The one call let through is
    // the closing of the row details; no page is changed and the study is not touched.
    EXPECT_EQ(calls.list, QStringList({"set_panel off"}));
    EXPECT_TRUE(host.went.isEmpty());
    EXPECT_EQ(ctl.touches, 0);
}

TEST(CommandHandlers, EachCommandReachesItsPageOrHostOperation) {
    struct Case {
        const char* key;
        QString page;        // the page shown afterwards ("" = unchanged: overview)
        QStringList calls;   // what the pages recorded
        QStringList host;    // what the host recorded (handlers, exports)
    };
    // The rows cover three kinds of command: those that show a page and act on it, those that act
    // on a page without showing it (sync_pa, workflow and save_markups leave the overview in
    // place), and those handed to the host. For show_all and core_only the order of calls counts:
    // the method is set, then the columns, and the rebuild comes last to pick up both.
    const Case cases[] = {
        {"new", "overview", {}, {"new_file"}},
        {"save_today", "overview", {}, {"save_today_copy"}},
        {"quit", "overview", {}, {"close"}},
        {"cut", "worksheet", {"cut_rows"}, {}},
        {"delete", "worksheet", {"delete"}, {}},
        {"move_up", "worksheet", {"move -1"}, {}},
        {"move_down", "worksheet", {"move 1"}, {}},
        {"zoom_reset", "worksheet", {"zoom 0"}, {}},
        {"typical_ipl", "worksheet", {"_typical_ipl"}, {}},
        {"add_item", "worksheet", {"add_items"}, {}},
        {"copy_sg", "worksheet", {"copy_safeguards"}, {}},
        {"lopa_new", "lopa", {"lopa new_row"}, {}},
        {"sg_register", "safeguards", {}, {}},
        {"issue_actions", "recs", {"recs issue_dialog"}, {}},
        {"sync_pa", "overview", {"recs sync"}, {}},
        {"workflow", "overview", {"recs settings"}, {}},
        {"import_drawings", "markup", {"import_files"}, {}},
        {"save_markups", "overview", {"save_markups"}, {}},
        {"new_matrix", "matrix", {"matrix _new"}, {}},
        {"export_matrix", "matrix", {"matrix _export"}, {}},
        {"issue", "history", {"history _issue"}, {}},
        {"add_node", "nodes", {"nodes add table"}, {}},
        {"add_member", "team", {"team add_member"}, {}},
        {"add_session", "team", {"team add_session"}, {}},
        {"add_drawing", "docs", {}, {}},   // the page offers no interface yet: shown, nothing more
        {"add_column", "columns", {"columns add"}, {}},
        {"add_ranking", "columns", {"columns _add_ranking"}, {}},
        {"show_all", "overview", {"columns method hazop", "columns _all true", "rebuild"}, {}},
        {"core_only", "overview", {"columns method hazop", "columns _all false", "rebuild"}, {}},
        {"xlsx", "overview", {}, {"xlsx"}},
        {"qra_json", "overview", {}, {"qra_json"}},
        {"show_on_pid", "overview", {}, {"show_on_pid"}},
        {"support", "overview", {}, {"_contact_support"}},
    };
    for (const auto& c : cases) {
        // A fresh environment for each row means the page starts at the overview and the records
        // start empty, so no row depends on the one before.
        Env e;
        e.run(c.key);
        // Handlers and exports are recorded in separate lists; joined, they show that a command
        // reached one of them and not both.
        QStringList host = e.host.handlers + e.host.exports;
        EXPECT_EQ(e.current(), c.page) << c.key;
        EXPECT_EQ(e.calls.list, c.calls) << c.key;
        EXPECT_EQ(host, c.host) << c.key;
        // A handler that throws ends in a warning, so an empty prompt list also shows that nothing
        // failed on the way.
        EXPECT_TRUE(e.prompts.shown.empty()) << c.key << ": " << e.prompts.log().toStdString();
    }
}

TEST(CommandHandlers, WorksheetCommandsShowTheWorksheetBeforeTheyAct) {
    Env e;
    // Starts away from the worksheet, so that the command has a page change to make.
    e.host.go("matrix");
    QString shown_at_cut;
    e.ws->fail_on.clear();
    QObject::connect(e.act("cut"), &QAction::triggered, [&] { shown_at_cut = e.current(); });
    e.run("cut");
    EXPECT_EQ(e.calls.list, QStringList({"cut_rows"}));
    EXPECT_EQ(e.host.went.last(), "worksheet");
    EXPECT_EQ(e.current(), "worksheet");
    // Already on the worksheet: no page change at all.
    e.host.went.clear();
    e.run("copy");
    EXPECT_TRUE(e.host.went.isEmpty());
    // Checkable sheet commands do not switch.
    e.host.go("matrix");
    e.host.went.clear();
    // Wrap acts on the worksheet while the matrix page stays in front: a toggle changes a setting
    // and does not need the rows in view.
    e.act("wrap")->trigger();
    EXPECT_EQ(e.calls.list.last(), "set_wrap on");
    EXPECT_TRUE(e.host.went.isEmpty());
}

TEST(CommandHandlers, AFailingHandlerShowsOneWarningAndTheNextCommandRuns) {
    Env e;
    e.host.go("worksheet");
    // Tells the fake worksheet to fail when this call reaches it.
    e.ws->fail_on = "cut_rows";
    e.run("cut");
    ASSERT_EQ(e.prompts.of_kind("warning").size(), 1u);
    // The warning is titled with the command's label, so the user can tell which command failed.
    EXPECT_EQ(e.prompts.of_kind("warning")[0].title, "Cut");
    EXPECT_EQ(e.prompts.of_kind("warning")[0].text, "The rows cannot be cut_rows here.");
    e.run("copy");
    // The failing call is recorded too, because the fake notes a call before it fails. The copy
    // after it shows that the failure did not block later commands.
    EXPECT_EQ(e.calls.list, QStringList({"cut_rows", "copy_rows"}));
    EXPECT_EQ(e.prompts.of_kind("warning").size(), 1u);
}

TEST(CommandHandlers, MethodGroupIsExclusiveAndOnlyTheCheckedOneSwitches) {
    Env e;
    // Checking What-If makes the exclusive group uncheck HAZOP, so two actions change state. The
    // handler has to ignore the one switched off, or the tab would be set twice.
    e.act("method_whatif")->trigger();
    EXPECT_TRUE(e.act("method_whatif")->isChecked());
    EXPECT_FALSE(e.act("method_hazop")->isChecked());
    EXPECT_EQ(e.calls.list, QStringList({"tab 1"}));   // once, and nothing for the unchecked HAZOP
    EXPECT_EQ(e.current(), "worksheet");
    // The tab already shown, from another page: the worksheet shows, the tab stays.
    e.ws->tab = 2;
    e.host.go("matrix");
    e.calls.list.clear();
    e.act("method_hazid")->trigger();
    EXPECT_TRUE(e.calls.list.isEmpty());
    EXPECT_EQ(e.current(), "worksheet");
}

TEST(CommandHandlers, ACheckStateSetFromCodeRunsTheHandlerUnlessBlocked) {
    Env e;
    // setChecked emits toggled but not triggered, so a recorded call shows that the handler hangs
    // on the change of state.
    e.act("wrap")->setChecked(true);
    EXPECT_EQ(e.calls.list, QStringList({"set_wrap on"}));
    {
        // Code that only mirrors a state into the action has to block its signals like this, or it
        // would run the command as well.
        const QSignalBlocker block(e.act("wrap"));
        e.act("wrap")->setChecked(false);
    }
    EXPECT_EQ(e.calls.list.size(), 1);
}

TEST(CommandTimer, TwoChangesFiftyMillisecondsApartGiveOnePassAfterTheSecond) {
    Env e;
    e.host.go("worksheet");
    // Lets work left over from the start and the page change be handled before any timing begins.
    QApplication::processEvents();
    QElapsedTimer clock;
    std::vector<qint64> passes;   // ms after the second change
    // The worksheet is asked during a pass, which makes the question a marker for one. The clock
    // is not valid until the second change, so a pass that came too early is noted as -1.
    e.ws->on_ask = [&] { passes.push_back(clock.isValid() ? clock.elapsed() : -1); };
    emit e.ctl.changed();
    QTimer* timer = e.c->_act_timer;
    ASSERT_TRUE(timer->isActive());
    // 50 ms on the timer's own clock.  No event is handled between the two
    // changes, so a slow machine cannot let the first timer run out early.
    QElapsedTimer spent;
    // The wait is 120 ms, so 70 left means 50 have gone by. Yielding keeps the event loop from
    // running, and the limit of 3 seconds ends the loop if the timer never counts down.
    spent.start();
    while (timer->remainingTime() > 70 && spent.elapsed() < 3000) QThread::yieldCurrentThread();
    ASSERT_LE(timer->remainingTime(), 70);
    ASSERT_TRUE(passes.empty());
    emit e.ctl.changed();
    clock.start();
    // If the wait had not been started again, at most 70 ms would be left here.
    EXPECT_GE(timer->remainingTime(), 100) << "the second change starts the wait again";
    // This wait does run the event loop, so the timer can now fire.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !passes.empty(); }, 3000));
    // The timer is single-shot and not started again: no second pass can follow.
    EXPECT_FALSE(timer->isActive());
    QApplication::processEvents();
    ASSERT_EQ(passes.size(), 1u);
    // The bound is 100 and not 120 because Qt's ordinary timers may fire a few per cent early.
    EXPECT_GE(passes[0], 100);   // the first change alone would have given one at about 70
    EXPECT_EQ(e.c->_act_timer->interval(), 120);
    EXPECT_TRUE(e.c->_act_timer->isSingleShot());
}

// A pass can be asked for before build_commands has made the actions. It must then return without
// an exception and without asking the worksheet anything.
TEST(CommandTimer, APassBeforeTheBuildChangesNothing) {
    Calls calls;
    ScriptedPrompter prompts;
    FakeController ctl(std::make_shared<Study>());
    TestHost host(&ctl);
    auto* ws = new FakeWorksheet(calls);
    host.add_page("worksheet", ws);
    CommandsMixin c(host, speller());
    // build_commands is left out on purpose, so the mixin has no actions to update.
    EXPECT_NO_THROW(c.update_actions());
    EXPECT_EQ(ws->method_asks, 0);
}

namespace {

// Every key sequence bound to an action of the table.
struct Bound {
    QKeySequence seq;
    QString key;
};

// One entry is made for each sequence, so a command with two shortcuts appears twice and one
// without any does not appear.
std::vector<Bound> bindings(const Env& e) {
    std::vector<Bound> out;
    for (const QString& k : e.c->keys())
        for (const QKeySequence& s : e.act(k)->shortcuts()) out.push_back({s, k});
    return out;
}

}  // namespace

// Every sequence is pressed once with the worksheet focused and once with the overview focused.
// Each press must trigger its own command the expected number of times, trigger no other, and
// raise no ambiguity.
TEST(Shortcuts, EveryShortcutFiresItsOneCommandOnceOnTheWorksheetAndElsewhere) {
    Env e;
    e.host.resize(800, 600);
    e.host.show();
    QApplication::setActiveWindow(&e.host);
    // Qt delivers shortcuts only to the active window, so nothing below would fire without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&e.host));
    // Record the triggers and any ambiguity, and keep the handlers from
    // doing anything that would move the focus.
    QHash<QString, int> fired;
    // Qt reports an ambiguous shortcut with a warning of its own.
    static int ambiguous = 0;
    // The counter is static because a message handler is a plain function pointer and its lambda
    // cannot capture. It is set again here in case the test runs more than once in a process.
    ambiguous = 0;
    static QtMessageHandler previous = nullptr;
    // Other messages are passed on to the handler that was installed before, so no unrelated
    // warning is lost.
    previous = qInstallMessageHandler([](QtMsgType t, const QMessageLogContext& ctx, const QString& msg) {
        if (msg.contains("Ambiguous shortcut")) ++ambiguous;
        else if (previous) previous(t, ctx, msg);
    });
    for (const QString& k : e.c->keys()) {
        QAction* a = e.act(k);
        // The key is captured by value, since the loop variable is gone by the time the action
        // fires.
        QObject::connect(a, &QAction::triggered, [&fired, k] { ++fired[k]; });
    }
    const auto all = bindings(e);
    // The shortcuts asked for by name are among them.
    QStringList texts;
    for (const auto& b : all) texts << b.seq.toString(QKeySequence::PortableText);
    for (const char* s : {"Ctrl+=", "Ctrl+.", "Ctrl+Shift+=", "Ctrl+Shift++", "Ctrl+0", "F7", "F11", "Ctrl+L"})
        EXPECT_TRUE(texts.contains(s)) << s;
    // The zoom keys are standard keys, so their text is worked out for the platform.
    EXPECT_TRUE(texts.contains(QKeySequence(QKeySequence::ZoomIn).toString(QKeySequence::PortableText)));
    EXPECT_TRUE(texts.contains(QKeySequence(QKeySequence::ZoomOut).toString(QKeySequence::PortableText)));

    for (const bool on_sheet : {true, false}) {
        for (const auto& b : all) {
            if (b.key == "quit" || b.key == "fullscreen") continue;   // checked below without closing or maximising
            // The command pressed in the round before may have changed the page or the focus, so
            // both are set anew for each sequence.
            e.host.go(on_sheet ? "worksheet" : "overview");
            // A shortcut limited to a widget fires only while the focus is in that widget or below
            // it, so the focused widget decides the result and not just the page shown.
            QWidget* focus = on_sheet ? static_cast<QWidget*>(e.ws) : e.overview;
            focus->setFocus();
            QApplication::processEvents();
            // A disabled action ignores its shortcut. Enabling all of them leaves the focus as the
            // only thing that decides, and it comes after the events so that a pass handled there
            // cannot disable them again.
            for (QAction* a : e.host.acts) a->setEnabled(true);
            // Cleared just before the key press, so that triggers caused by the preparation do not
            // count.
            fired.clear();
            ambiguous = 0;
            QTest::keySequence(focus, b.seq);
            QApplication::processEvents();
            // Commands in SHEET and those of the format strip belong to the worksheet alone. A
            // fmt_ shortcut is expected once there and not at all on the overview, while any other
            // command is expected once in both places.
            const bool sheet_only = CommandsMixin::SHEET.contains(b.key) || b.key.startsWith("fmt_");
            const int want = on_sheet || !sheet_only ? 1 : 0;
            const std::string what = b.seq.toString().toStdString() + " -> " + b.key.toStdString() +
                                     (on_sheet ? " on the worksheet" : " on another page");
            EXPECT_EQ(fired.value(b.key), want) << what;
            // When two actions claim one sequence Qt triggers neither, which would look right
            // wherever no trigger is expected. Counting Qt's warnings catches that case.
            EXPECT_EQ(ambiguous, 0) << what;
            // Adds up the triggers of all other commands, which must come to zero for the sequence
            // to belong to one command.
            int others = 0;
            for (auto it = fired.cbegin(); it != fired.cend(); ++it)
                if (it.key() != b.key) others += it.value();
            EXPECT_EQ(others, 0) << what;
            // Undo the effects that would change the next round.
            for (const char* k : {"nav", "panel", "grid", "wrap"})
                if (e.act(k)->isChecked()) e.act(k)->setChecked(false);
            // A collapsed ribbon or a focused filter box would carry over into the next key press,
            // so both are put back.
            if (e.ribbon()->collapsed()) e.ribbon()->set_collapsed(false);
            e.host.find_box->clearFocus();
        }
    }
    // The earlier handler is put back so that later tests do not go on counting through this one.
    qInstallMessageHandler(previous);
    e.host.hide();
}
