#include "hzn/store.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/jsonio.h"
#include "core/text.h"
#include "hzn/version.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <unordered_map>
#include <string_view>
#include <type_traits>

namespace hzn::store {

using model::List;
using model::Point;

namespace {

// ---------------------------------------------------------------- the writer
//
// Writes JSON text straight from the records (through their visit()) or from
// a map form.  Both paths give the same text for the same content:
// compact_json(study.model_dump()) == study_json(study).  Pretty output puts
// each member on a line of its own, indented by `indent` blanks per level.

template <class T, class = void> struct is_record : std::false_type {};
template <class T> struct is_record<T, std::void_t<decltype(T::NAME)>> : std::true_type {};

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
    void escape_ascii(char16_t c) {
        switch (c) {
        case '"': o_ += "\\\""; return;
        case '\\': o_ += "\\\\"; return;
        case '\n': o_ += "\\n"; return;
        case '\r': o_ += "\\r"; return;
        case '\t': o_ += "\\t"; return;
        case '\b': o_ += "\\b"; return;
        case '\f': o_ += "\\f"; return;
        default: {
            static const char hex[] = "0123456789abcdef";
            o_ += "\\u00";
            o_.push_back(hex[(c >> 4) & 0xF]);
            o_.push_back(hex[c & 0xF]);
        }
        }
    }
    static bool plain(unsigned c) { return c >= 0x20 && c != '"' && c != '\\'; }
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
                if (plain(c)) {
                    *w++ = char(c);
                    continue;
                }
                *w++ = '\\';
                switch (c) {
                case '"': *w++ = '"'; break;
                case '\\': *w++ = '\\'; break;
                case '\n': *w++ = 'n'; break;
                case '\r': *w++ = 'r'; break;
                case '\t': *w++ = 't'; break;
                case '\b': *w++ = 'b'; break;
                case '\f': *w++ = 'f'; break;
                default: {
                    static const char hex[] = "0123456789abcdef";
                    *w++ = 'u';
                    *w++ = '0';
                    *w++ = '0';
                    *w++ = hex[(c >> 4) & 0xF];
                    *w++ = hex[c & 0xF];
                }
                }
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
            if (c >= 0x80 || plain(c)) continue;
            o_.append(s.data() + run, i - run);
            escape_ascii(c);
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

// libcrypto's one-shot digest, loaded when a hash is first taken: the
// program does not load the library at start for the few studies it hashes.
// Null where the library or its functions are missing.
struct Libcrypto {
    using Digest = int (*)(const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*);
    using Sha256 = const EVP_MD* (*)();
    Digest digest = nullptr;
    Sha256 sha256 = nullptr;
};

const Libcrypto& libcrypto() {
    static const Libcrypto lib = [] {
        Libcrypto l;
        void* handle = dlopen(HZN_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return l;
        auto digest = reinterpret_cast<Libcrypto::Digest>(dlsym(handle, "EVP_Digest"));
        auto sha256 = reinterpret_cast<Libcrypto::Sha256>(dlsym(handle, "EVP_sha256"));
        if (digest && sha256) {
            l.digest = digest;
            l.sha256 = sha256;
        }
        return l;   // the library stays loaded for the program's life
    }();
    return lib;
}

// SHA-256 through libcrypto, which uses the processor's SHA instructions
// where it has them (a study file's text is several megabytes); Qt's own
// where libcrypto cannot be loaded.
QString hex_sha256(const char* data, size_t size) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const Libcrypto& lib = libcrypto();
    if (!lib.digest || lib.digest(data, size, md, &len, lib.sha256(), nullptr) != 1 || len != 32)
        return QString::fromLatin1(
            QCryptographicHash::hash(QByteArrayView(data, qsizetype(size)), QCryptographicHash::Sha256).toHex());
    static const char hex[] = "0123456789abcdef";
    QString out(qsizetype(2 * len), Qt::Uninitialized);
    QChar* w = out.data();
    for (unsigned int i = 0; i < len; ++i) {
        *w++ = QLatin1Char(hex[md[i] >> 4]);
        *w++ = QLatin1Char(hex[md[i] & 0xF]);
    }
    return out;
}

QString text_field(const json& j, const char* key, const char* what) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return QString();
    if (!it->is_string())
        throw InvalidValue(QStringLiteral("%1: \"%2\" is not text").arg(QString::fromLatin1(what), QString::fromLatin1(key)));
    return QString::fromStdString(it->get<std::string>());
}

const json* find_member(const json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

QString file_label(const QString& name) { return name.isEmpty() ? QStringLiteral("The file") : name; }

// True when the first bytes look like a study file of this application.
bool looks_like_study_file(std::string_view head) {
    head = head.substr(0, 4096);
    return head.find("\"format\"") != std::string_view::npos && head.find(FORMAT_TAG) != std::string_view::npos;
}

// The format version a study file declares in its first bytes; 0 when none.
long long declared_version(std::string_view head) {
    if (!looks_like_study_file(head)) return 0;
    static const QRegularExpression re(QStringLiteral("\"format_version\"\\s*:\\s*(\\d{1,9})"));
    auto m = re.match(QString::fromUtf8(head.substr(0, 4096).data(), qsizetype(std::min<size_t>(head.size(), 4096))));
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

QString issue_seal(const IssuedRevision& r) {
    return sha256_hex(compact_json(
        json::array({r.revision, r.date, r.purpose, r.issued_by, r.issued_at, r.sha256, r.after})));
}

std::string write_file_text(const Study& study, const FileRecord& record) {
    std::string out;
    out.reserve(1 << 16);
    Writer<true> w(out, 1);
    w.begin_object();
    w.member("format");
    w.value(json(FORMAT_TAG));
    w.member("format_version");
    w.value(json(FORMAT_VERSION));
    w.member("written_by");
    w.value(QString::fromUtf8(version::APP_NAME) + QLatin1Char(' ') + QString::fromUtf8(version::VERSION));
    w.member("study");
    w.record(study);
    w.member("file");
    w.value(record.to_json());
    w.end_object();
    out.push_back('\n');
    return out;
}

void write_impl(const QString& path, const Study& study, FileRecord& record, const QString& hash) {
    const std::filesystem::path target(path.toStdString());
    std::error_code ec;
    if (!files::is_link(target) && std::filesystem::is_regular_file(target, ec)) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray head = f.read(4096);
            const long long v = declared_version(std::string_view(head.constData(), size_t(head.size())));
            if (v > FORMAT_VERSION)
                throw InvalidValue(QStringLiteral("%1 was written by a newer version of Zirv (format %2): it is not "
                                                  "overwritten. Save the study under another name.")
                                       .arg(QFileInfo(path).fileName())
                                       .arg(v));
        }
    }
    const std::string text = write_file_text(study, record);
    files::write_atomic(target, QByteArray::fromRawData(text.data(), qsizetype(text.size())));
    record.file_sha256 = hash;
}

}  // namespace

