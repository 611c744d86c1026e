// Saving a study with damaged drawings while the PDF readers are killed from
// outside Zirv: the save waits no longer than one time limit in all (not
// once more for each file), and the status names the reader's own reason.
#include "support/study_files.h"
#include "app_window/walk_fixture.h"
#include "hzn/drawing_render.h"
#include "hzn/store.h"
#include "support/drawing_files.h"
#include "support/reader_limits.h"
#include "support/slow.h"

#include <QElapsedTimer>
#include <QStatusBar>

namespace hzn::walk {
namespace {

class KilledReaders : public Window {
protected:
    static constexpr int OPEN_MS = 4000;
    testkit::ReaderLimits limits{OPEN_MS, 5000};
    testkit::MarkedProject project = testkit::marked_project();
    QStringList statuses;

    void SetUp() override {
        Window::SetUp();
        testkit::add_damaged_drawings(project, 6);
        store::FileRecord record;
        hzn::testkit::write_study_file(project.study_path, *project.study, record);
        QObject::connect(w->statusBar(), &QStatusBar::messageChanged, w.get(), [this](const QString& m) {
            if (!m.isEmpty()) statuses << m;
        });
        ASSERT_NO_FATAL_FAILURE(open_file(project.study_path));
        ASSERT_TRUE(trigger(*w, "markup"));
        settle(200);
        statuses.clear();
    }
    QString status(const QString& start) const {
        for (const QString& m : statuses)
            if (m.startsWith(start)) return m;
        return "<none> in " + statuses.join(" | ");
    }
};

TEST_F(KilledReaders, CtrlSWaitsOneTimeLimitInAllAndTellsTheReadersReason) {
    testkit::HangGuard guard(90);
    QElapsedTimer clock;
    clock.start();
    {
        // Part way through the wait for the damaged files, every reader is killed.
        testkit::ReaderKiller killer(OPEN_MS / 4, 0);
        key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_GE(killer.killed(), 6);
    }
    const qint64 took = clock.elapsed();
    EXPECT_FALSE(ctl()->modified());
    EXPECT_LT(took, OPEN_MS + 3000 * testkit::SLOW) << "the damaged files were asked again one after another";
    const QString failed = status("These pages could not be drawn");
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(failed.contains(QStringLiteral("L-%1 page 1 (the PDF reader was ended from outside Zirv (signal 9) "
                                                   "before it answered: try again)")
                                        .arg(i)))
            << failed.toStdString();
    EXPECT_FALSE(failed.contains("(the page could not be drawn)")) << failed.toStdString();
    EXPECT_TRUE(status("Saved ").endsWith("study.zirv"));
}

}  // namespace
}  // namespace hzn::walk
