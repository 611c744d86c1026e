/*
 * Builds four setup pages (study basis, team and sessions, documents, assumptions and parking lot)
 * and hands the host a factory for each. A constructor lays out widgets and connects signals
 * without showing records; reload() then binds the widgets to the controller's present study.
 * Table columns name the record field they edit, while actions that reach further, such as
 * deleting a member or ticking attendance, change the study in handlers here. User actions mostly
 * run through the guard helpers, and work for other pages goes through the host pointer, which may
 * be null.
 */
#include "hzn/ui/setup_panes.h"

#include "core/text.h"
#include "hzn/drawings.h"
#include "hzn/lists.h"
#include "hzn/risk.h"
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/page_ops.h"
#include "hzn/ui/prompt.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace hzn::ui::setup_panes {

using model::Assumption;
using model::Drawing;
using model::ParkingLotItem;
using model::Ptr;
using model::Session;
using model::TeamMember;
using widgets::AnyRecord;
using widgets::Col;
using widgets::ColOptions;
using widgets::ListTable;
using widgets::ListTableOptions;
using widgets::list_of;

namespace {

// Shows a text field of the record as it stands (read-only cells).
widgets::Getter text_of(const char* field) {
    // The lambda keeps the pointer, not a copy of the text, so the field name must outlive the
    // getter; the string literals passed here do. A null record, an unknown field or a value that
    // is not a string gives an empty cell: a number 7, for example, shows as nothing, not as "7".
    return [field](const AnyRecord& r) -> QString {
        if (!r || !r.has_field(field)) return QString();
        const json v = r.get(field);
        return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
    };
}

ColOptions px(int w) {
    ColOptions o;
    o.width = w;
    return o;
}

// The parameter px hides the function px() in here, so the width is set directly. The getter makes
// the cell show the record's field through text_of.
ColOptions computed(const char* field, std::optional<int> px) {
    ColOptions o;
    o.getter = text_of(field);
    o.width = px;
    return o;
}

// A table factory that runs inside the guard: a refusal is shown and adds nothing.
ListTable::Factory guarded(const QString& title, std::function<AnyRecord()> make, Controller* ctl, QWidget* parent) {
    // The record is declared outside the guarded call: if make throws, the assignment never
    // happens and the factory returns an empty record, which stands for "nothing made". The
    // controller and parent are captured as plain pointers and must outlive the table that holds
    // the factory.
    return [title, make = std::move(make), ctl, parent] {
        AnyRecord r;
        guard::run(title, [&] { r = make(); }, ctl, parent);
        return r;
    };
}

}  // namespace

// ======================================================================= colours

QString risk_color(const model::RiskMatrix& matrix, std::optional<int> s, std::optional<int> l_) {
    // When the matrix has no level for the pair, the result is a null string. qcolor() turns that
    // into a transparent colour, so the two can be chained without a test between them.
    const auto level = risk::level_for(matrix, s, l_);
    return level ? level->color : QString();
}

// The fallback has alpha 0, so painting with it leaves the background as it was. It is still a
// valid QColor: a caller who wants to know whether there was a colour must look at the alpha, not
// at isValid().
QColor qcolor(const std::optional<QString>& hexc) {
    // Colours come from the study: only "#rrggbb" is taken as one.
    if (!hexc || hexc->isEmpty() || !text::is_hex_colour(*hexc)) return QColor(0, 0, 0, 0);
    // QColor would by itself also accept names such as "red"; the test above has to come first to
    // keep those out.
    return QColor(*hexc);
}

// ======================================================================= study basis

