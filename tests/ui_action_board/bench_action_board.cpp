// Benchmark (not run in CI): refilling the action register of a study with
// 400 actions and 10,000 rows beside one with 200 actions and 5,000 rows.
// Target: at most 2.2 times as long.  Then the reload of the register of the
// window benchmark's study (one action per 5 rows, a LOPA scenario per 50),
// which a user waits for when the page is shown after an Undo or an open.
// Target: under 100 ms.
//
//     bench_action_board [ROWS]
#include "size_pair.h"
#include "support/bench_controller.h"
#include "hzn/study.h"
#include "hzn/ui/action_board.h"
#include "hzn/ui/host.h"
#include "support/builder.h"

#include <QApplication>
#include <QTableWidget>
#include <QTextStream>
#include <algorithm>
#include <cstdlib>

using namespace hzn;

namespace {

using hzn::testkit::BenchController;

// The register's refill (best of three) and the number of actions.
bench::Timed refill(int rows) {
    testkit::BuildSpec plan = bench::page_plan(rows);
    plan.safeguards = 1;
    plan.recs = rows / 25;
    auto study = testkit::build_study(plan);
    BenchController ctl(study);
    ui::RecommendationsView view(&ctl, nullptr);
    view.resize(1400, 900);
    return {bench::best_ms([&] { view.reload(); }), int(study->recommendations.size())};
}

// The reload of the register of the window benchmark's study, in milliseconds.
bench::Timed window_reload(int rows) {
    testkit::BuildSpec plan = bench::page_plan(rows);
    plan.recs = std::max(4, rows / 5);
    plan.lopa = std::max(2, rows / 50);
    auto study = testkit::build_study(plan);
    BenchController ctl(study);
    ui::RecommendationsView view(&ctl, nullptr);
    view.resize(1400, 900);
    view.reload();
    return {bench::best_ms([&] { view.reload(); }), int(study->recommendations.size())};
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    bench::compare_sizes(rows, "action register refill", "actions", refill);
    const bench::Timed w = window_reload(rows);
    QTextStream out(stdout);
    out << "register reload, " << rows << " rows (" << w.count << " actions, one per 5 rows): " << w.ms
        << " ms (target under 100 ms): " << (w.ms < 100 ? "met" : "NOT MET") << "\n";
    return 0;   // a benchmark reports; it does not fail
}
