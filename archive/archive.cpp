// The archive's front door: opening a file (creating and upgrading it) and
// adding frames (see archive.h).
#include "archive/archive.h"

#include "archive/archive_file.h"
#include "archive/archive_impl.h"
#include "archive/instrument_numbers.h"
#include "archive/schema.h"
#include "archive/search.h"
#include "fileio/input_file.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <map>

namespace quillet::archive {
namespace {

namespace sql {
constexpr const char* kBeginRead = "BEGIN";
constexpr const char* kEndRead = "COMMIT";
// WAL lets readers and one writer work at once; FULL makes every committed
// batch survive a power cut, not only a crash.
constexpr const char* kJournal = "PRAGMA journal_mode = WAL";
constexpr const char* kSync = "PRAGMA synchronous = FULL";
// A new file's pages: whole-archive walks (statistics, verify, exports)
// read a quarter as many pages as with SQLite's 4 KiB, each a system call,
// and the records pack a little tighter. Only a file with nothing in it
// yet takes it (before WAL is set); an older file keeps its pages.
constexpr const char* kNewFilePages = "PRAGMA page_size = 16384";
// A read of a -wal without its -shm: the log's index in this connection's
// memory, set before the first read (archive_file.h).
constexpr const char* kIndexInMemory = "PRAGMA locking_mode = EXCLUSIVE";

// Adding frames.
constexpr const char* kLastChain = "SELECT chain, archived_at, id FROM record ORDER BY id DESC LIMIT 1";
constexpr const char* kAddInstrument = "INSERT INTO instrument(identifier) VALUES(?) ON CONFLICT(identifier) DO NOTHING";
constexpr const char* kFindInstrument = "SELECT id FROM instrument WHERE identifier = ?";
constexpr const char* kKnown = "SELECT 1 FROM record WHERE instrument_id = ? AND frame_sha = ?";
constexpr const char* kAddRecord =
    "INSERT INTO record(instrument_id, record_number, date, time, date_key, mode, alcohol, license,"
    " officer, archived_at, download_id, frame_sha, chain, frame)"
    " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// From version 3: the search index, and the mark that archived-at times
// follow archive order.
constexpr const char* kIndexForSearch =
    "INSERT INTO record_search(rowid, number, license, officer) VALUES (?, printf('%06d', ?), ?, ?)";
constexpr const char* kClockWentBack = "UPDATE archive_state SET value = 0 WHERE name = 'archived_at_follows_id'";
}  // namespace sql

}  // namespace

Archive::Archive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Archive::~Archive() = default;

std::unique_ptr<Archive> Archive::Open(const std::filesystem::path& file, OpenMode mode, ArchiveStatus& status,
                                       std::optional<std::chrono::milliseconds> busyTimeout) {
    auto impl = std::make_unique<Impl>(file);
    impl->readOnly = mode == OpenMode::ReadOnly;
    status = {};

    if (file.empty()) {
        status = impl->db.Failure(ArchiveError::CannotOpen, 0, "opened");
        status.message = "No place for the archive: no file was given and no home folder is known.";
        return nullptr;
    }
    // SQLite would wait on a FIFO (or read a device) named as the archive:
    // only a regular file, or none yet, is opened.
    if (const std::string kind = SpecialFileKind(file); !kind.empty()) {
        status = impl->db.Failure(ArchiveError::CannotOpen, 0, "opened");
        status.message = "The archive \"" + file.string() + "\" cannot be opened: it is " + kind + ", not a file.";
        return nullptr;
    }
    if (mode == OpenMode::ReadWrite) {
        const PrepareResult prepared = PrepareArchiveFile(file);
        if (prepared.error != ArchiveError::None) {
            status = impl->db.Failure(prepared.error, 0, "opened");
            status.message.pop_back();
            status.message += " (" + prepared.reason + ").";
            return nullptr;
        }
    } else {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            status = impl->db.Failure(ArchiveError::CannotOpen, 0, "opened");
            status.message = "The archive \"" + file.string() + "\" cannot be opened: there is no such file.";
            return nullptr;
        }
    }

