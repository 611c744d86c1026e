// The assembled main window with every page of the program: a page shown
// after an edit or an undo made elsewhere shows the study as it is now,
// pages are built and reloaded only when they are seen, and the keyboard
// focus stays on the page after a command given from the ribbon.
#include "hzn/store.h"
#include "pages_table.h"
#include "hzn/study.h"
#include "hzn/ui/action_board.h"
#include "hzn/ui/commands.h"
#include "hzn/ui/config_panes.h"
#include "hzn/ui/host.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/markup.h"
#include "hzn/ui/matrix_editor.h"
#include "hzn/ui/nodes.h"
#include "hzn/ui/review_panes.h"
#include "hzn/ui/ribbon.h"
#include "hzn/ui/risk_charts.h"
#include "hzn/ui/safeguard_panel.h"
#include "hzn/ui/setup_panes.h"
#include "hzn/ui/spell_panel.h"
#include "hzn/ui/worksheet.h"
#include "support/builder.h"
#include "support/scripted_prompt.h"
#include "support/ribbon_pages.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTextStream>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using namespace hzn;
using hzn::testing::Answer;
using hzn::testing::ScriptedPrompter;
using hzn::ui::main_window::MainWindow;

// Every page library of the program, as the program registers them.
void register_everything() {
    static bool done = false;
    if (done) return;
    done = true;
    zirv::register_pages();
}

class PagesFollow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        qputenv("HOME", home_.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home_.filePath("config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", home_.filePath("data").toLocal8Bit());
        register_everything();
        ui::commands::register_commands();
        prompts_.strict = false;
    }
    void TearDown() override { ui::host::set_commands_factory({}); }

    QTemporaryDir home_;
    ScriptedPrompter prompts_;
};

// What a page shows: the texts of its labels, fields and text boxes, the
// entries of its pickers and the rows of its lists and tables (the first
// cells of each), as far as they are visible on the page.  In no particular
// order: pages built afresh and pages reloaded need not make their widgets in
// the same order.
QStringList shows(QWidget* page) {
    QStringList out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page)) continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (!l->text().isEmpty()) out << QStringLiteral("label ") + l->text();
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            out << QStringLiteral("picker %1 %2").arg(c->count()).arg(c->currentText());
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            if (!qobject_cast<QComboBox*>(e->parentWidget())) out << QStringLiteral("field ") + e->text();
        } else if (auto* t = qobject_cast<QPlainTextEdit*>(w)) {
            out << QStringLiteral("text ") + t->toPlainText();
        } else if (auto* t2 = qobject_cast<QTextEdit*>(w)) {
            out << QStringLiteral("text ") + t2->toPlainText();
        } else if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
            QAbstractItemModel* m = v->model();
            if (!m || qobject_cast<QComboBox*>(v->parentWidget())) continue;
            out << QStringLiteral("rows %1").arg(m->rowCount());
            for (int r = 0; r < std::min(m->rowCount(), 30); ++r) {
                QStringList cells;
                for (int c2 = 0; c2 < std::min(m->columnCount(), 8); ++c2) cells << m->index(r, c2).data().toString();
                out << QStringLiteral("row ") + cells.join(QStringLiteral(" | "));
            }
        }
    }
    out.sort();
    return out;
}

QString diff(const QStringList& got, const QStringList& want) {
    QStringList lines;
    for (const QString& g : got)
        if (!want.contains(g)) lines << QStringLiteral("  shown, not expected: ") + g.left(160);
    for (const QString& g : want)
        if (!got.contains(g)) lines << QStringLiteral("  expected, not shown: ") + g.left(160);
    return lines.mid(0, 12).join(QStringLiteral("\n"));
}

