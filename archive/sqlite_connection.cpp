// The statement and connection helper, and the archive's error texts.
#include "archive/sqlite_connection.h"

#include "archive/archive_file.h"

namespace quillet::archive {

// Opens the archive's SQLite connection, runs statements and transactions on it, and turns result
// codes into ArchiveStatus messages. A failing code goes through FromSqlite, which picks the
// ArchiveError, to Failure, which writes the sentence with a text from DescribeArchiveError. Open
// comes first, since it sets m_db, the handle the other methods share. BeginWrite and Commit
// repeat while the file is busy, up to m_busyAttempts times.
std::string DescribeArchiveError(ArchiveError error) {
    switch (error) {
        case ArchiveError::None: return "no error";
        case ArchiveError::CannotOpen: return "the file or its folder cannot be opened or made";
        case ArchiveError::ReadOnly: return "the file or its folder is read-only";
        case ArchiveError::NoSpace: return "the disk is full";
        case ArchiveError::Damaged: return "the file is damaged or is not a Quillet archive";
        case ArchiveError::TooNew: return "the file was made by a newer version of Quillet";
        case ArchiveError::Busy: return "another program kept the file busy";
        case ArchiveError::Io: return "the system reported an error";
        case ArchiveError::Refused: return "what was asked does not hold";
    }
    return "unknown error";
}

void BindAll(Statement& s, const std::vector<Binding>& binds) {
    for (std::size_t i = 0; i < binds.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        if (const auto* n = std::get_if<std::int64_t>(&binds[i])) s.Bind(at, *n);
        else s.Bind(at, std::get<std::string>(binds[i]));
    }
}

SqliteConnection::~SqliteConnection() {
    if (m_db) sqlite3_close_v2(m_db);
}

int SqliteConnection::Open(int flags, const std::string& uri) {
    // SQLite hands out a connection even when opening fails: it is kept (and
    // closed with this object) so that FromSqlite can ask it for the
    // system's error.
    const int rc = uri.empty() ? sqlite3_open_v2(reinterpret_cast<const char*>(m_file.u8string().c_str()), &m_db,
                                                 flags, nullptr)
                               : sqlite3_open_v2(uri.c_str(), &m_db, flags | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) return rc;
    // Extended codes keep the primary code in their low byte, hence the masks with 0xFF below:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    return SQLITE_OK;
}

void SqliteConnection::SetBusyTimeout(int ms) {
    // One attempt, so that BeginWrite and Commit wait about `ms` in all rather than a multiple of
    // it.
    m_busyAttempts = 1;
    if (m_db) sqlite3_busy_timeout(m_db, ms);
}

ArchiveStatus SqliteConnection::Failure(ArchiveError error, int sqliteCode, const char* action) const {
    ArchiveStatus s;
    s.error = error;
    s.sqliteCode = sqliteCode;
    s.message = "The archive \"" + m_file.string() + "\" cannot be " + action + ": " + DescribeArchiveError(error);
    // sqlite3_errmsg tells of the connection's latest failed call, so a Failure must be made
    // before anything else runs on the connection.
    if (m_db && sqliteCode != 0 && error == ArchiveError::Io) s.message += std::string(" (") + sqlite3_errmsg(m_db) + ")";
    s.message += ".";
    return s;
}

ArchiveStatus SqliteConnection::FromSqlite(int rc, const char* action) const {
    ArchiveError e = ArchiveError::Io;
    switch (rc & 0xFF) {
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: e = ArchiveError::ReadOnly; break;
        case SQLITE_FULL: e = ArchiveError::NoSpace; break;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: e = ArchiveError::Damaged; break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: e = ArchiveError::Busy; break;
        case SQLITE_CANTOPEN: e = ArchiveError::CannotOpen; break;
        default: break;
    }
    // Behind a file that cannot be opened or read there is a system error
    // that says more (a read-only folder, a full disk).
    if ((rc & 0xFF) == SQLITE_CANTOPEN || (rc & 0xFF) == SQLITE_IOERR) {
        const ArchiveError system = m_db ? ErrorFromSystemCode(sqlite3_system_errno(m_db)) : ArchiveError::None;
        if (system != ArchiveError::None) e = system;
    }
    return Failure(e, rc, action);
}

int SqliteConnection::Exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

int SqliteConnection::BeginWrite() {
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < m_busyAttempts; ++attempt) {
        // IMMEDIATE takes the write lock here, so a busy file shows up now and not at a later
        // write. Each attempt can itself wait for the whole busy timeout.
        rc = Exec("BEGIN IMMEDIATE");
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
    }
    return rc;
}

