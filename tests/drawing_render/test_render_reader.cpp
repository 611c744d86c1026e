// Drawing files that must never hold up the program: named pipes and other
// files that are not regular, a PDF on which the PDF library never returns,
// and the reader process that opens PDFs under a time limit.
#include "hzn/drawing_render.h"
#include "hzn/drawing_render_pdf.h"
#include "hzn/drawings.h"

#include "support/drawing_files.h"
#include "support/reader_limits.h"
#include "support/timing.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The last test hands this to posix_spawn, so the reader it starts by hand gets the same
// environment as the test program.
extern char** environ;

using namespace hzn;
namespace dr = hzn::drawing_render;
namespace dw = hzn::drawings;
namespace tk = hzn::testkit;

namespace {

// The folder and everything in it go when the object leaves scope, so each test starts with fresh
// paths.
struct Tmp {
    QTemporaryDir dir;
    // Only joins the names and creates nothing. An empty name gives the folder itself with a
    // trailing slash, which the staging call uses as its target.
    QString path(const QString& name) const { return dir.path() + "/" + name; }
};

using Limits = tk::ReaderLimits;

const QString NOT_REGULAR = "the path is not a regular file (a pipe, a device or a socket), so it is not read";

}  // namespace

// Opening a pipe to read normally blocks until something opens it to write, and nothing here ever
// does. An entry point that opened the path before checking its kind could therefore hang instead
// of failing an expectation.
TEST(NotRegular, APipeIsNeverOpenedForReading) {
    tk::HangGuard guard(60);
    Tmp t;
    const QString pipe = t.path("pipe.png");
    ASSERT_TRUE(tk::make_fifo(pipe));
    const QString pdf_pipe = t.path("pipe.pdf");
    ASSERT_TRUE(tk::make_fifo(pdf_pipe));
    for (const QString& p : {pipe, pdf_pipe}) {
        EXPECT_EQ(dw::file_kind(p), "");
        EXPECT_EQ(dw::file_refusal(p), NOT_REGULAR);
        EXPECT_EQ(dr::problem(p), NOT_REGULAR);
        EXPECT_EQ(dr::page_count(p), 0);
        const auto job = dr::render_job(p, 0);
        EXPECT_TRUE(job.image.isNull());
        EXPECT_EQ(job.pages, 0);
        EXPECT_EQ(job.reason, NOT_REGULAR);
        EXPECT_TRUE(dr::_load(p, 0, dr::RENDER_LONG_SIDE).isNull());
        EXPECT_TRUE(dr::load_page(p, 0).isNull());
    }
    // The reader checks for itself: a pipe swapped in after the program's check.
    EXPECT_EQ(dr::_ask_pdf(pdf_pipe).reason, NOT_REGULAR);
    // A folder is named as one.
    EXPECT_EQ(dr::problem(t.dir.path()), "the path is a folder, not a drawing file");
    // The import leaves a pipe out without reading it.
    const auto [staged, messages] = dw::stage_files({pipe}, t.path(""));
    EXPECT_TRUE(staged.empty());
    // The refusal reaches the user as a message of the import, and with no other path given the
    // staged list stays empty.
    EXPECT_EQ(messages, QStringList{pipe + ": not found"});
}

