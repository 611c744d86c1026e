#include "hzn/compare.h"

#include "core/json_text.h"
#include "hzn/study.h"

#include <QHash>
#include <QSet>
#include <functional>

namespace hzn::compare {

namespace {

using model::Study;

// Longest value text shown on one side of "old -> new", in code points.
constexpr int VALUE_LIMIT = 60;
// Text kept before the first difference when a long value is cut so that the
// difference shows.
constexpr int LEAD = 20;

const QString ELLIPSIS = QString(QChar(0x2026));
const QString ARROW = QStringLiteral(" -> ");
const QString EMPTY = QStringLiteral("(empty)");
const QString NONE = QStringLiteral("(none)");

// One record as compared: how it is paired, how it is named, what kind it is,
// its map form (without the child lists compared as records of their own).
struct Entry {
    QString key;
    QString ref;
    QString what;
    QString title;
    json data;
};

QString from_ucs4(const QList<uint>& u, qsizetype from, qsizetype n) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(u.constData()) + from, n);
}

QString cut(QString s) {
    s = s.simplified();
    const auto ucs = s.toUcs4();
    if (ucs.size() <= VALUE_LIMIT) return s;
    return from_ucs4(ucs, 0, VALUE_LIMIT - 1) + ELLIPSIS;
}

// Both sides of a change cut to VALUE_LIMIT code points each.  Where the two
// share a long beginning, both start a little before their first difference
// (with a leading "…"), so the cut texts never read the same.
std::pair<QString, QString> cut_pair(const QString& a_, const QString& b_) {
    const QString a = a_.simplified(), b = b_.simplified();
    const auto ua = a.toUcs4(), ub = b.toUcs4();
    if (ua.size() <= VALUE_LIMIT && ub.size() <= VALUE_LIMIT) return {a, b};
    qsizetype same = 0;
    while (same < ua.size() && same < ub.size() && ua[same] == ub[same]) ++same;
    qsizetype start = 0;
    if (same > VALUE_LIMIT - LEAD) {
        start = same - LEAD;
        // Start at a word where one begins close by.
        for (qsizetype k = start; k > start - 10 && k > 0; --k)
            if (ua[k - 1] == ' ') {
                start = k;
                break;
            }
    }
    auto piece = [&](const QList<uint>& u) {
        if (u.size() <= VALUE_LIMIT && start == 0) return from_ucs4(u, 0, u.size());
        const qsizetype room = VALUE_LIMIT - (start ? 1 : 0) - 1;
        const qsizetype n = std::min(room, u.size() - start);
        QString out = start ? ELLIPSIS : QString();
        out += from_ucs4(u, start, n);
        if (start + n < u.size()) out += ELLIPSIS;
        return out;
    };
    return {piece(ua), piece(ub)};
}

json without(json j, std::initializer_list<const char*> keys) {
    for (const char* k : keys) j.erase(k);
    return j;
}

bool blank(const json& v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
           ((v.is_array() || v.is_object()) && v.empty());
}

bool id_key(const std::string& k) {
    return k == "id" || (k.size() > 3 && k.compare(k.size() - 3, 3, "_id") == 0) ||
           (k.size() > 4 && k.compare(k.size() - 4, 4, "_ids") == 0);
}

// Keys made unique: records without a key of their own (or repeating one)
// pair by their position among the records with the same key.
void number_keys(QStringList& keys) {
    QHash<QString, int> seen;
    for (QString& k : keys) {
        const int n = seen[k]++;
        if (n) k += QStringLiteral("\x1f") + QString::number(n);
    }
}

// The order of a comparison of two keyed lists: pairs (old index, new index),
// -1 for the side a record is missing from.  The new list in its order; a
// record only in the old list follows the record it followed there (the
// nearest one before it that is still present), so a removed record is
// listed where it was.
std::vector<std::pair<int, int>> merge_order(QStringList old_keys, QStringList now_keys) {
    number_keys(old_keys);
    number_keys(now_keys);
    QHash<QString, int> in_old, in_now;
    for (int i = 0; i < old_keys.size(); ++i) in_old.insert(old_keys[i], i);
    for (int i = 0; i < now_keys.size(); ++i) in_now.insert(now_keys[i], i);
    QHash<int, std::vector<int>> after;   // old index of the anchor (-1: the start) -> removed old indexes
    int anchor = -1;
    for (int i = 0; i < old_keys.size(); ++i) {
        if (in_now.contains(old_keys[i])) anchor = i;
        else after[anchor].push_back(i);
    }
    std::vector<std::pair<int, int>> out;
    auto removed_after = [&](int a) {
        const auto it = after.constFind(a);
        if (it != after.constEnd())
            for (int j : *it) out.emplace_back(j, -1);
    };
    removed_after(-1);
    for (int i = 0; i < now_keys.size(); ++i) {
        const int o = in_old.value(now_keys[i], -1);
        out.emplace_back(o, i);
        if (o >= 0) removed_after(o);
    }
    return out;
}

