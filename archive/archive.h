// archive.h - the local record archive: every frame kept once, in one SQLite
// file. This header is the archive's front door (class Archive) and its map.
//
// The file (by default DefaultArchivePath()) holds
//   - records: the raw frame exactly as received, its SHA-256, the fields
//     decoded from it (archived_record.h), when it was first archived (UTC,
//     ISO 8601, "2026-12-16T09:30:00.123Z"), the download that brought it,
//     and its chain value (chain.h);
//   - downloads: start and end, port, instrument, how many records came and
//     how many were new, and how the download ended (downloads.h);
//   - instruments: one row per identifier ever seen;
//   - the subject's details entered later, with their history
//     (subject_details.h);
//   - the instrument ledger: calibrations, checks and custody of each
//     instrument, and the certificates' scans (ledger/ledger.h);
//   - the indexes listings and searches use (listing.h, search.h).
// The tables and the steps that upgrade an older file are in schema.h.
//
// Once: a record is known by its instrument identifier and its frame's
// SHA-256. The same frame from the same instrument is stored only the first
// time; later copies are counted in the download, nothing else.
//
// Order and ids: every record has a stable id (ArchivedRecord::id) that only
// grows in the order records were archived, across every program writing the
// file. "Archive order" is ascending id. Ids never change and are never
// reused, so "records after id N" is a resumable cursor.
//
// Tamper evidence: the records form a hash chain in archive order, and the
// downloads and the details history chains of their own; Verify()
// recomputes them, checks every record against its frame and what the file
// says about itself (chain.h says exactly what it checks and what that
// proves alone). The file has an identity, every download keeps the head the
// archive reached, and every download ends with a receipt: heads kept
// outside the file are what proves it was not cut short or rewritten since
// (heads.h).
//
// Several programs may read and write one file at once (WAL journal, busy
// time-out with retry). A writer takes the previous chain value inside its
// own write transaction, so the chain stays one line whoever writes.
//
// Threads: an Archive is one connection with one owner; call it from one
// thread at a time. Open one Archive per thread that needs one (the writer in
// archive_writer.h has its own). Errors are values (ArchiveStatus,
// archive_status.h); nothing throws.
//
// Where things are in archive/:
//   archive.h, archive.cpp      this class: opening (creating, upgrading) a file
//   add_frames.cpp              adding frames: each new record stored, chained and counted
//   archive_status.h            errors as values
//   archived_record.h/.cpp      a record as read; its fields from the frame; texts, the clock
//   chain.h/.cpp                the hash chains' values, and what Verify checks (chain.h)
//   verify.cpp                  Verify, one function per check in chain.h's order; IntegrityCheck
//   heads.h/.cpp                the file's identity, heads, receipts, CheckHead(s)
//   log.h, log_impl.h           the transparency log: leaves, tree heads, proofs (log.h lays them out)
//   log_leaves.cpp              the leaves, their salts, tree heads and proofs as text
//   log_store.cpp               the log as stored: leaves, subtrees, the appender, the upgrade, its check
//   log_batches.cpp             a walk's record leaves hashed on threads of their own, met in log order
//   log_calls.cpp               the Archive calls of the log
//   schema.h/.cpp               the tables, the file's header and the numbered upgrade steps
//   listing.h/.cpp              the listing calls and rows as read, the instruments
//   listing_sql.cpp             filters and sorts as SQL (listing_impl.h: what the three share)
//   listing_pages.cpp           a page's ids: index walks, details walks, the order cache
//   folding.h/.cpp              full Unicode case folding, the table case_folding_table.inc
//   search.h/.cpp               the trigram query, the quillet_contains function
//   subject_details.h/.cpp      the details entered later and their history
//   ledger_store.cpp            the ledger's entries and scans in the file, completeness,
//                               the overview, a download's new gaps, the ledger's check (verify.cpp)
//   instrument_numbers.h/.cpp   each instrument's record numbers as runs, and its counts
//   downloads.h/.cpp            each download's row
//   side_file.h/.cpp            frames set aside by a program that had to end, and their take-in
//   statistics_source.h/.cpp    where statistics are counted (TallySource, the central archive's
//                               too) and a filter's records as the statistics see them
//   statistics_sqlite.h/.cpp    Tally and TallyPage, each pass in parts; the departments' statement
//   group_tally.h/.cpp          one tally counted in one pass over the records
//   page_tally.h/.cpp           a page of statistics counted in one pass over the records
//   query_plan.h                the plan SQLite made for a statement (ObservePlans)
//   instrument_facts.cpp        each instrument's numbers and calibration for the glance
//   sqlite_connection.h/.cpp    the statement and connection helper all of the above use;
//                               SQLite's and the system's codes as ArchiveError
//   archive_impl.h              what those files share of Archive (not for other folders)
//   archive_writer.h/.cpp       the thread a program archives frames through
//   record_page_source.h, local_page_source.cpp
//                               what a window reads through, whichever archive it shows
//   archive_export.h/.cpp       a listing as CSV, .xls or .xlsx (export/csv_writer.h, xlsx_table.h)
//   statistics_export.h/.cpp    a table of statistics as CSV or .xlsx
//   archive_file.h, archive_file_posix.cpp, archive_file_win32.cpp
//                               the file's place on disk and its modes, per platform
// What it stands on, each a folder of its own: ledger/ (the ledger's entries
// and the rules over them), statistics/ (the counting, over what a
// TallySource tallies), calendar/ (every rule about days), crypto/ (SHA-256
// from the platform).
// Each file keeps its statements as named constants at its top (namespace
// sql; the listing's files share a few in listing_impl.h); the few put together at run time (a listing's WHERE and ORDER BY)
// bind every value too: no value is ever pasted into a statement.
#pragma once

