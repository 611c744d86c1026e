// Shared page widgets: parse_float, Form, ListTable, heading and flow_row.
#include "core/errors.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/widgets.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeySequence>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>

using namespace hzn::ui::widgets;
using hzn::model::Node;
using hzn::model::TeamMember;
using hzn::testing::FakeController;
using hzn::testing::Answer;
using hzn::testing::ScriptedPrompter;

namespace {

// ---------------------------------------------------------------- parse_float

TEST(ParseFloat, ReadsNumbersAndRefusesTheRest) {
    // A blank text is a valid answer, nullopt, and not an error. Refusals come as an exception, so
    // they can't be rows of this table and have their own loop below.
    struct Case { const char* text; std::optional<double> want; };
    const std::vector<Case> ok = {
        {"", std::nullopt}, {"   ", std::nullopt}, {"0", 0.0}, {" 2.5 ", 2.5}, {"-3", -3.0},
        {"1e-4", 1e-4}, {"1E+06", 1e6}, {".5", 0.5},
    };
    // The comparison is exact, with no tolerance: "1e-4" must give the same double as the literal
    // 1e-4. Blanks around a number are dropped, so " 2.5 " reads as 2.5.
    for (const auto& c : ok) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_float(c.text), c.want);
    }
    // Several of these are texts that a C-style parser such as strtod would take in whole or in
    // part: "nan", "inf" and "0x10" as values, "1,5" as 1 and "2 3" as 2. The whole text must be
    // one finite decimal number, and a comma is no decimal point.
    for (const char* bad : {"abc", "1,5", "nan", "inf", "-inf", "1e", "2 3", "0x10"}) {
        SCOPED_TRACE(bad);
        try {
            parse_float(bad);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // texts are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const hzn::InvalidValue& e) {
            // The message quotes the text as it was entered. The table shows this same message in
            // its warning when a cell is refused.
            EXPECT_EQ(e.message(), QString("'") + bad + "' is not a number.");
        }
    }
}

// ---------------------------------------------------------------- Form

class FormTest : public ::testing::Test {
protected:
    // Declared before the form, which keeps to this order for its lifetime: members are built top
    // down and destroyed bottom up, so the controller exists before the form gets its address and
    // outlasts it.
    FakeController ctl;
    Form form{&ctl};
};

TEST_F(FormTest, AnEditWritesTheFieldThenTouchesThenEmits) {
    auto node = std::make_shared<Node>();
    node->name = "Feed";
    QLineEdit* name = form.line("name", "Name");
    form.bind(AnyRecord(node));
    EXPECT_EQ(name->text(), "Feed");
    EXPECT_EQ(ctl.touches, 0);   // binding writes nothing

    // Both handlers log into one list, so the sequence between the two signals can be checked. The
    // first also logs the name at that moment: "touch:Feeds" rather than "touch:Feed" shows that
    // the record was written before the controller spoke up.
    std::vector<QString> order;
    QObject::connect(&ctl, &hzn::ui::Controller::changed, [&] { order.push_back("touch:" + node->name); });
    QObject::connect(&form, &Form::edited, [&](const QString& key) { order.push_back("edited:" + key); });
    name->setFocus();
    QTest::keyClicks(name, "s");
    EXPECT_EQ(node->name, "Feeds");
    // A fatal check, because the next lines index the list and would read past its end if a signal
    // were missing.
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "touch:Feeds");
    EXPECT_EQ(order[1], "edited:name");
}

// One record is driven through a multi-line text, a combo box and a number field. The keys given
// to the form are the names of the record's fields, and the same bound object must show each new
// value without a save step.
TEST_F(FormTest, EveryFieldKindWritesItsValueInPlace) {
    auto m = std::make_shared<TeamMember>();
    m->role = "Chair";
    auto* text = form.text("company", "Company", 40);
    auto* combo = form.combo("role", "Role", QStringList{"Chair", "Scribe"}, false);
    auto* years = form.line("experience_years", "Years");
    form.bind(AnyRecord(m));
    EXPECT_EQ(combo->currentText(), "Chair");

    // No focus or key press is needed here: setting the text from code raises the same change
    // signal as typing does, and the form writes on that.
    text->setPlainText("ACME");
    EXPECT_EQ(m->company, "ACME");
    combo->setCurrentText("Scribe");
    EXPECT_EQ(m->role, "Scribe");
    years->setFocus();
    QTest::keyClicks(years, "12.5");
    EXPECT_EQ(m->experience_years, 12.5);
    // With everything selected, the next key replaces "12.5", so the field holds just "x".
    years->selectAll();
    // Taken after the typing, since entering "12.5" is four key presses and can count as more than
    // one edit. From here on the counts are relative to this value.
    const int touches = ctl.touches;
    QTest::keyClicks(years, "x");   // not a number: the record keeps its value, nothing is reported
    EXPECT_EQ(m->experience_years, 12.5);
    EXPECT_EQ(ctl.touches, touches);
    years->selectAll();
    // The refused "x" is still in the field although the record holds 12.5. Removing it leaves a
    // blank text, which is stored as no value, not as 0, and counts as one edit.
    QTest::keyClick(years, Qt::Key_Backspace);
    EXPECT_EQ(m->experience_years, std::nullopt);
    EXPECT_EQ(ctl.touches, touches + 1);
}

