// Screen fitting, the details pop-up and the drawer host.
#include "hzn/ui/drawer.h"
#include "ui_format/fonts.h"

#include <QApplication>
#include <QDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace hzn::ui::drawer;

namespace {

// Each side is capped on its own at the screen side times the fraction, and the size asked for is
// kept where it is smaller. A 1280x720 screen at 0.85 gives caps of 1088x612, so 560x720 becomes
// 560x612: the width stays and only the height is cut.
TEST(ScreenFitting, CapsAreAPureFunctionOfTheScreen) {
    struct Case {
        QSize screen;
        int w, h;
        double frac;
        QSize want;
    };
    const std::vector<Case> cases = {
        {{1920, 1040}, 560, 720, 0.85, {560, 720}},
        {{1280, 720}, 560, 720, 0.85, {560, 612}},
        {{1366, 728}, 900, 520, 0.9, {900, 520}},
        {{1366, 728}, 760, 700, 0.9, {760, 655}},
        {{1280, 800}, 5000, 5000, 0.85, {1088, 680}},
        {{800, 600}, 640, 640, 0.85, {640, 510}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fitted_size(c.screen, c.w, c.h, c.frac), c.want);
    }
    // The caps drop the fraction instead of rounding up: 1366 * 0.9 is 1229.4 and 728 * 0.9 is
    // 655.2, giving 1229 and 655.
    EXPECT_EQ(screen_caps(QSize(1366, 728), 0.9), QSize(1229, 655));
}

// The size comes from the available geometry, which leaves out task bars and docks, and is the
// same with or without a widget to ask about.
TEST(ScreenFitting, ScreenSizeIsTheAvailableArea) {
    QWidget w;
    const QSize s = screen_size(&w);
    EXPECT_EQ(s, QGuiApplication::primaryScreen()->availableGeometry().size());
    EXPECT_EQ(screen_size(), s);
    // One side over its cap and one under it: 100000 is cut to half the screen width, while 50
    // passes through unchanged.
    fit_to_screen(&w, 100000, 50, 0.5);
    EXPECT_EQ(w.size(), QSize(int(s.width() * 0.5), 50));
}

// Where a window stands after keep_on_screen: its whole frame inside the
// usable area, moved as little as it can be, shortened only when it is taller.
TEST(ScreenFitting, KeepOnScreenMovesFirstThenShortens) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        QPoint at;     // where the frame's corner stands first
        QSize size;    // the client size asked for
        int min_h;     // its minimum height
    };
    const std::vector<Case> cases = {
        {"inside", area.topLeft() + QPoint(20, 30), {300, 200}, 0},
        {"past the bottom", QPoint(area.left() + 10, area.bottom() - 100), {300, 400}, 0},
        {"past the right", QPoint(area.right() - 100, area.top() + 10), {300, 200}, 0},
        {"above the top", QPoint(area.left() + 10, area.top() - 50), {300, 200}, 0},
        {"taller than the screen", QPoint(area.left() + 10, area.top() + 100), {300, area.height() + 200}, 0},
        {"its minimum taller", QPoint(area.left() + 10, area.top() + 100), {300, area.height() + 200},
         area.height() + 100},
    };
    // Each case gets a dialog of its own, so neither a minimum height nor a position carries over
    // from the case before.
    for (const auto& c : cases) {
        QDialog d;
        d.setMinimumHeight(c.min_h);
        d.resize(c.size);
        d.move(c.at);
        d.show();
        // The frame is known only once the window system has handled the show, so the events run
        // before any position is read.
        QApplication::processEvents();
        // Read after the show and not taken from c.at, because the window system may itself have
        // moved the dialog while placing it.
        const QPoint before = d.pos();
        keep_on_screen(&d);
        const QRect f = d.frameGeometry();
        // A window whose minimum is taller than the screen cannot fit. It keeps that minimum and
        // its top edge goes to the top of the area, so the title bar stays in reach and the
        // overflow is at the bottom.
        if (c.min_h > area.height()) {
            EXPECT_EQ(d.height(), c.min_h) << c.what;   // never below its minimum: at the top
            EXPECT_EQ(f.top(), area.top()) << c.what;
            continue;
        }
        EXPECT_TRUE(area.contains(f)) << c.what;
        // The 40 pixels leave room for the frame around the client area. A 200 high dialog on a
        // 1040 high area passes the test (240 < 1040) and must keep its size; the one asked for at
        // area height + 200 does not, so it may be shortened.
        if (c.size.height() + 40 < area.height()) EXPECT_EQ(d.size(), c.size) << c.what;   // moved, not shortened
        // If the frame would already have been inside the area at its earlier position, the call
        // must not move it at all.
        if (area.contains(QRect(before, f.size()))) EXPECT_EQ(d.pos(), before) << c.what;
    }
}

