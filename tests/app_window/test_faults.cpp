// Faults a user met between the pages of the assembled window, one test each,
// named after what the user saw.
#include "app_window/walk_fixture.h"
#include "hzn/store.h"
#include "hzn/ui/ribbon.h"
#include "support/builder.h"
#include "support/study_files.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

namespace hzn::walk {
namespace {

using Faults = Window;

// The fault it catches: after Nodes > Add node… the worksheet still says "No nodes yet" and offers no node.
TEST_F(Faults, TheWorksheetSeesNewNodes) {
    ASSERT_NO_FATAL_FAILURE(new_study());
    ASSERT_NO_FATAL_FAILURE(add_node("Feed drum"));
    ASSERT_NO_FATAL_FAILURE(add_node("Reactor"));
    ASSERT_TRUE(trigger(*w, "worksheet"));
    EXPECT_FALSE(find_text_containing(page("worksheet"), "No nodes yet")) << shown().join(" | ").toStdString();
    QStringList offered;
    for (auto* cb : page("worksheet")->findChildren<QComboBox*>())
        if (cb->isVisible()) offered << combo_items(cb);
    EXPECT_TRUE(offered.filter("Feed drum").size() == 1 && offered.filter("Reactor").size() == 1)
        << offered.join(" | ").toStdString();
    prompts.clear();
    prompts.answer(Answer::with_dialog([](QDialog*) { return int(QDialog::Rejected); }));
    ASSERT_TRUE(trigger(*w, "add_item"));
    for (const auto& s : prompts.shown) EXPECT_FALSE(s.text.contains("Add a node first")) << s.text.toStdString();
}

// The fault it catches: after Home > Cause on the ribbon the keys stay in the ribbon and the new cause stays empty.
TEST_F(Faults, TypingAfterARibbonCommandReachesTheNewRow) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    // Any ribbon command gives the keyboard back to the page.
    click_cell(row, column("cause"));
    ASSERT_TRUE(click_ribbon(*w, "zoom_in")) << "Worksheet > Zoom in";
    ASSERT_TRUE(focus());
    EXPECT_TRUE(sheet()->isAncestorOf(focus()) || focus() == sheet()) << focus()->metaObject()->className();
    // An add command puts it in the new record's first cell.
    click_cell(row, column("cause"));
    ASSERT_TRUE(click_ribbon(*w, "add_cause")) << "Home > Cause";
    ASSERT_TRUE(focus());
    EXPECT_TRUE(sheet()->isAncestorOf(focus()) || focus() == sheet()) << focus()->metaObject()->className();
    type("abc");
    key(Qt::Key_Return);
    auto item = study()->nodes[0]->items[0];
    ASSERT_EQ(item->causes.size(), 2u);
    EXPECT_EQ(item->causes[1]->text, "abc");
}

// The fault it catches: a safeguard typed in the grid is missing from the Safeguards page and has no SG number in the report.
TEST_F(Faults, TheSafeguardRegisterListsASafeguardTypedInTheGrid) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    // The overview counts it when shown.
    ASSERT_TRUE(trigger(*w, "overview"));
    auto* count = qobject_cast<QLabel*>(field_of(page("overview"), "Safeguard register:"));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->text(), "1");
    ASSERT_TRUE(trigger(*w, "sg_register"));
    EXPECT_TRUE(table_texts(page("safeguards")).filter("LAH-101").size() > 0)
        << table_texts(page("safeguards")).join(" | ").toStdString();
    // The report numbers the register's safeguards as the saved study does.
    const QString docx = path("report.docx");
    ASSERT_NO_FATAL_FAILURE(export_to("docx", docx));
    const QString xml = QString::fromUtf8(zip_entry(docx, "word/document.xml"));
    ASSERT_FALSE(xml.isEmpty());
    EXPECT_TRUE(xml.contains("SG-001"));
}

