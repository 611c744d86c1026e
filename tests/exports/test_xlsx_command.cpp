// The export without a window: zirv --export xlsx STUDY OUT.
#include "exports/xlsx_capture.h"
#include "exports/xlsx_fixture.h"

#include "hzn/store.h"
#include "support/builder.h"
#include "support/study_files.h"

#include <optional>

namespace hzn::xltest {

namespace {

// Runs the program, with `tmpdir` for TMPDIR when given, in the folder `in`
// when given.
std::pair<int, QString> zirv(const QStringList& args, const std::optional<QString>& tmpdir = std::nullopt,
                             const QString& in = {}) {
    QProcess p;
    // Errors and normal output arrive as one text, so a caller can search it or print it whole
    // when a check fails.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets Qt start on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // An empty string is still a value: it sets TMPDIR to nothing, while no value at all leaves
    // the inherited one. The "empty" case below depends on this difference.
    if (tmpdir) env.insert("TMPDIR", *tmpdir);
    p.setProcessEnvironment(env);
    if (!in.isEmpty()) p.setWorkingDirectory(in);
    p.start(QStringLiteral(HZN_ZIRV_EXE), args);
    // Waits up to two minutes. After a kill the second wait lets the process end before its
    // QProcess is destroyed, and -1 makes the caller's check for 0 fail.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {-1, "timed out"};
    }
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

}  // namespace

TEST(XlsxCommand, ExportsAStudyFileWithoutAWindow) {
    QTemporaryDir dir;
    auto s = testkit::build_study();
    store::FileRecord rec;
    const QString in = dir.filePath("plant.zirv"), out = dir.filePath("plant.xlsx");
    hzn::testkit::write_study_file(in, *s, rec);
    auto [code, text] = zirv({"--export", "xlsx", in, out});
    ASSERT_EQ(code, 0) << text.toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // An xlsx file is a zip archive, which starts with the letters "PK".
    EXPECT_TRUE(f.read(2) == "PK");

    // A study that can't be read must give a failing exit code and some message, and must leave no
    // output file behind.
    auto [bad, message] = zirv({"--export", "xlsx", dir.filePath("missing.zirv"), dir.filePath("x.xlsx")});
    EXPECT_NE(bad, 0);
    EXPECT_FALSE(message.trimmed().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("x.xlsx")));
}

// The program's first export clears the folders killed exports left in the
// temporary folder; a TMPDIR that is no absolute path, or names no folder,
// never makes that the current folder (or one inside it).
TEST(XlsxCommand, ATmpdirThatNamesNoFolderHasNothingInTheCurrentFolderCleared) {
    auto s = testkit::build_study();
    const struct {
        const char* what;
        QString tmpdir;
        bool exported;
    } cases[] = {
        {"missing", "/no/such/folder/zirv", false},
        {"empty", "", true},
        {"relative", "sub", true},
        {"the current folder", ".", true},
    };
    // Each case gets a folder of its own, so nothing cleared or exported in one can change the
    // outcome of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir here(dir.path());
        ASSERT_TRUE(here.mkdir("sub"));
        const long dead = ended_process();
        // One leftover lies in the current folder and one in "sub", so both "." and "sub" point at
        // a place where there is something to lose.
        const QString left = left_folder(here, dead), left_below = left_folder(QDir(here.filePath("sub")), dead);
        store::FileRecord rec;
        const QString in = here.filePath("plant.zirv"), out = here.filePath("plant.xlsx");
        hzn::testkit::write_study_file(in, *s, rec);
        // The study and output paths are absolute, so the working folder matters only for how
        // TMPDIR is resolved.
        auto [code, text] = zirv({"--export", "xlsx", in, out}, c.tmpdir, dir.path());
        if (c.exported) {
            EXPECT_EQ(code, 0) << text.toStdString();
            EXPECT_TRUE(QFileInfo::exists(out));
        } else {
            // The refusal must quote the TMPDIR value it was given and write no workbook.
            EXPECT_NE(code, 0);
            EXPECT_TRUE(text.contains("TMPDIR is \"" + c.tmpdir + "\"")) << text.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out));
        }
        // Checked after refused and successful exports alike, and by the file inside, so a folder
        // that was merely emptied fails too.
        EXPECT_TRUE(QFileInfo::exists(left + "/book.xlsx")) << "a folder in the current folder was cleared";
        EXPECT_TRUE(QFileInfo::exists(left_below + "/book.xlsx")) << "a folder below the current one was cleared";
    }
}

}  // namespace hzn::xltest
