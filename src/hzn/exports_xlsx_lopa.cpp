// The LOPA worksheet sheet: its columns from the study's LOPA layout, three
// header rows, one row per scenario with the LOPA arithmetic as live
// formulas, the impact-event totals, result colours, widths and panes; and
// the formula text builders that hold the LOPA rules in spreadsheet form.
#include "hzn/exports_xlsx.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "hzn/columns.h"
#include "hzn/formatting.h"
#include "hzn/lopa.h"
#include "hzn/lopa_ledger.h"
#include "hzn/version.h"

#include <QHash>
#include <cmath>
#include <map>

namespace hzn::exports::xl {

// ======================================================================= formula builders

QString _factor_term(const QString& v, const QString& q) {
    // Without a q reference a number in v is enough; with one, the q cell must also read "Yes", so
    // a layer not marked as qualified earns no credit.
    const QString cond = q.isEmpty() ? QStringLiteral("ISNUMBER(%1)").arg(v)
                                     : QStringLiteral("AND(%1=\"Yes\",ISNUMBER(%2))").arg(q, v);
    // Every failing case yields the neutral factor 1: a blank or text cell, an unqualified layer,
    // zero, or a value above 1. So 0.1 with "Yes" multiplies the frequency by 0.1, while 0.1 with
    // "No" or a value of 1.5 leaves it as it was.
    return QStringLiteral("IF(%1,IF(AND(%2>0,%2<=1),%2,1),1)").arg(cond, v);
}

namespace {

// A limit that a computed value is compared with, as formula text: raised by
// the engine's margin, so that a recalculating spreadsheet reaches the
// engine's verdict for a value equal to its limit but for rounding.
QString _xl_limit(double limit) { return num::repr(lopa::limit_with_margin(limit)); }

}  // namespace

// ref is the cell holding the risk reduction ratio. The optional gaps and freq cells only refine
// the two outer outcomes, target met and no ratio; when either is left empty, its test is dropped
// from the formula.
QString _result_formula(const QString& ref, const QString& gaps, const QString& freq) {
    // N() turns a text or blank gap count into 0, so only a positive number of open gaps adds the
    // bound suffix to "Target met".
    const QString met = gaps.isEmpty() ? QStringLiteral("\"Target met\"")
                                       : QStringLiteral("IF(N(%1)>0,\"Target met%2\",\"Target met\")").arg(gaps, lopa::BOUND);
    // A missing ratio has two meanings: a frequency without a usable target gives the no-target
    // text, and no frequency at all gives "Incomplete".
    const QString none = freq.isEmpty()
                             ? QStringLiteral("\"Incomplete\"")
                             : QStringLiteral("IF(ISNUMBER(%1),\"%2\",\"Incomplete\")").arg(freq, lopa::NO_TARGET);
    // The limits are tested in rising order and the first one that holds decides, so the order of
    // the nested IFs matters. A ratio of 50 fails the limits 1 and 10, passes 100 and shows "SIL
    // 1". The multi-argument arg() fills all the places in one pass, so inserted text is not
    // scanned for place markers again.
    return QStringLiteral("=IF(ISNUMBER(%1),IF(%1<=%4,%2,IF(%1<=%5,\"RRF ≤ 10\",IF(%1<=%6,\"SIL 1\",IF(%1<=%7,"
                          "\"SIL 2\",IF(%1<=%8,\"SIL 3\",\"Beyond SIL 3\"))))),%3)")
        .arg(ref, met, none, _xl_limit(1), _xl_limit(10), _xl_limit(100), _xl_limit(1000), _xl_limit(10000));
}

// Builds the five totals of one impact event over the sheet rows rs, to be placed in row r0.
// Returns nothing when there are too many rows or a formula is too long; the caller then writes
// plain values instead.
std::optional<Formulas> _group_formulas(const std::vector<int>& rs, const QString& iel, const QString& tmel,
                                        const QString& chk, const QString& gap, const QStringList& gcols, int r0) {
    if (int(rs.size()) > GROUP_FORMULA_ROWS) return std::nullopt;
    if (gcols.size() != 5) throw Error(QStringLiteral("Five impact-event columns are needed."));
    // The position in gcols gives each column its role: frequency sum, target, ratio, gaps,
    // result. Swapping two entries would put formulas under the wrong headings without any error.
    const QString &g_iel = gcols[0], &g_tmel = gcols[1], &g_rrf = gcols[2], &g_gap = gcols[3], &g_res = gcols[4];
    auto refs = [&rs](const QString& letters) {
        QStringList out;
        out.reserve(qsizetype(rs.size()));
        for (int r : rs) out << letters + QString::number(r);
        return out;
    };
    // A check cell holds at most 2, so the sum reaches twice the row count only when every row has
    // both a frequency and a target. For three rows the sum must be 6; one row at 1 makes it 5 and
    // fails the test.
    const QString n2 = QString::number(2 * rs.size());
    const QString both = _xl_fn(QStringLiteral("SUM"), refs(chk)) + '=' + n2;
    // The smallest check being at least 1 means that no row lacks a frequency. The frequency total
    // needs only this, while the target needs the stricter test above.
    const QString freq = _xl_fn(QStringLiteral("MIN"), refs(chk)) + QStringLiteral(">=1");
    const QString R0 = QString::number(r0);
    Formulas f = {
        {g_iel, QStringLiteral("=IF(%1,%2,\"\")").arg(freq, _xl_fn(QStringLiteral("SUM"), refs(iel)))},
        {g_tmel, QStringLiteral("=IF(%1,%2,\"\")").arg(both, _xl_fn(QStringLiteral("MIN"), refs(tmel)))},
        {g_rrf, QStringLiteral("=IF(AND(ISNUMBER(%1),ISNUMBER(%2)),%1/%2,\"\")").arg(g_iel + R0, g_tmel + R0)},
        {g_gap, QStringLiteral("=") + _xl_fn(QStringLiteral("SUM"), refs(gap))},
        {g_res, _result_formula(g_rrf + R0, g_gap + R0, g_iel + R0)},
    };
    // The row limit alone does not bound the text, as the length also depends on the column
    // letters and row numbers. One over-long formula drops the whole set, so an event never mixes
    // formulas with fixed values.
    for (const auto& [letters, text] : f)
        if (text.size() > XL_MAX_LEN) return std::nullopt;
    return f;
}

// ======================================================================= the sheet

namespace {

struct Sub {
    QString kind;   // "cell", "value", "basis", "qual"
    // The sub-columns of one layout column share this pointer, and write_label_rows compares it to
    // find how far a label spans.
    model::Ptr<model::ColumnDef> col;
};


// What the formulas of one scenario row give: the engine's results in the
// form the cells hold them.
struct Calc {
    std::optional<double> iel;    // mitigated frequency
    std::optional<double> tmel;   // target
    std::optional<double> rrf;    // ratio
    int gaps = 0;                 // open data gaps
    int check = 0;                // 2 frequency and target, 1 frequency only, 0 none
};

// Mirrors the cell formulas of a scenario row, so that a stored result agrees with what a
// recalculation gives. A zero or negative target is kept in tmel but gives no ratio and only check
// 1.
Calc row_calc(const lopa::LopaResult& res, int gaps) {
    Calc c;
    c.iel = res.mitigated;
    c.tmel = res.target;
    if (c.iel && c.tmel && *c.tmel > 0) c.rrf = *c.iel / *c.tmel;
    c.gaps = gaps;
    c.check = c.iel ? (c.tmel && *c.tmel > 0 ? 2 : 1) : 0;
    return c;
}

// The empty text matches the "" that the formulas return; formulas reading the cell then fail
// their ISNUMBER test, just as after a recalculation.
json number_or_blank(const std::optional<double>& v) { return v ? json(*v) : json(""); }

json required_pfd_value(const std::optional<double>& rrf) {
    if (!rrf) return "";
    return lopa::at_most(*rrf, 1) ? json("none") : json(1 / *rrf);
}

// The result text of _result_formula for its three cells.
json result_value(const std::optional<double>& rrf, int gaps, const std::optional<double>& freq) {
    // Without a ratio the first argument is empty rather than false, which keeps "cannot be
    // judged" apart from "not met".
    return lopa::verdict(rrf ? std::optional<bool>(lopa::at_most(*rrf, 1)) : std::nullopt, rrf, gaps > 0, false, freq)
        .toStdString();
}

// The five impact-event values of _group_formulas (IEL, TMEL, RRF, gaps,
// result), worked out as the formulas do from their rows' cells.
std::vector<json> group_values(const std::vector<Calc>& rows) {
    // An empty list starts with both flags false, so it yields blanks and not a frequency total of
    // 0.
    bool all_freq = !rows.empty(), all_both = !rows.empty();
    double sum = 0;
    std::optional<double> lowest;
    int gaps = 0;
    for (const Calc& c : rows) {
        all_freq = all_freq && c.check >= 1;
        all_both = all_both && c.check == 2;
        if (c.iel) sum += *c.iel;
        // The lowest target is gathered from any row that has one, but it is used below only if
        // all rows have check 2, as in the formula.
        if (c.tmel && (!lowest || *c.tmel < *lowest)) lowest = c.tmel;
        gaps += c.gaps;
    }
    const std::optional<double> iel = all_freq ? std::optional<double>(sum) : std::nullopt;
    const std::optional<double> tmel = all_both ? lowest : std::nullopt;
    // A target here implies check 2 in every row, hence only positive targets, so the division
    // cannot be by zero. Rows with frequencies 1e-4 and 3e-4 and targets 1e-5 and 1e-4 give 4e-4 /
    // 1e-5, a ratio of 40.
    const std::optional<double> rrf = iel && tmel ? std::optional<double>(*iel / *tmel) : std::nullopt;
    // The order must stay that of the list in _group_formulas, because write_impact_events pairs
    // formulas and results by index.
    return {number_or_blank(iel), number_or_blank(tmel), number_or_blank(rrf), gaps, result_value(rrf, gaps, iel)};
}

// Factors of these two levels get a "qual" sub-column, and their value counts only when that cell
// says "Yes".
bool is_ipl_level(const QString& level) { return level == QLatin1String("ipl") || level == QLatin1String("mitigation"); }
// Factors of these two levels have no qualification; instead, a missing or out-of-range
// probability counts as an open data gap.
bool is_prob_level(const QString& level) { return level == QLatin1String("enabling") || level == QLatin1String("modifier"); }

model::Ptr<model::ColumnDef> first_with_key(const model::List<model::ColumnDef>& layout, const QString& key) {
    for (const auto& c : layout)
        if (c->key == key) return c;
    throw Error(QStringLiteral("The LOPA layout has no column \"%1\".").arg(key));
}

}  // namespace

namespace {

const QString LOPA = QStringLiteral("lopa");

// The eight fixed columns after the data columns, in order.
const QStringList FIXED_HEADINGS = {"Not credited / data gaps",
                                    "Open data gaps",
                                    "Impact event check (2 = frequency and target, 1 = frequency only)",
                                    "Σ IEL (impact event) /yr",
                                    "Impact event TMEL /yr",
                                    "Impact event RRF",
                                    "Impact event data gaps",
                                    "Impact event result"};

// The sheet's columns: the visible LOPA columns (a key once), then the
// computed columns the formulas need, then "Other factors" when it is
// hidden but some scenario has an entry that no factor column shows.
// `fkeys` receives the factor columns among them.
model::List<model::ColumnDef> sheet_columns(model::Study& study, lopa::Kinds& fkeys) {
    model::List<model::ColumnDef> cols;
    QSet<QString> keys;
    for (const auto& c : columns::visible(study, LOPA))
        if (!keys.contains(c->key)) {
            // A key seen before is skipped, so the first column with that key keeps its place.
            keys.insert(c->key);
            cols.push_back(c);
        }
    const bool other_visible = keys.contains(QStringLiteral("other"));
    model::List<model::ColumnDef>& layout = columns::layout(study, LOPA);
    // These columns are added even when hidden, since the formulas name their cells: rrf reads iel
    // and tmel, and result reads rrf. A layout without one of them makes first_with_key throw.
    for (const QString key : {"group", "ief", "tmel", "iel", "rrf", "required_pfd", "result"})
        if (!keys.contains(key)) {
            cols.push_back(first_with_key(layout, key));
            keys.insert(key);
        }
    // fkeys must be complete before the check below, which uses it to find the entries that no
    // factor column shows.
    for (const auto& c : cols)
        if (c->type == QLatin1String("factor")) fkeys.emplace_back(c->key, c->level);
    // The IEL formula multiplies only cells on the sheet. An entry without a cell would be missing
    // from the product, so one such entry in any scenario is enough to bring the column back.
    if (!other_visible) {
        bool needed = false;
        for (const auto& lp : study.lopa)
            if (!lopa::unslotted(*lp, fkeys).empty()) {
                needed = true;
                break;
            }
        if (needed) cols.push_back(first_with_key(layout, QStringLiteral("other")));
    }
    return cols;
}

// The data sub-columns of the columns: a factor column and "Other factors"
// take a value and a description, an IPL layer also its qualification; any
// other column is one cell.
std::vector<Sub> sub_columns(const model::List<model::ColumnDef>& cols) {
    std::vector<Sub> plan;
    for (const auto& c : cols) {
        if (c->type == QLatin1String("factor") || c->key == QLatin1String("other")) {
            // The order value, basis, qual is relied on elsewhere: factor_terms finds the
            // description one column to the right of the value and the qualification two to the
            // right.
            plan.push_back({"value", c});
            plan.push_back({"basis", c});
            if (c->type == QLatin1String("factor") && is_ipl_level(c->level)) plan.push_back({"qual", c});
        } else {
            plan.push_back({"cell", c});
        }
    }
    return plan;
}

// The three header tiers of every sheet column (1-based; index 0 unused).
struct Headings {
    std::vector<QString> bands, labels;
    std::vector<std::optional<QString>> subs;
};

Headings headings(const std::vector<Sub>& plan, int ncol) {
    const int n = int(plan.size());
    Headings h;
    // One extra element lets the sheet's column number serve directly as the index; plan stays
    // 0-based, hence the i + 1 below.
    h.bands.resize(size_t(ncol + 1));
    h.labels.resize(size_t(ncol + 1));
    h.subs.resize(size_t(ncol + 1));
    for (int i = 0; i < n; ++i) {
        const Sub& s = plan[size_t(i)];
        h.bands[size_t(i + 1)] = columns::band_of(*s.col, LOPA).value_or(QString());
        h.labels[size_t(i + 1)] = s.col->label.isEmpty() ? s.col->key : s.col->label;
        // A plain "cell" column leaves its sub-label unset, and write_label_rows takes that as the
        // sign to stretch the label down through row 3.
        if (s.kind == QLatin1String("qual")) h.subs[size_t(i + 1)] = QStringLiteral("Qualified");
        else if (s.kind == QLatin1String("value") || s.kind == QLatin1String("basis")) {
            if (s.col->type != QLatin1String("factor")) h.subs[size_t(i + 1)] = s.kind == QLatin1String("value") ? QStringLiteral("Value") : QStringLiteral("Description");
            else h.subs[size_t(i + 1)] = lopa_ledger::sub_label(*s.col, s.kind);
        }
    }
    for (int k = 0; k < 8; ++k) {
        // The first two fixed columns belong to a single scenario and get no band; the other six
        // share one, which write_band_row merges into one heading.
        h.bands[size_t(n + 1 + k)] = k < 2 ? QString() : QStringLiteral("Impact event total");
        h.labels[size_t(n + 1 + k)] = FIXED_HEADINGS[k];
    }
    return h;
}

void style_header_rows(Sheet& ws, int ncol) {
    xlsx::Style top;
    top.border = BORDER;
    top.font = HEAD_FONT;
    top.fill = HEAD_FILL;
    top.alignment = {QStringLiteral("center"), QStringLiteral("center"), true};
    // The lower rows start as a copy of the top style, so border and alignment stay the same and
    // only font and fill differ.
    xlsx::Style lower = top;
    lower.font = BOLD;
    lower.fill = *_fill(QStringLiteral("#dde4ee"));
    // Every cell is styled, including those that a merge will later cover, so a merged heading has
    // its border and fill over its whole area.
    for (int c = 1; c <= ncol; ++c) {
        ws.cell(1, c).set_style(top);
        ws.cell(2, c).set_style(lower);
        ws.cell(3, c).set_style(lower);
    }
}

// Row 1: each band once, merged over its run of columns.
void write_band_row(Sheet& ws, const Headings& h, int ncol) {
    for (int i = 1; i <= ncol;) {
        int j = i;
        // An empty band never extends a run, so columns without a band stay unmerged here and
        // leave row 1 free for their label.
        const QString& b = h.bands[size_t(i)];
        while (j < ncol && !b.isEmpty() && h.bands[size_t(j + 1)] == b) ++j;
        if (!b.isEmpty()) {
            ws.cell(1, i).set_value(b);
            if (j > i) ws.merge(1, i, 1, j);
        }
        i = j + 1;
    }
}

// Rows 2 and 3: a column's label over its sub-labels, or over both rows
// (from row 1 when it has no band) when it has none.
void write_label_rows(Sheet& ws, const std::vector<Sub>& plan, const Headings& h, int ncol, const QString& author) {
    const int n = int(plan.size());
    for (int i = 1; i <= ncol;) {
        const bool has_sub = h.subs[size_t(i)].has_value();
        // plan is 0-based, so plan[right] is the sheet column after right. The run goes on while
        // that column belongs to the same layout column and has a sub-label. An IPL layer starting
        // at column 5 ends with right = 7.
        int right = i;
        if (has_sub)
            while (right < n && plan[size_t(right)].col == plan[size_t(i - 1)].col && h.subs[size_t(right + 1)]) ++right;
        // With a band the label starts in row 2, otherwise in row 1; it ends in row 2 above
        // sub-labels, otherwise in row 3. A plain column without a band is thus merged over rows 1
        // to 3.
        const int top = h.bands[size_t(i)].isEmpty() ? 1 : 2;
        const int bottom = has_sub ? 2 : 3;
        ws.cell(top, i).set_value(h.labels[size_t(i)]);
        // A label that fills just one cell is not merged.
        if (top != bottom || i != right) ws.merge(top, i, bottom, right);
        if (has_sub)
            for (int k = i; k <= right; ++k) {
                Cell c = ws.cell(3, k);
                c.set_value(*h.subs[size_t(k)]);
                if (*h.subs[size_t(k)] == QLatin1String("Qualified")) c.set_comment(QUAL_NOTE, author);
            }
        i = right + 1;
    }
}

void write_header(Sheet& ws, const std::vector<Sub>& plan, int ncol, const QString& author) {
    const int n = int(plan.size());
    const Headings h = headings(plan, ncol);
    style_header_rows(ws, ncol);
    write_band_row(ws, h, ncol);
    write_label_rows(ws, plan, h, ncol, author);
    // Each note sits on the cell that holds its label. Column n + 4 has a band, so its label is in
    // row 2; column n + 2 has none, so its label is in row 1.
    ws.cell(2, n + 4).set_comment(GROUP_NOTE, author);
    ws.cell(1, n + 2).set_comment(GAPS_NOTE, author);
    ws.set_row_height(2, 32);
}

// The column letters the formulas refer to.
struct Letters {
    QString ief, iel, tmel, rrf, result;                           // data columns ("" when absent)
    QString g_note, gap, chk, g_iel, g_tmel, g_rrf, g_gap, g_res;   // the eight fixed columns
};

Letters formula_letters(const std::vector<Sub>& plan) {
    const int n = int(plan.size());
    std::map<std::pair<QString, QString>, int> pos;
    // emplace keeps the first position of a kind and key pair, so a repeated column would not move
    // the references.
    for (int i = 0; i < n; ++i) pos.emplace(std::make_pair(plan[size_t(i)].kind, plan[size_t(i)].col->key), i + 1);
    auto letters_of = [&pos](const char* key) {
        // Only "cell" sub-columns are looked up, since the columns named below are plain ones and
        // not split into value and description.
        auto it = pos.find({QStringLiteral("cell"), QString::fromLatin1(key)});
        return it == pos.end() ? QString() : xlsx::column_letter(it->second);
    };
    // The values fill Letters by position, so they must follow the order of its members; both
    // lists have to change together.
    return {letters_of("ief"),
            letters_of("iel"),
            letters_of("tmel"),
            letters_of("rrf"),
            letters_of("result"),
            xlsx::column_letter(n + 1),
            xlsx::column_letter(n + 2),
            xlsx::column_letter(n + 3),
            xlsx::column_letter(n + 4),
            xlsx::column_letter(n + 5),
            xlsx::column_letter(n + 6),
            xlsx::column_letter(n + 7),
            xlsx::column_letter(n + 8)};
}

// The first scenario row.
constexpr int FIRST_ROW = 4;

// What every scenario row is written with.
struct RowContext {
    // The members are references to locals of _lopa_ledger, so a context must not be kept beyond
    // that call.
    model::Study& study;
    const std::vector<Sub>& plan;
    const lopa::Kinds& fkeys;
    const Letters& at;
    const lopa_ledger::RecRefs& rec_refs;
    xlsx::Restyle& body_style;
};

// A row's factor terms of the IEL formula, and its missing-factor checks.
struct Terms {
    // Each piece carries its leading operator, "*" in terms and "+" in gap_terms, so the text can
    // be appended to a first operand and may also be empty.
    QString terms, gap_terms;
};

Terms factor_terms(const std::vector<Sub>& plan, int r) {
    Terms t;
    for (int i = 0; i < int(plan.size()); ++i) {
        const Sub& s = plan[size_t(i)];
        // Only value cells enter the product; the description and qualification cells are reached
        // by their offset from the value.
        if (s.kind != QLatin1String("value")) continue;
        const int c = i + 1;
        const QString v = xlsx::coordinate(r, c);
        const bool factor = s.col->type == QLatin1String("factor");
        // "Other factors" has no qualification cell, so its value enters the product without a
        // "Yes" test.
        const QString q = factor && is_ipl_level(s.col->level) ? xlsx::coordinate(r, c + 2) : QString();
        t.terms += '*' + _factor_term(v, q);
        if (factor && is_prob_level(s.col->level)) {
            const QString b = xlsx::coordinate(r, c + 1);
            // Adds 1 for a description without a number, or for a number outside the range above 0
            // up to 1. Values of 0 and 1.5 each count as a gap, 0.5 does not, and a slot with both
            // cells blank does not either.
            t.gap_terms += QStringLiteral("+IF(OR(AND(LEN(%1)>0,NOT(ISNUMBER(%2))),AND(ISNUMBER(%2),OR(%2<=0,%2>1))),1,0)")
                               .arg(b, v);
        }
    }
    return t;
}

// Enabling conditions and modifiers without a usable probability among the entries.
int probability_gaps(const std::vector<lopa::Entry>& entries) {
    int n = 0;
    for (const auto& e : entries)
        if (!e.is_ipl() && !lopa::credit_reasons(e).isEmpty()) ++n;
    return n;
}

// One data cell of a scenario row: its value or formula, number format and cell format.
void write_data_cell(const RowContext& x, Cell cell, const Sub& s, const model::Ptr<model::LopaScenario>& lpp,
                     const lopa::LopaResult& res, const lopa::Placement& place, const QString& terms,
                     const Calc& calc, const QString& R) {
    const model::LopaScenario& lp = *lpp;
    const model::ColumnDef& col = *s.col;
    const std::vector<lopa::Entry>& outside = place.other;
    // The shared style sets the whole alignment, so it has to come before _xl_format; applied
    // afterwards, it would undo a cell's own alignment and wrapping.
    x.body_style(cell);
    const bool factor = col.type == QLatin1String("factor");
    const lopa::Entry e = factor ? place.in(col.key) : lopa::Entry();
    QString number_format;
    if (s.kind == QLatin1String("value") && !factor) {
        // With no entries outside the factor columns the cell stays blank, which _factor_term
        // reads as a factor of 1.
        if (!outside.empty()) cell.set_number(lopa_ledger::other_factors(outside).first);
    } else if (s.kind == QLatin1String("basis") && !factor) {
        QString d = lopa_ledger::other_factors(outside).second;
        if (!d.isEmpty()) cell.set_string(d);
    } else if (s.kind == QLatin1String("value")) {
        std::optional<double> v = lopa::entry_value(e);
        // A missing or non-finite value leaves the cell blank, so the formulas see no number
        // there.
        if (v && std::isfinite(*v)) cell.set_number(*v);
    } else if (s.kind == QLatin1String("basis")) {
        if (e) {
            // The placeholder keeps the gap count right: the check in factor_terms needs a
            // description longer than nothing, so an entry with neither text nor number would
            // otherwise not be counted.
            if (e.text().isEmpty() && !e.is_ipl() && !lopa::credit_reasons(e).isEmpty())
                cell.set_string(QStringLiteral("(no description)"));
            else if (!e.text().isEmpty())
                cell.set_value(e.text());
        }
    } else if (s.kind == QLatin1String("qual")) {
        if (e.is_ipl()) cell.set_value(lopa::qualification_text(*e.ipl()));
    } else if (col.key == QLatin1String("ief")) {
        if (lp.ief_per_yr && std::isfinite(*lp.ief_per_yr)) cell.set_number(*lp.ief_per_yr);
        number_format = QStringLiteral("0.00E+00");
    } else if (col.key == QLatin1String("tmel")) {
        if (res.target) cell.set_number(*res.target);
        number_format = QStringLiteral("0.00E+00");
    } else if (col.key == QLatin1String("iel")) {
        // Initiating frequency times all factor terms: 0.1 with the factors 0.1 and 0.01 gives
        // 1e-4. Many factor columns can make this text too long, so the mitigated frequency serves
        // as fallback, and a null one leaves the cell without a value.
        _formula_cell(cell, QStringLiteral("=IF(AND(ISNUMBER(%1),%1>0),%1%2,\"\")").arg(x.at.ief + R, terms),
                      number_or_blank(calc.iel), res.mitigated ? json(*res.mitigated) : json(nullptr));
        number_format = QStringLiteral("0.00E+00");
    } else if (col.key == QLatin1String("rrf")) {
        _formula_cell(cell,
                      QStringLiteral("=IF(AND(ISNUMBER(%1),ISNUMBER(%2)),IF(%2>0,%1/%2,\"\"),\"\")")
                          .arg(x.at.iel + R, x.at.tmel + R),
                      number_or_blank(calc.rrf));
        number_format = QStringLiteral("0.0");
    } else if (col.key == QLatin1String("required_pfd")) {
        // The division is done only for a ratio above the limit of 1, so a zero ratio cannot cause
        // an error; it shows "none".
        _formula_cell(cell,
                      QStringLiteral("=IF(ISNUMBER(%1),IF(%1>%2,1/%1,\"none\"),\"\")").arg(x.at.rrf + R, _xl_limit(1)),
                      required_pfd_value(calc.rrf));
        number_format = QStringLiteral("0.00E+00");
    } else if (col.key == QLatin1String("result")) {
        _formula_cell(cell, _result_formula(x.at.rrf + R, x.at.gap + R, x.at.iel + R),
                      result_value(calc.rrf, calc.gaps, calc.iel));
    } else {
        QString t = lopa_ledger::text(x.study, col, lp, &res, &x.rec_refs);
        if (!t.isEmpty()) cell.set_value(t);
    }
    if (!number_format.isEmpty()) cell.set_number_format(number_format);
    // The value cell of "Other factors" is left out, so a format stored for that column reaches
    // only its description. The sub-cells of a factor all take the format stored under the one
    // column key.
    if (!((s.kind == QLatin1String("value") || s.kind == QLatin1String("qual")) && !factor))
        _xl_format(cell, formatting::get(lpp, col.key));
}

// One scenario's row at sheet row r: its data cells, the not-credited
// note, the open-data-gaps count and the impact-event check.  Returns the
// row's results as its formulas give them.
Calc write_scenario_row(Sheet& ws, const RowContext& x, const model::Ptr<model::LopaScenario>& lpp, int r) {
    const model::LopaScenario& lp = *lpp;
    const int n = int(x.plan.size());
    const QString R = QString::number(r);
    // The study must have a risk matrix here, as the pointer is dereferenced without a test.
    const lopa::LopaResult res = lopa::evaluate(lp, *x.study.risk_matrix);
    const lopa::Placement place = lopa::placement(lp, x.fkeys);

    const Terms t = factor_terms(x.plan, r);
    // Entries outside the factor columns have no cells to test, so their gaps go into the formula
    // as a fixed number. With one such gap and two in columns, the text starts with "=1", the cell
    // checks add 2, and the stored result is 3.
    const int out_gaps = probability_gaps(place.other);
    const int n_gaps = probability_gaps(lopa::entries(lp));
    // The row's results as the engine has them, stored with the formulas.
    const Calc calc = row_calc(res, n_gaps);

    for (int i = 0; i < n; ++i) write_data_cell(x, ws.cell(r, i + 1), x.plan[size_t(i)], lpp, res, place, t.terms, calc, R);

    QStringList notes = res.not_credited;
    notes << res.missing;
    Cell note = ws.cell(r, n + 1);
    // The joined reasons are fitted to the cell's text limit, since their number grows with the
    // scenario's entries.
    if (!notes.isEmpty()) note.set_value(xlsx::fit_list(QString(), notes, QStringLiteral("; "), XL_MAX_TEXT));
    x.body_style(note);

    _formula(ws, x.at.gap + R, QStringLiteral("=") + QString::number(out_gaps) + t.gap_terms, n_gaps, json(n_gaps))
        .set_border(BORDER);
    // Gives the 2, 1 or 0 that the impact-event formulas sum and take the minimum of; row_calc
    // works out the same number for the stored result.
    _formula(ws, x.at.chk + R,
             QStringLiteral("=IF(ISNUMBER(%1),IF(ISNUMBER(%2),IF(%2>0,2,1),1),0)").arg(x.at.iel + R, x.at.tmel + R),
             calc.check)
        .set_border(BORDER);
    return calc;
}

// The five totals of each impact event: formulas in the row of its first
// scenario, repeated by reference in its other rows; the engine's values,
// with a note, where the formulas would be too large.
void write_impact_events(Sheet& ws, model::Study& study, const Letters& at, int n,
                         const QHash<const model::LopaScenario*, int>& row_of, const QHash<int, Calc>& calcs,
                         const QString& author) {
    const QStringList gcols = {at.g_iel, at.g_tmel, at.g_rrf, at.g_gap, at.g_res};
    for (const lopa::GroupResult& g : lopa::groups(study)) {
        std::vector<int> rs;
        // A lookup that finds nothing gives 0, which is no scenario row since those start at 4, so
        // 0 can stand for "not on the sheet".
        for (const auto& lp : g.rows)
            if (int r = row_of.value(lp.get(), 0)) rs.push_back(r);
        if (rs.empty()) continue;
        const int r0 = rs.front();
        // The totals go into the row of the event's first scenario found on the sheet; an event
        // with no row there was skipped above.
        std::optional<Formulas> forms = _group_formulas(rs, at.iel, at.tmel, at.chk, at.gap, gcols, r0);
        if (forms) {
            std::vector<Calc> members;
            for (int r : rs) members.push_back(calcs.value(r));
            const std::vector<json> results = group_values(members);
            for (size_t i = 0; i < forms->size(); ++i)
                _formula(ws, (*forms)[i].first + QString::number(r0), (*forms)[i].second, results[i]);
            // The other rows only point to row r0, so the totals are worked out in one place and
            // every row of the event follows when an input changes.
            for (size_t k = 1; k < rs.size(); ++k)
                for (size_t i = 0; i < forms->size(); ++i) {
                    const QString& letters = (*forms)[i].first;
                    _formula(ws, letters + QString::number(rs[k]), QStringLiteral("=") + letters + QString::number(r0),
                             results[i]);
                }
        } else {
            // Here each row gets the totals as fixed numbers, which do not follow later edits of
            // the sheet; the note on the result cell goes with them.
            for (int r2 : rs) {
                if (g.iel) ws.cell(r2, n + 4).set_number(*g.iel);
                // The target is withheld while g.gaps holds anything, even if one is known.
                if (g.target && g.gaps.isEmpty()) ws.cell(r2, n + 5).set_number(*g.target);
                if (g.ratio) ws.cell(r2, n + 6).set_number(*g.ratio);
                ws.cell(r2, n + 7).set_number(double(g.data_gaps.size()));
                ws.cell(r2, n + 8)
                    .set_value(lopa::verdict(g.meets, g.ratio, g.bound(), false, g.iel))
                    .set_comment(TOO_MANY_ROWS_NOTE, author);
            }
        }
        for (int r2 : rs) {
            for (int c = n + 4; c <= n + 8; ++c) ws.cell(r2, c).set_border(BORDER);
            ws.cell(r2, n + 4).set_number_format(QStringLiteral("0.00E+00"));
            ws.cell(r2, n + 5).set_number_format(QStringLiteral("0.00E+00"));
            ws.cell(r2, n + 6).set_number_format(QStringLiteral("0.0"));
        }
    }
}

// The fills of the two result columns, by their texts.
void add_result_colours(Sheet& ws, const Letters& at, int scenarios) {
    const int last = FIRST_ROW + scenarios - 1;
    // Without scenarios the last row would be 3, inside the header; the lower bound keeps the
    // range valid at row 4.
    const QString end = QString::number(std::max(last, FIRST_ROW));
    for (const QString& Lc : {at.result, at.g_res}) {
        // The reference has no "$", so the spreadsheet shifts it for each cell of the range and
        // each row is judged by its own text.
        const QString top = Lc + QString::number(FIRST_ROW);
        const xlsx::Range range = xlsx::parse_range(top + ':' + Lc + end);
        auto rule = [&](const QString& formula, const QString& colour, bool stop) {
            xlsx::CondFormat cf;
            cf.range = range;
            cf.type = xlsx::CondFormat::Type::Formula;
            cf.formula = formula;
            // The result of _fill is used without a test, so each colour passed in must be six
            // hexadecimal digits.
            cf.fill = _fill(colour)->color;
            cf.stop_if_true = stop;
            ws.add_conditional_format(std::move(cf));
        };
        // This rule comes first and stops the others; a text with both "Target met" and "(bound"
        // would otherwise match the next rule as well. SEARCH gives an error when nothing is
        // found, which ISNUMBER turns into false.
        rule(QStringLiteral("ISNUMBER(SEARCH(\"(bound\",%1))").arg(top), lopa_ledger::BOUND_FILL, true);
        rule(QStringLiteral("LEFT(%1,10)=\"Target met\"").arg(top), QStringLiteral("#c7ecc7"), false);
        // Catches the texts left over, such as "SIL 2" or "RRF ≤ 10"; blank and "Incomplete" cells
        // stay without a fill.
        rule(QStringLiteral("AND(%1<>\"\",LEFT(%1,10)<>\"Target met\",%1<>\"Incomplete\")").arg(top),
             QStringLiteral("#f6c2bf"), false);
    }
}

// Widths: value cells narrow, qualifications a little wider, other columns
// from their width in the program; the fixed columns after them.
void set_widths(Sheet& ws, const std::vector<Sub>& plan) {
    const int n = int(plan.size());
    for (int i = 0; i < n; ++i) {
        const Sub& s = plan[size_t(i)];
        double w;
        if (s.kind == QLatin1String("value")) w = 9;
        else if (s.kind == QLatin1String("qual")) w = 12;
        else {
            int px = s.col->width.value_or(0);
            if (px == 0) px = 100;
            // Pixels become character widths at 7 to one, with a minimum of 8. An unset or zero
            // width counts as 100 pixels and gives 14.
            w = std::max(8.0, std::nearbyint(px / 7.0));
        }
        ws.set_column_width(i + 1, w);
    }
    ws.set_column_width(n + 1, 40);
    for (int c = n + 2; c <= n + 8; ++c) ws.set_column_width(c, 16);
    // Replaces the 16 that the loop has just set, as the result text needs more room.
    ws.set_column_width(n + 8, 22);
}

}  // namespace

void _lopa_ledger(Book& wb, model::Study& study) {
    lopa::Kinds fkeys;
    // Comes before the sheet is added: it fills fkeys, and a layout without a needed column throws
    // here, before an empty sheet exists.
    const model::List<model::ColumnDef> cols = sheet_columns(study, fkeys);
    Sheet& ws = wb.add_sheet(LOPA_LEDGER);
    const std::vector<Sub> plan = sub_columns(cols);
    const int n = int(plan.size());
    const QString author = QString::fromUtf8(version::APP_NAME);
    write_header(ws, plan, n + 8, author);

    const Letters at = formula_letters(plan);
    xlsx::Restyle body_style([](xlsx::Style& st) {
        st.alignment = WRAP;
        st.border = BORDER;
    });
    const lopa_ledger::RecRefs rec_refs = lopa_ledger::rec_refs(study);
    const RowContext x{study, plan, fkeys, at, rec_refs, body_style};
    QHash<const model::LopaScenario*, int> row_of;
    QHash<int, Calc> calcs;   // sheet row -> its results
    // All scenario rows are written before the impact events, which need the row number and
    // results of each member wherever it stands on the sheet.
    for (size_t idx = 0; idx < study.lopa.size(); ++idx) {
        const int r = FIRST_ROW + int(idx);
        row_of.insert(study.lopa[idx].get(), r);
        calcs.insert(r, write_scenario_row(ws, x, study.lopa[idx], r));
    }
    write_impact_events(ws, study, at, n, row_of, calcs, author);
    add_result_colours(ws, at, int(study.lopa.size()));
    set_widths(ws, plan);
    // Keeps the three header rows and the first two columns in view while scrolling.
    ws.freeze_panes(QStringLiteral("C4"));
}

}  // namespace hzn::exports::xl