TEST_F(Faults, AnEditWhileAPageIsHiddenShowsWhenItIsShown) {
    ASSERT_NO_FATAL_FAILURE(new_study());
    ASSERT_NO_FATAL_FAILURE(add_node("Feed drum"));
    ASSERT_TRUE(trigger(*w, "nodes"));
    auto* table = page("nodes")->findChild<QTableWidget*>();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), 1);
    ASSERT_TRUE(trigger(*w, "worksheet"));
    add_node("Reactor");   // the command shows the nodes page again
    ASSERT_TRUE(trigger(*w, "worksheet"));
    ASSERT_TRUE(trigger(*w, "undo"));
    ASSERT_EQ(study()->nodes.size(), 1u);
    ASSERT_TRUE(trigger(*w, "nodes"));
    EXPECT_EQ(table->rowCount(), 1);
    ASSERT_TRUE(trigger(*w, "worksheet"));
    ASSERT_TRUE(trigger(*w, "redo"));
    ASSERT_TRUE(trigger(*w, "nodes"));
    EXPECT_EQ(table->rowCount(), 2);
}

// The gaps of a study made in the window: a LOPA scenario without its
// initiating frequency, an action without an owner.
// The fault it catches: QA & gaps reads "0 gaps · 0 checks · 0 notes" for such a study until "Re-run checks".
TEST_F(Faults, QaAndGapsFindsTheGapsOfTheStudyMadeInTheWindow) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    ASSERT_NO_FATAL_FAILURE(send_to_lopa());
    ASSERT_TRUE(trigger(*w, "qa"));
    const QStringList texts = visible_texts(page("qa")) + table_texts(page("qa"));
    EXPECT_TRUE(texts.filter(QRegularExpression("^(<b>)?0(</b>)? gaps")).isEmpty()) << texts.join(" | ").toStdString();
    EXPECT_FALSE(table_texts(page("qa")).isEmpty()) << texts.join(" | ").toStdString();
}

TEST_F(Faults, QaAndGapsFindsTheGapsOfAnOpenedStudy) {
    auto s = testkit::build_study({.nodes = 1, .items = 1, .causes = 1, .consequences = 2, .lopa = 2});
    ASSERT_GE(s->lopa.size(), 1u);
    s->lopa[0]->ief_per_yr.reset();
    if (!s->lopa[0]->ipls.empty()) s->lopa[0]->ipls[0]->pfd.reset();
    for (auto& r : s->recommendations) r->responsible.clear();
    const QString file = path("gaps.zirv");
    store::FileRecord rec;
    hzn::testkit::write_study_file(file, *s, rec);
    ASSERT_NO_FATAL_FAILURE(open_file(file));
    ASSERT_TRUE(trigger(*w, "qa"));
    const QStringList texts = visible_texts(page("qa")) + table_texts(page("qa"));
    EXPECT_TRUE(texts.filter(QRegularExpression("^(<b>)?0(</b>)? gaps")).isEmpty()) << texts.join(" | ").toStdString();
}

// After a commit in the LOPA grid the current cell is the one Tab leads to
// and the grid stays scrolled where it was.
// The fault it catches: Tab after typing the IEF goes to the Impact event cell (so the next keys replace it).
TEST_F(Faults, TabInTheLopaGridGoesToTheNextCellAndKeepsTheScroll) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    ASSERT_NO_FATAL_FAILURE(send_to_lopa());
    auto lp = study()->lopa[0];
    QTreeWidget* t = lopa_tree();
    const int ief = lopa_column("IEF /yr");
    ASSERT_GE(ief, 0) << lopa_headings().join(" | ").toStdString();
    QTreeWidgetItem* it = lopa_row(lp->ref);
    ASSERT_TRUE(it);
    // Scrolled sideways first, so that the IEF column is well inside the view.
    t->horizontalScrollBar()->setValue(t->header()->sectionPosition(ief) - 40);
    settle();
    click_lopa(it, ief);
    const int scrolled = t->horizontalScrollBar()->value();
    type("0.1");
    key(Qt::Key_Tab);
    ASSERT_TRUE(lp->ief_per_yr);
    EXPECT_EQ(t->currentIndex().column(), ief + 1) << "Tab leads to the next column";
    EXPECT_EQ(t->horizontalScrollBar()->value(), scrolled) << "the grid keeps its scroll";
    const QString impact = lp->consequence_text;
    type("1");   // what is typed next goes to that cell, never to the impact event
    key(Qt::Key_Escape);
    EXPECT_EQ(lp->consequence_text, impact);
}