TEST(Reader, APdfThatNeverOpensIsRefusedAtTheTimeLimitAndThatIsRemembered) {
    tk::HangGuard guard(60);
    // The first limit is for opening the file and the second for drawing a page, both in
    // milliseconds, so 1500 appears as "1.5 s" in the reason below.
    Limits limits(1500, 5000);
    Tmp t;
    const QString looping = tk::write_looping_pdf(t.path("looping.pdf"));
    EXPECT_EQ(QFileInfo(looping).size(), 238);
    const QString refused = "the PDF did not open within 1.5 s: the file may be damaged";
    tk::ReaderWatch readers;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(dr::problem(looping), refused);
    // The lower bound shows that the limit was really waited out and the file was not turned down
    // early by a parse error. It sits 100 ms under the limit to allow for timer inaccuracy.
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_TRUE(tk::within_one_limit(readers.span("looping"), 1500));
    // Forgets the request that ran into the limit, so that the later count of zero covers only the
    // calls made after the refusal.
    readers.clear();
    // The same version of the file is refused at once from then on.
    EXPECT_EQ(dr::page_count(looping), 0);
    const auto job = dr::render_job(looping, 0);
    EXPECT_TRUE(job.image.isNull());
    EXPECT_EQ(job.reason, refused);
    EXPECT_TRUE(dr::load_page(looping, 0).isNull());
    EXPECT_EQ(readers.asked("looping"), 0) << "the refused file was asked again";

    // A good PDF right after the killed reader opens as usual.
    const QString good = tk::write_pdf(t.path("good.pdf"), 3);
    EXPECT_EQ(dr::problem(good), "");
    EXPECT_EQ(dr::page_count(good), 3);
    // Pages count from 0, so index 2 is the last of the three.
    EXPECT_EQ(dr::render_job(good, 2).image.size(), QSize(1696, 2400));
}

TEST(Reader, TwoThreadsAtOnceEachGetTheirOwnAnswer) {
    tk::HangGuard guard(120);
    // Long enough for a loaded machine to start the second reader meanwhile.
    constexpr int LIMIT_MS = 2000 * tk::SLOW;
    Limits limits(LIMIT_MS, 10000);
    Tmp t;
    const QString looping = tk::write_looping_pdf(t.path("looping.pdf"));
    const QString good = tk::write_pdf(t.path("good.pdf"), 2);
    // The worker writes this without a lock, so it may be read only after the join. The atomic
    // flag is what the main thread may look at before then.
    dr::RenderResult stuck;
    std::atomic<bool> stuck_done{false};
    std::thread worker([&] {
        stuck = dr::render_job(looping, 0);
        stuck_done = true;
    });
    // While one reader is held up (it has the file), another one answers
    // the other thread: before the held one's time limit ends its request.
    for (int waited = 0; tk::asked_readers("looping").empty() && waited < LIMIT_MS; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // If the worker had already finished, a quick answer for the good file would prove nothing
    // about two requests running at once.
    ASSERT_FALSE(stuck_done.load());
    EXPECT_EQ(dr::page_count(good), 2);
    EXPECT_FALSE(stuck_done.load()) << "the other thread's answer waited for the held one";
    worker.join();
    // The limit is a whole number of seconds, so the integer division loses nothing: 2000 ms
    // becomes "2 s".
    EXPECT_EQ(stuck.reason, QStringLiteral("the PDF did not open within %1 s: the file may be damaged").arg(LIMIT_MS / 1000));
}

TEST(Reader, AWaitingRequestGivesUpAtOnceWhenInterrupted) {
    tk::HangGuard guard(60);
    Limits limits(20000, 20000);
    Tmp t;
    const QString looping = tk::write_looping_pdf(t.path("looping.pdf"));
    dr::RenderResult stuck;
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] { stuck = dr::render_job(looping, 0); });
    // Gives the worker time to get into its wait, so that the interruption meets a request under
    // way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    dr::interrupt_pdf_requests();   // as when the program closes
    worker.join();
    // A quarter of the limit is 5 s, far more than the 300 ms pause needs and far less than a full
    // wait.
    EXPECT_LT(clock.elapsed(), 20000 / 4) << "the request waited for its time limit";
    EXPECT_EQ(stuck.reason, "the PDF reader was stopped before it answered");
    // Nothing is remembered of an interrupted request, and later requests go on as usual.
    dr::set_pdf_time_limits(1000, 5000);
    // The limit's own reason must come back here. Had the interruption been stored for the file,
    // the earlier reason would return instead.
    EXPECT_EQ(dr::problem(looping), "the PDF did not open within 1 s: the file may be damaged");
    EXPECT_EQ(dr::page_count(tk::write_pdf(t.path("good.pdf"), 2)), 2);
}