TEST_F(FormTest, TheFieldsOwnUndoAndRedoReachTheRecord) {
    auto node = std::make_shared<Node>();
    node->name = "Feed";
    QLineEdit* name = form.line("name", "Name");
    form.bind(AnyRecord(node));
    name->setFocus();
    // Moves the cursor behind "Feed" without selecting anything, so the typed text is appended
    // instead of replacing the name.
    name->end(false);
    QTest::keyClicks(name, " drum");
    ASSERT_EQ(node->name, "Feed drum");
    const int touches = ctl.touches;
    // QLineEdit joins consecutive typed characters into one undo step, so a single Ctrl+Z takes
    // back the whole " drum". The record has to follow, or the field and the record would
    // disagree.
    QTest::keyClick(name, Qt::Key_Z, Qt::ControlModifier);   // the field's own undo
    EXPECT_EQ(name->text(), "Feed");
    EXPECT_EQ(node->name, "Feed");
    // Only a rise is required, because the test does not fix how many touches one undo makes.
    EXPECT_GT(ctl.touches, touches);
    // Called directly, as the key for redo differs between platforms.
    name->redo();
    EXPECT_EQ(node->name, "Feed drum");
}

TEST_F(FormTest, CheckAndRankWriteFlagsAndRanks) {
    auto q = std::make_shared<hzn::model::Consequence>();
    q->severity = 2;
    auto* loc = form.check("loss_of_containment", "LOC");
    // Each choice pairs the stored value with its label. The record receives the first part, never
    // the label, and the null entry stands for an unranked consequence.
    auto* sev = form.rank("severity", "Severity", [] {
        return std::vector<std::pair<hzn::json, QString>>{{nullptr, ""}, {1, "1: Minor"}, {2, "2: Serious"}};
    });
    form.bind(AnyRecord(q));
    EXPECT_EQ(sev->currentText(), "2: Serious");
    loc->setChecked(true);
    EXPECT_TRUE(q->loss_of_containment);
    // Index 1 is the pair {1, "1: Minor"}, so severity goes from 2 to 1. Index 0 below is the null
    // pair and clears the optional rather than storing 0.
    sev->setCurrentIndex(1);
    EXPECT_EQ(q->severity, 1);
    sev->setCurrentIndex(0);
    EXPECT_EQ(q->severity, std::nullopt);
}

// An edit of a field whose report is refused stays inside the field's
// handler: the warning titled "Not accepted" and the status line say why,
// for every kind of field.
TEST_F(FormTest, ARefusedEditIsShownAndNeverLeavesTheHandler) {
    auto q = std::make_shared<hzn::model::Consequence>();
    // It is passed to neither the form nor the controller, yet it records the warnings they raise,
    // so it must exist before the first edit is made.
    ScriptedPrompter prompts;
    auto* text = form.line("text", "Text");
    auto* loc = form.check("loss_of_containment", "LOC");
    auto* sev = form.rank("severity", "Severity", [] {
        return std::vector<std::pair<hzn::json, QString>>{{nullptr, ""}, {1, "1: Minor"}};
    });
    form.bind(AnyRecord(q));
    const QString why = QStringLiteral("The study is open read-only.");
    // Set after the bind, so that the refusal can only concern the edits below.
    ctl.fail_edit = why;
    // Each edit has to change what its widget shows, since Qt sends no change signal for a value
    // that is already set. The record is fresh, so the text is blank, the box unchecked and the
    // rank on its null entry.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"line", [&] { text->setText("Overfill"); }},
        {"check", [&] { loc->setChecked(true); }},
        {"rank", [&] { sev->setCurrentIndex(1); }},
    };
    for (const auto& [kind, edit] : edits) {
        SCOPED_TRACE(kind);
        // Both logs are emptied for each kind. Otherwise the second pass would find two warnings
        // and two status lines, and the exact counts below would fail.
        prompts.clear();
        ctl.statuses.clear();
        edit();
        const auto warnings = prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << prompts.log().toStdString();
        EXPECT_EQ(warnings[0].title, "Not accepted");
        EXPECT_EQ(warnings[0].text, why);
        EXPECT_EQ(ctl.statuses, QStringList{why});
    }
}

