// The configuration pages: the column layouts (ColumnsView, AddColumnDialog)
// and the pick-lists (ListsView, StringListEditor).
#include "hzn/columns.h"
#include "hzn/lists.h"
#include "hzn/lopa.h"
#include "hzn/ui/config_panes.h"
#include "hzn/ui/page_ops.h"
#include "support/builder.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace hzn;
using hzn::model::ColumnDef;
using hzn::model::Ptr;
using hzn::model::Study;
using hzn::testing::Answer;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::testing::ScriptedPrompter;
using namespace hzn::ui::config_panes;
using hzn::ui::widgets::AnyRecord;
using hzn::ui::widgets::ListTable;
namespace C = hzn::columns;

namespace {

// Non-button items are skipped: widget() is null for a stretch, and qobject_cast gives null for
// that as well as for other widgets. What remains is the button captions in layout order, so a
// comparison also checks their order.
QStringList bar_texts(QHBoxLayout* bar) {
    QStringList out;
    for (int i = 0; i < bar->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(bar->itemAt(i)->widget())) out << b->text();
    return out;
}

// Keeps the layout's order, so comparing two results checks both which columns there are and how
// they are arranged. The row-moving tests rely on this.
QStringList keys_of(const model::List<ColumnDef>& cols) {
    QStringList out;
    for (const auto& c : cols) out << c->key;
    return out;
}

// Collects the data behind the entries rather than their visible text. An entry without data comes
// out as an empty string instead of being dropped.
QStringList combo_data(QComboBox* cb) {
    QStringList out;
    for (int i = 0; i < cb->count(); ++i) out << cb->itemData(i).toString();
    return out;
}

// A page that stands for the LOPA worksheet: records the column deletions asked of it.
class FakeLopa : public QWidget, public ui::LopaCommands {
public:
    // Returns true without touching the study. A test can therefore tell that a deletion was
    // handed over, because the key is recorded here while the layout keeps its column.
    bool delete_column(const QString& key) override {
        keys << key;
        return true;
    }
    QStringList keys;
};

// Members are destroyed in reverse order, so host goes before the controller whose pointer it was
// given. page and lopa are plain pointers that the fixture itself does not delete.
struct ColumnsFixture : ::testing::Test {
    Ptr<Study> study = testkit::build_study();
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    ColumnsView* page = nullptr;
    FakeLopa* lopa = nullptr;
    ScriptedPrompter prompts;

    // The order matters: the host takes the controller, and the page takes both. The final
    // reload() fills the table, so each test starts with rows to work on.
    void SetUp() override {
        ctl = std::make_unique<FakeController>(study);
        host = std::make_unique<FakeHost>(ctl.get());
        lopa = new FakeLopa;
        host->add_page("lopa", lopa);
        page = new ColumnsView(ctl.get(), host.get());
        host->add_page("columns", page);
        page->reload();
    }
    // Opens the add dialog through the table, filling it as given.
    void add_with(std::function<void(AddColumnDialog*)> fill, bool accept = true) {
        // The answer must be queued before add(), because the dialog is opened and answered inside
        // that call. The cast is checked with EXPECT and an if, since ASSERT needs a function
        // returning void and this lambda returns the dialog's result. A dialog of another type
        // then fails the test without a null pointer reaching fill.
        prompts.answer(Answer::with_dialog([fill, accept](QDialog* d) {
            auto* dlg = dynamic_cast<AddColumnDialog*>(d);
            EXPECT_TRUE(dlg);
            if (dlg) fill(dlg);
            return accept ? QDialog::Accepted : QDialog::Rejected;
        }));
        page->table->add();
    }
    // The position in items() serves as the table row, so both must be in the same order. Gives -1
    // for a key that is not shown. Look the row up again after an add, a delete or a reload, as
    // the earlier number may belong to another column.
    int row_of(const QString& key) {
        const auto items = page->table->items();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].as<ColumnDef>()->key == key) return int(i);
        return -1;
    }
    // Chooses by the stored data. When the value is missing, findData gives -1 and the box is left
    // with nothing selected, so a mistyped key does not stop the test here.
    static void pick(QComboBox* cb, const QString& data) { cb->setCurrentIndex(cb->findData(data)); }
};

}  // namespace

// ======================================================================= ColumnsView

TEST_F(ColumnsFixture, LayoutTabsAndButtons) {
    // This order fixes the tab numbers the other tests use: 0 HAZOP, 1 What-If, 2 HAZID and 3
    // LOPA.
    QStringList tabs;
    for (int i = 0; i < page->tabs->count(); ++i) tabs << page->tabs->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"HAZOP", "What-If", "HAZID", "LOPA"}));
    QStringList heads;
    for (const auto& c : page->table->columns()) heads << c.heading;
    EXPECT_EQ(heads, (QStringList{"Shown", "Heading", "Kind", "Type", "Stored on", "Heading band", "Width (px)",
                                  "Options (choice)", "Looks up"}));
    EXPECT_EQ(bar_texts(page->table->bar),
              (QStringList{"Add column…", "Delete", "Move up", "Move down", "Add ranking set (S/L/R)…", "Show all",
                           "Hide all but core", "Copy layout to…", "Reset to default"}));
    EXPECT_EQ(page->method, "hazop");
    EXPECT_EQ(page->table->items().size(), C::layout(*study, "hazop").size());
    // The item() column numbers below follow the headings checked above, counted from 0: 2 is
    // Kind, 3 Type, 4 Stored on and 5 Heading band. A column inserted into the table shifts them
    // in the other tests too.
    const int r = row_of("severity");
    EXPECT_EQ(page->table->table->item(r, 2)->text(), "Built-in");
    EXPECT_EQ(page->table->table->item(r, 3)->text(), "Severity (from matrix)");
    EXPECT_EQ(page->table->table->item(r, 4)->text(), "consequence");
    EXPECT_EQ(page->table->table->item(r, 5)->text(), "Unmitigated risk");

    // Changing the tab is enough to switch method and refill the table, without a reload().
    // Looking at another layout is not an edit, so the controller must have no call recorded at
    // the end.
    page->tabs->setCurrentIndex(3);
    EXPECT_EQ(page->method, "lopa");
    EXPECT_EQ(keys_of(*std::make_shared<model::List<ColumnDef>>(C::layout(*study, "lopa"))).size(),
              int(page->table->items().size()));
    EXPECT_TRUE(ctl->calls.isEmpty());
}

