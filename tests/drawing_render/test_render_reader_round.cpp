// One save's dealings with the PDF reader: however many damaged files, they
// cost one time limit together; readers ended from outside are replaced and
// their request asked once more by the same time; what they lost is told
// with the reader's own reason, and not waited for again in that save.
// The readers are watched from outside (ReaderWatch), so that the time they
// are waited for is held against the limit apart from the work around it.
#include "hzn/drawing_render.h"
#include "hzn/drawings.h"

#include "support/drawing_files.h"
#include "support/reader_limits.h"
#include "support/slow.h"
#include "support/timing.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace hzn;
namespace dr = hzn::drawing_render;
namespace dw = hzn::drawings;
namespace tk = hzn::testkit;

namespace {

const QString KILLED = "the PDF reader was ended from outside Zirv (signal 9) before it answered: try again";

// A stand-in reader that opens every file as one page and counts the pages
// it was asked to draw in `counter`: the first `kills` of them it is killed
// from outside (as a user ending it would), the others it draws as one
// white pixel.
QString killed_on_draw(const QTemporaryDir& t, const QString& name, const QString& counter, int kills) {
    return tk::write_script(
        t.filePath(name),
        "while read line; do\n"
        "  case \"$line\" in\n"
        "    count*) echo 'open None 1' ;;\n"
        "    render*)\n"
        "      echo x >> '" + counter + "'\n"
        "      if [ $(wc -l < '" + counter + "') -le " + QString::number(kills) + " ]; then kill -KILL $$; fi\n"
        "      echo 'open None 1'; echo 'image 1 1'; printf '\\377\\377\\377\\377' ;;\n"
        "  esac\n"
        "done");
}

int lines_of(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

// A study of `count` drawings whose files never open, each marked on its first page.
tk::MarkedProject damaged_project(int count) {
    tk::MarkedProject pr = tk::marked_project();
    tk::add_damaged_drawings(pr, count);
    return pr;
}

}  // namespace

TEST(ReaderRound, TwentyFilesThatNeverOpenCostOneTimeLimitInAllWithNoMoreReadersThanTheMachinesShare) {
    tk::HangGuard guard(90);
    constexpr int OPEN_MS = 3000;
    tk::ReaderLimits limits(OPEN_MS, 5000);
    auto pr = damaged_project(20);
    for (const int at_once : {tk::ReaderLimits::AT_ONCE, 4}) {
        SCOPED_TRACE(at_once);
        dr::_set_readers_at_once(at_once);
        dr::_forget_refusals();
        tk::ReaderWatch readers;
        QElapsedTimer clock;
        clock.start();
        QStringList reasons;
        {
            const dr::ReaderRound round;
            dr::check_drawings(*pr.study, pr.study_path);
            EXPECT_GE(clock.elapsed(), OPEN_MS - 100);
            EXPECT_EQ(readers.asked("L-"), at_once) << "more readers than the machine's share were started at once";
            EXPECT_TRUE(tk::within_one_limit(readers.span("L-"), OPEN_MS))
                << "the files were asked a group at a time, each group waiting out the limit";
            readers.clear();
            // Those asked were refused for the file; those the readers were
            // never free for are told so for the round; the good pages are drawn.
            for (const auto& [drawing, page] : dw::marked_pages(*pr.study)) {
                const QString path = dw::resolve(*pr.study, pr.study_path, *drawing);
                if (drawing->number.startsWith("L-"))
                    reasons << dr::problem(path);
                else
                    EXPECT_FALSE(dr::render_marked(*pr.study, pr.study_path, *drawing, page).isNull());
            }
            EXPECT_EQ(readers.asked("L-"), 0) << "a file was asked again in the round";
        }
        ASSERT_EQ(reasons.size(), 20);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(reasons[i], i < at_once ? "the PDF did not open within 3 s: the file may be damaged"
                                              : "the PDF was not looked at: too many drawing files kept the PDF reader "
                                                "waiting at once; save again")
                << i;
    }
}

TEST(ReaderRound, ReadersKilledWhileDamagedFilesAreCheckedDoNotMakeTheSaveWaitForEachFile) {
    tk::HangGuard guard(90);
    // Long enough for a loaded machine to start the six readers well before
    // the kill, and the kill well before the limit.
    constexpr int OPEN_MS = 3000;
    tk::ReaderLimits limits(OPEN_MS, 5000);
    auto pr = damaged_project(6);
    struct Case {
        const char* what;
        int first_ms, every_ms;
    };
    // Killed once, a third of the limit after the first was asked; and killed
    // again and again, all through the save, each time once it was asked.
    for (const Case& c : {Case{"once", OPEN_MS / 3, 0}, Case{"again and again", 300, 150}}) {
        SCOPED_TRACE(c.what);
        dr::_forget_refusals();
        tk::ReaderWatch readers;
        QStringList reasons;
        {
            const dr::ReaderRound round;
            tk::ReaderKiller killer(c.first_ms, c.every_ms, 6, "L-");
            dr::check_drawings(*pr.study, pr.study_path);
            // What the save does next for each page: draw it, and say why it could not.
            for (const auto& [drawing, page] : dw::marked_pages(*pr.study)) {
                if (!drawing->number.startsWith("L-")) continue;
                const QString path = dw::resolve(*pr.study, pr.study_path, *drawing);
                EXPECT_TRUE(dr::render_marked(*pr.study, pr.study_path, *drawing, page).isNull());
                reasons << dr::page_problem(path, page);
            }
            EXPECT_GE(killer.killed(), 6);
        }
        // Asked once more by the same time, however often killed.
        EXPECT_TRUE(tk::within_one_limit(readers.span("L-"), OPEN_MS, 1.2)) << "the files were waited for one after another";
        ASSERT_EQ(reasons.size(), 6);
        // Asked again after the kill, a file did not have its whole time: the kill is the reason, not the file.
        for (const QString& r : reasons) EXPECT_EQ(r, KILLED);
    }
    // Nothing of it was held against the files: the next save waits for them again and refuses them.
    dr::_forget_refusals();
    QElapsedTimer clock;
    clock.start();
    {
        const dr::ReaderRound round;
        dr::check_drawings(*pr.study, pr.study_path);
    }
    EXPECT_GE(clock.elapsed(), OPEN_MS - 100);
    EXPECT_EQ(dr::problem(dw::resolve(*pr.study, pr.study_path, *pr.study->drawings.back())),
              "the PDF did not open within 3 s: the file may be damaged");
}

TEST(ReaderRound, APageLostToAKilledReaderIsAskedOnceMoreAndElseToldWithTheReadersReason) {
    tk::HangGuard guard(60);
    tk::ReaderLimits limits(5000, 5000);
    QTemporaryDir t;
    const QString pdf = tk::write_pdf(t.filePath("good.pdf"), 1);
    struct Case {
        const char* what;
        int kills;           // how many requests to draw a page are killed
        bool drawn;          // the page comes out of the first request all the same
        int asked;           // requests to draw the reader saw, the explanation's included
    };
    const std::vector<Case> cases = {
        {"killed once: asked again", 1, true, 2},
        // Killed twice: the page is left out and explained with the kill, without being asked a third time.
        {"killed twice", 2, false, 2},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const QString counter = t.filePath(QStringLiteral("asked-%1").arg(i));
        dr::_set_pdf_reader(killed_on_draw(t, QStringLiteral("reader-%1").arg(i), counter, c.kills));
        dr::CACHE.clear();
        const dr::ReaderRound round;
        const QImage img = dr::load_page(pdf, 0);
        EXPECT_EQ(img.isNull(), !c.drawn);
        EXPECT_EQ(dr::page_problem(pdf, 0), c.drawn ? "" : KILLED);
        const auto job = dr::render_job(pdf, 0);
        EXPECT_EQ(job.reason, c.drawn ? "" : KILLED);
        EXPECT_EQ(lines_of(counter), c.asked + (c.drawn ? 2 : 0));   // a good page is drawn for each question
    }
    // Outside the round the reason is not kept: a killed page is asked again.
    const QString counter = t.filePath("asked-later");
    dr::_set_pdf_reader(killed_on_draw(t, "reader-later", counter, 2));
    EXPECT_EQ(dr::render_job(pdf, 0).reason, KILLED);
    EXPECT_EQ(dr::render_job(pdf, 0).reason, "");
    EXPECT_EQ(lines_of(counter), 3);
    dr::CACHE.clear();
}
