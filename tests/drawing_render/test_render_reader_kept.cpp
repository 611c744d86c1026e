// The reader kept waiting between requests, ended from outside while it
// works on the next one: that ending is the reason, as for a reader started
// for the request, and nothing is held against the file.
#include "hzn/drawing_render.h"

#include "support/drawing_files.h"
#include "support/reader_limits.h"
#include "support/timing.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace hzn;
namespace dr = hzn::drawing_render;
namespace tk = hzn::testkit;

TEST(KeptReader, EndedFromOutsideWhileAtWorkIsTheReasonAndTheFileIsNotBlamed) {
    tk::HangGuard guard(60);
    constexpr int OPEN_MS = 3000;
    tk::ReaderLimits limits(OPEN_MS, 5000);
    QTemporaryDir t;
    const QString good = tk::write_pdf(t.filePath("good.pdf"), 1);
    const QString looping = tk::write_looping_pdf(t.filePath("looping.pdf"));
    // The good file is answered and its reader kept for the next request.
    ASSERT_EQ(dr::page_count(good), 1);
    tk::ReaderWatch readers;
    QString reason;
    {
        // A third of the limit after the kept reader took the request, it is killed.
        tk::ReaderKiller killer(OPEN_MS / 3, 0, 1, "looping");
        reason = dr::problem(looping);
        EXPECT_EQ(killer.killed(), 1);
    }
    EXPECT_EQ(reason, "the PDF reader was ended from outside Zirv (signal 9) before it answered: try again");
    // Asked once more by the same time, not with a limit of its own.
    EXPECT_EQ(readers.asked("looping"), 2);
    EXPECT_TRUE(tk::within_one_limit(readers.span("looping"), OPEN_MS, 1.2));
    // Nothing was remembered against the file: it is asked again, and refused for the time.
    readers.clear();
    EXPECT_EQ(dr::problem(looping), "the PDF did not open within 3 s: the file may be damaged");
    EXPECT_EQ(readers.asked("looping"), 1);
}
