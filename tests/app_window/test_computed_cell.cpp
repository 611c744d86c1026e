// A computed worksheet cell in the assembled window: typing into it is
// refused out loud, the formula bar says it is computed, and the keys typed
// there reach no other cell, so a row filled with Tab stays in step.
#include "app_window/walk_fixture.h"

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

}  // namespace
}  // namespace hzn::walk
