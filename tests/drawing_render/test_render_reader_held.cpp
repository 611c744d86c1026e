// Readers held up in a save: pages that draw small but never finish at
// their full size cost one drawing time limit together, not one each; a
// reader stopped from outside (SIGSTOP) is replaced, and what it lost is
// told with its own reason and never held against the file.
#include "hzn/drawing_render.h"
#include "hzn/drawings.h"

#include "support/drawing_files.h"
#include "support/held_readers.h"
#include "support/reader_limits.h"
#include "support/slow.h"
#include "support/timing.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace hzn;
namespace dr = hzn::drawing_render;
namespace dw = hzn::drawings;
namespace tk = hzn::testkit;

namespace {

const QString PAUSED = "the PDF reader was stopped from outside Zirv before it answered: try again";

// Milliseconds `work` took with the reader program: a loaded machine
// stretches the work around the waits alike in each run, so a run with a
// reader that never hangs, less the same run's time, is the time waited.
qint64 timed(const QString& reader, const std::function<void()>& work) {
    dr::_set_pdf_reader(reader);
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.elapsed();
}

}  // namespace

TEST(ReaderHeldUp, PagesThatNeverFinishAtTheirSizeCostOneDrawingLimitInAll) {
    tk::HangGuard guard(90);
    constexpr int RENDER_MS = 2500;
    tk::ReaderLimits limits(3000, RENDER_MS);
    QTemporaryDir t;
    auto pr = tk::marked_project();
    const auto held = tk::add_held_drawings(pr, 3);
    const QString hanging = tk::reader_hanging_at_size(t, "held-up");
    // What a save or the report does: check the drawings, then draw every marked page in turn.
    QStringList reasons;
    int drawn = 0;
    auto save = [&](const tk::MarkedProject& p) {
        return [&] {
            reasons.clear();
            drawn = 0;
            const dr::ReaderRound round;
            dr::check_drawings(*p.study, p.study_path);
            for (const auto& [drawing, page] : dw::marked_pages(*p.study)) {
                const QImage img = dr::render_marked(*p.study, p.study_path, *drawing, page);
                if (!img.isNull()) ++drawn;
                else reasons << dr::page_problem(dw::resolve(*p.study, p.study_path, *drawing), page);
            }
        };
    };
    // The same save of a project of its own, with a reader that draws every
    // page: the work around the waits.
    auto same = tk::marked_project();
    tk::add_held_drawings(same, 3);
    dr::CACHE.clear();
    const qint64 work = timed(tk::reader_hanging_at_size(t, "no-such-file"), save(same));
    EXPECT_EQ(drawn, 6);
    dr::CACHE.clear();
    const qint64 took = timed(hanging, save(pr));
    EXPECT_GE(took, RENDER_MS - 100);
    EXPECT_TRUE(tk::within_one_limit(took - work, RENDER_MS)) << "the pages that never finish were waited for one after another";
    EXPECT_EQ(drawn, 3);   // the two pages of the good PDF and the PNG
    EXPECT_EQ(reasons.join(" | ").toStdString(),
              QStringList(3, "the page could not be drawn within 2.5 s: the file may be damaged").join(" | ").toStdString());
    // They are remembered for that version of the file: the next save does not wait for them.
    const qint64 again = timed(hanging, [&] {
        const dr::ReaderRound round;
        dr::check_drawings(*pr.study, pr.study_path);
        for (const auto& d : held) EXPECT_TRUE(dr::render_marked(*pr.study, pr.study_path, *d, 0).isNull());
    });
    // A wait shows as the whole time limit on top of the save's own work.
    EXPECT_LT(again - work, RENDER_MS / 2) << "the pages were waited for again";
    dr::CACHE.clear();
}

TEST(ReaderHeldUp, OnlyThePagesToBeDrawnAreTriedAtTheirSize) {
    tk::HangGuard guard(60);
    constexpr int RENDER_MS = 2500;
    tk::ReaderLimits limits(3000, RENDER_MS);
    QTemporaryDir t;
    auto pr = tk::marked_project();
    tk::add_held_drawings(pr, 2);
    auto small_only = tk::marked_project();
    tk::add_held_drawings(small_only, 1);
    // A save that draws no page of the held-up files (they did not change) does not wait for them.
    auto unchanged = [](const tk::MarkedProject& p) {
        return [&p] {
            const dr::ReaderRound round;
            dr::check_drawings(*p.study, p.study_path, dr::RENDER_LONG_SIDE,
                               [](const model::Drawing& d, int) { return !d.number.startsWith("H-"); });
        };
    };
    auto at = [](const tk::MarkedProject& p, int long_side) {
        return [&p, long_side] {
            const dr::ReaderRound round;
            dr::check_drawings(*p.study, p.study_path, long_side);
        };
    };
    // The same checks of projects of their own with a reader that draws every
    // page: their own work, the time limit on top of it telling a wait.
    auto same = tk::marked_project();
    tk::add_held_drawings(same, 2);
    auto same_small = tk::marked_project();
    tk::add_held_drawings(same_small, 1);
    const QString drawing = tk::reader_hanging_at_size(t, "no-such-file");
    dr::CACHE.clear();
    const qint64 unchanged_work = timed(drawing, unchanged(same));
    const qint64 small_work = timed(drawing, at(same_small, 16));
    const qint64 large_work = timed(drawing, at(same_small, 400));
    const QString hanging = tk::reader_hanging_at_size(t, "held-up");
    EXPECT_LT(timed(hanging, unchanged(pr)) - unchanged_work, RENDER_MS / 2);
    // Pages drawn at one size are tried again at a larger one.
    EXPECT_LT(timed(hanging, at(small_only, 16)) - small_work, RENDER_MS / 2);
    const qint64 large = timed(hanging, at(small_only, 400));
    EXPECT_GE(large, RENDER_MS - 100);
    EXPECT_GE(large - large_work, RENDER_MS / 2) << "the page was not tried at the larger size";
    dr::CACHE.clear();
}

