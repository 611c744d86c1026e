#pragma once
// Small hand-made studies for the risk tally and figure tests: a 3 x 3
// lookup matrix with levels L, M, H and worksheet rows whose ranks the
// tests set as they need.
#include "hzn/model.h"

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <memory>

namespace tally_test {

using hzn::json;
using hzn::model::Cause;
using hzn::model::ColumnDef;
using hzn::model::Consequence;
using hzn::model::Item;
using hzn::model::LikelihoodLevel;
using hzn::model::List;
using hzn::model::Node;
using hzn::model::Ptr;
using hzn::model::Recommendation;
using hzn::model::RiskLevel;
using hzn::model::RiskMatrix;
using hzn::model::SeverityLevel;
using hzn::model::Study;

// Severities 1..3 ("Minor", "Serious", "Major"), likelihoods 1..3
// ("Rare", "Possible", "Likely"); level of cell (s, l): L when s + l <= 3,
// M when s + l == 4, H above; H requires a recommendation.
inline Ptr<RiskMatrix> matrix3() {
    auto m = std::make_shared<RiskMatrix>();
    m->name = "Test matrix";
    const char* sev[] = {"Minor", "Serious", "Major"};
    const char* lik[] = {"Rare", "Possible", "Likely"};
    for (int r = 1; r <= 3; ++r) {
        auto s = std::make_shared<SeverityLevel>();
        s->rank = r;
        s->label = sev[r - 1];
        m->severities.push_back(s);
        auto l = std::make_shared<LikelihoodLevel>();
        l->rank = r;
        l->label = lik[r - 1];
        m->likelihoods.push_back(l);
    }
    auto level = [&](QString code, QString label, QString color, bool req) {
        auto lv = std::make_shared<RiskLevel>();
        lv->code = code;
        lv->label = label;
        lv->color = color;
        lv->requires_recommendation = req;
        m->levels.push_back(lv);
    };
    level("L", "Low", "#2e9e44", false);
    level("M", "Medium", "#f2c500", false);
    level("H", "High", "#d93025", true);
    for (int s = 1; s <= 3; ++s)
        for (int l = 1; l <= 3; ++l)
            m->cells[QString("%1,%2").arg(s).arg(l)] = s + l <= 3 ? "L" : s + l == 4 ? "M" : "H";
    return m;
}

inline Ptr<ColumnDef> column(QString key, QString type, bool builtin, QStringList source = {}) {
    auto c = std::make_shared<ColumnDef>();
    c->key = key;
    c->label = key;
    c->type = type;
    c->level = "consequence";
    c->builtin = builtin;
    c->visible = true;
    c->source = source;
    return c;
}

// The built-in ranking columns of a worksheet layout.
inline List<ColumnDef> builtin_layout() {
    return {column("consequence", "text", true), column("severity", "severity", true),
            column("likelihood", "likelihood", true),
            column("risk", "risk", true, {"severity", "likelihood"})};
}

// Appends a custom ranking set (severity, likelihood, risk columns) to a layout.
inline void add_set(List<ColumnDef>& layout, QString prefix) {
    layout.push_back(column(prefix + "_s", "severity", false));
    layout.push_back(column(prefix + "_l", "likelihood", false));
    layout.push_back(column(prefix + "_r", "risk", false, {prefix + "_s", prefix + "_l"}));
}

// Inherent (s, l) and current (sm, lm) ranks of a consequence.
struct Ranks {
    Ranks(std::optional<int> s_ = std::nullopt, std::optional<int> l_ = std::nullopt,
          std::optional<int> sm_ = std::nullopt, std::optional<int> lm_ = std::nullopt)
        : s(s_), l(l_), sm(sm_), lm(lm_) {}
    std::optional<int> s, l, sm, lm;
};

inline Ptr<Consequence> consequence(QString text, Ranks r = {}) {
    auto q = std::make_shared<Consequence>();
    q->text = text;
    q->severity = r.s;
    q->likelihood = r.l;
    q->severity_m = r.sm;
    q->likelihood_m = r.lm;
    return q;
}

// A node with one item of `method` and one cause holding the consequences.
inline Ptr<Node> node(Study& st, QString number, QString method, std::initializer_list<Ptr<Consequence>> qs) {
    auto n = std::make_shared<Node>();
    n->number = number;
    n->name = "Node " + number;
    auto it = std::make_shared<Item>();
    it->method = method;
    it->guideword = "More";
    it->parameter = "Flow";
    auto c = std::make_shared<Cause>();
    c->text = "Cause";
    for (const auto& q : qs) c->consequences.push_back(q);
    it->causes.push_back(c);
    n->items.push_back(it);
    st.nodes.push_back(n);
    return n;
}

inline Ptr<Recommendation> rec(Study& st, QString ref, std::initializer_list<Ptr<Consequence>> on = {}) {
    auto r = std::make_shared<Recommendation>();
    r->ref = ref;
    r->text = "Action " + ref;
    r->responsible = "Ops";
    st.recommendations.push_back(r);
    for (const auto& q : on) q->recommendation_ids << r->id;
    return r;
}

// A study on matrix3() whose three worksheet layouts hold only built-in columns.
inline Ptr<Study> make_study() {
    auto st = std::make_shared<Study>();
    st->risk_matrix = matrix3();
    for (QString m : {"hazop", "whatif", "hazid"}) st->config->layouts[m] = builtin_layout();
    return st;
}

}  // namespace tally_test
