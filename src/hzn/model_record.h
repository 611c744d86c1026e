/*
 * Pairs each field that visit() names with a Codec picked at compile time from the field's C++
 * type, and so carries out loading, saving, comparing and copying. The codecs for pointers and
 * lists call the child's own RecordBase methods, so one call on a record covers the whole tree
 * below it. A field type without a Codec specialization stops the build. visit() must list its
 * fields in a fixed order and without conditions, because copying and equality match the fields of
 * two records by position.
 */
#pragma once
// The record machinery of the data model: every record class declares its
// fields once, in a static visit(), and gets from that declaration its map
// form, building from a map, equality, deep copy and field access by name.
#include "core/errors.h"
#include "core/jsonio.h"
#include "core/waiting.h"

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace hzn::model {

using hzn::json;
// Copying a Ptr, or a List of them, shares the records: an edit through one copy shows in the
// other. Use clone() where separate records are needed.
template <class T> using Ptr = std::shared_ptr<T>;
template <class T> using List = std::vector<Ptr<T>>;
using Point = std::pair<double, double>;

// Called by the initialisers of the id fields, so it runs once for each such record built, even
// when a stored id replaces the result right after.
QString new_id();

template <class T> struct RecordBase;

namespace detail {

// These tests match exact types. is_list is true for vectors of shared pointers alone, so
// std::vector<Point> and QStringList give false, and a const or reference type has to be decayed
// first.
template <class T> struct is_ptr : std::false_type {};
template <class T> struct is_ptr<std::shared_ptr<T>> : std::true_type {};
template <class T> struct is_list : std::false_type {};
template <class T> struct is_list<std::vector<std::shared_ptr<T>>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class V> struct is_map<std::map<QString, V>> : std::true_type {};

// Must not return: the codecs read the value right after their check, relying on this call to have
// left the function if the type was wrong.
[[noreturn]] void wrong_type(const char* record, std::string_view field, const char* expected);

// One value type <-> its map form.
template <class T> struct Codec;

// Text is stored as UTF-8. Null clears the field, while a number is refused and not turned into
// text.
template <> struct Codec<QString> {
    static json dump(const QString& v) { return v.toStdString(); }
    static void load(const json& j, QString& v, const char* r, std::string_view f) {
        if (j.is_null()) { v.clear(); return; }
        if (!j.is_string()) wrong_type(r, f, "text");
        v = QString::fromStdString(j.get_ref<const std::string&>());
    }
    static bool eq(const QString& a, const QString& b) { return a == b; }
    static void copy(const QString& a, QString& b) { b = a; }
};

template <> struct Codec<bool> {
    static json dump(bool v) { return v; }
    static void load(const json& j, bool& v, const char* r, std::string_view f) {
        if (j.is_null()) { v = false; return; }
        if (j.is_boolean()) { v = j.get<bool>(); return; }
        // Accepts 0 and 1 as flags too. 2 is refused, and so is 1.0, because a float is not an
        // integer value in JSON terms.
        if (j.is_number_integer() && (j.get<long long>() == 0 || j.get<long long>() == 1)) { v = j.get<long long>() != 0; return; }
        wrong_type(r, f, "true or false");
    }
    static bool eq(bool a, bool b) { return a == b; }
    static void copy(bool a, bool& b) { b = a; }
};

template <> struct Codec<int> {
    static json dump(int v) { return v; }
    // Reports failure by its result and leaves v untouched, so load() can raise the error with the
    // record and field names it knows.
    static bool read(const json& j, int& v) {
        if (j.is_number_integer()) {
            long long x = j.get<long long>();
            if (x < INT32_MIN || x > INT32_MAX) return false;
            v = int(x);
            return true;
        }
        if (j.is_number_float()) {
            double d = j.get<double>();
            // The order matters: NaN and numbers out of range are turned away first, because
            // casting them to an integer is undefined. The last test refuses fractions: 3.0
            // becomes 3, but 3.5 casts to 3 and differs from 3.5.
            if (d != d || d < INT32_MIN || d > INT32_MAX || double((long long)d) != d) return false;
            v = int(d);
            return true;
        }
        return false;
    }
    static void load(const json& j, int& v, const char* r, std::string_view f) {
        if (j.is_null()) { v = 0; return; }
        if (!read(j, v)) wrong_type(r, f, "a whole number");
    }
    static bool eq(int a, int b) { return a == b; }
    static void copy(int a, int& b) { b = a; }
};

template <> struct Codec<double> {
    static json dump(double v) { return v; }
    static void load(const json& j, double& v, const char* r, std::string_view f) {
        if (j.is_null()) { v = 0; return; }
        if (!j.is_number()) wrong_type(r, f, "a number");
        v = j.get<double>();
    }
    // NaN counts as equal to NaN here, otherwise a record holding one in such a field would differ
    // from its own clone.
    static bool eq(double a, double b) { return a == b || (a != a && b != b); }
    static void copy(double a, double& b) { b = a; }
};

template <class T> struct Codec<std::optional<T>> {
    static json dump(const std::optional<T>& v) { return v ? Codec<T>::dump(*v) : json(nullptr); }
    static void load(const json& j, std::optional<T>& v, const char* r, std::string_view f) {
        if (j.is_null()) { v.reset(); return; }
        // Loads into a temporary first, so v keeps its old value if the inner codec raises. Null
        // never gets this far, so an inner rule such as null meaning 0 does not apply to
        // optionals.
        T x{};
        Codec<T>::load(j, x, r, f);
        v = std::move(x);
    }
    static bool eq(const std::optional<T>& a, const std::optional<T>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || Codec<T>::eq(*a, *b);
    }
    static void copy(const std::optional<T>& a, std::optional<T>& b) {
        if (!a) { b.reset(); return; }
        T x{};
        Codec<T>::copy(*a, x);
        b = std::move(x);
    }
};

template <> struct Codec<QStringList> {
    static json dump(const QStringList& v) {
        json a = json::array();
        for (const auto& s : v) a.push_back(s.toStdString());
        return a;
    }
    // One entry that is not text refuses the whole list. Numbers are not converted, so ["a", 1]
    // raises.
    static void load(const json& j, QStringList& v, const char* r, std::string_view f) {
        v.clear();
        if (j.is_null()) return;
        if (!j.is_array()) wrong_type(r, f, "a list of texts");
        for (const auto& e : j) {
            if (!e.is_string()) wrong_type(r, f, "a list of texts");
            v.push_back(QString::fromStdString(e.get_ref<const std::string&>()));
        }
    }
    static bool eq(const QStringList& a, const QStringList& b) { return a == b; }
    static void copy(const QStringList& a, QStringList& b) { b = a; }
};

template <> struct Codec<json> {
    static json dump(const json& v) { return v; }
    // No type check: a list, text or number is stored as it comes. Null becomes {} so that a field
    // meant to hold keys can be used as an object.
    static void load(const json& j, json& v, const char*, std::string_view) { v = j.is_null() ? json::object() : j; }
    static bool eq(const json& a, const json& b) { return a == b; }
    static void copy(const json& a, json& b) { b = a; }
};

template <> struct Codec<Point> {
    static json dump(const Point& p) { return json::array({p.first, p.second}); }
    static void load(const json& j, Point& p, const char* r, std::string_view f) {
        // Null is refused here, unlike in most other codecs, since a point has no empty form. The
        // size is tested before the elements are read.
        if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number()) wrong_type(r, f, "a pair of numbers");
        p = {j[0].get<double>(), j[1].get<double>()};
    }
    static bool eq(const Point& a, const Point& b) { return a == b; }
    static void copy(const Point& a, Point& b) { b = a; }
};

template <> struct Codec<std::vector<Point>> {
    static json dump(const std::vector<Point>& v) {
        json a = json::array();
        for (const auto& p : v) a.push_back(Codec<Point>::dump(p));
        return a;
    }
    static void load(const json& j, std::vector<Point>& v, const char* r, std::string_view f) {
        v.clear();
        if (j.is_null()) return;
        if (!j.is_array()) wrong_type(r, f, "a list of points");
        for (const auto& e : j) { Point p; Codec<Point>::load(e, p, r, f); v.push_back(p); }
    }
    static bool eq(const std::vector<Point>& a, const std::vector<Point>& b) { return a == b; }
    static void copy(const std::vector<Point>& a, std::vector<Point>& b) { b = a; }
};

template <class T> struct Codec<std::shared_ptr<T>> {
    static json dump(const std::shared_ptr<T>& v) { return v ? v->model_dump() : json(nullptr); }
    static void load(const json& j, std::shared_ptr<T>& v, const char* r, std::string_view f) {
        // Null gives a default record and not a null pointer, so code may use a loaded part
        // without a test. In every case the pointer is replaced, and anyone holding the old one
        // keeps the old record.
        if (j.is_null()) { v = std::make_shared<T>(); return; }
        if (!j.is_object()) wrong_type(r, f, "a record");
        v = T::model_validate(j);
    }
    static bool eq(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
        // The same object is equal to itself without a walk through its fields, which also covers
        // two null pointers.
        if (a == b) return true;
        if (!a || !b) return false;
        return *a == *b;
    }
    static void copy(const std::shared_ptr<T>& a, std::shared_ptr<T>& b) { b = a ? a->clone() : nullptr; }
};

template <class T> struct Codec<std::vector<std::shared_ptr<T>>> {
    using L = std::vector<std::shared_ptr<T>>;
    static json dump(const L& v) {
        json a = json::array();
        for (const auto& e : v) a.push_back(e ? e->model_dump() : json(nullptr));
        return a;
    }
    static void load(const json& j, L& v, const char* r, std::string_view f) {
        v.clear();
        if (j.is_null()) return;
        if (!j.is_array()) wrong_type(r, f, "a list of records");
        v.reserve(j.size());
        for (const auto& e : j) {
            // A null entry is refused, although null for the whole list means an empty one. A
            // loaded list therefore holds no null pointers.
            if (!e.is_object()) wrong_type(r, f, "a list of records");
            waiting::tick();   // a large study being read: the progress dialog keeps painting
            v.push_back(T::model_validate(e));
        }
    }
    static bool eq(const L& a, const L& b) {
        if (a.size() != b.size()) return false;
        // Compares by position, so the same records in another order are unequal.
        for (size_t i = 0; i < a.size(); ++i)
            if (!Codec<std::shared_ptr<T>>::eq(a[i], b[i])) return false;
        return true;
    }
    static void copy(const L& a, L& b) {
        b.clear();
        b.reserve(a.size());
        for (const auto& e : a) b.push_back(e ? e->clone() : nullptr);
    }
};

template <class V> struct Codec<std::map<QString, V>> {
    using M = std::map<QString, V>;
    static json dump(const M& m) {
        json o = json::object();
        for (const auto& [k, v] : m) o[k.toStdString()] = Codec<V>::dump(v);
        return o;
    }
    static void load(const json& j, M& m, const char* r, std::string_view f) {
        m.clear();
        if (j.is_null()) return;
        if (!j.is_object()) wrong_type(r, f, "a map");
        for (auto it = j.begin(); it != j.end(); ++it) {
            V v{};
            Codec<V>::load(it.value(), v, r, f);
            m.emplace(QString::fromStdString(it.key()), std::move(v));
        }
    }
    static bool eq(const M& a, const M& b) {
        if (a.size() != b.size()) return false;
        auto ia = a.begin();
        auto ib = b.begin();
        // Both maps are sorted by key, so walking them side by side is enough. The size test above
        // keeps ib from running past its end.
        for (; ia != a.end(); ++ia, ++ib)
            if (ia->first != ib->first || !Codec<V>::eq(ia->second, ib->second)) return false;
        return true;
    }
    static void copy(const M& a, M& b) {
        b.clear();
        // Values go through their codec instead of plain assignment. For a map of record lists,
        // assignment would share the records between both maps.
        for (const auto& [k, v] : a) { V x{}; Codec<V>::copy(v, x); b.emplace(k, std::move(x)); }
    }
};

}  // namespace detail

