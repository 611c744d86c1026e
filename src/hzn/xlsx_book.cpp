#include "hzn/xlsx_book.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/numbers.h"
#include "core/waiting.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <vector>
#include <zip.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hzn::xlsx {

// ======================================================================= styles

size_t qHash(const Style& s, size_t seed) {
    QtPrivate::QHashCombine h;
    seed = h(seed, s.font.name);
    seed = h(seed, s.font.size);
    seed = h(seed, int(s.font.bold) | int(s.font.italic) << 1 | int(s.font.underline) << 2 |
                       int(s.alignment.wrap) << 3);
    seed = h(seed, s.font.color);
    seed = h(seed, s.fill.color);
    seed = h(seed, s.alignment.horizontal);
    seed = h(seed, s.alignment.vertical);
    seed = h(seed, s.border.color);
    seed = h(seed, s.number_format);
    return seed;
}

// ======================================================================= references

QString column_letter(int col) {
    // At most seven letters for any int.
    char16_t buf[8];
    int n = 8;
    while (col > 0) {
        buf[--n] = char16_t(u'A' + (col - 1) % 26);
        col = (col - 1) / 26;
    }
    return QString(reinterpret_cast<const QChar*>(buf + n), 8 - n);
}

int column_index(const QString& letters) {
    int n = 0;
    for (QChar ch : letters) {
        char16_t u = ch.toUpper().unicode();
        if (u < 'A' || u > 'Z') return 0;
        n = n * 26 + (u - 'A' + 1);
    }
    return n;
}

QString coordinate(int row, int col) {
    // Letters, then the row number as QString::number writes it; built in place.
    char16_t buf[32];
    int n = 32;
    const bool neg = row < 0;
    unsigned long long u = neg ? 0ULL - (unsigned long long)(long long)row : (unsigned long long)row;
    do {
        buf[--n] = char16_t(u'0' + u % 10);
        u /= 10;
    } while (u);
    if (neg) buf[--n] = u'-';
    while (col > 0) {
        buf[--n] = char16_t(u'A' + (col - 1) % 26);
        col = (col - 1) / 26;
    }
    return QString(reinterpret_cast<const QChar*>(buf + n), 32 - n);
}

std::pair<int, int> parse_coordinate(const QString& text) {
    QString letters, digits;
    for (QChar ch : text) {
        if (ch == '$') continue;
        if (ch.isDigit()) digits += ch;
        else if (digits.isEmpty()) letters += ch;
        else return {0, 0};
    }
    int col = column_index(letters);
    bool ok = false;
    int row = digits.toInt(&ok);
    if (!ok || col == 0 || row <= 0) return {0, 0};
    return {row, col};
}

Range parse_range(const QString& text) {
    QStringList parts = text.split(':');
    auto [r1, c1] = parse_coordinate(parts.value(0));
    auto [r2, c2] = parts.size() > 1 ? parse_coordinate(parts.value(1)) : std::pair<int, int>{r1, c1};
    return Range{r1, c1, r2, c2};
}

QString range_text(const Range& r) {
    QString a = coordinate(r.first_row, r.first_col);
    if (r.first_row == r.last_row && r.first_col == r.last_col) return a;
    return a + ':' + coordinate(r.last_row, r.last_col);
}

// ======================================================================= text safety

namespace {

// True when the text may hold something xml_clean removes: control
// characters but tab, line feed and return; surrogates (paired ones are
// checked on the slow road); U+FFFE and U+FFFF.
bool may_need_cleaning(const QString& text) {
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        const char16_t u = p[i];
        if (unsigned(u) - 0x20u < 0xD800u - 0x20u) continue;   // the usual case: nothing to remove
        if (u < 0x20 ? (u != 0x09 && u != 0x0A && u != 0x0D) : (u >= 0xD800 && (u < 0xE000 || u >= 0xFFFE)))
            return true;
    }
    return false;
}

}  // namespace

QString xml_clean(const QString& text) {
    // Fast path: most texts hold nothing to remove.
    if (!may_need_cleaning(text)) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar ch = text[i];
        char16_t u = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += ch;
            out += text[++i];
            continue;
        }
        if (ch.isSurrogate()) continue;
        if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) continue;
        if (u == 0xFFFE || u == 0xFFFF) continue;
        out += ch;
    }
    return out;
}

QString cut(const QString& text, int limit) {
    if (text.size() <= limit) return text;
    qsizetype n = limit;
    if (n > 0 && text[n - 1].isHighSurrogate()) --n;
    return text.left(n);
}

QString fit_list(const QString& head, const QStringList& items, const QString& sep, int limit) {
    qsizetype total = head.size();
    for (qsizetype k = 0; k < items.size(); ++k) total += (k ? sep.size() : 0) + items[k].size();
    if (total <= limit) return head + items.join(sep);
    // The items that fit with the marker of those left out after them,
    // sep + "… (+N more)": its length is counted, not written, at each item.
    auto digits = [](qsizetype n) {
        qsizetype d = 1;
        for (; n >= 10; n /= 10) ++d;
        return d;
    };
    const qsizetype marker_text = QStringLiteral("… (+ more)").size();
    QString out = head;
    qsizetype k = 0;
    for (; k < items.size(); ++k) {
        const qsizetype next = (k ? sep.size() : 0) + items[k].size();
        const qsizetype tail = sep.size() + marker_text + digits(items.size() - k - 1);
        if (out.size() + next + tail > limit) break;
        if (k) out += sep;
        out += items[k];
    }
    QString marker = QStringLiteral("… (+%1 more)").arg(items.size() - k);
    out += (k ? sep : QString()) + marker;
    return cut(out, limit);
}

QString fit_text(const QString& text, int limit) {
    if (text.size() <= limit) return text;
    for (const QString& sep : {QStringLiteral("\n"), QStringLiteral(", "), QStringLiteral("; ")}) {
        QStringList items = text.split(sep);
        if (items.size() > 2) return fit_list(QString(), items, sep, limit);
    }
    return cut(text, limit);
}

QString hex_colour(const QString& text) {
    QString t = text;
    while (t.startsWith('#')) t.remove(0, 1);
    if (t.size() != 6) return QString();
    // ASCII hexadecimal digits only: other scripts' digits are no colour.
    for (QChar ch : t) {
        const char16_t u = ch.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) return QString();
    }
    return t.toUpper();
}

// ======================================================================= cells

QString Cell::coordinate() const { return xlsx::coordinate(row_, col_); }

CellData& Cell::data() const { return sheet_->at(row_, col_); }
const CellData* Cell::peek() const { return sheet_->find(row_, col_); }

