// Drawings that hold the window up, met as a user meets them: Skip pressed
// while a good page of the marked-up P&IDs is being drawn acts at once;
// Cancel pressed while a large drawing file is copied stops the import at
// once and leaves nothing of that file; pages that never finish drawing at
// their size hold a save for one time limit, not one each.
#include "support/study_files.h"
#include "app_window/walk_fixture.h"
#include "hzn/drawing_render.h"
#include "hzn/drawings.h"
#include "hzn/store.h"
#include "support/drawing_files.h"
#include "support/held_readers.h"
#include "support/reader_limits.h"
#include "support/slow.h"
#include "support/timing.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>

namespace hzn::walk {
namespace {

class HeldDrawings : public Window {
protected:
    testkit::MarkedProject project = testkit::marked_project();
    QStringList statuses;
    QElapsedTimer clock;

    void SetUp() override {
        Window::SetUp();
        clock.start();
        QObject::connect(w->statusBar(), &QStatusBar::messageChanged, w.get(), [this](const QString& m) {
            if (!m.isEmpty()) statuses << m;
        });
    }
    // Writes the project's study, opens it and shows the drawing page.
    void open_project() {
        store::FileRecord record;
        hzn::testkit::write_study_file(project.study_path, *project.study, record);
        ASSERT_NO_FATAL_FAILURE(open_file(project.study_path));
        ASSERT_TRUE(trigger(*w, "markup"));
        settle(200);
    }
    // When the status line that starts so first showed (ms on the clock), -1 when never.
    qint64 first_status_at = -1;
    void stamp_status(const QString& start) {
        QObject::connect(w->statusBar(), &QStatusBar::messageChanged, w.get(), [this, start](const QString& m) {
            if (first_status_at < 0 && m.startsWith(start)) first_status_at = clock.elapsed();
        });
    }
    QString status(const QString& start) const {
        for (const QString& m : statuses)
            if (m.startsWith(start)) return m;
        return "<none> in " + statuses.join(" | ");
    }
};

// Writes over the drawing's PDF a page of coloured noise: a good page that
// takes a while to encode at its full size, as a dense drawing does.
void make_dense(const QString& pdf) {
    QImage noise(900, 1270, QImage::Format_RGB32);
    quint32 x = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int i = 0; i < noise.width(); ++i) {
            x = x * 1664525u + 1013904223u;
            line[i] = 0xff000000u | (x >> 8);
        }
    }
    QPdfWriter writer(pdf);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&writer);
    p.drawImage(QRect(QPoint(0, 0), QSize(writer.width(), writer.height())), noise);
}

TEST_F(HeldDrawings, SkipPressedWhileAGoodPageIsDrawnActsWithinAFifthOfASecond) {
    testkit::HangGuard guard(90);
    // Good one-page PDFs, dense: each page's image and node image take a while to encode.
    for (const auto& d : testkit::add_held_drawings(project, 4)) make_dense(project.folder + "/" + d->path);
    ASSERT_NO_FATAL_FAILURE(open_project());
    // Ctrl+S saves the study, then brings its marked-up P&IDs up to date at
    // the program's full size; Skip is pressed once a page is under way.
    constexpr int PRESS_AFTER_MS = 120;
    qint64 pressed = -1;
    bool scheduled = false;
    int steps_after_press = 0;   // progress steps between the press and the skip
    stamp_status("Node markups not written: skipped");
    prompts.on_progress = [&](QProgressDialog* d) {
        if (pressed >= 0 && first_status_at < 0) ++steps_after_press;
        if (scheduled || !d->isVisible()) return;
        auto* b = d->findChild<QPushButton*>();
        if (!b || !d->labelText().startsWith("Marked-up P&IDs: ") || !d->labelText().contains(" of ")) return;
        scheduled = true;
        // The press comes as the user's would, through the events the dialog answers.
        QTimer::singleShot(PRESS_AFTER_MS, b, [&, b] {
            pressed = clock.elapsed();
            QTest::mouseClick(b, Qt::LeftButton);
        });
    };
    key(Qt::Key_S, Qt::ControlModifier);
    prompts.on_progress = nullptr;
    EXPECT_FALSE(ctl()->modified());
    ASSERT_TRUE(scheduled) << "no page was shown with Skip: "
                           << prompts.progress_labels.join(" | ").toStdString();
    ASSERT_GE(pressed, 0) << "the press never came: the window did not answer";
    ASSERT_GE(first_status_at, 0) << statuses.join(" | ").toStdString();
    const qint64 acted = first_status_at - pressed;
    // Skip acts at the next step the dialog takes (a step comes every 40 ms
    // while a page is encoded, however loaded the machine): a page finished
    // first lets many pass.
    EXPECT_LE(steps_after_press, 5) << "Skip took " << acted << " ms to act: the page was finished first";
    RecordProperty("skip_acted_ms", int(acted));
    RecordProperty("steps_after_press", steps_after_press);
    EXPECT_FALSE(w->findChild<QProgressDialog*>());
    EXPECT_FALSE(QGuiApplication::overrideCursor());
    // The next save finishes the marked-up P&IDs.
    statuses.clear();
    key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(status("Saved ").contains(" marked-up file(s) to ")) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(status("Node markups not written").startsWith("<none>")) << statuses.join(" | ").toStdString();
}