// Base of every record class T; T declares
//   static constexpr const char* NAME = "T";
//   template <class S, class V> static void visit(S& self, V&& v) { v("field", self.field); ... }
template <class T>
struct RecordBase {
    json model_dump() const {
        json o = json::object();
        // Field names are unique: append without the ordered map's key search.
        auto& fields = o.get_ref<json::object_t&>();
        T::visit(self(), [&](const char* name, const auto& field) {
            using F = std::decay_t<decltype(field)>;
            // Appends to the vector beneath the ordered map, which skips the test for an existing
            // key. A name listed twice in visit() would thus appear twice in the object.
            fields.json::object_t::Container::emplace_back(name, detail::Codec<F>::dump(field));
        });
        return o;
    }

    // Builds a record from its map form; missing fields take their defaults,
    // unknown keys are ignored; a value of the wrong type raises InvalidValue.
    static Ptr<T> model_validate(const json& j) {
        auto r = std::make_shared<T>();
        r->load_from(j);
        return r;
    }

    // Works on a record that already exists: a key missing from j leaves the field as it is, so on
    // a used record this merges instead of resetting. If a field raises, those before it have
    // already been changed; model_validate() avoids that by filling a new record, which is dropped
    // on failure.
    void load_from(const json& j) {
        if (!j.is_object()) throw hzn::InvalidValue(QString("%1: expected a record").arg(T::NAME));
        T::visit(mut(), [&](const char* name, auto& field) {
            using F = std::decay_t<decltype(field)>;
            auto it = j.find(name);
            if (it != j.end()) detail::Codec<F>::load(*it, field, T::NAME, name);
        });
    }

