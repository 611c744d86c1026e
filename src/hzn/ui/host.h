#pragma once
// The two interfaces every page and the command centre work against: the
// host window (`main`) and the study controller (`ctl`).  The application's
// MainWindow and StudyController implement them; tests use a small fake host
// and a fake controller instead.
#include "hzn/model.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QToolButton;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QWidget;

namespace hzn::store { class FileRecord; }
namespace hzn::safeguards { class Usage; }

namespace hzn::ui::host {

// ---------------------------------------------------------------- controller

// Owns the open study.  Pages read study() afresh at each use and never keep it.
class Controller : public QObject {
    Q_OBJECT
public:
    explicit Controller(QObject* parent = nullptr);
    ~Controller() override;

    virtual model::Ptr<model::Study> study() const = 0;
    virtual QString path() const = 0;            // "" while never saved
    // The file the next save writes (another than path() once a daily
    // working copy is started).
    virtual QString save_path() const { return path(); }
    virtual bool read_only() const = 0;
    virtual QString session_id() const = 0;      // may be ""
    virtual void set_session_id(const QString& id) = 0;

    // The file record: save history and issued revisions (nullptr when the
    // controller keeps none, as the fake controller of the tests).
    virtual store::FileRecord* file() { return nullptr; }

    // A value of an existing record changed: mark modified, take one undo
    // step, emit changed.
    virtual void touch() = 0;
    // Records added, removed, moved, linked or pasted; layouts or marks changed.
    virtual void structural() = 0;

    // Where a value edit comes from: the record written and its field.
    struct TouchSource {
        const void* record = nullptr;
        QString field;
    };
    // touch() for an edit of one field of one record (a keystroke in a form
    // field, a cell edit): consecutive edits of the same field, with no other
    // edit between them and close in time, may extend one undo step.
    virtual void touch(const TouchSource& source) {
        (void)source;
        touch();
    }
    // Called with the same source just before the field's value is written:
    // an open typing step that this edit will not extend closes first, so it
    // keeps none of this edit.
    virtual void before_touch(const TouchSource& source) { (void)source; }
    // The field typed in was left: the next edit starts an undo step of its own.
    virtual void end_typing() {}

    // Commits pending in-cell edits (runs every flush hook).  Safe to call
    // while a flush is already running: the inner call returns at once.
    virtual void flush();
    // Registers a hook flush() runs; it goes away with its owner.
    void add_flush_hook(QObject* owner, std::function<void()> hook);

    // Commits pending edits (flush()) and brings the safeguard register up
    // to date with the worksheet as part of the last edit, without an undo
    // step of its own.  The study controller does so; this one only flushes.
    virtual void sync_register() { flush(); }
    // sync_register(), and when the controller can give it, the worksheet's
    // use of every unique safeguard as that sync found it (what
    // safeguards::usage of the study then gives) in `use`: true when given.
    virtual bool sync_register_into(safeguards::Usage& use) {
        (void)use;
        sync_register();
        return false;
    }

    // The study's JSON text (store::study_json), taken after flush(): the
    // snapshot before an edit.
    virtual std::string snapshot();
    // Restores the study from a snapshot text (store::study_json); replaces
    // the study object, and reloaded follows.  Does nothing when the text
    // equals the study's current text.
    virtual void revert(const std::string& snapshot) = 0;

    // ---- an edit of a few known records (a worksheet cell commit)

    // The records one edit writes, outermost first: a worksheet row's node,
    // item, cause and consequence (those it has), each a child of the one
    // before.  The edit changes no other record.  None: the edit may change
    // any record, and the whole study is read as by snapshot() and touch().
    using Records = std::vector<const void*>;
    // What a refused edit goes back to.
    struct Snapshot {
        std::string text;          // the study's text (a controller without states of its own)
        std::uint64_t state = 0;   // the study controller's number of the state (0: none)
    };
    // The snapshot before an edit of those records, taken after flush().
    // The study controller's reads only those records (a change of theirs
    // not reported yet becomes an undo step of its own first) and copies no
    // text; this one takes snapshot().
    virtual Snapshot snapshot_of(const Records& records);
    // touch() and structural() for an edit of those records alone: the
    // study controller reads only them for the undo step.
    virtual void touch_records(const Records& records) {
        (void)records;
        touch();
    }
    virtual void structural_records(const Records& records) {
        (void)records;
        structural();
    }
    // Takes back what a refused edit of those records changed: the study
    // goes back to the snapshot byte for byte (as revert(), with the undo
    // steps the edit took); nothing happens when the edit changed nothing.
    // True when the study was put back.
    virtual bool revert_edit(const Snapshot& snapshot, const Records& records);
    // True when the study is as it was at the snapshot: after an edit it is
    // not, after the edit's undo or its revert it is again.
    virtual bool at(const Snapshot& snapshot);

    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual bool can_undo() const = 0;
    virtual bool can_redo() const = 0;

