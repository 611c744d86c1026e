/*
 * Converts JSON values to text and back in Python's style. For writing, dumps hands one output
 * string to a Writer, which appends to it and recurses through arrays and objects. For reading,
 * loads gives the text to a Reader, which first measures the nesting with a flat scan, then
 * recurses while moving a single byte position forward, and throws at the first error. Both sides
 * share the UTF-8 decoder but treat malformed bytes differently: the Writer puts U+FFFD in their
 * place, the Reader refuses the text. Writer and Reader keep references to their input, so neither
 * may outlive it.
 */
#include "core/jsonio.h"

#include "core/errors.h"
#include "core/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// nlohmann-json finds these two by argument-dependent lookup, so they must stand in QString's own
// namespace, which is not the global one when Qt is built with a namespace.
QT_BEGIN_NAMESPACE
void to_json(hzn::json& j, const QString& s) {
    j = s.toStdString();
}

void from_json(const hzn::json& j, QString& s) {
    // A value that is not a string makes get throw nlohmann's type_error, not an hzn error.
    s = QString::fromStdString(j.get<std::string>());
}
QT_END_NAMESPACE

namespace hzn::jsonio {

namespace {

// Stands for malformed bytes when writing and for lone surrogate escapes when reading.
constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one UTF-8 sequence starting at s[i]; advances i.  Returns false for
// a malformed sequence (then i has moved past its first byte).
bool decode_utf8(const std::string& s, size_t& i, char32_t& cp) {
    // The caller must make sure that i is below s.size().
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    int len;
    // The smallest code point that needs this many bytes; anything below it is an overlong form.
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        // Lands here for a stray continuation byte (80 to BF), for C0 and C1, which could only
        // start overlong forms, and for F5 and above, which would pass U+10FFFF.
        ++i;
        return false;
    }
    // A sequence cut off by the end of the text. Only its first byte is passed, so the bytes after
    // it are decoded afresh.
    if (i + static_cast<size_t>(len) > s.size()) {
        ++i;
        return false;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The bit patterns alone still let through overlong forms (E0 80 80 gives 0, below 0x800),
    // values past the end of Unicode (F4 90 80 80 gives 0x110000) and surrogates (ED A0 80 gives
    // 0xD800).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += static_cast<size_t>(len);
    return true;
}

// Does not check cp: a surrogate would come out as invalid UTF-8, so callers replace it
// beforehand.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_u_escape(std::string& out, unsigned v) {
    // write_u_escape fills exactly six characters and adds no terminator, hence the append by
    // range.
    char buf[6];
    out.append(buf, write_u_escape(v, buf));
}

// A string literal as Python's json encoder writes it.  Bytes that are not
// valid UTF-8 are written as U+FFFD.
void write_string(std::string& out, const std::string& s, bool ensure_ascii) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        // A failed decode has moved i by one byte, so the loop still advances and each bad byte
        // gets its own U+FFFD: E2 82 followed by "a" gives two of them, then "a".
        if (!decode_utf8(s, i, cp))
            cp = REPLACEMENT;
        if (escaped_char(cp)) {
            char buf[6];
            out.append(buf, write_escape(cp, buf));
        } else if (ensure_ascii && cp > 0x7E) {
            // The bound of 0x7E means that DEL (0x7F) is escaped as well. Code points from U+10000
            // up need two UTF-16 units.
            if (cp >= 0x10000) {
                // The remaining 20 bits are split in halves: U+1F600 gives v = 0xF600, so the high
                // unit is 0xD83D and the low one 0xDE00.
                const char32_t v = cp - 0x10000;
                append_u_escape(out, 0xD800 | (v >> 10));
                append_u_escape(out, 0xDC00 | (v & 0x3FF));
            } else {
                append_u_escape(out, cp);
            }
        } else {
            append_utf8(out, cp);
        }
    }
    out.push_back('"');
}

void write_float(std::string& out, double v) {
    // NaN and the infinities lie outside standard JSON; Reader::value accepts the same three
    // words, so they can be read back.
    if (std::isnan(v))
        out += "NaN";
    else if (std::isinf(v))
        out += v < 0 ? "-Infinity" : "Infinity";
    else
        out += hzn::num::repr(v).toStdString();
}

// Appends a value to the caller's string. The methods call each other down the tree, and the
// string is passed along so that nested parts need no temporary texts.
class Writer {
public:
    explicit Writer(const WriteOptions& o) : o_(o) {}

