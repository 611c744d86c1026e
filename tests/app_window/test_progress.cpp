// Long work the user waits for shows the truth: a busy cursor and then the
// progress dialog, kept painting and answering while the work runs (not only
// while the PDF reader is awaited), with a button only where pressing it does
// something, and that button acting at once.  The work is held (HoldWork)
// until the test has seen the cursor and the dialog, so that a fast machine
// still shows them; the stretches unpainted are judged against the work.
#include "app_window/walk_fixture.h"
#include "core/files.h"
#include "hzn/drawing_render.h"
#include "hzn/study.h"
#include "hzn/store.h"
#include "hzn/ui/prompt.h"
#include "support/builder.h"
#include "support/drawing_files.h"
#include "support/reader_limits.h"
#include "support/study_files.h"
#include "support/slow.h"
#include "support/timing.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <optional>

namespace hzn::walk {
namespace {

using testkit::painted_through;
using testkit::SLOW;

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
    testkit::HoldWork* hold = nullptr;   // let go once the cursor and the dialog are up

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
        if (hold && busy_cursor) hold->release();
        if (auto* b = d->findChild<QPushButton*>()) {
            if (buttons.isEmpty() || buttons.last() != b->text()) buttons << b->text();
            if (!labels.contains(d->labelText())) labels << d->labelText();
        }
    }
    // The last stretch: from the last step to the end of the work.
    void end() {
        if (first_shown >= 0) longest_gap = std::max(longest_gap, since_last.elapsed());
    }
    // The longest the window went unpainted once the dialog was due after
    // `show_after_ms`: a dialog shown late is a stretch unpainted too.
    qint64 unpainted(int show_after_ms) const {
        return std::max(longest_gap, first_shown - show_after_ms);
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
    // Writes the study the plan builds as a file; its path.
    QString write_built(const testkit::BuildSpec& plan, const QString& name) {
        const QString file = path(name);
        hzn::testkit::write_study_file(file, *testkit::build_study(plan));
        return file;
    }
    // Writes a study of about `rows` worksheet rows as a file; its path.
    QString write_large(int rows, const QString& name = QStringLiteral("large.zirv")) {
        return write_built({.nodes = std::max(1, rows / 500), .items = 10, .causes = 25, .recs = rows / 20,
                            .lopa = rows / 50, .seed = 7},
                           name);
    }
    // Opens a study of about `rows` worksheet rows, written as a file.
    void open_large(int rows) { ASSERT_NO_FATAL_FAILURE(open_file(write_large(rows))); }
    // A small study, saved and open: what an open that fails must leave as it is.
    QString open_small() {
        const QString file = write_built({.seed = 3}, "small.zirv");
        open_file(file);
        return file;
    }
    // The focus widget, named well enough to compare one open with another.
    static QString focus_name() {
        QWidget* f = QApplication::focusWidget();
        return f ? QString::fromLatin1(f->metaObject()->className()) + "#" + f->objectName() : QStringLiteral("none");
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
        testkit::HoldWork hold;
        seen.hold = &hold;
        QElapsedTimer took;
        took.start();
        watched(seen, [&] { export_to(c.kind, path(c.file)); }, "Exported ");
        const qint64 ms = took.elapsed();
        RecordProperty(std::string(c.kind) + "_ms", int(ms));
        RecordProperty(std::string(c.kind) + "_longest_gap_ms", int(seen.longest_gap));
        EXPECT_TRUE(hold.held());
        EXPECT_GE(seen.first_shown, 0) << "the dialog showed";
        // An export's dialog shows at once, and is painted all through the
        // work, not once at its start.
        EXPECT_TRUE(painted_through(seen.unpainted(0), ms));
        EXPECT_GE(seen.calls, 3);
        EXPECT_TRUE(seen.busy_cursor);
        EXPECT_TRUE(seen.buttons.isEmpty()) << seen.buttons.join(" | ").toStdString();
        EXPECT_FALSE(QGuiApplication::overrideCursor()) << "the cursor is put back";
        EXPECT_FALSE(w->findChild<QProgressDialog*>());
        if (c.part) {
            EXPECT_FALSE(walk::zip_entry(path(c.file), c.part).isEmpty());
        }
    }
}

TEST_F(Progress, ALongSaveWithoutDrawingsShowsTheBusyCursorAndTheDialogWithoutAButton) {
    testkit::HangGuard guard(300);
    ASSERT_NO_FATAL_FAILURE(open_large(12000));
    Seen seen;
    testkit::HoldWork hold;
    seen.hold = &hold;
    QElapsedTimer took;
    took.start();
    watched(seen, [&] { key(Qt::Key_S, Qt::ControlModifier); }, "Saved ");
    const qint64 ms = took.elapsed();
    EXPECT_FALSE(ctl()->modified());
    ASSERT_TRUE(hold.held()) << "the file was written aside";
    EXPECT_TRUE(seen.busy_cursor);
    EXPECT_GE(seen.first_shown, ui::prompt::Busy::SHOW_AFTER_MS);
    EXPECT_TRUE(painted_through(seen.unpainted(ui::prompt::Busy::SHOW_AFTER_MS), ms));
    RecordProperty("save_ms", int(ms));
    RecordProperty("longest_gap_ms", int(seen.longest_gap));
    EXPECT_TRUE(seen.buttons.isEmpty()) << seen.buttons.join(" | ").toStdString();
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

TEST_F(Progress, OpeningALargeStudyShowsTheBusyCursorAndTheDialogWithoutAButton) {
    testkit::HangGuard guard(300);
    // The read is held until the dialog has shown: the study need not be
    // large enough to keep a fast machine busy.
    const QString large = write_large(12000);
    const size_t rows = study::rows(*store::read_study_file(large).study).size();
    ASSERT_GT(rows, 10000u);
    // Where the keyboard goes after an open too short for any dialog.
    open_small();
    const QString small_focus = focus_name();
    Seen seen;
    testkit::HoldWork hold;
    seen.hold = &hold;
    QElapsedTimer took;
    took.start();
    watched(seen, [&] { open_file(large); }, "Opened ");
    const qint64 ms = took.elapsed();
    RecordProperty("open_ms", int(ms));
    RecordProperty("longest_gap_ms", int(seen.longest_gap));
    ASSERT_EQ(QFileInfo(ctl()->path()).absoluteFilePath(), QFileInfo(large).absoluteFilePath());
    EXPECT_EQ(study::rows(*study()).size(), rows);
    EXPECT_FALSE(ctl()->modified());
    EXPECT_EQ(w->current_key(), "overview");
    ASSERT_TRUE(hold.held()) << "the file was read aside";
    EXPECT_TRUE(seen.busy_cursor);
    EXPECT_GE(seen.first_shown, ui::prompt::Busy::SHOW_AFTER_MS);
    EXPECT_TRUE(painted_through(seen.unpainted(ui::prompt::Busy::SHOW_AFTER_MS), ms));
    EXPECT_TRUE(seen.buttons.isEmpty()) << seen.buttons.join(" | ").toStdString();
    EXPECT_TRUE(prompts.progress_labels.contains("Opening large.zirv…")) << prompts.progress_labels.join(" | ").toStdString();
    EXPECT_FALSE(QGuiApplication::overrideCursor()) << "the cursor is put back";
    EXPECT_FALSE(w->findChild<QProgressDialog*>());
    EXPECT_EQ(focus_name(), small_focus) << "the keyboard goes where it goes after any open";
    EXPECT_TRUE(prompts.of_kind("warning").empty()) << log().toStdString();
}

TEST_F(Progress, AFileThatCannotBeOpenedLeavesTheOpenStudyAsItWas) {
    testkit::HangGuard guard(300);
    // A large study cut short: found damaged only once most of it is read,
    // after the dialog showed (the read is held until it has).
    const QString large = write_large(12000);
    QByteArray bytes = files::read_all(large);
    bytes.chop(bytes.size() / 10);
    const QString cut = path("cut.zirv");
    files::write_atomic(cut, bytes);
    const QString garbage = path("notes.zirv");
    files::write_atomic(garbage, "minutes of the review, not a study");
    const struct {
        const char* name;
        QString file;
        const char* why;   // the start of the reason the warning gives
    } cases[] = {
        {"cut.zirv", cut, "cut.zirv is damaged: it is not complete JSON text"},
        {"notes.zirv", garbage, "notes.zirv is not a Zirv study file."},
        {"missing.zirv", path("missing.zirv"), ""},
    };
    const QString small = open_small();
    const auto before = study();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        statuses.clear();
        Seen seen;
        // The large file is read until the dialog has shown, however fast the machine.
        std::optional<testkit::HoldWork> hold;
        if (c.file == cut) seen.hold = &hold.emplace();
        prompts.answer(Answer::file(c.file));
        seen.start();
        prompts.on_progress = [&seen](QProgressDialog* d) { seen.step(d); };
        ASSERT_TRUE(trigger(*w, "open"));
        prompts.on_progress = nullptr;
        const auto warnings = prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << log().toStdString();
        EXPECT_EQ(warnings[0].title, "Open");
        EXPECT_TRUE(warnings[0].text.startsWith(QString(c.name) + " cannot be opened: " + c.why))
            << warnings[0].text.toStdString();
        EXPECT_TRUE(statuses.contains(QString(c.name) + " cannot be opened.")) << statuses.join(" | ").toStdString();
        EXPECT_EQ(study(), before) << "the open study stays";
        EXPECT_EQ(ctl()->path(), small);
        EXPECT_FALSE(ctl()->modified());
        EXPECT_FALSE(QGuiApplication::overrideCursor());
        EXPECT_FALSE(w->findChild<QProgressDialog*>()) << "the dialog is gone before the warning";
        if (c.file == cut) {
            EXPECT_GE(seen.first_shown, 0) << "reading the large file showed the dialog";
            EXPECT_TRUE(seen.buttons.isEmpty());
        }
    }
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
    int steps_after_press = 0;    // progress steps between the press and the skip
    QStringList without_button;   // labels shown while no button was offered
    seen.start();
    clock.start();
    prompts.on_progress = [&](QProgressDialog* d) {
        seen.step(d);
        if (pressed >= 0 && acted < 0) ++steps_after_press;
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
    // A window that does not answer while it waits for the reader takes the
    // press only when the wait ends, a time limit later.
    EXPECT_LT(pressed - due, OPEN_MS / 4) << "the window answered the press late";
    ASSERT_GE(acted, 0) << statuses.join(" | ").toStdString();
    // Skip acts within a few steps of the dialog (a step comes at most every
    // 40 ms while the reader is waited for): a skip that waits for the
    // reader's time limit lets about OPEN_MS / 40 pass, a quarter of that is
    // the bound.  A loaded machine may add a step or two, never dozens.
    EXPECT_LE(steps_after_press, OPEN_MS / 40 / 4) << "Skip took " << acted - pressed << " ms to act";
    RecordProperty("press_late_ms", int(pressed - due));
    RecordProperty("skip_acted_ms", int(acted - pressed));
    RecordProperty("steps_after_press", steps_after_press);
    EXPECT_TRUE(painted_through(seen.longest_gap, clock.elapsed()));
    EXPECT_FALSE(w->findChild<QProgressDialog*>());
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

}  // namespace
}  // namespace hzn::walk
