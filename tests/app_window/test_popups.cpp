// The pop-ups of the window and the keyboard around them: the LOPA details
// hold still under the user's mouse while IPLs are qualified, every pop-up
// and dialog stays on a small screen, and Tab and Undo stay with the page.
#include "support/study_files.h"
#include "app_window/walk_fixture.h"
#include "hzn/store.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/worksheet.h"
#include "support/builder.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSet>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>

namespace hzn::walk {
namespace {

using ui::review_panes::LopaView;

class Popups : public Window {
protected:
    LopaView* lopa() const { return dynamic_cast<LopaView*>(page("lopa")); }

    // A saved study with one LOPA scenario of five named IPLs, opened, its
    // scenario shown in the LOPA details pop-up.
    void lopa_with_ipls() {
        auto s = testkit::build_study({.nodes = 1, .items = 1, .causes = 1, .consequences = 1, .lopa = 1});
        ASSERT_EQ(s->lopa.size(), 1u);
        auto& ipls = s->lopa[0]->ipls;
        ipls.clear();
        for (int i = 1; i <= 5; ++i) {
            auto ipl = std::make_shared<model::IPL>();
            ipl->id = QStringLiteral("ipl-%1").arg(i);
            ipl->text = QStringLiteral("IPL %1").arg(i);
            ipl->type = QStringLiteral("BPCS");
            ipl->pfd = 0.1;
            ipls.push_back(ipl);
        }
        const QString file = path("ipls.zirv");
        store::FileRecord rec;
        hzn::testkit::write_study_file(file, *s, rec);
        ASSERT_NO_FATAL_FAILURE(open_file(file));
        ASSERT_TRUE(trigger(*w, "lopa"));
        ASSERT_TRUE(lopa());
        QTreeWidgetItem* it = lopa_row(study()->lopa[0]->ref);
        ASSERT_TRUE(it);
        click_lopa(it, 1);
        ASSERT_TRUE(click_text(page("lopa"), QStringLiteral("Details\u2026")));
        ASSERT_TRUE(lopa()->details_popup->isVisible());
        ASSERT_EQ(lopa()->lp, study()->lopa[0]);
    }
    QTableWidget* ipl_table() const { return lopa()->ipl->table; }
    // Where the pop-up shows the IPL rows (in the pop-up's own coordinates).
    std::vector<int> row_tops() const {
        std::vector<int> out;
        QTableWidget* t = ipl_table();
        for (int r = 0; r < t->rowCount(); ++r)
            out.push_back(t->viewport()->mapTo(lopa()->details_popup, t->visualRect(t->model()->index(r, 0)).topLeft()).y());
        return out;
    }
    // A click in the pop-up, which the window manager makes the active window.
    void click_ipl(int row, int col) {
        QWidget* popup = lopa()->details_popup;
        if (!popup->isActiveWindow()) {
            popup->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(popup));
        }
        QTableWidget* t = ipl_table();
        const QRect r = t->visualRect(t->model()->index(row, col));
        QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        settle();
    }
    // Qualify… for the IPL selected: all three Yes, the basis typed, OK.
    void qualify(const QString& basis) {
        QWidget* popup = lopa()->details_popup;
        prompts.answer(Answer::with_dialog([basis, popup](QDialog* d) {
            // Over the pop-up, which has the keyboard again when it closes.
            EXPECT_EQ(d->parentWidget(), popup);
            for (auto* cb : d->findChildren<QComboBox*>()) cb->setCurrentText(QStringLiteral("Yes"));
            auto* e = d->findChild<QLineEdit*>();
            if (!e) return int(QDialog::Rejected);
            e->clear();
            QTest::keyClicks(e, basis);
            EXPECT_TRUE(press(d, QStringLiteral("OK")));
            return d->result();
        }));
        ASSERT_TRUE(click_text(lopa()->details_popup, QStringLiteral("Qualify\u2026")));
    }
};

// The fault it catches: after each qualification the IPL rows of the LOPA
// details move down under the mouse, so the next click selects another IPL
// and the basis typed next replaces another IPL's name.
TEST_F(Popups, TheLopaDetailsHoldStillWhileIplsAreQualified) {
    ASSERT_NO_FATAL_FAILURE(lopa_with_ipls());
    QScrollBar* bar = lopa()->details->verticalScrollBar();
    // Scrolled down to the IPLs and the verdict, as the user does in a pop-up
    // shorter than its details.
    bar->setValue(bar->maximum());
    settle();
    ASSERT_GT(bar->value(), 0);
    const auto& ipls = study()->lopa[0]->ipls;
    for (int i = 0; i < 4; ++i) {
        click_ipl(i, 0);
        ASSERT_EQ(ipl_table()->currentRow(), i);
        const std::vector<int> tops = row_tops();
        const int scrolled = bar->value();
        ASSERT_NO_FATAL_FAILURE(qualify(QStringLiteral("SRS-%1").arg(i + 1)));
        ASSERT_EQ(ipls[size_t(i)]->basis, QStringLiteral("SRS-%1").arg(i + 1)) << log().toStdString();
        EXPECT_EQ(row_tops(), tops) << "after qualifying IPL " << i + 1;
        EXPECT_EQ(bar->value(), scrolled) << "after qualifying IPL " << i + 1;
        EXPECT_EQ(ipl_table()->currentRow(), i) << "after qualifying IPL " << i + 1;
        EXPECT_TRUE(lopa()->details_popup->isVisible());
        EXPECT_EQ(focus(), ipl_table()) << (focus() ? focus()->metaObject()->className() : "no focus");
    }
    // The basis typed next goes to the cell the user clicks, in the IPL of that row.
    const int basis_col = heading_col(ipl_table(), QStringLiteral("Basis"));
    ASSERT_GE(basis_col, 0);
    click_ipl(4, basis_col);
    type(QStringLiteral("Proof test 2026"));
    key(Qt::Key_Return);
    EXPECT_EQ(ipls[4]->basis, QStringLiteral("Proof test 2026"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ipls[size_t(i)]->text, QStringLiteral("IPL %1").arg(i + 1));

    // Ctrl+Z in the pop-up is the study's Undo: it takes back that basis alone.
    ASSERT_TRUE(lopa()->details_popup->isAncestorOf(focus()));
    settle(250);
    key(Qt::Key_Z, Qt::ControlModifier);
    const auto& now = study()->lopa[0]->ipls;
    ASSERT_EQ(now.size(), 5u);
    EXPECT_EQ(now[4]->basis, QString());
    EXPECT_EQ(now[3]->basis, QStringLiteral("SRS-4"));
}

// Each pop-up and dialog shown on a screen lower than the window's own size
// lies with its whole frame inside the screen's usable area.
// The fault it catches: Row details and LOPA details end 20 pixels below the screen.
class SmallScreen : public Popups {
protected:
    QRect area() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // The frame on the screen, at each show and once the window manager's frame is known.
    void expect_on_screen(QWidget* win, const char* what) {
        settle(300);
        ASSERT_TRUE(win->isVisible()) << what;
        EXPECT_TRUE(area().contains(win->frameGeometry()))
            << what << ": frame " << win->frameGeometry().x() << "," << win->frameGeometry().y() << " "
            << win->frameGeometry().width() << "x" << win->frameGeometry().height() << " on " << area().width()
            << "x" << area().height();
    }
};

TEST_F(SmallScreen, EveryPopupAndDialogStaysOnTheScreen) {
    // The offscreen screen is lower than the 860 pixels of the window and
    // the pop-ups' own height, as a laptop's is.
    ASSERT_LT(area().height(), 860);
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    // Row details (F4), first shown, then moved by the user half off the
    // screen, closed and asked for again.
    click_cell(row, column("cause"));
    key(Qt::Key_F4);
    QWidget* rows = sheet_page()->details_popup;
    ASSERT_TRUE(rows->isVisible());
    expect_on_screen(rows, "Row details");
    rows->move(area().left() + 40, area().bottom() - 200);
    settle();
    rows->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rows));
    key(Qt::Key_Escape);
    ASSERT_FALSE(rows->isVisible());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    ASSERT_TRUE(trigger(*w, "panel"));
    expect_on_screen(rows, "Row details shown again");
    ASSERT_TRUE(trigger(*w, "panel"));