// An IPL added in the LOPA details gets the factor column of its type, as
// one typed in the grid's BPCS column gets f_bpcs.
// The fault it catches: the IPL added in the details pop-up is saved with "slot": "".
TEST_F(Faults, AnIplAddedInTheLopaDetailsGetsItsFactorColumn) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    ASSERT_NO_FATAL_FAILURE(send_to_lopa());
    auto lp = study()->lopa[0];
    ASSERT_TRUE(click_text(w.get(), "Details…")) << shown().join(" | ").toStdString();
    ASSERT_TRUE(click_text(w.get(), "Add IPL"));
    ASSERT_EQ(lp->ipls.size(), 1u);
    QTableWidget* ipls = nullptr;
    for (auto* tw : QApplication::allWidgets())
        if (auto* tab = qobject_cast<QTableWidget*>(tw); tab && tab->isVisible() && tab->rowCount() == 1)
            for (int c = 0; c < tab->columnCount(); ++c)
                if (tab->horizontalHeaderItem(c) && tab->horizontalHeaderItem(c)->text() == "PFD") ipls = tab;
    ASSERT_TRUE(ipls);
    auto col_of = [&](const QString& h) {
        for (int c = 0; c < ipls->columnCount(); ++c)
            if (ipls->horizontalHeaderItem(c) && ipls->horizontalHeaderItem(c)->text() == h) return c;
        return -1;
    };
    auto* type_box = open_cell_combo(ipls, 0, col_of("Type"));
    ASSERT_TRUE(type_box);
    // The list opened by a click; the entry reached with the arrow keys, Return.
    const QStringList offered = combo_items(type_box);
    const int target = type_box->findText("Alarm + operator response");
    ASSERT_GE(target, 0);
    click(type_box);
    for (int i = std::max(type_box->currentIndex(), 0); i < target; ++i) key(Qt::Key_Down);
    key(Qt::Key_Return);   // the editor closes with the pick
    const int pfd = col_of("PFD");
    const QRect r = ipls->visualRect(ipls->model()->index(0, pfd));
    QTest::mouseClick(ipls->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());   // leaving the cell commits
    settle();
    ASSERT_EQ(lp->ipls[0]->type, "Alarm + operator response") << offered.join(" | ").toStdString();
    type("0.1");
    key(Qt::Key_Return);
    ASSERT_EQ(lp->ipls[0]->pfd, 0.1);
    ASSERT_NO_FATAL_FAILURE(save_to(path("walk.zirv")));
    auto back = store::read_study_file(path("walk.zirv"));
    ASSERT_EQ(back.study->lopa.size(), 1u);
    ASSERT_EQ(back.study->lopa[0]->ipls.size(), 1u);
    EXPECT_EQ(back.study->lopa[0]->ipls[0]->slot, "f_alarm");
}

// The site dashboard counts the open actions when it is shown.
// The fault it catches: the site dashboard reads 0 open actions while the study has one, until Refresh.
TEST_F(Faults, TheDashboardCountsTheOpenActionsWhenShown) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    ASSERT_EQ(study()->recommendations.size(), 1u);
    ASSERT_TRUE(trigger(*w, "dashboard"));
    QWidget* caption = find_text(page("dashboard"), "Open actions");
    ASSERT_TRUE(caption);
    QStringList tile = visible_texts(caption->parentWidget());
    tile.removeAll("Open actions");
    EXPECT_EQ(tile, QStringList{"1"});
}