TEST_F(ColumnsFixture, SourceText) {
    // The type defaults to risk because that is the type with a source text. The last two cases
    // pass another type and expect an empty text, even where a source key is set.
    auto col = [](QStringList source, QString type = "risk") {
        ColumnDef c;
        c.type = type;
        c.source = source;
        return c;
    };
    struct Case { ColumnDef col; QString expected; };
    // Each source key becomes its column's band and heading, joined by ×. With severity and gone,
    // the first is found and gives "Unmitigated risk: Severity", while gone matches no column and
    // is shown as the bare key.
    const std::vector<Case> cases = {
        {col({"severity", "likelihood"}), "Unmitigated risk: Severity × Unmitigated risk: Likelihood"},
        {col({}), "(no source: set one)"},
        {col({"severity", "gone"}), "Unmitigated risk: Severity × gone"},
        {col({"severity"}, "text"), ""},
        {col({}, "severity"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(page->_src_text(c.col), c.expected) << c.expected.toStdString();
}

TEST_F(ColumnsFixture, CellEditsWriteTheColumnAndRebuildTheGrid) {
    const int r = row_of("cause");
    // Kept across all four edits on purpose: each edit has to write into this same ColumnDef.
    // Putting a new object into the layout would leave this one unchanged and fail the checks.
    auto cause = C::find(*study, "hazop", "cause");
    page->table->table->item(r, 5)->setText("  Band A  ");
    EXPECT_EQ(cause->band, std::optional<QString>("Band A"));
    // Split at the commas this gives " a ", " b", "", " c " and "". Trimming and dropping the
    // empty parts leaves a, b and c, and the cell is then rewritten as "a, b, c".
    page->table->table->item(r, 7)->setText(" a , b,, c ,");
    EXPECT_EQ(cause->options, std::optional<QStringList>(QStringList{"a", "b", "c"}));
    EXPECT_EQ(page->table->table->item(r, 7)->text(), "a, b, c");
    page->table->table->item(r, 6)->setText("333");
    EXPECT_EQ(cause->width, std::optional<int>(333));
    page->table->table->item(r, 0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(cause->visible);
    // Four edits give exactly four calls, so the page's own rewriting of the options cell is not
    // taken for a further edit. Changes to a cell are recorded as touch, whereas adding or moving
    // a column is structural.
    EXPECT_EQ(ctl->calls, (QStringList{"touch", "touch", "touch", "touch"}));
    EXPECT_EQ(host->layout_changes, 4);
    // One undo takes the last edit back.
    ctl->undo();
    // Read through ctl->study(), since study and cause were taken before the undo and need not be
    // the objects the controller holds now.
    EXPECT_TRUE(C::find(*ctl->study(), "hazop", "cause")->visible);
}

TEST_F(ColumnsFixture, DialogFieldsPerTypeAndLayout) {
    struct Case { QString method, type; bool options, sources, level; };
    // The flags tell which fields can be used. Options go with choice and the two sources with
    // risk. The level depends on the layout as well: a text column has one in HAZOP but not in
    // LOPA, where factor is the type that takes a level.
    const std::vector<Case> cases = {
        {"hazop", "text", false, false, true},      {"hazop", "choice", true, false, true},
        {"hazop", "severity", false, false, false}, {"hazop", "likelihood", false, false, false},
        {"hazop", "risk", false, true, false},      {"whatif", "date", false, false, true},
        {"lopa", "text", false, false, false},      {"lopa", "choice", true, false, false},
        {"lopa", "factor", false, false, true},     {"lopa", "yesno", false, false, false},
    };
    for (const auto& c : cases) {
        AddColumnDialog dlg(page, *study, c.method);
        pick(dlg.type, c.type);
        // Stops here if the type is not offered by this layout. pick() would then have left the
        // box empty, and the checks below would be judging a type that was not chosen.
        ASSERT_EQ(dlg.type->currentData().toString(), c.type);
        EXPECT_EQ(dlg.options->isEnabled(), c.options) << c.method.toStdString() << " " << c.type.toStdString();
        EXPECT_EQ(dlg.src_s->isEnabled(), c.sources) << c.type.toStdString();
        EXPECT_EQ(dlg.src_l->isEnabled(), c.sources) << c.type.toStdString();
        EXPECT_EQ(dlg.level->isEnabled(), c.level) << c.method.toStdString() << " " << c.type.toStdString();
        // isHidden() is used because the dialog is not shown, so isVisible() would be false
        // whatever the page did. A field that does not apply is disabled but keeps its place.
        EXPECT_FALSE(dlg.options->isHidden());
    }
    AddColumnDialog ws(page, *study, "hazop");
    EXPECT_EQ(combo_data(ws.type),
              (QStringList{"text", "number", "choice", "date", "yesno", "severity", "likelihood", "risk"}));
    EXPECT_EQ(ws.type->currentIndex(), 0);
    EXPECT_EQ(ws.type->itemText(2), "Choice (dropdown)");
    EXPECT_EQ(combo_data(ws.level), (QStringList{"item", "cause", "consequence"}));
    // The preselected level is not simply the first entry: it is index 2 of three here and index 1
    // of four in the LOPA dialog below.
    EXPECT_EQ(ws.level->currentData().toString(), "consequence");
    EXPECT_EQ(ws.level->itemText(0), "Deviation / question / hazard row");
    EXPECT_EQ(combo_data(ws.src_s), (QStringList{"severity", "severity_m"}));
    EXPECT_EQ(ws.src_s->itemText(1), "Mitigated risk: Severity");
    EXPECT_EQ(combo_data(ws.src_l), (QStringList{"likelihood", "likelihood_m"}));
    EXPECT_EQ(ws.windowTitle(), "Add worksheet column");

    // The LOPA dialog offers factor where the worksheets offer severity, likelihood and risk, and
    // its levels are a different set. Code that reads the level has to know which layout the
    // dialog was opened for.
    AddColumnDialog lp(page, *study, "lopa");
    EXPECT_EQ(combo_data(lp.type), (QStringList{"text", "number", "choice", "date", "yesno", "factor"}));
    EXPECT_EQ(combo_data(lp.level), (QStringList{"enabling", "modifier", "ipl", "mitigation"}));
    EXPECT_EQ(lp.level->currentData().toString(), "modifier");
    EXPECT_EQ(lp.level->currentText(), "Conditional modifier");
}

TEST_F(ColumnsFixture, AddingColumns) {
    const size_t n = C::layout(*study, "hazop").size();
    // Cancel and a blank heading add nothing and show nothing else.
    add_with([](AddColumnDialog* d) { d->label->setText("Ignored"); }, false);
    add_with([](AddColumnDialog* d) { d->label->setText("   "); });
    EXPECT_EQ(C::layout(*study, "hazop").size(), n);
    EXPECT_TRUE(ctl->calls.isEmpty());
    EXPECT_EQ(prompts.shown.size(), 2u);

    add_with([](AddColumnDialog* d) {
        d->label->setText("  Valve state ");
        pick(d->type, "choice");
        pick(d->level, "cause");
        // Options typed in the dialog are cleaned like those typed in the cell: " open , closed,,
        // " becomes open and closed, without the two empty parts.
        d->options->setText(" open , closed,, ");
    });
    auto& lay = C::layout(*study, "hazop");
    ASSERT_EQ(lay.size(), n + 1);
    // A worksheet layout takes the new column at its end, so back() finds it. The LOPA layout
    // places a column by its band, and the test for it has to search by heading instead.
    auto added = lay.back();
    EXPECT_EQ(added->label, "Valve state");
    EXPECT_EQ(added->type, "choice");
    EXPECT_EQ(added->level, "cause");
    EXPECT_EQ(added->options, std::optional<QStringList>(QStringList{"open", "closed"}));
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    EXPECT_EQ(host->layout_changes, 1);
    // The new column must also be the table's current row, so that a following Move or Delete acts
    // on it and not on the row chosen before.
    EXPECT_EQ(page->table->current().as<ColumnDef>(), added);
    // One undo takes it back.
    ctl->undo();
    EXPECT_EQ(C::layout(*ctl->study(), "hazop").size(), n);
}

TEST_F(ColumnsFixture, AddingRiskColumnsTakesTheirSources) {
    add_with([](AddColumnDialog* d) {
        d->label->setText("Residual risk");
        pick(d->type, "risk");
        // The two sources are deliberately from different bands. Expecting severity_m with
        // likelihood shows that each box is read separately, and that severity comes first in the
        // stored list.
        pick(d->src_s, "severity_m");
        pick(d->src_l, "likelihood");
    });
    auto col = C::layout(*study, "hazop").back();
    EXPECT_EQ(col->source, (QStringList{"severity_m", "likelihood"}));
    EXPECT_EQ(page->table->table->item(row_of(col->key), 8)->text(),
              "Mitigated risk: Severity × Unmitigated risk: Likelihood");

    // A layout without ranking columns: an empty source.
    auto& wi = C::layout(*study, "whatif");
    // Removed straight from the study, before the tab is changed, so the table is filled from the
    // shortened layout. The source boxes then have no entries, and the stored source must be an
    // empty list rather than two blank keys.
    std::erase_if(wi, [](const Ptr<ColumnDef>& c) { return c->type == "severity" || c->type == "likelihood"; });
    page->tabs->setCurrentIndex(1);
    add_with([](AddColumnDialog* d) {
        d->label->setText("Risk 2");
        pick(d->type, "risk");
        EXPECT_EQ(d->src_s->count(), 0);
    });
    col = C::layout(*study, "whatif").back();
    EXPECT_TRUE(col->source.isEmpty());
    EXPECT_EQ(page->table->table->item(row_of(col->key), 8)->text(), "(no source: set one)");
}

TEST_F(ColumnsFixture, AddingInTheLopaLayout) {
    page->tabs->setCurrentIndex(3);
    const size_t n = C::layout(*study, "lopa").size();
    add_with([](AddColumnDialog* d) {
        d->label->setText("Gas detection");
        pick(d->type, "factor");
        pick(d->level, "ipl");
    });
    auto& lay = C::layout(*study, "lopa");
    ASSERT_EQ(lay.size(), n + 1);
    // Searched by heading because its place depends on the band. ASSERT_NE has to come before the
    // first use of the iterator, as end() must not be dereferenced.
    auto it = std::find_if(lay.begin(), lay.end(), [](const auto& c) { return c->label == "Gas detection"; });
    ASSERT_NE(it, lay.end());
    EXPECT_EQ((*it)->type, "factor");
    EXPECT_EQ((*it)->level, "ipl");
    // Placed with its band, not at the end.
    EXPECT_NE(*it, lay.back());
    // The level is left alone, since the dialog disables it for a LOPA text column. The add must
    // still go through without one being picked.
    add_with([](AddColumnDialog* d) {
        d->label->setText("Note");
        pick(d->type, "text");
    });
    EXPECT_EQ(C::layout(*study, "lopa").size(), n + 2);
    EXPECT_EQ(ctl->calls, (QStringList{"structural", "structural"}));
}

// The same delete_current() ends in three ways, depending on the column: a built-in one is hidden,
// a custom one is removed after a question, and a LOPA factor is passed to the LOPA page.
TEST_F(ColumnsFixture, DeletingColumns) {
    // A built-in column is hidden, never deleted; its heading shows as typed.
    auto cause = C::find(*study, "hazop", "cause");
    cause->label = "<b>Cause</b>";
    // The heading was changed directly in the study, which the table does not see by itself, so
    // the row has to be refreshed. The tags must then appear as plain characters in the message.
    page->table->refresh();
    page->table->table->setCurrentCell(row_of("cause"), 1);
    page->table->delete_current();
    EXPECT_FALSE(cause->visible);
    EXPECT_TRUE(C::find(*study, "hazop", "cause"));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Built-in column");
    EXPECT_EQ(prompts.shown[0].text,
              "'<b>Cause</b>' is a built-in column: it has been hidden instead (its data stays with the record). "
              "Tick ‘Shown’ to bring it back.");
    EXPECT_EQ(page->table->table->item(row_of("cause"), 0)->checkState(), Qt::Unchecked);

    // A custom column: asked first, deleted only after Yes.
    auto mine = C::add_column(*study, "hazop", "Mine", "text", "item");
    // The column was added behind the page's back. Without this reload row_of() would give -1, and
    // the deletion would have no row to act on.
    page->reload();
    page->table->table->setCurrentCell(row_of(mine->key), 1);
    prompts.answer(Answer::no());
    page->table->delete_current();
    EXPECT_TRUE(C::find(*study, "hazop", mine->key));
    EXPECT_EQ(prompts.shown.back().text, "Delete column 'Mine' and the values recorded in it? (Undo is available.)");
    // Selected again so that the second attempt does not depend on where the refused one left the
    // current row.
    page->table->table->setCurrentCell(row_of(mine->key), 1);
    prompts.answer(Answer::yes());
    page->table->delete_current();
    EXPECT_FALSE(C::find(*study, "hazop", mine->key));
    EXPECT_EQ(row_of(mine->key), -1);
    // Neither the hidden built-in column nor the deleted custom one may reach the LOPA page. This
    // also shows that the list is still empty before the factor column is tried.
    EXPECT_TRUE(lopa->keys.isEmpty());

    // A LOPA factor column goes to the LOPA page's own deletion.
    page->tabs->setCurrentIndex(3);
    const auto items = page->table->items();
    int factor = -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].as<ColumnDef>()->type == "factor") { factor = int(i); break; }
    ASSERT_GE(factor, 0);
    const QString key = items[size_t(factor)].as<ColumnDef>()->key;
    // Counts the prompts so far. The columns page must not ask or tell anything itself for a
    // factor column, as that is left to the page that does the deletion.
    const size_t shown = prompts.shown.size();
    page->table->table->setCurrentCell(factor, 1);
    page->table->delete_current();
    EXPECT_EQ(lopa->keys, QStringList{key});
    EXPECT_EQ(prompts.shown.size(), shown);
}

TEST_F(ColumnsFixture, FactorDeletionWithoutALopaPageDoesNothing) {
    // A plain QWidget does not implement LopaCommands, so there is nothing to hand the factor
    // column to. The columns page must then leave the layout as it is instead of removing the
    // column on its own.
    host->add_page("lopa", new QWidget);   // a placeholder page
    page->tabs->setCurrentIndex(3);
    const size_t n = C::layout(*study, "lopa").size();
    const auto items = page->table->items();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].as<ColumnDef>()->type == "factor") {
            page->table->table->setCurrentCell(int(i), 1);
            break;
        }
    page->table->delete_current();
    EXPECT_EQ(C::layout(*study, "lopa").size(), n);
}

