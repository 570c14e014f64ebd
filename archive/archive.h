// archive.h - the local record archive: every frame kept once, in one SQLite file.
//
// The file (by default DefaultArchivePath()) holds
//   - records: the raw frame exactly as received, its SHA-256, the fields
//     decoded from it (texts as the instrument sent them, the mode byte rather
//     than a mode text, so nothing depends on the language in force), when it
//     was first archived (UTC, ISO 8601, "2026-12-16T09:30:00.123Z"), the
//     download that brought it, and its chain value;
//   - downloads: start and end, port, instrument, how many records came and
//     how many were new, and how the download ended;
//   - instruments: one row per identifier ever seen.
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
// Tamper evidence: each record's chain value is
//   SHA-256(previous chain value || frame (269 bytes) || identifier (UTF-8)
//           || 0x00 || archived-at text || 0x00 || download id (8 bytes, LE))
// with 32 zero bytes before the first record (ChainValue() computes it).
// Verify() recomputes the chain, checks each frame against its stored
// SHA-256 and each decoded field against the frame, and names the first
// record that does not match.
//
// Several programs may read and write one file at once (WAL journal, busy
// time-out with retry). A writer takes the previous chain value inside its
// own write transaction, so the chain stays one line whoever writes.
//
// Threads: an Archive is one connection with one owner; call it from one
// thread at a time. Open one Archive per thread that needs one (the writer in
// archive_writer.h has its own). Errors are values (ArchiveStatus); nothing
// throws.
#pragma once

#include "archive/sha256.h"
#include "device/record.h"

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

struct TallyQuery;  // statistics.h
struct TallyRow;

// ---------------------------------------------------------------------------
// Errors

enum class ArchiveError {
    None,
    CannotOpen,  // the file or its folder cannot be made or opened
    ReadOnly,    // the file or its folder may not be written
    NoSpace,     // the disk (or the file's size limit) is full
    Damaged,     // not an archive, or a damaged SQLite file
    TooNew,      // made by a later version of the program (schema version unknown)
    Busy,        // another program held the file past every retry
    Io,          // any other failure of SQLite or the system
};

struct ArchiveStatus {
    ArchiveError error = ArchiveError::None;
    int sqliteCode = 0;    // the extended SQLite result code, 0 when none
    std::string message;   // UTF-8, for a person: names the file and the reason

    bool Ok() const { return error == ArchiveError::None; }
};

// ---------------------------------------------------------------------------
// Where the archive lives

// $XDG_DATA_HOME/quillet/archive.sqlite (~/.local/share/quillet/archive.sqlite
// when XDG_DATA_HOME is unset or not absolute); on Windows
// %LOCALAPPDATA%\Quillet\archive.sqlite. Empty when no home can be found.
std::filesystem::path DefaultArchivePath();

// ---------------------------------------------------------------------------
// What is stored

// How a download ended.
enum class DownloadEnd : int {
    Running = 0,        // not ended yet (or the program died before it could say)
    Complete = 1,       // the instrument fell quiet
    LinkLost = 2,       // the device went away
    CutOff = 3,         // a new Connect or Read started before it fell quiet
    ProgramClosed = 4,  // the program was closed during it
};

struct DownloadInfo {
    std::int64_t id = 0;
    std::string startedAt;         // UTC, ISO 8601
    std::string endedAt;           // UTC, ISO 8601; empty while running
    std::u16string port;           // e.g. u"COM1 /dev/ttyUSB0"
    std::u16string instrument;     // the identifier from the probe reply
    std::int64_t received = 0;     // frames that came
    std::int64_t added = 0;        // of those, new to the archive
    DownloadEnd end = DownloadEnd::Running;
};

// How the instrument's date pairs are read: "dd/mm/yyyy" (the default) or
// "mm/dd/yyyy". A person's setting; it changes date filters and date sorts.
enum class DateOrder { DayMonth, MonthDay };

// What the instrument does not carry about a test and a person enters later:
// kept beside the record (never in its frame), with every change remembered.
struct SubjectDetails {
    std::u16string name;        // the tested person's name
    std::u16string address;     // the tested person's address
    std::u16string place;       // the place of the test
    std::u16string plate;       // the vehicle's plate
    std::u16string department;

    bool Empty() const { return name.empty() && address.empty() && place.empty() && plate.empty() && department.empty(); }
    friend bool operator==(const SubjectDetails&, const SubjectDetails&) = default;
};

enum class DetailsField { Name = 0, Address = 1, Place = 2, Plate = 3, Department = 4 };

// The field of `details` at `index` (a DetailsField's value, 0 to 4; any
// other index gives the department).
std::u16string* DetailsFieldOf(SubjectDetails& details, int index);

// One changed field of a record's details.
struct DetailsChange {
    std::int64_t recordId = 0;
    std::string changedAt;        // UTC, ISO 8601
    std::u16string changedBy;     // the system user name of whoever saved it
    DetailsField field = DetailsField::Name;
    std::u16string oldValue;      // empty when it had none
    std::u16string newValue;
};