Cell& Cell::set_value(const json& v) {
    if (v.is_null()) return clear();
    if (v.is_boolean()) {
        CellData& d = data();
        d.kind = Kind::Bool;
        d.number = v.get<bool>() ? 1 : 0;
        d.text.clear();
        return *this;
    }
    if (v.is_number()) return set_number(v.get<double>());
    if (v.is_string()) return set_value(QString::fromStdString(v.get_ref<const std::string&>()));
    return set_string(QString::fromStdString(v.dump()));
}

Cell& Cell::set_value(const QString& v) {
    if (v.size() > 1 && v.startsWith('=')) return set_formula(v);
    return set_string(v);
}

Cell& Cell::set_number(double v) {
    CellData& d = data();
    if (!std::isfinite(v)) {
        // The file format has no infinite or undefined numbers: the text shows instead.
        d.kind = Kind::String;
        d.text = num::repr(v);
        return *this;
    }
    d.kind = Kind::Number;
    d.number = v;
    d.text.clear();
    return *this;
}

Cell& Cell::set_string(const QString& v) {
    CellData& d = data();
    d.kind = v.isEmpty() ? Kind::Empty : Kind::String;
    d.text = v;
    return *this;
}

Cell& Cell::set_formula(const QString& text, const json& result) {
    CellData& d = data();
    d.kind = Kind::Formula;
    d.text = text;
    d.result = Result::None;
    d.number = 0;
    d.result_text.clear();
    if (result.is_number() && !result.is_boolean()) {
        const double v = result.get<double>();
        if (std::isfinite(v)) {
            d.result = Result::Number;
            d.number = v;
        }
    } else if (result.is_string()) {
        d.result = Result::Text;
        d.result_text = QString::fromStdString(result.get_ref<const std::string&>());
    } else if (result.is_boolean()) {
        d.result = Result::Number;
        d.number = result.get<bool>() ? 1 : 0;
    }
    return *this;
}

Cell& Cell::clear() {
    if (const CellData* p = peek(); !p) return *this;
    CellData& d = data();
    d.kind = Kind::Empty;
    d.text.clear();
    d.number = 0;
    return *this;
}

Kind Cell::kind() const {
    const CellData* p = peek();
    return p ? p->kind : Kind::Empty;
}

double Cell::number() const {
    const CellData* p = peek();
    return p ? p->number : 0;
}

QString Cell::text() const {
    const CellData* p = peek();
    if (!p) return QString();
    switch (p->kind) {
    case Kind::Number: return num::repr(p->number);
    case Kind::Bool: return p->number ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    default: return p->text;
    }
}

json Cell::value() const {
    const CellData* p = peek();
    if (!p) return nullptr;
    switch (p->kind) {
    case Kind::Empty: return nullptr;
    case Kind::Number: return p->number;
    case Kind::Bool: return p->number != 0;
    default: return p->text.toStdString();
    }
}

json Cell::shown() const {
    const CellData* p = peek();
    if (!p || p->kind != Kind::Formula) return value();
    switch (p->result) {
    case Result::Number: return p->number;
    case Result::Text: return p->result_text.toStdString();
    case Result::None: break;
    }
    return nullptr;
}

Style Cell::style() const {
    const CellData* p = peek();
    return sheet_->book().style(p ? p->style : 0);
}

Cell& Cell::set_style(const Style& s) { return set_style_index(sheet_->book().intern(s)); }

int Cell::style_index() const {
    const CellData* p = peek();
    return p ? p->style : 0;
}

Cell& Cell::set_style_index(int idx) {
    if (idx == 0 && !peek()) return *this;
    data().style = idx;
    return *this;
}

// ======================================================================= restyling

void Restyle::operator()(Cell cell) {
    Book& book = cell.sheet().book();
    if (book_ != &book) {
        book_ = &book;
        memo_.clear();
    }
    const int from = cell.style_index();
    if (size_t(from) >= memo_.size()) memo_.resize(size_t(from) + 1, -1);
    if (memo_[size_t(from)] < 0) {
        Style s = book.style(from);
        change_(s);
        memo_[size_t(from)] = book.intern(s);
    }
    cell.set_style_index(memo_[size_t(from)]);
}

Cell& Cell::set_font(const Font& f) {
    Style s = style();
    s.font = f;
    return set_style(s);
}
Cell& Cell::set_fill(const Fill& f) {
    Style s = style();
    s.fill = f;
    return set_style(s);
}
Cell& Cell::set_alignment(const Alignment& a) {
    Style s = style();
    s.alignment = a;
    return set_style(s);
}
Cell& Cell::set_border(const Border& b) {
    Style s = style();
    s.border = b;
    return set_style(s);
}
Cell& Cell::set_number_format(const QString& f) {
    Style s = style();
    s.number_format = f;
    return set_style(s);
}

std::optional<Comment> Cell::comment() const {
    auto it = sheet_->comments_.find({row_, col_});
    if (it == sheet_->comments_.end()) return std::nullopt;
    return it->second;
}

Cell& Cell::set_comment(const QString& text, const QString& author) {
    data();   // a note makes the cell part of the sheet's used range
    sheet_->comments_[{row_, col_}] = Comment{text, author};
    return *this;
}

// ======================================================================= sheets

CellData& Sheet::at(int row, int col) {
    if (row < 1 || col < 1 || row > 1048576 || col > 16384)
        throw Error(QStringLiteral("Cell %1 is outside the sheet \"%2\".").arg(coordinate(row, col), title_));
    if (int(rows_.size()) < row) rows_.resize(size_t(row));
    auto& r = rows_[size_t(row - 1)];
    if (int(r.size()) < col) {
        // A new row takes room for as many cells as the widest row so far
        // (within reason) at once: rows are mostly filled left to right.
        if (r.capacity() < size_t(col)) r.reserve(std::max(size_t(col), std::min(widest_, size_t(64))));
        r.resize(size_t(col));
        widest_ = std::max(widest_, r.size());
    }
    return r[size_t(col - 1)];
}

const CellData* Sheet::find(int row, int col) const {
    if (row < 1 || col < 1 || row > int(rows_.size())) return nullptr;
    const auto& r = rows_[size_t(row - 1)];
    if (col > int(r.size())) return nullptr;
    return &r[size_t(col - 1)];
}

Cell Sheet::cell(const QString& coordinate) {
    auto [r, c] = parse_coordinate(coordinate);
    if (r == 0) throw Error(QStringLiteral("Not a cell reference: %1").arg(coordinate));
    return Cell(this, r, c);
}