TEST_F(ColumnsFixture, ShowAllAndCoreOnly) {
    auto custom = C::add_column(*study, "hazop", "Mine", "text", "item");
    page->_all(false);
    QStringList shown;
    for (const auto& c : C::layout(*study, "hazop"))
        if (c->visible) shown << c->key;
    // This direction only proves that nothing outside the core is shown. CORE_KEYS is used for the
    // LOPA layout as well, so it may name keys this layout lacks, and the checks that follow pick
    // out single columns instead.
    for (const QString& k : shown) EXPECT_TRUE(CORE_KEYS.contains(k)) << k.toStdString();
    EXPECT_TRUE(shown.contains("severity"));
    EXPECT_TRUE(shown.contains("recommendations"));
    EXPECT_FALSE(shown.contains("comments"));
    EXPECT_FALSE(custom->visible);
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    EXPECT_EQ(host->layout_changes, 1);

    page->_all(true);
    for (const auto& c : C::layout(*study, "hazop")) EXPECT_TRUE(c->visible) << c->key.toStdString();
    EXPECT_EQ(page->table->table->item(row_of("comments"), 0)->checkState(), Qt::Checked);
    ctl->undo();
    // The undo takes back Show all and no more, so comments is hidden again as the earlier
    // _all(false) left it. That makes each click one step of its own.
    EXPECT_FALSE(C::find(*ctl->study(), "hazop", "comments")->visible);

    // The LOPA layout keeps every factor column and its core keys.
    page->method = "lopa";
    // Only method was changed, not the tab: _all() goes by method. The layout is read from
    // ctl->study() because an undo came before.
    page->_all(false);
    for (const auto& c : C::layout(*ctl->study(), "lopa"))
        EXPECT_EQ(c->visible, c->type == "factor" || CORE_KEYS.contains(c->key)) << c->key.toStdString();
    // Pins the number of core keys. Adding or removing one changes what Hide all but core leaves
    // on screen, and this number has to be changed with it.
    EXPECT_EQ(CORE_KEYS.size(), 16);
}

