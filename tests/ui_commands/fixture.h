/*
 * Env puts a CommandsMixin on a TestHost filled with fake pages, so that a test can trigger an
 * action and then read what reached the pages. A command travels from its QAction through the
 * centre to a page, which appends a line to the one Calls object that the recording pages share by
 * reference. Tests steer the outcome beforehand through plain fields on the fakes, such as the
 * selection, the method, the draft flag or the call that has to throw. The pages must be added
 * before build_commands() runs, and the records are cleared afterwards so that a test starts from
 * empty lists.
 */
#pragma once
// The command centre in the fake host, over fake pages that record what the
// commands ask of them, a real project-tree drawer and a word list of a few
// words.
#include "core/errors.h"
#include "hzn/spell.h"
#include "hzn/ui/commands.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/page_ops.h"
#include "hzn/ui/ribbon.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWidget>
#include <memory>

namespace cmdtest {

using namespace hzn;
using namespace hzn::model;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::testing::ScriptedPrompter;
using hzn::ui::commands::CommandsMixin;

// Where a fake page records the calls it received, in order; each entry also
// notes the page the host showed at that moment.
struct Calls {
    QStringList list;
    void add(const QString& what) { list << what; }
};

class FakeWorksheet : public QWidget, public ui::Page, public ui::WorksheetCommands, public ui::SpellSheet {
public:
    // A plain QWidget takes no focus from a click or the Tab key; StrongFocus lets this one take
    // it from both.
    explicit FakeWorksheet(Calls& calls) : calls(calls) { setFocusPolicy(Qt::StrongFocus); }
    Calls& calls;
    // No value means that no cell is selected. It is independent of `selected`, so a test can
    // combine an item cell with consequence rows.
    std::optional<QString> kind;
    std::vector<Ptr<Consequence>> selected;
    std::vector<Ptr<LopaScenario>> sent;
    bool pasteable = false;
    QString method = "hazop";
    int tab = 0;
    bool grid_shown = true;
    // Compared with the whole recorded text, argument included: "move 1" fails a move down by one
    // but not "move -1".
    QString fail_on;              // the call that throws
    std::function<void()> edit;   // runs at the failing call before it throws: the edit it leaves half done
    // The counters rise inside const overrides, hence mutable. The Env constructor does not reset
    // them, so they also count what is asked while the commands are built.
    mutable int method_asks = 0;  // one per enablement pass
    mutable int kind_asks = 0;
    mutable int selected_asks = 0;
    mutable int paste_asks = 0;
    QWidget* area = nullptr;

