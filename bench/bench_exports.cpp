// How the two study exports grow with the study: the workbook (to_xlsx),
// its worksheet sheets alone, the worksheet tables they are written from,
// and the Word report (export_docx), on studies of 10,000 and 50,000
// worksheet rows whose registers grow with them (one recommendation per 20
// rows, one LOPA scenario per 50).  Prints the medians and the growth from
// 10,000 to 50,000 rows against the target (at most 5.5x: five times the
// rows, a tenth for the larger study's caches), then the workbook's parts.
//
// Each figure is given as wall time and as the processor time of the
// thread: on a machine busy with other work the wall time of a run depends
// on what else ran then, its processor time much less.  The two sizes are
// run in turn, repetition by repetition, so that a change of the machine's
// load falls on both.  It reports; it never fails.
//
//     QT_QPA_PLATFORM=offscreen bench_exports [repetitions]
#include "hzn/exports.h"
#include "hzn/exports_docx.h"
#include "hzn/exports_xlsx.h"
#include "hzn/tables.h"
#include "hzn/xlsx_book.h"
#include "size_pair.h"
#include "support/builder.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <vector>

using namespace hzn;

namespace {

constexpr int SIZES[] = {10000, 50000};
constexpr double TARGET = 5.5;

// Wall and thread processor time of one run, in milliseconds.
struct Took {
    double wall = 0, cpu = 0;
};

double thread_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

Took time(const std::function<void()>& fn) {
    QElapsedTimer t;
    const double c0 = thread_ms();
    t.start();
    fn();
    return {double(t.nsecsElapsed()) / 1e6, thread_ms() - c0};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// What is timed: the whole exports, then the workbook's parts, each part on
// a book of its own (its worksheet sheets refer to a risk matrix sheet made
// once in another book).
const char* const WHAT[] = {"XLSX export (to_xlsx)", "  its worksheet sheets", "  worksheet tables (all parts)",
                            "DOCX export (export_docx)",
                            // the parts
                            "build (all sheets)", "save", "summary", "risk profile", "heat map", "LOPA worksheet",
                            "recommendations", "safeguard register"};
constexpr int N = int(std::size(WHAT));
constexpr int FIRST_PART = 4;

struct Sized {
    model::Ptr<model::Study> study;
    QStringList methods;
    xlsx::Book refs;
    exports::xl::MatrixRefs mref;
    std::vector<exports::xl::RiskRange> ranges;
    int rows = 0;
};

Took run(Sized& s, int what) {
    model::Study& st = *s.study;
    xlsx::Book wb;
    switch (what) {
    case 0: return time([&] { exports::to_xlsx(st); });
    case 1:
        return time([&] {
            for (const QString& m : s.methods) exports::xl::_worksheet_sheet(wb, st, m, s.mref);
        });
    case 2:
        return time([&] {
            for (const QString& m : s.methods) tables::worksheet_table(st, m);
        });
    case 3: return time([&] { exports::export_docx(st); });
    case 4: return time([&] { exports::xl::build(wb, st); });
    case 5:
        exports::xl::build(wb, st);
        return time([&] { wb.save(); });
    case 6: return time([&] { exports::xl::_summary_sheet(wb, st, s.ranges); });
    case 7: return time([&] { exports::xl::_risk_profile_sheet(wb, st); });
    case 8: return time([&] { exports::xl::_risk_heat_sheet(wb, st); });
    case 9: return time([&] { exports::xl::_lopa_ledger(wb, st); });
    case 10:
        return time([&] {
            exports::xl::_sheet(wb, QStringLiteral("R"), tables::ACTION_COLUMNS, tables::recommendation_rows(st));
        });
    case 11: return time([&] { exports::xl::_register_sheet(wb, st); });
    default: return {};
    }
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    {   // warm up
        auto small = testkit::build_study(bench::scale_plan(500));
        exports::to_xlsx(*small);
        exports::export_docx(*small);
    }
    Sized studies[2];
    for (int k = 0; k < 2; ++k) {
        Sized& s = studies[k];
        const testkit::BuildSpec plan = bench::scale_plan(SIZES[k]);
        s.study = testkit::build_study(plan);
        s.rows = testkit::row_count(plan);
        // The first export stores the default layouts the built study
        // lacks; every timed run after it reads the same study.
        exports::to_xlsx(*s.study);
        s.methods = tables::methods_present(*s.study);
        s.mref = exports::xl::_matrix_sheet(s.refs, *s.study->risk_matrix);
        for (const QString& m : s.methods) {
            auto part = exports::xl::_worksheet_sheet(s.refs, *s.study, m, s.mref);
            s.ranges.insert(s.ranges.end(), part.begin(), part.end());
        }
    }
    std::vector<double> wall[2][N], cpu[2][N];
    for (int i = 0; i < reps; ++i)
        for (int w = 0; w < N; ++w)
            for (int k = 0; k < 2; ++k) {
                const Took t = run(studies[k], w);
                wall[k][w].push_back(t.wall);
                cpu[k][w].push_back(t.cpu);
            }

    const model::Study& a = *studies[0].study;
    const model::Study& b = *studies[1].study;
    std::printf("studies: %d rows (%zu recommendations, %zu LOPA scenarios) beside %d rows (%zu, %zu); medians of %d\n",
                studies[0].rows, a.recommendations.size(), a.lopa.size(), studies[1].rows, b.recommendations.size(),
                b.lopa.size(), reps);
    std::printf("%-34s %11s %11s %8s   %11s %11s %8s\n", "median (ms)", "wall 10k", "wall 50k", "growth", "cpu 10k",
                "cpu 50k", "growth");
    for (int w = 0; w < N; ++w) {
        if (w == FIRST_PART) std::printf("\nthe workbook's parts\n");
        const double w0 = median(wall[0][w]), w1 = median(wall[1][w]);
        const double c0 = median(cpu[0][w]), c1 = median(cpu[1][w]);
        const double gw = w0 > 0 ? w1 / w0 : 0, gc = c0 > 0 ? c1 / c0 : 0;
        std::printf("%-34s %11.1f %11.1f %7.2fx   %11.1f %11.1f %7.2fx", WHAT[w], w0, w1, gw, c0, c1, gc);
        if (w == 0 || w == 3 || w == FIRST_PART)
            std::printf("  (target <= %.1fx: wall %s, cpu %s)", TARGET, gw <= TARGET ? "met" : "NOT MET",
                        gc <= TARGET ? "met" : "NOT MET");
        std::printf("\n");
    }
    // What the build does besides the parts timed above (the smaller sheets,
    // the record stamp, the QA findings, the literal texts, the row heights):
    // the build less its worksheet sheets and its other parts.
    {
        double between_wall[2], between_cpu[2];
        for (int k = 0; k < 2; ++k) {
            between_wall[k] = median(wall[k][FIRST_PART]) - median(wall[k][1]);
            between_cpu[k] = median(cpu[k][FIRST_PART]) - median(cpu[k][1]);
            for (int w = FIRST_PART + 2; w < N; ++w) {
                between_wall[k] -= median(wall[k][w]);
                between_cpu[k] -= median(cpu[k][w]);
            }
        }
        const double gw = between_wall[0] > 0 ? between_wall[1] / between_wall[0] : 0;
        const double gc = between_cpu[0] > 0 ? between_cpu[1] / between_cpu[0] : 0;
        std::printf("%-34s %11.1f %11.1f %7.2fx   %11.1f %11.1f %7.2fx  (target <= %.1fx: wall %s, cpu %s)\n",
                    "between the parts", between_wall[0], between_wall[1], gw, between_cpu[0], between_cpu[1], gc,
                    TARGET, gw <= TARGET ? "met" : "NOT MET", gc <= TARGET ? "met" : "NOT MET");
    }
    return 0;
}