int SqliteConnection::Commit() {
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < m_busyAttempts; ++attempt) {
        // A COMMIT that finds the file busy leaves the transaction open, so it can be tried again
        // as it is.
        rc = Exec("COMMIT");
        if ((rc & 0xFF) != SQLITE_BUSY) break;
    }
    return rc;
}

void SqliteConnection::Rollback() {
    // Some errors, such as a full disk, can make SQLite roll back by itself; autocommit is then on
    // again and a ROLLBACK would only fail.
    if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
}

int SqliteConnection::ReadInt(const char* sql, std::int64_t& value) {
    Statement s(m_db, sql);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    const int rc = s.Step();
    if (rc == SQLITE_ROW) {
        value = s.Int(0);
        return SQLITE_OK;
    }
    // No row counts as success and leaves `value` as the caller set it, so the caller must give it
    // a starting value.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

ArchiveStatus SqliteConnection::EachRow(std::string_view sql, const std::vector<Binding>& binds,
                                        const std::function<bool(const Statement&)>& row) {
    Statement s(m_db, sql);
    if (s.PrepareResult() != SQLITE_OK) return FromSqlite(s.PrepareResult(), "read");
    BindAll(s, binds);
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return FromSqlite(rc, "read");
        if (!row(s)) return {};
    }
}

ArchiveStatus SqliteConnection::CountOf(std::string_view sql, const std::vector<Binding>& binds, std::int64_t& count) {
    Statement s(m_db, sql);
    if (s.PrepareResult() != SQLITE_OK) return FromSqlite(s.PrepareResult(), "read");
    BindAll(s, binds);
    const int rc = s.Step();
    // Unlike in ReadInt, a query without a row is an error here: SQLITE_DONE ends up as
    // ArchiveError::Io.
    if (rc != SQLITE_ROW) return FromSqlite(rc, "read");
    count = s.Int(0);
    return {};
}

void SqliteConnection::ObservePlans(QueryPlanObserver observer) {
    m_planObserver = std::move(observer);
    // SQLite keeps `this` as a bare pointer, so the object must stay at its address while an
    // observer is set. Without an open connection the observer is only stored.
    if (m_db) sqlite3_trace_v2(m_db, m_planObserver ? SQLITE_TRACE_STMT : 0, m_planObserver ? TraceStatement : nullptr, this);
}

int SqliteConnection::TraceStatement(unsigned type, void* self, void* statement, void* text) {
    auto& c = *static_cast<SqliteConnection*>(self);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    // A trigger's statements are traced as a comment naming the trigger, with
    // the statement that fired it: that one was traced already.
    const char* traced = static_cast<const char*>(text);
    if (type != SQLITE_TRACE_STMT || c.m_explaining || !c.m_planObserver || !sql ||
        (traced && std::string_view(traced).starts_with("--")))
        return 0;
    // The flag keeps a statement traced while the plan is read from starting another EXPLAIN on
    // top of this one.
    c.m_explaining = true;
    QueryPlan plan;
    plan.sql = sql;
    // The SQL still has its ? marks; a plan can be had without binding them.
    Statement explain(c.m_db, "EXPLAIN QUERY PLAN " + plan.sql);
    if (explain.PrepareResult() == SQLITE_OK) {
        // Each line's parent, so that a line inside another is indented.
        std::vector<std::pair<std::int64_t, std::size_t>> depths;  // id, depth
        while (explain.Step() == SQLITE_ROW) {
            const std::int64_t id = explain.Int(0), parent = explain.Int(1);
            // Lines (id 2, parent 0) and (id 5, parent 2) get depths 0 and 1, so the second is
            // indented by two spaces. A parent not listed, such as 0, means the top.
            std::size_t depth = 0;
            for (const auto& [other, d] : depths)
                if (other == parent) depth = d + 1;
            depths.emplace_back(id, depth);
            plan.steps.push_back(std::string(2 * depth, ' ') + explain.Text(3));
        }
    }
    c.m_explaining = false;
    // When the EXPLAIN cannot be prepared, the observer still gets the SQL, with no steps.
    c.m_planObserver(plan);
    return 0;
}

}  // namespace quillet::archive
