// The set-up pages: study basis, team and sessions with attendance and nodes
// reviewed, drawings and documents, assumptions and parking lot, the colour
// helpers and the pages' registration.
#include "hzn/lists.h"
#include "hzn/risk.h"
#include "hzn/study.h"
#include "hzn/ui/page_ops.h"
#include "hzn/ui/setup_panes.h"
#include "support/builder.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace hzn;
using hzn::model::Assumption;
using hzn::model::Drawing;
using hzn::model::Node;
using hzn::model::ParkingLotItem;
using hzn::model::Ptr;
using hzn::model::Session;
using hzn::model::Study;
using hzn::model::TeamMember;
using hzn::testing::Answer;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::testing::ScriptedPrompter;
using namespace hzn::ui::setup_panes;
using hzn::ui::widgets::AnyRecord;
using hzn::ui::widgets::ListTable;

namespace {

// Texts of the buttons in a table's button row, in order.
QStringList bar_texts(QHBoxLayout* bar) {
    QStringList out;
    // A layout item without a widget, such as a stretch, gives a null widget(), which qobject_cast
    // passes on as null, so such items are skipped.
    for (int i = 0; i < bar->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(bar->itemAt(i)->widget())) out << b->text();
    return out;
}

// Matches the text as it is stored in the button, with the doubled ampersand that Qt shows as a
// single one: "Import P&&IDs (bulk)…". Returns null when no button has that text.
QPushButton* bar_button(QHBoxLayout* bar, const QString& text) {
    for (int i = 0; i < bar->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(bar->itemAt(i)->widget()); b && b->text() == text) return b;
    return nullptr;
}

// Reads the column definitions and not the header widget, so the result does not depend on the
// rows the table holds.
QStringList headings(ListTable* t) {
    QStringList out;
    for (const auto& c : t->columns()) out << c.heading;
    return out;
}

QStringList texts(QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
}

// The id is not set here. The tests read it from the new record and count on each record having
// one of its own.
Ptr<TeamMember> member(const QString& name, const QString& role = QString()) {
    auto m = std::make_shared<TeamMember>();
    m->name = name;
    m->role = role;
    return m;
}

Ptr<Session> session(int number) {
    auto s = std::make_shared<Session>();
    s->number = number;
    return s;
}

Ptr<Node> node(const QString& number, const QString& name) {
    auto n = std::make_shared<Node>();
    n->number = number;
    n->name = name;
    return n;
}

// A page that stands for the worksheet: counts rebuilds.
class FakeSheet : public QWidget, public ui::WorksheetCommands {
public:
    // Joins both arguments with a bar, so a rebuild that names neither a row nor a column is
    // logged as "|".
    void rebuild(const QString& select_id, const QString& column) override { calls << select_id + "|" + column; }
    QStringList calls;
};

// A page that stands for the markup page: a drawing picker filled from the study.
class FakeMarkup : public QWidget, public ui::MarkupCommands {
public:
    // The picker is filled once, from the drawings the study holds at this moment, with the
    // drawing's id as the item data. A drawing added later is missing from it, which the mark-up
    // test relies on.
    explicit FakeMarkup(const Study& s) {
        dwg = new QComboBox(this);
        for (const auto& d : s.drawings) dwg->addItem(d->number, d->id);
    }
    QComboBox* drawing_picker() const override { return dwg; }
    void settle_drafts() override {}
    QStringList save_changed() override { return {}; }
    QComboBox* dwg;
};

}  // namespace

// ======================================================================= colours

TEST(SetupColours, RiskColorAndQcolor) {
    auto s = testkit::build_study();
    const auto& m = *s->risk_matrix;
    // The expected colour comes from the matrix itself, so the test holds whatever colours the
    // built study uses.
    const auto lv = risk::level_for(m, 1, 1);
    ASSERT_TRUE(lv);
    EXPECT_EQ(risk_color(m, 1, 1), lv->color);
    // With one of the two ranks missing, or with ranks outside the matrix such as 99 and 99, there
    // is no level to take a colour from and the result is an empty text.
    EXPECT_EQ(risk_color(m, std::nullopt, 1), QString());
    EXPECT_EQ(risk_color(m, 1, std::nullopt), QString());
    EXPECT_EQ(risk_color(m, 99, 99), QString());

    // A valid colour with alpha 0. It does not compare equal to a default-constructed QColor,
    // which is invalid, so the two cannot be exchanged here.
    const QColor clear(0, 0, 0, 0);
    EXPECT_EQ(qcolor(QString()), clear);
    EXPECT_EQ(qcolor(std::nullopt), clear);
    EXPECT_EQ(qcolor(QStringLiteral("#f6c2bf")), QColor(0xf6, 0xc2, 0xbf));
    // Only "#rrggbb" counts as a colour from a study.
    EXPECT_EQ(qcolor(QStringLiteral("red")), clear);
    // QColor by itself would read this as white and "red" as a named colour, so qcolor() has to
    // check the form of the text before it builds a colour.
    EXPECT_EQ(qcolor(QStringLiteral("#fff")), clear);
}

// ======================================================================= basis