// A button of the columns page whose edit is refused after it changed the
// layout: the warning and the status line say why, and the study is as it
// was before the click, byte for byte.
TEST_F(ColumnsFixture, ARefusedButtonEditTakesTheStudyBackWhole) {
    for (const char* text : {"Show all", "Hide all but core"}) {
        SCOPED_TRACE(text);
        // Prompts, statuses and reverts add up over both passes. Without clearing them the second
        // button would find two warnings and two reverts where one of each is expected.
        prompts.clear();
        ctl->statuses.clear();
        ctl->reverts = 0;
        C::find(*ctl->study(), "hazop", "comments")->visible = false;   // Show all has something to show
        // Taken after the preparation above and before the click, so the hidden comments column is
        // part of the state that must come back. Comparing the whole JSON also catches changes
        // outside the layout.
        const std::string before = store::study_json(*ctl->study());
        QPushButton* b = nullptr;
        for (auto* x : page->findChildren<QPushButton*>())
            if (x->text() == text) b = x;
        ASSERT_TRUE(b);
        const QString why = QStringLiteral("The study is open read-only.");
        // While fail_edit is set the controller refuses the edit with this text. It is cleared
        // straight after the click so that the refusal covers that one edit.
        ctl->fail_edit = why;
        b->click();
        ctl->fail_edit.clear();
        const auto warnings = prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << prompts.log().toStdString();
        EXPECT_EQ(warnings[0].title, text);
        EXPECT_EQ(warnings[0].text, why);
        EXPECT_TRUE(ctl->statuses.contains(why));
        EXPECT_EQ(store::study_json(*ctl->study()), before);
        EXPECT_EQ(ctl->reverts, 1);
        QCoreApplication::processEvents();   // the host reloads the page from the study put back
    }
}