TEST_F(FormTest, ChoicesAreAskedAgainAtEachBindAndBindNoneEmpties) {
    QStringList options = {"A"};
    // The lambda reads the options by reference each time it is called. They hold only "A" now and
    // grow before the bind: a box filled once at creation would have two entries, not the three
    // expected below.
    auto* cb = form.combo("status", "Status", [&] { return options; }, true);
    auto n1 = std::make_shared<Node>();
    n1->status = "B";
    options = {"A", "B"};
    form.bind(AnyRecord(n1));
    EXPECT_EQ(cb->count(), 3);   // empty entry and both options
    EXPECT_EQ(cb->currentText(), "B");
    // An empty record unbinds the form. The box is disabled, but code can still change its text,
    // which is what the next steps rely on.
    form.bind(AnyRecord());
    EXPECT_FALSE(cb->isEnabled());
    // If the form still held on to the previous record, this would overwrite the "B" in n1.
    cb->setCurrentText("A");     // an unbound form writes nothing
    EXPECT_EQ(n1->status, "B");
    EXPECT_EQ(ctl.touches, 0);
}

// ---------------------------------------------------------------- ListTable

class ListTableTest : public ::testing::Test {
protected:
    // Each test starts with Ann in row 0 and Bob in row 1, both without years. Tests that need
    // another order or a third member add it themselves.
    void SetUp() override {
        for (const char* n : {"Ann", "Bob"}) {
            auto m = std::make_shared<TeamMember>();
            m->name = n;
            team->push_back(m);
        }
    }
    // The tests address these columns by position: 0 is the stored name, 1 the years with a check,
    // 2 a label worked out from the name. The label has a getter and no setter, so it can't be
    // edited.
    std::vector<Col> cols() {
        return {Col("name", "Name"),
                Col("experience_years", "Years", "float", {},
                    {.check = [](const hzn::json& v) -> std::optional<QString> {
                        // The type is tested first, so the value is read as a double only when it
                        // is a number; anything else passes this check. Zero is accepted, as only
                        // values below it are refused.
                        if (v.is_number() && v.get<double>() < 0) return QString("years cannot be negative");
                        return std::nullopt;
                    }}),
                Col("label", "Label", "computed", {},
                    {.getter = [](const AnyRecord& r) { return r.as<TeamMember>()->name.toUpper(); }})};
    }
    FakeController ctl;
    ScriptedPrompter prompts;
    // Shared with the table instead of copied into it, so the tests can read through this pointer
    // what an edit in a cell has done.
    std::shared_ptr<hzn::model::List<TeamMember>> team = std::make_shared<hzn::model::List<TeamMember>>();
};

TEST_F(ListTableTest, ShowsTheBoundListAndEditsItInPlace) {
    ListTable t(&ctl, cols(), factory_of<TeamMember>());
    t.set_items(team);
    ASSERT_EQ(t.table->rowCount(), 2);
    EXPECT_EQ(t.table->item(1, 0)->text(), "Bob");
    EXPECT_EQ(t.table->item(1, 2)->text(), "BOB");
    // Attached after the list is set, so it counts only the edits that follow.
    QSignalSpy edited(&t, &ListTable::edited);

    // Changing the item from code raises the table's item-changed signal, as a finished edit by
    // the user does, so it takes the same path into the record.
    t.table->item(1, 0)->setText("Bea");
    EXPECT_EQ((*team)[1]->name, "Bea");
    EXPECT_EQ(t.table->item(1, 2)->text(), "BEA");   // computed cell follows
    t.table->item(0, 1)->setText("7");
    EXPECT_EQ((*team)[0]->experience_years, 7.0);
    // Two edits give exactly two touches. Refilling the computed cell after the rename is not an
    // edit, and a changed value is reported as a touch, not as a structural change.
    EXPECT_EQ(ctl.calls, QStringList({"touch", "touch"}));
    EXPECT_EQ(edited.count(), 2);
}

TEST_F(ListTableTest, ARefusedValueIsShownAndTheCellShowsTheStoredValue) {
    (*team)[0]->experience_years = 3;
    ListTable t(&ctl, cols(), factory_of<TeamMember>());
    t.set_items(team);
    // The two texts fail at different stages: "-1" is a number and is turned down by the column's
    // check, while "abc" is no number at all. Both must end the same way, with one warning and the
    // stored 3 back in the cell.
    for (const char* bad : {"-1", "abc"}) {
        SCOPED_TRACE(bad);
        prompts.clear();
        t.table->item(0, 1)->setText(bad);
        EXPECT_EQ((*team)[0]->experience_years, 3.0);
        EXPECT_EQ(t.table->item(0, 1)->text(), "3");
        ASSERT_EQ(prompts.of_kind("warning").size(), 1u);
        EXPECT_EQ(prompts.of_kind("warning")[0].title, "Not accepted");
    }
    // The prompts are cleared in each pass, so this is the warning for "abc". The status lines are
    // not cleared, so the first of them below still belongs to "-1".
    EXPECT_EQ(prompts.of_kind("warning")[0].text, "'abc' is not a number.");
    EXPECT_EQ(ctl.touches, 0);
    ASSERT_FALSE(ctl.statuses.isEmpty());
    EXPECT_EQ(ctl.statuses.first(), "years cannot be negative");
}

