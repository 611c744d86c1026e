// The progress dialog tells the truth to its end: the Word report's Skip is
// there only while a drawing is awaited, and a save or export that fails says
// so once its dialog has closed and the cursor is back.
#include "app_window/walk_fixture.h"
#include "core/files.h"
#include "hzn/store.h"
#include "hzn/ui/prompt.h"
#include "support/builder.h"
#include "support/drawing_files.h"
#include "support/reader_limits.h"
#include "support/slow.h"
#include "support/study_files.h"
#include "support/timing.h"

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QPushButton>

namespace hzn::walk {
namespace {

// One visible step of a progress dialog: its label and whether it offered its button.
struct Step {
    QString label;
    bool button = false;
};

// A prompter that notes, with every warning, whether a progress dialog was
// still up and the busy cursor still on.
struct Warned {
    QString title, text;
    bool dialog_up = false;
    bool cursor_on = false;
};

class ProgressEnd : public Window {
protected:
    std::vector<Step> steps;
    void watch() {
        steps.clear();
        prompts.on_progress = [this](QProgressDialog* d) {
            if (!d->isVisible()) return;
            steps.push_back({d->labelText(), d->findChild<QPushButton*>() != nullptr});
        };
    }
};

TEST_F(ProgressEnd, TheWordReportOffersNoSkipOnceItsDrawingsAreDrawn) {
    testkit::HangGuard guard(300);
    testkit::ReaderLimits limits{30000, 30000};
    // Large enough that the report goes on writing long after its drawings.
    testkit::MarkedProject project = testkit::marked_project(
        {.nodes = 24, .items = 10, .causes = 25, .recs = 600, .lopa = 240, .seed = 7});
    hzn::testkit::write_study_file(project.study_path, *project.study);
    ASSERT_NO_FATAL_FAILURE(open_file(project.study_path));
    watch();
    ASSERT_NO_FATAL_FAILURE(export_to("docx", path("report.docx")));
    prompts.on_progress = nullptr;
    // The steps that waited for the reader, and the last of them.
    int last_wait = -1;
    for (int i = 0; i < int(steps.size()); ++i)
        if (steps[size_t(i)].label.contains("Reading 100-PID-001 Rev B.pdf") ||
            steps[size_t(i)].label.contains("Drawing 100-PID-001 Rev B.pdf") ||
            steps[size_t(i)].label.contains("Waiting for 100-PID-001 Rev B.pdf"))
            last_wait = i;
    ASSERT_GE(last_wait, 0) << "the report read its drawing through the reader";
    int after = 0;
    for (size_t i = size_t(last_wait) + 1; i < steps.size(); ++i) {
        if (steps[i].label.contains("Reading ") || steps[i].label.contains("Drawing ") ||
            steps[i].label.contains("Waiting for "))
            continue;
        ++after;
        EXPECT_FALSE(steps[i].button) << "Skip offered after the drawings, at: " << steps[i].label.toStdString();
    }
    EXPECT_GT(after, 3) << "the report went on long enough after its drawings to tell";
    EXPECT_TRUE(prompts.of_kind("warning").empty()) << log().toStdString();
    EXPECT_FALSE(w->findChild<QProgressDialog*>());
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

// A prompter's warning noted with the state of the window at that moment.
class WatchingPrompts : public testing::ScriptedPrompter {
public:
    std::vector<Warned> warned;
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        bool up = false;
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QProgressDialog* d : top->findChildren<QProgressDialog*>()) up = up || d->isVisible();
        warned.push_back({title, text, up, QGuiApplication::overrideCursor() != nullptr});
        ScriptedPrompter::warning(parent, title, text);
    }
};

TEST_F(ProgressEnd, AFailingSaveOrExportIsShownAfterItsDialogHasClosed) {
    testkit::HangGuard guard(300);
    // Each command's work is held (HoldWork) until its dialog is up, so the
    // dialog shows before the failure on a fast machine as on a slow one.
    const QString file = path("study.zirv");
    hzn::testkit::write_study_file(
        file, *testkit::build_study({.nodes = 4, .items = 10, .causes = 5, .recs = 20, .lopa = 10, .seed = 7}));
    // The study is opened afresh in a folder that then goes (a save made
    // once is quicker the next time); the command fails at its end.
    const QString gone = path("gone");
    const QString in_gone = QDir(gone).filePath("study.zirv");
    WatchingPrompts* watching = nullptr;   // the prompter of the case under way
    const struct {
        const char* name;
        std::function<void()> command;
        const char* title;
    } cases[] = {
        {"save", [&] { key(Qt::Key_S, Qt::ControlModifier); }, "Save"},
        {"save as",
         [&] {
             watching->answer(Answer::file(QDir(gone).filePath("other.zirv")));
             ASSERT_TRUE(trigger(*w, "save_as"));
         },
         "Save as"},
        {"export",
         [&] {
             watching->answer(Answer::file(QDir(gone).filePath("study.csv")));
             ASSERT_TRUE(trigger(*w, "qra_csv"));
         },
         "QRA hand-off (CSV)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(gone));
        files::write_atomic(in_gone, files::read_all(file));
        ASSERT_NO_FATAL_FAILURE(open_file(in_gone));
        ASSERT_TRUE(QDir(gone).removeRecursively());
        WatchingPrompts seen;
        seen.strict = false;
        watching = &seen;
        watch();
        testkit::HoldWork hold;
        seen.on_progress = [&, noted = prompts.on_progress](QProgressDialog* d) {
            noted(d);
            if (d->isVisible()) hold.release();
        };
        study()->info->title = QString::fromLatin1(c.name);
        ctl()->touch();
        c.command();
        EXPECT_TRUE(hold.held()) << "the command's work went aside";
        ASSERT_FALSE(steps.empty()) << "the dialog showed before the failure";
        ASSERT_EQ(seen.warned.size(), 1u) << seen.log().toStdString();
        EXPECT_EQ(seen.warned[0].title, c.title);
        EXPECT_FALSE(seen.warned[0].text.isEmpty());
        EXPECT_FALSE(seen.warned[0].dialog_up) << "the warning came under the progress dialog";
        EXPECT_FALSE(seen.warned[0].cursor_on) << "the warning came under the busy cursor";
        EXPECT_TRUE(ctl()->modified()) << "nothing was saved";
        EXPECT_FALSE(w->findChild<QProgressDialog*>());
        EXPECT_FALSE(QGuiApplication::overrideCursor());
    }
}

TEST_F(ProgressEnd, InANarrowWindowTheDialogShowsItsTitleAndStaysInside) {
    testkit::HangGuard guard(120);
    testkit::ReaderLimits limits{4000, 5000};
    testkit::MarkedProject project = testkit::marked_project();
    testkit::add_damaged_drawings(project, 1);
    hzn::testkit::write_study_file(project.study_path, *project.study);
    ASSERT_NO_FATAL_FAILURE(open_file(project.study_path));
    ASSERT_TRUE(trigger(*w, "markup"));
    settle(200);
    w->resize(720, 640);
    settle();
    const QRect area = w->geometry();
    const QFontMetrics fm(QApplication::font());
    // The save waits for the drawing that never opens: the dialog names it,
    // explains Skip, and is pressed away.
    QString waiting;
    QRect frame;
    int title_room = -1;
    prompts.on_progress = [&](QProgressDialog* d) {
        if (!d->isVisible() || !waiting.isEmpty() || !d->labelText().contains("has not answered")) return;
        auto* skip = d->findChild<QPushButton*>();
        if (!skip) return;
        waiting = d->labelText();
        frame = d->frameGeometry();
        title_room = d->width() - fm.horizontalAdvance(d->windowTitle());
        skip->click();
    };
    key(Qt::Key_S, Qt::ControlModifier);
    prompts.on_progress = nullptr;
    ASSERT_FALSE(waiting.isEmpty()) << prompts.progress_labels.join(" | ").toStdString();
    EXPECT_TRUE(waiting.contains("Skip leaves the marked-up P&IDs out.")) << waiting.toStdString();
    EXPECT_TRUE(area.contains(frame)) << "window " << area.width() << "x" << area.height() << " at " << area.x() << ","
                                      << area.y() << "; dialog " << frame.width() << "x" << frame.height() << " at "
                                      << frame.x() << "," << frame.y();
    EXPECT_GE(title_room, 3 * 32) << "no room for the title beside the window's buttons";
    // An export's title, the longest the window gives one.
    int export_room = -1;
    prompts.on_progress = [&](QProgressDialog* d) {
        if (d->isVisible() && export_room < 0) export_room = d->width() - fm.horizontalAdvance(d->windowTitle());
    };
    ASSERT_NO_FATAL_FAILURE(export_to("qra_csv", path("qra.csv")));
    prompts.on_progress = nullptr;
    EXPECT_GE(export_room, 3 * 32) << "the export's title is cut short";
    EXPECT_FALSE(w->findChild<QProgressDialog*>());
}

}  // namespace
}  // namespace hzn::walk