    // LOPA details.
    ASSERT_NO_FATAL_FAILURE(send_to_lopa());
    ASSERT_TRUE(click_text(page("lopa"), QStringLiteral("Details\u2026")));
    QWidget* lopa_popup = lopa()->details_popup;
    expect_on_screen(lopa_popup, "LOPA scenario details");
    // Shorter than its details: they scroll.
    EXPECT_GT(lopa()->details->verticalScrollBar()->maximum(), 0);

    // A dialog of the program's own, shown as the user sees it.
    bool shown = false;
    prompts.answer(Answer::with_dialog([&](QDialog* d) {
        d->show();
        expect_on_screen(d, "Add node");
        shown = true;
        d->hide();
        return int(QDialog::Rejected);
    }));
    ASSERT_TRUE(trigger(*w, "add_node"));
    EXPECT_TRUE(shown) << log().toStdString();
}

// Tab and Shift+Tab go round the fields of the page shown, never into the
// ribbon or the project tree; Ctrl+Z and Ctrl+Shift+Z are the study's Undo
// and Redo in every field but one with typing of its own to take back.
// The fault it catches: Tab from the overview's Title goes to the ribbon's
// "Filter rows…" box, and Ctrl+Z then undoes nothing in the study.
TEST_F(Popups, TabStaysInThePageAndUndoReachesTheStudy) {
    ASSERT_NO_FATAL_FAILURE(new_study());
    ASSERT_TRUE(trigger(*w, "overview"));
    auto* title = qobject_cast<QLineEdit*>(field_of(page("overview"), "Title:"));
    ASSERT_TRUE(title);
    click(title);
    ASSERT_EQ(focus(), title);
    type(QStringLiteral("Feed drum HAZOP"));
    ASSERT_EQ(study()->info->title, QStringLiteral("Feed drum HAZOP"));
    for (auto [k, mods] : {std::pair{Qt::Key_Tab, Qt::KeyboardModifiers()},
                           std::pair{Qt::Key_Backtab, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        key(k, mods);
        ASSERT_TRUE(focus());
        EXPECT_TRUE(page("overview")->isAncestorOf(focus())) << focus()->metaObject()->className();
    }
    ASSERT_EQ(focus(), title);   // the overview's one field

    // Committed (Tab): the study's Undo takes the title back at once, and
    // Redo again (no pause: the keys follow the study as soon as it changed).
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(study()->info->title, QString());
    EXPECT_FALSE(ctl()->modified());
    EXPECT_EQ(title->text(), QString());
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(study()->info->title, QStringLiteral("Feed drum HAZOP"));
    EXPECT_EQ(title->text(), QStringLiteral("Feed drum HAZOP"));

    // While typing, Ctrl+Z takes back the field's own typing first.
    title = qobject_cast<QLineEdit*>(field_of(page("overview"), "Title:"));
    ASSERT_TRUE(title);
    click(title);
    key(Qt::Key_End);
    type(QStringLiteral(" rev"));
    ASSERT_EQ(study()->info->title, QStringLiteral("Feed drum HAZOP rev"));
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(title->text(), QStringLiteral("Feed drum HAZOP"));
    EXPECT_EQ(study()->info->title, QStringLiteral("Feed drum HAZOP"));
    // Then the study's: the title typed before.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(study()->info->title, QString());

    // A page of many fields: Tab goes round them and never leaves the page.
    ASSERT_TRUE(trigger(*w, "basis"));
    QWidget* first = field_of(page("basis"), "Study title");
    ASSERT_TRUE(first);
    click(first);
    QSet<QWidget*> seen;
    for (int i = 0; i < 60; ++i) {
        key(i % 5 == 4 ? Qt::Key_Backtab : Qt::Key_Tab, i % 5 == 4 ? Qt::ShiftModifier : Qt::NoModifier);
        ASSERT_TRUE(focus());
        ASSERT_TRUE(page("basis")->isAncestorOf(focus()))
            << "Tab " << i << " went to " << focus()->metaObject()->className() << " "
            << focus()->objectName().toStdString();
        seen.insert(focus());
    }
    EXPECT_GT(seen.size(), 3);
    EXPECT_FALSE(seen.contains(w->find_box.data()));
}

}  // namespace
}  // namespace hzn::walk
