// The progress of a long operation on the user-interface thread: shown only
// once it takes a while, kept painting and answering while the thread waits
// for another process, naming what it waits for; Skip gives the waits up,
// and the keyboard focus is back where it was afterwards.
#include "core/waiting.h"
#include "hzn/ui/prompt.h"
#include "support/scripted_prompt.h"
#include "ui_base/busy_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QCloseEvent>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using hzn::testing::ScriptedPrompter;
namespace prompt = hzn::ui::prompt;
using namespace hzn::testkit::busy;

TEST(Busy, AShortOperationShowsNothing) {
    ScriptedPrompter prompter;
    Window win;
    {
        prompt::Busy busy(&win.w, "Save", "Skip");
        busy.step("Saving study.zirv…");
        EXPECT_TRUE(wait_like_a_reader("/p/Drawings/P-1.pdf", 200));
        EXPECT_FALSE(busy.dialog());
        EXPECT_EQ(prompt::Busy::current(), &busy);
    }
    EXPECT_EQ(prompt::Busy::current(), nullptr);
    EXPECT_FALSE(win.w.findChild<QProgressDialog*>());
    EXPECT_TRUE(prompter.progress_labels.isEmpty());
    EXPECT_FALSE(hzn::waiting::active());
}

TEST(Busy, ALongWaitShowsTheFileAndSkipGivesItUpAndTheFocusComesBack) {
    ScriptedPrompter prompter;
    Window win;
    QElapsedTimer clock;
    int clicked_at = -1;
    int steps = 0;   // shown before the click
    prompter.on_progress = [&](QProgressDialog* d) {
        if (!d->isVisible()) return;
        if (clicked_at < 0) ++steps;
        if (clicked_at >= 0 || !d->labelText().contains("Waiting for P-1.pdf")) return;
        EXPECT_EQ(d->windowModality(), Qt::WindowModal);
        EXPECT_EQ(d->windowTitle(), "Save");
        auto* skip = d->findChild<QPushButton*>();
        ASSERT_TRUE(skip);
        EXPECT_EQ(skip->text(), "Skip");
        clicked_at = int(clock.elapsed());
        skip->click();
    };
    clock.start();
    bool waited_out = true;
    {
        prompt::Busy busy(&win.w, "Save", "Skip");
        busy.step("Marked-up P&IDs: P-1 page 1  (1 of 6)");
        // A page that may take 1.4 s: past three quarters of it the file may be damaged.
        waited_out = wait_for_a_page("/p/Drawings/P-1.pdf", 10000, 1400);
        EXPECT_TRUE(busy.skipped());
        // Once skipped, every later wait of the operation gives up at once.
        QElapsedTimer later;
        later.start();
        EXPECT_FALSE(wait_like_a_reader("/p/Drawings/P-2.pdf", 10000));
        EXPECT_LT(later.elapsed(), 10000 / 4) << "the later wait ran on";
    }
    EXPECT_FALSE(waited_out);
    EXPECT_GE(clicked_at, 1050);   // "Waiting for" comes once three quarters of the limit have gone
    EXPECT_LT(clicked_at, 2500);
    // The dialog was kept answering: a step at every slice of the wait (40 ms
    // each), of which a loaded machine may lose some but not most.
    EXPECT_GE(steps, (clicked_at - 500) / 100) << "in " << clicked_at << " ms";
    ASSERT_GE(prompter.progress_labels.size(), 2);
    EXPECT_EQ(prompter.progress_labels.first(), "Marked-up P&IDs: P-1 page 1  (1 of 6)\nDrawing P-1.pdf, page 1… Large "
                                                "drawings take a while. Skip leaves the marked-up P&IDs out.");
    EXPECT_TRUE(prompter.progress_labels.filter("Waiting for P-1.pdf, page 1: the PDF reader has not answered for 1 s of "
                                                "its 1.4 s (the file may be damaged). Skip leaves the marked-up P&IDs out.")
                    .size() == 1)
        << prompter.progress_labels.join(" | ").toStdString();
    QApplication::processEvents();
    EXPECT_FALSE(win.w.findChild<QProgressDialog*>());
    EXPECT_EQ(QApplication::focusWidget(), win.field);
}

TEST(Busy, TheImportDialogAndTheBusyDialogAreOneKind) {
    ScriptedPrompter prompter;
    Window win;
    std::unique_ptr<QProgressDialog> d(prompt::progress_dialog(&win.w, "Import P&IDs", "Importing P&IDs…", "Cancel", 3));
    EXPECT_EQ(d->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d->minimumDuration(), 0);
    EXPECT_FALSE(d->autoClose());
    EXPECT_FALSE(d->autoReset());
    EXPECT_EQ(d->maximum(), 3);
    int calls = 0;
    prompter.on_progress = [&](QProgressDialog* shown) {
        EXPECT_EQ(shown, d.get());
        ++calls;
    };
    prompt::progress_step(d.get(), 1, "Copying A-2.png");
    prompt::progress_step(d.get(), 2, QString());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(d->value(), 2);
    EXPECT_EQ(d->labelText(), "Copying A-2.png");
    EXPECT_EQ(prompter.progress_labels, QStringList{"Copying A-2.png"});
}