    // Deep, independent copy (same ids).
    Ptr<T> clone() const {
        auto r = std::make_shared<T>();
        copy_into(*r);
        return r;
    }

    // Gathers the addresses of the source fields in visit() order, then walks dst and takes the
    // next address for each field. dst must be another record, because the list codecs clear their
    // target before reading the source.
    void copy_into(T& dst) const {
        const T& src = self();
        auto srcf = collect(src);
        size_t i = 0;
        T::visit(dst, [&](const char*, auto& field) {
            using F = std::decay_t<decltype(field)>;
            // The cast from void* is valid because both walks use the visit() of the same T, so
            // position i has type F on either side.
            detail::Codec<F>::copy(*static_cast<const F*>(srcf[i++]), field);
        });
    }

    bool operator==(const T& other) const {
        auto a = collect(self());
        auto b = collect(other);
        bool same = true;
        size_t i = 0;
        // This walk supplies the field types, while the values come from the two address lists.
        // Ids are fields too, so records that differ in id alone are unequal.
        T::visit(self(), [&](const char*, const auto& field) {
            using F = std::decay_t<decltype(field)>;
            // After the first difference the comparisons are skipped, but i still advances, since
            // visit() cannot be stopped early.
            if (same && !detail::Codec<F>::eq(*static_cast<const F*>(a[i]), *static_cast<const F*>(b[i]))) same = false;
            ++i;
        });
        return same;
    }
    bool operator!=(const T& other) const { return !(*this == other); }

