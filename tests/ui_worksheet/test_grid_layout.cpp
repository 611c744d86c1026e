// The worksheet grid's rows and columns: numbering and spans, merged cells,
// column set-up, cell filling, addressing and the selection read as records.
#include "grid_fixture.h"

#include "hzn/formatting.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/cell_style.h"
#include "hzn/ui/tier_header.h"
#include "hzn/ui/worksheet_editors.h"
#include "support/builder.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QComboBox>
#include <QLabel>
#include <QFont>
#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>

using namespace wsgrid;
namespace C = hzn::columns;
namespace CS = hzn::ui::cell_style;

namespace {

// Assembles controller, host and page by hand instead of calling open(), so the page is seen in
// the state it has before a node is shown. The study already holds a node with a scenario, which
// gives the empty combo box and the zero rows and columns their meaning: constructing the page
// alone must not put study content into the widgets.
TEST_F(Grid, FreshPageShowsNothingOfTheStudy) {
    study = hzn::study::new_study("t");
    add_item(*add_node(*study, "A"), "hazop", "High flow", {1});
    ctl = std::make_unique<FakeController>(study);
    host = std::make_unique<FakeHost>(ctl.get());
    page = new WorksheetView(ctl.get(), host.get());
    host->add_page("worksheet", page);
    EXPECT_EQ(page->node, nullptr);
    EXPECT_EQ(page->method, "hazop");
    EXPECT_EQ(page->tabs->currentIndex(), 0);
    EXPECT_EQ(page->tabs->count(), 3);
    EXPECT_EQ(page->tabs->tabText(1), "What-If");
    EXPECT_EQ(page->node_cb->count(), 0);
    EXPECT_EQ(sheet()->rowCount(), 0);
    EXPECT_EQ(sheet()->columnCount(), 0);
    EXPECT_FALSE(page->details_popup->isVisible());
    EXPECT_EQ(page->editors->currentWidget(), page->empty);
    EXPECT_EQ(page->empty->text(), "Select a row, or add a deviation to begin.");
    EXPECT_EQ(sheet()->styleSheet(), "QTableWidget#sheet { font-size: 13px; }");
    EXPECT_FALSE(sheet()->verticalHeader()->isVisible());
    EXPECT_FALSE(page->tier_header->sectionsMovable());
    EXPECT_EQ(sheet()->horizontalHeader(), page->tier_header);
    // Both counters are added so that one check covers edits and structural changes alike:
    // building the page may cause neither.
    EXPECT_EQ(ctl->touches + ctl->structurals, 0);
}

// Numbers, spans and placeholder rows of one node, items of other methods
// counted in the item positions.
TEST_F(Grid, RowsAreNumberedOverEveryMethodWithPlaceholders) {
    auto s = hzn::study::new_study("t");
    add_node(*s, "first");
    auto n = add_node(*s, "second");
    // The braces hold one scenario count per cause: {3, 0} is a cause with three scenarios and one
    // with none, and {} is an item without causes. The What-If item takes position 2 in the node,
    // so B is numbered 2.3 and C 2.4 although the HAZOP tab does not show position 2.
    auto a = add_item(*n, "hazop", "A", {3, 0});
    add_item(*n, "whatif", "W", {1});
    auto b = add_item(*n, "hazop", "B", {});
    auto c = add_item(*n, "hazop", "C", {28});
    open(s);
    page->show_node(n);
    ASSERT_EQ(page->node, n);
    QStringList want = {"2.1.1.a", "2.1.1.b", "2.1.1.c", "2.1.2", "2.3"};
    // Letters run from a to z for 0 to 25 and go on with two letters, so the 28 scenarios of C end
    // with aa (26) and ab (27).
    for (int k = 0; k < 28; ++k) want << "2.4.1." + C::letter(k);
    EXPECT_EQ(numbers(), want.join(' '));
    // The 5 is the number of rows before C: three scenarios and one placeholder row for A, and one
    // placeholder row for B.
    EXPECT_EQ(page->_rows[26 + 5].number, "2.4.1.aa");
    EXPECT_EQ(page->_rows[27 + 5].number, "2.4.1.ab");

    struct Span { Ptr<void> rec; QString id; int first, span; QString num; };
    // Expected id, first row, number of rows and number. A covers 3 + 1 = 4 rows because its cause
    // without scenarios still takes a row, and B covers one row although it has no causes.
    const std::vector<std::tuple<QString, int, int, QString>> spans = {
        {a->id, 0, 4, "2.1"},
        {a->causes[0]->id, 0, 3, "2.1.1"},
        {a->causes[1]->id, 3, 1, "2.1.2"},
        {a->causes[0]->consequences[2]->id, 2, 1, "2.1.1.c"},
        {b->id, 4, 1, "2.3"},
        {c->id, 5, 28, "2.4"},
    };
    // The page keeps first row, span and number in maps keyed by record id. The default of -1
    // tells an id that is missing from a record that starts in row 0.
    for (const auto& [id, first, span, num] : spans) {
        EXPECT_EQ(page->_first.value(id, -1), first) << num.toStdString();
        EXPECT_EQ(page->_span.value(id, -1), span) << num.toStdString();
        EXPECT_EQ(page->_num.value(id), num);
    }
    EXPECT_FALSE(page->_first.contains(n->items[1]->id));   // the What-If item
    // A placeholder row keeps the records that exist and leaves the rest null: row 3 has a cause
    // but no scenario, and row 4 has an item but no cause. Code that walks the rows has to test
    // these pointers before using them.
    EXPECT_EQ(page->_rows[3].consequence, nullptr);
    EXPECT_EQ(page->_rows[3].cause, a->causes[1]);
    EXPECT_EQ(page->_rows[4].cause, nullptr);

    // Changing the tab switches the method and refills the rows. The What-If item fills row 0, yet
    // it keeps its position among the items of all methods and is numbered 2.2.1.a.
    page->tabs->setCurrentIndex(1);
    EXPECT_EQ(page->method, "whatif");
    EXPECT_EQ(numbers(), "2.2.1.a");
    page->tabs->setCurrentIndex(2);
    // No item here is a HAZID one, so the rows and the id maps must be emptied, not left over from
    // the tab before.
    EXPECT_TRUE(page->_rows.empty());
    EXPECT_TRUE(page->_first.isEmpty());
    EXPECT_EQ(page->editors->currentWidget(), page->empty);
}

TEST_F(Grid, NodeOwnNumberLeadsEveryRowNumber) {
    auto s = hzn::study::new_study("t");
    add_item(*add_node(*s, "pump", "P1"), "hazop", "A", {1});
    open(s);
    EXPECT_EQ(numbers(), "P1.1.1.a");
    EXPECT_EQ(page->node_cb->itemText(0), "P1  pump");
}

// The page numbers its scenario rows as the study core does, on every node
// and method of a built study.
TEST_F(Grid, ScenarioNumbersMatchTheStudyRows) {
    hzn::testkit::BuildSpec plan;
    plan.nodes = 3;
    plan.items = 4;
    auto s = hzn::testkit::build_study(plan);
    // Methods are mixed within the nodes so that items of one method have gaps in their positions.
    // A numbering that counted only the items of the chosen method would then differ from the
    // core's.
    s->nodes[0]->items[1]->method = "whatif";
    s->nodes[1]->items[0]->method = "hazid";
    s->nodes[1]->items[2]->method = "whatif";
    s->nodes[2]->number = "N-9";
    // This cause is left with a placeholder row, which must not upset the numbers of the other
    // rows.
    s->nodes[2]->items[3]->causes[0]->consequences.clear();
    open(s);
    int compared = 0;
    for (const QString m : {"hazop", "whatif", "hazid"}) {
        // The core lists the rows of the whole study for one method, so they are filtered by node
        // below before being compared with the page.
        std::vector<hzn::study::Row> rows = hzn::study::rows(*s, m);
        for (const auto& n : s->nodes) {
            page->show_node(n, m);
            QStringList grid, core;
            // Placeholder rows are left out of the comparison because they have no scenario whose
            // id could be matched. Joining id and number checks order and numbering together.
            for (const auto& x : page->_rows)
                if (x.consequence) grid << x.consequence->id + "=" + x.number;
            for (const auto& r : rows)
                if (r.node == n) core << r.consequence->id + "=" + r.number;
            EXPECT_EQ(grid, core) << m.toStdString();
            compared += int(core.size());
        }
    }
    // Guards against a comparison of empty lists. An item has one method, so over the three
    // methods a scenario is counted once; the 2 stands for the scenarios cleared from one cause
    // above.
    EXPECT_EQ(compared, hzn::testkit::row_count(plan) - 2);
}

TEST_F(Grid, ColumnsTakeLabelsBandsAndBoundedWidths) {
    auto s = hzn::study::new_study("t");
    add_item(*add_node(*s, "A"), "hazop", "A", {1});
    // Taken by reference, and changed before open(), so that the page's first build already works
    // with these labels and widths.
    auto& lay = C::layout(*s, "hazop");
    lay[1]->label = "";   // guideword
    lay[1]->width = 0;
    lay[2]->width = 12;
    lay[3]->width = 200;
    lay[4]->width.reset();
    open(s);
    // An empty label falls back to the column's key, both in the table's header item and in the
    // cells from which the two-tier header is painted.
    EXPECT_EQ(sheet()->horizontalHeaderItem(1)->text(), "guideword");
    EXPECT_EQ(page->tier_header->cells()[1].label, "guideword");
    // A width of 0 and a width that is not set both give 90, and 12 is raised to 30, while 200 is
    // used as it is.
    EXPECT_EQ(sheet()->columnWidth(1), 90);
    EXPECT_EQ(sheet()->columnWidth(2), 30);
    EXPECT_EQ(sheet()->columnWidth(3), 200);
    EXPECT_EQ(sheet()->columnWidth(4), 90);
    EXPECT_EQ(lay[2]->width, 12);   // nothing written back
    // Setting the widths during the build makes the header report resizes, and these must not be
    // taken for a user's edit.
    EXPECT_EQ(ctl->touches, 0);
    EXPECT_EQ(page->tier_header->cells()[col("severity")].band, "Unmitigated risk");
    EXPECT_TRUE(page->tier_header->_tiers().first);
    // No band anywhere: one tier.
    for (auto& c : lay) c->band = QString();
    // The bands are read when the grid is built, so clearing them in the layout shows only after
    // this rebuild.
    page->rebuild();
    EXPECT_FALSE(page->tier_header->_tiers().first);
    // What-If: its own layout.
    page->tabs->setCurrentIndex(1);
    // Column 1 is the guideword in the HAZOP layout but the item here, and the changes made to the
    // HAZOP widths above have not reached this layout.
    EXPECT_EQ(page->_cols[1]->key, "item");
    EXPECT_EQ(sheet()->columnWidth(1), 220);
}

TEST_F(Grid, ItemAndCauseCellsMergeOverTheirRows) {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A");
    n->design_intent = "Keep <b>flow</b> & level";
    // Gives rows 0 and 1 to the first cause, row 2 to the second and row 3 to item B. Item cells
    // of A therefore span 3 rows and its first cause cell spans 2.
    add_item(*n, "hazop", "A", {2, 1});
    add_item(*n, "hazop", "B", {1});
    open(s);
    const int item = col("item"), cause = col("cause"), cons = col("consequence"), ref = col("ref");
    EXPECT_EQ(sheet()->rowSpan(0, item), 3);
    EXPECT_EQ(sheet()->rowSpan(0, col("guideword")), 3);
    EXPECT_EQ(sheet()->rowSpan(0, cause), 2);
    EXPECT_EQ(sheet()->rowSpan(2, cause), 1);
    EXPECT_EQ(sheet()->rowSpan(3, item), 1);
    // Scenario and number cells belong to a single row, so they stay unmerged even where the item
    // and cause beside them are merged.
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(sheet()->rowSpan(r, cons), 1);
        EXPECT_EQ(sheet()->rowSpan(r, ref), 1);
    }
    // Code that reads a merged column has to go to the first row of the span: the rows beneath it
    // hold a null item, not an empty one.
    EXPECT_EQ(sheet()->item(1, item), nullptr);   // under the merge: no item
    EXPECT_EQ(sheet()->item(0, item)->text(), "A");
    EXPECT_EQ(sheet()->item(1, ref)->text(), "1.1.1.b");
    // The label is rich text, so the user's own <, > and & have to be escaped; otherwise the typed
    // tag would turn "flow" bold instead of being shown.
    EXPECT_EQ(page->intent->text(), "<b>Design intent:</b> Keep &lt;b&gt;flow&lt;/b&gt; &amp; level");
    n->design_intent.clear();
    page->rebuild();
    EXPECT_EQ(page->intent->text(), "<b>Design intent:</b> <i>not recorded</i>");
}