    // ---- edits that told the Power Automate flows

    // One message an edit wrote to the exchange outbox: the record it is
    // about ("REC-001"; empty for the study as a whole) and what it told, as
    // the user reads it ("the extension decision").
    struct Sent {
        QString ref;
        QString what;
        bool operator==(const Sent&) const = default;
    };
    using SentList = std::vector<Sent>;
    // touch() and structural() for an edit that wrote these messages: the
    // undo step the edit makes carries them, through undo and redo, so that
    // taking the step back or again can say what the flows were told.  An
    // edit that changed nothing makes no step, and nothing carries them.
    virtual void touch_sent(const SentList& sent) {
        (void)sent;
        touch();
    }
    virtual void structural_sent(const SentList& sent) {
        (void)sent;
        structural();
    }
    // What the step that undo() (redo() when `redo`) would take now sent to
    // the flows: empty for a step that sent nothing, and when there is no
    // step.  An edit not reported yet becomes a step of its own first, as
    // undo() would make it (that step sent nothing).
    virtual SentList sent_by_next(bool redo) {
        (void)redo;
        return {};
    }
    // The study's status, as the study stands now, was just published to the
    // exchange: from now on a step whose undo or redo changes a value the
    // published status holds names it among what it sent.
    virtual void published() {}

    // Saves to path() with a save record carrying the note.  Throws
    // hzn::Error (FileError, InvalidValue) on failure: nothing is then recorded.
    virtual void save(const QString& note = QString()) = 0;

    virtual bool modified() const = 0;

