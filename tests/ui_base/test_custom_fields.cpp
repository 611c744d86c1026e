// The "Additional fields" box: editors per column type, storing and
// removing values in the record's own custom map, number checks and the
// risk badges of custom ranking sets.
#include "hzn/columns.h"
#include "hzn/risk.h"
#include "hzn/study.h"
#include "hzn/ui/worksheet_custom.h"
#include "support/fake_host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace C = hzn::columns;
using hzn::json;
using hzn::model::Consequence;
using hzn::model::Item;
using hzn::testing::FakeController;
using hzn::ui::worksheet::CustomFields;
using AnyRecord = hzn::ui::widgets::AnyRecord;

namespace {

// Binds a CustomFields box to a record, drives its Qt editors and checks three effects: the
// record's custom map, the controller's touch count and the edited signal. Rows are built at bind
// time from the study's columns, so columns, visibility and seeded values have to be in place
// before the bind. Edits then travel from editor to custom map, to touch, to edited. Risk badges
// stand outside that path: binding works them out, and afterwards they change when _risks is
// called, not when a value is edited.
class CustomFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        study = hzn::study::new_study("t");
        ctl = std::make_unique<FakeController>(study);
        auto& s = *study;
        note = C::add_column(s, "hazop", "Design note", "text", "item");
        flagged = C::add_column(s, "hazop", "Flagged", "yesno", "consequence");
        priority = C::add_column(s, "hazop", "Priority", "choice", "consequence", QStringList{"High", "Low"});
        cost = C::add_column(s, "hazop", "Cost", "number", "consequence");
        due = C::add_column(s, "hazop", "Due", "date", "consequence");
        // A hidden column still gets a row in the box; its label carries a suffix, so lookups by
        // label must include it.
        due->visible = false;
        C::add_ranking_set(s, "hazop", "Business");
        // The ranking set's columns are fetched from the layout by type. Built-in columns are
        // skipped, since they may have the same types as the three wanted here.
        for (const auto& c : C::layout(s, "hazop")) {
            if (c->builtin) continue;
            if (c->type == "severity") sev = c;
            if (c->type == "likelihood") lik = c;
            if (c->type == "risk") risk = c;
        }
        // A fatal failure in SetUp keeps the test body from running, so no test meets a null
        // column or a missing box.
        ASSERT_TRUE(sev && lik && risk);
        box = std::make_unique<CustomFields>(ctl.get());
    }

    void bind_cons() { box->bind(*study, "hazop", "consequence", AnyRecord(q)); }
    // The editor of the row whose label is `label`.
    template <class W>
    W* editor(const QString& label) {
        // The label must match exactly. The result is null when no row has it, and also when the
        // row's editor is of another widget class than W.
        for (int r = 0; r < box->form->rowCount(); ++r) {
            auto* l = qobject_cast<QLabel*>(box->form->itemAt(r, QFormLayout::LabelRole)->widget());
            if (l && l->text() == label) return qobject_cast<W*>(box->form->itemAt(r, QFormLayout::FieldRole)->widget());
        }
        return nullptr;
    }
    QStringList labels() {
        QStringList out;
        for (int r = 0; r < box->form->rowCount(); ++r)
            out << qobject_cast<QLabel*>(box->form->itemAt(r, QFormLayout::LabelRole)->widget())->text();
        return out;
    }
    // An absent key and a stored null both come back as null here; has() tells them apart, which
    // is why the removal checks use it.
    json value(const hzn::model::Ptr<hzn::model::ColumnDef>& col) {
        auto it = q->custom.find(col->key.toStdString());
        return it == q->custom.end() ? json() : *it;
    }
    bool has(const hzn::model::Ptr<hzn::model::ColumnDef>& col) { return q->custom.contains(col->key.toStdString()); }

    // Members are destroyed in reverse order, so the box goes before the controller whose raw
    // pointer it was given.
    hzn::model::Ptr<hzn::model::Study> study;
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<CustomFields> box;
    hzn::model::Ptr<hzn::model::ColumnDef> note, flagged, priority, cost, due, sev, lik, risk;
    // GoogleTest builds a new fixture for each test, so values seeded in one test are not seen by
    // the next.
    hzn::model::Ptr<Consequence> q = std::make_shared<Consequence>();
};

