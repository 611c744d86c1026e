#include "core/text.h"

#include <QChar>
#include <array>
#include <QHash>
#include <vector>

namespace hzn::text {

namespace {

// White space as Python's str.isspace(): Qt's separators plus the
// information separators U+001C..U+001F.
bool is_ws(char32_t c) {
    return QChar::isSpace(c) || (c >= 0x1c && c <= 0x1f);
}

// Line boundaries of str.splitlines() other than "\r\n" as a pair.
bool is_line_break(char32_t c) {
    switch (c) {
    case 0x0a: case 0x0b: case 0x0c: case 0x0d:
    case 0x1c: case 0x1d: case 0x1e:
    case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Code point starting at index i of s, and its width in UTF-16 units.
char32_t code_point_at(QStringView s, qsizetype i, qsizetype& width) {
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        width = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    width = 1;
    return c.unicode();
}

}  // namespace

qsizetype length(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0, w = 0; i < s.size(); i += w) {
        code_point_at(s, i, w);
        ++n;
    }
    return n;
}

QString left(const QString& s, qsizetype n) {
    if (n <= 0)
        return QString();
    qsizetype i = 0, count = 0, w = 0;
    while (i < s.size() && count < n) {
        code_point_at(s, i, w);
        i += w;
        ++count;
    }
    return s.left(i);
}

QString fold(const QString& s) {
    return s.toCaseFolded();
}

QString strip(const QString& s) {
    const QStringView v = strip_view(s);
    if (v.size() == s.size()) return s;
    return v.toString();
}

QStringView strip_view(QStringView s) {
    qsizetype b = 0, e = s.size(), w = 0;
    while (b < e && is_ws(code_point_at(s, b, w)))
        b += w;
    while (e > b) {
        // Step back over one code point.
        qsizetype start = e - 1;
        if (start > b && s.at(start).isLowSurrogate() && s.at(start - 1).isHighSurrogate())
            --start;
        if (!is_ws(code_point_at(s, start, w)))
            break;
        e = start;
    }
    return s.sliced(b, e - b);
}

namespace {
// Calls word(start, length) for each run of characters between white space.
template <class F>
void for_each_word(QStringView s, F word) {
    qsizetype i = 0, w = 0;
    const qsizetype n = s.size();
    while (i < n) {
        while (i < n && is_ws(code_point_at(s, i, w)))
            i += w;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && !is_ws(code_point_at(s, i, w)))
            i += w;
        word(start, i - start);
    }
}
}  // namespace

QStringList split_ws(const QString& s) {
    QStringList parts;
    for_each_word(s, [&](qsizetype start, qsizetype len) { parts.append(s.mid(start, len)); });
    return parts;
}

QString squash(const QString& s) {
    // Most texts are squashed already (single blanks between words, none at
    // the ends): they come back as themselves, without a copy.
    bool squashed = !s.isEmpty();
    bool after_blank = true;   // a blank at the start is one to fold
    qsizetype w = 0;
    for (qsizetype i = 0; squashed && i < s.size(); i += w) {
        const bool blank = is_ws(code_point_at(s, i, w));
        if (blank && (after_blank || s.at(i) != QLatin1Char(' '))) squashed = false;
        after_blank = blank;
    }
    if (squashed && !after_blank) return s;
    QString out;
    if (!s.isEmpty()) out.reserve(s.size());
    squash_into(out, s);
    return out;
}

void squash_into(QString& out, QStringView s) {
    bool first = true;
    for_each_word(s, [&](qsizetype start, qsizetype len) {
        if (!first) out += QLatin1Char(' ');
        out += s.sliced(start, len);
        first = false;
    });
}

bool is_blank(const QString& s) {
    qsizetype w = 0;
    for (qsizetype i = 0; i < s.size(); i += w)
        if (!is_ws(code_point_at(s, i, w)))
            return false;
    return true;
}

QStringList split_lines(const QString& s) {
    QStringList lines;
    const qsizetype n = s.size();
    qsizetype start = 0, i = 0;
    while (i < n) {
        const char16_t c = s.at(i).unicode();
        if (is_line_break(c)) {
            lines.append(s.mid(start, i - start));
            if (c == u'\r' && i + 1 < n && s.at(i + 1) == QLatin1Char('\n'))
                ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n)
        lines.append(s.mid(start));
    return lines;
}

namespace {

// Matching blocks as difflib's sequence matcher finds them: the longest match
// in a range (earliest in a, then earliest in b, on ties), then the same on
// both sides of it.  With autojunk, the popular characters of a second text of
// 200 or more characters are left out of the block search (and taken in again
// when a block is extended at its ends).
class Matcher {
public:
    Matcher(const QString& a, const QString& b, bool autojunk) {
        for (char32_t c : a.toUcs4()) a_.push_back(c);
        for (char32_t c : b.toUcs4()) b_.push_back(c);
        for (std::size_t j = 0; j < b_.size(); ++j) b2j_[b_[j]].push_back(j);
        std::size_t n = b_.size();
        if (autojunk && n >= 200) {
            std::size_t ntest = n / 100 + 1;
            for (auto it = b2j_.begin(); it != b2j_.end();) {
                if (it.value().size() > ntest) it = b2j_.erase(it);
                else ++it;
            }
        }
    }

    double ratio() const {
        std::size_t total = a_.size() + b_.size();
        if (total == 0) return 1.0;
        return 2.0 * double(matches()) / double(total);
    }

private:
    struct Block { std::size_t i, j, k; };

    Block longest(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const {
        std::size_t besti = alo, bestj = blo, bestsize = 0;
        QHash<std::size_t, std::size_t> j2len;
        for (std::size_t i = alo; i < ahi; ++i) {
            QHash<std::size_t, std::size_t> newj2len;
            auto it = b2j_.constFind(a_[i]);
            if (it != b2j_.constEnd()) {
                for (std::size_t j : it.value()) {
                    if (j < blo) continue;
                    if (j >= bhi) break;
                    std::size_t k = (j > 0 ? j2len.value(j - 1, 0) : 0) + 1;
                    newj2len[j] = k;
                    if (k > bestsize) { besti = i + 1 - k; bestj = j + 1 - k; bestsize = k; }
                }
            }
            j2len = std::move(newj2len);
        }
        while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) { --besti; --bestj; ++bestsize; }
        while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize])
            ++bestsize;
        return {besti, bestj, bestsize};
    }

    std::size_t matches() const {
        std::size_t m = 0;
        std::vector<std::array<std::size_t, 4>> queue{{0, a_.size(), 0, b_.size()}};
        while (!queue.empty()) {
            auto [alo, ahi, blo, bhi] = queue.back();
            queue.pop_back();
            Block x = longest(alo, ahi, blo, bhi);
            if (x.k == 0) continue;
            m += x.k;
            if (alo < x.i && blo < x.j) queue.push_back({alo, x.i, blo, x.j});
            if (x.i + x.k < ahi && x.j + x.k < bhi) queue.push_back({x.i + x.k, ahi, x.j + x.k, bhi});
        }
        return m;
    }

    std::vector<char32_t> a_, b_;
    QHash<char32_t, std::vector<std::size_t>> b2j_;
};

}  // namespace

