/*
 * Reads and edits the format maps that records keep per column key. Readers and writers both reach
 * a map through cell_of: get asks it not to create, so a lookup leaves the record unchanged, while
 * apply and paste let it add the entry. A write that ends with no keys erases the entry.
 * owner_format chains owner, which picks the record, with get.
 */
#include "hzn/formatting.h"

namespace hzn::formatting {

namespace {

// The `formats` map of the record, or null for a null record.
json* formats_of(const Record& record) {
    return std::visit([](const auto& p) -> json* { return p ? &p->formats : nullptr; }, record);
}

// With create, a map or entry that is not an object is replaced by an empty one. The result points
// into the record and dangles once the entry is erased.
json* cell_of(const Record& record, const QString& key, bool create) {
    json* f = formats_of(record);
    if (!f) return nullptr;
    if (!f->is_object()) {
        if (!create) return nullptr;
        *f = json::object();
    }
    const std::string k = key.toStdString();
    auto it = f->find(k);
    if (it == f->end() || !it->is_object()) {
        if (!create) return nullptr;
        (*f)[k] = json::object();
        return &(*f)[k];
    }
    return &*it;
}

}  // namespace

json get(const Record& record, const QString& key) {
    const json* c = cell_of(record, key, false);
    return c ? *c : json::object();
}

// With {bold: true, size: 12} stored, changes of {size: null, italic: true} leave {bold: true,
// italic: true}.
void apply(const Record& record, const QString& key, const json& changes) {
    if (!changes.is_object()) return;
    json* c = cell_of(record, key, true);
    if (!c) return;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().is_null()) c->erase(it.key());
        else (*c)[it.key()] = it.value();
    }
    // Also drops an entry that cell_of has just made for changes holding only nulls; c dangles
    // after this.
    if (c->empty()) clear(record, key);
}

void clear(const Record& record, const QString& key) {
    json* f = formats_of(record);
    if (f && f->is_object()) f->erase(key.toStdString());
}

void paste(const Record& record, const QString& key, const json& fmt) {
    // The copy is finished before the record is touched, so fmt may refer to this same cell's map.
    json copy = json::object();
    if (fmt.is_object())
        for (auto it = fmt.begin(); it != fmt.end(); ++it)
            if (!it.value().is_null()) copy[it.key()] = it.value();
    if (copy.empty()) {
        clear(record, key);
        return;
    }
    json* c = cell_of(record, key, true);
    if (c) *c = std::move(copy);
}

std::optional<Record> owner(const columns::Ctx& ctx, const model::ColumnDef& col) {
    const QString level = columns::cell_level(col);
    if (level == "item") return ctx.item ? std::optional<Record>(ctx.item) : std::nullopt;
    if (level == "cause") return ctx.cause ? std::optional<Record>(ctx.cause) : std::nullopt;
    if (level == "consequence") return ctx.consequence ? std::optional<Record>(ctx.consequence) : std::nullopt;
    // A row-level column: the deepest record of the row.
    if (ctx.consequence) return Record(ctx.consequence);
    if (ctx.cause) return Record(ctx.cause);
    if (ctx.item) return Record(ctx.item);
    return std::nullopt;
}

json owner_format(const columns::Ctx& ctx, const model::ColumnDef& col) {
    auto rec = owner(ctx, col);
    return rec ? get(*rec, col.key) : json::object();
}

bool is_set(const json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    // Text counts by length alone: the string "0" is set, the number 0 is not.
    if (value.is_string()) return !value.get<std::string>().empty();
    return !value.empty();
}

}  // namespace hzn::formatting
