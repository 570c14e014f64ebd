// archive_impl.h - what the archive's own files share of class Archive; not
// for other folders.
//
// Archive's calls are defined in the file of their concern (archive.h's map
// names it); they share one Impl: the connection, the file's schema version,
// whether it was opened read-only, and the order cache of listings.
#pragma once

#include "archive/archive.h"
#include "archive/log_impl.h"
#include "archive/side_file.h"
#include "archive/sqlite_connection.h"
#include "calendar/calendar.h"
#include "ledger/completeness.h"
#include "ledger/coverage.h"
#include "ledger/quality.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillet::archive {

class QaLookup;

// The span of days around the day looked up last among one instrument's
// spans: the days [first, next) with these reasons. Rows read in the order
// of an (instrument, day) index come in runs of one span, which then need
// no search.
struct QaSpanAt {
    std::int64_t first = 0, next = 0;  // next == first: none yet
    ledger::QaReasons reasons = 0;
};

// Where a caller is among the QA lookups (quality_lookup.h): the instrument
// and officer looked up last, kept because rows come in runs of both.
struct QaCursor {
    std::int64_t instrumentId = -1;
    const ledger::ReasonSpans* instrument = nullptr;
    QaSpanAt instrumentSpan;
    std::string officer;
    const ledger::ReasonSpans* officerSpans = nullptr;
};

struct Archive::Impl {
    explicit Impl(std::filesystem::path file) : db(std::move(file)) {}

    SqliteConnection db;
    int version = 0;        // the file's schema version (schema.h)
    bool readOnly = false;  // opened ReadOnly: every write is refused

    // The whole order of the last listing paged deeply: its ids, and what
    // the archive was when they were read (listing_pages.cpp, CachedPageIds).
    struct OrderCache {
        std::string query;             // the ids query and its values
        std::int64_t lastId = -1;      // the highest record id then
        std::int64_t lastChange = -1;  // the latest details change then
        std::vector<std::int64_t> ids;
    };
    OrderCache orderCache;

    std::vector<SideFileTakeIn> takenIn;  // what Open did with side files (side_file.h)

    // From schema version 6: the log's leaves, made with the file's secret
    // (log_impl.h), read once when the file is opened. Null before, or when
    // the secret is missing (Verify says so); nothing is logged then.
    std::unique_ptr<LeafMaker> leaves;

    // The read connections a page tally split into parts counts them on
    // (statistics_sqlite.cpp): opened on the first split and kept, each used
    // by one part's thread at a time. `counting` names the connections
    // counting now (this one's own too), so that Interrupt, from any thread,
    // stops every part; `interrupted` says it came during this tally.
    struct TallyParts {
        std::vector<std::unique_ptr<Archive>> connections;
        std::mutex mutex;  // guards the two below
        std::vector<sqlite3*> counting;
        bool interrupted = false;
    };
    TallyParts tallyParts;

    // The ledger's entries in force and what is worked out from them, kept
    // while the ledger stays as it was (quality_lookup.h, ReadyQuality):
    // every listing, page and count asks, and a ledger with years of checks
    // would otherwise be read again for each.
    struct LedgerCache {
        std::int64_t lastId = -1, count = -1;  // the ledger's state when read
        // The file's state when that was last asked: while no connection
        // has committed since (data_version) and this one has changed
        // nothing (total changes), the ledger is as read, and the count
        // over it (a millisecond for a programme's ledger) is not asked.
        std::int64_t dataVersion = -1, totalChanges = -1;
        // The entries in force, each owner's together (ledger::OwnerBefore,
        // then id order), and the calibration index over them.
        std::shared_ptr<const std::vector<ledger::LedgerEntry>> current;
        std::shared_ptr<const ledger::CoverageIndex> coverage;
        ledger::QualitySettings settings;
        std::shared_ptr<const ledger::QualityIndex> quality;  // for `settings`; null until asked
        std::shared_ptr<const QaLookup> lookup;               // over `quality`
    };
    LedgerCache ledger;
    // What quillet_qa reads: the lookup made ready last, and where its
    // caller was (one statement at a time runs on a connection).
    std::shared_ptr<const QaLookup> qaLookup;
    QaCursor qaCursor;

    // The refusal of a write on a file opened ReadOnly.
    ArchiveStatus RefuseWrite() const { return db.Failure(ArchiveError::ReadOnly, 0, "written"); }
};

