// The File menu with its daily working copies, and the ribbon.
#include "fixture.h"

#include "hzn/ui/format_strip.h"
#include "support/ribbon_pages.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace cmdtest;

namespace {

// The menu's entries: command keys, "-" for a separator, "[title]" for a submenu.
QStringList entries(const Env& e, QMenu* menu) {
    // The kinds are tried in order, separator and submenu before the key lookup, so an entry that
    // opens a submenu is listed by its title even if its action is also in the table. An action
    // the table does not know comes out as "?" plus its text, which makes a stray entry stand out
    // in a failed comparison.
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) out << "-";
        else if (a->menu()) out << "[" + a->text() + "]";
        else out << e.host.acts.key(a, "?" + a->text());
    }
    return out;
}

// The texts of every ribbon button, every page made first.
QStringList button_texts(hzn::ui::ribbon::Ribbon* w) {
    // Buttons of a page that was never shown do not exist yet, so without this step findChildren
    // would miss them. The search is recursive and also returns buttons that lie outside the
    // pages.
    hzn::testing::show_every_ribbon_page(*w);
    QStringList out;
    for (auto* b : w->findChildren<QToolButton*>()) out << b->text();
    return out;
}

}  // namespace

TEST(FileMenu, EntriesAndSubmenusInOrder) {
    Env e;
    QMenu* menu = e.host.file_menu;
    ASSERT_TRUE(menu);
    // The window is the menu's QObject parent, so the menu is deleted with it.
    EXPECT_EQ(menu->parent(), &e.host);
    // The menu opens from the ribbon's File button and not from a menu bar, so it carries no title
    // of its own.
    EXPECT_TRUE(menu->title().isEmpty());
    EXPECT_EQ(entries(e, menu),
              QStringList({"new", "new_template", "open", "demo", "-", "save", "save_as", "save_today",
                           "[Daily working copies]", "save_template", "-", "project_folder", "open_project",
                           "import_drawings", "-", "[Export]", "-", "shortcuts", "legal", "licences", "log",
                           "support", "about", "-", "quit"}));
    // Submenus have no command key; the only handle on one is the text of the action that opens
    // it.
    QMenu* exports = nullptr;
    for (QAction* a : menu->actions())
        if (a->menu() && a->text() == "Export") exports = a->menu();
    ASSERT_TRUE(exports);
    EXPECT_EQ(entries(e, exports), QStringList({"xlsx", "docx", "qra_csv", "qra_json", "export_matrix"}));
    EXPECT_FALSE(exports->icon().isNull());
}

// The check marks are set when the submenu is about to open, so they follow the study open at that
// moment. Three ways to reach a mode are walked through, then choosing an entry is checked.
TEST(FileMenu, DailyCopiesShowTheModeInForceEachTimeTheyOpen) {
    Env e;
    QMenu* daily = nullptr;
    for (QAction* a : e.host.file_menu->actions())
        if (a->menu() && a->text() == "Daily working copies") daily = a->menu();
    ASSERT_TRUE(daily);
    QStringList texts;
    for (QAction* a : daily->actions()) texts << a->text();
    EXPECT_EQ(texts, QStringList({"Ask when a file from an earlier day is opened",
                                  "Always start a new dated file each day", "Never: keep working in the same file"}));
    // Collects each checked mode in a fixed order, so two marks at once would show up as a list of
    // two instead of passing unnoticed.
    auto checked = [&] {
        QStringList on;
        for (const char* m : {"ask", "always", "never"})
            if (e.c->daily_acts.value(m)->isChecked()) on << m;
        return on;
    };
    EXPECT_TRUE(checked().isEmpty());   // unchecked until the first opening

    struct Step {
        const char* name;
        std::function<void()> before;
        QStringList want;
    };
    // The steps run in this order on one window. A stored "never" gives never, a study with
    // nothing stored but the daily_mode flag set gives always, and a fresh study gives ask. The
    // last two replace the whole study, so a mark left from the study before would be caught.
    const Step steps[] = {
        {"stored never", [&] { e.study->config->sheet["daily_mode"] = "never"; }, {"never"}},
        {"another study, with the flag", [&] {
             auto other = std::make_shared<Study>();
             other->config->daily_mode = true;
             e.ctl.replace_study(other);
         }, {"always"}},
        {"another study, nothing stored", [&] { e.ctl.replace_study(std::make_shared<Study>()); }, {"ask"}},
    };
    // Emitting aboutToShow stands in for opening the menu: the marks are brought up to date by
    // that signal, and no popup has to appear.
    for (const auto& s : steps) {
        s.before();
        emit daily->aboutToShow();
        EXPECT_EQ(checked(), s.want) << s.name;
    }

    // Choosing passes the entry's own mode, also for the one already checked;
    // a host that does not store it shows the mode in force next time.
    e.c->daily_acts.value("always")->trigger();
    // The second "ask" picks an entry that is already checked. Its check state does not change,
    // yet the choice must still be reported, so "ask" is expected twice in the host's record.
    e.c->daily_acts.value("ask")->trigger();
    e.c->daily_acts.value("ask")->trigger();
    EXPECT_EQ(e.host.daily_modes, QStringList({"always", "ask", "ask"}));
    // Picking the checked entry again must not clear its mark, as it would for a checkable action
    // standing alone.
    EXPECT_TRUE(e.c->daily_acts.value("ask")->isChecked());
    // The host records "never" without storing it in the study. The next opening reads the study
    // again and puts the mark back on "ask".
    e.c->daily_acts.value("never")->trigger();
    emit daily->aboutToShow();
    EXPECT_EQ(checked(), QStringList({"ask"}));
}