// A study object with other content, put in place of the study's content
// (as edits elsewhere would leave it): nodes, rows, recommendations, LOPA,
// team, sessions, drawings, registers and pick-lists all change.
model::Ptr<model::Study> other_content(const model::Study& s) {
    testkit::BuildSpec plan;
    plan.nodes = 3;
    plan.items = 1;
    plan.causes = 2;
    plan.consequences = 1;
    plan.recs = 3;
    plan.lopa = 1;
    plan.team = 2;
    plan.sessions = 1;
    plan.seed = 7;
    auto o = testkit::build_study(plan);
    o->id = s.id;
    o->info->title = s.info->title + QStringLiteral(" (edited)");
    auto asm_ = std::make_shared<model::Assumption>();
    asm_->text = QStringLiteral("Cooling water is always available");
    o->assumptions.push_back(asm_);
    auto d = std::make_shared<model::Drawing>();
    d->number = QStringLiteral("P-101");
    d->title = QStringLiteral("Feed drum");
    o->drawings.push_back(d);
    o->config->lists[QStringLiteral("spelling")] << QStringLiteral("deisobutaniser");
    if (!o->risk_matrix->levels.empty()) o->risk_matrix->levels.front()->label += QStringLiteral(" (edited)");
    study::repair(*o);
    study::normalize(*o);
    return o;
}

model::Ptr<model::Study> copy_of(const model::Study& s) {
    return store::study_from_json(store::study_json(s));
}

// What the page of a key shows in a window built afresh over the study.
QStringList fresh(const model::Study& s, const QString& key) {
    MainWindow w;
    w.controller()->set_document(copy_of(s), QString(), {});
    w.go(key);
    QApplication::processEvents();
    return shows(w.page(key));
}

// The pages a window knows, in the order of the project tree.
QStringList every_key() {
    QStringList keys;
    for (const auto& [key, title] : ui::host::page_keys()) keys << key;
    return keys;
}

// ---------------------------------------------------------------- the rule, page by page

TEST_F(PagesFollow, EveryPageShowsAnEditMadeWhileItWasHidden) {
    QStringList unchanged;
    for (const QString& key : every_key()) {
        SCOPED_TRACE(key.toStdString());
        MainWindow w;
        auto* ctl = w.controller();
        ctl->set_document(testkit::build_study(), QString(), {});
        w.go(key);   // the page is built and has shown the study once
        QApplication::processEvents();
        const QStringList before = shows(w.page(key));
        w.go(key == "nodes" ? QStringLiteral("overview") : QStringLiteral("nodes"));
        // An edit made elsewhere: the study's records change in place.
        auto edited = other_content(*ctl->study());
        *ctl->study() = *edited;
        ctl->structural();
        w.go(key);
        QApplication::processEvents();
        const QStringList now = shows(w.page(key));
        const QStringList want = fresh(*ctl->study(), key);
        EXPECT_EQ(now, want) << diff(now, want).toStdString();
        if (now == before) unchanged << key;
    }
    // The edit touches what most pages show (the rest show set-up or files).
    QTextStream(stdout) << "pages showing nothing of the edit: " << unchanged.join(", ") << "\n";
    for (const char* key : {"overview", "nodes", "worksheet", "lopa", "recs", "safeguards", "registers", "team",
                            "docs", "profile", "matrix", "dashboard"})
        EXPECT_FALSE(unchanged.contains(QString::fromLatin1(key))) << key;
}

TEST_F(PagesFollow, EveryPageShowsAnUndoMadeWhileItWasHidden) {
    for (const QString& key : every_key()) {
        SCOPED_TRACE(key.toStdString());
        MainWindow w;
        auto* ctl = w.controller();
        ctl->set_document(testkit::build_study(), QString(), {});
        const auto original = copy_of(*ctl->study());
        w.go(QStringLiteral("overview"));
        auto edited = other_content(*ctl->study());
        *ctl->study() = *edited;
        ctl->structural();
        w.go(key);   // shows the edit
        QApplication::processEvents();
        w.go(key == "overview" ? QStringLiteral("nodes") : QStringLiteral("overview"));
        ctl->undo();
        w.go(key);
        QApplication::processEvents();
        const QStringList now = shows(w.page(key));
        const QStringList want = fresh(*original, key);
        EXPECT_EQ(now, want) << diff(now, want).toStdString();
        // And back again.
        w.go(key == "overview" ? QStringLiteral("nodes") : QStringLiteral("overview"));
        ctl->redo();
        w.go(key);
        QApplication::processEvents();
        const QStringList again = shows(w.page(key));
        const QStringList want_again = fresh(*ctl->study(), key);
        EXPECT_EQ(again, want_again) << diff(again, want_again).toStdString();
    }
}