TEST_F(HeldDrawings, CancelPressedWhileALargeFileIsCopiedClosesTheDialogAndImportsNothingOfIt) {
    testkit::HangGuard guard(60);
    ASSERT_NO_FATAL_FAILURE(open_project());
    // A drawing of a gigabyte, kept sparse: long to copy, small on disk.
    QTemporaryDir src;
    const QString big = src.filePath("B-1.pdf");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
        ASSERT_TRUE(f.resize(qint64(1) << 30));
    }
    const QString copy = project.folder + "/Drawings/B-1.pdf";
    const auto drawings_before = study()->drawings.size();
    prompts.answer(Answer::with_files({big}));
    qint64 pressed = -1, at_press = -1, grown = 0;
    bool named = false;
    QTimer poll;
    prompts.on_progress = [&](QProgressDialog* d) {
        if (poll.isActive() || !d->labelText().startsWith("Copying B-1.pdf")) return;
        QPointer<QProgressDialog> dlg(d);
        // Cancel once the copy (under a temporary name) is under way, as it
        // grows; and how much it grew after the press.  The drawing's name
        // stays free all the while.
        QObject::connect(&poll, &QTimer::timeout, w.get(), [&, dlg] {
            named = named || QFileInfo::exists(copy);
            const qint64 size = testkit::copy_under_way(project.folder + "/Drawings");
            if (pressed >= 0) {
                grown = std::max(grown, size - at_press);
                return;
            }
            if (!dlg || !dlg->isVisible() || size < (1 << 20)) return;
            if (auto* b = dlg->findChild<QPushButton*>()) {
                pressed = clock.elapsed();
                at_press = size;
                QTest::mouseClick(b, Qt::LeftButton);
            }
        });
        poll.start(5);
    };
    ASSERT_TRUE(trigger(*w, "import_drawings"));
    const qint64 done = clock.elapsed();
    poll.stop();
    prompts.on_progress = nullptr;
    ASSERT_GE(pressed, 0) << "the copy was never seen under way: " << prompts.progress_labels.join(" | ").toStdString();
    EXPECT_FALSE(named) << "a part of the drawing bore its name";
    // The copy stops at the next of its chunks (of a megabyte): one that goes
    // on after Cancel is seen growing towards the whole gigabyte.
    EXPECT_LT(grown, qint64(8) << 20) << "the copy went on after Cancel";
    // And the dialog closes long before the whole copy could have been made:
    // the same copy left to finish, on this machine and at its load now.
    const qint64 whole_copy = testkit::whole_copy_ms(big);
    ASSERT_GE(whole_copy, 0) << "the whole copy was made";
    EXPECT_LT(done - pressed, whole_copy / 2)
        << "the dialog stayed " << done - pressed << " ms after Cancel; the whole copy takes " << whole_copy << " ms";
    RecordProperty("cancel_closed_ms", int(done - pressed));
    RecordProperty("whole_copy_ms", int(whole_copy));
    EXPECT_FALSE(QFileInfo::exists(copy)) << "the partial copy was left in Drawings/";
    EXPECT_TRUE(QDir(project.folder + "/Drawings").entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty())
        << "the temporary copy was left in Drawings/";
    EXPECT_EQ(study()->drawings.size(), drawings_before) << "the cancelled file was added to the study";
    const auto infos = prompts.of_kind("information");
    ASSERT_EQ(infos.size(), 1u) << log().toStdString();
    EXPECT_EQ(infos[0].text, "Imported 0 drawing(s) into the project's Drawings folder.\n\nCancelled: 1 file(s) not "
                             "imported.");
    EXPECT_FALSE(w->findChild<QProgressDialog*>());
}

