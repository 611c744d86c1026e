// Drawing import: staging files into the Drawings folder under names that
// never replace anything, progress and cancel, and registering the staged
// files as drawings of the study.
#include "hzn/drawings.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace hzn;
using namespace hzn::model;
namespace dw = hzn::drawings;

namespace {

// The two contents differ in length as well as in bytes, so a comparison by size alone tells them
// apart; SameFile adds a pair of equal length.
const QByteArray PDF = "%PDF-1.4\nfirst\n";
const QByteArray PDF2 = "%PDF-1.4\nsecond version\n";

// Creates missing parent folders and replaces what the file held before. The QFile closes when it
// goes out of scope, so the bytes are written out by the time the caller uses the returned path.
QString put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// A file that can't be opened is recorded as a failure but doesn't stop the test; the caller then
// compares against empty bytes.
QByteArray bytes_of(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Members are initialised in the order they are declared, so tmp must stay first: src and dest are
// built from its path. The whole tree is removed when the fixture goes out of scope. The
// destination is a "Drawings" folder beside the study files the later tests name, which is where
// import_drawings puts its copies.
struct Folders {
    QTemporaryDir tmp;
    QString src = tmp.path() + "/incoming";
    QString dest = tmp.path() + "/project/Drawings";
    Folders() {
        QDir().mkpath(src);
        QDir().mkpath(dest);
    }
};

}  // namespace

TEST(StageFiles, MessagesForFilesLeftOut) {
    Folders f;
    const QString missing = f.src + "/gone.pdf";
    const QString empty = put(f.src + "/online-only.pdf", "");
    const QString text = put(f.src + "/notes.txt", "hello");
    const QString good = put(f.src + "/A.pdf", PDF);
    // Without a destination nothing is copied: the good file is its own target. The other four
    // each give one message, in the order of the input, and a folder is reported just like a
    // missing file.
    const auto [staged, messages] = dw::stage_files({missing, empty, f.src, text, good});
    EXPECT_EQ(staged, (std::vector<dw::Staged>{{good, good}}));
    EXPECT_EQ(messages, (QStringList{
                            missing + ": not found",
                            "online-only.pdf: empty: if it is in OneDrive / iCloud, make it available offline "
                            "(right-click \u25B8 Always keep on this device) and import again. Skipped.",
                            f.src + ": not found",
                            "notes.txt: not a PDF or an image. Skipped.",
                        }));
}

TEST(StageFiles, ProgressBeforeEachFileAndCancelKeepsWhatWasDone) {
    Folders f;
    QStringList paths;
    // The digit added to the contents makes every file different, so none can pass for a copy of
    // another.
    for (int i = 0; i < 10; ++i) paths << put(f.src + QStringLiteral("/P-%1.pdf").arg(i), PDF + QByteArray::number(i));
    // A missing file still takes its turn in the progress calls and in the total of 10.
    paths[1] = f.src + "/missing.pdf";
    std::vector<std::tuple<int, int, QString>> calls;
    // The callback gets a zero-based index, the total and the bare file name, before the file is
    // handled; returning false cancels. Refusing at index 3 gives four calls (0 to 3) and two
    // staged files, since index 1 is missing.
    const auto [staged, messages] = dw::stage_files(paths, f.dest, [&](int i, int n, const QString& name) {
        calls.emplace_back(i, n, name);
        return i != 3;
    });
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], std::make_tuple(0, 10, QString("P-0.pdf")));
    EXPECT_EQ(calls[1], std::make_tuple(1, 10, QString("missing.pdf")));
    ASSERT_EQ(staged.size(), 2u);
    EXPECT_EQ(staged[1].target, f.dest + "/P-2.pdf");
    // The file at which the cancel came counts as not imported: 10 - 3 = 7. The message for the
    // missing file comes earlier in the list.
    EXPECT_EQ(messages.last(), "Cancelled: 7 file(s) not imported.");
    EXPECT_FALSE(QFileInfo::exists(f.dest + "/P-3.pdf"));
}

