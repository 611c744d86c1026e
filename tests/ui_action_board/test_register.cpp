// The action register page: filters, stage texts and colours, the summary
// line, deleting, the read-only table helpers, selection and double-clicks.
#include "fixture.h"

#include "hzn/study.h"
#include "hzn/ui/verification_panel.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>

using namespace abtest;

namespace {

// The request gets only a date 60 days ahead and no decision, which is what the filter and the
// stage texts below count as waiting. The record's list and the caller share it, and the change is
// made straight on the record, so the register shows it at its next fill.
Ptr<hzn::model::ExtensionRequest> pending(Recommendation& r) {
    auto x = std::make_shared<hzn::model::ExtensionRequest>();
    x->requested_date = in_days(60);
    r.extensions.push_back(x);
    return x;
}

// Due dates are counted from today, so each action stays on its side of a limit whatever day the
// tests run. The tests name actions by their index here; changing one entry moves the expected
// lists of several tests.
struct Register : BoardFixture {
    // Eight actions, one of every kind the filters tell apart.
    void SetUp() override {
        BoardFixture::SetUp();
        while (study->recommendations.size() < 8) hzn::study::add_recommendation(*study, "more");
        // Writes the fields directly, past the controller, so no undo step is taken and no view is
        // told.
        auto set = [&](int i, QString stage, QString due, QString status = "Open") {
            rec(i).stage = stage;
            rec(i).due_date = due;
            rec(i).status = status;
        };
        set(0, "", in_days(0));                          // not issued, due today
        set(1, "Issued", in_days(30));                   // due in exactly 30 days
        set(2, "Accepted", in_days(31));                 // due in 31 days
        set(3, "Issued", in_days(-3));                   // overdue
        set(4, "Closed", in_days(-10), "Closed");        // closed
        set(5, "Closure requested", in_days(5));         // awaiting a closure decision
        set(6, "", in_days(3), "Closed");                // closed without a stage
        set(7, "", "");                                  // no due date
        // The register was filled before the fields were set, so it has to read the actions again.
        view->reload();
    }
    // Reads the records the table holds, not its cell texts, and keeps their order, so a
    // comparison with refs() also checks the row order.
    QStringList shown() const {
        QStringList out;
        for (const auto& r : view->table->items()) out << r.as<Recommendation>()->ref;
        return out;
    }
    // The refs come in the order asked for, so a list of indexes must follow the study's order to
    // match shown().
    QStringList refs(std::initializer_list<int> is) const {
        QStringList out;
        for (int i : is) out << rec(i).ref;
        return out;
    }
};

TEST_F(Register, SevenFiltersKeepWhatTheyName) {
    ASSERT_EQ(AB::FILTERS, QStringList({"All", "Open (not closed)", "Not issued", "Overdue", "Due in 30 days",
                                        "Awaiting approval", "Closed"}));
    // The edges: "Due in 30 days" keeps day 0, day 30 and day 5, but drops day 31, the overdue
    // action and action 6, which is due in 3 days but closed. "Overdue" leaves out action 4, 10
    // days late but closed. "Not issued" leaves out action 6, which has no stage but a closed
    // status.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"All", refs({0, 1, 2, 3, 4, 5, 6, 7})},
        {"Open (not closed)", refs({0, 1, 2, 3, 5, 7})},
        {"Not issued", refs({0, 7})},
        {"Overdue", refs({3})},
        {"Due in 30 days", refs({0, 1, 5})},
        {"Awaiting approval", refs({5})},
        {"Closed", refs({4, 6})},
    };
    for (const auto& [name, expected] : cases) {
        view->filter->setCurrentText(name);
        EXPECT_EQ(shown(), expected) << name.toStdString();
        // Only under "All" does the table work on the study's own list, so only there can a new
        // action be added.
        EXPECT_EQ(view->table->btn_add->isEnabled(), name == "All") << name.toStdString();
    }
    // A pending extension request also waits for approval.
    pending(rec(2));
    // The loop ended on "Closed", so this is a real change of the combo box and fills the table
    // again. Setting the text it already has would send no signal and leave the old rows. Action 2
    // comes before 5 because the study's order is kept.
    view->filter->setCurrentText("Awaiting approval");
    EXPECT_EQ(shown(), refs({2, 5}));
}

