// The LOPA page's commands: IPL qualification and the basis cell, new and
// deleted scenarios, column deletion, the column configuration, typical
// values, modifiers, recommendations and the worksheet row.
#include "hzn/columns.h"
#include "hzn/library.h"
#include "hzn/lopa.h"
#include "hzn/study.h"
#include "core/numbers.h"
#include "hzn/store.h"
#include "hzn/tables.h"
#include "support/builder.h"
#include "ui_review_panes/page_fixture.h"

#include <QComboBox>
#include <QDialog>

using namespace review_test;
using hzn::ui::review_panes::IplQualifyDialog;
using hzn::ui::review_panes::qual_label;

namespace {

// ---------------------------------------------------------------- qualification

TEST(QualLabel, WordsEveryAnswer) {
    // An empty optional is a third answer, kept apart from a recorded No: an unanswered question
    // must never read as "No".
    EXPECT_EQ(qual_label(std::optional<bool>()), "Not confirmed");
    EXPECT_EQ(qual_label(std::optional<bool>(true)), "Yes");
    EXPECT_EQ(qual_label(std::optional<bool>(false)), "No");
    // The JSON overload takes real booleans only. The number 1 and the string "yes" both read as
    // "Not confirmed", so a loosely typed value cannot pass for an answer.
    for (const json& v : {json(nullptr), json(true), json(false), json(1), json("yes"), json::array()})
        EXPECT_EQ(qual_label(v), v.is_boolean() ? (v.get<bool>() ? "Yes" : "No") : "Not confirmed") << v.dump();
}

// One run of the qualification dialog. An accepted run need not be credited: three times No is a
// valid decision that is recorded but earns no credit.
struct QualCase {
    const char* name;
    // In the order of the dialog's combo boxes, which is also the order of table columns 3 to 5.
    QStringList answers;
    QString basis;
    bool accepted;
    bool credited;
};

class Qualify : public LopaPageTest, public ::testing::WithParamInterface<QualCase> {};

// Drives the dialog from a queued answer, then checks that the log, the table and the result text
// agree. A refused dialog must leave all three as they were.
TEST_P(Qualify, RecordsTheDecisionOnlyThroughTheEngine) {
    const QualCase& c = GetParam();
    auto lp = add("LOPA-001", 0.1, 1e-3);
    // The last argument asks for an unqualified IPL, whose three answers start as empty optionals.
    // The refused case relies on that when it expects nullopt at the end.
    auto i = make_ipl("PSV-101", 0.01, false);
    lp->ipls.push_back(i);
    show(lp);
    ASSERT_TRUE(page->ipl->select(hzn::ui::widgets::AnyRecord(i)));
    QStringList seen_after;
    // Queued before the call because qualify_ipl opens the dialog itself. The lambda plays the
    // user, and its return value becomes the outcome of the dialog.
    prompts.answer(Answer::with_dialog([&](QDialog* d) {
        auto* dlg = static_cast<IplQualifyDialog*>(d);
        for (int k = 0; k < 3; ++k) dlg->combos[size_t(k)].second->setCurrentText(c.answers[k]);
        dlg->basis->setText(c.basis);
        // accept() can be refused when the basis is missing, so the lambda reads the choices
        // afterwards and returns the dialog's real result instead of assuming Accepted.
        dlg->accept();
        for (const auto& [key, cb] : dlg->combos) seen_after << cb->currentText();
        return dlg->result();
    }));
    // The test compares the difference, so structural calls made while the page was being set up
    // do not count.
    const int structurals = ctl->structurals;
    auto dlg = page->qualify_ipl();
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->result() == QDialog::Accepted, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(ctl->structurals - structurals, 1);
        ASSERT_EQ(i->qualification_log.size(), 1);
        // A blank basis that gets through is written into the log entry itself, so the record
        // shows that none was given.
        if (c.basis.trimmed().isEmpty()) EXPECT_TRUE(i->qualification_log[0].endsWith("; no basis")) << i->qualification_log[0].toStdString();
        // Column 3 shows answers[0], column 4 answers[1] and column 5 answers[2].
        for (int col = 3; col <= 5; ++col) EXPECT_EQ(cell(page->ipl, 0, col), c.answers[col - 3]);
    } else {
        EXPECT_EQ(ctl->structurals, structurals);
        EXPECT_TRUE(i->qualification_log.isEmpty());
        // The dialog held a Yes when it was refused, yet the IPL still has no answer: choices stay
        // in the dialog until it is accepted.
        EXPECT_EQ(i->independent, std::nullopt);
        auto warnings = prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].title, "IPL qualification");
        EXPECT_TRUE(warnings[0].text.startsWith("Give the basis for the qualification"));
        EXPECT_EQ(seen_after, c.answers) << "the dialog keeps the user's choices";
    }
    // Column 6 is derived from the IPL's state, and the result text must name the same credit;
    // checking both catches a table or a text that was not refreshed.
    EXPECT_EQ(cell(page->ipl, 0, 6), c.credited ? "Yes" : "No");
    EXPECT_EQ(plain().contains("Credited: PSV-101"), c.credited) << plain().toStdString();
}

