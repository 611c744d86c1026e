// Benchmark (not run in CI): refilling the action register of a study with
// 400 actions and 10,000 rows beside one with 200 actions and 5,000 rows.
// Target: at most 2.2 times as long.
//
//     bench_action_board [ROWS]
#include "support/bench_controller.h"
#include "hzn/study.h"
#include "hzn/ui/action_board.h"
#include "hzn/ui/host.h"
#include "support/builder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTextStream>
#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace hzn;

namespace {

using hzn::testkit::BenchController;

// Best of a few refills, in milliseconds, and the number of actions.
std::pair<double, int> reload_ms(int rows) {
    testkit::BuildSpec plan;
    plan.nodes = std::max(1, rows / 500);
    plan.items = 5;
    plan.causes = 10;
    plan.consequences = 10;
    plan.safeguards = 1;
    plan.recs = rows / 25;
    auto study = testkit::build_study(plan);
    BenchController ctl(study);
    ui::RecommendationsView view(&ctl, nullptr);
    view.resize(1400, 900);
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        view.reload();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return {best, int(study->recommendations.size())};
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    auto [small, n_small] = reload_ms(rows / 2);
    auto [large, n_large] = reload_ms(rows);
    QTextStream out(stdout);
    out << "action register refill, " << rows / 2 << " rows (" << n_small << " actions): " << small << " ms\n";
    out << "action register refill, " << rows << " rows (" << n_large << " actions): " << large << " ms\n";
    const double ratio = large / small;
    out << "ratio " << ratio << " (target at most 2.2): " << (ratio <= 2.2 ? "met" : "NOT MET") << "\n";
    return ratio <= 2.2 ? 0 : 1;
}
