#include "core/waiting.h"

#include <chrono>

namespace hzn::waiting {

namespace {

using Clock = std::chrono::steady_clock;

// One record per thread, so that a tick costs one look-up of it.
struct Thread {
    const Hook* hook = nullptr;
    const Runner* runner = nullptr;
    int depth = 0;               // hook calls under way
    Clock::time_point next{};    // when tick() calls the hook again
    bool gave_up = false;        // the answer of tick()'s last call
    const ReaderWait* wait = nullptr;   // what the hook call under way is about
};
thread_local Thread self;

std::function<void()> work_hold;   // tests only

// Counts one hook call for the life of the scope, also when the hook throws.
struct Deeper {
    Deeper() { ++self.depth; }
    ~Deeper() { --self.depth; }
};

// What the hook is called about, for the life of the scope.
struct About {
    const ReaderWait* before = self.wait;
    explicit About(const ReaderWait* wait) { self.wait = wait; }
    ~About() { self.wait = before; }
    About(const About&) = delete;
    About& operator=(const About&) = delete;
};

}  // namespace

Scope::Scope(Hook hook, Runner runner)
    : previous_(self.hook), previous_runner_(self.runner), hook_(std::move(hook)), runner_(std::move(runner)) {
    self.hook = &hook_;
    self.runner = runner_ ? &runner_ : nullptr;
    self.next = Clock::time_point{};
    self.gave_up = false;
}

Scope::~Scope() {
    self.hook = previous_;
    self.runner = previous_runner_;
    self.next = Clock::time_point{};
    self.gave_up = false;
}

bool poll(const QString& what) {
    const Hook* hook = self.hook;
    if (!hook || !*hook || self.depth >= MAX_DEPTH) return false;
    Deeper deeper;
    // A call about anything else (work between waits) tells nothing of the reader.
    const About about(self.wait && self.wait->path == what ? self.wait : nullptr);
    return (*hook)(what);
}

bool poll(const ReaderWait& wait) {
    const About about(&wait);
    return poll(wait.path);
}

const ReaderWait* reader_wait() { return self.wait; }

bool tick() {
    if (!self.hook) return false;
    const Clock::time_point now = Clock::now();
    if (now < self.next) return self.gave_up;
    self.next = now + std::chrono::milliseconds(TICK_MS);
    self.gave_up = poll(QString());
    return self.gave_up;
}

void run(const std::function<void()>& work) {
    if (work_hold) {
        const std::function<void()> held = [&work] {
            work_hold();
            work();
        };
        if (const Runner* runner = self.runner) (*runner)(held);
        else held();
        return;
    }
    if (const Runner* runner = self.runner) (*runner)(work);
    else work();
}

void _set_work_hold(std::function<void()> hold) { work_hold = std::move(hold); }

bool active() { return self.hook != nullptr; }

}  // namespace hzn::waiting