TEST_F(Register, AddUnderAllAppendsAndDeleteLeavesAFilteredCopy) {
    // Leaving "All" and coming back must hand the table the study's own list again, or the action
    // added below would land in a copy and the study would stay at 8.
    view->filter->setCurrentText("Open (not closed)");
    view->filter->setCurrentText("All");
    ASSERT_TRUE(view->table->btn_add->isEnabled());
    ctl.set_session_id("S1");
    view->table->add();
    ASSERT_EQ(study->recommendations.size(), 9u);
    EXPECT_EQ(study->recommendations.back()->session_id, "S1");
    EXPECT_EQ(shown().back(), study->recommendations.back()->ref);
    EXPECT_EQ(shown().size(), 9);

    // Under a filter the table holds a copy: a deleted record leaves it too.
    view->filter->setCurrentText("Not issued");
    // The ref is copied before the delete, because index 7 then stands for the action added above.
    const QString gone = rec(7).ref;
    const auto links = hzn::study::rec_links(*study, rec(7).id);
    // The question comes for a linked action, so an answer is laid ready only when there are
    // links.
    if (!links.isEmpty()) prompts.answer(Answer::yes());
    // "Not issued" lists actions 0 and 7, so row 1 is action 7.
    view->table->table->setCurrentCell(1, 0);
    view->table->delete_current();
    EXPECT_FALSE(shown().contains(gone));
    for (const auto& r : study->recommendations) EXPECT_NE(r->ref, gone);
}

TEST_F(Register, StageTextAndColour) {
    auto& overdue = rec(3);
    pending(overdue);
    EXPECT_EQ(view->_stage_text(overdue), A::stage_label(overdue) + " · 3 d overdue · new date asked");
    // Overdue wins over a waiting request: the text names both, but the colour stays the red of an
    // overdue action. Action 1, asked for a new date but not late, turns amber below.
    EXPECT_EQ(view->_stage_color(overdue), "#f6c2bf");
    EXPECT_EQ(view->_stage_color(rec(4)), "#c7ecc7");
    EXPECT_EQ(view->_stage_color(rec(5)), "#fde68a");
    EXPECT_EQ(view->_stage_text(rec(5)), A::stage_label(rec(5)));
    pending(rec(1));
    EXPECT_EQ(view->_stage_color(rec(1)), "#fde68a");
    EXPECT_EQ(view->_stage_text(rec(1)), A::stage_label(rec(1)) + " · new date asked");
    // Accepted, due in 31 days and with no request waiting, so nothing calls for a colour.
    EXPECT_EQ(view->_stage_color(rec(2)), "");
}

TEST_F(Register, SummaryLineTellsWhetherPowerAutomateIsSetUp) {
    // The figures come from the same progress count the page can be checked against, so the test
    // fixes the wording and order of the line. The 1 awaiting approval is action 5, and the three
    // spaces at the end belong to the text.
    const json p = A::study_progress(*study);
    const QString start = QString::number(p["actions"].get<int>()) + " actions · " +
                          QString::number(p["actions_open"].get<int>()) + " open · " +
                          QString::number(p["actions_overdue"].get<int>()) + " overdue · " +
                          QString::number(p["closure_pct"].get<int>()) + " % closed · awaiting approval: 1   ";
    EXPECT_EQ(view->summary->text(), start + "· Power Automate: not set up");
    EXPECT_EQ(view->summary->objectName(), "muted");
    // A folder path alone switches the wording to connected; the line is then rewritten without a
    // reload of the table.
    study->workflow->exchange_folder = tmp.path();
    view->_summary();
    EXPECT_EQ(view->summary->text(), start + "· Power Automate: connected");

    study->recommendations.clear();
    study->workflow->exchange_folder.clear();
    // An empty register must still give a whole summary line, with zero counts.
    view->reload();
    EXPECT_EQ(view->table->table->rowCount(), 0);
    EXPECT_TRUE(view->summary->text().startsWith("0 actions · 0 open"));
    EXPECT_TRUE(view->summary->text().endsWith("· Power Automate: not set up"));
}

