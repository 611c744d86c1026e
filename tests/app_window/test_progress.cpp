// Long work the user waits for shows the truth: a busy cursor and then the
// progress dialog, kept painting and answering while the work runs (not only
// while the PDF reader is awaited), with a button only where pressing it does
// something, and that button acting at once.
#include "app_window/walk_fixture.h"
#include "hzn/drawing_render.h"
#include "hzn/store.h"
#include "hzn/ui/prompt.h"
#include "support/builder.h"
#include "support/drawing_files.h"
#include "support/reader_limits.h"
#include "support/study_files.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

namespace hzn::walk {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int SLOW = 3;   // the sanitizer build runs everything a few times slower
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int SLOW = 3;
#else
constexpr int SLOW = 1;
#endif
#else
constexpr int SLOW = 1;
#endif

// What the progress of one command showed, from its start to the status line
// that ends it.
struct Seen {
    int calls = 0;              // progress steps shown while the dialog was visible
    qint64 first_shown = -1;    // ms from the start to the dialog's first visible step
    qint64 longest_gap = 0;     // the longest the dialog went without a step once shown
    QStringList buttons;        // the texts of the buttons it showed, in the order seen
    QStringList labels;         // the labels it showed while a button was offered
    bool busy_cursor = false;   // a wait or busy cursor was up at some step
    QElapsedTimer clock, since_last;

