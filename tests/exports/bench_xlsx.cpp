// Benchmark (not run in CI): the workbook export of a 10,000-row study beside
// libxlsxwriter writing the same cells directly, twice: the cells alone
// with one format, and the whole workbook the export writes (every style,
// styled blanks, formula results, widths, heights, merges, notes,
// validations, conditional fills, charts).  Target: the export takes at
// most twice as long as the raw writer.  It reports the ratios; it does not
// fail.
//
//     bench_xlsx [ROWS]
//
// HZN_BENCH_KEEP=PATH keeps the exported workbook (and PATH.raw.xlsx the
// whole workbook written raw); HZN_BENCH_SAVE_ONLY=1 runs only the writer,
// and HZN_BENCH_EXPORT_ONLY=1 only the export, three times, for a profiler.
#include "hzn/exports.h"
#include "hzn/exports_xlsx.h"
#include "hzn/xlsx_book.h"
#include "hzn/safeguards.h"
#include "hzn/risk_tally.h"
#include "hzn/tables.h"
#include "support/builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>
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
void settle_heap();

// With `settled`, the timing goes on until the small blocks the writer
// freed at its close are gathered (as the export's own reading of the
// written file gathers them).
double raw_ms(const xlsx::Book& book, bool settled = false) {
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
    if (settled) settle_heap();
    return double(t.nsecsElapsed()) / 1e6;
}

// Gathers the small blocks freed so far, outside the timed runs: the writer
// frees many when it closes, and the next allocation of a larger block
// gathers them, in whichever run that falls.  (The allocator gathers them
// before it serves a block of a kilobyte or more.)
void settle_heap() {
    static void* volatile block = nullptr;
    block = std::malloc(1 << 12);
    std::free(block);
}

// What the workbook holds besides its cells.
struct Layout {
    long long blanks = 0, merges = 0, widths = 0, heights = 0, notes = 0, validations = 0, conditional = 0, charts = 0;
};

Layout count_layout(const xlsx::Book& wb) {
    Layout l;
    for (const auto& s : wb.sheets()) {
        for (const auto& row : s->rows())
            for (const auto& d : row) l.blanks += d.kind == xlsx::Kind::Empty && d.style > 0;
        l.merges += qsizetype(s->merges().size());
        l.widths += qsizetype(s->column_widths().size());
        l.heights += qsizetype(s->row_heights().size());
        l.notes += qsizetype(s->comments().size());
        for (const auto& v : s->validations()) l.validations += qsizetype(v.ranges.size());
        l.conditional += qsizetype(s->conditional_formats().size());
        l.charts += qsizetype(s->charts().size());
    }
    return l;
}

lxw_color_t colour(const QString& hex) { return lxw_color_t(hex.toUInt(nullptr, 16)); }

