#include "core/text.h"

#include <QChar>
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
char32_t code_point_at(const QString& s, qsizetype i, qsizetype& width) {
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
    return s.mid(b, e - b);
}

QStringList split_ws(const QString& s) {
    QStringList parts;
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
        parts.append(s.mid(start, i - start));
    }
    return parts;
}

QString squash(const QString& s) {
    return split_ws(s).join(QLatin1Char(' '));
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

double similarity(const QString& a, const QString& b) {
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    const qsizetype total = x.size() + y.size();
    if (total == 0)
        return 1.0;

    // Matching blocks as difflib finds them: the longest match in a range
    // (earliest in a, then earliest in b, on ties), then the same on both
    // sides of it.  With no junk, the match cannot be extended, so only the
    // total length of the blocks is kept.
    struct Range {
        qsizetype alo, ahi, blo, bhi;
    };
    std::vector<Range> queue{{0, x.size(), 0, y.size()}};
    std::vector<qsizetype> prev(static_cast<size_t>(y.size()) + 1), cur(prev.size());
    qsizetype matches = 0;
    while (!queue.empty()) {
        const Range r = queue.back();
        queue.pop_back();
        qsizetype besti = r.alo, bestj = r.blo, bestsize = 0;
        std::fill(prev.begin() + r.blo, prev.begin() + r.bhi + 1, 0);
        for (qsizetype i = r.alo; i < r.ahi; ++i) {
            // cur[j + 1] = length of the match ending at a[i], b[j].
            cur[static_cast<size_t>(r.blo)] = 0;
            for (qsizetype j = r.blo; j < r.bhi; ++j) {
                if (x[i] == y[j]) {
                    const qsizetype k = prev[static_cast<size_t>(j)] + 1;
                    cur[static_cast<size_t>(j + 1)] = k;
                    if (k > bestsize) {
                        besti = i - k + 1;
                        bestj = j - k + 1;
                        bestsize = k;
                    }
                } else {
                    cur[static_cast<size_t>(j + 1)] = 0;
                }
            }
            std::swap(prev, cur);
        }
        if (bestsize > 0) {
            matches += bestsize;
            if (r.alo < besti && r.blo < bestj)
                queue.push_back({r.alo, besti, r.blo, bestj});
            if (besti + bestsize < r.ahi && bestj + bestsize < r.bhi)
                queue.push_back({besti + bestsize, r.ahi, bestj + bestsize, r.bhi});
        }
    }
    return 2.0 * static_cast<double>(matches) / static_cast<double>(total);
}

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

}  // namespace hzn::text
