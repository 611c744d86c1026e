#pragma once
// JSON helpers: QString conversion for nlohmann-json, the one writer used
// for every JSON text that outside readers see, and the nesting limit that
// every reader applies before it builds anything.
#include "core/errors.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <string_view>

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

// The options of one line of text with the given separators (digests and
// fingerprints are taken of such lines).
inline WriteOptions one_line(bool ensure_ascii, bool sort_keys, std::string item_separator = ", ",
                             std::string key_separator = ": ") {
    WriteOptions o;
    o.indent = -1;
    o.ensure_ascii = ensure_ascii;
    o.sort_keys = sort_keys;
    o.item_separator = std::move(item_separator);
    o.key_separator = std::move(key_separator);
    return o;
}

// Writes a value exactly as Python's json.dumps(value, indent=..., ensure_ascii=...,
// sort_keys=..., separators=(item, key)) would: numbers as repr (1.0 stays "1.0",
// integers as integers), NaN/Infinity as Python writes them, empty containers as
// "[]" / "{}".
std::string dumps(const json& value, const WriteOptions& options = {});

// Reads JSON text; throws hzn::InvalidValue with a readable message on bad input.
// A text nested deeper than MAX_DEPTH is refused (NestingTooDeep) first.
json loads(const std::string& text);

// The deepest nesting of arrays and objects that any JSON text is read with
// (study files, snapshots, risk matrices, exchange messages, imports): far
// above what the program writes, far below what would exhaust the stack of a
// recursive reader, writer or destructor.
inline constexpr int MAX_DEPTH = 512;

// How deeply the arrays and objects of a JSON text nest: 0 for a scalar, 1
// for "[]" or "{}", 2 for "[[1]]".  Brackets inside strings do not count; the
// text is not otherwise checked.  One quick pass over the bytes.
int nesting_depth(std::string_view text);

// Refused text: nested deeper than MAX_DEPTH.
class NestingTooDeep : public InvalidValue {
public:
    NestingTooDeep(int depth);
    int depth() const { return depth_; }

private:
    int depth_;
};

// Throws NestingTooDeep when the text nests deeper than MAX_DEPTH.  Every
// reader calls it before parsing.
void check_depth(std::string_view text);

// ---- string literals
// Every JSON writer of the program escapes the characters of a string
// literal through these two, so that equal text gives equal bytes.

// True for a character that cannot stand as it is in a string literal:
// '"', '\\' and the control characters below U+0020.
inline bool escaped_char(unsigned c) { return c < 0x20 || c == '"' || c == '\\'; }

// Writes \uXXXX for the UTF-16 code unit v at w; returns the end.
inline char* write_u_escape(unsigned v, char* w) {
    static constexpr char hex[] = "0123456789abcdef";
    *w++ = '\\';
    *w++ = 'u';
    *w++ = hex[(v >> 12) & 0xF];
    *w++ = hex[(v >> 8) & 0xF];
    *w++ = hex[(v >> 4) & 0xF];
    *w++ = hex[v & 0xF];
    return w;
}

// Writes the escape of an escaped_char at w: its short form (\" \\ \n \r \t
// \b \f) or \u00XX.  Returns the end (at most six characters on).
inline char* write_escape(unsigned c, char* w) {
    char short_form = 0;
    switch (c) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\n': short_form = 'n'; break;
    case '\r': short_form = 'r'; break;
    case '\t': short_form = 't'; break;
    case '\b': short_form = 'b'; break;
    case '\f': short_form = 'f'; break;
    default: return write_u_escape(c, w);
    }
    *w++ = '\\';
    *w++ = short_form;
    return w;
}

QString to_qstring(const json& j);   // a string value as text; other values as their JSON text

// A stored value as a truth value: null, false, 0, "" and empty arrays and
// objects are false; everything else is true.
bool truthy(const json& v);
}  // namespace hzn::jsonio
