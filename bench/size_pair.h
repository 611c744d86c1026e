// The page benchmarks that time one operation on a study and on one of half
// its size: the best of a few runs at each size, printed with their ratio
// against the target.  Header-only; a benchmark reports, it does not fail.
#pragma once

#include "support/builder.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <algorithm>
#include <functional>

namespace hzn::bench {

// Nodes of 500 rows: 5 items of 10 causes of 10 consequences each.
inline testkit::BuildSpec page_plan(int rows) {
    testkit::BuildSpec plan;
    plan.nodes = std::max(1, rows / 500);
    plan.items = 5;
    plan.causes = 10;
    plan.consequences = 10;
    return plan;
}

// Nodes of 500 rows: 10 items, 25 causes each, two consequences per cause,
// two safeguards per row (so the register holds about twice the rows), one
// recommendation per 20 rows, one LOPA scenario per 50 rows.
inline testkit::BuildSpec scale_plan(int rows) {
    testkit::BuildSpec p;
    p.nodes = std::max(1, rows / 500);
    p.items = 10;
    p.causes = 25;
    p.consequences = 2;
    p.safeguards = 2;
    p.recs = rows / 20;
    p.lopa = rows / 50;
    p.team = 8;
    p.sessions = 4;
    p.seed = 7;
    return p;
}

// The best of `tries` runs of fn, in milliseconds.
template <class Fn> double best_ms(Fn&& fn, int tries = 3) {
    double best = 1e300;
    for (int i = 0; i < tries; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

// One size's result: the time and how many things the study held (entries, actions).
struct Timed {
    double ms = 0;
    int count = 0;
};

// Times `measure` at rows / 2 and at rows, prints both as
// "<what>, N rows (K <counted>): X ms" and their ratio against `target`.
inline int compare_sizes(int rows, const char* what, const char* counted, const std::function<Timed(int)>& measure,
                         double target = 2.2) {
    const Timed small = measure(rows / 2);
    const Timed large = measure(rows);
    QTextStream out(stdout);
    out << what << ", " << rows / 2 << " rows (" << small.count << " " << counted << "): " << small.ms << " ms\n";
    out << what << ", " << rows << " rows (" << large.count << " " << counted << "): " << large.ms << " ms\n";
    const double ratio = large.ms / small.ms;
    out << "ratio " << ratio << " (target at most " << target << "): " << (ratio <= target ? "met" : "NOT MET") << "\n";
    return 0;
}

}  // namespace hzn::bench
