#pragma once
// JSON helpers: QString conversion for nlohmann-json, and the one writer
// used for every JSON text that outside readers see.
#include <QString>
#include <nlohmann/json.hpp>
#include <string>

namespace hzn {
using json = nlohmann::ordered_json;
}

// Lets nlohmann-json read and write QString as UTF-8 strings.
QT_BEGIN_NAMESPACE
void to_json(hzn::json& j, const QString& s);
void from_json(const hzn::json& j, QString& s);
QT_END_NAMESPACE

namespace hzn::jsonio {

struct WriteOptions {
    int indent = 2;                 // -1: one line
    bool ensure_ascii = true;       // escape non-ASCII as \uXXXX (surrogate pairs above U+FFFF)
    bool sort_keys = false;         // keep insertion order unless asked
    std::string item_separator = ",";   // between items
    std::string key_separator = ": ";   // between key and value
};

// Writes a value exactly as Python's json.dumps(value, indent=..., ensure_ascii=...,
// sort_keys=..., separators=(item, key)) would: numbers as repr (1.0 stays "1.0",
// integers as integers), NaN/Infinity as Python writes them, empty containers as
// "[]" / "{}".
std::string dumps(const json& value, const WriteOptions& options = {});

// Reads JSON text; throws hzn::InvalidValue with a readable message on bad input.
json loads(const std::string& text);

QString to_qstring(const json& j);   // a string value as text; other values as their JSON text
}  // namespace hzn::jsonio
