#pragma once
// A stored value as the text a reader sees: the one form for every table,
// field and file that shows a loosely typed value (custom column values,
// cell values of the report and the workbook, record members read back).
#include "core/jsonio.h"

#include <QString>

namespace hzn::jsonio {

// How value_text writes a value where a reader needs it another way.
struct TextForm {
    bool general = false;       // floating-point numbers as "%g" (six significant digits), not shortest
    bool falsy_empty = false;   // null, false, 0, "" and empty arrays and objects read as ""
};

// None gives "", a flag "Yes" or "No", a whole number its decimal digits,
// any other number the shortest text that reads back to it (2.0 -> "2.0",
// 1e-05 -> "1e-05"), a text itself, an array or object its one-line JSON
// text (as to_qstring writes it).
QString value_text(const json& v, const TextForm& form = {});

}  // namespace hzn::jsonio