TEST_F(ColumnsFixture, CopyTargets) {
    struct Case { int tab; QString choice; QStringList targets; };
    const std::vector<Case> cases = {
        {1, "All other methods", {"hazop", "hazid"}},
        {1, "HAZID", {"hazid"}},
        {0, "What-If", {"whatif"}},
        {2, "All other methods", {"hazop", "whatif"}},
    };
    for (const auto& c : cases) {
        // A fresh study for each case, because a Marker copied by an earlier case would otherwise
        // still be found in layouts this case must leave alone.
        auto s = testkit::build_study();
        ctl->replace_study(s);
        page->tabs->setCurrentIndex(c.tab);
        page->reload();
        auto mine = C::add_column(*s, page->method, "Marker", "text", "item");
        ctl->calls.clear();
        prompts.answer(Answer::with_text(c.choice));
        page->_copy();
        for (const QString& m : QStringList{"hazop", "whatif", "hazid", "lopa"}) {
            // The source layout is skipped, as it holds the marker anyway. With tab 1 and HAZID,
            // the marker must be found in hazid but not in hazop or lopa. "All other methods"
            // leaves LOPA out too.
            if (m == page->method) continue;
            EXPECT_EQ(bool(C::find(*s, m, mine->key)), c.targets.contains(m))
                << page->method.toStdString() << " -> " << m.toStdString();
        }
        // One structural call even when two layouts are written, so a copy to all methods is a
        // single step for Undo.
        EXPECT_EQ(ctl->calls, QStringList{"structural"});
        const auto asked = prompts.shown.back();
        EXPECT_EQ(asked.title, "Copy layout");
    }
    // Cancelled: nothing.
    ctl->calls.clear();
    prompts.answer(Answer::cancel());
    page->_copy();
    EXPECT_TRUE(ctl->calls.isEmpty());
    // From the LOPA tab: refused with a message.
    page->tabs->setCurrentIndex(3);
    // No answer is queued for this call. The refusal has to come before the question about the
    // target, and the last thing shown is therefore a message.
    page->_copy();
    EXPECT_EQ(prompts.shown.back().kind, "information");
    EXPECT_EQ(prompts.shown.back().text, "The LOPA layout has its own columns and is not copied to the worksheets.");
    EXPECT_TRUE(ctl->calls.isEmpty());
}

TEST_F(ColumnsFixture, RankingSetAndReset) {
    const size_t n = C::layout(*study, "hazop").size();
    prompts.answer(Answer::cancel());
    page->_add_ranking();
    prompts.answer(Answer::with_text("   "));
    page->_add_ranking();
    EXPECT_TRUE(ctl->calls.isEmpty());
    // The typed name is trimmed and becomes the heading band of the new columns. One ranking set
    // adds three of them, hence n + 3 below, in a single structural call.
    prompts.answer(Answer::with_text("  Target  "));
    page->_add_ranking();
    auto& lay = C::layout(*study, "hazop");
    EXPECT_EQ(lay.size(), n + 3);
    EXPECT_EQ(C::band_of(*lay.back(), "hazop"), std::optional<QString>("Target"));
    EXPECT_EQ(page->table->items().size(), n + 3);
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    EXPECT_EQ(prompts.shown.back().title, "Add ranking set");

    // Reset: asked first; the own columns stay, hidden.
    C::find(*study, "hazop", "cause")->label = "Renamed";
    prompts.answer(Answer::no());
    page->_reset();
    EXPECT_EQ(C::find(*study, "hazop", "cause")->label, "Renamed");
    prompts.answer(Answer::yes());
    page->_reset();
    EXPECT_EQ(C::find(*study, "hazop", "cause")->label, "Cause");
    // One call for the ranking set and one for the accepted reset. The reset answered with No adds
    // none, and neither does the label written directly above.
    EXPECT_EQ(ctl->calls, (QStringList{"structural", "structural"}));
    EXPECT_EQ(host->layout_changes, 2);
    EXPECT_FALSE(C::layout(*study, "hazop").back()->visible);
}

TEST_F(ColumnsFixture, FollowsAReplacedStudy) {
    auto other = testkit::build_study();
    auto mine = C::add_column(*other, "hazop", "Only here", "text", "item");
    // The page has to get the study from the controller each time it reloads or edits. Had it kept
    // the first study, the new column would have no row and _all() would change the wrong layout.
    ctl->replace_study(other);
    page->reload();
    EXPECT_GE(row_of(mine->key), 0);
    page->_all(true);
    EXPECT_TRUE(mine->visible);
}

