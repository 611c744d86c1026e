#pragma once
// Table builders and display texts shared by the pages and the exports:
// labels of items, safeguards and sessions, frequency texts, and the rows of
// the attendance, recommendation, LOPA summary and worksheet tables.
#include "hzn/columns.h"
#include "hzn/model.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace hzn::tables {

// One-line label of a deviation, question or hazard: its wording on one
// line; without wording, guide word and parameter (HAZOP) or the category (HAZID).
QString item_label(const model::Item& item);

// The one line by which the worksheet shows a safeguard: "TAG: wording",
// followed by " [IPL]" when claimed as an IPL.
QString safeguard_text(const model::Safeguard& sg);

// One line naming a session: "Session 3 · 2024-05-02"; "" for no session,
// "Session (removed)" for an id the study no longer holds.
QString session_label(const model::Study& study, const QString& session_id);

// Text of a frequency per year, three significant digits: "%.3g" from 0.001
// up to 10000 ("0.002", "12.5"), else scientific without trailing zeros ("1e-04",
// "1.5e-05"); "" for none.
QString fmt_freq(std::optional<double> value);

// Scientific-notation text of a frequency per year ("1.00e-04"); "n/a" for
// none or a value that is not finite.
QString fmt_sci(std::optional<double> value);

// The frequency as stored in a QRA candidate: three significant digits;
// none, infinite and NaN give none.
std::optional<double> tidy(std::optional<double> value);

// Attendance: one record per team member, "Name", "Role", then one key per
// session ("S1 2024-05-02") holding "✓" or ""; empty without members or sessions.
std::vector<json> attendance_rows(const model::Study& study);

// Method keys that have worksheet items, in sheet order (hazop, whatif, hazid).
QStringList methods_present(const model::Study& study);

// Headings of the recommendations register table.
extern const QStringList ACTION_COLUMNS;

// One record per recommendation keyed by ACTION_COLUMNS, plus the colour
// keys "_mit", "_res", "_ver" (a colour "#rrggbb" or "").
std::vector<json> recommendation_rows(const model::Study& study);

// One worksheet scenario row of worksheet_table: per column (in column
// order) its display text, raw value and fill, and the row context.
struct WorksheetRow {
    columns::Ctx ctx;
    QStringList text;        // display text per column
    std::vector<json> raw;   // rank and number columns: a number, a text, "" or null; others their text
    QStringList color;       // fill per column: "#rrggbb" or ""
};

struct WorksheetTable {
    model::List<model::ColumnDef> columns;   // the method's visible columns, in sheet order
    std::vector<WorksheetRow> rows;          // one per worksheet row, in grid order
};

// What worksheet_table gives: everything, or what the workbook reads (it
// writes its severity, likelihood and number columns from their raw values,
// every other column from its text, and no fills): for those typed columns
// `raw` with an empty text, for every other column its text with a null
// `raw`, and no `color` at all.
enum class TableParts { All, TextsAndTypedValues };

WorksheetTable worksheet_table(model::Study& study, const QString& method, TableParts parts = TableParts::All);

// A vertical run of cells to merge: first row, column (0-based into the rows
// and columns passed) and number of rows (at least 2).
struct MergeSpan {
    int row = 0;
    int column = 0;
    int count = 0;
    bool operator==(const MergeSpan&) const = default;
};

// Item-level columns merge over the rows of one item, cause-level columns
// over the rows of one cause (identity of the records, consecutive rows).
std::vector<MergeSpan> merge_spans(const model::List<model::ColumnDef>& columns, const std::vector<WorksheetRow>& rows);

// Headings of lopa_rows' records, in order.
extern const QStringList LOPA_COLUMNS;

// LOPA summary: one record per scenario with the nine keys of LOPA_COLUMNS.
std::vector<json> lopa_rows(const model::Study& study);

}  // namespace hzn::tables
