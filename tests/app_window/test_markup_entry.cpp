// The ways from a node to the drawing markup page in the assembled window:
// Nodes > "Mark up on P&IDs" on a selected row and the worksheet's "Show on
// P&ID" from a row.  Each lands on the node in the page's node picker and on
// the node's drawing, so the next mark is the node's, whether the page was
// never built before or showed another node (or none) before.
#include "support/study_files.h"
#include "app_window/walk_fixture.h"
#include "hzn/drawings.h"
#include "hzn/store.h"
#include "support/builder.h"
#include "support/drawing_files.h"
#include "support/markup_wait.h"

#include <QGraphicsView>
#include <QLabel>
#include <QTableWidget>
#include <ostream>

// Failure messages show the ids as text.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace hzn::walk {
namespace {

class MarkupEntry : public Window {
protected:
    // Two nodes with one worksheet row each and three drawings P-1, P-2, P-3
    // (PNG files in the study's "Drawings" folder); node 1's drawing is P-1,
    // node 2's P-3.  With `mark_node_2`, node 2 also has a box on P-2.
    void open_study(bool mark_node_2 = false) {
        auto s = testkit::build_study({.nodes = 2, .items = 1, .causes = 1, .consequences = 1, .recs = 0, .lopa = 0});
        ASSERT_TRUE(QDir(dir.path()).mkpath(drawings::DRAWINGS_DIR));
        for (const char* number : {"P-1", "P-2", "P-3"}) {
            const QString file = drawings::DRAWINGS_DIR + "/" + number + ".png";
            testkit::write_png(path(file), 800, 500);
            auto d = std::make_shared<model::Drawing>();
            d->number = number;
            d->kind = "P&ID";
            d->path = file;
            s->drawings.push_back(d);
        }
        s->nodes[0]->drawing_ids = {s->drawings[0]->id};
        s->nodes[1]->drawing_ids = {s->drawings[2]->id};
        if (mark_node_2) {
            auto box = std::make_shared<model::MarkShape>();
            box->kind = "rect";
            box->points = {{0.2, 0.2}, {0.4, 0.4}};
            drawings::markup(*s, s->nodes[1]->id, s->drawings[1]->id, 0, true)->shapes.push_back(box);
        }
        const QString file = path("entry.zirv");
        store::FileRecord rec;
        hzn::testkit::write_study_file(file, *s, rec);
        ASSERT_NO_FATAL_FAILURE(open_file(file));
    }

    model::Ptr<model::Node> node(int i) const { return study()->nodes.at(size_t(i)); }
    model::Ptr<model::Drawing> drawing(int i) const { return study()->drawings.at(size_t(i)); }
    ui::host::MarkupPage* markup() const { return dynamic_cast<ui::host::MarkupPage*>(w->built_page("markup")); }
    QString picked_node() const { return markup()->node_cb()->currentData().toString(); }
    QString picked_drawing() const { return markup()->dwg()->currentData().toString(); }

    // A click on the node's row of the node register.
    void select_on_nodes_page(int i) {
        ASSERT_TRUE(trigger(*w, "nodes"));
        ASSERT_EQ(w->current_key(), "nodes");
        QTableWidget* t = nullptr;
        for (auto* table : page("nodes")->findChildren<QTableWidget*>())
            if (table->isVisible() && table->rowCount() == int(study()->nodes.size())) t = table;
        ASSERT_TRUE(t) << shown().join(" | ").toStdString();
        const QModelIndex idx = t->model()->index(i, 2);   // the "Node" column
        QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, t->visualRect(idx).center());
        settle();
        ASSERT_EQ(t->currentRow(), i);
    }

    // Picks a node picker entry of the shown markup page with clicks and keys.
    void pick_on_markup_page(int index) {
        QComboBox* nodes = markup()->node_cb();
        ASSERT_TRUE(nodes && nodes->isVisible());
        ASSERT_TRUE(pick(nodes, index)) << nodes->currentIndex();
    }

    // The Box tool, a drag across the drawing shown: the new mark's markup.
    model::Ptr<model::NodeMarkup> draw_box() {
        EXPECT_TRUE(testkit::wait_page(page("markup")));
        settle();
        QAbstractButton* box = nullptr;
        for (auto* b : page("markup")->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->toolTip().startsWith("Box")) box = b;
        EXPECT_TRUE(box);
        if (!box) return nullptr;
        click(box);
        auto* canvas = page("markup")->findChild<QGraphicsView*>();
        EXPECT_TRUE(canvas && canvas->isVisible());
        if (!canvas) return nullptr;
        std::map<const model::MarkShape*, bool> before;
        for (const auto& m : study()->markups)
            for (const auto& sh : m->shapes) before[sh.get()] = true;
        QWidget* vp = canvas->viewport();
        const QPoint a = vp->rect().center() - QPoint(50, 30), b = vp->rect().center() + QPoint(50, 30);
        drag(vp, a, b);
        model::Ptr<model::NodeMarkup> found;
        int added = 0;
        for (const auto& m : study()->markups)
            for (const auto& sh : m->shapes)
                if (!before.count(sh.get())) {
                    found = m;
                    ++added;
                }
        EXPECT_EQ(added, 1) << log().toStdString();
        return found;
    }