// The middle case has a single Yes with a basis of three spaces, which counts as blank and is
// refused. Three times No goes through with no basis at all, so a basis is demanded only once
// something is answered Yes.
INSTANTIATE_TEST_SUITE_P(
    Lopa, Qualify,
    ::testing::Values(QualCase{"all_no_no_basis", {"No", "No", "No"}, "", true, false},
                      QualCase{"yes_blank_basis", {"Yes", "No", "Not confirmed"}, "   ", false, false},
                      QualCase{"all_yes_with_basis", {"Yes", "Yes", "Yes"}, " SRS-12 ", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Credit depends on the basis as well as on the three answers. With q credited, 0.1 × 0.01 = 1e-3
// just meets the target; without it the frequency goes back to 0.1, a hundred times too high.
TEST_F(LopaPageTest, ClearingAQualifiedBasisWithdrawsTheCredit) {
    auto lp = add("LOPA-001", 0.1, 1e-3);
    auto q = make_ipl("", 0.01, true);
    // Not qualified, so its 0.1 never enters the product. It is here for the second half, where
    // clearing its basis must stay silent.
    auto other = make_ipl("BPCS loop", 0.1, false);
    lp->ipls = {q, other};
    show(lp);
    ASSERT_TRUE(plain().contains("TARGET MET"));
    // Through the Basis cell, as the user types it.
    page->ipl->table->item(0, 7)->setText("  ");
    // Two spaces were typed and an empty string is stored, so the basis is trimmed before it is
    // kept.
    EXPECT_TRUE(q->basis.isEmpty());
    ASSERT_FALSE(ctl->statuses.isEmpty());
    // The IPL has no text of its own, so the message falls back to the word IPL between the
    // quotes.
    EXPECT_EQ(ctl->statuses.last(), "Basis cleared: 'IPL' is no longer credited (the previous decision is kept in "
                                    "its qualification log).");
    EXPECT_EQ(q->independent, true) << "the answers stay";
    EXPECT_EQ(cell(page->ipl, 0, 3), "Yes");
    EXPECT_EQ(cell(page->ipl, 0, 6), "No");
    EXPECT_TRUE(plain().contains("TARGET NOT MET")) << "the verdict follows the cell edit";
    // An IPL that was not qualified: no message.
    const auto n = ctl->statuses.size();
    // Tried twice, through the cell and through the setter, because either path could post a
    // message.
    page->ipl->table->item(1, 7)->setText("");
    page->_set_ipl_basis(other, "");
    EXPECT_EQ(ctl->statuses.size(), n);
}

// The guards come in order: without a scenario the command returns silently, and with a scenario
// but no selected IPL it tells the user what to do.
TEST_F(LopaPageTest, QualifyNeedsAScenarioAndAnIpl) {
    EXPECT_EQ(page->qualify_ipl(), nullptr);
    EXPECT_TRUE(prompts.shown.empty()) << "no scenario: no dialog and no message";
    auto lp = add("LOPA-001", 0.1, 1e-3);
    show(lp);
    EXPECT_EQ(page->qualify_ipl(), nullptr);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, "information");
    EXPECT_EQ(prompts.shown[0].text, "Select an IPL first.");
    // Cancelled: nothing recorded, no controller call.
    auto i = make_ipl("PSV", 0.01, false);
    // The IPL goes straight into the model, so the table has to be refreshed by hand before it has
    // a row for it.
    lp->ipls.push_back(i);
    page->ipl->refresh();
    prompts.answer(Answer::cancel());
    const int s = ctl->structurals;
    // The dialog comes back even when it was cancelled. A non-null result therefore means only
    // that it was shown; callers must look at its result to learn whether a decision was recorded.
    EXPECT_TRUE(page->qualify_ipl(i));
    EXPECT_EQ(ctl->structurals, s);
}

// With twelve entries and room for eight, entries 5 to 12 remain, oldest first. The <x> in each
// entry would vanish as a tag if the label did not escape it.
TEST(IplDialog, ShowsTheLastEightLogEntriesAsTyped) {
    auto i = make_ipl("<PSV> & co", 0.01, false);
    for (int k = 1; k <= 12; ++k) i->qualification_log << QString("entry %1 <x>").arg(k);
    IplQualifyDialog dlg(nullptr, i, "ann");
    ASSERT_TRUE(dlg.log);
    // The labels hold rich text. Passing it through a document gives the text as the user reads
    // it, with escapes resolved.
    QTextDocument d;
    d.setHtml(dlg.log->text());
    const QString shown = d.toPlainText();
    EXPECT_FALSE(shown.contains("entry 4 "));
    EXPECT_TRUE(shown.startsWith("Qualification log\nentry 5 <x>")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("entry 12 <x>"));
    d.setHtml(dlg.heading->text());
    EXPECT_TRUE(d.toPlainText().startsWith("<PSV> & co\n"));
    EXPECT_EQ(dlg.basis->placeholderText(), "SRS, proof-test record, review minutes …");

    IplQualifyDialog empty(nullptr, make_ipl("", 0.01, true));
    // With no log entries the label is not created, so code that uses log must check for null.
    EXPECT_EQ(empty.log, nullptr);
    // An IPL that is already qualified opens with its stored answers and basis filled in, so
    // accepting it unchanged does not lose them.
    EXPECT_EQ(empty.combos[0].second->currentText(), "Yes");
    EXPECT_EQ(empty.basis->text(), "SRS rev 2");
    d.setHtml(empty.heading->text());
    EXPECT_TRUE(d.toPlainText().startsWith("(unnamed IPL)"));
}

// One IPL with an optional scenario, and the identity lines the dialog should draft for them. The
// scenario fields are ignored when with_scenario is false.
struct DraftCase {
    const char* name;
    QString ipl_text;
    bool with_scenario;
    QString ref, description, group;
    QStringList expected;   // "{ipl}" / "{lp}" stand for the ids
};

class DraftIdentity : public ::testing::TestWithParam<DraftCase> {};

TEST_P(DraftIdentity, NamesTheIplAndItsScenario) {
    const DraftCase& c = GetParam();
    auto i = make_ipl(c.ipl_text, 0.01);
    Ptr<LopaScenario> lp;
    if (c.with_scenario) {
        lp = std::make_shared<LopaScenario>();
        lp->ref = c.ref;
        lp->description = c.description;
        lp->group = c.group;
    }
    // lp stays null in the case without a scenario, and the dialog then drafts the IPL line alone.
    IplQualifyDialog dlg(nullptr, i, "", lp);
    QStringList expected;
    // The ids are known only once the objects exist, so the expected lines carry placeholders. The
    // loop variable is a copy because replace() changes the string in place.
    for (QString e : c.expected) expected << e.replace("{ipl}", i->id).replace("{lp}", lp ? lp->id : QString());
    EXPECT_EQ(dlg.draft_identity(), expected);
}

// The description is preferred and the group steps in only when it is empty. "(no reference)"
// appears only when reference, description and group are all missing; a description alone is
// enough to name the scenario.
INSTANTIATE_TEST_SUITE_P(
    Lopa, DraftIdentity,
    ::testing::Values(
        DraftCase{"no_scenario", "PSV-1", false, "", "", "", {"IPL: PSV-1 (id {ipl})"}},
        DraftCase{"full", "PSV-1", true, "LOPA-003", "Pump trips", "Overpressure",
                  {"IPL: PSV-1 (id {ipl})", "LOPA scenario: LOPA-003 Pump trips (id {lp})"}},
        DraftCase{"group_for_description", "", true, "LOPA-003", "", "Overpressure",
                  {"IPL: (unnamed IPL) (id {ipl})", "LOPA scenario: LOPA-003 Overpressure (id {lp})"}},
        DraftCase{"description_only", "X", true, "", "Pump trips", "", {"IPL: X (id {ipl})", "LOPA scenario: Pump trips (id {lp})"}},
        DraftCase{"nothing", "X", true, "", "", "", {"IPL: X (id {ipl})", "LOPA scenario: (no reference) (id {lp})"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- rows and columns

struct RefCase {
    const char* name;
    // The last number issued according to the study, which can lag behind the references really
    // present, as after an import.
    int counter;
    QStringList refs;
    QString expected;
};

class NewRow : public LopaPageTest, public ::testing::WithParamInterface<RefCase> {};

// The next number follows the larger of the stored counter and the highest number in use. With
// counter 3 and LOPA-012 present, the new row is LOPA-013, not LOPA-004.
TEST_P(NewRow, TakesTheNextFreeReference) {
    const RefCase& c = GetParam();
    for (const QString& r : c.refs) add(r, 0.1, 1e-3);
    // Set after the rows are added, so that new_row meets exactly the counter of the case.
    study->counters->lopa = c.counter;
    page->reload();
    page->new_row();
    // Lets queued events run before the selection is checked, as the page may finish its update
    // through the event loop.
    QApplication::processEvents();
    ASSERT_EQ(study->lopa.size(), size_t(c.refs.size()) + 1);
    auto lp = study->lopa.back();
    EXPECT_EQ(lp->ref, c.expected);
    EXPECT_EQ(lp->group, "New impact event");
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(page->grid->current(), lp);
    EXPECT_EQ(page->lp, lp);
}

INSTANTIATE_TEST_SUITE_P(Lopa, NewRow,
                         ::testing::Values(RefCase{"after_seven", 7, {"LOPA-007"}, "LOPA-008"},
                                           RefCase{"first", 0, {}, "LOPA-001"},
                                           RefCase{"imported_higher", 3, {"LOPA-012"}, "LOPA-013"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counter must outlive the rows. After LOPA-002 is deleted the highest reference left is
// LOPA-001, yet the next row is LOPA-003, so an old reference never comes to mean another
// scenario.
TEST_F(LopaPageTest, NewRowTwiceAndDeletedNumbersAreNotReissued) {
    page->reload();
    page->new_row();
    page->new_row();
    QApplication::processEvents();
    ASSERT_EQ(study->lopa.size(), 2u);
    EXPECT_EQ(study->lopa[1]->ref, "LOPA-002");
    EXPECT_EQ(page->lp, study->lopa[1]);
    EXPECT_EQ(page->grid->tree->topLevelItemCount(), 1) << "both in the one group";
    prompts.answer(Answer::yes());
    // Deletes the current row, which is the second one: new_row left it selected.
    page->delete_rows();
    page->new_row();
    EXPECT_EQ(study->lopa.back()->ref, "LOPA-003");
}

// The link runs both ways: the scenario holds a consequence id and the consequence holds a
// scenario id. Deleting the scenario must clear the second, or the worksheet would point at
// nothing.
TEST_F(LopaPageTest, DeleteRowsAsksAndClearsWorksheetLinks) {
    auto built = hzn::testkit::build_study({.lopa = 3});
    ctl->replace_study(built);
    page->reload();
    auto victim = built->lopa[1];
    page->select(victim);
    // Answering No comes first and must leave both the rows and the structural count untouched.
    prompts.answer(Answer::no());
    page->delete_rows();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Delete LOPA rows");
    EXPECT_EQ(prompts.shown[0].text, "Delete 1 LOPA row(s)? (Undo is available.)");
    EXPECT_EQ(built->lopa.size(), 3u);
    EXPECT_EQ(ctl->structurals, 0);

    // Held across the deletion, so the same consequence can be checked for its link before and
    // after.
    auto row = hzn::study::find_row(*built, victim->consequence_id);
    ASSERT_TRUE(row);
    ASSERT_EQ(row->consequence->lopa_id, victim->id);
    prompts.answer(Answer::yes());
    page->delete_rows();
    EXPECT_EQ(built->lopa.size(), 2u);
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_TRUE(row->consequence->lopa_id.isEmpty());
    EXPECT_TRUE(hzn::study::find_row(*built, victim->consequence_id)) << "the worksheet row stays";
    QApplication::processEvents();
    EXPECT_EQ(page->lp, nullptr);
    EXPECT_EQ(page->result->text(),
              "Select a LOPA scenario, or create one from a worksheet consequence (Create LOPA).");
}

// Covers the three outcomes: no current cell, a built-in column that can only be hidden, and a
// layer column that really goes.
TEST_F(LopaPageTest, DeleteColumnOfTheCurrentCell) {
    page->reload();
    page->_delete_column();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, "Click a cell in the column first.");

    auto lp = add("LOPA-001", 0.1, 1e-3);
    show(lp);
    // _cols and _parts run in parallel, one entry per tree column. A layer column fills several
    // neighbouring tree columns that share a key and differ only in their part.
    auto& cols = page->grid->_cols;
    int builtin = -1, desc = -1;
    QString layer_key;
    for (int k = 0; k < int(cols.size()); ++k) {
        if (builtin < 0 && cols[size_t(k)]->builtin) builtin = k;
        // Picks the basis part of the first factor column, not its value, to show that a click on
        // either part names the whole column.
        if (desc < 0 && cols[size_t(k)]->type == "factor" && page->grid->_parts[size_t(k)] == QString("basis")) {
            desc = k;
            layer_key = cols[size_t(k)]->key;
        }
    }
    ASSERT_GE(builtin, 0);
    ASSERT_GE(desc, 0);
    auto* item = page->grid->_index.value(lp->id);
    page->grid->tree->setCurrentItem(item, builtin);
    page->_delete_column();
    EXPECT_EQ(prompts.shown.back().text,
              "'" + cols[size_t(builtin)]->label + "' is a built-in column: hide it instead (right-click the heading).");
    // The item is looked up again by scenario id instead of reusing the earlier pointer, which
    // would dangle if the grid had been rebuilt in between.
    page->grid->tree->setCurrentItem(page->grid->_index.value(lp->id), desc);
    page->_delete_column();
    QApplication::processEvents();
    EXPECT_FALSE(hzn::columns::find(*study, "lopa", layer_key)) << "the description sub-column stands for its column";
    // Through the command centre's interface, by key.
    EXPECT_FALSE(page->delete_column("no_such_column"));
}

// Stands in for the columns page. It has to be a widget to be added to the host and a
// ColumnsCommands to receive the call; only show_method records anything, the rest just satisfy
// the interface.
class FakeColumns : public QWidget, public hzn::ui::ColumnsCommands {
public:
    void add_column() override {}
    void _add_ranking() override {}
    void _all(bool) override {}
    void set_method(const QString&) override {}
    void show_tab(int) override {}
    void show_method(const QString& m) override { shown << m; }
    QStringList shown;
};

TEST_F(LopaPageTest, ColumnsShowsTheLopaLayout) {
    auto* cols = new FakeColumns;
    host->add_page("columns", cols);
    page->_columns();
    EXPECT_EQ(host->went, QStringList{"columns"});
    EXPECT_EQ(cols->shown, QStringList{"lopa"});
}

// ---------------------------------------------------------------- typical values

TEST_F(LopaPageTest, WithoutAScenarioNoCommandAsksAnything) {
    // Nothing is selected and no answer is queued, so each command has to return before it asks,
    // calls the controller or jumps to a row.
    page->reload();
    page->_typical_ief();
    page->_typical_ipl();
    page->_modifier();
    page->_rec();
    page->_row();
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_TRUE(ctl->calls.isEmpty());
    EXPECT_TRUE(host->gotos.isEmpty());
}

TEST_F(LopaPageTest, CancelledDialogsChangeNothing) {
    auto lp = add("LOPA-001", 0.1, 1e-3);
    show(lp);
    // Comparing the whole serialized study catches a change in any saved field, not just the ones
    // these commands are expected to set.
    const std::string before = hzn::store::study_json(*study);
    // One cancel for each of the four commands below, used up in the order they run.
    for (int k = 0; k < 4; ++k) prompts.answer(Answer::cancel());
    page->_typical_ief();
    page->_typical_ipl();
    page->_modifier();
    page->_rec();
    EXPECT_EQ(hzn::store::study_json(*study), before);
    EXPECT_EQ(ctl->structurals, 0);
}

TEST_F(LopaPageTest, TypicalIefStoresTheLibraryNumberAndDropsARefusedText) {
    auto lp = add("LOPA-001", 0.1, 1e-3);
    lp->initiating_event = "Valve sticks";
    show(lp);
    // The field is read at each keystroke, so "5" is stored before "5q" is refused. The library
    // choice has to replace that stray 5 as well as the text.
    type(page->ief, "5q");
    // No prefix of this text is a number, so the stored target never leaves 1e-3 and only the
    // field needs putting back.
    type(page->target, "zz");
    const size_t pick = 6;
    const auto& [name, f] = hzn::library::TYPICAL_IEF[pick];
    // Must be built exactly as the command builds its list entries, since the answer is matched as
    // text.
    const QString item = name + ": " + hzn::num::fmt_e(f, 0) + " /yr";
    prompts.answer(Answer::with_text(item));
    page->_typical_ief();
    ASSERT_EQ(prompts.of_kind("item").size(), 1u);
    EXPECT_EQ(prompts.of_kind("item")[0].title, "Typical IEF");
    // The list shows a rounded number, but the exact library value is what gets stored.
    EXPECT_EQ(lp->ief_per_yr, f);
    EXPECT_EQ(lp->ief_basis, name + ": " + hzn::library::LOPA_SOURCE);
    // Only the frequency and its basis come from the library; an initiating event the user wrote
    // is kept.
    EXPECT_EQ(lp->initiating_event, "Valve sticks");
    EXPECT_EQ(lp->target_per_yr, 1e-3) << "the refused target text is put back to the stored target";
    EXPECT_EQ(page->ief->text(), hzn::tables::fmt_freq(f));
    EXPECT_FALSE(plain().contains("Not applied"));
    EXPECT_GE(ctl->structurals, 1);
    // A second choice replaces the first.
    const auto& second = hzn::library::TYPICAL_IEF[0];
    prompts.answer(Answer::with_text(second.name + ": " + hzn::num::fmt_e(second.frequency, 0) + " /yr"));
    page->_typical_ief();
    EXPECT_EQ(lp->ief_per_yr, second.frequency);
    EXPECT_EQ(lp->ief_basis, second.name + ": " + hzn::library::LOPA_SOURCE);
}

// Typical entries are appended without looking for duplicates: choosing the same one twice gives
// two IPLs, and both start unqualified.
TEST_F(LopaPageTest, TypicalIplAndModifierAppendNewEntries) {
    auto lp = add("LOPA-001", 0.1, 1e-3);
    show(lp);
    const auto& t = hzn::library::TYPICAL_IPL[3];
    const QString item = t.name + ": PFD " + hzn::num::fmt_e(t.pfd, 0);
    prompts.answer(Answer::with_text(item));
    prompts.answer(Answer::with_text(item));
    page->_typical_ipl();
    page->_typical_ipl();
    ASSERT_EQ(lp->ipls.size(), 2u);
    const auto& n = lp->ipls[1];
    EXPECT_EQ(n->text, t.name);
    EXPECT_EQ(n->type, t.type);
    EXPECT_EQ(n->pfd, t.pfd);
    EXPECT_EQ(n->basis, hzn::library::LOPA_SOURCE);
    EXPECT_EQ(n->independent, std::nullopt);
    // No column is assigned, although the type is set. The type-driven placement belongs to edits
    // in the table's Type cell.
    EXPECT_TRUE(n->slot.isEmpty());
    EXPECT_EQ(page->ipl->table->rowCount(), 2);
    EXPECT_EQ(ctl->structurals, 2);
    EXPECT_TRUE(plain().contains("Not credited: " + t.name)) << "a typical IPL is not credited before qualification";

    const QString prompt = hzn::library::MODIFIER_PROMPTS[1];
    prompts.answer(Answer::with_text(prompt));
    page->_modifier();
    ASSERT_EQ(lp->modifiers.size(), 1u);
    EXPECT_EQ(lp->modifiers[0]->text, prompt);
    // The prompt supplies the wording only; the number is left for the user to give.
    EXPECT_EQ(lp->modifiers[0]->value, std::nullopt);
    EXPECT_EQ(page->mo->table->rowCount(), 1);
    EXPECT_EQ(prompts.of_kind("item").back().title, "Conditional modifier");
}

TEST_F(LopaPageTest, RaisedRecommendationIsTrimmedAndLinkedToTheScenarioOnly) {
    auto built = hzn::testkit::build_study({.lopa = 1});
    ctl->replace_study(built);
    ctl->set_session_id("");
    auto lp = built->lopa[0];
    page->reload();
    page->select(lp);
    auto row = hzn::study::find_row(*built, lp->consequence_id);
    ASSERT_TRUE(row);
    // A copy taken before the command, to prove later that the worksheet row's own list did not
    // grow.
    const QStringList row_recs = row->consequence->recommendation_ids;
    prompts.answer(Answer::with_text(" \n "));
    page->_rec();
    // Counted after the blank attempt, so the size check below covers only the second one. That
    // the blank text changed nothing shows in the final count of a single structural call.
    const size_t n = built->recommendations.size();
    prompts.answer(Answer::with_text("\n  Add a second PSV\nsized for fire \n"));
    page->_rec();
    ASSERT_EQ(built->recommendations.size(), n + 1);
    auto rec = built->recommendations.back();
    // Trimming takes the outer spaces and line breaks but keeps the break inside the text.
    EXPECT_EQ(rec->text, "Add a second PSV\nsized for fire");
    EXPECT_TRUE(lp->recommendation_ids.contains(rec->id));
    EXPECT_EQ(row->consequence->recommendation_ids, row_recs);
    EXPECT_TRUE(plain().contains(rec->ref)) << plain().toStdString();
    EXPECT_EQ(ctl->structurals, 1);

    page->_row();
    EXPECT_EQ(host->gotos, QStringList{lp->consequence_id});
    // Without a consequence there is no row to go to, so the second call adds no jump.
    lp->consequence_id.clear();
    page->_row();
    EXPECT_EQ(host->gotos.size(), 1);
}

}  // namespace