TEST(Ribbon, SevenPagesInPlaceOfAMenuBarWithTheQuickAndLeadButtons) {
    Env e;
    auto* rb = e.ribbon();
    ASSERT_TRUE(rb);
    // QMainWindow has a single slot for its menu bar, and the ribbon takes it through menuWidget.
    EXPECT_EQ(e.host.menuWidget(), rb);
    QStringList titles;
    for (auto* p : rb->pages()) titles << p->title();
    EXPECT_EQ(titles, QStringList({"Home", "Insert", "Worksheet", "Risk", "Review", "Study", "Export"}));
    EXPECT_EQ(rb->file_button()->menu(), e.host.file_menu.data());
    // save, undo, redo and nav outside the pages.
    QStringList outside;
    // Only buttons parented directly to the ribbon are looked at, since those of the pages sit
    // deeper. A button without a default action, such as one that only opens a menu, is passed
    // over.
    for (auto* b : rb->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        if (b->defaultAction()) outside << e.host.acts.key(b->defaultAction());
    EXPECT_EQ(outside, QStringList({"nav", "save", "undo", "redo"}));

    QStringList groups;
    for (auto* p : rb->pages())
        for (auto* g : p->groups()) groups << p->title() + "/" + g->title();
    // Titles are compared as they were given, so "P&&IDs" keeps its doubled ampersand here
    // although its caption shows one.
    EXPECT_EQ(groups, QStringList({"Home/Clipboard", "Home/Font", "Home/Alignment", "Home/Rows", "Home/Record",
                                   "Home/Parking lot", "Home/Editing", "Insert/Study", "Insert/Session",
                                   "Insert/Reuse on rows", "Insert/Registers", "Worksheet/Worksheet",
                                   "Worksheet/Columns", "Worksheet/View", "Risk/Risk matrix", "Risk/LOPA & QRA",
                                   "Review/Quality", "Review/Actions", "Review/Site", "Review/Registers",
                                   "Review/Revisions", "Study/Overview", "Study/Set-up", "Study/Nodes",
                                   "Study/P&&IDs", "Study/Templates", "Export/Reports", "Export/Hand-off"}));
}

// The window opens with the Home page alone made; the others are made when
// first shown, and the ribbon and window ask for the same room either way.
TEST(Ribbon, TheHiddenPagesAreMadeWhenFirstShownAndTakeNoOtherRoom) {
    Env e;
    auto* rb = e.ribbon();
    ASSERT_TRUE(rb);
    const QList<hzn::ui::ribbon::RibbonPage*> pages = rb->pages();
    ASSERT_EQ(pages.size(), 7);
    EXPECT_TRUE(pages[0]->built());
    // The loop starts at 1 because Home, page 0, is the one page made at the start.
    for (int i = 1; i < pages.size(); ++i) {
        EXPECT_FALSE(pages[i]->built()) << pages[i]->title().toStdString();
        EXPECT_TRUE(pages[i]->findChildren<QToolButton*>().isEmpty()) << pages[i]->title().toStdString();
    }
    // The session picker is the window's from the start, on the Insert page.
    ASSERT_TRUE(e.host.session_cb);
    // The picker has its place inside the Insert page while that page is still unmade, so the
    // window can fill it before anyone opens the tab.
    EXPECT_TRUE(pages[1]->isAncestorOf(e.host.session_cb));

    // The sizes are taken while only Home is made and compared again once all pages are. If an
    // unmade page did not claim its room beforehand, the window would jump or refuse its old size
    // when a tab is first opened.
    const QSize ribbon_hint = rb->sizeHint(), ribbon_least = rb->minimumSizeHint();
    const QSize window_hint = e.host.sizeHint(), window_least = e.host.minimumSizeHint();
    // Jumping to Review (4) makes that page alone; Risk (3), the tab beside it, stays unmade.
    rb->tabs()->setCurrentIndex(4);
    EXPECT_TRUE(pages[4]->built());
    EXPECT_FALSE(pages[3]->built());
    EXPECT_FALSE(pages[4]->findChildren<QToolButton*>().isEmpty());
    hzn::testing::show_every_ribbon_page(*rb);
    for (auto* p : pages) EXPECT_TRUE(p->built()) << p->title().toStdString();
    EXPECT_EQ(rb->sizeHint(), ribbon_hint);
    EXPECT_EQ(rb->minimumSizeHint(), ribbon_least);
    EXPECT_EQ(e.host.sizeHint(), window_hint);
    EXPECT_EQ(e.host.minimumSizeHint(), window_least);
}

TEST(Ribbon, GroupsHoldTheirCommandsInOrder) {
    Env e;
    // Buttons whose action is missing or not in the table are left out, so a group's own helper
    // buttons do not disturb the comparison of command keys.
    auto keys_of = [&](hzn::ui::ribbon::RibbonGroup* g) {
        QStringList out;
        for (auto* b : g->findChildren<QToolButton*>())
            if (b->defaultAction() && !e.host.acts.key(b->defaultAction()).isEmpty())
                out << e.host.acts.key(b->defaultAction());
        return out;
    };
    // The key joins page and group title because group titles repeat: "Insert/Registers" and
    // "Review/Registers" would overwrite each other under "Registers" alone. No page is shown
    // here, yet the buttons are expected to be there once the pages have been asked for their
    // groups.
    QHash<QString, hzn::ui::ribbon::RibbonGroup*> g;
    for (auto* p : e.ribbon()->pages())
        for (auto* x : p->groups()) g[p->title() + "/" + x->title()] = x;
    struct Case {
        const char* group;
        QStringList keys;
    };
    const Case cases[] = {
        {"Home/Clipboard", {"paste", "cut", "copy", "duplicate"}},
        {"Home/Rows", {"insert_rows", "move_up", "move_down", "delete"}},
        {"Home/Record", {"add_item", "add_cause", "add_consequence", "add_safeguard", "add_rec", "no_cause"}},
        {"Home/Editing", {"clear_find", "spell"}},
        {"Insert/Reuse on rows", {"typical_ipl", "copy_sg", "paste_sg", "copy_recs", "paste_recs"}},
        {"Worksheet/Worksheet", {"worksheet", "show_on_pid", "method_hazop", "method_whatif", "method_hazid"}},
        {"Worksheet/View", {"panel", "fullscreen", "wrap", "grid", "zoom_in", "zoom_out"}},
        {"Risk/LOPA & QRA", {"lopa", "send_lopa", "lopa_new", "lopa_row", "toggle_loc"}},
        {"Review/Actions", {"recs", "issue_actions", "sync_pa", "workflow"}},
        {"Study/P&&IDs", {"import_drawings", "markup", "save_markups", "project_folder", "open_project"}},
        {"Export/Hand-off", {"qra_csv", "qra_json", "export_matrix"}},
    };
    for (const auto& c : cases) {
        // A missing group gives a null pointer, so the run has to stop here before keys_of uses
        // it.
        ASSERT_TRUE(g.value(c.group)) << c.group;
        EXPECT_EQ(keys_of(g.value(c.group)), c.keys) << c.group;
    }
    // The Font group places the strip's own controls.
    auto* strip = qobject_cast<hzn::ui::format_strip::FormatStrip*>(e.host.format_strip.data());
    // These controls are found by where they sit in the widget tree, not by command key.
    ASSERT_TRUE(strip);
    EXPECT_TRUE(g.value("Home/Font")->isAncestorOf(strip->font));
    EXPECT_TRUE(g.value("Home/Font")->isAncestorOf(strip->fill_btn));
    EXPECT_TRUE(g.value("Home/Alignment")->isAncestorOf(strip->spacing));
    EXPECT_TRUE(g.value("Insert/Session")->isAncestorOf(e.host.session_cb));
}

TEST(Ribbon, ButtonsShowLabelsWithAmpersandsAsWritten) {
    Env e;
    auto* rb = e.ribbon();
    const QStringList shown = button_texts(rb);
    // A button's text is read with mnemonics: "&&" draws one ampersand.
    EXPECT_TRUE(shown.contains("Import P&&IDs")) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains("QA && gaps"));
    EXPECT_TRUE(shown.contains("Markup"));
    EXPECT_TRUE(shown.contains("Show on P&&ID"));
    EXPECT_TRUE(shown.contains("Split rows"));
    EXPECT_TRUE(shown.contains("Safeguards"));
    for (const QString& t : shown) {
        // No lone "&" left to be taken as a mnemonic.
        QString rest = t;
        // Taking out the pairs first leaves only single ampersands: "QA && gaps" becomes "QA
        // gaps" and passes, while "QA & gaps" would fail.
        rest.replace("&&", "");
        EXPECT_FALSE(rest.contains('&')) << t.toStdString();
    }
    // shown_text gives the form a reader sees: a pair becomes one ampersand and a lone one stays
    // as it is.
    EXPECT_EQ(hzn::ui::ribbon::shown_text("QA & gaps"), "QA & gaps");
    EXPECT_EQ(hzn::ui::ribbon::shown_text("P&&ID markup"), "P&ID markup");
    // Group captions and tab titles in their display form.
    QStringList captions;
    // The captions are labels and not buttons, so they hold the plain display text with one
    // ampersand.
    for (auto* l : rb->findChildren<QLabel*>("ribbonGroupTitle")) captions << l->text();
    EXPECT_TRUE(captions.contains("P&IDs"));
    EXPECT_TRUE(captions.contains("LOPA & QRA"));
    // A relabelled command keeps the display form.
    e.act("add_item")->setText("What-If");
    // The texts are collected anew because the earlier list is a copy taken before the
    // relabelling.
    EXPECT_TRUE(button_texts(rb).contains("What-If"));
    // The action's text has a lone ampersand; the button has to double it, or it would be read as
    // a mnemonic and vanish.
    e.act("qa")->setText("QA & more");
    EXPECT_TRUE(button_texts(rb).contains("QA && more"));
}

