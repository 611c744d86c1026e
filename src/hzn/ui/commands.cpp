/*
 * Builds the window's command table as QActions and feeds it to the File menu, the ribbon and the
 * pages. `_cmd` makes an action, runs its handler under a guard, files it by key in `main.acts`
 * and queues the focus and ribbon clean-up that follows. `build_commands` goes in a fixed order,
 * because the format strip, menu and ribbon look actions up by key. Handlers reach a page by
 * casting it to a small command interface, and a page built later is connected through
 * `page_built`. `update_actions` sets what is enabled, and flags kept on the host fold the ribbon
 * on the markup page.
 */
#include "hzn/ui/commands.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "hzn/brand.h"
#include "hzn/daily.h"
#include "hzn/diagnostics.h"
#include "hzn/spell.h"
#include "hzn/store.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/format_strip.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/icons.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/ribbon.h"
#include "hzn/ui/spell_panel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QComboBox>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

namespace hzn::ui::commands {

namespace {


// Keys the host files its pages under; `page_built` compares with them, so they must match the
// host's spelling exactly.
const QString WORKSHEET = QStringLiteral("worksheet");
const QString LOPA = QStringLiteral("lopa");
const QString MARKUP = QStringLiteral("markup");

// The title of a command's warning box: its label as shown, without "…".
QString title_of(const QString& label) {
    QString t = ribbon::shown_text(label);
    // The ellipsis is a single QChar, so one is enough to chop: "Save as…" becomes "Save as".
    // Three separate dots would stay.
    if (t.endsWith(QStringLiteral("…"))) t.chop(1);
    return t.trimmed();
}

// A standard key resolves to the platform's own binding; a shortcut holding neither text nor a
// standard key gives an empty sequence.
QKeySequence sequence_of(const Shortcut& s) {
    if (auto* text = std::get_if<QString>(&s)) return QKeySequence(*text);
    if (auto* key = std::get_if<QKeySequence::StandardKey>(&s)) return QKeySequence(*key);
    return QKeySequence();
}

// A plain command's handler: its argument is ignored.
std::function<void(bool)> plain(std::function<void()> fn) {
    return [fn = std::move(fn)](bool) { fn(); };
}

}  // namespace

QString tool_tip(const QString& label, const QKeySequence& seq, const QString& tip) {
    QString tt = label;
    // The portable form reads the same on every platform. "Duplicate" with Ctrl+D gives "Duplicate
    // (Ctrl+D)", and the tip follows on a second line; an empty sequence leaves the brackets out.
    const QString keys = seq.toString(QKeySequence::PortableText);
    if (!keys.isEmpty()) tt += QStringLiteral("  (") + keys + QStringLiteral(")");
    if (!tip.isEmpty()) tt += QStringLiteral("\n") + tip;
    return tt;
}

// Commands tied to the worksheet page. `_cmd` limits their shortcuts to that page and its children
// and brings the page forward before the handler runs; `page_built` adds their actions to a
// worksheet built later. "panel" and "wrap" are checkable, so for these two the page is not
// brought forward.
const QStringList CommandsMixin::SHEET = {
    "cut", "copy", "paste", "duplicate", "delete", "move_up", "move_down", "add_item", "add_cause",
    "add_consequence", "add_safeguard", "add_rec", "typical_ipl", "copy_recs", "paste_recs", "copy_sg", "paste_sg",
    "no_cause", "toggle_loc", "lopa_row", "send_lopa", "insert_rows", "spell", "zoom_in", "zoom_out", "zoom_reset",
    "panel", "wrap"};

// Commands that `_cmd` runs through `guard::run_edit` instead of `guard::run`. The choice is made
// once, when the action is connected. "grid" belongs here although it is a view switch, because
// its handler writes to the study's configuration.
const QStringList CommandsMixin::EDITS = {
    "cut", "paste", "duplicate", "delete", "move_up", "move_down", "insert_rows", "add_item", "add_cause",
    "add_consequence", "add_safeguard", "add_rec", "typical_ipl", "paste_recs", "paste_sg", "no_cause", "toggle_loc",
    "lopa_row", "send_lopa", "lopa_new", "park", "grid", "add_node", "add_member", "add_session", "add_drawing",
    "add_assumption", "add_parking", "add_column", "add_ranking", "show_all", "core_only", "new_matrix",
    "load_matrix"};

// Captions for the ribbon buttons, put on in `_finish_table` as icon text, so menus keep the full
// label. A key without an action is skipped. "add_item" is left out: its label changes with the
// method, and a caption set here would stop the button from following it.
const std::vector<std::pair<QString, QString>> CommandsMixin::SHORT = {
    // Home
    {"fmt_formulas", "H₂O"}, {"insert_rows", "Split rows"}, {"add_consequence", "Consequence"},
    {"add_safeguard", "Safeguard"}, {"add_rec", "Recommendation"}, {"no_cause", "No cause"}, {"park", "Park cell"},
    {"clear_find", "Clear filter"}, {"spell", "Spelling"},
    // Insert
    {"add_member", "Member"}, {"add_drawing", "Drawing"}, {"typical_ipl", "Typical IPL"},
    {"copy_sg", "Copy safeguards"}, {"paste_sg", "Paste safeguards"}, {"copy_recs", "Copy recs"},
    {"paste_recs", "Paste recs"}, {"add_assumption", "Assumption"}, {"add_parking", "Parking lot"},
    // Worksheet
    {"worksheet", "Worksheet"}, {"add_column", "Add column"}, {"add_ranking", "Ranking set"},
    {"panel", "Row details"}, {"fullscreen", "Full screen"},
    // Risk
    {"new_matrix", "New…"}, {"load_matrix", "Load…"}, {"save_matrix", "Save…"}, {"lopa_new", "New row"},
    {"toggle_loc", "LOC flag"},
    // Review
    {"recs", "Register"}, {"sg_register", "Safeguards"}, {"registers", "Registers"}, {"issue", "Issue rev."},
    {"verify", "Verify"},
    // Study
    {"import_drawings", "Import P&IDs"}, {"markup", "Markup"}, {"save_markups", "Save markups"},
    {"project_folder", "Folder…"}, {"open_project", "Open folder"}, {"save_template", "Save template"},
    {"new_template", "From template"},
    // Export
    {"xlsx", "Excel"}, {"docx", "Word"}, {"qra_csv", "QRA CSV"}, {"qra_json", "QRA JSON"},
    {"export_matrix", "Matrix JSON"},
    // Off the pages
    {"nav", "Project tree"}, {"show_all", "Show all"}, {"core_only", "Core only"}, {"zoom_reset", "100 %"},
};

CommandsMixin::CommandsMixin(host::Host& main_) : CommandsMixin(main_, nullptr) {}

// The object has no QObject parent, because the factory hands it out in a unique_ptr. `speller_`
// is only held until `_start_spelling` moves it into the spelling service.
CommandsMixin::CommandsMixin(host::Host& main_, std::unique_ptr<spell::Speller> speller)
    : QObject(nullptr), main(main_), speller_(std::move(speller)) {}

CommandsMixin::~CommandsMixin() = default;

// A cast from the widget to an interface it may not implement: the result can be null, and callers
// test it.
WorksheetCommands* CommandsMixin::sheet() const { return dynamic_cast<WorksheetCommands*>(main.page(WORKSHEET)); }

ribbon::Ribbon* CommandsMixin::the_ribbon() const { return qobject_cast<ribbon::Ribbon*>(main.ribbon.data()); }

bool CommandsMixin::on_page(const QString& key) const {
    QWidget* w = main.built_page(key);   // a page not built is not shown
    return w && main.stack() && main.stack()->currentWidget() == w;
}

template <class I>
void CommandsMixin::on(const QString& key, const std::function<void(I&)>& fn, bool show) {
    auto* i = dynamic_cast<I*>(main.page(key));
    // With `show` false the user stays on the current page, as for "sync_pa". A page without the
    // interface is opened all the same, so the command still has a visible effect. The page comes
    // forward before `fn` runs, so a dialog opened by `fn` appears over the page it concerns.
    if (show || !i) main.go(key);
    if (i) fn(*i);
}

// ---------------------------------------------------------------- one command

QAction* CommandsMixin::_cmd(const QString& key, const QString& text, std::function<void(bool)> fn,
                             const QString& ico, const Shortcut& shortcut, const QString& tip, bool checkable) {
    QWidget* win = main.window_widget();
    // The window is the parent and owns the action; the table and the ribbon only point to it.
    auto* a = new QAction(text, win);
    const bool in_sheet = SHEET.contains(key);
    if (!ico.isEmpty()) a->setIcon(icons::icon(ico));
    const QKeySequence seq = sequence_of(shortcut);
    // A shortcut may be given and still resolve to an empty sequence, when the platform has no
    // binding for that standard key. The tooltip then shows no keys.
    if (!std::holds_alternative<std::monostate>(shortcut)) a->setShortcut(seq);
    a->setToolTip(tool_tip(text, std::holds_alternative<std::monostate>(shortcut) ? QKeySequence() : seq, tip));
    if (!tip.isEmpty()) a->setStatusTip(tip);
    a->setCheckable(checkable);

    const QString title = title_of(text);
    Controller* ctl = main.ctl();
    // Both guards have the same signature, so a plain function pointer holds the choice and the
    // handlers below need no branch.
    const auto run = EDITS.contains(key) ? &guard::run_edit : &guard::run;
    if (checkable) {
        // `toggled` also fires when the program changes the check mark. Code that merely brings a
        // mark up to date must therefore block the action's signals, or set `quiet_method_` for
        // the methods, or it would run the command.
        connect(a, &QAction::toggled, this, [this, title, fn, ctl, run](bool on) {
            run(title, [&] { fn(on); }, ctl, main.window_widget());
        });
    } else if (in_sheet) {
        connect(a, &QAction::triggered, this, [this, title, fn, ctl, run](bool) {
            // The page change happens inside the guarded call, so a failure while opening the
            // worksheet is handled like one in the handler itself.
            run(title, [&] {
                _ensure_sheet();
                fn(false);
            }, ctl, main.window_widget());
        });
    } else {
        connect(a, &QAction::triggered, this, [this, title, fn, ctl, run](bool) {
            run(title, [&] { fn(false); }, ctl, main.window_widget());
        });
    }
    // After the handler has returned, once control is back in the event loop.
    connect(a, &QAction::triggered, this, [this, key](bool) {
        QTimer::singleShot(0, this, [this, key] {
            guard::run(QStringLiteral("Ribbon"), [this, key] {
                _after_command();
                // Find puts the focus in the filter box; every other command
                // leaves it on the page.
                if (key != QLatin1String("find")) _focus_back();
            }, nullptr, main.window_widget());
        });
    });

    if (in_sheet) {
        // Keys such as Delete and Ctrl+C must keep their usual meaning in other pages and fields.
        // With this context they reach the command while the focus is inside the worksheet.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        if (QWidget* ws = main.built_page(WORKSHEET)) ws->addAction(a);   // else once it is built
    } else if (win) {
        win->addAction(a);
    }
    // A key registered again replaces the action but keeps its first place in the order.
    if (!main.acts.contains(key)) order_ << key;
    main.acts.insert(key, a);
    return a;
}

// ---------------------------------------------------------------- the table

void CommandsMixin::build_commands() {
    // A second call would make a second set of actions with the same shortcuts, which Qt treats as
    // ambiguous.
    if (built_) return;
    built_ = true;
    main.acts.clear();
    order_.clear();
    _file_commands();
    _edit_commands();
    _record_commands();
    _view_commands();
    _register_entry_commands();
    _layout_commands();
    _column_and_matrix_commands();
    _page_commands();
    _help_commands();
    // Comes after the command groups because it looks their actions up, and before the menu and
    // ribbon, which need the format strip's commands as well.
    _finish_table();
    _start_spelling();
    // The drawer can open or close without the command; `_nav_state` then brings the check mark
    // into line.
    if (auto* d = qobject_cast<drawer::DrawerHost*>(main.drawer()))
        connect(d, &drawer::DrawerHost::visibility_changed, this,
                guard::wrap(QStringLiteral("Project tree"), [this](bool open) { _nav_state(open); }, nullptr,
                            main.window_widget()));
    // Must precede `_build_ribbon`, which hands `main.file_menu` to the ribbon.
    _build_file_menu();
    _build_ribbon();
    // Covers a markup page that existed before the commands; one built later comes through
    // `page_built`.
    if (QWidget* m = main.built_page(MARKUP)) attach_markup(m);
    _start_enablement();
}

std::function<void(bool)> CommandsMixin::sheet_fn(std::function<void(WorksheetCommands&)> fn) {
    return plain([this, fn = std::move(fn)] {
        // The worksheet is looked up when the command runs, so the action can be made before the
        // page exists. Without a worksheet nothing happens.
        if (auto* w = sheet()) fn(*w);
    });
}

std::function<void(bool)> CommandsMixin::go_fn(const QString& key) {
    return plain([this, key] { main.go(key); });
}

// File: new, open, save, templates and quit.
void CommandsMixin::_file_commands() {
    using K = QKeySequence;
    _cmd("new", "New", plain([this] { main.new_file(); }), "new", K::New, "Start a new study");
    _cmd("new_template", "New from template…", plain([this] { main.new_from_template(); }), "template");
    _cmd("open", "Open…", plain([this] { main.open_file(); }), "open", K::Open);
    _cmd("demo", "Open demo study", plain([this] { main.open_demo(); }), "demo");
    _cmd("save", "Save", plain([this] { main.save_file(); }), "save", K::Save);
    _cmd("save_as", "Save as…", plain([this] { main.save_as(); }), "save_as", K::SaveAs);
    // The empty braces stand in the shortcut's place and mean none; the tip comes after it, so the
    // place has to be filled.
    _cmd("save_today", "Save today's copy", plain([this] { main.save_today_copy(); }), "calendar", {},
         "Save the study as a new file named with today's date");
    _cmd("save_template", "Save set-up as template…", plain([this] { main.save_template(); }), "template", {},
         "Risk matrix, worksheet columns and pick-lists: no study content");
    _cmd("quit", "Quit", plain([this] { main.close(); }), "quit", K::Quit);
}

// Edit: undo and redo, the clipboard and the rows of the worksheet, find and spelling.
void CommandsMixin::_edit_commands() {
    using K = QKeySequence;
    // Undo and Redo of a step that told the flows ask first (host::undo_redo).
    auto step = [this](bool redo) {
        // Two closures, one in the other: the inner one does the study's step, and `_undo_redo`
        // decides whether an unfinished drawing on the markup page has to be dealt with first.
        return [this, redo] { _undo_redo([this, redo] { host::undo_redo(*main.ctl(), main.window_widget(), redo); }); };
    };
    _cmd("undo", "Undo", plain(step(false)), "undo", K::Undo);
    _cmd("redo", "Redo", plain(step(true)), "redo", K::Redo);
    _cmd("cut", "Cut", sheet_fn([](WorksheetCommands& w) { w.cut_rows(); }), "cut", K::Cut,
         "Cut the selected worksheet rows");
    _cmd("copy", "Copy", sheet_fn([](WorksheetCommands& w) { w.copy_rows(); }), "copy", K::Copy,
         "Copy the selected rows (also as text for Excel)");
    _cmd("paste", "Paste", sheet_fn([](WorksheetCommands& w) { w.paste_rows(); }), "paste", K::Paste,
         "Paste copied rows under the selection");
    _cmd("duplicate", "Duplicate", sheet_fn([](WorksheetCommands& w) { w.duplicate(); }), "duplicate",
         QString("Ctrl+D"),
         "Duplicate what the cell belongs to, right below it: on a consequence cell (or any cell to its right) that "
         "consequence row under the same cause; on a cause cell the cause with its consequences; on a deviation cell "
         "the deviation");
    _cmd("delete", "Delete", sheet_fn([](WorksheetCommands& w) { w.delete_(); }), "delete", K::Delete,
         "Delete the selected rows (select several with Shift / Ctrl)");
    QAction* split = _cmd("insert_rows", "Split into rows…", sheet_fn([](WorksheetCommands& w) { w.insert_rows(); }),
                          "insert_rows", QString("Ctrl+Shift+="),
                          "Split the selected cell into more rows: from a deviation cell more deviations, from a cause "
                          "cell more causes, from a consequence cell more consequences; the cells to the left stay "
                          "merged. Optionally carry the content forward");
    // On many keyboards Shift and "=" type "+", and the key may be reported either way, so both
    // forms are bound. `setShortcuts` replaces the one `_cmd` set, but the tooltip was made
    // earlier and shows the first form alone.
    split->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Shift+=")), QKeySequence(QStringLiteral("Ctrl+Shift++"))});
    _cmd("move_up", "Move up", sheet_fn([](WorksheetCommands& w) { w.move(-1); }), "up", QString("Alt+Up"));
    _cmd("move_down", "Move down", sheet_fn([](WorksheetCommands& w) { w.move(1); }), "down", QString("Alt+Down"));
    _cmd("find", "Find", plain([this] { _focus_find(); }), "find", K::Find, "Filter the worksheet by text");
    // Clearing the box is enough: its `textChanged` signal passes the empty text on to the
    // worksheet's filter. The box is made with the ribbon, hence the check.
    _cmd("clear_find", "Clear filter", plain([this] {
             if (main.find_box) main.find_box->clear();
         }), "clear");
    _cmd("spell", "Spelling…", plain([this] { _spell(); }), "spell", QString("F7"),
         "Check the spelling of the worksheet (the words typed are also underlined as you type)");
}

// The records of a worksheet row, LOPA and the parking lot.
void CommandsMixin::_record_commands() {
    _cmd("add_item", "Deviation", sheet_fn([](WorksheetCommands& w) { w.add_items(); }), "deviation",
         QString("Ctrl+1"),
         "Add deviations / questions / hazards to the node");
    _cmd("add_cause", "Cause", sheet_fn([](WorksheetCommands& w) { w.add_cause(); }), "cause", QString("Ctrl+2"));
    _cmd("add_consequence", "Consequence", sheet_fn([](WorksheetCommands& w) { w.add_consequence(); }), "consequence",
         QString("Ctrl+3"));
    _cmd("add_safeguard", "Safeguard", sheet_fn([](WorksheetCommands& w) { w._add_sg(); }), "safeguard",
         QString("Ctrl+4"));
    _cmd("typical_ipl", "Typical IPL…", sheet_fn([](WorksheetCommands& w) { w._typical_ipl(); }), "ipl");
    _cmd("add_rec", "Recommendation", sheet_fn([](WorksheetCommands& w) { w._add_rec(); }), "recommendation",
         QString("Ctrl+R"), "Type a new recommendation or reuse one from the register");
    _cmd("copy_recs", "Copy recommendations", sheet_fn([](WorksheetCommands& w) { w.copy_recs(); }), "rec_register");
    _cmd("paste_recs", "Paste recommendations", sheet_fn([](WorksheetCommands& w) { w.paste_recs(); }), "rec_register");
    _cmd("copy_sg", "Copy safeguards", sheet_fn([](WorksheetCommands& w) { w.copy_safeguards(); }), "safeguard");
    _cmd("paste_sg", "Paste safeguards", sheet_fn([](WorksheetCommands& w) { w.paste_safeguards(); }), "safeguard");
    _cmd("no_cause", "No credible cause", sheet_fn([](WorksheetCommands& w) { w.mark_no_cause(); }), "no_cause", {},
         "Record that the selected deviation has no credible cause");
    _cmd("toggle_loc", "Loss of containment", sheet_fn([](WorksheetCommands& w) { w.toggle_loc(); }), "loc", {},
         "Flag the consequence for consequence modelling / QRA");
    _cmd("lopa_row", "LOPA for row", sheet_fn([](WorksheetCommands& w) { w.lopa_for_row(); }), "lopa", {},
         "Create or open the LOPA scenario of the selected consequence");
    // Does not use `sheet_fn`, since the handler goes on to another page with the result. The key
    // is in SHEET, so the worksheet is already in front when `_send_lopa` starts.
    _cmd("send_lopa", "Send to LOPA", plain([this] { _send_lopa(); }), "send", QString("Ctrl+L"),
         "Send the selected HAZOP / What-If / HAZID scenarios to the LOPA worksheet");
    // The LOPA page is opened first and the row added then, so the user sees where it goes.
    _cmd("lopa_new", "New LOPA row", plain([this] {
             on<LopaCommands>(LOPA, [](LopaCommands& l) { l.new_row(); });
         }), "lopa");
    // Kept out of SHEET on purpose of its use: it works on the LOPA page as well, and a switch to
    // the worksheet beforehand would lose the cell the user had chosen there.
    _cmd("park", "Park cell…", plain([this] { _park(); }), "parking", QString("Ctrl+Shift+K"),
         "Put a question about the selected cell in the parking lot; the cell is marked until the item is closed");
}

// View switches: gridlines, the project tree and full screen.
void CommandsMixin::_view_commands() {
    _cmd("grid", "Gridlines", [this](bool on) { _set_grid(on); }, "matrix", {}, "Show the cell grid in the worksheets",
         true);
    // The command and the drawer drive each other. Checking the action opens the drawer through
    // `_set_nav`, and the drawer's own change comes back through `_nav_state` with signals
    // blocked, so the two do not loop.
    _cmd("nav", "Project tree", [this](bool on) { _set_nav(on); }, "sidebar", QString("Ctrl+Shift+N"),
         "Show the project tree over the page (on demand)", true);
    _cmd("fullscreen", "Full-screen worksheet", [this](bool on) { _fullscreen(on); }, "fullscreen", QString("F11"),
         "Hide the navigation pane, side panel and ribbon", true);
}

// New entries of the registers and set-up pages.
void CommandsMixin::_register_entry_commands() {
    // The first name is the page to open, the second the table on it. The second must be one the
    // page's `add_row` knows, or one of those compared in `_insert`; the nodes page has no such
    // comparison and depends on `add_row`.
    _cmd("add_node", "Node", plain([this] { _insert("nodes", "table"); }), "node");
    _cmd("add_member", "Team member", plain([this] { _insert("team", "team"); }), "team");
    _cmd("add_session", "Session", plain([this] { _insert("team", "sessions"); }), "session");
    _cmd("add_drawing", "Drawing / document", plain([this] { _insert("docs", "table"); }), "drawing");
    _cmd("add_assumption", "Assumption", plain([this] { _insert("registers", "asm"); }), "assumption");
    _cmd("add_parking", "Parking-lot item", plain([this] { _insert("registers", "pl"); }), "parking");
}

// The worksheet's method, text wrap, row details and zoom.
void CommandsMixin::_layout_commands() {
    using K = QKeySequence;
    // The method group: HAZOP starts checked, without running its handler.
    method_group = new QActionGroup(main.window_widget());
    const std::array<std::array<const char*, 3>, 3> methods = {{
        {"hazop", "HAZOP", "deviation"}, {"whatif", "What-If", "whatif"}, {"hazid", "HAZID", "hazard"}}};
    for (const auto& [m, label, ico] : methods) {
        const QString key = QString::fromLatin1(m);
        // Switching from HAZOP to HAZID fires two toggles, one off and one on. The off one is
        // ignored here, and so is a mark set by `_check_method`, leaving one call of `_set_method`
        // for one choice by the user.
        QAction* a = _cmd("method_" + key, QString::fromUtf8(label), [this, key](bool on) {
            if (on && !quiet_method_) _set_method(key);
        }, QString::fromLatin1(ico), {}, QString(), true);
        method_group->addAction(a);
    }
    // Needs the three actions in the table and in the group already.
    _check_method("hazop");

    _cmd("wrap", "Wrap text", [this](bool on) {
        if (auto* w = sheet()) w->set_wrap(on);
    }, "wrap", {}, QString(), true);
    _cmd("panel", "Row details", [this](bool on) {
        if (auto* w = sheet()) w->set_panel(on);
    }, "panel", QString("F4"), "Open the selected row's details in a floating panel", true);
    for (const char* k : {"panel", "nav"}) {
        QAction* a = act(QString::fromLatin1(k));
        const QSignalBlocker block(a);
        a->setChecked(false);
    }
    // A worksheet built before the commands is made to agree with the unchecked "panel" action;
    // one built later is told in `page_built`.
    if (auto* w = dynamic_cast<WorksheetCommands*>(main.built_page(WORKSHEET))) w->set_panel(false);

    // The argument is a direction: 1 enlarges, -1 reduces and 0 goes back to 100 %.
    _cmd("zoom_in", "Zoom in", sheet_fn([](WorksheetCommands& w) { w.zoom(1); }), "zoom_in", K::ZoomIn);
    _cmd("zoom_out", "Zoom out", sheet_fn([](WorksheetCommands& w) { w.zoom(-1); }), "zoom_out", K::ZoomOut);
    _cmd("zoom_reset", "100 %", sheet_fn([](WorksheetCommands& w) { w.zoom(0); }), "find", QString("Ctrl+0"));
}

// Worksheet columns and the risk matrix.
void CommandsMixin::_column_and_matrix_commands() {
    _cmd("columns", "Columns", go_fn("columns"), "columns", {},
         "Add, delete, rename, reorder, hide or unhide worksheet columns");
    _cmd("add_column", "Add column…", plain([this] { _add_column(); }), "add_column");
    _cmd("add_ranking", "Add ranking set…", plain([this] { _add_ranking(); }), "ranking");
    // Both commands share a handler, with true to show the columns and false to leave the core
    // ones.
    _cmd("show_all", "Show all columns", plain([this] { _columns_all(true); }), "show");
    _cmd("core_only", "Core columns only", plain([this] { _columns_all(false); }), "hide");
    _cmd("matrix", "Risk matrix", go_fn("matrix"), "matrix");
    _cmd("new_matrix", "New matrix…", plain([this] { _matrix([](MatrixCommands& m) { m._new(); }); }), "new_matrix");
    _cmd("load_matrix", "Load from library…", plain([this] { _matrix([](MatrixCommands& m) { m._load_lib(); }); }),
         "library");
    _cmd("save_matrix", "Save to library…", plain([this] { _matrix([](MatrixCommands& m) { m._save_lib(); }); }),
         "save");
    _cmd("export_matrix", "Matrix as JSON…", plain([this] { _matrix([](MatrixCommands& m) { m._export(); }); }),
         "json");
}

// Pages, actions, revisions, drawings and exports, in the table's order.
void CommandsMixin::_page_commands() {
    // The key doubles as the kind given to `main.export_`, so renaming one of these commands also
    // changes what is asked of the exporter. Labels go through `fromUtf8` because of the ellipsis.
    auto export_cmd = [&](const char* key, const char* label, const char* ico, const char* tip) {
        const QString kind = QString::fromLatin1(key);
        _cmd(kind, QString::fromUtf8(label), plain([this, kind] { main.export_(kind); }), QString::fromLatin1(ico), {},
             QString::fromUtf8(tip));
    };
    _cmd("lopa", "LOPA", go_fn("lopa"), "lopa");
    _cmd("profile", "Risk profile", go_fn("profile"), "matrix", {},
         "Scenarios and actions in the risk matrix: inherent, current and residual; heat map and risk graph");
    export_cmd("qra_csv", "QRA hand-off (CSV)…", "qra", "Loss-of-containment scenarios with SCN references");
    export_cmd("qra_json", "QRA hand-off (JSON)…", "json", "");
    _cmd("qa", "QA & gaps", go_fn("qa"), "qa");
    _cmd("recs", "Actions", go_fn("recs"), "rec_register", {}, "The master register of recommendations / actions");
    _cmd("issue_actions", "Issue actions…", plain([this] {
             on<RecsCommands>("recs", [](RecsCommands& r) { r.issue_dialog(); });
         }), "send", {}, "Send actions to their owners (Power Automate e-mails them)");
    // Passes false to `on`, as "workflow" does, so the page in front stays there; "issue_actions"
    // opens the register because it works on what is shown in it.
    _cmd("sync_pa", "Sync", plain([this] {
             on<RecsCommands>("recs", [](RecsCommands& r) { r.sync(); }, false);
         }), "history", {}, "Apply owners' responses and approvals from Power Automate");
    _cmd("workflow", "Workflow…", plain([this] {
             on<RecsCommands>("recs", [](RecsCommands& r) { r.settings(); }, false);
         }), "verify", {}, "Power Automate exchange folder, approvers, study approval");
    _cmd("dashboard", "Site dashboard", go_fn("dashboard"), "overview", {},
         "Every study on the site: progress, approvals and actions");
    _cmd("registers", "Assumptions & parking lot", go_fn("registers"), "assumption");
    _cmd("sg_register", "Safeguard register", go_fn("safeguards"), "safeguard", {},
         "Every unique safeguard once (SG-###), where it is credited, and its verification: verified by whom and when");
    _cmd("history", "History", go_fn("history"), "history");
    _cmd("issue", "Issue revision…", plain([this] { _issue(); }), "issue");
    _cmd("verify", "Verify integrity", plain([this] { _verify(); }), "verify");
    _cmd("overview", "Overview", go_fn("overview"), "overview");
    _cmd("basis", "Study basis", go_fn("basis"), "basis");
    _cmd("team", "Team & sessions", go_fn("team"), "team");
    _cmd("docs", "Drawings & documents", go_fn("docs"), "drawing");
    _cmd("nodes", "Nodes", go_fn("nodes"), "node");
    // A single "&" in an action's text marks the mnemonic letter and is not shown, so the label
    // doubles it. Tips are plain text and take one.
    _cmd("markup", "P&&ID markup", go_fn("markup"), "markup", {},
         "Mark each node's extent on the P&IDs in the node's colour");
    _cmd("import_drawings", "Import P&&IDs…", plain([this] {
             on<host::MarkupPage>(MARKUP, [](host::MarkupPage& m) { m.import_files(); });
         }), "upload", {}, "Add many P&ID files at once (PDF / images): copied into the project's Drawings folder");
    _cmd("show_on_pid", "Show on P&&ID", plain([this] { main.show_on_pid(); }), "markup", QString("Ctrl+Shift+M"),
         "Show the open node's marks on its P&IDs (and, from there, back to the worksheet row)");
    // False again: the files are written without leaving the page the user is on.
    _cmd("save_markups", "Save marked-up P&&IDs", plain([this] {
             on<host::MarkupPage>(MARKUP, [](host::MarkupPage& m) { m.save_markups(); }, false);
         }), "save", {}, "Write the marked-up P&IDs into the project's Node markups folder");
    _cmd("project_folder", "Project folder…", plain([this] { main.choose_project_folder(); }), "folder", {},
         "Where the drawings and the node markups are kept");
    _cmd("open_project", "Open project folder", plain([this] { main.open_project_folder(); }), "open");
    _cmd("worksheet", "Worksheet", go_fn("worksheet"), "columns");
    _cmd("lists", "Pick-lists", go_fn("lists"), "lists");
    export_cmd("xlsx", "Excel workbook…", "excel", "Live workbook: risk looked up in the Risk matrix sheet");
    export_cmd("docx", "Word report…", "word", "");
}

// Help: shortcuts, legal texts, the log and support.
void CommandsMixin::_help_commands() {
    const QString support = QString::fromUtf8(brand::SUPPORT_EMAIL);
    _cmd("shortcuts", "Keyboard shortcuts", plain([this] { main._shortcuts(); }), "keyboard");
    _cmd("about", "About Zirv", plain([this] { main._about(); }), "help");
    _cmd("legal", "Terms of Use and policies…", plain([this] { main.show_legal(); }), "basis", {},
         "Terms of Use, Privacy Statement, User Data Policy and Security Policy");
    _cmd("licences", "Open-source licences…", plain([this] { main.show_open_source(); }), "basis", {},
         "The open-source components in Zirv and their licences");
    _cmd("log", "Diagnostics log…", plain([this] { _open_log(); }), "folder", {},
         "Show the log Zirv keeps of hangs and errors (send it to " + support + " if you need help)");
    _cmd("support", "Contact support…", plain([this] { main._contact_support(); }), "send", {},
         "E-mail Vandrell Global support: " + support);
}

// The host's own command slots, the format strip's commands at the end of the
// table, and the ribbon's short labels.
void CommandsMixin::_finish_table() {
    // Filled by looking the keys up, so the groups that define them must have run; renaming a key
    // there without changing it here leaves a slot null.
    main.a_new = act("new");
    main.a_open = act("open");
    main.a_save = act("save");
    main.a_saveas = act("save_as");
    main.a_undo = act("undo");
    main.a_redo = act("redo");

    // The format strip adds its fmt_ commands.
    auto* strip = new format_strip::FormatStrip(&main);
    main.format_strip = strip;
    static const QStringList fmt_order = {"fmt_bold", "fmt_italic", "fmt_underline", "fmt_sub", "fmt_sup",
                                          "fmt_formulas", "fmt_wrap", "fmt_clear", "fmt_painter", "fmt_left",
                                          "fmt_center", "fmt_right", "fmt_justify", "fmt_top", "fmt_middle",
                                          "fmt_bottom"};
    // Keys found in neither list. They are sorted by name to make the order repeatable and go
    // after the fmt_ commands, so a strip command missing from `fmt_order` still gets a place.
    QStringList extra;
    for (auto it = main.acts.cbegin(); it != main.acts.cend(); ++it)
        if (!order_.contains(it.key()) && !fmt_order.contains(it.key())) extra << it.key();
    extra.sort();
    for (const QString& k : fmt_order)
        if (main.acts.contains(k) && !order_.contains(k)) order_ << k;
    order_ << extra;

    // Has to follow the strip, since "fmt_formulas" is one of its commands.
    for (const auto& [key, label] : SHORT)
        if (QAction* a = act(key)) a->setIconText(label);
}

// The window's one spelling service, attached to the worksheet when it is built.
void CommandsMixin::_start_spelling() {
    // Moving leaves `speller_` empty, which is fine because the table is built once. The service
    // is also handed an empty pointer when this object was made without a speller.
    auto* service = new spell_panel::SpellService(&main, std::move(speller_), main.window_widget());
    main.spell = service;
    // A change of the study can alter the text that was checked, so the service drops its results
    // on each one.
    if (Controller* ctl = main.ctl())
        connect(ctl, &Controller::changed, service, &spell_panel::SpellService::invalidate);
    if (QWidget* ws = main.built_page(WORKSHEET)) attach_spelling(ws);
}

// The enablement pass runs 120 ms after the study changed or was replaced.
void CommandsMixin::_start_enablement() {
    // Until this is set, `update_actions` and `_update_undo_redo` return at once, so nothing works
    // on a half-built table.
    _commands_ready = true;
    _act_timer = new QTimer(this);
    // Single-shot and restarted by each signal, so a burst of edits costs one pass: changes at 0,
    // 50 and 100 ms lead to a single run at about 220 ms.
    _act_timer->setSingleShot(true);
    _act_timer->setInterval(120);
    connect(_act_timer, &QTimer::timeout, this, [this] {
        guard::run(QStringLiteral("Commands"), [this] { update_actions(); }, nullptr, main.window_widget());
    });
    if (Controller* ctl = main.ctl()) {
        // Undo and Redo follow at once: a Ctrl+Z pressed right after an edit
        // reaches it, not only once the pass has run.
        for (auto signal : {&Controller::changed, &Controller::reloaded}) {
            connect(ctl, signal, this, [this] { _update_undo_redo(); });
            // `start` is overloaded; the empty `qOverload` picks the form without an argument,
            // which keeps the interval set above.
            connect(ctl, signal, _act_timer, qOverload<>(&QTimer::start));
        }
    }
}

void CommandsMixin::_update_undo_redo() {
    if (!_commands_ready) return;
    Controller* ctl = main.ctl();
    auto* m = dynamic_cast<host::MarkupPage*>(main.built_page(MARKUP));
    // An unfinished drawing on the markup page is not yet a step of the study, but Undo must be
    // available for it. A read-only study leaves it out, as `_undo_redo` does; the two conditions
    // have to stay alike.
    const bool draft = m && m->has_draft() && !ctl->read_only();
    auto set = [this](const char* key, bool on) {
        if (QAction* a = act(QString::fromLatin1(key)); a && a->isEnabled() != on) a->setEnabled(on);
    };
    set("undo", ctl->can_undo() || draft);
    set("redo", ctl->can_redo());
}

void CommandsMixin::attach_spelling(QWidget* worksheet) {
    // Null until `_start_spelling` has run, and the call then does nothing. That function attaches
    // an existing worksheet itself, so none is missed.
    auto* service = qobject_cast<spell_panel::SpellService*>(main.spell.data());
    if (!service) return;
    // The worksheet interface is tried first, and `SpellSheet` serves pages that have an editor
    // area without being the worksheet. A page with neither is left alone.
    if (auto* w = dynamic_cast<WorksheetCommands*>(worksheet)) {
        if (QWidget* area = w->editor_area()) service->attach_all(area);
    } else if (auto* s = dynamic_cast<SpellSheet*>(worksheet)) {
        if (QWidget* area = s->spell_editor_area()) service->attach_all(area);
    }
}

void CommandsMixin::attach_markup(QWidget* page) {
    auto* m = dynamic_cast<host::MarkupPage*>(page);
    if (!m) return;
    // Hands over the whole table, so the page can pick the actions it needs by key.
    m->attach_commands(main.acts);
    if (host::MarkupCanvas* c = m->canvas())
        c->on_draft_changed(this, [this] {
            guard::run(QStringLiteral("Commands"), [this] { update_actions(); }, nullptr, main.window_widget());
        });
}

// A page the host built after the commands: the commands that live on it.
void CommandsMixin::page_built(const QString& key, QWidget* page) {
    // Pages that appear before `build_commands` are ignored here, because that call takes up the
    // existing ones itself.
    if (!built_ || !page) return;
    if (key == WORKSHEET) {
        // `_cmd` could not attach these while the page did not exist, and with their context set
        // to the worksheet the shortcuts work only once the page holds the actions.
        for (const QString& k : SHEET)
            if (QAction* a = act(k)) page->addAction(a);
        // The user may have switched the panel on before this page was made, so the check mark
        // decides.
        if (auto* w = dynamic_cast<WorksheetCommands*>(page)) w->set_panel(act("panel") && act("panel")->isChecked());
        attach_spelling(page);
    } else if (key == MARKUP) {
        attach_markup(page);
    }
    // The pass looks at built pages only; a new one can bring a selection, a method and a gridline
    // state of its own.
    if (_commands_ready) update_actions();
}

// The check mark of a method command, set by the program: the group
// unchecks the others (it learns of the change through the action's own
// signals, so they stay live), and the command's handler does not run.
void CommandsMixin::_check_method(const QString& method) {
    QAction* a = act("method_" + method);
    // An action that is already checked would emit nothing, so there is nothing to silence.
    if (!a || a->isChecked()) return;
    quiet_method_ = true;
    // Clears the flag on the way out even if a slot throws. Were it to stay set, later method
    // choices by the user would be ignored.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{quiet_method_};
    a->setChecked(true);
}

// ---------------------------------------------------------------- File menu

void CommandsMixin::_build_file_menu() {
    QWidget* win = main.window_widget();
    auto* menu = new QMenu(win);
    main.file_menu = menu;
    // The menu shows the same QAction objects as the ribbon, so enabling, text and check marks
    // need no second update. A key must exist in the table by now.
    auto add = [&](const char* key) { menu->addAction(act(QString::fromLatin1(key))); };
    for (const char* k : {"new", "new_template", "open", "demo"}) add(k);
    menu->addSeparator();
    for (const char* k : {"save", "save_as", "save_today"}) add(k);

    QMenu* daily = menu->addMenu(icons::icon("calendar"), QStringLiteral("Daily working copies"));
    // Exclusive, like the method group, so one mode is marked at a time.
    daily_group = new QActionGroup(win);
    daily_acts.clear();
    const std::array<std::pair<const char*, const char*>, 3> modes = {{
        {"ask", "Ask when a file from an earlier day is opened"},
        {"always", "Always start a new dated file each day"},
        {"never", "Never: keep working in the same file"}}};
    for (const auto& [m, text] : modes) {
        const QString mode = QString::fromLatin1(m);
        QAction* a = daily->addAction(QString::fromUtf8(text));
        a->setCheckable(true);
        daily_group->addAction(a);
        // Uses `triggered`, not `toggled`: `_sync_daily_menu` sets the check mark by program, and
        // that must not store the mode again.
        connect(a, &QAction::triggered, this, [this, mode](bool) {
            guard::run(QStringLiteral("Daily working copies"), [&] { main.set_daily_mode(mode); }, main.ctl(),
                       main.window_widget());
        });
        daily_acts.insert(mode, a);
    }
    // The mode belongs to the study, which may have been replaced since the menu was last open, so
    // the mark is refreshed just before it is shown.
    connect(daily, &QMenu::aboutToShow, this, [this] {
        guard::run(QStringLiteral("Daily working copies"), [this] { _sync_daily_menu(); }, nullptr,
                   main.window_widget());
    });

    add("save_template");
    menu->addSeparator();
    for (const char* k : {"project_folder", "open_project", "import_drawings"}) add(k);
    menu->addSeparator();
    QMenu* exports = menu->addMenu(icons::icon("excel"), QStringLiteral("Export"));
    for (const char* k : {"xlsx", "docx", "qra_csv", "qra_json", "export_matrix"})
        exports->addAction(act(QString::fromLatin1(k)));
    menu->addSeparator();
    for (const char* k : {"shortcuts", "legal", "licences", "log", "support", "about"}) add(k);
    menu->addSeparator();
    add("quit");
}

void CommandsMixin::_sync_daily_menu() {
    auto s = main.ctl() ? main.ctl()->study() : nullptr;
    const QString m = s ? daily::mode(*s) : QStringLiteral("ask");
    // A mode without an entry gives a null action and leaves the earlier mark. Checking one entry
    // unchecks the others through the group.
    if (QAction* a = daily_acts.value(m)) a->setChecked(true);
}

// ---------------------------------------------------------------- ribbon

void CommandsMixin::_build_ribbon() {
    QWidget* win = main.window_widget();
    // The three actions are listed ahead of "nav" in lists of their own; all four, and the File
    // menu, must exist already.
    auto* rb = new ribbon::Ribbon(main.file_menu, {act("save"), act("undo"), act("redo")}, {act("nav")}, win);
    main.ribbon = rb;
    connect(rb, &ribbon::Ribbon::collapsed_changed, this, [this](bool c) {
        guard::run(QStringLiteral("Ribbon"), [&] { _ribbon_toggled(c); }, nullptr, main.window_widget());
    });
    if (QStackedWidget* st = main.stack())
        connect(st, &QStackedWidget::currentChanged, this, [this](int) {
            guard::run(QStringLiteral("Ribbon"), [this] { _sync_canvas_ribbon(); }, nullptr, main.window_widget());
        });

    columns_menu = new QMenu(win);
    columns_menu->addAction(act("show_all"));
    columns_menu->addAction(act("core_only"));
    // Gives the "columns" action a menu, so a button showing it offers the two column choices
    // beside the page itself.
    act("columns")->setMenu(columns_menu);

    // Null if the host's strip is of another type; the Font and Alignment groups then stay empty
    // while the rest of the page is made.
    auto* strip = qobject_cast<format_strip::FormatStrip*>(main.format_strip.data());
    using Item = ribbon::RibbonGroup::Item;
    auto c = [this](const char* key) { return Item(act(QString::fromLatin1(key))); };
    auto w = [](QWidget* x) { return Item(x); };
    // Captures `this` and nothing local. The page makers below keep copies of `bigs` and `smalls`
    // and run after this function has returned, so a reference to a local would be dead by then.
    auto bigs = [this](ribbon::RibbonGroup* g, std::initializer_list<const char*> keys) {
        for (const char* k : keys) g->big(act(QString::fromLatin1(k)));
    };
    auto smalls = [this](ribbon::RibbonGroup* g, std::initializer_list<const char*> keys) {
        for (const char* k : keys) g->small(act(QString::fromLatin1(k)));
    };

    // Home
    auto* home = rb->page(QStringLiteral("Home"));
    auto* g = home->group(QStringLiteral("Clipboard"));
    bigs(g, {"paste"});
    smalls(g, {"cut", "copy", "duplicate"});
    g = home->group(QStringLiteral("Font"));
    if (strip) {
        g->row({w(strip->font), w(strip->size)});
        g->row({c("fmt_bold"), c("fmt_italic"), c("fmt_underline"), c("fmt_sub"), c("fmt_sup"), w(strip->color_btn),
                w(strip->fill_btn)});
        g->row({c("fmt_clear"), c("fmt_painter"), c("fmt_formulas")});
    }
    g = home->group(QStringLiteral("Alignment"));
    if (strip) {
        g->row({c("fmt_top"), c("fmt_middle"), c("fmt_bottom"), c("fmt_wrap")});
        g->row({c("fmt_left"), c("fmt_center"), c("fmt_right"), c("fmt_justify")});
        g->row({w(strip->spacing)});
    }
    g = home->group(QStringLiteral("Rows"));
    bigs(g, {"insert_rows"});
    smalls(g, {"move_up", "move_down", "delete"});
    g = home->group(QStringLiteral("Record"));
    bigs(g, {"add_item", "add_cause", "add_consequence"});
    smalls(g, {"add_safeguard", "add_rec", "no_cause"});
    g = home->group(QStringLiteral("Parking lot"));
    bigs(g, {"park"});
    g = home->group(QStringLiteral("Editing"));
    auto* find = new QLineEdit;
    main.find_box = find;
    find->setPlaceholderText(QStringLiteral("Filter rows…"));
    ribbon::enable_clear_button(find);
    find->addAction(icons::icon("filter"), QLineEdit::LeadingPosition);
    find->setToolTip(QStringLiteral("Show only the worksheet rows containing this text (") +
                     QKeySequence(QKeySequence::Find).toString(QKeySequence::PortableText) + QStringLiteral(")"));
    // The width follows the font: with an "M" of 12 pixels the box is 132 wide.
    find->setFixedWidth(11 * QFontMetrics(find->font()).horizontalAdvance(QLatin1Char('M')));
    // Runs on each keystroke and also when "clear_find" empties the box.
    connect(find, &QLineEdit::textChanged, this, [this](const QString& t) {
        guard::run(QStringLiteral("Filter rows"), [&] {
            if (auto* s = sheet()) s->set_filter(t);
        }, main.ctl(), main.window_widget());
    });
    g->widget(find);
    smalls(g, {"clear_find", "spell"});

    // The other pages are made when first shown (or asked for): the window
    // opens with the Home page alone made.  Their commands work before then
    // by shortcut and menu, the buttons being only views of the actions.

    // Insert.  The session picker is made now: the window keeps its list of
    // sessions from the start.
    auto* session = new QComboBox;
    main.session_cb = session;
    session->setMinimumWidth(150);
    session->setToolTip(QStringLiteral("Everything recorded is stamped with this session"));
    // Connected before the list is filled, so a selection made while filling it also reaches
    // `_session_changed`.
    connect(session, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        guard::run(QStringLiteral("Recording in"), [&] { main._session_changed(i); }, main.ctl(),
                   main.window_widget());
    });
    // The maker holds the picker by pointer, so the picker has to stay alive until the page is
    // first shown.
    auto* insert = rb->page(QStringLiteral("Insert"), [bigs, smalls, session](ribbon::RibbonPage* page) {
        auto* g = page->group(QStringLiteral("Study"));
        bigs(g, {"add_node"});
        smalls(g, {"add_member", "add_session", "add_drawing"});
        g = page->group(QStringLiteral("Session"));
        g->widget(session, QStringLiteral("Recording in"));
        g = page->group(QStringLiteral("Reuse on rows"));
        smalls(g, {"typical_ipl", "copy_sg", "paste_sg", "copy_recs", "paste_recs"});
        g = page->group(QStringLiteral("Registers"));
        smalls(g, {"add_assumption", "add_parking"});
    });
    session->setParent(insert);   // the page's until it is made and takes it in its group