    // level is the number of containers around v and matters only for indentation.
    void value(std::string& out, const json& v, int level) {
        switch (v.type()) {
        case json::value_t::null: out += "null"; return;
        case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case json::value_t::number_integer: {
            // The longest 64-bit numbers take 20 characters, sign included, so to_chars cannot run
            // out of room and its error code needs no test.
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
            out.append(buf, r.ptr);
            return;
        }
        case json::value_t::number_unsigned: {
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
            out.append(buf, r.ptr);
            return;
        }
        case json::value_t::number_float: write_float(out, v.get<double>()); return;
        case json::value_t::string: write_string(out, v.get_ref<const std::string&>(), o_.ensure_ascii); return;
        case json::value_t::array: array(out, v, level); return;
        case json::value_t::object: object(out, v, level); return;
        case json::value_t::binary:
        case json::value_t::discarded:
            break;
        }
        // Binary and discarded values have no JSON form. The text appended so far is lost with the
        // exception, as dumps does not return it.
        throw hzn::Error(QStringLiteral("Object of this type is not JSON serializable"));
    }

private:
    // Call only with an indent of 0 or more: a negative one would become a huge size_t. Indent 2
    // at level 3 gives six spaces; indent 0 gives bare line breaks.
    void newline(std::string& out, int level) {
        out.push_back('\n');
        out.append(static_cast<size_t>(o_.indent) * static_cast<size_t>(level), ' ');
    }

    void array(std::string& out, const json& v, int level) {
        // Returning early keeps "[]" on one line even when indentation is on.
        if (v.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : v) {
            // The separator comes before the line break, so one that ends in a space leaves that
            // space at the end of the line when indenting.
            if (!first)
                out += o_.item_separator;
            first = false;
            if (o_.indent >= 0)
                newline(out, level + 1);
            value(out, item, level + 1);
        }
        // The closing bracket goes back to the container's own level: with indent 2, the items of
        // an outermost array stand two spaces in and its bracket at the margin.
        if (o_.indent >= 0)
            newline(out, level);
        out.push_back(']');
    }

    void object(std::string& out, const json& v, int level) {
        if (v.empty()) {
            out += "{}";
            return;
        }
        // Pointers into v, so that sorting moves no keys or values; they hold because v is not
        // changed here.
        std::vector<std::pair<const std::string*, const json*>> items;
        items.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it)
            items.emplace_back(&it.key(), &it.value());
        // Keys compare byte by byte, which for UTF-8 is the order of their code points. Without
        // this step the insertion order of ordered_json stands.
        if (o_.sort_keys)
            std::stable_sort(items.begin(), items.end(),
                             [](const auto& a, const auto& b) { return *a.first < *b.first; });
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : items) {
            if (!first)
                out += o_.item_separator;
            first = false;
            if (o_.indent >= 0)
                newline(out, level + 1);
            write_string(out, *key, o_.ensure_ascii);
            out += o_.key_separator;
            value(out, *item, level + 1);
        }
        if (o_.indent >= 0)
            newline(out, level);
        out.push_back('}');
    }

    const WriteOptions& o_;
};

// A reader with the grammar of Python's json.loads: NaN, Infinity and
// -Infinity are numbers, a repeated key keeps its first place and its last
// value, control characters inside strings are refused.
class Reader {
public:
    // The text is not copied, so it must live until parse has returned.
    explicit Reader(const std::string& text) : s_(text) {}

    json parse() {
        // Runs over the whole text before any recursion, so too deep a text is reported as such
        // even if it also has a syntax error further up.
        check_depth(s_);
        // A leading byte order mark is skipped, as when reading UTF-8 bytes.
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            pos_ = 3;
        skip_ws();
        json v = value(0);
        skip_ws();
        // Only white space may follow the value: "1 2" fails here at character 2, and "01" at
        // character 1, since number stops after a leading zero.
        if (pos_ != s_.size())
            fail("Extra data", pos_);
        return v;
    }

private:
    [[noreturn]] void fail(const char* what, size_t at) const {
        // Line, column and character index count code points, as Python does.
        long long line = 1, column = 1, chars = 0;
        for (size_t i = 0; i < at && i < s_.size(); ++i) {
            const auto b = static_cast<unsigned char>(s_[i]);
            if ((b & 0xC0) == 0x80)
                continue;
            ++chars;
            if (b == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw hzn::InvalidValue(QStringLiteral("%1: line %2 column %3 (char %4)")
                                    .arg(QString::fromUtf8(what))
                                    .arg(line)
                                    .arg(column)
                                    .arg(chars));
    }

    void skip_ws() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++pos_;
            else
                break;
        }
    }

    // Looks only at the word itself: "nullx" passes as null, and the caller then fails on the "x".
    // Near the end of the text a shorter remainder compares unequal.
    bool starts(const char* word) const {
        return s_.compare(pos_, std::char_traits<char>::length(word), word) == 0;
    }