TEST_F(Grid, AnchorsAndLevelContexts) {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A");
    // Rows 0 and 1 are the first cause of A and row 2 its second; row 3 is B's cause without
    // scenarios, and row 4 is C, which has no causes.
    auto a = add_item(*n, "hazop", "A", {2, 1});
    auto b = add_item(*n, "hazop", "B", {0});
    auto c = add_item(*n, "hazop", "C", {});
    open(s);
    // The anchor is the first row of the merged cell that covers a row at the given level: row 2
    // lies in A's item cell, which starts in row 0, but its cause cell starts in row 2 itself.
    EXPECT_EQ(page->_anchor(2, "item"), 0);
    EXPECT_EQ(page->_anchor(1, "cause"), 0);
    EXPECT_EQ(page->_anchor(2, "cause"), 2);
    EXPECT_EQ(page->_anchor(1, "consequence"), 1);
    EXPECT_EQ(page->_anchor(4, "cause"), 4);   // item placeholder: no cause
    // Where a row lacks a record at the level asked for, the context falls back to the nearest
    // record above it. Asking row 3 for a consequence yields cause 1.2.1, and asking row 4 for a
    // cause yields item 1.3. The level "row" means the deepest record in the row.
    struct Case { int row; const char* lvl; QString id; const char* num; const char* kind; };
    const Case cases[] = {
        {1, "item", a->id, "1.1", "item"},
        {1, "cause", a->causes[0]->id, "1.1.1", "cause"},
        {1, "consequence", a->causes[0]->consequences[1]->id, "1.1.1.b", "consequence"},
        {1, "row", a->causes[0]->consequences[1]->id, "1.1.1.b", "consequence"},
        {3, "cause", b->causes[0]->id, "1.2.1", "cause"},
        {3, "consequence", b->causes[0]->id, "1.2.1", "cause"},
        {4, "cause", c->id, "1.3", "item"},
        {4, "consequence", c->id, "1.3", "item"},
        {4, "row", c->id, "1.3", "item"},
    };
    for (const Case& k : cases) {
        auto x = page->_ctx_at(k.row, k.lvl);
        EXPECT_EQ(WorksheetView::_rec_id(x), k.id) << k.row << k.lvl;
        EXPECT_EQ(x.number, k.num) << k.row << k.lvl;
        EXPECT_EQ(WorksheetView::_kind(x), k.kind) << k.row << k.lvl;
    }
    // Cells of a record by id and column.
    const QString q = a->causes[0]->consequences[1]->id;
    // An id with a column gives the cell that shows that column for the record: the item cell of
    // scenario b is the merged one in row 0, while its own cells are in row 1. Without a column
    // the kind's default column is used.
    EXPECT_EQ(page->cell_index(q, QString("item")).row(), 0);
    EXPECT_EQ(page->cell_index(q).column(), col("consequence"));
    EXPECT_EQ(page->cell_index(q, QString("risk_m")).row(), 1);
    // An item covers several scenario rows, so a scenario column asked for by an item's id
    // resolves to the item's first row.
    EXPECT_EQ(page->cell_index(a->id, QString("consequence")).row(), 0);
    EXPECT_FALSE(page->cell_index("nope").isValid());
    EXPECT_EQ(page->cell_text(a->causes[0]->id), "A c1");
    EXPECT_EQ(page->_kind_of_id(b->causes[0]->id), QString("cause"));
    // The result is optional: an unknown id gives no kind at all.
    EXPECT_FALSE(page->_kind_of_id("nope"));
    // A column key that is hidden falls back to the kind's default column.
    C::find(*s, "hazop", "cause")->visible = false;
    page->rebuild();
    EXPECT_EQ(page->cell_index(q, QString("cause")).column(), col("consequence"));
    // Accepts either outcome, depending on whether the layout shows the cause type: that column if
    // it is visible, otherwise column 0.
    EXPECT_EQ(page->_default_col("cause"), col("cause_type") >= 0 ? col("cause_type") : 0);
}