BasisView::BasisView(Controller* ctl_, QWidget* parent) : QWidget(parent), ctl(ctl_) {
    // Each field is tied to the study information by its name string, so a name here must match
    // the field in the record. The form has no record until reload() binds one.
    auto* v = new QVBoxLayout(this);
    v->addWidget(widgets::heading(tr("Study basis"),
                                  tr("What was studied, why, and where the boundaries are. These fields open the report."),
                                  this));
    form = new widgets::Form(ctl, this);
    form->line("title", tr("Study title"));
    widgets::close_list(
        form->combo("study_type", tr("Study type"),
                    widgets::Choices{QStringLiteral("HAZOP"), QStringLiteral("What-If"), QStringLiteral("HAZID"),
                                     QStringLiteral("HAZOP + LOPA"), QStringLiteral("Combined"),
                                     QStringLiteral("Revalidation")},
                    false));
    form->line("client", tr("Client"));
    form->line("facility", tr("Facility"));
    form->line("site", tr("Site / location"));
    form->line("unit", tr("Unit / area"));
    form->line("project_number", tr("Project number"));
    form->line("document_number", tr("Document number"));
    // The choices come from a function that asks the controller for its study at the time of the
    // call. A list read here once would keep the phases of whichever study was open when the page
    // was built.
    form->combo("study_phase", tr("Project phase"),
                widgets::Choices([this] { return lists::get_list(*ctl->study(), QStringLiteral("study_phases")); }));
    form->text("scope", tr("Scope"), 70);
    form->text("objectives", tr("Objectives"), 60);
    form->text("boundaries", tr("Study boundaries"), 60);
    form->text("exclusions", tr("Exclusions"), 50);
    form->text("methodology_notes", tr("Methodology notes"), 60);
    form->line("previous_study", tr("Previous study reference"));
    v->addWidget(form);
    v->addStretch(1);
}

// Binding again is what moves the form to another study: it works on one info record, and a
// replaced study brings its own. A study must be present, since the pointer is used unchecked.
void BasisView::reload() { form->bind(AnyRecord(ctl->study()->info)); }

// ======================================================================= team and sessions

TeamView::TeamView(Controller* ctl_, Host* main_, QWidget* parent) : QWidget(parent), ctl(ctl_), main(main_) {
    // Control runs from the session table to the two tick lists: selecting a session sets
    // _session, _refresh_attendance() fills the lists from it, and a tick writes back into that
    // session's id lists through _toggle().
    auto* v = new QVBoxLayout(this);
    v->addWidget(widgets::heading(tr("Team & sessions"),
                                  tr("Who took part, and who attended which session. The current session (toolbar) "
                                     "is stamped on everything recorded."),
                                  this));

    ColOptions role = px(170);
    ListTableOptions team_opts;
    team_opts.add_label = tr("Add member");
    // Deleting a member needs its own handler because sessions refer to members by id; taking the
    // row out of the team alone would leave those ids behind.
    team_opts.on_delete = [this](const AnyRecord& m) { _del_member(m); };
    team = new ListTable(
        ctl,
        {Col("name", tr("Name"), QString(), {}, px(170)),
         Col("role", tr("Role"), QStringLiteral("combo"),
             widgets::Choices([this] { return lists::get_list(*ctl->study(), QStringLiteral("team_roles")); }), role),
         Col("company", tr("Company"), QString(), {}, px(140)),
         Col("discipline", tr("Discipline"), QString(), {}, px(140)),
         Col("experience_years", tr("Experience (yr)"), QStringLiteral("float"), {}, px(110)),
         Col("email", tr("Email"))},
        widgets::factory_of<TeamMember>(), team_opts, this);
    auto* team_box = new QGroupBox(tr("Team members"), this);
    auto* tv = new QVBoxLayout(team_box);
    tv->addWidget(team);
    v->addWidget(team_box, 2);

    ListTableOptions ses_opts;
    ses_opts.add_label = tr("Add session");
    sessions = new ListTable(ctl,
                             {Col("number", tr("No."), QStringLiteral("int"), {}, px(45)),
                              Col("date", tr("Date (YYYY-MM-DD)"), QString(), {}, px(130)),
                              Col("start", tr("Start"), QString(), {}, px(60)),
                              Col("end", tr("End"), QString(), {}, px(60)),
                              Col("location", tr("Location"), QString(), {}, px(140)),
                              Col("notes", tr("Notes"))},
                             guarded(tr("Add session"), [this] { return _new_session(); }, ctl, this), ses_opts,
                             this);

    // The splitter lets the user share the height between the sessions and the lists of the
    // selected one.
    auto* split = new QSplitter(Qt::Vertical, this);
    auto* ses_box = new QGroupBox(tr("Sessions"), split);
    auto* sv = new QVBoxLayout(ses_box);
    sv->addWidget(sessions);
    split->addWidget(ses_box);

    // A group box title takes a single ampersand as a shortcut mark, so it is doubled to show one.
    auto* att_box = new QGroupBox(tr("Attendance && nodes reviewed (selected session)"), split);
    auto* h = new QHBoxLayout(att_box);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(tr("Attended"), att_box));
    att = new QListWidget(att_box);
    left->addWidget(att);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(tr("Nodes reviewed"), att_box));
    nodes = new QListWidget(att_box);
    right->addWidget(nodes);
    h->addLayout(left);
    h->addLayout(right);
    split->addWidget(att_box);
    v->addWidget(split, 3);

    // The add buttons do what the Add commands do.
    for (ListTable* t : {team, sessions}) disconnect(t->btn_add, &QPushButton::clicked, t, nullptr);
    // The table's own slot on this signal is disconnected first; with both connected, one click
    // would add twice. Going through add_member() also opens the editor on the new row.
    connect(team->btn_add, &QPushButton::clicked, this,
            [this] { guard::run(tr("Add member"), [this] { add_member(); }, ctl, this); });
    connect(sessions->btn_add, &QPushButton::clicked, this,
            [this] { guard::run(tr("Add session"), [this] { add_session(); }, ctl, this); });
    // The attendance items hold a copy of each member's name and role, so they must be rebuilt
    // after a team edit or they would show the old text.
    connect(team, &ListTable::edited, this,
            guard::wrap(tr("Team members"), [this] { _refresh_attendance(); }, ctl, this));
    connect(sessions, &ListTable::selected, this,
            guard::wrap(tr("Sessions"), [this](const AnyRecord& s) { _sel_session(s); }, ctl, this));
    // The host keeps its own display of the sessions, which has to follow changes made in this
    // table. Without a host there is nothing to refresh.
    connect(sessions, &ListTable::edited, this, guard::wrap(tr("Sessions"), [this] {
                if (main) main->refresh_sessions();
            }, ctl, this));
    // Qt emits itemChanged for changes made by code as well as by the user, so the handler relies
    // on the _loading flag that _toggle() tests.
    connect(att, &QListWidget::itemChanged, this,
            guard::wrap(tr("Attended"), [this](QListWidgetItem* it) { _att_changed(it); }, ctl, this));
    connect(nodes, &QListWidget::itemChanged, this,
            guard::wrap(tr("Nodes reviewed"), [this](QListWidgetItem* it) { _nodes_changed(it); }, ctl, this));
}

