// The workbook writer's own messages stay off the standard error stream
// while the rest of the process keeps it, also while the writer's long call
// runs aside and the calling thread answers meanwhile, and the process's own
// stream is back once the calls end; the temporary folders of exports that
// were killed are cleared away, nothing else, also while a folder is swapped
// for a link; and a TMPDIR that is no absolute path never puts the
// workbook's folder, or the clean-up, anywhere but the system's temporary
// folder, while one that names no folder fails the export, named.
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
#include <dlfcn.h>
#include <filesystem>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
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

// Sets TMPDIR (unset for nullopt) for the scope's life.
class Tmpdir {
public:
    explicit Tmpdir(const std::optional<QByteArray>& value)
        : had_(qEnvironmentVariableIsSet("TMPDIR")), old_(qgetenv("TMPDIR")) {
        if (value) qputenv("TMPDIR", *value);
        else qunsetenv("TMPDIR");
    }
    ~Tmpdir() {
        if (had_) qputenv("TMPDIR", old_);
        else qunsetenv("TMPDIR");
    }

private:
    bool had_;
    QByteArray old_;
};

TEST(XlsxQuiet, AWorkbookIsMadeInAFolderNamedForItsProcess) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QStringList seen;
    {
        Tmpdir env(QFile::encodeName(temp.path()));
        hzn::waiting::Scope scope([](const QString&) { return false; }, [&](const std::function<void()>& work) {
            seen = QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            work();
        });
        xlsx::Book wb;
        wb.add_sheet("Data").cell(1, 1).set_string("x");
        EXPECT_GT(wb.save().size(), 0);
    }
    ASSERT_EQ(seen.size(), 1) << seen.join(" ").toStdString();
    EXPECT_TRUE(seen[0].startsWith("zirv-xlsx-" + QString::number(::getpid()) + "-")) << seen[0].toStdString();
    EXPECT_EQ(seen[0].size(), QString("zirv-xlsx-" + QString::number(::getpid()) + "-XXXXXX").size());
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) << "the folder went";
}


// GLib's log, as the libraries Qt loads write their warnings: its default
// writer puts a line on the standard error stream only when that stream has
// a descriptor.  GLib comes with Qt; it is looked up, not linked.
void glib_warning(const char* text) {
    using Log = void (*)(const char* domain, int level, const char* format, ...);
    static const Log log = [] {
        void* lib = ::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
        return lib ? reinterpret_cast<Log>(::dlsym(lib, "g_log")) : nullptr;
    }();
    ASSERT_NE(log, nullptr) << "GLib is loaded with Qt";
    log("zirv-test", 1 << 4 /* G_LOG_LEVEL_WARNING */, "%s", text);
}

TEST(XlsxQuiet, OutsideTheWritersCallsTheStreamIsTheProcesssOwnAndGLibIsHeard) {
    FILE* const own = stderr;
    ASSERT_EQ(::fileno(own), STDERR_FILENO);
    xlsx::Book wb;
    fill_sizeable(wb);   // the long call lasts a while
    // While the call runs aside, this thread logs through GLib once the
    // writer's filter stands in for the stream.
    bool logged_meanwhile = false;
    int fd_meanwhile = -1;
    hzn::waiting::Scope scope([](const QString&) { return false; }, [&](const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            work();
            done = true;
        });
        while (!done) {
            if (!logged_meanwhile && stderr != own) {
                fd_meanwhile = ::fileno(stderr);
                glib_warning("heard while the writer runs aside");
                logged_meanwhile = true;
            }
            ::usleep(200);
        }
        t.join();
    });
    Outcome o = run_capturing_stderr([&] {
        EXPECT_GT(wb.save().size(), 0);
        EXPECT_EQ(stderr, own) << "the process's own stream is back after the export";
        EXPECT_EQ(::fileno(stderr), STDERR_FILENO);
        glib_warning("heard after the export");
        std::fprintf(stderr, "and written after it\n");
    });
    EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    EXPECT_TRUE(logged_meanwhile) << "the filter stood in for the stream while the call ran";
    EXPECT_EQ(fd_meanwhile, STDERR_FILENO) << "a writer that asks finds descriptor 2 meanwhile";
    EXPECT_NE(o.stderr_text.find("heard while the writer runs aside"), std::string::npos) << o.stderr_text;
    EXPECT_NE(o.stderr_text.find("heard after the export"), std::string::npos) << o.stderr_text;
    EXPECT_NE(o.stderr_text.find("and written after it\n"), std::string::npos) << o.stderr_text;
}

