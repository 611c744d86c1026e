// The row filter in the assembled window: a row the filter hides leaves the
// selection, and neither Delete, the formula bar nor typing reaches it.
#include "app_window/walk_fixture.h"
#include "hzn/ui/row_dialogs.h"

#include <QLabel>
#include <QSpinBox>
#include <QStatusBar>
#include <functional>

namespace hzn::walk {
namespace {

class FilterSelection : public Window {
protected:
    // The demo study's worksheet of node 2 (Reactor V-101), picked with the keyboard.
    void demo_node_2() {
        ASSERT_TRUE(trigger(*w, "demo"));
        ASSERT_TRUE(trigger(*w, "worksheet"));
        QComboBox* nodes = sheet_page()->node_cb;
        ASSERT_TRUE(nodes && nodes->isVisible());
        const int target = combo_index_containing(nodes, "Reactor V-101");
        ASSERT_GE(target, 0) << combo_items(nodes).join(" | ").toStdString();
        ASSERT_TRUE(pick(nodes, target));
        runaway = consequence_of("Runaway reaction in Reactor V-101");
        offgrade = consequence_of("Off-grade product from Reactor V-101");
        ASSERT_TRUE(runaway && offgrade);
        ASSERT_FALSE(runaway->recommendation_ids.empty());
        ASSERT_EQ(runaway->safeguards.size(), 2u);
    }
    // The first consequence of that text in the study, and its cause; nulls when none.
    std::pair<model::Ptr<model::Cause>, model::Ptr<model::Consequence>> scenario_of(const QString& text) const {
        for (const auto& n : study()->nodes)
            for (const auto& it : n->items)
                for (const auto& c : it->causes)
                    for (const auto& q : c->consequences)
                        if (q->text == text) return {c, q};
        return {};
    }
    model::Ptr<model::Consequence> consequence_of(const QString& text) const { return scenario_of(text).second; }
    // The grid row whose consequence cell shows `text`; -1 when none.
    int row_of(const QString& text) const {
        for (int r = 0; r < sheet()->rowCount(); ++r)
            if (cell(r, "consequence") == text) return r;
        return -1;
    }
    // Ctrl+F to the filter box, the text typed, Enter.
    void filter(const QString& text) {
        ASSERT_TRUE(trigger(*w, "find"));
        ASSERT_EQ(focus(), w->find_box.data());
        type(text);
        key(Qt::Key_Return);
        ASSERT_EQ(w->find_box->text(), text);
    }
    QString cell_box() const { return sheet_page()->cell_ref->text(); }
    // The current cell is on a shown row (or there is none) and the cell box says which.
    void expect_current_shown() {
        const QModelIndex cur = sheet()->currentIndex();
        if (!cur.isValid()) {
            EXPECT_EQ(cell_box().toStdString(), "");
            return;
        }
        EXPECT_FALSE(sheet_page()->_cell_hidden(cur.row(), cur.column())) << cell_box().toStdString();
    }

