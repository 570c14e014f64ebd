// utf8_path.h - paths as UTF-8 text and back.
//
// The layers pass file names around as UTF-8 in std::string (FileSystem, the
// command line). path::string() and path(std::string) would use the ANSI code
// page on Windows, which cannot hold every name; these go through char8_t,
// which means UTF-8 on every platform.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace quillet