    rb->page(QStringLiteral("Worksheet"), [bigs, smalls](ribbon::RibbonPage* page) {
        auto* g = page->group(QStringLiteral("Worksheet"));
        bigs(g, {"worksheet", "show_on_pid"});
        // The exclusive method actions, shown as three ordinary buttons; the group, not the
        // ribbon, keeps one of them checked.
        smalls(g, {"method_hazop", "method_whatif", "method_hazid"});
        g = page->group(QStringLiteral("Columns"));
        bigs(g, {"columns"});
        smalls(g, {"add_column", "add_ranking"});
        g = page->group(QStringLiteral("View"));
        smalls(g, {"panel", "fullscreen", "wrap", "grid", "zoom_in", "zoom_out"});
    });

    rb->page(QStringLiteral("Risk"), [bigs, smalls](ribbon::RibbonPage* page) {
        auto* g = page->group(QStringLiteral("Risk matrix"));
        bigs(g, {"matrix", "profile"});
        smalls(g, {"new_matrix", "load_matrix", "save_matrix"});
        g = page->group(QStringLiteral("LOPA & QRA"));
        bigs(g, {"lopa", "send_lopa"});
        smalls(g, {"lopa_new", "lopa_row", "toggle_loc"});
    });

    rb->page(QStringLiteral("Review"), [bigs, smalls](ribbon::RibbonPage* page) {
        auto* g = page->group(QStringLiteral("Quality"));
        bigs(g, {"qa"});
        g = page->group(QStringLiteral("Actions"));
        bigs(g, {"recs"});
        smalls(g, {"issue_actions", "sync_pa", "workflow"});
        g = page->group(QStringLiteral("Site"));
        bigs(g, {"dashboard"});
        g = page->group(QStringLiteral("Registers"));
        bigs(g, {"sg_register", "registers"});
        g = page->group(QStringLiteral("Revisions"));
        bigs(g, {"history"});
        smalls(g, {"issue", "verify"});
    });

