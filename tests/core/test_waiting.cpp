// The thread's wait hook: nested waits still reach it (up to a depth, so
// nesting cannot run away), long work's ticks reach it at most every
// TICK_MS, and scopes put the outer hook back.
#include "core/waiting.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

namespace waiting = hzn::waiting;
using Clock = std::chrono::steady_clock;

TEST(Waiting, WithoutAHookNothingIsCalledAndNothingGivesUp) {
    EXPECT_FALSE(waiting::active());
    EXPECT_FALSE(waiting::poll(QStringLiteral("/p/A.pdf")));
    EXPECT_FALSE(waiting::tick());
}

TEST(Waiting, AWaitBegunInsideTheHookReachesItUpToTheDepthLimit) {
    // The hook waits again, as a repaint that reads a drawing does while the
    // dialog pumps: each nested wait is still answered, until the limit.
    int calls = 0, deepest = 0, depth = 0;
    QStringList seen;
    waiting::Scope scope([&](const QString& what) {
        ++calls;
        seen << what;
        ++depth;
        deepest = std::max(deepest, depth);
        EXPECT_TRUE(waiting::active()) << "a wait inside the hook still cuts its slices short";
        waiting::poll(what + QStringLiteral("+"));
        --depth;
        return false;
    });
    EXPECT_FALSE(waiting::poll(QStringLiteral("A")));
    EXPECT_EQ(deepest, waiting::MAX_DEPTH);
    EXPECT_EQ(calls, waiting::MAX_DEPTH);
    EXPECT_EQ(seen.first(), "A");
    EXPECT_EQ(seen.last(), "A" + QString(waiting::MAX_DEPTH - 1, QLatin1Char('+')));
    // The depth is counted back: the next wait starts at the top again.
    calls = 0;
    waiting::poll(QStringLiteral("B"));
    EXPECT_EQ(calls, waiting::MAX_DEPTH);
}

TEST(Waiting, AHookThatThrowsLeavesTheDepthAsItWas) {
    int calls = 0;
    bool raise = true;
    waiting::Scope scope([&](const QString&) {
        ++calls;
        if (raise) throw std::runtime_error("refused");
        waiting::poll(QString());
        return true;
    });
    for (int i = 0; i < 2 * waiting::MAX_DEPTH; ++i) EXPECT_THROW(waiting::poll(QString()), std::runtime_error);
    raise = false;
    calls = 0;
    EXPECT_TRUE(waiting::poll(QString()));
    EXPECT_EQ(calls, waiting::MAX_DEPTH);
}

TEST(Waiting, TicksReachTheHookAtMostEveryTickInterval) {
    int calls = 0;
    bool give_up = false;
    QStringList seen;
    waiting::Scope scope([&](const QString& what) {
        ++calls;
        seen << what;
        return give_up;
    });
    // The first tick of a scope calls at once; then not again within the interval.
    EXPECT_FALSE(waiting::tick());
    EXPECT_EQ(calls, 1);
    // However long the loop takes on this machine, the hook hears of it at
    // most once an interval.
    const auto loop_start = Clock::now();
    for (int i = 0; i < 100000; ++i) waiting::tick();
    const auto loop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - loop_start).count();
    EXPECT_LE(calls, 2 + loop_ms / waiting::TICK_MS) << "a tight loop of ticks is not a tight loop of hook calls";
    // Over 400 ms of work the hook hears of it about every TICK_MS.
    calls = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(400);
    while (Clock::now() < end) waiting::tick();
    EXPECT_GE(calls, 400 / waiting::TICK_MS / 2);
    EXPECT_LE(calls, 400 / waiting::TICK_MS + 1);
    for (const QString& what : seen) EXPECT_TRUE(what.isEmpty()) << "work between waits names no file";
    // The hook's answer comes back from the call that asked it, and from the ticks until the next one.
    give_up = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(waiting::TICK_MS + 5));
    EXPECT_TRUE(waiting::tick());
    give_up = false;
    EXPECT_TRUE(waiting::tick()) << "within the interval the last answer stands";
    std::this_thread::sleep_for(std::chrono::milliseconds(waiting::TICK_MS + 5));
    EXPECT_FALSE(waiting::tick());
}

TEST(Waiting, AnInnerScopeReplacesTheOuterHookUntilItEnds) {
    QStringList calls;
    waiting::Scope outer([&](const QString& what) {
        calls << "outer " + what;
        return false;
    });
    {
        waiting::Scope inner([&](const QString& what) {
            calls << "inner " + what;
            return true;
        });
        EXPECT_TRUE(waiting::poll("1"));
        EXPECT_TRUE(waiting::tick()) << "a new scope's first tick calls its hook at once";
    }
    EXPECT_FALSE(waiting::poll("2"));
    EXPECT_EQ(calls, (QStringList{"inner 1", "inner ", "outer 2"}));
    EXPECT_TRUE(waiting::active());
}

TEST(Waiting, EachThreadHasItsOwnHook) {
    int calls = 0;
    waiting::Scope scope([&](const QString&) {
        ++calls;
        return true;
    });
    bool other_active = true, other_poll = true;
    std::thread t([&] {
        other_active = waiting::active();
        other_poll = waiting::poll("x") || waiting::tick();
    });
    t.join();
    EXPECT_FALSE(other_active);
    EXPECT_FALSE(other_poll);
    EXPECT_EQ(calls, 0);
}


TEST(Waiting, WorkThatCannotTickGoesThroughTheRunnerOfTheScope) {
    // Without a runner the work runs here, its exception passed on.
    int ran = 0;
    waiting::run([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_THROW(waiting::run([] { throw std::runtime_error("disk full"); }), std::runtime_error);
    QStringList calls;
    {
        waiting::Scope scope([](const QString&) { return false; },
                             [&](const std::function<void()>& work) {
                                 calls << "runner";
                                 work();
                             });
        waiting::run([&] { calls << "work"; });
        EXPECT_THROW(waiting::run([] { throw std::runtime_error("disk full"); }), std::runtime_error);
        {
            // A scope without a runner of its own has none: its work runs here.
            waiting::Scope inner([](const QString&) { return false; });
            waiting::run([&] { calls << "inner work"; });
        }
        waiting::run([&] { calls << "work again"; });
    }
    EXPECT_EQ(calls, (QStringList{"runner", "work", "runner", "inner work", "runner", "work again"}));
}

}  // namespace