// The sessions must be in their table before current() is read. The explicit _sel_session() call
// then brings the tick lists into line even if filling the table emitted no selection signal; with
// no current session they end up empty.
void TeamView::reload() {
    const auto study = ctl->study();
    team->set_items(list_of(study, study->team));
    sessions->set_items(list_of(study, study->sessions));
    _sel_session(sessions->current());
}

// Selecting an empty record sets _session to null and clears both tick lists, so this page no
// longer keeps a session of the replaced study alive.
void TeamView::release_replaced() {
    // The host has let the tables go of their records.
    _sel_session(AnyRecord());
}

namespace {

// After an add: the keyboard is in an editor on column col of the table's
// current row (the new record's), so that the user types straight into it.
void edit_new_row(widgets::ListTable* t, int col) {
    // Works on the table's current row, so the caller must have just added a record that became
    // current. With no current row, a column beyond the last or a cell without an item, it does
    // nothing.
    const int row = t->table->currentRow();
    if (row < 0 || col >= t->table->columnCount()) return;
    QTableWidgetItem* it = t->table->item(row, col);
    if (!it) return;
    // The cell is made current, focused and scrolled into view before the editor opens, so that
    // the editor appears in sight and later key moves start from it.
    t->table->setCurrentCell(row, col);
    t->table->setFocus(Qt::OtherFocusReason);
    t->table->scrollToItem(it);
    t->table->editItem(it);
}

}  // namespace

void TeamView::add_member() {
    // The row count tells whether the add took place. After a refusal it is unchanged, and opening
    // the editor anyway would put the user's typing into an older member.
    const size_t before = team->items().size();
    team->add();
    if (team->items().size() > before) edit_new_row(team, 0);   // Name
}

