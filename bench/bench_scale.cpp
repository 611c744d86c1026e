// How the engine scales: each operation the pages call on every rebuild and
// every keystroke, on studies of 1,000 and 10,000 worksheet rows made by the
// test kit's builder, beside its raw reference (a plain nlohmann::json parse
// of the same bytes, libxlsxwriter writing the same cells directly).  After
// the runs it prints the medians, the ratios to the references and the growth
// from 1,000 to 10,000 rows against the targets.  It reports; it never fails.
//
//     bench_scale [--cold] [--benchmark_repetitions=N] [google benchmark flags]
//
// Repetitions run interleaved in random order, so that the ratios hold on a
// loaded machine.  By default the runs follow one another, so a 1,000-row
// study stays in the processor's caches from one run to the next while a
// 10,000-row one does not; with --cold the caches are emptied before every
// run (outside the timing), as they are when a page calls an operation once
// after other work.
#include "hzn/exports.h"
#include "hzn/exports_qra.h"
#include "hzn/exports_xlsx.h"
#include "hzn/risk_tally.h"
#include "hzn/safeguards.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/controller.h"
#include "hzn/xlsx_book.h"
#include "size_pair.h"
#include "support/builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <xlsxwriter.h>

#include <cstdio>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace hzn;

constexpr int SIZES[] = {1000, 10000};

struct Fixture {
    int rows = 0;
    std::string fresh;        // study_json of the built study: its register not made yet
    model::Ptr<model::Study> study;   // the built study, normalised (register in place)
    std::string text;         // study_json of the normalised study
    std::string file_bytes;   // the study file's bytes
    QString path;
};

QTemporaryDir& tmp() {
    static QTemporaryDir d;
    return d;
}

// With --cold, every run starts with the processor's caches holding none of
// the study: a page calls these once after other work, not in a tight loop
// that keeps a small study in the cache from one call to the next.
bool g_cold = false;

void evict_caches() {
    static std::vector<unsigned char> junk(size_t(96) << 20);   // well over the last-level cache
    static unsigned char n = 0;
    ++n;
    for (size_t i = 0; i < junk.size(); i += 64) junk[i] = n;
    benchmark::DoNotOptimize(junk.data());
    benchmark::ClobberMemory();
}

// At the top of a timed loop's body: the cache eviction, outside the timing.
void cold(benchmark::State& st) {
    if (!g_cold) return;
    st.PauseTiming();
    evict_caches();
    st.ResumeTiming();
}

Fixture& fixture(int rows) {
    static std::map<int, Fixture> all;
    auto it = all.find(rows);
    if (it != all.end()) return it->second;
    Fixture f;
    f.rows = rows;
    auto built = testkit::build_study(bench::scale_plan(rows));
    f.fresh = store::study_json(*built);
    study::normalize(*built);
    f.text = store::study_json(*built);
    f.study = built;
    f.path = QDir(tmp().path()).filePath(QStringLiteral("s%1.zirv").arg(rows));
    store::FileRecord record;
    store::save_study_file(f.path, *built, record, "bench", "bench");
    QFile in(f.path);
    in.open(QIODevice::ReadOnly);
    const QByteArray b = in.readAll();
    f.file_bytes.assign(b.constData(), size_t(b.size()));
    return all.emplace(rows, std::move(f)).first->second;
}

// ------------------------------------------------------------------ operations

void normalize_new_register(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        st.PauseTiming();
        auto s = store::study_from_json(f.fresh);
        s->safeguards.clear();
        // The parse's freed memory is tidied here, not charged to normalize
        // (the first larger request would otherwise merge every freed piece).
        malloc_trim(0);
        if (g_cold) evict_caches();
        st.ResumeTiming();
        study::normalize(*s);
        benchmark::DoNotOptimize(s->safeguards.size());
        st.PauseTiming();
        s.reset();
        st.ResumeTiming();
    }
}

void normalize_kept_register(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(&study::normalize(*f.study));
    }
}

void sync_register(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(safeguards::sync(*f.study));
    }
}

// The memory floor of a register pass: one character of every safeguard's
// text and tag and of every entry's key and text, nothing else.  Its growth
// is what the processor's caches give any pass over the records.
void raw_walk(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    auto first = [](const QString& s) { return s.isEmpty() ? 0 : int(s.at(0).unicode()); };
    for (auto _ : st) {
        cold(st);
        long long sum = 0;
        for (const auto& q : study::_all_consequences(*f.study))
            for (const auto& sg : q->safeguards) sum += first(sg->text) + first(sg->tag);
        for (const auto& e : f.study->safeguards) sum += first(e->key) + first(e->text);
        benchmark::DoNotOptimize(sum);
    }
}