    rb->page(QStringLiteral("Study"), [bigs, smalls](ribbon::RibbonPage* page) {
        auto* g = page->group(QStringLiteral("Overview"));
        bigs(g, {"overview"});
        g = page->group(QStringLiteral("Set-up"));
        bigs(g, {"basis"});
        smalls(g, {"team", "docs", "lists"});
        g = page->group(QStringLiteral("Nodes"));
        bigs(g, {"nodes"});
        g = page->group(QStringLiteral("P&&IDs"));
        bigs(g, {"import_drawings", "markup"});
        smalls(g, {"save_markups", "project_folder", "open_project"});
        g = page->group(QStringLiteral("Templates"));
        smalls(g, {"save_template", "new_template"});
    });

    rb->page(QStringLiteral("Export"), [bigs, smalls](ribbon::RibbonPage* page) {
        auto* g = page->group(QStringLiteral("Reports"));
        bigs(g, {"xlsx", "docx"});
        g = page->group(QStringLiteral("Hand-off"));
        bigs(g, {"qra_csv"});
        smalls(g, {"qra_json", "export_matrix"});
    });

    // Puts the ribbon where the menu bar would be, and the main window takes ownership of it. In a
    // window of another kind the ribbon is made but not placed here.
    if (auto* mw = qobject_cast<QMainWindow*>(win)) mw->setMenuWidget(rb);
}

