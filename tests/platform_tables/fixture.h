#pragma once
// A small study for the column, table and format tests: a 3 x 3 lookup
// matrix with levels L / M / H, two nodes and rows of every kind.
#include "hzn/model.h"

#include <QString>
#include <memory>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace fx {

using namespace hzn::model;

inline Ptr<RiskMatrix> matrix3() {
    auto m = std::make_shared<RiskMatrix>();
    m->method = "lookup";
    for (int r = 1; r <= 3; ++r) {
        auto s = std::make_shared<SeverityLevel>();
        s->rank = r;
        s->label = QStringList{"Minor", "Serious", "Major"}[r - 1];
        s->tmel_per_yr = r == 3 ? 1e-5 : 1e-4;
        m->severities.push_back(s);
        auto l = std::make_shared<LikelihoodLevel>();
        l->rank = r;
        l->label = QStringList{"Rare", "Possible", "Likely"}[r - 1];
        m->likelihoods.push_back(l);
    }
    const char* codes[3] = {"L", "M", "H"};
    const char* colours[3] = {"#00ff00", "#ffff00", "#ff0000"};
    for (int i = 0; i < 3; ++i) {
        auto lv = std::make_shared<RiskLevel>();
        lv->code = codes[i];
        lv->label = QStringList{"Low", "Medium", "High"}[i];
        lv->color = colours[i];
        m->levels.push_back(lv);
    }
    // level = max(s + l - 3, 0), capped at H
    for (int s = 1; s <= 3; ++s)
        for (int l = 1; l <= 3; ++l) m->cells[QString("%1,%2").arg(s).arg(l)] = codes[std::min(2, std::max(0, s + l - 3))];
    return m;
}

template <class T> Ptr<T> add(List<T>& list) {
    auto r = std::make_shared<T>();
    list.push_back(r);
    return r;
}

// Node 1 (numbered by position): HAZOP item 1.1 with cause 1.1.1 (two
// consequences a, b) and cause 1.1.2 (none); What-If item 1.2 (no causes);
// HAZOP item 1.3 without causes.  Node "P7": HAZOP item P7.1 with one cause
// and one consequence.
struct Study1 {
    Ptr<Study> study = std::make_shared<Study>();
    Ptr<Node> n1, n2;
    Ptr<Item> i11, i12, i13, i21;
    Ptr<Cause> c111, c112, c211;
    Ptr<Consequence> q1a, q1b, q2a;

    Study1() {
        study->risk_matrix = matrix3();
        n1 = add(study->nodes);
        n2 = add(study->nodes);
        n2->number = "P7";
        i11 = add(n1->items);
        i11->method = "hazop";
        i11->guideword = "More";
        i11->parameter = "Flow";
        i11->text = "High flow";
        i12 = add(n1->items);
        i12->method = "whatif";
        i12->text = "What if the pump stops?";
        i13 = add(n1->items);
        i13->method = "hazop";
        c111 = add(i11->causes);
        c111->text = "Control valve fails open";
        c112 = add(i11->causes);
        q1a = add(c111->consequences);
        q1a->text = "Overpressure";
        q1a->severity = 3;
        q1a->likelihood = 2;
        q1b = add(c111->consequences);
        q1b->text = "Spill";
        i21 = add(n2->items);
        i21->method = "hazop";
        c211 = add(i21->causes);
        q2a = add(c211->consequences);
    }
};

}  // namespace fx