void register_rows(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(safeguards::register_rows(*f.study).size());
    }
}

void tally_profile_actions(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(risk_tally::profile(*f.study, "actions"));
    }
}

void tally_table_actions(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(risk_tally::table(*f.study, "actions").size());
    }
}

void tally_profile_scenarios(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(risk_tally::profile(*f.study, "scenarios"));
    }
}

void risk_profile_sheet(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        xlsx::Book wb;
        exports::xl::_risk_profile_sheet(wb, *f.study);
        benchmark::DoNotOptimize(wb.sheets().size());
    }
}

void open_file(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        store::StudyFile sf = store::read_study_file(f.path);
        study::repair(*sf.study);
        study::normalize(*sf.study);
        benchmark::DoNotOptimize(sf.study.get());
    }
}

void raw_parse(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(nlohmann::json::parse(f.file_bytes));
    }
}

void study_from_text(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(store::study_from_json(f.text));
    }
}

void raw_parse_text(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(nlohmann::json::parse(f.text));
    }
}

void study_json(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(store::study_json(*f.study));
    }
}

void export_xlsx(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(exports::to_xlsx(*f.study));
    }
}

// The same sheets and cells straight through libxlsxwriter: the texts,
// numbers and formulas with a format per style of the book (bold, italic,
// font colour, fill, wrap, border), and the merges.
QByteArray raw_write(const xlsx::Book& book, const std::vector<std::vector<QByteArray>>& texts) {
    const QByteArray path = QDir(tmp().path()).filePath("raw.xlsx").toUtf8();
    lxw_workbook* wb = workbook_new(path.constData());
    std::vector<lxw_format*> formats;
    for (int i = 0; i < book.style_count(); ++i) {
        const xlsx::Style& s = book.style(i);
        lxw_format* f = workbook_add_format(wb);
        if (s.font.bold) format_set_bold(f);
        if (s.font.italic) format_set_italic(f);
        if (!s.font.color.isEmpty()) format_set_font_color(f, lxw_color_t(s.font.color.toUInt(nullptr, 16)));
        if (!s.fill.color.isEmpty()) format_set_bg_color(f, lxw_color_t(s.fill.color.toUInt(nullptr, 16)));
        if (s.alignment.wrap) format_set_text_wrap(f);
        if (!s.border.color.isEmpty()) format_set_border(f, LXW_BORDER_THIN);
        formats.push_back(f);
    }
    size_t k = 0;
    for (const auto& s : book.sheets()) {
        const QByteArray name = s->title().toUtf8();
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.constData());
        const auto& rows = s->rows();
        const auto& sheet_texts = texts[k++];
        size_t t = 0;
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const xlsx::CellData& d = rows[r][c];
                lxw_format* f = d.style > 0 && size_t(d.style) < formats.size() ? formats[size_t(d.style)] : nullptr;
                if (d.kind == xlsx::Kind::String) {
                    worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), sheet_texts[t++].constData(), f);
                } else if (d.kind == xlsx::Kind::Number || d.kind == xlsx::Kind::Bool) {
                    worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), d.number, f);
                } else if (d.kind == xlsx::Kind::Formula) {
                    worksheet_write_formula(ws, lxw_row_t(r), lxw_col_t(c), sheet_texts[t++].constData(), f);
                }
            }
        for (const xlsx::Range& m : s->merges())
            worksheet_merge_range(ws, lxw_row_t(m.first_row - 1), lxw_col_t(m.first_col - 1),
                                  lxw_row_t(m.last_row - 1), lxw_col_t(m.last_col - 1), "", nullptr);
    }
    workbook_close(wb);
    QFile in(QString::fromUtf8(path));
    in.open(QIODevice::ReadOnly);
    return in.readAll();
}

void raw_xlsx(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    xlsx::Book book;
    exports::xl::build(book, *f.study);
    // The cell texts as the writer takes them (UTF-8), converted once outside the timing.
    std::vector<std::vector<QByteArray>> texts;
    for (const auto& s : book.sheets()) {
        std::vector<QByteArray> t;
        for (const auto& row : s->rows())
            for (const auto& d : row)
                if (d.kind == xlsx::Kind::String || d.kind == xlsx::Kind::Formula) t.push_back(d.text.toUtf8());
        texts.push_back(std::move(t));
    }
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(raw_write(book, texts).size());
    }
}

