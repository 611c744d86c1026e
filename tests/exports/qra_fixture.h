#pragma once
// Small hand-built studies for the QRA hand-off tests: fixed ids, so that the
// files come out the same on every run.
#include "hzn/model.h"

#include <QString>
#include <memory>
#include <optional>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace qra_test {

using namespace hzn::model;

inline Ptr<Study> empty_study() {
    auto s = std::make_shared<Study>();
    s->id = "study-1";
    s->info->title = "Feed section";
    return s;
}

inline Ptr<Node> add_node(Study& s, const QString& id, const QString& number, const QString& name) {
    auto n = std::make_shared<Node>();
    n->id = id;
    n->number = number;
    n->name = name;
    s.nodes.push_back(n);
    return n;
}

inline Ptr<Item> add_item(Node& n, const QString& id, const QString& text, const QString& method = "hazop") {
    auto i = std::make_shared<Item>();
    i->id = id;
    i->method = method;
    i->text = text;
    n.items.push_back(i);
    return i;
}

inline Ptr<Cause> add_cause(Item& i, const QString& id, const QString& text) {
    auto c = std::make_shared<Cause>();
    c->id = id;
    c->text = text;
    i.causes.push_back(c);
    return c;
}

inline Ptr<Consequence> add_consequence(Cause& c, const QString& id, const QString& text, bool loc = true) {
    auto q = std::make_shared<Consequence>();
    q->id = id;
    q->text = text;
    q->loss_of_containment = loc;
    c.consequences.push_back(q);
    return q;
}

inline Ptr<Safeguard> add_safeguard(Consequence& q, const QString& id, const QString& text) {
    auto g = std::make_shared<Safeguard>();
    g->id = id;
    g->text = text;
    q.safeguards.push_back(g);
    return g;
}

// A scenario of study.lopa; linked both ways to `q` when given.
inline Ptr<LopaScenario> add_lopa(Study& s, const QString& id, const QString& ref, Consequence* q = nullptr) {
    auto lp = std::make_shared<LopaScenario>();
    lp->id = id;
    lp->ref = ref;
    if (q) {
        lp->consequence_id = q->id;
        q->lopa_id = id;
    }
    s.lopa.push_back(lp);
    return lp;
}

inline void add_enabling(LopaScenario& lp, const QString& text, std::optional<double> value) {
    auto p = std::make_shared<Probability>();
    p->text = text;
    p->value = value;
    lp.enabling.push_back(p);
}

inline void add_modifier(LopaScenario& lp, const QString& text, std::optional<double> value) {
    auto p = std::make_shared<Probability>();
    p->text = text;
    p->value = value;
    lp.modifiers.push_back(p);
}

// An IPL that qualifies (all three answers yes) unless `qualified` is false.
inline Ptr<IPL> add_ipl(LopaScenario& lp, const QString& id, const QString& text, std::optional<double> pfd,
                        bool qualified = true) {
    auto ipl = std::make_shared<IPL>();
    ipl->id = id;
    ipl->text = text;
    ipl->pfd = pfd;
    if (qualified) {
        ipl->independent = true;
        ipl->specific = true;
        ipl->auditable = true;
        ipl->basis = "Proof test record";
    }
    lp.ipls.push_back(ipl);
    return ipl;
}

// The study behind the golden hand-off files: four loss-of-containment rows
// over two nodes (one row not flagged), with a two-way LOPA link and a
// complete frequency, a one-sided link, a bound frequency and a recorded
// link problem; texts that need the formula guard, quoting and escapes.
inline Ptr<Study> golden_study() {
    auto s = empty_study();
    auto n1 = add_node(*s, "node-1", "", "Feed drum");
    auto i1 = add_item(*n1, "item-1", "More pressure");
    auto c1 = add_cause(*i1, "cause-1", "Blocked outlet");

    auto a = add_consequence(*c1, "q-a", "Vessel rupture, release of \"LPG\"");
    a->equipment_tag = "V-101";
    a->fluid = "Propane";
    a->severity = 4;
    a->likelihood = 3;
    add_safeguard(*a, "sg-1", "PSV-101");
    add_safeguard(*a, "sg-2", "High pressure alarm");
    auto lp1 = add_lopa(*s, "lopa-1", "LOPA-001", a.get());
    lp1->ief_per_yr = 0.1;
    lp1->target_per_yr = 1e-4;
    add_enabling(*lp1, "Occupied", 0.5);
    add_ipl(*lp1, "ipl-1", "PSV-101", 0.01);
    add_ipl(*lp1, "ipl-2", "High pressure alarm", 0.1, false);

    add_consequence(*c1, "q-b", "Pump trips", false);

    auto c = add_consequence(*c1, "q-c", "=SUM(A1:A9)");
    c->qra_scenario_ref = "SCN-001";
    c->equipment_tag = "\tTAB";
    c->likelihood = 2;
    c->lopa_id = "lopa-9";   // names a scenario that names another row
    auto lp9 = add_lopa(*s, "lopa-9", "LOPA-009");
    lp9->consequence_id = "q-elsewhere";

    auto i2 = add_item(*n1, "item-2", "Less temperature");
    auto c2 = add_cause(*i2, "cause-2", "-10 \u00b0C drop");
    auto d = add_consequence(*c2, "q-d", "Brittle fracture\nLine 2");
    d->equipment_tag = "\rX";
    d->fluid = "Water";
    d->severity = 2;
    d->likelihood = 1;
    auto lp2 = add_lopa(*s, "lopa-2", "LOPA-002", d.get());
    lp2->ief_per_yr = 1.0;
    lp2->target_per_yr = 1.0;
    add_enabling(*lp2, "Winter", std::nullopt);

    auto n2 = add_node(*s, "node-2", "2A", "");
    auto i3 = add_item(*n2, "item-3", "What if power fails?", "whatif");
    auto c3 = add_cause(*i3, "cause-3", "Power failure");
    auto e = add_consequence(*c3, "q-e", "Loss of cooling");
    e->equipment_tag = "E-201";
    e->lopa_link_problem = "Scenario LOPA-007 was deleted";
    add_safeguard(*e, "sg-3", "@risk review");
    add_safeguard(*e, "sg-4", "UPS");
    return s;
}

}  // namespace qra_test
