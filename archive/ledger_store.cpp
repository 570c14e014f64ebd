// The instrument ledger in the archive file: its entries and scans, the
// calls of archive.h that read and write them, the completeness and the
// overview of the instruments, a download's new gaps, and the ledger's check
// in Verify. The rules they apply are ledger/'s (ledger.h).
#include "archive/archive_impl.h"
#include "archive/chain.h"
#include "archive/instrument_numbers.h"
#include "archive/quality_lookup.h"
#include "calendar/calendar.h"
#include "lang/text_codec.h"
#include "ledger/completeness.h"
#include "ledger/coverage.h"
#include "ledger/entry_checks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet::archive {

using ledger::LedgerEntry;
using ledger::LedgerKind;

namespace {

namespace sql {
// An entry's columns in ReadEntry's order; a file before version 6 has the
// first layout's alone, and the later ones read as their defaults.
constexpr const char* kEntryColumns =
    "SELECT e.id, i.identifier, e.kind, e.supersedes, e.on_day, e.until_day, e.check_kind, e.certificate,"
    " e.party, e.result, e.reference, e.reference_expiry, e.notes, e.scan_sha, e.scan_name, e.entered_at,"
    " e.entered_by, e.chain, e.layout, e.standard_kind, e.target, e.unit, e.tolerance, e.uses_allowed, e.found,"
    " e.officer, e.operator_event, e.model, e.serial, e.firmware, e.location, e.in_service_since"
    " FROM ledger_entry e LEFT JOIN instrument i ON i.id = e.instrument_id";
// Literals fill the places of the later columns, so ReadEntry's column numbers hold for both
// statements: the chain is column 17 in each, layout reads as 1, and a missing day or number of
// uses as NULL. A column added to the statement above needs a literal at the same place here.
constexpr const char* kEntryColumnsV5 =
    "SELECT e.id, i.identifier, e.kind, e.supersedes, e.on_day, e.until_day, e.check_kind, e.certificate,"
    " e.party, e.result, e.reference, e.reference_expiry, e.notes, e.scan_sha, e.scan_name, e.entered_at,"
    " e.entered_by, e.chain, 1, 0, '', '', '', NULL, '', '', 0, '', '', '', '', NULL"
    " FROM ledger_entry e LEFT JOIN instrument i ON i.id = e.instrument_id";
// What tells one state of the ledger from another: entries are only ever
// added, so their highest id and their number.
constexpr const char* kLedgerState = "SELECT coalesce(max(id), 0), count(*) FROM ledger_entry";
// SQLite changes this value when another connection commits to the file, but not for this
// connection's own writes. CurrentLedger therefore pairs it with the connection's count of changed
// rows.
constexpr const char* kDataVersion = "PRAGMA data_version";
// This tail and the two after it are appended to the column statements, so each starts with a
// space.
constexpr const char* kEveryEntry = " ORDER BY e.id";
// The instrument comes through a left join, so an operator's entry has a NULL identifier here and
// matches no name asked for.
constexpr const char* kEntriesOf = " WHERE i.identifier = ? ORDER BY e.id";
constexpr const char* kEntryById = " WHERE e.id = ?";
constexpr const char* kInstrumentId = "SELECT id FROM instrument WHERE identifier = ?";
constexpr const char* kEveryInstrument = "SELECT id, identifier FROM instrument";
// What a correction's checks ask of the entry it supersedes
// (ledger::CorrectedEntry): its instrument, kind and scan, and whether an
// entry supersedes it already.
constexpr const char* kCorrectedEntry =
    "SELECT i.identifier, e.kind, e.scan_sha, (SELECT count(*) FROM ledger_entry s WHERE s.supersedes = e.id),"
    " e.officer FROM ledger_entry e LEFT JOIN instrument i ON i.id = e.instrument_id WHERE e.id = ?";
// The last entry is the one of the highest id. Its chain value is what the next entry's is made
// from.
constexpr const char* kLastEntry = "SELECT chain FROM ledger_entry ORDER BY id DESC LIMIT 1";
// The chain column takes no parameter: the row is made with 32 zero bytes, and SetChain overwrites
// them once the row has its id. The 30 parameters therefore skip it, and layout, the column after
// it, is parameter 17.
constexpr const char* kAddEntry =
    "INSERT INTO ledger_entry(instrument_id, kind, supersedes, on_day, until_day, check_kind, certificate, party,"
    " result, reference, reference_expiry, notes, scan_sha, scan_name, entered_at, entered_by, chain, layout,"
    " standard_kind, target, unit, tolerance, uses_allowed, found, officer, operator_event, model, serial, firmware,"
    " location, in_service_since)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, zeroblob(32), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kSetChain = "UPDATE ledger_entry SET chain = ? WHERE id = ?";
// Two entries may name the same scan. The second insert changes nothing and still ends as a
// success.
constexpr const char* kAddScan = "INSERT INTO ledger_scan(sha, bytes) VALUES (?, ?) ON CONFLICT(sha) DO NOTHING";
constexpr const char* kScan = "SELECT bytes FROM ledger_scan WHERE sha = ?";
constexpr const char* kEveryScan = "SELECT sha, bytes FROM ledger_scan";
// SQLite keeps here the highest id that an AUTOINCREMENT table has given out, and deleting rows
// does not lower it. VerifyLedger can so tell that entries were removed from the end of the
// ledger.
constexpr const char* kEntrySequence = "SELECT seq FROM sqlite_sequence WHERE name = 'ledger_entry'";

// One instrument's records in number order, for its completeness.
// %DAY% is the date key column of the date order asked for.
constexpr const char* kRecordsByNumber =
    "SELECT r.record_number, %DAY%, r.archived_at FROM record r"
    " WHERE r.instrument_id = ? ORDER BY r.record_number, r.id";

// The numbers an instrument held once a download was archived, and the
// highest before it (a download's new gaps).
constexpr const char* kNumbersUpTo =
    "SELECT DISTINCT r.record_number FROM record r JOIN instrument i ON i.id = r.instrument_id"
    " WHERE i.identifier = ? AND r.download_id <= ? ORDER BY 1";
// An aggregate without GROUP BY yields one row even when nothing matches, so an instrument's first
// download shows as NULL rather than as no row.
constexpr const char* kHighestBefore =
    "SELECT max(r.record_number) FROM record r JOIN instrument i ON i.id = r.instrument_id"
    " WHERE i.identifier = ? AND r.download_id < ?";

// The overview: each instrument's counts as the archive keeps them
// (instrument_numbers.h), its first and last day from the ends of a date
// index, and its last download; no record itself is read.
constexpr const char* kOverview =
    "SELECT i.identifier, coalesce(c.records, 0), c.lowest, c.highest, coalesce(c.numbers, 0),"
    " (SELECT min(%DAY%) FROM record r WHERE r.instrument_id = i.id),"
    " (SELECT max(%DAY%) FROM record r WHERE r.instrument_id = i.id),"
    " coalesce((SELECT max(d.started_at) FROM download d WHERE d.instrument = i.identifier),"
    " (SELECT r.archived_at FROM record r WHERE r.id = c.last_id), '')"
    " FROM instrument i LEFT JOIN instrument_records c ON c.instrument_id = i.id ORDER BY i.identifier";
// Each instrument's runs of record numbers (instrument_numbers.h), in order:
// the numbers missing are those between one run and the next.
constexpr const char* kRuns =
    "SELECT i.identifier, n.first, n.last FROM instrument_numbers n JOIN instrument i ON i.id = n.instrument_id"
    " ORDER BY n.instrument_id, n.first";
// A file before version 5, opened read-only, keeps no counts: one walk of
// the index of the listed columns (instrument first; the id is in every
// entry).
constexpr const char* kOverviewCounted =
    "WITH per AS (SELECT instrument_id, count(*) AS n, min(record_number) AS lo, max(record_number) AS hi,"
    " count(DISTINCT record_number) AS numbers, max(id) AS last_id FROM record GROUP BY instrument_id)"
    " SELECT i.identifier, coalesce(p.n, 0), p.lo, p.hi, coalesce(p.numbers, 0),"
    " (SELECT min(%DAY%) FROM record r WHERE r.instrument_id = i.id),"
    " (SELECT max(%DAY%) FROM record r WHERE r.instrument_id = i.id),"
    " coalesce((SELECT max(d.started_at) FROM download d WHERE d.instrument = i.identifier),"
    " (SELECT r.archived_at FROM record r WHERE r.id = p.last_id), '')"
    " FROM instrument i LEFT JOIN per p ON p.instrument_id = i.id ORDER BY i.identifier";
}  // namespace sql

// A statement with %DAY% as the date key column of `order` (a column's name,
// never a value).
std::string WithDayColumn(const char* text, const Archive::Impl& m, calendar::DateOrder order) {
    // Column names cannot be bound as parameters, so the name is put into the text itself. Only a
    // name from DateKeyColumn may go in here.
    std::string out = text;
    const std::string column = DateKeyColumn(m, order);
    // Each search starts from the beginning again until no mark is left, which serves kOverview's
    // two places. The column's name must not hold the mark itself, or the loop would not end.
    for (std::size_t at; (at = out.find("%DAY%")) != std::string::npos;) out.replace(at, 5, column);
    return out;
}

// An optional day as the ledger's row keeps it (NULL for none).
void BindDay(Statement& s, int i, const std::optional<std::int32_t>& day) {
    if (day) s.Bind(i, std::int64_t{*day});
    else s.BindNull(i);
}
// NULL becomes an empty optional, so a missing day stays distinct from day 0.
std::optional<std::int32_t> DayColumn(const Statement& s, int c) {
    if (s.IsNull(c)) return std::nullopt;
    return static_cast<std::int32_t>(s.Int(c));
}

// Columns are read by their place in kEntryColumns. A new field has to be added there, in
// kEntryColumnsV5, in kAddEntry, in Insert and here, and LedgerChainValue has to take it in if the
// chain is to cover it. A shifted number here would also make VerifyLedger's recomputed chain
// values differ from the stored ones.
LedgerEntry ReadEntry(const Statement& s) {
    LedgerEntry e;
    e.id = s.Int(0);
    e.instrument = FromUtf8(s.TextView(1));
    // A stored number outside the known kinds is brought to the nearest one: with a count of N, -1
    // reads as 0 and N as N - 1. The later enum columns are read the same way, so code that
    // switches on them or indexes by them gets a known value.
    e.kind = static_cast<LedgerKind>(std::clamp<std::int64_t>(s.Int(2), 0, ledger::kLedgerKindCount - 1));
    if (!s.IsNull(3)) e.supersedes = s.Int(3);
    e.date = static_cast<std::int32_t>(s.Int(4));
    e.until = DayColumn(s, 5);
    e.check = static_cast<ledger::CheckKind>(std::clamp<std::int64_t>(s.Int(6), 0, ledger::kCheckKindCount - 1));
    e.certificate = FromUtf8(s.TextView(7));
    e.party = FromUtf8(s.TextView(8));
    e.result = FromUtf8(s.TextView(9));
    e.reference = FromUtf8(s.TextView(10));
    e.referenceExpiry = DayColumn(s, 11);
    e.notes = FromUtf8(s.TextView(12));
    // A column that is not NULL gives the entry a scan digest, so VerifyLedger will look for that
    // scan among those stored.
    if (!s.IsNull(13)) {
        crypto::Sha256Digest sha{};
        crypto::DigestFromBytes(s.Blob(13), sha);
        e.scanSha = sha;
    }
    e.scanName = FromUtf8(s.TextView(14));
    e.enteredAt = s.TextView(15);
    e.enteredBy = FromUtf8(s.TextView(16));
    // Column 17, the chain value, is passed over because LedgerEntry does not carry it.
    // VerifyLedger reads it from the statement beside the entry.
    e.layout = static_cast<int>(s.Int(18));
    e.standardKind =
        static_cast<ledger::StandardKind>(std::clamp<std::int64_t>(s.Int(19), 0, ledger::kStandardKindCount - 1));
    e.target = s.TextView(20);
    e.unit = FromUtf8(s.TextView(21));
    e.tolerance = s.TextView(22);
    if (!s.IsNull(23)) e.usesAllowed = s.Int(23);
    e.found = s.TextView(24);
    e.officer = FromUtf8(s.TextView(25));
    e.operatorEvent =
        static_cast<ledger::OperatorEvent>(std::clamp<std::int64_t>(s.Int(26), 0, ledger::kOperatorEventCount - 1));
    e.model = FromUtf8(s.TextView(27));
    e.serial = FromUtf8(s.TextView(28));
    e.firmware = FromUtf8(s.TextView(29));
    e.location = FromUtf8(s.TextView(30));
    e.inServiceSince = DayColumn(s, 31);
    return e;
}

// The entries' statement of the file's version, then `tail`.
std::string EntrySelect(const Archive::Impl& m, const char* tail) {
    // The choice must follow the file's version: preparing the full statement against a file
    // without the later columns would fail.
    return std::string(m.version >= 6 ? sql::kEntryColumns : sql::kEntryColumnsV5) + tail;
}

// The status takes its context from the connection and then gets its own message. The full stop is
// added here, so `why` comes as a clause without one.
ArchiveStatus Refused(const Archive::Impl& m, std::string why) {
    ArchiveStatus status = m.db.Failure(ArchiveError::Refused, 0, "written");
    status.message = "The ledger entry was refused: " + std::move(why) + ".";
    return status;
}

// The adding of one entry inside the caller's write transaction, as the
// steps AddEntryIn names, under a savepoint of its own. Each step returns
// false once the entry cannot be added: what it did is then rolled back to
// the savepoint and `status` says why (a refusal, or SQLite's failure, after
// which the caller rolls the whole transaction back).
class EntryWrite {
public:
    // One object serves one entry. Begin comes first, since each later step undoes to its
    // savepoint on failure. Once a step has returned false the savepoint is gone and no further
    // step may be called.
    explicit EntryWrite(Archive::Impl& m) : m_(m) {}

