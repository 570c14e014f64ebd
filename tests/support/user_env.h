// user_env.h - points the user's own settings folder somewhere else for one
// test: $XDG_CONFIG_HOME on POSIX, %APPDATA% on Windows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillet::testing {

// While it lives, the user's settings base folder is `base`; the settings
// folder itself is then Folder() (base/quillet, or base\Quillet on Windows).
class UserConfigAt {
public:
    explicit UserConfigAt(const std::filesystem::path& base);
    ~UserConfigAt();
    UserConfigAt(const UserConfigAt&) = delete;
    UserConfigAt& operator=(const UserConfigAt&) = delete;

    std::filesystem::path Folder() const;
    // Moves the base elsewhere (for a test that wants it unusable).
    void MoveTo(const std::filesystem::path& base);

private:
    std::filesystem::path base_;
    std::optional<std::string> old_;
};

}  // namespace quillet::testing