// A reply applied by a Sync is filed once the study holding it is saved,
// and a second Sync never applies it again.
TEST_F(Faults, AnAppliedReplyIsFiledAfterTheSave) {
    QString folder;
    ASSERT_NO_FATAL_FAILURE(accepted_by_sync(folder));
    auto rec = study()->recommendations[0];
    ASSERT_NO_FATAL_FAILURE(save_to(path("walk.zirv")));
    ASSERT_TRUE(trigger(*w, "sync_pa"));
    EXPECT_EQ(files_in(folder + "/inbox"), QStringList{});
    EXPECT_EQ(files_in(folder + "/inbox/processed"), QStringList{"reply.json"});
    const auto log_size = rec->log.size();
    ASSERT_TRUE(trigger(*w, "sync_pa"));
    EXPECT_EQ(rec->log.size(), log_size) << "applied once";
}

// What the screen shows: the window and the pop-ups fit the screen, texts
// are cut at their end, glyphs exist in the font.
// The fault it catches: the main window opens larger than the screen's available area.
TEST_F(Faults, TheMainWindowOpensWithinTheScreen) {
    close_window();
    MainWindow fresh;
    fresh.show();
    settle();
    const QRect avail = fresh.screen()->availableGeometry();
    EXPECT_LE(fresh.frameGeometry().width(), avail.width());
    EXPECT_LE(fresh.frameGeometry().height(), avail.height());
}

// The fault it catches: the drop-down lists cut their texts in the middle.
TEST_F(Faults, ComboListsCutTheirTextsAtTheEnd) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    QStringList cut_in_the_middle;
    for (const char* key : {"worksheet", "nodes", "basis", "lopa", "team"}) {
        ASSERT_TRUE(trigger(*w, key));
        for (auto* cb : w->findChildren<QComboBox*>())
            if (cb->isVisible() && cb->view() && cb->view()->textElideMode() == Qt::ElideMiddle)
                cut_in_the_middle << QString::fromLatin1(key) + ": " + cb->currentText();
    }
    EXPECT_TRUE(cut_in_the_middle.isEmpty()) << cut_in_the_middle.join(" | ").toStdString();
}

// The fault it catches: the "Keep ribbon open" button has a character its font lacks (a missing-glyph box).
TEST_F(Faults, TheKeepRibbonOpenButtonHasItsGlyphs) {
    ASSERT_TRUE(trigger(*w, "markup"));   // the drawing page shows it
    QAbstractButton* keep = nullptr;
    for (auto* b : w->findChildren<QAbstractButton*>())
        if (b->toolTip().contains("Keep ribbon open") || b->text().contains("Keep ribbon open")) keep = b;
    ASSERT_TRUE(keep);
    const QFontMetrics fm(keep->font());
    QStringList missing;
    for (const char32_t c : keep->text().toUcs4())
        if (!QChar::isSpace(c) && !fm.inFontUcs4(c)) missing << "U+" + QString::number(c, 16).toUpper();
    EXPECT_TRUE(missing.isEmpty()) << keep->text().toStdString() << ": " << missing.join(" ").toStdString();
}

TEST_F(Faults, RowDetailsFitsAn860PixelScreen) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    click_cell(row, column("consequence"));
    ASSERT_TRUE(trigger(*w, "panel"));
    const QRect avail = w->screen()->availableGeometry();
    bool seen = false;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t != w.get() && t->isVisible() && t->height() > 100) {
            seen = true;
            EXPECT_LE(t->frameGeometry().height(), avail.height()) << t->metaObject()->className();
        }
    EXPECT_TRUE(seen) << "Row details shows a pop-up";
    trigger(*w, "panel");
}

TEST_F(Faults, LopaDetailsFitsTheScreen) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    ASSERT_NO_FATAL_FAILURE(send_to_lopa());
    ASSERT_TRUE(click_text(w.get(), "Details…"));
    const QRect avail = w->screen()->availableGeometry();
    QWidget* popup = find_text(w.get(), "Add IPL");
    ASSERT_TRUE(popup);
    popup = popup->window();
    EXPECT_LE(popup->frameGeometry().height(), avail.height()) << popup->metaObject()->className();
    EXPECT_TRUE(avail.contains(popup->frameGeometry().topLeft())) << popup->metaObject()->className();
}