// ---------------------------------------------------------------- study text

std::string study_json(const Study& study) {
    std::string out;
    out.reserve(1 << 14);
    Writer<false>(out, 0).record(study);
    return out;
}

std::string compact_json(const json& value) {
    std::string out;
    Writer<false>(out, 0).value(value);
    return out;
}

namespace {

// Builds the ordered document from the parser's events.  An object's members
// are gathered first and put in place at its end, into a member list of the
// right size: growing the ordered member list would copy every member's
// subtree (its keys are const), and the study's big arrays come early in
// their objects.  A repeated key keeps its first place and its last value, as
// json::parse gives it.
//
// When asked, it also writes the compact text of the top-level "study" member
// as it goes (what compact_json of that member gives), so that the file's
// hash needs no second walk; `exact` is false when the text cannot be taken
// that way (a repeated key inside it, or a second "study" member).
class OrderedBuilder {
public:
    using string_t = json::string_t;

    // `room`: the size of the text read, so that the study's text grows once.
    explicit OrderedBuilder(std::string* study_text = nullptr, std::size_t room = 0) : cap_text_(study_text) {
        if (cap_text_) cap_text_->reserve(room);
    }

    json take() { return std::move(root_); }
    bool exact() const { return cap_done_ && cap_exact_; }

    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool v) { return scalar(json(v)); }
    bool number_integer(json::number_integer_t v) { return scalar(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v)); }
    bool number_float(json::number_float_t v, const string_t&) { return scalar(json(v)); }
    bool string(string_t& v) { return scalar(json(std::move(v))); }
    bool binary(json::binary_t& v) { return scalar(json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        open('{');
        frame().object = true;
        return true;
    }
    bool key(string_t& k) {
        if (depth_ == 1 && k == "study") {
            if (cap_pending_ || cap_on_ || cap_done_) cap_exact_ = false;
            else if (cap_text_) cap_pending_ = true;
        }
        if (cap_on_) {
            separate();
            Writer<false>(*cap_text_, 0).text(k);
            cap_text_->push_back(':');
        }
        frames_[depth_ - 1].key = std::move(k);
        return true;
    }
    bool end_object() {
        Frame& f = frames_[depth_ - 1];
        json obj(json::value_t::object);
        auto& members = obj.get_ref<json::object_t&>();
        members.reserve(f.members.size());
        if (!repeats_a_key(f.members)) {
            // The common case: the members go in as they came, without the
            // ordered map's search for an equal key at every insertion.
            using Vector = json::object_t::Container;
            for (auto& [k, v] : f.members) members.Vector::emplace_back(std::move(k), std::move(v));
        } else {
            for (auto& [k, v] : f.members) {
                auto placed = members.emplace(std::move(k), json());
                if (!placed.second && cap_on_) cap_exact_ = false;
                placed.first->second = std::move(v);
            }
        }
        f.members.clear();
        --depth_;
        close('}');
        return put(std::move(obj));
    }
    bool start_array(std::size_t) {
        open('[');
        frame().object = false;
        return true;
    }
    bool end_array() {
        Frame& f = frames_[depth_ - 1];
        json arr(json::value_t::array);
        arr.get_ref<json::array_t&>() = std::move(f.items);
        f.items = json::array_t();
        --depth_;
        close(']');
        return put(std::move(arr));
    }

    [[noreturn]] bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // The same exceptions as json::parse throws.
        if (ex.id / 100 == 1) throw *static_cast<const json::parse_error*>(&ex);
        if (ex.id / 100 == 4) throw *static_cast<const json::out_of_range*>(&ex);
        throw std::runtime_error(ex.what());
    }

private:
    struct Frame {
        bool object = false;
        string_t key;
        std::vector<std::pair<string_t, json>> members;
        json::array_t items;
    };

    Frame& frame() {
        if (depth_ == frames_.size()) frames_.emplace_back();
        return frames_[depth_++];
    }

    // True when two members of an object have the same name.
    static bool repeats_a_key(const std::vector<std::pair<string_t, json>>& members) {
        const std::size_t n = members.size();
        if (n < 2) return false;
        if (n <= 16) {
            for (std::size_t i = 1; i < n; ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (members[i].first == members[j].first) return true;
            return false;
        }
        std::vector<std::string_view> names;
        names.reserve(n);
        for (const auto& m : members) names.emplace_back(m.first);
        std::sort(names.begin(), names.end());
        return std::adjacent_find(names.begin(), names.end()) != names.end();
    }

    // ---- the compact text of the "study" member
    // Starts the capture at the member's value; writes the separator an
    // array item needs.
    void begin_value() {
        if (cap_pending_) {
            cap_pending_ = false;
            cap_on_ = true;
            cap_base_ = depth_;
            cap_text_->clear();
            return;
        }
        if (cap_on_ && !frames_[depth_ - 1].object) separate();
    }
    void separate() {
        if (!cap_first_.empty()) {
            if (!cap_first_.back()) cap_text_->push_back(',');
            cap_first_.back() = false;
        }
    }
    void open(char c) {
        begin_value();
        if (!cap_on_) return;
        cap_text_->push_back(c);
        cap_first_.push_back(true);
    }
    void close(char c) {
        if (!cap_on_) return;
        cap_text_->push_back(c);
        cap_first_.pop_back();
        if (depth_ == cap_base_) finish();
    }
    void finish() {
        cap_on_ = false;
        cap_done_ = true;
    }

    bool scalar(json v) {
        begin_value();
        if (cap_on_) {
            Writer<false>(*cap_text_, 0).value(v);
            if (depth_ == cap_base_) finish();
        }
        return put(std::move(v));
    }

    bool put(json v) {
        if (depth_ == 0) {
            root_ = std::move(v);
            return true;
        }
        Frame& f = frames_[depth_ - 1];
        if (f.object)
            f.members.emplace_back(std::move(f.key), std::move(v));
        else
            f.items.push_back(std::move(v));
        return true;
    }

    json root_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;

    std::string* cap_text_;
    bool cap_pending_ = false, cap_on_ = false, cap_done_ = false, cap_exact_ = true;
    std::size_t cap_base_ = 0;
    std::vector<bool> cap_first_;
};