TEST_F(ListTableTest, AddAppendsTheFactoryRecordOnceAndReportsStructural) {
    int made = 0;
    // The three calls take three paths. The first record is appended by the table, giving three
    // members. The second is empty and changes nothing. The third is already in the list when the
    // factory returns, so the table must not append it again: four members, and two structural
    // reports.
    ListTable t(&ctl, cols(), [&]() -> AnyRecord {
        ++made;
        if (made == 2) return AnyRecord();   // the factory declined
        auto m = std::make_shared<TeamMember>();
        if (made == 3) team->push_back(m);    // a factory that appends itself
        return AnyRecord(m);
    });
    t.set_items(team);
    t.btn_add->click();
    t.add();
    t.add();
    EXPECT_EQ(team->size(), 4u);
    EXPECT_EQ(t.table->rowCount(), 4);
    EXPECT_EQ(ctl.structurals, 2);
    // The record just added becomes the current one, also when the factory appended it itself.
    EXPECT_EQ(t.current(), AnyRecord((*team)[3]));
}

TEST_F(ListTableTest, DeleteRemovesTheCurrentRecordOrLeavesItToOnDelete) {
    {
        // The inner scope ends this table before the second one is built over the same list, which
        // by then holds only Bob.
        ListTable t(&ctl, cols(), factory_of<TeamMember>());
        t.set_items(team);
        t.table->selectRow(0);
        t.btn_del->click();
        ASSERT_EQ(team->size(), 1u);
        EXPECT_EQ((*team)[0]->name, "Bob");
        EXPECT_EQ(ctl.structurals, 1);
    }
    std::vector<AnyRecord> handed;
    // With a callback set, the table hands over the record and leaves the removal to it. This
    // callback only notes the record, so Bob has to stay.
    ListTable t(&ctl, cols(), factory_of<TeamMember>(), {.on_delete = [&](const AnyRecord& r) { handed.push_back(r); }});
    t.set_items(team);
    t.table->selectRow(0);
    t.delete_current();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], AnyRecord((*team)[0]));
    EXPECT_EQ(team->size(), 1u);   // the callback kept it
    EXPECT_EQ(t.table->rowCount(), 1);
}

// Adding and deleting change the study: when the edit is refused after the
// list changed, the warning (titled after the button) and the status line
// say why, and the study is as it was before the click, byte for byte.
TEST_F(ListTableTest, ARefusedAddOrDeleteTakesTheStudyBackWhole) {
    for (const bool add : {true, false}) {
        SCOPED_TRACE(add ? "add" : "delete");
        auto study = std::make_shared<hzn::model::Study>();
        study->team = *team;
        FakeController c(study);
        // The label ends in an ellipsis, while the title expected below is "Add member": the
        // ellipsis is dropped when the label becomes a title.
        ListTable t(&c, cols(), factory_of<TeamMember>(), {.add_label = QString::fromUtf8("Add member…")});
        // The table works on the list inside the study and not on the fixture's own, so taking the
        // study back also undoes the change to the list.
        t.set_items(hzn::ui::widgets::list_of(study, study->team));
        t.table->selectRow(0);
        prompts.clear();
        // Taken before the refusal is armed. Both snapshots go through the controller instead of
        // the local pointer, so the comparison is with whatever study the controller holds after
        // the revert.
        const std::string before = hzn::store::study_json(*c.study());
        const QString why = QStringLiteral("The study is open read-only.");
        c.fail_edit = why;
        (add ? t.btn_add : t.btn_del)->click();
        const auto warnings = prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << prompts.log().toStdString();
        EXPECT_EQ(warnings[0].title, add ? "Add member" : "Delete");
        EXPECT_EQ(warnings[0].text, why);
        EXPECT_TRUE(c.statuses.contains(why));
        EXPECT_EQ(hzn::store::study_json(*c.study()), before);
        EXPECT_EQ(c.reverts, 1);
    }
}

TEST_F(ListTableTest, AFilteredCopyDropsWhatTheSourceNoLongerHolds) {
    auto copy = std::make_shared<hzn::model::List<TeamMember>>(*team);
    // The callback removes the record from the source only. The table shows the copy, so it has to
    // drop Bob from there itself.
    ListTable t(&ctl, cols(), factory_of<TeamMember>(), {.on_delete = [&](const AnyRecord& r) {
        std::erase_if(*team, [&](const auto& m) { return AnyRecord(m) == r; });
    }});
    // The second argument names the list the copy was taken from. After the delete the copy is
    // compared with it: Bob is gone from the source, so he leaves the copy too, and Ann stays.
    t.set_items(copy, team);
    t.table->selectRow(1);
    t.delete_current();
    EXPECT_EQ(team->size(), 1u);
    ASSERT_EQ(copy->size(), 1u);
    EXPECT_EQ((*copy)[0]->name, "Ann");
    EXPECT_EQ(t.table->rowCount(), 1);
}

