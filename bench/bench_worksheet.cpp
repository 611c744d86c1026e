// The worksheet page: a full rebuild, the format refresh and the row filter
// on a node of 1,000 and of 2,000 rows with the same columns.  Each 2,000-row
// case should cost at most 2.2 times its 1,000-row case.
//
// Committing one typed cell of a 10,000-row study with the application's
// controller, its undo step included (BM_CommitCell), should cost at most 3
// times one study_json of that study (BM_StudyJson).
#include "hzn/store.h"
#include "hzn/ui/controller.h"
#include "hzn/ui/worksheet.h"
#include "support/bench_controller.h"
#include "support/builder.h"

#include <QApplication>
#include <QTableWidget>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {

using namespace hzn;
namespace W = hzn::ui::worksheet;

using Ctl = testkit::BenchController;

// One node of `rows` scenario rows: items of two causes of two consequences.
struct Sheet {
    explicit Sheet(int rows) {
        testkit::BuildSpec plan;
        plan.nodes = 1;
        plan.items = rows / 4;
        plan.causes = 2;
        plan.consequences = 2;
        ctl = std::make_unique<Ctl>(testkit::build_study(plan));
        page = std::make_unique<W::WorksheetView>(ctl.get(), nullptr);
        page->reload();
    }
    std::unique_ptr<Ctl> ctl;
    std::unique_ptr<W::WorksheetView> page;
};

void BM_Rebuild(benchmark::State& state) {
    Sheet s(int(state.range(0)));
    for (auto _ : state) s.page->rebuild();
}

void BM_RefreshFormats(benchmark::State& state) {
    Sheet s(int(state.range(0)));
    for (auto _ : state) s.page->refresh_formats();
}

void BM_SetFilter(benchmark::State& state) {
    Sheet s(int(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        s.page->set_filter(flip ? QStringLiteral("") : QStringLiteral("psv"));
        flip = !flip;
    }
}

// Ten nodes of 1,000 rows each; the page shows the first.
model::Ptr<model::Study> big_study() {
    testkit::BuildSpec plan;
    plan.nodes = 10;
    plan.items = 250;
    plan.causes = 2;
    plan.consequences = 2;
    return testkit::build_study(plan);
}

void BM_StudyJson(benchmark::State& state) {
    auto s = big_study();
    for (auto _ : state) benchmark::DoNotOptimize(store::study_json(*s));
}

void BM_CommitCell(benchmark::State& state) {
    ui::controller::StudyController ctl;
    ctl.set_document(big_study(), QString(), {});
    W::WorksheetView page(&ctl, nullptr);
    page.reload();
    const int col = page.col_of(QStringLiteral("comments")).value_or(0);
    auto cell = page._cell(page.sheet->model()->index(3, col));
    bool flip = false;
    for (auto _ : state) {
        auto ctx = *cell.ctx;
        page.commit_cell(cell.col, ctx, flip ? "Checked on site" : "To be checked on site");
        flip = !flip;
    }
}

BENCHMARK(BM_StudyJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitCell)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshFormats)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetFilter)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
