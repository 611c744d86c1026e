// The QA page's reload on 10,000 and 20,000 worksheet rows, and one accepted
// keystroke in the LOPA page's IEF field (recalculation and grid refresh)
// with 1,000 and 2,000 scenarios; prints the times and the ratios, which
// should stay at most 2.2.
#include "size_pair.h"
#include "support/bench_controller.h"
#include "hzn/qa.h"
#include "hzn/ui/lopa_table.h"
#include "hzn/ui/review_panes.h"
#include "support/builder.h"

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>

namespace {

using hzn::testkit::BenchController;

template <class F>
double best(F&& fn) {
    return hzn::bench::best_ms(fn, 5);
}

double qa_reload(int rows) {
    hzn::testkit::BuildSpec plan;
    plan.nodes = rows / 100;
    plan.items = 5;
    plan.causes = 5;
    plan.consequences = 4;
    plan.lopa = rows / 20;
    auto study = hzn::testkit::build_study(plan);
    // Findings to list: blank PFDs (gaps) and high initiating event frequencies (notes).
    for (size_t k = 0; k < study->lopa.size(); ++k) {
        auto& lp = study->lopa[k];
        if (k % 2 == 0 && !lp->ipls.empty()) lp->ipls[0]->pfd.reset();
        if (k % 3 == 0) lp->ief_per_yr = 20;
    }
    BenchController ctl(study);
    hzn::ui::review_panes::QAView page(&ctl, nullptr);
    const double t = best([&] { page.reload(); });
    const double checks = best([&] { (void)hzn::qa::run(*study); });
    std::printf("QA reload, %6d rows: %.1f ms (%zu findings; the checks alone %.1f ms)\n",
                hzn::testkit::row_count(plan), t, page.findings.size(), checks);
    return t;
}

double ief_keystroke(int n) {
    hzn::testkit::BuildSpec plan;
    plan.nodes = 60;
    plan.items = 4;
    plan.causes = 3;
    plan.consequences = 3;
    plan.lopa = n;
    auto study = hzn::testkit::build_study(plan);
    BenchController ctl(study);
    hzn::ui::review_panes::LopaView page(&ctl, nullptr);
    page.resize(1400, 800);
    page.reload();
    page.select(study->lopa[study->lopa.size() / 2]);
    int k = 0;
    const double t = best([&] { page._num("ief_per_yr", QString::number(0.1 + 0.01 * ++k)); });
    std::printf("IEF keystroke, %5zu scenarios: %.1f ms\n", study->lopa.size(), t);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const double q1 = qa_reload(10000), q2 = qa_reload(20000);
    const double k1 = ief_keystroke(1000), k2 = ief_keystroke(2000);
    const bool met = q2 / q1 <= 2.2 && k2 / k1 <= 2.2;
    std::printf("ratio: QA reload %.2f, IEF keystroke %.2f (target at most 2.2): %s\n", q2 / q1, k2 / k1,
                met ? "met" : "NOT MET");
    return 0;   // a benchmark reports; it does not fail
}
