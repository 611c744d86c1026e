// Renders the grid furniture as a user sees it: a table with the grid
// delegate under a three-tier header, and the drawer floating and pinned.
// Set HZN_SHOT_DIR to keep the pictures as PNG files.
#include "hzn/ui/cell_style.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/tier_header.h"
#include "ui_format/fonts.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace hzn::ui;

namespace {

// Renders the widget into an image and fails the running test on a null one. The check is an
// EXPECT, so the caller goes on, and it runs with or without HZN_SHOT_DIR, which only decides
// whether a file is written.
void keep(QWidget* w, const char* name) {
    const QImage img = w->grab().toImage();
    EXPECT_FALSE(img.isNull());
    if (const char* dir = std::getenv("HZN_SHOT_DIR")) img.save(QDir(dir).filePath(name));
}

TEST(Look, GridUnderATierHeader) {
    QTableWidget t(4, 5);
    t.setFont(hzn::testing::dejavu(10));
    auto* h = new tier_header::TierHeader(&t);
    t.setHorizontalHeader(h);
    h->setFont(t.font());
    // setItemDelegate does not take ownership, so the table is passed as the parent that will
    // delete the delegate.
    t.setItemDelegate(new cell_style::GridDelegate(&t, [] { return QString("relaxed"); }, [] { return true; }));
    t.setShowGrid(false);
    t.setWordWrap(false);
    // One entry per table column, in order. Columns 2 to 4 share the group "Independent protection
    // layers", and hiding column 2 below makes the header draw that group without its first
    // column.
    h->set_cells({{"Scenario"},
                  {"Initiating event frequency", "Initiating event", QString("per year")},
                  {"Hidden", "Independent protection layers", QString("PFD")},
                  {"BPCS", "Independent protection layers", QString("PFD"), "bpcs"},
                  {"BPCS", "Independent protection layers", QString("Description"), "bpcs"}});
    t.setColumnHidden(2, true);
    const QFont base = t.font();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) {
            auto* it = new QTableWidgetItem(c == 0 ? "Loss of cooling water to the reactor jacket" : "1E-1");
            t.setItem(r, c, it);
        }
    // Word wrap is off for the table, so only this cell's own wrap flag can make its text break.
    cell_style::render(t.item(0, 0), {{"wrap", true}, {"bold", true}, {"fill", "#fff2cc"}}, base);
    cell_style::render(t.item(1, 1), {{"color", "#b91c1c"}, {"halign", "right"}, {"italic", true}}, base);
    cell_style::render(t.item(2, 3), {{"halign", "center"}, {"size", 12}}, base, false, "#dcfce7");
    t.item(1, 3)->setData(cell_style::PARK_ROLE, "Parked: check the alarm set point");
    t.item(3, 4)->setData(cell_style::LIST_ROLE, true);
    t.setColumnWidth(0, 200);
    t.resize(760, 320);
    t.show();
    t.setCurrentCell(3, 4);
    t.setFocus();
    // Must follow setColumnWidth, because the height of wrapped text depends on the width of 200.
    // Row 1 holds the same long text unwrapped, which makes it the yardstick for the check below.
    t.resizeRowsToContents();
    QApplication::processEvents();
    EXPECT_GT(t.rowHeight(0), t.rowHeight(1));   // the wrapped cell raises its row
    keep(&t, "grid.png");
}

TEST(Look, DrawerFloatingAndPinned) {
    auto* page = new QLabel("The worksheet page");
    page->setAlignment(Qt::AlignCenter);
    auto* tree = new QTreeWidget;
    tree->setHeaderHidden(true);
    for (const char* s : {"Overview", "Nodes", "Worksheet", "LOPA"}) new QTreeWidgetItem(tree, QStringList{s});
    drawer::DrawerHost host(page, tree);
    host.resize(1000, 600);
    host.show();
    host.set_open(true);
    QApplication::processEvents();
    keep(&host, "drawer_floating.png");
    host.set_pinned(true);
    QApplication::processEvents();
    // Pinned, the drawer takes its 340 pixels out of the page's width, leaving 660 of the 1000.
    EXPECT_EQ(page->width(), 1000 - 340);
    keep(&host, "drawer_pinned.png");
}

}  // namespace