TEST_F(HeldDrawings, PagesThatNeverFinishAtTheirSizeHoldTheWordReportForOneTimeLimit) {
    testkit::HangGuard guard(90);
    // Long enough that the report's own work on a loaded machine stays well inside one more limit.
    constexpr int RENDER_MS = 4000;
    testkit::ReaderLimits limits(4000, RENDER_MS);
    testkit::add_held_drawings(project, 3);
    QTemporaryDir readers;
    drawing_render::_set_pdf_reader(testkit::reader_hanging_at_size(readers, "held-up"));
    ASSERT_NO_FATAL_FAILURE(open_project());
    const QString out = path("report.docx");
    prompts.answer(Answer::file(out));
    stamp_status("Exported ");
    const qint64 start = clock.elapsed();
    ASSERT_TRUE(trigger(*w, "docx")) << log().toStdString();
    ASSERT_GE(first_status_at, 0) << statuses.join(" | ").toStdString() << log().toStdString();
    const qint64 took = first_status_at - start;
    EXPECT_GE(took, RENDER_MS - 100);
    EXPECT_TRUE(QFileInfo::exists(out));
    // The same report with a reader that draws every page: its own work,
    // which a loaded machine stretches alike; the time waited is what is more.
    drawing_render::_set_pdf_reader(testkit::reader_hanging_at_size(readers, "no-such-file"));
    drawing_render::_forget_refusals();
    drawing_render::CACHE.clear();
    const QString again = path("report-again.docx");
    prompts.answer(Answer::file(again));
    first_status_at = -1;
    const qint64 start_again = clock.elapsed();
    ASSERT_TRUE(trigger(*w, "docx")) << log().toStdString();
    ASSERT_GE(first_status_at, 0) << statuses.join(" | ").toStdString() << log().toStdString();
    const qint64 work = first_status_at - start_again;
    EXPECT_TRUE(QFileInfo::exists(again));
    EXPECT_TRUE(testkit::within_one_limit(took - work, RENDER_MS)) << "the three pages were waited for one after another";
    RecordProperty("report_ms", int(took));
    RecordProperty("report_work_ms", int(work));
}

// Pages that never finish drawing at their size fail the save's marked-up
// P&IDs after one time limit: the status line the save leaves names them,
// and so does a warning once the save's progress has closed.
// The fault it catches: a long save, then "Saved …" alone.
TEST_F(HeldDrawings, PagesThatNeverFinishAtTheirSizeAreNamedAfterTheSave) {
    testkit::HangGuard guard(90);
    testkit::ReaderLimits limits(3000, 3000);
    testkit::add_held_drawings(project, 3);
    QTemporaryDir readers;
    drawing_render::_set_pdf_reader(testkit::reader_hanging_at_size(readers, "held-up"));
    ASSERT_NO_FATAL_FAILURE(open_project());
    WarningsWatched warned(w.get());
    key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(ctl()->modified());
    const QString left = status_left();
    EXPECT_TRUE(left.startsWith("Saved " + QDir::toNativeSeparators(project.study_path) +
                                "; These pages could not be drawn"))
        << left.toStdString();
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(left.contains(QStringLiteral("H-%1 page 1 (the page could not be drawn within 3 s: the file may be "
                                                 "damaged)")
                                      .arg(i)))
            << left.toStdString();
    const auto warnings = warned.of_kind("warning");
    ASSERT_EQ(warnings.size(), 1u) << warned.log().toStdString();
    EXPECT_TRUE(left.endsWith(warnings[0].text)) << warnings[0].text.toStdString();
    EXPECT_FALSE(warned.under_progress[0]) << "warned while the save's progress was still open";
}

// A Word report of three drawings whose pages take a while at their size,
// as the user sees it: the dialog says which page is being drawn and how
// many still are, and speaks of damage only once a page has used most of
// its time limit.
class LargeDrawings : public HeldDrawings {
protected:
    static constexpr int RENDER_MS = 4000;
    testkit::ReaderLimits limits{4000, RENDER_MS};
    QTemporaryDir readers;
    QStringList labels;   // the dialog's labels, in the order shown, each once in a row
    void watch(const std::function<void(QProgressDialog*)>& also = {}) {
        prompts.on_progress = [this, also](QProgressDialog* d) {
            if (!d->isVisible()) return;
            if (labels.isEmpty() || labels.back() != d->labelText()) labels << d->labelText();
            if (also) also(d);
        };
    }
    QString report(const QString& out) { return QString::fromUtf8(zip_entry(out, "word/document.xml")); }
};