TEST(ScreenFitting, TheFrameIsTheWindowManagersOnceShown) {
    QWidget main;
    main.setGeometry(40, 40, 300, 200);
    main.show();
    QApplication::processEvents();
    const QRect f = main.frameGeometry(), g = main.geometry();
    // The margins are the gaps between the outer frame and the client area on each side. Both
    // rectangles use the same inclusive right and bottom edges, so the plain differences need no
    // correction by one.
    const QMargins shown(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    EXPECT_EQ(frame_margins(&main), shown);
    // Not shown yet: framed as the window it belongs to.
    QDialog d(&main);
    // A platform that draws no frames gives margins of zero here, and then the unshown dialog has
    // nothing to be compared with.
    if (!shown.isNull()) EXPECT_EQ(frame_margins(&d), shown);
    QWidget alone;
    EXPECT_GT(frame_margins(&alone).top(), 0);   // an allowance for a title bar
    // A frameless window will never get a title bar, so it must not be given the allowance either.
    alone.setWindowFlag(Qt::FramelessWindowHint);
    EXPECT_TRUE(frame_margins(&alone).isNull());
}

// No call to keep_on_screen is made here: after keep_windows_on_screen a plain show must be enough
// to bring a dialog inside the area.
TEST(ScreenFitting, EveryDialogIsKeptOnTheScreenWhenShown) {
    keep_windows_on_screen();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QDialog d;
    d.resize(300, 300);
    d.move(area.right() - 50, area.bottom() - 50);
    d.show();
    // The correction may come after the show itself, so the test lets the event loop run for a
    // while before it looks at the frame.
    QTest::qWait(300);
    EXPECT_TRUE(area.contains(d.frameGeometry()));
    // Shown a second time, now sticking out on the left: the correction has to work at every show
    // of the same dialog, not only at its first.
    d.hide();
    d.move(area.left() - 100, area.top() + 20);
    d.show();
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(d.frameGeometry()));
}

// The main window stands inside the screen, so that the pop-up beside it does too.
TEST(DetailsPopup, FirstShowPlacesItBesideTheWindowOnce) {
    QWidget main;
    main.setGeometry(20, 10, 700, 500);
    main.show();
    auto* editor = new QLineEdit;
    // The pop-up adopts the editor as its child, so the test does not delete it. The pop-up itself
    // is declared after the main window and is therefore destroyed before it.
    DetailsPopup pop(&main, "Row details", editor, QSize(360, 300));
    EXPECT_EQ(pop.windowTitle(), "Row details");
    EXPECT_TRUE(pop.windowFlags() & Qt::Tool);
    EXPECT_FALSE(pop.isModal());
    EXPECT_EQ(editor->parentWidget(), &pop);
    EXPECT_FALSE(pop.placed());
    QSignalSpy closed(&pop, &DetailsPopup::closed);
    pop.show();
    const QRect g = main.frameGeometry();
    // The pop-up stands 24 pixels in from the window's right edge and 170 below its top. Without
    // window borders the frame runs from x 20 to 719, so x is 719 - 360 - 24 = 335 and y is 10 +
    // 170 = 180.
    EXPECT_EQ(pop.pos(), QPoint(std::max(g.right() - pop.width() - 24, g.left()), g.top() + 170));
    EXPECT_TRUE(pop.placed());

    // Stands for the user dragging the pop-up away. The next show must not compute the place
    // beside the window again.
    pop.move(30, 40);
    QTest::keyClick(&pop, Qt::Key_Escape);
    EXPECT_FALSE(pop.isVisible());
    EXPECT_EQ(closed.count(), 1);
    pop.show();
    EXPECT_EQ(pop.pos(), QPoint(30, 40));   // where the user left it
    pop.setVisible(false);
    EXPECT_EQ(closed.count(), 1);           // a hide is no close
    pop.show();
    QTest::keyClick(editor, Qt::Key_Escape);   // the line edit leaves Esc unused
    EXPECT_FALSE(pop.isVisible());
    EXPECT_EQ(closed.count(), 2);
}