TEST(Reader, AHugeSparsePdfIsRefusedWithinTheLimit) {
    tk::HangGuard guard(60);
    Limits limits(2000, 5000);
    Tmp t;
    const QString huge = t.path("huge.pdf");
    {
        // The inner block closes the file before the reader is asked about it.
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
        // Growing the file writes no data, so it takes little disk space where sparse files are
        // supported. The size is 2147483648 bytes, one more than a 32-bit int holds, hence the
        // qint64 before the shift.
        if (!f.resize(qint64(2) << 30)) GTEST_SKIP() << "no room for a sparse 2 GB file";
    }
    QElapsedTimer clock;
    clock.start();
    const QString reason = dr::problem(huge);
    // Which reason is given is left open, since either the limit or a failed parse may come first;
    // only a refusal within twice the opening limit is required.
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_LT(clock.elapsed(), 4000) << reason.toStdString();
    EXPECT_EQ(dr::page_count(huge), 0);
}

TEST(Reader, EndsWhenTheProgramGoesAwayWhileAFileHoldsItUp) {
    tk::HangGuard guard(60);
    Tmp t;
    const QString looping = tk::write_looping_pdf(t.path("looping.pdf"));
    const QString program = dr::pdf_reader();
    ASSERT_FALSE(program.isEmpty());
    int sv[2];
    // Close-on-exec keeps the original descriptors out of the reader. If it inherited sv[0], it
    // would hold the program's end open itself and never see the connection close.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One socket end serves as both standard input and standard output. The duplicates do not
    // carry the close-on-exec flag, so they survive the start of the reader.
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
    const QByteArray exe = QFile::encodeName(program);
    char* argv[] = {const_cast<char*>(exe.constData()), const_cast<char*>("--serve"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, exe.constData(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    // The path travels as hex, so a space or line break in it cannot split the one-line request.
    const QByteArray request = "count " + dr::pdf::to_hex(looping) + " -\n";
    ASSERT_EQ(::write(sv[0], request.constData(), size_t(request.size())), request.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    // With WNOHANG, 0 means the child is still running. A reader that had already ended would make
    // the rest of the test meaningless.
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the looping PDF should keep the reader busy";
    ::close(sv[0]);   // as when the program ends
    pid_t done = 0;
    // Polls for up to 100 times 50 ms, about 5 s, and stops as soon as waitpid reports the child.
    for (int i = 0; i < 100 && done == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = ::waitpid(pid, &status, WNOHANG);
    }
    // A reader that is still running is killed and reaped so that it does not outlive the test.
    // The result of that waitpid is not stored, so done stays 0 and the expectation below still
    // fails.
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_EQ(done, pid) << "the reader kept running after the program went away";
}

TEST(Reader, DamagedAndProtectedPdfsSayWhichTheyAre) {
    tk::HangGuard guard(60);
    Tmp t;
    const QString damaged = tk::write_damaged_pdf(t.path("damaged.pdf"));
    EXPECT_EQ(dr::problem(damaged), "the file is not a readable PDF (damaged, or not a PDF)");
    const QString locked = t.path("locked.pdf");
    // Asserted because without the locked copy the checks below would be told about a missing
    // file, not a password.
    ASSERT_TRUE(tk::write_locked_pdf(tk::write_pdf(t.path("plain.pdf"), 1), locked, "USER"));
    EXPECT_EQ(dr::problem(locked), "the PDF is password-protected");
    EXPECT_EQ(dr::render_job(locked, 0).reason, "the PDF is password-protected");
}

TEST(Reader, AMissingReaderProgramIsNamed) {
    Tmp t;
    const QString good = tk::write_pdf(t.path("good.pdf"), 1);
    dr::_set_pdf_reader(t.path("no-such-reader"));
    const QString reason = dr::problem(good);
    // An empty path goes back to the installed reader. The reason is fetched first, and the reset
    // comes before the checks so that the last one uses the real program.
    dr::_set_pdf_reader(QString());
    EXPECT_TRUE(reason.startsWith("the PDF reader of Zirv (" + t.path("no-such-reader") + ") could not be started"))
        << reason.toStdString();
    // The failed start must not be remembered against the file, which opens normally once the
    // reader is back.
    EXPECT_EQ(dr::problem(good), "");
}