#include "archive/archive_status.h"
#include "archive/archived_record.h"
#include "archive/chain.h"
#include "archive/downloads.h"
#include "archive/heads.h"
#include "archive/listing.h"
#include "archive/log.h"
#include "archive/query_plan.h"
#include "archive/side_file.h"
#include "archive/statistics_source.h"
#include "archive/subject_details.h"
#include "calendar/calendar.h"
#include "crypto/sha256.h"
#include "device/record.h"
#include "ledger/completeness.h"
#include "ledger/coverage.h"
#include "ledger/ledger.h"
#include "ledger/operators.h"
#include "ledger/quality.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::archive {

// One entry for AddLedgerEntries: the entry, its scan (empty: none) and, for
// an accuracy check, its verdict as a person read it (none: not stated).
struct LedgerAddition {
    ledger::LedgerEntry entry;
    std::vector<std::uint8_t> scan;
    std::optional<bool> statedPassed;
};
struct LedgerAdditionResult {
    std::int64_t id = 0;   // its id once kept (DryRun: the id it would have had); 0 when not
    ArchiveStatus refused; // why it was refused; Ok when it was not
};
enum class LedgerBatch { AllOrNothing, KeepGood, DryRun };

// $XDG_DATA_HOME/quillet/archive.sqlite (~/.local/share/quillet/archive.sqlite
// when XDG_DATA_HOME is unset or not absolute); on Windows
// %LOCALAPPDATA%\Quillet\archive.sqlite. Empty when no home can be found.
std::filesystem::path DefaultArchivePath();

enum class OpenMode {
    ReadWrite,  // creates the file (mode 0600) and its folder (0700) when missing; migrates
    ReadOnly,   // never creates or changes anything; fails when the file is missing
};

class Archive {
public:
    // Opens (and when allowed creates and upgrades) the archive at `file`.
    // Check the status before using the result: on failure the pointer is null.
    // Opening for writing also takes in the side files a program that had
    // to end left beside the archive (side_file.h; TakenIn says what came of
    // each). `busyTimeout`: how long each write waits for another program
    // that holds the file, once, before it reports Busy; none: the default
    // (a minute, in several tries).
    static std::unique_ptr<Archive> Open(const std::filesystem::path& file, OpenMode mode, ArchiveStatus& status,
                                         std::optional<std::chrono::milliseconds> busyTimeout = std::nullopt);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const std::filesystem::path& File() const;
    // The side files Open took in, or left with the reason why.
    const std::vector<SideFileTakeIn>& TakenIn() const;
    // The schema version this program writes, and the file's.
    static int CurrentSchemaVersion();
    int SchemaVersion() const;

