// Each download's row: begun, ended, read back (see downloads.h).
#include "archive/downloads.h"

#include "archive/archive_impl.h"
#include "lang/text_codec.h"

#include <functional>

namespace quillet::archive {
namespace {

namespace sql {
constexpr const char* kBegin = "INSERT INTO download(started_at, port, instrument) VALUES(?, ?, ?)";
constexpr const char* kEnd = "UPDATE download SET ended_at = ?, ended_how = ? WHERE id = ?";
constexpr const char* kColumns =
    "SELECT id, started_at, coalesce(ended_at, ''), port, instrument, received, added, ended_how FROM download";
constexpr const char* kNewestFirst = " ORDER BY id DESC LIMIT ?";
constexpr const char* kById = " WHERE id = ?";
}  // namespace sql

// Runs one writing statement, its values bound by `bind`, in a write
// transaction of its own. `rowId` (when given) gets the row it inserted.
ArchiveStatus WriteOne(Archive::Impl& m, const char* text, const std::function<void(Statement&)>& bind,
                       std::int64_t* rowId = nullptr) {
    if (m.readOnly) return m.RefuseWrite();
    int rc = m.db.BeginWrite();
    if (rc != SQLITE_OK) return m.db.FromSqlite(rc, "written");
    Statement s(m.db.get(), text);
    rc = s.PrepareResult();
    if (rc == SQLITE_OK) {
        bind(s);
        rc = s.Step();
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc == SQLITE_OK) {
        if (rowId) *rowId = sqlite3_last_insert_rowid(m.db.get());
        rc = m.db.Commit();
    }
    if (rc != SQLITE_OK) {
        ArchiveStatus status = m.db.FromSqlite(rc, "written");
        m.db.Rollback();
        return status;
    }
    return {};
}

ArchiveStatus ReadDownloads(Archive::Impl& m, const std::string& text, const std::vector<Binding>& binds,
                            std::vector<DownloadInfo>& out) {
    return m.db.EachRow(text, binds, [&](const Statement& s) {
        DownloadInfo d;
        d.id = s.Int(0);
        d.startedAt = s.Text(1);
        d.endedAt = s.Text(2);
        d.port = FromUtf8(s.Text(3));
        d.instrument = FromUtf8(s.Text(4));
        d.received = s.Int(5);
        d.added = s.Int(6);
        const std::int64_t how = s.Int(7);
        d.end = how >= 0 && how <= 4 ? static_cast<DownloadEnd>(how) : DownloadEnd::Running;
        out.push_back(std::move(d));
        return true;
    });
}

}  // namespace

ArchiveStatus Archive::BeginDownload(std::u16string_view port, std::u16string_view instrument, std::int64_t& id) {
    return WriteOne(
        *m_impl, sql::kBegin,
        [&](Statement& s) {
            s.Bind(1, TimeNow());
            s.Bind(2, ToUtf8(port));
            s.Bind(3, ToUtf8(instrument));
        },
        &id);
}

ArchiveStatus Archive::EndDownload(std::int64_t downloadId, DownloadEnd end) {
    return WriteOne(*m_impl, sql::kEnd, [&](Statement& s) {
        s.Bind(1, TimeNow());
        s.Bind(2, static_cast<std::int64_t>(end));
        s.Bind(3, downloadId);
    });
}

ArchiveStatus Archive::Downloads(std::size_t limit, std::vector<DownloadInfo>& out) {
    return ReadDownloads(*m_impl, std::string(sql::kColumns) + sql::kNewestFirst,
                         {limit ? static_cast<std::int64_t>(limit) : std::int64_t{-1}}, out);
}

ArchiveStatus Archive::DownloadById(std::int64_t id, std::optional<DownloadInfo>& out) {
    std::vector<DownloadInfo> found;
    ArchiveStatus s = ReadDownloads(*m_impl, std::string(sql::kColumns) + sql::kById, {id}, found);
    out.reset();
    if (s.Ok() && !found.empty()) out = std::move(found.front());
    return s;
}

}  // namespace quillet::archive
