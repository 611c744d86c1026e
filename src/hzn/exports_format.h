#pragma once
// The checks both exports apply to a cell format map (the per-cell format
// of the worksheet grids) before carrying it onto a workbook or report
// cell.  Each gives the usable value of one key, or none when the key is
// unset or its value cannot be used: the cell then keeps what it had.
#include "core/jsonio.h"

#include <QString>
#include <optional>

namespace hzn::exports {

// Whether a flag key (bold, italic, underline, wrap) is set.
bool format_flag(const json& fm, const char* key);
// "left", "center", "right" or "justify".
std::optional<QString> format_halign(const json& fm);
// A number, or a numeric text, from 1 to 409 points.
std::optional<double> format_size(const json& fm);
// A font name that is not empty once surrounding blanks are removed.
std::optional<QString> format_font(const json& fm);
// The colour of `key` ("color", "fill") as six upper-case hexadecimal
// digits without "#"; none unless it is six hexadecimal digits.
std::optional<QString> format_colour(const json& fm, const char* key);

}  // namespace hzn::exports
