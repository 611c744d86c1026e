// Benchmark (not run in CI): reloading the safeguard register page of a
// 10,000-row study beside a 5,000-row one, alone and with the program's study
// controller.  Target: at most 2.2 times as long.
//
//     bench_safeguards [ROWS]
#include "size_pair.h"
#include "support/bench_controller.h"
#include "hzn/safeguards.h"
#include "hzn/store.h"
#include "hzn/ui/controller.h"
#include "hzn/ui/host.h"
#include "hzn/ui/safeguard_panel.h"
#include "support/builder.h"

#include <QApplication>
#include <cstdlib>

using namespace hzn;

namespace {

using hzn::testkit::BenchController;

// A built study whose register is numbered: every third listing repeats one
// safeguard of node 1, as shared safeguards do in a real study.
model::Ptr<model::Study> register_study(int rows) {
    testkit::BuildSpec plan = bench::page_plan(rows);
    plan.safeguards = 2;
    auto study = testkit::build_study(plan);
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
    return study;
}

// The register page's reload (best of three) and the number of register
// entries, beside a controller that hands the study out and does nothing else.
bench::Timed reload(int rows) {
    auto study = register_study(rows);
    BenchController ctl(study);
    ui::SafeguardsView view(&ctl, nullptr);
    view.resize(1400, 900);
    return {bench::best_ms([&] { view.reload(); }), int(study->safeguards.size())};
}

// The same beside the program's study controller, whose register sync (a
// register already in step with the worksheet) the reload starts with.
bench::Timed reload_in_program(int rows) {
    auto study = register_study(rows);
    const int entries = int(study->safeguards.size());
    ui::controller::StudyController ctl;
    ctl.set_document(std::move(study), QString(), store::FileRecord());
    ui::SafeguardsView view(&ctl, nullptr);
    view.resize(1400, 900);
    return {bench::best_ms([&] { view.reload(); }), entries};
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    bench::compare_sizes(rows, "register page reload", "entries", reload);
    bench::compare_sizes(rows, "register page reload with the study controller", "entries", reload_in_program);
    return 0;
}
