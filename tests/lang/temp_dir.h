// temp_dir.h - a fresh folder per test, removed afterwards.
#pragma once

#include "tests/support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quillet::test {

// Ties a folder on disk to a scope: the constructor makes it, the destructor removes it, and
// copying is deleted so that two objects never remove the same folder.
class TempDir {
public:
    TempDir() : path_(testing::MakeFreshFolder("quillet-test-")) {}
    ~TempDir() { testing::RemoveFolder(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Creates missing parent folders first, since ofstream makes none; an existing file is replaced.
inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Binary mode keeps "\r\n" as two bytes on Windows; a file that cannot be opened gives an empty
// string.
inline std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace quillet::test