TEST(BasisView, BindsOnReloadAndFollowsAReplacedStudy) {
    auto a = testkit::build_study();
    a->info->title = "Old";
    FakeController ctl(a);
    BasisView page(&ctl);
    // The constructor lays out the lines but reads no study. Binding is left to reload(), which
    // therefore has to run before the fields show or write anything.
    EXPECT_FALSE(page.form->bound());

    // The fifteen lines, in order.
    QStringList labels;
    for (int r = 0; r < page.form->layout_->rowCount(); ++r)
        if (auto* item = page.form->layout_->itemAt(r, QFormLayout::LabelRole))
            if (auto* l = qobject_cast<QLabel*>(item->widget())) labels << l->text();
    EXPECT_EQ(labels, (QStringList{"Study title", "Study type", "Client", "Facility", "Site / location", "Unit / area",
                                   "Project number", "Document number", "Project phase", "Scope", "Objectives",
                                   "Study boundaries", "Exclusions", "Methodology notes", "Previous study reference"}));

    page.reload();
    // This pointer is kept across the later reloads, so the page has to bind the same editor to
    // the new study and not build another one.
    auto* title = qobject_cast<QLineEdit*>(page.form->layout_->itemAt(0, QFormLayout::FieldRole)->widget());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Old");
    EXPECT_EQ(ctl.touches, 0);

    auto b = std::make_shared<Study>();
    b->info->title = "New";
    // The phases are set in the second study only. The last two checks of this test use that to
    // tell whether the choices come from the study open now: "Phase X" must be offered and
    // "Concept / FEED" must not.
    b->config->lists["study_phases"] = QStringList{"Phase X", "Phase Y"};
    ctl.replace_study(b);
    page.reload();
    EXPECT_EQ(title->text(), "New");
    title->setText("Edited");
    EXPECT_EQ(b->info->title, "Edited");
    EXPECT_EQ(a->info->title, "Old");
    // The one logged call is the touch of this edit. Neither the two reloads nor the replacement
    // of the study put one there.
    EXPECT_EQ(ctl.calls, QStringList{"touch"});

    // The study type offers exactly the six texts; the phase comes from the study open now.
    auto* type = qobject_cast<QComboBox*>(page.form->layout_->itemAt(1, QFormLayout::FieldRole)->widget());
    auto items = [](QComboBox* cb) {
        QStringList out;
        for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
        return out;
    };
    const QStringList six{"HAZOP", "What-If", "HAZID", "HAZOP + LOPA", "Combined", "Revalidation"};
    EXPECT_EQ(items(type), six);   // no blank entry, no free text
    EXPECT_FALSE(type->isEditable());
    EXPECT_EQ(type->currentIndex(), -1);   // none chosen yet: nothing shown
    // The entries are compared again while the popup is open, as opening it must not add a blank
    // line or drop a choice.
    type->showPopup();
    EXPECT_EQ(items(type), six);
    type->hidePopup();
    // Counted from 0, row 3 of the six is "HAZOP + LOPA", and choosing it writes that text into
    // the study.
    type->setCurrentIndex(3);
    EXPECT_EQ(b->info->study_type, "HAZOP + LOPA");
    // A text from an older file is shown as it stands.
    b->info->study_type = "Quick scan";
    page.reload();
    EXPECT_EQ(type->currentText(), "Quick scan");
    // The unlisted text is put in front of the six, which makes seven entries, and showing it
    // leaves the stored value as it was.
    EXPECT_EQ(items(type), QStringList{"Quick scan"} + six);
    EXPECT_EQ(b->info->study_type, "Quick scan");
    auto* phase = qobject_cast<QComboBox*>(page.form->layout_->itemAt(8, QFormLayout::FieldRole)->widget());
    EXPECT_GE(phase->findText("Phase X"), 0);
    EXPECT_LT(phase->findText("Concept / FEED"), 0);
}

// ======================================================================= team and sessions

struct TeamFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the host goes before the controller it was given
    // a pointer to, and the controller before this reference to the study. The page is a plain
    // pointer that is handed to the host in SetUp.
    Ptr<Study> study = std::make_shared<Study>();
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    TeamView* page = nullptr;
    ScriptedPrompter prompts;

    void SetUp() override {
        study->team = {member("Ann", "Chair"), member("Bob"), member("Cy", "Scribe")};
        // One node has a number that differs from its position and one has no number, so the label
        // test can tell a node's own number from the position used in its place.
        study->nodes = {node("1", "Feed"), node("N2", "Reactor"), node("", "Flare")};
        auto s1 = session(1), s2 = session(2);
        // The sessions refer to members and nodes by id, so the team and the nodes have to be
        // filled before this point.
        s1->attendee_ids = {study->team[0]->id, study->team[2]->id};
        s1->node_ids = {study->nodes[1]->id};
        s2->attendee_ids = {study->team[1]->id};
        study->sessions = {s1, s2};
        ctl = std::make_unique<FakeController>(study);
        host = std::make_unique<FakeHost>(ctl.get());
        page = new TeamView(ctl.get(), host.get());
        host->add_page("team", page);
        page->reload();
    }
    // Making a row current is what fills the attendance and node lists for that session, so tests
    // call this before they use either list.
    void select_session(int row) { page->sessions->table->setCurrentCell(row, 0); }
};