    ArchiveStatus status;

    // A failure here needs no undoing, as no savepoint was made.
    bool Begin() {
        const int rc = m_.db.Exec("SAVEPOINT ledger_entry");
        if (rc != SQLITE_OK) status = m_.db.FromSqlite(rc, "written");
        return rc == SQLITE_OK;
    }

    // The archive's id of the entry's instrument, which it must hold records
    // of; none for an operator's, which names an officer instead.
    bool FindInstrument(const LedgerEntry& entry, std::optional<std::int64_t>& instrumentId) {
        instrumentId.reset();
        // The id stays empty and the step still succeeds. Insert then writes NULL as the
        // instrument, and ReadEntry's left join finds no identifier for the row.
        if (ledger::IsOperatorEntry(entry)) return true;
        const std::string identifier = ToUtf8(entry.instrument);
        Statement s(m_.db.get(), sql::kInstrumentId);
        if (s.PrepareResult() != SQLITE_OK) return Fail(s.PrepareResult());
        s.Bind(1, identifier);
        // No row means the instrument is unknown, which is the entry's own fault and a refusal.
        // Any other code is SQLite's failure and ends the whole batch in AddLedgerEntries.
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return Refuse("the archive holds no records of instrument " + identifier);
        if (rc != SQLITE_ROW) return Fail(rc);
        instrumentId = s.Int(0);
        return true;
    }