double similarity(const QString& a, const QString& b, bool autojunk) { return Matcher(a, b, autojunk).ratio(); }

bool is_digits(const QString& s) {
    if (s.isEmpty())
        return false;
    qsizetype w = 0;
    for (qsizetype i = 0; i < s.size(); i += w)
        if (QChar::digitValue(code_point_at(s, i, w)) < 0)
            return false;
    return true;
}

QString html_escape(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#x27;"); break;
        default: out += c;
        }
    }
    return out;
}

bool is_hex_colour(const QString& s) {
    if (s.size() != 7 || s.at(0) != QLatin1Char('#'))
        return false;
    for (qsizetype i = 1; i < 7; ++i) {
        const char16_t c = s.at(i).unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

const QStringList CSV_DANGEROUS = {QStringLiteral("="), QStringLiteral("+"), QStringLiteral("-"),
                                   QStringLiteral("@"), QStringLiteral("\t"), QStringLiteral("\r")};

QString csv_safe(const QString& v) {
    if (v.isEmpty()) return v;
    // Each dangerous text is one character: the first character is compared
    // with them, without a string made of it.
    for (const QString& d : CSV_DANGEROUS)
        if (d.size() == 1 && d[0] == v[0]) return QStringLiteral("'") + v;
    return v;
}

}  // namespace hzn::text
