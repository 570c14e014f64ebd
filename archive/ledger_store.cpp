// The instrument ledger in the archive file: its entries and scans, the
// calls of archive.h that read and write them, the completeness and the
// overview of the instruments, a download's new gaps, and the ledger's check
// in Verify. The rules they apply are ledger/'s (ledger.h).
#include "archive/archive_impl.h"
#include "archive/chain.h"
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
constexpr const char* kEntryColumns =
    "SELECT e.id, i.identifier, e.kind, e.supersedes, e.on_day, e.until_day, e.check_kind, e.certificate,"
    " e.party, e.result, e.reference, e.reference_expiry, e.notes, e.scan_sha, e.scan_name, e.entered_at,"
    " e.entered_by, e.chain FROM ledger_entry e LEFT JOIN instrument i ON i.id = e.instrument_id";
constexpr const char* kEveryEntry = " ORDER BY e.id";
constexpr const char* kEntriesOf = " WHERE i.identifier = ? ORDER BY e.id";
constexpr const char* kEntryById = " WHERE e.id = ?";
constexpr const char* kInstrumentId = "SELECT id FROM instrument WHERE identifier = ?";
// What a correction's checks ask of the entry it supersedes
// (ledger::CorrectedEntry): its instrument, kind and scan, and whether an
// entry supersedes it already.
constexpr const char* kCorrectedEntry =
    "SELECT i.identifier, e.kind, e.scan_sha, (SELECT count(*) FROM ledger_entry s WHERE s.supersedes = e.id)"
    " FROM ledger_entry e LEFT JOIN instrument i ON i.id = e.instrument_id WHERE e.id = ?";
constexpr const char* kLastEntry = "SELECT chain FROM ledger_entry ORDER BY id DESC LIMIT 1";
constexpr const char* kAddEntry =
    "INSERT INTO ledger_entry(instrument_id, kind, supersedes, on_day, until_day, check_kind, certificate, party,"
    " result, reference, reference_expiry, notes, scan_sha, scan_name, entered_at, entered_by, chain)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, zeroblob(32))";
constexpr const char* kSetChain = "UPDATE ledger_entry SET chain = ? WHERE id = ?";
constexpr const char* kAddScan = "INSERT INTO ledger_scan(sha, bytes) VALUES (?, ?) ON CONFLICT(sha) DO NOTHING";
constexpr const char* kScan = "SELECT bytes FROM ledger_scan WHERE sha = ?";
constexpr const char* kEveryScan = "SELECT sha, bytes FROM ledger_scan";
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
    std::string out = text;
    const std::string column = DateKeyColumn(m, order);
    for (std::size_t at; (at = out.find("%DAY%")) != std::string::npos;) out.replace(at, 5, column);
    return out;
}

// An optional day as the ledger's row keeps it (NULL for none).
void BindDay(Statement& s, int i, const std::optional<std::int32_t>& day) {
    if (day) s.Bind(i, std::int64_t{*day});
    else s.BindNull(i);
}
std::optional<std::int32_t> DayColumn(const Statement& s, int c) {
    if (s.IsNull(c)) return std::nullopt;
    return static_cast<std::int32_t>(s.Int(c));
}

LedgerEntry ReadEntry(const Statement& s) {
    LedgerEntry e;
    e.id = s.Int(0);
    e.instrument = FromUtf8(s.Text(1));
    e.kind = static_cast<LedgerKind>(std::clamp<std::int64_t>(s.Int(2), 0, ledger::kLedgerKindCount - 1));
    if (!s.IsNull(3)) e.supersedes = s.Int(3);
    e.date = static_cast<std::int32_t>(s.Int(4));
    e.until = DayColumn(s, 5);
    e.check = static_cast<ledger::CheckKind>(std::clamp<std::int64_t>(s.Int(6), 0, ledger::kCheckKindCount - 1));
    e.certificate = FromUtf8(s.Text(7));
    e.party = FromUtf8(s.Text(8));
    e.result = FromUtf8(s.Text(9));
    e.reference = FromUtf8(s.Text(10));
    e.referenceExpiry = DayColumn(s, 11);
    e.notes = FromUtf8(s.Text(12));
    if (!s.IsNull(13)) {
        crypto::Sha256Digest sha{};
        crypto::DigestFromBytes(s.Blob(13), sha);
        e.scanSha = sha;
    }
    e.scanName = FromUtf8(s.Text(14));
    e.enteredAt = s.Text(15);
    e.enteredBy = FromUtf8(s.Text(16));
    return e;
}

