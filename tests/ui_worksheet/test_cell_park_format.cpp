// Parking a cell, focusing a record's cell from elsewhere, and the format
// strip's text transforms over the selected cells.
#include "edit_fixture.h"

#include "hzn/columns.h"
#include "hzn/text_effects.h"
#include "hzn/ui/format_strip.h"

#include <QItemSelectionModel>

using namespace wsedit;
namespace C = hzn::columns;

namespace {

// What the park command does with each answer, and where the item points.
TEST_F(Edit, ParkingTextsAndBlankQuestions) {
    auto s = small_study();
    open(s);
    command_table();
    auto gamma = item(2);
    auto cause = gamma->causes[0];
    struct Case {
        const char* name;
        QString target;        // record whose cell is current
        const char* key;
        std::optional<Answer> answer;   // none: passed as text instead
        std::optional<QString> text;
        QString parked_on;     // expected target, empty: nothing parked
    };
    const QString q = item(0)->causes[0]->consequences[0]->id;
    const Case cases[] = {
        {"dialog", q, "consequence", Answer::with_text("  Is the drum rated?  "), {}, q},
        {"cancelled", q, "consequence", Answer::cancel(), {}, {}},
        {"blank in the dialog", q, "consequence", Answer::with_text(" \n  "), {}, {}},
        {"blank text given", q, "comments", {}, QString("   "), {}},
        {"text given", q, "comments", {}, QString("Ask operations"), q},
        {"placeholder cell: the deepest record", cause->id, "severity", Answer::with_text("Rank it"), {}, cause->id},
        {"merged item cell", gamma->id, "item", Answer::with_text("Wording?"), {}, gamma->id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        ASSERT_TRUE(page->select_cell(c.target, QString(c.key)));
        const size_t before = ctl->study()->parking_lot.size();
        const int structurals = ctl->structurals;
        Ptr<ParkingLotItem> p;
        if (c.text) {
            p = page->park_cell(c.text);
            EXPECT_TRUE(prompts.shown.empty());
        } else {
            prompts.answer(*c.answer);
            host->acts.value("park")->trigger();
            ASSERT_EQ(prompts.shown.size(), 1u);
            EXPECT_EQ(prompts.shown[0].title, "Park this cell");
            if (!ctl->study()->parking_lot.empty()) p = ctl->study()->parking_lot.back();
            if (ctl->study()->parking_lot.size() == before) p = nullptr;
        }
        if (c.parked_on.isEmpty()) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(ctl->study()->parking_lot.size(), before);
            EXPECT_EQ(ctl->structurals, structurals);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(ctl->study()->parking_lot.size(), before + 1);
        EXPECT_EQ(p->target_id, c.parked_on);
        EXPECT_EQ(p->column, c.key);
        EXPECT_EQ(p->node_id, node0()->id);
        EXPECT_EQ(ctl->structurals, structurals + 1);
        EXPECT_FALSE(p->text.startsWith(' '));
        // The cell shows its mark and tooltip at once (a placeholder cell has
        // no record of its own to carry one).
        if (c.parked_on == cause->id) continue;
        auto* ti = page->cell_item(c.target, QString(c.key));
        ASSERT_NE(ti, nullptr);
        EXPECT_TRUE(ti->toolTip().startsWith("Parked: " + p->ref + ": " + p->text)) << ti->toolTip().toStdString();
    }

    // The location text, in the dialog's label and on the status line.
    prompts.clear();
    ASSERT_TRUE(page->select_cell(q, QString("consequence")));
    prompts.answer(Answer::with_text("Check"));
    auto p = page->park_cell(std::nullopt);
    ASSERT_NE(p, nullptr);
    const QString where = QString::fromUtf8("Node 2 \u00b7 HAZOP 2.1.1.a \u00b7 Consequence");
    EXPECT_EQ(p->location, where);
    EXPECT_EQ(prompts.shown[0].text, where + "\n\nQuestion / note for the parking lot:");
    EXPECT_EQ(ctl->statuses.last(), p->ref + " parked on " + where + ".");
    EXPECT_EQ(p->snapshot, item(0)->causes[0]->consequences[0]->text);

    // No current cell.
    prompts.clear();
    sheet()->setCurrentIndex(QModelIndex());
    EXPECT_EQ(page->park_cell(std::nullopt), nullptr);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Park cell");
    EXPECT_EQ(prompts.shown[0].text, "Click the cell to park first.");
}

// focus_cell (and goto_cell) shows a record's cell wherever it is.
TEST_F(Edit, FocusingACell) {
    auto s = small_study();
    auto other = add_node(*s, "B");
    auto wi = add_item(*other, "whatif", "What if the pump stops", {1});
    C::find(*s, "hazop", "comments")->visible = false;
    open(s);
    const QString wq = wi->causes[0]->consequences[0]->id;

    EXPECT_TRUE(page->focus_cell(wq, "consequence"));
    EXPECT_EQ(page->node, other);
    EXPECT_EQ(page->method, "whatif");
    EXPECT_EQ(current_id(), wq);
    EXPECT_EQ(current_key(), "consequence");

    const QString aq = item(0)->causes[0]->consequences[0]->id;
    EXPECT_TRUE(page->focus_cell(aq, "comments"));   // hidden: the record's own cell
    EXPECT_EQ(page->method, "hazop");
    EXPECT_EQ(current_id(), aq);
    EXPECT_EQ(current_key(), "consequence");
    EXPECT_TRUE(page->goto_cell(item(1)->id, "item"));
    EXPECT_EQ(current_id(), item(1)->id);
    EXPECT_EQ(current_key(), "item");

    EXPECT_FALSE(page->focus_cell("no-such-id", "item"));
    EXPECT_EQ(current_id(), item(1)->id);
}

// Which selected cells the text transforms rewrite.
TEST_F(Edit, TransformCellsSkipsWhatIsNotPlainText) {
    auto s = small_study();
    auto q = s->nodes[0]->items[0]->causes[0]->consequences[0];
    q->text = "H2SO4 leak";
    q->severity = 2;
    auto sg = std::make_shared<Safeguard>();
    sg->text = "CO2 snuffing";
    q->safeguards.push_back(sg);
    open(s);
    auto select = [&](std::initializer_list<std::pair<int, const char*>> cells) {
        sheet()->clearSelection();
        for (auto [r, key] : cells)
            sheet()->selectionModel()->select(at(r, key), QItemSelectionModel::Select);
    };
    auto formulas = [](const QString& t) { return hzn::text_effects::apply("formulas", t); };
    const int r = row(q->id);

    // A formula text cell, a safeguard cell, a ranking cell, the row number,
    // and Beta's empty cause placeholder.
    select({{r, "consequence"}, {r, "safeguards"}, {r, "severity"}, {r, "ref"}, {row(item(1)->id), "cause"}});
    const int touches = ctl->touches;
    EXPECT_EQ(page->transform_cells(formulas), std::make_pair(1, 0));
    EXPECT_EQ(q->text, QString::fromUtf8("H₂SO₄ leak"));
    EXPECT_EQ(sg->text, "CO2 snuffing");
    EXPECT_EQ(ctl->touches, touches + 1);
    EXPECT_EQ(page->cell_text(q->id, QString("consequence")), q->text);

    // A merged deviation selected over all its rows is offered once; a
    // function that changes nothing but counts still reports its count.
    auto s2 = small_study();
    add_item(*s2->nodes[0], "hazop", "Delta", {2, 1});
    open(s2);
    auto delta = item(3);
    const int first = row(delta->id);
    select({{first, "item"}, {first + 1, "item"}, {first + 2, "item"}});
    int calls = 0;
    auto same = [&](const QString& t) { ++calls; return std::make_pair(t, 2); };
    EXPECT_EQ(page->transform_cells(same), std::make_pair(0, 2));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ctl->touches, 0);

    // Nothing selected that qualifies: (0, 0), no touch.
    select({{first, "ref"}});
    EXPECT_EQ(page->transform_cells(same), std::make_pair(0, 0));
    EXPECT_EQ(ctl->touches, 0);
}

// The format pairs of a selection: one per merged cell, none for the empty
// cause cell of a deviation without causes.
TEST_F(Edit, FormatCellsOfASelection) {
    auto s = small_study();
    add_item(*s->nodes[0], "hazop", "Delta", {2});
    open(s);
    auto delta = item(3);
    const int first = row(delta->id);
    sheet()->clearSelection();
    for (int r : {first, first + 1})
        sheet()->selectionModel()->select(at(r, "item"), QItemSelectionModel::Select);
    sheet()->selectionModel()->select(at(row(item(1)->id), "cause"), QItemSelectionModel::Select);
    sheet()->selectionModel()->select(at(row(item(1)->id), "item"), QItemSelectionModel::Select);
    auto cells = page->format_cells();
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(std::get<Ptr<Item>>(cells[0].first), item(1));
    EXPECT_EQ(cells[0].second, "item");
    EXPECT_EQ(std::get<Ptr<Item>>(cells[1].first), delta);
}

// The window's format strip acts on the real page as the active sheet:
// emphasis on the selected cells, formulas rewritten in their text.
TEST_F(Edit, FormatStripOnTheWorksheet) {
    auto s = small_study();
    auto q = s->nodes[0]->items[0]->causes[0]->consequences[0];
    q->text = "CO2 release";
    open(s);
    auto* strip = new hzn::ui::format_strip::FormatStrip(host.get(), QStringList{"DejaVu Sans"});
    host->format_strip = strip;
    host->active_sheet_ = page;
    const int r = row(q->id);
    sheet()->setCurrentIndex(at(r, "consequence"));
    strip->_toggle("bold");
    EXPECT_EQ(hzn::formatting::get(q, "consequence").value("bold", false), true);
    EXPECT_TRUE(page->cell_item(q->id, QString("consequence"))->font().bold());
    strip->_text_fx("formulas");
    EXPECT_EQ(q->text, QString::fromUtf8("CO₂ release"));
    EXPECT_EQ(page->cell_text(q->id, QString("consequence")), q->text);
    delete strip;
}

}  // namespace

