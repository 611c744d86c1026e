/*
 * Keeps the column layouts of a study and turns a column plus a row into shown text, an editor
 * value, a risk colour or a stored change. Layouts live in the study's config and are filled from
 * the tables below on first use, while contexts() walks nodes, items, causes and consequences into
 * numbered rows. For a cell, cell_level picks the record of the row and kind_of decides how its
 * value is treated. Reading goes through CellText, and writing goes through set_value, which runs
 * parse_value before it changes anything. Custom columns keep their values in the record's custom
 * JSON object under the column key.
 */
#include "hzn/columns.h"
#include "core/jsonio.h"
#include "core/json_text.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/lopa.h"
#include "hzn/lopa_ledger.h"
#include "hzn/risk.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace hzn::columns {

using model::Cause;
using model::Consequence;
using model::Item;
using model::Node;
using model::RiskLevel;
using model::RiskMatrix;
using model::Study;

// LOPA_KEY is not among these: its layout comes from lopa_ledger, and its values sit on the LOPA
// scenarios instead of on items, causes and consequences.
const QStringList WORKSHEET_METHODS = {HAZOP, WHATIF, HAZID};

// Built-in keys that set_value can store. The number, the risks, the safeguards, the
// recommendations and the LOPA reference are absent because parse_value refuses them. A key added
// here also needs a record field in builtin_text_field or builtin_rank_field, or a case of its own
// in set_value like loss_of_containment.
const QSet<QString> EDITABLE_BUILTIN = {
    "guideword", "parameter", "item",         "cause",   "cause_type", "consequence",
    "category",  "severity",  "likelihood",   "severity_m", "likelihood_m", "comments",
    "loss_of_containment", "equipment_tag", "fluid",
};