int Sheet::append(const std::vector<json>& values) {
    int r = next_row();
    if (values.empty()) {
        at(r, 1);
        return r;
    }
    for (size_t i = 0; i < values.size(); ++i) cell(r, int(i) + 1).set_value(values[i]);
    at(r, 1);
    return r;
}

int Sheet::max_column() const {
    size_t m = 0;
    for (const auto& r : rows_) m = std::max(m, r.size());
    return int(m);
}

void Sheet::merge(int first_row, int first_col, int last_row, int last_col) {
    if (first_row == last_row && first_col == last_col) return;
    merges_.push_back(Range{first_row, first_col, last_row, last_col});
}

std::optional<double> Sheet::column_width(int col) const {
    auto it = widths_.find(col);
    if (it == widths_.end()) return std::nullopt;
    return it->second;
}

std::optional<double> Sheet::row_height(int row) const {
    auto it = heights_.find(row);
    if (it == heights_.end()) return std::nullopt;
    return it->second;
}

void Sheet::freeze_panes(const QString& coordinate) { freeze_ = coordinate; }

Validation& Sheet::add_validation(Validation v) {
    validations_.push_back(std::move(v));
    return validations_.back();
}

// ======================================================================= row heights

namespace {

// Width of a character in units of the default font's digit: wide East
// Asian characters take two, others one.
double char_width(char32_t c) {
    if (c < 0x1100) return 1;   // most text: below every wide range
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

// Lines of one paragraph wrapped at blanks within `capacity` character widths.
long long paragraph_lines(QStringView para, double capacity) {
    long long lines = 1;
    double used = 0;   // width on the current line
    double word = 0;   // width of the word being read
    auto place_word = [&] {
        if (word <= 0) return;
        if (used > 0 && used + word > capacity) {   // the word goes to a new line
            ++lines;
            used = 0;
        }
        while (used + word > capacity) {   // a word wider than the line is broken
            word -= capacity - used;
            ++lines;
            used = 0;
        }
        used += word;
        word = 0;
    };
    const qsizetype n = para.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = para[i].unicode();
        // A pair of surrogates is one character; a lone one counts as one narrow character.
        if (QChar::isHighSurrogate(c) && i + 1 < n && para[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), para[++i].unicode());
        if (c == ' ' || c == '\t') {
            place_word();
            used += 1;
            if (used > capacity) {
                ++lines;
                used = 0;
            }
        } else {
            word += char_width(c);
        }
    }
    place_word();
    return lines;
}

}  // namespace

double text_height(const QString& text, double width, const Font& font) {
    const double size = font.size > 0 ? font.size : 11;
    const double line = size * DEFAULT_ROW_HEIGHT / 11;
    if (text.isEmpty()) return line;
    // Characters of the cell's font that fit the width, less the cell's
    // margins; average text runs a little narrower than digits, bold wider.
    const double scale = 11 / size * (font.bold ? 0.95 : 1.05);
    const double capacity = std::max(1.0, (std::max(width, 1.0) - 0.6) * scale);
    long long lines = 0;
    // Paragraph by paragraph, found in one pass over the text.
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (true) {
        qsizetype nl = start;
        while (nl < n && p[nl] != u'\n') ++nl;
        const qsizetype len = nl - start;
        lines += len <= capacity ? 1 : paragraph_lines(QStringView(text).mid(start, len), capacity);
        if (nl >= n || lines * line >= MAX_ROW_HEIGHT) break;
        start = nl + 1;
    }
    return std::min(MAX_ROW_HEIGHT, double(lines) * line);
}

void fit_row_heights(Sheet& ws) {
    const Book& book = ws.book();
    const auto& rows = ws.rows();
    const int R = int(rows.size());
    const int C = ws.max_column();
    std::vector<double> widths(size_t(C) + 1, DEFAULT_COLUMN_WIDTH);
    for (const auto& [c, w] : ws.column_widths())
        if (c >= 1 && c <= C) widths[size_t(c)] = w;
    auto width_of = [&](int col) {
        return col >= 1 && col <= C ? widths[size_t(col)] : ws.column_width(col).value_or(DEFAULT_COLUMN_WIDTH);
    };
    // The merged cells of each row, by column: the first cell of a merge
    // (`merge` its place in merges(); the first merge listed wins) or a cell
    // under one other than its first (-1).  Only cells of the used range
    // are looked at, so only they are marked.
    struct Mark {
        int col;
        int merge;
    };
    const std::vector<Range>& merges = ws.merges();
    std::vector<std::vector<Mark>> marks(merges.empty() ? 0 : size_t(R));
    if (!merges.empty()) {
        for (size_t k = 0; k < merges.size(); ++k) {
            const Range& m = merges[k];
            if (m.first_row >= 1 && m.first_row <= R) marks[size_t(m.first_row - 1)].push_back({m.first_col, int(k)});
        }
        for (const Range& m : merges)
            for (int r = std::max(1, m.first_row); r <= std::min(m.last_row, R); ++r)
                for (int c = std::max(1, m.first_col); c <= std::min(m.last_col, C); ++c)
                    if (r != m.first_row || c != m.first_col) marks[size_t(r - 1)].push_back({c, -1});
        for (auto& row : marks)
            std::stable_sort(row.begin(), row.end(), [](const Mark& a, const Mark& b) { return a.col < b.col; });
    }

    std::vector<double> wanted(size_t(R) + 1, 0);   // row -> height its own cells need (0: none)
    std::vector<std::pair<Range, double>> tall;      // merges over several rows and what they need
    for (size_t ri = 0; ri < rows.size(); ++ri) {
        waiting::tick();   // a large sheet: the progress dialog keeps painting
        const int r = int(ri) + 1;
        const Mark* mark = marks.empty() ? nullptr : marks[ri].data();
        const Mark* const marks_end = marks.empty() ? nullptr : mark + marks[ri].size();
        for (size_t ci = 0; ci < rows[ri].size(); ++ci) {
            const CellData& d = rows[ri][ci];
            const int c = int(ci) + 1;
            const QString* text = nullptr;
            if (d.kind == Kind::String) text = &d.text;
            else if (d.kind == Kind::Formula && d.result == Result::Text) text = &d.result_text;
            if (!text || text->isEmpty()) continue;
            const Style& st = book.style(d.style);
            if (!st.alignment.wrap) continue;
            // A short line without breaks fits any column: nothing to estimate.
            if (text->size() <= 4 && !text->contains(QLatin1Char('\n'))) continue;
            Range span{r, c, r, c};
            if (mark) {
                while (mark != marks_end && mark->col < c) ++mark;
                const Range* first = nullptr;
                bool inside = false;
                for (const Mark* m = mark; m != marks_end && m->col == c; ++m) {
                    if (m->merge < 0) inside = true;
                    else if (!first) first = &merges[size_t(m->merge)];
                }
                if (inside) continue;
                if (first) span = *first;
            }
            double width = 0;
            for (int k = span.first_col; k <= span.last_col; ++k) width += width_of(k);
            const double need = text_height(*text, width, st.font);
            if (need <= DEFAULT_ROW_HEIGHT) continue;
            if (span.last_row > span.first_row) tall.push_back({span, need});
            else wanted[size_t(r)] = std::max(wanted[size_t(r)], need);
        }
    }
    std::vector<char> ours(size_t(R) + 1, 0);   // rows given a height here
    auto is_ours = [&ours](int r) { return r >= 0 && size_t(r) < ours.size() && ours[size_t(r)]; };
    auto make_ours = [&ours](int r) {
        if (r < 0) return;
        if (size_t(r) >= ours.size()) ours.resize(size_t(r) + 1, 0);
        ours[size_t(r)] = 1;
    };
    for (int r = 1; r <= R; ++r)
        if (wanted[size_t(r)] > 0 && !ws.row_height(r)) {
            ws.set_row_height(r, wanted[size_t(r)]);
            make_ours(r);
        }
    for (const auto& [span, need] : tall) {
        double have = 0;
        for (int r = span.first_row; r <= span.last_row; ++r) have += ws.row_height(r).value_or(DEFAULT_ROW_HEIGHT);
        if (have >= need) continue;
        // The last row of the span whose height is not set otherwise takes what is missing.
        for (int r = span.last_row; r >= span.first_row; --r)
            if (!ws.row_height(r) || is_ours(r)) {
                const double h = ws.row_height(r).value_or(DEFAULT_ROW_HEIGHT);
                ws.set_row_height(r, std::min(MAX_ROW_HEIGHT, h + need - have));
                make_ours(r);
                break;
            }
    }
}

