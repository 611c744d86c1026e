#pragma once
// Shared helpers of the Word report tests: small studies, the report read
// back with python-docx (check_report.py), and the document's XML.
#include "core/jsonio.h"
#include "exports/export_fixture.h"
#include "hzn/docx_doc.h"
#include "hzn/exports.h"
#include "hzn/exports_docx.h"
#include "hzn/model.h"
#include "hzn/risk.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

QT_BEGIN_NAMESPACE
// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << "[\"" << l.join("\", \"").toStdString() << "\"]"; }
QT_END_NAMESPACE

namespace hzn::dxtest {

using namespace hzn::model;
namespace dx = hzn::exports::dx;

using exptest::small_study;

// A small valid PNG of w × h pixels.
QByteArray png_of(int w, int h);

// The report read back with python-docx (check_report.py dump).
json read_back(const QByteArray& docx);

// The body's headings as "style|text" (levels 1 and 2 only).
QStringList outline(const json& dumped);

// Tables of the dumped body, in order.
std::vector<json> tables_of(const json& dumped);

// The text of every paragraph of the dumped body.
QStringList paragraphs_of(const json& dumped);

// The document part word/document.xml of an in-memory document, as text.
inline QString document_xml(const docx_doc::Document& doc) {
    return QString::fromUtf8(doc.part(QStringLiteral("word/document.xml")));
}

inline QString qstr(const json& v) { return QString::fromStdString(v.get<std::string>()); }

}  // namespace hzn::dxtest