namespace {

// "row" counts for built-in columns alone. is_level does not accept it, so a custom column stored
// with that level falls back to the consequence in cell_level.
const QString ROW = QStringLiteral("row");
const QString ITEM = QStringLiteral("item");
const QString CAUSE = QStringLiteral("cause");
const QString CONSEQUENCE = QStringLiteral("consequence");

const QString UNMITIGATED_BAND = QStringLiteral("Unmitigated risk");
const QString MITIGATED_BAND = QStringLiteral("Mitigated risk");

// ---------------------------------------------------------------- default worksheet layouts

struct Def {
    // The key ties a column to its record field: kind_of, rank_of and the text field lookups
    // compare it literally, so renaming a key here cuts the column off from its data.
    const char* key;
    const char* label;
    // builtin_level reads this back by key, and for a built-in column it overrides whatever level
    // a stored layout carries.
    const char* level;
    const char* type;
    int width;
    bool visible;
    const char* band;   // nullptr: none
};

// default_layout puts one of the heads before TAIL. The key "item" shows the same field,
// Item::text, in all three heads; just the label changes, from deviation to question to hazard.
const Def HEAD_HAZOP[] = {
    {"ref", "No.", "row", "text", 60, true, nullptr},
    {"guideword", "Guide word", "item", "text", 90, true, nullptr},
    {"parameter", "Parameter", "item", "text", 100, true, nullptr},
    {"item", "Deviation", "item", "text", 170, true, nullptr},
};
const Def HEAD_WHATIF[] = {
    {"ref", "No.", "row", "text", 60, true, nullptr},
    {"item", "What if…?", "item", "text", 220, true, nullptr},
};
// Here the item's guideword field carries the hazard category. It is separate from the "category"
// column in TAIL, which belongs to the consequence.
const Def HEAD_HAZID[] = {
    {"ref", "No.", "row", "text", 60, true, nullptr},
    {"guideword", "Category", "item", "text", 130, true, nullptr},
    {"item", "Hazard", "item", "text", 180, true, nullptr},
};
// Shared by the three worksheet methods. Columns of one band must stay next to each other, since
// move_step finds the extent of a band by comparing neighbours.
const Def TAIL[] = {
    {"cause", "Cause", "cause", "text", 200, true, nullptr},
    {"cause_type", "Cause type", "cause", "text", 110, false, nullptr},
    {"consequence", "Consequence", "consequence", "text", 220, true, nullptr},
    {"category", "Category", "consequence", "text", 100, false, nullptr},
    {"severity", "Severity", "consequence", "severity", 70, true, "Unmitigated risk"},
    {"likelihood", "Likelihood", "consequence", "likelihood", 70, true, "Unmitigated risk"},
    {"risk", "Risk", "consequence", "risk", 60, true, "Unmitigated risk"},
    {"safeguards", "Safeguards", "consequence", "text", 240, true, nullptr},
    {"severity_m", "Severity", "consequence", "severity", 70, true, "Mitigated risk"},
    {"likelihood_m", "Likelihood", "consequence", "likelihood", 70, true, "Mitigated risk"},
    {"risk_m", "Risk", "consequence", "risk", 60, true, "Mitigated risk"},
    {"recommendations", "Recommendations", "consequence", "text", 240, true, nullptr},
    {"lopa", "LOPA", "consequence", "text", 80, true, nullptr},
    {"comments", "Remarks", "consequence", "text", 160, true, nullptr},
    {"loss_of_containment", "Loss of containment (QRA)", "consequence", "yesno", 80, false, nullptr},
    {"equipment_tag", "Equipment tag", "consequence", "text", 110, false, nullptr},
    {"fluid", "Fluid", "consequence", "text", 100, false, nullptr},
};

// Makes a new object on each call, so two layouts built from the same table never share a column
// and can be edited separately.
Ptr<ColumnDef> make(const Def& d) {
    auto c = std::make_shared<ColumnDef>();
    c->key = QString::fromUtf8(d.key);
    c->label = QString::fromUtf8(d.label);
    c->level = QString::fromUtf8(d.level);
    c->type = QString::fromUtf8(d.type);
    c->width = d.width;
    c->visible = d.visible;
    c->builtin = true;
    if (d.band) c->band = QString::fromUtf8(d.band);
    // The order matters: severity key first, likelihood key second, as risk_source hands them on
    // to the matrix lookup.
    if (c->key == QLatin1String("risk")) c->source = {"severity", "likelihood"};
    if (c->key == QLatin1String("risk_m")) c->source = {"severity_m", "likelihood_m"};
    return c;
}

// Cell level of the built-in worksheet columns.
QString builtin_level(const QString& key) {
    // Built once, on first use. Keys that occur in several heads have the same level in each, so a
    // later insert overwrites with an equal value. An unknown key gives an empty string, which
    // cell_level and key_taken test for.
    static const QHash<QString, QString> levels = [] {
        QHash<QString, QString> h;
        for (const auto& d : HEAD_HAZOP) h.insert(d.key, d.level);
        for (const auto& d : HEAD_WHATIF) h.insert(d.key, d.level);
        for (const auto& d : HEAD_HAZID) h.insert(d.key, d.level);
        for (const auto& d : TAIL) h.insert(d.key, d.level);
        return h;
    }();
    return levels.value(key);
}

// True for unknown method names as well; for those default_layout yields an empty list.
bool is_worksheet(const QString& method) { return method != LOPA_KEY; }

bool is_level(const QString& level) { return level == ITEM || level == CAUSE || level == CONSEQUENCE; }

// ---------------------------------------------------------------- value helpers

// A stored rank read loosely: an integer unchanged, a float truncated, a text
// of a whole number converted; anything else none.
std::optional<int> read_rank(const json& v) {
    // This reads data already stored, so an unusable value becomes none instead of an error. Typed
    // input takes the strict route through parse_rank.
    if (v.is_number_integer()) {
        long long x = v.get<long long>();
        if (x < INT32_MIN || x > INT32_MAX) return std::nullopt;
        return int(x);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The range is tested before the conversion because casting a double that does not fit an
        // int is undefined. Truncation goes towards zero: 3.9 gives 3 and -3.9 gives -3.
        if (!std::isfinite(d) || d < INT32_MIN || d > INT32_MAX) return std::nullopt;
        return int(std::trunc(d));
    }
    if (v.is_string()) {
        auto p = num::parse_int(QString::fromStdString(v.get<std::string>()));
        if (p && *p >= INT32_MIN && *p <= INT32_MAX) return int(*p);
    }
    return std::nullopt;
}

// Returns a copy. A missing key, a stored null and a custom value that is no object all come back
// as null, so callers need a single test.
json custom_of(const json& custom, const QString& key) {
    if (!custom.is_object()) return nullptr;
    auto it = custom.find(key.toStdString());
    return it == custom.end() ? json(nullptr) : *it;
}

// Text form of a loosely typed value, numbers as the formula bar shows them.
QString plain(const json& v) { return jsonio::value_text(v, {.general = true}); }

using jsonio::truthy;

// False and 0 are not blank, so a text column keeps them when set_value stores a value.
bool is_blank(const json& v) {
    if (v.is_null()) return true;
    if (v.is_string()) return text::is_blank(QString::fromStdString(v.get<std::string>()));
    return false;
}

QString rank_text(std::optional<int> r) { return r ? QString::number(*r) : QString(); }

json rank_json(std::optional<int> r) { return r ? json(*r) : json(nullptr); }

// The record of the column's level in the context (the deepest present for "row").
struct Rec {
    Item* item = nullptr;
    Cause* cause = nullptr;
    Consequence* consequence = nullptr;
    explicit operator bool() const { return item || cause || consequence; }
    // Points into the record itself, so set_value changes the study through it. It is null for an
    // empty Rec, hence callers test the Rec first.
    json* custom() const {
        if (consequence) return &consequence->custom;
        if (cause) return &cause->custom;
        if (item) return &item->custom;
        return nullptr;
    }
};

// Sets at most one pointer, for the record at exactly the level asked for. The level "row", or a
// row that does not reach that deep, leaves the Rec empty and it tests false.
Rec record_at(const QString& level, const Ctx& ctx) {
    Rec r;
    if (level == ITEM) r.item = ctx.item.get();
    else if (level == CAUSE) r.cause = ctx.cause.get();
    else if (level == CONSEQUENCE) r.consequence = ctx.consequence.get();
    return r;
}

Rec record_of(const ColumnDef& col, const Ctx& ctx) { return record_at(cell_level(col), ctx); }

// Ranks of a ranking column key on a consequence: a built-in field, or the
// custom value of a ranking set.
std::optional<int> rank_of(const Consequence& q, const QString& key) {
    if (key == QLatin1String("severity")) return q.severity;
    if (key == QLatin1String("likelihood")) return q.likelihood;
    if (key == QLatin1String("severity_m")) return q.severity_m;
    if (key == QLatin1String("likelihood_m")) return q.likelihood_m;
    // A key without a stored value ends as none here, which leaves a risk cell built on it empty.
    return read_rank(custom_of(q.custom, key));
}

// The writing counterpart of rank_of. Both must know the same four keys, or a rank would be stored
// in one place and read from another.
std::optional<int>* builtin_rank_field(Consequence& q, const QString& key) {
    if (key == QLatin1String("severity")) return &q.severity;
    if (key == QLatin1String("likelihood")) return &q.likelihood;
    if (key == QLatin1String("severity_m")) return &q.severity_m;
    if (key == QLatin1String("likelihood_m")) return &q.likelihood_m;
    return nullptr;
}

Ptr<RiskLevel> level_of(const RiskMatrix& m, std::optional<int> s, std::optional<int> l) {
    // With one of the two ranks missing there is no position in the matrix, so no lookup is made.
    if (!s || !l) return nullptr;
    return risk::level_for(m, s, l);
}

// ---------------------------------------------------------------- built-in text fields

QString* builtin_text_field(const ColumnDef& col, const Ctx& ctx) {
    // Null has two meanings: the key is no text field, or the row lacks the record. edit_value and
    // set_value test the record beforehand, so for them it means the former.
    const QString& k = col.key;
    if (k == QLatin1String("guideword")) return ctx.item ? &ctx.item->guideword : nullptr;
    if (k == QLatin1String("parameter")) return ctx.item ? &ctx.item->parameter : nullptr;
    if (k == QLatin1String("item")) return ctx.item ? &ctx.item->text : nullptr;
    if (k == QLatin1String("cause")) return ctx.cause ? &ctx.cause->text : nullptr;
    if (k == QLatin1String("cause_type")) return ctx.cause ? &ctx.cause->cause_type : nullptr;
    if (k == QLatin1String("consequence")) return ctx.consequence ? &ctx.consequence->text : nullptr;
    if (k == QLatin1String("category")) return ctx.consequence ? &ctx.consequence->category : nullptr;
    if (k == QLatin1String("comments")) return ctx.consequence ? &ctx.consequence->comments : nullptr;
    if (k == QLatin1String("equipment_tag")) return ctx.consequence ? &ctx.consequence->equipment_tag : nullptr;
    if (k == QLatin1String("fluid")) return ctx.consequence ? &ctx.consequence->fluid : nullptr;
    return nullptr;
}

// The same ten keys stand in builtin_text_field and text_field_no. If one list gains a key and the
// others do not, the column's kind and its field no longer agree.
bool is_builtin_text(const QString& k) {
    static const QSet<QString> keys = {"guideword", "parameter", "item",     "cause",         "cause_type",
                                       "consequence", "category", "comments", "equipment_tag", "fluid"};
    return keys.contains(k);
}

// The effective kind of a column for values: what its type says, with the
// built-in keys fixed by their fields.
enum class Kind { Text, Number, YesNo, Severity, Likelihood, Risk, Fixed };

Kind kind_of(const ColumnDef& col) {
    // For the built-in keys listed here the key outweighs the stored type: a built-in "severity"
    // whose type reads "text" is still treated as a rank. A custom column goes by its type alone.
    if (col.builtin) {
        if (col.key == QLatin1String("severity") || col.key == QLatin1String("severity_m")) return Kind::Severity;
        if (col.key == QLatin1String("likelihood") || col.key == QLatin1String("likelihood_m")) return Kind::Likelihood;
        if (col.key == QLatin1String("loss_of_containment")) return Kind::YesNo;
        if (col.type == QLatin1String("risk") || col.key == QLatin1String("risk") || col.key == QLatin1String("risk_m")) return Kind::Risk;
        if (is_builtin_text(col.key)) return Kind::Text;
        return Kind::Fixed;   // ref, safeguards, recommendations, lopa and unknown built-ins
    }
    if (col.type == QLatin1String("number")) return Kind::Number;
    if (col.type == QLatin1String("yesno")) return Kind::YesNo;
    if (col.type == QLatin1String("severity")) return Kind::Severity;
    if (col.type == QLatin1String("likelihood")) return Kind::Likelihood;
    if (col.type == QLatin1String("risk")) return Kind::Risk;
    // Unlisted types end here too, so a "choice" value is handled as plain text.
    return Kind::Text;
}

QString value_text(const json& v) { return plain(v); }

// ---------------------------------------------------------------- parsing

std::optional<bool> parse_yesno(const json& v) {
    // None means an empty cell, as opposed to a clear No. A JSON number counts as Yes when it is
    // not zero, so the number 2 passes while the text "2" is refused below.
    if (v.is_null()) return std::nullopt;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    // Stripping and case folding let " YES " match "yes"; text that is blank after stripping
    // empties the cell.
    QString t = text::strip(plain(v)).toCaseFolded();
    if (t.isEmpty()) return std::nullopt;
    if (t == QLatin1String("yes") || t == QLatin1String("y") || t == QLatin1String("true") || t == QLatin1String("1")) return true;
    if (t == QLatin1String("no") || t == QLatin1String("n") || t == QLatin1String("false") || t == QLatin1String("0")) return false;
    throw InvalidValue("Type Yes or No, or leave the cell empty.");
}

// Works in three stages: get a number from the value, check that it fits an int, then check that
// the matrix defines it. Null and blank text mean no rank. What cannot be resolved throws
// InvalidValue, so a returned rank is ready to store.
std::optional<int> parse_rank(const Study& study, Kind kind, const json& v) {
    const bool sev = kind == Kind::Severity;
    const QString what = sev ? QStringLiteral("severity") : QStringLiteral("likelihood");
    std::optional<long long> r;
    if (v.is_null()) return std::nullopt;
    // JSON booleans are not numbers to the library, so without this line true would fall through
    // to the text branch.
    if (v.is_boolean()) throw InvalidValue(QString("A %1 rank must be a whole number.").arg(what));
    if (v.is_number_integer()) {
        r = v.get<long long>();
    } else if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d))
            throw InvalidValue(QString("'%1' is not a %2 rank: ranks are whole numbers.").arg(plain(v), what));
        r = (long long)d;
    } else {
        QString t = text::strip(plain(v));
        if (t.isEmpty()) return std::nullopt;
        r = num::parse_int(t);
        if (!r) {
            // "3: Major", as the pick-list shows a rank, or a level's label.
            static const QRegularExpression lead("^([+-]?\\d+)\\s*[:\\-–—]");
            // Anchored at the start, and the digits must be followed by a colon, hyphen or dash,
            // with blanks allowed between. "3: Major" and "3 - Major" both give 3, while "3 Major"
            // does not match and goes on to the labels.
            auto m = lead.match(t);
            if (m.hasMatch()) r = num::parse_int(m.captured(1));
        }
        if (!r) {
            // Last attempt: the text as a level's label, compared after folding both sides. The
            // loops do not stop at a match, so with two equal labels the later level gives the
            // rank.
            const auto& mx = *study.risk_matrix;
            if (sev) {
                for (const auto& s : mx.severities)
                    if (s && text::fold(s->label) == text::fold(t)) r = s->rank;
            } else {
                for (const auto& l : mx.likelihoods)
                    if (l && text::fold(l->label) == text::fold(t)) r = l->rank;
            }
        }
        if (!r) throw InvalidValue(QString("'%1' is not a %2 rank of the risk matrix.").arg(t, what));
    }
    if (*r < INT32_MIN || *r > INT32_MAX)
        throw InvalidValue(QString("'%1' is not a %2 rank of the risk matrix.").arg(plain(v), what));
    const auto& mx = *study.risk_matrix;
    // "any" records whether the matrix has levels on this axis at all. With none defined there is
    // nothing to check against and each whole rank is accepted; null entries do not count as
    // levels.
    bool any = false, found = false;
    if (sev) {
        for (const auto& s : mx.severities)
            if (s) { any = true; found = found || s->rank == *r; }
    } else {
        for (const auto& l : mx.likelihoods)
            if (l) { any = true; found = found || l->rank == *r; }
    }
    if (any && !found)
        throw InvalidValue(QString("%1 %2 is not defined in the risk matrix.")
                               .arg(sev ? QStringLiteral("Severity") : QStringLiteral("Likelihood"))
                               .arg(*r));
    return int(*r);
}