// Moving a row of the table moves the column in the layout: the grids and
// the exports, which follow the layout's order, follow; one undo step each.
TEST_F(ColumnsFixture, MovingARowReordersTheLayout) {
    struct Case {
        const char* tab;   // the layout's key
        int tab_index;
        const char* key;   // the column moved
        int d;
    };
    const Case cases[] = {
        {"hazop", 0, "cause", -1},
        {"hazop", 0, "ref", 1},
        {"whatif", 1, "consequence", 1},
        {"lopa", 3, "ief", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tab) + " " + c.key);
        page->tabs->setCurrentIndex(c.tab_index);
        page->reload();
        ASSERT_EQ(page->method, c.tab);
        const QStringList before = keys_of(C::layout(*ctl->study(), c.tab));
        const int r = row_of(c.key);
        ASSERT_GE(r, 0);
        // Guards swapItemsAt(), which needs both indexes inside the list. It also keeps a case
        // from starting at an end of the table, where the button is disabled and click() does
        // nothing.
        ASSERT_TRUE(r + c.d >= 0 && r + c.d < before.size());
        QStringList want = before;
        want.swapItemsAt(r, r + c.d);
        // Starting values for this pass. The same host and controller serve all the cases, so the
        // counts are compared with these and not with fixed numbers.
        const int changes = host->layout_changes, structurals = ctl->structurals;
        page->table->table->setCurrentCell(r, 1);
        (c.d < 0 ? page->table->btn_up : page->table->btn_down)->click();
        EXPECT_EQ(keys_of(C::layout(*ctl->study(), c.tab)), want);
        EXPECT_EQ(page->table->current().as<ColumnDef>()->key, c.key) << "the moved column stays current";
        EXPECT_EQ(page->table->table->currentRow(), r + c.d);
        EXPECT_EQ(host->layout_changes, changes + 1) << "the grids are rebuilt";
        EXPECT_EQ(ctl->structurals, structurals + 1);
        // The shown columns, which the grids and the exports take, follow.
        QStringList shown;
        for (const QString& k : want)
            if (C::find(*ctl->study(), c.tab, k)->visible) shown << k;
        EXPECT_EQ(keys_of(C::visible(*ctl->study(), c.tab)), shown);
        ctl->undo();
        page->reload();
        EXPECT_EQ(keys_of(C::layout(*ctl->study(), c.tab)), before) << "one undo takes the move back";
    }
}

TEST_F(ColumnsFixture, NoMoveBeyondEitherEnd) {
    const QStringList before = keys_of(C::layout(*study, "hazop"));
    page->table->table->setCurrentCell(0, 1);
    EXPECT_FALSE(page->table->btn_up->isEnabled());
    // move_current() is called directly, as the disabled button would not reach it. The method has
    // to check the ends itself, and a move that cannot be made must not leave an empty undo step.
    page->table->move_current(-1);
    const int last = int(before.size()) - 1;
    page->table->table->setCurrentCell(last, 1);
    EXPECT_FALSE(page->table->btn_down->isEnabled());
    page->table->move_current(1);
    EXPECT_EQ(keys_of(C::layout(*study, "hazop")), before);
    EXPECT_EQ(ctl->structurals, 0);
    EXPECT_EQ(host->layout_changes, 0);
}

// ======================================================================= pick-lists

struct ListsFixture : ::testing::Test {
    Ptr<Study> study = std::make_shared<Study>();
    std::unique_ptr<FakeController> ctl;
    ListsView* page = nullptr;
    // Declared after ctl and so destroyed before it, while the controller that the page was also
    // given still exists.
    std::unique_ptr<QWidget> holder = std::make_unique<QWidget>();
    ScriptedPrompter prompts;

    void SetUp() override {
        ctl = std::make_unique<FakeController>(study);
        // There is no reload() here, unlike in ColumnsFixture: the first test checks that the
        // tables stay empty until one is asked for.
        page = new ListsView(ctl.get(), holder.get());
    }
    // Writes the list through study, so study must be the one the controller holds. The box is set
    // by position, which works because entries and names run in the same order. The final check
    // makes sure that the simple editor is in front. A failed ASSERT leaves this helper but not
    // the calling test.
    void show_simple(const QString& name, const QStringList& entries) {
        study->config->lists[name] = entries;
        page->reload();
        for (size_t i = 0; i < page->entries.size(); ++i)
            if (page->entries[i].first == name) page->names->setCurrentIndex(int(i));
        ASSERT_EQ(page->stack->currentWidget(), page->simple);
    }
    QStringList shown() const {
        QStringList out;
        for (int i = 0; i < page->simple->list->count(); ++i) out << page->simple->list->item(i)->text();
        return out;
    }
};

TEST_F(ListsFixture, ComboEntriesAndTheFirstPage) {
    QStringList labels;
    for (int i = 0; i < page->names->count(); ++i) labels << page->names->itemText(i);
    QStringList expected{"HAZOP deviations (guide word × parameter)", "HAZID hazards (category × hazard)"};
    for (const auto& [k, info] : lists::SIMPLE_LISTS) expected << info.label;
    EXPECT_EQ(labels, expected);
    ASSERT_EQ(page->entries.size(), size_t(expected.size()));
    EXPECT_EQ(page->entries[0].first, "__dev");
    EXPECT_EQ(page->entries[2].first, lists::SIMPLE_LISTS[0].first);
    EXPECT_EQ(page->stack->currentWidget(), page->dev);
    // Creating the page fills the combo box but not the library tables. After reload() the rows
    // match the default deviations, which a new Study already holds.
    EXPECT_EQ(page->dev->table->rowCount(), 0);
    page->reload();
    EXPECT_EQ(page->dev->table->rowCount(), int(lists::default_deviations().size()));
    QStringList bar;
    for (int i = 0; i < page->dev->bar->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(page->dev->bar->itemAt(i)->widget())) bar << b->text();
    EXPECT_EQ(bar, (QStringList{"Add deviation", "Delete", "Reset to default"}));
    EXPECT_TRUE(ctl->calls.isEmpty());
}

