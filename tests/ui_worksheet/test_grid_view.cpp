// The worksheet grid as the user drives it: the current cell across
// rebuilds, node and method choice, reload, filter, zoom, wrap, the event
// filter, column drags and the "Row details" pop-up.
#include "grid_fixture.h"

#include "hzn/ui/cell_style.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/tier_header.h"
#include "hzn/ui/worksheet_editors.h"

#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTimer>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

using namespace wsgrid;
namespace C = hzn::columns;

namespace {

// Builds rows 0 to 2 and 3 to 4 for the two causes of Alpha and rows 5 to 9 for Beta. The row
// numbers in the tests below rest on this split. The node is handed out only if a pointer is
// given.
Ptr<Study> ten_rows(Ptr<Node>* out = nullptr) {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A");
    add_item(*n, "hazop", "Alpha", {3, 2});
    add_item(*n, "hazop", "Beta", {5});
    if (out) *out = n;
    return s;
}

// The current cell after a rebuild without arguments, by the rules by which
// it is restored.
TEST_F(Grid, CurrentCellSurvivesRebuilds) {
    Ptr<Node> n;
    open(ten_rows(&n));
    ASSERT_EQ(page->_rows.size(), 10u);
    // Looks the row up at the time of the call, so a record has to be fetched before the rebuild
    // that moves it.
    auto q_at = [&](int r) { return page->_rows[size_t(r)].consequence; };

    // Same record and column.
    sheet()->setCurrentCell(6, col("severity"));
    auto same = q_at(6);
    page->rebuild();
    EXPECT_EQ(current_id(), same->id);
    EXPECT_EQ(current_key(), "severity");

    // The scenario in row 4 of 10 deleted: row 4 stays current, same column.
    sheet()->setCurrentCell(4, col("comments"));
    // Row 4 is the second scenario of Alpha's second cause. Once it is erased, the record of row 5
    // moves up into row 4, so that is the one expected to be current.
    auto next = q_at(5);
    auto& c2 = n->items[0]->causes[1]->consequences;
    c2.erase(c2.begin() + 1);
    page->rebuild();
    EXPECT_EQ(sheet()->currentRow(), 4);
    EXPECT_EQ(current_id(), next->id);
    EXPECT_EQ(current_key(), "comments");

    // The last row deleted: the new last row.
    sheet()->setCurrentCell(8, col("consequence"));
    // Nine rows are left and row 8 is the last. After this removal row 8 no longer exists, so the
    // restored row is limited to 7.
    n->items[1]->causes[0]->consequences.pop_back();
    page->rebuild();
    EXPECT_EQ(sheet()->currentRow(), 7);
    EXPECT_EQ(current_key(), "consequence");

    // A new record named with its column.
    auto fresh = std::make_shared<Consequence>();
    n->items[0]->causes[0]->consequences.push_back(fresh);
    // Explicit arguments override the remembered cell; the id must already be in the study, or
    // there would be no row to go to.
    page->rebuild(fresh->id, "safeguards");
    EXPECT_EQ(current_id(), fresh->id);
    EXPECT_EQ(current_key(), "safeguards");

    // The remembered column hidden, the record gone: row rule, column 0.
    sheet()->setCurrentCell(2, col("comments"));
    C::find(*study, "hazop", "comments")->visible = false;
    auto& c1 = n->items[0]->causes[0]->consequences;
    c1.erase(c1.begin() + 2);
    // Neither the record nor its column can be found again, so the two fall back separately: the
    // row stays 2 and the column becomes 0.
    page->rebuild();
    EXPECT_EQ(sheet()->currentRow(), 2);
    EXPECT_EQ(sheet()->currentColumn(), 0);

    // A deviation cell stays the deviation's cell.
    sheet()->setCurrentCell(2, col("item"));
    page->rebuild();
    // The current position was row 2 beneath a merged cell. It is remembered as the item's and not
    // as that of the scenario in row 2.
    EXPECT_EQ(current_id(), n->items[0]->id);
    EXPECT_EQ(current_key(), "item");

    // No current cell: none after, the empty side page.
    sheet()->setCurrentIndex(QModelIndex());
    page->rebuild();
    EXPECT_FALSE(sheet()->currentIndex().isValid());
    EXPECT_EQ(page->editors->currentWidget(), page->empty);
    // The test changed the study behind the controller's back, so a count here could come only
    // from the page's own rebuilding.
    EXPECT_EQ(ctl->touches + ctl->structurals, 0);
}

TEST_F(Grid, NoVisibleColumnShowsRowsWithoutCells) {
    Ptr<Node> n;
    open(ten_rows(&n));
    sheet()->setCurrentCell(3, col("cause"));
    // Hiding the last visible column is allowed, so the rows must survive without a cell to hold
    // them. The default column is then -1 and not 0, because there is no column 0 either.
    for (auto& c : C::layout(*study, "hazop")) c->visible = false;
    page->rebuild();
    EXPECT_EQ(sheet()->columnCount(), 0);
    EXPECT_EQ(sheet()->rowCount(), 10);
    EXPECT_EQ(page->_default_col("item"), -1);
    EXPECT_FALSE(page->cell_index(n->items[0]->id).isValid());
    EXPECT_FALSE(page->select_cell(n->items[0]->id));
    EXPECT_FALSE(page->_cell());
    EXPECT_TRUE(page->_sel_cells().empty());
    EXPECT_TRUE(page->row_texts(0).isEmpty());
    EXPECT_EQ(page->editors->currentWidget(), page->empty);
    // These three normally read or write cells; here they have to run through with none.
    page->set_filter("alpha");
    page->refresh_formats();
    page->update_current();
    EXPECT_EQ(page->cell_ref->text(), "");
    // Finding the record is enough for select_id to succeed, although there is no cell that could
    // be made current. select_cell above fails in the same state.
    EXPECT_TRUE(page->select_id(n->items[0]->causes[0]->id));
    EXPECT_FALSE(sheet()->currentIndex().isValid());
}

TEST_F(Grid, ReloadFollowsTheStudy) {
    auto s = hzn::study::new_study("t");
    open(s);
    EXPECT_EQ(page->node, nullptr);
    EXPECT_EQ(page->node_cb->count(), 0);
    EXPECT_EQ(page->intent->text(), "No nodes yet: add one under Nodes.");
    EXPECT_EQ(sheet()->rowCount(), 0);
    // Even without a node the columns are set up, unlike on the freshly built page.
    EXPECT_GT(sheet()->columnCount(), 0);

    auto a = add_node(*s, "A");
    auto b = add_node(*s, "B");
    add_item(*a, "hazop", "A1", {1});
    add_item(*b, "whatif", "B1", {2});
    // The state with both nodes has to be recorded before the rename below, so that the undo
    // returns to it and not to the empty study.
    ctl->structural();
    page->reload();
    EXPECT_EQ(page->node, a);
    page->show_node(b, "whatif");
    EXPECT_EQ(page->tabs->currentIndex(), 1);
    sheet()->setCurrentCell(1, col("consequence"));
    const QString cur = current_id();
    b->name = "Bravo";
    ctl->touch();
    // Undo gives a new study object: the page keeps node, method and cell.
    ctl->undo();
    ASSERT_NE(ctl->study(), s);
    EXPECT_EQ(host->page_reloads, 1);
    ASSERT_NE(page->node, nullptr);
    // Undo replaces the whole study, so the node is found again by its id. A pointer kept from the
    // old study would show data that is no longer edited.
    EXPECT_EQ(page->node->id, b->id);
    EXPECT_NE(page->node, b);
    EXPECT_EQ(page->method, "whatif");
    EXPECT_EQ(current_id(), cur);
    // The name is back to the one before the rename, which shows that the list was refilled from
    // the new study.
    EXPECT_EQ(page->node_cb->currentText(), "2  B");

    // The node shown deleted: the first node.
    auto now = ctl->study();
    now->nodes.erase(now->nodes.begin() + 1);
    page->reload();
    EXPECT_EQ(page->node, now->nodes[0]);

    // A reload that comes from a revert waits for the event loop.
    const std::string snap = ctl->snapshot();
    ctl->study()->nodes[0]->name = "changed";
    ctl->revert(snap);
    // Still 1: the revert has only queued the reload. It runs when the event loop is next served,
    // and the count goes to 2 there.
    EXPECT_EQ(host->page_reloads, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(host->page_reloads, 2);
}

TEST_F(Grid, ShowNodeSelectIdAndGotoCell) {
    auto s = hzn::study::new_study("t");
    auto a = add_node(*s, "A");
    auto b = add_node(*s, "B");
    add_item(*a, "hazop", "A1", {1});
    auto w = add_item(*b, "whatif", "B1", {1});
    open(s);
    command_table();
    const int before = commands->calls;
    page->show_node(b, "whatif");
    EXPECT_EQ(page->method, "whatif");
    EXPECT_EQ(page->tabs->currentIndex(), 1);
    EXPECT_EQ(page->node, b);
    EXPECT_GT(commands->calls, before);
    // Not one of the worksheet's methods, so the one in use is kept.
    page->show_node(b, "lopa");
    EXPECT_EQ(page->method, "whatif");
    page->show_node(a, "hazop");
    // The record is in another node and under another method than those shown; select_id switches
    // both before it makes the cell current.
    EXPECT_TRUE(page->select_id(w->causes[0]->consequences[0]->id));
    EXPECT_EQ(page->node, b);
    EXPECT_EQ(page->method, "whatif");
    EXPECT_EQ(current_key(), "consequence");
    EXPECT_EQ(page->editors->currentWidget(), page->ed_cons);
    // A node has no cell in the grid, so its id fails like an unknown one, and a failed search
    // leaves node, method and cell alone.
    EXPECT_FALSE(page->select_id(b->id));
    EXPECT_FALSE(page->select_id("nope"));
    EXPECT_EQ(page->node, b);
    EXPECT_EQ(current_key(), "consequence");
    EXPECT_TRUE(page->goto_cell(w->id, "ref"));
    EXPECT_EQ(current_key(), "ref");
    page->open_node(a);
    EXPECT_EQ(page->node, a);
}

TEST_F(Grid, FilterShowsRowsWhoseTextsMatch) {
    Ptr<Node> n;
    open(ten_rows(&n));
    // The second cause covers rows 3 and 4 but its text sits in row 3 alone. Both rows must match,
    // so the filter has to look at merged texts for each row they cover.
    n->items[0]->causes[1]->text = "Pump TRIPS";
    page->rebuild();
    auto shown = [&] {
        QString out;
        for (int r = 0; r < sheet()->rowCount(); ++r) out += sheet()->isRowHidden(r) ? '-' : '+';
        return out;
    };
    page->set_filter("   ");
    EXPECT_EQ(page->_filter, "");
    EXPECT_EQ(shown(), "++++++++++");
    // The filter is trimmed and put into lower case before it is stored, and the comparison
    // ignores case.
    page->set_filter("  pump trips ");
    EXPECT_EQ(page->_filter, "pump trips");
    EXPECT_EQ(shown(), "---++-----");
    // Beta's scenarios start in row 5, so its fourth is row 8.
    page->set_filter("beta c1 q4");
    EXPECT_EQ(shown(), "--------+-");
    // The number column takes part in the search as well.
    page->set_filter("1.1.1.b");
    EXPECT_EQ(shown(), "-+--------");
    page->set_filter("zzz");
    EXPECT_EQ(shown(), "----------");
    page->set_filter("");
    EXPECT_EQ(shown(), "++++++++++");
    page->set_filter("alpha");
    auto q = n->items[1]->causes[0]->consequences[0];
    q->text = "alpha again";
    // Refilling one record applies the filter again: row 5 now matches by its own text, besides
    // rows 0 to 4, which match by their item.
    page->_refill_rec(q->id);
    EXPECT_EQ(shown(), "++++++----");
    n->items[0]->causes[0]->consequences.push_back(std::make_shared<Consequence>());
    // The filter outlives a rebuild. The new scenario makes row 3 and matches through its item, so
    // six Alpha rows and the changed Beta row are shown out of eleven.
    page->rebuild();
    EXPECT_EQ(shown(), "+++++++----");
    // The table has no item in row 1 of this column, as it lies under the merge; row_texts
    // supplies the text of the covering cell.
    EXPECT_EQ(page->row_texts(1)[col("item")], "Alpha");
}

TEST_F(Grid, ZoomStepsPercentAndStatus) {
    open(ten_rows());
    struct Pct { double pct; int px, shown; };
    // The font is 13 pixels at 100 %, rounded to whole pixels and kept from 9 to 26. So 150 %
    // gives 19.5, thus 20 pixels, which reads back as 154 %, while 50 % would give 7 and is raised
    // to 9, or 69 %.
    const Pct pcts[] = {{150, 20, 154}, {50, 9, 69}, {400, 26, 200}, {108, 14, 108}, {100, 13, 100}};
    for (const Pct& p : pcts) {
        page->set_zoom_percent(p.pct);
        EXPECT_EQ(page->_zoom, p.px) << p.pct;
        EXPECT_EQ(page->zoom_percent(), p.shown) << p.pct;
    }
    // Setting a percentage is silent; only zoom() reports to the status line.
    EXPECT_TRUE(ctl->statuses.isEmpty());
    page->set_zoom_percent(150);
    EXPECT_EQ(sheet()->styleSheet(), "QTableWidget#sheet { font-size: 20px; }");
    EXPECT_EQ(sheet()->item(0, col("item"))->font().pixelSize(), 20);
    page->set_zoom_percent(200);
    // At the limit the size stays put but the status is still given, so the user sees that the
    // command was received.
    page->zoom(1);
    EXPECT_EQ(page->_zoom, 26);
    EXPECT_EQ(ctl->statuses.back(), "Worksheet zoom 200 %");
    page->set_zoom_percent(69);
    page->zoom(-1);
    EXPECT_EQ(page->_zoom, 9);
    EXPECT_EQ(ctl->statuses.back(), "Worksheet zoom 69 %");
    page->zoom(0);
    EXPECT_EQ(page->_zoom, 13);
    EXPECT_EQ(ctl->statuses.back(), "Worksheet zoom 100 %");
    page->zoom(1);
    EXPECT_EQ(ctl->statuses.back(), "Worksheet zoom 108 %");

    // Ctrl or Meta with the wheel zooms and is consumed; a plain wheel passes.
    auto wheel = [&](int dy, Qt::KeyboardModifiers mods) {
        QPointF at(20, 20);
        // Handed straight to the page's event filter, so the return value shows whether the event
        // was consumed.
        QWheelEvent e(at, page->sheet->viewport()->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        return page->eventFilter(page->sheet->viewport(), &e);
    };
    page->zoom(0);
    EXPECT_TRUE(wheel(120, Qt::ControlModifier));
    EXPECT_EQ(page->_zoom, 14);
    // Only a positive vertical delta zooms in; this zero one takes a step down, from 14 to 13.
    EXPECT_TRUE(wheel(0, Qt::MetaModifier));
    EXPECT_EQ(page->_zoom, 13);
    EXPECT_TRUE(wheel(-120, Qt::ControlModifier));
    EXPECT_EQ(page->_zoom, 12);
    EXPECT_FALSE(wheel(-120, Qt::NoModifier));
    EXPECT_EQ(page->_zoom, 12);

    command_table();
    host->acts.value("zoom_in")->trigger();
    EXPECT_EQ(page->_zoom, 13);
    host->acts.value("zoom_reset")->trigger();
    EXPECT_EQ(page->zoom_percent(), 100);
}

TEST_F(Grid, KeyPressesMarkTyping) {
    open(ten_rows());
    struct Key { int key; Qt::KeyboardModifiers mods; QString text; bool typing; };
    // Typing means printable text without Ctrl or Meta. Alt and Shift still count, since they help
    // to produce characters, and so does text from an unknown key, even beyond 16 bits. Control
    // characters, the no-break space and the zero-width space do not.
    const Key keys[] = {
        {Qt::Key_A, Qt::NoModifier, "a", true},
        {Qt::Key_A, Qt::ShiftModifier, "A", true},
        {Qt::Key_A, Qt::AltModifier, "a", true},
        {Qt::Key_C, Qt::ControlModifier, "c", false},
        {Qt::Key_C, Qt::MetaModifier, "c", false},
        {Qt::Key_Space, Qt::NoModifier, " ", true},
        {Qt::Key_nobreakspace, Qt::NoModifier, QString(QChar(0x00A0)), false},
        {Qt::Key_F2, Qt::NoModifier, "", false},
        {Qt::Key_Tab, Qt::NoModifier, "\t", false},
        {Qt::Key_Return, Qt::NoModifier, "\r", false},
        {Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1b)), false},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", false},
        {Qt::Key_Left, Qt::NoModifier, "", false},
        {Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x00E9)), true},
        {Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(U"\U0001F600"), true},
        {Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x200B)), false},
    };
    for (const Key& k : keys) {
        // Starts from the opposite value, so the filter has to write the flag in both directions.
        page->_typing = !k.typing;
        QKeyEvent e(QEvent::KeyPress, k.key, k.mods, k.text);
        // The flag is only noted; the key has to go on to the grid, which opens the editor.
        EXPECT_FALSE(page->eventFilter(page->sheet, &e));
        EXPECT_EQ(page->_typing, k.typing) << k.text.toStdString();
    }
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    EXPECT_FALSE(page->eventFilter(page->sheet->viewport(), &dbl));
    EXPECT_TRUE(page->_dbl_pending);
}