    void start() {
        clock.start();
        since_last.start();
    }
    void step(QProgressDialog* d) {
        if (QCursor* c = QGuiApplication::overrideCursor())
            busy_cursor = busy_cursor || c->shape() == Qt::WaitCursor || c->shape() == Qt::BusyCursor;
        if (!d->isVisible()) return;
        if (first_shown < 0) first_shown = clock.elapsed();
        else longest_gap = std::max(longest_gap, since_last.elapsed());
        since_last.restart();
        ++calls;
        if (auto* b = d->findChild<QPushButton*>()) {
            if (buttons.isEmpty() || buttons.last() != b->text()) buttons << b->text();
            if (!labels.contains(d->labelText())) labels << d->labelText();
        }
    }
    // The last stretch: from the last step to the end of the work.
    void end() {
        if (first_shown >= 0) longest_gap = std::max(longest_gap, since_last.elapsed());
    }
};

class Progress : public Window {
protected:
    QStringList statuses;
    qint64 status_at(const QString& start, const QElapsedTimer& clock) {
        for (const QString& m : statuses)
            if (m.startsWith(start)) return clock.elapsed();
        return -1;
    }
    void SetUp() override {
        Window::SetUp();
        QObject::connect(w->statusBar(), &QStatusBar::messageChanged, w.get(), [this](const QString& m) {
            if (!m.isEmpty()) statuses << m;
        });
    }
    // Opens a study of about `rows` worksheet rows, written as a file.
    void open_large(int rows) {
        testkit::BuildSpec plan;
        plan.nodes = std::max(1, rows / 500);
        plan.items = 10;
        plan.causes = 25;
        plan.consequences = 2;
        plan.recs = rows / 20;
        plan.lopa = rows / 50;
        plan.seed = 7;
        auto s = testkit::build_study(plan);
        const QString file = path("large.zirv");
        hzn::testkit::write_study_file(file, *s);
        ASSERT_NO_FATAL_FAILURE(open_file(file));
    }
    // Runs the command with its progress watched until the status line that
    // ends it has shown.
    void watched(Seen& seen, const std::function<void()>& command, const QString& ends_with_status) {
        seen.start();
        prompts.on_progress = [&seen](QProgressDialog* d) { seen.step(d); };
        QObject::connect(w->statusBar(), &QStatusBar::messageChanged, w.get(), [&seen, ends_with_status](const QString& m) {
            if (m.startsWith(ends_with_status)) seen.end();
        }, Qt::SingleShotConnection);
        command();
        prompts.on_progress = nullptr;
    }
};

TEST_F(Progress, TheExportsOfALargeStudyKeepTheirDialogPaintingAndOfferNoSkip) {
    testkit::HangGuard guard(300);
    ASSERT_NO_FATAL_FAILURE(open_large(12000));
    // None of these waits for a drawing: there is nothing to skip.
    const struct {
        const char* kind;
        const char* file;
        const char* part;   // an entry of the zip package; none for a plain file
    } cases[] = {
        {"xlsx", "large.xlsx", "xl/workbook.xml"},
        {"docx", "large.docx", "word/document.xml"},
        {"qra_csv", "large.csv", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Seen seen;
        QElapsedTimer took;
        took.start();
        watched(seen, [&] { export_to(c.kind, path(c.file)); }, "Exported ");
        const qint64 ms = took.elapsed();
        RecordProperty(std::string(c.kind) + "_ms", int(ms));
        RecordProperty(std::string(c.kind) + "_longest_gap_ms", int(seen.longest_gap));
        EXPECT_GE(seen.first_shown, 0) << "the dialog showed";
        EXPECT_LT(seen.first_shown, 400 * SLOW) << "an export's dialog shows at once";
        // Painted all through the work, not once at its start.
        EXPECT_LT(seen.longest_gap, 400 * SLOW) << "of an export taking " << ms << " ms";
        EXPECT_GE(seen.calls, int(ms / 400));
        if (ms > ui::prompt::Busy::CURSOR_AFTER_MS + 100 * SLOW) {
            EXPECT_TRUE(seen.busy_cursor);
        }
        EXPECT_TRUE(seen.buttons.isEmpty()) << seen.buttons.join(" | ").toStdString();
        EXPECT_FALSE(QGuiApplication::overrideCursor()) << "the cursor is put back";
        EXPECT_FALSE(w->findChild<QProgressDialog*>());
        if (c.part) {
            EXPECT_FALSE(walk::zip_entry(path(c.file), c.part).isEmpty());
        }
        if (std::string(c.kind) == "xlsx") {
            EXPECT_GT(ms, 800) << "the workbook must take long enough to matter";
        }
    }
}

TEST_F(Progress, ALongSaveWithoutDrawingsShowsTheBusyCursorAndTheDialogWithoutAButton) {
    testkit::HangGuard guard(300);
    ASSERT_NO_FATAL_FAILURE(open_large(60000));
    Seen seen;
    QElapsedTimer took;
    took.start();
    watched(seen, [&] { key(Qt::Key_S, Qt::ControlModifier); }, "Saved ");
    const qint64 ms = took.elapsed();
    EXPECT_FALSE(ctl()->modified());
    ASSERT_GT(ms, 1200) << "the save must run long enough for its dialog to matter";
    EXPECT_TRUE(seen.busy_cursor);
    EXPECT_GE(seen.first_shown, ui::prompt::Busy::SHOW_AFTER_MS);
    EXPECT_LT(seen.first_shown, 1000 + 300 * SLOW);
    EXPECT_LT(seen.longest_gap, 400 * SLOW) << "of a save taking " << ms << " ms";
    RecordProperty("save_ms", int(ms));
    RecordProperty("longest_gap_ms", int(seen.longest_gap));
    EXPECT_TRUE(seen.buttons.isEmpty()) << seen.buttons.join(" | ").toStdString();
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}


// A study whose marked drawings include PDFs the reader never opens, saved
// from the drawing page: the export after the save is slow.
class SlowDrawings : public Progress {
protected:
    static constexpr int OPEN_MS = 4000;
    testkit::ReaderLimits limits{OPEN_MS, 5000};
    testkit::MarkedProject project = testkit::marked_project();

    void SetUp() override {
        Progress::SetUp();
        testkit::add_damaged_drawings(project, 3);
        store::FileRecord record;
        hzn::testkit::write_study_file(project.study_path, *project.study, record);
        ASSERT_NO_FATAL_FAILURE(open_file(project.study_path));
        ASSERT_TRUE(trigger(*w, "markup"));
        settle(200);
    }
};

TEST_F(SlowDrawings, SkipIsOfferedOnlyForTheDrawingsAndActsWithinAFifthOfASecond) {
    testkit::HangGuard guard(60);
    constexpr int PRESS_AFTER_MS = 300;
    Seen seen;
    QElapsedTimer clock;
    qint64 due = -1, pressed = -1, acted = -1;
    QStringList without_button;   // labels shown while no button was offered
    seen.start();
    clock.start();
    prompts.on_progress = [&](QProgressDialog* d) {
        seen.step(d);
        if (!d->isVisible()) return;
        auto* b = d->findChild<QPushButton*>();
        if (!b && !without_button.contains(d->labelText())) without_button << d->labelText();
        if (!b || due >= 0) return;
        // The press comes as the user's would, through the events the dialog answers.
        due = clock.elapsed() + PRESS_AFTER_MS;
        QTimer::singleShot(PRESS_AFTER_MS, b, [&, b] {
            pressed = clock.elapsed();
            QTest::mouseClick(b, Qt::LeftButton);
        });
    };
    QObject::connect(w->statusBar(), &QStatusBar::messageChanged, w.get(), [&](const QString& m) {
        if (acted < 0 && m.startsWith("Node markups not written: skipped")) acted = clock.elapsed();
    });
    key(Qt::Key_S, Qt::ControlModifier);
    prompts.on_progress = nullptr;
    EXPECT_FALSE(ctl()->modified());
    ASSERT_GE(due, 0) << "Skip was offered: " << prompts.progress_labels.join(" | ").toStdString();
    EXPECT_EQ(seen.buttons, QStringList{"Skip"});
    // Saving the study itself reads no Skip: the button comes with the marked-up P&IDs.
    for (const QString& l : without_button) EXPECT_FALSE(l.startsWith("Marked-up P&IDs")) << l.toStdString();
    for (const QString& l : seen.labels) EXPECT_TRUE(l.startsWith("Marked-up P&IDs")) << l.toStdString();
    ASSERT_GE(pressed, 0) << "the press never came: the window did not answer";
    EXPECT_LT(pressed - due, 200 * SLOW) << "the window answered the press late";
    ASSERT_GE(acted, 0) << statuses.join(" | ").toStdString();
    EXPECT_LT(acted - pressed, 200 * SLOW) << "Skip took " << acted - pressed << " ms to act";
    RecordProperty("press_late_ms", int(pressed - due));
    RecordProperty("skip_acted_ms", int(acted - pressed));
    EXPECT_LT(seen.longest_gap, 400 * SLOW);
    EXPECT_FALSE(w->findChild<QProgressDialog*>());
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

}  // namespace
}  // namespace hzn::walk
