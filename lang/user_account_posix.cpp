/*
 * Looks the effective user id up in the password database and converts the name to UTF-16, or
 * falls back to the id as a number.
 */
#include "lang/user_account.h"

#include "lang/text_codec.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quillet {

std::u16string UserAccountName() {
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it states no limit; 4096 bytes are then a first guess that ERANGE
    // doubles.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 4096));
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r: the window's threads may look names up too.
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_name && found->pw_name[0] != '\0') return FromUtf8(found->pw_name);
    return FromUtf8("uid " + std::to_string(uid));
}

}  // namespace quillet
