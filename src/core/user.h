#pragma once
// Who is using the program: the actor recorded on workflow steps, evidence
// changes, issued actions, approvals and exchange messages.
#include <QString>

namespace hzn {

// The current user's login name: the first non-empty of LOGNAME, USER, LNAME
// and USERNAME, else the account database's name for the process's user;
// the empty text when none can be found.  Looked up at each call; never fails.
QString me() noexcept;

}  // namespace hzn