    // What it supersedes, if anything, as ledger::CorrectionProblem asks.
    bool CheckCorrection(const LedgerEntry& entry, bool keepsScan) {
        // This stays empty both when the entry corrects nothing and when the id it names is not in
        // the ledger. CorrectionProblem tells the two apart by entry.supersedes.
        std::optional<ledger::CorrectedEntry> corrected;
        if (entry.supersedes) {
            Statement s(m_.db.get(), sql::kCorrectedEntry);
            if (s.PrepareResult() != SQLITE_OK) return Fail(s.PrepareResult());
            s.Bind(1, *entry.supersedes);
            const int rc = s.Step();
            if (rc == SQLITE_ROW) {
                corrected.emplace();
                corrected->instrument = FromUtf8(s.Text(0));
                corrected->kind = static_cast<LedgerKind>(s.Int(1));
                crypto::Sha256Digest scan{};
                if (!s.IsNull(2) && crypto::DigestFromBytes(s.Blob(2), scan)) corrected->scanSha = scan;
                // The count comes from the subquery on entries that name this one. It sees the
                // current transaction, so two corrections of the same entry within one batch are
                // noticed at the second.
                corrected->superseded = s.Int(3) > 0;
                corrected->officer = FromUtf8(s.Text(4));
            } else if (rc != SQLITE_DONE) {
                return Fail(rc);
            }
        }
        if (std::string why = ledger::CorrectionProblem(entry, keepsScan, corrected); !why.empty())
            return Refuse(std::move(why));
        return true;
    }

    // What it must hold beside the entries in force (ledger::LedgerProblem):
    // a check's standard, a standard's lot once; and a check's verdict as
    // stated, when it was, the one its standard gives.
    bool CheckAgainstLedger(const LedgerEntry& entry, const std::optional<bool>& statedPassed) {
        // Other kinds return before the read, which spares them loading the instrument's entries.
        // For them statedPassed is not looked at.
        if (entry.kind != LedgerKind::Standard && !ledger::IsStandardCheck(entry)) return true;
        std::vector<LedgerEntry> entries;
        // This reads the file inside the open write transaction rather than the list CurrentLedger
        // caches. An entry thus sees those added before it in its batch, for example a check
        // placed after the standard it relies on.
        const ArchiveStatus read = m_.db.EachRow(EntrySelect(m_, sql::kEntriesOf), {ToUtf8(entry.instrument)},
                                                 [&](const Statement& s) {
                                                     entries.push_back(ReadEntry(s));
                                                     return true;
                                                 });
        if (!read.Ok()) {
            // EachRow gives a whole status rather than an SQLite code, so Fail does not fit and
            // its two steps are done here.
            Undo();
            status = read;
            return false;
        }
        const std::vector<LedgerEntry> current = ledger::CurrentEntries(entries);
        if (std::string why = ledger::LedgerProblem(entry, current); !why.empty()) return Refuse(std::move(why));
        // The stated verdict is compared only after LedgerProblem has found nothing. An empty
        // optional means no verdict was stated, which differs from one stated as false.
        if (statedPassed) {
            if (std::string why = ledger::StatedVerdictProblem(entry, current, *statedPassed); !why.empty())
                return Refuse(std::move(why));
        }
        return true;
    }

    // The chain value of the last entry (zeros before the first).
    bool ReadPreviousChain(crypto::Sha256Digest& previous) {
        // This must run before Insert. Afterwards the last row would be the new entry itself, with
        // its chain still zeros. Within a batch it finds the entry added just before, so the
        // batch's entries chain onto each other.
        Statement last(m_.db.get(), sql::kLastEntry);
        if (last.PrepareResult() != SQLITE_OK) return Fail(last.PrepareResult());
        const int rc = last.Step();
        // With no row `previous` is left as it was, so the caller has to pass it in as zeros.
        if (rc == SQLITE_ROW) crypto::DigestFromBytes(last.Blob(0), previous);
        else if (rc != SQLITE_DONE) return Fail(rc);
        return true;
    }

    // The scan's bytes, kept once by their SHA-256.
    bool KeepScan(const crypto::Sha256Digest& sha, std::span<const std::uint8_t> scan) {
        Statement s(m_.db.get(), sql::kAddScan);
        if (s.PrepareResult() != SQLITE_OK) return Fail(s.PrepareResult());
        s.Bind(1, sha);
        s.Bind(2, scan);
        return Done(s.Step());
    }