    // --- reading (listing.h; listing.cpp) ---------------------------------
    // The records matching `query` in its order, handed to `each` one at a
    // time (return false to stop early). Nothing is held in memory beyond one
    // record, so exports of a million rows stream. Each comes with the
    // certificate covering it (ArchivedRecord::calibration), its day read in
    // query.filter.dateOrder.
    ArchiveStatus ForEach(const ListQuery& query, const std::function<bool(const ArchivedRecord&)>& each);
    // The same rows in the same order as ForEach, as UTF-8 views: what a
    // million-row export reads without a copy of any text.
    ArchiveStatus ForEachText(const ListQuery& query, const std::function<bool(const RecordTextView&)>& each);
    // The same, collected.
    ArchiveStatus List(const ListQuery& query, std::vector<ArchivedRecord>& out);
    // How many records match `filter`.
    ArchiveStatus Count(const RecordFilter& filter, std::int64_t& count);
    // One record by id; none when there is no such record.
    ArchiveStatus RecordById(std::int64_t id, std::optional<ArchivedRecord>& out);
    // Up to `limit` records with id > `afterId` in archive order, chain values
    // included: the cursor for pushing elsewhere and for noticing new records.
    ArchiveStatus RecordsAfter(std::int64_t afterId, std::size_t limit, std::vector<ArchivedRecord>& out);
    // The highest id in the archive, 0 when it is empty.
    ArchiveStatus LastId(std::int64_t& id);
    // Every instrument, ordered by identifier.
    ArchiveStatus Instruments(std::vector<InstrumentSummary>& out);
    // Their identifiers alone, ordered: what a check of a typed identifier
    // needs, read from the instruments' own table (no record is counted).
    ArchiveStatus InstrumentIdentifiers(std::vector<std::u16string>& out);
    // Downloads, newest first; `limit` 0 for all (downloads.h).
    ArchiveStatus Downloads(std::size_t limit, std::vector<DownloadInfo>& out);
    ArchiveStatus DownloadById(std::int64_t id, std::optional<DownloadInfo>& out);

    // --- statistics (statistics_source.h; statistics_sqlite.cpp) ------------
    // The groups of a statistics query over the records query.filter
    // matches, with the listings' own filter terms: counted in one pass as
    // SQLite walks those records (group_tally.h), split into parts as
    // TallyPage is; the departments by an SQL aggregate over the records
    // with details. A station is refused (a desk's archive has none).
    ArchiveStatus Tally(const TallyQuery& query, std::vector<statistics::TallyRow>& out);
    ArchiveStatus Tally(const TallyQuery& query, std::vector<statistics::TallyRow>& out, const PageTallySplit& split);
    // The tallies of a whole page in one pass over the same records
    // (TallySource::TallyPage): one aggregate function of this connection's
    // counts every group as SQLite walks the records, so nothing is sorted
    // and no record leaves SQLite; departments are not among them. A large
    // selection is split into parts counted side by side, each on a read
    // connection of its own (PageTallySplit in statistics_source.h says when).
    ArchiveStatus TallyPage(const TallyQuery& query, const std::vector<statistics::Threshold>& thresholds,
                            statistics::PageTallies& out);
    ArchiveStatus TallyPage(const TallyQuery& query, const std::vector<statistics::Threshold>& thresholds,
                            statistics::PageTallies& out, const PageTallySplit& split);
    // Each instrument the records of query.filter hold tests of, for the
    // glance (statistics/glance.h): how many, the lowest and highest record
    // number among them, how many numbers between those the archive holds no
    // record of (of any day), and its calibration on `day` (due within
    // `dueDays`). Ordered by identifier; a station is refused, as by Tally
    // (instrument_facts.cpp).
    ArchiveStatus InstrumentFacts(const TallyQuery& query, std::int32_t day, int dueDays,
                                  std::vector<statistics::InstrumentFacts>& out);
    // Stops the statement running on this connection, and every part of a
    // page tally, from another thread (it fails with SQLITE_INTERRUPT); safe
    // while the archive lives.
    void Interrupt();

    // --- checking (chain.h; verify.cpp) -----------------------------------
    // Recomputes the chain over every record and checks each against its
    // frame; chain.h lists every check and what an intact result proves.
    VerifyResult Verify(const VerifyProgress& progress = {});
    // The same, also checking heads taken before in the same walk.
    VerifyResult Verify(const VerifyOptions& options);
    // PRAGMA integrity_check: true when SQLite finds the file sound.
    ArchiveStatus IntegrityCheck(bool& ok, std::string& details);

    // --- the file's identity and heads (heads.h; heads.cpp) ----------------
    // The archive's id. A file older than schema version 4 (opened
    // read-only) has none yet: ArchiveError::Io saying so.
    ArchiveStatus Id(ArchiveId& out);
    // Every head the file keeps, one per download that has one, by download id.
    ArchiveStatus Heads(std::vector<KnownHead>& out);
    // Whether the file still reaches `head` (hexDigits 64, or 16 for a
    // head's first digits): record N is there and the chain recomputed from
    // the frames up to it gives the head's value. `result.why` says why not.
    // The status is a failure only when the file could not be read.
    ArchiveStatus CheckHead(const ChainHead& head, std::size_t hexDigits, HeadCheck& result);
    // The same for many heads in one walk of the chain; `results` in the
    // order of `heads`.
    ArchiveStatus CheckHeads(std::span<const HeadToCheck> heads, std::vector<HeadCheck>& results);
    // The receipt of download `downloadId`, as its row stands now; the
    // archive's id and the download's head. ArchiveError::Io when there is
    // no such download or it has no head (a file older than version 4).
    ArchiveStatus Receipt(std::int64_t downloadId, DownloadReceipt& out);

