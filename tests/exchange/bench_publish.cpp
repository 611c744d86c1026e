// Benchmark (not run in CI): publishing the summary of a study with 400
// actions and 10,000 rows beside one with 200 actions and 5,000 rows.
// Target: twice the study costs at most 2.2 times as much.
//
//     bench_publish [REPEATS]
#include "hzn/exchange.h"
#include "size_pair.h"
#include "support/builder.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>

namespace {

// Best of `repeats` runs of publishing (`write` true) or of building the summary alone.
double publish_ms(int recs, int consequences, int repeats, bool write = true) {
    hzn::testkit::BuildSpec plan;
    plan.nodes = 25;
    plan.items = 10;
    plan.causes = 5;
    plan.consequences = consequences;
    plan.safeguards = 1;
    plan.recs = recs;
    auto study = hzn::testkit::build_study(plan);
    QTemporaryDir dir;
    study->workflow->exchange_folder = dir.path();
    return hzn::bench::best_ms(
        [&] {
            if (write) hzn::exchange::publish(*study);
            else hzn::exchange::study_summary(*study);
        },
        repeats);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, QString(argv[1]).toInt()) : 5;
    const double small = publish_ms(200, 4, repeats);
    const double large = publish_ms(400, 8, repeats);
    const double small_summary = publish_ms(200, 4, repeats, false);
    const double large_summary = publish_ms(400, 8, repeats, false);
    QTextStream out(stdout);
    out << "summary only: " << small_summary << " ms and " << large_summary << " ms, ratio "
        << large_summary / small_summary << "\n";
    out << "200 actions, 5,000 rows:   " << small << " ms\n"
        << "400 actions, 10,000 rows:  " << large << " ms\n"
        << "ratio " << large / small << " (target at most 2.2)\n";
    return 0;   // a benchmark reports; it does not fail
}