// A filter as the WHERE terms of a query over the records (alias r), its
// values appended to `binds`; the WHERE clause of such terms; the date key
// column an order reads. What a listing, a count and any other query over a
// filter's records share (listing_sql.cpp).
// How the terms say "not covered" (RecordFilter::notCovered) and "QA
// problems" of an instrument's reasons alone (RecordFilter::qaProblems): as
// ranges of the (instrument, day) indexes, read without looking at another
// record, or as a test of each record, for a page that walks the records in
// an order no range gives and stops early (listing_sql.cpp).
enum class NotCoveredTerm { Ranges, EachRecord };
std::vector<std::string> FilterTerms(const Archive::Impl& m, const RecordFilter& f, std::vector<Binding>& binds,
                                     NotCoveredTerm notCovered = NotCoveredTerm::Ranges);
std::string WhereClause(const std::vector<std::string>& terms);
// Gives a connection the function the "above a threshold" term calls
// (quillet_above: statistics::IsAbove of the record's reading); every
// connection the archive opens has it (listing_sql.cpp).
void AddReadingFunctions(sqlite3* db);
// The refusal of a count by station (a desk's archive has none;
// instrument_facts.cpp).
ArchiveStatus RefuseStation(const Archive::Impl& m);
std::string DateKeyColumn(const Archive::Impl& m, calendar::DateOrder order);
// Fills the covered days a filter's notCovered term leaves out
// (RecordFilter::coveredDays) from the ledger; nothing when it does not ask.
// Every call that turns a caller's filter into FilterTerms does this first.
ArchiveStatus FillCoveredDays(Archive& archive, RecordFilter& f);

using FrameBytesArray = std::array<std::uint8_t, FRAME_SIZE>;

// The bodies of AddFrames, BeginDownload and EndDownload, inside a write
// transaction the caller holds (the take-in of side files runs several in
// one; side_file.cpp). SQLite's result code; the caller rolls back on failure.
int AddFramesIn(Archive::Impl& m, std::int64_t downloadId, std::span<const FrameBytesArray> frames,
                std::int64_t& added);
int BeginDownloadIn(Archive::Impl& m, std::u16string_view port, std::u16string_view instrument, std::int64_t& id);
int EndDownloadIn(Archive::Impl& m, std::int64_t downloadId, DownloadEnd end);

// Takes in every side file of the archive (side_file.h), reporting each.
void TakeInSideFiles(Archive::Impl& m, std::vector<SideFileTakeIn>& report);

// What one AddFrames transaction did to its download (downloads.cpp).
struct DownloadBatch {
    std::int64_t received = 0, added = 0;
    std::optional<std::int64_t> firstNumber, lastNumber;  // of the frames in the batch
    std::optional<ChainHead> head;  // the archive's last record after the batch
    std::string at;                 // when, UTC
};
// Counts the batch in the download's row, with its record numbers and head,
// and seals the row again; inside the caller's write transaction. SQLite's
// result code.
int RecordBatchInDownload(Archive::Impl& m, std::int64_t downloadId, const DownloadBatch& batch);
// Seals the download's row as it stands (chain.h); inside the caller's
// write transaction. SQLite's result code.
int SealDownload(Archive::Impl& m, std::int64_t downloadId);

// The record numbers of `instrument` missing after download `downloadId`
// that were not before it (DownloadReceipt::newGaps; ledger_store.cpp).
ArchiveStatus NewGaps(Archive::Impl& m, std::u16string_view instrument, std::int64_t downloadId,
                      std::vector<ledger::NumberRange>& out);

// How Verify and CheckHeads name a record ("#N") and say why a head taken
// before is not reached: record N's chain value now differs from the head's,
// or N is past the file's last record `lastId` (0: none). heads.cpp.
std::string RecordName(std::int64_t id);
std::string HeadMismatch(const HeadToCheck& head, const crypto::Sha256Digest& recomputed);
std::string HeadPastEnd(const ChainHead& head, std::int64_t lastId);

// Verify's check of the instrument ledger (chain.h, check 11; ledger_store.cpp):
// each finding appended to `problems`, the entries read in `checked`. The
// status is a failure only when the file could not be read.
ArchiveStatus VerifyLedger(Archive::Impl& m, std::vector<std::string>& problems, std::int64_t& checked);

// The fields the archive stores beside a frame, decoded from it: what the
// writer stores (add_frames.cpp) and what Verify expects (verify.cpp). Texts in
// UTF-8, as stored. Defined in archived_record.cpp.
struct StoredFields {
    std::string identifier, date, time, alcohol, license, officer;
    std::int64_t number = 0;
    std::optional<std::int32_t> dateKey;  // day/month/year
    std::uint8_t mode = 0;
};
StoredFields DecodeStoredFields(std::span<const std::uint8_t, FRAME_SIZE> frame);

}  // namespace quillet::archive
