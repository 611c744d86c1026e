// The risk matrix sheet (tables and the live grid), the worksheet sheets
// with their risk lookups, pick-lists, merges and level fills, the cell
// formats of the study carried onto workbook cells, and the live summary.
#include "hzn/exports_xlsx.h"
#include "hzn/exports_format.h"

#include "core/json_text.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/waiting.h"
#include "hzn/columns.h"
#include "hzn/formatting.h"
#include "hzn/risk.h"
#include "hzn/tables.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace hzn::exports::xl {

namespace {

json qs(const QString& s) { return s.toStdString(); }
json opt_num(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

// The cell's style is read, changed and put back rather than built afresh, so whatever else the
// style already holds stays. The Cell argument is a handle on the sheet's cell, which is why it
// can be passed by value.
void value_cell(Cell c, const json& v) {
    c.set_value(v);
    xlsx::Style s = c.style();
    s.alignment = WRAP;
    s.border = BORDER;
    c.set_style(s);
}

xlsx::Font sized(double size, bool bold, bool italic = false) {
    xlsx::Font f;
    f.size = size;
    f.bold = bold;
    f.italic = italic;
    return f;
}

}  // namespace

// ======================================================================= risk matrix sheet

void _cf_levels(Sheet& ws, const QString& rng, const model::RiskMatrix& m) {
    // A first row of 0 is how an unreadable range shows up here. A range that ends before it
    // starts is dropped too, so an empty table gets no rules.
    xlsx::Range range = xlsx::parse_range(rng);
    if (range.first_row == 0 || range.last_row < range.first_row || range.last_col < range.first_col) return;
    // Each level with a usable colour adds one rule that compares the cell with the quoted level
    // code. A quote inside a code is doubled, as formula text needs: A"1 becomes "A""1". Levels
    // without a colour add nothing and their cells keep their plain look.
    for (const auto& lv : m.levels) {
        std::optional<xlsx::Fill> f = _fill(lv->color);
        if (!f) continue;
        QString code = lv->code;
        code.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        xlsx::CondFormat cf;
        cf.range = range;
        cf.type = xlsx::CondFormat::Type::CellEqual;
        cf.formula = QStringLiteral("\"") + code + QStringLiteral("\"");
        cf.fill = f->color;
        ws.add_conditional_format(std::move(cf));
    }
}

// Builds the sheet from top to bottom, each block placed by the row counts of those above it. With
// 5 severities, 5 likelihoods and 4 levels, the severities fill rows 8 to 12, the likelihoods 16
// to 20, the levels 24 to 27 and the grid 32 to 36. The returned references repeat this
// arithmetic, so a block that moves or grows must change both. The worksheet sheets need the
// result, so this runs before them.
MatrixRefs _matrix_sheet(Book& wb, const model::RiskMatrix& m) {
    Sheet& ws = wb.add_sheet(MATRIX_SHEET);
    const QString qn = _q(MATRIX_SHEET);
    const bool lookup = m.method == QLatin1String("lookup");

    // Heading block
    ws.cell(1, 1).set_value(m.name).set_font(sized(13, true));
    QString source = QStringLiteral("Source: ") + (m.source.isEmpty() ? QStringLiteral("not stated") : m.source);
    if (m.is_example) source += QStringLiteral("   (EXAMPLE matrix: not a company standard)");
    ws.cell(2, 1).set_value(source);
    ws.cell(3, 1).set_value(QStringLiteral("Method: ") + model::label_of(model::MATRIX_METHOD_LABEL, m.method, m.method));
    ws.cell(4, 1)
        .set_value(QStringLiteral(
            "Worksheet risk (R) cells look up the grid below. Change the matrix here and every worksheet updates."))
        .set_font(sized(11, false, true));

    // These are copies of the pointer lists, so sorting them leaves the order in the study alone.
    // The sorts are stable: levels with equal ranks keep their order.
    std::vector<model::Ptr<model::SeverityLevel>> sevs(m.severities.begin(), m.severities.end());
    std::vector<model::Ptr<model::LikelihoodLevel>> liks(m.likelihoods.begin(), m.likelihoods.end());
    std::stable_sort(sevs.begin(), sevs.end(), [](const auto& a, const auto& b) { return a->rank < b->rank; });
    std::stable_sort(liks.begin(), liks.end(), [](const auto& a, const auto& b) { return a->rank < b->rank; });
    const int nS = int(sevs.size()), nL = int(liks.size()), nV = int(m.levels.size()), nC = int(m.categories.size());

    // Severity table
    ws.cell(6, 1).set_value("Severity").set_font(BOLD);
    {
        QStringList heads = {"Rank", "Label", "Score"};
        heads << m.categories << "LOPA target (TMEL) /yr";
        _head(ws, 7, heads);
    }
    for (int k = 0; k < nS; ++k) {
        const auto& s = *sevs[size_t(k)];
        int r = 8 + k;
        int c = 1;
        // Rank must stay in column 1 and score in column 3, because the ranges built further down
        // address them by number. The category columns vary in count and therefore come after the
        // score.
        value_cell(ws.cell(r, c++), s.rank);
        value_cell(ws.cell(r, c++), qs(s.label));
        value_cell(ws.cell(r, c++), risk::sev_score(m, s.rank));
        for (const QString& cat : m.categories) {
            auto it = s.descriptions.find(cat);
            // A category without a description for this severity still gets a bordered, empty
            // cell, so the table has no holes.
            value_cell(ws.cell(r, c++), qs(it == s.descriptions.end() ? QString() : it->second));
        }
        value_cell(ws.cell(r, c++), opt_num(s.tmel_per_yr));
    }

    // Likelihood table
    const int lik_title = 9 + nS, lik_first = 11 + nS;
    ws.cell(lik_title, 1).set_value("Likelihood").set_font(BOLD);
    _head(ws, lik_title + 1,
          QStringList{"Rank", "Label", "Score", "Frequency above /yr", "Frequency up to /yr", "Description"});
    for (int k = 0; k < nL; ++k) {
        const auto& l = *liks[size_t(k)];
        int r = lik_first + k;
        value_cell(ws.cell(r, 1), l.rank);
        value_cell(ws.cell(r, 2), qs(l.label));
        value_cell(ws.cell(r, 3), risk::lik_score(m, l.rank));
        value_cell(ws.cell(r, 4), opt_num(l.freq_min_per_yr));
        value_cell(ws.cell(r, 5), opt_num(l.freq_max_per_yr));
        value_cell(ws.cell(r, 6), qs(l.description));
    }

    // Risk level table
    const int lev_title = 12 + nS + nL, lev_first = 14 + nS + nL;
    ws.cell(lev_title, 1).set_value("Risk levels").set_font(BOLD);
    _head(ws, lev_title + 1,
          QStringList{"Code", "Label", "Min score", "Max score", "Needs recommendation", "Required action"});
    // The lowest and highest scores that the rank pairs can reach stand in for level bounds left
    // open. With scores of 1 to 5 on both axes and the product method they are 1 and 25. A lookup
    // matrix has no scores to compare, so both stay 0 and go unused there.
    double dmin = 0, dmax = 0;
    if (!lookup && nS > 0 && nL > 0) {
        bool first = true;
        for (const auto& s : sevs)
            for (const auto& l : liks) {
                double v = risk::score(m, s->rank, l->rank);
                if (first || v < dmin) dmin = v;
                if (first || v > dmax) dmax = v;
                first = false;
            }
    }
    std::vector<model::Ptr<model::RiskLevel>> levels(m.levels.begin(), m.levels.end());
    // The grid formula finds a level with an approximate MATCH, which needs the minimum scores in
    // ascending order. An open minimum sorts as dmin, the same number that is written to its cell.
    // Lookup matrices keep the study's order.
    if (!lookup)
        std::stable_sort(levels.begin(), levels.end(), [dmin](const auto& a, const auto& b) {
            return a->min_score.value_or(dmin) < b->min_score.value_or(dmin);
        });
    for (int k = 0; k < nV; ++k) {
        const auto& lv = *levels[size_t(k)];
        int r = lev_first + k;
        Cell code = ws.cell(r, 1);
        value_cell(code, qs(lv.code));
        if (auto f = _fill(lv.color)) code.set_fill(*f);
        value_cell(ws.cell(r, 2), qs(lv.label));
        // An open bound is written as a number because the grid formula compares against it. A
        // blank maximum would count as 0 there, and positive scores would then fail the test and
        // show "?". Lookup matrices leave open bounds blank.
        value_cell(ws.cell(r, 3), lv.min_score ? json(*lv.min_score) : lookup ? json(nullptr) : json(dmin));
        value_cell(ws.cell(r, 4), lv.max_score ? json(*lv.max_score) : lookup ? json(nullptr) : json(dmax));
        value_cell(ws.cell(r, 5), lv.requires_recommendation ? "Yes" : "");
        value_cell(ws.cell(r, 6), qs(lv.action));
    }

    // Matrix block
    const int mat_title = 15 + nS + nL + nV, label_row = mat_title + 1, rank_row = mat_title + 2,
              grid_first = mat_title + 3;
    ws.cell(mat_title, 1).set_value("Matrix").set_font(BOLD);
    // Two heading rows stand over the grid: labels for the reader, then ranks. The rank row is the
    // one that the formulas match against, so it holds bare numbers.
    for (int j = 0; j < nL; ++j) {
        ws.cell(label_row, 2 + j).set_value(liks[size_t(j)]->label).set_alignment({QStringLiteral("center"), QString(), true});
        Cell c = ws.cell(rank_row, 2 + j);
        c.set_value(liks[size_t(j)]->rank);
        xlsx::Style s = c.style();
        s.fill = HEAD_FILL;
        s.font = HEAD_FONT;
        s.border = BORDER;
        s.alignment = {QStringLiteral("center"), QString(), false};
        c.set_style(s);
    }
    ws.cell(rank_row, 1).set_value(QStringLiteral("Severity ↓  Likelihood →"));

    MatrixRefs ref;
    // Only the address is kept, so the matrix must outlive the returned references.
    ref.matrix = &m;
    ref.has_severities = nS > 0;
    ref.has_likelihoods = nL > 0;
    // A score grid needs levels to find; a lookup grid holds its codes as values.
    ref.has_grid = nS > 0 && nL > 0 && (lookup || nV > 0);
    // With no severities this lies one row above grid_first and the ranges below run backwards.
    // The has_ flags tell users of the references whether a range can be used, so they must be
    // tested first.
    const int grid_last = grid_first + nS - 1;
    // The grid proper starts in column 2, since column 1 holds the severity ranks. With 5
    // likelihoods it spans columns B to F, and the severity labels in column G stay outside it.
    ref.grid = qn + '!' + _abs(2, grid_first) + ':' + _abs(nL + 1, grid_last);
    ref.grid_sev = qn + '!' + _abs(1, grid_first) + ':' + _abs(1, grid_last);
    ref.grid_lik = qn + '!' + _abs(2, rank_row) + ':' + _abs(nL + 1, rank_row);
    // These two point at the rank columns of the tables, not at the grid's headings. They feed the
    // worksheets' pick-lists and the exact matches in the grid formulas.
    ref.sev_ranks = qn + '!' + _abs(1, 8) + ':' + _abs(1, 7 + nS);
    ref.lik_ranks = qn + '!' + _abs(1, lik_first) + ':' + _abs(1, lik_first + nL - 1);

    const QString sev_scores = qn + '!' + _abs(3, 8) + ':' + _abs(3, 7 + nS);
    const QString lik_scores = qn + '!' + _abs(3, lik_first) + ':' + _abs(3, lik_first + nL - 1);
    // The level ranges carry no sheet name because the grid formulas that use them are on this
    // same sheet.
    const QString codes = _abs(1, lev_first) + ':' + _abs(1, lev_first + nV - 1);
    const QString min_scores = _abs(3, lev_first) + ':' + _abs(3, lev_first + nV - 1);
    const QString max_scores = _abs(4, lev_first) + ':' + _abs(4, lev_first + nV - 1);
    const QString op = m.method == QLatin1String("product") ? QStringLiteral("*") : QStringLiteral("+");

    // The grid runs from the highest severity at the top to the lowest, the reverse of the
    // severity table. The formulas find both by exact match, so the differing order does no harm.
    std::vector<model::Ptr<model::SeverityLevel>> down = sevs;
    std::stable_sort(down.begin(), down.end(), [](const auto& a, const auto& b) { return a->rank > b->rank; });
    xlsx::Font grid_font = BOLD;
    for (int i = 0; i < nS; ++i) {
        const auto& s = *down[size_t(i)];
        const int r = grid_first + i;
        Cell a = ws.cell(r, 1);
        a.set_value(s.rank);
        xlsx::Style hs = a.style();
        hs.fill = HEAD_FILL;
        hs.font = HEAD_FONT;
        hs.border = BORDER;
        hs.alignment = {QStringLiteral("center"), QString(), false};
        a.set_style(hs);
        ws.cell(r, nL + 2).set_value(s.label);
        for (int j = 0; j < nL; ++j) {
            Cell c = ws.cell(r, 2 + j);
            if (lookup) {
                // A lookup grid holds the code as a plain value, keyed by the severity and
                // likelihood ranks. A pair that the matrix does not define gets an empty text.
                auto it = m.cells.find(risk::cell_key(s.rank, liks[size_t(j)]->rank));
                c.set_value(it == m.cells.end() ? QString() : it->second);
            } else if (ref.has_grid) {
                const QString col = xlsx::column_letter(2 + j);
                // Finds the scores of this row's severity and this column's likelihood through
                // their ranks, then joins them with the method's operator. The row is free and
                // column A fixed for the severity, the other way round for the likelihood, so the
                // formula still fits when copied across the grid.
                const QString score = QStringLiteral("(INDEX(%1,MATCH($A%2,%3,0))%4INDEX(%5,MATCH(%6$%7,%8,0)))")
                                          .arg(sev_scores, QString::number(r), ref.sev_ranks, op, lik_scores, col,
                                               QString::number(rank_row), ref.lik_ranks);
                // Takes the last level whose minimum is not above the score, then checks the score
                // against that level's maximum. With minimums 1, 5, 10, 17 and maximums 4, 9, 16,
                // 25, a score of 12 lands on the third level. A score of 9.5 falls in the gap
                // after 9 and gives "?", and one below 1 makes MATCH fail, which IFERROR also
                // turns into "?".
                const QString f = QStringLiteral("=IFERROR(IF(%1<=INDEX(%2,MATCH(%1,%3,1)),INDEX(%4,MATCH(%1,%3,1)),\"?\"),\"?\")")
                                      .arg(score, max_scores, min_scores, codes);
                // The stored result is worked out here, next to the formula, with the same "?"
                // when no level fits. The worksheets' stored risks and the summary counts build on
                // it.
                const model::Ptr<model::RiskLevel> lv = risk::level_for(m, s.rank, liks[size_t(j)]->rank);
                _formula_cell(c, f, lv ? qs(lv->code) : json("?"));
            }
            // Read back from the cell, so this must come after its value or formula is set.
            // risk_lookup_value later answers from this map instead of evaluating formulas.
            ref.grid_values.emplace(std::make_pair(s.rank, liks[size_t(j)]->rank), c.shown());
            xlsx::Style gs = c.style();
            gs.alignment = {QStringLiteral("center"), QStringLiteral("center"), false};
            gs.border = BORDER;
            gs.font = grid_font;
            c.set_style(gs);
        }
    }
    if (nS > 0 && nL > 0)
        _cf_levels(ws, xlsx::coordinate(grid_first, 2) + ':' + xlsx::coordinate(grid_last, nL + 1), m);

    ws.set_column_width(1, 22);
    ws.set_column_width(2, 16);
    // The widest block decides how far the widths go. The severity table takes 4 columns plus one
    // per category, and the grid takes the likelihoods plus 2. With 4 categories and 5 likelihoods
    // that is columns 3 to 8.
    for (int c = 3; c <= 2 + std::max(nC + 2, nL); ++c) ws.set_column_width(c, 18);
    return ref;
}

// ======================================================================= cell formats

namespace {

bool set(const json& fm, const char* key) {
    auto it = fm.find(key);
    return it != fm.end() && formatting::is_set(*it);
}

QString str(const json& fm, const char* key) {
    auto it = fm.find(key);
    if (it == fm.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

// Lays a stored format over the style the cell already has. Font name, size, colours and alignment
// fall back to the present ones when the format lacks them. Bold, italic and underline come from
// the format alone, so a bold cell given just a fill colour loses its bold.
void _xl_format(Cell cell, const json& fm) {
    if (!fm.is_object() || fm.empty()) return;
    xlsx::Style s = cell.style();
    const xlsx::Font cur = s.font;
    xlsx::Font f;
    // A value the spreadsheet cannot take is skipped: the cell keeps what it had.
    f.name = cur.name;
    // A font name longer than 31 characters is passed over and the current name stays.
    if (auto name = format_font(fm); name && name->size() <= 31) f.name = *name;
    f.size = cur.size;
    if (auto size = format_size(fm)) f.size = *size;
    f.bold = set(fm, "bold");
    f.italic = set(fm, "italic");
    f.underline = set(fm, "underline");
    f.color = cur.color;
    if (auto c = format_colour(fm, "color")) f.color = *c;
    s.font = f;
    if (auto fill = format_colour(fm, "fill")) s.fill = xlsx::Fill{*fill};
    xlsx::Alignment a;
    a.horizontal = s.alignment.horizontal;
    if (auto h = format_halign(fm)) a.horizontal = *h;
    a.vertical = s.alignment.vertical;
    if (set(fm, "valign")) {
        QString v = str(fm, "valign");
        // The stored formats may say "middle" where the workbook's word is "center". Any word
        // other than the three accepted ones leaves the vertical alignment as it was.
        if (v == "middle") v = QStringLiteral("center");
        if (v == "top" || v == "center" || v == "bottom") a.vertical = v;
    }
    // A format can switch wrapping on but not off: a cell that already wraps goes on wrapping.
    a.wrap = set(fm, "wrap") || s.alignment.wrap;
    s.alignment = a;
    cell.set_style(s);
}

// ======================================================================= worksheet sheets

namespace {

// A rank cell's value: a whole number when the raw value is one (numbers cut
// toward zero), else its text.
json rank_value(const json& raw) {
    if (raw.is_number() && !raw.is_boolean()) {
        double d = raw.get<double>();
        // The limit lies just under 2 to the power 53, up to which a double holds whole numbers
        // exactly. So 3.7 becomes 3, while larger or non-finite numbers are written as text.
        if (std::isfinite(d) && std::fabs(d) < 9e15) return json(std::trunc(d) + 0.0);   // -0.5 gives 0, not -0
        return qs(num::repr(d));
    }
    if (raw.is_string()) {
        QString t = QString::fromStdString(raw.get<std::string>());
        // A rank kept as text must become a number, because an exact MATCH does not pair the text
        // "3" with the number 3 in the matrix headings.
        if (auto v = num::parse_int(t)) return json(double(*v));
        return qs(t);
    }
    return qs(jsonio::value_text(raw));
}

// Unlike rank_value this keeps fractions. Text that reads as a number becomes one, and other text
// such as "about 5" is written as it stands.
json number_value(const json& raw) {
    if (raw.is_number() && !raw.is_boolean()) return raw;
    if (raw.is_string()) {
        QString t = QString::fromStdString(raw.get<std::string>());
        if (auto v = num::parse_double(t)) return json(*v);
        return qs(t);
    }
    return qs(jsonio::value_text(raw));
}

bool empty_raw(const json& raw) { return raw.is_null() || (raw.is_string() && raw.get_ref<const std::string&>().empty()); }

}  // namespace

// Gives the result that the worksheet's risk formula would show, without evaluating it; the two
// must change together. A blank source gives an empty text, and a rank or pair not in the grid
// gives "?".
json risk_lookup_value(const json& severity, const json& likelihood, const MatrixRefs& mref) {
    auto blank = [](const json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); };
    if (blank(severity) || blank(likelihood)) return "";
    // MATCH(..., 0) over the rank cells: only a number equal to a rank matches.
    auto rank = [](const json& v) -> std::optional<int> {
        if (!v.is_number() || v.is_boolean()) return std::nullopt;
        const double d = v.get<double>();
        // The bound keeps the conversion to int within its range. A fraction such as 2.5 equals no
        // rank, so it ends as "?" rather than being rounded.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 2e9) return std::nullopt;
        return int(d);
    };
    const std::optional<int> s = rank(severity), l = rank(likelihood);
    if (!s || !l) return "?";
    auto it = mref.grid_values.find({*s, *l});
    if (it == mref.grid_values.end()) return "?";
    // A blank grid cell reads as 0 when a formula fetches it through INDEX, so the stored result
    // does the same.
    return it->second.is_null() ? json(0) : it->second;
}

// Writes the sheet of one method: headings, then the rows, then merges, pick-lists and colours. It
// needs the references from _matrix_sheet for its formulas and their stored results. It returns
// the place of each risk column, which _summary_sheet counts.
std::vector<RiskRange> _worksheet_sheet(Book& wb, model::Study& study, const QString& method, const MatrixRefs& mref) {
    tables::WorksheetTable table = tables::worksheet_table(study, method, tables::TableParts::TextsAndTypedValues);
    const auto& cols = table.columns;
    const auto& rows = table.rows;
    const int n = int(cols.size());
    // Spreadsheets limit a sheet name to 31 characters. The shortened title is also what goes into
    // the returned ranges, so the summary finds the sheet by the same name.
    const QString title = text::left(model::label_of(model::METHOD_LABEL, method, method) + QStringLiteral(" worksheet"), 31);
    Sheet& ws = wb.add_sheet(title);

    // Heading rows
    std::vector<QString> bands;
    bool any_band = false;
    for (const auto& c : cols) {
        std::optional<QString> b = columns::band_of(*c, method);
        bands.push_back(b.value_or(QString()));
        any_band = any_band || !bands.back().isEmpty();
    }
    // The number of heading rows. Row positions below are counted from it: the first record is on
    // row 2 without bands and on row 3 with them.
    const int H = any_band ? 2 : 1;
    if (H == 2) {
        std::vector<json> vals;
        for (const QString& b : bands) vals.push_back(b.isEmpty() ? json(nullptr) : qs(b));
        _head(ws, 1, vals);
        // Joins neighbouring columns of the same band into one heading. For the bands A, A, none,
        // B it merges columns 1 and 2, leaves the blank one alone and keeps B as a single cell.
        int i = 0;
        while (i < n) {
            int j = i;
            while (j + 1 < n && bands[size_t(j + 1)] == bands[size_t(i)]) ++j;
            if (!bands[size_t(i)].isEmpty() && j > i) ws.merge(1, i + 1, 1, j + 1);
            ws.cell(1, i + 1).set_alignment({QStringLiteral("center"), QString(), false});
            i = j + 1;
        }
    }
    {
        QStringList labels;
        for (const auto& c : cols) labels << (c->label.isEmpty() ? c->key : c->label);
        _head(ws, H, labels);
    }

    // Columns are numbered from 1 here, so the 0 that value() gives for an unknown key can mean
    // "no such column".
    QHash<QString, int> pos;
    for (int c = 0; c < n; ++c) pos.insert(cols[size_t(c)]->key, c + 1);

    // What each column writes, worked out once for all rows.
    enum class Write { Risk, Rank, Number, Text };
    struct Plan {
        Write write = Write::Text;
        bool formula = false;     // risk: a live lookup of the matrix grid
        QString sev, lik;         // risk: column letters of its two source columns
        int sev_col = 0, lik_col = 0;
    };
    std::vector<Plan> plans(static_cast<size_t>(n));
    for (int c = 1; c <= n; ++c) {
        const model::ColumnDef& col = *cols[size_t(c - 1)];
        Plan& p = plans[size_t(c - 1)];
        if (col.type == QLatin1String("risk")) {
            p.write = Write::Risk;
            int ps = col.source.size() == 2 ? pos.value(col.source[0]) : 0;
            int pl = col.source.size() == 2 ? pos.value(col.source[1]) : 0;
            // The live formula needs exactly two source columns, both present in this table, and a
            // usable grid. Failing that, the cell gets the risk text already worked out in the
            // table.
            p.formula = ps && pl && mref.has_grid;
            if (p.formula) {
                p.sev = xlsx::column_letter(ps);
                p.lik = xlsx::column_letter(pl);
                p.sev_col = ps;
                p.lik_col = pl;
            }
        } else if (col.type == QLatin1String("severity") || col.type == QLatin1String("likelihood")) {
            p.write = Write::Rank;
        } else if (col.type == QLatin1String("number")) {
            p.write = Write::Number;
        }
    }
    // Room in the sheet's formula register for the risk lookups of every row at once.
    if (const auto lookups = std::count_if(plans.begin(), plans.end(), [](const Plan& p) { return p.formula; });
        lookups > 0 && !rows.empty()) {
        // The register is created on first need. Its present size is added because reserve takes
        // the total, not the increase: 1000 rows with 2 risk columns ask for 2000 more.
        auto& reg = ws.formula_register();
        if (!reg) reg.emplace();
        reg->reserve(reg->size() + qsizetype(rows.size()) * qsizetype(lookups));
    }
    // Risk and rank cells are centred without wrapping, every other cell wraps.
    const xlsx::Alignment centred{QStringLiteral("center"), QStringLiteral("top"), false};
    xlsx::Restyle centre_style([&centred](xlsx::Style& st) {
        st.alignment = centred;
        st.border = BORDER;
    });
    xlsx::Restyle wrap_style([](xlsx::Style& st) {
        st.alignment = WRAP;
        st.border = BORDER;
    });
    auto no_formats = [](const json& f) { return !f.is_object() || f.empty(); };
    // A lasting null for rows with fewer raw values than columns. It lets the code below bind a
    // reference in both cases without copying the value.
    static const json no_raw = nullptr;
    for (size_t i = 0; i < rows.size(); ++i) {
        waiting::tick();   // a large worksheet: the progress dialog keeps painting
        const auto& row = rows[i];
        const int r = H + 1 + int(i);
        const QString rn = QString::number(r);
        // Cell formats live on the row's records: without any, no cell has one.
        const bool formats = !((!row.ctx.item || no_formats(row.ctx.item->formats)) &&
                               (!row.ctx.cause || no_formats(row.ctx.cause->formats)) &&
                               (!row.ctx.consequence || no_formats(row.ctx.consequence->formats)));
        // Risk lookups last: each stores what it finds for the cells it reads.
        for (int pass = 0; pass < 2; ++pass)
        for (int c = 1; c <= n; ++c) {
            const Plan& p = plans[size_t(c - 1)];
            // The first pass skips risk columns and the second takes nothing else. A risk column
            // may stand left of its sources, and in one pass its lookup would then read cells not
            // yet written.
            if ((p.write == Write::Risk) != (pass == 1)) continue;
            Cell cell = ws.cell(r, c);
            if (p.write == Write::Risk || p.write == Write::Rank) centre_style(cell);
            else wrap_style(cell);
            const qsizetype k = c - 1;
            switch (p.write) {
            case Write::Risk:
                if (p.formula) {
                    const QString sev = p.sev + rn, lik = p.lik + rn;
                    QString f;
                    // The fixed pieces add up to 62 characters and each source cell is named
                    // twice, so the text is built without growing the buffer. For sources C and D
                    // on row 5 it starts =IF(OR(C5="",D5=""),"", and goes on with the grid lookup.
                    f.reserve(64 + 2 * (sev.size() + lik.size()) + mref.grid.size() + mref.grid_sev.size() +
                              mref.grid_lik.size());
                    f += QLatin1String("=IF(OR(");
                    f += sev;
                    f += QLatin1String("=\"\",");
                    f += lik;
                    f += QLatin1String("=\"\"),\"\",IFERROR(INDEX(");
                    f += mref.grid;
                    f += QLatin1String(",MATCH(");
                    f += sev;
                    f += QLatin1Char(',');
                    f += mref.grid_sev;
                    f += QLatin1String(",0),MATCH(");
                    f += lik;
                    f += QLatin1Char(',');
                    f += mref.grid_lik;
                    f += QLatin1String(",0)),\"?\"))");
                    // The sources are read back from the sheet as numbers or text, just as the
                    // formula will see them, and not from the raw row.
                    _formula_cell(cell, f,
                                  risk_lookup_value(ws.cell(r, p.sev_col).shown(), ws.cell(r, p.lik_col).shown(), mref));
                } else {
                    cell.set_value(k < row.text.size() ? row.text[k] : QString());
                }
                break;
            case Write::Rank: {
                const json& raw = size_t(k) < row.raw.size() ? row.raw[size_t(k)] : no_raw;
                // A missing rank leaves the cell without a value, so the risk formula's test for
                // "" holds and the risk stays empty.
                if (!empty_raw(raw)) cell.set_value(rank_value(raw));
                break;
            }
            case Write::Number: {
                const json& raw = size_t(k) < row.raw.size() ? row.raw[size_t(k)] : no_raw;
                if (!empty_raw(raw)) cell.set_value(number_value(raw));
                break;
            }
            case Write::Text:
                if (k < row.text.size() && !row.text[k].isEmpty()) cell.set_value(row.text[k]);
                break;
            }
            // Must follow the base style set above, or that would replace the alignment chosen in
            // the study.
            if (formats) _xl_format(cell, formatting::owner_format(row.ctx, *cols[size_t(c - 1)]));
        }
    }

    // Runs after the cell formats, so a merged cell ends at the top and wrapped whatever its
    // format said; only its horizontal alignment is kept.
    xlsx::Restyle merged_style([](xlsx::Style& st) { st.alignment = {st.alignment.horizontal, QStringLiteral("top"), true}; });
    for (const tables::MergeSpan& sp : tables::merge_spans(cols, rows)) {
        const int c = sp.column + 1;
        // Spans count records from 0. With 2 heading rows, a span at record 3 covering 2 records
        // becomes rows 6 to 7.
        const int top = H + 1 + sp.row;
        ws.merge(top, c, H + sp.row + sp.count, c);
        merged_style(ws.cell(top, c));
    }

    const int N = int(rows.size());
    // Pick-lists, colours and the summary counts reach 200 rows past the last record, so rows
    // added by hand are covered. With 2 heading rows and 50 records that is row 252; an empty
    // table counts as having one row.
    const int E = std::max(H + 1, H + N) + 200;
    std::vector<RiskRange> out;
    for (int c = 1; c <= n; ++c) {
        const model::ColumnDef& col = *cols[size_t(c - 1)];
        const QString letters = xlsx::column_letter(c);
        const QString rng = letters + QString::number(H + 1) + ':' + letters + QString::number(E);
        const xlsx::Range range{H + 1, c, E, c};
        auto list = [&](const QString& source, const QString& error = QString(), const QString& error_title = QString()) {
            xlsx::Validation v;
            v.source = source;
            v.allow_blank = true;
            v.error = error;
            v.error_title = error_title;
            v.ranges.push_back(range);
            ws.add_validation(std::move(v));
        };
        if (col.type == "severity" || col.type == "likelihood") {
            const bool sev = col.type == "severity";
            // Without ranks the source range would run backwards, so the column gets no list.
            if (sev ? mref.has_severities : mref.has_likelihoods)
                list(QStringLiteral("=") + (sev ? mref.sev_ranks : mref.lik_ranks),
                     QStringLiteral("Pick a rank defined in the Risk matrix sheet."), QStringLiteral("Rank"));
        } else if (col.type == "choice") {
            if (col.options && !col.options->isEmpty()) {
                QStringList opts;
                for (QString o : *col.options) {
                    // In a list written inside the rule a comma parts the choices and a quote
                    // would end the text. Commas therefore become spaces and quotes are dropped,
                    // so a picked choice can differ slightly from the study's wording.
                    o.replace(',', ' ');
                    o.remove('"');
                    opts << o;
                }
                const QString joined = opts.join(',');
                // Spreadsheets accept about 255 characters in such a list. A longer one is left
                // out whole, and the column then takes free entry.
                if (joined.size() < 250) list(QStringLiteral("\"") + joined + QStringLiteral("\""));
            }
        } else if (col.type == "yesno") {
            list(QStringLiteral("\"Yes,No\""));
        } else if (col.type == "risk") {
            // The range is reported even when there is no matrix to colour it by.
            if (mref.matrix) _cf_levels(ws, rng, *mref.matrix);
            out.push_back(RiskRange{title, columns::full_label(col, method), rng});
        }
    }

    for (int c = 1; c <= n; ++c) {
        const auto& col = *cols[size_t(c - 1)];
        int px = col.width.value_or(0);
        if (px == 0) px = 90;
        // Turns pixels into character widths at 7 pixels each. The default of 90 gives 12.86,
        // rounded to 13, and narrow columns are held at 5.
        ws.set_column_width(c, std::max(5.0, std::nearbyint(px / 7.0)));
    }
    // Keeps the heading rows and the first column in view while the sheet scrolls.
    ws.freeze_panes(QStringLiteral("B") + QString::number(H + 1));
    return out;
}

// ======================================================================= summary

QString countif_criterion(const QString& code) {
    QString c = code;
    // COUNTIF gives these characters a meaning of their own: "<5" would count smaller numbers and
    // "H*" all texts starting with H. Plain codes skip the escaping and are just quoted.
    const bool special = c.contains('*') || c.contains('?') || c.contains('~') || c.startsWith('<') ||
                         c.startsWith('>') || c.startsWith('=');
    if (special) {
        // Matched exactly: an equality criterion with the wildcards escaped.
        c.replace(QStringLiteral("~"), QStringLiteral("~~"));
        // The tilde had to be doubled before this step, or the tildes added here would be doubled
        // as well. "H*" ends as "=H~*".
        c.replace(QStringLiteral("*"), QStringLiteral("~*"));
        c.replace(QStringLiteral("?"), QStringLiteral("~?"));
        c.prepend('=');
    }
    c.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QStringLiteral("\"") + c + QStringLiteral("\"");
}

namespace {

// The text as a reader of the cell's value gets it (through UTF-8): the
// same text unless it holds surrogates, which a lone one does not survive.
QString as_read(const QString& text) {
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    // Units below 0xD800 cannot be surrogates, so ordinary text returns untouched. Units above the
    // surrogate range take the round trip too and come back the same.
    for (qsizetype i = 0, n = text.size(); i < n; ++i)
        if (p[i] >= 0xD800) return QString::fromUtf8(text.toUtf8());
    return text;
}

}  // namespace

// Must run after the worksheet sheets, since it reads their finished cells to work out the stored
// counts. Each risk column gets one summary column, and each level one row from row 4 on.
void _summary_sheet(Book& wb, const model::Study& study, const std::vector<RiskRange>& risk_ranges) {
    Sheet& ws = wb.add_sheet(QStringLiteral("Summary"));
    ws.cell(1, 1).set_value(QStringLiteral("Risk profile (live: counts the worksheet risk columns)")).set_font(sized(13, true));
    QStringList heads = {"Level", "Label"};
    for (const RiskRange& rr : risk_ranges) {
        QString t = rr.sheet;
        t.remove(QStringLiteral(" worksheet"));
        heads << t + QStringLiteral(" · ") + rr.label;
    }
    _head(ws, 3, heads);
    // What each count finds: the cells of each range as a reader sees them,
    // tallied once (COUNTIF matches texts but for case, numbers by value).
    struct Found {
        QHash<QString, int> texts;      // case-folded text -> cells
        std::map<double, int> numbers;  // number -> cells
    };
    std::vector<Found> found(risk_ranges.size());
    for (size_t j = 0; j < risk_ranges.size(); ++j) {
        Sheet* src = wb.sheet(risk_ranges[j].sheet);
        const xlsx::Range rg = xlsx::parse_range(risk_ranges[j].range);
        // A missing sheet or unreadable range leaves an empty tally, so its stored counts are 0.
        if (!src || rg.first_row == 0) continue;
        // The ranges include 200 spare rows; stopping at the last row in use avoids walking them.
        for (int r = rg.first_row; r <= std::min(rg.last_row, src->max_row()); ++r)
            for (int c = rg.first_col; c <= rg.last_col; ++c) {
                // What the cell shows: a formula's stored result, any other cell's value.
                const xlsx::CellData* d = src->find(r, c);
                if (!d) continue;
                const QString* text = nullptr;
                bool number = false;
                if (d->kind == xlsx::Kind::Formula) {
                    if (d->result == xlsx::Result::Text) text = &d->result_text;
                    else number = d->result == xlsx::Result::Number;
                } else if (d->kind == xlsx::Kind::String) {
                    text = &d->text;
                } else {
                    number = d->kind == xlsx::Kind::Number;
                }
                if (text) ++found[j].texts[as_read(*text).toCaseFolded()];
                else if (number) ++found[j].numbers[d->number];
            }
    }
    // The matrix is used without a test, so the study must have one.
    const auto& levels = study.risk_matrix->levels;
    for (size_t k = 0; k < levels.size(); ++k) {
        const auto& lv = *levels[k];
        const int r = 4 + int(k);
        Cell a = ws.cell(r, 1);
        a.set_value(lv.code);
        if (auto f = _fill(lv.color)) a.set_fill(*f);
        ws.cell(r, 2).set_value(lv.label);
        const QString folded = lv.code.toCaseFolded();
        // A code such as "3" matches the number 3 as well as the text "3" in COUNTIF, so both
        // tallies are added for it.
        const std::optional<double> as_number = num::parse_double(lv.code);
        for (size_t j = 0; j < risk_ranges.size(); ++j) {
            int count = found[j].texts.value(folded);
            if (as_number) {
                auto it = found[j].numbers.find(*as_number);
                if (it != found[j].numbers.end()) count += it->second;
            }
            // The three parts go into one arg call, so a level code that itself contains "%1" is
            // not taken for a placeholder.
            _formula_cell(ws.cell(r, 3 + int(j)),
                          QStringLiteral("=COUNTIF(%1!%2,%3)")
                              .arg(_q(risk_ranges[j].sheet), risk_ranges[j].range, countif_criterion(lv.code)),
                          count);
        }
    }
    ws.set_column_width(1, 10);
    ws.set_column_width(2, 16);
    for (size_t j = 0; j < risk_ranges.size(); ++j) ws.set_column_width(3 + int(j), 22);
}

}  // namespace hzn::exports::xl
