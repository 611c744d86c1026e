// What the program says when the PDF reader does not answer, and why: a file
// that never finishes drawing, a reader that crashes on a file, one ended
// from outside or one that cannot start; several damaged files asked about
// side by side; a thread that keeps answering while it waits; and which
// program is started as the reader.
#include "hzn/drawing_render.h"
#include "hzn/drawings.h"

#include "core/waiting.h"

#include "support/drawing_files.h"
#include "support/reader_limits.h"
#include "support/timing.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdlib>
#include <unistd.h>

using namespace hzn;
namespace dr = hzn::drawing_render;
namespace tk = hzn::testkit;

namespace {

using ReaderSetup = tk::ReaderLimits;

struct Tmp {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.path() + "/" + name; }
};

// A stand-in reader: opens every file as one page, then does `on_render`
// for a page (and `on_count` for a count).
QString stand_in(const Tmp& t, const QString& name, const QString& on_count, const QString& on_render) {
    return tk::write_script(t.path(name), "while read line; do\n"
                                          "  case \"$line\" in\n"
                                          "    count*) " + on_count + " ;;\n"
                                          "    render*) " + on_render + " ;;\n"
                                          "  esac\n"
                                          "done");
}

}  // namespace

TEST(ReaderPages, APageThatNeverFinishesDrawingIsRefusedOnceAndThenAtOnceWithItsReason) {
    tk::HangGuard guard(60);
    ReaderSetup setup(2000, 600);
    Tmp t;
    const QString pdf = tk::write_pdf(t.path("slow.pdf"), 1);
    dr::_set_pdf_reader(stand_in(t, "never-draws", "echo 'open None 1'", "echo 'open None 1'; exec sleep 30"));
    const QString late = "the page could not be drawn within 0.6 s: the file may be damaged";
    QElapsedTimer clock;
    clock.start();
    const auto first = dr::render_job(pdf, 0);
    EXPECT_GE(clock.elapsed(), 550);
    EXPECT_TRUE(first.image.isNull());
    EXPECT_EQ(first.pages, 1);
    EXPECT_EQ(first.reason, late);
    // The same page of the same file version answers at once from then on,
    // through every road to it, with the reader's reason.
    clock.restart();
    EXPECT_EQ(dr::render_job(pdf, 0).reason, late);
    EXPECT_TRUE(dr::load_page(pdf, 0).isNull());
    EXPECT_EQ(dr::page_problem(pdf, 0), late);
    EXPECT_LT(clock.elapsed(), 400);
    // A new version of the file is asked again.
    ASSERT_EQ(::truncate(QFile::encodeName(pdf).constData(), QFileInfo(pdf).size() + 1), 0);
    clock.restart();
    EXPECT_EQ(dr::render_job(pdf, 0).reason, late);
    EXPECT_GE(clock.elapsed(), 550);
}

