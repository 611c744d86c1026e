// A save killed at any moment of its marked-up P&IDs: the export folder's
// record names only files that are there (or files being written), and the
// next save that ends leaves exactly what a save never killed leaves.  Each
// save runs in a process of its own (markup_export_child), killed from here
// at a random moment or by itself at a chosen write.
#include "export_fixture.h"
#include "core/hash.h"
#include "hzn/store.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace markup_test {
namespace {

using Clock = std::chrono::steady_clock;

// One state of the study as a save writes it: the first node's name and
// whether the PDF's second page stays marked.
struct State {
    QString node = "Feed drum V-100";
    bool second_page = true;
};

// A save in a process of its own (and its own process group, so that the
// PDF readers it starts end with it).
class Save {
public:
    Save(const QString& base, const QString& study_path, const State& s, const QString& stop_at = {}) {
        args_ = {HZN_EXPORT_CHILD, base.toStdString(), study_path.toStdString(), s.node.toStdString(),
                 s.second_page ? "1" : "0"};
        if (!stop_at.isEmpty()) args_.push_back(stop_at.toStdString());
        std::vector<char*> argv;
        for (auto& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Save() {
        if (pid_ > 0) end(true);
        if (out_ >= 0) ::close(out_);
    }
    bool started() const { return pid_ > 0; }

    // The next line the save printed, "" when it ended first or `ms` passed.
    std::string line(int ms = 60000) {
        std::string got;
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
            char c;
            const ssize_t n = ::read(out_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return got;
            if (c == '\n') return got;
            got += c;
        }
        return got;
    }

    // Waits for the save to end (killing it first when `kill`); true when
    // it was killed.  Whatever else is left of its process group goes too.
    bool end(bool kill) {
        if (kill) ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    int exit_code() const { return exit_; }

private:
    std::vector<std::string> args_;
    pid_t pid_ = -1;
    int out_ = -1;
    int exit_ = -1;
};

// A marked project whose saves run in processes of their own.
struct Project {
    hzn::testkit::MarkedProject proj = hzn::testkit::marked_project();
    QString base;

    Project() {
        proj.study->info->title = "Marked study";
        base = proj.folder + "/base.json";
        write_text(base, QByteArray::fromStdString(hzn::store::study_json(*proj.study)));
    }
    QString folder() const { return mk::study_dir(*proj.study, proj.study_path); }

    // A save run to its end; the number of the export's writes and deletions.
    int save(const State& s) {
        Save run(base, proj.study_path, s);
        EXPECT_TRUE(run.started());
        EXPECT_EQ(run.line(), "go");
        const std::string done = run.line();
        EXPECT_FALSE(run.end(false));
        EXPECT_EQ(run.exit_code(), 0);
        EXPECT_EQ(done.rfind("done ", 0), 0u) << done;
        return done.size() > 5 ? std::atoi(done.c_str() + 5) : 0;
    }

    // A user's own files beside the export's, which no save may touch.
    void add_user_files() {
        write_text(folder() + "/Plant notes.txt", "mine");
        write_text(folder() + "/Notes [mine].png", "also mine");
    }
    void expect_user_files() {
        EXPECT_EQ(read_text(folder() + "/Plant notes.txt"), "mine");
        EXPECT_EQ(read_text(folder() + "/Notes [mine].png"), "also mine");
    }
};

// The files a record lists that are not there as regular files.
QStringList missing(const QString& folder) {
    QStringList out;
    for (const QString& f : listed_files(mk::_read_generated(folder))) {
        struct stat st{};
        if (::lstat(QFile::encodeName(folder + "/" + f).constData(), &st) != 0 || !S_ISREG(st.st_mode)) out << f;
    }
    return out;
}

// The folder's entries but the temporary files of writes cut short.
QStringList files_of(const QString& folder) {
    QStringList out;
    for (const QString& f : entries(folder))
        if (!(f.startsWith(".zirv-") && f.endsWith(".tmp"))) out << f;
    return out;
}

int temporaries(const QString& folder) { return int(entries(folder).size() - files_of(folder).size()); }

// Copies the entries of one folder into another, emptied first.
void restore(const QString& from, const QString& to) {
    for (const QString& f : entries(to)) QFile::remove(to + "/" + f);
    for (const QString& f : entries(from)) ASSERT_TRUE(QFile::copy(from + "/" + f, to + "/" + f)) << f.toStdString();
}

const State FIRST{};
const State LAST{"Feed drum V-100 renamed", false};

// The save that is killed renames the first node (its images on two pages
// get new names) and erases the marks of the PDF's second page (its files
// go): killed before each of its writes and deletions, or at each step
// between pages, the record names only files that are there or being
// written, and the next save leaves exactly what a save never killed leaves.
TEST(ExportKill, KilledAtEachWriteOrStepTheNextSaveEndsAsACleanOne) {
    Project clean;
    clean.save(FIRST);
    clean.add_user_files();
    const int changes = clean.save(LAST);
    const QStringList wanted = files_of(clean.folder());
    EXPECT_GT(changes, 8);
    ASSERT_EQ(missing(clean.folder()), QStringList());

    Project p;
    p.save(FIRST);
    p.add_user_files();
    const QString folder = p.folder();
    QTemporaryDir snapshot;
    restore(folder, snapshot.path());
    QStringList stops;
    for (int i = 0; i <= 2; ++i) stops << QString("p%1").arg(i);   // two marked pages, then the PDF
    for (int i = 1; i <= changes; ++i) stops << QString("w%1").arg(i);
    for (const QString& stop : stops) {
        SCOPED_TRACE(stop.toStdString());
        restore(snapshot.path(), folder);
        {
            Save run(p.base, p.proj.study_path, LAST, stop);
            ASSERT_EQ(run.line(), "go");
            EXPECT_TRUE(run.end(false)) << "the save was to be killed at " << stop.toStdString();
        }
        EXPECT_EQ(missing(folder), QStringList());
        p.save(LAST);
        EXPECT_EQ(files_of(folder), wanted);
        EXPECT_EQ(temporaries(folder), 0);
        EXPECT_EQ(missing(folder), QStringList());
        p.expect_user_files();
    }
}

// Saves killed at random moments, the node renamed at each and the second
// page marked at two of three, then one save that ends: the folder holds
// what a save never killed holds, and no check after a kill found the
// record naming a file that is not there.  HZN_EXPORT_KILLS sets how many
// kills (100 unless set); the figures go to the test's output.
TEST(ExportKill, RandomKillsThenOneSaveEndAsACleanSave) {
    const int kills = std::getenv("HZN_EXPORT_KILLS") ? std::atoi(std::getenv("HZN_EXPORT_KILLS")) : 100;
    Project clean;
    clean.save(FIRST);
    clean.add_user_files();
    clean.save(LAST);
    const QStringList wanted = files_of(clean.folder());

    Project p;
    p.save(FIRST);
    p.add_user_files();
    const QString folder = p.folder();
    const int files_before = int(files_of(folder).size());
    // How long the save takes once it began: kills fall anywhere in it.
    double span_ms = 0;
    for (int i = 0; i < 2; ++i) {
        Save run(p.base, p.proj.study_path, State{QString("Timing %1").arg(i), i == 0});
        ASSERT_EQ(run.line(), "go");
        const auto t0 = Clock::now();
        run.line();
        span_ms = std::max(span_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        run.end(false);
    }
    std::mt19937 rng(59);
    std::uniform_real_distribution<double> when(0, span_ms);
    int killed = 0, finished = 0, checks = 0, bad_checks = 0, missing_entries = 0, most_files = 0;
    for (int i = 0; killed < kills && i < 4 * kills; ++i) {
        const State s{QString("Feed %1").arg(i), i % 3 != 0};
        Save run(p.base, p.proj.study_path, s);
        ASSERT_EQ(run.line(), "go");
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(when(rng)));
        if (run.end(true))
            ++killed;
        else
            ++finished;
        ++checks;
        const QStringList gone = missing(folder);
        missing_entries += int(gone.size());
        bad_checks += gone.isEmpty() ? 0 : 1;
        EXPECT_EQ(gone, QStringList()) << "after save " << i;
        most_files = std::max(most_files, int(files_of(folder).size()));
    }
    const int temp_left = temporaries(folder);
    p.save(LAST);
    const QStringList after = files_of(folder);
    std::printf("kills %d (saves ended before the kill %d), checks %d, record entries naming a missing file %d "
                "(in %d checks); files before %d, most during %d, after the last save %d (a clean save %d); "
                "temporary files left %d (after the last save %d)\n",
                killed, finished, checks, missing_entries, bad_checks, files_before, most_files, int(after.size()),
                int(wanted.size()), temp_left, temporaries(folder));
    EXPECT_GE(killed, kills);
    EXPECT_EQ(missing_entries, 0);
    EXPECT_EQ(after, wanted);
    EXPECT_EQ(temporaries(folder), 0);
    EXPECT_EQ(missing(folder), QStringList());
    p.expect_user_files();
}

// What a run killed part way left, built by hand: its record names under
// "writing" a file it announced (with the digest of its bytes), and the
// folder holds those bytes, other bytes or nothing there.  The next run
// takes back its own files under their own names and leaves a user's.
class ExportLeftWriting : public ExportTest {};

TEST_F(ExportLeftWriting, TheNextRunKnowsTheFilesAKilledRunWasWriting) {
    enum Bytes { Announced, Other, None };
    struct Case {
        const char* what;
        bool listed;    // a file the record lists (written over in place), else a new node image
        Bytes bytes;    // what the folder holds under the name
        bool taken;     // the name stays a user's: the run takes " (2)"
    };
    const Case cases[] = {
        {"a new node image written, its page not yet listing it", false, Announced, false},
        {"a new node image announced, not yet written", false, None, false},
        {"a user's file where a new node image was announced", false, Other, true},
        {"a listed page image written over in place", true, Announced, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        run({true});
        const QString folder = export_folder();
        if (!c.listed) node(0)->name = "Renamed";
        const QString name = c.listed ? dw::page_file_name(*proj.pdf, 0, 2)
                                      : dw::node_file_name(study(), *node(0), *proj.pdf, 0);
        const QByteArray announced = "bytes of the killed run";
        json rec = mk::_read_generated(folder);
        rec["writing"][name.toStdString()] = hzn::hash::sha256_hex(announced);
        mk::_write_generated(folder, rec);
        if (c.bytes != None) write_text(folder + "/" + name, c.bytes == Announced ? announced : "a user's own");

        QStringList names;
        for (const QString& p : run({false})) names << QFileInfo(p).fileName();
        EXPECT_TRUE(names.contains(c.taken ? numbered(name, 2) : name)) << names.join(", ").toStdString();
        for (const QString& n : names) EXPECT_FALSE(n.contains(" (2).") && !c.taken) << n.toStdString();
        const json after = mk::_read_generated(folder);
        EXPECT_FALSE(after.contains("writing"));
        QStringList expected = listed_files(after) + QStringList{mk::GENERATED};
        if (c.taken) {
            expected << name;
            EXPECT_EQ(read_text(folder + "/" + name), "a user's own");
        } else {
            EXPECT_NE(read_text(folder + "/" + name), announced);   // drawn again
        }
        EXPECT_EQ(entries(folder), sorted(expected));
        TearDown();
    }
}

// The first save of a study killed while writing, then every mark erased:
// the files it was writing are still the export's to look after, so the
// next save runs the export and takes them back.
TEST_F(ExportLeftWriting, AStudyWhoseOnlyFilesAreBeingWrittenStillHasThemLookedAfter) {
    run({true});
    const QString folder = export_folder();
    json rec = mk::_read_generated(folder);
    for (const QString& f : listed_files(rec)) QFile::remove(folder + "/" + f);
    rec["pages"] = json::object();
    rec["pdf"] = json{{"hash", ""}, {"file", ""}};
    rec["sha256"] = json::object();
    const QString name = dw::page_file_name(*proj.png, 0, 1);
    rec["writing"][name.toStdString()] = hzn::hash::sha256_hex(QByteArray("written"));
    mk::_write_generated(folder, rec);
    write_text(folder + "/" + name, "written");
    study().markups.clear();
    EXPECT_TRUE(mk::has_generated(study(), proj.study_path));
    EXPECT_EQ(run({false}), QStringList());
    EXPECT_EQ(entries(folder), QStringList{mk::GENERATED});
    EXPECT_FALSE(mk::_read_generated(folder).contains("writing"));
}

}  // namespace
}  // namespace markup_test