    void reload() override {}
    // The call is recorded before it can throw, so a failed call still shows in the list. With
    // fail_on set to "copy_rows" the order is: record, run `edit`, throw "The rows cannot be
    // copy_rows here."
    void call(const QString& what) {
        calls.add(what);
        if (what != fail_on) return;
        if (edit) edit();
        throw InvalidValue("The rows cannot be " + what + " here.");
    }
    void rebuild(const QString&, const QString&) override { call("rebuild"); }
    void cut_rows() override { call("cut_rows"); }
    void copy_rows(bool) override { call("copy_rows"); }
    void paste_rows() override { call("paste_rows"); }
    QString duplicate() override { call("duplicate"); return {}; }
    void delete_() override { call("delete"); }
    void insert_rows() override { call("insert_rows"); }
    void move(int d) override { call("move " + QString::number(d)); }
    void add_items() override { call("add_items"); }
    void add_cause() override { call("add_cause"); }
    void add_consequence() override { call("add_consequence"); }
    void _add_sg() override { call("_add_sg"); }
    void _add_rec() override { call("_add_rec"); }
    void _typical_ipl() override { call("_typical_ipl"); }
    void copy_recs() override { call("copy_recs"); }
    void paste_recs() override { call("paste_recs"); }
    void copy_safeguards() override { call("copy_safeguards"); }
    void paste_safeguards() override { call("paste_safeguards"); }
    void mark_no_cause() override { call("mark_no_cause"); }
    void toggle_loc() override { call("toggle_loc"); }
    void lopa_for_row() override { call("lopa_for_row"); }
    // If the call throws, `sent` is not returned and the command gets no scenarios.
    std::vector<Ptr<LopaScenario>> send_selected_to_lopa() override {
        call("send_selected_to_lopa");
        return sent;
    }
    void park_cell() override { call("park_cell"); }
    void set_wrap(bool f) override { call(QString("set_wrap ") + (f ? "on" : "off")); }
    void set_panel(bool f) override { call(QString("set_panel ") + (f ? "on" : "off")); }
    // The flag changes before the call is recorded, so show_grid() gives the new state even when
    // the call then throws.
    void set_grid(bool f) override {
        grid_shown = f;
        call(QString("set_grid ") + (f ? "on" : "off"));
    }
    bool show_grid() const override { return grid_shown; }
    void zoom(int step) override { call("zoom " + QString::number(step)); }
    void set_filter(const QString& t) override { call("set_filter " + t); }
    std::optional<QString> selection_kind() const override {
        ++kind_asks;
        return kind;
    }
    std::vector<Ptr<Consequence>> _selected_consequences() const override {
        ++selected_asks;
        return selected;
    }
    bool can_paste() const override {
        ++paste_asks;
        return pasteable;
    }
    // The hook runs before `method` is read, so a method that it changes is already part of this
    // answer.
    QString current_method() const override {
        ++method_asks;
        if (on_ask) on_ask();
        return method;
    }
    std::function<void()> on_ask;   // runs at each current_method(): once per enablement pass
    int method_tab() const override { return tab; }
    // The tab is stored first and then recorded, for example as "tab 2". A test that expects no
    // tab change can therefore look for an empty call list.
    void set_method_tab(int i) override {
        tab = i;
        call("tab " + QString::number(i));
    }
    QWidget* editor_area() const override { return area; }
    bool focus_cell(const QString&, const QString&) override { return true; }
};

class FakeLopa : public QWidget, public ui::Page, public ui::LopaCommands {
public:
    explicit FakeLopa(Calls& calls) : calls(calls) {}
    Calls& calls;
    void reload() override {}
    bool delete_column(const QString&) override { return false; }
    void new_row() override { calls.add("lopa new_row"); }
    // Reads the scenario's ref without a check, so the pointer must not be null. The ref in the
    // record tells a test which of several scenarios was chosen.
    void select(const Ptr<LopaScenario>& lp) override { calls.add("lopa select " + lp->ref); }
    void park_cell() override { calls.add("lopa park_cell"); }
    void repaint_grid() override { calls.add("lopa repaint"); }
};

class FakeCanvas : public ui::host::MarkupCanvas {
public:
    // Hooks stay registered for the life of the canvas: the context object is ignored and the
    // returned connection is empty, so there is nothing to disconnect by.
    std::vector<std::function<void()>> hooks;
    bool valid = true;
    int cancels = 0;
    // Points at the page's own flag, so that cancel_draft() here and has_draft() on the page speak
    // of the same draft. While it is null, cancelling is counted and nothing else happens.
    bool* draft = nullptr;
    QMetaObject::Connection on_draft_changed(QObject*, std::function<void()> fn) override {
        hooks.push_back(std::move(fn));
        return {};
    }
    // Runs the hooks at once, in the order they were registered. A hook must not register another
    // one, because growing the vector would invalidate this loop.
    void changed() {
        for (auto& h : hooks) h();
    }
    bool draft_valid() const override { return valid; }
    void cancel_draft() override {
        ++cancels;
        if (draft) *draft = false;
    }
};

class FakeMarkup : public QWidget, public ui::Page, public ui::host::MarkupPage {
public:
    // The button is a child of the page and is deleted with it. The canvas gets the address of
    // `draft` in the body, when all the members exist.
    explicit FakeMarkup(Calls& calls) : calls(calls), pin(new QToolButton(this)) {
        pin->setCheckable(true);
        canvas_.draft = &draft;
    }
    Calls& calls;
    QToolButton* pin;
    FakeCanvas canvas_;
    bool draft = false;
    QHash<QString, QAction*> attached;
    void reload() override {}
    // The interface asks for a changeable canvas from a const method, so the const of the member
    // has to be cast away.
    ui::host::MarkupCanvas* canvas() const override { return const_cast<FakeCanvas*>(&canvas_); }
    bool has_draft() const override { return draft; }
    void settle_drafts() override { calls.add("settle_drafts"); }
    QToolButton* pin_btn() const override { return pin; }
    // Keeps the table of actions it is handed, so that a test can look up which commands the page
    // received.
    void attach_commands(const QHash<QString, QAction*>& acts) override { attached = acts; }
    QStringList save_markups(bool, bool) override {
        calls.add("save_markups");
        return {};
    }
    void import_files(const QStringList&) override { calls.add("import_files"); }
    QComboBox* dwg() const override { return nullptr; }
    QComboBox* node_cb() const override { return nullptr; }
    bool focus_node(const Ptr<Node>&) override { return false; }
    void show_node_trail(const Ptr<Node>&) override {}
    void clear_trail() override {}
    void open_folder() override {}
};

class FakeMatrix : public QWidget, public ui::Page, public ui::MatrixCommands {
public:
    explicit FakeMatrix(Calls& calls) : calls(calls) {}
    Calls& calls;
    void reload() override {}
    void _new() override { calls.add("matrix _new"); }
    void _load_lib() override { calls.add("matrix _load_lib"); }
    void _save_lib() override { calls.add("matrix _save_lib"); }
    void _export() override { calls.add("matrix _export"); }
};

class FakeRecs : public QWidget, public ui::Page, public ui::RecsCommands {
public:
    explicit FakeRecs(Calls& calls) : calls(calls) {}
    Calls& calls;
    void reload() override {}
    void issue_dialog() override { calls.add("recs issue_dialog"); }
    void sync(bool) override { calls.add("recs sync"); }
    void settings() override { calls.add("recs settings"); }
};

class FakeColumns : public QWidget, public ui::Page, public ui::ColumnsCommands {
public:
    explicit FakeColumns(Calls& calls) : calls(calls) {}
    Calls& calls;
    void reload() override {}
    void add_column() override { calls.add("columns add"); }
    void _add_ranking() override { calls.add("columns _add_ranking"); }
    void _all(bool show) override { calls.add(QString("columns _all ") + (show ? "true" : "false")); }
    void set_method(const QString& m) override { calls.add("columns method " + m); }
    void show_tab(int) override {}
};

class FakeHistory : public QWidget, public ui::Page, public ui::HistoryCommands {
public:
    explicit FakeHistory(Calls& calls) : calls(calls) {}
    Calls& calls;
    void reload() override {}
    void _issue() override { calls.add("history _issue"); }
};

// A page with register tables ("nodes"), and one that still has its own add
// commands only ("team").
class FakeRegisterPage : public QWidget, public ui::Page, public ui::RegisterTables {
public:
    // The key is put in front of each record, so a page under the key "nodes" writes "nodes add "
    // and then the table's name.
    FakeRegisterPage(Calls& calls, QString key) : calls(calls), key(std::move(key)) {}
    Calls& calls;
    QString key;
    void reload() override {}
    void add_row(const QString& table) override { calls.add(key + " add " + table); }
};

class FakeTeam : public QWidget, public ui::Page, public ui::TeamCommands {
public:
    explicit FakeTeam(Calls& calls) : calls(calls) {}
    Calls& calls;
    void reload() override {}
    void add_member() override { calls.add("team add_member"); }
    void add_session() override { calls.add("team add_session"); }
};

class Plain : public QWidget, public ui::Page {
public:
    Plain() { setFocusPolicy(Qt::StrongFocus); }
    void reload() override {}
};

// The fake host with a real project-tree drawer and an active sheet that
// follows the page shown.
class TestHost : public FakeHost {
public:
    // The explicit hide() matters after setParent(): Qt shows the children of a window together
    // with it unless they were hidden explicitly, and the drawer has to start closed.
    explicit TestHost(ui::Controller* ctl) : FakeHost(ctl) {
        drawer_ = new ui::drawer::DrawerHost(new QWidget, new QWidget);
        drawer_->setParent(this);
        drawer_->hide();
    }
    QWidget* drawer() const override { return drawer_; }
    // Gives the current page when it is the worksheet or the LOPA page, and null on any other,
    // such as "markup". With an empty stack the result is null as well.
    QWidget* active_sheet() const override {
        QWidget* cur = stack()->currentWidget();
        for (const char* k : {"worksheet", "lopa"})
            if (page(k) == cur) return cur;
        return nullptr;
    }
    ui::drawer::DrawerHost* drawer_;
};

// The list knows four words, so "leeks" in a text counts as unknown while "the pump" passes.
// Ownership moves inwards: the list goes to the Speller and the Speller to the caller.
inline std::unique_ptr<spell::Speller> speller() {
    QHash<QString, int> h;
    for (const char* w : {"the", "pump", "leak", "valve"}) h.insert(w, 50);
    return std::make_unique<spell::Speller>(std::make_unique<spell::WordList>(std::move(h)));
}

// Settings of the user scope in a folder of the test's own.
struct TempSettings {
    QTemporaryDir dir;
    // The path is global to the process and does not reach QSettings objects that already exist,
    // so it has to be set before the code under test opens its settings. Clearing and syncing
    // start the test with no stored values.
    TempSettings() {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        QSettings s(QSettings::IniFormat, QSettings::UserScope, "Zirv", "Zirv");
        s.clear();
        s.sync();
    }
    QString file() const { return dir.filePath("Zirv/Zirv.ini"); }
    // sync() puts the value in the file before returning, so a test can write a setting first and
    // then build what reads it.
    void write(const QString& value) {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, "Zirv", "Zirv");
        s.setValue("canvas/ribbon_pinned", value);
        s.sync();
    }
};