    // Expects white space to be skipped already and leaves pos_ just behind the value. depth is
    // the number of containers around it.
    json value(int depth) {
        // Bounds the recursion itself: at depth 512 a scalar is still read, but a bracket would
        // open level 513.
        if (depth >= MAX_DEPTH && pos_ < s_.size() && (s_[pos_] == '[' || s_[pos_] == '{'))
            fail("Nesting too deep", pos_);
        if (pos_ >= s_.size())
            fail("Expecting value", pos_);
        const char c = s_[pos_];
        switch (c) {
        case '"': return json(string());
        case '{': return object(depth);
        case '[': return array(depth);
        default: break;
        }
        if (starts("null")) {
            pos_ += 4;
            return json(nullptr);
        }
        if (starts("true")) {
            pos_ += 4;
            return json(true);
        }
        if (starts("false")) {
            pos_ += 5;
            return json(false);
        }
        // number returns false only for a minus without a digit behind it, and then leaves pos_
        // alone, so that "-Infinity" can still match below.
        if (c == '-' || (c >= '0' && c <= '9')) {
            json n;
            if (number(n))
                return n;
        }
        if (starts("NaN")) {
            pos_ += 3;
            return json(std::numeric_limits<double>::quiet_NaN());
        }
        if (starts("Infinity")) {
            pos_ += 8;
            return json(std::numeric_limits<double>::infinity());
        }
        if (starts("-Infinity")) {
            pos_ += 9;
            return json(-std::numeric_limits<double>::infinity());
        }
        fail("Expecting value", pos_);
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
    bool number(json& out) {
        const size_t start = pos_;
        // Scans with a local index, so pos_ stays put until the text is known to be a number.
        size_t i = pos_;
        if (i < s_.size() && s_[i] == '-')
            ++i;
        if (i >= s_.size() || !digit(s_[i]))
            return false;
        // A leading zero ends the whole part: "012" gives 0 and leaves "12" for the caller to
        // refuse.
        if (s_[i] == '0') {
            ++i;
        } else {
            while (i < s_.size() && digit(s_[i]))
                ++i;
        }
        bool is_float = false;
        // The point belongs to the number only with a digit behind it; "1." gives 1 and leaves the
        // point unread.
        if (i + 1 < s_.size() && s_[i] == '.' && digit(s_[i + 1])) {
            is_float = true;
            i += 2;
            while (i < s_.size() && digit(s_[i]))
                ++i;
        }
        if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
            // k looks ahead and i follows only once a digit is found, so "1e+" gives 1 and leaves
            // "e+" unread.
            size_t k = i + 1;
            if (k < s_.size() && (s_[k] == '+' || s_[k] == '-'))
                ++k;
            if (k < s_.size() && digit(s_[k])) {
                is_float = true;
                while (k < s_.size() && digit(s_[k]))
                    ++k;
                i = k;
            }
        }
        const char* b = s_.data() + start;
        const char* e = s_.data() + i;
        pos_ = i;
        if (!is_float) {
            if (*b == '-') {
                std::int64_t v = 0;
                auto r = std::from_chars(b, e, v);
                // from_chars reports a number out of range through ec; control then falls through
                // to the double conversion below.
                if (r.ec == std::errc() && r.ptr == e) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc() && r.ptr == e) {
                    // Whole numbers up to 9223372036854775807 are stored as signed, as negative
                    // ones are; only those from 9223372036854775808 up become unsigned.
                    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                        out = static_cast<std::int64_t>(v);
                    else
                        out = v;
                    return true;
                }
            }
            // A whole number beyond 64 bits is kept as the nearest double.
        }
        const auto v = hzn::num::parse_double(QString::fromLatin1(b, e - b), true);
        out = v.value_or(0.0);
        return true;
    }

    // Reads four hex digits from at without moving pos_; at - 1 in the errors is the place of the
    // "u".
    unsigned hex4(size_t at) {
        if (at + 4 > s_.size())
            fail("Invalid \\uXXXX escape", at - 1);
        unsigned v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = s_[at + k];
            // Each digit pushes the earlier ones up four bits: "20ac" goes 0x2, 0x20, 0x20A,
            // 0x20AC.
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("Invalid \\uXXXX escape", at - 1);
        }
        return v;
    }

    std::string string() {
        // Kept so that an unterminated string is reported at its opening quote, not at the end of
        // the text.
        const size_t start = pos_;
        ++pos_;   // opening quote
        std::string out;
        while (true) {
            if (pos_ >= s_.size())
                fail("Unterminated string starting at", start);
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20)
                fail("Invalid control character at", pos_);
            if (c == '\\') {
                if (pos_ + 1 >= s_.size())
                    fail("Unterminated string starting at", start);
                const char e = s_[pos_ + 1];
                // The short escapes share the two-byte step after the switch. The "u" case moves
                // pos_ itself and goes straight on with the loop.
                switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    char32_t cp = hex4(pos_ + 2);
                    pos_ += 6;
                    if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 1 < s_.size() && s_[pos_] == '\\' &&
                        s_[pos_ + 1] == 'u') {
                        const unsigned low = hex4(pos_ + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            pos_ += 6;
                        }
                    }
                    // A lone surrogate cannot be held in UTF-8 text.
                    if (cp >= 0xD800 && cp <= 0xDFFF)
                        cp = REPLACEMENT;
                    append_utf8(out, cp);
                    continue;
                }
                default:
                    fail("Invalid \\escape", pos_);
                }
                pos_ += 2;
                continue;
            }
            char32_t cp;
            // decode_utf8 moves pos_ on failure too, so the place for the message is saved first.
            const size_t at = pos_;
            if (!decode_utf8(s_, pos_, cp))
                fail("Invalid UTF-8 text", at);
            append_utf8(out, cp);
        }
    }

    json array(int depth) {
        ++pos_;
        json out = json::array();
        skip_ws();
        // An empty array is recognised only here, before the loop. After a comma a value must
        // follow, so "[1,]" fails with "Expecting value".
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return out;
        }
        while (true) {
            skip_ws();
            out.push_back(value(depth + 1));
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return out;
            }
            if (pos_ >= s_.size() || s_[pos_] != ',')
                fail("Expecting ',' delimiter", pos_);
            ++pos_;
        }
    }

    json object(int depth) {
        ++pos_;
        json out = json::object();
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return out;
        }
        while (true) {
            skip_ws();
            // Also refuses a comma before the closing brace, as the loop comes back here after
            // each comma.
            if (pos_ >= s_.size() || s_[pos_] != '"')
                fail("Expecting property name enclosed in double quotes", pos_);
            std::string key = string();
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != ':')
                fail("Expecting ':' delimiter", pos_);
            ++pos_;
            skip_ws();
            // Assigning through the key replaces an earlier value in place: {"a":1,"b":2,"a":3}
            // gives a = 3, then b = 2.
            out[key] = value(depth + 1);
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return out;
            }
            if (pos_ >= s_.size() || s_[pos_] != ',')
                fail("Expecting ',' delimiter", pos_);
            ++pos_;
        }
    }

    const std::string& s_;
    // A byte offset, not a character index; it does not pass s_.size().
    size_t pos_ = 0;
};

}  // namespace

