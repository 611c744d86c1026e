// The helpers of docx_fixture.h.
#include "docx_fixture.h"

#include <QBuffer>
#include <QImage>

namespace hzn::dxtest {

QByteArray png_of(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the fill is what makes the picture plain white.
    img.fill(Qt::white);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// Writes the bytes to a temporary file, lets the python-docx script dump it as JSON, and parses
// what the script prints. The folder goes away with `dir` on return, so the result must not depend
// on the file.
json read_back(const QByteArray& docx) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.docx"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(docx) != docx.size()) throw std::runtime_error("cannot write report");
    // Closing flushes QFile's buffer; the script opens the path in another process and would
    // otherwise miss the tail.
    f.close();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(HZN_DOCX_CHECK_SCRIPT), QStringLiteral("dump"), path});
    p.waitForFinished(120000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("check_report.py failed: " + p.readAllStandardError().toStdString());
    return jsonio::loads(p.readAllStandardOutput().toStdString());
}

// One entry per level 1 or 2 heading, the level first: "Heading 2" with the text "5.1  Risk
// profile" becomes "2|5.1  Risk profile".
QStringList outline(const json& dumped) {
    QStringList out;
    for (const json& b : dumped["body"]) {
        if (b["kind"] != "p") continue;
        const QString style = qstr(b["style"]);
        if (style == "Heading 1" || style == "Heading 2") out << style.right(1) + "|" + qstr(b["text"]);
    }
    return out;
}

std::vector<json> tables_of(const json& dumped) {
    std::vector<json> out;
    for (const json& b : dumped["body"])
        if (b["kind"] == "table") out.push_back(b);
    return out;
}

QStringList paragraphs_of(const json& dumped) {
    QStringList out;
    for (const json& b : dumped["body"])
        if (b["kind"] == "p") out << qstr(b["text"]);
    return out;
}

}  // namespace hzn::dxtest
