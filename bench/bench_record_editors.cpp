// The consequence side panel: binding it (completion lists, recommendation
// list and LOPA state included) in a study of 5,000 and of 10,000 rows, which
// should cost at most 2.2 times as much at 10,000; and one keystroke in a
// side-panel field (write, touch, refill of the row in the grid) beside one
// study_json of the same 10,000-row study, at most 2.5 times as much.
#include "hzn/model.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/record_editors.h"
#include "hzn/ui/widgets.h"
#include "hzn/ui/worksheet.h"
#include "support/bench_controller.h"
#include "support/builder.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {

using namespace hzn;
namespace W = hzn::ui::worksheet;

// Ten nodes; rows / 10 scenario rows each.
struct Panel {
    explicit Panel(int rows) {
        testkit::BuildSpec plan;
        plan.nodes = 10;
        plan.items = rows / 40;
        plan.causes = 2;
        plan.consequences = 2;
        plan.recs = rows / 20;
        plan.lopa = rows / 50;
        ctl = std::make_unique<testkit::BenchController>(testkit::build_study(plan));
        page = std::make_unique<W::WorksheetView>(ctl.get(), nullptr);
        page->reload();
        q = ctl->study()->nodes[0]->items[0]->causes[0]->consequences[0];
        page->select_cell(q->id, QStringLiteral("comments"));
    }
    std::unique_ptr<testkit::BenchController> ctl;
    std::unique_ptr<W::WorksheetView> page;
    model::Ptr<model::Consequence> q;
};

void BM_BindConsequenceEditor(benchmark::State& state) {
    Panel p(int(state.range(0)));
    for (auto _ : state) p.page->ed_cons->bind(*p.ctl->study(), p.q, QStringLiteral("hazop"));
}

void BM_SidePanelKeystroke(benchmark::State& state) {
    Panel p(int(state.range(0)));
    auto* remarks = p.page->ed_cons->f_fu->findChildren<QPlainTextEdit*>().value(0);
    for (auto _ : state) {
        remarks->insertPlainText(QStringLiteral("x"));
        p.page->update_current();   // what the editor asks of the host's worksheet page
    }
}

void BM_StudyJson(benchmark::State& state) {
    Panel p(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(store::study_json(*p.ctl->study()));
}

BENCHMARK(BM_BindConsequenceEditor)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidePanelKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudyJson)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