ArchiveStatus Refused(const Archive::Impl& m, std::string why) {
    ArchiveStatus status = m.db.Failure(ArchiveError::Refused, 0, "written");
    status.message = "The ledger entry was refused: " + std::move(why) + ".";
    return status;
}

// The write transaction that adds one entry, as the steps AddLedgerEntry
// names. Each step returns false once the entry cannot be added: the
// transaction is then rolled back and `status` says why (a refusal, or
// SQLite's failure).
class EntryWrite {
public:
    explicit EntryWrite(Archive::Impl& m) : m_(m) {}

    ArchiveStatus status;

    bool Begin() {
        const int rc = m_.db.BeginWrite();
        if (rc != SQLITE_OK) status = m_.db.FromSqlite(rc, "written");
        return rc == SQLITE_OK;
    }

    // The archive's id of the entry's instrument, which it must hold records of.
    bool FindInstrument(const LedgerEntry& entry, std::int64_t& instrumentId) {
        const std::string identifier = ToUtf8(entry.instrument);
        Statement s(m_.db.get(), sql::kInstrumentId);
        if (s.PrepareResult() != SQLITE_OK) return Fail(s.PrepareResult());
        s.Bind(1, identifier);
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return Refuse("the archive holds no records of instrument " + identifier);
        if (rc != SQLITE_ROW) return Fail(rc);
        instrumentId = s.Int(0);
        return true;
    }

    // What it supersedes, if anything, as ledger::CorrectionProblem asks.
    bool CheckCorrection(const LedgerEntry& entry, bool keepsScan) {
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
                corrected->superseded = s.Int(3) > 0;
            } else if (rc != SQLITE_DONE) {
                return Fail(rc);
            }
        }
        if (std::string why = ledger::CorrectionProblem(entry, keepsScan, corrected); !why.empty())
            return Refuse(std::move(why));
        return true;
    }

    // The chain value of the last entry (zeros before the first).
    bool ReadPreviousChain(crypto::Sha256Digest& previous) {
        Statement last(m_.db.get(), sql::kLastEntry);
        if (last.PrepareResult() != SQLITE_OK) return Fail(last.PrepareResult());
        const int rc = last.Step();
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
    bool Insert(LedgerEntry& entry, std::int64_t instrumentId) {
        entry.enteredAt = TimeNow();
        Statement s(m_.db.get(), sql::kAddEntry);
        if (s.PrepareResult() != SQLITE_OK) return Fail(s.PrepareResult());
        s.Bind(1, instrumentId);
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
        if (!Done(s.Step())) return false;
        entry.id = sqlite3_last_insert_rowid(m_.db.get());
        return true;
    }

    // The entry's chain value, from the one before and every stored field.
    bool SetChain(const LedgerEntry& entry, const crypto::Sha256Digest& previous) {
        Statement s(m_.db.get(), sql::kSetChain);
        if (s.PrepareResult() != SQLITE_OK) return Fail(s.PrepareResult());
        s.Bind(1, LedgerChainValue(previous, entry));
        s.Bind(2, entry.id);
        return Done(s.Step());
    }

    // The entry's leaf in the log (from version 6), made from its row as
    // stored, as every later check of the log makes it.
    bool Log(const LedgerEntry& entry) {
        if (!m_.leaves) return true;
        std::unique_ptr<LogAppender> log;
        if (int rc = LogAppender::Open(m_.db, *m_.leaves, log); rc != SQLITE_OK) return Fail(rc);
        std::vector<std::vector<std::uint8_t>> values;
        if (int rc = LogStore(m_.db, *m_.leaves).ItemValues(LeafKind::LedgerEntry, entry.id, log->Records(), values);
            rc != SQLITE_OK)
            return Fail(rc);
        const crypto::Sha256Digest leaf = m_.leaves->Make(LeafKind::LedgerEntry, entry.id, std::move(values)).hash;
        if (int rc = log->AddNamed(LeafKind::LedgerEntry, entry.id, leaf); rc != SQLITE_OK) return Fail(rc);
        const int rc = log->Finish();
        return rc == SQLITE_OK || Fail(rc);
    }

    bool Commit() {
        const int rc = m_.db.Commit();
        return rc == SQLITE_OK || Fail(rc);
    }

private:
    bool Done(int rc) { return rc == SQLITE_DONE || Fail(rc); }
    bool Fail(int rc) {
        status = m_.db.FromSqlite(rc, "written");
        m_.db.Rollback();
        return false;
    }
    bool Refuse(std::string why) {
        m_.db.Rollback();
        status = Refused(m_, std::move(why));
        return false;
    }

    Archive::Impl& m_;
};

}  // namespace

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
    id = 0;
    Impl& m = *m_impl;
    if (m.readOnly) return m.RefuseWrite();
    bool keepsScan = false;
    if (std::string why = ledger::PrepareEntry(entry, scan, keepsScan); !why.empty()) return Refused(m, why);

    EntryWrite write(m);
    std::int64_t instrumentId = 0;
    crypto::Sha256Digest previous{};
    if (!write.Begin()) return write.status;
    if (!write.FindInstrument(entry, instrumentId)) return write.status;
    if (!write.CheckCorrection(entry, keepsScan)) return write.status;
    if (!write.ReadPreviousChain(previous)) return write.status;
    if (entry.scanSha && !keepsScan && !write.KeepScan(*entry.scanSha, scan)) return write.status;
    if (!write.Insert(entry, instrumentId)) return write.status;
    if (!write.SetChain(entry, previous)) return write.status;
    if (!write.Log(entry)) return write.status;
    if (!write.Commit()) return write.status;
    id = entry.id;
    return {};
}

