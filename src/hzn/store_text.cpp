// The study's text kept up to date from one update to the next
// (StudyText): an entry per record with the fingerprints of its fields
// (slots), the walks that prove records unchanged, and the writing afresh
// of those that changed.
#include "hzn/store.h"

#include "hzn/store_detail.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>

namespace hzn::store {

using detail::Writer;
using model::Point;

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
        waiting::tick();   // the text of a large study made anew: the progress dialog keeps painting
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

}  // namespace hzn::store