// ---------------------------------------------------------------- handlers

void CommandsMixin::_after_command() { collapse_if_temporary(); }

void CommandsMixin::_focus_back() {
    // A command given from the ribbon or a menu leaves the keyboard focus on
    // the page, where the user types next; one that opened a window of its
    // own (a non-modal dialog) leaves it there.
    QWidget* f = QApplication::focusWidget();
    QWidget* rb = main.ribbon.data();
    // The ribbon itself is tested apart because `isAncestorOf` is false for a widget and itself.
    const bool in_ribbon = f && rb && (f == rb || rb->isAncestorOf(f));
    QWidget* win = main.window_widget();
    // No focus widget in an active window means the focus was lost, for instance when the button
    // that held it was disabled. If a dialog has taken over, the window is not active and the
    // focus stays put.
    if (in_ribbon || (!f && win && win->isActiveWindow())) main.focus_page();
}

void CommandsMixin::_ensure_sheet() {
    // The test avoids a needless page change when the worksheet is already in front, as it is for
    // a shortcut pressed inside it.
    if (!on_page(WORKSHEET)) main.go(WORKSHEET);
}

void CommandsMixin::_undo_redo(const std::function<void()>& fn) {
    auto* m = dynamic_cast<host::MarkupPage*>(main.built_page(MARKUP));
    // The same test as in `_update_undo_redo`, which enables Undo for a draft; it holds for Redo
    // too, since both come through here.
    if (m && m->has_draft() && !main.ctl()->read_only()) {
        host::MarkupCanvas* c = m->canvas();
        // A draft that is not valid yet cannot be kept, so cancelling it is the whole undo: the
        // function returns and the study's last step stays as it is.
        if (c && !c->draft_valid()) {
            c->cancel_draft();
            update_actions();
            return;
        }
        // A valid draft is settled first, so the step that follows does not run with a drawing
        // still pending on the canvas.
        main._settle_canvas();
    }
    fn();
    update_actions();
}