    // The entry's row, made now; entry.id and enteredAt are set.
    bool Insert(LedgerEntry& entry, const std::optional<std::int64_t>& instrumentId) {
        // The time and the layout are set on the entry itself, not just bound, because SetChain
        // makes its value from this object. Whatever layout the caller passed is replaced by the
        // current one.
        entry.enteredAt = TimeNow();
        entry.layout = ledger::kLedgerLayout;
        Statement s(m_.db.get(), sql::kAddEntry);
        if (s.PrepareResult() != SQLITE_OK) return Fail(s.PrepareResult());
        // Up to parameter 16 the numbers equal ReadEntry's columns. From layout on they are one
        // lower, as the chain between them has no parameter: the officer is parameter 24 here and
        // column 25 there.
        if (instrumentId) s.Bind(1, *instrumentId);
        else s.BindNull(1);
        s.Bind(2, static_cast<std::int64_t>(entry.kind));
        if (entry.supersedes) s.Bind(3, *entry.supersedes);
        else s.BindNull(3);
        s.Bind(4, std::int64_t{entry.date});
        BindDay(s, 5, entry.until);
        s.Bind(6, static_cast<std::int64_t>(entry.check));
        s.Bind(7, ToUtf8(entry.certificate));
        s.Bind(8, ToUtf8(entry.party));
        s.Bind(9, ToUtf8(entry.result));
        s.Bind(10, ToUtf8(entry.reference));
        BindDay(s, 11, entry.referenceExpiry);
        s.Bind(12, ToUtf8(entry.notes));
        if (entry.scanSha) s.Bind(13, *entry.scanSha);
        else s.BindNull(13);
        s.Bind(14, ToUtf8(entry.scanName));
        s.Bind(15, entry.enteredAt);
        s.Bind(16, ToUtf8(entry.enteredBy));
        s.Bind(17, std::int64_t{entry.layout});
        s.Bind(18, static_cast<std::int64_t>(entry.standardKind));
        s.Bind(19, entry.target);
        s.Bind(20, ToUtf8(entry.unit));
        s.Bind(21, entry.tolerance);
        if (entry.usesAllowed) s.Bind(22, *entry.usesAllowed);
        else s.BindNull(22);
        s.Bind(23, entry.found);
        s.Bind(24, ToUtf8(entry.officer));
        s.Bind(25, static_cast<std::int64_t>(entry.operatorEvent));
        s.Bind(26, ToUtf8(entry.model));
        s.Bind(27, ToUtf8(entry.serial));
        s.Bind(28, ToUtf8(entry.firmware));
        s.Bind(29, ToUtf8(entry.location));
        BindDay(s, 30, entry.inServiceSince);
        if (!Done(s.Step())) return false;
        // SQLite reports the connection's latest insert, so the id is taken at once, before Log
        // has a chance to add rows of its own. SetChain, Log and the caller all use it.
        entry.id = sqlite3_last_insert_rowid(m_.db.get());
        return true;
    }

    // The entry's chain value, from the one before and every stored field.
    bool SetChain(const LedgerEntry& entry, const crypto::Sha256Digest& previous) {
        // The entry must be as Insert left it, with its id, time and layout. VerifyLedger makes
        // the same value from the row read back, so a field that does not come back exactly as it
        // was bound would be reported as a change.
        Statement s(m_.db.get(), sql::kSetChain);
        if (s.PrepareResult() != SQLITE_OK) return Fail(s.PrepareResult());
        s.Bind(1, LedgerChainValue(previous, entry));
        s.Bind(2, entry.id);
        return Done(s.Step());
    }

    // The entry's leaf in the log (from version 7), made from its row as
    // stored, as every later check of the log makes it.
    bool Log(const LedgerEntry& entry) {
        // Without leaves the file keeps no log, and the step succeeds with nothing done.
        if (!m_.leaves) return true;
        std::unique_ptr<LogAppender> log;
        if (int rc = LogAppender::Open(m_.db, *m_.leaves, log); rc != SQLITE_OK) return Fail(rc);
        std::vector<std::vector<std::uint8_t>> values;
        // The values are read back from the table, so the row must be final by now. That is why
        // Log comes after SetChain: before it the chain column would still hold zeros.
        if (int rc = LogStore(m_.db, *m_.leaves).ItemValues(LeafKind::LedgerEntry, entry.id, log->Records(), values);
            rc != SQLITE_OK)
            return Fail(rc);
        const crypto::Sha256Digest leaf = m_.leaves->Make(LeafKind::LedgerEntry, entry.id, std::move(values)).hash;
        if (int rc = log->AddNamed(LeafKind::LedgerEntry, entry.id, leaf); rc != SQLITE_OK) return Fail(rc);
        const int rc = log->Finish();
        // Fail returns false, so a bad code is recorded in `status` and makes the step false in
        // one expression. Release and Done use the same form.
        return rc == SQLITE_OK || Fail(rc);
    }

    // Releasing a savepoint inside an open transaction commits nothing by itself. The entry
    // becomes part of the outer transaction, which AddLedgerEntries commits or rolls back.
    bool Release() {
        const int rc = m_.db.Exec("RELEASE ledger_entry");
        return rc == SQLITE_OK || Fail(rc);
    }

private:
    bool Done(int rc) { return rc == SQLITE_DONE || Fail(rc); }
    // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE has to follow.
    // Otherwise each refused entry of a batch would leave one behind, with the next nested inside
    // it.
    void Undo() { m_.db.Exec("ROLLBACK TO ledger_entry; RELEASE ledger_entry"); }
    bool Fail(int rc) {
        // The status is made before Undo, whose SQL on the same connection replaces SQLite's last
        // error.
        status = m_.db.FromSqlite(rc, "written");
        Undo();
        return false;
    }
    bool Refuse(std::string why) {
        Undo();
        status = Refused(m_, std::move(why));
        return false;
    }

    Archive::Impl& m_;
};

// Adds one entry inside the caller's write transaction; a refusal leaves
// the transaction as it was before it (ArchiveError::Refused), any other
// failure is for the caller to roll back.
ArchiveStatus AddEntryIn(Archive::Impl& m, LedgerEntry entry, std::span<const std::uint8_t> scan,
                         const std::optional<bool>& statedPassed, std::int64_t& id) {
    // The entry is taken by value because PrepareEntry and Insert change it. The id stays 0 until
    // the savepoint is released, so a caller sees a number only for an entry that was added.
    id = 0;
    bool keepsScan = false;
    // This runs before the savepoint exists, so a refusal here leaves nothing to undo.
    if (std::string why = ledger::PrepareEntry(entry, scan, keepsScan); !why.empty()) return Refused(m, why);
    EntryWrite write(m);
    std::optional<std::int64_t> instrumentId;
    // The zeros are the chain's start: ReadPreviousChain leaves them in place when the ledger is
    // empty.
    crypto::Sha256Digest previous{};
    if (!write.Begin()) return write.status;
    if (!write.FindInstrument(entry, instrumentId)) return write.status;
    if (!write.CheckCorrection(entry, keepsScan)) return write.status;
    if (!write.CheckAgainstLedger(entry, statedPassed)) return write.status;
    if (!write.ReadPreviousChain(previous)) return write.status;
    // Bytes are stored only for a scan newly given. With keepsScan the entry names a digest
    // without bringing bytes of its own, and nothing is to be written.
    if (entry.scanSha && !keepsScan && !write.KeepScan(*entry.scanSha, scan)) return write.status;
    if (!write.Insert(entry, instrumentId)) return write.status;
    if (!write.SetChain(entry, previous)) return write.status;
    if (!write.Log(entry)) return write.status;
    if (!write.Release()) return write.status;
    id = entry.id;
    return {};
}

}  // namespace

