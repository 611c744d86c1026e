#pragma once
// The study set-up pages: the study basis form, the team with its sessions,
// attendance and nodes reviewed, the register of drawings and reference
// documents, and the assumptions register with the parking lot.  Every page
// reads the study from the controller at each use and binds the study's own
// lists, so edits change the study in place; reload() follows a replaced study.
#include "hzn/model.h"
#include "hzn/ui/host.h"
#include "hzn/ui/matrix_editor.h"
#include "hzn/ui/page_ops.h"
#include "hzn/ui/widgets.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QListWidget;
class QListWidgetItem;

namespace hzn::ui::setup_panes {

// The risk matrix page, offered beside the set-up pages.
using MatrixEditor = matrix_editor::MatrixEditor;

// The colour text of the risk level the matrix gives for that severity and
// likelihood rank, or "" when it gives none.
QString risk_color(const model::RiskMatrix& matrix, std::optional<int> s, std::optional<int> l_);

// The colour of a "#rrggbb" text; the fully transparent colour for an empty
// text, no value, or a text of any other form.
QColor qcolor(const std::optional<QString>& hexc);

// ---------------------------------------------------------------- study basis ("basis")

class BasisView : public QWidget, public host::Page {
    Q_OBJECT
public:
    explicit BasisView(Controller* ctl, QWidget* parent = nullptr);
    // Binds the form to the basis record of the study open now.
    void reload() override;

    Controller* ctl;
    widgets::Form* form;
};

// ---------------------------------------------------------------- team and sessions ("team")

class TeamView : public QWidget, public host::Page, public TeamCommands {
    Q_OBJECT
public:
    TeamView(Controller* ctl, Host* main, QWidget* parent = nullptr);
    void reload() override;
    void add_member() override;    // team->add()
    void add_session() override;   // sessions->add()

    // The sessions table's factory: the next session number after the highest.
    widgets::AnyRecord _new_session();
    // The members table's delete handler: the member leaves the team and
    // every session's attendance.
    void _del_member(const widgets::AnyRecord& m);
    void _sel_session(const widgets::AnyRecord& s);
    void _refresh_attendance();
    void _att_changed(QListWidgetItem* item);
    void _nodes_changed(QListWidgetItem* item);
    // Writes one tick of the item into the selected session's id list.
    void _toggle(QListWidgetItem* item, QStringList& ids);

    Controller* ctl;
    Host* main;
    widgets::ListTable* team;
    widgets::ListTable* sessions;
    QListWidget* att;
    QListWidget* nodes;
    model::Ptr<model::Session> _session;
    bool _loading = false;

    // Lets go of the selected session of a study that was replaced while the
    // page is hidden; the page shows the study again at its next reload.
    void release_replaced() override;
};

// ---------------------------------------------------------------- drawings and documents ("docs")

class DocumentsView : public QWidget, public host::Page, public DocumentsCommands {
    Q_OBJECT
public:
    explicit DocumentsView(Controller* ctl, QWidget* parent = nullptr);
    void reload() override;
    void add_drawing() override;   // table->add()

    void _link();
    void _import();
    void _markup();
    void _delete(const widgets::AnyRecord& d);

    Controller* ctl;
    Host* main = nullptr;   // set by the host after construction
    widgets::ListTable* table;
};

// ---------------------------------------------------------------- assumptions and parking lot ("registers")

class RegistersView : public QWidget, public host::Page, public RegistersCommands {
    Q_OBJECT
public:
    explicit RegistersView(Controller* ctl, QWidget* parent = nullptr);
    void reload() override;
    void add_assumption() override;     // asm_->add()
    void add_parking_item() override;   // pl->add()

    widgets::AnyRecord _new_pl();
    void _open_pl(int row, int col);
    void _pl_edited();

    Controller* ctl;
    widgets::ListTable* asm_;   // the assumptions register
    widgets::ListTable* pl;     // the parking lot
    Host* main = nullptr;       // set by the host after construction
};

// Registers "basis", "team", "docs" and "registers" with the host.
void register_pages();

}  // namespace hzn::ui::setup_panes