TEST_F(TeamFixture, LayoutColumnsAndNoCallsOnReload) {
    EXPECT_EQ(headings(page->team),
              (QStringList{"Name", "Role", "Company", "Discipline", "Experience (yr)", "Email"}));
    EXPECT_EQ(headings(page->sessions), (QStringList{"No.", "Date (YYYY-MM-DD)", "Start", "End", "Location", "Notes"}));
    EXPECT_EQ(page->team->columns()[4].kind, "float");
    EXPECT_EQ(page->sessions->columns()[0].kind, "int");
    EXPECT_EQ(page->team->table->rowCount(), 3);
    // No session selected: both lists empty.
    EXPECT_EQ(page->att->count(), 0);
    EXPECT_EQ(page->nodes->count(), 0);
    // Each move refills both lists and sets their check marks from code. That must not be taken
    // for a tick by the user, hence the empty call log at the end.
    select_session(1);
    select_session(0);
    page->reload();
    EXPECT_TRUE(ctl->calls.isEmpty());
}

TEST_F(TeamFixture, AttendanceAndNodeLabels) {
    select_session(0);
    // A label is the name, two spaces and the role in brackets. The brackets stay when the role is
    // empty, as for Bob.
    EXPECT_EQ(texts(page->att), (QStringList{"Ann  (Chair)", "Bob  ()", "Cy  (Scribe)"}));
    // The third node has no number, so its position, 3, stands in for it. The second keeps its own
    // "N2" although its position is 2.
    EXPECT_EQ(texts(page->nodes), (QStringList{"1  Feed", "N2  Reactor", "3  Flare"}));
    auto checks = [](QListWidget* l) {
        QList<bool> out;
        for (int i = 0; i < l->count(); ++i) out << (l->item(i)->checkState() == Qt::Checked);
        return out;
    };
    EXPECT_EQ(checks(page->att), (QList<bool>{true, false, true}));
    EXPECT_EQ(checks(page->nodes), (QList<bool>{false, true, false}));
    select_session(1);
    EXPECT_EQ(checks(page->att), (QList<bool>{false, true, false}));
    EXPECT_EQ(checks(page->nodes), (QList<bool>{false, false, false}));
    EXPECT_TRUE(ctl->calls.isEmpty());
}

TEST_F(TeamFixture, TickingAndUnticking) {
    select_session(0);
    auto s1 = study->sessions[0];
    const QString ann = study->team[0]->id, bob = study->team[1]->id, cy = study->team[2]->id;
    // Starting from Ann and Cy, unticking Ann leaves Cy. Ticking her again appends her id, so the
    // list ends as Cy, Ann: it follows the order of ticking and not the order of the team.
    page->att->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(s1->attendee_ids, QStringList{cy});
    page->att->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(s1->attendee_ids, (QStringList{cy, ann}));
    page->nodes->item(2)->setCheckState(Qt::Checked);
    EXPECT_EQ(s1->node_ids, (QStringList{study->nodes[1]->id, study->nodes[2]->id}));
    // One touch for each of the three changes. Selecting the session before them added none.
    EXPECT_EQ(ctl->calls, (QStringList{"touch", "touch", "touch"}));
    // The other session's ticks stay its own.
    EXPECT_EQ(study->sessions[1]->attendee_ids, QStringList{bob});
}

TEST_F(TeamFixture, UntickingClearsAnIdListedTwice) {
    auto s1 = study->sessions[0];
    const QString ann = study->team[0]->id, cy = study->team[2]->id;
    // With Ann, Cy, Ann in the list, removing just the first match would leave Cy, Ann, and the
    // member would still count as present after being unticked.
    s1->attendee_ids = {ann, cy, ann};
    select_session(0);
    page->att->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(s1->attendee_ids, QStringList{cy});
}

TEST_F(TeamFixture, DeletingAMemberLeavesNoAttendeeBehind) {
    const QString ann = study->team[0]->id;
    // The id stands twice in a session that is not the selected one, so the clean-up has to go
    // through every session and remove each occurrence, not just the one on show.
    study->sessions[1]->attendee_ids = {ann, study->team[1]->id, ann};
    select_session(0);
    page->team->table->setCurrentCell(0, 0);
    page->team->delete_current();
    // An ASSERT, because the lines below index into the team.
    ASSERT_EQ(study->team.size(), 2u);
    EXPECT_EQ(study->team[0]->name, "Bob");
    for (const auto& s : study->sessions) EXPECT_FALSE(s->attendee_ids.contains(ann)) << s->number;
    EXPECT_EQ(study->sessions[1]->attendee_ids, QStringList{study->team[0]->id});
    // The member leaves the "Attended" list at once; the table made the one structural call.
    EXPECT_EQ(texts(page->att), (QStringList{"Bob  ()", "Cy  (Scribe)"}));
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
}

