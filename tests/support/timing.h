#pragma once
// Timing checks that tell a fault from the machine's pace.  A loaded machine
// (the other tests alongside, the sanitizer build) stretches all the work
// and every stretch between two paints alike, and a faster one shortens
// them: a check compares a time with the work around it or with a time
// limit the program itself keeps, never with how fast the machine is.
#include "core/waiting.h"
#include "support/slow.h"

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace hzn::testkit {

// Waits that run side by side under one time limit, `span_ms` from the start
// of the first to the end of the last (measured around the waits alone, say
// with ReaderWatch::span): within `most` times the limit.  Waited for one
// after another they take as many limits as there are waits; asked again
// with a fresh limit, about twice it.
inline ::testing::AssertionResult within_one_limit(qint64 span_ms, int limit_ms, double most = 1.5) {
    if (double(span_ms) < most * double(limit_ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the waits took " << span_ms << " ms, "
                                         << double(span_ms) / double(limit_ms) << " times the time limit of "
                                         << limit_ms << " ms (at most " << most << " times it)";
}

// The longest stretch the window went unpainted while work ran, against the
// whole of that work: a stretch the user does not notice (`floor_ms`, widened
// by the sanitizer build's SLOW), or less than half the work.  Work that
// paints only at its start leaves one stretch as long as the work; load
// lengthens the stretches with the work, so it cannot fail the check.
inline ::testing::AssertionResult painted_through(qint64 longest_ms, qint64 work_ms, int floor_ms = 400) {
    if (longest_ms < qint64(floor_ms) * SLOW || 2 * longest_ms < work_ms) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window went " << longest_ms << " ms unpainted in work of " << work_ms
                                         << " ms (more than half of it, and over " << floor_ms * SLOW << " ms)";
}

// Holds every piece of work the program runs through waiting::run (the
// file written, the library packing it) at its start, on the thread that
// runs it, until release() (or `most_ms`, so that a program that never
// shows what the test waits for fails the test instead of hanging it):
// the work then lasts until the test has seen what the user sees meanwhile,
// however fast the machine.  Called from the user-interface thread.
class HoldWork {
public:
    explicit HoldWork(int most_ms = 20000 * SLOW) : most_ms_(most_ms) {
        waiting::_set_work_hold([this] {
            std::unique_lock<std::mutex> g(lock_);
            cv_.wait_for(g, std::chrono::milliseconds(most_ms_), [this] { return released_; });
            held_ = true;
        });
    }
    ~HoldWork() { waiting::_set_work_hold({}); }
    HoldWork(const HoldWork&) = delete;
    HoldWork& operator=(const HoldWork&) = delete;

    void release() {
        std::lock_guard<std::mutex> g(lock_);
        released_ = true;
        cv_.notify_all();
    }
    // True once some work was held (and let go).
    bool held() {
        std::lock_guard<std::mutex> g(lock_);
        return held_;
    }

private:
    int most_ms_;
    std::mutex lock_;
    std::condition_variable cv_;
    bool released_ = false;
    bool held_ = false;
};

}  // namespace hzn::testkit
