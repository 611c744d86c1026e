// The risk profile page: a full refresh for a 10,000- and a 20,000-row study
// (scenarios and actions, recommendations growing with the rows), and
// painting a plot whose fullest cell holds 1,000 or 2,000 items with their
// references shown, and a refresh with the page painted after it.  Each pair
// should cost at most 2.2 times its smaller one.
#include "hzn/study.h"
#include "hzn/ui/risk_charts.h"
#include "support/bench_controller.h"
#include "support/builder.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

using namespace hzn;
namespace RC = hzn::ui::risk_charts;

using Ctl = testkit::BenchController;

struct PageFx {
    std::unique_ptr<Ctl> ctl;
    std::unique_ptr<RC::RiskTallyView> page;
};

// Pages by study size; emptied before the application goes.
std::map<int, PageFx> pages, crowds;

// 10,000 rows per `scale`, 500 recommendations per `scale`.
PageFx& page_for(int scale) {
    auto& cache = pages;
    auto it = cache.find(scale);
    if (it != cache.end()) return it->second;
    testkit::BuildSpec plan{20 * scale, 10, 5, 10, 2, 500 * scale, 0, 10, 4, 1};
    auto study = testkit::build_study(plan);
    PageFx f;
    f.ctl = std::make_unique<Ctl>(study);
    f.page = std::make_unique<RC::RiskTallyView>(f.ctl.get(), nullptr);
    f.page->reload();
    return cache.emplace(scale, std::move(f)).first->second;
}

void BM_Refresh(benchmark::State& st) {
    auto& f = page_for(int(st.range(0)));
    f.page->what_cb->setCurrentIndex(int(st.range(1)));   // 0 scenarios, 1 actions
    for (auto _ : st) f.page->refresh();
    st.SetLabel(st.range(1) ? "actions" : "scenarios");
}

// The tally's part of one refresh, for comparison with BM_Refresh.
void BM_TallyServices(benchmark::State& st) {
    auto& f = page_for(int(st.range(0)));
    const auto& study = *f.ctl->study();
    const QString what = st.range(1) ? "actions" : "scenarios";
    for (auto _ : st) {
        for (const QString& s : risk_tally::STATES) benchmark::DoNotOptimize(risk_tally::points(study, s, what));
        benchmark::DoNotOptimize(risk_tally::profile(study, what));
        benchmark::DoNotOptimize(risk_tally::high_counts(study, what));
        benchmark::DoNotOptimize(risk_tally::table(study, what));
    }
    st.SetLabel(what.toStdString());
}

// The item table alone: the tally's rows, then the widget's.
void BM_FillTable(benchmark::State& st) {
    auto& f = page_for(int(st.range(0)));
    f.page->what_cb->setCurrentIndex(0);
    for (auto _ : st) f.page->_fill_table();
}

void BM_TallyTable(benchmark::State& st) {
    auto& f = page_for(int(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(risk_tally::table(*f.ctl->study()));
}

// A study whose `n` rows all sit in one inherent cell.
PageFx& crowded(int n) {
    auto& cache = crowds;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    testkit::BuildSpec plan{n / 20, 5, 2, 2, 0, 0, 0, 2, 1, 3};
    auto study = testkit::build_study(plan);
    for (const auto& row : study::rows(*study)) {
        row.consequence->severity = 5;
        row.consequence->likelihood = 5;
    }
    PageFx f;
    f.ctl = std::make_unique<Ctl>(study);
    f.page = std::make_unique<RC::RiskTallyView>(f.ctl.get(), nullptr);
    f.page->reload();
    return cache.emplace(n, std::move(f)).first->second;
}

void BM_PaintCrowdedPlot(benchmark::State& st) {
    auto& f = crowded(int(st.range(0)));
    RC::MatrixPlot* plot = f.page->plot("inherent");
    plot->setParent(nullptr);
    plot->resize(420, 420);
    QImage img(plot->size(), QImage::Format_ARGB32);
    for (auto _ : st) plot->render(&img);
    plot->setParent(f.page.get());
}

// The whole page painted after each refresh, as a switch to it shows it.
void BM_RefreshAndPaint(benchmark::State& st) {
    auto& f = page_for(int(st.range(0)));
    f.page->what_cb->setCurrentIndex(0);
    f.page->resize(1400, 900);
    QImage img(f.page->size(), QImage::Format_ARGB32);
    for (auto _ : st) {
        f.page->refresh();
        f.page->render(&img);
    }
}

}  // namespace

BENCHMARK(BM_RefreshAndPaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh)->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TallyServices)->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillTable)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TallyTable)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintCrowdedPlot)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    crowds.clear();
    pages.clear();
    return 0;
}