TEST_F(Register, CellsAndColoursOfTheComputedColumns) {
    ASSERT_EQ(view->table->columns().size(), 15u);
    QStringList heads;
    for (const auto& c : view->table->columns()) heads << c.heading;
    EXPECT_EQ(heads, QStringList({"Rec. No.", "Recommendation", "Scenario references", "Owner", "Owner e-mail", "Due",
                                  "Revised due", "Stage", "Mitigated risk", "Residual risk", "Priority", "Status",
                                  "Verification", "Verified by", "Verification date"}));
    rec(0).verification = "Verified";
    // A verification outside the known ones is still shown as it is stored.
    rec(1).verification = "Odd";
    view->reload();
    auto* t = view->table->table;
    // Column numbers count from 0 in the headings above: 2 is the scenario references, 7 the
    // stage, 10 the priority and 12 the verification. Rows match the study's indexes because no
    // filter is set.
    EXPECT_EQ(t->item(0, 0)->text(), rec(0).ref);
    EXPECT_EQ(t->item(0, 2)->text(), hzn::study::rec_scenarios(*study, rec(0).id).join("\n"));
    EXPECT_EQ(t->item(0, 12)->background().color().name(), "#c7ecc7");
    EXPECT_EQ(t->item(1, 12)->text(), "Odd");
    EXPECT_EQ(t->item(3, 7)->background().color().name(), "#f6c2bf");
    const QString prio = hzn::study::rec_priority(*study, rec(0));
    EXPECT_EQ(t->item(0, 10)->text(), prio);
    if (!prio.isEmpty()) EXPECT_FALSE(view->_prio_color(rec(0)).isEmpty());
    // A priority the page does not know gets an empty colour, not an error.
    rec(0).priority = "Whatever";
    EXPECT_EQ(view->_prio_color(rec(0)), "");
}

TEST_F(Register, DeletingALinkedActionAsksFirst) {
    // build_study links its recommendations to rows.
    auto r = ptr(0);
    ASSERT_FALSE(hzn::study::rec_links(*study, r->id).isEmpty());
    prompts.answer(Answer::no());
    view->_delete(hzn::ui::widgets::AnyRecord(r));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Delete action");
    EXPECT_EQ(prompts.shown[0].text, r->ref + " is linked from the worksheet/LOPA or already issued. Delete it? "
                                              "Consider setting status 'Superseded' instead.");
    // After No the action is still the same object in the same place.
    EXPECT_EQ(study->recommendations[0], r);

    prompts.answer(Answer::yes());
    view->_delete(hzn::ui::widgets::AnyRecord(r));
    EXPECT_NE(study->recommendations[0], r);
    // The delete also takes the action out of the worksheet rows that linked it. r still holds the
    // removed action, so its id can be read here.
    EXPECT_TRUE(hzn::study::rec_rows(*study, r->id).empty());

    // Never issued and linked nowhere: no question.
    auto lone = hzn::study::add_recommendation(*study, "lone");
    // Forgets the two questions asked above, so the check that follows sees only this delete.
    prompts.clear();
    view->_delete(hzn::ui::widgets::AnyRecord(lone));
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(study->recommendations.back()->text, "more");
}

TEST(ReadOnlyTables, WidthsValuesAndOnlyHexColours) {
    // The table has no parent, so the test owns it. Two widths are given for three columns, and a
    // width of 0 leaves the column at Qt's default, which the plain table below supplies for
    // comparison.
    std::unique_ptr<QTableWidget> t(AB::_table({"A", "B", "C"}, {100, 0}));
    QTableWidget ref(0, 3);
    EXPECT_EQ(t->columnWidth(0), 100);
    EXPECT_EQ(t->columnWidth(1), ref.columnWidth(1));
    EXPECT_TRUE(t->horizontalHeader()->stretchLastSection());
    EXPECT_FALSE(t->verticalHeader()->isVisible() && !t->verticalHeader()->isHidden());
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);

    // A null value becomes an empty text, and numbers are written in their short form: 0.1 stays
    // 0.1 and 1e-5 reads 1e-05.
    AB::Cells rows = {{json(), json(3), json(0.1)}, {json("x"), json(-2), json(1e-5)}};
    AB::_fill(t.get(), rows);
    EXPECT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->item(0, 0)->text(), "");
    EXPECT_EQ(t->item(0, 1)->text(), "3");
    EXPECT_EQ(t->item(0, 2)->text(), "0.1");
    EXPECT_EQ(t->item(1, 2)->text(), "1e-05");
    EXPECT_EQ(t->item(0, 1)->background().style(), Qt::NoBrush);

    AB::CellColours colours = {{{0, 1}, "#fde68a"}, {{1, 0}, "red"}, {{1, 1}, "#12345"}};
    // A second fill replaces the rows, from two down to one. Colours are keyed by row and column,
    // and a cell without an entry keeps no brush.
    AB::_fill(t.get(), {{json(1), json(2), json(3)}}, &colours);
    EXPECT_EQ(t->rowCount(), 1);
    EXPECT_EQ(t->item(0, 1)->background().color().name(), "#fde68a");
    EXPECT_EQ(t->item(0, 0)->background().style(), Qt::NoBrush);
}

