// Study quality checks: gaps, checks and notes of the QA and gap register.
#include "hzn/qa.h"

#include "core/json_text.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/lopa.h"
#include "hzn/safeguards.h"
#include "hzn/study.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <optional>

namespace hzn::qa {

// The kinds are compared as text in kind_order() and serve as the keys of summary().
const QString GAP = QStringLiteral("GAP");
const QString CHECK = QStringLiteral("CHECK");
const QString NOTE = QStringLiteral("NOTE");

const QString AREA_WORKSHEET = QStringLiteral("Worksheet");
const QString AREA_LOPA = QStringLiteral("LOPA");
const QString AREA_SAFEGUARDS = QStringLiteral("Safeguard register");
const QString AREA_RECOMMENDATIONS = QStringLiteral("Recommendations");
const QString AREA_MATRIX = QStringLiteral("Risk matrix");

namespace {

using model::Study;

QString sentence(const QString& s) {
    const QString t = text::strip(s);
    // Text that already ends in a full stop, question mark or exclamation mark is left alone, and
    // empty text stays empty instead of becoming a lone full stop.
    if (t.isEmpty() || t.endsWith('.') || t.endsWith('?') || t.endsWith('!')) return t;
    return t + '.';
}

int kind_order(const QString& kind) {
    if (kind == GAP) return 0;
    if (kind == CHECK) return 1;
    if (kind == NOTE) return 2;
    // A kind not listed here sorts after the notes.
    return 3;
}

// ---------------------------------------------------------------- risk matrix and rankings

void matrix_gaps(const Study& study, std::vector<Finding>& out) {
    const auto& m = study.risk_matrix;
    // The two axes are tested apart, so a study with no matrix at all gets both findings.
    if (!m || m->severities.empty())
        out.push_back({GAP, AREA_MATRIX, QString(),
                       QStringLiteral("The risk matrix has no severity levels: the worksheet rows cannot be ranked."),
                       QString()});
    if (!m || m->likelihoods.empty())
        out.push_back({GAP, AREA_MATRIX, QString(),
                       QStringLiteral("The risk matrix has no likelihood levels: the worksheet rows cannot be ranked."),
                       QString()});
}

// One ranking column the check reads: a built-in field of the consequence or a
// value the study's own column keeps in a record's custom map.
struct RankColumn {
    // The name under which a record's custom map stores the value.
    QString key;
    QString label;
    // True for a severity column, false for likelihood; it picks the set of ranks the value is
    // compared with.
    bool severity = true;
    QString level;   // "item", "cause" or "consequence"
};

QString custom_label(const model::ColumnDef& c) {
    // A blank label falls back to the key. A label "Severity" with the band "After" gives
    // "Severity (After)".
    const QString label = text::strip(c.label).isEmpty() ? c.key : text::strip(c.label);
    const QString band = c.band ? text::strip(*c.band) : QString();
    return band.isEmpty() ? label : label + " (" + band + ")";
}

std::vector<RankColumn> custom_rank_columns(const Study& study, const QString& method) {
    std::vector<RankColumn> cols;
    if (!study.config) return cols;
    auto it = study.config->layouts.find(method);
    if (it == study.config->layouts.end()) return cols;
    for (const auto& c : it->second) {
        // Built-in columns are left out because RankCheck::builtin reads those ranks from the
        // consequence's own fields.
        if (!c || c->builtin || c->key.isEmpty()) continue;
        if (c->type != QLatin1String("severity") && c->type != QLatin1String("likelihood")) continue;
        // Any level other than item or cause is treated as consequence, so a column with an
        // unknown level is still checked.
        const QString level = (c->level == QLatin1String("item") || c->level == QLatin1String("cause"))
                                  ? c->level
                                  : QStringLiteral("consequence");
        cols.push_back({c->key, custom_label(*c), c->type == QLatin1String("severity"), level});
    }
    return cols;
}

// The rank a loosely typed ranking value holds; `blank` when it holds none.
std::optional<long long> rank_of(const json& v, bool& blank) {
    // The caller has to tell two empty results apart: blank means nothing was ranked and is no
    // finding, while no rank without blank means a value that is not a whole number, which is
    // flagged.
    blank = false;
    if (v.is_null()) { blank = true; return std::nullopt; }
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 3.0 gives rank 3, while 2.5 gives none. The limit of 1e15 keeps the value where a double
        // holds whole numbers exactly and the cast cannot overflow.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e15) return (long long)d;
        return std::nullopt;
    }
    if (v.is_string()) {
        const QString s = text::strip(QString::fromStdString(v.get<std::string>()));
        if (s.isEmpty()) { blank = true; return std::nullopt; }
        return num::parse_int(s);
    }
    // Booleans, lists and objects end here: present but not a rank.
    return std::nullopt;
}

QString value_text(const json& v) { return text::strip(jsonio::value_text(v, {.general = true})); }

// Holds the ranks the matrix has on each axis and adds a finding for each value outside them. It
// keeps a reference to the caller's list, which must outlive it.
struct RankCheck {
    QSet<long long> sev, lik;
    // False while an axis has no levels; without this, each value on that axis would be flagged
    // against an empty set.
    bool check_sev = false, check_lik = false;
    std::vector<Finding>& out;

