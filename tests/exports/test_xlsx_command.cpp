// The export without a window: zirv --export xlsx STUDY OUT.
#include "exports/xlsx_fixture.h"

#include "hzn/store.h"
#include "support/builder.h"
#include "support/study_files.h"

namespace hzn::xltest {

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
    EXPECT_TRUE(f.read(2) == "PK");

    auto [bad, message] = zirv({"--export", "xlsx", dir.filePath("missing.zirv"), dir.filePath("x.xlsx")});
    EXPECT_NE(bad, 0);
    EXPECT_FALSE(message.trimmed().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("x.xlsx")));
}

}  // namespace hzn::xltest