// parse_json, and the compact text of the top-level "study" member when it
// could be taken while parsing (else study_text is left empty).
json parse_json_with_study_text(std::string_view text, std::string& study_text) {
    jsonio::check_depth(text);   // before anything is built
    try {
        OrderedBuilder b(&study_text, text.size());
        json::sax_parse(text.data(), text.data() + text.size(), &b);
        if (!b.exact()) study_text.clear();
        return b.take();
    } catch (const json::parse_error&) {
        study_text.clear();
        return jsonio::loads(std::string(text));
    }
}

}  // namespace

json parse_json(const std::string& text) {
    jsonio::check_depth(text);   // before anything is built
    try {
        OrderedBuilder b;
        json::sax_parse(text, &b);
        return b.take();
    } catch (const json::parse_error&) {
        // NaN and Infinity are not JSON; the Python-compatible reader takes them.
        return jsonio::loads(text);
    }
}

Ptr<Study> study_from_json(const std::string& text) {
    json j;
    try {
        j = parse_json(text);
    } catch (const jsonio::NestingTooDeep& e) {
        throw InvalidValue(QStringLiteral("The study text cannot be read: %1.").arg(e.message()));
    } catch (const InvalidValue&) {
        throw;
    } catch (const std::exception& e) {
        throw InvalidValue(QStringLiteral("The study text cannot be read: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!j.is_object()) throw InvalidValue(QStringLiteral("The study text does not hold a study."));
    return Study::model_validate(j);
}

QString sha256_hex(const std::string& bytes) { return hex_sha256(bytes.data(), bytes.size()); }

QString study_hash(const Study& study) { return sha256_hex(study_json(study)); }

// ---------------------------------------------------------------- the kept study text

namespace {

// The walk over every record runs at every update: its small steps are inlined.
#define HZN_HOT inline __attribute__((always_inline))

// One fingerprinted field: a text, a list of texts, a map-form member or the
// bits of a number, by the field's type.
struct Slot {
    alignas(8) unsigned char raw[24];
};
static_assert(sizeof(QString) <= sizeof(Slot) && sizeof(QStringList) <= sizeof(Slot) && sizeof(json) <= sizeof(Slot));

enum SlotKind : unsigned { NUMBER = 0, TEXT = 1, TEXTS = 2, MEMBER = 3 };

template <class T> T& as(Slot& s) { return *std::launder(reinterpret_cast<T*>(s.raw)); }

// A record's entry: where its text lies in the study's text (from the start
// of its parent's text, so that a change of length moves only the entries
// that follow it under the same parent), the fields it had when that text
// was written, and the entries of its child records in field order.
struct Entry {
    const void* rec = nullptr;   // the record (a key only: the fields prove it unchanged)
    size_t off = 0, len = 0;
    Slot* prints = nullptr;
    std::vector<Entry> kids;
    std::uint64_t kinds = 0;     // two bits per slot
    std::uint32_t mask = 0;      // the fields that hold something (a slot or child entries)
    std::uint8_t count = 0;      // prints
    bool opaque = false;         // written afresh at every update

    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    Entry(Entry&& o) noexcept { take(o); }
    Entry& operator=(Entry&& o) noexcept {
        if (this != &o) {
            drop();
            kids.clear();
            take(o);
        }
        return *this;
    }
    ~Entry() { drop(); }

    void drop() {
        for (unsigned i = 0; i < count; ++i) {
            switch ((kinds >> (2 * i)) & 3) {
            case TEXT: as<QString>(prints[i]).~QString(); break;
            case TEXTS: as<QStringList>(prints[i]).~QStringList(); break;
            case MEMBER: as<json>(prints[i]).~json(); break;
            default: break;
            }
        }
        delete[] prints;
        prints = nullptr;
        count = 0;
        kinds = 0;
    }

private:
    void take(Entry& o) {
        rec = o.rec;
        off = o.off;
        len = o.len;
        prints = o.prints;
        kids = std::move(o.kids);
        kinds = o.kinds;
        mask = o.mask;
        count = o.count;
        opaque = o.opaque;
        o.rec = nullptr;
        o.prints = nullptr;
        o.count = 0;
        o.kinds = 0;
    }
};

constexpr unsigned MAX_FIELDS = 32;

template <class F> inline constexpr bool opaque_field =
    model::detail::is_map<F>::value || std::is_same_v<F, Point> || std::is_same_v<F, std::vector<Point>>;

template <class T> bool opaque_record(const T& r) {
    bool opaque = false;
    unsigned n = 0;
    T::visit(r, [&](const char*, const auto& f) {
        using F = std::decay_t<decltype(f)>;
        ++n;
        if constexpr (opaque_field<F>) opaque = true;
    });
    return opaque || n > MAX_FIELDS;
}

// A text the cache can hold without copying its characters: one with shared
// data (any write to it then detaches it).  Static or raw data is copied.
QString held(const QString& v) { return v.data_ptr().isMutable() ? v : QString(v.constData(), v.size()); }

QStringList held(const QStringList& v) {
    bool raw = v.capacity() == 0 && !v.isEmpty();   // data the list does not own
    for (const auto& s : v) raw = raw || (!s.data_ptr().isMutable() && !s.isEmpty());
    if (!raw) return v;
    QStringList out;
    out.reserve(v.size());
    for (const auto& s : v) out.append(QString(s.constData(), s.size()));
    return out;
}

// Equal in type and value, numbers bit for bit: equal text.
bool same_member(const json& a, const json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case json::value_t::null: return true;
    case json::value_t::boolean: return a.get<bool>() == b.get<bool>();
    case json::value_t::number_integer: return a.get<std::int64_t>() == b.get<std::int64_t>();
    case json::value_t::number_unsigned: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case json::value_t::number_float: {
        const double x = a.get<double>(), y = b.get<double>();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case json::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case json::value_t::array: {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_member(a[i], b[i])) return false;
        return true;
    }
    case json::value_t::object: {
        if (a.size() != b.size()) return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !same_member(x.value(), y.value())) return false;
        return true;
    }
    default: return false;
    }
}

template <class N> std::uint64_t bits_of(N v) {
    if constexpr (std::is_same_v<N, bool>) {
        return v ? 1 : 0;
    } else if constexpr (std::is_same_v<N, int>) {
        return std::uint32_t(v);
    } else {
        static_assert(std::is_same_v<N, double>);
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }
}

// How each scalar field type is fingerprinted: whether it holds anything
// (an empty or zero value is told by the mask alone), what the slot keeps
// and whether the value still is what the slot kept.
template <class F> struct Print;

template <> struct Print<QString> {
    static constexpr SlotKind kind = TEXT;
    static bool holds(const QString& v) { return !v.isEmpty(); }
    static void keep(Slot& s, const QString& v) { new (s.raw) QString(held(v)); }
    HZN_HOT static bool same(Slot& s, const QString& v) {
        QString& k = as<QString>(s);
        if (k.constData() == v.constData() && k.size() == v.size()) return true;
        if (k != v) return false;
        k = held(v);   // equal again: the next update compares the shared value
        return true;
    }
};

template <> struct Print<QStringList> {
    static constexpr SlotKind kind = TEXTS;
    static bool holds(const QStringList& v) { return !v.isEmpty(); }
    static void keep(Slot& s, const QStringList& v) { new (s.raw) QStringList(held(v)); }
    HZN_HOT static bool same(Slot& s, const QStringList& v) {
        QStringList& k = as<QStringList>(s);
        if (k.constData() == v.constData() && k.size() == v.size()) return true;
        if (k != v) return false;
        k = held(v);
        return true;
    }
};

template <> struct Print<json> {
    static constexpr SlotKind kind = MEMBER;
    static bool holds(const json& v) { return !(v.is_object() && v.empty()); }
    static void keep(Slot& s, const json& v) { new (s.raw) json(v); }
    static bool same(Slot& s, const json& v) { return same_member(as<json>(s), v); }
};

template <class N> struct PrintNumber {
    static constexpr SlotKind kind = NUMBER;
    static bool holds(N v) { return bits_of(v) != 0; }
    static void keep(Slot& s, N v) { as<std::uint64_t>(s) = bits_of(v); }
    static bool same(Slot& s, N v) { return as<std::uint64_t>(s) == bits_of(v); }
};
template <> struct Print<bool> : PrintNumber<bool> {};
template <> struct Print<int> : PrintNumber<int> {};
template <> struct Print<double> : PrintNumber<double> {};

// An optional holds something whenever it has a value, even an empty one.
template <class V> struct Print<std::optional<V>> {
    static constexpr SlotKind kind = Print<V>::kind;
    static bool holds(const std::optional<V>& v) { return v.has_value(); }
    static void keep(Slot& s, const std::optional<V>& v) { Print<V>::keep(s, *v); }
    static bool same(Slot& s, const std::optional<V>& v) { return Print<V>::same(s, *v); }
};

template <class F> HZN_HOT bool holds(const F& f) {
    if constexpr (model::detail::is_list<F>::value)
        return !f.empty();
    else if constexpr (model::detail::is_ptr<F>::value)
        return bool(f);
    else if constexpr (opaque_field<F>)
        return true;   // never asked: such a record is written whole
    else
        return Print<F>::holds(f);
}

// Finds the entries of the records a rewritten record still holds, taken
// out of its old entry (mostly in the same order).
class KidFinder {
public:
    explicit KidFinder(Entry* old) : old_(old) {}
    Entry* find(const void* rec) {
        if (!old_ || !rec) return nullptr;
        auto& kids = old_->kids;
        for (size_t i = next_; i < kids.size() && i < next_ + 2; ++i)
            if (kids[i].rec == rec) {
                next_ = i + 1;
                return &kids[i];
            }
        if (!indexed_) {
            for (size_t i = 0; i < kids.size(); ++i)
                if (kids[i].rec) index_.emplace(kids[i].rec, i);
            indexed_ = true;
        }
        auto it = index_.find(rec);
        if (it == index_.end() || kids[it->second].rec != rec) return nullptr;
        return &kids[it->second];
    }

private:
    Entry* old_;
    size_t next_ = 0;
    bool indexed_ = false;
    std::unordered_map<const void*, size_t> index_;
};

}  // namespace

struct StudyText::Impl {
    std::string text;
    std::unique_ptr<Entry> root;

    struct Region {
        size_t off, len;
        std::string text;
    };
    std::vector<Region> regions;
    std::ptrdiff_t shift = 0;

    // StudyText::update, of every record or of a chain's alone.
    Change update(const Study& study, const std::vector<const void*>* chain);

    // The record's own fields (child records by identity) as the entry kept
    // them; with Kids false, the child records of its lists by their number
    // alone.
    template <class T, bool Kids = true> static bool same_own(Entry& e, const T& r) {
        if (e.opaque || e.rec != &r) return false;
        bool same = true;
        unsigned i = 0, si = 0;
        size_t ki = 0;
        T::visit(r, [&](const char*, const auto& f) __attribute__((always_inline)) {
            using F = std::decay_t<decltype(f)>;
            if (!same) return;
            const bool had = (e.mask >> i++) & 1;
            if (had != holds(f)) {
                same = false;
                return;
            }
            if (!had) return;
            if constexpr (model::detail::is_list<F>::value) {
                const auto n = as<std::uint64_t>(e.prints[si++]);
                if (n != f.size()) {
                    same = false;
                    return;
                }
                if constexpr (Kids)
                    for (size_t k = 0; k < f.size(); ++k)
                        if (e.kids[ki + k].rec != f[k].get()) {
                            same = false;
                            return;
                        }
                ki += f.size();
            } else if constexpr (model::detail::is_ptr<F>::value) {
                if (e.kids[ki++].rec != f.get()) same = false;
            } else if constexpr (opaque_field<F>) {
                same = false;
            } else {
                if (!Print<F>::same(e.prints[si++], f)) same = false;
            }
        });
        return same;
    }

    // The record and everything under it as the entry kept them.
    template <class T> static bool clean(Entry& e, const T& r) {
        if (!same_own(e, r)) return false;
        bool ok = true;
        size_t ki = 0;
        T::visit(r, [&](const char*, const auto& f) {
            using F = std::decay_t<decltype(f)>;
            if (!ok) return;
            if constexpr (model::detail::is_list<F>::value) {
                for (const auto& c : f)
                    if (ok && !clean(e.kids[ki++], *c)) ok = false;
            } else if constexpr (model::detail::is_ptr<F>::value) {
                if (f && !clean(e.kids[ki++], *f)) ok = false;
            }
        });
        return ok;
    }

    // Writes record r at the end of out and returns its entry, whose offset
    // is where its text starts in out.  The text of a child record that
    // `old` (whose text starts at old_at in the current text) holds
    // unchanged is copied from the current text.
    template <class T> Entry write(Entry* old, size_t old_at, const T& r, std::string& out) {
        Entry e;
        e.rec = &r;
        e.off = out.size();
        Writer<false> w(out, 0);
        if (opaque_record(r)) {
            w.record(r);
            e.opaque = true;
            e.len = out.size() - e.off;
            return e;
        }
        unsigned prints = 0;
        T::visit(r, [&](const char*, const auto& f) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (!model::detail::is_ptr<F>::value)
                if (holds(f)) ++prints;
        });
        e.prints = prints ? new Slot[prints] : nullptr;
        KidFinder finder(old);
        auto child = [&](const auto& c) {
            using C = std::decay_t<decltype(*c)>;
            Entry* k = finder.find(c.get());
            const size_t k_at = k ? old_at + k->off : 0;
            if (k && clean(*k, *c)) {
                const size_t at = out.size();
                out.append(text, k_at, k->len);
                k->off = at - e.off;
                e.kids.push_back(std::move(*k));
            } else {
                Entry fresh = write<C>(k, k_at, *c, out);
                fresh.off -= e.off;
                e.kids.push_back(std::move(fresh));
            }
        };
        out.push_back('{');
        unsigned i = 0;
        T::visit(r, [&](const char* name, const auto& f) {
            using F = std::decay_t<decltype(f)>;
            if (i) out.push_back(',');
            w.text(std::string_view(name));
            out.push_back(':');
            const bool has = holds(f);
            if (has) e.mask |= std::uint32_t(1) << i;
            ++i;
            if constexpr (model::detail::is_list<F>::value) {
                if (!has) {
                    out += "[]";
                    return;
                }
                as<std::uint64_t>(e.prints[e.count]) = f.size();
                e.kinds |= std::uint64_t(NUMBER) << (2 * e.count);
                ++e.count;
                e.kids.reserve(e.kids.size() + f.size());
                out.push_back('[');
                bool first = true;
                for (const auto& c : f) {
                    if (!first) out.push_back(',');
                    first = false;
                    child(c);
                }
                out.push_back(']');
            } else if constexpr (model::detail::is_ptr<F>::value) {
                if (has)
                    child(f);
                else
                    out += "null";
            } else if constexpr (opaque_field<F>) {
                w.value(f);
            } else {
                w.value(f);
                if (has) {
                    Print<F>::keep(e.prints[e.count], f);
                    e.kinds |= std::uint64_t(Print<F>::kind) << (2 * e.count);
                    ++e.count;
                }
            }
        });
        out.push_back('}');
        e.len = out.size() - e.off;
        return e;
    }

    // Writes afresh a record whose own fields changed (its text starts at
    // `at` in the current text; its offset is already the new one): a
    // region of the new text unless its text came out the same.
    template <class T> void rewrite(Entry& e, const T& r, size_t at) {
        const size_t off = e.off, len = e.len;
        std::string piece;
        Entry fresh = write(&e, at, r, piece);
        e = std::move(fresh);
        e.off = off;
        if (piece.size() == len && text.compare(at, len, piece) == 0) return;
        shift += std::ptrdiff_t(piece.size()) - std::ptrdiff_t(len);
        regions.push_back({at, len, std::move(piece)});
    }

    HZN_HOT static void ahead(const void* from, size_t bytes) {
        const char* p = static_cast<const char*>(from);
        for (size_t at = 0; at < bytes && at < 512; at += 64) __builtin_prefetch(p + at);
    }
    template <class C> HZN_HOT static void ahead_far(const C* r, const Entry& e) {
        ahead(r, sizeof(C));
        ahead(e.prints, e.count * sizeof(Slot));
        ahead(e.kids.data(), e.kids.size() * sizeof(Entry));
    }
    template <class C> HZN_HOT static void ahead_near(const C& r, const Entry& e) {
        C::visit(r, [&](const char*, const auto& g) __attribute__((always_inline)) {
            using G = std::decay_t<decltype(g)>;
            if constexpr (model::detail::is_list<G>::value)
                if (!g.empty()) __builtin_prefetch(g.data());
        });
        for (const auto& k : e.kids) {
            ahead(k.rec, 128);
            ahead(k.prints, k.count * sizeof(Slot));
        }
    }

    // Brings the entry of record r (whose text starts at `at` in the current
    // text) up to date in document order, noting the regions of the text
    // that change.
    template <class T> void sync(Entry& e, const T& r, size_t at) {
        if (!same_own(e, r)) {
            rewrite(e, r, at);
            return;
        }
        const std::ptrdiff_t before = shift;
        size_t ki = 0;
        T::visit(r, [&](const char*, const auto& f) __attribute__((always_inline)) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (model::detail::is_list<F>::value) {
                // The walk waits on memory: the records ahead and their
                // entries are asked for early, their children a little later.
                constexpr size_t FAR = 8, NEAR = 4;
                const size_t n = f.size();
                for (size_t k = 0; k < n; ++k) {
                    if (k + FAR < n) ahead_far(f[k + FAR].get(), e.kids[ki + FAR]);
                    if (k + NEAR < n) ahead_near(*f[k + NEAR], e.kids[ki + NEAR]);
                    kid(e.kids[ki++], *f[k], at, before);
                }
            } else if constexpr (model::detail::is_ptr<F>::value) {
                if (f) kid(e.kids[ki++], *f, at, before);
            }
        });
        e.len = size_t(std::ptrdiff_t(e.len) + shift - before);
    }

    // sync() of a child entry of a record whose text starts at `at` in the
    // current text and whose update began at `before`.
    template <class C> HZN_HOT void kid(Entry& k, const C& c, size_t at, std::ptrdiff_t before) {
        const size_t k_at = at + k.off;
        k.off = size_t(std::ptrdiff_t(k.off) + shift - before);
        sync(k, c, k_at);
    }

    // sync() of the records of `chain` alone, each the child of the one
    // before it and the first a child of r: only their own fields, and
    // everything under the last, are read; every other record counts as
    // unchanged.  A record of the chain that r does not hold (it was moved
    // or removed) makes it a sync of r in full.
    template <class T>
    void sync_chain(Entry& e, const T& r, size_t at, const std::vector<const void*>& chain, size_t i) {
        if (i >= chain.size()) {
            sync(e, r, at);
            return;
        }
        // The lists of a record on the way are taken by their length: only
        // the child on the way is looked for, among the records themselves.
        if (!same_own<T, false>(e, r)) {
            rewrite(e, r, at);
            return;
        }
        const std::ptrdiff_t before = shift;
        size_t ki = 0;
        size_t found = size_t(-1);
        bool looked = false;   // the chain's record was met (found, or another record held its place)
        T::visit(r, [&](const char*, const auto& f) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (model::detail::is_list<F>::value) {
                if (!looked)
                    for (size_t k = 0; k < f.size(); ++k)
                        if (f[k].get() == chain[i]) {
                            looked = true;
                            Entry& k_e = e.kids[ki + k];
                            if (k_e.rec != chain[i]) break;   // moved within its list
                            found = ki + k;
                            sync_chain(k_e, *f[k], at + k_e.off, chain, i + 1);
                            break;
                        }
                ki += f.size();
            } else if constexpr (model::detail::is_ptr<F>::value) {
                if (f) {
                    if (!looked && f.get() == chain[i] && e.kids[ki].rec == chain[i]) {
                        looked = true;
                        found = ki;
                        Entry& k_e = e.kids[found];
                        sync_chain(k_e, *f, at + k_e.off, chain, i + 1);
                    }
                    ++ki;
                }
            }
        });
        if (found == size_t(-1)) {
            sync(e, r, at);
            return;
        }
        // The chain's record lies at `found`: the entries after it move by
        // what its text grew or shrank.
        if (shift != before)
            for (size_t k = found + 1; k < e.kids.size(); ++k)
                e.kids[k].off = size_t(std::ptrdiff_t(e.kids[k].off) + shift - before);
        e.len = size_t(std::ptrdiff_t(e.len) + shift - before);
    }
};

