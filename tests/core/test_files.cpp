// Atomic writing and path checks on a real scratch folder.
#include "core/errors.h"
#include "core/files.h"
#include "support/processes.h"

#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <csignal>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <ctime>
#include <string>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>
#include <functional>
#include <unistd.h>

using namespace hzn;
namespace fs = std::filesystem;

namespace {

// Exercises file writing, reading, renaming and leftover clean-up against real entries in a
// scratch folder, because links, pipes, permissions and locks only show their effect on a real
// file system. SetUp derives dir_ from tmp_, at() builds paths below it, and entries() and
// content() inspect what an operation left behind. GoogleTest builds a new fixture object for each
// test, so the tests share no files and may reuse names. The path test at the end stands outside
// the fixture and makes its own folder.
class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test goes on with an empty
        // dir_.
        ASSERT_TRUE(tmp_.isValid());
        dir_ = fs::path(tmp_.path().toStdString());
    }

    fs::path at(const char* name) const { return dir_ / name; }

    // Names in the folder, to see that no temporary file was left behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            out.push_back(e.path().filename().string());
        // directory_iterator promises no order, so the names are sorted before they are compared
        // with a literal list. Subfolders are listed but not entered.
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::string content(const fs::path& p) {
        // read_all throws FileError when it cannot read, so a missing file fails the test instead
        // of passing as empty text. Zero bytes survive the conversion.
        return files::read_all(QString::fromStdString(p.string())).toStdString();
    }

    // Deletes the folder with its contents when the fixture object goes, after the test body has
    // ended.
    QTemporaryDir tmp_;
    fs::path dir_;
};

}  // namespace

TEST_F(AtomicWrite, CreatesAndReplacesARegularFile) {
    files::write_atomic(at("a.json"), QByteArray("first"));
    EXPECT_EQ(content(at("a.json")), "first");
    // The explicit length 8 counts six letters, the zero byte and the x; without it the data would
    // end at the zero byte. This call also passes the path as a QString instead of an fs::path.
    files::write_atomic(QString::fromStdString(at("a.json").string()), QByteArray("second\0x", 8));
    EXPECT_EQ(content(at("a.json")), std::string("second\0x", 8));
    // Empty data is a valid write: it replaces the old content with nothing instead of being
    // skipped.
    files::write_atomic(at("a.json"), QByteArray());
    EXPECT_EQ(content(at("a.json")), "");
    EXPECT_EQ(entries(), std::vector<std::string>{"a.json"});
}

TEST_F(AtomicWrite, RefusesLinksAndNonRegularTargets) {
    files::write_atomic(at("real.txt"), QByteArray("keep"));
    fs::create_symlink(at("real.txt"), at("link.txt"));
    // The target is never created, so a check that follows the link would find nothing there and
    // take the name for a new file.
    fs::create_symlink(at("nowhere.txt"), at("dangling.txt"));
    fs::create_directory(at("folder"));
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);

    for (const char* name : {"link.txt", "dangling.txt", "folder", "pipe"}) {
        try {
            files::write_atomic(at(name), QByteArray("evil"));
            ADD_FAILURE() << name << " was written";
        } catch (const FileError& e) {
            // The message starts with the bare file name, not the full path.
            EXPECT_EQ(e.message(), QString::fromUtf8(name) + " is not a regular file: not written");
        }
    }
    // Refusing is not enough: the file behind the link must be untouched, the links must still be
    // links and not replaced by a regular file, and the dangling link's target must not have been
    // created.
    EXPECT_EQ(content(at("real.txt")), "keep");
    EXPECT_TRUE(fs::is_symlink(at("link.txt")));
    EXPECT_TRUE(fs::is_symlink(at("dangling.txt")));
    EXPECT_FALSE(fs::exists(at("nowhere.txt")));
    EXPECT_TRUE(fs::is_directory(at("folder")));
    // The full listing also shows that four refused writes left no temporary file.
    EXPECT_EQ(entries(), (std::vector<std::string>{"dangling.txt", "folder", "link.txt", "pipe", "real.txt"}));
}