ArchiveStatus Archive::LedgerEntries(std::u16string_view instrument, std::vector<LedgerEntry>& out) {
    out.clear();
    Impl& m = *m_impl;
    if (m.version < 5) return {};
    const bool all = instrument.empty();
    const std::string text = std::string(sql::kEntryColumns) + (all ? sql::kEveryEntry : sql::kEntriesOf);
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

ArchiveStatus Archive::Coverage(ledger::CoverageIndex& out) {
    out = {};
    std::vector<LedgerEntry> entries;
    if (ArchiveStatus s = LedgerEntries({}, entries); !s.Ok()) return s;
    for (const LedgerEntry& e : ledger::CurrentEntries(entries)) out.Add(e);
    return {};
}

ArchiveStatus Archive::InstrumentCompleteness(std::u16string_view instrument, calendar::DateOrder order,
                                              ledger::Completeness& out) {
    out = {};
    out.instrument = std::u16string(instrument);
    Impl& m = *m_impl;
    ReadTransaction read(m.db);
    std::int64_t instrumentId = 0;
    bool known = false;
    ArchiveStatus status = m.db.EachRow(sql::kInstrumentId, {ToUtf8(instrument)}, [&](const Statement& s) {
        instrumentId = s.Int(0);
        known = true;
        return false;
    });
    if (!status.Ok()) return status;
    if (!known) {
        status = m.db.Failure(ArchiveError::Refused, 0, "read");
        status.message = "The archive \"" + m.db.File().string() + "\" holds no records of instrument " +
                         ToUtf8(instrument) + ".";
        return status;
    }
    ledger::CompletenessCount count(out);
    return m.db.EachRow(WithDayColumn(sql::kRecordsByNumber, m, order), {instrumentId}, [&](const Statement& s) {
        count.Add(s.Int(0), DayColumn(s, 1), s.Text(2));
        return true;
    });
}

ArchiveStatus Archive::Overview(calendar::DateOrder order, std::int32_t today, int dueDays,
                                std::vector<ledger::InstrumentOverviewRow>& out) {
    out.clear();
    Impl& m = *m_impl;
    ReadTransaction read(m.db);
    ledger::CoverageIndex coverage;
    if (ArchiveStatus s = Coverage(coverage); !s.Ok()) return s;
    // The gaps between each instrument's runs, from the runs the file keeps
    // (a few rows an instrument): no record is read for them.
    std::map<std::u16string, std::vector<ledger::NumberRange>> gaps;
    if (m.version >= 5) {
        std::u16string previous;
        std::optional<std::int64_t> lastOfRun;
        const ArchiveStatus runs = m.db.EachRow(sql::kRuns, {}, [&](const Statement& s) {
            std::u16string instrument = FromUtf8(s.Text(0));
            if (instrument != previous) lastOfRun.reset();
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
        if (!s.IsNull(2)) {
            row.lowest = s.Int(2);
            row.highest = s.Int(3);
            row.missingCount = *row.highest - *row.lowest + 1 - s.Int(4);
        }
        if (const auto found = gaps.find(row.instrument); found != gaps.end()) row.missing = found->second;
        row.firstDay = DayColumn(s, 5);
        row.lastDay = DayColumn(s, 6);
        row.lastDownload = s.Text(7);
        row.calibration = coverage.StatusOn(row.instrument, today, dueDays);
        row.custody = ledger::CustodyOn(coverage.EntriesOf(row.instrument), today);
        out.push_back(std::move(row));
        return true;
    });
}

ArchiveStatus NewGaps(Archive::Impl& m, std::u16string_view instrument, std::int64_t downloadId,
                      std::vector<ledger::NumberRange>& out) {
    out.clear();
    ReadTransaction read(m.db);
    std::optional<std::int64_t> before;  // the highest number held before the download
    ArchiveStatus status = m.db.EachRow(sql::kHighestBefore, {ToUtf8(instrument), downloadId}, [&](const Statement& s) {
        if (!s.IsNull(0)) before = s.Int(0);
        return false;
    });
    if (!status.Ok()) return status;
    std::optional<std::int64_t> previous;
    return m.db.EachRow(sql::kNumbersUpTo, {ToUtf8(instrument), downloadId}, [&](const Statement& s) {
        const std::int64_t number = s.Int(0);
        if (previous && number > *previous + 1 && (!before || *previous >= *before))
            out.push_back({*previous + 1, number - 1});
        previous = number;
        return true;
    });
}

// ---------------------------------------------------------------------------
// Verify's check of the ledger (chain.h, check 11)

ArchiveStatus VerifyLedger(Archive::Impl& m, std::vector<std::string>& problems, std::int64_t& checked) {
    checked = 0;
    if (m.version < 5) return {};
    std::map<std::int64_t, std::pair<std::u16string, LedgerKind>> seen;
    std::set<std::int64_t> superseded;
    std::map<crypto::Sha256Digest, bool> scans;  // named by an entry; whether it is there and sound
    crypto::Sha256Digest previous{};
    std::int64_t lastId = 0;
    bool chainBroken = false;
    const std::string everyEntry = std::string(sql::kEntryColumns) + sql::kEveryEntry;
    ArchiveStatus status = m.db.EachRow(everyEntry, {}, [&](const Statement& s) {
        const LedgerEntry e = ReadEntry(s);
        const std::string name = "ledger entry " + std::to_string(e.id);
        if (e.id != lastId + 1) {
            problems.push_back(lastId + 1 == e.id - 1 ? "ledger entry " + std::to_string(lastId + 1) + " is missing"
                                                      : "ledger entries " + std::to_string(lastId + 1) + " to " +
                                                            std::to_string(e.id - 1) + " are missing");
        }
        lastId = e.id;
        if (!chainBroken) {
            crypto::Sha256Digest stored{};
            if (!crypto::DigestFromBytes(s.Blob(17), stored) || stored != LedgerChainValue(previous, e)) {
                problems.push_back(name + " does not match the ledger's chain (it, or one before it, was changed, "
                                          "removed or reordered)");
                chainBroken = true;  // every later one would say the same
            }
            previous = stored;
        }
        if (e.instrument.empty()) problems.push_back(name + " names no instrument the archive holds");
        if (e.supersedes) {
            const auto it = seen.find(*e.supersedes);
            if (it == seen.end() || it->second != std::make_pair(e.instrument, e.kind))
                problems.push_back(name + " supersedes no earlier entry of its instrument and kind");
            else if (!superseded.insert(*e.supersedes).second)
                problems.push_back(name + " supersedes an entry superseded already");
        }
        if (e.scanSha) scans.emplace(*e.scanSha, false);
        seen.emplace(e.id, std::make_pair(e.instrument, e.kind));
        ++checked;
        return true;
    });
    if (!status.Ok()) return status;
    std::int64_t sequence = 0;
    if (int rc = m.db.ReadInt(sql::kEntrySequence, sequence); rc != SQLITE_OK) return m.db.FromSqlite(rc, "read");
    if (sequence > lastId)
        problems.push_back(sequence == lastId + 1 ? "ledger entry " + std::to_string(sequence) + " is missing"
                                                  : "ledger entries " + std::to_string(lastId + 1) + " to " +
                                                        std::to_string(sequence) + " are missing");
    status = m.db.EachRow(sql::kEveryScan, {}, [&](const Statement& s) {
        crypto::Sha256Digest sha{};
        if (!crypto::DigestFromBytes(s.Blob(0), sha)) return true;
        const auto it = scans.find(sha);
        if (it == scans.end()) return true;
        it->second = crypto::Sha256(s.Blob(1)) == sha;
        return true;
    });
    if (!status.Ok()) return status;
    for (const auto& [sha, sound] : scans)
        if (!sound) problems.push_back("the scan " + crypto::ToHex(sha) + " is missing or does not match its SHA-256");
    return {};
}

}  // namespace quillet::archive