TEST_F(ListTableTest, ADeclinedDeleteTouchesNothing) {
    // The study's own list, with a callback that asks first, as the pages do.
    auto study = ctl.study();
    for (const char* n : {"Ann", "Bob"}) {
        auto m = std::make_shared<TeamMember>();
        m->name = n;
        study->team.push_back(m);
    }
    ListTable t(&ctl, cols(), factory_of<TeamMember>(), {.on_delete = [&](const AnyRecord& r) {
        if (!hzn::ui::prompt::confirm(&t, "Delete member", "Delete?")) return;
        std::erase_if(study->team, [&](const auto& m) { return AnyRecord(m) == r; });
    }});
    t.set_items(hzn::ui::widgets::list_of(study, study->team));
    QSignalSpy edited(&t, &ListTable::edited);
    t.table->selectRow(1);

    // The answer is queued before the call, because the question is asked and answered inside
    // delete_current.
    prompts.answer(Answer::no());
    t.delete_current();
    EXPECT_EQ(study->team.size(), 2u);
    EXPECT_EQ(ctl.structurals, 0);
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(t.table->currentRow(), 1);   // not rebuilt: the selection stays

    // Row 1 is still current after the refusal, so the same call now removes Bob. The earlier
    // counts were zero, so the totals below belong to this delete alone.
    prompts.answer(Answer::yes());
    t.delete_current();
    ASSERT_EQ(study->team.size(), 1u);
    EXPECT_EQ(study->team[0]->name, "Ann");
    EXPECT_EQ(ctl.structurals, 1);
    EXPECT_EQ(edited.count(), 1);
    EXPECT_EQ(t.table->rowCount(), 1);
}

TEST_F(ListTableTest, ComboAndBoolColumnsWriteTheirValues) {
    auto list = std::make_shared<hzn::model::List<hzn::model::Safeguard>>();
    list->push_back(std::make_shared<hzn::model::Safeguard>());
    ListTable t(&ctl,
                {Col("type", "Type", "combo", QStringList{"BPCS", "SIS"}, {.editable_combo = false}),
                 Col("claimed_ipl", "IPL", "bool"), Col("tag", "Tag", "combo", QStringList{"PSV-1"})},
                factory_of<hzn::model::Safeguard>());
    t.set_items(list);
    // Opens the editor of a cell in row 0 and returns it. While a cell is being edited,
    // indexWidget gives its editor; the cast yields null if that is not a combo box, which is why
    // the callers check the result first.
    auto editor = [&](int col) {
        t.table->setCurrentCell(0, col);
        t.table->editItem(t.table->item(0, col));
        return qobject_cast<QComboBox*>(t.table->indexWidget(t.table->model()->index(0, col)));
    };
    // The rows hold no widget: the combo box is the editor of the cell being edited.
    EXPECT_EQ(t.table->cellWidget(0, 0), nullptr);
    EXPECT_EQ(t.table->cellWidget(0, 2), nullptr);
    QComboBox* cb = editor(0);
    ASSERT_NE(cb, nullptr);
    EXPECT_FALSE(cb->isEditable());
    cb->setCurrentText("SIS");   // a fixed list commits at the pick
    EXPECT_EQ((*list)[0]->type, "SIS");
    EXPECT_EQ(t.table->item(0, 0)->text(), "SIS");
    EXPECT_EQ(ctl.touches, 1);
    // A bool column needs no editor: the tick is the item's own check state, and changing it
    // writes the record at once.
    t.table->item(0, 1)->setCheckState(Qt::Checked);
    EXPECT_TRUE((*list)[0]->claimed_ipl);
    EXPECT_EQ(ctl.touches, 2);

    cb = editor(2);
    ASSERT_NE(cb, nullptr);
    // The tag column sets no options, so a combo column is editable unless told otherwise. It then
    // takes texts outside its choices, such as "PSV-9" where only "PSV-1" is offered.
    ASSERT_TRUE(cb->isEditable());
    cb->setEditText("PSV-9");   // an editable one when the editing ends
    EXPECT_EQ(ctl.touches, 2);
    QTest::keyClick(cb->lineEdit(), Qt::Key_Return);
    QCoreApplication::processEvents();   // the view commits and closes its editor from the event loop
    EXPECT_EQ((*list)[0]->tag, "PSV-9");
    EXPECT_EQ(t.table->item(0, 2)->text(), "PSV-9");
    EXPECT_EQ(ctl.touches, 3);
}