// The QRA hand-off's CSV text, as the export writes it to the file.
// (On a copy: the hand-off gives the rows their references.)
void qra_csv(benchmark::State& st, int rows) {
    const auto study = fixture(rows).study->clone();
    for (auto _ : st) {
        cold(st);
        benchmark::DoNotOptimize(exports::qra_csv(*study).toUtf8().size());
    }
}

// The same bytes from their fields, each already in its final text (quoted
// where it must be): each record's fields joined, the lines joined, the
// whole text made UTF-8, as the export hands the file over.
void raw_qra_csv(benchmark::State& st, int rows) {
    const QByteArray whole = exports::qra_csv(*fixture(rows).study->clone()).toUtf8();
    std::vector<QStringList> records;
    for (const QByteArray& line : whole.split('\n')) {
        if (line.isEmpty()) continue;
        // No field of the built study holds a comma inside quotes or a line
        // break, so the split gives the fields as they were joined.
        QStringList fields;
        for (const QByteArray& field : line.chopped(line.endsWith('\r') ? 1 : 0).split(','))
            fields << QString::fromUtf8(field);
        records.push_back(std::move(fields));
    }
    for (auto _ : st) {
        cold(st);
        QString out;
        for (const QStringList& fields : records) out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
        const QByteArray bytes = out.toUtf8();
        if (bytes.size() != whole.size()) st.SkipWithError("the raw writer's bytes differ");
        benchmark::DoNotOptimize(bytes.data());
    }
}

// One keystroke in a field: the record is written, then the controller's touch.
void touch_plain(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    ui::controller::StudyController ctl;
    ctl.set_document(store::study_from_json(f.text), QString(), {});
    auto info = ctl.study()->info;
    int n = 0;
    for (auto _ : st) {
        cold(st);
        info->title = QStringLiteral("t%1").arg(++n);
        ctl.touch();
    }
}

void touch_typing(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    ui::controller::StudyController ctl;
    ctl.set_document(store::study_from_json(f.text), QString(), {});
    auto info = ctl.study()->info;
    int n = 0;
    // Every keystroke less than 1.5 s after the one before.
    qint64 now = 0;
    ctl.set_clock([&now] { return now; });
    for (auto _ : st) {
        cold(st);
        info->title += QChar(u'a' + (++n % 26));
        now += 10;
        ctl.touch(ui::Controller::TouchSource{info.get(), QStringLiteral("title")});
    }
}

void undo_one(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    ui::controller::StudyController ctl;
    ctl.set_document(store::study_from_json(f.text), QString(), {});
    int n = 0;
    for (auto _ : st) {
        st.PauseTiming();
        ctl.study()->info->title = QStringLiteral("u%1").arg(++n);
        ctl.touch();
        if (g_cold) evict_caches();
        st.ResumeTiming();
        ctl.undo();
    }
}

void undo_typing(benchmark::State& st, int rows) {
    auto& f = fixture(rows);
    ui::controller::StudyController ctl;
    ctl.set_document(store::study_from_json(f.text), QString(), {});
    qint64 now = 0;
    ctl.set_clock([&now] { return now; });
    for (auto _ : st) {
        st.PauseTiming();
        auto info = ctl.study()->info;
        for (int k = 0; k < 5; ++k) {
            info->title += QChar(u'a' + k);
            now += 10;
            ctl.touch(ui::Controller::TouchSource{info.get(), QStringLiteral("title")});
        }
        now += 5000;
        if (g_cold) evict_caches();
        st.ResumeTiming();
        ctl.undo();
    }
}

// ------------------------------------------------------------------ the table

struct Op {
    const char* name;
    void (*fn)(benchmark::State&, int);
};

const Op OPS[] = {
    {"normalize_new_register", normalize_new_register},
    {"normalize_kept_register", normalize_kept_register},
    {"sync_register", sync_register},
    {"register_rows", register_rows},
    {"raw_walk", raw_walk},
    {"tally_profile_actions", tally_profile_actions},
    {"tally_table_actions", tally_table_actions},
    {"tally_profile_scenarios", tally_profile_scenarios},
    {"risk_profile_sheet", risk_profile_sheet},
    {"open_file", open_file},
    {"raw_parse", raw_parse},
    {"study_from_json", study_from_text},
    {"raw_parse_text", raw_parse_text},
    {"study_json", study_json},
    {"export_xlsx", export_xlsx},
    {"raw_xlsx", raw_xlsx},
    {"qra_csv", qra_csv},
    {"raw_qra_csv", raw_qra_csv},
    {"touch", touch_plain},
    {"touch_typing", touch_typing},
    {"undo", undo_one},
    {"undo_typing", undo_typing},
};