TEST(Ribbon, FilterBoxAndSessionPicker) {
    Env e;
    QLineEdit* find = e.host.find_box;
    ASSERT_TRUE(find);
    EXPECT_EQ(find->placeholderText(), "Filter rows…");
    EXPECT_TRUE(find->isClearButtonEnabled());
    EXPECT_EQ(find->toolTip(), "Show only the worksheet rows containing this text (" +
                                   QKeySequence(QKeySequence::Find).toString(QKeySequence::PortableText) + ")");
    // Eleven capital M's in the box's own font give the width, so it follows the font size. Equal
    // minimum and maximum keep the layout from stretching the box.
    const int width = 11 * QFontMetrics(find->font()).horizontalAdvance('M');
    EXPECT_EQ(find->minimumWidth(), width);
    EXPECT_EQ(find->maximumWidth(), width);
    // No events are handled between the two texts, so two recorded calls mean that each change
    // filters at once, without a delay.
    find->setText("pu");
    find->setText("pump");
    EXPECT_EQ(e.calls.list, QStringList({"set_filter pu", "set_filter pump"}));
    e.host.go("worksheet");
    e.run("clear_find");
    EXPECT_TRUE(find->text().isEmpty());
    // Clearing goes through the same path as typing: the filter is set to an empty text, which
    // leaves a trailing space in the record.
    EXPECT_EQ(e.calls.list.last(), "set_filter ");

    QComboBox* s = e.host.session_cb;
    ASSERT_TRUE(s);
    EXPECT_GE(s->minimumWidth(), 150);
    EXPECT_EQ(s->toolTip(), "Everything recorded is stamped with this session");
    // Adding the first item to an empty combo box already changes its current index to 0, so only
    // the last reported index is compared.
    s->addItem("No session");
    s->addItem("Session 1");
    s->setCurrentIndex(1);
    EXPECT_EQ(e.host.session_indexes.back(), 1);
}

