// The QRA hand-off without a window: zirv --export qra_csv|qra_json STUDY OUT
// writes what the writers give for the opened study, saves the references it
// hands out with the study, and writes nothing when the hand-off is refused.
#include "exports/qra_fixture.h"

#include "hzn/exports.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "support/study_files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <QDir>
#include <QFileInfo>

#ifdef HZN_ZIRV_EXE

using namespace qra_test;
namespace ex = hzn::exports;

namespace {

std::pair<int, QString> zirv(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(HZN_ZIRV_EXE), args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {-1, "timed out"};
    }
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

QByteArray bytes_of(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the window would hand off for the study as it opens.
QString expected_text(const QString& study_path, const QString& kind) {
    hzn::store::StudyFile f = hzn::store::read_study_file(study_path);
    hzn::study::repair(*f.study);
    hzn::study::normalize(*f.study);
    return kind == "qra_csv" ? ex::qra_csv(*f.study) : ex::qra_json(*f.study);
}

}  // namespace

TEST(QraCommand, WritesTheHandOffAndSavesTheReferencesWithTheStudy) {
    QTemporaryDir dir;
    const QString in = dir.filePath("plant.zirv");
    hzn::store::FileRecord rec;
    hzn::testkit::write_study_file(in, *golden_study(), rec);

    for (const QString kind : {"qra_csv", "qra_json"}) {
        SCOPED_TRACE(kind.toStdString());
        const QString out = dir.filePath("handoff." + kind);
        auto [code, text] = zirv({"--export", kind, in, out});
        ASSERT_EQ(code, 0) << text.toStdString();
        const QByteArray written = bytes_of(out);
        EXPECT_EQ(written, ex::qra_file_bytes(kind, expected_text(in, kind)));
        const QByteArray head = kind == "qra_csv" ? QByteArray("qra_ref,hzn_ref,node,")
                                                  : QByteArray("{\n  \"source\": \"hzn\",\n");
        EXPECT_TRUE(written.startsWith(head));
        EXPECT_TRUE(written.contains("SCN-002"));

        // The references are in the study file now: the study reads back with
        // them, and a second run hands out the same ones and changes nothing.
        auto saved = hzn::store::read_study_file(in);
        EXPECT_EQ(saved.study->nodes[0]->items[0]->causes[0]->consequences[0]->qra_scenario_ref.left(4), "SCN-");
        EXPECT_FALSE(saved.file.history.empty());
        const QByteArray study_bytes = bytes_of(in);
        auto [again, message] = zirv({"--export", kind, in, out});
        ASSERT_EQ(again, 0) << message.toStdString();
        EXPECT_EQ(bytes_of(out), written);
        EXPECT_EQ(bytes_of(in), study_bytes);
    }
}

TEST(QraCommand, RefusedHandOffWritesNothing) {
    QTemporaryDir dir;
    auto s = empty_study();
    auto n = add_node(*s, "n1", "", "Drum");
    add_consequence(*add_cause(*add_item(*n, "i1", "More level"), "c1", "Overfill"), "q1", "Spill");
    s->counters->scn = INT_MAX;   // no further reference can be issued
    const QString in = dir.filePath("full.zirv");
    hzn::store::FileRecord rec;
    hzn::testkit::write_study_file(in, *s, rec);
    const QByteArray study_bytes = bytes_of(in);

    for (const QString kind : {"qra_csv", "qra_json"}) {
        SCOPED_TRACE(kind.toStdString());
        const QString out = dir.filePath("refused." + kind);
        auto [code, text] = zirv({"--export", kind, in, out});
        EXPECT_NE(code, 0);
        EXPECT_TRUE(text.contains("SCN")) << text.toStdString();
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_EQ(bytes_of(in), study_bytes);
    }
}


// OUT that cannot be written: the run fails before the study is saved, so
// the study file stays byte for byte as it was, and OUT as it was.
TEST(QraCommand, UnwritableOutChangesNothing) {
    QTemporaryDir dir;
    const QString in = dir.filePath("plant.zirv");
    hzn::store::FileRecord rec;
    hzn::testkit::write_study_file(in, *golden_study(), rec);
    const QByteArray study_bytes = bytes_of(in);
    const QString other = dir.filePath("other.csv");
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    ASSERT_TRUE(QFile::link(other, dir.filePath("link.csv")));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere.csv"), dir.filePath("dangling.csv")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.csv"));
    std::vector<QString> outs = {dir.filePath("link.csv"), dir.filePath("dangling.csv"), dir.filePath("folder.csv"),
                                 "/dev/null", dir.filePath("missing/out.csv")};
    if (::geteuid() != 0) {   // the superuser writes into a read-only folder
        ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
        QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
        outs.push_back(dir.filePath("locked/out.csv"));
    }
    for (const QString kind : {"qra_csv", "qra_json"})
        for (const QString& out : outs) {
            SCOPED_TRACE((kind + " " + out).toStdString());
            auto [code, text] = zirv({"--export", kind, in, out});
            EXPECT_EQ(code, 1) << text.toStdString();
            EXPECT_FALSE(text.contains("saved")) << text.toStdString();
            EXPECT_EQ(bytes_of(in), study_bytes);
        }
    EXPECT_EQ(bytes_of(other), QByteArray("keep"));
    EXPECT_FALSE(QFile::exists(dir.filePath("nowhere.csv")));
    EXPECT_TRUE(QFileInfo(dir.filePath("folder.csv")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden).size(), 0);
}

// OUT naming the study file, by its own path, another path or another name
// of the same file: refused before anything is written.
TEST(QraCommand, OutThatIsTheStudyIsRefused) {
    QTemporaryDir dir;
    const QString in = dir.filePath("plant.zirv");
    hzn::store::FileRecord rec;
    hzn::testkit::write_study_file(in, *golden_study(), rec);
    const QByteArray study_bytes = bytes_of(in);
    ASSERT_TRUE(QFile::link(in, dir.filePath("alias.zirv")));
    ASSERT_EQ(::link(QFile::encodeName(in).constData(), QFile::encodeName(dir.filePath("hard.zirv")).constData()), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    for (const QString kind : {"xlsx", "qra_csv"})
        for (const QString& out : {in, dir.path() + "/sub/../plant.zirv", dir.filePath("alias.zirv"),
                                   dir.filePath("hard.zirv")}) {
            SCOPED_TRACE((kind + " " + out).toStdString());
            auto [code, text] = zirv({"--export", kind, in, out});
            EXPECT_NE(code, 0);
            EXPECT_TRUE(text.contains("is the study file itself")) << text.toStdString();
            EXPECT_EQ(bytes_of(in), study_bytes);
        }
}

// A study path that is not a regular file is refused at once, never read.
TEST(QraCommand, StudyThatIsNotARegularFileIsRefused) {
    QTemporaryDir dir;
    const QString pipe = dir.filePath("pipe.zirv");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& in : {pipe, QStringLiteral("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(in.toStdString());
        const QString out = dir.filePath("out.xlsx");
        auto [code, text] = zirv({"--export", "xlsx", in, out});
        EXPECT_EQ(code, 1) << text.toStdString();
        EXPECT_TRUE(text.contains("not a regular file") || text.contains("is a folder")) << text.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

#endif