namespace {

// The window's commands reach the page through its command interface only:
// the method tabs, the gridlines, the record editors' area and parking.
TEST_F(Edit, TheCommandInterfaceDrivesThePage) {
    open(small_study());
    hzn::ui::WorksheetCommands* w = dynamic_cast<hzn::ui::WorksheetCommands*>(host->page("worksheet"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->method_tab(), 0);
    w->set_method_tab(1);
    EXPECT_EQ(w->method_tab(), 1);
    EXPECT_EQ(w->current_method(), "whatif");
    w->set_method_tab(7);   // no such tab: nothing changes
    EXPECT_EQ(w->current_method(), "whatif");
    w->set_method_tab(0);
    EXPECT_EQ(w->current_method(), "hazop");

    w->set_grid(false);
    EXPECT_FALSE(w->show_grid());
    w->set_grid(true);
    EXPECT_TRUE(w->show_grid());
    EXPECT_NE(w->editor_area(), nullptr);

    const QString q = item(0)->causes[0]->consequences[0]->id;
    ASSERT_TRUE(page->select_cell(q, QString("consequence")));
    prompts.answer(Answer::with_text("Is the drum rated?"));
    w->park_cell();
    ASSERT_EQ(ctl->study()->parking_lot.size(), 1u);
    EXPECT_EQ(ctl->study()->parking_lot.back()->text, "Is the drum rated?");
}

}  // namespace