TEST_F(CustomFieldsTest, RowsFollowTheColumnsOfTheLevel) {
    // Hidden like Due, yet the badge row must come out with the bare label, without the suffix.
    risk->visible = false;
    bind_cons();
    EXPECT_EQ(box->title(), "Additional fields");
    EXPECT_FALSE(box->isHidden());
    // Custom columns in layout order, the hidden one marked, then the risk badge with its plain label.
    EXPECT_EQ(labels(), QStringList({"Flagged", "Priority", "Cost", "Due  (hidden column)", sev->label, lik->label,
                                     risk->label}));
    ASSERT_EQ(box->risk_labels.size(), 1u);
    EXPECT_EQ(box->risk_labels[0].first, risk);

    auto item = std::make_shared<Item>();
    // Binding to another level replaces the rows instead of adding to them: one label is left, and
    // the badge list is emptied too.
    box->bind(*study, "hazop", "item", AnyRecord(item));
    EXPECT_EQ(labels(), QStringList({"Design note"}));
    EXPECT_TRUE(box->risk_labels.empty());   // badges only for consequences

    // This worksheet was given no custom columns, so the box has nothing to show and hides itself.
    box->bind(*study, "whatif", "cause", AnyRecord(std::make_shared<hzn::model::Cause>()));
    EXPECT_TRUE(box->isHidden());
    EXPECT_EQ(box->form->rowCount(), 0);
}

TEST_F(CustomFieldsTest, ARiskColumnAloneShowsTheBoxWithItsBadge) {
    // The last argument names the columns the risk is worked out from. Here they are the
    // consequence's own severity and likelihood fields, not entries of its custom map.
    C::add_column(*study, "hazid", "Plant risk", "risk", "consequence", std::nullopt, {"severity", "likelihood"});
    box->bind(*study, "hazid", "consequence", AnyRecord(q));
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(labels(), QStringList({"Plant risk"}));
    // The pointer is taken once and used again after _risks, so recomputing has to update this
    // same label rather than build a new one.
    auto* badge = box->risk_labels.at(0).second;
    EXPECT_EQ(badge->text(), "not ranked");
    EXPECT_TRUE(badge->styleSheet().isEmpty());

    const auto& m = *study->risk_matrix;
    q->severity = m.severities.back()->rank;
    q->likelihood = m.likelihoods.back()->rank;
    box->_risks(*study, "hazid");
    // The expected level comes from the same lookup the study offers, so the test checks how the
    // badge is drawn and holds no matrix values of its own.
    auto level = C::risk_level(*study, *box->risk_labels[0].first, C::Ctx(nullptr, nullptr, nullptr, q));
    ASSERT_TRUE(level);
    EXPECT_EQ(badge->text(), "<b>" + level->code + "</b>: " + level->label);
    EXPECT_EQ(badge->styleSheet(), "background:" + level->color + "; padding:3px;");
}

TEST_F(CustomFieldsTest, BindingStoresNothingTouchesNothingEmitsNothing) {
    q->custom[cost->key.toStdString()] = 2.0;
    q->custom[flagged->key.toStdString()] = true;
    q->custom[priority->key.toStdString()] = "Medium";   // not among the options
    q->custom[sev->key.toStdString()] = 99;               // matches no level
    const json before = q->custom;
    // The spy is in place before the first bind, so a signal sent while the editors are being
    // filled would be counted.
    QSignalSpy edited(box.get(), &CustomFields::edited);
    bind_cons();
    bind_cons();   // rebinding the same record
    // Filling an editor must not count as an edit. The severity box falls back to its empty entry
    // for 99, and storing that entry would remove the key.
    EXPECT_EQ(q->custom, before);
    EXPECT_EQ(ctl->touches, 0);
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(editor<QLineEdit>("Cost")->text(), "2");
    EXPECT_TRUE(editor<QCheckBox>("Flagged")->isChecked());
    EXPECT_EQ(editor<QComboBox>("Priority")->currentText(), "Medium");
    EXPECT_EQ(editor<QComboBox>(sev->label)->currentIndex(), 0);
    EXPECT_EQ(editor<QLineEdit>("Due  (hidden column)")->placeholderText(), "YYYY-MM-DD");
}

