/*
 * Reads single settings out of a cell's JSON format map and passes on only usable values. Each
 * reader first asks format_flag whether the key is set, then checks the value itself; the optional
 * ones return nullopt on failure, so callers can leave the cell's existing format alone.
 */
#include "hzn/exports_format.h"

#include "core/numbers.h"
#include "core/text.h"
#include "hzn/formatting.h"
#include "hzn/xlsx_book.h"

#include <cmath>

namespace hzn::exports {

namespace {

// A missing key and a value that is not text both give an empty string, which the readers below
// reject.
QString str(const json& fm, const char* key) {
    auto it = fm.find(key);
    if (it == fm.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

bool format_flag(const json& fm, const char* key) {
    if (!fm.is_object()) return false;
    auto it = fm.find(key);
    return it != fm.end() && formatting::is_set(*it);
}

std::optional<QString> format_halign(const json& fm) {
    if (!format_flag(fm, "halign")) return std::nullopt;
    const QString h = str(fm, "halign");
    if (h == "left" || h == "center" || h == "right" || h == "justify") return h;
    return std::nullopt;
}

// Accepts a number or numeric text, finite and from 1 to 409 inclusive: "10.5" passes, 0.5 and 410
// do not.
std::optional<double> format_size(const json& fm) {
    if (!format_flag(fm, "size")) return std::nullopt;
    const json& v = fm["size"];
    std::optional<double> size;
    if (v.is_number() && !v.is_boolean()) size = v.get<double>();
    else if (v.is_string()) size = num::parse_double(QString::fromStdString(v.get<std::string>()));
    if (size && std::isfinite(*size) && *size >= 1 && *size <= 409) return size;
    return std::nullopt;
}

std::optional<QString> format_font(const json& fm) {
    if (!format_flag(fm, "font")) return std::nullopt;
    const QString name = text::strip(str(fm, "font"));
    if (name.isEmpty()) return std::nullopt;
    return name;
}

std::optional<QString> format_colour(const json& fm, const char* key) {
    if (!format_flag(fm, key)) return std::nullopt;
    const QString c = xlsx::hex_colour(str(fm, key));
    if (c.isEmpty()) return std::nullopt;
    return c;
}

}  // namespace hzn::exports