TEST_F(PagesFollow, AnUndoFreesTheStudyItReplacedWhicheverPagesWereSeen) {
    // Every page has shown the study; an Undo made on the worksheet frees the
    // study it replaced at once, not at some hidden page's next reload, and
    // each page shown afterwards shows the study as it is.
    MainWindow w;
    auto* ctl = w.controller();
    ctl->set_document(testkit::build_study(), QString(), {});
    for (const QString& key : every_key()) {
        w.go(key);
        QApplication::processEvents();
    }
    w.go(QStringLiteral("overview"));
    auto edited = other_content(*ctl->study());
    *ctl->study() = *edited;
    ctl->structural();
    for (const QString& key : every_key()) {
        w.go(key);
        QApplication::processEvents();
    }
    w.go(QStringLiteral("worksheet"));
    QApplication::processEvents();
    const std::weak_ptr<model::Study> replaced = ctl->study();
    ctl->undo();
    QApplication::processEvents();
    EXPECT_TRUE(replaced.expired()) << "a page still holds the study the Undo replaced";
    for (const QString& key : every_key()) {
        SCOPED_TRACE(key.toStdString());
        w.go(key);
        QApplication::processEvents();
        const QStringList now = shows(w.page(key));
        const QStringList want = fresh(*ctl->study(), key);
        EXPECT_EQ(now, want) << diff(now, want).toStdString();
    }
}

// ---------------------------------------------------------------- seen, not before

struct Counts {
    int built = 0;
    int reloads = 0;
    mutable int measured = 0;   // size hints and heights for a width asked of the page
};

