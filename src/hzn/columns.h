#pragma once
// Column layouts of the worksheets and of the LOPA sheet, the row context
// of a worksheet row, and reading, checking and storing a cell's value by
// column.  Every function hands out the study's own ColumnDef records:
// callers change width, visible, label and band on them and reorder the
// list that layout() returns in place.
#include "hzn/model.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::columns {

using model::ColumnDef;
using model::List;
using model::Ptr;

// Layout keys.
inline const QString HAZOP = QStringLiteral("hazop");
inline const QString WHATIF = QStringLiteral("whatif");
inline const QString HAZID = QStringLiteral("hazid");
inline const QString LOPA_KEY = QStringLiteral("lopa");
extern const QStringList WORKSHEET_METHODS;   // hazop, whatif, hazid

// ---------------------------------------------------------------- row context

// One worksheet row: node, item, cause, consequence (cause and consequence
// are null on placeholder rows) and the row number ("1.2.3.a").  Mutable:
// the worksheet stores records it creates into cause / consequence.
struct Ctx {
    Ptr<model::Node> node;
    Ptr<model::Item> item;
    Ptr<model::Cause> cause;
    Ptr<model::Consequence> consequence;
    QString number;

    Ctx() = default;
    Ctx(Ptr<model::Node> node_, Ptr<model::Item> item_, Ptr<model::Cause> cause_,
        Ptr<model::Consequence> consequence_, QString number_ = QString())
        : node(std::move(node_)), item(std::move(item_)), cause(std::move(cause_)),
          consequence(std::move(consequence_)), number(std::move(number_)) {}
};

// Letter part of a consequence number for the 0-based position k:
// 0 -> "a", 25 -> "z", 26 -> "aa", 701 -> "zz", 702 -> "aaa".
QString letter(long long k);
inline QString _letter(long long k) { return letter(k); }

// The number shown for a node: its own number when it has one (blanks count
// as given), else its 1-based position in the study's node list.
QString node_number(const model::Study& study, const model::Node& node);

// The method's row contexts in grid order, one per worksheet row (scenario
// rows and the placeholder rows of items without causes and causes without
// consequences); items are numbered over all methods of their node.
std::vector<Ctx> contexts(const model::Study& study, const QString& method);

// The same for one node of the study (the worksheet of one node and method).
std::vector<Ctx> contexts(const model::Study& study, const Ptr<model::Node>& node, const QString& method);

// ---------------------------------------------------------------- layouts

// The method's stored list itself, hidden columns included; the default
// layout is stored first when the study has none for the key.
List<ColumnDef>& layout(model::Study& study, const QString& method);

// The visible columns, in layout order.
List<ColumnDef> visible(model::Study& study, const QString& method);

// The column with that key, or null.
Ptr<ColumnDef> find(model::Study& study, const QString& method, const QString& key);

// The column's heading band: a band set on the column wins (an empty text
// means no heading); otherwise the band derived from the column (factor
// kinds, ranking sets); none when there is no band.
std::optional<QString> band_of(const ColumnDef& col, const QString& method);

// Where one step of "Move up" (d = -1) or "Move down" (d = 1) takes the
// column at `from` in the layout list, so that no step splits a heading
// band: a column in a band of several moves within it, any other column
// moves past a whole neighbouring band at once.  `to` is none when the
// column stays, and `why` then says why in the user's words.
struct MoveStep {
    std::optional<int> to;
    QString why;
};
MoveStep move_step(const List<ColumnDef>& layout, const QString& method, int from, int d);

// The column's heading (label, or the key when the label is empty).
QString heading(const ColumnDef& col);

// Band and heading as one text: "Band: Heading", or the heading alone.
QString full_label(const ColumnDef& col, const QString& method);

// A new column with a key unique in the layout, already placed in the list
// layout() returns.  Worksheet columns go to the end; LOPA factor columns
// after the last factor column (add_layer of the LOPA ledger moves them).
Ptr<ColumnDef> add_column(model::Study& study, const QString& method, const QString& label, const QString& type,
                          const QString& level, const std::optional<QStringList>& options = std::nullopt,
                          const QStringList& source = {});

// Removes the column; with purge also its stored values (custom values of
// the worksheet records, or for "lopa" the factor entries whose slot is the
// key and the scenarios' custom values).  True when it removed something.
bool delete_column(model::Study& study, const QString& method, const QString& key, bool purge = true);