std::string dumps(const json& value, const WriteOptions& options) {
    std::string out;
    Writer(options).value(out, value, 0);
    return out;
}

json loads(const std::string& text) {
    return Reader(text).parse();
}

QString to_qstring(const json& j) {
    // A string comes back without quotes, so the text "1" and the number 1 look the same; strings
    // inside an array or object keep their quotes.
    if (j.is_string())
        return QString::fromStdString(j.get_ref<const std::string&>());
    WriteOptions o;
    o.indent = -1;
    o.ensure_ascii = false;
    o.item_separator = ", ";
    o.key_separator = ": ";
    return QString::fromStdString(dumps(j, o));
}

// Uses a loop and two counters instead of recursion, so the depth of the text costs no stack.
int nesting_depth(std::string_view text) {
    int depth = 0, deepest = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            // Skip the string: up to the first quote not escaped by a backslash.
            while (p < end) {
                const char* q = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
                // The string has no end, so no bracket after this point could count.
                if (!q)
                    return deepest;
                // Counts the backslashes right before the quote. The count stops at p, which lies
                // behind the last quote seen, so it never reaches outside this string.
                const char* b = q;
                while (b > p && b[-1] == '\\')
                    --b;
                p = q + 1;
                // An even run is made of escaped backslashes, so the quote closes the string;
                // after an odd run the quote itself is escaped and the search goes on.
                if ((q - b) % 2 == 0)
                    break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > deepest)
                deepest = depth;
        } else if (c == ']' || c == '}') {
            // Stray closing brackets do not take the depth below zero, so "]][" still counts as 1.
            if (depth > 0)
                --depth;
        }
    }
    return deepest;
}

// depth is the deepest level of the whole text, not the first one over the limit.
NestingTooDeep::NestingTooDeep(int depth)
    : InvalidValue(QStringLiteral("its JSON text nests %1 levels deep; at most %2 levels are read")
                       .arg(depth)
                       .arg(MAX_DEPTH)),
      depth_(depth) {}

void check_depth(std::string_view text) {
    const int depth = nesting_depth(text);
    // Exactly MAX_DEPTH levels pass: 512 are read, 513 are refused.
    if (depth > MAX_DEPTH)
        throw NestingTooDeep(depth);
}

bool truthy(const json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    // Both 0.0 and -0.0 are false here, while NaN is true because it differs from 0.0.
    if (v.is_number()) return v.get<double>() != 0.0;
    // Only the length counts, so the texts "0" and "false" are true.
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

}  // namespace hzn::jsonio