class CountingPage : public QWidget, public ui::Page {
public:
    explicit CountingPage(Counts& c) : counts(c) { ++counts.built; }
    void reload() override { ++counts.reloads; }
    QSize sizeHint() const override {
        ++counts.measured;
        return {300, 200};
    }
    QSize minimumSizeHint() const override {
        ++counts.measured;
        return {100, 80};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override {
        ++counts.measured;
        return 40000 / std::max(1, w);
    }
    Counts& counts;
};

// The counting page registered as "zz_probe" while it lives.
struct ProbeRegistered {
    explicit ProbeRegistered(Counts& counts) {
        ui::host::register_page("zz_probe", "Probe", [&counts](ui::Controller*, ui::Host*) { return new CountingPage(counts); });
    }
    ~ProbeRegistered() { ui::host::register_page("zz_probe", "Probe", nullptr); }
};

TEST_F(PagesFollow, APageNeverShownIsNeverBuiltNorReloaded) {
    Counts counts;
    const ProbeRegistered probe_page(counts);
    MainWindow w;
    auto* ctl = w.controller();
    EXPECT_EQ(counts.built, 0);
    // Start-up builds the first page shown and what the commands live on, not the others.
    EXPECT_TRUE(w.is_built("overview"));
    for (const char* key : {"dashboard", "qa", "history", "profile", "matrix", "lists", "safeguards", "registers",
                            "basis", "team", "docs", "recs", "nodes", "columns", "worksheet", "markup", "lopa"})
        EXPECT_FALSE(w.is_built(QString::fromLatin1(key))) << key;
    // The word list is read when the speller first needs it.
    auto* service = qobject_cast<ui::spell_panel::SpellService*>(w.spell.data());
    ASSERT_NE(service, nullptr);
    EXPECT_FALSE(service->speller_loaded());
    (void)service->available();
    EXPECT_TRUE(service->speller_loaded());
    // The project tree still lists every page.
    QStringList listed;
    for (QTreeWidgetItemIterator it(w.project_tree()); *it; ++it) listed << (*it)->data(0, Qt::UserRole).toString();
    for (const char* key : {"dashboard", "qa", "history", "profile", "matrix", "lists", "safeguards", "registers",
                            "basis", "team", "docs", "recs", "nodes", "columns", "worksheet", "markup", "lopa"})
        EXPECT_TRUE(listed.contains(QString::fromLatin1(key))) << key;

    ctl->study()->info->title = QStringLiteral("Edited");
    ctl->structural();
    ctl->undo();
    ctl->redo();
    ctl->new_document(QStringLiteral("Other"));
    QApplication::processEvents();
    EXPECT_EQ(counts.built, 0);
    EXPECT_EQ(counts.reloads, 0);

    // Shown once: built over the current study and reloaded once.
    w.go("zz_probe");
    EXPECT_EQ(counts.built, 1);
    EXPECT_EQ(counts.reloads, 1);
    // Hidden again: edits and undos cost nothing until it is shown.
    w.go("overview");
    for (int i = 0; i < 5; ++i) {
        ctl->study()->info->title = QStringLiteral("Edit %1").arg(i);
        ctl->touch();
    }
    ctl->undo();
    ctl->undo();
    EXPECT_EQ(counts.reloads, 1);
    EXPECT_TRUE(w.is_stale("zz_probe"));
    w.go("zz_probe");
    EXPECT_EQ(counts.reloads, 2);
    w.go("zz_probe");   // already showing the study: nothing to do
    EXPECT_EQ(counts.reloads, 2);
    // Shown, it follows an undo at once, once.
    ctl->undo();
    EXPECT_EQ(counts.reloads, 3);
    // Its own edits do not reload it.
    ctl->touch();
    EXPECT_EQ(counts.reloads, 3);
    // Asked for by another page, a page built over a replaced study shows the new one.
    w.go("overview");
    ctl->undo();
    EXPECT_EQ(counts.reloads, 3);
    EXPECT_NE(w.page("zz_probe"), nullptr);
    EXPECT_EQ(counts.reloads, 4);
}

TEST_F(PagesFollow, ThePageShownWhenTheStackChangesByAnyPathShowsTheStudy) {
    Counts counts;
    const ProbeRegistered probe_page(counts);
    MainWindow w;
    QWidget* probe = w.page("zz_probe");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(counts.reloads, 1);
    w.controller()->touch();
    w.stack()->setCurrentWidget(probe);   // not through go()
    EXPECT_EQ(counts.reloads, 2);
}

TEST_F(PagesFollow, ASwitchMeasuresOnlyThePageShown) {
    // With every page built, the window's layout passes at a switch ask
    // nothing of the pages that are not shown.
    Counts counts;
    const ProbeRegistered probe_page(counts);
    MainWindow w;
    w.resize(1200, 800);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.go("zz_probe");
    QApplication::processEvents();
    QWidget* probe = w.page("zz_probe");
    ASSERT_NE(probe, nullptr);
    // Shown, it fills the stack.
    EXPECT_EQ(probe->geometry(), w.stack()->contentsRect());
    (void)w.pages();   // every page built
    w.go("overview");
    QApplication::processEvents();
    counts.measured = 0;
    for (const char* key : {"worksheet", "recs", "team", "overview"}) {
        w.go(key);
        w.controller()->touch();
        QApplication::processEvents();
    }
    w.resize(1100, 760);
    QApplication::processEvents();
    EXPECT_EQ(counts.measured, 0);
    // Shown again, it is laid out in the stack as before.
    w.go("zz_probe");
    QApplication::processEvents();
    EXPECT_EQ(probe->geometry(), w.stack()->contentsRect());
    EXPECT_GT(counts.measured, 0);
}

// ---------------------------------------------------------------- the faults seen

TEST_F(PagesFollow, NodesAddedOnTheNodesPageAreOnTheWorksheet) {
    MainWindow w;
    w.go("worksheet");   // seen once, with no node
    w.new_file();
    for (int i = 0; i < 2; ++i) {
        prompts_.answer(Answer::with_dialog([](QDialog* d) {
            d->accept();
            return int(d->result());
        }));
        w.acts.value("add_node")->trigger();
    }
    ASSERT_EQ(w.ctl()->study()->nodes.size(), 2u) << prompts_.log().toStdString();
    w.go("worksheet");
    QWidget* ws = w.page("worksheet");
    bool no_nodes = false;
    for (auto* l : ws->findChildren<QLabel*>())
        no_nodes = no_nodes || l->text().contains(QStringLiteral("No nodes yet"));
    EXPECT_FALSE(no_nodes);
    auto* node_cb = ws->findChild<QComboBox*>();
    int most = 0;
    for (auto* c : ws->findChildren<QComboBox*>()) most = std::max(most, c->count());
    (void)node_cb;
    EXPECT_EQ(most >= 2, true);
    // Home > Deviation opens the dialog of the node, not "Add a node first".
    prompts_.clear();
    prompts_.answer(Answer::cancel());
    w.acts.value("add_item")->trigger();
    for (const auto& s : prompts_.shown) EXPECT_FALSE(s.text.contains(QStringLiteral("Add a node first"))) << s.text.toStdString();
    EXPECT_FALSE(prompts_.of_kind("dialog").empty()) << prompts_.log().toStdString();
}

TEST_F(PagesFollow, OpenActionsOnTheDashboardFollowTheStudy) {
    MainWindow w;
    auto* ctl = w.controller();
    ctl->set_document(study::new_study("Feed"), QString(), {});
    w.go("dashboard");
    QApplication::processEvents();
    const QStringList before = shows(w.page("dashboard"));
    w.go("recs");
    auto edited = other_content(*ctl->study());
    *ctl->study() = *edited;
    ctl->structural();
    w.go("dashboard");
    QApplication::processEvents();
    const QStringList now = shows(w.page("dashboard"));
    const QStringList want = fresh(*ctl->study(), "dashboard");
    EXPECT_EQ(now, want) << diff(now, want).toStdString();
}

// ---------------------------------------------------------------- focus after ribbon commands

QToolButton* ribbon_button(MainWindow& w, const QString& key) {
    QAction* a = w.acts.value(key);
    if (!a || !w.ribbon) return nullptr;
    if (auto* r = qobject_cast<hzn::ui::ribbon::Ribbon*>(w.ribbon.data())) hzn::testing::show_every_ribbon_page(*r);
    for (auto* b : w.ribbon->findChildren<QToolButton*>())
        if (b->defaultAction() == a) return b;
    return nullptr;
}

TEST_F(PagesFollow, AfterARibbonCommandTheKeysGoToTheNewRecord) {
    MainWindow w;
    auto* ctl = w.controller();
    testkit::BuildSpec plan;
    plan.nodes = 1;
    plan.items = 1;
    plan.causes = 1;
    plan.consequences = 1;
    ctl->set_document(testkit::build_study(plan), QString(), {});
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.go("worksheet");
    auto* sheet = dynamic_cast<ui::Page*>(w.page("worksheet"));
    ASSERT_NE(sheet, nullptr);
    const auto item = ctl->study()->nodes.front()->items.front();
    const auto cause = item->causes.front();
    ASSERT_TRUE(sheet->goto_cell(cause->id, QStringLiteral("cause")));
    QWidget* grid = nullptr;
    for (auto* v : w.page("worksheet")->findChildren<QAbstractItemView*>())
        if (v->isVisible() && v->currentIndex().isValid()) grid = v;
    ASSERT_NE(grid, nullptr);
    grid->setFocus();
    QApplication::processEvents();

    QToolButton* b = ribbon_button(w, "add_cause");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    ASSERT_TRUE(b->isVisible());
    QTest::mouseClick(b, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(item->causes.size(), 2u);
    QWidget* f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(w.ribbon->isAncestorOf(f)) << f->metaObject()->className();
    for (QChar c : QStringLiteral("abc")) {
        QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ctl->flush();
    ASSERT_EQ(item->causes.size(), 2u);   // nothing was cut
    EXPECT_EQ(item->causes[1]->text, "abc");
}

TEST_F(PagesFollow, ACommandLeavesTheFocusOnThePageAndFindInTheFilterBox) {
    MainWindow w;
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(w.find_box);
    // Find: the focus goes to the filter box and stays there.
    w.acts.value("find")->trigger();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), w.find_box.data());
    // Any other command from the ribbon or a menu: back on the page.
    w.acts.value("nodes")->trigger();
    QApplication::processEvents();
    QWidget* f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(w.page("nodes")->isAncestorOf(f) || f == w.page("nodes")) << f->metaObject()->className();
    w.find_box->setFocus();
    w.acts.value("overview")->trigger();
    QApplication::processEvents();
    f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(w.page("overview")->isAncestorOf(f)) << f->metaObject()->className();
}

TEST_F(PagesFollow, TheRibbonNeverTakesTheKeyboardFocus) {
    // Pages made when the window opens, when their tab is first shown, and
    // all at once: the same rules for every button.
    for (const bool by_tab : {true, false}) {
        MainWindow w;
        auto* rb = qobject_cast<hzn::ui::ribbon::Ribbon*>(w.ribbon.data());
        ASSERT_TRUE(rb);
        if (by_tab)
            for (int i = 0; i < rb->tabs()->count(); ++i) rb->tabs()->setCurrentIndex(i);
        else
            for (auto* p : rb->pages()) p->build();
        int buttons = 0;
        for (auto* b : w.ribbon->findChildren<QAbstractButton*>()) {
            EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->text().toStdString() << (by_tab ? " (by tab)" : "");
            ++buttons;
        }
        EXPECT_GE(buttons, 60);   // the hidden pages' buttons among them
        for (auto* a : w.ribbon->findChildren<QAbstractScrollArea*>()) EXPECT_EQ(a->focusPolicy(), Qt::NoFocus);
        for (auto* c : w.ribbon->findChildren<QComboBox*>()) {
            if (!c->isEditable()) EXPECT_EQ(c->focusPolicy(), Qt::NoFocus) << c->toolTip().toStdString();
        }
    }
}

TEST_F(PagesFollow, TheSessionPickerOnAPageMadeLaterGivesTheFocusBack) {
    MainWindow w;
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.go("overview");
    auto* title = w.page("overview")->findChild<QLineEdit*>();
    ASSERT_NE(title, nullptr);
    title->setFocus();
    QApplication::processEvents();
    auto* rb = qobject_cast<hzn::ui::ribbon::Ribbon*>(w.ribbon.data());
    ASSERT_TRUE(rb && w.session_cb);
    rb->tabs()->setCurrentIndex(1);   // Insert, made now
    QApplication::processEvents();
    ASSERT_TRUE(w.session_cb->isVisible());
    w.session_cb->setFocus();
    ASSERT_GE(w.session_cb->count(), 1);
    emit w.session_cb->activated(0);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), title);
}