// This uses the full column list whatever the file's version, so it needs a file of version 6 or
// later. An id without a row is no error: the result is SQLITE_OK with `out` empty, and callers
// must test both.
int LedgerEntryRow(SqliteConnection& db, std::int64_t id, std::optional<LedgerEntry>& out) {
    out.reset();
    Statement s(db.get(), std::string(sql::kEntryColumns) + sql::kEntryById);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, id);
    const int rc = s.Step();
    if (rc == SQLITE_ROW) out = ReadEntry(s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// ---------------------------------------------------------------------------
// The archive's calls

ArchiveStatus Archive::AddLedgerEntry(LedgerEntry entry, std::span<const std::uint8_t> scan, std::int64_t& id) {
    // A single entry goes through the batch call, so both ways of adding share one transaction
    // path. No verdict is passed on from here.
    std::vector<LedgerAddition> one(1);
    one[0].entry = std::move(entry);
    one[0].scan.assign(scan.begin(), scan.end());
    std::vector<LedgerAdditionResult> results;
    id = 0;
    ArchiveStatus status = AddLedgerEntries(one, LedgerBatch::AllOrNothing, results);
    if (!status.Ok()) return status;
    // The batch's own status is good even when its entry was refused, so the refusal has to be
    // taken from the result.
    if (!results[0].refused.Ok()) return results[0].refused;
    id = results[0].id;
    return {};
}

ArchiveStatus Archive::AddLedgerEntries(std::span<const LedgerAddition> additions, LedgerBatch batch,
                                        std::vector<LedgerAdditionResult>& results) {
    // The results are sized before anything can fail, so results[k] belongs to additions[k] on
    // every return.
    results.assign(additions.size(), {});
    Impl& m = *m_impl;
    if (m.readOnly) return m.RefuseWrite();
    // The write transaction is held from the first entry to the last. The last chain value read
    // for an entry therefore cannot be overtaken by another connection's entry before the new row
    // is in.
    if (int rc = m.db.BeginWrite(); rc != SQLITE_OK) return m.db.FromSqlite(rc, "written");
    bool anyRefused = false;
    for (std::size_t k = 0; k < additions.size(); ++k) {
        const LedgerAddition& a = additions[k];
        ArchiveStatus status = AddEntryIn(m, a.entry, a.scan, a.statedPassed, results[k].id);
        // A refusal has been undone to its own savepoint, so the loop goes on and the later
        // entries are still tried. The caller gets a reason for each refused entry, not just the
        // first.
        if (status.error == ArchiveError::Refused) {
            results[k].refused = std::move(status);
            anyRefused = true;
        } else if (!status.Ok()) {
            m.db.Rollback();
            // The ids given so far belong to rows the rollback has just removed.
            for (LedgerAdditionResult& r : results) r.id = 0;
            return status;
        }
    }
    // Take a ledger ending at entry 10 and three additions of which the second is refused.
    // KeepGood commits the others as 11 and 12. AllOrNothing keeps none and sets the ids to 0.
    // DryRun keeps none either but reports 11, 0 and 12. A refusal comes before the insert, so it
    // uses up no id.
    const bool keep = batch == LedgerBatch::KeepGood || (batch == LedgerBatch::AllOrNothing && !anyRefused);
    if (!keep) {
        m.db.Rollback();
        // What was refused still says why; a dry run keeps the ids the
        // others would have had, a batch that was refused none.
        if (batch != LedgerBatch::DryRun)
            for (LedgerAdditionResult& r : results) r.id = 0;
        // The status is good although nothing was written: refusals are told in `results`, and
        // this value speaks of the running of the batch alone.
        return {};
    }
    if (int rc = m.db.Commit(); rc != SQLITE_OK) {
        ArchiveStatus status = m.db.FromSqlite(rc, "written");
        // A failed commit can leave the transaction open, for instance when the file is busy, so
        // it is ended here before the ids are cleared.
        m.db.Rollback();
        for (LedgerAdditionResult& r : results) r.id = 0;
        return status;
    }
    return {};
}

ArchiveStatus Archive::LedgerEntries(std::u16string_view instrument, std::vector<LedgerEntry>& out) {
    out.clear();
    Impl& m = *m_impl;
    // Such a file keeps no ledger tables. Its ledger is empty, which is not an error.
    if (m.version < 5) return {};
    // An empty name asks for the whole ledger, operators' entries included; a named instrument
    // gets its own alone. Superseded entries are in both lists, unlike in CurrentLedger's.
    const bool all = instrument.empty();
    const std::string text = EntrySelect(m, all ? sql::kEveryEntry : sql::kEntriesOf);
    std::vector<Binding> binds;
    if (!all) binds.emplace_back(ToUtf8(instrument));
    return m.db.EachRow(text, binds, [&](const Statement& s) {
        out.push_back(ReadEntry(s));
        return true;
    });
}

ArchiveStatus Archive::LedgerScan(const crypto::Sha256Digest& sha, std::vector<std::uint8_t>& out) {
    out.clear();
    Impl& m = *m_impl;
    // A flag, not the size of `out`, says whether the scan is there, so a stored scan of no bytes
    // would still be found. A file before version 5 skips the query and gets the same message as
    // an unknown digest.
    bool found = false;
    if (m.version >= 5) {
        Statement s(m.db.get(), sql::kScan);
        if (s.PrepareResult() != SQLITE_OK) return m.db.FromSqlite(s.PrepareResult(), "read");
        s.Bind(1, sha);
        const int rc = s.Step();
        if (rc == SQLITE_ROW) {
            out.assign(s.Blob(0).begin(), s.Blob(0).end());
            found = true;
        } else if (rc != SQLITE_DONE) {
            return m.db.FromSqlite(rc, "read");
        }
    }
    if (!found) {
        ArchiveStatus status = m.db.Failure(ArchiveError::Io, 0, "read");
        status.message = "The archive \"" + m.db.File().string() + "\" holds no scan " + crypto::ToHex(sha) + ".";
        return status;
    }
    return {};
}

// There are two tests before a read. If neither this connection nor another has changed the file
// since the last call, the cached list is returned at once. Otherwise the ledger's highest id and
// count decide. Archiving records moves the change counter but leaves these at, say, 120 and 120,
// so the list is kept and only the counters are renewed.
ArchiveStatus CurrentLedger(Archive::Impl& m, std::shared_ptr<const std::vector<LedgerEntry>>& out) {
    Archive::Impl::LedgerCache& cache = m.ledger;
    std::int64_t dataVersion = -1;
    ArchiveStatus asked = m.db.EachRow(sql::kDataVersion, {}, [&](const Statement& s) {
        dataVersion = s.Int(0);
        return false;
    });
    if (!asked.Ok()) return asked;
    const std::int64_t totalChanges = sqlite3_total_changes64(m.db.get());
    // Both counters are needed: data_version misses this connection's own writes, and total
    // changes misses those of others.
    if (cache.current && cache.dataVersion == dataVersion && cache.totalChanges == totalChanges) {
        out = cache.current;
        return {};
    }
    std::int64_t lastId = 0, count = 0;
    if (m.version >= 5) {
        ArchiveStatus status = m.db.EachRow(sql::kLedgerState, {}, [&](const Statement& s) {
            lastId = s.Int(0);
            count = s.Int(1);
            return false;
        });
        if (!status.Ok()) return status;
    }
    // A file before version 5 arrives here with both numbers 0. The first call then caches an
    // empty list, and later calls find it unchanged.
    if (!cache.current || cache.lastId != lastId || cache.count != count) {
        // Read in id order (the table's own), what a superseding entry
        // supersedes left out, then each owner's together: an order of
        // their places sorted, and the entries moved into it once.
        std::vector<LedgerEntry> read;
        read.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        std::set<std::int64_t> superseded;
        if (m.version >= 5) {
            const ArchiveStatus status = m.db.EachRow(EntrySelect(m, sql::kEveryEntry), {}, [&](const Statement& s) {
                read.push_back(ReadEntry(s));
                // A correction has a higher id than what it supersedes, so the older entry has
                // usually been read already. The ids are gathered first and the entries dropped
                // after the loop.
                if (read.back().supersedes) superseded.insert(*read.back().supersedes);
                return true;
            });
            if (!status.Ok()) return status;
        }
        if (!superseded.empty())
            std::erase_if(read, [&](const LedgerEntry& e) { return superseded.count(e.id) > 0; });
        // Places are sorted instead of entries, which hold many strings. If owner A sorts before B
        // and the entries read belong to B, A, B, the order becomes 1, 0, 2. The sort is stable,
        // so each owner's entries stay in id order.
        std::vector<std::size_t> order(read.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return ledger::OwnerBefore(read[a], read[b]); });
        std::vector<LedgerEntry> current;
        current.reserve(read.size());
        // Each place occurs once in `order`, so no entry is moved from twice. `read` must not be
        // used after this loop.
        for (const std::size_t k : order) current.push_back(std::move(read[k]));
        auto coverage = std::make_shared<ledger::CoverageIndex>();
        for (const LedgerEntry& e : current) coverage->Add(e);
        // Clearing the whole cache also drops the quality index and its lookup, which were made
        // from the old list, so ReadyQuality builds them anew. It happens after the reads have
        // succeeded, so a failed read leaves the former cache whole. Callers holding the old
        // shared list keep it unchanged.
        cache = {};
        cache.current = std::make_shared<const std::vector<LedgerEntry>>(std::move(current));
        cache.coverage = std::move(coverage);
        cache.lastId = lastId;
        cache.count = count;
    }
    // These were taken before the ledger was read. If another connection commits in between, the
    // next call finds a different data version and asks again.
    cache.dataVersion = dataVersion;
    cache.totalChanges = totalChanges;
    out = cache.current;
    return {};
}

