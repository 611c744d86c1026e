#pragma once
// A fake study controller and a small fake host window for page tests: the
// controller records touch, structural, flush, revert and status; the host
// records navigation and keeps pages by key.
#include "hzn/store.h"
#include "hzn/ui/host.h"

#include <QMainWindow>
#include <QStringList>
#include <string>
#include <vector>

class QStackedWidget;

namespace hzn::testing {

class FakeController : public ui::Controller {
    Q_OBJECT
public:
    // Over a study of the caller's, or a bare Study when none is given.
    explicit FakeController(model::Ptr<model::Study> study = nullptr, QObject* parent = nullptr);

    model::Ptr<model::Study> study() const override { return study_; }
    QString path() const override { return path_; }
    bool read_only() const override { return read_only_; }
    QString session_id() const override { return session_id_; }
    void set_session_id(const QString& id) override { session_id_ = id; }

    void touch() override;
    void structural() override;
    void flush() override;
    void revert(const std::string& snapshot) override;
    // Undo and redo over the study's text at each touch and structural.
    void undo() override;
    void redo() override;
    bool can_undo() const override { return !undo_.empty(); }
    bool can_redo() const override { return !redo_.empty(); }
    // The messages go with the step the edit makes, as the study controller's.
    void touch_sent(const SentList& sent) override;
    void structural_sent(const SentList& sent) override;
    SentList sent_by_next(bool redo) override;
    void save(const QString& note = QString()) override;
    bool modified() const override { return modified_; }
    // The file record: save() appends a save entry to it.
    store::FileRecord* file() override { return &record; }
    void file_changed() override { ++file_changes; modified_ = true; }
    store::FileRecord& file_record = record;   // the same record, by its other name

    // Replaces the study object (as another file, undo or redo would) and
    // emits reloaded.
    void replace_study(model::Ptr<model::Study> study);
    void set_path(const QString& p) { path_ = p; }
    void set_read_only(bool f) { read_only_ = f; }

    int touches = 0;
    int structurals = 0;
    int flushes = 0;
    int reverts = 0;
    int reloads = 0;        // reloaded signals emitted
    int documents = 0;      // replace_study() calls: another study put in place
    int changes = 0;        // changed signals emitted
    QStringList statuses;   // every status line, in order
    QStringList saves;      // notes of save() calls
    store::FileRecord record;
    int file_changes = 0;   // file_changed() calls
    // Every touch / structural call in order ("touch", "structural").
    QStringList calls;
    // The messages of each touch_sent / structural_sent call, in order.
    std::vector<SentList> sent_calls;
    // When set, save() throws this message as hzn::FileError.
    QString fail_save;
    // When set, touch() and structural() throw this message as
    // hzn::InvalidValue (counted, no undo step taken): an edit refused after
    // the handler changed the study, which the handler's guard must revert.
    QString fail_edit;
    // True while revert() replaces the study (its reloaded is then emitted
    // from inside the edit that reverts).
    bool reverting = false;

private:
    void step();
    model::Ptr<model::Study> study_;
    QString path_;
    bool read_only_ = false;
    bool modified_ = false;
    QString session_id_;
    std::string current_;
    std::vector<std::string> undo_, redo_;
    std::vector<SentList> undo_sent_, redo_sent_;   // beside undo_ and redo_
};

class FakeHost : public QMainWindow, public ui::Host {
    Q_OBJECT
public:
    explicit FakeHost(ui::Controller* ctl, QWidget* parent = nullptr);

    // Puts a page under a key (the host keeps it; the page is reparented).
    void add_page(const QString& key, QWidget* page, const QString& title = QString());
    // What the host does after the controller's reloaded: reload() of every
    // page that is a ui::Page, and reset_study_state() of the "markup" page
    // when another study was put in place (replace_study, not undo or redo).  A reload that comes from a revert runs from
    // the event loop, once the edit that reverted has returned.
    void reload_pages();
    int page_reloads = 0;   // reload_pages() runs

    QWidget* window_widget() override { return this; }
    ui::Controller* ctl() const override { return ctl_; }
    const ui::host::PageMap& pages() const override { return pages_; }
    QStackedWidget* stack() const override { return stack_; }
    void go(const QString& key) override;
    void goto_(const QString& obj_id) override { gotos << obj_id; }
    void goto_cell(const QString& record_id, const QString& column) override { cells << record_id + "/" + column; }
    void goto_area(const QString& area) override { areas << area; }
    void open_worksheet(const model::Ptr<model::Node>& node) override { opened_nodes.push_back(node); }
    void back_to_worksheet() override { went << "worksheet"; }
    void refresh_nav() override { ++nav_refreshes; }
    void refresh_sessions() override { ++session_refreshes; }
    void worksheet_layout_changed() override { ++layout_changes; }
    QWidget* active_sheet() const override { return active_sheet_; }
    bool choose_project_folder() override { ++folder_choices; return project_folder_answer; }
    void open_project_folder() override { handlers << "open_project_folder"; }
    QString current_key() const override;

    void new_file() override { handlers << "new_file"; }
    void new_from_template() override { handlers << "new_from_template"; }
    void open_file() override { handlers << "open_file"; }
    void open_demo() override { handlers << "open_demo"; }
    void save_file() override { handlers << "save_file"; }
    void save_as() override { handlers << "save_as"; }
    void save_today_copy() override { handlers << "save_today_copy"; }
    void save_template() override { handlers << "save_template"; }
    void show_on_pid() override { handlers << "show_on_pid"; }
    void _shortcuts() override { handlers << "_shortcuts"; }
    void _about() override { handlers << "_about"; }
    void show_legal() override { handlers << "show_legal"; }
    void show_open_source() override { handlers << "show_open_source"; }
    void _contact_support() override { handlers << "_contact_support"; }
    bool close() override { handlers << "close"; return true; }
    void export_(const QString& kind) override { exports << kind; }
    void set_daily_mode(const QString& mode) override { daily_modes << mode; }
    void _session_changed(int index) override { session_indexes.push_back(index); }
    void _settle_canvas() override { handlers << "_settle_canvas"; }
    void show_status(const QString& text, int ms = 6000) override {
        status_lines << text;
        status_ms.push_back(ms);
    }

    // What was asked of the host, in order.
    QStringList went, gotos, cells, areas, handlers, exports, daily_modes, status_lines;
    std::vector<model::Ptr<model::Node>> opened_nodes;
    std::vector<int> session_indexes;
    std::vector<int> status_ms;   // the time of each status line
    int nav_refreshes = 0, session_refreshes = 0, layout_changes = 0, folder_choices = 0;
    bool project_folder_answer = false;
    QWidget* active_sheet_ = nullptr;

private:
    ui::Controller* ctl_;
    ui::host::PageMap pages_;
    QStackedWidget* stack_;
    bool reload_queued_ = false;
    int shown_document_ = -1;   // FakeController::documents the pages last showed
};

}  // namespace hzn::testing