// The fault it catches: on a low screen the pop-up beside the window ends below the screen.
TEST(DetailsPopup, ShownWithinTheScreenBesideAWindowLargerThanIt) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget main;
    // The window reaches 400 pixels past the right edge of the area and 60 past its bottom, so a
    // place worked out from the window alone would lie off the screen.
    main.setGeometry(area.left(), area.top(), area.width() + 400, area.height() + 60);
    main.show();
    auto* pane = new QScrollArea;
    auto* tall = new QWidget;
    tall->setMinimumHeight(2000);
    pane->setWidget(tall);
    DetailsPopup pop(&main, "LOPA scenario details", pane, QSize(600, 2000));
    pop.show();
    QApplication::processEvents();
    EXPECT_TRUE(pop.placed());
    EXPECT_TRUE(area.contains(pop.frameGeometry()));
    // A scroll range above zero means that the pane was made shorter than its 2000 pixel content,
    // and not that the content was squeezed or cut off.
    EXPECT_GT(pane->verticalScrollBar()->maximum(), 0);   // the details scroll
    // Moved by the user half off the screen, closed, shown again: on the screen.
    pop.move(area.left() + 10, area.bottom() - 100);
    // The pop-up counts as placed by now, so this show keeps the user's position. The check that
    // it lies on the screen must still run on that path.
    pop.close();
    pop.show();
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(pop.frameGeometry()));
}

// The window is narrower than the pop-up: without borders x would be 499 - 560 - 24 = -85, so it
// is held at the window's left edge. The offset of 170 from the top is unchanged.
TEST(DetailsPopup, NeverLeftOfTheWindowAndUnplacedWithoutParent) {
    QWidget main;
    main.setGeometry(0, 0, 500, 400);
    main.show();
    DetailsPopup pop(&main, "LOPA scenario details", new QLabel("x"), QSize(560, 300));
    pop.show();
    EXPECT_EQ(pop.pos().x(), main.frameGeometry().left());
    EXPECT_EQ(pop.pos().y(), main.frameGeometry().top() + 170);
    // Without a parent there is no window to stand beside, so the show leaves the pop-up's
    // position alone and placed() stays false.
    DetailsPopup alone(nullptr, "t", new QLabel("y"));
    alone.show();
    EXPECT_FALSE(alone.placed());
}

// ---------------------------------------------------------------- drawer host

struct DrawerFixture : ::testing::Test {
    // The page and the tree are declared before the host because members are initialised in that
    // order and the host's constructor takes both pointers. They become part of its widget tree,
    // so the fixture never deletes them.
    QWidget* page = new QWidget;
    QTreeWidget* tree = new QTreeWidget;
    DrawerHost host{page, tree};
    QSignalSpy* spy = nullptr;

    void SetUp() override {
        // The spy is connected before the host shows, so a signal sent during the show would be
        // recorded too.
        spy = new QSignalSpy(&host, &DrawerHost::visibility_changed);
        // The pixel values in the fixture's tests follow from this size. 40% of 1200 is 480, which
        // is over the upper limit, so the drawer is 340 wide.
        host.resize(1200, 800);
        host.show();
        QApplication::processEvents();
    }
    void TearDown() override { delete spy; }
    // Returns the values signalled since the last call and empties the spy, so that two checks in
    // one test do not see the same signal twice.
    QList<bool> emitted() {
        QList<bool> out;
        for (const auto& args : *spy) out << args.at(0).toBool();
        spy->clear();
        return out;
    }
};

// The drawer takes 40% of the host's width with the fraction dropped, held between 220 and 340.
// 553 gives 221.2 and so 221, 849 gives 339.6 and so 339, while 500 would give 200 and is raised
// to 220.
TEST(DrawerWidth, FortyPercentBetweenLimits) {
    const std::vector<std::pair<int, int>> table = {{500, 220}, {550, 220}, {553, 221}, {700, 280},
                                                    {849, 339}, {850, 340}, {1600, 340}};
    for (auto [w, want] : table) EXPECT_EQ(DrawerHost::width_for(w), want) << w;
}