// None stands for an empty cell, which set_value turns into removal of the stored key. Infinities
// and NaN arriving as JSON numbers are refused, as JSON has no form for them.
std::optional<double> parse_number(const json& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_boolean()) throw InvalidValue("A number is expected here.");
    if (v.is_number()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) throw InvalidValue("A number is expected here.");
        return d;
    }
    QString t = text::strip(plain(v));
    if (t.isEmpty()) return std::nullopt;
    auto d = num::parse_double(t);
    if (!d) throw InvalidValue(QString("'%1' is not a number.").arg(t));
    return d;
}

// ---------------------------------------------------------------- keys

QString slug(const QString& label) {
    // Turns a label into the readable part of a key: "Fire & gas (2)" becomes "fire_gas_2".
    // Letters outside a to z act as separators, so "Débit" gives "d_bit". A label with no usable
    // character gives an empty string, and callers put their own word in its place.
    QString out;
    bool sep = false;
    for (QChar ch : label.toLower()) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
            // The underscore is written when the next usable character arrives. A run of
            // separators therefore gives a single one, and none appears at the start or the end.
            if (sep && !out.isEmpty()) out += '_';
            out += ch;
            sep = false;
        } else {
            sep = true;
        }
        // Tested after the append, so a result can reach 25 characters when an underscore and a
        // letter are added at length 23.
        if (out.size() >= 24) break;
    }
    return out;
}

// Compares with this one layout and with the reserved built-in keys. Layouts of other methods are
// not consulted, so two methods may hold custom columns with the same key; delete_column allows
// for that.
bool key_taken(const List<ColumnDef>& lay, const QString& method, const QString& key) {
    for (const auto& c : lay)
        if (c && c->key == key) return true;
    // Never hand out a built-in key, so a study's own column can never be
    // mistaken for a built-in one.
    if (!builtin_level(key).isEmpty() || lopa_ledger::builtin(key)) return true;
    // The keys of the default LOPA factors are reserved in the worksheet layouts as well, since
    // the method plays no part in this test.
    for (const auto& f : lopa::DEFAULT_FACTORS)
        if (f.key == key) return true;
    Q_UNUSED(method);
    return false;
}