    // The file record changed outside a save (a revision issued): the study
    // counts as modified until the next save succeeds.
    virtual void file_changed() {}

signals:
    void status(const QString& text);   // one status-bar line
    void changed();                     // the study was modified
    void reloaded();                    // the study object was replaced

private:
    struct Hook { QPointer<QObject> owner; std::function<void()> fn; };
    std::vector<Hook> hooks_;
    bool flushing_ = false;
};

// Undo (Redo when `redo`) as every command of the window takes it: when the
// step to take sent messages to the flows, the user is told that taking it
// here tells the flows nothing and is asked whether to go on; No leaves the
// study and its undo and redo steps as they were.  True when the step ran.
bool undo_redo(Controller& ctl, QWidget* parent, bool redo);
// The question's text for the messages a step sent (at least one).
QString sent_question(const Controller::SentList& sent, bool redo);

// ---------------------------------------------------------------- pages

// What the host calls on its pages.  Pages are QWidgets that also derive from
// Page; a page that does not is reloaded through a "reload" slot if it has one.
class Page {
public:
    virtual ~Page();
    // Rebuilds the page from ctl->study().
    virtual void reload() = 0;
    // Shows and selects the record with that id; true when the page holds it.
    virtual bool select_id(const QString& id) { (void)id; return false; }
    // Shows the cell of that record and column (the worksheet, the LOPA grid).
    virtual bool goto_cell(const QString& record_id, const QString& column) {
        (void)column;
        return select_id(record_id);
    }
    // Shows the node (the worksheet of a node, the node register, the markup page).
    virtual void open_node(const model::Ptr<model::Node>& node) { (void)node; }
    // Forgets state that belonged to the study that was replaced.
    virtual void reset_study_state() {}
    // Told by the host while the page is hidden, when the study it last read
    // was replaced: lets go of what it keeps of that study (the page is
    // reloaded before it is next shown or handed out).  The host itself lets
    // the page's record tables go of their records.
    virtual void release_replaced() {}
};

class Host;
using PageFactory = std::function<QWidget*(Controller* ctl, Host* main)>;

struct PageInfo {
    QString key;
    QString title;
    PageFactory make;
};

// Page libraries register their pages by key; the host builds every
// registered page and a plain placeholder for each known key without one.
void register_page(const QString& key, const QString& title, PageFactory make);
const std::vector<PageInfo>& registered_pages();

// The page keys the host knows, in the order of the project tree, with the
// title each page goes by.
const std::vector<std::pair<QString, QString>>& page_keys();
QString page_title(const QString& key);

// ---------------------------------------------------------------- exports

// One export the host offers: the File menu and the command line
// (`zirv --export KIND STUDY OUT`) run it the same way, with no window.
struct Exporter {
    QString label;    // "Excel workbook"
    QString filter;   // file dialog filter, "Excel workbook (*.xlsx)"
    QString suffix;   // "xlsx"
    // The file's bytes for the study; study_path is "" while never saved.
    // May change the study in memory (QRA references); throws hzn::Error.
    std::function<QByteArray(model::Study& study, const QString& study_path)> run;
    // True when running it changed the study (the host then marks it modified).
    bool touches_study = false;
};
// Export libraries register their kinds ("xlsx", "docx", "qra_csv", "qra_json").
void register_export(const QString& kind, Exporter exporter);
const Exporter* find_export(const QString& kind);
QStringList export_kinds();

// ---------------------------------------------------------------- libraries loaded when first needed

// The program does not link its page libraries nor its exports: each is
// loaded the first time one of its pages or exports is needed.  `name` is the
// library's module name as the build gives it ("ui_markup", "exports": the file
// "libzirv_ui_markup.so"), always one of the program's own, never a name from
// outside input; the file is taken from the directory this library (the
// host's) was loaded from, and nowhere else.  The library is loaded with all
// its symbols bound and visible to the others loaded after it (a page found
// through its interface by dynamic_cast).  Loading a library already loaded
// (linked by the program, or loaded before) gives it again.
//
// Returns the library's function with C linkage `entry`; throws hzn::Error
// with a message for the user when the library cannot be loaded or has no
// such function.
void* library_entry(const QString& name, const char* entry);
template <class Fn>
Fn library_function(const QString& name, const char* entry) {
    return reinterpret_cast<Fn>(library_entry(name, entry));
}
// The same function of a library only when the library is loaded already,
// else nullptr (nothing is loaded).
void* loaded_library_entry(const QString& name, const char* entry);
template <class Fn>
Fn loaded_library_function(const QString& name, const char* entry) {
    return reinterpret_cast<Fn>(loaded_library_entry(name, entry));
}
// The absolute directory the program's own libraries are in ("" when unknown).
QString library_directory();
// The file of a library by its module name in that directory.
QString library_file(const QString& name);

// ---------------------------------------------------------------- command centre

// The command centre builds the command table and the ribbon on the host.
class CommandCentre {
public:
    virtual ~CommandCentre();
    virtual void update_actions() = 0;
    virtual void show_ribbon() {}
    virtual void set_ribbon_pinned(bool flag) { (void)flag; }
    virtual bool ribbon_pinned() const { return false; }
    // Closes a ribbon opened for a moment on the drawing page, unless pinned.
    virtual void collapse_if_temporary() {}
    // A page the host builds when it is first needed has just been built:
    // the commands that live on that page are bound to it now.
    virtual void page_built(const QString& key, QWidget* page) { (void)key; (void)page; }
};
using CommandsFactory = std::function<std::unique_ptr<CommandCentre>(Host& main)>;
// Set by the commands library when it is loaded; the host's build_commands()
// uses it, else it builds a small File menu of its own.
void set_commands_factory(CommandsFactory factory);
const CommandsFactory& commands_factory();

// ---------------------------------------------------------------- host window

using PageMap = std::map<QString, std::pair<QString, QWidget*>>;   // key -> (title, page)

class Host {
public:
    virtual ~Host();

    virtual QWidget* window_widget() = 0;        // parent of dialogs
    virtual Controller* ctl() const = 0;

    // Pages: key -> (title, page widget); the page of a key or nullptr.  A
    // host that builds its pages when they are first needed builds them here:
    // pages() every page, page(key) that one, each showing the current study.
    virtual const PageMap& pages() const = 0;
    virtual QWidget* page(const QString& key) const;
    // The page of a key when it exists already, as it stands: for questions
    // about its state (the commands' enablement), which never build a page.
    virtual QWidget* built_page(const QString& key) const { return page(key); }
    virtual QStackedWidget* stack() const = 0;
    virtual QWidget* drawer() const { return nullptr; }

    // Navigation and refresh.
    virtual void go(const QString& key) = 0;
    virtual void goto_(const QString& obj_id) = 0;           // `goto`
    virtual void goto_cell(const QString& record_id, const QString& column) = 0;
    virtual void goto_area(const QString& area) = 0;
    virtual void open_worksheet(const model::Ptr<model::Node>& node) = 0;
    virtual void back_to_worksheet() = 0;
    virtual void refresh_nav() = 0;
    virtual void refresh_sessions() = 0;
    virtual void worksheet_layout_changed() = 0;
    virtual QWidget* active_sheet() const = 0;
    virtual bool choose_project_folder() = 0;
    virtual void open_project_folder() = 0;
    virtual QString current_key() const = 0;     // key of the current page