TEST_F(ListTableTest, NewAndRefilledCellsCarryTheSameFlagsTextsChecksAndColours) {
    // Each kind of column, filled into new cells and again into the same
    // cells: the same state both times, and no fill counts as an edit.
    auto list = std::make_shared<hzn::model::List<hzn::model::Safeguard>>();
    for (const char* tag : {"PSV-1", "TI-2"}) {
        auto sg = std::make_shared<hzn::model::Safeguard>();
        sg->tag = tag;
        sg->claimed_ipl = QString(tag) == "TI-2";
        list->push_back(sg);
    }
    // The two rows give two kinds of colour text. The expected state below has a background for
    // "#c7ecc7" on TI-2, but none for the "red" returned for PSV-1.
    auto colour = [](const AnyRecord& r) { return r.as<hzn::model::Safeguard>()->claimed_ipl ? "#c7ecc7" : "red"; };
    ListTable t(&ctl,
                {Col("tag", "Tag"), Col("type", "Type", "combo", QStringList{"BPCS", "SIS"}),
                 Col("claimed_ipl", "IPL", "bool", {}, {.color = colour}),
                 Col("_up", "Upper", "computed", {},
                     {.getter = [](const AnyRecord& r) { return r.as<hzn::model::Safeguard>()->tag.toUpper(); },
                      .color = colour}),
                 Col("_set", "Set", "computed", {},
                     {.getter = [](const AnyRecord& r) { return r.as<hzn::model::Safeguard>()->tag; },
                      .setter = [](const AnyRecord&, const QString&) {}})},
                factory_of<hzn::model::Safeguard>());
    // Attached before the list is set, so that signals from the very first filling would be
    // counted as well.
    QSignalSpy edited(&t, &ListTable::edited);
    t.set_items(list);
    // Writes each cell as text|flags|check|colour, row by row. A missing check state becomes -1,
    // because checkState() returns 0 both for an unticked box and for a cell without one.
    auto state = [&] {
        QStringList out;
        for (int r = 0; r < t.table->rowCount(); ++r)
            for (int c = 0; c < t.table->columnCount(); ++c) {
                const QTableWidgetItem* it = t.table->item(r, c);
                const QBrush b = it->background();
                out << QString("%1|%2|%3|%4").arg(it->text()).arg(int(it->flags()))
                           .arg(it->data(Qt::CheckStateRole).isValid() ? int(it->checkState()) : -1)
                           .arg(b.style() == Qt::NoBrush ? QString() : b.color().name());
            }
        return out;
    };
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Five cells per row, in column order. A bool cell can be ticked but not edited as text, a
    // computed cell is editable only if it has a setter, and the 2 in the second row is
    // Qt::Checked.
    const QStringList want = {
        QString("PSV-1|%1|-1|").arg(int(base | Qt::ItemIsEditable)),
        QString("|%1|-1|").arg(int(base | Qt::ItemIsEditable)),
        QString("|%1|0|").arg(int(base | Qt::ItemIsUserCheckable)),
        QString("PSV-1|%1|-1|").arg(int(base)),
        QString("PSV-1|%1|-1|").arg(int(base | Qt::ItemIsEditable)),
        QString("TI-2|%1|-1|").arg(int(base | Qt::ItemIsEditable)),
        QString("|%1|-1|").arg(int(base | Qt::ItemIsEditable)),
        QString("|%1|2|#c7ecc7").arg(int(base | Qt::ItemIsUserCheckable)),
        QString("TI-2|%1|-1|#c7ecc7").arg(int(base)),
        QString("TI-2|%1|-1|").arg(int(base | Qt::ItemIsEditable)),
    };
    EXPECT_EQ(state(), want);
    // The second fill goes into items that already exist, so a flag, tick or colour left over or
    // lost in the reuse would show as a difference.
    t.refresh();
    EXPECT_EQ(state(), want);
    EXPECT_EQ(ctl.touches, 0);
    EXPECT_EQ(edited.count(), 0);
}

TEST_F(ListTableTest, ARefusedComboPickLeavesTheRecordAndTheEditorAsTheyWere) {
    auto list = std::make_shared<hzn::model::List<hzn::model::Safeguard>>();
    list->push_back(std::make_shared<hzn::model::Safeguard>());
    (*list)[0]->type = "BPCS";
    ColOptions only_bpcs{.check = [](const hzn::json& v) -> std::optional<QString> {
                             if (v == hzn::json("SIS")) return QString("Not a SIS here.");
                             return std::nullopt;
                         },
                         .editable_combo = false};
    ListTable t(&ctl, {Col("type", "Type", "combo", QStringList{"BPCS", "SIS"}, only_bpcs)},
                factory_of<hzn::model::Safeguard>());
    t.set_items(list);
    t.table->setCurrentCell(0, 0);
    t.table->editItem(t.table->item(0, 0));
    auto* cb = qobject_cast<QComboBox*>(t.table->indexWidget(t.table->model()->index(0, 0)));
    ASSERT_NE(cb, nullptr);
    // A fixed list commits at the pick, so the check runs while the editor is still open. Putting
    // "BPCS" back into the box must not count as a pick of its own: one warning and no touch are
    // expected in total.
    cb->setCurrentText("SIS");
    EXPECT_EQ((*list)[0]->type, "BPCS");
    EXPECT_EQ(ctl.touches, 0);
    ASSERT_EQ(prompts.of_kind("warning").size(), 1u);
    EXPECT_EQ(prompts.of_kind("warning")[0].text, "Not a SIS here.");
    EXPECT_EQ(cb->currentText(), "BPCS");   // the editor shows the stored value again
    EXPECT_EQ(t.table->item(0, 0)->text(), "BPCS");
}