TEST(StageFiles, NumberedNamesNeverReplaceAnything) {
    Folders f;
    const QString src = put(f.src + "/A.pdf", PDF);
    // A different A.pdf, an identical "A (2).pdf" (only the plain name is
    // compared), a dangling link at "A (3).pdf" and a folder at "A (4).pdf".
    put(f.dest + "/A.pdf", PDF2);
    put(f.dest + "/A (2).pdf", PDF);
    // A check that follows links would call this name free, as the link's target doesn't exist,
    // and the copy would then be written through the link to a place outside the folder.
    ASSERT_EQ(::symlink("/nonexistent/target.pdf", QFile::encodeName(f.dest + "/A (3).pdf").constData()), 0);
    QDir().mkpath(f.dest + "/A (4).pdf");
    const auto [staged, messages] = dw::stage_files({src}, f.dest);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    ASSERT_EQ(staged.size(), 1u);
    // The plain name holds other bytes and 2, 3 and 4 are taken by a file, a link and a folder, so
    // 5 is the first free number.
    EXPECT_EQ(staged[0].target, f.dest + "/A (5).pdf");
    EXPECT_EQ(bytes_of(f.dest + "/A.pdf"), PDF2);
    EXPECT_EQ(bytes_of(f.dest + "/A (5).pdf"), PDF);
    EXPECT_FALSE(QFileInfo::exists("/nonexistent/target.pdf"));
}

TEST(StageFiles, AnIdenticalPlainFileIsReusedButNeverALink) {
    Folders f;
    const QString src = put(f.src + "/A.pdf", PDF);
    put(f.dest + "/A.pdf", PDF);
    // The plain name already holds the same bytes, so it is returned as the target and no numbered
    // copy appears.
    auto [staged, messages] = dw::stage_files({src}, f.dest);
    EXPECT_EQ(staged, (std::vector<dw::Staged>{{src, f.dest + "/A.pdf"}}));
    EXPECT_FALSE(QFileInfo::exists(f.dest + "/A (2).pdf"));

    // A link to an identical file elsewhere is not taken as the drawing's copy.
    const QString elsewhere = put(f.tmp.path() + "/elsewhere/B.pdf", PDF);
    const QString srcb = put(f.src + "/B.pdf", PDF);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(f.dest + "/B.pdf").constData()), 0);
    // The bindings above are deliberately not const, so the second result can be assigned into
    // them.
    std::tie(staged, messages) = dw::stage_files({srcb}, f.dest);
    ASSERT_EQ(staged.size(), 1u);
    // Reading through the link would show identical bytes, so the link itself has to be noticed
    // before the contents are compared.
    EXPECT_EQ(staged[0].target, f.dest + "/B (2).pdf");
    EXPECT_TRUE(QFileInfo(f.dest + "/B.pdf").isSymLink());
}

TEST(StageFiles, AFileInTheDestinationIsNotCopiedAgain) {
    Folders f;
    const QString inside = put(f.dest + "/C.pdf", PDF);
    // The path is spelled with a detour through the parent folder, so comparing path text alone
    // would miss that the file is already in the destination. The target comes back in its plain
    // spelling.
    const auto [staged, messages] = dw::stage_files({f.dest + "/../Drawings/C.pdf"}, f.dest);
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0].target, inside);
    // A second copy would show up here as "C (2).pdf".
    EXPECT_EQ(QDir(f.dest).entryList(QDir::Files), QStringList{"C.pdf"});
}

TEST(StageFiles, TheCopyKeepsTimeAndPermissionBitsButNoSpecialBits) {
    Folders f;
    const QString src = put(f.src + "/T.pdf", PDF);
    const QByteArray nsrc = QFile::encodeName(src);
    // The leading 4 is the set-user-ID bit. The copy must come out as 0751: the ordinary bits
    // kept, the special one dropped.
    ASSERT_EQ(::chmod(nsrc.constData(), 04751), 0);
    // The first entry is the access time, the second the modification time. Their nanoseconds
    // differ, so a copy that mixed up the two or kept whole seconds only would fail below.
    const struct timespec times[2] = {{1600000000, 123456789}, {1600000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, nsrc.constData(), times, 0), 0);
    const auto [staged, messages] = dw::stage_files({src}, f.dest);
    ASSERT_EQ(staged.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(staged[0].target).constData(), &st), 0);
    // The mask 07777 takes in the three special bits as well as the nine permission bits, so a
    // special bit that was carried over can't go unseen.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
}

