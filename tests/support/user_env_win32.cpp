/*
 * Swaps APPDATA for the life of an object, using the wide-character calls so that any folder name
 * survives.
 */
#include "tests/support/user_env.h"

#include <cstdlib>

namespace quillet::testing {

UserConfigAt::UserConfigAt(const std::filesystem::path& base) {
    if (const wchar_t* old = ::_wgetenv(L"APPDATA")) {
        // old_ is narrow text, so the value is kept as UTF-8 and the destructor converts it back.
        const std::u8string text = std::filesystem::path(old).u8string();
        old_ = std::string(text.begin(), text.end());
    }
    MoveTo(base);
}

UserConfigAt::~UserConfigAt() {
    // Passing an empty string to _wputenv_s removes the variable.
    if (old_) {
        const std::filesystem::path old(std::u8string(old_->begin(), old_->end()));
        ::_wputenv_s(L"APPDATA", old.c_str());
    } else {
        ::_wputenv_s(L"APPDATA", L"");
    }
}

void UserConfigAt::MoveTo(const std::filesystem::path& base) {
    base_ = base;
    ::_wputenv_s(L"APPDATA", base.c_str());
}

std::filesystem::path UserConfigAt::Folder() const { return base_ / "Quillet"; }

}  // namespace quillet::testing
