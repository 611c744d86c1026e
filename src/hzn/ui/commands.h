#pragma once
// The window's command centre: every user command once, as one QAction kept
// under its key in the host's command table `acts`, shared by the ribbon, the
// File menu, context menus, page buttons and keyboard shortcuts; the File
// menu with its daily working copies, the ribbon, the commands that need more
// than one call, the enablement pass, full screen and the ribbon of the
// drawing page.  Pages are reached only through their interfaces
// (hzn/ui/page_ops.h).
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QSettings;
class QTimer;

namespace hzn::spell { class Speller; }
namespace hzn::ui::ribbon { class Ribbon; }

namespace hzn::ui::commands {

// No shortcut, a key text in Qt's portable form ("Ctrl+Shift+K"), or a
// standard key of QKeySequence.
using Shortcut = std::variant<std::monostate, QString, QKeySequence::StandardKey>;

// The tool tip of a command: the label as stored, then "  (" + the shortcut's
// portable text + ")" when that text is not empty, then a line break and the
// tip when there is one.
QString tool_tip(const QString& label, const QKeySequence& seq, const QString& tip);

class CommandsMixin : public QObject, public host::CommandCentre {
    Q_OBJECT
public:
    // The 28 commands that act on the worksheet page.
    static const QStringList SHEET;
    // The commands that change the study where it is: each runs on a
    // snapshot of the study, and a failure takes the study back to it whole.
    static const QStringList EDITS;
    // Short labels of the ribbon buttons (icon texts), in table order.
    static const std::vector<std::pair<QString, QString>> SHORT;

    explicit CommandsMixin(host::Host& main);
    // speller: the spelling service's speller (the default one when none).
    CommandsMixin(host::Host& main, std::unique_ptr<spell::Speller> speller);
    ~CommandsMixin() override;

    // Builds the command table, the format strip, the spelling service, the
    // File menu and the ribbon on the host.  Once.
    void build_commands();

    // Makes one command, registers it under key and returns it.  A plain
    // command's handler ignores its argument; a checkable command's receives
    // the new state.
    QAction* _cmd(const QString& key, const QString& text, std::function<void(bool)> fn,
                  const QString& ico = QString(), const Shortcut& shortcut = {}, const QString& tip = QString(),
                  bool checkable = false);

    // The command table, one function per section, in the table's order.
    void _file_commands();
    void _edit_commands();
    void _record_commands();
    void _view_commands();
    void _register_entry_commands();
    void _layout_commands();
    void _column_and_matrix_commands();
    void _page_commands();
    void _help_commands();
    void _finish_table();
    void _start_spelling();
    void _start_enablement();

    // The command keys in creation order.
    const QStringList& keys() const { return order_; }

    // File menu and daily working copies.
    void _build_file_menu();
    void _sync_daily_menu();
    QHash<QString, QAction*> daily_acts;

    void _build_ribbon();
    QMenu* columns_menu = nullptr;

    // Handlers.
    void _after_command();
    // After a command: the keyboard focus back on the page when the command
    // left it on the ribbon (or nowhere).
    void _focus_back();
    void _ensure_sheet();
    void _undo_redo(const std::function<void()>& fn);
    void _send_lopa();
    void _spell();
    void _park();
    void _set_grid(bool flag);
    void _set_nav(bool flag);
    void _nav_state(bool flag);
    void _focus_find();
    void _set_method(const QString& m);
    void _insert(const QString& page, const QString& table);
    void _add_column();
    void _add_ranking();
    void _columns_all(bool show);
    void _matrix(const std::function<void(MatrixCommands&)>& fn);
    void _issue();
    void _verify();
    void _open_log();

    // Full screen and the drawing-page ribbon.
    void _fullscreen(bool flag);
    static std::unique_ptr<QSettings> ui_settings();
    bool ribbon_pinned() const override;
    void set_ribbon_pinned(bool flag) override;
    void _set_ribbon(bool collapsed);
    void _sync_canvas_ribbon();
    void _ribbon_toggled(bool collapsed);
    void show_ribbon() override;
    void collapse_if_temporary() override;
    void _collapse_if_temporary() { collapse_if_temporary(); }

    // A page the host built after the commands: binds the commands that live on it.
    void page_built(const QString& key, QWidget* page) override;

    // The enablement pass.
    void update_actions() override;
    // Undo and Redo enabled as the study's undo stack says, at once.
    void _update_undo_redo();
    void _check_method(const QString& method);

    host::Host& main;
    bool _commands_ready = false;
    QTimer* _act_timer = nullptr;
    // (nav checked, panel checked, ribbon collapsed, window maximised) when
    // full screen was switched on.
    std::optional<std::array<bool, 4>> _fs_state;
    QActionGroup* method_group = nullptr;
    QActionGroup* daily_group = nullptr;

    // The page interfaces (nullptr when the page is missing or does not
    // offer it).
    WorksheetCommands* sheet() const;
    ribbon::Ribbon* the_ribbon() const;
    QAction* act(const QString& key) const { return main.acts.value(key); }

private:
    bool on_page(const QString& key) const;
    void attach_spelling(QWidget* worksheet);
    void attach_markup(QWidget* page);
    bool canvas_flag(const char* key) const;
    void set_canvas_flag(const char* key, bool value);
    // A command's handler that runs fn on the worksheet page, when there is one.
    std::function<void(bool)> sheet_fn(std::function<void(WorksheetCommands&)> fn);
    // A command's handler that shows the page of that key.
    std::function<void(bool)> go_fn(const QString& key);
    // Shows the page and runs fn on its interface I, when it offers one.
    template <class I>
    void on(const QString& key, const std::function<void(I&)>& fn, bool show = true);

    std::unique_ptr<spell::Speller> speller_;
    QStringList order_;
    bool built_ = false;
    bool quiet_method_ = false;   // a method check mark set by the program
};

// Makes the commands library the host's command centre (set before the
// window is built).
void register_commands();

}  // namespace hzn::ui::commands