void TeamView::add_session() {
    // As in add_member(), an unchanged count means a refused add; returning then leaves the
    // current session as it was.
    const size_t before = sessions->items().size();
    sessions->add();
    if (sessions->items().size() <= before) return;
    // The new session is the current one: what is recorded from now on is
    // stamped with it, and the toolbar says so.
    if (auto rec = sessions->current()) {
        auto s = rec.as<Session>();
        if (s) {
            // The id is set before the host refreshes, so the refresh already runs with the new
            // session as the current one. Without a host the session still becomes current and
            // just the display steps are skipped.
            ctl->set_session_id(s->id);
            if (main) {
                main->refresh_sessions();
                main->show_status(tr("Session %1 is the current session").arg(s->number));
            }
        }
    }
    edit_new_row(sessions, 1);   // Date: the number is given
}

AnyRecord TeamView::_new_session() {
    // The new number is the highest one in use plus one, not the count plus one: sessions 1, 2 and
    // 5 give 6, where the count would give 4. With no sessions the result is 1, and gaps are not
    // filled.
    int n = 0;
    bool any = false;
    for (const auto& s : ctl->study()->sessions) {
        if (!s) continue;
        // The first session's number is taken as it stands and later ones are compared with it.
        // Starting from 0 would be wrong for negative numbers: a lone session -3 is followed by
        // -2, not by 1.
        n = any ? std::max(n, s->number) : s->number;
        any = true;
    }
    auto s = std::make_shared<Session>();
    s->number = any ? n + 1 : 1;
    return AnyRecord(s);
}

void TeamView::_del_member(const AnyRecord& m) {
    // The local pointer keeps the member alive after it leaves the team, so its id can still be
    // read in the loop over the sessions.
    const auto member = m.as<TeamMember>();
    if (!member) return;
    const auto study = ctl->study();
    // Members are compared by identity, not by content, so another member with the same name and
    // role stays.
    std::erase_if(study->team, [&](const Ptr<TeamMember>& e) { return e == member; });
    // Every occurrence goes: a file that lists an id twice keeps no deleted member.
    for (const auto& s : study->sessions)
        if (s) s->attendee_ids.removeAll(member->id);
}

void TeamView::_sel_session(const AnyRecord& s) {
    // An empty record, or one of another type, gives a null _session, which the rest of the page
    // reads as "no session selected".
    _session = s.as<Session>();
    _refresh_attendance();
}

void TeamView::_refresh_attendance() {
    // The flag is up while the lists are rebuilt, so that _toggle() takes no change made here for
    // a user's tick and does not mark the study as changed. clear() deletes the items, so a
    // pointer to an old item must not be used after this call.
    _loading = true;
    att->clear();
    nodes->clear();
    const auto s = _session;
    const auto study = ctl->study();
    if (s && study) {
        for (const auto& m : study->team) {
            if (!m) continue;
            auto* it = new QListWidgetItem(m->name + QStringLiteral("  (") + m->role + QStringLiteral(")"));
            // The id travels with the item and _toggle() reads it back. The label would not do,
            // since two members can have the same name and role.
            it->setData(Qt::UserRole, m->id);
            it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
            // The tick is set before the item joins the list, while there is no list to emit a
            // change signal. Ids in the session that match no team member get no item and stay in
            // the session untouched.
            it->setCheckState(s->attendee_ids.contains(m->id) ? Qt::Checked : Qt::Unchecked);
            att->addItem(it);
        }
        int i = 0;
        for (const auto& n : study->nodes) {
            // Counted before the null test, so a node without a number is labelled with its place
            // in the study's list: with an empty second entry, the third node still shows "3".
            ++i;
            if (!n) continue;
            const QString label = n->number.isEmpty() ? QString::number(i) : n->number;
            auto* it = new QListWidgetItem(label + QStringLiteral("  ") + n->name);
            it->setData(Qt::UserRole, n->id);
            it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
            it->setCheckState(s->node_ids.contains(n->id) ? Qt::Checked : Qt::Unchecked);
            nodes->addItem(it);
        }
    }
    _loading = false;
}

void TeamView::_att_changed(QListWidgetItem* item) {
    // The test must come first, because the session is dereferenced to pass its list. The list
    // goes by reference, so _toggle() changes the session itself.
    if (_session) _toggle(item, _session->attendee_ids);
}

