// Helpers shared by the export tests (their folders: tests/support/temp_folder.h): UTF-16 to UTF-8,
// a BIFF record walker over a workbook stream, and
// a FileSystem that fails on purpose at the system boundary.
#pragma once

#include "fileio/file_system.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillet::testing {

inline std::string Utf8(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

inline std::u16string U16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Text files for the save tests: a file's whole text, and a folder's entries
// in name order (to see that nothing was left behind).
inline void WriteText(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
inline std::string ReadText(const std::filesystem::path& p) {
    auto b = ReadBytes(p);
    return {b.begin(), b.end()};
}
inline std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One BIFF record in a stream.
struct BiffRecord {
    std::size_t position;  // of the record's header
    std::uint16_t id;
    std::vector<std::uint8_t> data;
};
std::vector<BiffRecord> WalkRecords(const std::vector<std::uint8_t>& stream, std::size_t from,
                                    bool stopAtEof = true);
inline std::uint16_t Le16(const std::vector<std::uint8_t>& d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}
inline std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return Le16(d, at) | static_cast<std::uint32_t>(Le16(d, at + 2)) << 16;
}

// The real file system, with one failure planted at a chosen call.
class FailingFileSystem final : public FileSystem {
public:
    int createError = 0;
    int writeError = 0;
    std::size_t writeErrorAfter = 0;  // bytes that succeed before writes fail
    int syncError = 0;
    int renameError = 0;

    int CreateNew(const std::string& path, FileHandle& h) override {
        return createError ? createError : real_.CreateNew(path, h);
    }
    int Write(FileHandle h, const std::uint8_t* data, std::size_t size, std::size_t& written) override {
        if (writeError) {
            if (written_ >= writeErrorAfter) return writeError;
            size = std::min(size, writeErrorAfter - written_);  // a short write up to the limit
        }
        int e = real_.Write(h, data, size, written);
        if (e == 0) written_ += written;
        return e;
    }
    int Sync(FileHandle h) override { return syncError ? syncError : real_.Sync(h); }
    int Close(FileHandle h) override { return real_.Close(h); }
    int Rename(const std::string& from, const std::string& to) override {
        return renameError ? renameError : real_.Rename(from, to);
    }
    int Remove(const std::string& path) override { return real_.Remove(path); }
    int SyncFolder(const std::string& folder) override { return real_.SyncFolder(folder); }
    int CheckFolder(const std::string& path) override { return real_.CheckFolder(path); }
    int Inspect(const std::string& path, FileFacts& facts) override { return real_.Inspect(path, facts); }
    int SetMode(FileHandle h, unsigned mode) override { return real_.SetMode(h, mode); }

private:
    FileSystem& real_ = RealFileSystem();
    std::size_t written_ = 0;
};

}  // namespace quillet::testing