TEST_F(ListsFixture, AddBlanks) {
    show_simple("cause_types", {"A", "B"});
    // The cases run on one list, so expected and structurals build up from row to row. nullopt
    // stands for Cancel. The last row adds a second "A", which is accepted: entries need not be
    // unique.
    struct Case { std::optional<QString> typed; QStringList expected; int structurals; };
    const std::vector<Case> cases = {
        {std::nullopt, {"A", "B"}, 0},
        {QString(""), {"A", "B"}, 0},
        {QString("  \t "), {"A", "B"}, 0},
        {QString("  New one  "), {"A", "B", "New one"}, 1},
        {QString("A"), {"A", "B", "New one", "A"}, 2},
    };
    for (const auto& c : cases) {
        prompts.answer(c.typed ? Answer::with_text(*c.typed) : Answer::cancel());
        page->simple->_add();
        EXPECT_EQ(study->config->lists["cause_types"], c.expected);
        EXPECT_EQ(shown(), c.expected);
        EXPECT_EQ(ctl->structurals, c.structurals);
        // The new entry, which is the last, becomes the current row, so it can be moved or deleted
        // at once.
        if (c.structurals) EXPECT_EQ(page->simple->list->currentRow(), c.expected.size() - 1);
    }
    EXPECT_EQ(prompts.shown.back().title, "Add entry");
    EXPECT_EQ(ctl->touches, 0);
}

TEST_F(ListsFixture, MoveBounds) {
    const QStringList five{"a", "b", "c", "d", "e"};
    // Row -1 means nothing is selected. In the case {1, 1}, b at row 1 changes places with c,
    // giving a, c, b, d, e, and the selection follows b to row 2. From row 4 a step of 1 would
    // lead to 5, past the end, so nothing changes or is recorded.
    struct Case { int row, d; QStringList expected; int selected; };
    const std::vector<Case> cases = {
        {0, -1, five, 0},
        {4, 1, five, 4},
        {-1, 1, five, -1},
        {-1, -1, five, -1},
        {1, 1, {"a", "c", "b", "d", "e"}, 2},
        {1, -1, {"b", "a", "c", "d", "e"}, 0},
    };
    for (const auto& c : cases) {
        show_simple("cause_types", five);
        ctl->calls.clear();
        page->simple->list->setCurrentRow(c.row);
        page->simple->_move(c.d);
        EXPECT_EQ(study->config->lists["cause_types"], c.expected) << c.row << " " << c.d;
        EXPECT_EQ(ctl->calls, c.expected == five ? QStringList{} : QStringList{"structural"});
        EXPECT_EQ(page->simple->list->currentRow(), c.selected);
    }
}

