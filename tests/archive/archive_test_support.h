// archive_test_support.h - temporary archives and sample frames for the archive tests.
#pragma once

#include "archive/archive.h"
#include "tools/instrument_sim.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::archive::test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillet-archive-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The same sample frame with another year: what an instrument whose memory
// was cleared sends under a record number it used before.
inline FrameBytes WithYear(FrameBytes frame, const char (&twoDigits)[3]) {
    frame[20] = static_cast<std::uint8_t>(twoDigits[0]);
    frame[21] = static_cast<std::uint8_t>(twoDigits[1]);
    return frame;
}

inline std::unique_ptr<Archive> OpenOrFail(const std::filesystem::path& file, OpenMode mode = OpenMode::ReadWrite) {
    ArchiveStatus status;
    auto archive = Archive::Open(file, mode, status);
    EXPECT_TRUE(status.Ok()) << status.message;
    return archive;
}

inline std::int64_t AddAll(Archive& archive, const std::vector<FrameBytes>& frames, std::int64_t download = 0) {
    if (download == 0) {
        EXPECT_TRUE(archive.BeginDownload(u"COM1 /dev/test", u"T", download).Ok());
    }
    std::int64_t added = -1;
    const ArchiveStatus status = archive.AddFrames(download, frames, added);
    EXPECT_TRUE(status.Ok()) << status.message;
    return added;
}

// Runs SQL on the file through a connection of its own, as another program
// (or a person with the sqlite3 shell) would.
inline void RunSql(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

}  // namespace quillet::archive::test