ArchiveStatus ReadyQuality(Archive::Impl& m, const ledger::QualitySettings& settings) {
    std::shared_ptr<const std::vector<LedgerEntry>> current;
    if (ArchiveStatus s = CurrentLedger(m, current); !s.Ok()) return s;
    Archive::Impl::LedgerCache& cache = m.ledger;
    // CurrentLedger has to run before this test, because a changed ledger empties the cache there.
    // Otherwise the index is rebuilt just for other settings; one set is kept, so callers
    // alternating between two rebuild it each time.
    if (!cache.quality || !cache.lookup || !(cache.settings == settings)) {
        auto index = std::make_shared<const ledger::QualityIndex>(*current, settings);
        std::vector<std::pair<std::int64_t, std::u16string>> instruments;
        const std::vector<std::u16string> withEntries = index->Instruments();
        const ArchiveStatus status = m.db.EachRow(sql::kEveryInstrument, {}, [&](const Statement& s) {
            std::u16string identifier = FromUtf8(s.Text(1));
            // The binary search needs Instruments() in ascending string order. Instruments without
            // entries are left out, so the lookup is given only ids that the index has something
            // for.
            if (std::binary_search(withEntries.begin(), withEntries.end(), identifier))
                instruments.emplace_back(s.Int(0), std::move(identifier));
            return true;
        });
        if (!status.Ok()) return status;
        // The cache is filled after the instruments have been read without failure, so settings,
        // index and lookup change together.
        cache.settings = settings;
        cache.quality = index;
        cache.lookup = std::make_shared<const QaLookup>(index, instruments);
    }
    // Both are set on each successful call, also when the cached lookup is reused, so the cursor
    // starts afresh. After a failure the former lookup stays in place.
    m.qaLookup = cache.lookup;
    m.qaCursor = {};
    return {};
}

ArchiveStatus CachedCoverage(Archive::Impl& m, std::shared_ptr<const ledger::CoverageIndex>& out) {
    std::shared_ptr<const std::vector<LedgerEntry>> current;
    if (ArchiveStatus s = CurrentLedger(m, current); !s.Ok()) return s;
    // CurrentLedger sets the coverage together with the list, so it is there whenever that call
    // succeeds. The pointer shares the cached index without copying it.
    out = m.ledger.coverage;
    return {};
}

ArchiveStatus Archive::Coverage(ledger::CoverageIndex& out) {
    out = {};
    std::shared_ptr<const ledger::CoverageIndex> coverage;
    if (ArchiveStatus s = CachedCoverage(*m_impl, coverage); !s.Ok()) return s;
    // The caller gets a copy of its own, which later changes of the ledger do not touch.
    out = *coverage;
    return {};
}

ArchiveStatus Archive::Quality(const ledger::QualitySettings& settings,
                               std::shared_ptr<const ledger::QualityIndex>& out) {
    out.reset();
    // Asking for the quality also sets the archive's qaLookup to these settings, through
    // ReadyQuality.
    if (ArchiveStatus s = ReadyQuality(*m_impl, settings); !s.Ok()) return s;
    out = m_impl->ledger.quality;
    return {};
}

namespace {

// The id of `instrument`; refused, naming it, when the file holds no
// records of it.
ArchiveStatus InstrumentIdOf(Archive::Impl& m, std::u16string_view instrument, std::int64_t& instrumentId) {
    bool known = false;
    ArchiveStatus status = m.db.EachRow(sql::kInstrumentId, {ToUtf8(instrument)}, [&](const Statement& s) {
        instrumentId = s.Int(0);
        known = true;
        return false;
    });
    // This returns both a failed read and a found instrument. What is left below is a good read
    // without a row.
    if (!status.Ok() || known) return status;
    status = m.db.Failure(ArchiveError::Refused, 0, "read");
    status.message =
        "The archive \"" + m.db.File().string() + "\" holds no records of instrument " + ToUtf8(instrument) + ".";
    return status;
}

}  // namespace