// One change of a record's details with what names its record in any
// archive (instrument and frame SHA-256): what a push sends elsewhere.
struct NamedDetailsChange {
    std::int64_t id = 0;            // the change's id in this archive; ascending in the order saved
    DetailsChange change;           // change.recordId is this archive's record id
    std::u16string instrument;      // the record's instrument identifier
    Sha256Digest frameSha{};        // the record's frame SHA-256
};

// One archived record with everything stored for it.
struct ArchivedRecord {
    std::int64_t id = 0;                   // stable; ascending in archive order
    std::array<std::uint8_t, FRAME_SIZE> frame{};  // exactly as received
    Sha256Digest frameSha{};               // SHA-256 of frame
    std::u16string instrument;             // identifier, bytes 5-12
    std::int64_t recordNumber = 0;         // bytes 13-15 as an integer
    std::u16string date;                   // "pp/pp/20yy" as sent
    std::u16string time;                   // "hh:mm" as sent
    std::optional<std::int32_t> dateKey;   // date read as day/month/year: yyyymmdd; none when it does not parse
    std::uint8_t mode = 0;                 // byte 38
    std::u16string alcohol;
    std::u16string license;
    std::u16string officer;
    std::string archivedAt;                // UTC, ISO 8601, when first archived
    std::int64_t downloadId = 0;           // the download that brought it
    Sha256Digest chain{};                  // chain value (see the top of this file)
    SubjectDetails details;                // the latest details entered; empty when none
};

// One record's columns as the archive stores them, for readers that write
// UTF-8 themselves (exports), so that no text is widened and narrowed again.
// The views are valid only during the call that hands them out. Texts are
// exactly Utf8Text() of the UTF-16 texts ArchivedRecord carries (a text in
// the file that is not UTF-8 is read the same way for both); archivedAt is
// the stored text as it is.
struct RecordTextView {
    std::int64_t id = 0;
    std::string_view instrument;
    std::int64_t recordNumber = 0;
    std::string_view date;
    std::string_view time;
    std::uint8_t mode = 0;
    std::string_view alcohol;
    std::string_view license;
    std::string_view officer;
    std::string_view archivedAt;
    Sha256Digest frameSha{};
    std::string_view name, address, place, plate, department;  // the latest details; empty when none
};

// A UTF-16 text in UTF-8, as the archive stores texts (a lone surrogate
// becomes U+FFFD).
std::string Utf8Text(std::u16string_view text);
// A stored UTF-8 text in UTF-16, as the archive reads texts (what is not
// UTF-8 becomes U+FFFD).
std::u16string Utf16Text(std::string_view text);

// Now, UTC, as the archive writes every time: "2026-12-16T09:30:00.123Z".
std::string TimeNow();

// The record as the list shows it, with the mode text of `modes`.
Record ToRecord(const ArchivedRecord& archived, const TestModeTexts& modes);

// The record number as the list shows it ("%06d").
std::u16string RecordNumberText(std::int64_t number);

// The record's date text read as day/month/year: yyyymmdd when it is exactly
// two digits, "/", two digits, "/", four digits and a real calendar day;
// none otherwise.
std::optional<std::int32_t> ParseDayMonthYear(std::u16string_view date);

// The same read as month/day/year.
std::optional<std::int32_t> ParseMonthDayYear(std::u16string_view date);
// The date key in the given order.
std::optional<std::int32_t> DateKey(std::u16string_view date, DateOrder order);

// Why the decoded fields of `record` (identifier, number, date, time, date
// key, mode, alcohol, licence, officer) or its frame SHA-256 do not match its
// frame, as Verify words it; empty when everything matches. The chain is not
// looked at: it needs the record before.
std::string FrameMismatch(const ArchivedRecord& record);

// The chain value of a record from the previous one (see the top of this file).
Sha256Digest ChainValue(const Sha256Digest& previous, std::span<const std::uint8_t, FRAME_SIZE> frame,
                        std::u16string_view instrument, std::string_view archivedAt,
                        std::int64_t downloadId);

// ---------------------------------------------------------------------------
// Queries

// The columns a listing may be sorted by. Every sort ends with id as the last
// key, so the order is total and paging is stable.
enum class SortKey {
    Standard,      // instrument, record number, archived at (quillet-cli's order)
    ArchiveOrder,  // id
    Instrument,
    RecordNumber,
    Date,          // by dateKey; records without one first
    Time,
    Mode,
    Alcohol,
    License,
    Officer,
    ArchivedAt,
    // The subject's details (records without details first).
    Name,
    Address,
    Place,
    Plate,
    Department,
};

