// The SQLite this build links stores and reads back a row through a database
// file in a folder named with Polish and German letters (SQLite takes the
// name as UTF-8 and must reach the file under exactly that name), with its
// file locking working across two connections.
#include "tests/support/temp_folder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quillet {
namespace {

struct Db {
    sqlite3* handle = nullptr;
    ~Db() { sqlite3_close(handle); }
};

TEST(SqliteBuild, StoresAndReadsBackUnderAUnicodeFolder) {
    testing::TempFolder dir;
    const std::filesystem::path folder = dir.path() / u8"Archiwum źródłowe – Prüfungen";
    std::filesystem::create_directory(folder);
    const std::u8string name = (folder / u8"zapis.db").u8string();
    const std::string utf8(name.begin(), name.end());

    const std::string blob("T\0\x11\x13\xFF", 5);
    {
        Db db;
        ASSERT_EQ(sqlite3_open_v2(utf8.c_str(), &db.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db.handle, "CREATE TABLE t(frame BLOB NOT NULL)", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db.handle);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.handle, "INSERT INTO t VALUES (?1)", -1, &insert, nullptr), SQLITE_OK);
        sqlite3_bind_blob(insert, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);

        // A second connection sees the committed row while the first holds the file open.
        Db other;
        ASSERT_EQ(sqlite3_open_v2(utf8.c_str(), &other.handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(other.handle, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(count, 0), 1);
        sqlite3_finalize(count);
    }
    ASSERT_TRUE(std::filesystem::exists(folder / u8"zapis.db")) << "the file is not under its real name";

    Db db;
    ASSERT_EQ(sqlite3_open_v2(utf8.c_str(), &db.handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.handle, "SELECT frame FROM t", -1, &select, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select, 0));
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(select, 0))), blob);
    sqlite3_finalize(select);
}

}  // namespace
}  // namespace quillet
