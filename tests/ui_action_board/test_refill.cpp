// The register filled again into the cells it has shows what a register
// whose cells are all made anew shows: every cell's text, flags, colour,
// check and tool tip, the row order, the current cell, the selection, the
// scroll position and the selection signals, through an Undo that changed
// one action, a filter, an action added and one deleted, an empty register
// and an editor left open.
#include "fixture.h"

#include "hzn/study.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <memory>

using namespace abtest;

namespace {

// Everything a register table shows and where the user is in it.
QStringList state_of(AB::RecommendationsView* v) {
    QTableWidget* t = v->table->table;
    QStringList out;
    out << QString("rows %1 cols %2").arg(t->rowCount()).arg(t->columnCount());
    out << QString("current %1,%2").arg(t->currentRow()).arg(t->currentColumn());
    QStringList sel;
    for (const QModelIndex& i : t->selectionModel()->selectedIndexes()) sel << QString("%1,%2").arg(i.row()).arg(i.column());
    sel.sort();
    out << "selected " + sel.join(' ');
    out << QString("scroll %1 %2").arg(t->verticalScrollBar()->value()).arg(t->horizontalScrollBar()->value());
    for (int r = 0; r < t->rowCount(); ++r) {
        out << QString("row %1 height %2").arg(r).arg(t->rowHeight(r));
        for (int c = 0; c < t->columnCount(); ++c) {
            const QTableWidgetItem* it = t->item(r, c);
            if (!it) {
                out << "no cell";
                continue;
            }
            const QBrush b = it->background();
            const QVariant check = it->data(Qt::CheckStateRole);
            out << QString("%1|%2|%3|%4|%5|%6")
                       .arg(it->text())
                       .arg(int(it->flags()))
                       .arg(check.isValid() ? check.toInt() : -1)
                       .arg(b.style() == Qt::NoBrush ? QString("none") : b.color().name())
                       .arg(it->toolTip())
                       .arg(it->data(Qt::ForegroundRole).isValid() ? "fg" : "");
        }
    }
    return out;
}

// Two registers over one study, each a window of the same size: one fills
// the cells it has, the other makes them anew at each reload.
struct Refill : BoardFixture {
    std::unique_ptr<AB::RecommendationsView> fast, plain;
    std::unique_ptr<QSignalSpy> picked_fast, picked_plain;

    void SetUp() override {
        study = hzn::testkit::build_study({.nodes = 2, .items = 2, .causes = 2, .consequences = 2, .recs = 40});
        ctl.replace_study(study);
        BoardFixture::SetUp();
        // A mix of stages, dates and verifications, so that the colour and
        // stage cells differ from row to row.
        for (size_t i = 0; i < study->recommendations.size(); ++i) {
            auto& r = *study->recommendations[i];
            if (i % 5 == 1) r.due_date = in_days(-3);
            if (i % 7 == 2) r.stage = A::CLOSED;
            if (i % 6 == 3) r.verification = "Verified";
            if (i % 4 == 0) r.priority = "High";
        }
        ctl.touch();
        fast = std::make_unique<AB::RecommendationsView>(&ctl, &host);
        plain = std::make_unique<AB::RecommendationsView>(&ctl, &host);
        plain->table->set_cell_reuse(false);
        for (auto* v : both()) {
            v->resize(900, 300);
            v->show();
        }
        picked_fast = std::make_unique<QSignalSpy>(fast->table, &hzn::ui::widgets::ListTable::selected);
        picked_plain = std::make_unique<QSignalSpy>(plain->table, &hzn::ui::widgets::ListTable::selected);
        reload_both();
    }
    void TearDown() override {
        picked_fast.reset();
        picked_plain.reset();
        fast.reset();
        plain.reset();
        BoardFixture::TearDown();
    }
    std::vector<AB::RecommendationsView*> both() const { return {fast.get(), plain.get()}; }
    void reload_both() {
        for (auto* v : both()) v->reload();
    }
    void select_both(int row) {
        for (auto* v : both()) {
            v->table->table->setCurrentCell(row, 3);
            v->table->table->scrollToBottom();
        }
    }
    void expect_same(const char* step) {
        SCOPED_TRACE(step);
        const QStringList reused = state_of(fast.get()), made = state_of(plain.get());
        ASSERT_EQ(reused.size(), made.size());
        for (int i = 0; i < reused.size(); ++i) ASSERT_EQ(reused[i], made[i]) << "line " << i;
        EXPECT_EQ(picked_fast->count(), picked_plain->count());
        EXPECT_EQ(fast->summary->text(), plain->summary->text());
        // And once both have laid out their rows.
        QCoreApplication::processEvents();
        EXPECT_EQ(state_of(fast.get()), state_of(plain.get()));
    }
};

}  // namespace