// The first column gets the bare key, later ones a counter from 2: "c_note", "c_note_2",
// "c_note_3". The search ends because a layout and the reserved keys are finite.
QString unique_key(const List<ColumnDef>& lay, const QString& method, const QString& base) {
    if (!key_taken(lay, method, base)) return base;
    for (int n = 2;; ++n) {
        QString k = base + "_" + QString::number(n);
        if (!key_taken(lay, method, k)) return k;
    }
}

void erase_key(json& obj, const QString& key) {
    // Erasing by key throws on JSON that is not an object, and a record without custom values may
    // hold null here.
    if (obj.is_object()) obj.erase(key.toStdString());
}

// Removes each entry assigned to the deleted column's slot and keeps null entries. Returns whether
// something was removed.
template <class T> bool erase_slot(model::List<T>& lst, const QString& key) {
    auto before = lst.size();
    lst.erase(std::remove_if(lst.begin(), lst.end(), [&](const Ptr<T>& e) { return e && e->slot == key; }), lst.end());
    return lst.size() != before;
}

}  // namespace

// ---------------------------------------------------------------- row context

QString letter(long long k) {
    // Counts from zero, and a negative index is read as zero: 0 is "a", 25 is "z", 26 is "aa".
    if (k < 0) k = 0;
    QString out;
    long long n = k + 1;   // bijective base 26
    while (n > 0) {
        // There is no zero digit, so one is taken off before each division. For k = 27, n starts
        // at 28: the remainder 1 gives "b", n becomes 1, the remainder 0 puts "a" in front, and
        // the result is "ab".
        long long r = (n - 1) % 26;
        out.prepend(QChar(char('a' + r)));
        n = (n - 1) / 26;
    }
    return out;
}

QString node_number(const Study& study, const Node& node) {
    // A number set on the node wins over its position in the study, which counts from 1.
    if (!node.number.isEmpty()) return node.number;
    for (size_t i = 0; i < study.nodes.size(); ++i)
        if (study.nodes[i].get() == &node) return QString::number(qlonglong(i + 1));
    // Reached when the caller holds a copy instead of the study's own object. Comparison by
    // content comes second because two nodes can be equal, and then the first one would lend its
    // position. A node found neither way has an empty number.
    for (size_t i = 0; i < study.nodes.size(); ++i)
        if (study.nodes[i] && *study.nodes[i] == node) return QString::number(qlonglong(i + 1));
    return QString();
}

namespace {

void node_contexts(std::vector<Ctx>& out, const Ptr<model::Node>& node, const QString& N, const QString& method) {
    for (size_t ii = 0; ii < node->items.size(); ++ii) {
        const auto& item = node->items[ii];
        // Skipped entries still count: the index runs over the full list, so an item in third
        // place is numbered 3 even if the two before it belong to another method. The same holds
        // for null causes and consequences.
        if (!item || item->method != method) continue;
        const QString in = N + "." + QString::number(qlonglong(ii + 1));
        // An item without causes still yields one row, with null cause and consequence, so that it
        // shows up in the worksheet. A cause without consequences is treated alike further down.
        if (item->causes.empty()) {
            out.emplace_back(node, item, nullptr, nullptr, in);
            continue;
        }
        for (size_t ci = 0; ci < item->causes.size(); ++ci) {
            const auto& cause = item->causes[ci];
            if (!cause) continue;
            const QString cn = in + "." + QString::number(qlonglong(ci + 1));
            if (cause->consequences.empty()) {
                out.emplace_back(node, item, cause, nullptr, cn);
                continue;
            }
            for (size_t qi = 0; qi < cause->consequences.size(); ++qi) {
                const auto& q = cause->consequences[qi];
                if (!q) continue;
                // Node "2", third item, first cause, second consequence gives "2.3.1.b". The
                // letter marks the consequence, so it cannot be confused with a cause number.
                out.emplace_back(node, item, cause, q, cn + "." + letter((long long)qi));
            }
        }
    }
}

}  // namespace

std::vector<Ctx> contexts(const Study& study, const QString& method) {
    std::vector<Ctx> out;
    for (size_t ni = 0; ni < study.nodes.size(); ++ni) {
        const auto& node = study.nodes[ni];
        if (!node) continue;
        // The same rule as in node_number, applied directly since the position is at hand here.
        const QString N = node->number.isEmpty() ? QString::number(qlonglong(ni + 1)) : node->number;
        node_contexts(out, node, N, method);
    }
    return out;
}

// Rows of a single node. A null node gives no rows; otherwise node_number supplies the prefix, so
// the node keeps its place in the study's numbering.
std::vector<Ctx> contexts(const Study& study, const Ptr<model::Node>& node, const QString& method) {
    std::vector<Ctx> out;
    if (!node) return out;
    node_contexts(out, node, node_number(study, *node), method);
    return out;
}

// ---------------------------------------------------------------- layouts

QString factor_band(const QString& kind) { return model::label_of(lopa::FACTOR_BAND, kind, QString()); }

// An unknown method returns before TAIL is added, so its layout is empty and not half built.
List<ColumnDef> default_layout(const QString& method) {
    if (method == LOPA_KEY) return lopa_ledger::default_layout();
    List<ColumnDef> out;
    if (method == HAZOP) for (const auto& d : HEAD_HAZOP) out.push_back(make(d));
    else if (method == WHATIF) for (const auto& d : HEAD_WHATIF) out.push_back(make(d));
    else if (method == HAZID) for (const auto& d : HEAD_HAZID) out.push_back(make(d));
    else return out;
    for (const auto& d : TAIL) out.push_back(make(d));
    return out;
}

// Creates and stores the default layout on first access. Even functions that merely look, such as
// visible and find, may therefore add to the study's config, which is why they take a non-const
// Study. Changes made through the returned reference are changes to the study.
List<ColumnDef>& layout(Study& study, const QString& method) {
    auto& layouts = study.config->layouts;
    auto it = layouts.find(method);
    if (it == layouts.end()) it = layouts.emplace(method, default_layout(method)).first;
    return it->second;
}

// The returned list is new, but its entries are the layout's own column objects: changing one
// changes the layout.
List<ColumnDef> visible(Study& study, const QString& method) {
    List<ColumnDef> out;
    for (const auto& c : layout(study, method))
        if (c && c->visible) out.push_back(c);
    return out;
}

// Hidden columns are found too, and null means that the layout has no such key.
Ptr<ColumnDef> find(Study& study, const QString& method, const QString& key) {
    for (const auto& c : layout(study, method))
        if (c && c->key == key) return c;
    return nullptr;
}