TEST(Ribbon, ColumnsButtonOffersItsDropDown) {
    Env e;
    QMenu* m = e.act("columns")->menu();
    ASSERT_TRUE(m);
    EXPECT_EQ(entries(e, m), QStringList({"show_all", "core_only"}));
    EXPECT_EQ(m->actions()[0]->text(), "Show all columns");
    // The button lies on the Worksheet page, which has no buttons until it is shown.
    hzn::testing::show_every_ribbon_page(*e.ribbon());
    int found = 0;
    for (auto* b : e.ribbon()->findChildren<QToolButton*>())
        if (b->defaultAction() == e.act("columns")) {
            // With this popup mode the button itself runs the command and only its arrow opens the
            // menu.
            EXPECT_EQ(b->popupMode(), QToolButton::MenuButtonPopup);
            ++found;
        }
    // The count also guards the check inside the loop, which would pass silently if no button
    // matched.
    EXPECT_EQ(found, 1);
}

TEST(Ribbon, FindOpensTheRibbonOnItsFirstPageWithTheBoxFocused) {
    Env e;
    e.host.show();
    // A widget has the keyboard focus only while its window is active, so the focus check below
    // depends on this wait.
    QApplication::setActiveWindow(&e.host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&e.host));
    // The starting state is the hard case: text in the box, another tab (3, Risk) in front and the
    // ribbon collapsed. The command has to undo all of it to bring the box into view.
    e.host.find_box->setText("leak");
    e.ribbon()->tabs()->setCurrentIndex(3);
    e.ribbon()->set_collapsed(true);
    e.run("find");
    EXPECT_FALSE(e.ribbon()->collapsed());
    EXPECT_EQ(e.ribbon()->tabs()->currentIndex(), 0);
    EXPECT_TRUE(e.host.find_box->isVisible());
    EXPECT_TRUE(e.host.find_box->hasFocus());
    // The old text is selected, so typing replaces it.
    EXPECT_EQ(e.host.find_box->selectedText(), "leak");
    e.host.hide();
}