TEST(ReadOnlyTables, TimeStampsToTheMinuteAndReasons) {
    EXPECT_EQ(hzn::model::to_minute("2026-03-01T09:15:42.123+00:00"), "2026-03-01 09:15");
    EXPECT_EQ(hzn::model::to_minute(""), "");
    EXPECT_EQ(AB::_reason("REC-001: owner e-mail missing"), "owner e-mail missing");
    // Only the part up to the first colon and space is cut, so a reason with a colon of its own
    // stays whole.
    EXPECT_EQ(AB::_reason("REC-001: due: not a date"), "due: not a date");
    EXPECT_EQ(AB::_reason("nothing to cut"), "nothing to cut");
}

TEST(Me, EnvironmentFirstThenTheAccountDatabase) {
    // The environment belongs to the whole process, so the values are kept and put back at the end
    // for the tests that run after this one.
    const QByteArray saved[4] = {qgetenv("LOGNAME"), qgetenv("USER"), qgetenv("LNAME"), qgetenv("USERNAME")};
    const char* names[4] = {"LOGNAME", "USER", "LNAME", "USERNAME"};
    for (auto* n : names) qunsetenv(n);
    qputenv("LNAME", "third");
    qputenv("USERNAME", "fourth");
    EXPECT_EQ(AB::me(), "third");
    // A variable set to an empty text is passed over: LOGNAME comes first but is empty, so USER
    // answers, ahead of LNAME, which is still set.
    qputenv("LOGNAME", "");
    qputenv("USER", "second");
    EXPECT_EQ(AB::me(), "second");
    for (auto* n : names) qunsetenv(n);
    EXPECT_EQ(AB::me(), AB::ActionDialog::_me());   // the account database's name, or ""
    // A null value means the variable was not set before, and it stays unset.
    for (int i = 0; i < 4; ++i)
        if (!saved[i].isNull()) qputenv(names[i], saved[i]);
}

TEST_F(Register, SelectShowsEveryActionAgain) {
    view->filter->setCurrentText("Overdue");
    // Action 1 is not overdue, so it has no row under this filter and can become current only once
    // "All" is back.
    view->select(ptr(1));
    EXPECT_EQ(view->filter->currentText(), "All");
    EXPECT_EQ(view->table->current().as<Recommendation>(), ptr(1));
    // An action that is in no study still brings the filter back to "All", but does not become the
    // current one.
    auto stranger = std::make_shared<Recommendation>();
    view->filter->setCurrentText("Closed");
    view->table->table->clearSelection();
    view->select(stranger);
    EXPECT_EQ(view->filter->currentText(), "All");
    EXPECT_NE(view->table->current().as<Recommendation>(), stranger);
    EXPECT_TRUE(view->select_id(rec(2).id));
    EXPECT_EQ(view->table->current().as<Recommendation>(), ptr(2));
}

TEST_F(Register, DoubleClickOpensTheRecordOnTheRightTab) {
    // Finds a column by its key, so the test does not depend on the column order.
    auto col = [&](const QString& key) {
        const auto& cs = view->table->columns();
        for (size_t i = 0; i < cs.size(); ++i)
            if (cs[i].attr == key) return int(i);
        return -1;
    };
    view->select(ptr(2));
    QString tab;
    // Lays ready one answer for one dialog, so it is called before each double-click that should
    // open one. The dialog's tab is read while it is open, as the answer closes it.
    auto capture = [&] {
        prompts.answer(Answer::with_dialog([&](QDialog* d) {
            tab = static_cast<AB::ActionDialog*>(d)->tabs->tabText(
                static_cast<AB::ActionDialog*>(d)->tabs->currentIndex());
            EXPECT_EQ(static_cast<AB::ActionDialog*>(d)->rec, ptr(2));
            return int(QDialog::Rejected);
        }));
    };
    capture();
    // Row 0 is passed but the dialog must hold action 2: the current record counts, not the row
    // number.
    view->_dbl(0, col("_vby"));
    EXPECT_EQ(tab, "Verification");
    capture();
    view->_dbl(0, col("_stage"));
    EXPECT_EQ(tab, "Action");
    prompts.clear();
    // The owner is edited in its cell, so no dialog opens.
    view->_dbl(0, col("responsible"));
    EXPECT_TRUE(prompts.shown.empty());

    view->table->table->clearSelection();
    // Clearing the selection leaves the current cell where it was, and the page would still find
    // an action there.
    view->table->table->setCurrentCell(-1, -1);
    EXPECT_FALSE(view->open_details());
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Action");
    EXPECT_EQ(prompts.shown[0].text, "Select an action first.");
}

