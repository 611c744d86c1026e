#pragma once
// What the files of the store share, private to the store library: the JSON
// writer of study texts and study files, and the look at a study file's
// first bytes.
#include "hzn/store.h"

#include "core/jsonio.h"
#include "core/waiting.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hzn::store::detail {

using model::Point;

// ---------------------------------------------------------------- the writer
//
// Writes JSON text straight from the records (through their visit()) or from
// a map form.  Both paths give the same text for the same content:
// compact_json(study.model_dump()) == study_json(study).  Pretty output puts
// each member on a line of its own, indented by `indent` blanks per level.

template <bool Pretty>
class Writer {
public:
    Writer(std::string& out, int indent) : o_(out), indent_(indent) {}

    void value(const QString& v) { qstring(v); }
    void value(bool v) { o_ += v ? "true" : "false"; }
    void value(int v) { integer(v); }
    void value(double v) { real(v); }
    template <class T> void value(const std::optional<T>& v) {
        if (v)
            value(*v);
        else
            o_ += "null";
    }
    void value(const QStringList& v) {
        if (v.isEmpty()) {
            o_ += "[]";
            return;
        }
        open('[');
        bool first = true;
        for (const auto& s : v) {
            item(first);
            qstring(s);
        }
        close(']');
    }
    void value(const Point& p) {
        open('[');
        bool first = true;
        item(first);
        real(p.first);
        item(first);
        real(p.second);
        close(']');
    }
    void value(const std::vector<Point>& v) {
        if (v.empty()) {
            o_ += "[]";
            return;
        }
        open('[');
        bool first = true;
        for (const auto& p : v) {
            item(first);
            value(p);
        }
        close(']');
    }
    template <class T> void value(const std::shared_ptr<T>& p) {
        if (p)
            record(*p);
        else
            o_ += "null";
    }
    template <class T> void value(const std::vector<std::shared_ptr<T>>& v) {
        if (v.empty()) {
            o_ += "[]";
            return;
        }
        open('[');
        bool first = true;
        for (const auto& e : v) {
            item(first);
            value(e);
        }
        close(']');
    }
    template <class V> void value(const std::map<QString, V>& m) {
        if (m.empty()) {
            o_ += "{}";
            return;
        }
        open('{');
        bool first = true;
        for (const auto& [k, v] : m) {
            item(first);
            qstring(k);
            colon();
            value(v);
        }
        close('}');
    }
    void value(const json& j) {
        switch (j.type()) {
        case json::value_t::null: o_ += "null"; return;
        case json::value_t::boolean: value(j.get<bool>()); return;
        case json::value_t::number_integer: integer(j.get<std::int64_t>()); return;
        case json::value_t::number_unsigned: integer(j.get<std::uint64_t>()); return;
        case json::value_t::number_float: real(j.get<double>()); return;
        case json::value_t::string: utf8(j.get_ref<const std::string&>()); return;
        case json::value_t::array: {
            if (j.empty()) {
                o_ += "[]";
                return;
            }
            open('[');
            bool first = true;
            for (const auto& e : j) {
                item(first);
                value(e);
            }
            close(']');
            return;
        }
        case json::value_t::object: {
            if (j.empty()) {
                o_ += "{}";
                return;
            }
            open('{');
            bool first = true;
            for (auto it = j.begin(); it != j.end(); ++it) {
                item(first);
                utf8(it.key());
                colon();
                value(it.value());
            }
            close('}');
            return;
        }
        default: o_ += "null"; return;   // binary values never occur in a study
        }
    }

    template <class T> void record(const T& r) {
        waiting::tick();   // a large study saved: the progress dialog keeps painting
        open('{');
        bool first = true;
        T::visit(r, [&](const char* name, const auto& field) {
            item(first);
            utf8(std::string_view(name));
            colon();
            value(field);
        });
        close('}');
    }