TEST(Ribbon, ANarrowWindowScrollsThePageRatherThanCuttingLabels) {
    Env e;
    e.host.resize(640, 480);
    e.host.show();
    // Lets the resize and the layout take effect before any width is read.
    QApplication::processEvents();
    int checked = 0;
    for (auto* b : e.ribbon()->pages()[0]->findChildren<QToolButton*>("ribbonBig")) {
        QString shown = b->text();
        // The width is measured on the text as drawn, where a pair of ampersands takes the room of
        // one.
        shown.replace("&&", "&");
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(shown)) << shown.toStdString();
        ++checked;
    }
    // Without this lower bound the test would also pass with no big buttons found.
    EXPECT_GE(checked, 6);
    e.host.hide();
}

TEST(Ribbon, TabTitlesShowALoneAmpersandAsItself) {
    QMenu file;
    // The ribbon stands alone here with a bare menu and an empty second argument, because only the
    // tab titles matter.
    hzn::ui::ribbon::Ribbon rb(&file, {});
    rb.page("QA & gaps");
    rb.page("P&&IDs");
    // QTabBar reads mnemonics: "&&" draws one ampersand.
    EXPECT_EQ(rb.tabs()->tabText(0), "QA && gaps");
    // A title already written with a pair is not doubled again, so both spellings end up as one
    // drawn ampersand.
    EXPECT_EQ(rb.tabs()->tabText(1), "P&&IDs");
    // Only the tab's text is escaped; the page keeps its title as given.
    EXPECT_EQ(rb.pages()[0]->title(), "QA & gaps");
}