    // --- the transparency log (log.h; log_calls.cpp) ------------------------
    // Each is ArchiveError::Io, saying so, on a file older than schema
    // version 6 (opened read-only: it gets its log when this version first
    // writes to it), and Damaged when the log cannot be read as kept.
    // The tree head of the log as it stands now (its time: now).
    ArchiveStatus TreeHeadNow(TreeHead& out);
    // The log's tree head when it held its first `size` leaves (size at most
    // the log's now); its time is when the file gave it out, or empty.
    ArchiveStatus TreeHeadAt(std::uint64_t size, TreeHead& out);
    // Every tree head the file gave out (a receipt's, the upgrade's), by size.
    ArchiveStatus KnownTreeHeads(std::vector<KnownTreeHead>& out);
    // The leaf of a record (kind Record, its id) or of a row, whole, with its
    // index; ArchiveError::Io when the log holds none.
    ArchiveStatus LogLeafOf(LeafKind kind, std::int64_t item, LogLeaf& out);
    // The inclusion proof of that leaf in the log of `treeSize` leaves (0:
    // the log now), which must hold it.
    ArchiveStatus ProveInclusion(LeafKind kind, std::int64_t item, std::uint64_t treeSize, InclusionProof& out);
    // The same for many leaves at once, in the order of `leaves`: each tile
    // of the log is recomputed once, not once a proof (a package's proofs).
    ArchiveStatus ProveInclusions(std::span<const LeafRef> leaves, std::uint64_t treeSize,
                                  std::vector<InclusionProof>& out);
    // The consistency proof from the log of `first` leaves to that of
    // `second` (0: the log now).
    ArchiveStatus ProveConsistency(std::uint64_t first, std::uint64_t second, ConsistencyProof& out);
    // These read the subtrees the log keeps as they are: Verify checks them
    // against the records and rows (chain.h, check 12).

    // --- the subject's details (subject_details.h; subject_details.cpp) ----
    // The latest details of a record (all empty when never entered).
    ArchiveStatus Details(std::int64_t recordId, SubjectDetails& out);
    // Every change of a record's details, oldest first.
    ArchiveStatus DetailsHistory(std::int64_t recordId, std::vector<DetailsChange>& out);
    // Up to `limit` changes of any record's details with id > `afterId`, in
    // the order they were saved: the cursor for pushing details elsewhere
    // (a change saved to an old record gets a new, higher id).
    ArchiveStatus DetailsChangesAfter(std::int64_t afterId, std::size_t limit, std::vector<NamedDetailsChange>& out);
    // Stores `details` (ReadWrite only) in one transaction: each field that
    // differs from the latest is kept in the history with `who` and the time.
    // `changed` says whether any field did. A record that does not exist is
    // refused (ArchiveError::Io with a message saying so).
    ArchiveStatus SaveDetails(std::int64_t recordId, const SubjectDetails& details, std::u16string_view who,
                              bool& changed);