TEST(ReaderPages, OnlyACrashOfTheReaderBlamesTheFile) {
    tk::HangGuard guard(60);
    ReaderSetup setup(2000, 2000);
    Tmp t;
    const QString pdf = tk::write_pdf(t.path("p.pdf"), 1);
    struct Case {
        const char* what;
        QString on_request;
        QString reason;   // of the count; the start of it when it ends in "…"
    };
    const std::vector<Case> cases = {
        {"crash", "kill -SEGV $$", "the PDF reader stopped on this file: it may be damaged"},
        {"bus error", "kill -BUS $$", "the PDF reader stopped on this file: it may be damaged"},
        {"killed", "kill -KILL $$", "the PDF reader was ended from outside Zirv (signal 9) before it answered: try again"},
        {"terminated", "kill -TERM $$",
         "the PDF reader was ended from outside Zirv (signal 15) before it answered: try again"},
        {"cannot start", "exit 127", "the PDF reader of Zirv could not start (exit code 127): install Zirv again"},
        {"ends", "exit 3", "the PDF reader of Zirv ended without answering (exit code 3)"},
        {"nonsense", "echo 'hello there'", "the PDF reader gave an answer Zirv does not understand"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        dr::_set_pdf_reader(stand_in(t, QStringLiteral("reader-%1").arg(i), c.on_request, c.on_request));
        EXPECT_EQ(dr::problem(pdf), c.reason) << c.what;
        const auto job = dr::render_job(pdf, 0);
        EXPECT_EQ(job.reason, c.reason) << c.what;
        EXPECT_TRUE(job.image.isNull()) << c.what;
    }
    // A reader that crashes on drawing the page names the file for the page.
    dr::_set_pdf_reader(stand_in(t, "crash-on-page", "echo 'open None 1'", "echo 'open None 1'; kill -SEGV $$"));
    const auto job = dr::render_job(pdf, 0);
    EXPECT_EQ(job.pages, 1);
    EXPECT_EQ(job.reason, "the PDF reader stopped on this file: it may be damaged");
    // A program that is not a program at all is named when it cannot be started.
    const QString not_a_program = t.path("not-a-program");
    {
        QFile f(not_a_program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("plain text\n");
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    dr::_set_pdf_reader(not_a_program);
    EXPECT_TRUE(dr::problem(pdf).startsWith("the PDF reader of Zirv (" + not_a_program + ") could not be started ("))
        << dr::problem(pdf).toStdString();
    // The installed reader opens the file again, so nothing of the above was remembered against it.
    dr::_set_pdf_reader(QString());
    EXPECT_EQ(dr::problem(pdf), "");
}

TEST(ReaderProgram, NoEnvironmentSettingOrBareNameChoosesTheReader) {
    tk::HangGuard guard(60);
    ReaderSetup setup(5000, 5000);
    Tmp t;
    const QString pdf = tk::write_pdf(t.path("p.pdf"), 2);
    const QString marker = t.path("decoy-ran");
    const QString decoy = tk::write_script(t.path("zirv-render-drawing"), "touch '" + marker + "'\nexit 1");
    const QString installed = dr::pdf_reader();
    ASSERT_TRUE(QDir::isAbsolutePath(installed)) << installed.toStdString();
    ASSERT_NE(installed, decoy);
    // Readers kept from earlier tests are let go, so that a new one is started here.
    dr::_set_pdf_reader(QString());
    ::setenv("ZIRV_RENDER_DRAWING", QFile::encodeName(decoy).constData(), 1);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(t.dir.path()));   // a decoy by the reader's own name in the current folder
    EXPECT_EQ(dr::pdf_reader(), installed);
    EXPECT_EQ(dr::page_count(pdf), 2);
    // A bare name handed to the test seam is not looked up in the current folder either.
    dr::_set_pdf_reader("zirv-render-drawing");
    EXPECT_EQ(dr::problem(pdf).left(26), "the PDF reader of Zirv (/n");
    dr::_set_pdf_reader(QString());
    EXPECT_EQ(dr::page_count(pdf), 2);
    QDir::setCurrent(before);
    ::unsetenv("ZIRV_RENDER_DRAWING");
    EXPECT_FALSE(QFileInfo::exists(marker)) << "the decoy was started";
}

TEST(ReaderSideBySide, SixFilesThatNeverOpenCostOneTimeLimitAndAreRememberedWithTheGoodOnesCounted) {
    tk::HangGuard guard(60);
    ReaderSetup setup(1500, 5000);
    Tmp t;
    QStringList paths;
    for (int i = 0; i < 6; ++i) paths << tk::write_looping_pdf(t.path(QStringLiteral("looping-%1.pdf").arg(i)));
    const QString good = tk::write_pdf(t.path("good.pdf"), 3);
    const QString png = tk::write_png(t.path("plan.png"), 40, 30);
    paths << good << png << paths[0];   // a path named twice is asked once
    tk::ReaderWatch readers;
    QElapsedTimer clock;
    clock.start();
    const auto answers = dr::check_pdfs(paths);
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_EQ(readers.asked("looping"), 6);
    EXPECT_TRUE(tk::within_one_limit(readers.span("looping"), 1500)) << "the six time limits ran one after another";
    readers.clear();
    ASSERT_EQ(answers.size(), std::size_t(paths.size()));
    const QString refused = "the PDF did not open within 1.5 s: the file may be damaged";
    for (int i = 0; i < 6; ++i) EXPECT_EQ(answers[std::size_t(i)].reason, refused) << i;
    EXPECT_EQ(answers[6].reason, "");
    EXPECT_EQ(answers[6].pages, 3);
    EXPECT_EQ(answers[7].reason, "");   // not a PDF: not looked at
    EXPECT_EQ(answers[7].pages, 0);
    EXPECT_EQ(answers[8].reason, refused);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(dr::problem(paths[i]), refused) << i;
    EXPECT_EQ(readers.asked("looping"), 0) << "a refused file was asked again";
}

TEST(ReaderWaitHook, TheWaitingThreadIsCalledBackAndCanGiveUpWithoutBlamingTheFile) {
    tk::HangGuard guard(60);
    ReaderSetup setup(20000, 20000);
    Tmp t;
    const QString looping = tk::write_looping_pdf(t.path("looping.pdf"));
    int calls = 0;
    QStringList named;
    QElapsedTimer clock;
    clock.start();
    {
        waiting::Scope scope([&](const QString& path) {
            ++calls;
            if (!named.contains(path)) named << path;
            // The hook is told what is waited for: the file read, within its time to open.
            const waiting::ReaderWait* told = waiting::reader_wait();
            EXPECT_TRUE(told && told->path == path);
            if (told && path == looping) {
                EXPECT_EQ(told->page, -1);
                EXPECT_EQ(told->awaited, 1);
                EXPECT_GT(told->limit_ms, 20000 - 1000);
                EXPECT_LE(told->limit_ms, 20000);
                EXPECT_LE(told->used_ms, clock.elapsed() + 1);
            }
            // A request made from the hook (as a page shown meanwhile may) is answered, and its
            // wait calls the hook too, so the dialog keeps painting.
            if (calls == 2) {
                EXPECT_EQ(dr::page_count(tk::write_pdf(t.path("inner.pdf"), 2)), 2);
            }
            return clock.elapsed() > 400;
        });
        // Given up by the user (Skip): nothing is said of the file.
        EXPECT_EQ(dr::problem(looping), "skipped before it was drawn");
    }
    EXPECT_LT(clock.elapsed(), 20000 / 4) << "the request waited for its time limit";
    EXPECT_GE(calls, 5);   // about every 40 ms
    EXPECT_EQ(named, (QStringList{looping, t.path("inner.pdf")}));
    // Giving up is not a refusal of the file, and without the hook the next request waits as usual.
    dr::set_pdf_time_limits(800, 5000);
    clock.restart();
    EXPECT_EQ(dr::problem(looping), "the PDF did not open within 0.8 s: the file may be damaged");
    EXPECT_GE(clock.elapsed(), 750);
}

TEST(ReaderSideBySide, MarkedPagesThatNeverFinishDrawingCostOneTimeLimitBeforeThePagesAreDrawn) {
    tk::HangGuard guard(60);
    constexpr int DRAW_MS = 1500;
    ReaderSetup setup(3000, DRAW_MS);
    auto pr = tk::marked_project();   // a two-page PDF with both pages marked, and a PNG
    model::Study& s = *pr.study;
    for (int i = 1; i <= 3; ++i) {
        auto d = std::make_shared<model::Drawing>();
        d->id = QStringLiteral("extra-%1").arg(i);
        d->number = QStringLiteral("X-%1").arg(i);
        d->path = QStringLiteral("Drawings/X-%1.pdf").arg(i);
        tk::write_pdf(pr.folder + "/" + d->path, 1);
        s.drawings.push_back(d);
        auto sh = std::make_shared<model::MarkShape>();
        sh->kind = "rect";
        sh->points = {{0.1, 0.1}, {0.4, 0.4}};
        hzn::drawings::markup(s, s.nodes[0]->id, d->id, 0, true)->shapes.push_back(sh);
    }
    Tmp t;
    dr::_set_pdf_reader(stand_in(t, "never-draws", "echo 'open None 2'", "echo 'open None 2'; exec sleep 30"));
    QElapsedTimer clock;
    clock.start();
    dr::check_drawings(s, pr.study_path);
    const qint64 took = clock.restart();
    EXPECT_GE(took, DRAW_MS - 50);
    // Five pages waited for one after another take five limits; the stand-in
    // readers start in no time, and the limit leaves the rest of the run room.
    EXPECT_TRUE(tk::within_one_limit(took, DRAW_MS, 2.5)) << "five pages waited for one after another";
    // Every PDF page is refused at once from then on with the reader's reason; the PNG is drawn.
    const QString late = "the page could not be drawn within 1.5 s: the file may be damaged";
    for (const auto& [drawing, page] : hzn::drawings::marked_pages(s)) {
        const QImage img = dr::render_marked(s, pr.study_path, *drawing, page);
        const QString path = hzn::drawings::resolve(s, pr.study_path, *drawing);
        if (drawing == pr.png) {
            EXPECT_FALSE(img.isNull());
        } else {
            EXPECT_TRUE(img.isNull()) << drawing->number.toStdString();
            EXPECT_EQ(dr::page_problem(path, page), late) << drawing->number.toStdString();
        }
    }
    EXPECT_LT(clock.elapsed(), DRAW_MS / 2) << "a refused page was waited for again";
}

TEST(ReaderSideBySide, PagesDrawnOnceAreNotDrawnAgainToBeChecked) {
    tk::HangGuard guard(60);
    ReaderSetup setup(5000, 5000);
    auto pr = tk::marked_project();
    dr::check_drawings(*pr.study, pr.study_path);
    // Now every reader that starts would hang: nothing is asked again but the counts.
    Tmp t;
    dr::_set_pdf_reader(stand_in(t, "hangs-on-render", "echo 'open None 2'", "exec sleep 30"));
    QElapsedTimer clock;
    clock.start();
    dr::check_drawings(*pr.study, pr.study_path);
    EXPECT_LT(clock.elapsed(), 5000 / 2) << "a page drawn before was drawn again";
}
