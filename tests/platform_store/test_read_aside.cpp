// Reading a study file under a progress hook: only the pure calls (the
// file read, the hash, the freeing of the parsed document) go to the
// runner, which may run them on a helper thread.  The document and the
// records are built on the reading thread, ticking as they go, so that
// their memory, once freed, is used again by what that thread builds next:
// memory a helper thread allocated stays with that thread's allocator.
#include "core/waiting.h"
#include "hzn/store.h"
#include "support/builder.h"
#include "support/study_files.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations made through operator new while `counting` is on, on the
// thread that turned it on (the document's nodes and strings, the records).
thread_local bool counting = false;
std::atomic<long> counted{0};

}  // namespace

void* operator new(std::size_t n) {
    if (counting) counted.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace hzn {
namespace {

size_t consequences(const model::Study& s) {
    size_t n = 0;
    for (const auto& node : s.nodes)
        for (const auto& item : node->items)
            for (const auto& cause : item->causes) n += cause->consequences.size();
    return n;
}

TEST(ReadAside, OnlyThePureCallsGoToTheRunnerAndTheReadingThreadTicks) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("study.zirv"));
    const auto built = testkit::build_study({.nodes = 4, .items = 5, .causes = 10, .consequences = 5, .recs = 50, .lopa = 20, .seed = 5});
    testkit::write_study_file(path, *built);

    int runs = 0, hook_calls = 0;
    long aside = 0, whole = 0;
    store::StudyFile read;
    {
        waiting::Scope scope(
            [&](const QString&) {
                ++hook_calls;
                return false;
            },
            [&](const std::function<void()>& work) {
                ++runs;
                const long before = counted.load();
                work();
                aside += counted.load() - before;
            });
        const long before = counted.load();
        counting = true;
        read = store::read_study_file(path);
        counting = false;
        whole = counted.load() - before;
    }
    ASSERT_GT(whole, 20000) << "the study must be large enough for the count to tell";
    ASSERT_TRUE(read.study);
    EXPECT_EQ(consequences(*read.study), consequences(*built));
    EXPECT_GE(consequences(*built), 1000u);
    EXPECT_FALSE(read.file.file_sha256.isEmpty());
    EXPECT_GE(runs, 3) << "the file read, the hash and the freeing run through the runner";
    // A few strings (the hash's text), never the document's nodes or the
    // records.
    EXPECT_LT(aside, 100) << "allocations made by the work handed to the runner";
    EXPECT_GE(hook_calls, 1) << "the reading thread ticks while it builds the document and the records";
}

}  // namespace
}  // namespace hzn