    // Command handlers: called without arguments, result ignored.
    virtual void new_file() = 0;
    virtual void new_from_template() = 0;
    virtual void open_file() = 0;
    virtual void open_demo() = 0;
    virtual void save_file() = 0;
    virtual void save_as() = 0;
    virtual void save_today_copy() = 0;
    virtual void save_template() = 0;
    virtual void show_on_pid() = 0;
    virtual void _shortcuts() = 0;
    virtual void _about() = 0;
    virtual void show_legal() = 0;
    virtual void show_open_source() = 0;
    virtual void _contact_support() = 0;
    virtual bool close() = 0;                    // the window's close
    virtual void export_(const QString& kind) = 0;   // `export`: xlsx, docx, qra_csv, qra_json
    virtual void set_daily_mode(const QString& mode) = 0;
    virtual void _session_changed(int index) = 0;
    virtual void _settle_canvas() = 0;

    // A status-bar line (6000 ms for status lines).
    virtual void show_status(const QString& text, int ms = 6000) = 0;

    // Gives the keyboard focus back to the page shown (the widget in it that
    // had it last), after a command given from the ribbon or a menu.
    virtual void focus_page() {}

    // Shared state of the worksheet editors.
    json row_clipboard;                          // null while absent
    QStringList rec_clipboard;                   // recommendation ids
    json sg_clipboard = json::array();           // Safeguard map forms
    json _canvas_ribbon = json{{"active", false}, {"before", false}, {"temp", false}, {"programmatic", false}};
    QPointer<QObject> _spell_dialog;

    // What the command centre creates on the host.
    std::unique_ptr<CommandCentre> commands;
    QHash<QString, QAction*> acts;
    QPointer<QObject> format_strip;
    QPointer<QObject> spell;
    QPointer<QWidget> zoom_widget;
    QPointer<QWidget> ribbon;
    QPointer<QMenu> file_menu;
    QPointer<QComboBox> session_cb;
    QPointer<QLineEdit> find_box;
    QAction* a_new = nullptr;
    QAction* a_open = nullptr;
    QAction* a_save = nullptr;
    QAction* a_saveas = nullptr;
    QAction* a_undo = nullptr;
    QAction* a_redo = nullptr;

    void update_actions();
    void show_ribbon();
    void set_ribbon_pinned(bool flag);
    bool ribbon_pinned() const;
    void _collapse_if_temporary();
    void collapse_if_temporary();
};

// ---------------------------------------------------------------- markup page

// What the command centre and the host use of the drawing markup page
// ("markup") without linking its library: found by dynamic_cast of
// main->page("markup").
class MarkupCanvas {
public:
    virtual ~MarkupCanvas();
    // Runs fn (in receiver's thread) each time a drawing in progress starts,
    // changes or ends (the canvas's draft_changed signal).
    virtual QMetaObject::Connection on_draft_changed(QObject* receiver, std::function<void()> fn) = 0;
    // True when the drawing in progress would become a mark if finished now.
    virtual bool draft_valid() const = 0;
    // Drops the drawing in progress (a point being dragged is completed).
    virtual void cancel_draft() = 0;
};

class MarkupPage {
public:
    virtual ~MarkupPage();
    virtual MarkupCanvas* canvas() const = 0;
    virtual bool has_draft() const = 0;
    virtual void settle_drafts() = 0;
    virtual QToolButton* pin_btn() const = 0;
    virtual void attach_commands(const QHash<QString, QAction*>& acts) = 0;
    // The files written; empty when nothing ran.
    virtual QStringList save_markups(bool quiet = false, bool force = true) = 0;
    // Imports drawing files (asks for them when paths is empty).
    virtual void import_files(const QStringList& paths = {}) = 0;
    virtual QComboBox* dwg() const = 0;
    virtual QComboBox* node_cb() const = 0;
    // For the host: the node's marks and its trail of pages.
    virtual bool focus_node(const model::Ptr<model::Node>& node = nullptr) = 0;
    virtual void show_node_trail(const model::Ptr<model::Node>& node) = 0;
    virtual void clear_trail() = 0;
    virtual void open_folder() = 0;
};

}  // namespace hzn::ui::host

namespace hzn::ui {
using host::Controller;
using host::Host;
using host::Page;
}  // namespace hzn::ui