// ======================================================================= book

Book::Book() { intern(Style{}); }

Sheet& Book::add_sheet(const QString& title) {
    sheets_.push_back(std::make_unique<Sheet>(this, title));
    return *sheets_.back();
}

void Book::move_sheet(const QString& title, int offset) {
    int i = index_of(title);
    if (i < 0) return;
    int j = std::clamp(i + offset, 0, int(sheets_.size()) - 1);
    auto s = std::move(sheets_[size_t(i)]);
    sheets_.erase(sheets_.begin() + i);
    sheets_.insert(sheets_.begin() + j, std::move(s));
}

QStringList Book::sheet_names() const {
    QStringList out;
    for (const auto& s : sheets_) out << s->title();
    return out;
}

Sheet* Book::sheet(const QString& title) const {
    int i = index_of(title);
    return i < 0 ? nullptr : sheets_[size_t(i)].get();
}

int Book::index_of(const QString& title) const {
    for (size_t i = 0; i < sheets_.size(); ++i)
        if (sheets_[i]->title() == title) return int(i);
    return -1;
}

int Book::intern(const Style& s) {
    auto it = index_.constFind(s);
    if (it != index_.constEnd()) return *it;
    int idx = int(styles_.size());
    styles_.push_back(s);
    index_.insert(s, idx);
    return idx;
}

// ======================================================================= writing

namespace {

lxw_color_t colour_value(const QString& hex) {
    return lxw_color_t(hex.toUInt(nullptr, 16));
}

uint8_t horizontal(const QString& h) {
    if (h == "left") return LXW_ALIGN_LEFT;
    if (h == "center") return LXW_ALIGN_CENTER;
    if (h == "right") return LXW_ALIGN_RIGHT;
    if (h == "justify") return LXW_ALIGN_JUSTIFY;
    if (h == "fill") return LXW_ALIGN_FILL;
    if (h == "centerContinuous") return LXW_ALIGN_CENTER_ACROSS;
    if (h == "distributed") return LXW_ALIGN_DISTRIBUTED;
    return LXW_ALIGN_NONE;
}

uint8_t vertical(const QString& v) {
    if (v == "top") return LXW_ALIGN_VERTICAL_TOP;
    if (v == "center") return LXW_ALIGN_VERTICAL_CENTER;
    if (v == "bottom") return LXW_ALIGN_VERTICAL_BOTTOM;
    if (v == "justify") return LXW_ALIGN_VERTICAL_JUSTIFY;
    if (v == "distributed") return LXW_ALIGN_VERTICAL_DISTRIBUTED;
    return LXW_ALIGN_NONE;
}

void check(lxw_error err, const QString& what) {
    if (err != LXW_NO_ERROR)
        throw FileError(QStringLiteral("The workbook could not be written (%1): %2")
                            .arg(what, QString::fromUtf8(lxw_strerror(err))));
}

// Every text handed to the writer: no forbidden characters, within the cell limit.
QByteArray safe(const QString& text) { return fit_text(xml_clean(text), 32767).toUtf8(); }

// safe() of the cell texts (with `fit` false, xml_clean() of formula
// texts, which are never fitted), written into one buffer used again for
// every cell: a text within the limit with nothing to clean (no surrogate
// either) goes straight to UTF-8, eight printable ASCII characters at a time
// where it can, and the text is read once (checked as it is written).
class CellText {
public:
    explicit CellText(bool fit = true) : fit_(fit) {}

    const char* operator()(const QString& text) {
        const qsizetype n = text.size();
        if (fit_ && n > 32767) return slow(text);
        buf_.resize(size_t(n) * 3 + 1);
        const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
        char* w = buf_.data();
        qsizetype i = 0;
#if defined(__SSE2__)
        const __m128i below = _mm_set1_epi16(0x20), above = _mm_set1_epi16(0x7F);
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // Signed comparisons: units from 0x8000 up are negative, so below 0x20 too.
            const __m128i out = _mm_or_si128(_mm_cmplt_epi16(v, below), _mm_cmpgt_epi16(v, above));
            if (_mm_movemask_epi8(out) != 0) break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(v, v));
            w += 8;
        }
#endif
        for (; i < n; ++i) {
            const char16_t c = p[i];
            if (c < 0x80) {
                if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return slow(text);
                *w++ = char(c);
            } else if (c < 0x800) {
                *w++ = char(0xC0 | (c >> 6));
                *w++ = char(0x80 | (c & 0x3F));
            } else {
                if (c >= 0xD800 && (c < 0xE000 || c >= 0xFFFE)) return slow(text);
                *w++ = char(0xE0 | (c >> 12));
                *w++ = char(0x80 | ((c >> 6) & 0x3F));
                *w++ = char(0x80 | (c & 0x3F));
            }
        }
        *w = '\0';
        return buf_.data();
    }