TEST(Busy, LongWorkWithoutAButtonPaintsAllThroughAndCannotBePutAway) {
    ScriptedPrompter prompter;
    Window win;
    // Steps shown in each stretch of the work: work that ticks every 40 ms
    // gives one about every 40 ms, of which a loaded machine may lose some
    // but not most; work that paints only at its start gives none.
    int steps = 0;
    bool waiting_cursor = false;
    prompter.on_progress = [&](QProgressDialog* d) {
        if (!d->isVisible()) return;
        ++steps;
        if (QCursor* c = QGuiApplication::overrideCursor()) waiting_cursor = waiting_cursor || c->shape() == Qt::BusyCursor;
        EXPECT_FALSE(button_of(d)) << "nothing reads a button here";
    };
    {
        prompt::Busy busy(&win.w, "Excel workbook", QString(), 0);
        busy.step("Writing study.xlsx…");
        ASSERT_TRUE(busy.dialog());
        steps = 0;
        work_for(300);
        EXPECT_GE(steps, 300 / 100);
        // Escape and a close neither hide the dialog nor count as a skip.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(busy.dialog(), &esc);
        busy.dialog()->close();
        steps = 0;
        work_for(400);
        EXPECT_GE(steps, 400 / 100);
        EXPECT_TRUE(busy.dialog()->isVisible());
        EXPECT_FALSE(busy.skipped());
        EXPECT_FALSE(button_of(busy.dialog()));
        // A wait for the reader offers no button either: this operation has none.
        steps = 0;
        EXPECT_TRUE(wait_for_a_page("/p/Drawings/P-1.pdf", 1100, 1200));
        EXPECT_GE(steps, 1100 / 100);
        EXPECT_FALSE(button_of(busy.dialog()));
        EXPECT_FALSE(busy.dialog()->labelText().contains("leaves the marked-up P&IDs out"));
        EXPECT_TRUE(busy.dialog()->labelText().contains("Waiting for P-1.pdf")) << busy.dialog()->labelText().toStdString();
    }
    EXPECT_TRUE(waiting_cursor) << "past half a second the pointer shows the work";
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

TEST(Busy, TheButtonIsOfferedOnlyWhilePressingItDoesSomething) {
    ScriptedPrompter prompter;
    Window win;
    prompt::Busy busy(&win.w, "Save", "Skip", 0);
    busy.step("Saving study.zirv…");
    work_for(100);
    EXPECT_FALSE(button_of(busy.dialog())) << "saving the study reads no Skip";
    {
        prompt::Busy::Offer offer(&busy);
        busy.step("Marked-up P&IDs: P-1 page 1  (1 of 2)");
        ASSERT_TRUE(button_of(busy.dialog()));
        EXPECT_EQ(button_of(busy.dialog())->text(), "Skip");
    }
    busy.step("Saved");
    EXPECT_FALSE(button_of(busy.dialog())) << "the offer ends with its scope";
    // A wait for the PDF reader is given up by the button: it is offered while the wait runs.
    EXPECT_TRUE(wait_like_a_reader("/p/Drawings/P-2.pdf", 100));
    EXPECT_TRUE(button_of(busy.dialog()));
    // The work after the wait (the rest of a report) reads no Skip.
    busy.step("Writing study.docx…");
    EXPECT_FALSE(button_of(busy.dialog())) << "the reader answered: Skip does nothing now";
    work_for(100);
    EXPECT_FALSE(button_of(busy.dialog()));
    EXPECT_TRUE(wait_like_a_reader("/p/Drawings/P-3.pdf", 100));
    work_for(100);
    EXPECT_FALSE(button_of(busy.dialog())) << "the work between waits ends the offer too";
    QPushButton* skip = nullptr;
    QElapsedTimer clock, since_press;
    clock.start();
    // The press comes during the next wait, once the button is there.  The
    // wait is long, so a press not acted on shows as the whole wait however
    // loaded the machine is.
    const int wait_ms = 30000;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, &win.w, [&] {
        if (skip || clock.elapsed() < 150 || !(skip = button_of(busy.dialog()))) return;
        since_press.start();
        QTest::mouseClick(skip, Qt::LeftButton);
    });
    press.start(10);
    EXPECT_FALSE(wait_like_a_reader("/p/Drawings/P-4.pdf", wait_ms));
    ASSERT_TRUE(since_press.isValid()) << "the button was there to press";
    EXPECT_LT(since_press.elapsed(), wait_ms / 10) << "Skip ends the wait, not its time limit";
    EXPECT_TRUE(busy.skipped());
    // The press is taken: the dialog stays until the operation ends, its button greyed while the wait lasts.
    EXPECT_TRUE(busy.dialog()->isVisible());
    ASSERT_TRUE(button_of(busy.dialog()));
    EXPECT_FALSE(button_of(busy.dialog())->isEnabled());
    work_for(100);
    EXPECT_FALSE(button_of(busy.dialog())) << "nothing is left to skip";
    EXPECT_TRUE(busy.skipped());
}