StudyText::StudyText() : d_(std::make_unique<Impl>()) {}
StudyText::~StudyText() = default;

const std::string& StudyText::text() const { return d_->text; }

void StudyText::adopt(std::string text) {
    d_->root.reset();
    d_->text = std::move(text);
}

StudyText::Change StudyText::update(const Study& study) { return d_->update(study, nullptr); }

StudyText::Change StudyText::update(const Study& study, const std::vector<const void*>& chain) {
    return d_->update(study, &chain);
}

StudyText::Change StudyText::Impl::update(const Study& study, const std::vector<const void*>* chain) {
    Change c;
    if (!root) {
        std::string fresh;
        fresh.reserve(text.size() + text.size() / 8 + 1024);
        auto r = std::make_unique<Entry>(write<Study>(nullptr, 0, study, fresh));
        c.changed = fresh != text;
        if (c.changed) c.before = std::move(text);
        text = std::move(fresh);
        root = std::move(r);
        return c;
    }
    regions.clear();
    shift = 0;
    try {
        if (chain) {
            sync_chain(*root, study, 0, *chain, 0);
        } else {
            sync(*root, study, 0);
        }
        if (regions.empty()) return c;
        auto& rs = regions;
        const size_t old_size = text.size();
        const size_t first = rs.front().off, last = rs.back().off + rs.back().len;
        c.changed = true;
        c.prefix = first;
        c.suffix = old_size - last;
        c.before.assign(text, first, last - first);
        if (rs.size() == 1) {
            text.replace(first, rs.front().len, rs.front().text);
        } else {
            std::string out;
            out.reserve(size_t(std::ptrdiff_t(old_size) + shift) + old_size / 8);
            size_t at = 0;
            for (const auto& r : rs) {
                out.append(text, at, r.off - at);
                out += r.text;
                at = r.off + r.len;
            }
            out.append(text, at, std::string::npos);
            text = std::move(out);
        }
        rs.clear();
    } catch (...) {
        // Entries half brought up to date no longer match the text, which
        // stays as it was: the next update writes the study afresh.
        root.reset();
        regions.clear();
        throw;
    }
    return c;
}