// A destination in which the system creates no file, whoever asks (root
// included): the kernel's own file system, /proc.
TEST(StageFiles, ACopyRefusedByTheSystemIsReported) {
    Folders f;
    const QString src = put(f.src + "/R.pdf", PDF);
    // Without /proc the case would prove nothing about a refused copy, so the test stops here.
    ASSERT_TRUE(QFileInfo(QStringLiteral("/proc")).isDir());
    const auto [staged, messages] = dw::stage_files({src}, QStringLiteral("/proc"));
    EXPECT_TRUE(staged.empty());
    ASSERT_EQ(messages.size(), 1);
    // The wording between the brackets comes from the system and may vary, so the test checks the
    // text around it and then, by length, that the brackets aren't empty.
    EXPECT_TRUE(messages[0].startsWith("R.pdf: could not be copied (")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].endsWith(")"));
    EXPECT_GT(messages[0].size(), QString("R.pdf: could not be copied ()").size()) << "the system's reason";
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/R.pdf")));
    EXPECT_EQ(bytes_of(src), PDF);
}

// A destination the system cannot look into (its folder is a plain file):
// the copy is refused with the system's reason at once, not by trying one
// free name after another for ever.
TEST(StageFiles, ADestinationUnderAPlainFileIsReportedAtOnce) {
    Folders f;
    const QString src = put(f.src + "/R.pdf", PDF);
    const QString plain = put(f.src + "/plain", PDF2);
    QElapsedTimer clock;
    clock.start();
    // Looking up a name below a regular file fails with an error other than "no such file". That
    // error must end the search for a free name, since no higher number can make it go away.
    const auto [staged, messages] = dw::stage_files({src}, plain + "/sub");
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(staged.empty());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("R.pdf: could not be copied (")) << messages[0].toStdString();
    EXPECT_EQ(bytes_of(plain), PDF2);
}

TEST(SameFile, ComparesBytes) {
    Folders f;
    const QString a = put(f.src + "/a", PDF), b = put(f.src + "/b", PDF), c = put(f.src + "/c", PDF2);
    // One letter changed and the length kept, "first" to "girst": the upper-case F in the header
    // is left alone. Equal sizes therefore don't settle the answer.
    const QString d = put(f.src + "/d", QByteArray(PDF).replace('f', 'g'));
    EXPECT_TRUE(dw::_same_file(a, b));
    EXPECT_FALSE(dw::_same_file(a, c));
    EXPECT_FALSE(dw::_same_file(a, d));
    // A file that can't be read counts as different, not as an error, so a caller never reuses it
    // as a copy.
    EXPECT_FALSE(dw::_same_file(a, f.src + "/missing"));
}

TEST(RegisterDrawings, NumberAndRevisionFromTheSourceNameAndPathsRelativeToTheProject) {
    Folders f;
    Study s;
    const QString study_path = f.tmp.path() + "/project/study.zirv";
    // A drawing entered by hand: it has a number but no path yet, so the first file with that
    // number is attached to it.
    auto typed = std::make_shared<Drawing>();
    typed->number = "N";
    typed->revision = "A";
    typed->kind = "Layout";
    s.drawings.push_back(typed);
    // None of these files exist on disk; registering works from the names alone. The second target
    // carries " (2)", which must not leak into the number or the revision, so these are read from
    // the source name.
    const std::vector<dw::Staged> staged = {
        {f.src + "/N Rev C.pdf", f.dest + "/N Rev C.pdf"},
        {f.src + "/100-PID-001 Rev B.pdf", f.dest + "/100-PID-001 Rev B (2).pdf"},
        {"/elsewhere/200-PID-1.pdf", "/elsewhere/200-PID-1.pdf"},
    };
    // The result runs parallel to the staged list, with existing records and new ones mixed.
    const auto out = dw::register_drawings(s, staged, study_path);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], typed);
    // Paths inside the study's folder are stored relative to it; the file from /elsewhere keeps
    // its absolute path.
    EXPECT_EQ(typed->path, "Drawings/N Rev C.pdf");
    EXPECT_EQ(typed->revision, "A");   // a recorded revision is kept
    EXPECT_EQ(typed->kind, "Layout");
    EXPECT_EQ(out[1]->number, "100-PID-001");
    EXPECT_EQ(out[1]->revision, "B");
    EXPECT_EQ(out[1]->kind, "P&ID");
    EXPECT_EQ(out[1]->path, "Drawings/100-PID-001 Rev B (2).pdf");
    EXPECT_EQ(out[2]->path, "/elsewhere/200-PID-1.pdf");
    EXPECT_NE(out[1]->id, out[2]->id);
    // One record reused and two added give three.
    EXPECT_EQ(s.drawings.size(), 3u);

    // A drawing without a revision takes the parsed one; a file of another
    // name under the same number is a second drawing.
    typed->revision.clear();
    // The path is cleared too, so the record is again one that waits for its file.
    typed->path.clear();
    dw::register_drawings(s, {{f.src + "/N Rev C.pdf", f.dest + "/N Rev C.pdf"}}, study_path);
    EXPECT_EQ(typed->revision, "C");
    // The number N matches, but that record now holds "N Rev C.pdf", so "N.pdf" gets its own
    // record. The kind passed in is used for it.
    const auto other = dw::register_drawings(s, {{f.src + "/N.pdf", f.dest + "/N.pdf"}}, study_path, "Isometric");
    EXPECT_NE(other[0], typed);
    EXPECT_EQ(other[0]->kind, "Isometric");
    EXPECT_EQ(s.drawings.size(), 4u);
}

