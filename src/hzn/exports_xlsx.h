#pragma once
// The builders of the workbook export, one per sheet, and the shared pieces
// they use: styles, table sheets, the formula writer with its register, the
// final text-safety pass and the formula text builders.  to_xlsx (exports.h)
// is the one entry; these are declared here for the builders and the tests.
#include "hzn/exports.h"
#include "hzn/model.h"
#include "hzn/risk_tally.h"
#include "hzn/xlsx_book.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::exports::xl {

using xlsx::Book;
using xlsx::Cell;
using xlsx::Sheet;

// ---------------------------------------------------------------- styles and table sheets

extern const QString THIN;              // border colour "A0A7B0"
extern const xlsx::Border BORDER;       // thin on all four sides
extern const xlsx::Fill HEAD_FILL;      // brand GREEN
extern const xlsx::Font HEAD_FONT;      // bold, white
extern const xlsx::Alignment WRAP;      // wrap text, vertical top
extern const xlsx::Font BOLD;
// Column width by heading text (exact match); others 16.
double width_for(const QString& heading);

// The solid fill of a colour text ("#" optional); none for an empty text or
// one that is not six hexadecimal digits.
std::optional<xlsx::Fill> _fill(const QString& hex_color);

// The heading style on a cell (fill, white bold font, border, wrap, vertical centre).
void head_style(Cell cell);

using ColorCols = std::vector<std::pair<QString, QString>>;   // heading -> colour key
Sheet& _sheet(Book& wb, const QString& title, const QStringList& columns, const std::vector<json>& records,
              const ColorCols& color_cols = {});
Sheet& _kv_sheet(Book& wb, const QString& title, const std::vector<std::pair<QString, json>>& pairs);
// The "Safeguard register" sheet: the rows of safeguards::register_rows,
// written from their texts.
Sheet& _register_sheet(Book& wb, const model::Study& study);
// Heading cells from column `col`; a null value writes nothing but is styled.
void _head(Sheet& ws, int row, const std::vector<json>& values, int col = 1);
void _head(Sheet& ws, int row, const QStringList& values, int col = 1);
QString _record_stamp(const model::Study& study);

// ---------------------------------------------------------------- formulas and text safety

// No fallback: an over-long formula is refused.  A fallback holding null
// writes no value (and the note).
inline const std::optional<json> NO_FALLBACK = std::nullopt;

// Every formula is written with the value the export computed for it (the
// engine's value, or the formula's own arithmetic on the cells it reads),
// stored as its result: a number, a text ("" for an empty text), or null
// for none.  A program that shows stored results without recalculating
// shows the study's values.
Cell _formula(Sheet& ws, const QString& coord, const QString& text, const json& result,
              const std::optional<json>& fallback = NO_FALLBACK);
Cell _formula_cell(Cell cell, const QString& text, const json& result, const std::optional<json>& fallback = NO_FALLBACK);
// Every formula cell not in its sheet's register becomes a plain string.
void literal_text(Book& wb);

QString _q(const QString& sheet);
QString _abs(int col, int row);
QString _xl_fn(const QString& name, const QStringList& args);

// ---------------------------------------------------------------- risk matrix sheet

struct MatrixRefs {
    QString grid, grid_sev, grid_lik, sev_ranks, lik_ranks;
    const model::RiskMatrix* matrix = nullptr;
    // Which references point at something: a grid exists (severities and
    // likelihoods, and levels or a lookup table), rank columns exist.
    bool has_grid = false;
    bool has_severities = false;
    bool has_likelihoods = false;
    // What each grid cell shows, by (severity rank, likelihood rank): the
    // first cell of a rank pair, as MATCH finds it; null for an empty cell.
    std::map<std::pair<int, int>, json> grid_values;
};

// The value a worksheet risk cell's lookup gives for the values of its
// severity and likelihood cells: "" when either is empty, "?" for ranks the
// grid does not have, else what the grid cell shows (0 for an empty one).
json risk_lookup_value(const json& severity, const json& likelihood, const MatrixRefs& mref);

MatrixRefs _matrix_sheet(Book& wb, const model::RiskMatrix& m);
// Level fills over an A1 range (no "$", no sheet).
void _cf_levels(Sheet& ws, const QString& rng, const model::RiskMatrix& m);

// ---------------------------------------------------------------- worksheet sheets and formats

struct RiskRange {
    QString sheet;   // the worksheet sheet's title
    QString label;   // the column's full label
    QString range;   // e.g. K3:K216
    bool operator==(const RiskRange&) const = default;
};

std::vector<RiskRange> _worksheet_sheet(Book& wb, model::Study& study, const QString& method, const MatrixRefs& mref);
// Carries a cell format map (font, size, bold, italic, underline, color,
// fill, halign, valign, wrap) onto the cell; a value it cannot use is skipped.
void _xl_format(Cell cell, const json& fm);

// ---------------------------------------------------------------- summary, profile, heat map

// The COUNTIF criterion matching exactly the code, quoted ("=H", wildcards escaped).
QString countif_criterion(const QString& code);
void _summary_sheet(Book& wb, const model::Study& study, const std::vector<RiskRange>& risk_ranges);
void _risk_profile_sheet(Book& wb, const model::Study& study);
void _risk_heat_sheet(Book& wb, const model::Study& study);

// The matrix positions of one study's scenarios and actions per risk state,
// taken once and shared by the risk profile and heat map sheets of one export.
class Tally {
public:
    explicit Tally(const model::Study& study);
    bool has_residual() const { return has_residual_; }
    // The grid of a kind ("scenarios", "actions") in a state; empty for the
    // residual state without a residual ranking set.
    const risk_tally::Grid& grid(const QString& state, const QString& kind);
    // The fullest cell over the states that count (as risk_tally::heat_top).
    long long top(const QString& kind);
    // The counts per level of a kind in a state, as risk_tally::profile gives
    // them; none for the residual state without a residual ranking set.
    std::optional<risk_tally::Counts> counts(const QString& state, const QString& kind);

private:
    // The grid and the counts of a kind in a state, from one call of risk_tally::points.
    struct Taken {
        risk_tally::Grid grid;
        std::optional<risk_tally::Counts> counts;
    };
    const Taken& take(const QString& state, const QString& kind);

    const model::Study& study_;
    bool has_residual_;
    std::map<std::pair<QString, QString>, Taken> taken_;
};

void _risk_profile_sheet(Book& wb, const model::Study& study, Tally& tally);
void _risk_heat_sheet(Book& wb, const model::Study& study, Tally& tally);

// ---------------------------------------------------------------- LOPA worksheet

QString _factor_term(const QString& v, const QString& q = QString());
using Formulas = std::vector<std::pair<QString, QString>>;   // column letters -> formula
std::optional<Formulas> _group_formulas(const std::vector<int>& rs, const QString& iel, const QString& tmel,
                                        const QString& chk, const QString& gap, const QStringList& gcols, int r0);
QString _result_formula(const QString& ref, const QString& gaps = QString(), const QString& freq = QString());
void _lopa_ledger(Book& wb, model::Study& study);

// ---------------------------------------------------------------- assembly

// Builds the whole workbook in memory (to_xlsx saves it).
void build(Book& wb, model::Study& study);

}  // namespace hzn::exports::xl
