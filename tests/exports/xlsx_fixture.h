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
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>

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
// Every part of a written archive but docProps/core.xml (the time of
// writing): name, then text.
inline std::vector<std::pair<std::string, std::string>> parts_of(const QByteArray& file) {
    std::vector<std::pair<std::string, std::string>> out;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(file.constData(), zip_uint64_t(file.size()), 0, &err);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    zip_error_fini(&err);
    if (!za) {
        if (src) zip_source_free(src);
        throw std::runtime_error("not a zip archive");
    }
    for (zip_int64_t i = 0, n = zip_get_num_entries(za, 0); i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        const std::string name = st.name;
        if (name == "docProps/core.xml") continue;
        std::string text(size_t(st.size), '\0');
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        const zip_int64_t got = f ? zip_fread(f, text.data(), st.size) : -1;
        if (f) zip_fclose(f);
        if (got != zip_int64_t(st.size)) throw std::runtime_error("part not read: " + name);
        out.emplace_back(name, std::move(text));
    }
    zip_close(za);
    return out;
}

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