std::optional<QString> band_of(const ColumnDef& col, const QString& method) {
    Q_UNUSED(method);
    // A stored band wins even if it is empty, so an empty string takes a factor column out of the
    // band of its kind. Callers treat an empty band as none.
    if (col.band) return *col.band;
    if (col.type == QLatin1String("factor")) {
        QString b = factor_band(col.level);
        if (!b.isEmpty()) return b;
    }
    return std::nullopt;
}

QString heading(const ColumnDef& col) { return col.label.isEmpty() ? col.key : col.label; }

// Works out the target index and leaves the moving to the caller. An index out of range, a step
// other than -1 or 1, or a null column gives a result with neither target nor reason; a refused
// move carries a reason to show. Hidden columns count as positions.
MoveStep move_step(const List<ColumnDef>& lay, const QString& method, int from, int d) {
    const int n = int(lay.size());
    if (from < 0 || from >= n || (d != -1 && d != 1) || !lay[size_t(from)]) return {};
    auto band = [&](int i) {
        const auto& c = lay[size_t(i)];
        return c ? band_of(*c, method).value_or(QString()) : QString();
    };
    const QString name = heading(*lay[size_t(from)]);
    const QString own = band(from);
    // lo and hi become the first and last index of the unbroken run with the same band around the
    // column. If the run is just this column, the code below treats it like one without a band.
    if (!own.isEmpty()) {
        int lo = from, hi = from;
        while (lo > 0 && band(lo - 1) == own) --lo;
        while (hi + 1 < n && band(hi + 1) == own) ++hi;
        if (hi > lo) {
            const int to = from + d;
            if (to >= lo && to <= hi) return {to, QString()};
            return {std::nullopt, QStringLiteral("'%1' is the %2 column of the band '%3': a column in a band "
                                                 "moves within it.")
                                      .arg(name, d < 0 ? QStringLiteral("first") : QStringLiteral("last"), own)};
        }
    }
    // In the default HAZOP layout "category" stands at 7. Moved right it first meets "severity" at
    // 8, then runs on through the band to "risk" at 10, so it lands behind the whole band and does
    // not split it.
    int to = from + d;
    if (to < 0) return {std::nullopt, QStringLiteral("'%1' is the first column already.").arg(name)};
    if (to >= n) return {std::nullopt, QStringLiteral("'%1' is the last column already.").arg(name)};
    // A neighbouring band is passed whole.
    if (const QString next = band(to); !next.isEmpty())
        while (to + d >= 0 && to + d < n && band(to + d) == next) to += d;
    return {to, QString()};
}

// The band is needed to tell equal headings apart: "Unmitigated risk: Severity" and "Mitigated
// risk: Severity" are both plain "Severity" otherwise.
QString full_label(const ColumnDef& col, const QString& method) {
    auto band = band_of(col, method);
    if (band && !band->isEmpty()) return *band + ": " + heading(col);
    return heading(col);
}

// Builds a custom column, places it in the layout and returns the very object the layout holds. An
// unknown factor kind throws before a column is added. An empty label is accepted: the key is then
// built on "col", and heading shows that key.
Ptr<ColumnDef> add_column(Study& study, const QString& method, const QString& label, const QString& type,
                          const QString& level, const std::optional<QStringList>& options, const QStringList& source) {
    auto& lay = layout(study, method);
    const bool lopa = method == LOPA_KEY;
    const bool factor = lopa && type == QLatin1String("factor");
    if (factor && !lopa::is_kind(level))
        throw InvalidValue(QString("Unknown factor kind '%1'.").arg(level));

    auto c = std::make_shared<ColumnDef>();
    c->label = text::strip(label);
    c->type = type.isEmpty() ? QStringLiteral("text") : type;
    c->builtin = false;
    c->visible = true;
    if (factor) {
        c->level = level;
        c->width = 130;
    } else if (lopa) {
        // Other LOPA columns are no factors: their values go into the scenario's custom object,
        // where delete_column looks for them when purging.
        c->level = LOPA_KEY;
        c->width = 120;
    } else {
        // Ranking and risk values live on the consequence, where the risk
        // profile reads them.
        const bool ranking = c->type == QLatin1String("severity") || c->type == QLatin1String("likelihood") || c->type == QLatin1String("risk");
        // Groups as (ranking or not a valid level), so severity, likelihood and risk columns
        // ignore the level asked for, and an unknown level ends on the consequence.
        c->level = ranking || !is_level(level) ? CONSEQUENCE : level;
        c->width = ranking ? 70 : 120;
    }
    if (c->type == QLatin1String("choice")) c->options = options.value_or(QStringList());
    // risk_source wants exactly two keys, severity then likelihood. With another count after
    // dropping empty ones, the column shows nothing.
    if (c->type == QLatin1String("risk")) {
        for (const QString& s : source)
            if (!s.isEmpty()) c->source.push_back(s);
    }
    QString base = slug(c->label);
    if (base.isEmpty()) base = QStringLiteral("col");
    // The prefix tells the origin: "f_" for factors, "c_" for other single columns and "r_" for
    // ranking sets. "Fire case" becomes "c_fire_case", and a second column of that label
    // "c_fire_case_2".
    c->key = unique_key(lay, method, (factor ? QStringLiteral("f_") : QStringLiteral("c_")) + base);

    if (factor) {
        // After the last factor column, else before "Other factors", else last.
        auto pos = lay.end();
        // Runs through to the end without stopping, so the last factor decides. The insert goes in
        // front of pos, hence one past that factor.
        for (auto it = lay.begin(); it != lay.end(); ++it)
            if (*it && (*it)->type == QLatin1String("factor")) pos = it + 1;
        if (pos == lay.end()) {
            auto other = std::find_if(lay.begin(), lay.end(), [](const Ptr<ColumnDef>& x) { return x && x->key == QLatin1String("other"); });
            pos = other;
        }
        lay.insert(pos, c);
    } else {
        lay.push_back(c);
    }
    return c;
}

// Returns true when a column was removed, false when the key is unknown or built in. Without purge
// the values stay in the records, and a later column that receives the same key shows them again.
bool delete_column(Study& study, const QString& method, const QString& key, bool purge) {
    auto& lay = layout(study, method);
    auto it = std::find_if(lay.begin(), lay.end(), [&](const Ptr<ColumnDef>& c) { return c && c->key == key; });
    if (it == lay.end()) return false;
    // Built-in columns are bound to record fields: they are hidden, never deleted.
    if ((*it)->builtin) return false;
    lay.erase(it);
    if (!purge) return true;
    if (method == LOPA_KEY) {
        // A LOPA column may be a factor, whose entries carry its key as their slot, or an ordinary
        // one with a custom value. Both places are cleared, so the type need not be known here.
        for (const auto& lp : study.lopa) {
            if (!lp) continue;
            erase_slot(lp->enabling, key);
            erase_slot(lp->modifiers, key);
            erase_slot(lp->ipls, key);
            erase_key(lp->custom, key);
            erase_key(lp->formats, key);
        }
        return true;
    }
    for (const auto& node : study.nodes) {
        if (!node) continue;
        for (const auto& item : node->items) {
            // Items of other methods are left alone, as their layout may have a column of its own
            // under the same key.
            if (!item || item->method != method) continue;
            // Values and cell formats are removed at all three levels, whichever level the column
            // had.
            erase_key(item->custom, key);
            erase_key(item->formats, key);
            for (const auto& cause : item->causes) {
                if (!cause) continue;
                erase_key(cause->custom, key);
                erase_key(cause->formats, key);
                for (const auto& q : cause->consequences) {
                    if (!q) continue;
                    erase_key(q->custom, key);
                    erase_key(q->formats, key);
                }
            }
        }
    }
    return true;
}