TEST_F(CustomFieldsTest, NumbersShowInTheGeneralFormat) {
    struct Case { json stored; const char* shown; };
    // Doubles are shown with six significant digits, switching to an exponent when very large or
    // small: 1234567.0 rounds to 1.23457e+06. Text found in a number column is shown unchanged,
    // and json() stands for a missing key.
    const std::vector<Case> cases = {{0.5, "0.5"}, {3.0, "3"}, {1234567.0, "1.23457e+06"}, {0.00001, "1e-05"},
                                     {7, "7"}, {"n/a", "n/a"}, {json(), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The cases share one record, so the value left by the case before has to be erased to get
        // a missing key.
        if (c.stored.is_null()) q->custom.erase(cost->key.toStdString());
        else q->custom[cost->key.toStdString()] = c.stored;
        bind_cons();
        EXPECT_EQ(editor<QLineEdit>("Cost")->text(), c.shown);
    }
}

TEST_F(CustomFieldsTest, YesNoStoresTrueAndUntickingRemovesTheKey) {
    bind_cons();
    auto* cb = editor<QCheckBox>("Flagged");
    // click() toggles the box as a user would. Both the tick and the removal count as changes,
    // hence two touches at the end.
    cb->click();
    EXPECT_EQ(value(flagged), json(true));
    cb->click();
    EXPECT_FALSE(has(flagged));   // false is never written
    EXPECT_EQ(ctl->touches, 2);
}

TEST_F(CustomFieldsTest, SeverityEntriesCarryTheRankAndTheEmptyEntryRemoves) {
    bind_cons();
    auto* cb = editor<QComboBox>(sev->label);
    const auto& sevs = study->risk_matrix->severities;
    // One entry per severity of the matrix, plus the empty one at index 0.
    ASSERT_EQ(cb->count(), int(sevs.size()) + 1);
    EXPECT_EQ(cb->itemText(0), "");
    int prev = -1000;
    for (int i = 1; i < cb->count(); ++i) {
        int rank = cb->itemData(i).toInt();
        EXPECT_GE(rank, prev);   // ascending rank
        prev = rank;
        EXPECT_TRUE(cb->itemText(i).startsWith(QString::number(rank) + ": "));
    }
    // findData gives -1 when nothing matches, so a result above 0 rules out both a missing rank
    // and the empty entry.
    int i2 = cb->findData(2);
    ASSERT_GT(i2, 0);
    cb->setCurrentIndex(i2);
    EXPECT_EQ(value(sev), json(2));
    // The comparison above would also hold for 2.0, as JSON numbers compare by value; this line
    // makes sure the rank is stored as an integer.
    EXPECT_TRUE(value(sev).is_number_integer());
    cb->setCurrentIndex(0);
    EXPECT_FALSE(has(sev));
}

TEST_F(CustomFieldsTest, ANumberThatIsNotANumberGoesToTheStatusLineAndIsNotStored) {
    q->custom[cost->key.toStdString()] = 5.0;
    bind_cons();
    QSignalSpy edited(box.get(), &CustomFields::edited);
    auto* e = editor<QLineEdit>("Cost");
    e->selectAll();
    // The first letter replaces the selected 5, and each keystroke is refused in turn, so the last
    // status line quotes the whole text. Field and record differ from here on: abc on screen, 5.0
    // stored.
    QTest::keyClicks(e, "abc");
    EXPECT_EQ(ctl->statuses.last(), "'abc' is not a number.");
    EXPECT_EQ(value(cost), json(5.0));
    EXPECT_EQ(ctl->touches, 0);
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(e->text(), "abc");   // the field keeps what was typed

    e->selectAll();
    // Emptying the field removes the key, which is the first touch; typing 0 is the second. The
    // refused letters added none.
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_FALSE(has(cost));
    QTest::keyClicks(e, "0");
    EXPECT_EQ(value(cost), json(0.0));   // zero is stored like any other value
    EXPECT_EQ(ctl->touches, 2);
    EXPECT_EQ(edited.count(), 2);
}

TEST_F(CustomFieldsTest, TheFieldsOwnUndoReachesTheRecord) {
    q->custom[cost->key.toStdString()] = 5.0;
    bind_cons();
    auto* e = editor<QLineEdit>("Cost");
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, "12");
    ASSERT_EQ(value(cost), json(12.0));
    // An editor that listened to textEdited alone would leave 12.0 in the record while the field
    // shows 5.
    QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);   // the field's own undo, no textEdited
    EXPECT_EQ(e->text(), "5");
    EXPECT_EQ(value(cost), json(5.0));   // the record shows what the field shows
}

