/*
 * Checks the diagnostics log through the real file system: entries go in through log(), and the
 * raw text is read back from log_path(). Both tests turn on the QStandardPaths test mode before
 * asking for a path, so the folder they delete is not the user's own. They share that one
 * location, so each clears it before it starts and again at its end.
 */
#include "hzn/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace hzn;

namespace {
QStringList lines() {
    QFile f(diagnostics::log_path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
}  // namespace

TEST(Diagnostics, LogIsUnderLocalDataAndAppendsOneStampedLinePerEntry) {
    QStandardPaths::setTestModeEnabled(true);
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    EXPECT_EQ(diagnostics::log_dir(), QDir(base).filePath("logs"));
    EXPECT_EQ(diagnostics::log_path(), QDir(diagnostics::log_dir()).filePath("zirv.log"));
    QDir(diagnostics::log_dir()).removeRecursively();
    ASSERT_FALSE(QFileInfo::exists(diagnostics::log_dir()));

    diagnostics::log("Save: the disk is full");
    diagnostics::log("two\nlines");
    const QStringList got = lines();
    ASSERT_EQ(got.size(), 2);
    // "2026-12-19T11:50:00Z  text"
    EXPECT_TRUE(got[0].endsWith("Z  Save: the disk is full")) << got[0].toStdString();
    // The date takes positions 0 to 9, so the T lands at index 10.
    EXPECT_EQ(got[0].indexOf("T"), 10);
    // The line break inside the entry is written as " | ", which keeps the count at two.
    EXPECT_TRUE(got[1].endsWith("  two | lines"));
    QDir(diagnostics::log_dir()).removeRecursively();
}

TEST(Diagnostics, ALogThatCannotBeWrittenIsSkipped) {
    QStandardPaths::setTestModeEnabled(true);
    QDir(diagnostics::log_dir()).removeRecursively();
    // A file where the folder should be: nothing is written, nothing thrown.
    QDir().mkpath(QFileInfo(diagnostics::log_dir()).absolutePath());
    {
        QFile blocker(diagnostics::log_dir());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_NO_THROW(diagnostics::log("lost"));
    EXPECT_TRUE(QFileInfo(diagnostics::log_dir()).isFile());
    QFile::remove(diagnostics::log_dir());
}