    model::Ptr<model::Consequence> runaway, offgrade;
};

// The fault it catches: with the filter on, the cell box still names the hidden
// consequence and Home > Delete removes it with its recommendation link and safeguards.
TEST_F(FilterSelection, DeleteTakesTheShownRowNotTheHiddenOne) {
    ASSERT_NO_FATAL_FAILURE(demo_node_2());
    const int r = row_of(runaway->text);
    ASSERT_GE(r, 0);
    click_cell(r, column("consequence"));
    const QString hidden_ref = cell_box();
    ASSERT_TRUE(hidden_ref.endsWith(" · Consequence")) << hidden_ref.toStdString();
    ASSERT_NO_FATAL_FAILURE(filter("Off-grade"));
    ASSERT_TRUE(sheet()->isRowHidden(r));
    EXPECT_NE(cell_box().toStdString(), hidden_ref.toStdString()) << "the cell box leaves the hidden row";
    EXPECT_EQ(sheet()->currentRow(), row_of(offgrade->text));
    expect_current_shown();
    EXPECT_EQ(sheet_page()->fx->text().toStdString(), offgrade->text.toStdString());

    ASSERT_TRUE(click_ribbon(*w, "delete")) << "Home > Delete";
    EXPECT_TRUE(consequence_of(runaway->text)) << "the hidden scenario is kept";
    EXPECT_FALSE(runaway->recommendation_ids.empty());
    EXPECT_EQ(runaway->safeguards.size(), 2u);
    EXPECT_FALSE(consequence_of(offgrade->text)) << "the scenario shown and current goes";
    expect_current_shown();
    // Clearing the filter brings no hidden row back into the selection.
    ASSERT_TRUE(trigger(*w, "clear_find"));
    for (const QModelIndex& i : sheet()->selectionModel()->selectedIndexes())
        EXPECT_NE(i.row(), row_of(runaway->text));
    ASSERT_TRUE(trigger(*w, "undo"));
    EXPECT_TRUE(consequence_of(offgrade->text));
}

// The fault it catches: what is typed into the formula bar overwrites the hidden consequence.
TEST_F(FilterSelection, TheFormulaBarWritesToTheShownRow) {
    ASSERT_NO_FATAL_FAILURE(demo_node_2());
    click_cell(row_of(runaway->text), column("consequence"));
    ASSERT_NO_FATAL_FAILURE(filter("Off-grade"));
    QLineEdit* fx = sheet_page()->fx;
    ASSERT_TRUE(fx->isEnabled() && !fx->isReadOnly());
    click(fx);
    ASSERT_EQ(focus(), fx);
    key(Qt::Key_A, Qt::ControlModifier);
    type("Off-grade batch");
    key(Qt::Key_Return);
    EXPECT_EQ(runaway->text.toStdString(), "Runaway reaction in Reactor V-101");
    EXPECT_EQ(offgrade->text.toStdString(), "Off-grade batch");
    expect_current_shown();

    // A filter that shows nothing leaves no cell to write to.
    ASSERT_NO_FATAL_FAILURE(filter("no such text"));
    EXPECT_EQ(cell_box().toStdString(), "");
    EXPECT_FALSE(fx->isEnabled());
    EXPECT_FALSE(sheet()->currentIndex().isValid());
}

// The fault it catches: a typed edit hides its own row, and the next keys
// typed on the grid overwrite that hidden row.
TEST_F(FilterSelection, TypingAfterAnEditHidesItsRowReachesAShownRow) {
    ASSERT_NO_FATAL_FAILURE(demo_node_2());
    ASSERT_NO_FATAL_FAILURE(filter("Reactor V-101"));
    const int r = row_of(runaway->text);
    ASSERT_GE(r, 0);
    ASSERT_FALSE(sheet()->isRowHidden(r));
    ASSERT_NO_FATAL_FAILURE(enter(r, "consequence", "Overheating"));
    ASSERT_EQ(runaway->text.toStdString(), "Overheating");
    ASSERT_TRUE(sheet()->isRowHidden(r)) << "the edited row no longer matches the filter";
    expect_current_shown();
    ASSERT_TRUE(sheet()->isAncestorOf(focus()) || focus() == sheet());
    type("Z");
    key(Qt::Key_Return);
    EXPECT_EQ(runaway->text.toStdString(), "Overheating") << "the keys did not reach the hidden row";
    expect_current_shown();
}

// The fault it catches: Select All under a filter that shows one scenario of
// a deviation, the filter cleared, Delete: the merged Deviation and Cause
// cells took the hidden scenario with them.
TEST_F(FilterSelection, SelectAllUnderAFilterDeletesOnlyWhatWasShown) {
    ASSERT_NO_FATAL_FAILURE(demo_node_2());
    ASSERT_NO_FATAL_FAILURE(filter("Off-grade"));
    const int shown = row_of(offgrade->text), hidden = row_of(runaway->text);
    ASSERT_TRUE(sheet()->isRowHidden(hidden));
    ASSERT_FALSE(sheet()->isRowHidden(shown));
    ASSERT_GT(sheet()->rowSpan(std::min(shown, hidden), column("item")), 1) << "one deviation over both rows";
    click_cell(shown, column("consequence"));
    key(Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(trigger(*w, "clear_find"));
    ASSERT_FALSE(sheet()->isRowHidden(hidden));
    for (const QModelIndex& i : sheet()->selectionModel()->selectedIndexes())
        EXPECT_FALSE(sheet()->rowSpan(i.row(), i.column()) > 1) << "no merged cell stays selected";
    expect_current_shown();

    prompts.clear();
    prompts.answer(Answer::yes());
    ASSERT_TRUE(click_ribbon(*w, "delete")) << "Home > Delete";
    EXPECT_FALSE(log().contains("Delete this item")) << log().toStdString();
    EXPECT_FALSE(consequence_of(offgrade->text)) << "the scenario that was shown goes";
    ASSERT_TRUE(consequence_of(runaway->text)) << "the hidden one is kept";
    EXPECT_FALSE(runaway->recommendation_ids.empty());
    EXPECT_EQ(runaway->safeguards.size(), 2u);
    ASSERT_TRUE(trigger(*w, "undo"));
    EXPECT_TRUE(consequence_of(offgrade->text));
    EXPECT_TRUE(consequence_of(runaway->text));
}

// The fault it catches: the Deviation cell, shown under the filter on one
// row, is deleted or cut whole, hidden scenario and all.
TEST_F(FilterSelection, AMergedCellShownInPartStandsForItsShownRows) {
    ASSERT_NO_FATAL_FAILURE(demo_node_2());
    const QString shown_text = offgrade->text, hidden_text = runaway->text;
    for (const char* how : {"delete", "cut"}) {
        SCOPED_TRACE(how);
        ASSERT_NO_FATAL_FAILURE(filter("Off-grade"));
        const int r = row_of(shown_text);
        offgrade = consequence_of(shown_text);
        for (const char* key : {"item", "cause"}) {
            click_cell(r, column(key));
            EXPECT_EQ(sheet_page()->_sel_ctxs().size(), 1u);
            EXPECT_EQ(sheet_page()->_sel_ctxs().front().consequence, offgrade) << key;
        }
        click_cell(r, column("item"));
        prompts.clear();
        prompts.answer(Answer::yes());
        ASSERT_TRUE(click_ribbon(*w, how));
        EXPECT_FALSE(log().contains("Delete this item")) << log().toStdString();
        EXPECT_FALSE(consequence_of(shown_text));
        EXPECT_TRUE(consequence_of(hidden_text)) << "the hidden scenario is kept";
        ASSERT_EQ(study()->nodes.at(1)->items.size(), 1u) << "the deviation is kept";
        ASSERT_TRUE(trigger(*w, "clear_find"));
        ASSERT_TRUE(trigger(*w, "undo"));
        ASSERT_TRUE(consequence_of(shown_text));
    }
}

// The fault it catches: Alt+Down under a filter swaps the scenario with the
// hidden one below it and says nothing, though nothing seems to move.
TEST_F(FilterSelection, AMovePastAHiddenRowSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(demo_node_2());
    const auto cause = study()->nodes.at(1)->items.at(0)->causes.at(0);
    const auto order = cause->consequences;
    ASSERT_NO_FATAL_FAILURE(filter(order.front()->text.left(9)));
    ASSERT_TRUE(sheet()->isRowHidden(row_of(order.back()->text)));
    click_cell(row_of(order.front()->text), column("consequence"));
    ASSERT_EQ(focus(), sheet());
    key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(cause->consequences, order) << "nothing moved past the hidden row";
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(),
              "Move down does nothing here while the filter hides the row it would pass: clear the filter to move "
              "this row.");
    // Without the filter the same keys move it.
    ASSERT_TRUE(trigger(*w, "clear_find"));
    click_cell(row_of(order.front()->text), column("consequence"));
    key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(cause->consequences.back(), order.front());
}

// The fault it catches: with the filter on, Home > Consequence, Paste,
// Duplicate and Split into rows make rows the filter hides at once, and
// nothing on screen or in the status line says where they went.
TEST_F(FilterSelection, RowsMadeUnderAFilterThatHidesThemSaySo) {
    ASSERT_NO_FATAL_FAILURE(demo_node_2());
    const QString one = "The filter hides the new row: clear or change the filter to show it.";
    // The runaway row on the row clipboard, copied before any filter.
    click_cell(row_of(runaway->text), column("consequence"));
    ASSERT_TRUE(trigger(*w, "copy"));
    const QString number = cell(row_of(offgrade->text), "ref");
    ASSERT_FALSE(number.isEmpty());
    const struct {
        const char* name;
        QString filter;
        std::function<void()> make;   // on the off-grade consequence, the filter on
        QString status;
        int added;                    // consequences the cause gains
    } cases[] = {
        {"Home > Consequence", "Off-grade", [this] { ASSERT_TRUE(click_ribbon(*w, "add_consequence")); }, one, 1},
        {"Ctrl+V", "Off-grade", [] { key(Qt::Key_V, Qt::ControlModifier); },
         "Pasted 1 consequence row(s). " + one, 1},
        // The copy has the same texts as the row but a number of its own.
        {"Ctrl+D", number, [] { key(Qt::Key_D, Qt::ControlModifier); },
         "Consequence row duplicated under the same cause. " + one, 1},
        {"Split into rows…", "Off-grade",
         [this] {
             prompts.answer(Answer::with_dialog([](QDialog* d) {
                 auto* split = dynamic_cast<ui::worksheet::SplitRowsDialog*>(d);
                 const int k = split ? split->kind->findData(QStringLiteral("consequence")) : -1;
                 if (k < 0) return int(QDialog::Rejected);
                 split->kind->setCurrentIndex(k);
                 split->count->selectAll();
                 QTest::keyClicks(split->count, "2");
                 return int(QDialog::Accepted);
             }));
             ASSERT_TRUE(click_ribbon(*w, "insert_rows"));
         },
         "Split into 2 new row(s). The filter hides the 2 new rows: clear or change the filter to show them.", 2},
    };
    const QString offgrade_text = offgrade->text;
    // The off-grade scenario's cause, read afresh: Undo puts back a study of its own.
    auto cause_of_offgrade = [&] { return scenario_of(offgrade_text).first; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cause = cause_of_offgrade();
        ASSERT_TRUE(cause);
        const size_t before = cause->consequences.size();
        ASSERT_NO_FATAL_FAILURE(filter(c.filter));
        const int shown = row_of(offgrade_text);
        ASSERT_FALSE(sheet()->isRowHidden(shown));
        click_cell(shown, column("consequence"));
        const QString at = cell_box();
        ASSERT_NO_FATAL_FAILURE(c.make());
        settle();
        ASSERT_EQ(cause->consequences.size(), before + size_t(c.added)) << log().toStdString();
        EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), c.status.toStdString());
        EXPECT_EQ(w->find_box->text(), c.filter) << "the filter stays in force";
        for (size_t k = before; k < cause->consequences.size(); ++k) {
            const QString id = cause->consequences[k]->id;
            EXPECT_TRUE(sheet()->isRowHidden(*sheet_page()->row_of(id))) << "the filter applies to the new row";
        }
        EXPECT_EQ(cell_box().toStdString(), at.toStdString()) << "the current cell stays where it was";
        EXPECT_EQ(sheet()->currentIndex(), sheet()->model()->index(row_of(offgrade_text), column("consequence")));
        expect_current_shown();
        EXPECT_TRUE(sheet()->isAncestorOf(focus()) || focus() == sheet());
        ASSERT_TRUE(trigger(*w, "clear_find"));
        ASSERT_TRUE(trigger(*w, "undo"));
        ASSERT_TRUE(cause_of_offgrade());
        ASSERT_EQ(cause_of_offgrade()->consequences.size(), before);
    }
}

}  // namespace
}  // namespace hzn::walk