TEST_F(TeamFixture, NewSessionNumbers) {
    struct Case { std::vector<int> numbers; int expected; };
    // The next number is the highest one plus 1, or 1 when there are no sessions. For 7, 2 the
    // result is 8, where last plus 1 would give 3. For -4 it is -3, which shows that the search
    // for the highest does not start from 0.
    const std::vector<Case> cases = {{{}, 1}, {{1, 2, 5}, 6}, {{3}, 4}, {{7, 2}, 8}, {{-4}, -3}, {{0}, 1}};
    for (const auto& c : cases) {
        // The sessions are changed here without the page knowing, so it has to be reloaded before
        // add() works on the new list.
        study->sessions.clear();
        for (int n : c.numbers) study->sessions.push_back(session(n));
        page->reload();
        // The host's counter runs on through all the cases, so each case compares it with its own
        // starting value.
        const int before = host->session_refreshes;
        page->sessions->add();
        ASSERT_EQ(study->sessions.size(), c.numbers.size() + 1);
        EXPECT_EQ(study->sessions.back()->number, c.expected);
        EXPECT_TRUE(study->sessions.back()->attendee_ids.isEmpty());
        EXPECT_EQ(host->session_refreshes, before + 1);
    }
}

TEST_F(TeamFixture, EverySessionsChangeRefreshesTheHostPicker) {
    select_session(0);
    // Column 4 is the location. Setting the item's text takes the path of a user's edit: the table
    // writes the record, touches the controller, and the page then refreshes the host's session
    // picker.
    auto* cell = page->sessions->table->item(0, 4);
    cell->setText("Room 2");
    EXPECT_EQ(study->sessions[0]->location, "Room 2");
    EXPECT_EQ(host->session_refreshes, 1);
    // Row 0 is still the current row from the selection above, so this removes the first session.
    page->sessions->delete_current();
    EXPECT_EQ(host->session_refreshes, 2);
    EXPECT_EQ(study->sessions.size(), 1u);
    EXPECT_EQ(ctl->calls, (QStringList{"touch", "structural"}));
}

TEST_F(TeamFixture, FollowsAReplacedStudy) {
    // The page is showing a session of the old study when the replacement comes, so reload() has
    // to drop that selection along with the rows.
    select_session(0);
    auto other = std::make_shared<Study>();
    other->team = {member("Zed", "Lead")};
    auto s = session(9);
    s->attendee_ids = {other->team[0]->id};
    other->sessions = {s};
    ctl->replace_study(other);
    page->reload();
    EXPECT_EQ(page->team->table->rowCount(), 1);
    EXPECT_EQ(page->team->table->item(0, 0)->text(), "Zed");
    select_session(0);
    EXPECT_EQ(texts(page->att), QStringList{"Zed  (Lead)"});
    // A page that still held the old study would add the member there. The counts show it went to
    // the open one: 2 members in the new study, still 3 in the old.
    page->team->add();
    EXPECT_EQ(other->team.size(), 2u);
    EXPECT_EQ(study->team.size(), 3u);
}

// The Add buttons and the Add commands leave the keyboard in the new record's
// first cell to fill: a member's Name, a session's Date.
TEST_F(TeamFixture, AddingPutsTheKeyboardInTheNewRecordsFirstCell) {
    // An editor gets the keyboard focus only in an active window, so the host has to be shown and
    // active before the cases run. Without this, focusWidget() could be null.
    host->resize(900, 700);
    host->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    // The field col is the cell where typing should start. It is 0 for a member and 1 for a
    // session, whose column 0 is the number that adding has already filled.
    struct Case { const char* what; hzn::ui::widgets::ListTable* table; std::function<void()> add; int col; };
    const std::vector<Case> cases = {
        {"member button", page->team, [&] { QTest::mouseClick(page->team->btn_add, Qt::LeftButton); }, 0},
        {"member command", page->team, [&] { page->add_member(); }, 0},
        {"session button", page->sessions, [&] { QTest::mouseClick(page->sessions->btn_add, Qt::LeftButton); }, 1},
        {"session command", page->sessions, [&] { page->add_session(); }, 1},
    };
    for (const auto& c : cases) {
        // The row count before the add is also the index of the new row, as records are appended.
        const int rows = c.table->table->rowCount();
        c.add();
        ASSERT_EQ(c.table->table->rowCount(), rows + 1) << c.what;
        EXPECT_EQ(c.table->table->currentRow(), rows) << c.what;
        EXPECT_EQ(c.table->table->currentColumn(), c.col) << c.what;
        QWidget* ed = QApplication::focusWidget();
        ASSERT_TRUE(ed) << c.what;
        EXPECT_TRUE(c.table->table->isAncestorOf(ed)) << c.what << ": " << ed->metaObject()->className();
        const QString typed = c.col == 0 ? QStringLiteral("Dee") : QStringLiteral("2026-03-02");
        QTest::keyClicks(ed, typed);
        // Return closes the editor, and its text reaches the cell and the record only then.
        QTest::keyClick(ed, Qt::Key_Return);
        QApplication::processEvents();   // the editor commits from the event loop
        EXPECT_EQ(c.table->table->item(rows, c.col)->text(), typed) << c.what;
    }
    // Both ways of adding a member typed the same name, so the last record is the one from the
    // command. Its empty role shows that the keys went into the name cell alone.
    EXPECT_EQ(study->team.back()->name, "Dee");
    EXPECT_EQ(study->team.back()->role, "");
    EXPECT_EQ(study->sessions.back()->date, "2026-03-02");
}