TEST_F(ListsFixture, RenameDeleteAndResetOfASimpleList) {
    show_simple("team_roles", {"Chair", "Scribe", "Ops"});
    EXPECT_TRUE(page->simple->list->item(0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(ctl->calls.isEmpty());   // refilling never writes
    // A rename in place is stored exactly as typed, blanks included, unlike a new entry, which is
    // trimmed and refused when blank. It is recorded as touch and not as structural.
    page->simple->list->item(1)->setText("  ");
    EXPECT_EQ(study->config->lists["team_roles"], (QStringList{"Chair", "  ", "Ops"}));
    EXPECT_EQ(ctl->calls, QStringList{"touch"});

    page->simple->list->setCurrentRow(-1);
    page->simple->_del();
    EXPECT_EQ(study->config->lists["team_roles"].size(), 3);
    page->simple->list->setCurrentRow(0);
    page->simple->_del();
    EXPECT_EQ(study->config->lists["team_roles"], (QStringList{"  ", "Ops"}));
    // Deleting leaves no current row, so a second Delete without a new choice takes nothing away.
    // The check after this shows that a simple list deletes without asking.
    EXPECT_EQ(page->simple->list->currentRow(), -1);
    EXPECT_TRUE(prompts.shown.empty());

    page->simple->_reset();
    EXPECT_EQ(study->config->lists["team_roles"], lists::default_list("team_roles"));
    EXPECT_EQ(shown(), lists::default_list("team_roles"));
    EXPECT_EQ(ctl->calls, (QStringList{"touch", "structural", "structural"}));
    ctl->undo();
    EXPECT_EQ(ctl->study()->config->lists["team_roles"], (QStringList{"  ", "Ops"}));
}

TEST_F(ListsFixture, LibrariesAddAndReset) {
    page->reload();
    page->dev->add();
    // A reference into the study's own list, read again after the reset. The reset must refill
    // this same list for the size checks to see it.
    auto& devs = study->config->deviations;
    EXPECT_EQ(devs.back()->guideword, "More");
    EXPECT_TRUE(devs.back()->parameter.isEmpty());
    EXPECT_TRUE(devs.back()->name.isEmpty());
    const size_t n = devs.size();
    page->_reset_dev();
    // n was counted with the added deviation, so going back to the defaults leaves one less.
    EXPECT_EQ(devs.size(), n - 1);
    EXPECT_EQ(page->dev->table->rowCount(), int(n - 1));
    EXPECT_EQ(ctl->calls, (QStringList{"structural", "structural"}));

    page->names->setCurrentIndex(1);
    EXPECT_EQ(page->stack->currentWidget(), page->haz);
    page->haz->add();
    EXPECT_TRUE(study->config->hazards.back()->category.isEmpty());
    EXPECT_TRUE(study->config->hazards.back()->hazard.isEmpty());
    page->_reset_haz();
    EXPECT_EQ(study->config->hazards.size(), lists::default_hazards().size());
    // Two adds and two resets, each one structural call. The undo that follows takes back the last
    // of them, the hazard reset, and the added blank hazard returns: the defaults plus one.
    EXPECT_EQ(ctl->calls.size(), 4);
    ctl->undo();
    EXPECT_EQ(ctl->study()->config->hazards.size(), lists::default_hazards().size() + 1);
}

TEST_F(ListsFixture, ReloadShowsTheSameListFromAReplacedStudy) {
    show_simple("drawing_types", {"Old"});
    auto other = std::make_shared<Study>();
    other->config->lists["drawing_types"] = QStringList{"New 1", "New 2"};
    ctl->replace_study(other);
    page->reload();
    EXPECT_EQ(shown(), (QStringList{"New 1", "New 2"}));
    // After the reload an edit must go into the new study. The last check shows that the first one
    // still has its single entry, so the editor holds on to nothing from before.
    prompts.answer(Answer::with_text("New 3"));
    page->simple->_add();
    EXPECT_EQ(other->config->lists["drawing_types"].size(), 3);
    EXPECT_EQ(study->config->lists["drawing_types"], QStringList{"Old"});
}

// The pick-list buttons and a rename in place, each refused after it changed
// the list: the study is as it was before, byte for byte.
TEST_F(ListsFixture, ARefusedEditTakesTheStudyBackWhole) {
    struct Case {
        const char* what;
        std::function<void(ListsFixture&)> act;
    };
    // Looks inside the simple editor alone, since the deviation library has buttons with the same
    // captions, such as Delete.
    auto click = [](ListsFixture& t, const QString& text) {
        for (auto* b : t.page->simple->findChildren<QPushButton*>())
            if (b->text() == text) b->click();
    };
    const std::vector<Case> cases = {
        {"Add", [click](ListsFixture& t) {
             t.prompts.answer(Answer::with_text("New one"));
             click(t, "Add");
         }},
        {"Move up", [click](ListsFixture& t) {
             // Row 1 is needed: from row 0 there is no move up, so there would be no edit to
             // refuse.
             t.page->simple->list->setCurrentRow(1);
             click(t, QStringLiteral("▲"));
         }},
        {"Rename", [](ListsFixture& t) { t.page->simple->list->item(0)->setText("Renamed"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // show_simple() writes through study. After a refused edit the controller may hold another
        // Study object, so the member is brought up to date before each pass.
        study = ctl->study();
        show_simple("cause_types", {"A", "B"});
        prompts.clear();
        ctl->reverts = 0;
        const std::string before = store::study_json(*ctl->study());
        const QString why = QStringLiteral("The study is open read-only.");
        ctl->fail_edit = why;
        c.act(*this);
        ctl->fail_edit.clear();
        const auto warnings = prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << prompts.log().toStdString();
        EXPECT_EQ(warnings[0].title, "Pick-lists");
        EXPECT_EQ(warnings[0].text, why);
        EXPECT_EQ(store::study_json(*ctl->study()), before);
        EXPECT_EQ(ctl->reverts, 1);
    }
}

TEST(ConfigPanes, RegisteredPages) {
    register_pages();
    FakeController ctl(testkit::build_study());
    FakeHost host(&ctl);
    QStringList keys;
    for (const auto& info : ui::host::registered_pages()) {
        // Other pages may be registered too. The filter keeps this test to its own two and still
        // checks that columns comes before lists.
        if (info.key != "columns" && info.key != "lists") continue;
        keys << info.key;
        QWidget* w = info.make(&ctl, &host);
        host.add_page(info.key, w);
        // The host gets plain widgets, so each page has to be reachable as ui::Page. Stopping here
        // avoids calling reload() on a null pointer in the next line.
        ASSERT_TRUE(dynamic_cast<ui::Page*>(w));
        dynamic_cast<ui::Page*>(w)->reload();
    }
    EXPECT_EQ(keys, (QStringList{"columns", "lists"}));
    EXPECT_EQ(dynamic_cast<ColumnsView*>(host.page("columns"))->main, &host);
    EXPECT_TRUE(ctl.calls.isEmpty());

    // The command centre's column commands, through the page's interface.
    auto* cmds = dynamic_cast<ui::ColumnsCommands*>(host.page("columns"));
    auto* page = dynamic_cast<ColumnsView*>(host.page("columns"));
    ASSERT_TRUE(cmds);
    // set_method() changes the layout the commands work on but not the visible tab, which is still
    // 0 when checked below. show_tab() and show_method() change both.
    cmds->set_method("whatif");
    cmds->_all(true);
    for (const auto& c : C::layout(*ctl.study(), "whatif")) EXPECT_TRUE(c->visible);
    EXPECT_EQ(page->tabs->currentIndex(), 0);
    ScriptedPrompter prompts;
    prompts.answer(Answer::with_text("Target"));
    cmds->_add_ranking();
    EXPECT_EQ(C::band_of(*C::layout(*ctl.study(), "whatif").back(), "whatif"), std::optional<QString>("Target"));
    cmds->show_tab(3);
    EXPECT_EQ(page->method, "lopa");
    prompts.answer(Answer::with_dialog([](QDialog* d) {
        dynamic_cast<AddColumnDialog*>(d)->label->setText("Note");
        return QDialog::Accepted;
    }));
    const size_t n = C::layout(*ctl.study(), "lopa").size();
    cmds->add_column();
    EXPECT_EQ(C::layout(*ctl.study(), "lopa").size(), n + 1);
    // The three are Show all, the ranking set and the added column. Choosing a method or a tab
    // records nothing.
    EXPECT_EQ(ctl.structurals, 3);
    // A layout's tab by its method key; an unknown key changes nothing.
    cmds->show_method("hazid");
    EXPECT_EQ(page->tabs->currentIndex(), 2);
    EXPECT_EQ(page->method, "hazid");
    cmds->show_method("unknown");
    EXPECT_EQ(page->tabs->currentIndex(), 2);
}
