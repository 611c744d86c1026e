// A study whose marked drawings include PDFs that never open: saving it
// shows its progress, names the drawing waited for, lets the user skip the
// marked-up P&IDs, and never holds the window longer than one time limit.
// The readers are watched from outside (ReaderWatch): the time they were
// waited for, apart from the save's other work, is held against the limit.
#include "support/study_files.h"
#include "app_window/walk_fixture.h"
#include "hzn/drawing_render.h"
#include "hzn/store.h"
#include "support/drawing_files.h"
#include "support/reader_limits.h"
#include "support/slow.h"
#include "support/timing.h"

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>

namespace hzn::walk {
namespace {


class DamagedDrawings : public Window {
protected:
    // Long enough that a loaded machine (the sanitizer build, the other tests
    // alongside) keeps well apart the second the dialog waits before it offers
    // Skip and the limit a save must never wait out for each file in turn.
    static constexpr int OPEN_MS = 4000;
    testkit::ReaderLimits limits{OPEN_MS, 5000};
    testkit::MarkedProject project = testkit::marked_project();

    void SetUp() override {
        Window::SetUp();
        testkit::add_damaged_drawings(project, 6);
        store::FileRecord record;
        hzn::testkit::write_study_file(project.study_path, *project.study, record);
        QObject::connect(w->statusBar(), &QStatusBar::messageChanged, w.get(), [this](const QString& m) {
            if (!m.isEmpty()) statuses << m;
        });
        ASSERT_NO_FATAL_FAILURE(open_file(project.study_path));
        // The drawing page is where the marks are made; it shows the first (good) drawing.
        ASSERT_TRUE(trigger(*w, "markup"));
        settle(200);
    }

    // What the save's progress showed, and the longest time the window went unanswered meanwhile.
    struct Seen {
        QStringList labels;
        bool visible = false;
        bool modal = false;
        QString button;
        qint64 longest_gap = 0;
    };
    QElapsedTimer since_last;
    void watch(Seen& seen, bool skip_when_waiting) {
        since_last.start();
        prompts.on_progress = [this, &seen, skip_when_waiting](QProgressDialog* d) {
            seen.longest_gap = std::max(seen.longest_gap, since_last.restart());
            if (!d->isVisible()) return;
            seen.visible = true;
            seen.modal = d->windowModality() == Qt::WindowModal;
            if (!seen.labels.contains(d->labelText())) seen.labels << d->labelText();
            auto* button = d->findChild<QPushButton*>();
            if (button) seen.button = button->text();
            if (skip_when_waiting && button && d->labelText().contains("Waiting for L-") && !d->wasCanceled())
                button->click();
        };
    }
    // Every message the status bar showed since the window opened.
    QStringList statuses;
    QString status(const QString& start) const {
        for (const QString& m : statuses)
            if (m.startsWith(start)) return m;
        return "<none> in " + statuses.join(" | ");
    }
};

TEST_F(DamagedDrawings, CtrlSShowsTheDrawingWaitedForAndSkipEndsTheWait) {
    testkit::HangGuard guard(60);
    Seen seen;
    watch(seen, true);
    testkit::ReaderWatch readers;
    key(Qt::Key_S, Qt::ControlModifier);
    prompts.on_progress = nullptr;
    EXPECT_FALSE(ctl()->modified());
    EXPECT_TRUE(seen.visible) << prompts.progress_labels.join(" | ").toStdString();
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.button, "Skip");
    EXPECT_FALSE(seen.labels.filter(QRegularExpression("Waiting for L-\\d\\.pdf, page 1: the PDF reader has not answered"))
                     .isEmpty())
        << seen.labels.join(" | ").toStdString();
    // Skip came once most of the time limit had gone: the save did not wait it out.
    EXPECT_GE(readers.asked("L-"), 1);
    EXPECT_LT(readers.span("L-"), OPEN_MS * 9 / 10) << seen.labels.join(" | ").toStdString();
    RecordProperty("skipped_wait_ms", int(readers.span("L-")));
    EXPECT_LT(seen.longest_gap, OPEN_MS / 2);
    EXPECT_EQ(status("Node markups"),
              "Node markups not written: skipped before every marked-up P&ID was brought up to date; save again to "
              "finish them");
    // The save's own line does not replace it.
    EXPECT_EQ(status_left(), "Saved " + QDir::toNativeSeparators(project.study_path) + "; " + status("Node markups"));
    statuses.clear();
    EXPECT_FALSE(w->findChild<QProgressDialog*>());
    // Nothing was remembered against the files: the next save waits for them again, side by side.
    Seen again;
    watch(again, false);
    readers.clear();   // the readers Skip ended may still be going
    QElapsedTimer clock;
    clock.start();
    key(Qt::Key_S, Qt::ControlModifier);
    const qint64 second = clock.elapsed();
    prompts.on_progress = nullptr;
    EXPECT_GE(second, OPEN_MS - 100);
    // Each file was asked once, all of them under one time limit.
    EXPECT_EQ(readers.asked("L-"), 6);
    EXPECT_TRUE(testkit::within_one_limit(readers.span("L-"), OPEN_MS)) << "the six files were waited for one after another";
    RecordProperty("wait_ms", int(readers.span("L-")));
    EXPECT_LT(again.longest_gap, OPEN_MS / 2);
    const QString failed = status("These pages could not be drawn");
    EXPECT_TRUE(failed.contains("L-1 page 1 (the PDF did not open within 4 s: the file may be damaged)"))
        << failed.toStdString();
    EXPECT_TRUE(failed.contains("L-6 page 1 (the PDF did not open within 4 s")) << failed.toStdString();
}

// Saving while the PDF readers are killed from outside Zirv: the save waits
// no longer than one time limit in all (not once more for each file), and the
// status names the reader's own reason.
TEST_F(DamagedDrawings, CtrlSWithTheReadersKilledWaitsOneTimeLimitInAllAndTellsTheirReason) {
    testkit::HangGuard guard(90);
    statuses.clear();
    testkit::ReaderWatch readers;
    {
        // Once each reader was asked about its damaged file, and a third of
        // the time limit after the first was, every reader is killed.
        testkit::ReaderKiller killer(OPEN_MS / 3, 0, 6, "L-");
        key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_GE(killer.killed(), 6);
    }
    EXPECT_FALSE(ctl()->modified());
    // Asked once more by the same time: asked again with a time limit of
    // their own, the files would be waited for a third of a limit longer.
    EXPECT_TRUE(testkit::within_one_limit(readers.span("L-"), OPEN_MS, 1.2))
        << "the damaged files were asked again one after another";
    RecordProperty("wait_ms", int(readers.span("L-")));
    RecordProperty("asked", readers.asked("L-"));
    const QString failed = status("These pages could not be drawn");
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(failed.contains(QStringLiteral("L-%1 page 1 (the PDF reader was ended from outside Zirv (signal 9) "
                                                   "before it answered: try again)")
                                        .arg(i)))
            << failed.toStdString();
    EXPECT_FALSE(failed.contains("(the page could not be drawn)")) << failed.toStdString();
    // The reader's reason is not the file's: saving again is all it asks.
    EXPECT_TRUE(failed.endsWith("). Save again.")) << failed.toStdString();
    EXPECT_EQ(status_left(), "Saved " + QDir::toNativeSeparators(project.study_path) + "; " + failed);
}

}  // namespace
}  // namespace hzn::walk
