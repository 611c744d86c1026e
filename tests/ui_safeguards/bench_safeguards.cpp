// Benchmark (not run in CI): reloading the safeguard register page of a
// 10,000-row study beside a 5,000-row one.  Target: at most 2.2 times as long.
//
//     bench_safeguards [ROWS]
#include "support/bench_controller.h"
#include "hzn/safeguards.h"
#include "hzn/ui/host.h"
#include "hzn/ui/safeguard_panel.h"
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

// Best of a few reloads, in milliseconds, and the number of register entries.
std::pair<double, int> reload_ms(int rows) {
    testkit::BuildSpec plan;
    plan.nodes = std::max(1, rows / 500);
    plan.items = 5;
    plan.causes = 10;
    plan.consequences = 10;
    plan.safeguards = 2;
    auto study = testkit::build_study(plan);
    // Shared safeguards, as in a real study: every third listing repeats one of node 1.
    int k = 0;
    for (const auto& n : study->nodes)
        for (const auto& it : n->items)
            for (const auto& c : it->causes)
                for (const auto& q : c->consequences)
                    if (++k % 3 == 0) {
                        auto g = study->nodes[0]->items[0]->causes[0]->consequences[0]->safeguards[0]->clone();
                        g->id = model::new_id();
                        q->safeguards.push_back(g);
                    }
    safeguards::sync(*study);
    BenchController ctl(study);
    ui::SafeguardsView view(&ctl, nullptr);
    view.resize(1400, 900);
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        view.reload();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return {best, int(study->safeguards.size())};
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    auto [small, n_small] = reload_ms(rows / 2);
    auto [large, n_large] = reload_ms(rows);
    QTextStream out(stdout);
    out << "register page reload, " << rows / 2 << " rows (" << n_small << " entries): " << small << " ms\n";
    out << "register page reload, " << rows << " rows (" << n_large << " entries): " << large << " ms\n";
    const double ratio = large / small;
    out << "ratio " << ratio << " (target at most 2.2): " << (ratio <= 2.2 ? "met" : "NOT MET") << "\n";
    return ratio <= 2.2 ? 0 : 1;
}