// Names of the records an id field may point to (row numbers, references,
// member names), so a changed link reads as what it links.
using Names = QHash<QString, QString>;

class Differ {
public:
    Differ(const QString& what, const QString& ref, const Names& names, std::vector<Change>& out)
        : what_(what), ref_(ref), names_(names), out_(out) {}

    void fields(const json& a, const json& b, const QString& path, const std::string& key) {
        if (a == b) return;
        if (a.is_object() && b.is_object()) {
            for (auto it = b.begin(); it != b.end(); ++it) {
                const auto found = a.find(it.key());
                if (found == a.end()) leaf(json(), it.value(), join(path, it.key()), it.key(), true, false);
                else fields(*found, it.value(), join(path, it.key()), it.key());
            }
            for (auto it = a.begin(); it != a.end(); ++it)
                if (!b.contains(it.key())) leaf(it.value(), json(), join(path, it.key()), it.key(), false, true);
            return;
        }
        if (a.is_array() && b.is_array() && (has_object(a) || has_object(b))) {
            elements(a, b, path);
            return;
        }
        leaf(a, b, path, key, false, false);
    }

private:
    QString what_, ref_;
    const Names& names_;
    std::vector<Change>& out_;

    static QString join(const QString& path, const std::string& key) {
        const QString k = QString::fromStdString(key);
        return path.isEmpty() ? k : path + QLatin1Char('.') + k;
    }
    static bool has_object(const json& a) {
        for (const auto& e : a)
            if (e.is_object()) return true;
        return false;
    }
    // Records of a nested list pair by their id where every one has an id,
    // else by position.
    static QStringList element_keys(const json& a, bool by_id) {
        QStringList out;
        for (size_t i = 0; i < a.size(); ++i)
            out << (by_id ? QString::fromStdString(a[i].at("id").get<std::string>()) : QString::number(i));
        return out;
    }
    static bool all_ids(const json& a) {
        for (const auto& e : a) {
            if (!e.is_object()) return false;
            const auto it = e.find("id");
            if (it == e.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return false;
        }
        return true;
    }
    void elements(const json& a, const json& b, const QString& path) {
        const bool by_id = all_ids(a) && all_ids(b);
        for (const auto& [o, n] : merge_order(element_keys(a, by_id), element_keys(b, by_id))) {
            const QString at = path + QStringLiteral("[%1]").arg((n >= 0 ? n : o) + 1);
            if (o >= 0 && n >= 0) fields(a[size_t(o)], b[size_t(n)], at, std::string());
            else if (n >= 0) leaf(json(), b[size_t(n)], at, std::string(), true, false);
            else leaf(a[size_t(o)], json(), at, std::string(), false, true);
        }
    }
    QString linked(const json& v) const {
        if (v.is_string()) {
            const QString id = QString::fromStdString(v.get_ref<const std::string&>());
            return names_.value(id, id);
        }
        QStringList parts;
        for (const auto& e : v) parts << linked(e);
        return parts.join(QStringLiteral(", "));
    }
    // A value as the reader sees it: a record as its non-empty values (ids
    // and unset flags left out) joined by " · ", links as what they link, other values as
    // every table shows them.
    QString shown(const json& v, const std::string& key, bool missing) const {
        if (missing) return NONE;
        if (blank(v)) return EMPTY;
        if (id_key(key) && (v.is_string() || v.is_array())) {
            bool texts = true;
            for (const auto& e : v.is_array() ? v : json::array({v})) texts = texts && e.is_string();
            if (texts) return linked(v);
        }
        if (v.is_object()) {
            QStringList parts;
            for (auto it = v.begin(); it != v.end(); ++it)
                if (!blank(it.value()) && it.value() != json(false) && !id_key(it.key()))
                    parts << shown(it.value(), it.key(), false);
            return parts.join(QStringLiteral(" \u00b7 "));
        }
        return jsonio::value_text(v);
    }
    void leaf(const json& a, const json& b, const QString& path, const std::string& key, bool added, bool removed) {
        const auto [oa, nb] = cut_pair(shown(a, key, added), shown(b, key, removed));
        out_.push_back({QStringLiteral("Changed"), ref_, what_ + QStringLiteral(": ") + path + QStringLiteral(": ") + oa + ARROW + nb});
    }
};

QString ref_key(const QString& ref) { return ref.trimmed().toUpper(); }

// Every record of a study compared, in the order the study holds them.
struct Flat {
    std::vector<Entry> entries;
    Names names;
};

void add_sheet(Flat& f, const Study& s) {
    QHash<const model::Consequence*, QString> numbers;
    for (const study::Row& row : study::rows(s)) numbers.insert(row.consequence.get(), row.number);
    const QString node_kind = QStringLiteral("Node"), item_kind = QStringLiteral("Deviation"),
                  cause_kind = QStringLiteral("Cause"), row_kind = QStringLiteral("Worksheet row");
    for (const auto& node : s.nodes) {
        if (!node) continue;
        const QString nn = QStringLiteral("Node ") + study::node_number(s, *node);
        f.names.insert(node->id, nn);
        f.entries.push_back({node->id, nn, node_kind, cut(node->name), without(node->model_dump(), {"items"})});
        for (const auto& item : node->items) {
            if (!item) continue;
            const QString in = study::item_number(s, *node, *item);
            f.names.insert(item->id, in);
            f.entries.push_back({item->id, in, item_kind,
                                 cut(item->text.isEmpty() ? item->guideword + " " + item->parameter : item->text),
                                 without(item->model_dump(), {"causes"})});
            for (const auto& cause : item->causes) {
                if (!cause) continue;
                const QString cn = study::cause_number(s, *node, *item, *cause);
                f.names.insert(cause->id, cn);
                f.entries.push_back({cause->id, cn, cause_kind, cut(cause->text),
                                     without(cause->model_dump(), {"consequences"})});
                for (const auto& q : cause->consequences) {
                    if (!q) continue;
                    const QString qn = numbers.value(q.get());
                    f.names.insert(q->id, qn);
                    for (const auto& g : q->safeguards)
                        if (g) f.names.insert(g->id, cut(g->text));
                    f.entries.push_back({q->id, qn, row_kind, cut(q->text), q->model_dump()});
                }
            }
        }
    }
}

template <class T>
void add_list(Flat& f, const QString& what, const model::List<T>& list, const std::function<QString(const T&)>& key,
              const std::function<QString(const T&)>& ref, const std::function<QString(const T&)>& title) {
    for (const auto& r : list)
        if (r) f.entries.push_back({key(*r), ref(*r), what, cut(title(*r)), r->model_dump()});
}

template <class T>
void add_one(Flat& f, const QString& what, const QString& ref, const model::Ptr<T>& r) {
    f.entries.push_back({what, ref, what, what, r ? r->model_dump() : json::object()});
}

Flat flatten(const Study& s) {
    using model::Recommendation, model::LopaScenario, model::Assumption, model::ParkingLotItem,
        model::SafeguardEntry, model::TeamMember, model::Session, model::Drawing, model::NodeMarkup;
    Flat f;
    for (const auto& r : s.recommendations)
        if (r) f.names.insert(r->id, r->ref);
    for (const auto& r : s.lopa)
        if (r) f.names.insert(r->id, r->ref);
    for (const auto& m : s.team)
        if (m) f.names.insert(m->id, m->name);
    auto session_ref = [](const Session& r) { return QStringLiteral("Session ") + QString::number(r.number); };
    for (const auto& r : s.sessions)
        if (r) f.names.insert(r->id, session_ref(*r));
    auto drawing_ref = [](const Drawing& r) { return r.number.isEmpty() ? r.title : r.number; };
    for (const auto& r : s.drawings)
        if (r) f.names.insert(r->id, drawing_ref(*r));

    add_one(f, QStringLiteral("Study information"), QStringLiteral("Study"), s.info);
    add_sheet(f, s);
    add_list<Recommendation>(
        f, QStringLiteral("Recommendation"), s.recommendations, [](const auto& r) { return r.id; },
        [](const auto& r) { return r.ref; }, [](const auto& r) { return r.text; });
    add_list<LopaScenario>(
        f, QStringLiteral("LOPA scenario"), s.lopa, [](const auto& r) { return r.id; },
        [](const auto& r) { return r.ref; },
        [](const auto& r) { return r.description.isEmpty() ? r.group : r.description; });
    add_list<Assumption>(
        f, QStringLiteral("Assumption"), s.assumptions, [](const auto& r) { return ref_key(r.ref); },
        [](const auto& r) { return r.ref; }, [](const auto& r) { return r.text; });
    add_list<ParkingLotItem>(
        f, QStringLiteral("Parking lot"), s.parking_lot, [](const auto& r) { return ref_key(r.ref); },
        [](const auto& r) { return r.ref; }, [](const auto& r) { return r.text; });
    add_list<SafeguardEntry>(
        f, QStringLiteral("Safeguard"), s.safeguards,
        [](const auto& r) { return r.key.isEmpty() ? ref_key(r.ref) : r.key; }, [](const auto& r) { return r.ref; },
        [](const auto& r) { return r.text; });
    add_one(f, QStringLiteral("Risk matrix"), QStringLiteral("Risk matrix"), s.risk_matrix);
    add_list<TeamMember>(
        f, QStringLiteral("Team member"), s.team, [](const auto& r) { return r.id; },
        [](const auto& r) { return r.name; },
        [](const auto& r) { return r.role.isEmpty() ? r.name : r.name + QStringLiteral(", ") + r.role; });
    add_list<Session>(
        f, QStringLiteral("Session"), s.sessions, [](const auto& r) { return r.id; }, session_ref,
        [](const auto& r) { return r.date; });
    add_list<Drawing>(
        f, QStringLiteral("Drawing"), s.drawings, [](const auto& r) { return r.id; }, drawing_ref,
        [](const auto& r) { return r.title.isEmpty() ? r.number : r.title; });
    const Names& names = f.names;
    auto markup_ref = [&names](const NodeMarkup& r) {
        return names.value(r.node_id, r.node_id) + QStringLiteral(" on ") + names.value(r.drawing_id, r.drawing_id) +
               QStringLiteral(" page ") + QString::number(r.page + 1);
    };
    add_list<NodeMarkup>(
        f, QStringLiteral("Markup"), s.markups,
        [](const auto& r) { return r.node_id + QChar(0x1f) + r.drawing_id + QChar(0x1f) + QString::number(r.page); },
        markup_ref, [](const auto& r) { return QString::number(r.shapes.size()) + QStringLiteral(" marks"); });
    add_one(f, QStringLiteral("Workflow settings"), QStringLiteral("Workflow"), s.workflow);
    add_one(f, QStringLiteral("Study approval"), QStringLiteral("Approval"), s.approval);
    // Records of different kinds never pair, whatever their keys.
    for (Entry& e : f.entries) e.key = e.what + QChar(0x1e) + e.key;
    return f;
}

}  // namespace

std::vector<Change> compare(const Study& old, const Study& now) {
    const Flat a = flatten(old), b = flatten(now);
    // Links are named as the study names them now; a record gone since
    // keeps the name it had.
    Names names = a.names;
    for (auto it = b.names.begin(); it != b.names.end(); ++it) names.insert(it.key(), it.value());
    QStringList old_keys, now_keys;
    for (const Entry& e : a.entries) old_keys << e.key;
    for (const Entry& e : b.entries) now_keys << e.key;
    std::vector<Change> out;
    for (const auto& [o, n] : merge_order(old_keys, now_keys)) {
        if (o >= 0 && n >= 0) {
            const Entry& e = b.entries[size_t(n)];
            Differ(e.what, e.ref, names, out).fields(a.entries[size_t(o)].data, e.data, QString(), std::string());
        } else if (n >= 0) {
            const Entry& e = b.entries[size_t(n)];
            out.push_back({QStringLiteral("Added"), e.ref, e.what + QStringLiteral(": ") + e.title});
        } else {
            const Entry& e = a.entries[size_t(o)];
            out.push_back({QStringLiteral("Removed"), e.ref, e.what + QStringLiteral(": ") + e.title});
        }
    }
    return out;
}

}  // namespace hzn::compare
