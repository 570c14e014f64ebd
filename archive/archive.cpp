// The archive's front door: opening a file, creating and upgrading it (see
// archive.h; adding frames is add_frames.cpp).
#include "archive/archive.h"

#include "archive/archive_file.h"
#include "archive/archive_impl.h"
#include "archive/quality_lookup.h"
#include "archive/schema.h"
#include "archive/search.h"
#include "fileio/input_file.h"
#include "lang/text_codec.h"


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
}  // namespace sql

// The log's leaves from the file's secret (schema version 6 on).
ArchiveStatus LoadLogLeaves(Archive::Impl& m) {
    if (m.version < 6) return {};
    std::optional<LogSecret> secret;
    if (int rc = ReadLogSecret(m.db, secret); rc != SQLITE_OK) return m.db.FromSqlite(rc, "opened");
    if (secret) m.leaves = std::make_unique<LeafMaker>(*secret);
    return {};
}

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
    AddQualityFunction(*impl);
    AddReadingFunctions(impl->db.get());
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
        if (status = LoadLogLeaves(*impl); !status.Ok()) return nullptr;
        // A side file that cannot be taken in now stays for the next open.
        TakeInSideFiles(*impl, impl->takenIn);
    } else if (impl->version == 0) {
        status = impl->db.Failure(ArchiveError::Damaged, 0, "read");
        status.message = "The archive \"" + file.string() + "\" cannot be read: it holds no archive yet.";
        return nullptr;
    }
    if (mode == OpenMode::ReadOnly && (status = LoadLogLeaves(*impl), !status.Ok())) return nullptr;
    return std::unique_ptr<Archive>(new Archive(std::move(impl)));
}

const std::filesystem::path& Archive::File() const { return m_impl->db.File(); }
const std::vector<SideFileTakeIn>& Archive::TakenIn() const { return m_impl->takenIn; }
int Archive::CurrentSchemaVersion() { return kCurrentSchemaVersion; }
int Archive::SchemaVersion() const { return m_impl->version; }

void Archive::ObservePlans(QueryPlanObserver observer) {
    for (const std::unique_ptr<Archive>& part : m_impl->tallyParts.connections)
        if (part) part->m_impl->db.ObservePlans(observer);
    m_impl->db.ObservePlans(std::move(observer));
}

}  // namespace quillet::archive
