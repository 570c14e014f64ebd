// temp_folder.h - a fresh folder for one test, on every platform, and the
// files a test puts in it. The one temporary-folder helper of the tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillet::testing {

// Makes a new, empty folder under the system's temporary folder whose name
// starts with `prefix`; an empty path when none could be made.
std::filesystem::path MakeFreshFolder(std::string_view prefix);

// Removes `folder` with everything in it, first giving back write permission
// that a test took away. Errors are ignored.
void RemoveFolder(const std::filesystem::path& folder);

// A folder made on construction and removed with everything in it on destruction.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "quillet-test-") : path_(MakeFreshFolder(prefix)) {}
    ~TempFolder() { RemoveFolder(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `bytes` to `file` (replacing it), making its folders first; false
// when it cannot.
bool WriteWholeFile(const std::filesystem::path& file, std::string_view bytes);
// The bytes of `file`; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& file);

}  // namespace quillet::testing