// The drop-down list of a box in a narrow table column, and of a form's
// box, shows every entry whole.
TEST_F(ListTableTest, DropDownListsShowWholeTexts) {
    const QStringList types = hzn::model::SAFEGUARD_TYPES;
    auto list = std::make_shared<hzn::model::List<hzn::model::Safeguard>>();
    list->push_back(std::make_shared<hzn::model::Safeguard>());
    auto node = std::make_shared<Node>();
    // The parent of the table and the form, which it deletes at the end of the test, before the
    // fixture's controller goes.
    QWidget w;
    auto* lay = new QVBoxLayout(&w);
    auto* t = new ListTable(&ctl, {Col("type", "Type", "combo", types, {.width = 90})},
                            factory_of<hzn::model::Safeguard>(), {}, &w);
    t->set_items(list);
    auto* form = new Form(&ctl, &w);
    QComboBox* form_box = form->combo("name", "Name", types);
    form_box->setFixedWidth(90);
    form->bind(AnyRecord(node));
    lay->addWidget(t);
    lay->addWidget(form);
    w.resize(300, 400);
    w.show();
    QApplication::processEvents();
    // The cell's editor: one combo box, open while the cell is edited.
    t->table->setCurrentCell(0, 0);
    t->table->editItem(t->table->item(0, 0));
    auto* table_box = qobject_cast<QComboBox*>(t->table->indexWidget(t->table->model()->index(0, 0)));
    ASSERT_NE(table_box, nullptr);
    // A long stored text shows from its start in the narrow box.
    (*list)[0]->type = types[5];
    // Refreshes while the cell's editor is open, so the open box itself has to take over the new
    // text.
    t->refresh();
    ASSERT_TRUE(table_box->lineEdit());
    EXPECT_EQ(table_box->currentText(), types[5]);
    // A line edit scrolls to keep its cursor in view. With the cursor at 0 the narrow box shows
    // the start of the text and not its end.
    EXPECT_EQ(table_box->lineEdit()->cursorPosition(), 0);
    for (QComboBox* cb : {table_box, form_box}) {
        cb->showPopup();
        QApplication::processEvents();
        QAbstractItemView* view = cb->view();
        ASSERT_TRUE(view->isVisible());
        EXPECT_EQ(view->textElideMode(), Qt::ElideRight);
        const QFontMetrics fm(view->font());
        int longest = 0;
        // Measured in pixels with the list's own font, since the entry with the most characters
        // need not be the widest.
        for (const QString& s : types) longest = std::max(longest, fm.horizontalAdvance(s));
        // The viewport is compared, not the view, because frame and scroll bar take space that the
        // texts can't use.
        EXPECT_GE(view->viewport()->width(), longest) << "the list is as wide as its longest entry";
        cb->hidePopup();
        QApplication::processEvents();
    }
}

TEST_F(ListTableTest, RecordsOfAnotherTypeAreNotAppended) {
    // The factory makes nodes while the list holds team members. The new record must be dropped
    // without an entry in the list or a structural report.
    ListTable t(&ctl, cols(), factory_of<Node>());
    t.set_items(team);
    t.add();
    EXPECT_EQ(team->size(), 2u);
    EXPECT_EQ(ctl.structurals, 0);
}