TEST_F(AtomicWrite, FailureLeavesTargetAndNoTemporaryFile) {
    files::write_atomic(at("keep.txt"), QByteArray("old"));
    // A missing folder: nothing is created.
    EXPECT_THROW(files::write_atomic(at("missing/x.txt"), QByteArray("x")), FileError);
    // A folder that cannot be written into (when not running as root).
    fs::create_directory(at("ro"));
    files::write_atomic(at("ro/t.txt"), QByteArray("old"));
    // Without write permission no entry can be created or renamed in the folder, although t.txt
    // itself is still readable for the check below.
    fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    // Root ignores these permission bits, so the write would succeed and the expectation would not
    // hold.
    if (::geteuid() != 0) {
        EXPECT_THROW(files::write_atomic(at("ro/t.txt"), QByteArray("new")), FileError);
        EXPECT_EQ(content(at("ro/t.txt")), "old");
    }
    // Write permission has to come back before the test ends, or the scratch folder could not
    // delete t.txt.
    fs::permissions(at("ro"), fs::perms::owner_all);
    EXPECT_EQ(fs::directory_iterator(at("ro"))->path().filename(), "t.txt");
    EXPECT_EQ(entries(), (std::vector<std::string>{"keep.txt", "ro"}));
}

TEST_F(AtomicWrite, Options) {
    ::chmod(at("").c_str(), 0755);
    files::write_atomic(at("shared.txt"), QByteArray("1"));
    ::chmod(at("shared.txt").c_str(), 0640);
    // The second write must carry 0640 over from the file it replaces; a replacement with a mode
    // of its own would fail the check below.
    files::write_atomic(at("shared.txt"), QByteArray("2"));
    struct stat st {};
    ASSERT_EQ(::stat(at("shared.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);   // an existing file keeps its permissions

    files::AtomicOptions o;
    // Three options are set together here; the check below looks at the permissions, which must be
    // exactly 0600, with nothing for group or others.
    o.owner_only = true;
    o.temp_prefix = ".zirv-";
    o.sync = false;
    files::write_atomic(at("private.png"), QByteArray("p"), o);
    ASSERT_EQ(::stat(at("private.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    files::AtomicOptions parents;
    parents.create_parents = true;
    // Two folder levels are missing here. Without create_parents a missing folder makes the write
    // throw, as the failure test shows with missing/x.txt.
    files::write_atomic(at("studies/sub/s.json"), QByteArray("{}"), parents);
    EXPECT_EQ(content(at("studies/sub/s.json")), "{}");
}

namespace {

void touch(const fs::path& p) {
    // O_EXCL makes the call fail if the name exists, so two table rows that share a name by
    // mistake are noticed. The four bytes let a later check tell that the file was not altered.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, "part", 4), 4);
    ::close(fd);
}

}  // namespace

// Only the temporary files that killed writes of the name left are removed:
// never a link, a folder, a second link of a file, another user's file, one
// whose process lives or whose lock is held, nor a name of another shape.
TEST_F(AtomicWrite, LeftoversOfKilledWritesGoAndNothingElse) {
    // Names built with this process id count as left by a writer that is gone, so a row that uses
    // it and still expects the file to stay must be protected by something else. The id of this
    // test process serves as the living counterpart.
    const std::string dead = std::to_string(testkit::ended_process());
    const std::string self = std::to_string(::getpid());
    touch(at("victim"));
    // Each row creates one entry through make and tells whether the write of s.zirv below is
    // expected to remove it.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    const auto file = [](const fs::path& p) { touch(p); };
    // Declared outside the table because the lock lasts only while this descriptor is open; it is
    // closed after the checks.
    int locked = -1;
    std::vector<Case> cases = {
        {"s.zirv." + dead + "-0123abcd.tmp", file, true},
        {".zirv-" + dead + "-0123abcd.tmp", file, false},            // another name's shape
        {"other.zirv." + dead + "-0123abcd.tmp", file, false},
        {"s.zirv." + self + "-0123abcd.tmp", file, false},           // its process lives
        {"s.zirv." + dead + "-0123abce.tmp",
         [&](const fs::path& p) {                                     // its lock is held
             touch(p);
             // flock belongs to the open file description, so a lock taken here also conflicts
             // with a second open in this same process. The name carries the dead process id,
             // which leaves the lock as the only reason to keep the file.
             locked = ::open(p.c_str(), O_RDONLY);
             ASSERT_EQ(::flock(locked, LOCK_EX), 0);
         },
         false},
        {"s.zirv." + dead + "-1111aaaa.tmp", [&](const fs::path& p) { fs::create_symlink(at("victim"), p); }, false},
        {"s.zirv." + dead + "-2222aaaa.tmp", [](const fs::path& p) { fs::create_directory(p); }, false},
        {"s.zirv." + dead + "-3333aaaa.tmp", [&](const fs::path& p) { fs::create_hard_link(at("victim"), p); }, false},
        {"s.zirv." + dead + "-0123ABCD.tmp", file, false},
        {"s.zirv." + dead + "-0123abc.tmp", file, false},
        {"s.zirv.0" + dead + "-0123abcd.tmp", file, false},
        {"s.zirv." + dead + "-0123abcd.tmp.bak", file, false},
        {"s.zirv.backup.tmp", file, false},
        {"s.zirv.0", file, false},
        {"s.zirv.0123abcd.tmp", file, false},                        // the earlier shape, just written
        {"s.zirv.4567abcd.tmp",
         [](const fs::path& p) {                                      // the earlier shape, left two hours ago
             touch(p);
             // 7200 seconds is two hours. This shape has no process id in its name, so age is what
             // separates this row from the one before it, which was just written and stays.
             const struct timespec then[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), then, 0), 0);
         },
         true},
    };
    if (::geteuid() == 0)   // root can give a file away; another user's file stays
        cases.push_back({"s.zirv." + dead + "-4444aaaa.tmp",
                         [](const fs::path& p) {
                             // Everything but the owner matches the first row, so the changed
                             // owner alone has to keep the file.
                             touch(p);
                             ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
                         },
                         false});
    // All entries must exist before the write, since a single call to write_atomic does the
    // clean-up for every row.
    for (const Case& c : cases) c.make(at(c.name.c_str()));

    files::AtomicOptions o;
    o.remove_leftovers = true;
    files::write_atomic(at("s.zirv"), QByteArray("saved"), o);
    for (const Case& c : cases) {
        std::error_code ec;
        // symlink_status looks at the entry itself. Following the link instead would report on
        // victim and not on whether the link was removed.
        EXPECT_EQ(!fs::exists(fs::symlink_status(at(c.name.c_str()), ec)), c.removed) << c.name;
    }
    EXPECT_EQ(content(at("victim")), "part");
    EXPECT_EQ(content(at("s.zirv")), "saved");
    ::close(locked);
}

// A write in progress in another process keeps its temporary file, locked
// and named by a living process, until that process is gone.
TEST_F(AtomicWrite, ALiveWritersFileStaysUntilItsProcessEnds) {
    // The child reports through this pipe once its temporary file exists; the parent must not look
    // at the folder before that.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The child ends by SIGKILL, so this object's destructor never runs and the temporary file
        // stays behind, as after a real kill.
        files::TempFile temp;
        const int err = temp.create(dir_, "s.zirv.", 0600);
        (void)!::write(ready[1], err ? "e" : "k", 1);
        ::pause();
        ::_exit(0);
    }
    char said = 0;
    // Blocks until the child has written its byte: k for a created file, e for an error.
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(said, 'k');
    const auto temps = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_)) n += e.path().extension() == ".tmp" ? 1 : 0;
        return n;
    };
    EXPECT_EQ(files::remove_leftovers(dir_, "s.zirv."), 0);
    EXPECT_EQ(temps(), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child was killed and then reaped by waitpid before this call. The order matters: an
    // ended child that is not yet reaped still occupies its process id and could pass for a living
    // writer.
    EXPECT_EQ(files::remove_leftovers(dir_, "s.zirv."), 1);
    EXPECT_EQ(temps(), 0);

    // This process's own write in progress is never taken for a leftover.
    files::TempFile mine;
    ASSERT_EQ(mine.create(dir_, "s.zirv.", 0600), 0);
    EXPECT_EQ(files::remove_leftovers(dir_, "s.zirv."), 0);
    EXPECT_TRUE(fs::exists(mine.path()));
}

TEST_F(AtomicWrite, RenameNewNeverReplacesAnEntry) {
    touch(at("a"));
    touch(at("taken"));
    fs::create_symlink(at("nowhere"), at("dangling"));
    // rename_new returns an errno value, 0 on success. An ordinary rename would silently replace
    // the target.
    EXPECT_EQ(files::rename_new(at("a"), at("taken")), EEXIST);
    // The link points nowhere, yet the name is taken; a check that follows links would call it
    // free.
    EXPECT_EQ(files::rename_new(at("a"), at("dangling")), EEXIST);
    EXPECT_EQ(content(at("taken")), "part");
    EXPECT_EQ(files::rename_new(at("a"), at("b")), 0);
    EXPECT_EQ(entries(), (std::vector<std::string>{"b", "dangling", "taken"}));
}

TEST_F(AtomicWrite, ReadAllReportsThePlatformReason) {
    try {
        files::read_all(QString::fromStdString(at("absent").string()));
        FAIL();
    } catch (const FileError& e) {
        EXPECT_TRUE(e.message().contains("No such file or directory")) << e.message().toStdString();
    }
    // Opening a folder for reading can succeed on Linux, so the refusal has to cover more than a
    // failed open.
    EXPECT_THROW(files::read_all(QString::fromStdString(dir_.string())), FileError);
}

TEST_F(AtomicWrite, ReadAllReadsOnlyRegularFiles) {
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    fs::create_symlink(at("pipe"), at("to-pipe"));
    files::write_atomic(at("plain.zirv"), QByteArray("{}"));
    fs::create_symlink(at("plain.zirv"), at("to-plain"));
    struct Case {
        std::string path;
        const char* says;   // empty: read
    };
    // The device rows show why the file type matters: /dev/zero never ends, and /dev/null would
    // pass for an empty file. A link is judged by what it leads to, so to-pipe is refused while
    // to-plain is read.
    for (const Case& c : std::vector<Case>{{at("pipe").string(), "is not a regular file"},
                                           {at("to-pipe").string(), "is not a regular file"},
                                           {"/dev/zero", "is not a regular file"},
                                           {"/dev/null", "is not a regular file"},
                                           {dir_.string(), "is a folder"},
                                           {at("to-plain").string(), ""}}) {
        SCOPED_TRACE(c.path);
        if (!*c.says) {
            EXPECT_EQ(files::read_all(QString::fromStdString(c.path)), QByteArray("{}"));
            continue;
        }
        try {
            files::read_all(QString::fromStdString(c.path));
            ADD_FAILURE() << "read";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.message().contains(c.says)) << e.message().toStdString();
        }
    }
}