TEST_F(Refill, ReloadsShowWhatNewCellsShow) {
    expect_same("first fill");
    EXPECT_GT(fast->table->table->rowCount(), 30);

    // The same study again, with a row current and the table scrolled.
    select_both(12);
    reload_both();
    expect_same("same study");
    EXPECT_EQ(fast->table->table->currentRow(), 12);

    // An edit of one action, then Undo: another study object, one action
    // changed back.
    select_both(5);
    rec(7).text = "Fit a second relief valve";
    rec(7).stage = A::CLOSURE_REQUESTED;
    ctl.touch();
    reload_both();
    expect_same("after the edit");
    const QTableWidgetItem* kept = fast->table->table->item(7, 1);
    ctl.undo();
    ASSERT_NE(ctl.study(), study);
    reload_both();
    expect_same("after Undo");
    EXPECT_EQ(fast->table->table->item(7, 1)->text(), ctl.study()->recommendations[7]->text);
    EXPECT_EQ(fast->table->table->item(7, 1), kept) << "the cell is filled again, not made anew";

    // A filter keeps fewer actions: the current row past the end.
    select_both(35);
    for (auto* v : both()) v->filter->setCurrentText("Overdue");   // reloads
    expect_same("filter Overdue");
    ASSERT_GT(fast->table->table->rowCount(), 0);
    ASSERT_LT(fast->table->table->rowCount(), 35);
    for (auto* v : both()) v->filter->setCurrentText("Open (not closed)");
    expect_same("filter Open");
    for (auto* v : both()) v->filter->setCurrentText("All");
    expect_same("filter All");

    // An action added at the end, one deleted from the middle.
    select_both(20);
    hzn::study::add_recommendation(*ctl.study(), "Raised in the register");
    reload_both();
    expect_same("one added");
    select_both(39);
    auto s = ctl.study();
    hzn::study::delete_recommendation(*s, *s->recommendations[3]);
    reload_both();
    expect_same("one deleted");

    // Another study with fewer actions, then none at all, then some again.
    ctl.replace_study(hzn::testkit::build_study({.nodes = 1, .items = 2, .causes = 2, .consequences = 2, .recs = 5, .seed = 4}));
    reload_both();
    expect_same("another study");
    ctl.study()->recommendations.clear();
    reload_both();
    expect_same("empty");
    EXPECT_EQ(fast->table->table->rowCount(), 0);
    ctl.replace_study(hzn::testkit::build_study({.recs = 6, .seed = 5}));
    reload_both();
    expect_same("filled again");
}

TEST_F(Refill, AnOpenEditorIsClosedAsByNewCells) {
    select_both(4);
    for (auto* v : both()) {
        QTableWidget* t = v->table->table;
        t->setCurrentCell(4, 1);
        t->editItem(t->item(4, 1));
        ASSERT_TRUE(t->indexWidget(t->model()->index(4, 1)));
    }
    rec(4).text = "Changed under the editor";
    reload_both();
    expect_same("editor open");
    for (auto* v : both()) {
        EXPECT_FALSE(v->table->table->indexWidget(v->table->table->model()->index(4, 1)));
        EXPECT_EQ(v->table->table->item(4, 1)->text(), "Changed under the editor");
    }
}