void add_ranking_set(Study& study, const QString& method, const QString& name) {
    // The refusal comes before layout() is called, so a wrong method leaves the study untouched.
    if (!is_worksheet(method))
        throw InvalidValue("Ranking sets belong to the worksheet layouts, not to the LOPA layout.");
    auto& lay = layout(study, method);
    const QString band = text::strip(name);
    // A set named "After fire" gets the keys "r_after_fire_s", "r_after_fire_l" and
    // "r_after_fire_r". The band keeps the name as typed, stripped of outer blanks.
    QString base = slug(band);
    if (base.isEmpty()) base = QStringLiteral("set");
    auto col = [&](const QString& suffix, const QString& label, const QString& type) {
        auto c = std::make_shared<ColumnDef>();
        c->key = unique_key(lay, method, "r_" + base + "_" + suffix);
        c->label = label;
        c->type = type;
        c->level = CONSEQUENCE;
        c->band = band;
        c->visible = true;
        c->builtin = false;
        c->width = suffix == QLatin1String("r") ? 60 : 70;
        lay.push_back(c);
        return c;
    };
    auto s = col("s", "Severity", "severity");
    auto l = col("l", "Likelihood", "likelihood");
    auto r = col("r", "Risk", "risk");
    // Takes the keys from the finished columns instead of rebuilding them, because unique_key may
    // have added a counter. A second set of the same name reads "r_after_fire_s_2" and
    // "r_after_fire_l_2", not the ranks of the first.
    r->source = {s->key, l->key};
}

// Gives the target the source's columns in the source's order. Definitions alone are copied; the
// values in the records are not touched. Where both layouts know a key, the source's definition
// replaces the target's.
void copy_layout(Study& study, const QString& source_method, const QString& target_method) {
    if (source_method == LOPA_KEY || target_method == LOPA_KEY)
        throw InvalidValue("The LOPA layout has its own columns and is not copied to the worksheets.");
    if (source_method == target_method) return;
    List<ColumnDef> copy;
    QSet<QString> keys;
    for (const auto& c : layout(study, source_method)) {
        if (!c) continue;
        // A clone keeps the two layouts independent: with a shared object, hiding a column in one
        // would hide it in the other.
        copy.push_back(c->clone());
        keys.insert(c->key);
    }
    auto& target = layout(study, target_method);
    // Columns of the target that the source lacks stay, hidden, so their
    // values remain reachable.
    for (const auto& c : target) {
        if (!c || keys.contains(c->key)) continue;
        c->visible = false;
        copy.push_back(c);
    }
    // Assigned at the end because the loop above still reads the target.
    target.assign(copy.begin(), copy.end());
}

// Brings the default columns back with their original order, labels, widths and visibility.
// Columns the defaults lack are hidden and appended, so their values are still reachable.
void reset_layout(Study& study, const QString& method) {
    auto& lay = layout(study, method);
    List<ColumnDef> fresh = default_layout(method);
    QSet<QString> keys;
    for (const auto& c : fresh) keys.insert(c->key);
    for (const auto& c : lay) {
        if (!c || keys.contains(c->key)) continue;
        c->visible = false;
        fresh.push_back(c);
        // Recording the key here also drops a second column with the same key.
        keys.insert(c->key);
    }
    lay.assign(fresh.begin(), fresh.end());
}

List<ColumnDef> custom_columns(Study& study, const QString& method, const QString& level) {
    List<ColumnDef> out;
    // Risk columns are left out because their value is computed, factors because their entries
    // live in the scenario's slots. Comparing cell_level and not the stored level places a column
    // with an invalid level where its values really are.
    for (const auto& c : layout(study, method))
        if (c && !c->builtin && c->type != QLatin1String("risk") && c->type != QLatin1String("factor") && cell_level(*c) == level) out.push_back(c);
    return out;
}

// The order of the tests is the rule: the table of built-in keys first, then a valid stored level,
// then "row" for built-in columns, and the consequence for what remains. Reading and writing both
// go through here, so a change moves where custom values are looked up.
QString cell_level(const ColumnDef& col) {
    if (col.builtin) {
        QString l = builtin_level(col.key);
        if (!l.isEmpty()) return l;
    }
    if (is_level(col.level)) return col.level;
    if (col.builtin && col.level == ROW) return ROW;
    return CONSEQUENCE;
}

// ---------------------------------------------------------------- cells

namespace {

// text::squash, without its work for a text that is squashed already: no
// white space but single blanks between other characters.
QString squashed(const QString& s) {
    bool blank = true;   // a blank at the start is not squashed
    for (const QChar ch : s) {
        // Below 0x80 the white space is listed by hand, and QChar::isSpace decides from there on.
        // "a b" comes back unchanged, while a tab or a double blank hands the whole text to
        // text::squash.
        const char16_t u = ch.unicode();
        bool is_blank = false;
        if (u == u' ') is_blank = true;
        else if (u < 0x80 ? (u >= 0x09 && u <= 0x0d) || (u >= 0x1c && u <= 0x1f) : QChar::isSpace(char32_t(u)))
            return text::squash(s);   // other white space (surrogate halves are none)
        if (is_blank && blank) return text::squash(s);
        blank = is_blank;
    }
    if (!s.isEmpty() && blank) return text::squash(s);   // a blank at the end
    return s;
}

}  // namespace

// Tag "PSV-1" with text "Relief valve" and a claimed IPL gives "PSV-1: Relief valve [IPL]";
// missing parts leave no stray colon or blank. Squashing takes out line breaks, which matters
// because the cell joins its safeguards with one line each.
QString safeguard_line(const model::Safeguard& sg) {
    QString line = squashed(sg.text);
    QString tag = squashed(sg.tag);
    if (!tag.isEmpty()) line = line.isEmpty() ? tag : tag + ": " + line;
    if (sg.claimed_ipl) line += line.isEmpty() ? QStringLiteral("[IPL]") : QStringLiteral(" [IPL]");
    return line;
}

// Gives the severity key first and the likelihood key second. The fixed pairs apply to the two
// built-in columns when no source is stored; a source of one or three keys gives none, even for
// them.
std::optional<std::pair<QString, QString>> risk_source(const ColumnDef& col) {
    if (col.source.size() == 2) return std::make_pair(col.source[0], col.source[1]);
    if (col.builtin && col.source.isEmpty()) {
        if (col.key == QLatin1String("risk")) return std::make_pair(QString("severity"), QString("likelihood"));
        if (col.key == QLatin1String("risk_m")) return std::make_pair(QString("severity_m"), QString("likelihood_m"));
    }
    return std::nullopt;
}

