// A computed worksheet cell in the assembled window: typing into it is
// refused out loud, the formula bar says it is computed, and the keys typed
// there reach no other cell, so a row filled with Tab stays in step.
#include "app_window/walk_fixture.h"
#include "hzn/lopa_ledger.h"
#include "hzn/ui/lopa_table.h"
#include "support/builder.h"
#include "support/study_files.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTabBar>

namespace hzn::walk {
namespace {

class ComputedCell : public Window {
protected:
    // A new study's What-If worksheet (its method tab clicked) with one
    // question, its cause and its consequence typed in.
    void whatif_row() {
        ASSERT_NO_FATAL_FAILURE(new_study());
        ASSERT_NO_FATAL_FAILURE(add_node("Tank farm"));
        ASSERT_TRUE(trigger(*w, "worksheet"));
        QTabBar* tabs = sheet_page()->tabs;
        int i = 0;
        while (i < tabs->count() && tabs->tabText(i) != "What-If") ++i;
        ASSERT_LT(i, tabs->count());
        QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(i).center());
        settle();
        ASSERT_EQ(sheet_page()->method.toStdString(), "whatif");
        ASSERT_NO_FATAL_FAILURE(add_deviation());
        row = sheet()->currentRow();
        ASSERT_GE(row, 0) << log().toStdString();
        ASSERT_NO_FATAL_FAILURE(enter(row, "cause", "Tank overfilled from the road tanker"));
        ASSERT_NO_FATAL_FAILURE(enter(row, "consequence", "Spill into the bund"));
        q = sheet_page()->_rows.at(size_t(row)).consequence;
        ASSERT_TRUE(q);
    }
    // Every cell text of the grid, row by row.
    QStringList all_cells() const {
        QStringList out;
        for (int r = 0; r < sheet()->rowCount(); ++r)
            for (int c = 0; c < sheet()->columnCount(); ++c)
                out << (sheet()->item(r, c) ? sheet()->item(r, c)->text() : QString());
        return out;
    }
    QString status() const { return w->statusBar()->currentMessage(); }
    QModelIndex at(const QString& key) const { return sheet()->model()->index(row, column(key)); }
    // The keyboard focus is in the tree or an editor open on one of its cells.
    static bool in(QAbstractItemView* view) {
        QWidget* f = focus();
        return f && (f == view || view->isAncestorOf(f));
    }
    // What an input method commits (a dead key, compose, an IME), sent as
    // the platform sends it: to the widget with the keyboard focus.
    static void commit_text(const QString& text) {
        QInputMethodEvent e;
        e.setCommitString(text);
        QWidget* f = focus();
        ASSERT_TRUE(f);
        QApplication::sendEvent(f, &e);
        settle();
    }
    ui::lopa_table::LopaTable* lopa_grid() const {
        auto* v = dynamic_cast<ui::review_panes::LopaView*>(page("lopa"));
        return v ? v->grid : nullptr;
    }