void CommandsMixin::_send_lopa() {
    auto* w = sheet();
    if (!w) return;
    const auto linked = w->send_selected_to_lopa();
    // Nothing was sent, so there is nothing to offer; the check also makes the `front()` further
    // down valid.
    if (linked.empty()) return;
    const auto answer = prompt::question(main.window_widget(), QStringLiteral("Send to LOPA"),
                                         num::fmt_int(qsizetype(linked.size())) +
                                             QStringLiteral(" scenario(s) are in the LOPA worksheet. Open it now?"),
                                         prompt::Buttons(QMessageBox::Yes | QMessageBox::No));
    if (answer != QMessageBox::Yes) return;
    // Opens the LOPA page and selects the first of the linked scenarios there, whatever their
    // number.
    on<LopaCommands>(LOPA, [&](LopaCommands& l) { l.select(linked.front()); });
}

void CommandsMixin::_spell() {
    // Called here as well as by `_cmd`, so the handler does not depend on the key being in SHEET.
    _ensure_sheet();
    auto* service = qobject_cast<spell_panel::SpellService*>(main.spell.data());
    if (!service) return;
    if (Controller* ctl = main.ctl()) ctl->flush();
    // Held by a unique_ptr until it has started. If `start` says there is nothing to show, the new
    // dialog is destroyed on return and the one from the last run is left alone.
    auto dlg = std::make_unique<spell_panel::SpellDialog>(&main, service, main.window_widget());
    if (!dlg->start()) return;
    // Each run replaces the dialog of the last one.
    if (QObject* old = main._spell_dialog.data()) old->deleteLater();
    main._spell_dialog = dlg.get();
    // Released because the dialog is not modal and must outlive this call.
    dlg.release()->show();
}