void TeamView::_nodes_changed(QListWidgetItem* item) {
    if (_session) _toggle(item, _session->node_ids);
}

// Serves both tick lists: the item's new check state decides, and its stored id is added to or
// taken out of the list given.
void TeamView::_toggle(QListWidgetItem* item, QStringList& ids) {
    if (_loading || !_session || !item) return;
    const QString id = item->data(Qt::UserRole).toString();
    if (item->checkState() == Qt::Checked) {
        // Ticking an id that is already listed adds no second copy. New ids go at the end, so the
        // list keeps the order in which they were ticked.
        if (!ids.contains(id)) ids.append(id);
    } else {
        // Every occurrence: a tick read from a file that lists an id twice can be cleared.
        ids.removeAll(id);
    }
    // The id list was changed directly, without an edit through a table, so the controller has to
    // be told here.
    ctl->touch();
}

// ======================================================================= drawings and documents

DocumentsView::DocumentsView(Controller* ctl_, QWidget* parent) : QWidget(parent), ctl(ctl_) {
    auto* v = new QVBoxLayout(this);
    v->addWidget(widgets::heading(tr("Drawings & reference documents"),
                                  tr("P&IDs, PFDs, C&E charts, procedures: referenced by nodes."), this));
    ListTableOptions opts;
    opts.add_label = tr("Add document");
    opts.on_delete = [this](const AnyRecord& d) { _delete(d); };
    table = new ListTable(
        ctl,
        {Col("number", tr("Number"), QString(), {}, px(170)), Col("title", tr("Title"), QString(), {}, px(280)),
         Col("revision", tr("Rev"), QString(), {}, px(50)),
         Col("kind", tr("Type"), QStringLiteral("combo"),
             widgets::Choices([this] { return lists::get_list(*ctl->study(), QStringLiteral("drawing_types")); }),
             px(120)),
         Col("path", tr("File (optional)"))},
        widgets::factory_of<Drawing>(), opts, this);

    auto* link = new QPushButton(tr("Link file…"), this);
    // The clicked signal carries a bool; the open parameter list accepts and drops it. The same
    // holds for the two buttons below.
    connect(link, &QPushButton::clicked, this, guard::wrap(tr("Link file"), [this](auto&&...) { _link(); }, ctl, this));
    // The buttons go in at rising positions 2, 3 and 4, so no later insertion shifts an earlier
    // one. They stand after the first two entries of the table's bar.
    table->bar->insertWidget(2, link);
    // The constructor is given no host. The page factory sets this pointer afterwards, and until
    // then _import() and _markup() return without doing anything.
    main = nullptr;
    auto* import = new QPushButton(tr("Import P&&IDs (bulk)…"), this);
    connect(import, &QPushButton::clicked, this, guard::wrap(tr("Import P&IDs"), [this](auto&&...) { _import(); }, ctl, this));
    auto* markup = new QPushButton(tr("Mark up"), this);
    connect(markup, &QPushButton::clicked, this, guard::wrap(tr("Mark up"), [this](auto&&...) { _markup(); }, ctl, this));
    table->bar->insertWidget(3, import);
    table->bar->insertWidget(4, markup);
    v->addWidget(table);
}

void DocumentsView::reload() {
    const auto study = ctl->study();
    table->set_items(list_of(study, study->drawings));
}

void DocumentsView::add_drawing() { table->add(); }

void DocumentsView::_link() {
    // The shared pointer keeps the drawing alive while the file dialog is open. With no row
    // selected no dialog appears, and a cancelled dialog returns an empty name and leaves the old
    // path.
    const auto d = table->current().as<Drawing>();
    if (!d) return;
    const QString chosen = prompt::open_file_name(this, tr("Link document file"));
    if (chosen.isEmpty()) return;
    // What is stored is the result of drawings::_relative for the study and the controller's path,
    // not the name as the dialog gave it.
    d->path = drawings::_relative(*ctl->study(), ctl->path(), chosen);
    ctl->touch();
    // The path was set on the record behind the table's back, so the cell shows the old text until
    // the table is refreshed.
    table->refresh();
}

