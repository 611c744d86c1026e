#pragma once
// Shared helpers of the workbook export tests: small studies, the built
// in-memory workbook, and running the Python checks on a saved file.
#include "exports/export_fixture.h"
#include "hzn/exports.h"
#include "hzn/exports_xlsx.h"
#include "hzn/model.h"
#include "hzn/risk.h"
#include "hzn/xlsx_book.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace hzn::xltest {

using namespace hzn::model;
namespace xl = hzn::exports::xl;

using exptest::small_study;

// The built workbook of a study, in memory (before saving).
struct Built {
    std::unique_ptr<xlsx::Book> book = std::make_unique<xlsx::Book>();
    xlsx::Sheet& sheet(const QString& title) const {
        xlsx::Sheet* s = book->sheet(title);
        if (!s) throw std::runtime_error(("no sheet " + title).toStdString());
        return *s;
    }
};

inline Built build(Study& study) {
    Built b;
    xl::build(*b.book, study);
    return b;
}

inline QString text_at(xlsx::Sheet& ws, const QString& coord) { return ws.cell(coord).text(); }

// Python with openpyxl.
inline QString python() { return QStringLiteral("/usr/bin/python3"); }

// Runs the check script with the arguments; returns (exit code, stdout+stderr).
inline std::pair<int, QString> run_check(const QStringList& args, int timeout_ms = 120000) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(python(), QStringList{QStringLiteral(HZN_XLSX_CHECK_SCRIPT)} + args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return {-1, QStringLiteral("timed out: ") + QString::fromUtf8(p.readAll())};
    }
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

inline bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    return f.write(bytes) == bytes.size();
}

}  // namespace hzn::xltest