TEST_F(PagesFollow, AChosenFontSizeGivesTheFocusBackToThePage) {
    MainWindow w;
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.go("overview");
    auto* title = w.page("overview")->findChild<QLineEdit*>();
    ASSERT_NE(title, nullptr);
    title->setFocus();
    QApplication::processEvents();
    QComboBox* size = nullptr;
    for (auto* c : w.ribbon->findChildren<QComboBox*>())
        if (c->toolTip().contains(QStringLiteral("Font size"))) size = c;
    ASSERT_NE(size, nullptr);
    size->setFocus();
    ASSERT_GE(size->count(), 2);
    emit size->activated(1);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), title);
}

// ---------------------------------------------------------------- the window's size

TEST_F(PagesFollow, TheWindowFitsTheScreen) {
    MainWindow w;
    const QRect avail = QApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(w.height(), avail.height());
    EXPECT_LE(w.width(), avail.width());
}

// ---------------------------------------------------------------- start-up

// The window opens without building the pages it does not show: made in a
// few milliseconds today (6 ms; building every page as well adds about
// 230 ms).  Counted, not timed, so that neither a loaded machine nor a fast
// one decides it: at most the page shown and one the commands live on are
// built.  The figures themselves, with Undo on a 10,000-row study with
// every page built, are bench_window --pages-undo.
TEST_F(PagesFollow, StartUpBuildsOnlyThePageItShows) {
    { MainWindow warm; }   // libraries and fonts loaded once
    QElapsedTimer t;
    t.start();
    MainWindow w;
    const qint64 ms = t.elapsed();
    RecordProperty("start_up_ms", int(ms));
    QStringList built;
    for (const QString& key : w.page_keys())
        if (w.is_built(key)) built << key;
    EXPECT_TRUE(built.contains("overview"));
    EXPECT_LE(built.size(), 2) << built.join(", ").toStdString();
}

}  // namespace
