#pragma once
// The application's main window: builds the pages from the page registry
// (a placeholder for each page not in this build), the project tree, the
// status bar and the command centre, owns the study controller and carries
// out the file commands.
#include "hzn/ui/controller.h"
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

class QCloseEvent;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace hzn::ui::drawer { class DrawerHost; }
namespace hzn::ui::ribbon { class RibbonPage; }

namespace hzn::ui::main_window {

class MainWindow : public QMainWindow, public Host {
    Q_OBJECT
public:
    // Builds the window over a new study (hzn::study::new_study).
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    controller::StudyController* controller() const { return ctl_; }

    // Host
    QWidget* window_widget() override { return this; }
    Controller* ctl() const override { return ctl_; }
    // Every page, each built on first need (pages() builds them all).
    const host::PageMap& pages() const override;
    QWidget* page(const QString& key) const override;
    QWidget* built_page(const QString& key) const override;
    QStackedWidget* stack() const override { return stack_; }
    QWidget* drawer() const override;
    void go(const QString& key) override;
    void goto_(const QString& obj_id) override;
    void goto_cell(const QString& record_id, const QString& column) override;
    void goto_area(const QString& area) override;
    void open_worksheet(const model::Ptr<model::Node>& node) override;
    void back_to_worksheet() override;
    void refresh_nav() override;
    void refresh_sessions() override;
    void worksheet_layout_changed() override;
    QWidget* active_sheet() const override;
    bool choose_project_folder() override;
    void open_project_folder() override;
    QString current_key() const override;

    void new_file() override;
    void new_from_template() override;
    void open_file() override;
    void open_demo() override;
    void save_file() override;
    void save_as() override;
    void save_today_copy() override;
    void save_template() override;
    void show_on_pid() override;
    void _shortcuts() override;
    void _about() override;
    void show_legal() override;
    void show_open_source() override;
    void _contact_support() override;
    bool close() override;
    void export_(const QString& kind) override;
    void set_daily_mode(const QString& mode) override;
    void _session_changed(int index) override;
    void _settle_canvas() override;
    void show_status(const QString& text, int ms = 6000) override;
    void focus_page() override;

    // Opens a study file (asks first about unsaved changes unless `ask` is
    // false).  A file that cannot be read is refused with a message and left
    // untouched; repair messages are shown.  True when the study was opened.
    bool open_path(const QString& path, bool ask = true);
    // Saves (Save as… while never saved); true when the study was written.
    bool save_study();
    // Saves under another name chosen by the user; true when written.
    bool save_study_as();
    // Asks whether to save unsaved changes: true when the caller may go on
    // (saved, discarded or nothing to save), false on Cancel.
    bool maybe_save();
    // The folder the template prompts start in ("templates" under the
    // per-user data folder).
    static QString template_folder();

    // Builds the command centre once (the commands library's, else the
    // window's own File and Edit commands).
    void build_commands();

    QTreeWidget* project_tree() const { return tree_; }

    // The page keys the host knows (the project tree lists them), built or not.
    QStringList page_keys() const;
    // True when the page of that key has been built.
    bool is_built(const QString& key) const;
    // True when the page will be reloaded the next time it is shown.
    bool is_stale(const QString& key) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Tab and Shift+Tab stay in the page shown.
    bool focusNextPrevChild(bool next) override;

private:
    void build_pages();
    void build_fallback_commands();
    void build_fallback_format_strip(ribbon::RibbonPage* home);
    void sync_format_strip();
    void on_changed();
    void on_reloaded();
    // After the study object was replaced: the page shown is reloaded, the
    // project tree, the session picker and the title follow.
    void after_replacement();
    void release_hidden_pages();
    // An edit the page shown did not make (a command of the host's own):
    // that page is reloaded once, from the event loop.
    void refresh_shown_later();
    // Builds the page of a key when it is first needed (nullptr for a key
    // the host does not know, or a registered page whose factory failed).
    QWidget* ensure_page(const QString& key) const;
    // Reloads the page when the study changed since it last showed it.
    void refresh_page(const QString& key);
    // Keeps the ribbon's buttons out of the keyboard focus; its pickers give
    // the focus back to the page once a value is chosen.
    void keep_focus_off_ribbon();
    void keep_focus_off(QWidget* root);
    void update_title();
    void tree_clicked(QTreeWidgetItem* item);
    void after_save();
    // The title and the overview name the file the study saves to.
    void show_save_path();
    void save_markups_after_save();
    // After a study file was opened: in the mode "ask", asks whether to go
    // on in today's copy of a file last saved on an earlier day.  Returns the
    // status line's sentence on which file the study now saves to ("" when
    // opening the file called for nothing).
    QString continue_daily();
    // True when today's copy may be written to target: no such file yet, the
    // study's own file, or the user agrees to replace it.
    bool may_write_today_copy(const QString& target);
    // Saves the study as today's copy target, which it goes on in; true when written.
    bool write_today_copy(const QString& target);
    // Writes the study to path through `save`, then says so on the status
    // line: what the save's own follow-up work (the marked-up P&IDs) told it
    // meanwhile goes on after "Saved …", so that the line the save leaves
    // still names what was not written.
    void save_telling(const QString& path, const std::function<void()>& save);
    // The drawing markup page's interface, when that page is built.
    MarkupCommands* markup_page() const;
    void settle_markup();

    // One page key: what builds its page, the page once built, and whether
    // it still shows the study as it was.
    struct PageSlot {
        QString title;
        host::PageFactory make;    // empty: the host's own page or a placeholder
        bool known = false;        // one of the host's keys (a placeholder stands in)
        QWidget* widget = nullptr;
        bool building = false;
        bool stale = false;        // the study changed since the page's last reload
        bool replaced = false;     // ... and the study object was replaced
        int document = -1;         // ctl_->document() at the page's last reload
    };

    controller::StudyController* ctl_;
    mutable std::map<QString, PageSlot> slots_;
    mutable host::PageMap pages_;   // the pages built so far
    QStackedWidget* stack_;
    drawer::DrawerHost* drawer_;
    QTreeWidget* tree_;
    QWidget* nav_;
    bool commands_built_ = false;
    bool reload_queued_ = false;
    std::optional<QStringList> save_lines_;   // the status lines shown while save_telling saves
};

}  // namespace hzn::ui::main_window
