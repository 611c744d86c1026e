// The program's look comes from a style over the platform's own, with no
// style sheet on the application: it must size and draw the named widgets as
// the style sheet the program used to install did.  Each test builds the same
// widgets once under that style sheet and once under the program's style.
#include "hzn/ui/icons.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/ribbon.h"
#include "hzn/ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

namespace {

namespace theme = hzn::ui::theme;
namespace ribbon = hzn::ui::ribbon;

// The style sheet the program installed on the whole application before it
// had its own style: the reference the style is held to.
QString reference_sheet() {
    const QString accent(theme::ACCENT), border(theme::BORDER), header(theme::HEADER), muted(theme::MUTED),
        text(theme::TEXT), panel(theme::PANEL);
    // The arg() call at the end fills the markers by position: %1 accent, %2 border, %3 header, %4
    // muted, %5 text, %6 panel. Changing the order of its arguments recolours the rules without
    // any error.
    return QStringLiteral(
               "QLabel#title { font-size: 15pt; font-weight: 600; color: %5; }\n"
               "QLabel#muted { color: %4; }\n"
               "QPushButton#primary, QToolButton#primary { background: %1; color: white; border: 1px solid %1;"
               " border-radius: 3px; padding: 4px 12px; font-weight: 600; }\n"
               "QPushButton#primary:disabled, QToolButton#primary:disabled { background: %2; border-color: %2; }\n"
               "QWidget#ribbon { background: %6; border-bottom: 1px solid %2; }\n"
               "QLabel#ribbonGroupTitle { color: %4; font-size: 8pt; }\n"
               "QFrame#ribbonSeparator { color: %2; }\n"
               "QToolButton#ribbonBig, QToolButton#ribbonSmall, QToolButton#ribbonQuick { border: 1px solid transparent;"
               " border-radius: 3px; padding: 2px; background: transparent; }\n"
               "QToolButton#ribbonBig:hover, QToolButton#ribbonSmall:hover, QToolButton#ribbonQuick:hover {"
               " border-color: %2; background: %3; }\n"
               "QToolButton#ribbonBig:checked, QToolButton#ribbonSmall:checked { background: %3; border-color: %1; }\n"
               "QToolButton#ribbonBig[popupMode=\"1\"], QToolButton#ribbonSmall[popupMode=\"1\"] { padding-right: 14px; }\n"
               "QToolButton#ribbonBig::menu-button, QToolButton#ribbonSmall::menu-button { border: none;"
               " background: transparent; width: 12px; }\n"
               "QToolButton#ribbonFile { background: %1; color: white; border: none; padding: 4px 14px;"
               " font-weight: 600; }\n"
               "QTreeWidget#projectTree { background: %6; border: none; border-right: 1px solid %2; }\n"
               "QHeaderView::section { background: %3; border: 1px solid %2; padding: 3px; }\n")
        .arg(accent, border, header, muted, text, panel);
}

// The values also serve as indices: the tests keep their results in seen[2], with sheet at 0 and
// style at 1, so the order matters.
enum class Look { sheet, style };

// Puts the application under one look.
void use(Look l) {
    if (l == Look::sheet) {
        // The old sheet goes first, so that the base style is not exchanged beneath a sheet that
        // is still active. The reference sheet is then laid over the new base.
        qApp->setStyleSheet(QString());
        // A QProxyStyle made without a base style draws with the platform's default. The
        // application takes ownership of it.
        qApp->setStyle(new QProxyStyle);   // the platform's style, as the sheet was drawn over
        qApp->setStyleSheet(reference_sheet());
    } else {
        // Nothing is cleared here beforehand: theme::apply has to remove a sheet left by the other
        // look, which ApplyInstallsOneStyleAndNoStyleSheet checks by itself.
        theme::apply(*qApp);
    }
}

// One of each kind of widget the look styles, in a window laid out as the
// program lays them out.
struct Scene {
    // Members are destroyed in reverse order, so the window and the widgets in it go before the
    // actions and menus they refer to. Keep the menus and actions declared above window.
    QMenu file_menu;
    QMenu column_menu;
    QAction paste{ribbon::shown_text("Paste")}, grid{"Gridlines"}, columns{"Columns"}, add{"Add row"},
        undo{"Undo"}, save{"Save"}, wide{"Insert a cause below"};
    std::unique_ptr<QWidget> window;
    // The pointers from here on own nothing: the widgets belong to window through its layouts and
    // their parents, and end with it.
    ribbon::Ribbon* strip = nullptr;
    QToolButton *big = nullptr, *checked = nullptr, *small = nullptr, *popup_small = nullptr, *popup_big = nullptr,
                *quick = nullptr;
    QPushButton *primary = nullptr, *primary_off = nullptr, *plain = nullptr;
    QToolButton* primary_tool = nullptr;
    QLabel *title = nullptr, *muted = nullptr, *caption = nullptr;
    QTableWidget* table = nullptr;
    QTreeWidget* tree = nullptr;

