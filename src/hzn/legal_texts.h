#pragma once
// The legal documents shipped beside this library in the folder "legal".
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace hzn::legal_texts {

// (file name, title), in the order of every listing.
extern const std::vector<std::pair<QString, QString>> DOCS;

// An unfilled template marker.
extern const QRegularExpression PLACEHOLDER;

QString folder();                    // absolute path of "legal" beside this library
QString text(const QString& name);   // whole document, UTF-8, line breaks as LF; throws hzn::FileError
QStringList placeholders();          // "<file>: <marker>" for every unfilled marker
QString plain(const QString& md);    // Markdown marks the documents use, removed
QString combined_text();             // all four documents as plain text

// Reads a UTF-8 text file with every line break as LF (shared with the notices).
QString read_text_file(const QString& path);

}  // namespace hzn::legal_texts