// The whole workbook the export writes, straight through libxlsxwriter from
// the built book: every style as its own format (made once), blank styled
// cells, formulas with their stored results, widths, heights, merges,
// notes, validations, conditional fills, charts and frozen panes.  The
// texts are taken as they are (the export's cleaning of texts a file may
// not hold is left out: the built study has none).
double raw_full_ms(const xlsx::Book& book, const QString& keep = QString()) {
    QTemporaryDir dir;
    QByteArray path = QDir(dir.path()).filePath("raw.xlsx").toUtf8();
    QElapsedTimer t;
    t.start();
    lxw_workbook* wb = workbook_new(path.constData());
    std::vector<lxw_format*> formats(size_t(book.style_count()), nullptr);
    for (int i = 1; i < book.style_count(); ++i) {
        const xlsx::Style& s = book.style(i);
        lxw_format* f = formats[size_t(i)] = workbook_add_format(wb);
        if (s.font.name != QLatin1String("Calibri")) format_set_font_name(f, s.font.name.toUtf8().constData());
        if (s.font.size != 11 && s.font.size > 0) format_set_font_size(f, s.font.size);
        if (s.font.bold) format_set_bold(f);
        if (s.font.italic) format_set_italic(f);
        if (s.font.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
        if (!s.font.color.isEmpty()) format_set_font_color(f, colour(s.font.color));
        if (!s.fill.color.isEmpty()) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, colour(s.fill.color));
        }
        const QString& h = s.alignment.horizontal;
        if (h == "left") format_set_align(f, LXW_ALIGN_LEFT);
        else if (h == "center") format_set_align(f, LXW_ALIGN_CENTER);
        else if (h == "right") format_set_align(f, LXW_ALIGN_RIGHT);
        const QString& v = s.alignment.vertical;
        if (v == "top") format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
        else if (v == "center") format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        else if (v == "bottom") format_set_align(f, LXW_ALIGN_VERTICAL_BOTTOM);
        if (s.alignment.wrap) format_set_text_wrap(f);
        if (!s.border.color.isEmpty()) {
            format_set_border(f, LXW_BORDER_THIN);
            format_set_border_color(f, colour(s.border.color));
        }
        if (!s.number_format.isEmpty()) format_set_num_format(f, s.number_format.toUtf8().constData());
    }
    auto fmt = [&formats](int i) { return i > 0 ? formats[size_t(i)] : nullptr; };
    for (const auto& s : book.sheets()) {
        QByteArray name = s->title().toUtf8();
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.constData());
        for (const auto& [c, w] : s->column_widths()) worksheet_set_column(ws, lxw_col_t(c - 1), lxw_col_t(c - 1), w, nullptr);
        for (const auto& [r, h] : s->row_heights()) worksheet_set_row(ws, lxw_row_t(r - 1), h, nullptr);
        for (const xlsx::Range& m : s->merges())
            worksheet_merge_range(ws, lxw_row_t(m.first_row - 1), lxw_col_t(m.first_col - 1), lxw_row_t(m.last_row - 1),
                                  lxw_col_t(m.last_col - 1), "", nullptr);
        const auto& rows = s->rows();
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const xlsx::CellData& d = rows[r][c];
                const lxw_row_t rr = lxw_row_t(r);
                const lxw_col_t cc = lxw_col_t(c);
                lxw_format* f = fmt(d.style);
                switch (d.kind) {
                case xlsx::Kind::Empty:
                    if (f) worksheet_write_blank(ws, rr, cc, f);
                    break;
                case xlsx::Kind::Number: worksheet_write_number(ws, rr, cc, d.number, f); break;
                case xlsx::Kind::Bool: worksheet_write_boolean(ws, rr, cc, d.number != 0, f); break;
                case xlsx::Kind::String: worksheet_write_string(ws, rr, cc, d.text.toUtf8().constData(), f); break;
                case xlsx::Kind::Formula: {
                    const QByteArray u = d.text.toUtf8();
                    if (d.result == xlsx::Result::Number)
                        worksheet_write_formula_num(ws, rr, cc, u.constData(), f, d.number);
                    else if (d.result == xlsx::Result::Text)
                        worksheet_write_formula_str(ws, rr, cc, u.constData(), f, d.result_text.toUtf8().constData());
                    else
                        worksheet_write_formula(ws, rr, cc, u.constData(), f);
                    break;
                }
                }
            }
        for (const auto& [rc, cm] : s->comments()) {
            QByteArray text = cm.text.toUtf8(), author = cm.author.toUtf8();
            lxw_comment_options opt{};
            opt.author = author.data();
            worksheet_write_comment_opt(ws, lxw_row_t(rc.first - 1), lxw_col_t(rc.second - 1), text.data(), &opt);
        }
        for (const xlsx::Validation& v : s->validations()) {
            QByteArray src = v.source.toUtf8(), err = v.error.toUtf8(), title = v.error_title.toUtf8();
            for (const xlsx::Range& r : v.ranges) {
                lxw_data_validation dv{};
                dv.validate = LXW_VALIDATION_TYPE_LIST_FORMULA;
                dv.value_formula = src.data();
                dv.ignore_blank = v.allow_blank ? LXW_VALIDATION_ON : LXW_VALIDATION_OFF;
                if (!v.error.isEmpty()) dv.error_message = err.data();
                if (!v.error_title.isEmpty()) dv.error_title = title.data();
                worksheet_data_validation_range(ws, lxw_row_t(r.first_row - 1), lxw_col_t(r.first_col - 1),
                                                lxw_row_t(r.last_row - 1), lxw_col_t(r.last_col - 1), &dv);
            }
        }
        for (const xlsx::CondFormat& cf : s->conditional_formats()) {
            QByteArray formula = cf.formula.toUtf8();
            lxw_conditional_format c{};
            c.type = cf.type == xlsx::CondFormat::Type::CellEqual ? LXW_CONDITIONAL_TYPE_CELL : LXW_CONDITIONAL_TYPE_FORMULA;
            if (cf.type == xlsx::CondFormat::Type::CellEqual) c.criteria = LXW_CONDITIONAL_CRITERIA_EQUAL_TO;
            c.value_string = formula.data();
            c.format = workbook_add_format(wb);
            if (!cf.fill.isEmpty()) {
                format_set_pattern(c.format, LXW_PATTERN_SOLID);
                format_set_bg_color(c.format, colour(cf.fill));
            }
            c.stop_if_true = cf.stop_if_true ? LXW_TRUE : LXW_FALSE;
            const xlsx::Range& r = cf.range;
            worksheet_conditional_format_range(ws, lxw_row_t(r.first_row - 1), lxw_col_t(r.first_col - 1),
                                               lxw_row_t(r.last_row - 1), lxw_col_t(r.last_col - 1), &c);
        }
        // The charts through the export's own chart writer: a handful, they
        // add nothing to the time and cannot drift from what the export writes.
        for (const xlsx::Chart& ch : s->charts()) xlsx::write_chart(wb, ws, ch);
        if (!s->frozen().isEmpty()) {
            auto [r, c] = xlsx::parse_coordinate(s->frozen());
            if (r > 0) worksheet_freeze_panes(ws, lxw_row_t(r - 1), lxw_col_t(c - 1));
        }
    }
    workbook_close(wb);
    const double elapsed = double(t.nsecsElapsed()) / 1e6;
    if (!keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(QString::fromUtf8(path), keep);
    }
    return elapsed;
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
            out << "save " << qRound(double(t.nsecsElapsed()) / 1e6) << " ms, raw " << qRound(raw_ms(wb))
                << " ms, raw workbook " << qRound(raw_full_ms(wb)) << " ms\n";
        }
        return 0;
    }
    if (qEnvironmentVariableIsSet("HZN_BENCH_EXPORT_ONLY")) {
        // Only the export, several times (for a profiler).
        for (int i = 0; i < 3; ++i) {
            t.start();
            exports::to_xlsx(*study);
            out << "export " << qRound(double(t.nsecsElapsed()) / 1e6) << " ms\n";
        }
        return 0;
    }
    // The first workbook is the one kept: an export may add what the study
    // lacks (its default column layouts), so later ones stamp another hash.
    const QByteArray bytes = exports::to_xlsx(*study);
    // The workbook itself, for a comparison of two builds cell by cell.
    if (const QString keep = qEnvironmentVariable("HZN_BENCH_KEEP"); !keep.isEmpty()) {
        QFile f(keep);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    }
    xlsx::Book wb;
    exports::xl::build(wb, *study);
    if (const QString keep = qEnvironmentVariable("HZN_BENCH_KEEP"); !keep.isEmpty())
        raw_full_ms(wb, keep + QStringLiteral(".raw.xlsx"));

    // Rounds of every figure in turn, and the median of each: the machine
    // may be busy with other work, and a busy spell then weighs on all alike.
    const int rounds = 5;
    std::vector<double> exports_, builds, drops, saves, raws, raws_settled, raw_fulls;
    auto ms = [&t] { return double(t.nsecsElapsed()) / 1e6; };
    for (int i = 0; i < rounds; ++i) {
        settle_heap();
        t.start();
        exports::to_xlsx(*study);
        exports_.push_back(ms());
        settle_heap();
        t.start();
        {
            auto b = std::make_unique<xlsx::Book>();
            exports::xl::build(*b, *study);
            builds.push_back(ms());
            t.start();
            b.reset();
            drops.push_back(ms());
        }
        settle_heap();
        t.start();
        wb.save();
        saves.push_back(ms());
        settle_heap();
        raws.push_back(raw_ms(wb));
        settle_heap();
        raws_settled.push_back(raw_ms(wb, true));
        settle_heap();
        raw_fulls.push_back(raw_full_ms(wb));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double export_ms = median(exports_), build_ms = median(builds), save_ms = median(saves);
    const double drop_ms = median(drops);
    const double raw = median(raws), raw_settled = median(raws_settled), raw_full = median(raw_fulls);
    const Count c = count_cells(wb);
    const Layout l = count_layout(wb);

    // Where the building time goes, sheet by sheet: each part the fastest
    // of three runs, each on a workbook of its own (made and dropped
    // outside the timing).
    {
        QElapsedTimer p;
        auto best = [&](const char* what, auto&& part) {
            double fastest = 0;
            for (int i = 0; i < 3; ++i) {
                xlsx::Book book;
                settle_heap();
                p.start();
                part(book);
                const double took = double(p.nsecsElapsed()) / 1e6;
                fastest = i == 0 ? took : std::min(fastest, took);
            }
            out << "  " << what << " " << qRound(fastest) << " ms\n";
        };
        const QStringList methods = tables::methods_present(*study);
        xlsx::Book refs;
        const auto mref = exports::xl::_matrix_sheet(refs, *study->risk_matrix);
        std::vector<exports::xl::RiskRange> rr;
        for (const QString& m : methods) {
            auto part = exports::xl::_worksheet_sheet(refs, *study, m, mref);
            rr.insert(rr.end(), part.begin(), part.end());
        }
        best("(worksheet tables alone)", [&](xlsx::Book&) {
            for (const QString& m : methods) tables::worksheet_table(*study, m, tables::TableParts::TextsAndTypedValues);
        });
        best("(worksheet tables and merge spans)", [&](xlsx::Book&) {
            for (const QString& m : methods) {
                auto t = tables::worksheet_table(*study, m, tables::TableParts::TextsAndTypedValues);
                tables::merge_spans(t.columns, t.rows);
            }
        });
        best("(risk tally profile alone)", [&](xlsx::Book&) { risk_tally::profile(*study, "scenarios"); });
        best("(risk tally action points alone)", [&](xlsx::Book&) {
            for (const QString& st : risk_tally::STATES) risk_tally::points(*study, st, "actions");
        });
        best("worksheets", [&](xlsx::Book& b) {
            for (const QString& m : methods) exports::xl::_worksheet_sheet(b, *study, m, mref);
        });
        best("summary", [&](xlsx::Book& b) { exports::xl::_summary_sheet(b, *study, rr); });
        best("risk profile", [&](xlsx::Book& b) { exports::xl::_risk_profile_sheet(b, *study); });
        best("heat map", [&](xlsx::Book& b) { exports::xl::_risk_heat_sheet(b, *study); });
        best("LOPA", [&](xlsx::Book& b) { exports::xl::_lopa_ledger(b, *study); });
        best("recommendations", [&](xlsx::Book& b) {
            exports::xl::_sheet(b, "R", tables::ACTION_COLUMNS, tables::recommendation_rows(*study));
        });
        best("(register lines alone)", [&](xlsx::Book&) { safeguards::register_lines(*study); });
        best("safeguard register", [&](xlsx::Book& b) { exports::xl::_register_sheet(b, *study); });
        best("record stamp", [&](xlsx::Book&) { exports::xl::_record_stamp(*study); });
        // The row heights of the worksheets and the register (their sheets made untimed).
        {
            double fastest = 0;
            for (int i = 0; i < 3; ++i) {
                xlsx::Book b;
                for (const QString& m : methods) exports::xl::_worksheet_sheet(b, *study, m, mref);
                exports::xl::_register_sheet(b, *study);
                settle_heap();
                p.start();
                for (auto& sp : b.sheets()) xlsx::fit_row_heights(*sp);
                const double took = double(p.nsecsElapsed()) / 1e6;
                fastest = i == 0 ? took : std::min(fastest, took);
            }
            out << "  row heights of the worksheets and the register " << qRound(fastest) << " ms\n";
        }
    }
    out << "rows " << testkit::row_count(plan) << ", cells " << c.total() << " (" << c.strings << " texts, "
        << c.numbers << " numbers, " << c.formulas << " formulas), styles " << wb.style_count() << "\n";
    out << "besides: " << l.blanks << " styled blanks, " << l.merges << " merges, " << l.widths << " widths, " << l.heights
        << " heights, " << l.notes << " notes, " << l.validations << " validations, " << l.conditional
        << " conditional fills, " << l.charts << " charts\n";
    out << "export " << qRound(export_ms) << " ms, " << bytes.size() / 1024 << " KiB (medians of " << rounds << " rounds)\n";
    out << "  of which building " << qRound(build_ms) << " ms, saving " << qRound(save_ms)
        << " ms, dropping the built workbook " << qRound(drop_ms) << " ms\n";
    out << "raw libxlsxwriter, the cells with one format " << qRound(raw) << " ms: ratio "
        << QString::number(export_ms / raw, 'f', 2) << " (target <= 2.00)\n";
    out << "  the same, timed until the blocks it freed at its close are gathered " << qRound(raw_settled)
        << " ms: ratio " << QString::number(export_ms / raw_settled, 'f', 2) << " (target <= 2.00)\n";
    out << "raw libxlsxwriter, the same workbook " << qRound(raw_full) << " ms: ratio "
        << QString::number(export_ms / raw_full, 'f', 2) << " (target <= 2.00); saving alone "
        << QString::number(save_ms / raw_full, 'f', 2) << "\n";
    return 0;
}
