#pragma once
// Per-cell text formats.  A cell's format is a map kept on the record the
// cell belongs to (its `formats` field, keyed by column key), so formats
// travel with the study.  Keys: font, size, bold, italic, underline, wrap,
// halign, valign, color, fill.
#include "hzn/columns.h"
#include "hzn/model.h"

#include <QString>
#include <variant>

namespace hzn::formatting {

// A record that carries cell formats.  A Ptr of any of these converts to it.
using Record = std::variant<model::Ptr<model::Item>, model::Ptr<model::Cause>, model::Ptr<model::Consequence>,
                            model::Ptr<model::LopaScenario>>;

// The stored format map of the cell (a copy); an empty map when none is
// stored or the record is null.
json get(const Record& record, const QString& key);

// Sets the named keys of `changes` on the cell's format, keeping the others;
// a null value takes the key off.  An emptied format is removed.
void apply(const Record& record, const QString& key, const json& changes);

// Removes the cell's stored format.
void clear(const Record& record, const QString& key);

// Gives the cell a copy of `fmt` (nulls dropped); `fmt` is left unchanged.
// An empty `fmt` clears the cell's format.
void paste(const Record& record, const QString& key, const json& fmt);

// The format of a worksheet cell from its row context and column: the record
// of cell_level(col) in ctx (for a row-level column the deepest record
// present), under col.key.  An empty map when it has none.
json owner_format(const columns::Ctx& ctx, const model::ColumnDef& col);

// The record owning a worksheet cell, as owner_format finds it; nullopt
// when the context lacks it.
std::optional<Record> owner(const columns::Ctx& ctx, const model::ColumnDef& col);

// True when a format value counts as set (not absent, empty, false, 0 or null).
bool is_set(const json& value);

}  // namespace hzn::formatting