private:
    const char* slow(const QString& text) {
        held_ = fit_ ? safe(text) : xml_clean(text).toUtf8();
        return held_.constData();
    }

    bool fit_;
    std::string buf_;
    QByteArray held_;
};

struct Writer {
    lxw_workbook* wb = nullptr;
    const Book& book;
    std::vector<lxw_format*> formats;
    CellText cell_text, result_text, formula_text{false};

    explicit Writer(const Book& b) : book(b), formats(size_t(b.style_count()), nullptr) {}

    lxw_format* format(int idx) {
        if (idx <= 0) return nullptr;
        lxw_format*& f = formats[size_t(idx)];
        if (f) return f;
        const Style& s = book.style(idx);
        f = workbook_add_format(wb);
        if (s.font.name != QLatin1String("Calibri")) {
            QByteArray n = s.font.name.toUtf8();
            format_set_font_name(f, n.constData());
        }
        if (s.font.size != 11 && s.font.size > 0) format_set_font_size(f, s.font.size);
        if (s.font.bold) format_set_bold(f);
        if (s.font.italic) format_set_italic(f);
        if (s.font.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
        if (!s.font.color.isEmpty()) format_set_font_color(f, colour_value(s.font.color));
        if (!s.fill.color.isEmpty()) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, colour_value(s.fill.color));
        }
        if (uint8_t h = horizontal(s.alignment.horizontal)) format_set_align(f, h);
        if (uint8_t v = vertical(s.alignment.vertical)) format_set_align(f, v);
        if (s.alignment.wrap) format_set_text_wrap(f);
        if (!s.border.color.isEmpty()) {
            format_set_border(f, LXW_BORDER_THIN);
            format_set_border_color(f, colour_value(s.border.color));
        }
        if (!s.number_format.isEmpty()) {
            QByteArray nf = s.number_format.toUtf8();
            format_set_num_format(f, nf.constData());
        }
        return f;
    }

    // A format holding only a fill, for conditional rules.
    lxw_format* fill_format(const QString& hex) {
        lxw_format* f = workbook_add_format(wb);
        if (!hex.isEmpty()) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, colour_value(hex));
        }
        return f;
    }

    void sheet(const Sheet& s) {
        QByteArray title = s.title().toUtf8();
        lxw_worksheet* ws = workbook_add_worksheet(wb, title.constData());
        if (!ws) throw FileError(QStringLiteral("The workbook could not take the sheet \"%1\".").arg(s.title()));

        for (const auto& [c, w] : s.column_widths())
            check(worksheet_set_column(ws, lxw_col_t(c - 1), lxw_col_t(c - 1), w, nullptr), s.title());
        for (const auto& [r, h] : s.row_heights()) check(worksheet_set_row(ws, lxw_row_t(r - 1), h, nullptr), s.title());

        // Merged ranges first: the cells written below then keep their own values and styles.
        for (const Range& m : s.merges())
            check(worksheet_merge_range(ws, lxw_row_t(m.first_row - 1), lxw_col_t(m.first_col - 1),
                                        lxw_row_t(m.last_row - 1), lxw_col_t(m.last_col - 1), "", nullptr),
                  s.title());

        const auto& rows = s.rows();
        for (size_t r = 0; r < rows.size(); ++r) {
            waiting::tick();
            const auto& row = rows[r];
            for (size_t c = 0; c < row.size(); ++c) {
                const CellData& d = row[c];
                lxw_row_t rr = lxw_row_t(r);
                lxw_col_t cc = lxw_col_t(c);
                lxw_format* f = format(d.style);
                lxw_error err = LXW_NO_ERROR;
                switch (d.kind) {
                case Kind::Empty:
                    if (f) err = worksheet_write_blank(ws, rr, cc, f);
                    break;
                case Kind::Number: err = worksheet_write_number(ws, rr, cc, d.number, f); break;
                case Kind::Bool: err = worksheet_write_boolean(ws, rr, cc, d.number != 0, f); break;
                case Kind::String: {
                    const char* t = cell_text(d.text);
                    err = !*t ? (f ? worksheet_write_blank(ws, rr, cc, f) : LXW_NO_ERROR)
                              : worksheet_write_string(ws, rr, cc, t, f);
                    break;
                }
                case Kind::Formula: {
                    const char* t = formula_text(d.text);
                    switch (d.result) {
                    case Result::Number: err = worksheet_write_formula_num(ws, rr, cc, t, f, d.number); break;
                    case Result::Text:
                        err = worksheet_write_formula_str(ws, rr, cc, t, f, result_text(d.result_text));
                        break;
                    case Result::None: err = worksheet_write_formula(ws, rr, cc, t, f); break;
                    }
                    break;
                }
                }
                if (err != LXW_NO_ERROR) check(err, coordinate(int(r) + 1, int(c) + 1));
            }
        }

        for (const auto& [rc, cm] : s.comments()) {
            QByteArray text = safe(cm.text);
            QByteArray author = safe(cm.author);
            lxw_comment_options opt{};
            opt.author = author.data();
            check(worksheet_write_comment_opt(ws, lxw_row_t(rc.first - 1), lxw_col_t(rc.second - 1), text.data(), &opt),
                  coordinate(rc.first, rc.second));
        }

        for (const Validation& v : s.validations()) {
            QByteArray src = xml_clean(v.source).toUtf8();
            QByteArray err = cut(xml_clean(v.error), 255).toUtf8();
            QByteArray title = cut(xml_clean(v.error_title), 32).toUtf8();
            for (const Range& r : v.ranges) {
                lxw_data_validation dv{};
                dv.validate = LXW_VALIDATION_TYPE_LIST_FORMULA;
                dv.value_formula = src.data();
                dv.ignore_blank = v.allow_blank ? LXW_VALIDATION_ON : LXW_VALIDATION_OFF;
                if (!v.error.isEmpty()) dv.error_message = err.data();
                if (!v.error_title.isEmpty()) dv.error_title = title.data();
                check(worksheet_data_validation_range(ws, lxw_row_t(r.first_row - 1), lxw_col_t(r.first_col - 1),
                                                      lxw_row_t(r.last_row - 1), lxw_col_t(r.last_col - 1), &dv),
                      range_text(r));
            }
        }

        for (const CondFormat& cf : s.conditional_formats()) {
            QByteArray formula = xml_clean(cf.formula).toUtf8();
            lxw_conditional_format c{};
            if (cf.type == CondFormat::Type::CellEqual) {
                c.type = LXW_CONDITIONAL_TYPE_CELL;
                c.criteria = LXW_CONDITIONAL_CRITERIA_EQUAL_TO;
            } else {
                c.type = LXW_CONDITIONAL_TYPE_FORMULA;
            }
            c.value_string = formula.data();
            c.format = fill_format(cf.fill);
            c.stop_if_true = cf.stop_if_true ? LXW_TRUE : LXW_FALSE;
            const Range& r = cf.range;
            check(worksheet_conditional_format_range(ws, lxw_row_t(r.first_row - 1), lxw_col_t(r.first_col - 1),
                                                     lxw_row_t(r.last_row - 1), lxw_col_t(r.last_col - 1), &c),
                  range_text(r));
        }

        for (const Chart& ch : s.charts()) write_chart(wb, ws, ch);

        if (!s.frozen().isEmpty()) {
            auto [r, c] = parse_coordinate(s.frozen());
            if (r > 0) worksheet_freeze_panes(ws, lxw_row_t(r - 1), lxw_col_t(c - 1));
        }
    }
};

}  // namespace