TEST(DrawerConstruction, HiddenAndOutsideTheLayoutUntilPlaced) {
    auto* page = new QWidget;
    DrawerHost host(page, new QLabel("tree"));
    EXPECT_FALSE(host.panel->isVisible());
    // isVisible is false for any child of a host that is not shown, so it proves little here.
    // isHidden tells that the panel itself is hidden.
    EXPECT_TRUE(host.panel->isHidden());
    EXPECT_TRUE(host.scrim->isHidden());
    // An index below zero means that the panel is not in the layout, so it takes no space from the
    // page.
    EXPECT_LT(host.lay->indexOf(host.panel), 0);
    EXPECT_EQ(host.panel->objectName(), "drawer");
    EXPECT_EQ(host.pin_btn->text(), "Pin");
    EXPECT_EQ(host.close_btn->toolTip(), "Close (Esc)");
    EXPECT_FALSE(host.is_open());
    EXPECT_EQ(host.parent(), nullptr);
}

// The drawer's title is laid out when the drawer first opens, floating or
// pinned (the window opens with it closed), and shows from then on.
TEST(DrawerConstruction, TheTitleShowsWhenTheDrawerFirstOpens) {
    for (bool pin_first : {false, true}) {
        SCOPED_TRACE(pin_first ? "pinned" : "floating");
        DrawerHost host(new QWidget, new QTreeWidget);
        host.resize(1000, 700);
        host.show();
        QApplication::processEvents();
        // Looks for the title by its text among the visible labels only, so a label that exists
        // but is not shown counts as missing.
        auto title = [&host]() -> QLabel* {
            for (auto* l : host.panel->findChildren<QLabel*>())
                if (l->isVisible() && l->text() == "<b>Project</b>") return l;
            return nullptr;
        };
        EXPECT_FALSE(title());
        // Pinning a closed drawer must not open it. It only decides which form the set_open below
        // takes.
        if (pin_first) host.set_pinned(true);
        host.set_open(true);
        QApplication::processEvents();
        ASSERT_TRUE(title());
        EXPECT_GT(title()->width(), 0);
        host.set_open(false);
        host.set_open(true);
        EXPECT_TRUE(title());
    }
}

// The drawer and its scrim join the host when the drawer first opens
// (floating or pinned): until then the host's showing neither styles nor
// lays them out; a host never opened deletes them.
TEST(DrawerConstruction, TheDrawerJoinsTheHostWhenFirstOpened) {
    for (bool pin_first : {false, true}) {
        SCOPED_TRACE(pin_first ? "pinned" : "floating");
        auto* tree = new QTreeWidget;
        DrawerHost host(new QWidget, tree);
        host.resize(1000, 700);
        host.show();
        QApplication::processEvents();
        // Qt sets this attribute when it applies the style to a widget before its first show.
        // While it is unset, the host's own show has spent nothing on styling the panel or the
        // tree.
        EXPECT_FALSE(host.panel->testAttribute(Qt::WA_WState_Polished));
        EXPECT_FALSE(tree->testAttribute(Qt::WA_WState_Polished));
        EXPECT_FALSE(host.panel->isVisible());
        EXPECT_TRUE(host.panel->isAncestorOf(tree));
        if (pin_first) host.set_pinned(true);
        host.set_open(true);
        QApplication::processEvents();
        EXPECT_EQ(host.panel->parentWidget(), &host);
        EXPECT_EQ(host.scrim->parentWidget(), &host);
        EXPECT_TRUE(host.panel->isVisible() && tree->isVisible());
        // The scrim belongs to the floating form only, since a pinned drawer covers nothing.
        EXPECT_EQ(host.scrim->isVisible(), !pin_first);
        EXPECT_TRUE(tree->testAttribute(Qt::WA_WState_Polished));
        host.set_open(false);
        EXPECT_FALSE(host.panel->isVisible());
    }
    // A QPointer turns null when its object is destroyed, so these two can tell after the block
    // whether the host deleted the panel and the scrim that it had not yet taken in as children.
    QPointer<QFrame> panel;
    QPointer<QWidget> scrim;
    {
        DrawerHost never(new QWidget, new QLabel("tree"));
        panel = never.panel;
        scrim = never.scrim;
        never.show();
        QApplication::processEvents();
    }
    EXPECT_TRUE(panel.isNull());
    EXPECT_TRUE(scrim.isNull());
}