    const int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_NOMUTEX;
    // A file this user may not write is read without making or changing
    // anything beside it (archive_file.h).
    const ReadOnlyOpen way = mode == OpenMode::ReadOnly ? PlanReadOnlyOpen(file) : ReadOnlyOpen{};
    int rc = impl->db.Open(flags, way.uri);
    if (rc == SQLITE_OK && way.way != ReadOnlyWay::Plain) {
        // Nothing of the log is folded into the file when this connection
        // closes: it may not write.
        sqlite3_db_config(impl->db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (way.way == ReadOnlyWay::PrivateIndex) rc = impl->db.Exec(sql::kIndexInMemory);
    }
    if (rc != SQLITE_OK) {
        status = impl->db.FromSqlite(rc, "opened");
        return nullptr;
    }
    AddSearchFunctions(impl->db.get());
    if (busyTimeout) impl->db.SetBusyTimeout(static_cast<int>(busyTimeout->count()));

    if (mode == OpenMode::ReadWrite && sqlite3_db_readonly(impl->db.get(), "main") == 1) {
        status = impl->db.Failure(ArchiveError::ReadOnly, SQLITE_READONLY, "written");
        return nullptr;
    }
    std::int64_t version = 0;
    // One read transaction for the header's three reads: another program
    // creating the file may commit between them (tables but no id yet).
    impl->db.Exec(sql::kBeginRead);
    status = CheckHeader(impl->db, version);
    impl->db.Exec(sql::kEndRead);
    if (!status.Ok()) return nullptr;
    impl->version = static_cast<int>(version);

    if (mode == OpenMode::ReadWrite) {
        rc = impl->version == 0 ? impl->db.Exec(sql::kNewFilePages) : SQLITE_OK;
        if (rc == SQLITE_OK) rc = impl->db.Exec(sql::kJournal);
        if (rc == SQLITE_OK) rc = impl->db.Exec(sql::kSync);
        if (rc != SQLITE_OK) {
            status = impl->db.FromSqlite(rc, "opened");
            return nullptr;
        }
        if (impl->version < kCurrentSchemaVersion) {
            status = MigrateSchema(impl->db, impl->version);
            if (!status.Ok()) return nullptr;
        }
        // A side file that cannot be taken in now stays for the next open.
        TakeInSideFiles(*impl, impl->takenIn);
    } else if (impl->version == 0) {
        status = impl->db.Failure(ArchiveError::Damaged, 0, "read");
        status.message = "The archive \"" + file.string() + "\" cannot be read: it holds no archive yet.";
        return nullptr;
    }
    return std::unique_ptr<Archive>(new Archive(std::move(impl)));
}

const std::filesystem::path& Archive::File() const { return m_impl->db.File(); }
const std::vector<SideFileTakeIn>& Archive::TakenIn() const { return m_impl->takenIn; }
int Archive::CurrentSchemaVersion() { return kCurrentSchemaVersion; }
int Archive::SchemaVersion() const { return m_impl->version; }

ArchiveStatus Archive::AddFrames(std::int64_t downloadId, std::span<const std::array<std::uint8_t, FRAME_SIZE>> frames,
                                 std::int64_t& added) {
    added = 0;
    Impl& m = *m_impl;
    if (m.readOnly) return m.RefuseWrite();
    int rc = m.db.BeginWrite();
    if (rc == SQLITE_OK) rc = AddFramesIn(m, downloadId, frames, added);
    if (rc == SQLITE_OK) rc = m.db.Commit();
    if (rc != SQLITE_OK) {
        ArchiveStatus status = m.db.FromSqlite(rc, "written");
        m.db.Rollback();
        added = 0;
        return status;
    }
    return {};
}

int AddFramesIn(Archive::Impl& m, std::int64_t downloadId, std::span<const FrameBytesArray> frames,
                std::int64_t& added) {
    added = 0;
    int rc = SQLITE_OK;

    // The previous chain value is read inside this write transaction: no
    // other program can add a record between this read and the commit.
    Sha256Digest previous{};
    std::string lastArchivedAt;
    std::optional<ChainHead> head;  // the archive's last record
    {
        Statement last(m.db.get(), sql::kLastChain);
        if (last.PrepareResult() != SQLITE_OK) return last.PrepareResult();
        rc = last.Step();
        if (rc == SQLITE_ROW) {
            if (!DigestFromBytes(last.Blob(0), previous)) return SQLITE_CORRUPT;
            lastArchivedAt = last.Text(1);
            head = ChainHead{last.Int(2), previous};
        } else if (rc != SQLITE_DONE) {
            return rc;
        }
    }

    Statement addInstrument(m.db.get(), sql::kAddInstrument);
    Statement findInstrument(m.db.get(), sql::kFindInstrument);
    Statement known(m.db.get(), sql::kKnown);
    Statement insert(m.db.get(), sql::kAddRecord);
    for (const Statement* s : {&addInstrument, &findInstrument, &known, &insert})
        if (s->PrepareResult() != SQLITE_OK) return s->PrepareResult();
    // From version 3: the search index, and the mark that archived-at times
    // follow archive order.
    std::optional<Statement> index, clockWentBack;
    if (m.version >= 3) {
        index.emplace(m.db.get(), sql::kIndexForSearch);
        clockWentBack.emplace(m.db.get(), sql::kClockWentBack);
        for (const Statement* s : {&*index, &*clockWentBack})
            if (s->PrepareResult() != SQLITE_OK) return s->PrepareResult();
    }

    const std::string now = TimeNow();
    std::map<std::string, std::int64_t> instrumentIds;
    std::map<std::int64_t, AddedNumbers> numbers;  // from version 5: what each instrument gained
    DownloadBatch batch;
    batch.received = static_cast<std::int64_t>(frames.size());
    batch.at = now;
    for (const auto& frame : frames) {
        const StoredFields d = DecodeStoredFields(frame);
        batch.firstNumber = std::min(batch.firstNumber.value_or(d.number), d.number);
        batch.lastNumber = std::max(batch.lastNumber.value_or(d.number), d.number);
        auto it = instrumentIds.find(d.identifier);
        if (it == instrumentIds.end()) {
            addInstrument.Bind(1, d.identifier);
            rc = addInstrument.Step();
            addInstrument.Reset();
            if (rc != SQLITE_DONE) return rc;
            findInstrument.Bind(1, d.identifier);
            rc = findInstrument.Step();
            if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
            it = instrumentIds.emplace(d.identifier, findInstrument.Int(0)).first;
            findInstrument.Reset();
        }
        const Sha256Digest sha = Sha256(frame);
        known.Bind(1, it->second);
        known.Bind(2, sha);
        rc = known.Step();
        known.Reset();
        if (rc == SQLITE_ROW) continue;  // archived before: counted, not stored again
        if (rc != SQLITE_DONE) return rc;

        const Sha256Digest chain = ChainValue(previous, frame, FromUtf8(d.identifier), now, downloadId);
        insert.Bind(1, it->second);
        insert.Bind(2, d.number);
        insert.Bind(3, d.date);
        insert.Bind(4, d.time);
        if (d.dateKey) insert.Bind(5, std::int64_t{*d.dateKey});
        else insert.BindNull(5);
        insert.Bind(6, std::int64_t{d.mode});
        insert.Bind(7, d.alcohol);
        insert.Bind(8, d.license);
        insert.Bind(9, d.officer);
        insert.Bind(10, now);
        insert.Bind(11, downloadId);
        insert.Bind(12, sha);
        insert.Bind(13, chain);
        insert.Bind(14, frame);
        rc = insert.Step();
        insert.Reset();
        if (rc != SQLITE_DONE) return rc;
        const std::int64_t id = sqlite3_last_insert_rowid(m.db.get());
        head = ChainHead{id, chain};
        if (index) {
            index->Bind(1, id);
            index->Bind(2, d.number);
            index->Bind(3, d.license);
            index->Bind(4, d.officer);
            rc = index->Step();
            index->Reset();
            if (rc != SQLITE_DONE) return rc;
        }
        if (m.version >= 5) {
            AddedNumbers& n = numbers[it->second];
            n.numbers.push_back(d.number);
            n.lastId = id;
        }
        previous = chain;
        ++added;
    }
    if (!numbers.empty()) {
        if (rc = AddInstrumentNumbers(m.db, numbers); rc != SQLITE_OK) return rc;
    }
    if (clockWentBack && added > 0 && now < lastArchivedAt) {
        rc = clockWentBack->Step();
        if (rc != SQLITE_DONE) return rc;
    }
    batch.added = added;
    batch.head = head;
    return RecordBatchInDownload(m, downloadId, batch);
}

}  // namespace quillet::archive
