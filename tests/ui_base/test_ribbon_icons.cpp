// Icons by name, colour buttons, the ribbon and the theme.
#include "hzn/ui/icons.h"
#include "hzn/ui/ribbon.h"
#include "hzn/ui/theme.h"

#include <QAbstractAnimation>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QTest>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace icons = hzn::ui::icons;
using namespace hzn::ui::ribbon;

namespace {

TEST(Icons, EveryNameTheCommandsUseHasADrawnIcon) {
    const QStringList names = {
        "bold", "italic", "underline", "subscript", "superscript", "formula", "align_left", "align_center",
        "align_right", "align_justify", "valign_top", "valign_middle", "valign_bottom", "wrap", "clear_format",
        "painter", "new", "template", "open", "demo", "save", "save_as", "calendar", "quit", "undo", "redo", "cut",
        "copy", "paste", "duplicate", "delete", "insert_rows", "up", "down", "find", "clear", "spell", "deviation",
        "whatif", "hazard", "cause", "consequence", "safeguard", "ipl", "recommendation", "rec_register",
        "no_cause", "loc", "lopa", "send", "parking", "matrix", "sidebar", "fullscreen", "node", "team", "session",
        "drawing", "assumption", "panel", "zoom_in", "zoom_out", "columns", "add_column", "ranking", "show", "hide",
        "new_matrix", "library", "json", "qra", "excel", "word", "qa", "overview", "history", "issue", "verify",
        "basis", "markup", "upload", "folder", "lists", "keyboard", "help", "filter", "edit", "highlight",
        "polyline", "rect", "tag", "eraser", "pan", "fit"};
    for (const QString& n : names) {
        SCOPED_TRACE(n.toStdString());
        EXPECT_TRUE(icons::known_names().contains(n));
        QIcon ic = icons::icon(n);
        ASSERT_FALSE(ic.isNull());
        QImage img = ic.pixmap(24, 24).toImage();
        bool painted = false;
        for (int y = 0; y < img.height() && !painted; ++y)
            for (int x = 0; x < img.width() && !painted; ++x) painted = qAlpha(img.pixel(x, y)) > 0;
        EXPECT_TRUE(painted);
    }
    EXPECT_FALSE(icons::icon("no such name").isNull());
}

// What an icon drawn when first used shows is what the icon drawn at once
// shows, at every size and mode a button, menu or list asks for.
static void expect_shows_what_the_drawn_icon_shows(const QIcon& lazy, const QIcon& ref) {
    const QIcon::Mode modes[] = {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected};
    const QSize sizes[] = {{8, 8}, {16, 16}, {18, 18}, {24, 24}, {28, 28}, {32, 32}, {48, 48}, {64, 64}, {40, 28}, {0, 0}};
    EXPECT_FALSE(lazy.isNull());
    for (QIcon::Mode mode : modes) {
        EXPECT_EQ(lazy.availableSizes(mode), ref.availableSizes(mode));
        EXPECT_EQ(lazy.availableSizes(mode, QIcon::On), ref.availableSizes(mode, QIcon::On));
    }
    for (QIcon::Mode mode : modes)
        for (QSize size : sizes) {
            SCOPED_TRACE(QString("%1x%2 mode %3").arg(size.width()).arg(size.height()).arg(int(mode)).toStdString());
            EXPECT_EQ(lazy.actualSize(size, mode), ref.actualSize(size, mode));
            EXPECT_EQ(lazy.pixmap(size, mode).toImage(), ref.pixmap(size, mode).toImage());
        }
    // Painted into a rectangle of another shape, placed by the alignment.
    for (Qt::Alignment align : {Qt::Alignment(Qt::AlignCenter), Qt::AlignLeft | Qt::AlignTop, Qt::AlignRight | Qt::AlignBottom}) {
        QImage a(50, 40, QImage::Format_ARGB32_Premultiplied), b(a.size(), a.format());
        a.fill(Qt::transparent);
        b.fill(Qt::transparent);
        {
            QPainter pa(&a), pb(&b);
            lazy.paint(&pa, QRect(3, 5, 44, 28), align, QIcon::Disabled);
            ref.paint(&pb, QRect(3, 5, 44, 28), align, QIcon::Disabled);
        }
        EXPECT_EQ(a, b);
    }
    // On a screen of twice the density: the pixmap for the device pixels.
    for (QSize size : {QSize(16, 16), QSize(20, 20), QSize(28, 28)}) {
        QImage a(64, 64, QImage::Format_ARGB32_Premultiplied), b(a.size(), a.format());
        a.setDevicePixelRatio(2.0);
        b.setDevicePixelRatio(2.0);
        a.fill(Qt::transparent);
        b.fill(Qt::transparent);
        {
            QPainter pa(&a), pb(&b);
            lazy.paint(&pa, QRect(QPoint(1, 1), size));
            ref.paint(&pb, QRect(QPoint(1, 1), size));
        }
        EXPECT_EQ(a, b);
        EXPECT_EQ(lazy.pixmap(size, 2.0).toImage(), ref.pixmap(size, 2.0).toImage());
    }
}

// An icon is drawn when first used; what it shows is what the icon drawn at
// once shows.
TEST(Icons, DrawnWhenFirstUsedShowsWhatTheIconDrawnAtOnceShows) {
    // Plain shapes, letters (bold text), characters from a fallback font, a
    // name without a glyph of its own.
    for (const char* n : {"save", "undo", "bold", "subscript", "formula", "cut", "spell", "no such name"}) {
        SCOPED_TRACE(n);
        expect_shows_what_the_drawn_icon_shows(icons::icon(n), icons::drawn_icon(n));
    }
    // Copies share the one drawing: the same pixmap, not another drawn again.
    const QIcon first = icons::icon("paste");
    const QIcon again = icons::icon("paste");
    EXPECT_EQ(first.pixmap(24, 24).cacheKey(), again.pixmap(24, 24).cacheKey());
}

// The colour buttons' icons are drawn at the size shown, when first shown:
// what they show is what the icon of its three pixmaps drawn at once shows,
// for both kinds, a colour and a text that is no colour.
TEST(Icons, ColourIconDrawnWhenFirstUsedShowsWhatTheIconDrawnAtOnceShows) {
    for (const char* kind : {"text", "fill"})
        for (const char* colour : {"#b91c1c", "#fff2cc", "not a colour"}) {
            SCOPED_TRACE(std::string(kind) + " " + colour);
            const QIcon lazy = icons::color_icon(kind, colour);
            EXPECT_FALSE(lazy.isNull());
            expect_shows_what_the_drawn_icon_shows(lazy, icons::drawn_color_icon(kind, colour));
        }
}

// A letter icon's letters are drawn from one font size scaled to the size
// the icon needs: they stand where, and as large as, the letters drawn in a
// font of that size stand, to half a pixel (the font's hinting rounds its
// own sizes to whole pixels), the box's outline and fill being the same.
TEST(Icons, LettersScaledFromOneSizeMatchLettersDrawnAtTheirOwnSize) {
    for (int s : {16, 20, 24, 32, 48}) {
        QPixmap own(s, s);
        own.fill(Qt::transparent);
        {
            QPainter p(&own);
            p.setRenderHint(QPainter::Antialiasing);
            const QColor c("#4b5563");
            const QRectF box(s * 0.12, s * 0.12, s * 0.76, s * 0.76);
            p.setPen(QPen(c, std::max(1.5, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(QColor(c.red(), c.green(), c.blue(), 28));
            p.drawRoundedRect(box, s * 0.12, s * 0.12);
            QFont f = p.font();
            f.setBold(true);
            f.setPixelSize(std::max(6, int(box.height() * 0.72)));
            p.setFont(f);
            p.drawText(box, Qt::AlignCenter, QStringLiteral("B"));
        }
        const QImage want = own.toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage got = icons::icon("bold").pixmap(s, s).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(got.size(), want.size());
        // Ink: how far a pixel is from the box's own pale fill, weighted by place.
        auto ink = [](const QImage& img, double& cx, double& cy) {
            double sum = 0, sx = 0, sy = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const double w = qAlpha(img.pixel(x, y)) > 100 ? qAlpha(img.pixel(x, y)) / 255.0 : 0;
                    sum += w;
                    sx += w * x;
                    sy += w * y;
                }
            cx = sx / sum;
            cy = sy / sum;
            return sum;
        };
        double wx = 0, wy = 0, gx = 0, gy = 0;
        const double want_ink = ink(want, wx, wy), got_ink = ink(got, gx, gy);
        EXPECT_NEAR(got_ink, want_ink, want_ink * 0.08) << s << " px";
        EXPECT_NEAR(gx, wx, 0.5) << s << " px";
        EXPECT_NEAR(gy, wy, 0.5) << s << " px";
        int far = 0;
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x)
                far += std::abs(qAlpha(got.pixel(x, y)) - qAlpha(want.pixel(x, y))) > 160;
        EXPECT_LE(far, s * s / 25) << s << " px";
    }
}

TEST(Icons, ColourIconShowsTheColourAndIgnoresAnInvalidOne) {
    QImage img = icons::color_icon("fill", "#ff0000").pixmap(32, 32).toImage();
    EXPECT_EQ(QColor(img.pixel(16, 28)).name(), "#ff0000");
    QImage text = icons::color_icon("text", "#0000ff").pixmap(32, 32).toImage();
    EXPECT_EQ(QColor(text.pixel(16, 28)).name(), "#0000ff");
    QImage bad = icons::color_icon("text", "red; background:url(x)").pixmap(32, 32).toImage();
    EXPECT_NE(QColor(bad.pixel(16, 28)).name(), "#ff0000");
}

TEST(Ribbon, ButtonsFollowTheirActionsForTheWindowsLife) {
    QMenu file("File");
    QAction save("Save"), undo("Undo"), grid("Gridlines"), columns("Columns");
    grid.setCheckable(true);
    QMenu col_menu;
    columns.setMenu(&col_menu);
    Ribbon r(&file, {&save, &undo});
    auto* home = r.page("Home");
    auto* view = r.page("P&&IDs");
    EXPECT_EQ(r.tabs()->count(), 2);
    EXPECT_EQ(r.tabs()->tabText(1), "P&&IDs");
    auto* g = home->group("Show");
    QToolButton* big = g->big(&grid);
    QToolButton* small = g->small(&columns);
    view->group("Edit")->row({&undo, static_cast<QWidget*>(new QToolButton)});

    grid.setChecked(true);
    EXPECT_TRUE(big->isChecked());
    grid.setEnabled(false);
    EXPECT_FALSE(big->isEnabled());
    grid.setIconText("Grid");
    EXPECT_EQ(big->text(), "Grid");
    grid.setToolTip("Show the gridlines");
    EXPECT_EQ(big->toolTip(), "Show the gridlines");
    EXPECT_EQ(small->defaultAction()->menu(), &col_menu);
    EXPECT_EQ(small->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(r.file_button()->menu(), &file);
}

// A filter box given its clear button with the icon read when first shown
// looks and behaves as one given it at once: with the program's look and
// with the platform's plain style, empty and with text.
TEST(Ribbon, FilterBoxClearButtonIsTheStylesOwn) {
    const QString platform = qApp->style()->name();
    for (const bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "the program's look" : "the plain style");
        if (themed)
            hzn::ui::theme::apply(*qApp);
        else
            qApp->setStyle(new QProxyStyle);
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* lazy = new QLineEdit;
        auto* ref = new QLineEdit;
        for (QLineEdit* box : {lazy, ref}) {
            box->setPlaceholderText("Filter rows…");
            box->addAction(icons::icon("filter"), QLineEdit::LeadingPosition);
            box->setFocusPolicy(Qt::NoFocus);
            box->setFixedSize(220, 28);
            row->addWidget(box);
        }
        enable_clear_button(lazy);
        ref->setClearButtonEnabled(true);
        EXPECT_TRUE(lazy->isClearButtonEnabled());
        EXPECT_FALSE(lazy->testAttribute(Qt::WA_SetStyle));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        // Both in one window, neither with the focus, after the clear button
        // has faded in or out (its fade is an animation of the button).
        auto fading = [](QLineEdit* box) {
            for (auto* a : box->findChildren<QAbstractAnimation*>())
                if (a->state() == QAbstractAnimation::Running) return true;
            return false;
        };
        auto same = [&] {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !fading(lazy) && !fading(ref); }, 5000)) << "still fading";
            return lazy->grab().toImage() == ref->grab().toImage();
        };
        EXPECT_TRUE(same()) << "empty";
        lazy->setText("pump");
        ref->setText("pump");
        EXPECT_TRUE(same()) << "with text";
        auto clear_icon = [](QLineEdit* box) {
            auto* a = box->findChild<QAction*>("_q_qlineeditclearaction");
            return a ? a->icon().pixmap(16, 16).toImage() : QImage();
        };
        EXPECT_FALSE(clear_icon(lazy).isNull());
        EXPECT_EQ(clear_icon(lazy), clear_icon(ref));

