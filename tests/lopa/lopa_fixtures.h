#pragma once
// Small builders shared by the LOPA tests.
#include "hzn/lopa.h"
#include "hzn/model.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace lopa_test {

using namespace hzn::model;

// A confirmed company matrix: severities 1..5 labelled Minor..Catastrophic,
// TMEL 1e-1 .. 1e-5 per year.
inline Ptr<RiskMatrix> matrix(bool example = false) {
    auto m = std::make_shared<RiskMatrix>();
    m->is_example = example;
    const char* labels[] = {"Minor", "Moderate", "Major", "Severe", "Catastrophic"};
    for (int r = 1; r <= 5; ++r) {
        auto s = std::make_shared<SeverityLevel>();
        s->rank = r;
        s->label = labels[r - 1];
        double t = 1;
        for (int i = 0; i < r; ++i) t /= 10;
        s->tmel_per_yr = t;
        m->severities.push_back(s);
    }
    return m;
}

inline Ptr<Probability> prob(const QString& text, std::optional<double> v, const QString& slot = QString()) {
    auto p = std::make_shared<Probability>();
    p->text = text;
    p->value = v;
    p->slot = slot;
    return p;
}

// An IPL; `qualified` gives it three yes answers and a basis.
inline Ptr<IPL> ipl(const QString& text, std::optional<double> pfd, bool qualified = true,
                    const QString& type = QString(), const QString& slot = QString()) {
    auto i = std::make_shared<IPL>();
    i->text = text;
    i->pfd = pfd;
    i->type = type;
    i->slot = slot;
    if (qualified) {
        i->independent = i->specific = i->auditable = true;
        i->basis = "SRS rev 2";
    }
    return i;
}

inline Ptr<LopaScenario> scenario(std::optional<double> ief, std::optional<int> severity = 4) {
    auto lp = std::make_shared<LopaScenario>();
    lp->ief_per_yr = ief;
    lp->severity = severity;
    return lp;
}

}  // namespace lopa_test
