// rebuild and update_texts of the LOPA grid for 1,000 and 2,000 scenarios,
// with one open parking-lot item per scenario; prints the times and the
// ratio (2,000 / 1,000), which should stay at most 2.2.
#include "size_pair.h"
#include "support/bench_controller.h"
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "hzn/ui/lopa_table.h"
#include "support/builder.h"

#include <QApplication>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>

namespace {

using hzn::testkit::BenchController;

struct Times { double rebuild, update; };

Times measure(int n) {
    hzn::testkit::BuildSpec plan;
    plan.nodes = 60;
    plan.items = 4;
    plan.causes = 3;
    plan.consequences = 3;
    plan.lopa = n;
    auto study = hzn::testkit::build_study(plan);
    for (const auto& lp : study->lopa) hzn::study::park_cell(*study, lp->id, "ief", "Check the IEF");
    BenchController ctl(study);
    hzn::ui::lopa_table::LopaTable grid(&ctl);
    grid.resize(1400, 800);
    auto best = [](auto fn) { return hzn::bench::best_ms(fn, 3); };
    Times out;
    out.rebuild = best([&] { grid.rebuild(); });
    out.update = best([&] { grid.update_texts(); });
    std::printf("%5d scenarios (%d rows shown): rebuild %.1f ms, update_texts %.1f ms\n", int(study->lopa.size()),
                int(grid._index.size()), out.rebuild, out.update);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Times one = measure(1000), two = measure(2000);
    const bool met = two.rebuild / one.rebuild <= 2.2 && two.update / one.update <= 2.2;
    std::printf("ratio: rebuild %.2f, update_texts %.2f (target at most 2.2): %s\n", two.rebuild / one.rebuild,
                two.update / one.update, met ? "met" : "NOT MET");
    return 0;   // a benchmark reports; it does not fail
}
