// The risk profile sheet (scenarios and actions in the matrix per risk
// state, counts by level with live totals, stacked bar chart) and the risk
// heat map sheet (the same grids on a heat scale, with legends).
#include "hzn/exports_xlsx.h"

#include "hzn/risk.h"
#include "hzn/risk_tally.h"

#include <algorithm>

namespace hzn::exports::xl {

namespace {

using risk_tally::STATES;

xlsx::Font title_font() {
    xlsx::Font f;
    f.bold = true;
    f.size = 12;
    return f;
}

xlsx::Font hint_font() {
    xlsx::Font f;
    f.italic = true;
    f.color = QStringLiteral("52514E");
    return f;
}

// Matrix levels in drawing order, with their counts. W is the width in columns of one state's
// block: a label column, nL cells and an empty spacer. With 5 likelihood levels W is 7, so the
// three blocks start at columns 1, 8 and 15.
struct Axes {
    std::vector<model::Ptr<model::SeverityLevel>> sevs;     // highest rank first
    std::vector<model::Ptr<model::LikelihoodLevel>> liks;   // lowest rank first
    int nS = 0, nL = 0, W = 0;
};

Axes axes(const model::RiskMatrix& m) {
    Axes a;
    a.sevs.assign(m.severities.begin(), m.severities.end());
    a.liks.assign(m.likelihoods.begin(), m.likelihoods.end());
    // Both sorts are stable, so levels of equal rank keep the order they have in the study. The
    // comparators dereference their arguments, so the lists must hold no null entries.
    std::stable_sort(a.sevs.begin(), a.sevs.end(), [](const auto& x, const auto& y) { return x->rank > y->rank; });
    std::stable_sort(a.liks.begin(), a.liks.end(), [](const auto& x, const auto& y) { return x->rank < y->rank; });
    a.nS = int(a.sevs.size());
    a.nL = int(a.liks.size());
    a.W = a.nL + 2;
    return a;
}

QString rank_label(int rank, const QString& label) { return QString::number(rank) + ' ' + label; }

QStringList refs_of(const std::vector<risk_tally::Point>& pts) {
    QStringList out;
    out.reserve(qsizetype(pts.size()));
    for (const auto& p : pts) out << p.ref;
    return out;
}

// The labels, hints and axis labels shared by the profile and heat grids;
// `cell` writes one matrix cell.
template <class CellFn>
void state_grid(Sheet& ws, const Axes& ax, int label_row, int c0, const QString& state, bool has_res,
                CellFn&& cell) {
    ws.cell(label_row, c0).set_value(model::label_of(risk_tally::STATE_LABEL, state)).set_font(BOLD);
    ws.cell(label_row + 1, c0).set_value(model::label_of(risk_tally::STATE_HINT, state)).set_font(hint_font());
    // A block takes nS + 3 rows: label, hint, one row per severity, then the likelihood labels.
    // Both sheets compute their next free row from this, so a row added here has to be added there
    // too.
    const int first = label_row + 2;
    for (int i = 0; i < ax.nS; ++i) ws.set_row_height(first + i, 36);
    // Without a residual ranking the block keeps its label and hint, but `cell` is never called
    // and no axis labels are written, so an empty grid cannot be mistaken for one with zero
    // counts.
    if (state == QLatin1String("residual") && !has_res) {
        ws.cell(first, c0).set_value(QStringLiteral("No residual ranking set in the study."));
        return;
    }
    for (int i = 0; i < ax.nS; ++i) {
        const auto& s = *ax.sevs[size_t(i)];
        ws.cell(first + i, c0)
            .set_value(rank_label(s.rank, s.label))
            .set_alignment({QStringLiteral("right"), QStringLiteral("center"), false});
        // The callback gets ranks, not row and column positions, because the tallied grids are
        // keyed by rank.
        for (int j = 0; j < ax.nL; ++j) cell(ws.cell(first + i, c0 + 1 + j), s.rank, ax.liks[size_t(j)]->rank);
    }
    for (int j = 0; j < ax.nL; ++j) {
        const auto& l = *ax.liks[size_t(j)];
        ws.cell(first + ax.nS, c0 + 1 + j)
            .set_value(rank_label(l.rank, l.label))
            .set_alignment({QStringLiteral("center"), QString(), true});
    }
}

void grid_widths(Sheet& ws, const Axes& ax) {
    // The narrow width goes on every column first, then the label column of each block is widened;
    // the other order would undo the widening. The literal 3 has to match the number of states.
    for (int c = 1; c <= 3 * ax.W; ++c) ws.set_column_width(c, 11);
    for (int s = 0; s < 3; ++s) ws.set_column_width(1 + s * ax.W, 16);
}

// First the key passed to the tally, then the heading text. The order matters: the profile sheet
// places the first entry at the top and the second one below it.
const std::vector<std::pair<QString, QString>> KINDS = {{"scenarios", "Scenarios"}, {"actions", "Actions"}};

}  // namespace

// ======================================================================= shared positions

Tally::Tally(const model::Study& study) : study_(study), has_residual_(risk_tally::has_residual(study)) {}

// Works out a state and kind on the first request and keeps the result, so sheets that share one
// Tally do the counting once. The returned reference points into taken_ and must not outlive the
// Tally.
const Tally::Taken& Tally::take(const QString& state, const QString& kind) {
    auto key = std::make_pair(state, kind);
    auto it = taken_.find(key);
    if (it != taken_.end()) return it->second;
    Taken t;
    // For a residual state without a ranking, the entry is stored with neither counts nor grid
    // filled in.
    if (state != QLatin1String("residual") || has_residual_) {
        // the grids show counts and references only
        std::vector<risk_tally::Point> pts = risk_tally::bare_points(study_, state, kind);
        // One entry per level code in matrix order, then the not-ranked key,
        // as risk_tally::profile counts them.
        static const model::RiskMatrix none;
        // A study without a matrix is counted against an empty one, which is static so that the
        // reference stays valid.
        const model::RiskMatrix& m = study_.risk_matrix ? *study_.risk_matrix : none;
        // The counts have to be taken first, because the next line moves the points away.
        t.counts = risk_tally::level_counts(m, pts);
        t.grid = risk_tally::grid(std::move(pts));
    }
    return taken_.emplace(key, std::move(t)).first->second;
}

const risk_tally::Grid& Tally::grid(const QString& state, const QString& kind) { return take(state, kind).grid; }

std::optional<risk_tally::Counts> Tally::counts(const QString& state, const QString& kind) {
    return take(state, kind).counts;
}

// Finds the fullest cell over the states of one kind, which puts their grids on a common heat
// scale. If the fullest cells of the states hold 3, 7 and 2 points, the result is 7; with no
// points at all it is 0.
long long Tally::top(const QString& kind) {
    long long top = 0;
    for (const QString& state : STATES) {
        if (state == QLatin1String("residual") && !has_residual_) continue;
        for (const auto& [cell, pts] : grid(state, kind).cells) top = std::max(top, (long long)pts.size());
    }
    return top;
}

// ======================================================================= risk profile

void _risk_profile_sheet(Book& wb, const model::Study& study) {
    Tally tally(study);
    _risk_profile_sheet(wb, study, tally);
}

void _risk_profile_sheet(Book& wb, const model::Study& study, Tally& tally) {
    // The study must have a matrix, as the pointer is not checked here. A matrix without
    // severities or likelihoods returns before add_sheet, so no blank sheet is left in the book.
    const model::RiskMatrix& m = *study.risk_matrix;
    if (m.severities.empty() || m.likelihoods.empty()) return;
    Sheet& ws = wb.add_sheet(QStringLiteral("Risk profile"));
    const Axes ax = axes(m);
    const bool has_res = tally.has_residual();
    const xlsx::Alignment centred{QStringLiteral("center"), QStringLiteral("center"), true};

    for (size_t b = 0; b < KINDS.size(); ++b) {
        const auto& [kind, label] = KINDS[b];
        // A section is a title row plus the nS + 3 rows of state_grid, followed by two blank rows.
        // With 5 severities the first one fills rows 1 to 9, the second starts at row 12 and the
        // counts table at row 23.
        const int T = b == 0 ? 1 : ax.nS + 7;
        ws.cell(T, 1).set_value(label + QStringLiteral(" in the risk matrix")).set_font(title_font());
        for (int i = 0; i < STATES.size(); ++i) {
            const QString& state = STATES[i];
            const int c0 = 1 + i * ax.W;
            const risk_tally::Grid& g = tally.grid(state, kind);
            state_grid(ws, ax, T + 1, c0, state, has_res, [&](Cell c, int s, int l) {
                const std::vector<risk_tally::Point>* items = g.find({s, l});
                const bool any = items && !items->empty();
                if (any)
                    c.set_value(xlsx::fit_list(QString::number(items->size()) + '\n', refs_of(*items),
                                               QStringLiteral(", "), XL_MAX_TEXT));
                xlsx::Style st = c.style();
                st.alignment = centred;
                st.border = BORDER;
                // A rank pair without a level keeps its border and alignment but gets no fill.
                if (model::Ptr<model::RiskLevel> lv = risk::level_for(m, s, l)) {
                    // Only a valid colour gives a fill, full or pale.
                    if (!xlsx::hex_colour(lv->color).isEmpty()) {
                        // Occupied cells take the full level colour and empty ones the pale shade,
                        // so the risk zones stay visible behind the counts.
                        std::optional<xlsx::Fill> f = any ? _fill(lv->color) : _fill(pale_hex(lv->color));
                        if (f) st.fill = *f;
                    }
                }
                if (any) st.font = BOLD;
                c.set_style(st);
            });
        }
    }

    // Counts table
    const int C = 2 * ax.nS + 13, H = C + 1;
    // The table has the state in column 1, the levels in 2 to nV + 1, "Not ranked" in nV + 2 and
    // the total in nV + 3. The header, the sum formula and the chart series all rely on this
    // order.
    const int nV = int(m.levels.size());
    ws.cell(C, 1).set_value(QStringLiteral("Risk profile: scenarios by risk level")).set_font(title_font());
    {
        QStringList heads = {"State"};
        for (const auto& lv : m.levels) heads << lv->label;
        heads << "Not ranked" << "Total";
        for (int k = 0; k < heads.size(); ++k) {
            xlsx::Style st;
            st.font = BOLD;
            st.border = BORDER;
            ws.cell(H, k + 1).set_value(heads[k]).set_style(st);
        }
    }
    // A code without an entry counts as 0, so each level gets a number in its column.
    auto count_of = [](const risk_tally::Counts& counts, const QString& code) {
        for (const auto& [k, v] : counts.items)
            if (k == code) return v;
        return 0;
    };
    int r = H + 1;
    const QString last = xlsx::column_letter(nV + 2);
    for (const QString& state : STATES) {
        const std::optional<risk_tally::Counts> counts = tally.counts(state, QStringLiteral("scenarios"));
        // A state without counts gets no row, and r moves on only after a written row. The table
        // therefore has no gaps and last_row is exact for the chart ranges.
        if (!counts) continue;
        ws.cell(r, 1).set_value(model::label_of(risk_tally::STATE_LABEL, state)).set_border(BORDER);
        long long total = 0;
        for (int k = 0; k < nV; ++k) {
            const auto c = count_of(*counts, m.levels[size_t(k)]->code);
            ws.cell(r, 2 + k).set_value(c).set_border(BORDER);
            total += c;
        }
        const auto unranked = count_of(*counts, QString());
        ws.cell(r, nV + 2).set_value(unranked).set_border(BORDER);
        total += unranked;
        // The total is a live formula, with the sum computed here passed along as its value. With
        // 4 levels and row 25 it reads =SUM(B25:F25), where F is the "Not ranked" column.
        _formula_cell(ws.cell(r, nV + 3), QStringLiteral("=SUM(B%1:%2%1)").arg(QString::number(r), last), total)
            .set_border(BORDER);
        ++r;
    }
    const int last_row = r - 1;

    xlsx::Chart ch;
    // Full overlap puts the series of one state on a single bar, which stacked bars need.
    ch.overlap = 100;
    ch.gap = 60;
    ch.title = QStringLiteral("Risk graph: scenarios by risk level");
    ch.value_axis_title = QStringLiteral("Scenarios");
    ch.categories_sheet = ws.title();
    ch.categories = {H + 1, 1, last_row, 1};
    ch.categories_reversed = true;
    QStringList colours;
    for (const auto& lv : m.levels) colours << lv->color;
    colours << QStringLiteral("#c9c8c3");
    // Runs to nV inclusive: the last series is the "Not ranked" column, and the grey appended to
    // colours is its fill. The total column is left out, since it would double the length of the
    // bars.
    for (int k = 0; k <= nV; ++k) {
        xlsx::ChartSeries s;
        s.sheet = ws.title();
        s.name_row = H;
        s.name_col = 2 + k;
        s.values = {H + 1, 2 + k, last_row, 2 + k};
        s.fill = xlsx::hex_colour(colours[k]);
        s.line = QStringLiteral("FFFFFF");
        ch.series.push_back(s);
    }
    ch.width_cm = 18;
    ch.height_cm = 7;
    ch.anchor_row = H;
    // Starts to the right of the total column nV + 3, so the chart does not cover the table.
    ch.anchor_col = nV + 5;
    ws.add_chart(std::move(ch));

    grid_widths(ws, ax);
}

// ======================================================================= risk heat map

void _risk_heat_sheet(Book& wb, const model::Study& study) {
    Tally tally(study);
    _risk_heat_sheet(wb, study, tally);
}

void _risk_heat_sheet(Book& wb, const model::Study& study, Tally& tally) {
    const model::RiskMatrix& m = *study.risk_matrix;
    if (m.severities.empty() || m.likelihoods.empty()) return;
    Sheet& ws = wb.add_sheet(QStringLiteral("Risk heat map"));
    const Axes ax = axes(m);
    const bool has_res = tally.has_residual();
    const xlsx::Alignment centred{QStringLiteral("center"), QStringLiteral("center"), true};
    int r = 1;
    for (const auto& [kind, label] : KINDS) {
        // One maximum for all states of this kind, so the same colour means the same count in each
        // of the three grids.
        const long long top = tally.top(kind);
        ws.cell(r, 1).set_value(label + QStringLiteral(" per cell: heat map")).set_font(title_font());
        ++r;
        for (int i = 0; i < STATES.size(); ++i) {
            const QString& state = STATES[i];
            const risk_tally::Grid& g = tally.grid(state, kind);
            state_grid(ws, ax, r, 1 + i * ax.W, state, has_res, [&](Cell c, int s, int l) {
                const std::vector<risk_tally::Point>* items = g.find({s, l});
                const long long n = items ? (long long)items->size() : 0;
                model::Ptr<model::RiskLevel> lv = risk::level_for(m, s, l);
                const QString code = lv ? lv->code : QString();
                const QString colour = risk_tally::heat_color(n, top);
                if (n > 0) {
                    // An occupied cell shows the level code and the count, such as "H · 3", or the
                    // count alone where no level applies. An empty cell shows just the code, if
                    // there is one.
                    QString head = code.isEmpty() ? QString::number(n) : code + QStringLiteral(" · ") + QString::number(n);
                    c.set_value(xlsx::fit_list(head + '\n', refs_of(*items), QStringLiteral(", "), XL_MAX_TEXT));
                } else if (!code.isEmpty()) {
                    c.set_value(code);
                }
                xlsx::Style st = c.style();
                st.alignment = centred;
                st.border = BORDER;
                // The fill follows the count alone; the risk level appears only as letters.
                if (auto f = _fill(colour)) st.fill = *f;
                xlsx::Font f;
                if (n > 0) {
                    f.bold = true;
                    f.color = xlsx::hex_colour(risk_tally::ink_for(colour));
                } else {
                    f.color = QStringLiteral("8A8984");
                }
                st.font = f;
                c.set_style(st);
            });
        }
        // r was the label row, so this is the row right below the likelihood labels. With 5
        // severities the first section has its title in row 1 and its legend in row 10, and the
        // next title is in row 13.
        r = r + ax.nS + 3;
        ws.cell(r, 1).set_value(label + QStringLiteral(" per cell:")).set_font(BOLD);
        const std::vector<long long> steps = risk_tally::heat_steps(top);
        for (size_t k = 0; k < steps.size(); ++k) {
            const QString colour = risk_tally::heat_color(steps[k], top);
            xlsx::Style st;
            if (auto f = _fill(colour)) st.fill = *f;
            st.font.color = xlsx::hex_colour(risk_tally::ink_for(colour));
            st.alignment.horizontal = QStringLiteral("center");
            st.border = BORDER;
            ws.cell(r, 2 + int(k)).set_value(double(steps[k])).set_style(st);
        }
        // The steps fill columns 2 to steps + 1, and one column stays empty before the hint.
        ws.cell(r, int(steps.size()) + 3)
            .set_value(QStringLiteral("Letters: the cell's risk level. One scale for the three states."))
            .set_font(hint_font());
        r += 3;
    }
    grid_widths(ws, ax);
}

}  // namespace hzn::exports::xl
