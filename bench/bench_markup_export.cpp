// The markup export.
//  - The save hook's export when nothing changed, on 100 and 200 marked
//    pages: nothing is rendered, so 200 pages should cost at most 2.2 times
//    what 100 cost.
//  - A forced export of 20 and 40 marked pages with the process's peak
//    memory after each ("peak_MiB"; the peak only grows, so 40 runs after
//    20): the combined PDF decodes its pages one at a time, so 40 pages
//    should need at most 1.5 times the memory of 20.
#include "hzn/drawing_render.h"
#include "hzn/drawings.h"
#include "hzn/ui/markup.h"
#include "support/drawing_files.h"

#include <QApplication>
#include <QDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <sys/resource.h>

namespace {

using namespace hzn;
namespace mk = hzn::ui::markup;
namespace dw = hzn::drawings;
using model::Ptr;

// The marked test project with `pages` more drawings, each a marked page of
// its own PNG file of `side` × `side` * 0.7 pixels.
hzn::testkit::MarkedProject project(int pages, int side) {
    auto proj = hzn::testkit::marked_project();
    auto& s = *proj.study;
    s.markups.clear();
    s.drawings.clear();
    for (int i = 0; i < pages; ++i) {
        const QString file = QStringLiteral("Drawings/B-%1.png").arg(i, 3, 10, QLatin1Char('0'));
        hzn::testkit::write_png(proj.folder + "/" + file, side, side * 7 / 10);
        auto d = std::make_shared<model::Drawing>();
        d->number = QStringLiteral("B-%1").arg(i);
        d->path = file;
        s.drawings.push_back(d);
        auto m = dw::markup(s, s.nodes[size_t(i % 3)]->id, d->id, 0, true);
        auto sh = std::make_shared<model::MarkShape>();
        sh->kind = "rect";
        sh->points = {{0.1, 0.1}, {0.2 + 0.001 * i, 0.4}};
        m->shapes.push_back(sh);
    }
    return proj;
}

void BM_ForcedExportPeakMemory(benchmark::State& state) {
    auto proj = project(int(state.range(0)), 2400);
    for (auto _ : state) benchmark::DoNotOptimize(mk::export_markups(*proj.study, proj.study_path));
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_MiB"] = double(ru.ru_maxrss) / 1024.0;
}
// First, so that the process's peak is still the export's own: 20 pages, then 40.
BENCHMARK(BM_ForcedExportPeakMemory)->Arg(20)->Arg(40)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_UnchangedExport(benchmark::State& state) {
    auto proj = project(int(state.range(0)), 300);
    mk::export_markups(*proj.study, proj.study_path);   // the first, forced export
    for (auto _ : state) {
        mk::ExportOptions o;
        o.force = false;
        benchmark::DoNotOptimize(mk::export_markups(*proj.study, proj.study_path, o));
    }
}
BENCHMARK(BM_UnchangedExport)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
