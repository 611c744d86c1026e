#pragma once
// Processes for the cases that need one that has ended.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hzn::testkit {

// The id of a process that has ended and been waited for: what a temporary
// file of a killed writer is named by.
inline pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace hzn::testkit
