// The report's table writer, cell shading and cell formats.
#include "core/errors.h"
#include "core/json_text.h"
#include "core/numbers.h"
#include "core/waiting.h"
#include "hzn/brand.h"
#include "hzn/exports_docx.h"
#include "hzn/exports_format.h"
#include "hzn/xlsx_book.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace hzn::exports::dx {

namespace {

const QString WHITE = QStringLiteral("FFFFFF");

void head_runs(Cell& cell, double size) {
    for (docx_doc::Paragraph& p : cell.paragraphs)
        for (docx_doc::Run& r : p.runs) {
            r.bold = true;
            r.size = size;
            r.color = WHITE;
        }
}

QString str(const json& fm, const char* key) {
    auto it = fm.find(key);
    if (it == fm.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QString cell_text(const json& v) { return jsonio::value_text(v); }

void shade(Cell& cell, const QString& hex_color) {
    QString digits = hex_color;
    while (digits.startsWith(QLatin1Char('#'))) digits.remove(0, 1);
    // Only six hexadecimal digits make a fill; the case is kept as given.
    if (xlsx::hex_colour(digits).isEmpty()) return;
    cell.fill = digits;
}

void _docx_format(Cell& cell, const json& fm, const Shade& shade_fn) {
    if (!fm.is_object() || fm.empty()) return;
    if (format_colour(fm, "fill")) shade_fn(cell, str(fm, "fill"));
    const std::optional<QString> halign = format_halign(fm);
    const bool bold = format_flag(fm, "bold"), italic = format_flag(fm, "italic"),
               underline = format_flag(fm, "underline");
    const std::optional<QString> font = format_font(fm);
    const std::optional<double> size = format_size(fm);
    const std::optional<QString> color = format_colour(fm, "color");
    for (docx_doc::Paragraph& p : cell.paragraphs) {
        if (halign) p.align = *halign == QLatin1String("justify") ? QStringLiteral("both") : *halign;
        for (docx_doc::Run& r : p.runs) {
            if (bold) r.bold = true;
            if (italic) r.italic = true;
            if (underline) r.underline = true;
            if (font) r.font = *font;
            if (size) r.size = *size;
            if (color) r.color = *color;
        }
    }
}

Table& table(Document& doc, const QStringList& columns, const std::vector<json>& records, const TableOptions& o) {
    const int n = int(columns.size());
    const bool banded = !o.bands.isEmpty();
    const int h = banded ? 2 : 1;
    if (banded && o.bands.size() > n) throw std::out_of_range("more band labels than columns");
    if (!o.headings.isEmpty() && o.headings.size() < n) throw std::out_of_range("fewer headings than columns");
    if (int(o.widths.size()) > n) throw std::out_of_range("more widths than columns");
    Table& t = doc.add_table(h, n, QStringLiteral("TableGrid"));
    // Columns without a width given share the text width by their contents;
    // the widths given are shares that give way to words that need more.
    t.fit = true;
    t.keep_words = true;
    t.header_rows = h;
    const QString green = QString::fromLatin1(brand::GREEN);

    // Band row: runs of equal labels become one cell.
    if (banded) {
        for (int i = 0; i < o.bands.size();) {
            int j = i;
            while (j + 1 < o.bands.size() && o.bands[j + 1] == o.bands[i]) ++j;
            Cell& c = t.cell(0, i);
            c.set_text(o.bands[i]);
            t.merge_across(0, i, j);
            shade(c, green);
            for (docx_doc::Paragraph& p : c.paragraphs) p.align = QStringLiteral("center");
            head_runs(c, o.size);
            i = j + 1;
        }
    }
    // Header row.
    for (int i = 0; i < n; ++i) {
        Cell& c = t.cell(h - 1, i);
        c.set_text(o.headings.isEmpty() ? columns[i] : o.headings[i]);
        shade(c, green);
        head_runs(c, o.size);
    }
    // Data rows.  The record keys are made once for the table.
    // A record is walked once: each of its keys names the columns it fills
    // (its text) or formats ("_f_" + the column key).
    std::unordered_map<std::string, std::vector<int>> text_of, format_of;
    for (int i = 0; i < n; ++i) {
        const std::string k = columns[i].toStdString();
        text_of[k].push_back(i);
        format_of["_f_" + k].push_back(i);
    }
    std::vector<std::pair<int, const json*>> formats;
    std::vector<std::pair<int, std::string>> colour_keys;   // column, record key
    for (const auto& [col, colour_key] : o.color_cols) {
        const int i = int(columns.indexOf(col));
        if (i >= 0) colour_keys.emplace_back(i, colour_key.toStdString());
    }
    t.rows.reserve(t.rows.size() + records.size());
    for (const json& rec : records) {
        waiting::tick();   // a long table: the progress dialog keeps painting
        docx_doc::Row& row = t.add_row();
        formats.clear();
        for (const auto& item : rec.items()) {
            if (auto t_it = text_of.find(item.key()); t_it != text_of.end()) {
                const QString text = xlsx::xml_clean(cell_text(item.value()));
                for (int i : t_it->second) {
                    Cell& c = row.cells[size_t(i)];
                    c.set_text(text);
                    for (docx_doc::Run& r : c.paragraphs.front().runs) r.size = o.size;
                }
            }
            if (auto f_it = format_of.find(item.key()); f_it != format_of.end()) {
                const json& fm = item.value();
                if (fm.is_object() && !fm.empty())
                    for (int i : f_it->second) formats.emplace_back(i, &fm);
            }
        }
        for (const auto& [i, colour_key] : colour_keys) {
            auto it = rec.find(colour_key);
            if (it != rec.end() && it->is_string()) shade(row.cells[size_t(i)], QString::fromStdString(it->get<std::string>()));
        }
        std::sort(formats.begin(), formats.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [i, fm] : formats) _docx_format(row.cells[size_t(i)], *fm, shade);
    }
    // Widths, every row.
    if (!o.widths.empty())
        for (docx_doc::Row& row : t.rows)
            for (size_t i = 0; i < o.widths.size(); ++i) row.cells.at(i).width = o.widths[i];
    // Merges down, over the data rows.
    for (const tables::MergeSpan& m : o.merges) {
        if (m.count <= 1) continue;
        const int top = m.row + h, last = m.row + h + m.count - 1;
        if (m.row < 0 || m.column < 0 || m.column >= n || last >= int(t.rows.size()))
            throw std::out_of_range("a merge reaches outside the table");
        for (int r = top + 1; r <= last; ++r) t.cell(r, m.column).set_text(QString());
        t.merge_down(m.column, top, last);
        Cell& c = t.cell(top, m.column);
        while (c.paragraphs.size() > 1 && c.paragraphs.back().text().isEmpty()) c.paragraphs.pop_back();
    }
    // A table too narrow for its words at its size narrows its cell
    // margins, and when that is not enough steps down half a point at a
    // time, every run of the table's size together, to no less than
    // SMALLEST_SIZE, where it keeps the narrow margins.
    for (double size = o.size;;) {
        if (t.words_fit(doc.normal_size)) break;
        t.margin = Table::NARROW;
        if (t.words_fit(doc.normal_size) || size <= SMALLEST_SIZE) break;
        t.margin = Table::MARGIN;
        const double next = std::max(SMALLEST_SIZE, size - 0.5);
        for (docx_doc::Row& row : t.rows)
            for (Cell& c : row.cells)
                for (docx_doc::Paragraph& p : c.paragraphs)
                    for (docx_doc::Run& r : p.runs)
                        if (r.size && std::abs(*r.size - size) < 1e-9) r.size = next;
        size = next;
    }
    return t;
}

}  // namespace hzn::exports::dx