TEST_F(CustomFieldsTest, TextChoiceAndDateStoreEachKeystrokeAndEmptyRemoves) {
    bind_cons();
    auto* choice = editor<QComboBox>("Priority");
    ASSERT_TRUE(choice->isEditable());
    EXPECT_EQ(choice->itemText(0), "");
    EXPECT_EQ(choice->itemText(1), "High");
    // Index 2 is Low, because the empty entry comes before the two options.
    choice->setCurrentIndex(2);
    EXPECT_EQ(value(priority), json("Low"));
    // The options are suggestions: typed text that is not among them is stored as it stands.
    choice->setEditText("Urgent");
    EXPECT_EQ(value(priority), json("Urgent"));
    choice->setCurrentIndex(0);
    EXPECT_FALSE(has(priority));

    auto* date = editor<QLineEdit>("Due  (hidden column)");
    QTest::keyClicks(date, "soon");   // no date check
    EXPECT_EQ(value(due), json("soon"));
    // Three changes of the choice (Low, Urgent, empty) and one touch for each of the four letters
    // of the date.
    EXPECT_EQ(ctl->touches, 3 + 4);

    auto item = std::make_shared<Item>();
    box->bind(*study, "hazop", "item", AnyRecord(item));
    QTest::keyClicks(editor<QLineEdit>("Design note"), "ok");
    EXPECT_EQ(item->custom[note->key.toStdString()], json("ok"));
}

TEST_F(CustomFieldsTest, EditedComesAfterTheTouchAndAnUnboundBoxIgnoresEdits) {
    CustomFields fresh(ctl.get());
    fresh._set("x", json(1));   // before the first bind: nothing happens
    EXPECT_EQ(ctl->touches, 0);

    bind_cons();
    // Starts at -1 so that a signal that never came can't be mistaken for one that came before the
    // touch, which would leave 0.
    int touches_at_edit = -1;
    QObject::connect(box.get(), &CustomFields::edited, [&] { touches_at_edit = ctl->touches; });
    editor<QCheckBox>("Flagged")->click();
    EXPECT_EQ(touches_at_edit, 1);
}

TEST_F(CustomFieldsTest, ABadgeChangesOnlyWhenRecomputed) {
    bind_cons();
    auto* badge = box->risk_labels.at(0).second;
    EXPECT_EQ(badge->text(), "not ranked");
    // Both values reach the record through their editors, so the risk could be worked out by now;
    // the badge still waits for _risks.
    editor<QComboBox>(sev->label)->setCurrentIndex(editor<QComboBox>(sev->label)->findData(study->risk_matrix->severities.back()->rank));
    editor<QComboBox>(lik->label)->setCurrentIndex(editor<QComboBox>(lik->label)->findData(study->risk_matrix->likelihoods.back()->rank));
    EXPECT_EQ(badge->text(), "not ranked");
    box->_risks(*study, "hazop");
    EXPECT_NE(badge->text(), "not ranked");
    EXPECT_TRUE(badge->styleSheet().startsWith("background:#"));
}

TEST_F(CustomFieldsTest, StudyTextInABadgeIsEscaped) {
    auto& m = *study->risk_matrix;
    // Seeded before the bind, so the custom severity and likelihood already give a level.
    q->custom[sev->key.toStdString()] = m.severities.back()->rank;
    q->custom[lik->key.toStdString()] = m.likelihoods.back()->rank;
    bind_cons();
    auto level = C::risk_level(*study, *risk, C::Ctx(nullptr, nullptr, nullptr, q));
    ASSERT_TRUE(level);
    // The level found is the matrix's own object, so changing it here changes what _risks will
    // draw.
    level->label = "<i>X</i> & co";
    level->color = "red; background-image:url(x)";
    box->_risks(*study, "hazop");
    auto* badge = box->risk_labels.at(0).second;
    EXPECT_EQ(badge->text(), "<b>" + level->code + "</b>: &lt;i&gt;X&lt;/i&gt; &amp; co");
    // A colour that is more than a plain colour value is left out whole, and only the padding
    // remains. A value such as the #-colours of the matrix does get through.
    EXPECT_EQ(badge->styleSheet(), "padding:3px;");
}

}  // namespace