TEST(XlsxQuiet, AFolderSwappedForALinkWhileItIsClearedHasNothingBehindTheLinkRemoved) {
    QTemporaryDir temp;
    QTemporaryDir bait;
    ASSERT_TRUE(temp.isValid() && bait.isValid());
    const long dead = ended_process();
    QStringList names{"book.xlsx"};
    for (int i = 0; i < 60; ++i) names << QString("part%1.xml").arg(i);
    const QDir baits(bait.path());
    auto lay_bait = [&] {
        for (const QString& n : names) {
            QFile f(baits.filePath(n));
            if (f.exists()) continue;
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not the export's");
        }
    };
    const QByteArray link = QFile::encodeName(QDir(temp.path()).filePath("swap"));
    constexpr int ROUNDS = 300;
    int bait_removed = 0, rounds_reaching_bait = 0, folders_removed = 0;
    std::atomic<long> swaps{0};
    for (int round = 0; round < ROUNDS; ++round) {
        lay_bait();
        const QByteArray folder = QFile::encodeName(left_folder(QDir(temp.path()), dead, names));
        ASSERT_EQ(::symlink(QFile::encodeName(bait.path()).constData(), link.constData()), 0);
        // The folder and a link to the bait trade places (in one step where
        // the file system can, else in two) until the clean-up has ended.
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop) {
                if (::renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE) == 0) {
                    ++swaps;
                    continue;
                }
                const QByteArray aside = folder + ".aside";
                if (::rename(folder.constData(), aside.constData()) == 0) {
                    ::rename(link.constData(), folder.constData());
                    ::rename(aside.constData(), link.constData());
                    ++swaps;
                }
            }
        });
        // The clean-up starts once the swapping has (within a second).
        const long before = swaps;
        for (int i = 0; i < 10000 && swaps == before; ++i) ::usleep(100);
        folders_removed += xlsx::remove_left_folders(temp.path());
        stop = true;
        swapper.join();
        int gone = 0;
        for (const QString& n : names) gone += QFileInfo::exists(baits.filePath(n)) ? 0 : 1;
        bait_removed += gone;
        rounds_reaching_bait += gone > 0;
        // What is left of the round, neither followed through a link.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(temp.path().toStdString()))
            std::filesystem::remove_all(e.path(), ec);
    }
    std::printf("swap race: %d rounds, %ld swaps, %d folders removed, %d bait files removed in %d rounds\n", ROUNDS,
                swaps.load(), folders_removed, bait_removed, rounds_reaching_bait);
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(bait_removed, 0) << "files behind the link were removed";
    EXPECT_EQ(baits.entryList(QDir::Files).size(), names.size());
}

// The current folder is `path` for the scope's life.
class InFolder {
public:
    explicit InFolder(const QString& path) : old_(QDir::currentPath()) { EXPECT_TRUE(QDir::setCurrent(path)); }
    ~InFolder() { QDir::setCurrent(old_); }

private:
    QString old_;
};

TEST(XlsxQuiet, TheCleanUpOfNoFolderSweepsNothingInTheCurrentOne) {
    QTemporaryDir here;
    ASSERT_TRUE(here.isValid());
    const QString left = left_folder(QDir(here.path()), ended_process());
    InFolder in(here.path());
    EXPECT_EQ(xlsx::remove_left_folders(""), 0);
    EXPECT_TRUE(QFileInfo::exists(left));
}

TEST(XlsxQuiet, TheWorkbooksFolderIsInAnAbsoluteTmpdirOrTheSystemsAndAFailureNamesBoth) {
    const QString own = "zirv-xlsx-" + QString::number(::getpid()) + "-";
    auto ours = [&](const QString& folder) {
        return QDir(folder).entryList({own + "*"}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    const struct {
        const char* what;
        std::optional<QByteArray> tmpdir;
        const char* failure;   // the message's start; none: the workbook is made in /tmp
    } cases[] = {
        {"empty", QByteArray(""), nullptr},
        {"relative", QByteArray("sub"), nullptr},
        {"the current folder", QByteArray("."), nullptr},
        {"unset", std::nullopt, nullptr},
        {"missing", QByteArray("/no/such/folder/zirv"),
         "No temporary folder for the workbook in \"/no/such/folder/zirv\" (TMPDIR is \"/no/such/folder/zirv\"): "},
        {"refusing", QByteArray("/proc"), "No temporary folder for the workbook in \"/proc\" (TMPDIR is \"/proc\"): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir here;
        ASSERT_TRUE(here.isValid());
        ASSERT_TRUE(QDir(here.path()).mkdir("sub"));
        InFolder in(here.path());
        Tmpdir env(c.tmpdir);
        QStringList in_tmp, elsewhere;
        auto look = [&] {
            in_tmp = ours("/tmp");
            elsewhere = ours("/") + ours(here.path()) + ours(here.path() + "/sub");
        };
        hzn::waiting::Scope scope([](const QString&) { return false; }, [&](const std::function<void()>& work) {
            look();
            work();
        });
        xlsx::Book wb;
        wb.add_sheet("Data").cell(1, 1).set_string("x");
        QString failure;
        try {
            EXPECT_GT(wb.save().size(), 0);
        } catch (const FileError& e) {
            failure = e.message();
            look();
        }
        if (c.failure) {
            EXPECT_TRUE(failure.startsWith(c.failure)) << failure.toStdString();
            EXPECT_TRUE(in_tmp.isEmpty()) << in_tmp.join(" ").toStdString();
        } else {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            EXPECT_EQ(in_tmp.size(), 1) << in_tmp.join(" ").toStdString();
        }
        EXPECT_TRUE(elsewhere.isEmpty()) << elsewhere.join(" ").toStdString();
        EXPECT_TRUE(ours("/tmp").isEmpty()) << "the folder went";
    }
}

}  // namespace
}  // namespace hzn
