/*
 * Asks Windows for the account name and returns it without its terminator, or empty on failure.
 */
#include "lang/user_account.h"

#include <windows.h>

#include <iterator>
#include <string>

namespace quillet {

std::u16string UserAccountName() {
    wchar_t name[257];  // UNLEN + 1
    DWORD size = static_cast<DWORD>(std::size(name));
    // A size of 1 is the terminator alone, so no name.
    if (!::GetUserNameW(name, &size) || size < 2) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(name), size - 1);  // size counts the terminator
}

}  // namespace quillet