// The order of the members is the order of construction: the settings path comes first, `calls`
// exists before the pages that refer to it, and the study comes before the controller and the
// controller before the host. Destruction runs in reverse, so the host goes while the controller
// is still there.
struct Env {
    TempSettings settings;
    ScriptedPrompter prompts;
    Calls calls;
    Ptr<Study> study = std::make_shared<Study>();
    FakeController ctl{study};
    TestHost host{&ctl};
    FakeWorksheet* ws = new FakeWorksheet(calls);
    FakeLopa* lopa = new FakeLopa(calls);
    FakeMarkup* markup = new FakeMarkup(calls);
    FakeMatrix* matrix = new FakeMatrix(calls);
    FakeRecs* recs = new FakeRecs(calls);
    FakeColumns* columns = new FakeColumns(calls);
    FakeHistory* history = new FakeHistory(calls);
    FakeRegisterPage* nodes = new FakeRegisterPage(calls, "nodes");
    FakeTeam* team = new FakeTeam(calls);
    Plain* overview = new Plain;
    Plain* docs = new Plain;   // offers no interface: its commands only show it
    Plain* safeguards = new Plain;
    CommandsMixin* c = nullptr;

    // Passing false leaves the study without a node, the state in which add_item and insert_rows
    // are disabled.
    explicit Env(bool with_node = true) {
        prompts.strict = false;
        if (with_node) study->nodes.push_back(std::make_shared<Node>());
        host.add_page("overview", overview);
        host.add_page("worksheet", ws);
        host.add_page("lopa", lopa);
        host.add_page("markup", markup);
        host.add_page("matrix", matrix);
        host.add_page("recs", recs);
        host.add_page("columns", columns);
        host.add_page("history", history);
        host.add_page("nodes", nodes);
        host.add_page("team", team);
        host.add_page("docs", docs);
        host.add_page("safeguards", safeguards);
        host.go("overview");
        auto centre = std::make_unique<CommandsMixin>(host, speller());
        // The plain pointer is taken before the move, since `centre` is empty afterwards. The host
        // owns the centre and `c` is just a way to reach it.
        c = centre.get();
        host.commands = std::move(centre);
        c->build_commands();
        // Drops what the setup itself left behind, so that tests can compare whole lists and not
        // search for their own entries.
        host.went.clear();
        calls.list.clear();
    }
    // An unknown key gives a null pointer, which run() would dereference, so the key has to be
    // that of a built command.
    QAction* act(const QString& key) const { return host.acts.value(key); }
    ui::ribbon::Ribbon* ribbon() const { return c->the_ribbon(); }
    QString current() const { return host.current_key(); }
    // Triggers a command as a click would and lets the after-command step run.
    void run(const QString& key) {
        act(key)->trigger();
        QApplication::processEvents();
    }
};

}  // namespace cmdtest