// Adds a severity, a likelihood and a risk column (not built in) under the
// band `name`; the risk column's source names the other two.
void add_ranking_set(model::Study& study, const QString& method, const QString& name);

// Replaces the target layout with a copy of the source layout.
void copy_layout(model::Study& study, const QString& source_method, const QString& target_method);

// Restores the default built-in columns (order, labels, visibility, widths);
// the study's own columns are kept, hidden, after them.
void reset_layout(model::Study& study, const QString& method);

// The custom columns whose values are stored on records of `level`
// ("item", "cause", "consequence"), hidden ones included, risk columns excluded.
List<ColumnDef> custom_columns(model::Study& study, const QString& method, const QString& level);

// "row", "item", "cause" or "consequence" for every worksheet column.
QString cell_level(const ColumnDef& col);

// Built-in column keys that take typed text.
extern const QSet<QString> EDITABLE_BUILTIN;

// Default layouts: a new list of new records on every call; "lopa" is the
// LOPA ledger's default layout, an unknown key an empty list.
List<ColumnDef> default_layout(const QString& method);

// Heading band of a LOPA factor kind ("enabling", "modifier", "ipl",
// "mitigation"); "" for any other kind.
QString factor_band(const QString& kind);

// ---------------------------------------------------------------- cells

// The displayed text; one entry per line for multi-entry cells; "" when the
// context lacks the record.
QString text(const model::Study& study, const ColumnDef& col, const Ctx& ctx);

// The study's recommendations and LOPA scenarios by id, for the
// "recommendations" and "lopa" cells of many rows: made for one pass over
// the rows (a table, an export, a fill of the grid) and dropped after it;
// it is never kept across an edit of the study.  An id the register holds
// twice answers with its first record, as a walk of the register does.
class Refs {
public:
    explicit Refs(const model::Study& study);
    const model::Study* study() const { return study_; }
    // The record with that id, or null.
    const model::Recommendation* recommendation(const QString& id) const;
    const model::LopaScenario* lopa(const QString& id) const;

private:
    const model::Study* study_;
    QHash<QString, const model::Recommendation*> recs_;
    QHash<QString, const model::LopaScenario*> lopa_;
};

// text() for one column read on many rows: what text() works out from the
// column alone (its level, its kind, its built-in field) is worked out once.
// The column must outlive it.  With `refs` (made from the same study) the
// "recommendations" and "lopa" cells find their records through it; without
// it, or with refs of another study, they walk the registers.
class CellText {
public:
    explicit CellText(const ColumnDef& col);
    QString operator()(const model::Study& study, const Ctx& ctx, const Refs* refs = nullptr) const;

private:
    const ColumnDef* col_;
    unsigned char level_;   // 0 row, 1 item, 2 cause, 3 consequence
    unsigned char kind_;
    unsigned char field_;   // built-in text field, 0 for none
};

// The value an editor starts from: text, number, flag (yesno), integer rank,
// or null when there is none or the record is missing.
json edit_value(const model::Study& study, const ColumnDef& col, const Ctx& ctx);

// The base fill "#rrggbb" of the cell (risk columns: the level colour), or none.
std::optional<QString> color(const model::Study& study, const ColumnDef& col, const Ctx& ctx);

// The keys of the severity and likelihood columns a risk column looks up;
// the built-in risk columns fall back to their own ranking columns when no
// source is set.  None when the column has no source pair.
std::optional<std::pair<QString, QString>> risk_source(const ColumnDef& col);

// The level a risk column gives for the row, or null.
Ptr<model::RiskLevel> risk_level(const model::Study& study, const ColumnDef& col, const Ctx& ctx);

// Checks a value for the column; throws hzn::InvalidValue with the message to show.
void parse_value(const model::Study& study, const ColumnDef& col, const json& value);

// Stores the value into the context's record; throws hzn::InvalidValue
// without changing the study.
void set_value(model::Study& study, const ColumnDef& col, Ctx& ctx, const json& value);

// The one line by which a worksheet cell shows a safeguard:
// "TAG: wording", followed by " [IPL]" when it is claimed as an IPL.
QString safeguard_line(const model::Safeguard& sg);

}  // namespace hzn::columns