    // Nodes > node 2's row > "Mark up on P&IDs": the page is on node 2 and
    // its drawing P-3, and the box drawn next is node 2's on P-3.
    void mark_up_node_2() {
        ASSERT_NO_FATAL_FAILURE(select_on_nodes_page(1));
        ASSERT_TRUE(click_text(page("nodes"), "Mark up on P&IDs")) << shown().join(" | ").toStdString();
        settle();
        ASSERT_EQ(w->current_key(), "markup");
        ASSERT_TRUE(markup());
        EXPECT_EQ(picked_node(), node(1)->id) << markup()->node_cb()->currentText().toStdString();
        EXPECT_TRUE(markup()->node_cb()->currentText().contains(node(1)->name));
        EXPECT_EQ(picked_drawing(), drawing(2)->id) << markup()->dwg()->currentText().toStdString();
        auto m = draw_box();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->node_id, node(1)->id);
        EXPECT_EQ(m->drawing_id, drawing(2)->id);
    }
};

// The fault it catches: the button opened the markup page on node 1 (or left
// it on "Unassigned"), so the next mark went to the wrong node in the wrong colour.
TEST_F(MarkupEntry, MarkUpOnPidsFromTheNodesPageSelectsTheNodeAndItsDrawing) {
    struct Case {
        const char* name;
        int before;   // node picker entry shown before (-1: the page was never built)
    } cases[] = {{"the page never built", -1}, {"node 1 shown before", 1}, {"Unassigned shown before", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        close_window();
        open_window();
        ASSERT_NO_FATAL_FAILURE(open_study());
        if (c.before < 0) {
            ASSERT_EQ(w->built_page("markup"), nullptr);
        } else {
            ASSERT_TRUE(trigger(*w, "markup"));
            ASSERT_TRUE(testkit::wait_page(page("markup")));
            ASSERT_NO_FATAL_FAILURE(pick_on_markup_page(c.before));
        }
        ASSERT_NO_FATAL_FAILURE(mark_up_node_2());
        // Back on the register with node 1: the page follows again.
        ASSERT_NO_FATAL_FAILURE(select_on_nodes_page(0));
        ASSERT_TRUE(click_text(page("nodes"), "Mark up on P&IDs"));
        settle();
        EXPECT_EQ(picked_node(), node(0)->id);
        EXPECT_EQ(picked_drawing(), drawing(0)->id);
    }
}

// The fault it catches: "Show on P&ID" from a row of node 2 opened the page on node 1.
TEST_F(MarkupEntry, ShowOnPidFromAWorksheetRowSelectsTheRowsNodeAndItsDrawing) {
    for (const bool built_before : {false, true}) {
        SCOPED_TRACE(built_before ? "the page shown before on node 1" : "the page never built");
        close_window();
        open_window();
        ASSERT_NO_FATAL_FAILURE(open_study());
        if (built_before) {
            ASSERT_TRUE(trigger(*w, "markup"));
            ASSERT_TRUE(testkit::wait_page(page("markup")));
            ASSERT_NO_FATAL_FAILURE(pick_on_markup_page(1));
        }
        ASSERT_NO_FATAL_FAILURE(select_on_nodes_page(1));
        ASSERT_TRUE(click_text(page("nodes"), "Open worksheet  →")) << shown().join(" | ").toStdString();
        ASSERT_EQ(w->current_key(), "worksheet");
        ASSERT_GT(sheet()->rowCount(), 0);
        click_cell(0, column("cause"));
        ASSERT_TRUE(click_ribbon(*w, "show_on_pid"));
        ASSERT_EQ(w->current_key(), "markup");
        EXPECT_EQ(picked_node(), node(1)->id) << markup()->node_cb()->currentText().toStdString();
        EXPECT_EQ(picked_drawing(), drawing(2)->id) << markup()->dwg()->currentText().toStdString();
        // Marked nowhere yet: the trail bar says so, with the way back.
        EXPECT_TRUE(find_text_containing(page("markup"), "is not marked on any"))
            << shown().join(" | ").toStdString();
        EXPECT_TRUE(find_text(page("markup"), "Back to worksheet"));
        auto m = draw_box();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->node_id, node(1)->id);
        EXPECT_EQ(m->drawing_id, drawing(2)->id);
    }
}

// A node marked on a drawing: "Show on P&ID" follows its trail to the marked page.
TEST_F(MarkupEntry, ShowOnPidOfAMarkedNodeShowsItsFirstMarkedPage) {
    ASSERT_NO_FATAL_FAILURE(open_study(true));
    ASSERT_NO_FATAL_FAILURE(select_on_nodes_page(1));
    ASSERT_TRUE(click_text(page("nodes"), "Open worksheet  →"));
    click_cell(0, column("cause"));
    ASSERT_TRUE(click_ribbon(*w, "show_on_pid"));
    ASSERT_EQ(w->current_key(), "markup");
    EXPECT_EQ(picked_node(), node(1)->id);
    EXPECT_EQ(picked_drawing(), drawing(1)->id);
    EXPECT_TRUE(find_text_containing(page("markup"), "1 of 1")) << shown().join(" | ").toStdString();
    auto m = draw_box();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->node_id, node(1)->id);
    EXPECT_EQ(m->drawing_id, drawing(1)->id);
}

}  // namespace
}  // namespace hzn::walk