// ---------------------------------------------------------------- file record

QString SaveRecord::expected_chain() const {
    return sha256_hex(compact_json(json::array({prev, saved_at, user, note, sha256})));
}

json SaveRecord::to_json() const {
    json j = json::object();
    j["saved_at"] = saved_at;
    j["user"] = user;
    j["note"] = note;
    j["sha256"] = sha256;
    j["prev"] = prev;
    j["chain"] = chain;
    return j;
}

SaveRecord SaveRecord::from_json(const json& j) {
    if (!j.is_object()) throw InvalidValue(QStringLiteral("a save entry is not a record"));
    SaveRecord r;
    r.saved_at = text_field(j, "saved_at", "save entry");
    r.user = text_field(j, "user", "save entry");
    r.note = text_field(j, "note", "save entry");
    r.sha256 = text_field(j, "sha256", "save entry");
    r.prev = text_field(j, "prev", "save entry");
    r.chain = text_field(j, "chain", "save entry");
    return r;
}

QString SaveRecord::value(const QString& key) const {
    if (key == QLatin1String("saved_at")) return saved_at;
    if (key == QLatin1String("user")) return user;
    if (key == QLatin1String("note")) return note;
    if (key == QLatin1String("sha256")) return sha256;
    if (key == QLatin1String("prev")) return prev;
    if (key == QLatin1String("chain")) return chain;
    return QString();
}