TEST_F(DrawerFixture, FloatingOpenCoversThePageAndFollowsResizes) {
    host.set_open(true);
    EXPECT_EQ(emitted(), QList<bool>{true});
    EXPECT_EQ(host.panel->geometry(), QRect(0, 0, 340, 800));
    EXPECT_EQ(host.scrim->geometry(), QRect(0, 0, 1200, 800));
    EXPECT_TRUE(host.panel->isVisible() && host.scrim->isVisible());
    EXPECT_LT(host.lay->indexOf(host.panel), 0);
    // The frame above the scrim above the page.
    const auto kids = host.children();
    // Qt stacks siblings in the order of the child list, later ones on top. The scrim has to cover
    // the page but not the panel, or a click in the drawer would close it.
    EXPECT_GT(kids.indexOf(host.panel), kids.indexOf(host.scrim));
    EXPECT_GT(kids.indexOf(host.scrim), kids.indexOf(page));
    // Below 850 the width follows the host again: 40% of 700 is 280. The panel and the scrim are
    // outside the layout, so the host must resize them itself.
    host.resize(700, 600);
    QApplication::processEvents();
    EXPECT_EQ(host.panel->geometry(), QRect(0, 0, 280, 600));
    EXPECT_EQ(host.scrim->geometry(), QRect(0, 0, 700, 600));
    // A resize changes the geometry but not whether the drawer is open, so nothing is signalled.
    EXPECT_TRUE(emitted().isEmpty());
}

TEST_F(DrawerFixture, PinnedOpenIsAColumnBesideThePage) {
    host.set_pinned(true);
    host.set_open(true);
    QApplication::processEvents();
    EXPECT_EQ(host.lay->indexOf(host.panel), 0);
    EXPECT_EQ(host.panel->width(), 340);
    // 1200 - 340 = 860: the column and the page share the full width, with no margin or spacing
    // between them.
    EXPECT_EQ(page->width(), 860);
    EXPECT_FALSE(host.scrim->isVisible());
    EXPECT_TRUE(host.pin_btn->isChecked());
}

TEST_F(DrawerFixture, EventAndStateTable) {
    // (pinned, open) start -> event -> (pinned, open) after, signals emitted
    struct Case {
        const char* name;
        bool pinned, open;
        std::function<void(DrawerFixture&)> event;
        bool pinned_after, open_after;
        QList<bool> emits;
    };
    auto open_ = [](DrawerFixture& f) { f.host.set_open(true); };
    auto close_ = [](DrawerFixture& f) { f.host.set_open(false); };
    // The scrim is clicked only where it shows, so the pinned case checks that there is nothing to
    // click. The point (900, 300) lies to the right of the 340 pixel panel.
    auto scrim = [](DrawerFixture& f) {
        if (f.host.scrim->isVisible()) QTest::mouseClick(f.host.scrim, Qt::RightButton, {}, QPoint(900, 300));
    };
    auto close_btn = [](DrawerFixture& f) {
        if (f.host.close_btn->isVisible()) f.host.close_btn->click();
    };
    auto nav = [](DrawerFixture& f) { f.host.after_navigation(); };
    auto pin = [](DrawerFixture& f) { f.host.set_pinned(true); };
    // Unpinning goes through the button and pinning through the code, so the table covers both
    // ways in.
    auto unpin = [](DrawerFixture& f) { f.host.pin_btn->setChecked(false); };
    auto toggle = [](DrawerFixture& f) { f.host.toggle(); };
    const std::vector<Case> cases = {
        {"open floating closed", false, false, open_, false, true, {true}},
        {"open floating open", false, true, open_, false, true, {}},
        {"open pinned closed", true, false, open_, true, true, {true}},
        {"close floating closed", false, false, close_, false, false, {}},
        {"close pinned open", true, true, close_, true, false, {false}},
        {"scrim floating open", false, true, scrim, false, false, {false}},
        {"scrim pinned open", true, true, scrim, true, true, {}},
        {"close button floating open", false, true, close_btn, false, false, {false}},
        {"close button pinned open", true, true, close_btn, true, false, {false}},
        {"navigation floating open", false, true, nav, false, false, {false}},
        {"navigation pinned open", true, true, nav, true, true, {}},
        {"navigation floating closed", false, false, nav, false, false, {}},
        {"pin floating open", false, true, pin, true, true, {}},
        {"pin floating closed", false, false, pin, true, false, {}},
        {"unpin pinned open", true, true, unpin, false, true, {}},
        {"unpin pinned closed", true, false, unpin, false, false, {}},
        {"toggle floating closed", false, false, toggle, false, true, {true}},
        {"toggle pinned open", true, true, toggle, true, false, {false}},
    };
    // One host runs through all the cases, so each first sets its own start state. The signals
    // from that setup are cleared before the event, and only those from the event are compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.set_pinned(c.pinned);
        host.set_open(c.open);
        QApplication::processEvents();
        spy->clear();
        c.event(*this);
        QApplication::processEvents();
        EXPECT_EQ(host.is_pinned(), c.pinned_after);
        EXPECT_EQ(host.is_open(), c.open_after);
        EXPECT_EQ(emitted(), c.emits);
        EXPECT_EQ(host.pin_btn->isChecked(), c.pinned_after);
        EXPECT_EQ(host.panel->isVisible(), c.open_after);
        EXPECT_EQ(host.scrim->isVisible(), c.open_after && !c.pinned_after);
        // Being in the layout depends on the pin alone: a pinned drawer keeps its place there
        // while closed and hidden.
        EXPECT_EQ(host.lay->indexOf(host.panel) >= 0, c.pinned_after);
    }
}

