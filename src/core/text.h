#pragma once
// Text helpers: code points, case folding, blanks, similarity.
#include <QString>
#include <QStringList>

namespace hzn::text {

// Number of Unicode code points (a surrogate pair counts once).
qsizetype length(const QString& s);

// The first n code points of s (never splits a surrogate pair).
QString left(const QString& s, qsizetype n);

// Unicode case folding (QString::toCaseFolded).
QString fold(const QString& s);

// Python's str.strip(): removes leading/trailing Unicode white space.
QString strip(const QString& s);

// The part of s that strip() keeps, without a copy.
QStringView strip_view(QStringView s);

// Python's " ".join(s.split()): runs of white space to one blank, trimmed.
QString squash(const QString& s);

// squash(s) appended to out, without a string of its own.
void squash_into(QString& out, QStringView s);

// Python's s.split() (on runs of Unicode white space, no empty parts).
QStringList split_ws(const QString& s);

// True when s is empty or only white space.
bool is_blank(const QString& s);

// Python's str.splitlines() (\n, \r\n, \r, and the other Unicode line breaks).
QStringList split_lines(const QString& s);

// Ratio of similarity of two texts as difflib.SequenceMatcher(None, a, b).ratio()
// (2*M/T over code points, longest matching blocks, autojunk off).
// With autojunk, as the matcher's default: popular characters of a second text of
// 200 or more characters are not used to start a block.
double similarity(const QString& a, const QString& b, bool autojunk = false);

// Python's str.isdigit() over the whole text (non-empty, every code point a digit).
bool is_digits(const QString& s);

// Escapes &, <, >, " and ' for placing study text in rich text.
QString html_escape(const QString& s);

// True for "#" and six hexadecimal digits.
bool is_hex_colour(const QString& s);

// First characters that make a text be read as a formula by a spreadsheet:
// "=", "+", "-", "@", tab, carriage return.
extern const QStringList CSV_DANGEROUS;

// The formula guard of texts bound for a spreadsheet (CSV fields, copied
// cells): a text whose first character is one of CSV_DANGEROUS gains a
// leading apostrophe; any other text is returned unchanged.
QString csv_safe(const QString& v);

}  // namespace hzn::text