TEST_F(Grid, DefaultColumnFallsBackToLevelThenZero) {
    auto s = hzn::study::new_study("t");
    add_item(*add_node(*s, "A"), "hazop", "A", {1});
    C::find(*s, "hazop", "cause")->visible = false;
    // The last argument is the level the column belongs to. With the cause column hidden, this one
    // is another cause-level column on which the default can land.
    auto extra = C::add_column(*s, "hazop", "Cause note", "text", "cause");
    extra->visible = true;
    open(s);
    EXPECT_EQ(page->_default_col("cause"), col(extra->key.toLatin1().constData()));
    extra->visible = false;
    // Visible columns are collected when the grid is built, so the fallback to column 0 can be
    // seen only after this rebuild.
    page->rebuild();
    EXPECT_EQ(page->_default_col("cause"), 0);
}

// What every filled cell carries: ids, numbers, flags, marks and tooltips.
TEST_F(Grid, CellsCarryIdsNumbersMarksAndTooltips) {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A");
    auto a = add_item(*n, "hazop", "A", {1});
    auto b = add_item(*n, "hazop", "B", {});
    auto q = a->causes[0]->consequences[0];
    // The two lengths lie on either side of the tooltip limit: a text of 60 characters gets no
    // tooltip, while one of 61 is repeated in full.
    q->text = QString(60, 'x');
    a->causes[0]->text = QString(61, 'y');
    q->comments = "two\nlines";
    // Two open questions on one cell are joined by a line break, with their numbers in front.
    // While they are open they replace the long text as the cell's tooltip.
    hzn::study::park_cell(*s, a->causes[0]->id, "cause", "Which valve?");
    hzn::study::park_cell(*s, a->causes[0]->id, "cause", "And when?");
    hzn::study::park_cell(*s, b->id, "cause", "Not a cell of its own");
    auto closed = hzn::study::park_cell(*s, q->id, "consequence", "closed");
    // A closed entry leaves no mark and no tooltip, which is why the scenario cell below is
    // expected to have neither.
    closed->closed = true;
    hzn::formatting::apply(b, "item", {{"bold", false}});
    open(s);
    const auto* cons = page->cell_item(q->id, QString("consequence"));
    EXPECT_EQ(cons->toolTip(), "");
    EXPECT_EQ(cons->data(CS::PARK_ROLE).toString(), "");
    const auto* cause = page->cell_item(a->causes[0]->id, QString("cause"));
    EXPECT_EQ(cause->data(CS::PARK_ROLE).toString(), "PL-001: Which valve?\nPL-002: And when?");
    EXPECT_EQ(cause->toolTip(), "Parked: PL-001: Which valve?\nPL-002: And when?");
    EXPECT_EQ(page->cell_item(q->id, QString("comments"))->toolTip(), "two\nlines");
    s->parking_lot.clear();
    a->causes[0]->text = QString(61, 'y');
    // Refilling writes into the existing table items. The pointer fetched before the refill is
    // read again below, so a refill that replaced the items would leave it dangling.
    page->_refill_rec(a->causes[0]->id);
    EXPECT_EQ(cause->toolTip(), QString(61, 'y'));
    EXPECT_EQ(cause->data(CS::PARK_ROLE).toString(), "");
    // The placeholder cause cell of an item without causes.
    const auto* ph = sheet()->item(1, col("cause"));
    ASSERT_NE(ph, nullptr);
    // The cell has no cause to refer to, so it carries the id and number of the item that owns it.
    // It stays editable, because typing there is how a first cause can be entered.
    EXPECT_EQ(ph->data(Qt::UserRole).toString(), b->id);
    EXPECT_EQ(ph->data(Qt::UserRole + 1).toString(), "1.2");
    EXPECT_TRUE(ph->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(ph->font().bold());
    // Bold deviations unless their format says otherwise.
    EXPECT_TRUE(sheet()->item(0, col("item"))->font().bold());
    EXPECT_FALSE(sheet()->item(1, col("item"))->font().bold());
    EXPECT_FALSE(cons->font().bold());
    // Row and item numbers; flags of risk and row cells; list marks.
    EXPECT_EQ(sheet()->item(0, col("ref"))->data(Qt::UserRole + 1).toString(), "1.1.1.a");
    // The second user role holds the number at the cell's own level: 1.1.1.a for the row's number
    // cell, but 1.1 for the item cell in the same row.
    EXPECT_EQ(sheet()->item(0, col("item"))->data(Qt::UserRole + 1).toString(), "1.1");
    EXPECT_FALSE(sheet()->item(0, col("risk"))->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(sheet()->item(0, col("ref"))->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(sheet()->item(0, col("severity"))->data(CS::LIST_ROLE).toBool());
    EXPECT_TRUE(sheet()->item(0, col("guideword"))->data(CS::LIST_ROLE).toBool());
    EXPECT_FALSE(cons->data(CS::LIST_ROLE).toBool());
    EXPECT_FALSE(sheet()->item(0, col("risk"))->data(CS::LIST_ROLE).toBool());
}

TEST_F(Grid, EditableAndListRules) {
    auto s = hzn::study::new_study("t");
    add_item(*add_node(*s, "A"), "hazop", "A", {1});
    auto risk = C::add_column(*s, "hazop", "Own risk", "risk", "consequence");
    auto choice = C::add_column(*s, "hazop", "Pick", "choice", "consequence", QStringList{"a"});
    // Shares its label with the built-in safeguards column but is plain text, so a rule that went
    // by the label instead of the key or type would be noticed.
    auto named = C::add_column(*s, "hazop", "Safeguards", "text", "consequence");
    open(s);
    auto ctx = std::optional<C::Ctx>(page->_rows[0]);
    auto by = [&](const char* key) { return C::find(*s, "hazop", key); };
    // The two rules are separate: a cell may be typed into without offering a list, as causes and
    // safeguards are, but no case here offers a list on a cell that cannot be edited. An added
    // column of type risk is as closed as the built-in ones.
    struct Case { Ptr<ColumnDef> col; bool editable, list; };
    const Case cases[] = {
        {by("ref"), false, false},      {by("risk"), false, false},   {by("lopa"), false, false},
        {by("item"), true, true},       {by("guideword"), true, true}, {by("cause"), true, false},
        {by("safeguards"), true, false}, {by("severity_m"), true, true}, {risk, false, false},
        {choice, true, true},           {named, true, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(page->cell_editable(k.col, ctx), k.editable) << k.col->key.toStdString();
        EXPECT_EQ(page->_is_list_cell(k.col, ctx), k.list) << k.col->key.toStdString();
    }
    // A missing column or a missing row context means not editable, so callers may ask without
    // testing first.
    EXPECT_FALSE(page->cell_editable(nullptr, ctx));
    EXPECT_FALSE(page->cell_editable(by("item"), std::nullopt));
}

// The selection read as cells, records, rows and scenarios.
TEST_F(Grid, SelectionReadsAsRecordsRowsAndScenarios) {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A");
    // Rows 0 and 1 belong to the first cause, row 2 is the placeholder of the second and row 3 the
    // scenario of the third; one item cell covers all four.
    auto a = add_item(*n, "hazop", "A", {2, 0, 1});
    open(s);
    auto* sm = sheet()->selectionModel();
    // Goes through the selection model so that single cells, including those beneath a merged one,
    // can be picked in a chosen order.
    auto pick = [&](std::initializer_list<std::pair<int, int>> cells) {
        sheet()->clearSelection();
        for (auto [r, c] : cells)
            sm->select(sheet()->model()->index(r, c), QItemSelectionModel::Select);
    };
    const int item = col("item"), cons = col("consequence"), sev = col("severity");
    pick({{0, item}, {1, item}, {2, item}, {3, item}});
    // The four selected positions lie under one merged cell and are reduced to its first row. That
    // one cell still stands for four rows and for three scenarios, since row 2 has none.
    EXPECT_EQ(page->_sel_cells(), (std::vector<std::pair<int, int>>{{0, item}}));
    EXPECT_EQ(page->_sel_ctxs().size(), 1u);
    EXPECT_EQ(page->_sel_rows(), (std::vector<int>{0, 1, 2, 3}));
    auto qs = page->_selected_consequences();
    ASSERT_EQ(qs.size(), 3u);
    EXPECT_EQ(qs[2], a->causes[2]->consequences[0]);

    pick({{1, cons}, {0, item}});
    auto ctxs = page->_sel_ctxs();
    ASSERT_EQ(ctxs.size(), 2u);
    // Picked last but returned first: the order follows the position in the grid and not the order
    // of selecting.
    EXPECT_EQ(WorksheetView::_kind(ctxs[0]), "item");
    EXPECT_EQ(page->_selected_of("consequence").size(), 1u);
    EXPECT_EQ(page->_selected_of("consequence")[0].consequence, a->causes[0]->consequences[1]);
    // A context taken at item level leaves the deeper pointers null, even though row 0 has a
    // cause.
    EXPECT_EQ(page->_selected_of("item")[0].cause, nullptr);

    pick({{1, cons}, {1, sev}});
    // Two cells of the same scenario count as one record, so an action on the selection does not
    // treat it twice.
    EXPECT_EQ(page->_sel_ctxs().size(), 1u);
    EXPECT_EQ(page->_selected_consequences().size(), 1u);

    // Hidden rows take no part.
    pick({{0, item}});
    sheet()->setRowHidden(1, true);
    // The merged cell begins in a visible row, so it still counts, but the filtered row 1 is
    // dropped from the rows it covers.
    EXPECT_EQ(page->_sel_rows(), (std::vector<int>{0, 2, 3}));
    pick({{1, cons}});
    EXPECT_TRUE(page->_sel_cells().empty());
    sheet()->setRowHidden(1, false);

    // Nothing selected: the current cell alone; nothing current: empty.
    sheet()->clearSelection();
    sheet()->setCurrentIndex(QModelIndex());
    EXPECT_TRUE(page->_sel_cells().empty());
    EXPECT_FALSE(page->selection_kind());
    ASSERT_TRUE(page->select_cell(a->causes[1]->id, QString("consequence")));
    // Clears only the selection; the current cell stays in row 2 and serves as a selection of one.
    sm->clearSelection();
    EXPECT_EQ(page->_sel_cells(), (std::vector<std::pair<int, int>>{{2, cons}}));
    // Row 2 is a placeholder, so the kind is that of its cause although the current column is the
    // scenario's.
    EXPECT_EQ(page->selection_kind(), QString("cause"));
    EXPECT_FALSE(page->select_cell("nope"));
    // A failed select_cell leaves the current cell where it was.
    EXPECT_EQ(current_id(), a->causes[1]->id);
}

// The side editor follows the current cell.
TEST_F(Grid, CurrentCellBindsItsRecordsEditor) {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A");
    auto a = add_item(*n, "hazop", "A", {1, 0});
    auto b = add_item(*n, "hazop", "B", {});
    open(s);
    // The editor goes by the record found in the cell and not by the column alone: a scenario
    // column in row 1, where there is no scenario, opens the cause's editor, and the number column
    // opens that of the deepest record.
    struct Case { int row; const char* key; QWidget* editor; };
    const Case cases[] = {
        {0, "item", page->ed_item},        {0, "cause", page->ed_cause},   {0, "consequence", page->ed_cons},
        {0, "ref", page->ed_cons},         {1, "consequence", page->ed_cause}, {1, "ref", page->ed_cause},
        {2, "cause", page->ed_item},       {2, "ref", page->ed_item},
    };
    for (const Case& k : cases) {
        sheet()->setCurrentCell(k.row, col(k.key));
        EXPECT_EQ(page->editors->currentWidget(), k.editor) << k.row << k.key;
    }
    sheet()->setCurrentCell(0, col("consequence"));
    // The editors are one widget for each kind, so beyond the right page being shown, the bound
    // record has to be checked.
    EXPECT_EQ(page->ed_cons->q, a->causes[0]->consequences[0]);
    sheet()->setCurrentCell(2, col("item"));
    EXPECT_EQ(page->ed_item->item, b);
    EXPECT_EQ(page->ed_item->title->text(), "HAZOP item");
    EXPECT_EQ(page->_current_loc()->item, b);
    // _add_sg / _add_rec act only on the consequence editor.
    host->show();
    page->set_panel(true);
    // The current cell is an item's, so this call has to do nothing; the same call after moving to
    // a scenario sets the focus.
    page->_add_sg();
    EXPECT_FALSE(page->ed_cons->sg_entry->hasFocus());
    sheet()->setCurrentCell(0, col("consequence"));
    page->_add_sg();
    // Asks the pop-up which child last took the focus, which holds even if the window system has
    // not made the pop-up active.
    EXPECT_EQ(page->details_popup->focusWidget(), page->ed_cons->sg_entry);
    page->_add_rec();
    EXPECT_EQ(page->details_popup->focusWidget(), page->ed_cons->rec_entry);
    page->set_panel(false);
}

TEST_F(Grid, FormulaBarShowsReferenceAndValue) {
    auto s = hzn::study::new_study("t");
    auto n3 = std::make_shared<Node>();
    add_node(*s, "one");
    add_node(*s, "two");
    auto n = add_node(*s, "three");
    add_item(*n, "hazop", "A", {1});
    auto b = add_item(*n, "hazop", "B", {2});
    // The second scenario of the first cause of the second item in the third node, hence the
    // reference 3.2.1.b and row 2 of the grid.
    auto q = b->causes[0]->consequences[1];
    auto sg1 = std::make_shared<Safeguard>();
    sg1->text = "PSV";
    auto sg2 = std::make_shared<Safeguard>();
    sg2->text = "Alarm";
    // Two entries give a text with a line break, which the one-line bar has to show in another
    // way.
    q->safeguards = {sg1, sg2};
    q->loss_of_containment = true;
    auto num = C::add_column(*s, "hazop", "Tiny", "number", "consequence");
    q->custom[num->key.toStdString()] = 0.00001;
    // Made visible before open(), because only visible columns get a cell that can be selected.
    C::find(*s, "hazop", "loss_of_containment")->visible = true;
    open(s);
    page->show_node(n);
    ASSERT_TRUE(page->select_cell(q->id, QString("consequence")));
    EXPECT_EQ(page->cell_ref->text(), "3.2.1.b · Consequence");
    EXPECT_EQ(page->fx->text(), "A c1 q2" == QString() ? "" : "B c1 q2");
    EXPECT_FALSE(page->fx->isReadOnly());
    page->select_cell(q->id, QString("safeguards"));
    // Cells with one entry per line are read-only in the bar and edited in the cell itself; the
    // bar shows the line breaks as bars and says where to edit.
    EXPECT_TRUE(page->fx->isReadOnly());
    EXPECT_EQ(page->fx->text(), C::text(*s, *C::find(*s, "hazop", "safeguards"), page->_rows[2]).replace("\n", "  |  "));
    EXPECT_TRUE(page->fx->text().contains("  |  "));
    EXPECT_EQ(page->fx->toolTip(), "Double-click the cell to edit: one entry per line");
    page->select_cell(q->id, QString("loss_of_containment"));
    EXPECT_EQ(page->fx->text(), "Yes");
    EXPECT_EQ(page->fx->toolTip(), "");
    page->select_cell(q->id, num->key);
    EXPECT_EQ(page->fx->text(), "1e-05");
    page->select_cell(q->id, QString("risk"));
    // Enabled but read-only, so that the computed value can still be selected and copied from the
    // bar.
    EXPECT_TRUE(page->fx->isEnabled());
    EXPECT_TRUE(page->fx->isReadOnly());
    EXPECT_EQ(page->fx->text(), page->cell_text(q->id, QString("risk")));
    EXPECT_EQ(page->cell_ref->text(), "3.2.1.b · Unmitigated risk: Risk");
    // With no current cell the bar is emptied and disabled, so nothing can be typed without a
    // target.
    sheet()->setCurrentIndex(QModelIndex());
    EXPECT_EQ(page->cell_ref->text(), "");
    EXPECT_EQ(page->fx->text(), "");
    EXPECT_FALSE(page->fx->isEnabled());
}

}  // namespace

TEST_F(Grid, AComputedCellSaysFromWhatItIsComputed) {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "one");
    auto it = add_item(*n, "hazop", "A", {1});
    auto q = it->causes[0]->consequences[0];
    q->severity = 4;
    q->likelihood = 3;
    C::find(*s, "hazop", "lopa")->visible = true;
    // A risk column needs source columns to look up its value. This one has none, which has its
    // own explanation below.
    auto lone = C::add_column(*s, "hazop", "Target", "risk", "consequence");   // no source set
    open(s);
    page->show_node(n);
    const struct {
        const char* key;
        QString why;
    } cases[] = {
        {"risk", "Risk is computed from Severity and Likelihood: it cannot be typed into."},
        {"risk_m", "Risk is computed from Severity and Likelihood: it cannot be typed into."},
        {"ref", "No. is the row's number, given by its place in the worksheet: it cannot be typed into."},
        {"lopa", "LOPA shows the scenario's LOPA reference, set by Send to LOPA: it cannot be typed into."},
        {"", "Target is looked up in the risk matrix, but no source columns are set for it: it cannot be typed "
             "into."},
    };
    for (const auto& c : cases) {
        // The key of an added column is known only at run time, so its case takes the key from the
        // column itself.
        const QString key = *c.key ? QString(c.key) : lone->key;
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(page->select_cell(q->id, key));
        EXPECT_TRUE(page->fx->isReadOnly());
        EXPECT_EQ(page->fx->text(), page->cell_text(q->id, key));
        EXPECT_EQ(page->fx->toolTip(), c.why);
        // A line edit shows its placeholder only while its text is empty, so the reason can be
        // read in the bar for cells without a value, such as the LOPA reference here. Tooltip and
        // note carry it in the other cases.
        EXPECT_EQ(page->fx->placeholderText(), c.why);
        // isHidden() reads the label's own flag, so the check does not depend on the window being
        // shown.
        EXPECT_FALSE(page->fx_note->isHidden());
        EXPECT_EQ(page->fx_note->text(), c.why);
    }
    // A cell that takes typing has the bar's own hint back.
    ASSERT_TRUE(page->select_cell(q->id, QString("severity")));
    EXPECT_FALSE(page->fx->isReadOnly());
    EXPECT_TRUE(page->fx->placeholderText().startsWith("Select a cell: type here"));
    EXPECT_EQ(page->fx->toolTip(), "");
    EXPECT_TRUE(page->fx_note->isHidden());
}

// Typing on a computed cell, by key or through an input method (dead keys,
// compose, an IME), is refused out loud and moves nothing: the grid's own
// search would make the next row's cell of the same text current.
TEST_F(Grid, TypingOnAComputedCellIsRefusedByKeyOrThroughAnInputMethod) {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "one");
    auto it = add_item(*n, "hazop", "A", {2});
    // Both scenarios get the same ratings and so the same risk text. That makes the second row a
    // match for the grid's keyboard search, which would move there if the key press got through.
    for (const auto& q : it->causes[0]->consequences) {
        q->severity = 4;
        q->likelihood = 3;
    }
    open(s);
    page->show_node(n);
    host->show();
    const auto q0 = it->causes[0]->consequences[0];
    const QString why = "Risk is computed from Severity and Likelihood: it cannot be typed into.";
    const QString risk = page->cell_text(q0->id, QString("risk"));
    ASSERT_FALSE(risk.isEmpty());
    // Without equal texts the search would have nothing to find and the test would prove nothing.
    ASSERT_EQ(page->cell_text(it->causes[0]->consequences[1]->id, QString("risk")), risk);
    const struct {
        const char* name;
        bool key;          // a key press, else an input method's event
        // The first letter of the risk text is sent because it is what the search would match.
        QString commit;
        QString preedit;
        bool says;
    } cases[] = {
        {"a key", true, risk.left(1), "", true},
        {"an input method's text", false, risk.left(1), "", true},
        {"an input method composing", false, "", risk.left(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(page->select_cell(q0->id, QString("risk")));
        sheet()->setFocus();
        const QModelIndex at = sheet()->currentIndex();
        // Emptied for each case, so the comparison below also fails if the reason is given twice.
        ctl->statuses.clear();
        if (c.key) {
            QTest::keyClicks(sheet(), c.commit);
        } else {
            QInputMethodEvent e(c.preedit, {});
            // A commit string is finished text and is refused with a message. Preedit text is
            // still being composed, so it is swallowed without one.
            e.setCommitString(c.commit);
            QApplication::sendEvent(sheet(), &e);
        }
        QApplication::processEvents();
        EXPECT_EQ(ctl->statuses, c.says ? QStringList{why} : QStringList{});
        EXPECT_EQ(sheet()->currentIndex(), at) << "the grid's search moved the current cell";
        EXPECT_EQ(current_key(), "risk");
    }
    EXPECT_EQ(q0->severity, 4);
    EXPECT_EQ(ctl->touches, 0);
}