        // The button clears the box.
        QToolButton* clear = nullptr;
        for (auto* b : lazy->findChildren<QToolButton*>())
            if (b->isVisible() && b->defaultAction() && b->defaultAction()->objectName() == "_q_qlineeditclearaction")
                clear = b;
        ASSERT_NE(clear, nullptr);
        clear->click();
        EXPECT_TRUE(lazy->text().isEmpty());
        // Right to left, the icon of that direction.
        for (QLineEdit* box : {lazy, ref}) {
            box->setLayoutDirection(Qt::RightToLeft);
            box->setText("pump");
        }
        EXPECT_TRUE(same()) << "right to left";
        window.close();
    }
    qApp->setStyle(platform);
}

TEST(Ribbon, CollapsedChangedIsEmittedBeforeSetCollapsedReturns) {
    QMenu file;
    Ribbon r(&file, {});
    r.page("Home");
    QList<bool> seen;
    bool inside = false;
    QObject::connect(&r, &Ribbon::collapsed_changed, [&](bool c) {
        seen << c;
        inside = true;
    });
    r.set_collapsed(true);
    EXPECT_TRUE(inside);
    EXPECT_TRUE(r.collapsed());
    r.set_collapsed(true);   // no change: no signal
    r.collapse_button()->click();
    EXPECT_FALSE(r.collapsed());
    EXPECT_EQ(seen, QList<bool>({true, false}));
}