    // --- the instrument ledger (ledger/; ledger_store.cpp) -----------------
    // Adds `entry` (ReadWrite only) in one transaction; `id` is its id. It
    // must hold what ledger/entry_checks.h asks (EntryProblem): its
    // instrument one the archive holds records of (an operator's entry names
    // an officer instead), its days real days, and the rest its kind needs;
    // an accuracy check with a value found must name a standard of its
    // instrument, and a standard a lot its instrument holds no other current
    // standard of (LedgerProblem); the entry it supersedes must be an earlier
    // one of the same instrument (officer) and kind that no entry supersedes
    // yet. A calibration without valid until is valid six months
    // (ledger::SixMonthsAfter). `scan` (a certificate, a printout, a report:
    // at most ledger::kMaxScanBytes, any kind) is kept once by its SHA-256.
    // Without `scan`, an entry naming a scanSha keeps that scan by reference:
    // only a correction may, and only the scan of the entry it corrects.
    // entry.id, scanSha, enteredAt and layout are set here. What does not
    // hold is refused (ArchiveError::Refused, saying why) and nothing is
    // stored.
    ArchiveStatus AddLedgerEntry(ledger::LedgerEntry entry, std::span<const std::uint8_t> scan, std::int64_t& id);
    // Adds several entries in one transaction, each as AddLedgerEntry would,
    // in order (a later one may name an earlier one: a check its standard),
    // and an accuracy check's stated verdict checked against its standard's
    // (LedgerAddition::statedPassed). `results` has one row per addition:
    // its id once kept, and why it was refused. AllOrNothing keeps them only
    // when none was refused, KeepGood keeps the others, DryRun keeps none
    // (and says of each what would happen). A failure that is not a refusal
    // keeps none and is the status.
    ArchiveStatus AddLedgerEntries(std::span<const LedgerAddition> additions, LedgerBatch batch,
                                   std::vector<LedgerAdditionResult>& results);
    // The entries of `instrument` (empty: every entry, the operators' too),
    // superseded ones included, in id order. A file older than version 5
    // has none.
    ArchiveStatus LedgerEntries(std::u16string_view instrument, std::vector<ledger::LedgerEntry>& out);
    // The scan kept under `sha`; ArchiveError::Io when there is none.
    ArchiveStatus LedgerScan(const crypto::Sha256Digest& sha, std::vector<std::uint8_t>& out);
    // Every instrument's current entries, for answering many records.
    ArchiveStatus Coverage(ledger::CoverageIndex& out);
    // Every test's QA status with the check interval of `settings`
    // (ledger/quality.h), from the entries in force. Read again only when
    // the ledger changed; the index stays valid as long as the caller holds it.
    ArchiveStatus Quality(const ledger::QualitySettings& settings, std::shared_ptr<const ledger::QualityIndex>& out);
    // How complete the records of `instrument` are, days read in `order`;
    // ArchiveError::Refused when the archive holds no records of it.
    ArchiveStatus InstrumentCompleteness(std::u16string_view instrument, calendar::DateOrder order,
                                         ledger::Completeness& out);
    // The record numbers missing of `instrument` between its lowest and
    // highest (Completeness::missing), as ascending ranges: from version 5
    // from the runs of numbers the file keeps (instrument_numbers.h), which
    // the overview counts its Missing from, so that no record is read;
    // before, from its records. Refused like InstrumentCompleteness for an
    // instrument the file holds no records of.
    ArchiveStatus InstrumentGaps(std::u16string_view instrument, std::vector<ledger::NumberRange>& out);
    // One row per instrument, ordered by identifier; calibration status,
    // custody and the register on `today` (yyyymmdd), due within `dueDays`,
    // and its QA outlook (when it falls out next) with `quality`'s interval.
    ArchiveStatus Overview(calendar::DateOrder order, std::int32_t today, int dueDays,
                           std::vector<ledger::InstrumentOverviewRow>& out,
                           const ledger::QualitySettings& quality = {});
    // The officers certified on `today` whose operator certificates run out
    // within `dueDays` days (ledger/operators.h), soonest first.
    ArchiveStatus OperatorsRunningOut(std::int32_t today, int dueDays, std::vector<ledger::OperatorRunningOut>& out);

    // --- writing (ReadWrite only; downloads.cpp, add_frames.cpp) ----------
    // These are what ArchiveWriter uses; a program normally goes through it.

    // Records a new download as running; its id in `id`.
    ArchiveStatus BeginDownload(std::u16string_view port, std::u16string_view instrument, std::int64_t& id);
    // Adds `frames` (each FRAME_SIZE bytes, starting with the magic) to
    // download `downloadId` in one transaction (BEGIN IMMEDIATE, retried while
    // another program writes): new ones get the next chain values, known ones
    // are only counted. `added` says how many were new. The download's
    // counts, record-number range and head follow in the same transaction.
    ArchiveStatus AddFrames(std::int64_t downloadId,
                            std::span<const std::array<std::uint8_t, FRAME_SIZE>> frames,
                            std::int64_t& added);
    // Marks the download ended now, with how it ended; its head becomes the
    // archive's last record now.
    ArchiveStatus EndDownload(std::int64_t downloadId, DownloadEnd end);

    // --- diagnostics ---------------------------------------------------------
    // Hands every statement this archive runs from now on - on its own
    // connection and on those the parts of a split count read - to
    // `observer` with the plan SQLite made for it (query_plan.h), on the
    // thread that runs it. For the tests that hold each listing's and
    // statistic's plan to what it should be, and for looking into a slow
    // query; each statement is then prepared twice. Empty: none.
    void ObservePlans(QueryPlanObserver observer);

    struct Impl;

private:
    explicit Archive(std::unique_ptr<Impl> impl);
    // The connection part `part` of a split count reads (0: this one's own;
    // the others opened read-only the first time, then kept, in the slots
    // Impl::tallyParts holds); null with the reason in `status`. Each part's
    // thread asks for its own.
    Impl* PartConnection(std::size_t part, ArchiveStatus& status);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quillet::archive
