/*
 * Swaps XDG_CONFIG_HOME for the life of an object, then puts back the earlier value or its
 * absence.
 */
#include "tests/support/user_env.h"

#include <cstdlib>

namespace quillet::testing {

UserConfigAt::UserConfigAt(const std::filesystem::path& base) {
    // Copied before MoveTo runs, as setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    MoveTo(base);
}

UserConfigAt::~UserConfigAt() {
    if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

void UserConfigAt::MoveTo(const std::filesystem::path& base) {
    base_ = base;
    ::setenv("XDG_CONFIG_HOME", base.c_str(), 1);
}

std::filesystem::path UserConfigAt::Folder() const { return base_ / "quillet"; }

}  // namespace quillet::testing