// A page given a fill is made once, by whichever comes first: its tab shown
// or its groups asked for; the first page at once; page_built names each
// page made after the ribbon was built, once.
TEST(Ribbon, APageIsMadeOnceWhenFirstShownOrAskedFor) {
    enum class Ask { Tab, Groups };
    for (const Ask ask : {Ask::Tab, Ask::Groups}) {
        QMenu file;
        QAction act("Go");
        Ribbon r(&file, {});
        QList<int> fills;
        auto fill = [&](int n) {
            return [&fills, &act, n](RibbonPage* p) {
                fills << n;
                p->group(QStringLiteral("G%1").arg(n))->big(&act);
            };
        };
        QList<RibbonPage*> built;
        QObject::connect(&r, &Ribbon::page_built, [&](RibbonPage* p) { built << p; });
        RibbonPage* first = r.page("One", fill(0));
        EXPECT_EQ(fills, QList<int>({0})) << "the page shown first is made at once";
        RibbonPage* second = r.page("Two", fill(1));
        RibbonPage* third = r.page("Three", fill(2));
        EXPECT_TRUE(first->built());
        EXPECT_FALSE(second->built());
        EXPECT_TRUE(second->findChildren<QToolButton*>().isEmpty());
        built.clear();

        switch (ask) {
        case Ask::Tab: r.tabs()->setCurrentIndex(1); break;
        case Ask::Groups: EXPECT_EQ(second->groups().size(), 1); break;
        }
        EXPECT_TRUE(second->built());
        EXPECT_EQ(second->findChildren<QToolButton*>().size(), 1);
        EXPECT_FALSE(third->built());
        EXPECT_EQ(built.value(0), second);

        // Asked again in every way: nothing is made twice.
        r.tabs()->setCurrentIndex(0);
        r.tabs()->setCurrentIndex(1);
        (void)second->groups();
        r.tabs()->setCurrentIndex(2);
        r.tabs()->setCurrentIndex(1);
        (void)third->groups();
        EXPECT_EQ(fills, QList<int>({0, 1, 2})) << int(ask);
        EXPECT_EQ(built, QList<RibbonPage*>({second, third})) << int(ask);
        EXPECT_EQ(second->groups().size(), 1);
        EXPECT_EQ(second->groups().front()->title(), "G1");
    }
}