// Null covers several cases: no risk column, no consequence in the row, no usable source, a rank
// missing, or no level found in the matrix. text() and color() turn each of them into an empty
// result.
Ptr<RiskLevel> risk_level(const Study& study, const ColumnDef& col, const Ctx& ctx) {
    if (col.type != QLatin1String("risk") && !(col.builtin && (col.key == QLatin1String("risk") || col.key == QLatin1String("risk_m")))) return nullptr;
    if (!ctx.consequence) return nullptr;
    auto src = risk_source(col);
    if (!src) return nullptr;
    return level_of(*study.risk_matrix, rank_of(*ctx.consequence, src->first), rank_of(*ctx.consequence, src->second));
}

namespace {

// The built-in text fields by number (0: none), in builtin_text_field's order.
unsigned char text_field_no(const ColumnDef& col) {
    // The number is the position plus one, which leaves 0 free for "none". The order must match
    // the cases of text_field_at, and the bound of 10 below must grow with the list.
    static const char* const keys[] = {"guideword", "parameter", "item",     "cause",         "cause_type",
                                       "consequence", "category", "comments", "equipment_tag", "fluid"};
    for (unsigned char i = 0; i < 10; ++i)
        if (col.key == QLatin1String(keys[i])) return i + 1;
    return 0;
}

const QString* text_field_at(unsigned char no, const Ctx& ctx) {
    switch (no) {
    case 1: return ctx.item ? &ctx.item->guideword : nullptr;
    case 2: return ctx.item ? &ctx.item->parameter : nullptr;
    case 3: return ctx.item ? &ctx.item->text : nullptr;
    case 4: return ctx.cause ? &ctx.cause->text : nullptr;
    case 5: return ctx.cause ? &ctx.cause->cause_type : nullptr;
    case 6: return ctx.consequence ? &ctx.consequence->text : nullptr;
    case 7: return ctx.consequence ? &ctx.consequence->category : nullptr;
    case 8: return ctx.consequence ? &ctx.consequence->comments : nullptr;
    case 9: return ctx.consequence ? &ctx.consequence->equipment_tag : nullptr;
    case 10: return ctx.consequence ? &ctx.consequence->fluid : nullptr;
    default: return nullptr;
    }
}

}  // namespace

// Works out level, kind and field number once, so that the cells of a column skip the string
// comparisons. It keeps a pointer to the column, which must outlive this object; a later change to
// the column's key, type or level is not noticed.
CellText::CellText(const ColumnDef& col) : col_(&col), field_(0) {
    const QString level = cell_level(col);
    level_ = level == ROW ? 0 : level == ITEM ? 1 : level == CAUSE ? 2 : 3;
    kind_ = static_cast<unsigned char>(kind_of(col));
    // Set for built-in columns alone, so a custom column is always read from the custom object,
    // whatever its key.
    if (col.builtin) field_ = text_field_no(col);
}

// Indexes both registers by id, so that a lookup does not walk them for each cell. The maps hold
// plain pointers into the study, so build new Refs after records were added, removed or given
// another id.
Refs::Refs(const Study& study) : study_(&study) {
    recs_.reserve(qsizetype(study.recommendations.size()));
    // The first record with an id is kept, matching the walk in rec_with_id, so a cell reads the
    // same with or without Refs.
    for (const auto& r : study.recommendations)
        if (r && !recs_.contains(r->id)) recs_.insert(r->id, r.get());
    lopa_.reserve(qsizetype(study.lopa.size()));
    for (const auto& lp : study.lopa)
        if (lp && !lopa_.contains(lp->id)) lopa_.insert(lp->id, lp.get());
}

const model::Recommendation* Refs::recommendation(const QString& id) const { return recs_.value(id, nullptr); }

const model::LopaScenario* Refs::lopa(const QString& id) const { return lopa_.value(id, nullptr); }

namespace {

const model::Recommendation* rec_with_id(const Study& study, const Refs* refs, const QString& id) {
    if (refs) return refs->recommendation(id);
    for (const auto& r : study.recommendations)
        if (r && r->id == id) return r.get();
    return nullptr;
}

const model::LopaScenario* lopa_with_id(const Study& study, const Refs* refs, const QString& id) {
    if (refs) return refs->lopa(id);
    for (const auto& lp : study.lopa)
        if (lp && lp->id == id) return lp.get();
    return nullptr;
}

}  // namespace

QString CellText::operator()(const Study& study, const Ctx& ctx, const Refs* refs_in) const {
    // Refs made from another study are not used: the registers are walked.
    const Refs* refs = refs_in && refs_in->study() == &study ? refs_in : nullptr;
    const ColumnDef& col = *col_;
    // The row number needs no record, so it is returned before the record test.
    if (level_ == 0) return ctx.number;
    Rec rec;
    if (level_ == 1) rec.item = ctx.item.get();
    else if (level_ == 2) rec.cause = ctx.cause.get();
    else rec.consequence = ctx.consequence.get();
    if (!rec) return {};
    const Kind kind = static_cast<Kind>(kind_);
    if (col.builtin) {
        if (field_) {
            if (const QString* f = text_field_at(field_, ctx)) return *f;
        }
        const Consequence* q = ctx.consequence.get();
        if (kind == Kind::Severity || kind == Kind::Likelihood) return q ? rank_text(rank_of(*q, col.key)) : QString();
        // No and never answered look the same here: both give an empty cell.
        if (kind == Kind::YesNo) return q && q->loss_of_containment ? QStringLiteral("Yes") : QString();
        if (kind == Kind::Risk) {
            auto lv = risk_level(study, col, ctx);
            // The level's short code is preferred, and its label stands in when the code is empty.
            return lv ? (lv->code.isEmpty() ? lv->label : lv->code) : QString();
        }
        if (!q) return {};
        if (col.key == QLatin1String("safeguards")) {
            QStringList lines;
            for (const auto& sg : q->safeguards)
                if (sg) lines << safeguard_line(*sg);
            return lines.join('\n');
        }
        if (col.key == QLatin1String("recommendations")) {
            QStringList lines;
            for (const QString& id : q->recommendation_ids) {
                const model::Recommendation* r = rec_with_id(study, refs, id);
                // An id without an entry in the register adds no line to the cell.
                if (!r) continue;
                QString w = text::squash(r->text);
                // "R1" with the text "Add alarm" gives "R1: Add alarm"; if one of the two is
                // empty, the other stands alone without a colon.
                lines << (r->ref.isEmpty() ? w : (w.isEmpty() ? r->ref : r->ref + ": " + w));
            }
            return lines.join('\n');
        }
        if (col.key == QLatin1String("lopa")) {
            if (q->lopa_id.isEmpty()) return {};
            const model::LopaScenario* lp = lopa_with_id(study, refs, q->lopa_id);
            return lp ? lp->ref : QString();
        }
        return {};
    }
    const json v = custom_of(*rec.custom(), col.key);
    switch (kind) {
    case Kind::Risk: {
        auto lv = risk_level(study, col, ctx);
        return lv ? (lv->code.isEmpty() ? lv->label : lv->code) : QString();
    }
    case Kind::YesNo:
        return truthy(v) ? QStringLiteral("Yes") : QString();
    case Kind::Severity:
    case Kind::Likelihood: {
        // A value that cannot be read as a rank is shown as stored, so that the user sees what is
        // there.
        auto r = read_rank(v);
        return r ? QString::number(*r) : value_text(v);
    }
    default:
        return value_text(v);
    }
}