struct RecordFilter {
    std::vector<std::u16string> instruments;  // empty: every instrument
    std::optional<std::int32_t> fromDate;     // yyyymmdd, inclusive; set: records without a date are left out
    std::optional<std::int32_t> toDate;       // yyyymmdd, inclusive; likewise
    std::optional<std::uint8_t> mode;         // the mode byte; none: any
    // How fromDate, toDate and SortKey::Date read the record's date.
    DateOrder dateOrder = DateOrder::DayMonth;
    // Case-insensitive (ASCII letters and the Latin-1 letters) substring of
    // identifier, record number ("%06d"), licence, officer, or the subject's
    // name or plate. Empty: any.
    std::u16string search;
    std::u16string license;                   // exact licence; empty: any
    std::optional<std::int64_t> downloadId;   // records brought by this download
    std::optional<std::int64_t> afterId;      // only ids > afterId
};

struct ListQuery {
    RecordFilter filter;
    SortKey sort = SortKey::Standard;
    bool descending = false;
    std::size_t offset = 0;  // rows skipped (OFFSET paging)
    std::size_t limit = 0;   // at most this many rows; 0: all
};

// One instrument and how much the archive holds of it.
struct InstrumentSummary {
    std::u16string identifier;
    std::int64_t records = 0;
    std::string firstArchivedAt;  // UTC, ISO 8601
    std::string lastArchivedAt;
};

// The outcome of Verify().
struct VerifyResult {
    ArchiveStatus status;        // could the archive be read at all
    bool intact = false;         // every record checked and matched
    std::int64_t checked = 0;    // records checked before the result was known
    std::optional<std::int64_t> firstDamagedId;  // id of the first record that does not match
    std::int64_t firstDamagedPosition = 0;       // its 1-based place in archive order
    std::string reason;          // UTF-8, e.g. "the frame does not match its SHA-256"
};

// Called now and then during Verify with records checked so far and the
// total; return false to stop (the result is then not intact, with no
// damaged record named and reason "stopped").
using VerifyProgress = std::function<bool(std::int64_t checked, std::int64_t total)>;

// ---------------------------------------------------------------------------
// The archive

enum class OpenMode {
    ReadWrite,  // creates the file (mode 0600) and its folder (0700) when missing; migrates
    ReadOnly,   // never creates or changes anything; fails when the file is missing
};

class Archive {
public:
    // Opens (and when allowed creates and upgrades) the archive at `file`.
    // Check the status before using the result: on failure the pointer is null.
    static std::unique_ptr<Archive> Open(const std::filesystem::path& file, OpenMode mode,
                                         ArchiveStatus& status);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const std::filesystem::path& File() const;
    // The schema version this program writes, and the file's.
    static int CurrentSchemaVersion();
    int SchemaVersion() const;

    // --- reading ----------------------------------------------------------
    // The records matching `query` in its order, handed to `each` one at a
    // time (return false to stop early). Nothing is held in memory beyond one
    // record, so exports of a million rows stream.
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
    // Downloads, newest first; `limit` 0 for all.
    ArchiveStatus Downloads(std::size_t limit, std::vector<DownloadInfo>& out);
    ArchiveStatus DownloadById(std::int64_t id, std::optional<DownloadInfo>& out);

    // The groups of a statistics query (statistics.h): SQL aggregates over
    // the records query.filter matches, with the listings' own filter terms.
    // A station is refused (a local archive has none).
    ArchiveStatus Tally(const TallyQuery& query, std::vector<TallyRow>& out);
    // Stops the statement running on this connection from another thread
    // (it fails with SQLITE_INTERRUPT); safe while the archive lives.
    void Interrupt();

    // Recomputes the chain over every record (see the top of this file).
    VerifyResult Verify(const VerifyProgress& progress = {});
    // PRAGMA integrity_check: true when SQLite finds the file sound.
    ArchiveStatus IntegrityCheck(bool& ok, std::string& details);

    // --- the subject's details --------------------------------------------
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

    // --- writing (ReadWrite only) -----------------------------------------
    // These are what ArchiveWriter uses; a program normally goes through it.

    // Records a new download as running; its id in `id`.
    ArchiveStatus BeginDownload(std::u16string_view port, std::u16string_view instrument, std::int64_t& id);
    // Adds `frames` (each FRAME_SIZE bytes, starting with the magic) to
    // download `downloadId` in one transaction (BEGIN IMMEDIATE, retried while
    // another program writes): new ones get the next chain values, known ones
    // are only counted. `added` says how many were new.
    ArchiveStatus AddFrames(std::int64_t downloadId,
                            std::span<const std::array<std::uint8_t, FRAME_SIZE>> frames,
                            std::int64_t& added);
    // Marks the download ended now, with how it ended.
    ArchiveStatus EndDownload(std::int64_t downloadId, DownloadEnd end);

    struct Impl;

private:
    explicit Archive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// A text for a person: "the archive "<file>" <reason>" style message built
// from the SQLite code; used by every failure above.
std::string DescribeArchiveError(ArchiveError error);

}  // namespace quillet::archive
