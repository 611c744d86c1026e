// Row flags (no credible cause, loss of containment, LOPA for the row), the
// header and row menus, and every row-menu command run from the menu on a
// built study with undo giving the study back exactly.
#include "rows_fixture.h"

#include "hzn/columns.h"
#include "hzn/ui/row_dialogs.h"

#include <QApplication>
#include <QSpinBox>
#include <QTimer>

using namespace wsrows;
namespace C = hzn::columns;

namespace {

TEST_F(Rows, NoCredibleCause) {
    open(small_study());
    auto beta = item(1);
    at_cell(beta->id, "severity");   // any cell of a deviation row without causes
    page->mark_no_cause();
    EXPECT_TRUE(beta->no_credible_cause);
    EXPECT_EQ(current_id(), beta->id);
    EXPECT_EQ(ctl->structurals, 1);
    page->mark_no_cause();
    EXPECT_FALSE(beta->no_credible_cause);
    EXPECT_EQ(ctl->structurals, 2);
    EXPECT_TRUE(ctl->statuses.isEmpty());
    // On a cause cell nothing; on a deviation with causes the box.
    at_cell(item(0)->causes[0]->id, "cause");
    page->mark_no_cause();
    EXPECT_TRUE(prompts.shown.empty());
    at_cell(item(0)->id, "item");
    const auto before = json();
    page->mark_no_cause();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "No credible cause");
    EXPECT_EQ(prompts.shown[0].text, "This item already has causes recorded.");
    EXPECT_TRUE(json() == before);
    EXPECT_EQ(ctl->structurals, 2);
}

TEST_F(Rows, LossOfContainmentActsOnTheCurrentScenarioOnly) {
    auto s = small_study();
    add_item(*s->nodes[0], "hazop", "Delta", {2});
    for (auto& col : C::layout(*s, "hazop"))
        if (col->key == "loss_of_containment") col->visible = true;
    open(s);
    auto d = item(3)->causes[0];
    at_cell(d->consequences[0]->id, "consequence");
    also(d->consequences[1]->id, "consequence");
    const int rows = sheet()->rowCount();
    page->toggle_loc();
    EXPECT_TRUE(d->consequences[0]->loss_of_containment);
    EXPECT_FALSE(d->consequences[1]->loss_of_containment);
    EXPECT_EQ(last_status(), "Flagged as loss of containment.");
    EXPECT_EQ(page->cell_text(d->consequences[0]->id, QString("loss_of_containment")), "Yes");
    EXPECT_EQ(sheet()->rowCount(), rows);
    page->toggle_loc();
    EXPECT_FALSE(d->consequences[0]->loss_of_containment);
    EXPECT_EQ(last_status(), "Loss-of-containment flag removed.");
    EXPECT_EQ(ctl->structurals, 2);
    // A cause without consequences: nothing.
    at_cell(item(2)->causes[0]->id, "consequence");
    page->toggle_loc();
    EXPECT_EQ(ctl->structurals, 2);
}

TEST_F(Rows, LopaForRowOnlyOnAScenario) {
    open(small_study());
    auto q = item(0)->causes[0]->consequences[0];
    for (const QString& id : {item(0)->id, item(0)->causes[0]->id}) {
        at_cell(id, id == item(0)->id ? "item" : "cause");
        page->lopa_for_row();
    }
    EXPECT_TRUE(ctl->study()->lopa.empty());
    EXPECT_TRUE(host->gotos.isEmpty());
    at_cell(q->id, "severity");
    page->lopa_for_row();
    ASSERT_EQ(ctl->study()->lopa.size(), 1u);
    EXPECT_EQ(q->lopa_id, ctl->study()->lopa[0]->id);
    EXPECT_EQ(host->gotos, QStringList{q->lopa_id});
}

// ---------------------------------------------------------------- menus

TEST_F(Rows, HeaderMenuShowsAndHidesLayoutColumns) {
    open(small_study());
    auto& lay = C::layout(*ctl->study(), "hazop");
    int shown = 0;
    for (const auto& col : lay) shown += col->visible ? 1 : 0;
    QMenu* menu = page->header_menu();   // the page owns it
    const auto acts = menu->actions();
    ASSERT_EQ(acts.size(), int(lay.size()) + 3);   // heading, columns, separator, "Manage columns…"
    EXPECT_TRUE(acts[0]->isSeparator());
    EXPECT_EQ(acts[0]->text(), "Show / hide columns");
    int checked = 0;
    for (size_t i = 0; i < lay.size(); ++i) {
        QAction* a = acts[int(i) + 1];
        EXPECT_EQ(a->text(), C::full_label(*lay[i], "hazop"));
        EXPECT_TRUE(a->isCheckable());
        EXPECT_TRUE(a->isEnabled());
        checked += a->isChecked() ? 1 : 0;
    }
    EXPECT_EQ(checked, shown);
    EXPECT_TRUE(acts[acts.size() - 2]->isSeparator());
    EXPECT_EQ(acts.back()->text(), "Manage columns…");

    // Hiding "Remarks" takes it out of the grid with one undo step.
    int remarks = -1;
    for (size_t i = 0; i < lay.size(); ++i)
        if (lay[i]->key == "comments") remarks = int(i);
    ASSERT_GE(remarks, 0);
    acts[remarks + 1]->setChecked(false);
    EXPECT_FALSE(C::layout(*ctl->study(), "hazop")[size_t(remarks)]->visible);
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(col("comments"), -1);
    // Back from the next menu, at its layout place.
    QMenu* again = page->header_menu();   // the page owns it
    again->actions()[remarks + 1]->setChecked(true);
    EXPECT_EQ(ctl->structurals, 2);
    EXPECT_GE(col("comments"), 0);
    const auto before = json();
    again->actions().back()->trigger();
    EXPECT_EQ(host->went, QStringList{"columns"});
    EXPECT_TRUE(json() == before);
}