TEST(ImportDrawings, TheSameFilesTwiceAddNoDrawings) {
    Folders f;
    Study s;
    const QString study_path = f.tmp.path() + "/project/study.zirv";
    const QString a = put(f.src + "/100-PID-001 Rev B.pdf", PDF);
    // The length is passed explicitly. These few bytes are enough for the file to be imported, so
    // no picture has to be decoded here.
    const QString b = put(f.src + "/100-PID-002.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
    // Just the study path is given; the Drawings folder is found from it.
    auto [first, m1] = dw::import_drawings(s, {a, b}, study_path);
    EXPECT_TRUE(m1.isEmpty());
    ASSERT_EQ(first.size(), 2u);
    // The second run finds identical files under the plain names, reuses them, and registering
    // then finds the records by number and path.
    auto [second, m2] = dw::import_drawings(s, {a, b}, study_path);
    // Compares pointers: the very same records come back, not equal copies.
    EXPECT_EQ(second, first);
    EXPECT_EQ(s.drawings.size(), 2u);
    EXPECT_EQ(QDir(f.dest).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(first[0]->path, "Drawings/100-PID-001 Rev B.pdf");

    // The same name twice in one batch: identical bytes give one drawing listed twice.
    const QString again = put(f.tmp.path() + "/other/100-PID-001 Rev B.pdf", PDF);
    // Both sources lead to the one file already in Drawings, so both entries of the result are the
    // same record.
    auto [third, m3] = dw::import_drawings(s, {a, again}, study_path);
    EXPECT_EQ(third[0], third[1]);
    EXPECT_EQ(s.drawings.size(), 2u);
}

TEST(ImportDrawings, RefusedWithoutAProjectFolderBeforeAnythingIsRead) {
    Study s;
    // The file doesn't exist either. Getting the exception and not a "not found" message shows
    // that the folder check comes first.
    EXPECT_THROW(dw::import_drawings(s, {"/nowhere/a.pdf"}), InvalidValue);
    // With copying turned off no project folder is needed, so the call goes on to the files and
    // reports the missing one.
    auto [out, messages] = dw::import_drawings(s, {"/nowhere/a.pdf"}, "", false);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(messages, QStringList{"/nowhere/a.pdf: not found"});
}

// ------------------------------------------------- copies named only when whole

namespace {

// A drawing of some tens of MB: its copy takes long enough to be caught.
QString big_drawing(const QString& path) {
    // 48 << 20 is 48 MiB, on top of the short header.
    return put(path, PDF + QByteArray(48 << 20, 'x'));
}

// The temporary files in a folder.
QStringList temps(const QString& folder) {
    // Hidden files are listed too, or a temporary name that starts with a dot would be missed and
    // the checks for leftovers would pass for nothing.
    return QDir(folder).entryList({"*.tmp"}, QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

// An import killed part way leaves nothing under the drawing's name; the next
// import of the file removes the half copy and takes the name itself, and so
// does the next open (remove_import_leftovers).
TEST(StageFiles, AKilledImportLeavesNoPartOfAFileUnderTheDrawingsName) {
    Folders f;
    const QString src = big_drawing(f.src + "/P-101 Rev A.pdf");
    const QString named = f.dest + "/P-101 Rev A.pdf";
    const qint64 whole = QFileInfo(src).size();
    // The same kill twice: first the next import has to clean up, then the next open.
    for (const bool by_open : {false, true}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child asks to be killed if the test process dies, so it can't outlive the test. It
        // leaves through _exit, which runs no destructors; otherwise its copy of the fixture would
        // delete the folder the parent is still using.
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            dw::stage_files({src}, f.dest);
            ::_exit(0);
        }
        // Killed once a few MB are copied, under whatever name.
        bool caught = false;
        // Up to 20000 looks with a pause of 200 microseconds, so the wait is limited to some
        // seconds if no partial file ever shows.
        for (int i = 0; i < 20000 && !caught; ++i) {
            // The name isn't looked at, so a partial file is caught even if it bears the drawing's
            // own name, which the check after the kill then reports. Its size must be at least 4
            // MiB and below the full size.
            for (const QFileInfo& e : QDir(f.dest).entryInfoList(QDir::Files | QDir::Hidden))
                if (e.size() >= (4 << 20) && e.size() < whole) caught = true;
            if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Checked after the kill and the wait, so a failure here leaves no child running.
        ASSERT_TRUE(caught) << "the kill came after the copy: the case shows nothing";
        EXPECT_FALSE(QFileInfo::exists(named)) << "a part of the drawing bears its name";
        EXPECT_EQ(temps(f.dest).size(), 1) << temps(f.dest).join(", ").toStdString();

        if (by_open) {
            Study s;
            // The study is empty and its file doesn't exist; the path alone leads to the Drawings
            // folder whose leftovers are removed.
            dw::remove_import_leftovers(s, f.dest + "/../Plant.zirv");
            EXPECT_TRUE(temps(f.dest).isEmpty()) << temps(f.dest).join(", ").toStdString();
        } else {
            // The leftover must not count as a taken name: the file gets its plain name, not
            // "(2)".
            const auto [staged, messages] = dw::stage_files({src}, f.dest);
            EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
            EXPECT_EQ(staged, (std::vector<dw::Staged>{{src, named}}));
            EXPECT_EQ(bytes_of(named), bytes_of(src));
            EXPECT_TRUE(temps(f.dest).isEmpty()) << temps(f.dest).join(", ").toStdString();
            EXPECT_EQ(QDir(f.dest).entryList(QDir::Files | QDir::Hidden), QStringList{"P-101 Rev A.pdf"});
            // Clears the folder for the second round. With the finished file still there, the next
            // import would reuse it and there would be no copy to interrupt.
            QFile::remove(named);
        }
    }
}

// While a copy is written its drawing's name stays free; Cancel leaves
// nothing behind; a name taken by someone else meanwhile is never written
// over: the copy takes the next free one.
TEST(StageFiles, TheCopyTakesItsNameOnlyOnceWhole) {
    Folders f;
    const QString src = big_drawing(f.src + "/P-101 Rev A.pdf");
    const QString named = f.dest + "/P-101 Rev A.pdf";
    // The cancelled round goes first: it must leave the folder empty, so the second round starts
    // with the name free.
    for (const bool cancel : {true, false}) {
        int asked = 0;
        bool seen_named = false, seen_temp = false;
        // This callback is asked again and again during the copy, and returning true cancels. It
        // says true at the 40th call only, so the first true has to be enough.
        const auto [staged, messages] = dw::stage_files({src}, f.dest, {}, [&] {
            // The counter goes up later in the callback, so calls 1 to 40 look for the name before
            // the 40th creates it. Later calls skip the look, since the file there is then the
            // test's own.
            seen_named = seen_named || (asked < 40 && QFileInfo::exists(named));
            seen_temp = seen_temp || !temps(f.dest).isEmpty();
            if (++asked == 40 && !cancel) put(named, "the user's own file");
            return cancel && asked == 40;
        });
        // Fewer calls would mean that neither the cancel nor the foreign file ever happened, and
        // the checks below would prove nothing.
        EXPECT_GE(asked, 40);
        EXPECT_TRUE(seen_temp) << "the copy is written under a temporary name";
        EXPECT_FALSE(seen_named) << "a part of the drawing bore its name";
        EXPECT_TRUE(temps(f.dest).isEmpty()) << temps(f.dest).join(", ").toStdString();
        if (cancel) {
            EXPECT_TRUE(staged.empty());
            EXPECT_EQ(messages, QStringList{"Cancelled: 1 file(s) not imported."});
            EXPECT_TRUE(QDir(f.dest).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        } else {
            EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
            // The name was free when the copy began and taken when it ended, so it has to be
            // claimed at the end, without replacing what is there.
            EXPECT_EQ(staged, (std::vector<dw::Staged>{{src, f.dest + "/P-101 Rev A (2).pdf"}}));
            EXPECT_EQ(bytes_of(named), "the user's own file");
            EXPECT_EQ(bytes_of(f.dest + "/P-101 Rev A (2).pdf"), bytes_of(src));
        }
    }
}