// A new session is the current one, so that what is recorded next carries it.
TEST_F(TeamFixture, ANewSessionIsMadeCurrent) {
    // Starts with another session as the current one, so the check below can pass only if
    // add_session() really changes it.
    ctl->set_session_id(study->sessions[0]->id);
    const int before = host->session_refreshes;
    page->add_session();
    ASSERT_EQ(study->sessions.size(), 3u);
    // The fixture holds sessions 1 and 2, so the new one gets number 3, the number in the status
    // line below.
    EXPECT_EQ(ctl->session_id(), study->sessions.back()->id);
    // The picker was refilled after the session became current.
    EXPECT_GE(host->session_refreshes, before + 2);
    ASSERT_FALSE(host->status_lines.isEmpty());
    EXPECT_EQ(host->status_lines.back(), "Session 3 is the current session");
    // The table's own add (no page command) changes nothing of the sort.
    page->sessions->add();
    // The table's add has made a fourth session by now. Index 2 is still the one that the page's
    // command made current.
    EXPECT_EQ(ctl->session_id(), study->sessions[2]->id);
}

// ======================================================================= documents

struct DocsFixture : ::testing::Test {
    // A test gets a folder of its own here, so the paths it links do not depend on the machine it
    // runs on.
    QTemporaryDir dir;
    Ptr<Study> study = std::make_shared<Study>();
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    DocumentsView* page = nullptr;
    ScriptedPrompter prompts;

    void SetUp() override {
        for (const char* n : {"PID-001", "PID-002", "PFD-001"}) {
            auto d = std::make_shared<Drawing>();
            d->number = n;
            d->title = QStringLiteral("Title ") + n;
            d->revision = "B";
            d->kind = "P&ID";
            study->drawings.push_back(d);
        }
        ctl = std::make_unique<FakeController>(study);
        host = std::make_unique<FakeHost>(ctl.get());
        // Unlike the team page, this one gets just the controller. SetUp neither sets main nor
        // reloads, so tests can look at the page before attach() does both.
        page = new DocumentsView(ctl.get());
        host->add_page("docs", page);
    }
    // The host is set before the reload, so from here on the page's buttons can reach the other
    // pages.
    void attach() {
        page->main = host.get();
        page->reload();
    }
};

TEST_F(DocsFixture, EmptyUntilReloadThenTheRegister) {
    EXPECT_EQ(page->table->table->rowCount(), 0);
    EXPECT_EQ(bar_texts(page->table->bar),
              (QStringList{"Add document", "Delete", "Link file…", "Import P&&IDs (bulk)…", "Mark up"}));
    EXPECT_EQ(headings(page->table), (QStringList{"Number", "Title", "Rev", "Type", "File (optional)"}));
    attach();
    ASSERT_EQ(page->table->table->rowCount(), 3);
    EXPECT_EQ(page->table->table->item(2, 0)->text(), "PFD-001");
    page->table->add();
    ASSERT_EQ(study->drawings.size(), 4u);
    // The new entry starts without a number: unlike assumptions and parked items, a document gets
    // no reference made up for it.
    EXPECT_TRUE(study->drawings.back()->number.isEmpty());
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
}

TEST_F(DocsFixture, TypeChoicesFollowThePickList) {
    attach();
    study->config->lists["drawing_types"] = QStringList{"P&ID", "Datasheet"};
    // The reference is kept while the study is replaced. The choices are worked out at each get()
    // from the study the controller holds at that time, so they change without a reload.
    const auto& col = page->table->columns()[3];
    EXPECT_EQ(col.options.get(), (QStringList{"P&ID", "Datasheet"}));
    auto other = std::make_shared<Study>();
    other->config->lists["drawing_types"] = QStringList{"Only"};
    ctl->replace_study(other);
    EXPECT_EQ(col.options.get(), QStringList{"Only"});
}

TEST_F(DocsFixture, LinkFile) {
    const QString folder = dir.path() + "/project";
    // The folder is created but the PDF files are not: linking stores a path and does not need the
    // file to be there.
    ASSERT_TRUE(QDir().mkpath(folder + "/Drawings"));
    struct Case { QString project; QString study_path; QString chosen; QString stored; };
    // The stored path is relative to the project folder or, when that is empty, to the folder of
    // the study file: "study.zirv" in the project folder turns its "Drawings/a.pdf" into
    // "Drawings/a.pdf". A file outside the folder, or a study with neither path, keeps the full
    // path.
    const std::vector<Case> cases = {
        {folder, "", folder + "/Drawings/PID-001 Rev C.pdf", "Drawings/PID-001 Rev C.pdf"},
        {"", folder + "/study.zirv", folder + "/Drawings/a.pdf", "Drawings/a.pdf"},
        {folder, "", dir.path() + "/elsewhere/b.pdf", dir.path() + "/elsewhere/b.pdf"},
        {"", "", folder + "/Drawings/c.pdf", folder + "/Drawings/c.pdf"},
    };
    attach();
    for (const auto& c : cases) {
        study->project_folder = c.project;
        ctl->set_path(c.study_path);
        page->table->table->setCurrentCell(0, 0);
        // The answer has to be queued before _link() runs, because the file dialog is answered
        // from it during the call.
        prompts.answer(Answer::file(c.chosen));
        const int touches = ctl->touches;
        page->_link();
        // The path is stored with the platform's own separators, so the expected text is converted
        // as well.
        EXPECT_EQ(study->drawings[0]->path, QDir::toNativeSeparators(c.stored)) << c.chosen.toStdString();
        EXPECT_EQ(ctl->touches, touches + 1);
        EXPECT_EQ(page->table->table->item(0, 4)->text(), study->drawings[0]->path);
    }
    // Linking leaves number, title, revision and type alone.
    EXPECT_EQ(study->drawings[0]->number, "PID-001");
    EXPECT_EQ(study->drawings[0]->revision, "B");
    EXPECT_EQ(study->drawings[0]->kind, "P&ID");
    EXPECT_EQ(prompts.shown.back().title, "Link document file");

    // Cancelled: nothing changes, no controller call.
    const QString before = study->drawings[0]->path;
    // A copy of the log, to show that a cancelled dialog adds no call and so does not mark the
    // study as changed.
    const QStringList calls = ctl->calls;
    prompts.answer(Answer::cancel());
    page->_link();
    EXPECT_EQ(study->drawings[0]->path, before);
    EXPECT_EQ(ctl->calls, calls);

    // No current entry: no dialog.
    page->table->table->setCurrentCell(-1, -1);
    // No answer is queued for this call. _link() has to return before it opens the dialog, which
    // the unchanged number of shown prompts confirms.
    const size_t shown = prompts.shown.size();
    page->_link();
    EXPECT_EQ(prompts.shown.size(), shown);
}