QString IssuedRevision::expected_seal() const { return issue_seal(*this); }

json IssuedRevision::to_json() const {
    json j = json::object();
    j["revision"] = revision;
    j["date"] = date;
    j["purpose"] = purpose;
    j["issued_by"] = issued_by;
    j["issued_at"] = issued_at;
    j["sha256"] = sha256;
    j["after"] = after;
    j["seal"] = seal;
    j["study"] = study;
    return j;
}

IssuedRevision IssuedRevision::from_json(const json& j) {
    if (!j.is_object()) throw InvalidValue(QStringLiteral("an issued revision is not a record"));
    IssuedRevision r;
    r.revision = text_field(j, "revision", "issued revision");
    r.date = text_field(j, "date", "issued revision");
    r.purpose = text_field(j, "purpose", "issued revision");
    r.issued_by = text_field(j, "issued_by", "issued revision");
    r.issued_at = text_field(j, "issued_at", "issued revision");
    r.sha256 = text_field(j, "sha256", "issued revision");
    r.after = text_field(j, "after", "issued revision");
    r.seal = text_field(j, "seal", "issued revision");
    if (const json* s = find_member(j, "study")) r.study = *s;
    return r;
}

QString IssuedRevision::value(const QString& key) const {
    if (key == QLatin1String("revision")) return revision;
    if (key == QLatin1String("date")) return date;
    if (key == QLatin1String("purpose")) return purpose;
    if (key == QLatin1String("issued_by")) return issued_by;
    if (key == QLatin1String("issued_at")) return issued_at;
    if (key == QLatin1String("sha256")) return sha256;
    return QString();
}