    // Field access by name with loosely typed values (map form of the value).
    bool has_field(std::string_view name) const {
        bool found = false;
        T::visit(self(), [&](const char* n, const auto&) { if (name == n) found = true; });
        return found;
    }
    // Returns the map form as a new value, so changing the result does not change the record.
    // Write it back with set().
    json get(std::string_view name) const {
        json out;
        bool found = false;
        T::visit(self(), [&](const char* n, const auto& field) {
            using F = std::decay_t<decltype(field)>;
            // name is a string_view, so this compares the characters and not the addresses.
            if (!found && name == n) { out = detail::Codec<F>::dump(field); found = true; }
        });
        if (!found) throw hzn::KeyError(QString("%1 has no field %2").arg(T::NAME, QString::fromUtf8(name.data(), name.size())));
        return out;
    }
    // Follows the same rules as loading: null resets a number to 0 or an optional to unset, and a
    // wrong type raises. Setting a list or a record builds new objects, so pointers taken from the
    // old value no longer belong to this record.
    void set(std::string_view name, const json& value) {
        bool found = false;
        T::visit(mut(), [&](const char* n, auto& field) {
            using F = std::decay_t<decltype(field)>;
            if (!found && name == n) { detail::Codec<F>::load(value, field, T::NAME, n); found = true; }
        });
        if (!found) throw hzn::KeyError(QString("%1 has no field %2").arg(T::NAME, QString::fromUtf8(name.data(), name.size())));
    }

private:
    // The cast holds only if T derives from RecordBase<T> with its own name as the argument;
    // naming another record there would compile and then misread memory.
    const T& self() const { return static_cast<const T&>(*this); }
    T& mut() { return static_cast<T&>(*this); }
    // The addresses point into t itself, so the list is valid only while t lives. Its order is
    // that of visit(), on which copy_into() and operator== depend.
    static std::vector<const void*> collect(const T& t) {
        std::vector<const void*> out;
        T::visit(t, [&](const char*, const auto& field) { out.push_back(&field); });
        return out;
    }
};

}  // namespace hzn::model
