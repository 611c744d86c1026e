/*
 * Turns the loss-of-containment rows of a study into flat QRA records and writes them as CSV or
 * JSON text. Both writers start from qra_candidates, which has the references assigned, indexes
 * the LOPA links once and evaluates the scenario linked to a row. They differ only in how they put
 * the finished records into text. export_qra chooses the writer and notes the references and the
 * counter first, because building the records changes them and a writer that throws must leave no
 * trace. The column list is the shared contract: records are filled in its order and the CSV reads
 * them back by position.
 */
#include "hzn/exports_qra.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/waiting.h"
#include "hzn/exports.h"
#include "hzn/lopa.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/study_lopa.h"
#include "hzn/tables.h"
#include "hzn/xlsx_book.h"

#include <QHash>
#include <optional>
#include <utility>

namespace hzn::exports {

using model::Consequence;
using model::LopaScenario;
using model::Ptr;
using model::Study;

// qra_candidates appends its members in this order without checking them against the list, so a
// key added, moved or removed here needs the same change there. The run from frequency_status to
// not_credited comes from frequency_qualification, in the order that function sets them.
const QStringList QRA_COLUMNS = {
    QStringLiteral("qra_ref"),         QStringLiteral("hzn_ref"),
    QStringLiteral("node"),            QStringLiteral("equipment_tag"),
    QStringLiteral("fluid"),           QStringLiteral("item"),
    QStringLiteral("cause"),           QStringLiteral("consequence"),
    QStringLiteral("severity"),        QStringLiteral("likelihood"),
    QStringLiteral("lopa_ref"),        QStringLiteral("mitigated_frequency_per_yr"),
    QStringLiteral("frequency_status"), QStringLiteral("frequency_basis"),
    QStringLiteral("frequency_gaps"),  QStringLiteral("target_status"),
    QStringLiteral("not_credited"),    QStringLiteral("safeguards"),
    QStringLiteral("data_gaps"),
};

const QString FREQ_COMPLETE = QStringLiteral("complete");
const QString FREQ_BOUND = QStringLiteral("upper bound (LOPA data gaps)");
const QString FREQ_NONE = QStringLiteral("not available");

const QStringList QRA_STANDING_GAPS = {
    QStringLiteral("release size / hole diameter"),
    QStringLiteral("inventory"),
    QStringLiteral("operating P & T"),
    QStringLiteral("weather"),
};

namespace {

// Used when a row names a scenario that linked() refused and the row carries no lopa_link_problem
// text of its own.
const QString LINK_NOT_CONFIRMED =
    QStringLiteral("LOPA link not confirmed: the row and the LOPA scenario do not name each other uniquely");
const QString UPPER_BOUND_GAP = QStringLiteral("frequency is an upper bound: LOPA factor data missing");
const QString SEP = QStringLiteral("; ");

// An unset ranking becomes null and not 0, so it shows as an empty CSV field and as null in the
// JSON.
json opt_int(const std::optional<int>& v) { return v ? json(*v) : json(nullptr); }

std::optional<double> opt_double(const json& v) {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

// The links between rows and LOPA scenarios, counted once for the whole
// study.  linked() answers exactly as study::linked_lopa (mutual and unique
// links only) without walking the study for every row.
class LinkIndex {
public:
    explicit LinkIndex(const Study& study) {
        scenario_by_id_.reserve(qsizetype(study.lopa.size()));
        claims_.reserve(qsizetype(study.lopa.size()));
        const qsizetype rows = qsizetype(study::rows(study).size());
        consequence_ids_.reserve(rows);
        lopa_ids_.reserve(rows);
        for (const auto& lp : study.lopa) {
            if (!lp) continue;
            auto& s = scenario_by_id_[lp->id];
            // Two scenarios with the same id leave a count of 2 and the later pointer. linked()
            // refuses a count other than 1, so it does not matter which pointer stayed.
            ++s.first;
            s.second = lp;
            ++claims_[lp->consequence_id];
        }
        // Rows that name no scenario are counted under the empty id as well; this does no harm
        // because linked() turns empty ids away before it looks at the counts.
        for (const auto& q : study::Consequences(study)) {
            ++consequence_ids_[q->id];
            ++lopa_ids_[q->lopa_id];
        }
    }

    // Gives the scenario only when both sides name each other and no one else does. For example,
    // if consequences Q1 and Q2 both name L1 and L1 names Q1, lopa_ids_ holds 2 for L1, so even Q1
    // gets null.
    Ptr<LopaScenario> linked(const Consequence& q) const {
        if (q.lopa_id.isEmpty() || q.id.isEmpty()) return nullptr;
        auto it = scenario_by_id_.constFind(q.lopa_id);
        if (it == scenario_by_id_.constEnd() || it->first != 1) return nullptr;
        const Ptr<LopaScenario>& lp = it->second;
        if (lp->consequence_id != q.id) return nullptr;
        if (consequence_ids_.value(q.id) != 1 || lopa_ids_.value(q.lopa_id) != 1 || claims_.value(q.id) != 1)
            return nullptr;
        return lp;
    }

private:
    QHash<QString, std::pair<int, Ptr<LopaScenario>>> scenario_by_id_;
    QHash<QString, int> claims_;            // consequence id -> scenarios naming it
    QHash<QString, int> consequence_ids_;   // consequence id -> consequences holding it
    QHash<QString, int> lopa_ids_;          // lopa id -> consequences naming it
};

// Starts from the standing gaps, puts missing row data in front and frequency gaps at the end.
// With both tag and fluid missing the text begins "fluid; equipment tag; release size / hole
// diameter", because fluid is prepended last.
QString data_gaps(const Consequence& q, const Ptr<LopaScenario>& lp, const lopa::LopaResult* res) {
    QStringList gaps = QRA_STANDING_GAPS;
    if (!q.lopa_link_problem.isEmpty()) gaps << q.lopa_link_problem;
    else if (!q.lopa_id.isEmpty() && !lp) gaps << LINK_NOT_CONFIRMED;
    if (q.equipment_tag.isEmpty()) gaps.prepend(QStringLiteral("equipment tag"));
    if (q.fluid.isEmpty()) gaps.prepend(QStringLiteral("fluid"));
    // A missing frequency and an upper bound exclude each other: the factor gaps are mentioned
    // only when there is a frequency for them to weaken.
    if (!res || !res->mitigated) gaps << QStringLiteral("frequency");
    else if (!res->factor_gaps.isEmpty()) gaps << UPPER_BOUND_GAP;
    return gaps.join(SEP);
}

// One CSV field, appended to `out`: quoted only when it holds a comma, a
// double quote, a carriage return or a line feed; inner double quotes doubled.
void put_csv_field(QString& out, const QString& s) {
    // For example, the text 2" line, north becomes "2"" line, north" with the outer quotes added,
    // while plain text goes out unchanged.
    if (s.contains(',') || s.contains('"') || s.contains('\r') || s.contains('\n')) {
        out += '"';
        for (const QChar ch : s) {
            if (ch == '"') out += '"';
            out += ch;
        }
        out += '"';
    } else {
        out += s;
    }
}

// A candidate's value as its CSV field shows it: text with the control
// characters and NUL bytes the workbook and the report leave out left out
// here too, before the formula guard sees the first character; numbers as
// the study writes them.
QString csv_text(const json& v) {
    if (v.is_null()) return {};
    if (v.is_string())
        return text::csv_safe(xlsx::xml_clean(QString::fromStdString(v.get_ref<const std::string&>())));
    if (v.is_number_integer()) return num::fmt_int(v.get<long long>());
    if (v.is_number_unsigned()) return QString::number(v.get<unsigned long long>());
    if (v.is_number_float()) return num::repr(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    // Arrays and objects have no field form. The exception leaves through qra_csv to export_qra,
    // which puts the references back.
    throw hzn::InvalidValue(QStringLiteral("A QRA value cannot be written as a CSV field."));
}

QString csv_record(const QStringList& fields) { return fields.join(',') + QStringLiteral("\r\n"); }

// Both files take the frequency text from here, so the CSV column and the JSON's extra text are
// formatted alike from the same number.
QString frequency_text(const json& candidate) {
    return tables::fmt_sci(opt_double(candidate.at("mitigated_frequency_per_yr")));
}

}  // namespace

// ======================================================================= candidates

json frequency_qualification(const LopaScenario* lp, const lopa::LopaResult* res) {
    if (!lp) res = nullptr;   // a result counts only together with its scenario
    // A result can exist without a frequency. It then gives no basis text, but its gaps, target
    // verdict and uncredited layers are still reported below.
    const bool calculated = res && res->mitigated.has_value();

    QString status = FREQ_NONE;
    if (calculated) status = res->factor_gaps.isEmpty() ? FREQ_COMPLETE : FREQ_BOUND;

    QString basis;
    if (calculated) {
        const QString times = QStringLiteral(" \u00d7 ");
        // Reads as a product, for example 0.1 × 0.5 × 1 × 0.01 = 0.0005 for IEF, enabling,
        // modifiers and IPL PFD. The right-hand side is printed from the result and not multiplied
        // again here.
        basis = lp->ref + QStringLiteral(": IEF ") + tables::fmt_sci(res->ief) + QStringLiteral(" /yr") + times +
                QStringLiteral("enabling ") + num::fmt_g(res->enabling, 3) + times + QStringLiteral("modifiers ") +
                num::fmt_g(res->modifiers, 3) + times + QStringLiteral("IPL PFD ") + num::fmt_g(res->ipl_product, 3) +
                QStringLiteral(" = ") + tables::fmt_sci(res->mitigated) + QStringLiteral(" /yr");
        basis += res->credited.isEmpty() ? QStringLiteral("; no IPL credited")
                                         : QStringLiteral("; credited: ") + res->credited.join(QStringLiteral(", "));
    }

    QString gaps, target, not_credited;
    if (res) {
        gaps = res->factor_gaps.join(SEP);
        target = lopa::verdict(res->meets, res->ratio, res->bound(), false, res->mitigated);
        if (!res->target_gaps.isEmpty()) target += QStringLiteral(": ") + res->target_gaps.join(SEP);
        not_credited = res->not_credited.join(SEP);
    }

    // The caller walks this object and appends its members as they come, so the order of these
    // assignments must stay that of the columns.
    json out = json::object();
    out["frequency_status"] = status;
    out["frequency_basis"] = basis;
    out["frequency_gaps"] = gaps;
    out["target_status"] = target;
    out["not_credited"] = not_credited;
    return out;
}

std::vector<json> qra_candidates(Study& study) {
    // Must come before the records are built, because each one copies its consequence's reference.
    const std::vector<study::Row> rows = study::assign_qra_refs(study);
    std::vector<json> out;
    if (rows.empty()) return out;
    const LinkIndex links(study);
    // A node's label once per node, not a search of the node list per row.
    QHash<const model::Node*, QString> node_labels;
    out.reserve(rows.size());
    for (const study::Row& row : rows) {
        waiting::tick();   // a large study: the progress dialog keeps painting
        const Consequence& q = *row.consequence;
        const Ptr<LopaScenario> lp = links.linked(q);
        std::optional<lopa::LopaResult> res;
        if (lp) res = lopa::evaluate(*lp, *study.risk_matrix);
        // Points into `res`, which lives for one turn of the loop; nothing put into the record may
        // keep this pointer.
        const lopa::LopaResult* r = res ? &*res : nullptr;

        json c = json::object();
        // Each key once, in the columns' order: put at the end without the
        // ordered map's search for an equal key.
        auto& members = c.get_ref<json::object_t&>();
        members.reserve(size_t(QRA_COLUMNS.size()));
        // Appending to the underlying container skips the map's own check, so putting a key twice
        // would leave it in the record twice.
        const auto put = [&members](const char* key, json value) {
            members.json::object_t::Container::emplace_back(key, std::move(value));
        };
        put("qra_ref", q.qra_scenario_ref);
        put("hzn_ref", row.number);
        auto label = node_labels.constFind(row.node.get());
        if (label == node_labels.constEnd())
            label = node_labels.insert(row.node.get(),
                                       text::strip(study::node_number(study, *row.node) + ' ' + row.node->name));
        put("node", *label);
        put("equipment_tag", q.equipment_tag);
        put("fluid", q.fluid);
        put("item", tables::item_label(*row.item));
        put("cause", row.cause->text);
        put("consequence", q.text);
        put("severity", opt_int(q.severity));
        put("likelihood", opt_int(q.likelihood));
        // Stays empty when the link is not confirmed, even if the row names a scenario; data_gaps
        // then tells the reader why.
        put("lopa_ref", lp ? lp->ref : QString());
        const std::optional<double> f = tables::tidy(r ? r->mitigated : std::nullopt);
        put("mitigated_frequency_per_yr", f ? json(*f) : json(nullptr));
        json qual = frequency_qualification(lp.get(), r);
        // Empties `qual` by moving its values out, so it must not be read after this loop.
        for (auto& [key, value] : qual.get_ref<json::object_t&>()) put(key.c_str(), std::move(value));
        QStringList sg;
        for (const auto& g : q.safeguards)
            if (g) sg << g->text;
        put("safeguards", sg.join(SEP));
        put("data_gaps", data_gaps(q, lp, r));
        out.push_back(std::move(c));
    }
    return out;
}

// ======================================================================= files

QString qra_csv(Study& study) {
    const std::vector<json> candidates = qra_candidates(study);
    QString out = csv_record(QRA_COLUMNS);
    // The columns' keys once; a candidate holds them in the columns' order,
    // so each is found at its own place (and searched for only if not).
    std::vector<std::string> keys;
    for (const QString& key : QRA_COLUMNS) keys.push_back(key.toStdString());
    static const std::string FREQUENCY = "mitigated_frequency_per_yr";
    for (const json& c : candidates) {
        waiting::tick();
        const auto& members = c.get_ref<const json::object_t&>();
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i) out += ',';
            // The record holds the frequency as a number, which csv_text would write with repr;
            // the file shows the scientific text instead.
            if (keys[i] == FREQUENCY) {
                put_csv_field(out, csv_text(json(frequency_text(c))));
                continue;
            }
            // If the key at this place is another one, the value is searched by name, and at()
            // throws when it is missing. A wrong record therefore stops the export and cannot
            // shift values into neighbouring columns.
            const bool in_place = i < members.size() && (members.begin() + std::ptrdiff_t(i))->first == keys[i];
            put_csv_field(out, csv_text(in_place ? (members.begin() + std::ptrdiff_t(i))->second : c.at(keys[i])));
        }
        out += QStringLiteral("\r\n");
    }
    return out;
}

QString qra_json(Study& study) {
    const std::vector<json> candidates = qra_candidates(study);
    json scenarios = json::array();
    for (const json& c : candidates) {
        waiting::tick();
        // A copy, because the candidates are const. The added key is new to the record, so it
        // lands after the columns' keys.
        json s = c;
        s["mitigated_frequency_text"] = frequency_text(c);
        scenarios.push_back(std::move(s));
    }
    json doc = json::object();
    doc["source"] = "hzn";
    doc["study"] = study.info->title;
    doc["study_id"] = study.id;
    doc["record"] = store::study_hash(study);
    doc["scenarios"] = std::move(scenarios);
    jsonio::WriteOptions opts;
    opts.indent = 2;
    opts.ensure_ascii = true;
    opts.item_separator = ",";
    opts.key_separator = ": ";
    return QString::fromStdString(jsonio::dumps(doc, opts));
}

// ======================================================================= host entry

QraExport export_qra(Study& study, const QString& kind) {
    // An unknown kind throws before anything in the study has been touched, so there is nothing to
    // put back on that path.
    QString (*writer)(Study&) = nullptr;
    if (kind == QLatin1String("qra_csv")) writer = &qra_csv;
    else if (kind == QLatin1String("qra_json")) writer = &qra_json;
    else throw hzn::InvalidValue(QStringLiteral("Unknown QRA hand-off kind: ") + kind);

    // What the hand-off may change: every consequence's reference and the counter.
    std::vector<std::pair<Ptr<Consequence>, QString>> refs;
    for (const auto& q : study::Consequences(study)) refs.emplace_back(q, q->qra_scenario_ref);
    const bool has_counter = bool(study.counters);
    const int counter = has_counter ? study.counters->scn : 0;

    QraExport result;
    try {
        result.text = writer(study);
    } catch (...) {
        for (auto& [q, ref] : refs) q->qra_scenario_ref = ref;
        if (has_counter && study.counters) study.counters->scn = counter;
        throw;
    }
    // Found by comparing with the values noted before, so a second export of a study whose rows
    // all have references reports no change.
    if (has_counter && study.counters && study.counters->scn != counter) result.changed = true;
    for (const auto& [q, ref] : refs)
        if (q->qra_scenario_ref != ref) result.changed = true;
    return result;
}

QByteArray qra_file_bytes(const QString& kind, const QString& text) {
    Q_UNUSED(kind);
    return text.toUtf8();
}

}  // namespace hzn::exports