QString current_user() {
    QString u = qEnvironmentVariable("USER");
    if (u.isEmpty()) u = qEnvironmentVariable("USERNAME");
    return u;
}

QStringList FileRecord::verify() const {
    QStringList out;
    QString prev_chain;
    QStringList chains;
    for (size_t i = 0; i < history.size(); ++i) {
        const auto& e = history[i];
        const QString where = QStringLiteral("Save %1 (%2)").arg(i + 1).arg(e.saved_at.isEmpty() ? "no date" : e.saved_at);
        if (e.prev != prev_chain)
            out << where + QStringLiteral(": its link to the save before is broken; the history was changed or cut.");
        if (e.chain != e.expected_chain())
            out << where + QStringLiteral(": its entry was changed after the save.");
        prev_chain = e.chain;
        chains << e.chain;
    }
    if (!history.empty() && !file_sha256.isEmpty() && file_sha256 != history.back().sha256)
        out << QStringLiteral("The study in the file does not match its last save: it was changed outside Zirv, "
                              "or the file is damaged.");
    for (const auto& r : issues) {
        const QString where = QStringLiteral("Rev %1").arg(r.revision);
        if (r.seal != r.expected_seal()) out << where + QStringLiteral(": its entry was changed after it was issued.");
        if (!r.after.isEmpty() && !chains.contains(r.after))
            out << where + QStringLiteral(": it refers to a save that is not in the history.");
        if (!r.study.is_object())
            out << where + QStringLiteral(": its frozen copy is missing.");
        else if (sha256_hex(compact_json(r.study)) != r.sha256)
            out << where + QStringLiteral(": its frozen copy does not match the hash recorded when it was issued.");
    }
    return out;
}

const SaveRecord& FileRecord::record_save(const Study& study, const QString& note, const QString& user,
                                          const QString& at) {
    SaveRecord e;
    e.saved_at = at.isEmpty() ? model::now_utc() : at;
    e.user = user.isEmpty() ? current_user() : user;
    e.note = note;
    e.sha256 = study_hash(study);
    e.prev = history.empty() ? QString() : history.back().chain;
    e.chain = e.expected_chain();
    history.push_back(std::move(e));
    return history.back();
}

const IssuedRevision& FileRecord::issue(const Study& study, const QString& revision, const QString& purpose,
                                        const QString& issued_by, const QString& date) {
    const QString rev = text::strip(revision);
    if (rev.isEmpty()) throw InvalidValue(QStringLiteral("Give the revision a name (e.g. A, B, 0)."));
    for (const auto& r : issues)
        if (r.revision.toCaseFolded() == rev.toCaseFolded())
            throw InvalidValue(QStringLiteral("Rev %1 has already been issued: give the new revision another name.")
                                   .arg(r.revision));
    IssuedRevision r;
    r.revision = rev;
    r.date = date.isEmpty() ? model::today() : date;
    r.purpose = text::strip(purpose);
    r.issued_by = issued_by.isEmpty() ? current_user() : issued_by;
    r.issued_at = model::now_utc();
    const std::string text = study_json(study);
    // The frozen copy sits four levels down in the file (file, record,
    // issues, revision): the file must stay within the readers' limit.
    if (const int depth = jsonio::nesting_depth(text); depth + 4 > jsonio::MAX_DEPTH)
        throw InvalidValue(QStringLiteral("The study nests %1 levels deep: a frozen copy of it would make the study "
                                          "file too deep to read again (at most %2 levels), so it cannot be issued.")
                               .arg(depth)
                               .arg(jsonio::MAX_DEPTH));
    r.sha256 = sha256_hex(text);
    r.after = history.empty() ? QString() : history.back().chain;
    r.study = parse_json(text);
    r.seal = r.expected_seal();
    issues.push_back(std::move(r));
    return issues.back();
}