TEST_F(Rows, RowMenuHoldsTheHostsActionsInOrder) {
    open(small_study());
    row_commands();
    QMenu* menu = page->row_menu();   // the page owns it
    QStringList shape;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            shape << "|";
            continue;
        }
        EXPECT_EQ(a, host->acts.value(host->acts.key(a)));
        shape << host->acts.key(a);
    }
    EXPECT_EQ(shape.join(' '),
              "cut copy paste duplicate | park spell | insert_rows add_cause add_consequence add_safeguard add_rec | "
              "copy_recs paste_recs copy_sg paste_sg | no_cause toggle_loc lopa_row | move_up move_down delete | "
              "show_on_pid");
    EXPECT_EQ(host->acts.value("show_on_pid")->text(), "Show on P&&ID");
    EXPECT_EQ(host->acts.value("duplicate")->shortcut(), QKeySequence("Ctrl+D"));
    // A disabled command shows disabled; a host without a command leaves it out.
    host->acts.value("delete")->setEnabled(false);
    QMenu* m2 = page->row_menu();   // the page owns it
    for (QAction* a : m2->actions())
        if (a == host->acts.value("delete")) EXPECT_FALSE(a->isEnabled());
    open(small_study());
    row_commands({"show_on_pid"});
    QMenu* m3 = page->row_menu();   // the page owns it
    EXPECT_EQ(m3->actions().size(), 27);
    EXPECT_TRUE(m3->actions().back()->isSeparator());
    // No command table: separators only.
    open(small_study());
    QMenu* m4 = page->row_menu();   // the page owns it
    EXPECT_EQ(m4->actions().size(), 6);
}

// A right-click on the grid runs the row menu; picking an entry runs the
// command on the current cell.
TEST_F(Rows, RightClickRunsTheRowMenu) {
    open(small_study());
    row_commands();
    show();
    auto q = item(0)->causes[0]->consequences[0];
    at_cell(q->id, "severity");
    QTimer::singleShot(0, [this] {
        if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            host->acts.value("duplicate")->trigger();
            m->close();
        }
    });
    const QRect r = sheet()->visualRect(sheet()->currentIndex());
    emit sheet()->customContextMenuRequested(r.center());
    EXPECT_EQ(ran, QStringList{"duplicate"});
    EXPECT_EQ(item(0)->causes[0]->consequences.size(), 2u);
}

// Every command of the row menu, triggered from the menu on a built study:
// what it does, and undo gives the study back exactly.
TEST_F(Rows, EveryRowMenuCommandUndoesExactly) {
    struct Case {
        const char* key;
        const char* cell;   // "item", "cause", "cons": first item's, "item2": its second item
        const char* col;
        bool changes;       // the study's text changes
    };
    const Case cases[] = {
        {"cut", "cons", "consequence", true},       {"copy", "cons", "consequence", false},
        {"paste", "cons", "consequence", true},     {"duplicate", "cause", "cause", true},
        {"park", "cons", "severity", true},         {"spell", "cons", "severity", false},
        {"insert_rows", "cons", "consequence", true}, {"add_cause", "item", "item", true},
        {"add_consequence", "cause", "cause", true}, {"add_safeguard", "cons", "safeguards", false},
        {"add_rec", "cons", "recommendations", false}, {"copy_recs", "item", "item", false},
        {"paste_recs", "item2", "item", true},      {"copy_sg", "item", "item", false},
        {"paste_sg", "item2", "item", true},        {"no_cause", "item", "item", false},
        {"toggle_loc", "cons", "severity", true},   {"lopa_row", "cons", "severity", true},
        {"move_up", "item2", "item", true},         {"move_down", "cause", "cause", true},
        {"delete", "item", "item", true},           {"show_on_pid", "cons", "severity", false},
    };
    hzn::testkit::BuildSpec plan;
    plan.nodes = 1;
    plan.items = 2;
    plan.lopa = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        open(hzn::testkit::build_study(plan));
        ctl->touch();   // the page stored the default layouts the built study lacks
        row_commands();
        prompts.clear();
        ran.clear();
        auto it = item(0);
        // What the pastes paste: the first item's rows, links and safeguards.
        at_cell(it->id, "item");
        page->copy_rows();
        page->copy_recs();
        page->copy_safeguards();
        host->rec_clipboard << "extra-not-in-register";
        const QString cell = c.cell;
        const QString id = cell == "item"    ? it->id
                           : cell == "item2" ? item(1)->id
                           : cell == "cause" ? it->causes[0]->id
                                             : it->causes[0]->consequences[0]->id;
        at_cell(id, c.col);
        if (QString(c.key) == "park") prompts.answer(Answer::with_text("Is the rank right?"));
        if (QString(c.key) == "delete") prompts.answer(Answer::yes());
        if (QString(c.key) == "insert_rows")
            prompts.answer(Answer::with_dialog([](QDialog* d) {
                if (auto* dlg = qobject_cast<hzn::ui::worksheet::SplitRowsDialog*>(d)) dlg->count->setValue(2);
                return int(QDialog::Accepted);
            }));
        const auto before = json();
        QMenu* menu = page->row_menu();   // the page owns it
        QAction* act = nullptr;
        for (QAction* a : menu->actions())
            if (a == host->acts.value(c.key)) act = a;
        ASSERT_TRUE(act);
        act->trigger();
        EXPECT_EQ(ran, QStringList{c.key});
        EXPECT_EQ(json() != before, c.changes) << prompts.log().toStdString();
        if (QString(c.key) == "show_on_pid") EXPECT_EQ(host->handlers, QStringList{"show_on_pid"});
        if (c.changes) expect_undo_gives(before);
    }
}

}  // namespace