// A table over a list whose order means something: the move buttons and
// Alt+Up / Alt+Down move the current record one place, one structural change
// each, and its row stays current.
TEST_F(ListTableTest, AMovableTableMovesTheCurrentRecord) {
    auto names = [&] {
        QStringList out;
        for (const auto& m : *team) out << m->name;
        return out.join(' ');
    };
    auto add = [&](const char* n) {
        auto m = std::make_shared<TeamMember>();
        m->name = n;
        team->push_back(m);
    };
    add("Cy");
    struct Case {
        const char* name;
        int row;
        const char* how;   // "up", "down" (the buttons), "alt+up", "alt+down"
        const char* order;
        int current;       // the current row afterwards
    };
    // Row 1 moved up turns "Ann Bob Cy" into "Bob Ann Cy" with the current row at 0. The two cases
    // at the ends use the keys, because a click on the disabled button there would do nothing in
    // any case and prove nothing.
    const Case cases[] = {
        {"up from the middle", 1, "up", "Bob Ann Cy", 0},
        {"down from the middle", 1, "down", "Ann Cy Bob", 2},
        {"Alt+Up", 2, "alt+up", "Ann Cy Bob", 1},
        {"Alt+Down", 0, "alt+down", "Bob Ann Cy", 1},
        {"up at the top", 0, "alt+up", "Ann Bob Cy", 0},
        {"down at the bottom", 2, "alt+down", "Ann Bob Cy", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is shared by the cases and the one before may have reordered it, so it is
        // sorted back to "Ann Bob Cy" before the new table is filled.
        std::sort(team->begin(), team->end(), [](const auto& a, const auto& b) { return a->name < b->name; });
        ctl.calls.clear();
        ctl.structurals = 0;
        ListTable t(&ctl, cols(), factory_of<TeamMember>(), {.movable = true});
        t.set_items(team);
        ASSERT_TRUE(t.btn_up && t.btn_down);
        QStringList bar;
        for (int i = 0; i < t.bar->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(t.bar->itemAt(i)->widget())) bar << b->text();
        EXPECT_EQ(bar, (QStringList{"Add", "Delete", "Move up", "Move down"}));
        // Column 1 and not 0, so that a move which resets the column would be noticed.
        t.table->setCurrentCell(c.row, 1);
        EXPECT_EQ(t.btn_up->isEnabled(), c.row > 0);
        // Three members, so 2 is the last row and has nothing below it to change places with.
        EXPECT_EQ(t.btn_down->isEnabled(), c.row < 2);
        QSignalSpy edited(&t, &ListTable::edited);
        const QString how = c.how;
        if (how == "up") t.btn_up->click();
        else if (how == "down") t.btn_down->click();
        else QTest::keyClick(t.table, how == "alt+up" ? Qt::Key_Up : Qt::Key_Down, Qt::AltModifier);
        EXPECT_EQ(names(), c.order);
        // The expected order tells whether the case moves anything. At either end nothing changes,
        // and then nothing may be reported.
        const bool moved = QString(c.order) != "Ann Bob Cy";
        EXPECT_EQ(ctl.structurals, moved ? 1 : 0);
        EXPECT_EQ(edited.count(), moved ? 1 : 0);
        EXPECT_EQ(t.table->currentRow(), c.current);
        EXPECT_EQ(t.table->currentColumn(), 1) << "the column stays";
        EXPECT_EQ(t.current(), AnyRecord((*team)[size_t(c.current)]));
        EXPECT_EQ(t.table->item(c.current, 0)->text(), (*team)[size_t(c.current)]->name);
    }
}

// Alt+Up on the table moves its row even where the window binds the keys
// to a command of its own; a table that is not movable offers no move.
TEST_F(ListTableTest, TheTableTakesAltArrowsBeforeTheWindowAndOnlyWhenMovable) {
    for (const bool movable : {true, false}) {
        SCOPED_TRACE(movable ? "movable" : "not movable");
        ctl.structurals = 0;
        QWidget top;
        int window_command = 0;
        auto* a = new QAction(&top);
        a->setShortcut(QKeySequence(QStringLiteral("Alt+Up")));
        QObject::connect(a, &QAction::triggered, &top, [&] { ++window_command; });
        top.addAction(a);
        auto* v = new QVBoxLayout(&top);
        auto* t = new ListTable(&ctl, cols(), factory_of<TeamMember>(), {.movable = movable}, &top);
        v->addWidget(t);
        t->set_items(team);
        top.show();
        top.activateWindow();
        // Window shortcuts fire only in an active window. Without this wait the action could stay
        // silent for that reason alone, and the count of 0 for the movable table would mean
        // nothing.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&top));
        t->table->setCurrentCell(1, 0);
        t->table->setFocus();
        // Qt lets the focused widget claim a key before the window's shortcuts see it. The movable
        // table does so and Bob moves to row 0; the other leaves the key to the action, which then
        // runs once.
        QTest::keyClick(t->table, Qt::Key_Up, Qt::AltModifier);
        EXPECT_EQ((*team)[0]->name, movable ? "Bob" : "Ann");
        EXPECT_EQ(window_command, movable ? 0 : 1);
        EXPECT_EQ(bool(t->btn_up), movable);
        if (!movable) {
            t->move_current(1);
            EXPECT_EQ((*team)[1]->name, "Bob") << "a table that is not movable moves nothing";
            EXPECT_EQ(ctl.structurals, 0);
        }
        // Puts Ann first again after the movable pass, as the second pass expects her in row 0.
        std::sort(team->begin(), team->end(), [](const auto& x, const auto& y) { return x->name < y->name; });
    }
}

// ---------------------------------------------------------------- page parts

TEST(PageParts, HeadingAndFlowRow) {
    QWidget page;
    auto* v = new QVBoxLayout(&page);
    v->addWidget(new QLabel("first"));
    QWidget* h = heading("Title", "Sub <b>text</b>");
    auto labels = h->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->objectName(), "title");
    EXPECT_EQ(labels[1]->objectName(), "muted");
    // Plain text shows the tags as typed, so a subtitle that contains markup characters is not
    // interpreted.
    EXPECT_EQ(labels[1]->textFormat(), Qt::PlainText);

    // The returned layout belongs to a new widget that is appended to the page, so buttons go into
    // the row and not straight into the page layout.
    auto* row = flow_row(v);
    EXPECT_EQ(v->count(), 2);   // appended after what was there
    EXPECT_EQ(v->itemAt(1)->widget()->layout(), row);
    for (int i = 0; i < 8; ++i) row->addWidget(new QPushButton(QString("Button %1").arg(i)));
    // The stretch is accepted but adds no item, so the count stays at the eight buttons.
    row->addStretch(1);
    EXPECT_EQ(row->count(), 8);
    // The height is worked out for a given width, so the page needn't be shown. At 150 pixels the
    // eight buttons need more lines than at 2000.
    const int wide = row->heightForWidth(2000);
    const int narrow = row->heightForWidth(150);
    EXPECT_GT(narrow, wide);   // the row wraps
}

}  // namespace
