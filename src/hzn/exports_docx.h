#pragma once
// The Word report of a study: a DOCX document with a title page, numbered
// chapters, shaded tables, numbered figures and a landscape section holding
// the nodes chapter and the appendices.  to_docx is the one entry; the
// section writers below are declared for the tests.
#include "core/jsonio.h"
#include "hzn/docx_doc.h"
#include "hzn/model.h"
#include "hzn/tables.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::exports {

// The complete DOCX report.  `study_path` is the study file as the host
// knows it ("" while never saved); it finds the drawings of a study without
// a project folder.  The study may receive its default column layouts (as
// the pages would store them); nothing else of it changes.
QByteArray to_docx(model::Study& study, const QString& study_path = QString());

// The same for a study that must stay untouched (works on a copy): the
// host's export("docx") and `zirv --export docx STUDY OUT`.
QByteArray export_docx(const model::Study& study, const QString& study_path = QString());

// The node register's columns, each at once record key and heading.
extern const QStringList NODE_COLUMNS;

// The node register, one row per node (the Word report's section 9).
std::vector<json> node_rows(const model::Study& study);

namespace dx {

using docx_doc::Cell;
using docx_doc::Document;
using docx_doc::Table;

// ---------------------------------------------------------------- tables, shading, formats

using ColorCols = std::vector<std::pair<QString, QString>>;   // column key -> colour key

struct TableOptions {
    std::vector<double> widths;                 // centimetres, one per column from the first
    ColorCols color_cols;
    double size = 8;                            // points, every cell
    std::vector<tables::MergeSpan> merges;      // (row, column, rows) over the data rows
    QStringList headings;                       // empty: the column keys
    QStringList bands;                          // empty: no band row
};

// Colours one cell: six hexadecimal digits after any leading "#"; any other
// colour (empty included) leaves the cell as it was.  A second shading
// replaces the first.
void shade(Cell& cell, const QString& hex_color);
using Shade = std::function<void(Cell&, const QString&)>;

// The least font size a table steps down to when its words do not fit.
inline constexpr double SMALLEST_SIZE = 5.5;

// Appends one report table: header rows in the brand colour (with a band
// row when bands are given), data rows, colours, formats, widths, merges.
// The widths are the columns' shares: a column whose words need more gets
// it from the others.  When the words do not fit the text width at `size`,
// the table's text steps down in half points, to no less than SMALLEST_SIZE.
Table& table(Document& doc, const QStringList& columns, const std::vector<json>& records,
             const TableOptions& options = {});
using TableWriter = std::function<Table&(Document&, const QStringList&, const std::vector<json>&, const TableOptions&)>;

// Carries a cell format map onto the paragraphs and runs the cell holds; a
// value the workbook would skip is skipped here too.
void _docx_format(Cell& cell, const json& fm, const Shade& shade);

// The text of a record value: "" for none, a text unchanged, else its standard form.
QString cell_text(const json& v);

// ---------------------------------------------------------------- figures and risk profile

// Numbered figures with captions in the Word report.
class Figures {
public:
    explicit Figures(Document& doc) : doc_(doc) {}
    // Places the picture and its caption "Figure N. caption"; without a
    // picture (none or empty) the italic note "Figure not available: ...".
    bool add(const std::optional<QByteArray>& png, const QString& caption, double width_cm = 16.0);
    int n() const { return n_; }

private:
    Document& doc_;
    int n_ = 0;
};

// Section 5.1: the risk profile figures and one matrix table per state.
void _docx_risk_profile(Document& doc, const model::Study& study, const Shade& shade, Figures* figs);

// ---------------------------------------------------------------- nodes, LOPA, drawings

void _docx_nodes(Document& doc, const model::Study& study, const TableWriter& table, double usable);
void _docx_lopa_appendix(Document& doc, model::Study& study, const TableWriter& table, double usable);
void _docx_markups(Document& doc, const model::Study& study, const QString& study_path, Figures& figs, double usable);

// The page name of a marked drawing page ("100-PID-001 Rev B, page 1").
QString page_name(const model::Drawing& d, int page);

// ---------------------------------------------------------------- assembly

// The widest worksheet's column count (0 without a method).
int widest_worksheet(model::Study& study);
// Builds the whole report into the document.
void build(Document& doc, model::Study& study, const QString& study_path);

}  // namespace dx

}  // namespace hzn::exports
