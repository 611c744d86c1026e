#pragma once
// Waiting for another process (the PDF reader) on a thread that must keep
// answering its user: whoever runs a long operation on a thread installs a
// hook for it, and the code that waits calls the hook between short slices
// of its wait.  The hook may repaint a progress dialog and take a click on
// its Skip button; its answer tells the wait to give up.  Nothing here
// starts a thread or knows of widgets.
#include <QString>
#include <functional>

namespace hzn::waiting {

// Called with what is waited for (a file's path); true: give the wait up.
using Hook = std::function<bool(const QString& what)>;

// Installs a hook for the calling thread for the life of the scope (an
// inner scope replaces an outer one until it ends).
class Scope {
public:
    explicit Scope(Hook hook);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const Hook* previous_;
    Hook hook_;
};

// Calls the calling thread's hook; false when there is none.  A wait begun
// while the hook runs (by something the hook let happen) does not call it
// again.
bool poll(const QString& what);

// True when the calling thread has a hook: its waits are then cut into
// slices short enough for the hook to keep the thread answering.
bool active();

}  // namespace hzn::waiting