TEST_F(Refill, EditsAfterARefillReachTheNewStudysActions) {
    select_both(2);
    rec(2).responsible = "Before";
    ctl.touch();
    ctl.undo();
    fast->reload();
    auto now = ctl.study();
    ASSERT_NE(now, study);
    QTableWidget* t = fast->table->table;
    t->item(2, 3)->setText("Dana");   // the owner cell
    EXPECT_EQ(now->recommendations[2]->responsible, "Dana");
    EXPECT_NE(study->recommendations[2]->responsible, "Dana");
    // The status cell's own editor writes the action of its row.
    const int status_col = 11;
    ASSERT_EQ(fast->table->columns()[status_col].attr, "status");
    t->setCurrentCell(2, status_col);
    t->editItem(t->item(2, status_col));
    auto* box = qobject_cast<QComboBox*>(t->indexWidget(t->model()->index(2, status_col)));
    ASSERT_TRUE(box);
    const int at = box->findText("Closed");
    ASSERT_GE(at, 0);
    box->setCurrentIndex(at);   // a fixed list commits at the pick
    EXPECT_EQ(now->recommendations[2]->status, "Closed");
    EXPECT_EQ(t->item(2, status_col)->text(), "Closed");
}

// ---------------------------------------------------------------- site dashboard

namespace {

// Everything the dashboard shows: tiles, the risk line, both tables' cells,
// colours and row heights, and where the user is in the action table.
QStringList dashboard_state(AB::SiteDashboardView* v) {
    QStringList out;
    out << v->src->text() << v->risk->text();
    for (const auto& [key, t] : v->tiles) out << key + "=" + t->value->text() + " " + t->value->styleSheet();
    for (QTableWidget* t : {v->studies, v->acts}) {
        out << QString("rows %1 current %2,%3").arg(t->rowCount()).arg(t->currentRow()).arg(t->currentColumn());
        QStringList sel;
        for (const QModelIndex& i : t->selectionModel()->selectedIndexes()) sel << QString("%1,%2").arg(i.row()).arg(i.column());
        sel.sort();
        out << "selected " + sel.join(' ');
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < t->columnCount(); ++c) {
                const QTableWidgetItem* it = t->item(r, c);
                if (!it) {
                    cells << "-";
                    continue;
                }
                const QBrush b = it->background();
                cells << it->text() + "|" + (b.style() == Qt::NoBrush ? QString("none") : b.color().name()) + "|" +
                             it->toolTip();
            }
            out << QString("h%1 ").arg(t->rowHeight(r)) + cells.join(" / ");
        }
    }
    return out;
}

// Two dashboards over one study, each a window of the same size: one takes
// the figures and rows it worked out while the summaries hold the same, the
// other works them out at each reload.
struct DashboardRefill : BoardFixture {
    std::unique_ptr<AB::SiteDashboardView> fast, plain;

    void SetUp() override {
        study = hzn::testkit::build_study({.nodes = 2, .items = 2, .causes = 2, .consequences = 2, .recs = 25});
        ctl.replace_study(study);
        BoardFixture::SetUp();
        for (size_t i = 0; i < study->recommendations.size(); ++i) {
            auto& r = *study->recommendations[i];
            r.due_date = in_days(int(i % 9) * 7 - 20);
            if (i % 7 == 2) r.stage = A::CLOSED, r.status = "Closed";
            if (i % 5 == 3) r.stage = A::CLOSURE_REQUESTED;
        }
        ctl.touch();
        fast = std::make_unique<AB::SiteDashboardView>(&ctl, &host);
        plain = std::make_unique<AB::SiteDashboardView>(&ctl, &host);
        plain->set_reuse_figures(false);
        for (auto* v : both()) {
            v->resize(1100, 700);
            v->show();
        }
        reload_both();
    }
    void TearDown() override {
        fast.reset();
        plain.reset();
        BoardFixture::TearDown();
    }
    std::vector<AB::SiteDashboardView*> both() const { return {fast.get(), plain.get()}; }
    void reload_both() {
        for (auto* v : both()) v->reload();
    }
    void expect_same(const char* step) {
        SCOPED_TRACE(step);
        const QStringList reused = dashboard_state(fast.get()), made = dashboard_state(plain.get());
        ASSERT_EQ(reused.size(), made.size());
        for (int i = 0; i < reused.size(); ++i) ASSERT_EQ(reused[i], made[i]) << "line " << i;
        QCoreApplication::processEvents();
        EXPECT_EQ(dashboard_state(fast.get()), dashboard_state(plain.get()));
    }
};

}  // namespace