void DocumentsView::_import() {
    if (!main) return;
    // The import runs through the host's own action, looked up by key, so the button and that
    // command cannot drift apart. If the host has no such action, the button does nothing.
    const auto it = main->acts.constFind(QStringLiteral("import_drawings"));
    if (it != main->acts.constEnd() && it.value()) it.value()->trigger();
}

void DocumentsView::_markup() {
    // The selection is read before the page switch, so it is the drawing that was selected at the
    // click. With none selected the markup page still opens, showing whatever its picker holds.
    const auto d = table->current().as<Drawing>();
    if (!main) return;
    main->go(QStringLiteral("markup"));
    if (!d) return;
    // The page is reached through an interface, so this code need not know its class. A page that
    // is absent or does not offer the interface gives null, and so may its picker; either ends the
    // method.
    auto* page = dynamic_cast<MarkupCommands*>(main->page(QStringLiteral("markup")));
    QComboBox* picker = page ? page->drawing_picker() : nullptr;
    if (!picker) return;
    // The picker is searched by the drawing's id, held as item data, not by its text. A drawing it
    // does not list gives -1, and its choice is left alone.
    const int i = picker->findData(d->id);
    if (i >= 0) picker->setCurrentIndex(i);
}

void DocumentsView::_delete(const AnyRecord& r) {
    // Works like _del_member(): the record goes by identity, then its id is removed from every
    // node that refers to it, while the local pointer keeps the id readable.
    const auto d = r.as<Drawing>();
    if (!d) return;
    const auto study = ctl->study();
    std::erase_if(study->drawings, [&](const Ptr<Drawing>& e) { return e == d; });
    for (const auto& n : study->nodes)
        if (n) n->drawing_ids.removeAll(d->id);
}

// ======================================================================= assumptions and parking lot

RegistersView::RegistersView(Controller* ctl_, QWidget* parent) : QWidget(parent), ctl(ctl_) {
    auto* v = new QVBoxLayout(this);
    v->addWidget(widgets::heading(tr("Assumptions & parking lot"),
                                  tr("Every assumption the team makes is recorded here with its basis; open "
                                     "questions go to the parking lot."),
                                  this));

    auto* asm_box = new QGroupBox(tr("Assumptions register"), this);
    auto* av = new QVBoxLayout(asm_box);
    ColOptions status;
    status.editable_combo = false;
    ListTableOptions asm_opts;
    asm_opts.add_label = tr("Add assumption");
    // The reference column is computed, so it shows the record's text and offers no editing. New
    // rows come from study::add_assumption, run in the guard, so a refusal leaves the register as
    // it was.
    asm_ = new ListTable(
        ctl,
        {Col("ref", tr("Ref"), QStringLiteral("computed"), {}, computed("ref", 70)),
         Col("text", tr("Assumption"), QString(), {}, px(340)), Col("basis", tr("Basis"), QString(), {}, px(200)),
         Col("owner", tr("Owner"), QString(), {}, px(110)), Col("date", tr("Date"), QString(), {}, px(90)),
         Col("status", tr("Status"), QStringLiteral("combo"),
             widgets::Choices{QStringLiteral("Open"), QStringLiteral("Confirmed"), QStringLiteral("Withdrawn")},
             status)},
        guarded(tr("Add assumption"), [this] { return AnyRecord(study::add_assumption(*ctl->study())); }, ctl, this),
        asm_opts, asm_box);
    av->addWidget(asm_);
    v->addWidget(asm_box);

    auto* pl_box = new QGroupBox(tr("Parking lot"), this);
    auto* pv = new QVBoxLayout(pl_box);
    ListTableOptions pl_opts;
    pl_opts.add_label = tr("Add item");
    pl = new ListTable(ctl,
                       {Col("ref", tr("Ref"), QStringLiteral("computed"), {}, computed("ref", 65)),
                        Col("text", tr("Question / item"), QString(), {}, px(300)),
                        Col("location", tr("Parked on (double-click to open)"), QStringLiteral("computed"), {},
                            computed("location", 250)),
                        Col("snapshot", tr("Cell said"), QStringLiteral("computed"), {}, computed("snapshot", 180)),
                        Col("raised_by", tr("Raised by"), QString(), {}, px(100)),
                        Col("date", tr("Date"), QString(), {}, px(90)),
                        Col("resolution", tr("Resolution"), QString(), {}, px(240)),
                        Col("closed", tr("Closed"), QStringLiteral("bool"))},
                       guarded(tr("Add item"), [this] { return _new_pl(); }, ctl, this), pl_opts, pl_box);
    // Connected to the inner table widget because the cell position is needed: _open_pl() has to
    // know the column as well as the row.
    connect(pl->table, &QTableWidget::cellDoubleClicked, this,
            guard::wrap(tr("Parking lot"), [this](int row, int col) { _open_pl(row, col); }, ctl, this));
    connect(pl, &ListTable::edited, this, guard::wrap(tr("Parking lot"), [this] { _pl_edited(); }, ctl, this));
    pv->addWidget(pl);
    main = nullptr;
    v->addWidget(pl_box);
}

