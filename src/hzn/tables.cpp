/*
 * Turns the records of a study into rows of display text. The attendance, recommendation and LOPA
 * tables become JSON objects keyed by column heading, while the worksheet becomes parallel lists
 * per row, indexed by column. Each worksheet row also carries its context, which merge_spans needs
 * afterwards to find the cells that belong together. Null records are passed over, and missing
 * values mostly end up as empty text. The number helpers give frequencies one look across the
 * tables.
 */
#include "hzn/tables.h"

#include "core/numbers.h"
#include "core/text.h"
#include "core/waiting.h"
#include "hzn/lopa.h"
#include "hzn/risk.h"

#include <QHash>
#include <QSet>
#include <cmath>

namespace hzn::tables {

using model::ColumnDef;
using model::List;
using model::Ptr;
using model::RiskLevel;
using model::Study;

// Each heading is also the key under which recommendation_rows stores its value, so a change here
// must be made there as well.
const QStringList ACTION_COLUMNS = {"Rec. No.",       "Recommendation", "Scenario references", "Raised at",
                                    "Mitigated risk", "Residual risk",  "Responsible",         "Due",
                                    "Status",         "Stage",          "Response",            "Close-out evidence",
                                    "Verified",       "Verification"};

// These are the keys that lopa_rows writes; both places must change together.
const QStringList LOPA_COLUMNS = {"Ref",           "Scenario",    "Severity",  "IEF /yr", "IPLs credited",
                                  "Mitigated /yr", "Target /yr", "Gap (RRF)", "Result"};

namespace {

// Fills for the two verification states that have a colour; recommendation_rows leaves "_ver"
// empty for the others.
const QString VERIFIED_FILL = QStringLiteral("#c6efce");
const QString FAILED_FILL = QStringLiteral("#ffc7ce");

std::string k(const QString& s) { return s.toStdString(); }

// A layout as stored, or the default for a key the study does not hold yet
// (read without storing it).
List<ColumnDef> layout_view(const Study& study, const QString& method) {
    auto it = study.config->layouts.find(method);
    if (it != study.config->layouts.end()) return it->second;
    return columns::default_layout(method);
}

// The residual ranking set of a method: the last custom risk column of the
// layout whose two source columns are both in the layout.
std::optional<std::pair<QString, QString>> residual_set(const Study& study, const QString& method) {
    const auto lay = layout_view(study, method);
    auto has = [&](const QString& key) {
        for (const auto& c : lay)
            if (c && c->key == key) return true;
        return false;
    };
    for (auto it = lay.rbegin(); it != lay.rend(); ++it) {
        const auto& c = *it;
        if (!c || c->builtin || c->type != "risk" || c->source.size() != 2) continue;
        // The order of the pair matters: recommendation_rows uses the first key as the severity
        // and the second as the likelihood.
        if (has(c->source[0]) && has(c->source[1])) return std::make_pair(c->source[0], c->source[1]);
    }
    return std::nullopt;
}

// Custom values are free-form JSON, so a rank may be stored as an integer, a fraction or a text.
// Fractions are cut towards zero, 3.7 giving 3. A missing key, a boolean, null or text that does
// not parse gives none.
std::optional<int> stored_rank(const json& custom, const QString& key) {
    if (!custom.is_object()) return std::nullopt;
    auto it = custom.find(k(key));
    if (it == custom.end()) return std::nullopt;
    const json& v = *it;
    if (v.is_number_integer()) return int(v.get<long long>());
    if (v.is_number_float() && std::isfinite(v.get<double>())) return int(std::trunc(v.get<double>()));
    if (v.is_string()) {
        auto p = num::parse_int(QString::fromStdString(v.get<std::string>()));
        if (p) return int(*p);
    }
    return std::nullopt;
}

// An empty result means no fill. A colour that is not a valid hex text is dropped here, so callers
// can pass the result on unchecked.
QString colour_of(const Ptr<RiskLevel>& lv) {
    return lv && text::is_hex_colour(lv->color) ? lv->color : QString();
}

// Prefers the label and falls back to the code; the risk cells of worksheet_table do the reverse
// and show the code first.
QString level_text(const Ptr<RiskLevel>& lv) {
    if (!lv) return {};
    return lv->label.isEmpty() ? lv->code : lv->label;
}

QString sig3(double v) { return num::fmt_g(v, 3); }

}  // namespace

// ---------------------------------------------------------------- labels

QString item_label(const model::Item& item) {
    // Squashed before the test, so a wording that squash reduces to nothing falls through to the
    // guide word.
    QString t = text::squash(item.text);
    if (!t.isEmpty()) return t;
    if (item.method == "hazop") return text::squash(item.guideword + " " + item.parameter);
    if (item.method == "hazid") return text::squash(item.guideword);
    return {};
}

QString safeguard_text(const model::Safeguard& sg) { return columns::safeguard_line(sg); }

namespace {

QString label_of_session(const model::Session& s) {
    QString out = "Session " + QString::number(s.number);
    if (!s.date.isEmpty()) out += " · " + s.date;
    return out;
}

// session_label for the records of one table: the sessions by id (the first
// of an id), looked up once.
class SessionLabels {
public:
    explicit SessionLabels(const Study& study) {
        // Keeping the first session of a repeated id matches session_label, which returns at the
        // first match. Both must give the same text for the same id.
        for (const auto& s : study.sessions)
            if (s && !labels_.contains(s->id)) labels_.insert(s->id, label_of_session(*s));
    }
    QString operator()(const QString& session_id) const {
        if (session_id.isEmpty()) return {};
        return labels_.value(session_id, QStringLiteral("Session (removed)"));
    }

private:
    QHash<QString, QString> labels_;
};

}  // namespace

QString session_label(const Study& study, const QString& session_id) {
    if (session_id.isEmpty()) return {};
    for (const auto& s : study.sessions)
        if (s && s->id == session_id) return label_of_session(*s);
    return QStringLiteral("Session (removed)");
}

// ---------------------------------------------------------------- numbers

QString fmt_freq(std::optional<double> value) {
    if (!value) return {};
    const double v = *value;
    if (!std::isfinite(v)) return num::repr(v);
    if (v == 0) return QStringLiteral("0");
    // The range is chosen by size, so negative values are written in the same way as positive
    // ones.
    const double a = std::fabs(v);
    // Three significant digits also apply to large values here, so 1234 comes out as 1.23e+03.
    if (a >= 0.001 && a < 10000) return sig3(v);
    // Scientific with up to three significant digits: 1e-04, 2.5e-05.
    QString e = num::fmt_e(v, 2);
    // Only the part before the "e" is trimmed, since zeros in an exponent such as e-10 carry
    // value. For 0.00025 the text 2.50e-04 becomes 2.5e-04; for 0.0001 the mantissa 1.00 loses its
    // zeros and then the bare point, giving 1e-04.
    const int at = e.indexOf('e');
    QString mant = e.left(at);
    if (mant.contains('.')) {
        while (mant.endsWith('0')) mant.chop(1);
        if (mant.endsWith('.')) mant.chop(1);
    }
    return mant + e.mid(at);
}

QString fmt_sci(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return QStringLiteral("n/a");
    return num::fmt_e(*value, 2);
}

// Rounds by way of the text, so the stored number is the one fmt_sci shows: 0.000123456 becomes
// "1.23e-04" and then 0.000123. Zero is returned directly, which also turns a negative zero into a
// plain one.
std::optional<double> tidy(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    if (*value == 0) return 0.0;
    return num::parse_double(num::fmt_e(*value, 2));
}

// ---------------------------------------------------------------- tables

std::vector<json> attendance_rows(const Study& study) {
    std::vector<json> out;
    if (study.team.empty() || study.sessions.empty()) return out;
    QStringList heads;
    for (const auto& s : study.sessions) {
        if (!s) continue;
        QString h = "S" + QString::number(s->number);
        if (!s->date.isEmpty()) h += " " + s->date;
        QString u = h;
        // The headings become JSON keys, so two equal ones would overwrite each other's marks. A
        // second "S1 2024-05-02" becomes "S1 2024-05-02 (2)", and a third gets "(3)".
        for (int n = 2; heads.contains(u) || u == "Name" || u == "Role"; ++n) u = h + " (" + QString::number(n) + ")";
        heads << u;
    }
    for (const auto& m : study.team) {
        if (!m) continue;
        json r = json::object();
        r["Name"] = k(m->name);
        r["Role"] = k(m->role);
        // Counts only the sessions that are not null, just as the loop that built heads did. Both
        // loops must skip the same sessions, or marks would land under the wrong heading.
        int i = 0;
        for (const auto& s : study.sessions) {
            if (!s) continue;
            r[k(heads[i++])] = s->attendee_ids.contains(m->id) ? "✓" : "";
        }
        out.push_back(std::move(r));
    }
    return out;
}

QStringList methods_present(const Study& study) {
    QStringList out;
    // The outer loop runs over the methods, so the result follows the sheet order and not the
    // order in which items occur. One item is enough, even if it has no causes yet.
    for (const QString& m : columns::WORKSHEET_METHODS) {
        bool found = false;
        for (const auto& node : study.nodes) {
            if (!node) continue;
            for (const auto& item : node->items)
                if (item && item->method == m) { found = true; break; }
            if (found) break;
        }
        if (found) out << m;
    }
    return out;
}

// Works in two passes: it first indexes worksheet rows and LOPA scenarios by recommendation id,
// then builds one record per recommendation from that index. The study is thus not searched again
// for each recommendation.
std::vector<json> recommendation_rows(const Study& study) {
    const auto& mx = *study.risk_matrix;
    struct RowRef {
        QString method;
        columns::Ctx ctx;
    };
    std::vector<RowRef> all;
    std::map<QString, std::optional<std::pair<QString, QString>>> residual;
    for (const QString& m : columns::WORKSHEET_METHODS) {
        residual[m] = residual_set(study, m);
        // Contexts without a consequence are dropped here because the code below dereferences it
        // without a test.
        for (auto& c : columns::contexts(study, m))
            if (c.consequence) all.push_back({m, c});
    }

    // Rows and LOPA scenarios by the recommendation ids they raise, in worksheet order.
    QHash<QString, std::vector<const RowRef*>> rows_of;
    // rows_of keeps pointers into all, so all must be complete before this loop; adding to it
    // later could move its elements and leave the pointers dangling.
    for (const auto& r : all) {
        QSet<QString> seen;
        // An id listed twice in one consequence still gives that row only once among the
        // references.
        for (const QString& id : r.ctx.consequence->recommendation_ids)
            if (!seen.contains(id)) {
                seen.insert(id);
                rows_of[id].push_back(&r);
            }
    }
    QHash<QString, QStringList> lopa_of;
    for (const auto& lp : study.lopa) {
        if (!lp) continue;
        QSet<QString> seen;
        for (const QString& id : lp->recommendation_ids)
            if (!seen.contains(id)) {
                seen.insert(id);
                lopa_of[id] << lp->ref;
            }
    }

    const SessionLabels session_of(study);
    std::vector<json> out;
    for (const auto& rec : study.recommendations) {
        if (!rec) continue;
        QStringList refs;
        std::vector<Ptr<RiskLevel>> mit, res;
        for (const RowRef* rp : rows_of.value(rec->id)) {
            const auto& r = *rp;
            const auto& q = *r.ctx.consequence;
            refs << model::label_of(model::METHOD_LABEL, r.method, r.method) + " " + r.ctx.number;
            mit.push_back(risk::level_for(mx, q.severity_m, q.likelihood_m));
            // Methods without a residual set add nothing to res, so the residual risk of a
            // recommendation rests only on rows whose layout has one.
            if (const auto& set = residual[r.method])
                res.push_back(risk::level_for(mx, stored_rank(q.custom, set->first), stored_rank(q.custom, set->second)));
        }
        // LOPA references follow the worksheet ones and bring no risk level, so both risk cells
        // depend on worksheet rows alone.
        refs << lopa_of.value(rec->id);
        // Several rows may raise one recommendation, and risk::worst brings their levels down to
        // the single one shown. A null level gives empty text and no fill.
        const auto lv_mit = risk::worst(mit, mx);
        const auto lv_res = risk::worst(res, mx);

        QString ver_label = model::label_of(model::VERIFICATION_LABEL, rec->verification, rec->verification);
        QString verified = ver_label;
        // The date is added only to a state that is set. "Verified" thus carries state and date,
        // while "Verification" keeps the bare label.
        if (!rec->verification.isEmpty() && !rec->verified_on.isEmpty()) verified += " " + rec->verified_on;
        QString ver_fill;
        if (rec->verification == "Verified") ver_fill = VERIFIED_FILL;
        else if (rec->verification == "Failed") ver_fill = FAILED_FILL;

        json row = json::object();
        row["Rec. No."] = k(rec->ref);
        row["Recommendation"] = k(rec->text);
        row["Scenario references"] = k(refs.join("; "));
        row["Raised at"] = k(session_of(rec->session_id));
        row["Mitigated risk"] = k(level_text(lv_mit));
        row["Residual risk"] = k(level_text(lv_res));
        row["Responsible"] = k(rec->responsible);
        // A revised date replaces the original one in the table.
        row["Due"] = k(rec->revised_due_date.isEmpty() ? rec->due_date : rec->revised_due_date);
        row["Status"] = k(rec->status);
        row["Stage"] = k(rec->stage.isEmpty() ? QStringLiteral("Not issued") : rec->stage);
        row["Response"] = k(rec->response);
        row["Close-out evidence"] = k(rec->closeout_evidence);
        row["Verified"] = k(verified);
        row["Verification"] = k(ver_label);
        // The underscore keys are not in ACTION_COLUMNS, so code that walks the headings does not
        // show them as columns.
        row["_mit"] = k(colour_of(lv_mit));
        row["_res"] = k(colour_of(lv_res));
        row["_ver"] = k(ver_fill);
        out.push_back(std::move(row));
    }
    return out;
}

// Settles per column how it is read and then fills the rows cell by cell. Within a row, entry j of
// each filled list belongs to column j, so each case below must add exactly one raw value, and one
// fill when all parts are wanted.
WorksheetTable worksheet_table(Study& study, const QString& method, TableParts parts) {
    const bool all = parts == TableParts::All;
    WorksheetTable t;
    t.columns = columns::visible(study, method);
    // How each column is read, decided once for all rows.
    enum class Read { Cell, Typed, Risk };
    std::vector<Read> reads;
    std::vector<char> fills;   // whether columns::color can give the column a fill
    reads.reserve(t.columns.size());
    fills.reserve(t.columns.size());
    for (const auto& col : t.columns) {
        // Only risk columns have a fill, and a column is one only by its type
        // or as the built-in "risk" / "risk_m".
        fills.push_back(col->type == QLatin1String("risk"));
        if (col->type == QLatin1String("severity") || col->type == QLatin1String("likelihood") ||
            col->type == QLatin1String("number"))
            reads.push_back(Read::Typed);
        else if ((col->builtin && (col->key == QLatin1String("risk") || col->key == QLatin1String("risk_m"))) ||
                 (!col->builtin && col->type == QLatin1String("risk")))
            // The built-in risk columns and the study's own: text and fill both
            // come from the one level of the row, looked up once (as
            // columns::text and columns::color give them).
            reads.push_back(Read::Risk);
        else
            reads.push_back(Read::Cell);
    }
    std::vector<columns::CellText> texts;
    texts.reserve(t.columns.size());
    for (const auto& col : t.columns) texts.emplace_back(*col);
    // The registers by id, for this table only.
    const columns::Refs refs(study);
    std::vector<columns::Ctx> ctxs = columns::contexts(study, method);
    t.rows.reserve(ctxs.size());
    const qsizetype n = qsizetype(t.columns.size());
    for (auto& ctx : ctxs) {
        waiting::tick();   // a large worksheet: the progress dialog keeps painting
        WorksheetRow row;
        // The context is moved, not copied, so the cells below must read row.ctx; ctx is no longer
        // usable.
        row.ctx = std::move(ctx);
        row.text.reserve(n);
        row.raw.reserve(size_t(n));
        if (all) row.color.reserve(n);
        for (size_t j = 0; j < t.columns.size(); ++j) {
            const ColumnDef& col = *t.columns[j];
            QString txt, fill;
            switch (reads[j]) {
            case Read::Risk: {
                const Ptr<RiskLevel> lv = columns::risk_level(study, col, row.ctx);
                if (lv) {
                    txt = lv->code.isEmpty() ? lv->label : lv->code;
                    if (all && text::is_hex_colour(lv->color)) fill = lv->color;
                }
                if (all) row.raw.push_back(k(txt));
                else row.raw.emplace_back(nullptr);
                break;
            }
            case Read::Typed:
                if (all) txt = texts[j](study, row.ctx, &refs);
                row.raw.push_back(columns::edit_value(study, col, row.ctx));
                if (all && fills[j]) fill = columns::color(study, col, row.ctx).value_or(QString());
                break;
            case Read::Cell:
                txt = texts[j](study, row.ctx, &refs);
                if (all) row.raw.push_back(k(txt));
                else row.raw.emplace_back(nullptr);
                // A fill is looked up here only for a built-in column of type risk whose key is
                // neither "risk" nor "risk_m"; the other risk columns took the Risk case.
                if (all && fills[j]) fill = columns::color(study, col, row.ctx).value_or(QString());
                break;
            }
            // Moved only now, because the raw value above may have been made from txt.
            row.text << std::move(txt);
            if (all) row.color << std::move(fill);
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

std::vector<MergeSpan> merge_spans(const List<ColumnDef>& cols, const std::vector<WorksheetRow>& rows) {
    std::vector<MergeSpan> out;
    for (int j = 0; j < int(cols.size()); ++j) {
        // A null column is skipped but still counted in j, so MergeSpan::column stays an index
        // into the list passed in.
        if (!cols[j]) continue;
        const QString level = columns::cell_level(*cols[j]);
        const bool by_item = level == QLatin1String("item");
        if (!by_item && level != QLatin1String("cause")) continue;
        // Compares addresses and not wording, so two neighbouring items with the same text stay
        // separate cells.
        auto owner = [&](int i) -> const void* {
            const auto& c = rows[i].ctx;
            return by_item ? static_cast<const void*>(c.item.get()) : static_cast<const void*>(c.cause.get());
        };
        int i = 0;
        const int n = int(rows.size());
        while (i < n) {
            const void* o = owner(i);
            int e = i + 1;
            // Rows without an owner are passed one at a time; otherwise neighbouring rows with no
            // cause would compare equal and be merged. Owners A, A, A, B, none, none give one span
            // of three rows starting at row 0.
            if (o)
                while (e < n && owner(e) == o) ++e;
            if (o && e - i > 1) out.push_back({i, j, e - i});
            i = e;
        }
    }
    return out;
}

std::vector<json> lopa_rows(const Study& study) {
    std::vector<json> out;
    const auto& mx = *study.risk_matrix;
    for (const auto& lp : study.lopa) {
        if (!lp) continue;
        // Evaluated anew on each call, so the figures follow the scenario and the matrix as they
        // are now.
        const lopa::LopaResult res = lopa::evaluate(*lp, mx);
        QString scenario = lp->description;
        // The first of description, consequence text and group that is not blank names the
        // scenario; if the first two are blank, the group is taken even when it is blank too.
        if (text::is_blank(scenario)) scenario = lp->consequence_text;
        if (text::is_blank(scenario)) scenario = lp->group;
        QString sev;
        if (lp->severity) {
            sev = QString::number(*lp->severity);
            // The rank is shown even when the matrix has no such severity or gives it no label;
            // only the part after the dash is then missing.
            if (auto s = risk::severity(mx, lp->severity); s && !s->label.isEmpty()) sev += " – " + s->label;
        }
        json row = json::object();
        row["Ref"] = k(lp->ref);
        row["Scenario"] = k(scenario);
        row["Severity"] = k(sev);
        row["IEF /yr"] = k(fmt_freq(lp->ief_per_yr));
        row["IPLs credited"] = k(res.credited.join("; "));
        row["Mitigated /yr"] = k(fmt_freq(res.mitigated));
        row["Target /yr"] = k(fmt_freq(res.target));
        // Without a ratio the cell stays empty, so it cannot be mistaken for a gap of zero.
        row["Gap (RRF)"] = k(res.ratio ? sig3(*res.ratio) : QString());
        row["Result"] = k(lopa::verdict(res.meets, res.ratio, res.bound()));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace hzn::tables