TEST_F(DashboardRefill, ReloadsShowWhatWorkingItAllOutShows) {
    expect_same("first fill");
    ASSERT_GT(fast->acts->rowCount(), 10);

    // The same study again, with a row current.
    for (auto* v : both()) v->acts->selectRow(6);
    reload_both();
    expect_same("same study");
    EXPECT_EQ(fast->acts->currentRow(), 6);

    // One action changed, then Undo: another study object saying the same.
    rec(4).text = "Fit a second relief valve";
    rec(4).due_date = in_days(-40);
    ctl.touch();
    reload_both();
    expect_same("after the edit");
    ctl.undo();
    ASSERT_NE(ctl.study(), study);
    reload_both();
    expect_same("after Undo");

    // An edit of the worksheet that no summary shows, then Undo: the rows
    // are taken as they were worked out.
    const QTableWidgetItem* kept = fast->acts->item(0, 3);
    for (const auto& row : hzn::study::rows(*ctl.study())) {
        row.consequence->text = "Overpressure, edited";
        break;
    }
    ctl.touch();
    reload_both();
    expect_same("worksheet edit");
    ctl.undo();
    reload_both();
    expect_same("worksheet edit undone");
    EXPECT_EQ(fast->acts->item(0, 3), kept);

    // A filter and a search in force, then the study changed under them.
    for (auto* v : both()) v->act_filter->setCurrentText("Overdue");
    expect_same("filter Overdue");
    reload_both();
    expect_same("filter Overdue, reloaded");
    for (auto* v : both()) v->find->setText("REC-00");
    expect_same("search");
    hzn::study::add_recommendation(*ctl.study(), "Raised late")->due_date = in_days(-2);
    reload_both();
    expect_same("one added");
    auto s = ctl.study();
    hzn::study::delete_recommendation(*s, *s->recommendations[1]);
    reload_both();
    expect_same("one deleted");
    for (auto* v : both()) {
        v->find->setText("");
        v->act_filter->setCurrentText("All");
    }
    reload_both();
    expect_same("filter All");

    // The columns narrowed: the same rows sized again.
    for (auto* v : both()) v->acts->setColumnWidth(3, 90);
    reload_both();
    expect_same("narrower");

    // No actions at all, then some again.
    ctl.study()->recommendations.clear();
    reload_both();
    expect_same("empty");
    EXPECT_EQ(fast->acts->rowCount(), 0);
    ctl.replace_study(hzn::testkit::build_study({.recs = 6, .seed = 5}));
    reload_both();
    expect_same("filled again");
}

TEST_F(DashboardRefill, ASearchTypedBeforeTheFirstReloadIsWorkedOutAgain) {
    // A search typed into a page never reloaded fills from no summaries; the
    // reload after it shows the study's rows, as a page that works them out
    // at each reload does.
    AB::SiteDashboardView page(&ctl, &host);
    page.resize(1100, 700);
    page.show();
    page.find->setText("REC");
    EXPECT_EQ(page.acts->rowCount(), 0);
    page.reload();
    plain->find->setText("REC");
    plain->reload();
    EXPECT_GT(page.acts->rowCount(), 0);
    EXPECT_EQ(dashboard_state(&page), dashboard_state(plain.get()));
}