void RegistersView::reload() {
    const auto study = ctl->study();
    asm_->set_items(list_of(study, study->assumptions));
    pl->set_items(list_of(study, study->parking_lot));
}

void RegistersView::add_assumption() { asm_->add(); }
void RegistersView::add_parking_item() { pl->add(); }

AnyRecord RegistersView::_new_pl() {
    const auto study = ctl->study();
    // Just the reference is filled in. An item made here names no worksheet cell, so _open_pl()
    // has nowhere to go for it unless a target is set elsewhere.
    auto item = std::make_shared<ParkingLotItem>();
    item->ref = study::next_ref(*study, QStringLiteral("pl"));
    return AnyRecord(item);
}

void RegistersView::_open_pl(int row, int col) {
    // Rows are matched to records by position, so the row is checked against the list before it is
    // used as an index.
    const auto items = pl->items();
    if (row < 0 || size_t(row) >= items.size()) return;
    const auto item = items[size_t(row)].as<ParkingLotItem>();
    if (!item || item->target_id.isEmpty()) return;
    const auto& cols = pl->columns();
    // The column is recognised by its field name, so columns can be reordered without touching
    // this test. In the present order a double click in column 2 opens the cell, and one in column
    // 1 does not.
    if (col < 0 || size_t(col) >= cols.size() || cols[size_t(col)].attr != QLatin1String("location")) return;
    if (main) main->goto_cell(item->target_id, item->column);
}

void RegistersView::_pl_edited() {
    // The worksheet is rebuilt after parking lot edits, so that it does not keep showing an
    // earlier state. Without a host, or with a page that lacks the interface, there is nothing to
    // rebuild.
    if (!main) return;
    if (auto* sheet = dynamic_cast<WorksheetCommands*>(main->page(QStringLiteral("worksheet")))) sheet->rebuild();
}

// ======================================================================= registration

void register_pages() {
    // The factories create their page without a parent, so the caller takes the widget over. This
    // page has no use for the host and ignores it.
    host::register_page(QStringLiteral("basis"), host::page_title(QStringLiteral("basis")),
                        [](Controller* ctl, Host*) -> QWidget* { return new BasisView(ctl); });
    host::register_page(QStringLiteral("team"), host::page_title(QStringLiteral("team")),
                        [](Controller* ctl, Host* main) -> QWidget* { return new TeamView(ctl, main); });
    host::register_page(QStringLiteral("docs"), host::page_title(QStringLiteral("docs")),
                        [](Controller* ctl, Host* main) -> QWidget* {
                            // The host is set right after construction, since this constructor
                            // takes none and leaves the pointer null. The registers page below is
                            // made in the same way, while the team page takes its host as an
                            // argument.
                            auto* page = new DocumentsView(ctl);
                            page->main = main;
                            return page;
                        });
    host::register_page(QStringLiteral("registers"), host::page_title(QStringLiteral("registers")),
                        [](Controller* ctl, Host* main) -> QWidget* {
                            auto* page = new RegistersView(ctl);
                            page->main = main;
                            return page;
                        });
}

// The program loads this library when one of its pages is first needed and
// registers them through this (running it again changes nothing).
extern "C" void hzn_ui_setup_panes_register_pages() { register_pages(); }

}  // namespace hzn::ui::setup_panes