// Handy for a single cell. For many cells keep one CellText per column and pass Refs, since this
// builds the former on each call and walks the registers.
QString text(const Study& study, const ColumnDef& col, const Ctx& ctx) { return CellText(col)(study, ctx); }

// Unlike text(), this keeps the type for the editor: booleans for yes/no, numbers for ranks and
// numeric columns, null where a rank, a number or the record is missing.
json edit_value(const Study& study, const ColumnDef& col, const Ctx& ctx) {
    const QString level = cell_level(col);
    if (level == ROW) return ctx.number.toStdString();
    Rec rec = record_at(level, ctx);
    if (!rec) return nullptr;
    const Kind kind = kind_of(col);
    if (col.builtin) {
        if (QString* f = builtin_text_field(col, ctx)) return f->toStdString();
        const Consequence* q = ctx.consequence.get();
        if (!q) return nullptr;
        if (kind == Kind::Severity || kind == Kind::Likelihood) return rank_json(rank_of(*q, col.key));
        if (kind == Kind::YesNo) return q->loss_of_containment;
        return text(study, col, ctx).toStdString();
    }
    const json v = custom_of(*rec.custom(), col.key);
    switch (kind) {
    case Kind::YesNo:
        return truthy(v);
    case Kind::Severity:
    case Kind::Likelihood: {
        if (v.is_null()) return nullptr;
        auto r = read_rank(v);
        // An unreadable rank is handed over as text, so the editor shows the stored entry for
        // correction instead of an empty cell.
        return r ? json(*r) : json(value_text(v).toStdString());
    }
    case Kind::Number: {
        if (v.is_null()) return nullptr;
        if (v.is_number() && !v.is_boolean()) return v.get<double>();
        // A number stored as text is converted, so "12.5" becomes 12.5, while text that is no
        // number stays as it is.
        auto d = num::parse_double(value_text(v));
        return d ? json(*d) : json(value_text(v).toStdString());
    }
    case Kind::Risk:
        return text(study, col, ctx).toStdString();
    default:
        return value_text(v).toStdString();
    }
}

std::optional<QString> color(const Study& study, const ColumnDef& col, const Ctx& ctx) {
    if (kind_of(col) != Kind::Risk) return std::nullopt;
    auto lv = risk_level(study, col, ctx);
    // The colour must pass the hex check, so callers receive a usable colour or none.
    if (!lv || !text::is_hex_colour(lv->color)) return std::nullopt;
    return lv->color;
}

// Checks alone: it returns normally if the value may be stored and throws InvalidValue with a
// message for the user if not. The parsed results are dropped. It knows no row, so a missing
// record is left for set_value to find.
void parse_value(const Study& study, const ColumnDef& col, const json& value) {
    if (cell_level(col) == ROW) throw InvalidValue("This cell is numbered by the worksheet and cannot be typed into.");
    switch (kind_of(col)) {
    case Kind::Fixed:
        if (col.key == QLatin1String("safeguards") || col.key == QLatin1String("recommendations"))
            throw InvalidValue("Safeguards and recommendations are entered in their cells, one per line.");
        throw InvalidValue(QString("'%1' cannot be typed into.").arg(heading(col)));
    case Kind::Risk:
        throw InvalidValue("The risk is looked up in the risk matrix: set the severity and the likelihood instead.");
    case Kind::Severity:
    case Kind::Likelihood:
        parse_rank(study, kind_of(col), value);
        return;
    case Kind::YesNo:
        parse_yesno(value);
        return;
    case Kind::Number:
        parse_number(value);
        return;
    case Kind::Text:
        // Null, booleans and numbers pass as well, since set_value turns them into text.
        if (value.is_array() || value.is_object()) throw InvalidValue("A text is expected here.");
        return;
    }
}

void set_value(Study& study, const ColumnDef& col, Ctx& ctx, const json& value) {
    // Every check comes before the first change, so a refusal leaves the study as it was.
    parse_value(study, col, value);
    // Records are not created here; a row that ends before the column's level is refused.
    Rec rec = record_of(col, ctx);
    if (!rec) throw InvalidValue("This cell has no record yet: fill in the row to its left first.");
    const Kind kind = kind_of(col);
    if (col.builtin) {
        if (QString* f = builtin_text_field(col, ctx)) {
            *f = plain(value);
            // Typing a cause contradicts the mark that none is credible, so the mark is cleared.
            // Emptying the cause does not set it again.
            if (col.key == QLatin1String("cause") && ctx.item && !text::is_blank(*f)) ctx.item->no_credible_cause = false;
            return;
        }
        // Not null for the two cases that follow: built-in ranks and the yes/no column belong to
        // the consequence, whose presence was tested above.
        Consequence* q = ctx.consequence.get();
        if (kind == Kind::Severity || kind == Kind::Likelihood) {
            // parse_value has accepted this same value already, so the second parse just fetches
            // the result. None clears the rank.
            auto r = parse_rank(study, kind, value);
            if (auto* field = builtin_rank_field(*q, col.key)) *field = r;
            return;
        }
        if (kind == Kind::YesNo) {
            q->loss_of_containment = parse_yesno(value).value_or(false);
            return;
        }
        return;
    }
    json& custom = *rec.custom();
    // Comes after the checks, so a refused value does not even turn a null into an empty object.
    if (!custom.is_object()) custom = json::object();
    const std::string key = col.key.toStdString();
    switch (kind) {
    case Kind::YesNo: {
        auto b = parse_yesno(value);
        // Yes alone is stored; No and empty both remove the key, which reads back as an empty
        // cell.
        if (b && *b) custom[key] = true;
        else custom.erase(key);
        return;
    }
    case Kind::Severity:
    case Kind::Likelihood: {
        auto r = parse_rank(study, kind, value);
        if (r) custom[key] = *r;
        else custom.erase(key);
        return;
    }
    case Kind::Number: {
        auto d = parse_number(value);
        if (d) custom[key] = *d;
        else custom.erase(key);
        return;
    }
    default: {
        // Blank text removes the key, so the custom object does not gather empty entries. The
        // number 0 is not blank and is kept as the text "0".
        if (is_blank(value)) custom.erase(key);
        else custom[key] = plain(value).toStdString();
        return;
    }
    }
}

}  // namespace hzn::columns