// Report tables without given widths still size their columns by content.
// The fault it catches: report tables without given widths get equal columns.
TEST_F(Faults, ReportTablesAreNotAllEqualColumns) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    const QString docx = path("report.docx");
    ASSERT_NO_FATAL_FAILURE(export_to("docx", docx));
    const QString xml = QString::fromUtf8(zip_entry(docx, "word/document.xml"));
    ASSERT_FALSE(xml.isEmpty());
    static const QRegularExpression table("<w:tbl>(.*?)</w:tbl>");
    static const QRegularExpression grid("<w:tblGrid>(.*?)</w:tblGrid>");
    static const QRegularExpression col("<w:gridCol w:w=\"(\\d+)\"");
    int equal = 0, tables = 0;
    for (auto t = table.globalMatch(xml); t.hasNext();) {
        const QString tbl = t.next().captured(1);
        // The risk matrix grids have equal cells by design.
        if (tbl.contains(QStringLiteral("S \u2193 / L \u2192"))) continue;
        QStringList widths;
        for (auto c = col.globalMatch(grid.match(tbl).captured(1)); c.hasNext();) widths << c.next().captured(1);
        if (widths.size() < 4) continue;
        ++tables;
        if (widths.count(widths[0]) == widths.size()) ++equal;
    }
    EXPECT_GT(tables, 0);
    EXPECT_EQ(equal, 0) << equal << " of " << tables << " tables of four or more columns have equal columns";
}

// The fault it catches: a ribbon tab the user has not opened before shows no
// buttons, or its button leaves the keys in the ribbon.  The window makes a
// ribbon page when its tab is first clicked; this test clicks the tab itself
// (the driver's click_ribbon makes every page first).
TEST_F(Faults, ARibbonTabOpenedForTheFirstTimeOffersItsButtons) {
    ASSERT_NO_FATAL_FAILURE(new_study());
    auto* rb = qobject_cast<ui::ribbon::Ribbon*>(w->ribbon.data());
    ASSERT_TRUE(rb);
    int risk = -1;
    for (int i = 0; i < rb->pages().size(); ++i)
        if (rb->pages()[i]->title() == "Risk") risk = i;
    ASSERT_GE(risk, 0);
    ASSERT_FALSE(rb->pages()[risk]->built()) << "the Risk page is made before it is first shown";
    if (rb->collapsed()) rb->set_collapsed(false);
    QTabBar* tabs = rb->tabs();
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(risk).center());
    settle();
    QToolButton* profile = nullptr;
    for (auto* b : rb->findChildren<QToolButton*>())
        if (b->isVisible() && b->defaultAction() == action(*w, "profile")) profile = b;
    ASSERT_TRUE(profile) << "Risk > Risk profile is not on the Risk tab";
    click(profile);
    EXPECT_EQ(w->current_key(), "profile");
    ASSERT_TRUE(focus());
    EXPECT_FALSE(rb->isAncestorOf(focus())) << "the keys stay in the ribbon";
}

// The fault it catches: with TMPDIR naming a folder that does not exist, the
// workbook export made its folder at "/" (and failed for an ordinary user
// with "No temporary folder for the workbook: Permission denied", naming
// neither the folder nor TMPDIR).
TEST_F(Faults, AWorkbookExportWithTmpdirMissingNamesTheFolderAndTmpdir) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    const QString missing = path("no such folder");
    const bool had = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray old = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(missing));
    const QString book = path("plant.xlsx");
    prompts.clear();
    prompts.answer(Answer::file(book));
    const bool triggered = trigger(*w, "xlsx");
    if (had) qputenv("TMPDIR", old);
    else qunsetenv("TMPDIR");
    ASSERT_TRUE(triggered);
    EXPECT_FALSE(QFileInfo::exists(book));
    const QString named = "No temporary folder for the workbook in \"" + missing + "\" (TMPDIR is \"" + missing + "\")";
    bool told = false;
    for (const auto& s : prompts.shown) told = told || s.text.contains(named);
    EXPECT_TRUE(told) << log().toStdString();
}

}  // namespace
}  // namespace hzn::walk