// A page made while it is being shown shows its buttons, as one made before.
TEST(Ribbon, APageMadeWhenItsTabIsClickedShowsItsButtons) {
    QMenu file;
    QAction act("Go");
    Ribbon r(&file, {});
    r.page("One");
    r.page("Two", [&act](RibbonPage* p) { p->group("G")->big(&act); });
    r.resize(400, 140);
    r.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&r));
    QTest::mouseClick(r.tabs(), Qt::LeftButton, Qt::NoModifier, r.tabs()->tabRect(1).center());
    QApplication::processEvents();
    const auto buttons = r.pages()[1]->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_TRUE(buttons.front()->isVisible());
    EXPECT_GT(buttons.front()->width(), 0);
}

// Pages made later stay out of the window, unstyled, until they are made;
// made in any order, each tab still shows its own page; a widget put on a
// page before it is made is on it once shown, and a page never made goes
// with the ribbon, with what was put on it.
TEST(Ribbon, PagesMadeLaterKeepTheirTabsAndWhatWasPutOnThem) {
    QMenu file;
    QAction a1("One thing"), a2("Two thing"), a3("Three thing");
    QWidget window;
    auto* lay = new QVBoxLayout(&window);
    auto* r = new Ribbon(&file, {}, {}, &window);
    lay->addWidget(r);
    r->page("One", [&a1](RibbonPage* p) { p->group("G1")->big(&a1); });
    RibbonPage* two = r->page("Two", [&a2](RibbonPage* p) { p->group("G2")->big(&a2); });
    auto* picker = new QComboBox;
    picker->addItem("kept");
    picker->setParent(two);   // as the window's session picker
    QPointer<QComboBox> kept_picker = picker;
    RibbonPage* three = r->page("Three", [&a3](RibbonPage* p) { p->group("G3")->big(&a3); });
    RibbonPage* four = r->page("Four", [](RibbonPage* p) { p->group("G4"); });
    QPointer<RibbonPage> never = four;
    window.resize(700, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    for (RibbonPage* p : {two, three}) {
        EXPECT_FALSE(r->isAncestorOf(p));
        EXPECT_FALSE(p->testAttribute(Qt::WA_WState_Polished)) << p->title().toStdString();
    }
    EXPECT_FALSE(picker->testAttribute(Qt::WA_WState_Polished));
    EXPECT_TRUE(two->isAncestorOf(picker));

    auto shown_button = [&]() -> QString {
        for (auto* b : r->findChildren<QToolButton*>())
            if (b->isVisible() && b->objectName() == "ribbonBig") return b->text();
        return QString();
    };
    (void)three->groups();   // made out of order, before its tab is chosen
    EXPECT_TRUE(three->built());
    for (int tab : {2, 1, 0, 2, 1}) {
        r->tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
        EXPECT_EQ(shown_button(), QStringList({"One thing", "Two thing", "Three thing"})[tab]) << tab;
    }
    EXPECT_TRUE(r->isAncestorOf(two) && r->isAncestorOf(three));
    EXPECT_TRUE(picker->isVisible());
    EXPECT_TRUE(r->isAncestorOf(picker));
    EXPECT_FALSE(four->built());
    window.hide();
    delete r;
    EXPECT_TRUE(never.isNull());
    EXPECT_TRUE(kept_picker.isNull());   // the picker went with its page
}

TEST(Theme, ColoursAreHashAndSixHexDigits) {
    namespace theme = hzn::ui::theme;
    for (const char* c : {theme::ACCENT, theme::BORDER, theme::HEADER, theme::MUTED, theme::TEXT, theme::PANEL,
                          theme::GAP, theme::CHECK, theme::NOTE}) {
        QString s(c);
        EXPECT_EQ(s.size(), 7);
        EXPECT_TRUE(QColor::isValidColorName(s));
    }
}

}  // namespace
