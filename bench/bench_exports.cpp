// How the two study exports grow with the study: the workbook (to_xlsx),
// its worksheet sheets alone, the worksheet tables they are written from,
// and the Word report (export_docx), on studies of 10,000 and 50,000
// worksheet rows whose registers grow with them (one recommendation per 20
// rows, one LOPA scenario per 50).  Prints the medians and the growth from
// 10,000 to 50,000 rows against the target (at most 5.5x: five times the
// rows, a tenth for the larger study's caches).  It reports; it never fails.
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
#include <functional>
#include <iterator>
#include <vector>

using namespace hzn;

namespace {

constexpr int SMALL = 10000;
constexpr int LARGE = 50000;
constexpr double TARGET = 5.5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The workbook's parts, each timed on a book of its own.
const char* const PARTS[] = {"build (all sheets)", "save", "worksheet sheets", "summary", "risk profile", "heat map",
                             "LOPA worksheet", "recommendations", "safeguard register"};
constexpr int N_PARTS = int(std::size(PARTS));

struct Figures {
    int rows = 0, recs = 0, lopa = 0;
    double xlsx = 0, sheets = 0, tables = 0, docx = 0;
    double parts[N_PARTS] = {};
};

Figures measure(int rows, int reps) {
    const testkit::BuildSpec plan = bench::scale_plan(rows);
    auto study = testkit::build_study(plan);
    // The first export stores the default layouts the built study lacks;
    // every timed run after it reads the same study.
    exports::to_xlsx(*study);
    const QStringList methods = tables::methods_present(*study);
    Figures f;
    f.rows = testkit::row_count(plan);
    f.recs = int(study->recommendations.size());
    f.lopa = int(study->lopa.size());
    std::vector<double> xlsx_ms, sheets_ms, tables_ms, docx_ms;
    auto time = [](const std::function<void()>& fn) {
        QElapsedTimer t;
        t.start();
        fn();
        return double(t.nsecsElapsed()) / 1e6;
    };
    for (int i = 0; i < reps; ++i) {
        // One of each in turn, so that a change of the machine's load falls on all.
        xlsx_ms.push_back(time([&] { exports::to_xlsx(*study); }));
        {
            xlsx::Book wb;
            const auto mref = exports::xl::_matrix_sheet(wb, *study->risk_matrix);
            sheets_ms.push_back(time([&] {
                for (const QString& m : methods) exports::xl::_worksheet_sheet(wb, *study, m, mref);
            }));
        }
        tables_ms.push_back(time([&] {
            for (const QString& m : methods) tables::worksheet_table(*study, m);
        }));
        docx_ms.push_back(time([&] { exports::export_docx(*study); }));
    }
    // The parts, the best of the runs each; the worksheet sheets refer to a
    // risk matrix sheet made once in a book of its own.
    xlsx::Book refs;
    const auto mref = exports::xl::_matrix_sheet(refs, *study->risk_matrix);
    for (int k = 0; k < N_PARTS; ++k) {
        double best = 1e300;
        for (int i = 0; i < reps; ++i) {
            xlsx::Book wb;
            std::vector<exports::xl::RiskRange> rr;
            if (k == 1 || k == 3) {   // save and summary: a built book / the risk ranges first
                if (k == 1) exports::xl::build(wb, *study);
                else
                    for (const QString& m : methods) {
                        auto part = exports::xl::_worksheet_sheet(wb, *study, m, mref);
                        rr.insert(rr.end(), part.begin(), part.end());
                    }
            }
            best = std::min(best, time([&] {
                switch (k) {
                case 0: exports::xl::build(wb, *study); break;
                case 1: wb.save(); break;
                case 2:
                    for (const QString& m : methods) exports::xl::_worksheet_sheet(wb, *study, m, mref);
                    break;
                case 3: exports::xl::_summary_sheet(wb, *study, rr); break;
                case 4: exports::xl::_risk_profile_sheet(wb, *study); break;
                case 5: exports::xl::_risk_heat_sheet(wb, *study); break;
                case 6: exports::xl::_lopa_ledger(wb, *study); break;
                case 7:
                    exports::xl::_sheet(wb, QStringLiteral("R"), tables::ACTION_COLUMNS, tables::recommendation_rows(*study));
                    break;
                case 8: exports::xl::_register_sheet(wb, *study); break;
                }
            }));
        }
        f.parts[k] = best;
    }
    f.xlsx = median(xlsx_ms);
    f.sheets = median(sheets_ms);
    f.tables = median(tables_ms);
    f.docx = median(docx_ms);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    measure(500, 1);   // warm up
    const Figures a = measure(SMALL, reps);
    const Figures b = measure(LARGE, reps);
    std::printf("studies: %d rows (%d recommendations, %d LOPA scenarios) beside %d rows (%d, %d); medians of %d\n",
                a.rows, a.recs, a.lopa, b.rows, b.recs, b.lopa, reps);
    std::printf("%-36s %12s %12s %8s\n", "median (ms)", "10,000 rows", "50,000 rows", "growth");
    struct Line {
        const char* what;
        double small, large;
        bool targeted;
    };
    const Line lines[] = {
        {"XLSX export (to_xlsx)", a.xlsx, b.xlsx, true},
        {"  its worksheet sheets", a.sheets, b.sheets, false},
        {"  worksheet tables (all parts)", a.tables, b.tables, false},
        {"DOCX export (export_docx)", a.docx, b.docx, true},
    };
    for (const Line& l : lines) {
        const double g = l.small > 0 ? l.large / l.small : 0;
        std::printf("%-36s %12.1f %12.1f %7.2fx", l.what, l.small, l.large, g);
        if (l.targeted) std::printf("  (target <= %.1fx) %s", TARGET, g <= TARGET ? "met" : "NOT MET");
        std::printf("\n");
    }
    std::printf("\nthe workbook's parts (best of %d)\n", reps);
    for (int k = 0; k < N_PARTS; ++k)
        std::printf("  %-34s %12.1f %12.1f %7.2fx\n", PARTS[k], a.parts[k], b.parts[k],
                    a.parts[k] > 0 ? b.parts[k] / a.parts[k] : 0);
    return 0;
}