ArchiveStatus Archive::InstrumentGaps(std::u16string_view instrument, std::vector<ledger::NumberRange>& out) {
    out.clear();
    Impl& m = *m_impl;
    // The older file needs a walk over the instrument's records instead. The date order merely
    // picks a date column for that statement, and of the result only the missing ranges are kept.
    if (m.version < 5) {  // no runs kept before version 5
        ledger::Completeness completeness;
        ArchiveStatus status = InstrumentCompleteness(instrument, calendar::DateOrder::DayMonth, completeness);
        out = std::move(completeness.missing);
        return status;
    }
    // The id and the runs are read in one transaction, so a write by another connection cannot
    // fall between them.
    ReadTransaction read(m.db);
    std::int64_t instrumentId = 0;
    if (ArchiveStatus status = InstrumentIdOf(m, instrument, instrumentId); !status.Ok()) return status;
    const int rc = GapsBetweenRuns(m.db, instrumentId, out);
    return rc == SQLITE_OK ? ArchiveStatus{} : m.db.FromSqlite(rc, "read");
}

ArchiveStatus Archive::InstrumentCompleteness(std::u16string_view instrument, calendar::DateOrder order,
                                              ledger::Completeness& out) {
    out = {};
    out.instrument = std::u16string(instrument);
    Impl& m = *m_impl;
    ReadTransaction read(m.db);
    std::int64_t instrumentId = 0;
    if (ArchiveStatus status = InstrumentIdOf(m, instrument, instrumentId); !status.Ok()) return status;
    // The counter writes into `out` while the rows arrive, and it relies on the statement's order
    // by record number. If reading fails midway, `out` holds what was counted up to there.
    ledger::CompletenessCount count(out);
    return m.db.EachRow(WithDayColumn(sql::kRecordsByNumber, m, order), {instrumentId}, [&](const Statement& s) {
        count.Add(s.Int(0), DayColumn(s, 1), s.Text(2));
        return true;
    });
}

ArchiveStatus Archive::Overview(calendar::DateOrder order, std::int32_t today, int dueDays,
                                std::vector<ledger::InstrumentOverviewRow>& out,
                                const ledger::QualitySettings& quality) {
    out.clear();
    Impl& m = *m_impl;
    // Coverage, quality, runs and rows come from one state of the file. Without this a download
    // committed midway could give an instrument gaps that do not fit its counts.
    ReadTransaction read(m.db);
    std::shared_ptr<const ledger::CoverageIndex> cached;
    if (ArchiveStatus s = CachedCoverage(m, cached); !s.Ok()) return s;
    const ledger::CoverageIndex& coverage = *cached;
    std::shared_ptr<const ledger::QualityIndex> qa;
    if (ArchiveStatus s = Quality(quality, qa); !s.Ok()) return s;
    // The gaps between each instrument's runs, from the runs the file keeps
    // (a few rows an instrument): no record is read for them.
    std::map<std::u16string, std::vector<ledger::NumberRange>> gaps;
    // For a file before version 5 the map stays empty. Its rows then give the number of missing
    // records without their ranges.
    if (m.version >= 5) {
        std::u16string previous;
        std::optional<std::int64_t> lastOfRun;
        const ArchiveStatus runs = m.db.EachRow(sql::kRuns, {}, [&](const Statement& s) {
            std::u16string instrument = FromUtf8(s.Text(0));
            // The rows come grouped by instrument. Forgetting the last run at a change of name
            // keeps a gap from being made between one instrument's last number and the next one's
            // first.
            if (instrument != previous) lastOfRun.reset();
            // Runs 1 to 5 and 8 to 10 give 8 > 6, so the gap is 6 to 7. Runs that touch, such as 1
            // to 5 and 6 to 9, give none.
            if (lastOfRun && s.Int(1) > *lastOfRun + 1) gaps[instrument].push_back({*lastOfRun + 1, s.Int(1) - 1});
            lastOfRun = s.Int(2);
            previous = std::move(instrument);
            return true;
        });
        if (!runs.Ok()) return runs;
    }
    return m.db.EachRow(WithDayColumn(m.version >= 5 ? sql::kOverview : sql::kOverviewCounted, m, order), {},
                        [&](const Statement& s) {
        ledger::InstrumentOverviewRow row;
        row.instrument = FromUtf8(s.Text(0));
        row.records = s.Int(1);
        // An instrument without records has NULL here, and its lowest, highest and missing count
        // are left at their defaults.
        if (!s.IsNull(2)) {
            row.lowest = s.Int(2);
            row.highest = s.Int(3);
            // Column 4 counts distinct numbers, so a number archived twice does not hide a gap.
            // With 1 to 10 and 8 distinct numbers this gives 10 - 1 + 1 - 8 = 2, the same two as
            // in the gap 6 to 7.
            row.missingCount = *row.highest - *row.lowest + 1 - s.Int(4);
        }
        if (const auto found = gaps.find(row.instrument); found != gaps.end()) row.missing = found->second;
        row.firstDay = DayColumn(s, 5);
        row.lastDay = DayColumn(s, 6);
        row.lastDownload = s.Text(7);
        row.calibration = coverage.StatusOn(row.instrument, today, dueDays);
        row.custody = ledger::CustodyOn(coverage.EntriesOf(row.instrument), today);
        // Without a register entry that applies on the day, these five fields keep their defaults.
        if (const auto reg = ledger::RegisterOn(coverage.EntriesOf(row.instrument), row.instrument, today)) {
            row.model = reg->model;
            row.serial = reg->serial;
            row.firmware = reg->firmware;
            row.location = reg->location;
            row.inServiceSince = reg->inServiceSince;
        }
        row.qa = ledger::OutlookOf(qa->InstrumentSpans(row.instrument), today);
        out.push_back(std::move(row));
        return true;
    });
}

ArchiveStatus Archive::OperatorsRunningOut(std::int32_t today, int dueDays,
                                           std::vector<ledger::OperatorRunningOut>& out) {
    out.clear();
    // The cached list has superseded entries left out already, so a corrected operator's entry
    // counts once, as corrected.
    std::shared_ptr<const std::vector<LedgerEntry>> current;
    if (ArchiveStatus s = CurrentLedger(*m_impl, current); !s.Ok()) return s;
    out = ledger::OperatorsRunningOut(*current, today, dueDays);
    return {};
}