void write_chart(lxw_workbook* wb, lxw_worksheet* ws, const Chart& ch) {
    lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_BAR_STACKED);
    if (!chart) throw FileError(QStringLiteral("The workbook could not take a chart."));
    std::vector<QByteArray> keep;
    auto hold = [&keep](const QString& s) {
        keep.push_back(xml_clean(s).toUtf8());
        return keep.back().data();
    };
    keep.reserve(4 + ch.series.size() * 2);
    for (const ChartSeries& s : ch.series) {
        lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
        const char* sheet = hold(s.sheet);
        chart_series_set_values(series, sheet, lxw_row_t(s.values.first_row - 1), lxw_col_t(s.values.first_col - 1),
                                lxw_row_t(s.values.last_row - 1), lxw_col_t(s.values.last_col - 1));
        const char* csheet = hold(ch.categories_sheet);
        chart_series_set_categories(series, csheet, lxw_row_t(ch.categories.first_row - 1),
                                    lxw_col_t(ch.categories.first_col - 1), lxw_row_t(ch.categories.last_row - 1),
                                    lxw_col_t(ch.categories.last_col - 1));
        chart_series_set_name_range(series, sheet, lxw_row_t(s.name_row - 1), lxw_col_t(s.name_col - 1));
        if (!s.fill.isEmpty()) {
            lxw_chart_fill fill{};
            fill.color = colour_value(s.fill);
            chart_series_set_fill(series, &fill);
        }
        if (!s.line.isEmpty()) {
            lxw_chart_line line{};
            line.color = colour_value(s.line);
            chart_series_set_line(series, &line);
        }
    }
    chart_set_series_overlap(chart, int8_t(ch.overlap));
    chart_set_series_gap(chart, uint16_t(ch.gap));
    if (!ch.title.isEmpty()) chart_title_set_name(chart, hold(ch.title));
    // In a bar chart the horizontal x axis carries the values, the vertical y axis the categories.
    if (!ch.value_axis_title.isEmpty()) chart_axis_set_name(chart->x_axis, hold(ch.value_axis_title));
    if (ch.categories_reversed) chart_axis_set_reverse(chart->y_axis);
    lxw_chart_options opt{};
    opt.x_scale = ch.width_cm / 2.54 * 96.0 / 480.0;
    opt.y_scale = ch.height_cm / 2.54 * 96.0 / 288.0;
    check(worksheet_insert_chart_opt(ws, lxw_row_t(ch.anchor_row - 1), lxw_col_t(ch.anchor_col - 1), chart, &opt),
          QStringLiteral("chart"));
}


namespace {

// libxlsxwriter reports its failures on the standard error stream as well as
// in its return codes; the failure reaches the user in the message thrown
// instead.  A thread in one of its calls is quiet: while any such call runs,
// the C library's stream is a filter that drops what a quiet thread writes
// and passes all else on to descriptor 2 unchanged; when the last call ends,
// the process's own stream is put back.  The filter answers descriptor 2 to
// those who ask (GLib's log writer, for one, drops its messages on a stream
// without a descriptor), so a thread outside the calls that writes meanwhile
// is heard as before.  No descriptor is redirected or kept aside, so any
// program started meanwhile (the PDF reader) keeps its standard error stream.
thread_local int quiet_calls = 0;

ssize_t pass_on(void*, const char* buf, size_t size) {
    if (quiet_calls > 0) return ssize_t(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDERR_FILENO, buf + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done ? ssize_t(done) : -1;
        done += size_t(n);
    }
    return ssize_t(done);
}

// The one filter of the process, made at its first use and never closed: a
// thread that took `stderr` while a call ran may still write to it later.
FILE* stderr_filter() {
    static FILE* const filter = [] {
        cookie_io_functions_t io{};
        io.write = pass_on;
        FILE* f = ::fopencookie(nullptr, "w", io);
        if (!f) return f;
        std::setvbuf(f, nullptr, _IONBF, 0);
#if defined(__GLIBC__)
        f->_fileno = STDERR_FILENO;   // what it writes goes there
#endif
        return f;
    }();
    return filter;
}

class QuietStderr {
public:
    QuietStderr() {
        {
            std::lock_guard lock(mutex_);
            if (users_++ == 0) {
                if (FILE* filter = stderr_filter()) {
                    std::fflush(stderr);
                    real_ = stderr;
                    stderr = filter;
                }
            }
        }
        ++quiet_calls;
    }
    ~QuietStderr() {
        --quiet_calls;
        std::lock_guard lock(mutex_);
        if (--users_ == 0 && real_) {
            if (stderr == stderr_filter()) stderr = real_;
            real_ = nullptr;
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    static inline std::mutex mutex_;
    static inline int users_ = 0;           // calls running, on every thread
    static inline FILE* real_ = nullptr;    // the stream the filter stands in for
};

// The writer's failures that come from the file system: their message is
// the system's reason when one was recorded.
bool file_failure(lxw_error err) {
    switch (err) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return true;
    default:
        return false;
    }
}

// Whether one XML part, fed piece by piece, is whole: it ends (but for
// blanks) with the closing tag of its root element, the first element after
// the declaration, or is that element alone, closed in itself.  Only the
// head (up to the root's name) and the last bytes are kept.
class PartEnd {
public:
    void feed(const char* p, size_t n) {
        if (n == 0) return;
        size_ += n;
        if (!root_known_) {
            head_.append(p, n);
            find_root(false);
        } else if (!more_tags_ && std::memchr(p, '<', n)) {
            more_tags_ = true;
        }
        keep_tail(std::string_view(p, n));
    }