// Keeps the median of every benchmark (ms), by name.
class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> median_ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            const double ms = r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                              benchmark::GetTimeUnitMultiplier(r.time_unit);
            std::string name = r.run_name.function_name;
            // A single run (no repetitions) is its own median.
            if (r.run_type == Run::RT_Aggregate || !median_ms.count(name)) median_ms[name] = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string key(const char* op, int rows) { return std::string(op) + "/" + std::to_string(rows); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--cold")
            g_cold = true;
        else
            args.push_back(argv[i]);
    }
    for (const Op& op : OPS)
        for (int rows : SIZES) {
            auto* b = benchmark::RegisterBenchmark(key(op.name, rows).c_str(),
                                                   [fn = op.fn, rows](benchmark::State& st) { fn(st, rows); });
            b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
            // The eviction is outside the timing, so the run length is set
            // by hand rather than by the timed minimum.
            if (g_cold) b->Iterations(8);
        }
    // The repetitions of all the benchmarks run interleaved, in random order,
    // so that a change of the machine's load falls on an operation and its
    // reference alike (unless asked otherwise on the command line).
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool asked = false;
    for (std::size_t i = 1; i < args.size(); ++i)
        asked = asked || std::string(args[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (!asked) args.insert(args.begin() + 1, interleave);
    int n_args = int(args.size());
    benchmark::Initialize(&n_args, args.data());
    for (int rows : SIZES) fixture(rows);   // build outside the timings
    Collect rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();

    auto ms = [&](const char* op, int rows) -> double {
        auto it = rep.median_ms.find(key(op, rows));
        return it == rep.median_ms.end() ? -1 : it->second;
    };
    std::printf("\n%s\n", g_cold ? "Each run starts with cold caches (--cold)."
                                  : "Runs follow one another with the study in the caches (warm; --cold for the other).");
    std::printf("\n%-26s %12s %12s %9s %10s %s\n", "median (ms)", "1,000 rows", "10,000 rows", "growth", "us/row 10k",
                "(target <= 12x)");
    for (const Op& op : OPS) {
        const double a = ms(op.name, 1000), b = ms(op.name, 10000);
        if (a < 0 && b < 0) continue;
        const double g = a > 0 ? b / a : 0;
        std::printf("%-26s %12.3f %12.3f %8.1fx %10.3f %s\n", op.name, a, b, g, b * 1000.0 / 10000.0,
                    std::string(op.name).rfind("raw", 0) == 0 ? "" : (g <= 12 ? "ok" : "OVER"));
    }
    std::printf("\n%-40s %10s %10s %s\n", "ratio to the reference", "1,000", "10,000", "target");
    struct Ratio { const char* what; const char* op; const char* ref; double target; };
    const Ratio ratios[] = {
        {"open / json::parse of the file", "open_file", "raw_parse", 2},
        {"export_xlsx / raw libxlsxwriter", "export_xlsx", "raw_xlsx", 2},
        // Where the CSV stood beside this raw writer before its progress
        // ticks came in (19.8x to 21.1x on the development machine): at
        // least back there.
        {"qra_csv / raw writer of its bytes", "qra_csv", "raw_qra_csv", 20},
        {"undo / study_from_json", "undo", "study_from_json", 2},
        {"undo of a typing step / study_from_json", "undo_typing", "study_from_json", 2},
        {"study_from_json / json::parse of its text", "study_from_json", "raw_parse_text", 0},
    };
    for (const Ratio& r : ratios) {
        if (ms(r.op, 10000) < 0 || ms(r.ref, 10000) < 0) continue;   // not run (filtered out)
        const double a = ms(r.op, 1000) / ms(r.ref, 1000), b = ms(r.op, 10000) / ms(r.ref, 10000);
        if (r.target > 0)
            std::printf("%-40s %9.2fx %9.2fx <= %gx %s\n", r.what, a, b, r.target, b <= r.target ? "ok" : "OVER");
        else
            std::printf("%-40s %9.2fx %9.2fx\n", r.what, a, b);
    }
    const double keystroke = ms("touch_typing", 10000);
    if (keystroke >= 0)
        std::printf("\n%-40s %10.4f ms (target < 1 ms) %s\n", "one keystroke, 10,000 rows (typing step)", keystroke,
                keystroke >= 0 && keystroke < 1 ? "ok" : "OVER");
    return 0;
}
