// The row filter and the selection: a cell the filter hides leaves the
// selection, the current cell moves to a shown row, and no command, the
// formula bar included, acts on a row the user cannot see.
#include "rows_fixture.h"
#include "hzn/ui/record_editors.h"

#include <QLabel>
#include <QStackedWidget>
#include <functional>

using namespace wsrows;

namespace {

// Rows: 0 "Alpha c1 q1", 1 "Alpha c1 q2", 2 "Alpha c2 q1", 3 "Beta".
Ptr<Study> four_rows() {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A", "1");
    add_item(*n, "hazop", "Alpha", {2, 1});
    add_item(*n, "hazop", "Beta", {});
    return s;
}

class Filtered : public Rows {
protected:
    void SetUp() override {
        open(four_rows());
        row_commands();
    }
    Ptr<Consequence> q(int cause, int k) const { return item(0)->causes[size_t(cause)]->consequences[size_t(k)]; }
    // The rows the filter shows, as "+" (shown) and "-" (hidden).
    QString shown() const {
        QString out;
        for (int r = 0; r < sheet()->rowCount(); ++r) out += sheet()->isRowHidden(r) ? '-' : '+';
        return out;
    }
    // The current cell is on a shown row, or there is none; the cell box,
    // the formula bar and the side editor say the same.
    void expect_current_shown() {
        const QModelIndex cur = sheet()->currentIndex();
        if (!cur.isValid()) {
            EXPECT_EQ(page->cell_ref->text(), "");
            EXPECT_FALSE(page->fx->isEnabled());
            EXPECT_EQ(page->editors->currentWidget(), page->empty);
            return;
        }
        EXPECT_FALSE(page->_cell_hidden(cur.row(), cur.column())) << "current row " << cur.row();
        auto cell = page->_cell();
        ASSERT_TRUE(cell);
        EXPECT_TRUE(page->cell_ref->text().startsWith(cell.ctx->number + " · ")) << page->cell_ref->text().toStdString();
        for (auto [r, c] : page->_sel_cells()) EXPECT_FALSE(page->_cell_hidden(r, c)) << r << "," << c;
    }
};

TEST_F(Filtered, AHiddenCurrentCellMovesToTheFirstShownRow) {
    struct Case {
        const char* name;
        int row;                 // the current cell before the filter
        const char* key;
        const char* filter;
        const char* shown;       // rows shown afterwards
        int to_row;              // the current cell afterwards; -1: none
        const char* ref;         // the cell box afterwards
    };
    const Case cases[] = {
        {"hidden consequence to the shown one", 1, "consequence", "c2 q1", "--+-", 2, "1.1.2.a · Consequence"},
        {"a shown cell stays", 2, "cause", "c2", "--+-", 2, "1.1.2 · Cause"},
        {"the first of several shown rows", 3, "item", "c1", "++--", 0, "1.1 · Deviation"},
        {"nothing shown: no current cell", 1, "consequence", "zzz", "----", -1, ""},
        // Alpha's merged cell still shows through row 1: it stays current.
        {"a merged cell whose top row is hidden stays", 0, "item", "c1 q2", "-+--", 0, "1.1 · Deviation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->set_filter("");
        sheet()->setCurrentCell(c.row, col(c.key));
        page->set_filter(c.filter);
        EXPECT_EQ(shown(), c.shown);
        const QModelIndex cur = sheet()->currentIndex();
        EXPECT_EQ(cur.isValid() ? cur.row() : -1, c.to_row);
        EXPECT_EQ(page->cell_ref->text().toStdString(), std::string(c.ref));
        expect_current_shown();
    }
}

TEST_F(Filtered, TheFormulaBarFollowsTheMovedCell) {
    at_cell(q(0, 1)->id, "consequence");
    EXPECT_EQ(page->fx->text(), "Alpha c1 q2");
    page->set_filter("c2 q1");
    EXPECT_EQ(page->fx->text(), "Alpha c2 q1");
    EXPECT_EQ(page->editors->currentWidget(), page->ed_cons);
    // What is typed into the bar goes to the row shown.
    page->fx->setText("Reworded");
    page->_fx_commit();
    EXPECT_EQ(q(0, 1)->text, "Alpha c1 q2");
    EXPECT_EQ(q(1, 0)->text, "Reworded");
    // A filter that shows nothing leaves the bar with nothing to write to.
    page->set_filter("zzz");
    EXPECT_FALSE(page->fx->isEnabled());
    page->fx->setText("Lost");
    page->_fx_commit();
    EXPECT_EQ(q(0, 0)->text, "Alpha c1 q1");
    EXPECT_EQ(q(0, 1)->text, "Alpha c1 q2");
}

TEST_F(Filtered, HiddenCellsLeaveTheSelectionForGood) {
    // Two consequence cells selected; the filter hides the current one.
    at_cell(q(0, 0)->id, "consequence");
    also(q(1, 0)->id, "consequence");
    page->set_filter("c2 q1");
    const int cons = col("consequence");
    EXPECT_EQ(page->_sel_cells(), (std::vector<std::pair<int, int>>{{2, cons}}));
    EXPECT_EQ(sheet()->currentIndex().row(), 2) << "the cell still selected becomes current";
    // Clearing the filter does not bring the hidden one back.
    page->set_filter("");
    EXPECT_EQ(page->_sel_cells(), (std::vector<std::pair<int, int>>{{2, cons}}));
    EXPECT_EQ(page->_selected_consequences(), (std::vector<Ptr<Consequence>>{q(1, 0)}));

    // Select All under a filter takes only what shows.
    page->set_filter("Beta");
    sheet()->selectAll();
    page->set_filter("");
    std::set<int> rows;
    for (const QModelIndex& i : sheet()->selectionModel()->selectedIndexes()) rows.insert(i.row());
    EXPECT_EQ(rows, (std::set<int>{3}));
}

TEST_F(Filtered, CommandsLeaveTheCurrentCellOnAShownRow) {
    struct Case {
        const char* name;
        int cause, k;        // the consequence current before the filter
        const char* command;
        const char* filter;
        const char* order;   // the node's records afterwards
        const char* status = nullptr;   // the status line afterwards, when it matters
    };
    const char* blocked =
        "Move up does nothing here while the filter hides the row it would pass: clear the filter to move this row.";
    const Case cases[] = {
        // The current cell moved from c1 q2 to c2 q1: that is what goes.
        {"delete takes the row shown", 0, 1, "delete", "c2 q1", "Alpha[c1(q1,q2),c2] Beta"},
        // The new blank scenario does not match: the nearest shown row is current.
        {"a scenario added under a filter", 0, 1, "add_consequence", "c2 q1", "Alpha[c1(q1,q2),c2(q1,_)] Beta"},
        // From c1 q1 to c1 q2, which would pass the hidden c1 q1: it stays, and says why.
        {"move up past a hidden row", 0, 0, "move_up", "q2", "Alpha[c1(q1,q2),c2(q1)] Beta", blocked},
        // Both scenarios of c1 shown: c1 q2 moves up.
        {"move up among shown rows", 0, 1, "move_up", "c1", "Alpha[c1(q2,q1),c2(q1)] Beta"},
        {"nothing shown: delete does nothing", 0, 1, "delete", "zzz", "Alpha[c1(q1,q2),c2(q1)] Beta"},
        {"nothing shown: move does nothing", 0, 0, "move_down", "zzz", "Alpha[c1(q1,q2),c2(q1)] Beta"},
        {"nothing shown: cut does nothing", 0, 1, "cut", "zzz", "Alpha[c1(q1,q2),c2(q1)] Beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(four_rows());
        row_commands();
        at_cell(q(c.cause, c.k)->id, "consequence");
        page->set_filter(c.filter);
        const auto before = json();
        run(c.command);
        EXPECT_EQ(order(), c.order);
        if (c.status) EXPECT_EQ(last_status(), c.status);
        expect_current_shown();
        if (order() != "Alpha[c1(q1,q2),c2(q1)] Beta") expect_undo_gives(before);
    }
}

TEST_F(Filtered, CopyAndCutTakeOnlyTheShownRows) {
    // The whole deviation selected, two of its scenarios hidden.
    at_cell(item(0)->id, "item");
    page->set_filter("c1 q2");
    EXPECT_EQ(page->_selected_consequences(), (std::vector<Ptr<Consequence>>{q(0, 1)}));
    at_cell(q(0, 1)->id, "consequence");
    page->cut_rows();
    EXPECT_EQ(order(), "Alpha[c1(q1),c2(q1)] Beta");
    EXPECT_EQ(host->row_clipboard["data"].size(), 1u);
    EXPECT_EQ(host->row_clipboard["data"][0]["text"], "Alpha c1 q2");
    expect_current_shown();
}

TEST_F(Filtered, AMergedCellShownInPartStandsForItsShownRows) {
    // Alpha's cell and c1's cell cover three and two rows; the filter shows one.
    const int cons = col("consequence");
    for (const char* key : {"item", "cause"}) {
        SCOPED_TRACE(key);
        open(four_rows());
        page->set_filter("c1 q2");
        at_cell(std::string(key) == "item" ? item(0)->id : item(0)->causes[0]->id, key);
        ASSERT_EQ(page->_sel_ctxs().size(), 1u);
        EXPECT_EQ(page->_sel_ctxs()[0].consequence, q(0, 1));
        const auto before = json();
        page->delete_();
        EXPECT_TRUE(prompts.shown.empty()) << "no question about the whole deviation";
        EXPECT_EQ(order(), "Alpha[c1(q1),c2(q1)] Beta");
        expect_undo_gives(before);
    }

    // Clearing the filter leaves the shown rows selected, not the merged cell.
    open(four_rows());
    page->set_filter("c1 q2");
    at_cell(item(0)->id, "item");
    page->set_filter("");
    EXPECT_EQ(page->_sel_cells(), (std::vector<std::pair<int, int>>{{1, cons}}));
    EXPECT_EQ(sheet()->currentIndex(), sheet()->model()->index(1, cons));
    ASSERT_EQ(page->_sel_ctxs().size(), 1u);
    EXPECT_EQ(page->_sel_ctxs()[0].consequence, q(0, 1));

    // A merged cell the filter shows whole is the record itself.
    open(four_rows());
    page->set_filter("Alpha");
    at_cell(item(0)->id, "item");
    ASSERT_EQ(page->_sel_ctxs().size(), 1u);
    EXPECT_EQ(page->_sel_ctxs()[0].item, item(0));
    EXPECT_FALSE(page->_sel_ctxs()[0].cause);
}

TEST_F(Filtered, GoingToAHiddenRecordClearsTheFilter) {
    page->set_filter("Beta");
    ASSERT_EQ(shown(), "---+");
    EXPECT_TRUE(page->focus_cell(q(0, 1)->id, "consequence"));
    EXPECT_EQ(page->_filter, "");
    EXPECT_EQ(shown(), "++++");
    EXPECT_EQ(current_id(), q(0, 1)->id);
    // A record the filter shows leaves it in force.
    page->set_filter("c2");
    EXPECT_TRUE(page->select_id(q(1, 0)->id));
    EXPECT_EQ(page->_filter, "c2");
    EXPECT_EQ(current_id(), q(1, 0)->id);
}

}  // namespace

namespace {

// Under a filter, an edit that makes rows: the rows it makes and the filter hides
// are named on the status line, and the current cell stays on a shown row.
TEST_F(Filtered, NewRowsTheFilterHidesAreNamedAndTheCellStaysShown) {
    const QString one = "The filter hides the new row: clear or change the filter to show it.";
    struct Case {
        const char* name;
        const char* filter;   // "#" stands for the number of c1 q2
        std::function<void()> edit;   // run on c1 q2, the filter on
        QString status;
        QString order;        // the node's records afterwards
        // The current record afterwards and its column: c1 q2 unless given.
        std::function<QString()> current = nullptr;
    };
    const Case cases[] = {
        {"a consequence", "c1 q2", [this] { run("add_consequence"); }, one,
         "Alpha[c1(q1,q2,_),c2(q1)] Beta"},
        {"a cause", "c1 q2", [this] { run("add_cause"); }, one, "Alpha[c1(q1,q2),_,c2(q1)] Beta"},
        {"a duplicate", "#", [this] { run("duplicate"); },
         "Consequence row duplicated under the same cause. " + one, "Alpha[c1(q1,q2,q2),c2(q1)] Beta"},
        {"a split into two", "c1 q2", [this] { page->insert_rows(QString("consequence"), 2); },
         "Split into 2 new row(s). The filter hides the 2 new rows: clear or change the filter to show them.",
         "Alpha[c1(q1,q2,_,_),c2(q1)] Beta"},
        {"a paste of one shown and one hidden", "c1 q",
         [this] {
             page->set_filter("");
             at_cell(q(0, 0)->id, "consequence");
             also(q(1, 0)->id, "consequence");
             run("copy");
             page->set_filter("c1 q");
             at_cell(q(0, 1)->id, "consequence");
             run("paste");
         },
         "Pasted 2 consequence row(s). The filter hides 1 of the 2 new rows: clear or change the filter to show "
         "them.",
         "Alpha[c1(q1,q2,q1,Alpha c2 q1),c2(q1)] Beta",
         [this] { return q(0, 2)->id; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(four_rows());
        row_commands();
        at_cell(q(0, 1)->id, "consequence");
        const QString filter = *c.filter == '#' ? page->cell_text(q(0, 1)->id, QString("ref")) : QString(c.filter);
        ASSERT_FALSE(filter.isEmpty());
        page->set_filter(filter);
        ASSERT_EQ(current_id(), q(0, 1)->id);
        const auto before = json();
        c.edit();
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(last_status(), c.status);
        EXPECT_EQ(page->_filter, filter.toLower()) << "the filter stays in force";
        expect_current_shown();
        EXPECT_EQ(current_id(), c.current ? c.current() : q(0, 1)->id);
        EXPECT_EQ(sheet()->currentIndex().column(), col("consequence"));
        expect_undo_gives(before);
    }

    // New rows the filter shows are made current, and nothing is added to
    // the edit's own words.
    open(four_rows());
    row_commands();
    at_cell(q(0, 1)->id, "consequence");
    page->set_filter("Alpha");
    run("duplicate");
    EXPECT_EQ(last_status(), "Consequence row duplicated under the same cause.");
    EXPECT_EQ(current_id(), q(0, 2)->id);
}

}  // namespace