TEST(Busy, AWaitBegunWhileTheDialogPumpsKeepsItPaintingAndKeepsTheOuterLabel) {
    ScriptedPrompter prompter;
    Window win;
    int nested_steps = 0;
    bool nested = false;
    QStringList nested_labels;
    prompter.on_progress = [&](QProgressDialog* d) {
        if (!nested) return;
        ++nested_steps;
        if (!nested_labels.contains(d->labelText())) nested_labels << d->labelText();
    };
    prompt::Busy busy(&win.w, "Save", "Skip", 0);
    busy.step("Marked-up P&IDs: P-1 page 1  (1 of 2)");
    // An event the dialog lets through (a repaint that reads another drawing) waits for the reader itself.
    QTimer::singleShot(50, &win.w, [&] {
        nested = true;
        wait_like_a_reader("/p/Drawings/P-9.pdf", 600);
        nested = false;
    });
    EXPECT_TRUE(wait_like_a_reader("/p/Drawings/P-1.pdf", 400));
    EXPECT_FALSE(nested) << "the nested wait ran to its end inside the outer one";
    EXPECT_GE(nested_steps, 600 / 100) << "the dialog was painted all through the nested wait";
    ASSERT_FALSE(nested_labels.isEmpty());
    for (const QString& l : nested_labels) EXPECT_TRUE(l.contains("P-1.pdf") && !l.contains("P-9.pdf")) << l.toStdString();
}


TEST(Busy, OneLongCallRunsAsideWhileTheDialogPaintsAndItsErrorComesBack) {
    ScriptedPrompter prompter;
    Window win;
    int steps = 0;
    prompter.on_progress = [&](QProgressDialog* d) {
        if (d->isVisible()) ++steps;
    };
    prompt::Busy busy(&win.w, "Word report", QString(), 0);
    busy.step("Writing study.docx…");
    const int before = steps;
    const Qt::HANDLE ui = QThread::currentThreadId();
    Qt::HANDLE ran_on = ui;
    hzn::waiting::run([&] {
        ran_on = QThread::currentThreadId();
        QThread::msleep(500);   // one call of a library that cannot tick
    });
    EXPECT_NE(ran_on, ui);
    EXPECT_GE(steps - before, 500 / 100) << "the dialog kept painting through the call";
    EXPECT_THROW(hzn::waiting::run([] { throw std::runtime_error("No space left on device"); }), std::runtime_error);
}

}  // namespace

TEST(Busy, APageWithinItsTimeIsBeingDrawnAndOnlyPastMostOfItMayTheFileBeDamaged) {
    ScriptedPrompter prompter;
    Window win;
    const QString skip = " Skip leaves the marked-up P&IDs out.";
    struct Case {
        const char* what;
        hzn::waiting::ReaderWait wait;
        QString said;
    };
    const QString a = "/p/Drawings/A-100.pdf";
    const Case cases[] = {
        {"a page a second into its 30 s", {a, 1, 1, 1300, 30000},
         "Drawing A-100.pdf, page 2… Large drawings take a while." + skip},
        {"a page at two thirds of its time", {a, 1, 1, 20000, 30000},
         "Drawing A-100.pdf, page 2… Large drawings take a while." + skip},
        {"a page past three quarters of its time", {a, 1, 1, 23400, 30000},
         "Waiting for A-100.pdf, page 2: the PDF reader has not answered for 23 s of its 30 s (the file may be "
         "damaged)." + skip},
        {"one of three pages", {a, 0, 3, 2000, 30000},
         "Drawing A-100.pdf, page 1… 3 pages are still being drawn. Large drawings take a while." + skip},
        {"one of three pages, late", {a, 0, 3, 9000, 10000},
         "Waiting for A-100.pdf, page 1: the PDF reader has not answered for 9 s of its 10 s (the file may be "
         "damaged). 3 pages are still being drawn." + skip},
        {"a file only read", {a, -1, 1, 1500, 10000}, "Reading A-100.pdf…" + skip},
        {"one of two files only read", {a, -1, 2, 1500, 10000},
         "Reading A-100.pdf… 2 drawing files are still being read." + skip},
    };
    prompt::Busy busy(&win.w, "Save", "Skip", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        busy.step("Marked-up P&IDs…");
        EXPECT_FALSE(hzn::waiting::poll(c.wait));
        ASSERT_TRUE(busy.dialog());
        EXPECT_EQ(busy.dialog()->labelText(), "Marked-up P&IDs…\n" + c.said);
    }
    // What the reader waits for, told as the wait goes on: drawing at first, may be damaged later.
    busy.step("Marked-up P&IDs…");
    EXPECT_TRUE(wait_for_a_page(a, 300, 1000, 4));
    EXPECT_TRUE(busy.dialog()->labelText().contains("Drawing A-100.pdf, page 5… Large drawings take a while."))
        << busy.dialog()->labelText().toStdString();
    EXPECT_TRUE(wait_for_a_page(a, 900, 1000, 4));
    EXPECT_TRUE(busy.dialog()->labelText().contains("Waiting for A-100.pdf, page 5: the PDF reader has not answered"))
        << busy.dialog()->labelText().toStdString();
}
