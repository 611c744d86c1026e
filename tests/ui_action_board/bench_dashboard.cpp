// Benchmark (not run in CI): a site whose 40 studies publish their summaries
// into the exchange folder; a dashboard reload with the folder of those 40
// study files added (unchanged since the last reload) beside a reload without
// it.  Target: at most 1.5 times as long (the files' summaries come from the
// page's cache, so the folder costs a look at each file, not a read).
//
// Then a reload with no folder at all and an open study of 10,000 rows with
// one action per 5 rows (the window benchmark's study): the wait when the
// page is shown after an Undo or an open.  Target: under 100 ms.
//
//     bench_dashboard [FILES]
#include "size_pair.h"
#include "support/bench_controller.h"
#include "hzn/exchange.h"
#include "hzn/store.h"
#include "hzn/ui/action_board.h"
#include "support/builder.h"
#include "support/study_files.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdlib>

using namespace hzn;

namespace {

// Best of a few reloads, in milliseconds.
double reload_ms(ui::SiteDashboardView& page) {
    return bench::best_ms([&] { page.reload(); }, 5);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 40;
    QTemporaryDir tmp;
    const QString exchange_folder = tmp.filePath("exchange");
    const QString files = tmp.filePath("studies");
    QDir().mkpath(files);
    for (int i = 0; i < n; ++i) {
        testkit::BuildSpec plan;
        plan.seed = std::uint64_t(100 + i);
        auto s = testkit::build_study(plan);
        const QString path = files + QString("/study %1.zirv").arg(i);
        store::FileRecord rec;
        hzn::testkit::write_study_file(path, *s, rec);
        exchange::publish(*s, exchange_folder, path);
    }
    testkit::BuildSpec plan;
    plan.seed = 99;
    auto open = testkit::build_study(plan);
    open->workflow->exchange_folder = exchange_folder;
    testkit::BenchController ctl(open);
    ui::SiteDashboardView page(&ctl, nullptr);
    page.resize(1400, 900);
    const double without = reload_ms(page);
    page.extra_folder = files;
    page.reload();   // the first reload reads the files
    const double with = reload_ms(page);
    QTextStream out(stdout);
    out << "dashboard reload without an added folder: " << without << " ms\n";
    out << "dashboard reload with " << n << " unchanged study files: " << with << " ms\n";
    const double ratio = with / without;
    out << "ratio " << ratio << " (target at most 1.5): " << (ratio <= 1.5 ? "met" : "NOT MET") << "\n";

    testkit::BuildSpec big_plan = bench::page_plan(10000);
    big_plan.recs = 2000;
    big_plan.lopa = 200;
    auto big = testkit::build_study(big_plan);
    testkit::BenchController big_ctl(big);
    ui::SiteDashboardView big_page(&big_ctl, nullptr);
    big_page.resize(1400, 900);
    big_page.reload();
    const double big_ms = bench::best_ms([&] { big_page.reload(); });
    out << "dashboard reload, open study of 10000 rows (" << big->recommendations.size()
        << " actions), no folder: " << big_ms << " ms (target under 100 ms): " << (big_ms < 100 ? "met" : "NOT MET")
        << "\n";
    return 0;   // a benchmark reports; it does not fail
}
