// Benchmark (not run in CI): the workbook export of a 10,000-row study beside
// libxlsxwriter writing the same number of cells directly.  Target: the
// export takes at most twice as long as the raw writer.  It reports the
// ratio; it does not fail.
//
//     bench_xlsx [ROWS]
#include "hzn/exports.h"
#include "hzn/exports_xlsx.h"
#include "hzn/xlsx_book.h"
#include "hzn/safeguards.h"
#include "hzn/risk_tally.h"
#include "hzn/tables.h"
#include "support/builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <xlsxwriter.h>

using namespace hzn;

namespace {

struct Count {
    long long strings = 0, numbers = 0, formulas = 0;
    long long total() const { return strings + numbers + formulas; }
};

Count count_cells(const xlsx::Book& wb) {
    Count c;
    for (const auto& s : wb.sheets())
        for (const auto& row : s->rows())
            for (const auto& d : row) {
                if (d.kind == xlsx::Kind::String) ++c.strings;
                else if (d.kind == xlsx::Kind::Number || d.kind == xlsx::Kind::Bool) ++c.numbers;
                else if (d.kind == xlsx::Kind::Formula) ++c.formulas;
            }
    return c;
}

// The same cells (texts, numbers and formulas, sheet by sheet) written
// straight through libxlsxwriter with one format: no styles, merges, notes,
// validations or conditional formats, and no model in between.
double raw_ms(const xlsx::Book& book) {
    QTemporaryDir dir;
    QByteArray path = QDir(dir.path()).filePath("raw.xlsx").toUtf8();
    QElapsedTimer t;
    t.start();
    lxw_workbook* wb = workbook_new(path.constData());
    lxw_format* f = workbook_add_format(wb);
    format_set_text_wrap(f);
    format_set_border(f, LXW_BORDER_THIN);
    for (const auto& s : book.sheets()) {
        QByteArray name = s->title().toUtf8();
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.constData());
        const auto& rows = s->rows();
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const xlsx::CellData& d = rows[r][c];
                if (d.kind == xlsx::Kind::String) {
                    QByteArray u = d.text.toUtf8();
                    worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), u.constData(), f);
                } else if (d.kind == xlsx::Kind::Number || d.kind == xlsx::Kind::Bool) {
                    worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), d.number, f);
                } else if (d.kind == xlsx::Kind::Formula) {
                    QByteArray u = d.text.toUtf8();
                    worksheet_write_formula(ws, lxw_row_t(r), lxw_col_t(c), u.constData(), f);
                }
            }
    }
    workbook_close(wb);
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    testkit::BuildSpec plan;
    plan.nodes = 25;
    plan.items = 10;
    plan.causes = 4;
    plan.consequences = std::max(1, rows / (plan.nodes * plan.items * plan.causes));
    plan.recs = 200;
    plan.lopa = 200;
    auto study = testkit::build_study(plan);
    QTextStream out(stdout);

    QElapsedTimer t;
    if (qEnvironmentVariableIsSet("HZN_BENCH_SAVE_ONLY")) {
        // Only the writer, several times (for a profiler).
        xlsx::Book wb;
        exports::xl::build(wb, *study);
        for (int i = 0; i < 3; ++i) {
            t.start();
            wb.save();
            out << "save " << qRound(double(t.nsecsElapsed()) / 1e6) << " ms, raw " << qRound(raw_ms(wb)) << " ms\n";
        }
        return 0;
    }
    t.start();
    QByteArray bytes = exports::to_xlsx(*study);
    const double export_ms = double(t.nsecsElapsed()) / 1e6;

    t.restart();
    xlsx::Book wb;
    exports::xl::build(wb, *study);
    const double build_ms = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    wb.save();
    const double save_ms = double(t.nsecsElapsed()) / 1e6;
    const Count c = count_cells(wb);

    // Where the building time goes, sheet by sheet.
    {
        xlsx::Book parts;
        QElapsedTimer p;
        auto lap = [&](const char* what) {
            out << "  " << what << " " << qRound(double(p.nsecsElapsed()) / 1e6) << " ms\n";
            p.restart();
        };
        p.start();
        for (const QString& m : tables::methods_present(*study)) tables::worksheet_table(*study, m);
        lap("(worksheet tables alone)");
        for (const QString& m : tables::methods_present(*study)) {
            auto t = tables::worksheet_table(*study, m);
            tables::merge_spans(t.columns, t.rows);
        }
        lap("(worksheet tables and merge spans)");
        risk_tally::profile(*study, "scenarios");
        lap("(risk tally profile alone)");
        for (const QString& st : risk_tally::STATES) risk_tally::points(*study, st, "actions");
        lap("(risk tally action points alone)");
        auto mref = exports::xl::_matrix_sheet(parts, *study->risk_matrix);
        std::vector<exports::xl::RiskRange> rr;
        for (const QString& m : tables::methods_present(*study)) {
            auto part = exports::xl::_worksheet_sheet(parts, *study, m, mref);
            rr.insert(rr.end(), part.begin(), part.end());
        }
        lap("worksheets");
        exports::xl::_summary_sheet(parts, *study, rr);
        exports::xl::_risk_profile_sheet(parts, *study);
        lap("risk profile");
        exports::xl::_risk_heat_sheet(parts, *study);
        lap("heat map");
        exports::xl::_lopa_ledger(parts, *study);
        lap("LOPA");
        exports::xl::_sheet(parts, "R", tables::ACTION_COLUMNS, tables::recommendation_rows(*study));
        lap("recommendations");
        exports::xl::_sheet(parts, "S", safeguards::REGISTER_COLUMNS, safeguards::register_rows(*study));
        lap("safeguard register");
        exports::xl::literal_text(parts);
        lap("literal text");
    }
    const double raw = raw_ms(wb);
    out << "rows " << testkit::row_count(plan) << ", cells " << c.total() << " (" << c.strings << " texts, "
        << c.numbers << " numbers, " << c.formulas << " formulas), styles " << wb.style_count() << "\n";
    out << "export " << qRound(export_ms) << " ms, " << bytes.size() / 1024 << " KiB\n";
    out << "  of which building " << qRound(build_ms) << " ms, saving " << qRound(save_ms) << " ms\n";
    out << "raw libxlsxwriter " << qRound(raw) << " ms\n";
    out << "ratio " << QString::number(export_ms / raw, 'f', 2) << " (target <= 2.00)\n";
    return 0;
}
