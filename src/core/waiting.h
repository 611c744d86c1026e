#pragma once
// Waiting for another process (the PDF reader), or working long, on a thread
// that must keep answering its user: whoever runs a long operation on a
// thread installs a hook for it, and the code that waits calls the hook
// between short slices of its wait, as long work calls tick() between its
// steps.  The hook may repaint a progress dialog and take a click on its
// button; its answer tells the wait to give up.  Nothing here starts a
// thread or knows of widgets.
#include <QString>
#include <functional>

namespace hzn::waiting {

// Called with what is waited for (a file's path; empty for work between
// waits); true: give the wait up.
using Hook = std::function<bool(const QString& what)>;

// Runs one piece of work to its end, its exception passed on, while the
// calling thread keeps answering (see run()).
using Runner = std::function<void(const std::function<void()>& work)>;

// Installs a hook, and optionally a runner, for the calling thread for the
// life of the scope (an inner scope replaces an outer one until it ends).
class Scope {
public:
    explicit Scope(Hook hook, Runner runner = {});
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const Hook* previous_;
    const Runner* previous_runner_;
    Hook hook_;
    Runner runner_;
};

// How deep hook calls may nest: a wait begun while the hook runs (by an
// event the hook let through, say a repaint that reads a drawing) calls the
// hook too, so the dialog keeps painting; deeper than this the wait goes on
// without it, so nesting cannot run away.
constexpr int MAX_DEPTH = 4;
// The least time between two hook calls made by tick().
constexpr int TICK_MS = 40;

// Calls the calling thread's hook; false when there is none, or when hook
// calls are already nested MAX_DEPTH deep.
bool poll(const QString& what);

// What a wait for the PDF reader is about, for the hook to tell the user:
// of the requests awaited, the one that has used the most of its time.
struct ReaderWait {
    QString path;        // its file
    int page = -1;       // the page it draws, counted from 0; -1 when it only reads the file
    int awaited = 1;     // requests not yet answered, this one among them
    int used_ms = 0;     // how long it has been waited for in its present step
    int limit_ms = 0;    // how long that step may take (0: not known)
};

// The same with what the wait is about, which the hook reads through
// reader_wait() while it runs.
bool poll(const ReaderWait& wait);

// The reader wait the calling thread's hook is called about, while the call
// lasts; none for other calls.
const ReaderWait* reader_wait();

// For long work between waits, as often as it likes (a row, a record): calls
// the hook, with an empty `what`, once TICK_MS have passed since tick() last
// called it, and otherwise costs a clock read.  The hook's last answer
// (false when there is no hook).
bool tick();

// For one call of long work that cannot tick itself (a library packing a
// file, a large file written and flushed): through the thread's runner when
// its scope has one (which may run it on a thread of its own, the calling
// thread answering meanwhile), else here.  Returns when the work has ended;
// its exception reaches the caller.  The work must touch nothing the calling
// thread may touch meanwhile.
void run(const std::function<void()>& work);

// Tests only: called at the start of each piece of work run() is given, on
// the thread that does it, so that a test can hold the work until it has
// seen what the user sees meanwhile (the progress dialog), whatever the
// machine's pace; empty: none.  Set it while no work runs.
void _set_work_hold(std::function<void()> hold);

// True when the calling thread has a hook: its waits are then cut into
// slices short enough for the hook to keep the thread answering.
bool active();

}  // namespace hzn::waiting