    model::Ptr<model::Consequence> q;
};

// The fault it catches: "abc" typed on the Risk cell is dropped without a
// word, the formula bar reads "Select a cell…", and the grid's own search
// moves the current cell, so what is typed after Tab lands one cell off.
TEST_F(ComputedCell, TypingIntoRiskIsRefusedAndTheRowStaysInStep) {
    ASSERT_NO_FATAL_FAILURE(whatif_row());
    // The row filled with Tab, as a user fills it: Severity, Likelihood, Risk.
    click_cell(row, column("severity"));
    type("4");
    key(Qt::Key_Tab);
    type("3");
    key(Qt::Key_Tab);
    settle();
    ASSERT_EQ(q->severity, 4) << log().toStdString();
    ASSERT_EQ(q->likelihood, 3);
    ASSERT_EQ(sheet()->currentIndex(), at("risk"));
    ASSERT_TRUE(sheet()->isAncestorOf(focus()) || focus() == sheet());
    ASSERT_FALSE(cell(row, "risk").isEmpty()) << "the risk is computed";

    // The formula bar shows the value and says that it is computed.
    QLineEdit* fx = sheet_page()->fx;
    EXPECT_TRUE(fx->isReadOnly());
    EXPECT_EQ(fx->text(), cell(row, "risk"));
    const std::string why = "Risk is computed from Severity and Likelihood: it cannot be typed into.";
    EXPECT_EQ(fx->toolTip().toStdString(), why);
    EXPECT_EQ(fx->placeholderText().toStdString(), why);
    EXPECT_TRUE(sheet_page()->fx_note->isVisible());
    EXPECT_EQ(sheet_page()->fx_note->text().toStdString(), why);

    const QStringList before = all_cells();
    const int undo_steps = ctl()->undo_steps();
    type("abc");
    EXPECT_EQ(status().toStdString(), why);
    EXPECT_EQ(all_cells(), before) << "nothing is kept";
    EXPECT_EQ(ctl()->undo_steps(), undo_steps);
    EXPECT_EQ(sheet()->currentIndex(), at("risk")) << "the keys moved the current cell";

    // Tab goes on to Safeguards, and what is typed there lands there.
    key(Qt::Key_Tab);
    ASSERT_EQ(sheet()->currentIndex(), at("safeguards"));
    EXPECT_FALSE(sheet_page()->fx_note->isVisible()) << "a cell that takes typing has no note";
    type("Relief valve PSV-7");
    key(Qt::Key_Return);
    settle();
    ASSERT_EQ(q->safeguards.size(), 1u) << log().toStdString();
    EXPECT_EQ(q->safeguards.back()->text.toStdString(), "Relief valve PSV-7");
    EXPECT_EQ(q->severity, 4);
    EXPECT_EQ(q->likelihood, 3);

    // An empty computed cell says the same, and so does typing into the
    // read-only formula bar.
    click_cell(row, column("risk_m"));
    EXPECT_TRUE(fx->text().isEmpty());
    EXPECT_EQ(fx->placeholderText().toStdString(), why);
    click(fx);
    ASSERT_EQ(focus(), fx);
    w->statusBar()->clearMessage();
    type("3");
    EXPECT_EQ(status().toStdString(), why);
    EXPECT_TRUE(fx->text().isEmpty());
    EXPECT_FALSE(q->severity_m.has_value());
    EXPECT_FALSE(q->likelihood_m.has_value());
}

// The faults it catches: the composed "é" on the Risk cell says nothing, and
// on the LOPA grid's IEL cell the same; the grids' own search takes it.
TEST_F(ComputedCell, AnInputMethodsTextOnAComputedCellIsRefusedOnBothGrids) {
    ASSERT_NO_FATAL_FAILURE(whatif_row());
    ASSERT_NO_FATAL_FAILURE(enter(row, "severity", "4"));
    ASSERT_NO_FATAL_FAILURE(enter(row, "likelihood", "3"));
    ASSERT_EQ(q->severity, 4) << log().toStdString();

    // The worksheet: the Risk cell, clicked.
    click_cell(row, column("risk"));
    ASSERT_TRUE(in(sheet()));
    w->statusBar()->clearMessage();
    const QStringList before = all_cells();
    const int undo_steps = ctl()->undo_steps();
    ASSERT_NO_FATAL_FAILURE(commit_text(QString::fromUtf8("é")));
    EXPECT_EQ(status().toStdString(), "Risk is computed from Severity and Likelihood: it cannot be typed into.");
    EXPECT_EQ(sheet()->currentIndex(), at("risk"));
    EXPECT_TRUE(in(sheet()));
    EXPECT_EQ(all_cells(), before);
    EXPECT_EQ(ctl()->undo_steps(), undo_steps);

    // The LOPA grid: the scenario's IEL cell, clicked.
    ASSERT_NO_FATAL_FAILURE(send_to_lopa());
    settle();
    auto lp = study()->lopa.at(0);
    QTreeWidgetItem* it = lopa_row(lp->ref);
    const int iel = lopa_column("IEL /yr");
    ASSERT_TRUE(it && iel >= 0) << lopa_headings().join(" | ").toStdString();
    click_lopa(it, iel);
    QTreeWidget* t = lopa_tree();
    const QModelIndex cell = t->currentIndex();
    ASSERT_EQ(cell.column(), iel);
    ASSERT_TRUE(in(t));
    w->statusBar()->clearMessage();
    const std::string json_before = store::study_json(*study());
    ASSERT_NO_FATAL_FAILURE(commit_text(QString::fromUtf8("é")));
    EXPECT_EQ(status().toStdString(), "'IEL /yr' is calculated, not typed.");
    EXPECT_EQ(t->currentIndex(), cell);
    EXPECT_EQ(focus(), t) << "no editor opened";
    EXPECT_EQ(store::study_json(*study()), json_before);
}

// The faults it catches: on the LOPA grid, typing on IEL /yr or Other factors
// is dropped without a word, and Tab from such a cell (no editor open) takes
// the keyboard focus out of the grid to "New row", so that what is typed next
// goes nowhere.
TEST_F(ComputedCell, TabbingAlongALopaRowTypesIntoEveryCellThatTakesTyping) {
    auto s = testkit::build_study({.nodes = 1, .items = 1, .causes = 1, .consequences = 1, .lopa = 1});
    ASSERT_EQ(s->lopa.size(), 1u);
    ASSERT_FALSE(s->risk_matrix->categories.isEmpty());
    const QString category = s->risk_matrix->categories.back();
    const QString file = path("lopa.zirv");
    store::FileRecord rec;
    hzn::testkit::write_study_file(file, *s, rec);
    ASSERT_NO_FATAL_FAILURE(open_file(file));
    ASSERT_TRUE(trigger(*w, "lopa"));
    auto lp = study()->lopa.at(0);
    auto* grid = lopa_grid();
    ASSERT_TRUE(grid);
    QTreeWidget* t = lopa_tree();
    const int first = lopa_column("Impact event");
    ASSERT_GE(first, 0);
    QTreeWidgetItem* it = lopa_row(lp->ref);
    ASSERT_TRUE(it);
    click_lopa(it, first);
    ASSERT_EQ(t->currentIndex().column(), first);

    // What goes into each cell; computed cells get a key that they refuse.
    auto value_for = [&](int c) -> QString {
        const model::ColumnDef& col = *grid->_cols[size_t(c)];
        if (const auto& part = grid->_parts[size_t(c)]) return *part == "value" ? "0.1" : "Layer " + col.label;
        if (!hzn::lopa_ledger::editable(col)) return "9";
        if (col.key == "group") return "Tank overflow";
        if (col.key == "category") return category;
        if (col.key == "severity") return "4";
        if (col.key == "ief") return "0.2";
        if (col.key == "tmel") return "0.001";
        return "Noted for " + col.label;
    };
    auto stored = [&](int c) {
        const model::ColumnDef& col = *grid->_cols[size_t(c)];
        if (const auto& part = grid->_parts[size_t(c)]) return hzn::lopa_ledger::part_edit_value(col, *lp, *part);
        return hzn::lopa_ledger::edit_value(*study(), col, *lp);
    };
    const int n = t->columnCount();
    QStringList refused;
    for (int c = first; c < n; ++c) {
        const model::ColumnDef& col = *grid->_cols[size_t(c)];
        SCOPED_TRACE(col.label.toStdString() + (grid->_parts[size_t(c)] ? " " + grid->_parts[size_t(c)]->toStdString() : ""));
        ASSERT_EQ(t->currentIndex().column(), c) << "Tab led to the next cell";
        ASSERT_TRUE(in(t)) << "the focus is in the grid";
        w->statusBar()->clearMessage();
        type(value_for(c));
        if (!hzn::lopa_ledger::editable(col)) {
            EXPECT_EQ(status().toStdString(), ("'" + col.label + "' is calculated, not typed.").toStdString());
            EXPECT_EQ(focus(), t) << "no editor opened";
            refused << col.key;
        }
        ASSERT_EQ(t->currentIndex().column(), c) << "the keys moved the current cell";
        ASSERT_TRUE(in(t));
        key(c + 1 < n ? Qt::Key_Tab : Qt::Key_Return);
        settle();
        ASSERT_TRUE(in(t)) << "Tab kept the focus in the grid";
    }
    EXPECT_EQ(refused, (QStringList{"other", "iel", "required_pfd", "rrf", "result", "recommendations"}));

    // Every cell that takes typing holds what was typed there.
    for (int c = first; c < n; ++c) {
        const model::ColumnDef& col = *grid->_cols[size_t(c)];
        if (!hzn::lopa_ledger::editable(col)) continue;
        EXPECT_EQ(stored(c).toStdString(), value_for(c).toStdString()) << col.label.toStdString();
    }
    EXPECT_EQ(lp->group.toStdString(), "Tank overflow");
    EXPECT_EQ(lp->ief_per_yr, 0.2);

    // Shift+Tab goes back along the row, from a computed cell too.
    it = lopa_row(lp->ref);
    const int iel = lopa_column("IEL /yr");
    click_lopa(it, iel);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(t->currentIndex().column(), iel - 1);
    EXPECT_TRUE(in(t));
}

}  // namespace
}  // namespace hzn::walk