TEST_F(Grid, SingleClickSelectsWithoutEditing) {
    open(ten_rows());
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    // The click is aimed by the cell's real geometry, which is why the window has to be shown
    // first.
    const QRect r = sheet()->visualRect(sheet()->model()->index(1, col("consequence")));
    QTest::mouseClick(sheet()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    EXPECT_EQ(sheet()->currentRow(), 1);
    EXPECT_EQ(sheet()->indexWidget(sheet()->currentIndex()), nullptr);
    EXPECT_FALSE(sheet()->isPersistentEditorOpen(sheet()->currentIndex()));
    EXPECT_EQ(page->editors->currentWidget(), page->ed_cons);
}

TEST_F(Grid, CellTooltipsShowAsPlainText) {
    Ptr<Node> n;
    open(ten_rows(&n));
    n->items[0]->causes[0]->consequences[0]->text = "<b>bold?</b>\n<i>second</i>";
    page->rebuild();
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    const QRect rect = sheet()->visualRect(sheet()->model()->index(0, col("consequence")));
    QHelpEvent e(QEvent::ToolTip, rect.center(), sheet()->viewport()->mapToGlobal(rect.center()));
    // True means the page showed the tooltip itself. Left to Qt, a text with tags would be taken
    // for rich text and lose them.
    EXPECT_TRUE(page->eventFilter(sheet()->viewport(), &e));
    EXPECT_TRUE(QToolTip::text().contains("&lt;b&gt;bold?&lt;/b&gt;")) << QToolTip::text().toStdString();
    QToolTip::hideText();
}

// A column drag writes each width but takes one undo step.
TEST_F(Grid, ColumnDragIsOneUndoStep) {
    open(ten_rows());
    const int j = col("cause");
    // Holds the column's own definition, so the stored width can be read without going through the
    // header.
    auto c = page->_cols[size_t(j)];
    page->_resized(j, 200, 210);
    page->_resized(j, 210, 230);
    page->_resized(j, 230, 250);
    // The last width is already in the layout, but the undo step waits for the end of the drag. A
    // step for each move would need three undos for one drag.
    EXPECT_EQ(c->width, 250);
    EXPECT_EQ(ctl->touches, 0);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    page->eventFilter(page->tier_header->viewport(), &up);
    // The step is recorded from the event loop after the button is released, so it is counted only
    // once the events have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(ctl->touches, 1);
    // Without the mouse: once, after a pause.
    page->_resized(j, 250, 260);
    page->_resized(j, 260, 270);
    EXPECT_EQ(ctl->touches, 1);
    // Without a release, a timer ends the series of resizes. The wait allows 5 seconds but ends as
    // soon as the second step is counted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ctl->touches == 2; }, 5000));
    EXPECT_EQ(ctl->touches, 2);
    EXPECT_EQ(c->width, 270);
    // Widths the rebuild sets and sections beyond the columns are not stored.
    page->rebuild();
    EXPECT_EQ(sheet()->columnWidth(j), 270);
    // The flag is what tells widths set by the page from those dragged by the user; while it is
    // set, a reported resize must be dropped.
    page->_building = true;
    page->_resized(j, 270, 100);
    page->_building = false;
    page->_resized(int(page->_cols.size()), 10, 100);
    // Nothing is waiting to be stored: no pause can add a touch.
    EXPECT_FALSE(page->_resize_timer->isActive());
    EXPECT_FALSE(page->_resize_pending);
    EXPECT_EQ(c->width, 270);
    EXPECT_EQ(ctl->touches, 2);
}

TEST_F(Grid, WrapRebuildsAndKeepsTheCell) {
    Ptr<Node> n;
    open(ten_rows(&n));
    n->items[0]->causes[0]->consequences[0]->text = QString("word ").repeated(60);
    command_table();
    page->rebuild();
    sheet()->setCurrentCell(0, col("consequence"));
    // Measured with wrapping off, where even this text of 300 characters takes a single line; the
    // same height must return at the end.
    const int before = sheet()->rowHeight(0);
    host->acts.value("wrap")->setChecked(true);
    EXPECT_TRUE(sheet()->wordWrap());
    EXPECT_EQ(sheet()->textElideMode(), Qt::ElideNone);
    EXPECT_GT(sheet()->rowHeight(0), before);
    EXPECT_EQ(current_key(), "consequence");
    host->acts.value("wrap")->setChecked(false);
    EXPECT_EQ(sheet()->textElideMode(), Qt::ElideRight);
    EXPECT_EQ(sheet()->rowHeight(0), before);
    page->set_grid(false);
    EXPECT_FALSE(sheet()->showGrid());
}

// A merged deviation taller than its rows grows its last row only.
TEST_F(Grid, MergedCellsGrowTheirLastRow) {
    Ptr<Node> n;
    open(ten_rows(&n));
    page->set_wrap(true);
    // The height of a row while all texts are short, used as the measure for rows that must not
    // grow.
    const int h0 = sheet()->rowHeight(0);
    n->items[0]->text = QString("long deviation text ").repeated(40);
    page->_refill_rec(n->items[0]->id);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(sheet()->rowHeight(r), h0) << r;
    int have = 0;
    // Alpha's merged cell covers rows 0 to 4. Their heights must add up to exactly what its text
    // needs, with row 4 taking the whole shortfall.
    for (int r = 0; r < 5; ++r) have += sheet()->rowHeight(r);
    QStyleOptionViewItem opt;
    opt.font = page->_base_font();
    // Asks the grid's own delegate, with the page's current font, so the expected height follows
    // the zoom and the platform's font.
    const int need = sheet()->itemDelegate()->sizeHint(opt, sheet()->model()->index(0, col("item"))).height();
    EXPECT_EQ(have, need);
    EXPECT_GT(sheet()->rowHeight(4), h0);
    EXPECT_EQ(sheet()->rowHeight(5), h0);   // the next deviation
}

TEST_F(Grid, RowDetailsPopupAndPanelCommand) {
    open(ten_rows());
    command_table();
    QAction* panel = host->acts.value("panel");
    // A double-click on a cell that is not typed into opens the details.
    page->_double_clicked(sheet()->model()->index(0, col("risk")));
    EXPECT_TRUE(panel->isChecked());
    EXPECT_TRUE(page->details_popup->isVisible());
    EXPECT_EQ(panel_calls, 1);
    panel->setChecked(false);
    // A scenario cell takes typing, so a double-click there belongs to the cell's editor and the
    // details stay closed.
    page->_double_clicked(sheet()->model()->index(0, col("consequence")));
    EXPECT_FALSE(panel->isChecked());
    panel->setChecked(true);
    // One call for the double-click that opened the details, one for the uncheck and one for this
    // check.
    EXPECT_EQ(panel_calls, 3);
    // Closing the pop-up unchecks the command without calling set_panel.
    page->details_popup->close();
    // The command has to follow the pop-up without running its handler, which would act on a
    // pop-up that is already closing. The unchanged count of 3 shows this.
    EXPECT_FALSE(panel->isChecked());
    EXPECT_EQ(panel_calls, 3);
    EXPECT_FALSE(page->details_popup->isVisible());
    // Works only if closing has really unchecked the command: checking one that is already checked
    // would emit nothing.
    panel->setChecked(true);
    EXPECT_TRUE(page->details_popup->isVisible());
    // The selection handler asks the command centre.
    const int before = commands->calls;
    sheet()->setCurrentCell(2, col("cause"));
    // Moving the current cell must refresh the commands, since what they can do depends on the
    // record in it.
    EXPECT_GT(commands->calls, before);
    panel->setChecked(false);
}

}  // namespace
