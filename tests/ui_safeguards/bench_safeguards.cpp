// Benchmark (not run in CI): reloading the safeguard register page of a
// 10,000-row study beside a 5,000-row one.  Target: at most 2.2 times as long.
//
//     bench_safeguards [ROWS]
#include "size_pair.h"
#include "support/bench_controller.h"
#include "hzn/safeguards.h"
#include "hzn/ui/host.h"
#include "hzn/ui/safeguard_panel.h"
#include "support/builder.h"

#include <QApplication>
#include <cstdlib>

using namespace hzn;

namespace {

using hzn::testkit::BenchController;

// The register page's reload (best of three) and the number of register entries.
bench::Timed reload(int rows) {
    testkit::BuildSpec plan = bench::page_plan(rows);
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
    return {bench::best_ms([&] { view.reload(); }), int(study->safeguards.size())};
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return bench::compare_sizes(argc > 1 ? std::atoi(argv[1]) : 10000, "register page reload", "entries", reload);
}
