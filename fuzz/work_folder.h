// work_folder.h - one scratch folder for a whole fuzz run, on a memory file
// system where there is one (/dev/shm), removed when the run ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace quillet::fuzz {

// The folder, made on first use with a name starting with `prefix`. Only the
// first call's prefix counts: a target has one folder.
inline const std::filesystem::path& WorkFolder(const char* prefix) {
    namespace fs = std::filesystem;
    static const fs::path folder = [prefix] {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
        return true;
    }();
    (void)cleanup;
    return folder;
}

}  // namespace quillet::fuzz