TEST_F(DocsFixture, DeleteTakesTheIdOutOfTheNodesOnly) {
    const QString id = study->drawings[1]->id, keep = study->drawings[0]->id;
    auto n1 = node("1", "A"), n2 = node("2", "B"), n3 = node("3", "C");
    // Deleting the second document turns the list of the first node from two ids into one, empties
    // that of the second and leaves the third alone. Without this the nodes would refer to a
    // drawing that is gone.
    n1->drawing_ids = {keep, id};
    n2->drawing_ids = {id};
    n3->drawing_ids = {keep};
    study->nodes = {n1, n2, n3};
    auto mark = std::make_shared<model::NodeMarkup>();
    mark->drawing_id = id;
    study->markups = {mark};
    attach();
    page->table->table->setCurrentCell(1, 0);
    page->table->delete_current();
    ASSERT_EQ(study->drawings.size(), 2u);
    EXPECT_EQ(n1->drawing_ids, QStringList{keep});
    EXPECT_TRUE(n2->drawing_ids.isEmpty());
    EXPECT_EQ(n3->drawing_ids, QStringList{keep});
    EXPECT_EQ(study->markups.size(), 1u);   // until the marks are pruned
    // The clean-up of the nodes is part of the one structural change and adds no call of its own.
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(DocsFixture, MarkUpAndImportReachTheHost) {
    // Without a host window both do nothing.
    page->reload();
    // A row is made current first, so the missing host is the one reason why the two calls below
    // do nothing.
    page->table->table->setCurrentCell(1, 0);
    page->_markup();
    page->_import();
    EXPECT_TRUE(host->went.isEmpty());

    // Built while the study holds three drawings, so row 1 of the picker is PID-002, the same row
    // as in the register.
    auto* markup = new FakeMarkup(*study);
    host->add_page("markup", markup);
    int triggered = 0;
    QAction import_act;
    QObject::connect(&import_act, &QAction::triggered, [&] { ++triggered; });
    // The page has no import of its own. It looks this action up in the host by its key and
    // triggers it, which the counter records.
    host->acts["import_drawings"] = &import_act;
    attach();

    page->table->table->setCurrentCell(1, 0);
    page->_markup();
    EXPECT_EQ(host->went.back(), "markup");
    EXPECT_EQ(markup->dwg->currentIndex(), 1);

    // An entry the picker does not hold leaves the markup page on its drawing.
    page->table->add();
    // The new entry came after the picker was filled, so its id is not found there and the picker
    // must stay on row 1 instead of losing its selection.
    page->_markup();
    EXPECT_EQ(markup->dwg->currentIndex(), 1);

    // No current entry: only the switch.
    page->table->table->setCurrentCell(-1, -1);
    // The host has logged earlier switches in this test, so the check is for exactly one more.
    const int went = host->went.size();
    page->_markup();
    EXPECT_EQ(host->went.size(), went + 1);
    EXPECT_EQ(markup->dwg->currentIndex(), 1);

    bar_button(page->table->bar, "Import P&&IDs (bulk)…")->click();
    EXPECT_EQ(triggered, 1);
    // The host belongs to the fixture and outlives this test's local action, so the pointer to it
    // is taken out before it dangles.
    host->acts.clear();
}

TEST_F(DocsFixture, MarkUpOnAPlaceholderPageOnlySwitches) {
    // A bare QWidget does not implement MarkupCommands, so there is no picker to set. The page has
    // to allow for that and still make the switch.
    host->add_page("markup", new QWidget);
    attach();
    page->table->table->setCurrentCell(0, 0);
    page->_markup();
    EXPECT_EQ(host->went, QStringList{"markup"});
}

// ======================================================================= registers

struct RegistersFixture : ::testing::Test {
    Ptr<Study> study = std::make_shared<Study>();
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    RegistersView* page = nullptr;
    FakeSheet* sheet = nullptr;
    ScriptedPrompter prompts;

    void SetUp() override {
        // This item is parked on a worksheet cell: the target id and the column together name the
        // place to open. The second item has neither, as one typed in by hand would.
        auto parked = std::make_shared<ParkingLotItem>();
        parked->ref = "PL-001";
        parked->text = "Is the relief sized for fire?";
        parked->target_id = "cons-1";
        parked->column = "safeguards";
        parked->location = "Node 1 / 1.1.1.a / Safeguards";
        parked->snapshot = "PSV-101";
        auto by_hand = std::make_shared<ParkingLotItem>();
        by_hand->ref = "PL-002";
        by_hand->text = "Ask operations";
        study->parking_lot = {parked, by_hand};
        ctl = std::make_unique<FakeController>(study);
        host = std::make_unique<FakeHost>(ctl.get());
        sheet = new FakeSheet;
        // The worksheet page is registered with the host here, but edits reach it only after
        // attach() gives the registers page its host.
        host->add_page("worksheet", sheet);
        page = new RegistersView(ctl.get());
        host->add_page("registers", page);
    }
    void attach() {
        page->main = host.get();
        page->reload();
    }
};

TEST_F(RegistersFixture, Columns) {
    EXPECT_EQ(headings(page->asm_), (QStringList{"Ref", "Assumption", "Basis", "Owner", "Date", "Status"}));
    EXPECT_EQ(headings(page->pl), (QStringList{"Ref", "Question / item", "Parked on (double-click to open)",
                                                "Cell said", "Raised by", "Date", "Resolution", "Closed"}));
    const auto& status = page->asm_->columns()[5];
    EXPECT_EQ(status.options.get(), (QStringList{"Open", "Confirmed", "Withdrawn"}));
    // The status is a closed list: a combo that is not editable takes no free text.
    EXPECT_FALSE(status.editable_combo);
    EXPECT_EQ(page->asm_->table->rowCount(), 0);
    attach();
    EXPECT_EQ(page->pl->table->rowCount(), 2);
    // Ref, location and snapshot are read-only.
    for (int c : {0, 2, 3}) EXPECT_FALSE(page->pl->table->item(0, c)->flags() & Qt::ItemIsEditable) << c;
    EXPECT_TRUE(page->pl->table->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(page->pl->table->item(0, 2)->text(), "Node 1 / 1.1.1.a / Safeguards");
}

TEST_F(RegistersFixture, AssumptionReferences) {
    for (int i = 1; i <= 4; ++i) {
        auto a = std::make_shared<Assumption>();
        a->ref = QStringLiteral("ASM-00") + QString::number(i);
        study->assumptions.push_back(a);
    }
    // The counter is set behind the highest reference in use, ASM-004. Counting from it alone
    // would give ASM-003 a second time, so the next number has to be one above the larger of the
    // two: 5.
    study->counters->asm_ = 2;
    attach();
    page->asm_->add();
    ASSERT_EQ(study->assumptions.size(), 5u);
    EXPECT_EQ(study->assumptions.back()->ref, "ASM-005");
    EXPECT_TRUE(study->assumptions.back()->text.isEmpty());
    EXPECT_TRUE(study->assumptions.back()->owner.isEmpty());
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    // Deleting the newest and adding another: the number is not issued again.
    page->asm_->table->setCurrentCell(4, 1);
    // After this the highest reference left is ASM-004, but the counter already stands at 5. That
    // is why the next assumption becomes ASM-006 and ASM-005 is not used again for a different
    // text.
    page->asm_->delete_current();
    page->asm_->add();
    EXPECT_EQ(study->assumptions.back()->ref, "ASM-006");
    EXPECT_EQ(page->asm_->table->rowCount(), 5);
}

TEST_F(RegistersFixture, ParkingLotReferencesAndNoTarget) {
    // The number is padded to three digits but not limited to them: after 999 comes PL-1000.
    study->parking_lot[1]->ref = "PL-999";
    ctl->set_session_id("session-7");
    attach();
    page->pl->add();
    ASSERT_EQ(study->parking_lot.size(), 3u);
    const auto& item = study->parking_lot.back();
    EXPECT_EQ(item->ref, "PL-1000");
    EXPECT_TRUE(item->target_id.isEmpty());
    // A session is current at this point, yet an item added by hand in the table does not take its
    // id.
    EXPECT_TRUE(item->session_id.isEmpty());
    EXPECT_TRUE(item->raised_by.isEmpty());
    EXPECT_TRUE(item->date.isEmpty());
}

TEST_F(RegistersFixture, DoubleClickOpensOnlyAParkedLocation) {
    struct Case { int row, col; bool opens; };
    // Just the location column of an item with a target opens a cell. Row 1 has no target, and row
    // 5 lies beyond the two items, so the row has to be checked before the list is read.
    const std::vector<Case> cases = {{0, 2, true}, {0, 1, false}, {0, 3, false}, {1, 2, false}, {5, 2, false}};
    // Before the host is set nothing happens.
    page->reload();
    page->_open_pl(0, 2);
    EXPECT_TRUE(host->cells.isEmpty());
    attach();
    for (const auto& c : cases) {
        host->cells.clear();
        // Emitting the table's signal tests the connection as well as the handler, and it can
        // carry a row that no real double-click could hit.
        emit page->pl->table->cellDoubleClicked(c.row, c.col);
        // The host logs the target id and the column joined by a slash, both taken from the parked
        // item and not from the clicked text.
        EXPECT_EQ(host->cells, c.opens ? QStringList{"cons-1/safeguards"} : QStringList{}) << c.row << "," << c.col;
    }
}

TEST_F(RegistersFixture, ParkingLotEditsRebuildTheWorksheet) {
    page->reload();
    // Column 7 is the closed mark. The tick is written to the study even though there is no
    // worksheet to rebuild yet.
    page->pl->table->item(0, 7)->setCheckState(Qt::Checked);   // no host yet: reaches nothing
    EXPECT_TRUE(study->parking_lot[0]->closed);
    EXPECT_TRUE(sheet->calls.isEmpty());
    attach();
    page->pl->table->item(0, 7)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(study->parking_lot[0]->closed);
    // The rebuild names no row and no column, so it asks for no particular cell to be selected.
    EXPECT_EQ(sheet->calls, QStringList{"|"});
    page->pl->table->item(1, 1)->setText("Ask maintenance");
    page->pl->add();
    // Three rebuilds since the host was set: the untick, the new text and the added item.
    EXPECT_EQ(sheet->calls.size(), 3);
    // Assumption edits do not rebuild the worksheet.
    page->asm_->add();
    EXPECT_EQ(sheet->calls.size(), 3);
    // The three touches are the tick, the untick and the text; the two structural calls are the
    // added parking item and the added assumption. Rebuilding the worksheet adds none.
    EXPECT_EQ(ctl->calls, (QStringList{"touch", "touch", "touch", "structural", "structural"}));
}

TEST_F(RegistersFixture, FollowsAReplacedStudy) {
    attach();
    auto other = std::make_shared<Study>();
    ctl->replace_study(other);
    page->reload();
    EXPECT_EQ(page->pl->table->rowCount(), 0);
    page->asm_->add();
    EXPECT_EQ(other->assumptions.size(), 1u);
    // Numbering belongs to the study, so the replacement starts again at 1.
    EXPECT_EQ(other->assumptions[0]->ref, "ASM-001");
    EXPECT_TRUE(study->assumptions.empty());
}

// ======================================================================= registration

TEST(SetupPanes, RegisteredPagesAreBuiltWithTheirHost) {
    register_pages();
    FakeController ctl(testkit::build_study());
    FakeHost host(&ctl);
    QStringList keys;
    for (const auto& info : ui::host::registered_pages()) {
        // The registry is shared by the whole program and may hold pages of other modules, so the
        // test picks out its four keys. Their order in the registry is kept and checked below.
        if (!QStringList{"basis", "team", "docs", "registers"}.contains(info.key)) continue;
        keys << info.key;
        // Pages are built through the registered function, which has to pass the host on. The
        // checks on main below would fail if it handed over the controller alone.
        QWidget* w = info.make(&ctl, &host);
        host.add_page(info.key, w);
        auto* page = dynamic_cast<ui::Page*>(w);
        ASSERT_TRUE(page) << info.key.toStdString();
        page->reload();
    }
    EXPECT_EQ(keys, (QStringList{"basis", "team", "docs", "registers"}));
    EXPECT_EQ(dynamic_cast<DocumentsView*>(host.page("docs"))->main, &host);
    EXPECT_EQ(dynamic_cast<RegistersView*>(host.page("registers"))->main, &host);
    EXPECT_EQ(dynamic_cast<TeamView*>(host.page("team"))->main, &host);
    EXPECT_GT(dynamic_cast<TeamView*>(host.page("team"))->team->table->rowCount(), 0);
    EXPECT_TRUE(ctl.calls.isEmpty());

    // The command centre's add commands, through the pages' interfaces.
    auto s = ctl.study();
    // The built study already holds records, so the sizes are noted first and each add is checked
    // as one more.
    const size_t team = s->team.size(), sessions = s->sessions.size(), drawings = s->drawings.size();
    const size_t assumptions = s->assumptions.size(), parked = s->parking_lot.size();
    // A cast from the widget to the interface beside it. It gives null when the page does not
    // implement the commands, hence the ASSERT before the first use.
    auto* t = dynamic_cast<ui::TeamCommands*>(host.page("team"));
    auto* d = dynamic_cast<ui::DocumentsCommands*>(host.page("docs"));
    auto* r = dynamic_cast<ui::RegistersCommands*>(host.page("registers"));
    ASSERT_TRUE(t && d && r);
    t->add_member();
    t->add_session();
    d->add_drawing();
    r->add_assumption();
    r->add_parking_item();
    EXPECT_EQ(s->team.size(), team + 1);
    EXPECT_EQ(s->sessions.size(), sessions + 1);
    EXPECT_EQ(s->drawings.size(), drawings + 1);
    EXPECT_EQ(s->assumptions.size(), assumptions + 1);
    EXPECT_EQ(s->parking_lot.size(), parked + 1);
    // One structural call for each of the five adds. Making the new session current is not a
    // structural change and adds none.
    EXPECT_EQ(ctl.structurals, 5);
    // The new session's edit, then the new session made current.
    EXPECT_EQ(host.session_refreshes, 2);
}