    // Actions get their icons, check state and menus before the ribbon makes buttons from them.
    // Showing the window comes last, so that what the tests measure and grab has been styled and
    // laid out. Call use() before building a Scene, so that its widgets are first styled under the
    // look being tested.
    Scene() {
        file_menu.addAction("Open…");
        column_menu.addAction("Hide column");
        paste.setIcon(hzn::ui::icons::icon("paste"));
        grid.setIcon(hzn::ui::icons::icon("grid"));
        grid.setCheckable(true);
        grid.setChecked(true);
        columns.setIcon(hzn::ui::icons::icon("columns"));
        columns.setMenu(&column_menu);
        add.setIcon(hzn::ui::icons::icon("add"));
        wide.setIcon(hzn::ui::icons::icon("add"));
        wide.setMenu(&column_menu);
        undo.setIcon(hzn::ui::icons::icon("undo"));
        save.setIcon(hzn::ui::icons::icon("save"));

        window = std::make_unique<QWidget>();
        auto* v = new QVBoxLayout(window.get());
        strip = new ribbon::Ribbon(&file_menu, {&save}, {&undo});
        v->addWidget(strip);
        auto* home = strip->page("Home");
        auto* g = home->group("Edit");
        big = g->big(&paste);
        checked = g->big(&grid);
        popup_big = g->big(&wide);
        small = g->small(&add);
        popup_small = g->small(&columns);
        home->group("History")->big(&undo);   // after a separator
        strip->page("View")->group("Show")->big(&grid);
        // value(0) gives null when the list is empty, and sizes() uses the pointer unchecked, so
        // the ribbon must go on making quick buttons under this object name.
        quick = strip->findChildren<QToolButton*>("ribbonQuick").value(0);

        auto* row = new QHBoxLayout;
        primary = new QPushButton("Add member");
        // The object name is what the sheet's #primary rules match. It is set before the window is
        // shown, hence before the button is first polished for display.
        primary->setObjectName("primary");
        primary_off = new QPushButton("Remove");
        primary_off->setObjectName("primary");
        primary_off->setEnabled(false);
        // Has no object name, so none of the sheet's button rules applies to it; it shows whether
        // unnamed buttons keep the platform's look.
        plain = new QPushButton("Close");
        primary_tool = new QToolButton;
        primary_tool->setObjectName("primary");
        primary_tool->setText("Apply");
        for (QWidget* w : {static_cast<QWidget*>(primary), static_cast<QWidget*>(primary_off),
                           static_cast<QWidget*>(plain), static_cast<QWidget*>(primary_tool)})
            row->addWidget(w);
        v->addLayout(row);
        title = new QLabel("Team and sessions");
        title->setObjectName("title");
        muted = new QLabel("No session recorded yet.");
        muted->setObjectName("muted");
        v->addWidget(title);
        v->addWidget(muted);
        caption = strip->findChild<QLabel*>("ribbonGroupTitle");

        table = new QTableWidget(3, 3);
        table->setHorizontalHeaderLabels({"Ref", "Cause", "Consequence"});
        table->horizontalHeader()->setSortIndicatorShown(true);
        table->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
        v->addWidget(table);
        tree = new QTreeWidget;
        tree->setObjectName("projectTree");
        tree->setHeaderHidden(true);
        new QTreeWidgetItem(tree, QStringList{"Study"});
        v->addWidget(tree);
        // The size is the same for both looks, because the ribbon's picture and the project tree's
        // viewport depend on the space the layout hands out.
        window->resize(900, 700);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Nearly all entries are size hints, which come from style and contents and not from the space
    // the window has. Two differ: the header section packs two width hints into one QSize, column
    // 1 with the sort arrow as its width and column 0 without it as its height; and the tree
    // viewport is a real geometry, which shows the room taken by the tree's border.
    std::map<std::string, QSize> sizes() const {
        return {
            {"ribbon big button", big->sizeHint()},
            {"ribbon big button, checked", checked->sizeHint()},
            {"ribbon big button with a menu", popup_big->sizeHint()},
            {"ribbon small button", small->sizeHint()},
            {"ribbon small button with a menu", popup_small->sizeHint()},
            {"ribbon quick button", quick->sizeHint()},
            {"File button", strip->file_button()->sizeHint()},
            {"collapse button", strip->collapse_button()->sizeHint()},
            {"ribbon", strip->sizeHint()},
            {"ribbon group caption", caption->sizeHint()},
            {"primary push button", primary->sizeHint()},
            {"primary push button, disabled", primary_off->sizeHint()},
            {"plain push button", plain->sizeHint()},
            {"primary tool button", primary_tool->sizeHint()},
            {"title", title->sizeHint()},
            {"muted", muted->sizeHint()},
            {"header", table->horizontalHeader()->sizeHint()},
            {"header section", QSize(table->horizontalHeader()->sectionSizeHint(1),
                                     table->horizontalHeader()->sectionSizeHint(0))},
            {"row header", table->verticalHeader()->sizeHint()},
            {"project tree viewport", tree->viewport()->geometry().size()},
        };
    }
};

// The suite leaves the application with the platform's style it found.
class ThemeStyle : public ::testing::Test {
protected:
    // Keeps the style's name and not its pointer, because the application owns its style and may
    // delete it when another is set.
    static void SetUpTestSuite() { platform() = qApp->style()->name(); }
    static void TearDownTestSuite() {
        qApp->setStyleSheet(QString());
        qApp->setStyle(platform());
    }
    static QString& platform() {
        static QString key;
        return key;
    }
};

TEST_F(ThemeStyle, SizesAreTheStyleSheets) {
    std::map<std::string, QSize> seen[2];
    for (Look l : {Look::sheet, Look::style}) {
        use(l);
        Scene s;
        seen[int(l)] = s.sizes();
    }
    for (const auto& [what, size] : seen[0]) {
        const QSize now = seen[1].at(what);
        EXPECT_EQ(now, size) << what << ": " << now.width() << "x" << now.height() << " against "
                             << size.width() << "x" << size.height();
    }
}

// What a widget looks like as a picture, in one state.
using Shot = std::function<QImage(Scene&)>;

// One pixel format for the pictures, so that differing() and the colour checks compare plain ARGB
// values, alpha included.
QImage grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Sets the attribute that QWidget::underMouse() reads, so the widget is drawn hovered without
// moving a real pointer. It is cleared after the picture, because later shots of the same scene
// expect the widget at rest.
QImage hovered(QWidget* w) {
    w->setAttribute(Qt::WA_UnderMouse, true);
    QImage img = grab(w);
    w->setAttribute(Qt::WA_UnderMouse, false);
    return img;
}

// How many pixels of two pictures of one size differ.
int differing(const QImage& a, const QImage& b) {
    // The bounds come from a alone, so the caller must first make sure that the sizes agree. Each
    // comparison adds 0 or 1: two pictures of 40 by 20 pixels that differ in one corner pixel give
    // 1.
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Each picture under the program's style is the style sheet's, pixel for
// pixel, the anti-aliased rounded corners and the menu arrows included.
TEST_F(ThemeStyle, PicturesAreTheStyleSheets) {
    // A shot's index is what pairs its two pictures, so the same list runs in the same order under
    // both looks. The shots share one scene, so a shot that changes a widget must put it back.
    const std::vector<std::pair<const char*, Shot>> shots = {
        {"big button", [](Scene& s) { return grab(s.big); }},
        {"big button hovered", [](Scene& s) { return hovered(s.big); }},
        {"big button checked", [](Scene& s) { return grab(s.checked); }},
        {"big button checked and hovered", [](Scene& s) { return hovered(s.checked); }},
        {"big button with a menu", [](Scene& s) { return hovered(s.popup_big); }},
        {"small button hovered", [](Scene& s) { return hovered(s.small); }},
        {"small button with a menu", [](Scene& s) { return grab(s.popup_small); }},
        {"small button with a menu hovered", [](Scene& s) { return hovered(s.popup_small); }},
        {"quick button hovered", [](Scene& s) { return hovered(s.quick); }},
        {"File button", [](Scene& s) { return grab(s.strip->file_button()); }},
        {"ribbon", [](Scene& s) { return grab(s.strip); }},
        {"primary", [](Scene& s) { return grab(s.primary); }},
        {"primary disabled", [](Scene& s) { return grab(s.primary_off); }},
        {"primary tool button", [](Scene& s) { return grab(s.primary_tool); }},
        {"plain push button", [](Scene& s) { return grab(s.plain); }},
        {"title", [](Scene& s) { return grab(s.title); }},
        {"muted", [](Scene& s) { return grab(s.muted); }},
        {"table with its headers", [](Scene& s) { return grab(s.table); }},
        {"project tree", [](Scene& s) { return grab(s.tree); }},
        // On the window, where a rounded corner blends with what is behind it.
        {"primary on its window",
         [](Scene& s) { return grab(s.window.get()).copy(s.primary->geometry().adjusted(-2, -2, 2, 2)); }},
        {"hovered button on the ribbon",
         [](Scene& s) {
             // hovered() would grab the button by itself. Here the whole window is grabbed while
             // the button is hovered, so its edge is drawn over the ribbon behind it.
             s.small->setAttribute(Qt::WA_UnderMouse, true);
             QImage img = grab(s.window.get());
             s.small->setAttribute(Qt::WA_UnderMouse, false);
             return img;
         }},
    };
    std::vector<QImage> seen[2];
    for (Look l : {Look::sheet, Look::style}) {
        use(l);
        Scene s;
        for (const auto& shot : shots) seen[int(l)].push_back(shot.second(s));
    }
    for (size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(shots[i].first);
        // Must hold before differing() runs, as that reads the second picture within the first
        // one's bounds. A size mismatch ends the whole test, while a pixel difference lets the
        // remaining shots go on.
        ASSERT_EQ(seen[1][i].size(), seen[0][i].size());
        EXPECT_EQ(differing(seen[0][i], seen[1][i]), 0);
    }
}

// The colours themselves, under the program's style alone.
TEST_F(ThemeStyle, ButtonsAreFilledAndEdgedInTheThemesColours) {
    use(Look::style);
    Scene s;
    // fromRgba keeps the alpha. The QColor constructor that takes a QRgb drops it, and the resting
    // ribbon button, expected to be transparent, would then be read as opaque.
    auto at = [](const QImage& img, int x, int y) { return QColor::fromRgba(img.pixel(x, y)); };
    struct Case {
        const char* what;
        QImage img;
        QColor fill, edge;
    };
    const std::vector<Case> cases = {
        {"ribbon button at rest", grab(s.big), QColor(Qt::transparent), QColor(Qt::transparent)},
        {"ribbon button hovered", hovered(s.big), QColor(theme::HEADER), QColor(theme::BORDER)},
        {"ribbon button checked", grab(s.checked), QColor(theme::HEADER), QColor(theme::ACCENT)},
        {"ribbon button checked and hovered", hovered(s.checked), QColor(theme::HEADER), QColor(theme::ACCENT)},
        {"quick button hovered", hovered(s.quick), QColor(theme::HEADER), QColor(theme::BORDER)},
        {"primary", grab(s.primary), QColor(theme::ACCENT), QColor(theme::ACCENT)},
        {"primary disabled", grab(s.primary_off), QColor(theme::BORDER), QColor(theme::BORDER)},
        {"primary tool button", grab(s.primary_tool), QColor(theme::ACCENT), QColor(theme::ACCENT)},
        {"File button", grab(s.strip->file_button()), QColor(theme::ACCENT), QColor(theme::ACCENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Points halfway along a side stay clear of the rounded corners, where the edge colour is
        // blended. On a button of 80 by 24 the edge points are (40, 0), (0, 12) and (40, 23).
        const int w = c.img.width(), h = c.img.height();
        EXPECT_EQ(at(c.img, w / 2, 0), c.edge);              // top edge
        EXPECT_EQ(at(c.img, 0, h / 2), c.edge);              // left edge
        EXPECT_EQ(at(c.img, w / 2, h - 1), c.edge);          // bottom edge
        // The ribbon buttons have a border of 1 pixel at x = 0 and 2 pixels of padding at x = 1
        // and 2, so column 2 is past the border and still before the icon or text. The other
        // buttons have more padding.
        EXPECT_EQ(at(c.img, 2, h / 2), c.fill);              // inside the border, in the padding
    }
    // The table's header sections: HEADER inside a BORDER line.
    const QImage header = s.table->horizontalHeader()->grab().toImage();
    // A section has a line of 1 pixel and 3 pixels of padding: x = 2 lies in the padding, x = 0 on
    // the left line and y = 0 on the top line.
    EXPECT_EQ(at(header, 2, header.height() / 2), QColor(theme::HEADER));
    EXPECT_EQ(at(header, 0, header.height() / 2), QColor(theme::BORDER));
    EXPECT_EQ(at(header, 5, 0), QColor(theme::BORDER));
    // The ribbon's panel and its bottom line, the project tree and its right edge.
    const QImage strip = grab(s.strip);
    EXPECT_EQ(at(strip, strip.width() - 2, strip.height() - 2), QColor(theme::PANEL));
    EXPECT_EQ(at(strip, strip.width() - 2, strip.height() - 1), QColor(theme::BORDER));
    const QImage tree = grab(s.tree);
    // Five pixels in from the lower right corner is clear of the single item at the top and of the
    // one-pixel line at the right.
    EXPECT_EQ(at(tree, tree.width() - 5, tree.height() - 5), QColor(theme::PANEL));
    EXPECT_EQ(at(tree, tree.width() - 1, tree.height() - 5), QColor(theme::BORDER));
}

// The labels' fonts and colours and the buttons' text colours, as the style
// sheet set them.
TEST_F(ThemeStyle, FontsAndColoursAreTheStyleSheets) {
    // The members are filled by position in the assignment below, and the two groups run in
    // different orders: muted is the last font but the second colour. A swap within a group still
    // compiles.
    struct Seen {
        QFont title, caption, primary, file, muted;
        QColor title_c, muted_c, caption_c, primary_c, file_c, separator_c;
    } seen[2];
    for (Look l : {Look::sheet, Look::style}) {
        use(l);
        Scene s;
        // May be null; the separator's colour is then an invalid QColor, which the comparison with
        // BORDER below rejects.
        auto* sep = s.strip->findChild<QFrame*>("ribbonSeparator");
        Seen& v = seen[int(l)];
        v = {s.title->font(), s.caption->font(), s.primary->font(), s.strip->file_button()->font(), s.muted->font(),
             s.title->palette().color(QPalette::WindowText), s.muted->palette().color(QPalette::WindowText),
             s.caption->palette().color(QPalette::WindowText), s.primary->palette().color(QPalette::ButtonText),
             s.strip->file_button()->palette().color(QPalette::ButtonText),
             sep ? sep->palette().color(QPalette::WindowText) : QColor()};
    }
    const Seen &was = seen[0], &now = seen[1];
    EXPECT_EQ(now.title.pointSizeF(), 15);
    EXPECT_EQ(now.title.weight(), QFont::DemiBold);
    EXPECT_EQ(now.caption.pointSizeF(), 8);
    EXPECT_EQ(now.primary.weight(), QFont::DemiBold);
    EXPECT_EQ(now.file.weight(), QFont::DemiBold);
    for (auto [a, b, what] : {std::tuple{was.title, now.title, "title"}, {was.caption, now.caption, "caption"},
                              {was.primary, now.primary, "primary"}, {was.file, now.file, "File"},
                              {was.muted, now.muted, "muted"}}) {
        // Size, weight and family are compared one by one, so other font attributes may differ
        // between the looks without failing here.
        EXPECT_EQ(a.pointSizeF(), b.pointSizeF()) << what;
        EXPECT_EQ(a.weight(), b.weight()) << what;
        EXPECT_EQ(a.family(), b.family()) << what;
    }
    EXPECT_EQ(now.title_c, QColor(theme::TEXT));
    EXPECT_EQ(now.muted_c, QColor(theme::MUTED));
    EXPECT_EQ(now.caption_c, QColor(theme::MUTED));
    EXPECT_EQ(now.primary_c, QColor(Qt::white));
    EXPECT_EQ(now.file_c, QColor(Qt::white));
    EXPECT_EQ(now.separator_c, QColor(theme::BORDER));
    // The style's colours are already held to the theme's above, so a failure here alone points to
    // the sheet's side.
    EXPECT_EQ(was.title_c, now.title_c);
    EXPECT_EQ(was.muted_c, now.muted_c);
    EXPECT_EQ(was.caption_c, now.caption_c);
    EXPECT_EQ(was.primary_c, now.primary_c);
    EXPECT_EQ(was.file_c, now.file_c);
    EXPECT_EQ(was.separator_c, now.separator_c);
}

// The look puts no style sheet on the application, and applying it again
// keeps the one style.
TEST_F(ThemeStyle, ApplyInstallsOneStyleAndNoStyleSheet) {
    // Starting from the sheet gives apply() something to remove; otherwise the empty style sheet
    // checked below would prove little.
    use(Look::sheet);
    theme::apply(*qApp);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    QStyle* style = qApp->style();
    theme::apply(*qApp);
    EXPECT_EQ(qApp->style(), style);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    // A widget of no name is drawn as by the platform's style.
    QPushButton plain("Close");
    plain.ensurePolished();
    EXPECT_FALSE(plain.testAttribute(Qt::WA_StyleSheet));
}

// Every named widget of the window had its name when it was first styled:
// each one polished so far carries its name's font and colours.
TEST_F(ThemeStyle, TheWindowsNamedWidgetsHadTheirNamesWhenStyled) {
    // The style must be in force before the window is built, since a widget is styled by its
    // object name when it is first polished and a name given later would come too late.
    use(Look::style);
    hzn::ui::main_window::MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Going to a page brings it on screen, and the short wait afterwards runs the event loop, so
    // that pending layout and polishing can be done before the widgets are read.
    for (const char* key : {"overview", "team", "recs", "safeguards", "worksheet", "nodes", "lopa"}) w.go(key);
    QTest::qWait(50);
    int checked = 0;
    for (QWidget* c : w.findChildren<QWidget*>()) {
        // A widget that has not been polished has not been through the style yet, so it would fail
        // the checks below whatever its name is.
        if (!c->testAttribute(Qt::WA_WState_Polished)) continue;
        const QString n = c->objectName();
        SCOPED_TRACE(n.toStdString() + " " + c->metaObject()->className());
        if (qobject_cast<QLabel*>(c)) {
            if (n == "title") {
                EXPECT_EQ(c->font().pointSizeF(), 15);
                EXPECT_EQ(c->palette().color(QPalette::WindowText), QColor(theme::TEXT));
            } else if (n == "muted") {
                EXPECT_EQ(c->palette().color(QPalette::WindowText), QColor(theme::MUTED));
            } else if (n == "ribbonGroupTitle") {
                EXPECT_EQ(c->font().pointSizeF(), 8);
            } else {
                continue;
            }
        } else if ((qobject_cast<QPushButton*>(c) || qobject_cast<QToolButton*>(c)) &&
                   (n == "primary" || n == "ribbonFile")) {
            EXPECT_EQ(c->font().weight(), QFont::DemiBold);
            EXPECT_EQ(c->palette().color(QPalette::ButtonText), QColor(Qt::white));
        } else if (qobject_cast<QTreeWidget*>(c) && n == "projectTree") {
            // Item views fill their viewport with the Base role, so the panel colour is looked for
            // there and not in Window.
            EXPECT_EQ(c->palette().color(QPalette::Base), QColor(theme::PANEL));
        } else {
            continue;
        }
        ++checked;
    }
    // Guards against an empty pass: if the names changed, the loop would skip the widgets and
    // report no failure.
    EXPECT_GT(checked, 10);
}

}  // namespace