    void flag(const QString& area, const QString& ref, const QString& id, const QString& what, const QString& value) {
        out.push_back({CHECK, area, ref,
                       what + " is ranked " + value +
                           ", a rank the risk matrix no longer has: re-rank it.",
                       id});
    }

    void builtin(const QString& area, const QString& ref, const QString& id, const QString& what, bool severity,
                 const std::optional<int>& v) {
        if (!v) return;
        // Each axis is judged by its own flag and set: with severities 1 to 5, a severity of 6
        // goes on to flag() and a 5 returns here.
        if (severity ? (!check_sev || sev.contains(*v)) : (!check_lik || lik.contains(*v))) return;
        flag(area, ref, id, what, QString::number(*v));
    }

    void custom(const QString& area, const QString& ref, const QString& id, const RankColumn& col, const json& map) {
        if (!map.is_object()) return;
        auto it = map.find(col.key.toStdString());
        if (it == map.end()) return;
        // Tested before the value is read, so an axis without levels also passes values that are
        // not ranks.
        if (col.severity ? !check_sev : !check_lik) return;
        bool blank = false;
        const auto r = rank_of(*it, blank);
        if (blank) return;
        // A value such as "high" yields no rank, fails this test and is flagged with its own text,
        // like a number outside the matrix.
        if (r && (col.severity ? sev : lik).contains(*r)) return;
        flag(area, ref, id, col.label, value_text(*it));
    }
};

void ranking_checks(const Study& study, std::vector<Finding>& out) {
    // Both sets start empty and both flags false; the findings go straight into the caller's list.
    RankCheck rc{{}, {}, false, false, out};
    if (const auto& m = study.risk_matrix) {
        for (const auto& s : m->severities)
            if (s) rc.sev.insert(s->rank);
        for (const auto& l : m->likelihoods)
            if (l) rc.lik.insert(l->rank);
    }
    // An axis without levels is reported once, as a gap of the matrix.
    rc.check_sev = !rc.sev.isEmpty();
    rc.check_lik = !rc.lik.isEmpty();
    // With no ranks on either axis there is nothing to compare, so the worksheet is not walked.
    if (!rc.check_sev && !rc.check_lik) return;

    // The columns depend on the method alone, so they are looked up once per method and reused for
    // its other items.
    std::map<QString, std::vector<RankColumn>> custom_by_method;
    for (std::size_t n = 0; n < study.nodes.size(); ++n) {
        const auto& node = study.nodes[n];
        if (!node) continue;
        // A node without a number is named by its position. Positions below count empty entries
        // too, so a skipped entry does not shift the references after it: the third cause of item
        // 1 in node 2 is "2.1.3".
        const QString nn = node->number.isEmpty() ? QString::number(n + 1) : node->number;
        for (std::size_t i = 0; i < node->items.size(); ++i) {
            const auto& item = node->items[i];
            if (!item) continue;
            auto cm = custom_by_method.find(item->method);
            if (cm == custom_by_method.end())
                cm = custom_by_method.emplace(item->method, custom_rank_columns(study, item->method)).first;
            const auto& cols = cm->second;
            const QString area =
                model::label_of(model::METHOD_LABEL, item->method, item->method) + QStringLiteral(" worksheet");
            const QString in = nn + '.' + QString::number(i + 1);
            for (const auto& c : cols)
                if (c.level == QLatin1String("item")) rc.custom(area, in, item->id, c, item->custom);
            for (std::size_t j = 0; j < item->causes.size(); ++j) {
                const auto& cause = item->causes[j];
                if (!cause) continue;
                const QString cn = in + '.' + QString::number(j + 1);
                for (const auto& c : cols)
                    if (c.level == QLatin1String("cause")) rc.custom(area, cn, cause->id, c, cause->custom);
                for (std::size_t k = 0; k < cause->consequences.size(); ++k) {
                    const auto& q = cause->consequences[k];
                    if (!q) continue;
                    const QString ref = cn + '.' + study::_letter((long long)k);
                    // The four built-in ranks are two pairs, before and with safeguards; the true
                    // or false argument selects the severity or the likelihood axis.
                    rc.builtin(area, ref, q->id, QStringLiteral("Severity (before safeguards)"), true, q->severity);
                    rc.builtin(area, ref, q->id, QStringLiteral("Likelihood (before safeguards)"), false,
                               q->likelihood);
                    rc.builtin(area, ref, q->id, QStringLiteral("Severity (with safeguards)"), true, q->severity_m);
                    rc.builtin(area, ref, q->id, QStringLiteral("Likelihood (with safeguards)"), false,
                               q->likelihood_m);
                    for (const auto& c : cols)
                        if (c.level == QLatin1String("consequence")) rc.custom(area, ref, q->id, c, q->custom);
                }
            }
        }
    }
}

// ---------------------------------------------------------------- LOPA

void lopa_checks(const Study& study, std::vector<Finding>& out) {
    // An empty matrix stands in when the study has none, so the LOPA sheets are still evaluated.
    // It is static so that the reference below stays valid.
    static const model::RiskMatrix no_matrix;
    const model::RiskMatrix& matrix = study.risk_matrix ? *study.risk_matrix : no_matrix;
    for (const auto& lp : study.lopa) {
        if (!lp) continue;
        const lopa::LopaResult r = lopa::evaluate(*lp, matrix);
        for (const QString& gap : r.missing)
            out.push_back({GAP, AREA_LOPA, lp->ref, sentence("Data gap: " + gap), lp->id});
        // PFDs that the worksheet did not state are left blank by the hand-off.
        for (const auto& ipl : lp->ipls) {
            // Frequency data is covered by r.missing above; this adds one gap for each protection
            // layer whose PFD fails valid_prob.
            if (!ipl || lopa::valid_prob(ipl->pfd)) continue;
            const QString name = text::strip(ipl->text).isEmpty() ? QStringLiteral("(unnamed IPL)") : ipl->text;
            out.push_back({GAP, AREA_LOPA, lp->ref,
                           "Data gap: IPL '" + name + "' has no PFD in (0, 1], so it is not credited.", lp->id});
        }
        if (!text::strip(lp->lopa_link_problem).isEmpty())
            out.push_back({CHECK, AREA_LOPA, lp->ref, sentence(lp->lopa_link_problem), lp->id});
        // r.meets must hold a value and that value must be false: a result that could not be
        // decided gives no finding here. The other three are tested because the message reads
        // them.
        if (r.meets && !*r.meets && r.ratio && r.mitigated && r.target) {
            QString m = "Target not met: the mitigated frequency " + num::fmt_e(*r.mitigated, 2) + " /yr";
            if (r.bound()) m += QStringLiteral(" (an upper bound: data gaps)");
            // Ratios from 100 up are shown as whole numbers, so 250.4 becomes 250; smaller ones go
            // to fmt_g with a precision of 3.
            const QString times = *r.ratio >= 100 ? num::fmt_int((long long)std::llround(*r.ratio))
                                                  : num::fmt_g(*r.ratio, 3);
            m += " is " + times + " times the target " + num::fmt_e(*r.target, 2) + " /yr (" +
                 r.target_source + "); risk reduction still needed: " + lopa::sil_for_rrf(*r.ratio);
            out.push_back({CHECK, AREA_LOPA, lp->ref, sentence(m), lp->id});
        }
        for (const QString& w : r.warnings) out.push_back({NOTE, AREA_LOPA, lp->ref, sentence(w), lp->id});
    }
}

// ---------------------------------------------------------------- verification records

void verification_checks(const Study& study, std::vector<Finding>& out) {
    for (const auto& e : study.safeguards) {
        if (!e) continue;
        for (const QString& p : safeguards::verification_problems(*e))
            out.push_back({CHECK, AREA_SAFEGUARDS, e->ref, sentence("Verification record: " + p), QString()});
    }
    for (const auto& rec : study.recommendations) {
        if (!rec) continue;
        for (const QString& p : safeguards::verification_problems(*rec))
            out.push_back({CHECK, AREA_RECOMMENDATIONS, rec->ref, sentence("Verification record: " + p), rec->id});
    }
}

// ---------------------------------------------------------------- actions

// An action no longer open (closed, rejected or superseded) needs no owner.
bool settled(const model::Recommendation& rec) {
    static const QStringList done = {QStringLiteral("Closed"), QStringLiteral("Rejected"),
                                     QStringLiteral("Superseded")};
    // Either field is enough: a stage of "Closed" settles the action even when the status says
    // something else. The match is exact, so other spellings count as open.
    return done.contains(rec.status) || rec.stage == QLatin1String("Closed");
}

void action_gaps(const Study& study, std::vector<Finding>& out) {
    for (const auto& rec : study.recommendations) {
        // The null test has to come first, as the other two read the record.
        if (!rec || settled(*rec) || !text::is_blank(rec->responsible)) continue;
        out.push_back({GAP, AREA_RECOMMENDATIONS, rec->ref,
                       QStringLiteral("No owner is named for this action: say who is responsible."), rec->id});
    }
}

}  // namespace

std::vector<Finding> run(const model::Study& study) {
    std::vector<Finding> out;
    matrix_gaps(study, out);
    ranking_checks(study, out);
    lopa_checks(study, out);
    verification_checks(study, out);
    action_gaps(study, out);
    // The sort is stable, so findings of one kind stay in the order the checks added them: matrix
    // gaps come before LOPA gaps, and those before missing owners.
    std::stable_sort(out.begin(), out.end(),
                     [](const Finding& a, const Finding& b) { return kind_order(a.kind) < kind_order(b.kind); });
    return out;
}

std::map<QString, int> summary(const std::vector<Finding>& findings) {
    // The three kinds start at 0, so a caller finds them even in an empty list. A finding of
    // another kind would add its own key.
    std::map<QString, int> counts{{GAP, 0}, {CHECK, 0}, {NOTE, 0}};
    for (const auto& f : findings) ++counts[f.kind];
    return counts;
}

}  // namespace hzn::qa