    bool whole() {
        if (!root_known_) find_root(true);
        if (root_.empty()) return false;
        const std::string close = "</" + root_ + ">";
        const std::string_view body(tail_);
        const bool closed = body.size() >= close.size() && body.substr(body.size() - close.size()) == close;
        const bool self_closed = body.size() >= 2 && body.substr(body.size() - 2) == "/>" && !more_tags_;
        return closed || self_closed;
    }

    unsigned long long size() const { return size_; }

private:
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // The root element: the first "<" not opening a declaration, a comment
    // or a processing instruction; known once its name has ended within the
    // head read so far (or, at the end, whatever the head holds).
    void find_root(bool at_end) {
        size_t at = 0;
        while ((at = head_.find('<', at)) != std::string::npos && at + 1 < head_.size() &&
               (head_[at + 1] == '?' || head_[at + 1] == '!'))
            ++at;
        if (at == std::string::npos) {
            if (at_end) root_known_ = true;   // no element at all: root_ stays empty
            return;
        }
        const size_t name_end = head_.find_first_of(" \t\r\n/>", at + 1);
        if (name_end == std::string::npos && !at_end) return;   // the name may go on in the next piece
        // A "<" last in the whole part names nothing; a name running to the end is no element either.
        root_ = head_.substr(at + 1, name_end == std::string::npos ? 0 : name_end - at - 1);
        more_tags_ = head_.find('<', at + 1) != std::string::npos;
        root_known_ = true;
        head_.clear();
        head_.shrink_to_fit();
    }

    // tail_ holds the last bytes up to the last one that is not blank;
    // gap_ the blanks after it (as many as could matter).
    void keep_tail(std::string_view piece) {
        size_t last = piece.size();
        while (last > 0 && blank(piece[last - 1])) --last;
        if (last == 0) {
            gap_.append(piece);
        } else {
            // Only the last TAIL bytes can stay: a longer piece replaces what was kept.
            const size_t from = last > TAIL ? last - TAIL : 0;
            if (from > 0) tail_.clear();
            else tail_ += gap_;
            tail_.append(piece.data() + from, last - from);
            gap_.assign(piece.data() + last, piece.size() - last);
            if (tail_.size() > TAIL) tail_.erase(0, tail_.size() - TAIL);
        }
        if (gap_.size() > TAIL) gap_.erase(0, gap_.size() - TAIL);
    }

    static constexpr size_t TAIL = 4096;   // far longer than any closing tag of the root
    std::string head_, root_, tail_, gap_;
    bool root_known_ = false;
    bool more_tags_ = false;   // a "<" after the root's own
    unsigned long long size_ = 0;
};

// Feeds the part at `index` to `end`, as libzip reads it (inflated and
// checked against its check sum); false when it cannot be read in full.
bool read_part(zip_t* za, zip_uint64_t index, const zip_stat_t& st, PartEnd& end) {
    zip_file_t* f = zip_fopen_index(za, index, 0);
    if (!f) return false;
    std::vector<char> piece(1 << 16);
    bool ok = true;
    for (zip_int64_t got; (got = zip_fread(f, piece.data(), piece.size())) != 0;) {
        if (got < 0) {
            ok = false;
            break;
        }
        end.feed(piece.data(), size_t(got));
    }
    zip_fclose(f);
    return ok && end.size() == st.size;
}

}  // namespace

bool parts_whole(const QByteArray& file) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(file.constData(), zip_uint64_t(file.size()), 0, &err);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
    zip_error_fini(&err);
    if (!za) {
        if (src) zip_source_free(src);
        return false;
    }
    bool whole = true;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n && whole; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) < 0 || !(st.valid & ZIP_STAT_SIZE) || !st.name) {
            whole = false;
            break;
        }
        const std::string_view name(st.name);
        const auto ends = [&](std::string_view tail) {
            return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
        };
        if (!ends(".xml") && !ends(".rels")) continue;
        PartEnd end;
        whole = read_part(za, zip_uint64_t(i), st, end) && end.whole();
    }
    zip_close(za);   // read only: frees the source
    return whole;
}

namespace {

// The reason the file system gives for refusing to store `bytes` more in
// `folder` now; 0 when it takes them.
int refusal(const QString& folder, qint64 bytes) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/probe"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    static const std::string block(1 << 16, '\0');
    int reason = 0;
    for (qint64 left = bytes; left > 0 && reason == 0;) {
        const ssize_t n = ::write(fd, block.data(), size_t(std::min<qint64>(left, qint64(block.size()))));
        if (n < 0) reason = errno;
        else left -= n;
    }
    if (reason == 0 && ::fsync(fd) != 0) reason = errno;
    ::close(fd);
    ::unlink(path.constData());
    return reason;
}

}  // namespace

namespace {

using files::Fd;
using files::platform_reason;

constexpr int FOLDER_OPEN = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the folder open at `fd` but "." and "..".
std::vector<std::string> entries(int fd) {
    std::vector<std::string> out;
    const int list = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0) return out;
    DIR* d = ::fdopendir(list);
    if (!d) {
        ::close(list);
        return out;
    }
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
    ::closedir(d);
    return out;
}

bool remove_folder_at(int parent, const char* name, int fd, int depth);

// Empties the folder open at `fd`.  Every entry goes relative to it: a link
// is removed itself, never what it points to, and a subfolder is opened
// without following a link and emptied the same way, so nothing outside the
// folder is reached whatever is renamed or swapped meanwhile.
bool clear_folder(int fd, int depth) {
    if (depth > 32) return false;
    bool all = true;
    for (const std::string& name : entries(fd)) {
        if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) {
            all = false;
            continue;
        }
        const Fd sub(::openat(fd, name.c_str(), FOLDER_OPEN));
        if (!sub.valid() || !remove_folder_at(fd, name.c_str(), sub.get(), depth + 1)) all = false;
    }
    return all;
}

