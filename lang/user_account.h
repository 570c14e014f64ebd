// user_account.h - the operating-system account this program runs as.
//
// The History of a record's details says who made each change; that is the
// account the system logged in, not what the environment claims ($USER and
// the like are set by anyone, and unset in services):
//
//     POSIX    the user name of the effective user id (getpwuid(geteuid())),
//              or the id as a number ("uid 1001") when no entry names it
//     Windows  the account name of the process's token (GetUserNameW)
//
// Empty when the system cannot tell; the caller shows its own word for that.
#pragma once

#include <string>

namespace quillet {

std::u16string UserAccountName();

}  // namespace quillet