Ptr<Study> FileRecord::issued_study(const QString& revision) const {
    const IssuedRevision* found = nullptr;
    for (const auto& r : issues)
        if (r.revision == revision) {
            found = &r;
            break;
        }
    if (!found)
        for (const auto& r : issues)
            if (r.revision.toCaseFolded() == text::strip(revision).toCaseFolded()) {
                found = &r;
                break;
            }
    if (!found) throw NotFound(QStringLiteral("no revision \"%1\" has been issued.").arg(revision));
    if (!found->study.is_object()) throw InvalidValue(QStringLiteral("its frozen copy is missing from the file."));
    if (sha256_hex(compact_json(found->study)) != found->sha256)
        throw InvalidValue(QStringLiteral("its frozen copy does not match the hash recorded when it was issued."));
    return Study::model_validate(found->study);
}

json FileRecord::to_json() const {
    json j = json::object();
    json h = json::array();
    for (const auto& e : history) h.push_back(e.to_json());
    json is = json::array();
    for (const auto& r : issues) is.push_back(r.to_json());
    j["history"] = std::move(h);
    j["issues"] = std::move(is);
    return j;
}

FileRecord FileRecord::from_json(const json& j) {
    FileRecord f;
    if (j.is_null()) return f;
    if (!j.is_object()) throw InvalidValue(QStringLiteral("the file record is not a record"));
    if (const json* h = find_member(j, "history"); h && !h->is_null()) {
        if (!h->is_array()) throw InvalidValue(QStringLiteral("the save history is not a list"));
        for (const auto& e : *h) f.history.push_back(SaveRecord::from_json(e));
    }
    if (const json* is = find_member(j, "issues"); is && !is->is_null()) {
        if (!is->is_array()) throw InvalidValue(QStringLiteral("the issued revisions are not a list"));
        for (const auto& e : *is) f.issues.push_back(IssuedRevision::from_json(e));
    }
    return f;
}

// ---------------------------------------------------------------- study files

std::string file_text(const Study& study, const FileRecord& record) { return write_file_text(study, record); }

namespace {

StudyFile parse_study_bytes(std::string_view raw, const QString& name) {
    const QString label = file_label(name);
    const std::string_view bytes = raw.substr(raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
    const auto not_ours = [&] { return InvalidValue(QStringLiteral("%1 is not a Zirv study file.").arg(label)); };
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos)
        throw InvalidValue(QStringLiteral("%1 is empty: it is not a Zirv study file.").arg(label));

    json doc;
    std::string study_text;   // compact text of the study member, taken while parsing
    try {
        doc = parse_json_with_study_text(bytes, study_text);
    } catch (const jsonio::NestingTooDeep& e) {
        throw InvalidValue(QStringLiteral("%1 is not a Zirv study file: %2.").arg(label, e.message()));
    } catch (const std::exception& e) {
        if (looks_like_study_file(bytes)) {
            const long long v = declared_version(bytes);
            if (v > FORMAT_VERSION)
                throw InvalidValue(QStringLiteral("%1 was written by a newer version of Zirv (format %2). This version "
                                                  "reads study files up to format %3: update Zirv to open it.")
                                       .arg(label).arg(v).arg(FORMAT_VERSION));
            const auto* iv = dynamic_cast<const InvalidValue*>(&e);
            throw InvalidValue(QStringLiteral("%1 is damaged: it is not complete JSON text (%2).")
                                   .arg(label, iv ? iv->message() : QString::fromUtf8(e.what())));
        }
        throw not_ours();
    }
    if (!doc.is_object()) throw not_ours();
    const json* tag = find_member(doc, "format");
    if (!tag || *tag != json(FORMAT_TAG)) throw not_ours();
    const json* ver = find_member(doc, "format_version");
    if (!ver || !ver->is_number_integer() || ver->get<long long>() < 1)
        throw InvalidValue(QStringLiteral("%1 has an unknown format version (%2): it cannot be read.")
                               .arg(label, ver ? QString::fromStdString(compact_json(*ver)) : QStringLiteral("none")));
    if (ver->get<long long>() > FORMAT_VERSION)
        throw InvalidValue(QStringLiteral("%1 was written by a newer version of Zirv (format %2). This version reads "
                                          "study files up to format %3: update Zirv to open it.")
                               .arg(label)
                               .arg(ver->get<long long>())
                               .arg(FORMAT_VERSION));
    const json* st = find_member(doc, "study");
    if (!st || !st->is_object()) throw InvalidValue(QStringLiteral("%1 is damaged: it holds no study.").arg(label));

    StudyFile out;
    try {
        out.study = Study::model_validate(*st);
    } catch (const InvalidValue& e) {
        throw InvalidValue(QStringLiteral("%1 is damaged: %2.").arg(label, e.message()));
    }
    try {
        const json* f = find_member(doc, "file");
        out.file = FileRecord::from_json(f ? *f : json());
    } catch (const InvalidValue& e) {
        throw InvalidValue(QStringLiteral("%1 is damaged: its file record cannot be read (%2).").arg(label, e.message()));
    }
    // The hash of the study as the file holds it (not as this version's model
    // reads it), so that a model with more fields does not make old saves
    // look changed.
    out.file.file_sha256 = sha256_hex(study_text.empty() ? compact_json(*st) : study_text);
    return out;
}

}  // namespace

StudyFile parse_study_file(const std::string& raw, const QString& name) { return parse_study_bytes(raw, name); }

StudyFile read_study_file(const QString& path) {
    const QByteArray bytes = files::read_all(path);
    return parse_study_bytes(std::string_view(bytes.constData(), size_t(bytes.size())), QFileInfo(path).fileName());
}

void write_study_file(const QString& path, const Study& study, FileRecord& record) {
    write_impl(path, study, record, study_hash(study));
}

SaveRecord save_study_file(const QString& path, const Study& study, FileRecord& record, const QString& note,
                           const QString& user) {
    const SaveRecord entry = record.record_save(study, note, user);
    try {
        write_impl(path, study, record, entry.sha256);
    } catch (...) {
        record.history.pop_back();
        throw;
    }
    return entry;
}

}  // namespace hzn::store