// Removes the folder open at `fd`, named `name` in the folder open at
// `parent`: its contents through `fd`, then its name, only while that name
// still stands for the same folder.
bool remove_folder_at(int parent, const char* name, int fd, int depth) {
    struct stat held {}, now {};
    if (::fstat(fd, &held) != 0 || !clear_folder(fd, depth)) return false;
    if (::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != held.st_dev ||
        now.st_ino != held.st_ino)
        return false;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// The folder workbooks are made in: TMPDIR when it is an absolute path (one
// that names no folder fails the export, named), else the system's
// temporary folder.  An unset, empty or relative TMPDIR never makes the
// current folder (or "/") stand in for it.
QString temp_folder() {
    const QString set = qEnvironmentVariable("TMPDIR");
    return QDir::isAbsolutePath(set) ? QDir::cleanPath(set) : QStringLiteral("/tmp");
}

// A new folder of the user's own (FOLDER_PREFIX, the process id, a dash and
// six random characters) in `parent`, held open from its making to its
// removal, which goes through that descriptor.
class WorkFolder {
public:
    explicit WorkFolder(const QString& parent) {
        parent_ = Fd(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent_.valid()) fail(parent, errno);
        static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int tries = 0;; ++tries) {
            name_ = std::string(FOLDER_PREFIX) + std::to_string(long(::getpid())) + '-';
            for (int i = 0; i < 6; ++i) name_ += letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)];
            if (::mkdirat(parent_.get(), name_.c_str(), 0700) == 0) break;
            if (errno != EEXIST || tries == 100) fail(parent, errno);
        }
        fd_ = Fd(::openat(parent_.get(), name_.c_str(), FOLDER_OPEN));
        struct stat st {};
        if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) fail(parent, errno);
        if (st.st_uid != ::geteuid()) fail(parent, EPERM);
        path_ = QDir(parent).filePath(QFile::decodeName(QByteArray::fromStdString(name_)));
    }
    ~WorkFolder() { remove_folder_at(parent_.get(), name_.c_str(), fd_.get(), 0); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const QString& path() const { return path_; }
    QString file_path(const QString& name) const { return path_ + QLatin1Char('/') + name; }

private:
    // Names the folder tried and TMPDIR, which chose it or was passed over.
    [[noreturn]] static void fail(const QString& parent, int err) {
        const QString tmpdir = !qEnvironmentVariableIsSet("TMPDIR")  ? QStringLiteral("TMPDIR is not set")
                               : qEnvironmentVariableIsEmpty("TMPDIR") ? QStringLiteral("TMPDIR is empty")
                                                                        : QStringLiteral("TMPDIR is \"%1\"")
                                                                              .arg(qEnvironmentVariable("TMPDIR"));
        throw FileError(QStringLiteral("No temporary folder for the workbook in \"%1\" (%2): %3")
                            .arg(parent, tmpdir, platform_reason(err)));
    }

    Fd parent_;
    Fd fd_;
    std::string name_;
    QString path_;
};

}  // namespace

int remove_left_folders(const QString& temp) {
    if (temp.isEmpty()) return 0;
    const Fd parent(::open(QFile::encodeName(temp).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return 0;
    const std::string_view prefix(FOLDER_PREFIX);
    const long self = long(::getpid());
    int removed = 0;
    for (const std::string& name : entries(parent.get())) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const size_t dash = rest.find('-');
        bool gone = false;
        bool by_age = false;
        if (dash != std::string_view::npos && dash > 0 && rest.size() - dash - 1 == 6) {
            bool ok = false;
            const long pid = QByteArray(rest.data(), qsizetype(dash)).toLong(&ok);
            if (!ok || pid <= 0 || pid == self) continue;
            // Alive, or another user's to ask about: kept.
            gone = ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        } else if (rest.size() == 6 && dash == std::string_view::npos) {
            gone = by_age = true;
        }
        if (!gone) continue;
        // Looked at and removed through one descriptor, opened without
        // following a link: what is checked is what goes.
        const Fd fd(::openat(parent.get(), name.c_str(), FOLDER_OPEN));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        if (by_age && ::time(nullptr) - st.st_mtime <= 24 * 3600) continue;
        if (remove_folder_at(parent.get(), name.c_str(), fd.get(), 0)) ++removed;
    }
    return removed;
}

QByteArray Book::save() const {
    // A folder left by an export that was killed goes at the first save of a process.
    static std::once_flag tidied;
    const QString temp = temp_folder();
    std::call_once(tidied, [&] { remove_left_folders(temp); });
    const WorkFolder dir(temp);
    const QString path = dir.file_path(QStringLiteral("book.xlsx"));
    QByteArray path8 = QFile::encodeName(path);
    QByteArray tmp8 = QFile::encodeName(dir.path());

    lxw_workbook_options opts{};
    opts.constant_memory = LXW_FALSE;
    opts.tmpdir = tmp8.data();
    opts.use_zip64 = LXW_FALSE;
    Writer w(*this);
    {
        QuietStderr quiet;
        w.wb = workbook_new_opt(path8.constData(), &opts);
    }
    if (!w.wb) throw FileError(QStringLiteral("The workbook writer could not start."));
    try {
        for (const auto& s : sheets_) w.sheet(*s);
    } catch (...) {
        QuietStderr quiet;
        workbook_close(w.wb);   // frees the writer; the folder goes with `dir`
        throw;
    }
    // libxlsxwriter always asks for a full calculation on load (fullCalcOnLoad="1").
    lxw_error err;
    int sys = 0;
    // Writing and packing the parts is one long call: the progress dialog
    // keeps painting meanwhile (the call touches only this workbook).
    waiting::run([&] {
        QuietStderr quiet;
        errno = 0;
        err = workbook_close(w.wb);
        sys = errno;
    });
    if (err != LXW_NO_ERROR && file_failure(err)) {
        // The system's reason, not the writer's code ("Zip generic error
        // ZIP_ERRNO ..."): the one it left in errno, else the one the file
        // system gives now.
        const int reason = sys ? sys : refusal(dir.path(), 4 << 20);
        if (reason)
            throw FileError(QStringLiteral("The workbook could not be written (saving): %1.")
                                .arg(QString::fromLocal8Bit(std::strerror(reason))));
    }
    check(err, QStringLiteral("saving"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("The written workbook could not be read back: %1").arg(f.errorString()));
    // Read in one piece: the size is known.
    QByteArray bytes(qsizetype(f.size()), Qt::Uninitialized);
    if (f.read(bytes.data(), bytes.size()) != bytes.size())
        throw FileError(QStringLiteral("The written workbook could not be read back: %1").arg(f.errorString()));
    bool whole = false;
    waiting::run([&] { whole = parts_whole(bytes); });   // every part read through: a while for a large book
    if (!whole) {
        const int reason = refusal(dir.path(), 4 << 20);
        throw FileError(QStringLiteral("The workbook could not be written (saving): %1.")
                            .arg(reason ? QString::fromLocal8Bit(std::strerror(reason))
                                        : QStringLiteral("the file was cut short")));
    }
    return bytes;
}

}  // namespace hzn::xlsx
