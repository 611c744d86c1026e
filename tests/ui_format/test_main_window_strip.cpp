// The host window's drawer host, its project-tree command and the format
// strip on its fallback ribbon.
#include "hzn/formatting.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/format_strip.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/page_ops.h"
#include "hzn/ui/ribbon.h"
#include "support/scripted_prompt.h"
#include "ui_format/fonts.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QFrame>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

using hzn::ui::main_window::MainWindow;
namespace drawer = hzn::ui::drawer;

namespace {

// A worksheet page that offers the sheet formatting protocol.
class SheetPage : public QWidget, public hzn::ui::Page, public hzn::ui::FormatSheet {
public:
    // The item is shared: format_cells hands it out for writing and current_format reads the same
    // one back, so a format applied through the window shows up here without any copying.
    SheetPage() : item(std::make_shared<hzn::model::Item>()) {}
    void reload() override {}
    std::vector<hzn::ui::FormatCell> format_cells() const override { return {{item, "text"}}; }
    hzn::json current_format() const override { return hzn::formatting::get(item, "text"); }
    void refresh_formats() override { ++refreshes; }
    QWidget* format_view() const override { return nullptr; }
    std::shared_ptr<hzn::model::Item> item;
    int refreshes = 0;
};

// The registration outlives a single test, and each test here calls this before it builds its
// window. The static flag lets whichever runs first register the page and turns later calls into
// no-ops, so the tests can run alone or in any order.
void register_sheet_once() {
    static bool done = false;
    if (done) return;
    done = true;
    hzn::ui::host::register_page("worksheet", "Worksheet", [](hzn::ui::Controller*, hzn::ui::Host*) {
        // The cast fixes the lambda's return type as QWidget*, one of the three bases of
        // SheetPage.
        return static_cast<QWidget*>(new SheetPage);
    });
}

TEST(MainWindowDrawer, TheProjectTreeLivesInTheDrawer) {
    // Declared before the window so that it is destroyed after it, and is still there while the
    // window closes down.
    hzn::testing::ScriptedPrompter prompts;
    register_sheet_once();
    MainWindow w;
    w.resize(1400, 880);
    w.show();
    QApplication::processEvents();
    // The ASSERT after the cast ends the test on a null host, since everything below dereferences
    // it.
    auto* host = qobject_cast<drawer::DrawerHost*>(w.drawer());
    ASSERT_TRUE(host);
    EXPECT_EQ(w.centralWidget(), host);
    EXPECT_EQ(host->content, w.stack());
    EXPECT_TRUE(host->panel->isAncestorOf(w.project_tree()));
    EXPECT_FALSE(host->is_open());

    QAction* nav = w.acts.value("nav_tree");
    ASSERT_TRUE(nav);
    EXPECT_TRUE(nav->isCheckable());
    EXPECT_EQ(nav->shortcut(), QKeySequence("Ctrl+Shift+N"));
    // Triggering a checkable action also flips its check mark, so from here the mark and the
    // drawer must agree: both on now, both off after the close button.
    nav->trigger();
    EXPECT_TRUE(host->is_open());
    // The drawer closing itself unchecks the command.
    host->close_btn->click();
    EXPECT_FALSE(host->is_open());
    EXPECT_FALSE(nav->isChecked());

    // A choice in the tree: the floating drawer steps aside.
    nav->trigger();
    QTreeWidgetItem* lopa = nullptr;
    // The iterator visits nested items too, so the entry is found at whatever depth the tree puts
    // it. It is matched by the page's registered title, not by a fixed position.
    for (QTreeWidgetItemIterator it(w.project_tree()); *it; ++it)
        if ((*it)->text(0) == hzn::ui::host::page_title("lopa")) lopa = *it;
    ASSERT_TRUE(lopa);
    // Emitting the signal runs the window's handler without a mouse event, so the result does not
    // depend on where the item is drawn or whether it is visible.
    emit w.project_tree()->itemClicked(lopa, 0);
    EXPECT_EQ(w.current_key(), "lopa");
    EXPECT_FALSE(host->is_open());
    EXPECT_FALSE(nav->isChecked());
    // Pinned, it stays.
    host->set_pinned(true);
    // The choice above closed the drawer and unchecked the command, so this trigger opens it
    // again. The same click that closed it when floating must now leave it open.
    nav->trigger();
    emit w.project_tree()->itemClicked(lopa, 0);
    EXPECT_TRUE(host->is_open());
}

TEST(MainWindowStrip, TheStripIsOnTheHomePageAndFollowsThePages) {
    hzn::testing::ScriptedPrompter prompts;
    register_sheet_once();
    MainWindow w;
    auto* strip = qobject_cast<hzn::ui::format_strip::FormatStrip*>(w.format_strip.data());
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->parent(), &w);
    auto* rb = qobject_cast<hzn::ui::ribbon::Ribbon*>(w.ribbon.data());
    ASSERT_TRUE(rb);
    QStringList groups;
    for (auto* g : rb->pages().front()->groups()) groups << g->title();
    EXPECT_TRUE(groups.contains("Font"));
    EXPECT_TRUE(groups.contains("Alignment"));
    // The strip object belongs to the window, yet its controls must sit somewhere inside the
    // ribbon, hence an ancestor test and not a parent test.
    EXPECT_TRUE(rb->isAncestorOf(strip->font));
    EXPECT_TRUE(rb->isAncestorOf(strip->spacing));

    w.go("overview");
    // The format commands follow the current page: off on the overview, on again once the
    // worksheet gives the window an active sheet.
    EXPECT_FALSE(w.acts.value("fmt_bold")->isEnabled());
    EXPECT_FALSE(strip->font->isEnabled());
    w.go("worksheet");
    ASSERT_TRUE(w.active_sheet());
    EXPECT_TRUE(w.acts.value("fmt_bold")->isEnabled());
    w.acts.value("fmt_bold")->trigger();
    auto* page = dynamic_cast<SheetPage*>(w.page("worksheet"));
    // A missing "bold" key reads as false, so the check passes only if the trigger really wrote
    // true into the page's item.
    EXPECT_EQ(hzn::formatting::get(page->item, "text").value("bold", false), true);
    EXPECT_TRUE(w.acts.value("fmt_bold")->isChecked());
    // After changed and reloaded the strip shows the current cell again.
    w.acts.value("fmt_bold")->setChecked(false);
    // setChecked does not emit triggered, so the button now says plain while the item is still
    // bold. The signal has to make the strip read the item again and restore the mark.
    emit w.ctl()->changed();
    EXPECT_TRUE(w.acts.value("fmt_bold")->isChecked());
    // The mark is cleared a second time, or the check after reloaded would pass on what changed
    // had already restored.
    w.acts.value("fmt_bold")->setChecked(false);
    emit w.ctl()->reloaded();
    EXPECT_TRUE(w.acts.value("fmt_bold")->isChecked());
}

// The drawer starts closed and is not pinned here, so the picture shows it floating over the
// worksheet. The only check is that the image is not null; the look itself is left to the eye.
TEST(MainWindowStrip, LookOfTheWindowWithTheDrawerOpen) {
    hzn::testing::ScriptedPrompter prompts;
    register_sheet_once();
    MainWindow w;
    w.resize(1400, 800);
    w.show();
    w.go("worksheet");
    w.acts.value("nav_tree")->trigger();
    QApplication::processEvents();
    const QImage img = w.grab().toImage();
    EXPECT_FALSE(img.isNull());
    if (const char* dir = std::getenv("HZN_SHOT_DIR")) img.save(QString(dir) + "/window.png");
}

}  // namespace