void CommandsMixin::_park() {
    QWidget* active = main.active_sheet();
    // The active sheet is compared with the page itself, so each sheet parks its own current cell.
    // With some other page in front there is no cell to take, and the user gets a hint instead.
    if (active && active == main.page(LOPA)) {
        if (auto* l = dynamic_cast<LopaCommands*>(active)) l->park_cell();
    } else if (active && active == main.page(WORKSHEET)) {
        if (auto* w = dynamic_cast<WorksheetCommands*>(active)) w->park_cell();
    } else {
        main.show_status(QStringLiteral("Open the worksheet or the LOPA worksheet and click the cell to park."), 6000);
    }
}

void CommandsMixin::_set_grid(bool flag) {
    Controller* ctl = main.ctl();
    // Stored under the key that `update_actions` reads back. `touch` comes after the write, so
    // whoever listens to the controller finds the new value.
    ctl->study()->config->sheet["grid"] = flag;
    ctl->touch();
    // Pages that are not built are skipped. A worksheet made later gets the setting from the
    // `update_actions` call in `page_built`.
    if (auto* w = dynamic_cast<WorksheetCommands*>(main.built_page(WORKSHEET))) w->set_grid(flag);
    if (auto* l = dynamic_cast<LopaCommands*>(main.built_page(LOPA))) l->repaint_grid();
}

