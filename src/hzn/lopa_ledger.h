#pragma once
// The LOPA worksheet: its column layout (built-in, factor and custom
// columns), the text, fill and editability of every cell, and the storing
// of typed values.  Plain functions; reporting a change is the caller's.
//
// The default layout and the built-in column table are defined in this
// header, so the column layout module can build a study's LOPA layout from
// them without linking this library (it links hzn_lopa only).
#include "hzn/lopa.h"
#include "hzn/model.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::lopa_ledger {

using model::ColumnDef;
using model::LopaScenario;
using model::Study;
using lopa::LopaResult;

// The method key of the LOPA layout.
inline const QString LOPA = QStringLiteral("lopa");

// One built-in column of the LOPA layout.
struct BuiltinCol {
    QString label;
    int width = 0;
    bool visible = true;
    bool editable = false;
};

// The seventeen built-in columns, in layout order.
inline const std::vector<std::pair<QString, BuiltinCol>> BUILTIN = {
    {"ref", {"Ref", 80, true, false}},
    {"group", {"Impact event", 230, true, true}},
    {"description", {"Scenario", 180, false, true}},
    {"category", {"Risk category", 95, true, true}},
    {"severity", {"Severity", 80, true, true}},
    {"initiating_event", {"Initiating event", 200, true, true}},
    {"ief", {"IEF /yr", 70, true, true}},
    {"ief_basis", {"IEF basis", 150, false, true}},
    {"other", {"Other factors", 110, true, false}},
    {"iel", {"IEL /yr", 80, true, false}},
    {"tmel", {"TMEL /yr", 75, true, true}},
    {"required_pfd", {"Required PFD", 90, true, false}},
    {"rrf", {"RRF", 60, true, false}},
    {"result", {"Result", 150, true, false}},
    {"recommendations", {"Recommendations", 150, true, false}},
    {"non_ipl", {"Non-IPL safeguards", 180, false, true}},
    {"comments", {"Notes / remarks", 180, true, true}},
};

// The built-in keys that stand before the factor columns.
inline const QStringList BEFORE_FACTORS = {"ref", "group", "description", "category",
                                           "severity", "initiating_event", "ief", "ief_basis"};

// The two parts of a factor column, in display order.
inline const QStringList PARTS = {"value", "basis"};

// The built-in entry of a key, or null.
inline const BuiltinCol* builtin(const QString& key) {
    for (const auto& [k, b] : BUILTIN)
        if (k == key) return &b;
    return nullptr;
}

// The default LOPA layout: 8 built-ins, the 11 default factor columns, 9 built-ins.
inline model::List<ColumnDef> default_layout() {
    model::List<ColumnDef> out;
    auto add_builtin = [&out](const QString& key) {
        const BuiltinCol* b = builtin(key);
        auto c = std::make_shared<ColumnDef>();
        c->key = key;
        c->label = b->label;
        c->builtin = true;
        c->type = "text";
        c->level = "lopa";
        c->visible = b->visible;
        c->width = b->width;
        out.push_back(c);
    };
    for (const QString& key : BEFORE_FACTORS) add_builtin(key);
    for (const auto& f : lopa::DEFAULT_FACTORS) {
        auto c = std::make_shared<ColumnDef>();
        c->key = f.key;
        c->label = f.label;
        c->builtin = false;
        c->type = "factor";
        c->level = f.kind;
        c->visible = f.visible;
        c->width = 130;
        out.push_back(c);
    }
    for (const auto& [key, b] : BUILTIN)
        if (!BEFORE_FACTORS.contains(key)) add_builtin(key);
    return out;
}

// Fills of result and factor cells.
inline const QString BOUND_FILL = QStringLiteral("#fde7b0");
inline const QString NOT_CREDITED = QStringLiteral("#fbe7c6");

// ---------------------------------------------------------------- columns and layers

// LOPA number as text: "" for none; ".3g" when 0.001 <= |v| < 10000, else ".2e".
QString fnum(std::optional<double> v);

// Second-tier heading of one part ("value" or any other = "basis") of a factor column.
QString sub_label(const ColumnDef& col, const QString& part);
// What one part of a factor column shows for a scenario.
QString part_text(const ColumnDef& col, const LopaScenario& lp, const QString& part);
// The text an editor of one part opens with: as part_text, but the value part
// carries the stored number in shortest round-trip form, so that committing
// it unchanged stores the same number.
QString part_edit_value(const ColumnDef& col, const LopaScenario& lp, const QString& part);
// Writes one part of a factor column, keeping the other; refuses with InvalidValue.
void set_part(const ColumnDef& col, LopaScenario& lp, const QString& part, const QVariant& value);

// A new factor column of `kind`, placed after the last column of its band.
model::Ptr<ColumnDef> add_layer(Study& study, const QString& kind, const QString& label = QString());
// Removes a factor column; with keep_values its entries move under "Other factors".
bool delete_layer(Study& study, const QString& key, bool keep_values = true);
// Number of scenarios holding an entry in column `key`.
int values_in(const Study& study, const QString& key);

// ---------------------------------------------------------------- cell text and colour

// Factor columns of the LOPA layout (hidden ones included unless visible_only).
QStringList factor_keys(const Study& study);
lopa::Kinds factor_kinds(const Study& study, bool visible_only = false);
lopa::Table factor_labels(const Study& study);

QString result_text(const LopaResult& res);
QString result_fill(std::optional<bool> meets, bool bound);

// The reference of each recommendation by its id (the first of a repeated
// id), gathered once by a caller that fills the cells of many scenarios.
using RecRefs = QHash<QString, QString>;
RecRefs rec_refs(const Study& study);

// `res`: the scenario's result when the caller already has it (evaluated when null);
// `refs`: the study's rec_refs() when the caller has them (else each id is looked up).
QString text(const Study& study, const ColumnDef& col, const LopaScenario& lp, const LopaResult* res = nullptr,
             const RecRefs* refs = nullptr);
QString color(const Study& study, const ColumnDef& col, const LopaScenario& lp, const LopaResult* res = nullptr);
bool editable(const ColumnDef& col);
// Why a column that is not editable takes no typing: "'IEL /yr' is
// calculated, not typed."  The refusal of set_value and of the grid's keys.
QString not_typed(const ColumnDef& col);
// Product and description of factor entries shown in no column.
std::pair<double, QString> other_factors(const std::vector<lopa::Entry>& extra);

// ---------------------------------------------------------------- cell edits

// The text an in-cell editor opens with.
QString edit_value(const Study& study, const ColumnDef& col, const LopaScenario& lp);
// Stores a typed value (text, a value converted to text, or null); refuses with InvalidValue.
void set_value(Study& study, const ColumnDef& col, LopaScenario& lp, const QVariant& value);

namespace detail {
// A typed number: blank -> none; a comma only as a thousands separator.
std::optional<double> num(const std::optional<QString>& t, const QString& what);
// A typed frequency: as num, and finite and greater than 0.
std::optional<double> frequency(const std::optional<QString>& t, const QString& what);
// Plain text form of a stored custom value.
QString plain(const json& v);
}  // namespace detail

}  // namespace hzn::lopa_ledger
