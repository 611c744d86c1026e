/*
 * Loads the legal documents from disk and turns them into plain text. DOCS fixes which files are
 * read and in what order; placeholders scans the raw text, while combined_text passes it through
 * plain first. Nothing is cached, so each call reads the files again, and a file that cannot be
 * read ends the whole call with FileError.
 */
#include "hzn/legal_texts.h"

#include "core/errors.h"

#include "core/files.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace hzn::legal_texts {

const std::vector<std::pair<QString, QString>> DOCS = {
    {"TERMS_OF_USE.md", "Terms of Use"},
    {"PRIVACY_POLICY.md", "Privacy Statement"},
    {"USER_DATA_POLICY.md", "User Data Policy"},
    {"SECURITY_POLICY.md", "Security Policy"},
};

const QRegularExpression PLACEHOLDER(R"(\[\[[^\]]*\]\]|\[(?:OWNER TO CONFIRM|effective date)[^\]]*\])");

QString read_text_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw hzn::FileError(path + ": " + f.errorString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) throw hzn::FileError(path + ": " + f.errorString());
    // Stateless makes a multi-byte sequence cut off at the end of the file count as an error
    // instead of being held back for a next call.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError means something only after
    // this line.
    QString s = decode(bytes);
    if (decode.hasError()) throw hzn::FileError(path + ": not valid UTF-8 text");
    // CRLF goes first; otherwise the next step would turn one CRLF into two line breaks.
    s.replace("\r\n", "\n");
    s.replace('\r', '\n');
    return s;
}

QString folder() { return QDir(files::library_folder()).absoluteFilePath("legal"); }

QString text(const QString& name) { return read_text_file(QDir(folder()).filePath(name)); }

QStringList placeholders() {
    QStringList out;
    for (const auto& [name, title] : DOCS) {
        const QString body = text(name);
        auto it = PLACEHOLDER.globalMatch(body);
        while (it.hasNext()) out << name + ": " + it.next().captured(0);
    }
    return out;
}

// The table row "| Name | Use |" becomes "Name  ·  Use", indented by two spaces.
QString plain(const QString& md) {
    using RE = QRegularExpression;
    static const RE heading("^#+\\s*", RE::MultilineOption);
    static const RE bold("\\*\\*(.+?)\\*\\*");
    static const RE code("`([^`]*)`");
    static const RE rule("^\\|[-| ]+\\|$\\n?", RE::MultilineOption);
    static const RE row("^\\| ?(.*?) ?\\|$", RE::MultilineOption);
    QString s = md;
    s.replace(heading, QString());
    s.replace(bold, "\\1");
    s.replace(code, "\\1");
    // Separator lines such as "|---|---|" must go before the row pass, whose pattern would match
    // them too.
    s.replace(rule, QString());
    QString out;
    qsizetype last = 0;
    auto it = row.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        out += s.mid(last, m.capturedStart(0) - last);
        QString cells = m.captured(1);
        cells.replace(" | ", QString("  \u00b7  "));
        out += "  " + cells;
        last = m.capturedEnd(0);
    }
    // Adds the text after the last table row, or the whole text when there is no table.
    out += s.mid(last);
    return out;
}

QString combined_text() {
    const QString sep = "\n\n" + QString(72, '=') + "\n\n";
    QStringList parts;
    for (const auto& [name, title] : DOCS) parts << plain(text(name));
    return parts.join(sep);
}

}  // namespace hzn::legal_texts