void CommandsMixin::_set_nav(bool flag) {
    if (auto* d = qobject_cast<drawer::DrawerHost*>(main.drawer())) d->set_open(flag);
}

void CommandsMixin::_nav_state(bool flag) {
    QAction* nav = act("nav");
    // The counterpart of `_set_nav`: it follows the drawer and blocks the action's signals, since
    // a live toggle would send the state straight back to the drawer.
    if (!nav || nav->isChecked() == flag) return;
    const QSignalBlocker block(nav);
    nav->setChecked(flag);
}

void CommandsMixin::_focus_find() {
    if (auto* rb = the_ribbon()) {
        // The box sits on the Home page, which is index 0 because `_build_ribbon` makes it first.
        // The ribbon must be open and on that page for the box to take the focus; moving Home
        // breaks this.
        rb->set_collapsed(false);
        rb->tabs()->setCurrentIndex(0);
    }
    if (QLineEdit* f = main.find_box.data()) {
        f->setFocus(Qt::ShortcutFocusReason);
        // With the old filter selected, the next key typed replaces it.
        f->selectAll();
    }
}

void CommandsMixin::_set_method(const QString& m) {
    _ensure_sheet();
    // The position in this list is the worksheet's tab number, so "whatif" gives 1. The list has
    // to keep the order of the tabs; an unknown name gives -1 and changes nothing.
    static const QStringList order = {"hazop", "whatif", "hazid"};
    const int i = int(order.indexOf(m));
    if (i < 0) return;
    if (auto* w = sheet(); w && w->method_tab() != i) w->set_method_tab(i);
}

void CommandsMixin::_insert(const QString& page, const QString& table) {
    main.go(page);
    QWidget* p = main.page(page);
    // A page that offers register tables is served here, and the return keeps the fallbacks below
    // from adding a second row.
    if (auto* r = dynamic_cast<RegisterTables*>(p)) {
        r->add_row(table);
        return;
    }
    // The pages' own add commands, where a page offers no register tables.
    if (auto* t = dynamic_cast<TeamCommands*>(p)) {
        // A table name the page does not know falls through without effect; the page has still
        // been opened.
        if (table == "team") t->add_member();
        else if (table == "sessions") t->add_session();
    } else if (auto* d = dynamic_cast<DocumentsCommands*>(p)) {
        if (table == "table") d->add_drawing();
    } else if (auto* r2 = dynamic_cast<RegistersCommands*>(p)) {
        if (table == "asm") r2->add_assumption();
        else if (table == "pl") r2->add_parking_item();
    }
}

void CommandsMixin::_add_column() {
    main.go(QStringLiteral("columns"));
    // Not done through `on`, because the worksheet has to be told of the new layout after the
    // column has been added.
    if (auto* c = dynamic_cast<ColumnsCommands*>(main.page(QStringLiteral("columns")))) {
        c->add_column();
        main.worksheet_layout_changed();
    }
}

void CommandsMixin::_add_ranking() {
    on<ColumnsCommands>(QStringLiteral("columns"), [](ColumnsCommands& c) { c._add_ranking(); });
}

void CommandsMixin::_columns_all(bool show) {
    auto* c = dynamic_cast<ColumnsCommands*>(main.page(QStringLiteral("columns")));
    auto* w = sheet();
    if (!c) {
        main.go(QStringLiteral("columns"));
        return;
    }
    // The columns page is set to the worksheet's method before `_all` runs, so the change applies
    // to the method being worked on. "hazop" stands in when there is no worksheet.
    c->set_method(w ? w->current_method() : QStringLiteral("hazop"));
    c->_all(show);
    // The worksheet may be in front while its columns change, so it is built anew at once.
    if (w) w->rebuild();
}

void CommandsMixin::_matrix(const std::function<void(MatrixCommands&)>& fn) {
    on<MatrixCommands>(QStringLiteral("matrix"), fn);
}

void CommandsMixin::_issue() {
    on<HistoryCommands>(QStringLiteral("history"), [](HistoryCommands& h) { h._issue(); });
}

void CommandsMixin::_verify() {
    const QString title = QStringLiteral("Verify integrity");
    QWidget* win = main.window_widget();
    store::FileRecord* file = main.ctl()->file();
    // A study without a file or without a save has no chain to check. The message says so instead
    // of reporting an intact chain of length 0.
    if (!file || file->history.empty()) {
        prompt::information(win, title, QStringLiteral("The study has not been saved yet."));
        return;
    }
    // An empty list means the check passed. The counts in the closing message come from the same
    // record: 12 history entries and 2 issues read as "12 saves, 2 issued revisions".
    const QStringList problems = file->verify();
    if (!problems.isEmpty()) {
        prompt::warning(win, title, problems.join(QStringLiteral("\n\n")));
        return;
    }
    prompt::information(win, title,
                        QStringLiteral("History chain intact: ") + num::fmt_int(qsizetype(file->history.size())) +
                            QStringLiteral(" saves, ") + num::fmt_int(qsizetype(file->issues.size())) +
                            QStringLiteral(" issued revisions verified."));
}

void CommandsMixin::_open_log() {
    const QString dir = diagnostics::log_dir();
    // Makes the folder if nothing has been logged yet. The result is not looked at, because the
    // test that follows covers a failure as well.
    QDir().mkpath(dir);
    // Only a folder is handed to the file manager, never a file of that name.
    if (!QFileInfo(dir).isDir()) {
        prompt::warning(main.window_widget(), QStringLiteral("Diagnostics log"),
                        QDir::toNativeSeparators(dir) +
                            QStringLiteral(" is not a folder: the diagnostics log cannot be shown."));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
    main.show_status(QStringLiteral("Log: ") + QDir::toNativeSeparators(diagnostics::log_path()), 10000);
}

// ---------------------------------------------------------------- full screen

void CommandsMixin::_fullscreen(bool flag) {
    QWidget* win = main.window_widget();
    auto* rb = the_ribbon();
    QAction* nav = act("nav");
    QAction* panel = act("panel");
    if (flag) {
        // Taken before anything is changed, in the order in which leaving reads it: project tree,
        // row details, ribbon folded, window maximised.
        _fs_state = std::array<bool, 4>{nav->isChecked(), panel->isChecked(), rb ? rb->collapsed() : false,
                                        win ? win->isMaximized() : false};
        // LOPA counts as a worksheet here, so the mode can be entered from it without a page
        // change.
        if (!on_page(WORKSHEET) && !on_page(LOPA)) main.go(WORKSHEET);
        nav->setChecked(false);     // signals live: the drawer closes
        panel->setChecked(false);   // signals live: the row-details panel hides
        if (rb) rb->set_collapsed(true);
        if (win) win->showMaximized();
        return;
    }
    // If no state was stored, leaving falls back to tree and panel closed, ribbon open and window
    // in its normal size.
    const std::array<bool, 4> saved = _fs_state.value_or(std::array<bool, 4>{false, false, false, false});
    // Signals are live here too: the check marks bring the drawer and the panel back through their
    // own handlers.
    nav->setChecked(saved[0]);
    panel->setChecked(saved[1]);
    if (rb) rb->set_collapsed(saved[2]);
    // A window that was maximised before stays so; one that was not returns to its former size.
    if (win && !saved[3]) win->showNormal();
}

// ---------------------------------------------------------------- drawing-page ribbon

std::unique_ptr<QSettings> CommandsMixin::ui_settings() {
    // A new object for each use, with the format named outright, so the settings go to an ini file
    // of the user and not to the platform's native store.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zirv"),
                                       QStringLiteral("Zirv"));
}