TEST_F(LargeDrawings, GoodPagesThatTakeAWhileAreSaidToBeDrawnNeverDamaged) {
    testkit::HangGuard guard(90);
    testkit::add_held_drawings(project, 3);
    // Each page takes two seconds at its size: half its time limit, well within it.
    drawing_render::_set_pdf_reader(testkit::reader_slow_at_size(readers, "held-up", 2));
    ASSERT_NO_FATAL_FAILURE(open_project());
    watch();
    const QString out = path("report.docx");
    ASSERT_NO_FATAL_FAILURE(export_to("docx", out));
    prompts.on_progress = nullptr;
    const QStringList drawing = labels.filter(QRegularExpression(
        "Drawing held-up-\\d\\.pdf, page 1… 3 pages are still being drawn\\. Large drawings take a while\\."));
    EXPECT_FALSE(drawing.isEmpty()) << labels.join(" | ").toStdString();
    EXPECT_TRUE(labels.filter("damaged").isEmpty()) << labels.join(" | ").toStdString();
    EXPECT_TRUE(labels.filter("has not answered").isEmpty()) << labels.join(" | ").toStdString();
    // Every drawing is in the report.
    const QString xml = report(out);
    EXPECT_FALSE(xml.contains("Marked-up pages not available in this report")) << xml.right(2000).toStdString();
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(xml.contains(QStringLiteral("Node markup: H-%1, page 1").arg(i))) << i;
}

TEST_F(LargeDrawings, PagesPastMostOfTheirTimeMayBeDamagedAndSkipListsThemAsSkipped) {
    testkit::HangGuard guard(90);
    testkit::add_held_drawings(project, 3);
    // Never finished at their size.
    drawing_render::_set_pdf_reader(testkit::reader_hanging_at_size(readers, "held-up"));
    ASSERT_NO_FATAL_FAILURE(open_project());
    QString pressed_at;
    // Skip is pressed once the dialog says a file may be damaged.
    const auto skip_when_late = [&](QProgressDialog* d) {
        if (!pressed_at.isEmpty() || !d->labelText().contains("Waiting for held-up-")) return;
        auto* skip = d->findChild<QPushButton*>();
        if (!skip) return;
        pressed_at = d->labelText();
        skip->click();
    };
    watch(skip_when_late);
    const QString out = path("report.docx");
    ASSERT_NO_FATAL_FAILURE(export_to("docx", out));
    prompts.on_progress = nullptr;
    ASSERT_FALSE(pressed_at.isEmpty()) << labels.join(" | ").toStdString();
    // The three pages were said to be drawn at first, and possibly damaged
    // only once three quarters of their limit had gone.
    const qsizetype late = labels.indexOf(pressed_at);
    ASSERT_GT(late, 0);
    const QStringList before = labels.mid(0, late);
    EXPECT_FALSE(before.filter(QRegularExpression("Drawing held-up-\\d\\.pdf, page 1… 3 pages are still being drawn")).isEmpty())
        << before.join(" | ").toStdString();
    EXPECT_TRUE(before.filter("damaged").isEmpty()) << before.join(" | ").toStdString();
    EXPECT_TRUE(QRegularExpression("Waiting for held-up-\\d\\.pdf, page 1: the PDF reader has not answered for 3 s of "
                                   "its 4 s \\(the file may be damaged\\)\\. 3 pages are still being drawn\\. Skip "
                                   "leaves the marked-up P&IDs out\\.")
                    .match(pressed_at)
                    .hasMatch())
        << pressed_at.toStdString();
    // The report says the pages were skipped, not that a reader was stopped.
    const QString xml = report(out);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(xml.contains(QStringLiteral("H-%1, page 1: skipped before it was drawn").arg(i))) << i;
    EXPECT_FALSE(xml.contains("stopped before it answered"));
    // Nothing was held against the files: a save draws them again, and its
    // Skip is told as such on the status line.
    statuses.clear();
    labels.clear();
    pressed_at.clear();
    watch(skip_when_late);
    key(Qt::Key_S, Qt::ControlModifier);
    prompts.on_progress = nullptr;
    ASSERT_FALSE(pressed_at.isEmpty()) << labels.join(" | ").toStdString();
    EXPECT_EQ(status("Node markups"),
              "Node markups not written: skipped before every marked-up P&ID was brought up to date; save again to "
              "finish them");
    EXPECT_TRUE(statuses.filter("stopped before it answered").isEmpty()) << statuses.join(" | ").toStdString();
}

}  // namespace
}  // namespace hzn::walk
