// The workbook writer's own messages stay off the standard error stream
// while the rest of the process keeps it, also while the writer's long call
// runs aside and the calling thread answers meanwhile; and the temporary
// folders of exports that were killed are cleared away, nothing else.
#include "core/waiting.h"
#include "exports/xlsx_capture.h"
#include "hzn/xlsx_book.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace hzn {
namespace {

// The file behind a descriptor (device and inode), none when it is not open.
std::optional<std::pair<dev_t, ino_t>> file_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// The descriptors a started program would inherit (open, not closed on exec).
std::set<int> inheritable() {
    std::set<int> out;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return out;
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd == own) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) out.insert(fd);
    }
    ::closedir(d);
    return out;
}

TEST(XlsxQuiet, TheWritersMessagesGoNowhereWhileTheRestOfTheProcessIsStillHeard) {
    xlsx::Book wb;
    fill_sizeable(wb);
    // As the progress dialog does: the long call runs on a thread of its own
    // while this one answers, writing to the stream and able to start a reader.
    int answers = 0;
    bool stream_moved = false;
    std::set<int> copies;   // inheritable descriptors of the stream opened meanwhile
    std::optional<std::pair<dev_t, ino_t>> stream;
    std::set<int> before;
    hzn::waiting::Scope scope([](const QString&) { return false; }, [&](const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::exception_ptr error;
        std::thread t([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        });
        while (!done) {
            // Well within what the pipe holds unread.
            if (++answers <= 200) std::fprintf(stderr, "the window is still heard\n");
            if (file_of(STDERR_FILENO) != stream) stream_moved = true;
            for (int fd : inheritable())
                if (!before.count(fd) && file_of(fd) == stream) copies.insert(fd);
            ::usleep(2000);
        }
        t.join();
        if (error) std::rethrow_exception(error);
    });
    Outcome o = run_capturing_stderr([&] {
        stream = file_of(STDERR_FILENO);
        before = inheritable();
        FileSizeLimit limit(16 * 1024);
        wb.save();
    });
    EXPECT_FALSE(o.error.isEmpty()) << "the save was to fail";
    EXPECT_GT(answers, 0) << "the long call ran aside";
    std::string heard;
    for (int i = 0; i < std::min(answers, 200); ++i) heard += "the window is still heard\n";
    EXPECT_EQ(o.stderr_text, heard) << "the writer's own messages go nowhere, all else is heard";
    EXPECT_FALSE(stream_moved) << "descriptor 2 was redirected while the call ran";
    EXPECT_TRUE(copies.empty()) << "a started program would inherit a copy of the stream";
}

// A process that has ended: its id, no longer in use.
long ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return long(pid);
}

TEST(XlsxQuiet, TheFoldersOfKilledExportsAreRemovedAndNothingElse) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QDir t(temp.path());
    const long dead = ended_process();
    auto folder = [&](const QString& name) {
        EXPECT_TRUE(t.mkpath(name));
        QFile f(t.filePath(name + "/book.xlsx"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half written");
        return t.filePath(name);
    };
    auto age = [](const QString& path, int days) {
        const time_t when = time(nullptr) - days * 24 * 3600;
        utimbuf times{when, when};
        EXPECT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    };
    const QString p = QString::number(dead);
    const struct {
        QString name;
        int days_old;
        bool goes;
    } cases[] = {
        {"zirv-xlsx-" + p + "-a1B2c3", 0, true},                                  // its process has ended
        {"zirv-xlsx-" + QString::number(::getpid()) + "-a1B2c3", 0, false},        // this process's own
        {"zirv-xlsx-" + QString::number(::getppid()) + "-a1B2c3", 3, false},       // a process alive
        {"zirv-xlsx-Qw3rTy", 2, true},                                             // an earlier version's, old
        {"zirv-xlsx-Qw3rTz", 0, false},                                            // an earlier version's, new
        {"zirv-xlsx-" + p + "-toolongname", 3, false},                            // not a name of ours
        {"zirv-xlsx-notapid-a1B2c3", 3, false},
        {"zirv-docx-" + p + "-a1B2c3", 3, false},
        {"other-" + p + "-a1B2c3", 3, false},
    };
    for (const auto& c : cases) age(folder(c.name), c.days_old);
    // A link of our name to a folder elsewhere: neither it nor what it points to goes.
    QFile keep(QDir(outside.path()).filePath("keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("not ours");
    keep.close();
    const QString link = t.filePath("zirv-xlsx-" + p + "-L1nk00");
    ASSERT_TRUE(QFile::link(outside.path(), link));
    // A file of our name is no folder of ours either.
    const QString file = t.filePath("zirv-xlsx-" + p + "-F1le00");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    EXPECT_EQ(xlsx::remove_left_folders(temp.path()), 2);
    for (const auto& c : cases) EXPECT_EQ(QFileInfo::exists(t.filePath(c.name)), !c.goes) << c.name.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(keep.fileName()));
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(xlsx::remove_left_folders(temp.path()), 0) << "nothing more goes a second time";
}

TEST(XlsxQuiet, AWorkbookIsMadeInAFolderNamedForItsProcess) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QByteArray old = qgetenv("TMPDIR");
    const bool had = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    QStringList seen;
    {
        hzn::waiting::Scope scope([](const QString&) { return false; }, [&](const std::function<void()>& work) {
            seen = QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            work();
        });
        xlsx::Book wb;
        wb.add_sheet("Data").cell(1, 1).set_string("x");
        EXPECT_GT(wb.save().size(), 0);
    }
    if (had) qputenv("TMPDIR", old);
    else qunsetenv("TMPDIR");
    ASSERT_EQ(seen.size(), 1) << seen.join(" ").toStdString();
    EXPECT_TRUE(seen[0].startsWith("zirv-xlsx-" + QString::number(::getpid()) + "-")) << seen[0].toStdString();
    EXPECT_EQ(seen[0].size(), QString("zirv-xlsx-" + QString::number(::getpid()) + "-XXXXXX").size());
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) << "the folder went";
}

}  // namespace
}  // namespace hzn
