#include "hzn/compare.h"

#include "hzn/study.h"

#include <QHash>
#include <QSet>
#include <functional>

namespace hzn::compare {

namespace {

using model::Study;

// One record as compared: how it is paired, how it is named, its map form
// (without the child lists compared as records of their own).
struct Entry {
    QString key;
    QString ref;
    QString title;
    json data;
};

QString cut(QString s) {
    s = s.simplified();
    const auto ucs = s.toUcs4();
    if (ucs.size() <= 60) return s;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs.constData()), 59) + QChar(0x2026);
}

json without(json j, std::initializer_list<const char*> keys) {
    for (const char* k : keys) j.erase(k);
    return j;
}

QStringList changed_fields(const json& a, const json& b) {
    QStringList out;
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()) || a.at(it.key()) != it.value()) out << QString::fromStdString(it.key());
    for (auto it = a.begin(); it != a.end(); ++it)
        if (!b.contains(it.key())) out << QString::fromStdString(it.key());
    return out;
}

// Keys made unique: records without a key of their own (or repeating one)
// pair by their position among the records with the same key.
void number_keys(std::vector<Entry>& list) {
    QHash<QString, int> seen;
    for (Entry& e : list) {
        const int n = seen[e.key]++;
        if (n) e.key += QStringLiteral("\x1f") + QString::number(n);
    }
}

void diff(std::vector<Change>& out, const QString& what, std::vector<Entry> old, std::vector<Entry> now) {
    number_keys(old);
    number_keys(now);
    QHash<QString, const Entry*> by_key;
    for (const Entry& e : old) by_key.insert(e.key, &e);
    QSet<QString> present;
    for (const Entry& e : now) {
        present.insert(e.key);
        const Entry* o = by_key.value(e.key);
        if (!o) {
            out.push_back({QStringLiteral("Added"), e.ref, what + QStringLiteral(": ") + e.title});
            continue;
        }
        QStringList fields = changed_fields(o->data, e.data);
        if (!fields.isEmpty())
            out.push_back({QStringLiteral("Changed"), e.ref, what + QStringLiteral(": ") + fields.join(QStringLiteral(", "))});
    }
    for (const Entry& o : old)
        if (!present.contains(o.key))
            out.push_back({QStringLiteral("Removed"), o.ref, what + QStringLiteral(": ") + o.title});
}

struct Sheet {
    std::vector<Entry> nodes, items, causes, rows;
};

Sheet sheet(const Study& s) {
    Sheet out;
    QHash<const model::Consequence*, QString> numbers;
    for (const study::Row& row : study::rows(s)) numbers.insert(row.consequence.get(), row.number);
    for (const auto& node : s.nodes) {
        if (!node) continue;
        const QString nn = study::node_number(s, *node);
        out.nodes.push_back({node->id, QStringLiteral("Node ") + nn, cut(node->name),
                             without(node->model_dump(), {"items"})});
        for (const auto& item : node->items) {
            if (!item) continue;
            const QString in = study::item_number(s, *node, *item);
            out.items.push_back({item->id, in, cut(item->text.isEmpty() ? item->guideword + " " + item->parameter : item->text),
                                 without(item->model_dump(), {"causes"})});
            for (const auto& cause : item->causes) {
                if (!cause) continue;
                const QString cn = study::cause_number(s, *node, *item, *cause);
                out.causes.push_back({cause->id, cn, cut(cause->text), without(cause->model_dump(), {"consequences"})});
                for (const auto& q : cause->consequences)
                    if (q) out.rows.push_back({q->id, numbers.value(q.get()), cut(q->text), q->model_dump()});
            }
        }
    }
    return out;
}

template <class T>
std::vector<Entry> by_ref(const model::List<T>& list, const std::function<QString(const T&)>& key,
                          const std::function<QString(const T&)>& title) {
    std::vector<Entry> out;
    for (const auto& r : list)
        if (r) out.push_back({key(*r), r->ref, cut(title(*r)), r->model_dump()});
    return out;
}

QString ref_key(const QString& ref) { return ref.trimmed().toUpper(); }

}  // namespace

std::vector<Change> compare(const Study& old, const Study& now) {
    std::vector<Change> out;
    auto one = [&](const QString& what, const QString& ref, const json& a, const json& b) {
        QStringList fields = changed_fields(a, b);
        if (!fields.isEmpty())
            out.push_back({QStringLiteral("Changed"), ref, what + QStringLiteral(": ") + fields.join(QStringLiteral(", "))});
    };
    one(QStringLiteral("Study information"), QStringLiteral("Study"),
        old.info ? old.info->model_dump() : json::object(), now.info ? now.info->model_dump() : json::object());
    one(QStringLiteral("Risk matrix"), QStringLiteral("Risk matrix"),
        old.risk_matrix ? old.risk_matrix->model_dump() : json::object(),
        now.risk_matrix ? now.risk_matrix->model_dump() : json::object());

    Sheet a = sheet(old), b = sheet(now);
    diff(out, QStringLiteral("Node"), a.nodes, b.nodes);
    diff(out, QStringLiteral("Deviation"), a.items, b.items);
    diff(out, QStringLiteral("Cause"), a.causes, b.causes);
    diff(out, QStringLiteral("Worksheet row"), a.rows, b.rows);

    using model::Recommendation, model::LopaScenario, model::Assumption, model::ParkingLotItem,
        model::SafeguardEntry;
    auto rec_key = [](const Recommendation& r) { return r.id; };
    auto rec_title = [](const Recommendation& r) { return r.text; };
    diff(out, QStringLiteral("Recommendation"), by_ref<Recommendation>(old.recommendations, rec_key, rec_title),
         by_ref<Recommendation>(now.recommendations, rec_key, rec_title));
    auto lp_key = [](const LopaScenario& r) { return r.id; };
    auto lp_title = [](const LopaScenario& r) { return r.description.isEmpty() ? r.group : r.description; };
    diff(out, QStringLiteral("LOPA scenario"), by_ref<LopaScenario>(old.lopa, lp_key, lp_title),
         by_ref<LopaScenario>(now.lopa, lp_key, lp_title));
    auto asm_key = [](const Assumption& r) { return ref_key(r.ref); };
    auto asm_title = [](const Assumption& r) { return r.text; };
    diff(out, QStringLiteral("Assumption"), by_ref<Assumption>(old.assumptions, asm_key, asm_title),
         by_ref<Assumption>(now.assumptions, asm_key, asm_title));
    auto pl_key = [](const ParkingLotItem& r) { return ref_key(r.ref); };
    auto pl_title = [](const ParkingLotItem& r) { return r.text; };
    diff(out, QStringLiteral("Parking lot"), by_ref<ParkingLotItem>(old.parking_lot, pl_key, pl_title),
         by_ref<ParkingLotItem>(now.parking_lot, pl_key, pl_title));
    auto sg_key = [](const SafeguardEntry& r) { return r.key.isEmpty() ? ref_key(r.ref) : r.key; };
    auto sg_title = [](const SafeguardEntry& r) { return r.text; };
    diff(out, QStringLiteral("Safeguard"), by_ref<SafeguardEntry>(old.safeguards, sg_key, sg_title),
         by_ref<SafeguardEntry>(now.safeguards, sg_key, sg_title));
    return out;
}

}  // namespace hzn::compare
