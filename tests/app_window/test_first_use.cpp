// What the window makes only when it is first needed (the project tree's
// drawer, the ribbon pages after Home, the colour swatches' look) does what
// the user asks the first time, by key, menu or click.
#include "app_window/walk_fixture.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/format_strip.h"
#include "hzn/ui/ribbon.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace hzn::walk {
namespace {

using FirstUse = Window;

ui::drawer::DrawerHost* drawer_of(MainWindow& w) { return qobject_cast<ui::drawer::DrawerHost*>(w.drawer()); }

ui::ribbon::RibbonPage* ribbon_page(MainWindow& w, const QString& title) {
    if (auto* rb = qobject_cast<ui::ribbon::Ribbon*>(w.ribbon.data()))
        for (auto* p : rb->pages())
            if (p->title() == title) return p;
    return nullptr;
}

// The project tree's key opens the drawer the window has never shown: its
// title, its buttons and every entry of the tree, the entries with entries
// under them open; Esc closes it and the key opens it again.
TEST_F(FirstUse, TheProjectTreeOpensByItsKeyTheFirstTime) {
    auto* host = drawer_of(*w);
    ASSERT_TRUE(host);
    ASSERT_FALSE(host->panel->isVisible());
    ASSERT_TRUE(trigger(*w, "overview"));
    key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(host->is_open());
    ASSERT_TRUE(host->panel->isVisible());
    EXPECT_TRUE(host->isAncestorOf(host->panel));
    bool titled = false;
    for (auto* l : host->panel->findChildren<QLabel*>()) titled = titled || (l->isVisible() && l->text() == "<b>Project</b>");
    EXPECT_TRUE(titled) << visible_texts(host->panel).join(" | ").toStdString();
    EXPECT_TRUE(host->pin_btn->isVisible() && host->close_btn->isVisible());
    QTreeWidget* tree = w->project_tree();
    ASSERT_TRUE(tree->isVisible());
    const QStringList rows = table_texts(host->panel);
    for (const QString& entry : QStringList{"Study", "Worksheets", "Registers", ui::host::page_title("worksheet"),
                                 ui::host::page_title("lopa"), ui::host::page_title("columns")})
        EXPECT_TRUE(rows.contains(entry)) << entry.toStdString() << ": " << rows.join(" | ").toStdString();
    int open = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->childCount() > 0) {
            EXPECT_TRUE((*it)->isExpanded()) << (*it)->text(0).toStdString();
            // Laid out and shown: the entry has its row on the screen.
            EXPECT_FALSE(tree->visualItemRect(*it).isEmpty()) << (*it)->text(0).toStdString();
            ++open;
        }
    EXPECT_GT(open, 3);

    // Tab from the tree goes on to the page; Shift+Tab stays in the page,
    // which keeps the keyboard for itself.
    tree->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(focus(), tree);
    key(Qt::Key_Tab);
    ASSERT_TRUE(focus());
    EXPECT_TRUE(page("overview")->isAncestorOf(focus())) << focus()->metaObject()->className();
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(focus());
    EXPECT_TRUE(page("overview")->isAncestorOf(focus())) << focus()->metaObject()->className();
    tree->setFocus(Qt::TabFocusReason);
    settle();

    key(Qt::Key_Escape);
    EXPECT_FALSE(host->is_open());
    EXPECT_FALSE(host->panel->isVisible());
    key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(host->is_open());
    EXPECT_TRUE(host->panel->isVisible());
    // An entry picked goes to its page; the floating drawer steps aside.
    QTreeWidgetItem* lopa = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == "lopa") lopa = *it;
    ASSERT_TRUE(lopa);
    emit tree->itemClicked(lopa, 0);
    settle();
    EXPECT_EQ(w->current_key(), "lopa");
    EXPECT_FALSE(host->is_open());
}

// The text colour's menu, opened the first time from its arrow, shows each
// swatch in its colour, and a swatch clicked becomes the button's colour.
TEST_F(FirstUse, TheColourSwatchesShowTheirColoursTheFirstTimeTheMenuOpens) {
    auto* strip = qobject_cast<ui::format_strip::FormatStrip*>(w->format_strip.data());
    ASSERT_TRUE(strip);
    ASSERT_TRUE(strip->color_btn->isVisible());
    QMenu* menu = strip->color_btn->menu();
    ASSERT_TRUE(menu);
    bool seen = false;
    QString shown_colour;
    QTimer::singleShot(0, menu, [&] {
        seen = menu->isVisible();
        for (auto* sw : menu->findChildren<QToolButton*>())
            if (sw->toolTip() == "#15803d") {
                const QImage img = sw->grab().toImage();
                shown_colour = QColor(img.pixel(img.width() / 2, img.height() / 2)).name();
                sw->click();   // picks it and closes the menu
            }
        if (menu->isVisible()) menu->close();
    });
    strip->color_btn->showMenu();   // as a click on the arrow: returns when the menu closes
    settle();
    EXPECT_TRUE(seen);
    EXPECT_EQ(shown_colour, "#15803d");
    EXPECT_EQ(strip->text_color, "#15803d");
    EXPECT_FALSE(menu->isVisible());
}

// The session picker of the Insert page, put on that page before it is made,
// lists the study's sessions when the page is first shown.
TEST_F(FirstUse, TheSessionPickerListsTheSessionsWhenItsPageFirstShows) {
    ASSERT_NO_FATAL_FAILURE(new_study());
    ASSERT_TRUE(trigger(*w, "add_session"));
    settle();
    auto* insert = ribbon_page(*w, "Insert");
    ASSERT_TRUE(insert && w->session_cb);
    ASSERT_FALSE(insert->built());
    const int sessions = int(study()->sessions.size());
    ASSERT_GE(sessions, 1);
    auto* rb = qobject_cast<ui::ribbon::Ribbon*>(w->ribbon.data());
    ASSERT_TRUE(rb);
    rb->tabs()->setCurrentIndex(rb->pages().indexOf(insert));
    settle();
    ASSERT_TRUE(insert->built());
    ASSERT_TRUE(w->session_cb->isVisible());
    EXPECT_TRUE(w->ribbon->isAncestorOf(w->session_cb));
    EXPECT_EQ(w->session_cb->count(), sessions + 1);   // "No session" first
    EXPECT_EQ(w->session_cb->itemText(0), "No session");
}

}  // namespace
}  // namespace hzn::walk