ArchiveStatus NewGaps(Archive::Impl& m, std::u16string_view instrument, std::int64_t downloadId,
                      std::vector<ledger::NumberRange>& out) {
    out.clear();
    ReadTransaction read(m.db);
    // It stays empty when this is the instrument's first download, and then every gap counts as
    // new.
    std::optional<std::int64_t> before;  // the highest number held before the download
    ArchiveStatus status = m.db.EachRow(sql::kHighestBefore, {ToUtf8(instrument), downloadId}, [&](const Statement& s) {
        if (!s.IsNull(0)) before = s.Int(0);
        return false;
    });
    if (!status.Ok()) return status;
    std::optional<std::int64_t> previous;
    return m.db.EachRow(sql::kNumbersUpTo, {ToUtf8(instrument), downloadId}, [&](const Statement& s) {
        const std::int64_t number = s.Int(0);
        // A gap is new when it starts at or above the highest number held before. Held 1, 2, 4, 5
        // and then downloaded 8 and 9, the step from 2 to 4 is passed over because 2 < 5, while
        // the step from 5 to 8 gives 6 to 7. An old gap that the download fills in part is not
        // reported either.
        if (previous && number > *previous + 1 && (!before || *previous >= *before))
            out.push_back({*previous + 1, number - 1});
        previous = number;
        return true;
    });
}

// ---------------------------------------------------------------------------
// Verify's check of the ledger (chain.h, check 11)

ArchiveStatus VerifyLedger(Archive::Impl& m, std::vector<std::string>& problems, std::int64_t& checked) {
    // What is wrong with the ledger goes into `problems`, and the check carries on so that one run
    // lists all it finds. The returned status tells of failed reads alone.
    checked = 0;
    if (m.version < 5) return {};
    // The owner and kind of each entry read so far, by id. As entries come in id order, one that
    // claims to supersede itself or a later entry finds nothing here and is reported.
    std::map<std::int64_t, std::pair<std::u16string, LedgerKind>> seen;
    std::set<std::int64_t> superseded;
    std::map<crypto::Sha256Digest, bool> scans;  // named by an entry; whether it is there and sound
    crypto::Sha256Digest previous{};
    std::int64_t lastId = 0;
    bool chainBroken = false;
    const std::string everyEntry = EntrySelect(m, sql::kEveryEntry);
    ArchiveStatus status = m.db.EachRow(everyEntry, {}, [&](const Statement& s) {
        const LedgerEntry e = ReadEntry(s);
        const std::string name = "ledger entry " + std::to_string(e.id);
        // Ids run from 1 without holes, since a refused or rolled back entry uses up none. After
        // entry 4, finding 6 reports entry 5, and finding 7 reports entries 5 to 6.
        if (e.id != lastId + 1) {
            problems.push_back(lastId + 1 == e.id - 1 ? "ledger entry " + std::to_string(lastId + 1) + " is missing"
                                                      : "ledger entries " + std::to_string(lastId + 1) + " to " +
                                                            std::to_string(e.id - 1) + " are missing");
        }
        lastId = e.id;
        if (!chainBroken) {
            crypto::Sha256Digest stored{};
            // The value is made again from the previous stored one and the row as read. The first
            // entry is checked against zeros, as AddEntryIn began it.
            if (!crypto::DigestFromBytes(s.Blob(17), stored) || stored != LedgerChainValue(previous, e)) {
                problems.push_back(name + " does not match the ledger's chain (it, or one before it, was changed, "
                                          "removed or reordered)");
                chainBroken = true;  // every later one would say the same
            }
            previous = stored;
        }
        const bool operatorEntry = ledger::IsOperatorEntry(e);
        if (!operatorEntry && e.instrument.empty()) problems.push_back(name + " names no instrument the archive holds");
        // An operator's entry belongs to an officer and to no instrument, so it is wrong both
        // without the first and with the second.
        if (operatorEntry && (e.officer.empty() || !e.instrument.empty()))
            problems.push_back(name + " is an operator's entry without its officer alone");
        // An entry of the current layout passes, and one of the first layout passes if its later
        // fields are empty. The rest are reported, because text in a field left out of the chain
        // value could change without the chain showing it.
        if (e.layout != ledger::kLedgerLayout && (e.layout != ledger::kFirstLayout || ledger::HoldsLaterFields(e)))
            problems.push_back(name + " holds fields its chain value does not cover");
        // Whose an entry is: its instrument's, or an operator's officer's.
        const std::u16string owner = operatorEntry ? u"officer " + e.officer : e.instrument;
        // A correction has to name an earlier entry of the same owner and kind. The set then finds
        // a second correction of the same entry, whose insert adds nothing.
        if (e.supersedes) {
            const auto it = seen.find(*e.supersedes);
            if (it == seen.end() || it->second != std::make_pair(owner, e.kind))
                problems.push_back(name + (operatorEntry ? " supersedes no earlier entry of its officer and kind"
                                                         : " supersedes no earlier entry of its instrument and kind"));
            else if (!superseded.insert(*e.supersedes).second)
                problems.push_back(name + " supersedes an entry superseded already");
        }
        // Each scan named starts as not found. Several entries may name one scan, which is then
        // checked and reported once.
        if (e.scanSha) scans.emplace(*e.scanSha, false);
        seen.emplace(e.id, std::make_pair(owner, e.kind));
        ++checked;
        return true;
    });
    if (!status.Ok()) return status;
    // Entries removed from the end leave neither a hole between ids nor a broken chain, so the
    // loop above cannot see them. If the last entry read is 7 and the sequence stands at 9,
    // entries 8 to 9 are reported.
    std::int64_t sequence = 0;
    if (int rc = m.db.ReadInt(sql::kEntrySequence, sequence); rc != SQLITE_OK) return m.db.FromSqlite(rc, "read");
    if (sequence > lastId)
        problems.push_back(sequence == lastId + 1 ? "ledger entry " + std::to_string(sequence) + " is missing"
                                                  : "ledger entries " + std::to_string(lastId + 1) + " to " +
                                                        std::to_string(sequence) + " are missing");
    status = m.db.EachRow(sql::kEveryScan, {}, [&](const Statement& s) {
        crypto::Sha256Digest sha{};
        // A key that is no digest cannot be matched to an entry, so the row is passed over. A scan
        // looked for under its proper digest stays marked as missing.
        if (!crypto::DigestFromBytes(s.Blob(0), sha)) return true;
        const auto it = scans.find(sha);
        // Scans that no entry names are neither hashed nor reported.
        if (it == scans.end()) return true;
        it->second = crypto::Sha256(s.Blob(1)) == sha;
        return true;
    });
    if (!status.Ok()) return status;
    // A missing scan and one whose bytes have another digest both end as false, which is why the
    // message names both.
    for (const auto& [sha, sound] : scans)
        if (!sound) problems.push_back("the scan " + crypto::ToHex(sha) + " is missing or does not match its SHA-256");
    return {};
}

}  // namespace quillet::archive