TEST(ReaderHeldUp, AReaderStoppedFromOutsideIsReplacedAndItsLossIsNotHeldAgainstTheFile) {
    tk::HangGuard guard(60);
    constexpr int LIMIT_MS = 5000;
    tk::ReaderLimits limits(LIMIT_MS, LIMIT_MS);
    QTemporaryDir t;
    const QString pdf = tk::write_pdf(t.filePath("good.pdf"), 1);
    struct Case {
        const char* what;
        int stops;    // how many requests to draw a page stop their reader
        bool drawn;   // the page comes out of the first request all the same
        int asked;    // requests to draw that the readers saw
    };
    const std::vector<Case> cases = {
        {"stopped once: asked again with a new reader", 1, true, 2},
        {"stopped twice: told with the reader's reason", 2, false, 2},
    };
    // Drawing the page with a reader that is never stopped: the work around a
    // wait, against which a wait to the time limit shows whole.
    dr::CACHE.clear();
    const qint64 work = timed(tk::reader_stopping_on_draw(t, "reader-never", t.filePath("asked-never"), 0), [&] {
        const dr::ReaderRound round;
        EXPECT_FALSE(dr::load_page(pdf, 0).isNull());
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const QString counter = t.filePath(QStringLiteral("asked-%1").arg(i));
        dr::_set_pdf_reader(tk::reader_stopping_on_draw(t, QStringLiteral("reader-%1").arg(i), counter, c.stops));
        dr::CACHE.clear();
        QElapsedTimer clock;
        clock.start();
        const dr::ReaderRound round;
        const QImage img = dr::load_page(pdf, 0);
        EXPECT_LT(clock.elapsed() - work, LIMIT_MS / 2) << "the stopped reader was waited for to its time limit";
        EXPECT_EQ(img.isNull(), !c.drawn);
        EXPECT_EQ(tk::lines_in(counter), c.asked);
        // In the same save the loss is told at once, without asking again.
        EXPECT_EQ(dr::page_problem(pdf, 0), c.drawn ? "" : PAUSED);
        EXPECT_EQ(tk::lines_in(counter), c.asked + (c.drawn ? 1 : 0));
    }
    // Nothing was held against the file: the next save draws it, and it is no "damaged" file.
    const QString counter = t.filePath("asked-later");
    dr::_set_pdf_reader(tk::reader_stopping_on_draw(t, "reader-later", counter, 0));
    dr::CACHE.clear();
    EXPECT_EQ(dr::problem(pdf), "");
    EXPECT_EQ(dr::render_job(pdf, 0).reason, "");
    EXPECT_FALSE(dr::load_page(pdf, 0).isNull());
}

TEST(ReaderHeldUp, ReadersStoppedWhileTheDrawingsAreCheckedCostNoTimeLimit) {
    tk::HangGuard guard(60);
    constexpr int LIMIT_MS = 4000;
    tk::ReaderLimits limits(LIMIT_MS, LIMIT_MS);
    QTemporaryDir t;
    auto pr = tk::marked_project();
    tk::add_held_drawings(pr, 3);
    // Every reader is stopped on its first page, side by side.
    const QString counter = t.filePath("asked");
    dr::CACHE.clear();
    QStringList reasons;
    const qint64 took = timed(tk::reader_stopping_on_draw(t, "stops-always", counter, 1000), [&] {
        const dr::ReaderRound round;
        dr::check_drawings(*pr.study, pr.study_path);
        for (const auto& [drawing, page] : dw::marked_pages(*pr.study)) {
            if (drawing == pr.png) continue;
            EXPECT_TRUE(dr::render_marked(*pr.study, pr.study_path, *drawing, page).isNull());
            reasons << dr::page_problem(dw::resolve(*pr.study, pr.study_path, *drawing), page);
        }
    });
    EXPECT_EQ(reasons.join(" | ").toStdString(), QStringList(5, PAUSED).join(" | ").toStdString());
    // The next save asks again and draws them: the same work without a wait.
    const qint64 work = timed(tk::reader_stopping_on_draw(t, "stops-never", t.filePath("asked-again"), 0), [&] {
        const dr::ReaderRound round;
        dr::check_drawings(*pr.study, pr.study_path);
        for (const auto& [drawing, page] : dw::marked_pages(*pr.study))
            EXPECT_FALSE(dr::render_marked(*pr.study, pr.study_path, *drawing, page).isNull())
                << drawing->number.toStdString();
    });
    // One reader waited for to its limit shows as the whole limit on top of the work.
    EXPECT_LT(took - work, LIMIT_MS / 2) << "stopped readers were waited for to their time limit";
    dr::CACHE.clear();
}