TEST_F(DrawerFixture, ScrimSwallowsEveryButtonAndThePageGetsNoPress) {
    // Counts the presses that reach the page and lets them through, so the filter does not change
    // what it measures.
    struct PressCounter : QObject {
        int presses = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress) ++presses;
            return false;
        }
    } counter;
    page->installEventFilter(&counter);
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        // The press in the round before closed the drawer, so it is opened again for each button.
        host.set_open(true);
        QTest::mousePress(host.scrim, b, {}, QPoint(800, 400));
        EXPECT_FALSE(host.is_open());
    }
    EXPECT_EQ(counter.presses, 0);
    // A press on the frame itself leaves it open.
    host.set_open(true);
    QTest::mousePress(host.panel, Qt::LeftButton, {}, QPoint(20, 300));
    EXPECT_TRUE(host.is_open());
}

TEST_F(DrawerFixture, EscapeClosesOnlyWithTheFocusInTheDrawer) {
    auto* edit = new QLineEdit(page);
    edit->show();
    host.activateWindow();
    // Focus takes effect only in the active window. Without this the line edit might never hold it
    // and the Esc checks would say nothing about focus.
    QApplication::setActiveWindow(&host);
    host.set_pinned(true);
    host.set_open(true);
    edit->setFocus();
    QApplication::processEvents();
    // The focus is in the page, so Esc belongs to the page and the pinned drawer stays open.
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(host.is_open());
    host.set_pinned(false);
    host.set_open(true);   // a floating drawer takes the focus
    QApplication::processEvents();
    // The key goes to whichever widget has the focus, or to the panel where the platform reports
    // none.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : host.panel, Qt::Key_Escape);
    EXPECT_FALSE(host.is_open());
}

TEST_F(DrawerFixture, PinButtonAndCodeAgreeWithoutReentry) {
    host.set_pinned(true);
    EXPECT_TRUE(host.pin_btn->isChecked());
    EXPECT_TRUE(emitted().isEmpty());
    // A click goes from the button to the host, the opposite way to set_pinned, and both have to
    // end in the same state.
    host.pin_btn->click();   // the user switches it off
    EXPECT_FALSE(host.is_pinned());
    host.set_open(true);
    host.set_pinned(true);
    host.set_pinned(false);   // unpinning brings the scrim up, and emits nothing
    EXPECT_TRUE(host.scrim->isVisible());
    // The one signal comes from set_open. Pinning and then unpinning an open drawer changes its
    // form but not its visibility.
    EXPECT_EQ(emitted(), QList<bool>{true});
}

}  // namespace