// The reading that tells its refusals apart: links refused when asked, a
// size cap that never reads past it, and the file's size and time.
TEST_F(AtomicWrite, ReadRegularWithoutLinksAndWithACap) {
    using R = files::RegularFile::Refused;
    // The text is 8 bytes long; the caps of 7 and 8 below are chosen around that size.
    files::write_atomic(at("m.json"), QByteArray("{\"a\": 1}"));
    fs::create_symlink(at("m.json"), at("to-m"));
    fs::create_directory(at("sub"));
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    auto q = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    files::ReadOptions strict;
    strict.follow_links = false;
    // One byte below the size of m.json, so the strict reading reports too_large, which is
    // separate from the refusal reasons.
    strict.max_bytes = 7;
    struct Case {
        fs::path path;
        files::ReadOptions options;
        R refused;
        bool too_large;
    };
    // The defaults follow links, as the to-m row shows, and their cap lets these 8 bytes through.
    const files::ReadOptions plain;
    files::ReadOptions roomy = strict;
    roomy.max_bytes = 8;   // exactly its size
    for (const Case& c : std::vector<Case>{{at("m.json"), plain, R::None, false},
                                           {at("to-m"), plain, R::None, false},
                                           {at("to-m"), strict, R::Link, false},
                                           {at("m.json"), strict, R::None, true},
                                           {at("m.json"), roomy, R::None, false},
                                           {at("sub"), strict, R::Folder, false},
                                           {at("pipe"), strict, R::Special, false},
                                           {at("absent"), strict, R::Missing, false}}) {
        SCOPED_TRACE(c.path.string() + " cap " + std::to_string(c.options.max_bytes));
        const files::FileRead got = files::read_regular(q(c.path), c.options);
        EXPECT_EQ(got.refused, c.refused);
        EXPECT_EQ(got.too_large, c.too_large);
        EXPECT_EQ(got.read(), c.refused == R::None && !c.too_large);
        // A reading that was refused or over the cap hands out no partial content.
        EXPECT_EQ(got.bytes, got.read() ? QByteArray("{\"a\": 1}") : QByteArray());
    }
    const files::FileRead m = files::read_regular(q(at("m.json")));
    struct stat st {};
    ASSERT_EQ(::stat(at("m.json").c_str(), &st), 0);
    EXPECT_EQ(m.size, 8);
    // Seconds are widened to qint64 before the multiplication, so the nanosecond total is computed
    // in 64 bits.
    EXPECT_EQ(m.mtime_ns, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    EXPECT_EQ(files::read_regular(q(at("absent"))).error, ENOENT);
}

// The descriptor open_regular hands out belongs to the RegularFile: it is
// closed when the object goes, also when an exception passes, and stays open
// only when it is released.
TEST_F(AtomicWrite, TheOpenedDescriptorIsClosedWithItsOwner) {
    files::write_atomic(at("d.txt"), QByteArray("drawing"));
    const QString path = QString::fromStdString(at("d.txt").string());
    // F_GETFD fails on a number that is not an open descriptor and changes nothing on one that is.
    auto is_open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    int seen = -1;
    {
        const files::RegularFile f = files::open_regular(path);
        ASSERT_TRUE(f.fd.valid());
        seen = f.fd.get();
        EXPECT_TRUE(is_open(seen));
        EXPECT_EQ(f.size, 7);
    }
    // Checked at once after the block, because the next open may receive the same number and make
    // it look open again.
    EXPECT_FALSE(is_open(seen));
    try {
        const files::RegularFile f = files::open_regular(path);
        seen = f.fd.get();
        // Unwinding destroys f before the handler is entered, so the descriptor must already be
        // closed there.
        throw std::runtime_error("in between");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(is_open(seen));
    // Moved, it is closed once, by its last owner; released, the caller closes it.
    files::RegularFile f = files::open_regular(path);
    files::Fd moved = std::move(f.fd);
    EXPECT_FALSE(f.fd.valid());
    seen = moved.get();
    // release gives up ownership, so the destructor of moved no longer closes the number and this
    // test has to.
    const int kept = moved.release();
    EXPECT_EQ(kept, seen);
    EXPECT_TRUE(is_open(kept));
    ::close(kept);
    // A refused path holds nothing.
    EXPECT_FALSE(files::open_regular(QString::fromStdString(at("absent").string())).fd.valid());
}

TEST(Paths, LinksAndInside) {
    QTemporaryDir tmp;
    const fs::path d(tmp.path().toStdString());
    fs::create_symlink(d / "x", d / "l");
    EXPECT_TRUE(files::is_link(d / "l"));     // dangling, still a link
    EXPECT_FALSE(files::is_link(d));
    EXPECT_FALSE(files::is_link(d / "absent"));

    // The parts are compared after dots are resolved: /a/b/c/../d.txt becomes /a/b/d.txt and is
    // inside, /a/b/../c.txt becomes /a/c.txt and is not. /a/bc/d.txt begins with the text /a/b, so
    // a plain prefix comparison would wrongly accept it. A folder counts as inside itself.
    struct {
        const char* child;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/a/b/c.txt", "/a/b", true},
        {"/a/b", "/a/b", true},
        {"/a/b/", "/a/b", true},
        {"/a/b/c/../d.txt", "/a/b/", true},
        {"/a/b/../c.txt", "/a/b", false},
        {"/a/bc/d.txt", "/a/b", false},
        {"/a", "/a/b", false},
        {"/a/b/./././c", "/a/./b", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files::is_inside(c.child, c.folder), c.inside) << c.child << " in " << c.folder;
    // Relative paths are taken from the working folder.
    EXPECT_TRUE(files::is_inside("x/y", fs::current_path()));
    EXPECT_FALSE(files::is_inside("../y", fs::current_path()));
}