    // A UTF-8 string (a member name) as a literal.
    void text(std::string_view s) { utf8(s); }

    // Raw pieces for callers that lay out a document by hand.
    void begin_object() { open('{'); first_ = true; }
    void member(const char* name) {
        item(first_);
        utf8(std::string_view(name));
        colon();
    }
    void end_object() { close('}'); }

private:
    void newline() {
        if constexpr (Pretty) {
            o_.push_back('\n');
            o_.append(size_t(indent_) * size_t(level_), ' ');
        }
    }
    void open(char c) {
        o_.push_back(c);
        ++level_;
    }
    void close(char c) {
        --level_;
        newline();
        o_.push_back(c);
    }
    void item(bool& first) {
        if (!first) o_.push_back(',');
        first = false;
        newline();
    }
    void colon() {
        if constexpr (Pretty)
            o_ += ": ";
        else
            o_.push_back(':');
    }
    template <class I> void integer(I v) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        o_.append(buf, r.ptr);
    }
    void real(double v) {
        if (std::isnan(v)) {
            o_ += "NaN";
            return;
        }
        if (std::isinf(v)) {
            o_ += v < 0 ? "-Infinity" : "Infinity";
            return;
        }
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        std::string_view s(buf, size_t(r.ptr - buf));
        o_.append(s);
        // Keep a float a float when read back: "2" -> "2.0".
        if (s.find_first_of(".e") == std::string_view::npos) o_ += ".0";
    }
    // A QString as a UTF-8 literal; a lone surrogate becomes U+FFFD.  The
    // literal is written into room made once for its longest form (six bytes
    // per UTF-16 unit, as "\u001f"), then the text is cut to what was written.
    void qstring(const QString& s) {
        const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
        const qsizetype n = s.size();
        const size_t start = o_.size();
        o_.resize(start + size_t(n) * 6 + 2);
        char* const base = o_.data();
        char* w = base + start;
        *w++ = '"';
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = p[i];
            if (c < 0x80) {
                if (!jsonio::escaped_char(c)) {
                    *w++ = char(c);
                    continue;
                }
                w = jsonio::write_escape(c, w);
            } else if (c < 0x800) {
                *w++ = char(0xC0 | (c >> 6));
                *w++ = char(0x80 | (c & 0x3F));
            } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(p[i + 1]) - 0xDC00);
                ++i;
                *w++ = char(0xF0 | (cp >> 18));
                *w++ = char(0x80 | ((cp >> 12) & 0x3F));
                *w++ = char(0x80 | ((cp >> 6) & 0x3F));
                *w++ = char(0x80 | (cp & 0x3F));
            } else {
                const char16_t u = (c >= 0xD800 && c <= 0xDFFF) ? char16_t(0xFFFD) : c;
                *w++ = char(0xE0 | (u >> 12));
                *w++ = char(0x80 | ((u >> 6) & 0x3F));
                *w++ = char(0x80 | (u & 0x3F));
            }
        }
        *w++ = '"';
        o_.resize(size_t(w - base));
    }
    // UTF-8 text (keys, strings of a map form) as a literal.
    void utf8(std::string_view s) {
        o_.push_back('"');
        size_t run = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80 || !jsonio::escaped_char(c)) continue;
            o_.append(s.data() + run, i - run);
            char buf[6];
            o_.append(buf, jsonio::write_escape(c, buf));
            run = i + 1;
        }
        o_.append(s.data() + run, s.size() - run);
        o_.push_back('"');
    }

    std::string& o_;
    int indent_;
    int level_ = 0;
    bool first_ = true;
};

// ---------------------------------------------------------------- study files

// The member key of the object j; nullptr when it has none.
inline const json* find_member(const json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// True when the first bytes look like a study file of this application.
bool looks_like_study_file(std::string_view head);

// The format version a study file declares in its first bytes; 0 when none.
long long declared_version(std::string_view head);

}  // namespace hzn::store::detail
