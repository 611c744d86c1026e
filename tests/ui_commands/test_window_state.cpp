// Full screen, and the ribbon on the drawing page with its pinned setting.
#include "fixture.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

using namespace cmdtest;

namespace {

bool temp(const Env& e) { return e.host._canvas_ribbon.value("temp", false); }
bool active(const Env& e) { return e.host._canvas_ribbon.value("active", false); }

}  // namespace

TEST(FullScreen, OnAndOffRestoreTheTreePanelRibbonAndWindow) {
    Env e;
    e.host.show();
    e.host.go("markup");
    e.act("nav")->setChecked(true);
    e.act("panel")->setChecked(true);
    EXPECT_TRUE(e.host.drawer_->is_open());
    e.ribbon()->set_collapsed(true);   // collapsed by hand on the drawing page
    e.calls.list.clear();

    e.act("fullscreen")->trigger();
    EXPECT_EQ(e.current(), "worksheet");
    EXPECT_FALSE(e.act("nav")->isChecked());
    EXPECT_FALSE(e.host.drawer_->is_open());   // the handler ran
    EXPECT_FALSE(e.act("panel")->isChecked());
    EXPECT_TRUE(e.calls.list.contains("set_panel off"));
    EXPECT_TRUE(e.ribbon()->collapsed());
    EXPECT_TRUE(e.host.windowState() & Qt::WindowMaximized);

    e.act("fullscreen")->trigger();
    EXPECT_TRUE(e.act("nav")->isChecked());
    EXPECT_TRUE(e.host.drawer_->is_open());
    EXPECT_TRUE(e.act("panel")->isChecked());
    EXPECT_TRUE(e.calls.list.contains("set_panel on"));
    // The ribbon was collapsed before (read before the page switch).
    EXPECT_TRUE(e.ribbon()->collapsed());
    EXPECT_FALSE(e.host.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(e.current(), "worksheet");
    e.host.hide();
}

TEST(FullScreen, FromTheLopaPageItStaysAndAMaximisedWindowStaysMaximised) {
    Env e;
    e.host.showMaximized();
    e.host.go("lopa");
    e.c->_fullscreen(true);
    EXPECT_EQ(e.current(), "lopa");
    e.c->_fullscreen(false);
    EXPECT_TRUE(e.host.windowState() & Qt::WindowMaximized);
    EXPECT_FALSE(e.ribbon()->collapsed());
    e.host.hide();
}

TEST(FullScreen, OffWithoutOnUsesTheDefaults) {
    Env e;
    e.host.show();
    e.act("nav")->setChecked(true);
    e.ribbon()->set_collapsed(true);
    e.c->_fullscreen(false);
    EXPECT_FALSE(e.act("nav")->isChecked());
    EXPECT_FALSE(e.host.drawer_->is_open());
    EXPECT_FALSE(e.act("panel")->isChecked());
    EXPECT_FALSE(e.ribbon()->collapsed());
    EXPECT_FALSE(e.host.windowState() & Qt::WindowMaximized);
    e.host.hide();
}

TEST(PinnedSetting, ReadsTrueInAnyCaseAndWritesBeforeTheRibbonChanges) {
    Env e;
    struct Case {
        const char* stored;   // nullptr: no key
        bool want;
    };
    const Case cases[] = {{nullptr, false}, {"true", true}, {"TRUE", true}, {"True", true}, {"false", false},
                          {"yes", false}, {"1", false}};
    for (const auto& c : cases) {
        if (c.stored) e.settings.write(c.stored);
        else {
            QSettings s(QSettings::IniFormat, QSettings::UserScope, "Zirv", "Zirv");
            s.remove("canvas/ribbon_pinned");
            s.sync();
        }
        EXPECT_EQ(e.c->ribbon_pinned(), c.want) << (c.stored ? c.stored : "(none)");
    }
    // The file is written (synced) by the time the ribbon changes.
    e.host.go("markup");
    QString on_disk;
    QObject::connect(e.ribbon(), &hzn::ui::ribbon::Ribbon::collapsed_changed, [&](bool) {
        QFile f(e.settings.file());
        if (f.open(QIODevice::ReadOnly)) on_disk = QString::fromUtf8(f.readAll());
    });
    e.c->set_ribbon_pinned(true);
    EXPECT_TRUE(on_disk.contains("ribbon_pinned=true")) << on_disk.toStdString();
    EXPECT_FALSE(e.ribbon()->collapsed());
}

TEST(DrawingPageRibbon, TransitionsOfTheTemporaryOpening) {
    Env e;
    auto* rb = e.ribbon();
    // Entering the drawing page, not pinned: collapsed, "before" remembered.
    e.host.go("markup");
    EXPECT_TRUE(active(e));
    EXPECT_TRUE(rb->collapsed());
    EXPECT_FALSE(e.markup->pin->isChecked());
    // Ctrl+F1 / "Show ribbon": open for a moment.
    e.host.show_ribbon();
    EXPECT_FALSE(rb->collapsed());
    EXPECT_TRUE(temp(e));
    // A command from the ribbon: collapsed again once it has finished.
    bool open_during = false;
    QObject::connect(e.act("sync_pa"), &QAction::triggered, [&] { open_during = !rb->collapsed(); });
    e.run("sync_pa");
    EXPECT_TRUE(open_during);
    EXPECT_TRUE(rb->collapsed());
    EXPECT_FALSE(temp(e));
    // Opened by hand: also for a moment; the canvas taking the focus closes it.
    rb->set_collapsed(false);
    EXPECT_TRUE(temp(e));
    e.host.collapse_if_temporary();
    EXPECT_TRUE(rb->collapsed());
    // Collapsed by hand while open for a moment: nothing recorded.
    rb->set_collapsed(false);
    rb->set_collapsed(true);
    EXPECT_TRUE(temp(e));
    e.host._collapse_if_temporary();
    EXPECT_FALSE(temp(e));
    EXPECT_TRUE(rb->collapsed());
    // Find opens the ribbon outside the guarded setter: for a moment too.
    e.run("find");
    EXPECT_TRUE(rb->collapsed());
    // Show ribbon with the ribbon already open does nothing.
    rb->set_collapsed(false);
    e.c->_collapse_if_temporary();
    ASSERT_TRUE(rb->collapsed());
    e.c->_set_ribbon(false);
    e.host.show_ribbon();
    EXPECT_FALSE(temp(e));
    // Leaving the page: the ribbon as it was before (open), temp no longer matters.
    e.c->_set_ribbon(true);
    e.host.show_ribbon();
    e.host.go("overview");
    EXPECT_FALSE(active(e));
    EXPECT_FALSE(rb->collapsed());
    // Off the drawing page Show ribbon and commands change nothing.
    rb->set_collapsed(true);
    e.host.show_ribbon();
    EXPECT_TRUE(rb->collapsed());
    rb->set_collapsed(false);
    e.run("find");
    e.run("sync_pa");
    EXPECT_FALSE(rb->collapsed());
    EXPECT_FALSE(e.host._canvas_ribbon.value("programmatic", true));
}

TEST(DrawingPageRibbon, PinningKeepsItOpenAndEnteringShowsTheSetting) {
    Env e;
    auto* rb = e.ribbon();
    e.settings.write("true");
    const QString before = QFile(e.settings.file()).exists() ? e.settings.file() : QString();
    QFileInfo info(e.settings.file());
    const auto modified = info.lastModified();
    rb->set_collapsed(true);   // collapsed before the page
    e.host.go("markup");
    EXPECT_FALSE(rb->collapsed());
    EXPECT_TRUE(e.markup->pin->isChecked());
    EXPECT_EQ(QFileInfo(e.settings.file()).lastModified(), modified);   // nothing written
    // Pinned: commands, the canvas focus and Ctrl+F1 change nothing.
    e.run("sync_pa");
    e.host.collapse_if_temporary();
    e.host.show_ribbon();
    EXPECT_FALSE(rb->collapsed());
    // The pin button switched off: stored, collapsed.
    e.markup->pin->setChecked(false);   // the page connects it to set_ribbon_pinned; here we call it
    e.c->set_ribbon_pinned(false);
    EXPECT_FALSE(e.c->ribbon_pinned());
    EXPECT_TRUE(rb->collapsed());
    // Open for a moment, then pinned: it stays open after commands.
    e.host.show_ribbon();
    EXPECT_TRUE(temp(e));
    e.host.set_ribbon_pinned(true);
    EXPECT_FALSE(temp(e));
    EXPECT_FALSE(rb->collapsed());
    e.run("sync_pa");
    EXPECT_FALSE(rb->collapsed());
    // Leaving the page restores the collapsed ribbon of before.
    e.host.go("worksheet");
    EXPECT_TRUE(rb->collapsed());
    (void)before;
}
