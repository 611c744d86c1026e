#pragma once
// Exports of a study: the XLSX workbook with live formulas (risk lookups,
// risk profile counts, LOPA arithmetic), and the guards and helpers that the
// other exports of this module share (CSV text guard, pale colours, record
// stamp).  The QRA hand-off files join through exports_qra.h at the end.
//
// Nothing here catches an error: a failure ends the export and no bytes
// are returned.
#include "core/jsonio.h"
#include "hzn/model.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace hzn::exports {

// ---------------------------------------------------------------- limits and texts

inline constexpr int XL_MAX_LEN = 8192;          // longest formula written, in characters
inline constexpr int XL_MAX_ARGS = 255;          // most arguments of one function call
inline constexpr int GROUP_FORMULA_ROWS = 150;   // most rows of an impact event with formulas
inline constexpr int XL_MAX_TEXT = 32767;        // longest text of one cell

// Sheet names the workbook refers to.
extern const QString MATRIX_SHEET;   // "Risk matrix"
extern const QString LOPA_LEDGER;    // "LOPA worksheet"

// Note put on a cell that received the computed value instead of a formula.
extern const QString TOO_LONG;
// Notes of the LOPA worksheet's headings.
extern const QString QUAL_NOTE;
extern const QString GROUP_NOTE;
extern const QString GAPS_NOTE;
// Note of an impact-event result whose formulas were declined.
extern const QString TOO_MANY_ROWS_NOTE;

// First characters that make a CSV text field be read as a formula:
// "=", "+", "-", "@", tab, carriage return.
extern const QStringList CSV_DANGEROUS;

// ---------------------------------------------------------------- the workbook

// The complete XLSX file of the study.  Builds every sheet in the fixed
// order ("Study", "Summary", "Risk matrix", "Team", ...).  The study may
// receive its default column layouts (as the pages would store them);
// nothing else of it changes.
QByteArray to_xlsx(model::Study& study);

// The same for a study that must stay untouched (works on a copy).  This is
// what the host's export("xlsx") and `zirv --export xlsx STUDY OUT` call.
QByteArray export_xlsx(const model::Study& study);

// ---------------------------------------------------------------- shared helpers

// A CSV field value: a text whose first character is one of CSV_DANGEROUS
// gains a leading apostrophe; every other value is returned unchanged.
json csv_safe(const json& v);
QString csv_safe(const QString& v);

// The colour mixed toward the surface colour "#fcfcfb" by `amount`
// ("#" and six lower-case hexadecimal digits).  Leading "#"s are stripped;
// anything but six hexadecimal digits is refused with hzn::InvalidValue.
QString pale_hex(const QString& color, double amount = 0.55);

// APP_NAME, a blank, the version, " · record " and the first 12 characters
// of the study hash.
QString record_stamp(const model::Study& study);

// The number and the colour of the study's nodes for a table that lists them
// all (the nodes and sessions sheets, the report's nodes chapter): what
// study::node_number and drawings::node_color give, with the node list
// walked once.  Made for one table and dropped after it, never kept across
// an edit of the study.
class NodeLabels {
public:
    explicit NodeLabels(const model::Study& study);
    QString number(const model::Node& node) const;
    QString color(const model::Node& node) const;

private:
    const model::Study& study_;
    QHash<const model::Node*, qsizetype> place_;           // each record's first place in the list
    QHash<QString, std::vector<qsizetype>> places_of_id_;   // the places of each id, in list order
};

}  // namespace hzn::exports

#if __has_include("hzn/exports_qra.h")
#include "hzn/exports_qra.h"
#endif

#if __has_include("hzn/exports_docx.h")
#include "hzn/exports_docx.h"
#endif

namespace hzn::exports {

// ---------------------------------------------------------------- for a program that loads this library

// The program loads this library when it first runs one of its exports, and
// finds what the exports call through the library's function with C linkage
// "hzn_exports_entry".
struct Entry {
    QByteArray (*export_xlsx)(const model::Study& study);
#if __has_include("hzn/exports_docx.h")
    QByteArray (*export_docx)(const model::Study& study, const QString& study_path);
#endif
#if __has_include("hzn/exports_qra.h")
    QraExport (*export_qra)(model::Study& study, const QString& kind);
    QByteArray (*qra_file_bytes)(const QString& kind, const QString& text);
#endif
};
using EntryFn = const Entry* (*)();

}  // namespace hzn::exports
