// Benchmark (not run in CI): refilling the action register of a study with
// 400 actions and 10,000 rows beside one with 200 actions and 5,000 rows.
// Target: at most 2.2 times as long.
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

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return bench::compare_sizes(argc > 1 ? std::atoi(argv[1]) : 10000, "action register refill", "actions", refill);
}
