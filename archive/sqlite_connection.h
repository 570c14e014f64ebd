// sqlite_connection.h - the small helper over SQLite's C API that every file
// of the archive uses; not for other folders.
//
// Statement owns one prepared statement (finalized on destruction); values
// are bound by parameter, never pasted into the text. SqliteConnection owns
// the connection to one archive file (closed on destruction) and turns
// SQLite's result codes, and the system's error behind them, into the
// ArchiveStatus a caller gets (archive_status.h): every failure of the
// archive is worded here.
//
// Writes: BeginWrite takes the write lock at once (BEGIN IMMEDIATE) and,
// like Commit, tries again while another program holds the file: each try
// waits up to kBusyTimeoutMs in SQLite's busy handler, kBusyAttempts tries
// in all, a minute, far longer than any batch holds the file. Only then is
// the file reported busy. SetBusyTimeout makes it one try of the time given
// (the archive writer waits so, and says it waits, rather than block).
#pragma once

#include "archive/archive_status.h"
#include "archive/query_plan.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillet::archive {

inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kBusyAttempts = 12;

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql) {
        m_rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_OK, or why the text could not be prepared.
    int PrepareResult() const { return m_rc; }
    sqlite3_stmt* get() const { return m_stmt; }

    void Bind(int i, std::int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
    void Bind(int i, std::string_view v) {
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void Bind(int i, std::span<const std::uint8_t> v) {
        sqlite3_bind_blob(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void BindNull(int i) { sqlite3_bind_null(m_stmt, i); }
    int Step() { return sqlite3_step(m_stmt); }
    // Ready to run again, with no values bound.
    void Reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    std::int64_t Int(int c) const { return sqlite3_column_int64(m_stmt, c); }
    bool IsNull(int c) const { return sqlite3_column_type(m_stmt, c) == SQLITE_NULL; }
    std::string Text(int c) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, c))) : std::string();
    }
    // The same without a copy, valid until the statement steps again.
    std::string_view TextView(int c) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, c))) : std::string_view();
    }
    std::span<const std::uint8_t> Blob(int c) const {
        const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, c));
        return {b, b ? static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, c)) : 0};
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

// A function of SQL given to a connection for one statement, and taken back
// when this ends; its user data must live as long.
class StatementFunction {
public:
    using Call = void (*)(sqlite3_context*, int, sqlite3_value**);
    using Final = void (*)(sqlite3_context*);

    explicit StatementFunction(sqlite3* db) : m_db(db) {}
    ~StatementFunction() {
        if (!m_name) return;
        sqlite3_create_function_v2(m_db, m_name, m_args, m_flags, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    StatementFunction(const StatementFunction&) = delete;
    StatementFunction& operator=(const StatementFunction&) = delete;

    // A scalar function `call`, or an aggregate of `step` and `final`;
    // false when SQLite refused it.
    bool Give(const char* name, int args, int flags, void* data, Call call, Call step = nullptr,
              Final final = nullptr) {
        if (sqlite3_create_function_v2(m_db, name, args, flags, data, call, step, final, nullptr) != SQLITE_OK)
            return false;
        m_name = name;
        m_args = args;
        m_flags = flags;
        return true;
    }

private:
    sqlite3* m_db;
    const char* m_name = nullptr;
    int m_args = 0;
    int m_flags = 0;
};

// A value for a statement put together at run time (a listing's filter).
using Binding = std::variant<std::int64_t, std::string>;

// Binds `binds` to parameters 1, 2, ... in order.
void BindAll(Statement& s, const std::vector<Binding>& binds);

class SqliteConnection {
public:
    explicit SqliteConnection(std::filesystem::path file) : m_file(std::move(file)) {}
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Opens the file (flags as sqlite3_open_v2 takes them) with extended
    // result codes and the busy time-out; by `uri` instead of the path when
    // one is given (archive_file.h's read-only ways). SQLite's result code;
    // on failure FromSqlite says why.
    int Open(int flags, const std::string& uri = {});
    // One try of `ms` milliseconds for every later write (see the top).
    void SetBusyTimeout(int ms);
    sqlite3* get() const { return m_db; }
    const std::filesystem::path& File() const { return m_file; }

    // "The archive "<file>" cannot be <action>: <reason>." for `error`, with
    // SQLite's own words added to an Io error.
    ArchiveStatus Failure(ArchiveError error, int sqliteCode, const char* action) const;
    // The same for a failed SQLite call: the reason a person can act on.
    ArchiveStatus FromSqlite(int rc, const char* action) const;

    // Runs statements without values; SQLite's result code.
    int Exec(const char* sql);
    // BEGIN IMMEDIATE and COMMIT, each tried again while another program
    // writes (see the top of this file). SQLite's result code.
    int BeginWrite();
    int Commit();
    // Rolls back the open transaction, if any.
    void Rollback();

    // The first column of the first row of `sql` as an integer (`value`
    // untouched when there is no row). SQLite's result code.
    int ReadInt(const char* sql, std::int64_t& value);
    // Runs a reading statement, handing each row to `row` (false stops).
    ArchiveStatus EachRow(std::string_view sql, const std::vector<Binding>& binds,
                          const std::function<bool(const Statement&)>& row);
    // The count a "SELECT count(*) ..." gives.
    ArchiveStatus CountOf(std::string_view sql, const std::vector<Binding>& binds, std::int64_t& count);

    // Hands every statement this connection starts from now on to
    // `observer` with the plan SQLite made for it (query_plan.h): SQLite's
    // trace of each statement as it starts prepares it a second time, as
    // EXPLAIN QUERY PLAN, on this connection, where the functions the
    // statement calls are given. Nothing is traced without an observer;
    // empty: none. Set it on the connection's own thread, before use.
    void ObservePlans(QueryPlanObserver observer);
    const QueryPlanObserver& PlanObserver() const { return m_planObserver; }

private:
    static int TraceStatement(unsigned type, void* self, void* statement, void* text);

    std::filesystem::path m_file;
    sqlite3* m_db = nullptr;
    int m_busyAttempts = kBusyAttempts;
    QueryPlanObserver m_planObserver;
    bool m_explaining = false;  // inside TraceStatement: its own statement is not traced
};

// A read transaction for as long as it lives, so that several reads see the
// file as one moment left it; nothing when a transaction is open already.
class ReadTransaction {
public:
    explicit ReadTransaction(SqliteConnection& db) : m_db(db) {
        if (sqlite3_get_autocommit(db.get())) m_began = db.Exec("BEGIN") == SQLITE_OK;
    }
    ~ReadTransaction() {
        if (m_began) m_db.Exec("COMMIT");
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    SqliteConnection& m_db;
    bool m_began = false;
};

}  // namespace quillet::archive
