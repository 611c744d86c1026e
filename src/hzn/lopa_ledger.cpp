/*
 * Turns LOPA scenarios into worksheet cells and typed cell text back into scenario fields,
 * choosing the behaviour from each column's type, built-in flag and key. Factor columns hold no
 * values themselves: their cells are looked up as scenario entries whose slot is the column key,
 * so adding, removing or editing such a column works through those slots. Display text is rounded
 * and may come from an evaluated result, while editor text comes from the stored fields at full
 * precision. Typed values are checked before they are assigned, and refusals are thrown as
 * InvalidValue.
 */
#include "hzn/lopa_ledger.h"

#include "core/errors.h"
#include "core/json_text.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/columns.h"
#include "hzn/risk.h"
#include "hzn/study.h"

#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <cmath>

namespace hzn::lopa_ledger {

namespace {

const QString FACTOR = QStringLiteral("factor");

// The column layout module hands out the study's own lists; reading them
// may store the default layout first, which is no change of content.
Study& mut(const Study& study) { return const_cast<Study&>(study); }

// A factor column carries its kind, such as "ipl" or "mitigation", in level. The slot functions
// take that kind beside the key, so every slot lookup and write here passes both.
std::optional<QString> kind_of(const ColumnDef& col) { return col.level; }

bool is_factor(const ColumnDef& col) { return col.type == FACTOR; }

QString as_text(const QVariant& v) {
    if (v.isNull() || !v.isValid()) return QString();
    if (v.userType() == QMetaType::Double || v.userType() == QMetaType::Float) {
        const double d = v.toDouble();
        // Whole numbers below 1e16 lose their decimal part, so a numeric 3.0 arrives as "3", just
        // as if it had been typed. Fractions, larger values and non-finite ones go through repr
        // instead.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e16) return num::fmt_f(d, 0);
        return num::repr(d);
    }
    return v.toString();
}

// A number typed in place of a whole number rank, read as _num reads
// numbers but with commas kept (so "3,5" is no number).
std::optional<double> rank_number(const QString& word) {
    if (word.contains(QLatin1Char(','))) return std::nullopt;
    return num::parse_double(word, true);
}

// Formats from the double without passing through int, because set_value uses it for ranks that do
// not fit in an int.
QString rank_as_text(double v) { return num::fmt_f(std::trunc(v), 0); }

}  // namespace

// ---------------------------------------------------------------- numbers

QString fnum(std::optional<double> v) {
    if (!v) return QString();
    const double a = std::fabs(*v);
    // The test is on the magnitude, so negative numbers follow the same split. 0.01234 shows as
    // 0.0123, while 0.00025 falls to the exponent form below, and so does zero.
    if (a >= 0.001 && a < 10000) return num::fmt_g(*v, 3);
    return num::fmt_e(*v, 2);
}

// ---------------------------------------------------------------- factor parts

QString sub_label(const ColumnDef& col, const QString& part) {
    if (part != QLatin1String("value")) return QStringLiteral("Description");
    return col.level == QLatin1String("ipl") || col.level == QLatin1String("mitigation") ? QStringLiteral("PFD")
                                                                                        : QStringLiteral("P");
}

// Reads the same entry as part_edit_value but rounds the number for display, so its result must
// not be written back as the value.
QString part_text(const ColumnDef& col, const LopaScenario& lp, const QString& part) {
    const lopa::Entry e = lopa::slot_entry(lp, col.key, kind_of(col));
    if (!e) return QString();
    if (part == QLatin1String("value")) return fnum(lopa::entry_value(e));
    return e.text();
}

QString part_edit_value(const ColumnDef& col, const LopaScenario& lp, const QString& part) {
    const lopa::Entry e = lopa::slot_entry(lp, col.key, kind_of(col));
    if (!e) return QString();
    if (part == QLatin1String("value")) {
        const auto v = lopa::entry_value(e);
        return v ? num::repr(*v) : QString();
    }
    return e.text();
}

// A slot is written as a whole, number and description together. The stored entry is therefore
// read first and the part not being edited is passed back unchanged; without that, editing one
// part would wipe the other.
void set_part(const ColumnDef& col, LopaScenario& lp, const QString& part, const QVariant& value) {
    const QString typed = text::strip(as_text(value));
    const lopa::Entry e = lopa::slot_entry(lp, col.key, kind_of(col));
    const std::optional<double> current = lopa::entry_value(e);
    const QString description = e ? e.text() : QString();
    if (part == QLatin1String("value")) {
        // The value part may carry words after the number. Typing "0.1" keeps the stored
        // description, while "0.1 relief valve" replaces it with "relief valve".
        auto [number, rest] = lopa::parse_factor(typed);
        // Empty input is let through so that the number can be cleared while the description
        // stays. Other text without a number is refused before anything is stored.
        if (!typed.isEmpty() && !number)
            throw InvalidValue("'" + typed + "' is not a number for " + col.label + ".");
        lopa::set_slot(lp, col.key, kind_of(col), number, rest.isEmpty() ? description : rest, col.label);
        return;
    }
    // The description is not parsed for a number, so "2 valves in series" stays text and the
    // stored number is kept.
    lopa::set_slot(lp, col.key, kind_of(col), current, typed, col.label);
}

// ---------------------------------------------------------------- layers

model::Ptr<ColumnDef> add_layer(Study& study, const QString& kind, const QString& label) {
    // The kind is checked before the column is created, so a refused call leaves the layout as it
    // was.
    if (!lopa::is_kind(kind)) throw InvalidValue("Unknown factor kind '" + kind + "'.");
    QString heading = text::strip(label);
    if (heading.isEmpty()) heading = model::label_of(lopa::KIND_LABEL, kind);

    model::Ptr<ColumnDef> col = columns::add_column(study, LOPA, heading, FACTOR, kind);
    model::List<ColumnDef>& lay = columns::layout(study, LOPA);
    // The new column is taken out of the place add_column gave it, for two reasons: it has to be
    // inserted elsewhere, and the scan below must not count it as an existing member of its own
    // band. The local pointer keeps it alive meanwhile.
    lay.erase(std::remove(lay.begin(), lay.end(), col), lay.end());
    const std::optional<QString> band = columns::band_of(*col, LOPA);

    // An index of -1 means that no such column was found. Hidden columns count too, since the scan
    // runs over the whole layout.
    qsizetype last_same = -1, first_factor = -1, last_factor = -1, other = -1;
    for (qsizetype i = 0; i < qsizetype(lay.size()); ++i) {
        const ColumnDef& c = *lay[size_t(i)];
        if (is_factor(c)) {
            if (first_factor < 0) first_factor = i;
            last_factor = i;
            if (columns::band_of(c, LOPA) == band) last_same = i;
        }
        if (other < 0 && c.key == QLatin1String("other")) other = i;
    }
    qsizetype pos;
    // The end of the same band comes first. In the default layout the factors stand at 8 to 18, so
    // a band ending at 14 puts the new column at 15. If the band is empty, enabling and modifier
    // columns go to 8, ahead of the other factors, and the remaining kinds to 19. With no factor
    // column left, the place is before "other", or the end if that is absent too.
    if (last_same >= 0)
        pos = last_same + 1;
    else if (last_factor >= 0)
        pos = (kind == QLatin1String("enabling") || kind == QLatin1String("modifier")) ? first_factor : last_factor + 1;
    else
        pos = other >= 0 ? other : qsizetype(lay.size());
    lay.insert(lay.begin() + pos, col);
    return col;
}

bool delete_layer(Study& study, const QString& key, bool keep_values) {
    model::Ptr<ColumnDef> col = columns::find(study, LOPA, key);
    // Built-in and ordinary custom columns are refused here along with unknown keys, so false
    // means that nothing was changed.
    if (!col || !is_factor(*col)) return false;
    if (keep_values) {
        // Entries are released before the column goes, while its key and label are still at hand.
        // Clearing the slot is what makes an entry count as unslotted and appear under "other".
        for (const auto& lp : study.lopa)
            for (const lopa::Entry& e : lopa::entries(*lp)) {
                if (e.slot() != key) continue;
                e.set_slot(QString());
                // An entry without text takes the column's label, because the heading that
                // explained it disappears with the column. Otherwise other_factors would list it
                // as "(unnamed)".
                if (e.text().isEmpty()) e.set_text(col->label);
            }
    }
    // The flag is inverted: delete_column is asked to drop values exactly when the caller did not
    // want them kept.
    return columns::delete_column(study, LOPA, key, !keep_values);
}

int values_in(const Study& study, const QString& key) {
    int n = 0;
    for (const auto& lp : study.lopa) {
        const auto all = lopa::entries(*lp);
        // Stops at the first match, so a scenario with two entries in the column still counts
        // once. The result is a number of scenarios, not of entries.
        if (std::any_of(all.begin(), all.end(), [&](const lopa::Entry& e) { return e.slot() == key; })) ++n;
    }
    return n;
}

// ---------------------------------------------------------------- factor column lists

QStringList factor_keys(const Study& study) {
    QStringList out;
    for (const auto& c : columns::layout(mut(study), LOPA))
        if (is_factor(*c)) out << c->key;
    return out;
}

lopa::Kinds factor_kinds(const Study& study, bool visible_only) {
    lopa::Kinds out;
    // The list is copied, but it holds pointers, so the columns themselves are shared with the
    // study.
    const model::List<ColumnDef> cols =
        visible_only ? columns::visible(mut(study), LOPA) : columns::layout(mut(study), LOPA);
    for (const auto& c : cols)
        if (is_factor(*c)) out.emplace_back(c->key, c->level);
    return out;
}

lopa::Table factor_labels(const Study& study) {
    lopa::Table out;
    for (const auto& c : columns::layout(mut(study), LOPA))
        if (is_factor(*c)) out.emplace_back(c->key, c->label.isEmpty() ? c->key : c->label);
    return out;
}

// ---------------------------------------------------------------- cell text and colour

QString result_text(const LopaResult& res) {
    return lopa::verdict(res.meets, res.ratio, res.bound(), true, res.mitigated);
}

// No verdict means no fill. The bound flag changes the colour of a met result only; an unmet one
// looks the same with or without it.
QString result_fill(std::optional<bool> meets, bool bound) {
    if (!meets) return QString();
    if (*meets) return bound ? BOUND_FILL : QStringLiteral("#c7ecc7");
    return QStringLiteral("#f6c2bf");
}

std::pair<double, QString> other_factors(const std::vector<lopa::Entry>& extra) {
    // Starting from 1 leaves the product neutral when no entry is credited. Entries of 0.1 and 0.5
    // with an uncredited 0.01 give 0.05.
    double product = 1.0;
    QStringList items;
    for (const lopa::Entry& e : extra) {
        const QStringList reasons = lopa::credit_reasons(e);
        // The unchecked dereference relies on credit_reasons giving at least one reason for an
        // entry that has no number.
        if (reasons.isEmpty()) product *= *lopa::entry_value(e);
        // A credited entry without text is counted in the product but not named. An uncredited one
        // is named even without text, so that the reader sees why its number is missing from the
        // product.
        if (!e.text().isEmpty() || !reasons.isEmpty()) {
            QString item = e.text().isEmpty() ? QStringLiteral("(unnamed)") : e.text();
            if (!reasons.isEmpty()) item += " (not credited: " + reasons.join(", ") + ")";
            items << item;
        }
    }
    return {product, items.join("; ")};
}

RecRefs rec_refs(const Study& study) {
    RecRefs out;
    out.reserve(qsizetype(study.recommendations.size()));
    // The contains test keeps the first reference of a repeated id, as QHash::insert would replace
    // it with the later one.
    for (const auto& r : study.recommendations)
        if (r && !out.contains(r->id)) out.insert(r->id, r->ref);
    return out;
}

QString text(const Study& study, const ColumnDef& col, const LopaScenario& lp, const LopaResult* res_in,
             const RecRefs* recs) {
    // Holds a result evaluated here so that the reference below stays valid to the end of the
    // function. Without a passed result every call evaluates the scenario, even for a column that
    // shows plain text, so callers filling many cells should pass one.
    std::optional<LopaResult> own;
    if (!res_in) own = lopa::evaluate(lp, *study.risk_matrix);
    const LopaResult& res = res_in ? *res_in : *own;

    if (is_factor(col)) {
        const lopa::Entry e = lopa::slot_entry(lp, col.key, kind_of(col));
        if (!e) return QString();
        const auto v = lopa::entry_value(e);
        if (!v) return e.text();
        // Strip removes the two separating spaces when the entry has a number but no description.
        return text::strip(fnum(v) + "  " + e.text());
    }
    if (!col.builtin) {
        auto it = lp.custom.find(col.key.toStdString());
        return it == lp.custom.end() ? QString() : detail::plain(*it);
    }

    const QString& k = col.key;
    if (k == "ref") return lp.ref;
    if (k == "group") return lopa::group_key(lp);
    if (k == "description") return lp.description;
    if (k == "category") return lp.category;
    if (k == "severity") {
        if (!lp.severity) return QString();
        const QString rank = QString::number(*lp.severity);
        // A stored rank that the matrix does not know still shows, as the bare number without a
        // label.
        if (auto level = risk::severity(*study.risk_matrix, *lp.severity)) return rank + " " + level->label;
        return rank;
    }
    if (k == "initiating_event") return lp.initiating_event;
    if (k == "ief") return fnum(lp.ief_per_yr);
    if (k == "ief_basis") return lp.ief_basis;
    if (k == "other") {
        // Hidden factor columns are included in the kinds, so an entry in a hidden column does not
        // turn up under "other".
        const auto extra = lopa::unslotted(lp, factor_kinds(study));
        if (extra.empty()) return QString();
        const auto [product, description] = other_factors(extra);
        return text::strip(fnum(product) + "  " + description);
    }
    if (k == "iel") return fnum(res.mitigated);
    if (k == "tmel") return fnum(res.target);
    if (k == "required_pfd") {
        // A zero ratio is caught ahead of the comparison, so it leaves the cell blank instead of
        // showing "none". Above 1 the requirement is the reciprocal: a ratio of 50 gives 0.02.
        if (!res.ratio || *res.ratio == 0) return QString();
        if (!lopa::at_most(*res.ratio, 1)) return fnum(1 / *res.ratio);
        return QStringLiteral("none");
    }
    if (k == "rrf") return fnum(res.ratio);
    if (k == "result") return result_text(res);
    if (k == "recommendations") {
        QStringList refs;
        for (const QString& id : lp.recommendation_ids) {
            // Both ways of looking up skip an id that matches no recommendation, so a dangling id
            // leaves no gap in the joined text.
            if (recs) {
                auto it = recs->constFind(id);
                if (it != recs->constEnd()) refs << it.value();
            } else if (auto rec = study::rec_by_id(study, id)) {
                refs << rec->ref;
            }
        }
        return refs.join(", ");
    }
    if (k == "non_ipl") return lp.non_ipl_safeguards;
    if (k == "comments") return lp.comments;
    return QString();
}

QString color(const Study& study, const ColumnDef& col, const LopaScenario& lp, const LopaResult* res) {
    // Uncredited entries are marked only in ipl and mitigation columns. Other factor columns get
    // no fill here, even where other_factors would report a reason for the same entry.
    if (is_factor(col) && (col.level == QLatin1String("ipl") || col.level == QLatin1String("mitigation"))) {
        const lopa::Entry e = lopa::slot_entry(lp, col.key, kind_of(col));
        return e && !lopa::credit_reasons(e).isEmpty() ? NOT_CREDITED : QString();
    }
    if (col.key != QLatin1String("result")) return QString();
    if (res) return result_fill(res->meets, res->bound());
    // Reached for the result column alone, so colouring the other columns costs no evaluation.
    const LopaResult r = lopa::evaluate(lp, *study.risk_matrix);
    return result_fill(r.meets, r.bound());
}

bool editable(const ColumnDef& col) {
    if (is_factor(col)) return true;
    if (col.builtin) {
        const BuiltinCol* b = builtin(col.key);
        // A built-in key that is absent from the table counts as not editable.
        return b && b->editable;
    }
    // Custom columns of type risk are calculated, so they are the only custom ones that refuse
    // typing.
    return col.type != QLatin1String("risk");
}

QString not_typed(const ColumnDef& col) { return "'" + col.label + "' is calculated, not typed."; }

// ---------------------------------------------------------------- cell edits

QString edit_value(const Study& study, const ColumnDef& col, const LopaScenario& lp) {
    Q_UNUSED(study);
    if (is_factor(col)) {
        // The stored number in shortest round-trip form, so that an unchanged
        // commit stores the same number (the cell shows three digits).
        const lopa::Entry e = lopa::slot_entry(lp, col.key, kind_of(col));
        if (!e) return QString();
        const auto v = lopa::entry_value(e);
        if (!v) return e.text();
        return text::strip(num::repr(*v) + "  " + e.text());
    }
    if (!col.builtin) {
        auto it = lp.custom.find(col.key.toStdString());
        return it == lp.custom.end() ? QString() : detail::plain(*it);
    }
    const QString& k = col.key;
    // The consequence text stands in when no group is set. Committing it unchanged makes set_value
    // store it as the scenario's own group.
    if (k == "group") return lp.group.isEmpty() ? lp.consequence_text : lp.group;
    if (k == "description") return lp.description;
    if (k == "category") return lp.category;
    // Only the rank is offered, without the label that the cell shows after it.
    if (k == "severity") return lp.severity ? QString::number(*lp.severity) : QString();
    if (k == "initiating_event") return lp.initiating_event;
    if (k == "ief") return lp.ief_per_yr ? num::repr(*lp.ief_per_yr) : QString();
    if (k == "ief_basis") return lp.ief_basis;
    // This is the scenario's own stored target, while the cell shows the evaluated one. The editor
    // therefore opens empty when none is stored, whatever the cell displays.
    if (k == "tmel") return lp.target_per_yr ? num::repr(*lp.target_per_yr) : QString();
    if (k == "non_ipl") return lp.non_ipl_safeguards;
    if (k == "comments") return lp.comments;
    return QString();
}

void set_value(Study& study, const ColumnDef& col, LopaScenario& lp, const QVariant& value) {
    if (!editable(col)) throw InvalidValue(not_typed(col));
    const QString typed = as_text(value);

    if (is_factor(col)) {
        // Unlike set_part, this replaces number and description together, so leaving one out of
        // the typed text clears it. Text without a number is not refused at this point.
        auto [number, description] = lopa::parse_factor(typed);
        lopa::set_slot(lp, col.key, kind_of(col), number, description, col.label);
        return;
    }
    if (!col.builtin) {
        const std::string key = col.key.toStdString();
        // Blank input removes the key instead of storing an empty string. Other text is stored as
        // a string whatever the column's type, with its outer spaces kept.
        if (!text::is_blank(typed)) {
            // Anything that is not a JSON object is replaced by an empty one first, since a keyed
            // value can only be stored in an object.
            if (!lp.custom.is_object()) lp.custom = json::object();
            lp.custom[key] = typed.toStdString();
        } else if (lp.custom.is_object()) {
            lp.custom.erase(key);
        }
        return;
    }

    const QString& k = col.key;
    if (k == "severity") {
        if (text::is_blank(typed)) {
            lp.severity.reset();
            return;
        }
        // Only the first word is read, so the cell's own form of rank and label, such as "3
        // Major", can be typed back.
        const std::optional<double> v = rank_number(text::split_ws(typed).value(0));
        if (!v || !std::isfinite(*v)) throw InvalidValue("'" + typed + "' is not a severity rank.");
        const double whole = std::trunc(*v);
        // The range is tested on the double, because converting an out-of-range double to int is
        // undefined behaviour. Fractions are cut off beforehand, so "3.7" is looked up as rank 3.
        if (whole < double(INT_MIN) || whole > double(INT_MAX))
            throw InvalidValue("Severity " + rank_as_text(whole) + " is not in the risk matrix.");
        const int rank = int(whole);
        // The matrix has the last word on a rank. The throw comes before the assignment, so a
        // refused entry leaves the old severity in place.
        if (!risk::severity(*study.risk_matrix, rank))
            throw InvalidValue("Severity " + QString::number(rank) + " is not in the risk matrix.");
        lp.severity = rank;
        return;
    }
    if (k == "ief") {
        // Blank input yields no value and so clears the field; a refused number throws before the
        // stored one is touched.
        lp.ief_per_yr = detail::frequency(typed, QStringLiteral("IEF"));
        return;
    }
    if (k == "tmel") {
        lp.target_per_yr = detail::frequency(typed, QStringLiteral("TMEL"));
        return;
    }
    const QString stripped = text::strip(typed);
    if (k == "group") lp.group = stripped;
    else if (k == "description") lp.description = stripped;
    else if (k == "category") lp.category = stripped;
    else if (k == "initiating_event") lp.initiating_event = stripped;
    else if (k == "ief_basis") lp.ief_basis = stripped;
    else if (k == "comments") lp.comments = stripped;
    else if (k == "non_ipl") lp.non_ipl_safeguards = stripped;
}

namespace detail {

std::optional<double> num(const std::optional<QString>& t, const QString& what) {
    const QString s = text::strip(t.value_or(QString()));
    if (s.isEmpty()) return std::nullopt;
    QString body = s;
    if (s.contains(QLatin1Char(','))) {
        // A comma is taken only as a thousands separator between groups of three digits.
        static const QRegularExpression thousands(
            QStringLiteral("^[+-]?[0-9]{1,3}(?:,[0-9]{3})+(?:\\.[0-9]*)?(?:[eE][+-]?[0-9]+)?$"));
        // "1,200.5" passes and becomes "1200.5", while "3,5" and "12,00" are refused, so a decimal
        // comma is not silently read as a larger number.
        if (!thousands.match(s).hasMatch()) throw InvalidValue("'" + s + "' is not a number for " + what + ".");
        body.remove(QLatin1Char(','));
    }
    // The namespace has to be spelled out, because inside detail the bare name num means this
    // function.
    const std::optional<double> v = hzn::num::parse_double(body, true);
    if (!v) throw InvalidValue("'" + s + "' is not a number for " + what + ".");
    return v;
}

std::optional<double> frequency(const std::optional<QString>& t, const QString& what) {
    const std::optional<double> v = num(t, what);
    // Blank is a valid answer meaning no frequency, so it returns before the range check, which
    // would reject it.
    if (!v) return std::nullopt;
    if (!model::valid_frequency(v)) throw InvalidValue(what + " must be a finite number greater than 0.");
    return v;
}

QString plain(const json& v) { return hzn::jsonio::value_text(v); }

}  // namespace detail

}  // namespace hzn::lopa_ledger