bool CommandsMixin::ribbon_pinned() const {
    // Ini values come back as text, so the flag is written and compared as "true" or "false". A
    // missing key counts as not pinned.
    return ui_settings()->value(QStringLiteral("canvas/ribbon_pinned"), QStringLiteral("false")).toString().toLower() ==
           QStringLiteral("true");
}

void CommandsMixin::set_ribbon_pinned(bool flag) {
    {
        auto s = ui_settings();
        s->setValue(QStringLiteral("canvas/ribbon_pinned"), flag ? QStringLiteral("true") : QStringLiteral("false"));
        // Writes the value out at once, and the block closes the settings object before the ribbon
        // moves.
        s->sync();
    }
    // Takes effect immediately when the markup page is in front: pinning opens the ribbon,
    // unpinning folds it. "temp" is cleared first, or a ribbon opened for one command would keep
    // that mark. On other pages the setting is just stored.
    if (canvas_flag("active")) {
        set_canvas_flag("temp", false);
        _set_ribbon(!flag);
    }
}

// The flags live in a JSON object on the host. "active" means the markup page is in front,
// "before" how the ribbon stood on entering, "temp" that it is open for one command, and
// "programmatic" that code is moving it. A missing key or a value that is not a boolean reads as
// false.
bool CommandsMixin::canvas_flag(const char* key) const {
    const json& st = main._canvas_ribbon;
    if (!st.is_object()) return false;
    auto it = st.find(key);
    return it != st.end() && it->is_boolean() && it->get<bool>();
}

void CommandsMixin::set_canvas_flag(const char* key, bool value) {
    if (!main._canvas_ribbon.is_object()) main._canvas_ribbon = json::object();
    main._canvas_ribbon[key] = value;
}

void CommandsMixin::_set_ribbon(bool collapsed) {
    // The ribbon reports its change while `set_collapsed` runs, and `_ribbon_toggled` must see the
    // mark by then to tell this apart from a click by the user.
    set_canvas_flag("programmatic", true);
    struct Reset {
        CommandsMixin* self;
        // Runs on leaving the function, by an exception too; a mark left behind would make later
        // clicks look like program changes.
        ~Reset() { self->set_canvas_flag("programmatic", false); }
    } reset{this};
    if (auto* rb = the_ribbon()) rb->set_collapsed(collapsed);
}

void CommandsMixin::_sync_canvas_ribbon() {
    const bool on = on_page(MARKUP);
    auto* rb = the_ribbon();
    // Acts on the change from outside to inside, so a second call on the same page does not
    // overwrite "before". From an open, unpinned ribbon, entering stores "before" as false and
    // folds it; leaving opens it again.
    if (on && !canvas_flag("active")) {
        set_canvas_flag("active", true);
        // Has to be read before `_set_ribbon` below alters it.
        set_canvas_flag("before", rb ? rb->collapsed() : false);
        set_canvas_flag("temp", false);
        const bool pinned = ribbon_pinned();
        if (auto* m = dynamic_cast<host::MarkupPage*>(main.built_page(MARKUP))) {
            if (QToolButton* pin = m->pin_btn()) {
                // The button only shows the stored setting here; its own handler must not run and
                // store it again.
                const QSignalBlocker block(pin);
                pin->setChecked(pinned);
            }
        }
        _set_ribbon(!pinned);
    } else if (!on && canvas_flag("active")) {
        set_canvas_flag("active", false);
        _set_ribbon(canvas_flag("before"));
    }
}

void CommandsMixin::_ribbon_toggled(bool collapsed) {
    // Notes that the user opened the ribbon by hand on the markup page, so the next command folds
    // it. A pinned ribbon, a folding and a change made by `_set_ribbon` are left out.
    if (canvas_flag("active") && !canvas_flag("programmatic") && !collapsed && !ribbon_pinned())
        set_canvas_flag("temp", true);
}

void CommandsMixin::show_ribbon() {
    auto* rb = the_ribbon();
    if (canvas_flag("active") && rb && rb->collapsed()) {
        _set_ribbon(false);
        // Set by hand, because `_ribbon_toggled` ignores the programmatic opening above.
        set_canvas_flag("temp", true);
    }
}

void CommandsMixin::collapse_if_temporary() {
    // Reached after each triggered command, through `_after_command`. Pinning is read again here,
    // so a pin set in the meantime keeps the ribbon open.
    if (canvas_flag("active") && canvas_flag("temp") && !ribbon_pinned()) {
        set_canvas_flag("temp", false);
        _set_ribbon(true);
    }
}

// ---------------------------------------------------------------- enablement

void CommandsMixin::update_actions() {
    if (!_commands_ready) return;
    Controller* ctl = main.ctl();
    // Only pages already built are asked: a page never shown costs nothing.
    auto* w = dynamic_cast<WorksheetCommands*>(main.built_page(WORKSHEET));
    const bool on_sheet = on_page(WORKSHEET);
    // Off the worksheet there is no kind, and the commands that depend on `any` go grey although a
    // row may still be selected in the hidden page.
    const std::optional<QString> kind = on_sheet && w ? w->selection_kind() : std::nullopt;
    auto study = ctl->study();
    const bool has_nodes = study && !study->nodes.empty();
    _update_undo_redo();
    // No value and an empty text both count as nothing selected; the comparisons with `*kind`
    // below rely on this being tested first.
    const bool any = kind.has_value() && !kind->isEmpty();
    const bool cons_selected = any && w && !w->_selected_consequences().empty();
    auto set = [this](const char* key, bool on) {
        if (QAction* a = act(QString::fromLatin1(key)); a && a->isEnabled() != on) a->setEnabled(on);
    };

    set("add_item", has_nodes);
    set("insert_rows", has_nodes);
    // HAZOP is assumed until a worksheet exists, which matches the method checked at the start.
    const QString method = w ? w->current_method() : QStringLiteral("hazop");
    // The command keeps one key but is named after what the method records. With "hazid" selected
    // its label becomes "Hazard"; an unknown method gives "Deviation".
    if (QAction* a = act("add_item")) {
        const QString label = method == "whatif" ? QStringLiteral("What-If")
                              : method == "hazid" ? QStringLiteral("Hazard")
                                                  : QStringLiteral("Deviation");
        if (a->text() != label) a->setText(label);
    }
    for (const char* k : {"cut", "copy", "delete", "move_up", "move_down", "add_cause", "duplicate"}) set(k, any);
    set("add_consequence", any && (*kind == "cause" || *kind == "consequence"));
    // These belong to a consequence and need the current cell to be on one. "add_consequence" is
    // wider and accepts a cause too, since a consequence can be added from either.
    for (const char* k : {"add_safeguard", "typical_ipl", "add_rec", "toggle_loc", "lopa_row"})
        set(k, any && *kind == "consequence");
    set("copy_recs", cons_selected);
    set("copy_sg", cons_selected);
    set("paste_recs", cons_selected && !main.rec_clipboard.isEmpty());
    set("paste_sg", cons_selected && main.sg_clipboard.is_array() && !main.sg_clipboard.empty());
    set("no_cause", any && *kind == "item");
    set("paste", on_sheet && w && w->can_paste());
    set("send_lopa", any);

    // Reached through an interface, so this pass does not need the strip's concrete class.
    if (auto* strip = dynamic_cast<FormatStripOps*>(main.format_strip.data())) strip->sync();

    // Gridlines: the study's setting, shown by the sheet and the check mark.
    bool grid = true;
    // A missing or non-boolean "grid" leaves the default of true, so a study that never stored the
    // setting shows gridlines.
    if (study && study->config) {
        const json& sh = study->config->sheet;
        if (sh.is_object()) {
            auto it = sh.find("grid");
            if (it != sh.end() && it->is_boolean()) grid = it->get<bool>();
        }
    }
    // The value is compared first, so the sheet is not asked to change on passes where the setting
    // is the same.
    if (w && w->show_grid() != grid) w->set_grid(grid);
    if (QAction* g = act("grid"); g && g->isChecked() != grid) {
        // Without the blocker the toggle would run `_set_grid`, which writes to the study and
        // touches it: showing a study would count as editing it.
        const QSignalBlocker block(g);
        g->setChecked(grid);
    }
    // Follows a method chosen on the worksheet itself, without running the command's handler.
    _check_method(method);
    for (const char* k : {"wrap", "zoom_in", "zoom_out", "zoom_reset", "clear_find", "spell"}) set(k, on_sheet);
}

// ---------------------------------------------------------------- registration

void register_commands() {
    host::set_commands_factory([](host::Host& main) -> std::unique_ptr<host::CommandCentre> {
        auto centre = std::make_unique<CommandsMixin>(main);
        // Called once the object is complete, because the build connects signals to it and hands
        // out callbacks that hold its address.
        centre->build_commands();
        // Comes after the build, which makes the session picker this call is there to refresh.
        main.refresh_sessions();
        return centre;
    });
}

}  // namespace hzn::ui::commands