TEST_F(Register, AClosedActionStaysListedUntilTheNextReload) {
    view->filter->setCurrentText("Open (not closed)");
    // Closes the action while its dialog is open. It no longer passes the filter, but the list was
    // picked at the last fill, so the row stays until reload() picks again.
    prompts.answer(Answer::with_dialog([&](QDialog*) {
        rec(5).stage = "Closed";
        rec(5).status = "Closed";
        return int(QDialog::Rejected);
    }));
    view->open_details(ptr(5));
    EXPECT_TRUE(shown().contains(rec(5).ref));
    view->reload();
    EXPECT_FALSE(shown().contains(rec(5).ref));
}

TEST_F(Register, StatusIsEditedThroughOneEditorAndStoredAsBefore) {
    QTableWidget* t = view->table->table;
    int status = -1;
    for (size_t i = 0; i < view->table->columns().size(); ++i)
        if (view->table->columns()[i].attr == "status") status = int(i);
    ASSERT_GE(status, 0);
    // No cell carries a widget of its own; the combo box exists only while a cell is edited.
    for (int r = 0; r < t->rowCount(); ++r) ASSERT_EQ(t->cellWidget(r, status), nullptr);
    EXPECT_EQ(t->item(3, status)->text(), "Open");
    host.show();
    // Keys and clicks need a window that is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QModelIndex cell = t->model()->index(3, status);
    auto editor = [&] { return qobject_cast<QComboBox*>(t->indexWidget(cell)); };

    struct Case {
        const char* name;
        bool keyboard;       // F2 on the current cell, else a double-click
        const char* pick;    // what is picked in the editor
        const char* stored;  // the status afterwards
        int steps;           // undo steps taken
    };
    // The cases run in order on one action, each from the status the last one left: the third
    // picks the "Completed" stored by the second, and the fourth falls back to it. Their steps add
    // up to 2, the number of undos at the end.
    const Case cases[] = {
        {"keyboard, another status", true, "In progress", "In progress", 1},
        {"double-click, another status", false, "Completed", "Completed", 1},
        {"the same status again", true, "Completed", "Completed", 0},
        {"a text outside the list is refused", false, "Bogus", "Completed", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t->setCurrentCell(3, status);
        if (c.keyboard) {
            t->setFocus();
            QTest::keyClick(t, Qt::Key_F2);
        } else {
            const QRect r = t->visualRect(cell);
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
            QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, r.center());
        }
        QComboBox* cb = editor();
        ASSERT_NE(cb, nullptr);
        EXPECT_FALSE(cb->isEditable());
        EXPECT_EQ(cb->currentText(), t->item(3, status)->text());
        QStringList entries;
        for (int i = 0; i < cb->count(); ++i) entries << cb->itemText(i);
        EXPECT_EQ(entries, QStringList{""} + hzn::model::REC_STATUSES);
        const int touches = ctl.touches;
        const auto before = ctl.can_undo();
        // Without this entry findText() gives -1, which would empty the box instead of picking a
        // text the model must refuse.
        if (cb->findText(c.pick) < 0) cb->addItem(c.pick);   // a stale entry the list no longer has
        // The pick alone stores the status, before Return is pressed. Picking the entry already
        // shown changes no index, so it takes no undo step.
        cb->setCurrentIndex(cb->findText(c.pick));
        EXPECT_EQ(rec(3).status, c.stored);
        EXPECT_EQ(ctl.touches - touches, c.steps);
        EXPECT_EQ(t->item(3, status)->text(), c.stored);
        EXPECT_EQ(cb->currentText(), c.stored);   // a refused pick shows the stored value again
        if (c.steps) EXPECT_TRUE(ctl.can_undo());
        else EXPECT_EQ(ctl.can_undo(), before);
        QTest::keyClick(cb, Qt::Key_Return);
        QCoreApplication::processEvents();   // the view closes its editor from the event loop
        EXPECT_EQ(editor(), nullptr);        // the one editor closes
    }
    // Undo takes the two edits back, one at a time.
    ctl.undo();
    // Undo puts another study object in place, so the status is read from the controller's study
    // and not from the fixture's. The first undo takes "Completed" back to "In progress", the
    // second back to "Open".
    EXPECT_EQ(ctl.study()->recommendations[3]->status, "In progress");
    ctl.undo();
    EXPECT_EQ(ctl.study()->recommendations[3]->status, "Open");
    // The refused text was turned down without a message.
    EXPECT_TRUE(prompts.shown.empty());
}

}  // namespace
