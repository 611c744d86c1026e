// The study file on a 10,000-row study: opening, the worksheet rows walk,
// the snapshot text, the hash and saving, beside a raw JSON parse and dump
// of the same file.
#include "hzn/store.h"
#include "support/builder.h"
#ifdef HZN_HAVE_STUDY
#include "hzn/study.h"
#endif

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace hzn;

// One 10,000-row study held in four forms: the model, its file on disk, the file's bytes in memory
// and the record handed to each save. The benchmarks share it, so one that changes the study or
// the record must put it back before it returns. The temporary folder and its files go when the
// fixture is destroyed.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    model::Ptr<model::Study> study;
    store::FileRecord record;
    std::string bytes;

    Fixture() {
        testkit::BuildSpec plan{20, 10, 5, 10, 2, 500, 200, 10, 10, 1};
        study = testkit::build_study(plan);
        path = dir.filePath("bench.zirv");
        store::save_study_file(path, *study, record, "bench", "bench");
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const QByteArray b = f.readAll();
        bytes.assign(b.constData(), size_t(b.size()));
    }
};

// Built on the first call and kept until exit. Callers take it before their timed loop, so
// building and saving the study is not in any figure, whichever benchmark a filter leaves to run
// first.
Fixture& fx() {
    static Fixture f;
    return f;
}

void BM_OpenStudyFile(benchmark::State& st) {
    auto& f = fx();
    for (auto _ : st) benchmark::DoNotOptimize(store::read_study_file(f.path));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.bytes.size()));
}

void BM_RawParse(benchmark::State& st) {
    auto& f = fx();
    for (auto _ : st) benchmark::DoNotOptimize(json::parse(f.bytes));
}

// Reads the file anew on each pass, unlike BM_RawParse, which starts from bytes in memory. The
// dump is indented by one space.
void BM_RawParseDump(benchmark::State& st) {
    auto& f = fx();
    for (auto _ : st) {
        QFile in(f.path);
        in.open(QIODevice::ReadOnly);
        const QByteArray b = in.readAll();
        auto j = json::parse(b.constData(), b.constData() + b.size());
        benchmark::DoNotOptimize(j.dump(1));
    }
}

void BM_RawDumpCompact(benchmark::State& st) {
    auto& f = fx();
    // Made before the loop, so that only turning the JSON into text is timed; BM_ModelDump times
    // this step by itself.
    const json j = f.study->model_dump();
    for (auto _ : st) benchmark::DoNotOptimize(j.dump());
}

void BM_ModelDump(benchmark::State& st) {
    auto& f = fx();
    for (auto _ : st) benchmark::DoNotOptimize(f.study->model_dump());
}

void BM_StudyJson(benchmark::State& st) {
    auto& f = fx();
    for (auto _ : st) benchmark::DoNotOptimize(store::study_json(*f.study));
}

// The kept text after an update that finds nothing new (the snapshot before
// an edit) and after one edit of one row (the step after it).
void BM_StudyTextUnchanged(benchmark::State& st) {
    auto& f = fx();
    store::StudyText text;
    // The first update has no earlier text to build on, so it stays outside the timing.
    text.update(*f.study);
    for (auto _ : st) benchmark::DoNotOptimize(text.update(*f.study));
}

void BM_StudyTextOneEdit(benchmark::State& st) {
    auto& f = fx();
    store::StudyText text;
    text.update(*f.study);
    auto& q = *f.study->nodes[3]->items[2]->causes[1]->consequences[4];
    const QString was = q.text;
    int i = 0;
    for (auto _ : st) {
        // The digit runs 0 to 9 and round again, so each update meets a text unlike the last one,
        // while the length stays the same.
        q.text = was + QString::number(i++ % 10);
        benchmark::DoNotOptimize(text.update(*f.study));
    }
    // The library may call this function several times. Without this line a text left ending in 3
    // would become 30 on the next call, and later benchmarks would use the altered study.
    q.text = was;
}

void BM_StudyHash(benchmark::State& st) {
    auto& f = fx();
    for (auto _ : st) benchmark::DoNotOptimize(store::study_hash(*f.study));
}

void BM_Revert(benchmark::State& st) {
    auto& f = fx();
    const std::string snap = store::study_json(*f.study);
    for (auto _ : st) benchmark::DoNotOptimize(store::study_from_json(snap));
}

void BM_Save(benchmark::State& st) {
    auto& f = fx();
    // A separate file, so that bench.zirv, which other benchmarks read, is left as it was.
    const QString out = f.dir.filePath("save.zirv");
    for (auto _ : st) {
        store::save_study_file(out, *f.study, f.record, "bench", "bench");
        // Takes the last history entry off again, so that the shared record does not grow with the
        // number of iterations.
        f.record.history.pop_back();
    }
}

#ifdef HZN_HAVE_STUDY
void BM_Rows(benchmark::State& st) {
    auto& f = fx();
    for (auto _ : st) {
        std::size_t n = 0;
        for (const auto& row : hzn::study::rows(*f.study)) {
            benchmark::DoNotOptimize(&row);
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
}
// Registered inside the condition because BM_Rows exists only there.
BENCHMARK(BM_Rows)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_OpenStudyFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawParseDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDumpCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudyJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudyTextUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudyTextOneEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudyHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Revert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
