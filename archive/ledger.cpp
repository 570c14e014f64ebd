// The instrument ledger: days, calibration status, completeness, and the
// ledger's rows in the archive file (see ledger.h).
#include "archive/ledger.h"

#include "archive/archive_impl.h"
#include "archive/chain.h"
#include "calendar/calendar.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace quillet::archive {
namespace {

namespace sql {
// ReadEntry takes these columns by position, 0 to 16, and VerifyLedger reads the chain as column
// 17, so a column added or moved here has to be moved in both. The LEFT JOIN lets an entry without
// a matching instrument row through, which is how VerifyLedger gets to report it.
constexpr const char* kEntryColumns =
    "SELECT e.id, i.identifier, e.kind, e.supersedes, e.on_day, e.until_day, e.check_kind, e.certificate,"
    " e.party, e.result, e.reference, e.reference_expiry, e.notes, e.scan_sha, e.scan_name, e.entered_at,"
    " e.entered_by, e.chain FROM ledger_entry e LEFT JOIN instrument i ON i.id = e.instrument_id";
constexpr const char* kEveryEntry = " ORDER BY e.id";
constexpr const char* kEntriesOf = " WHERE i.identifier = ? ORDER BY e.id";
constexpr const char* kInstrumentId = "SELECT id FROM instrument WHERE identifier = ?";
constexpr const char* kSupersededEntry = "SELECT instrument_id, kind, scan_sha FROM ledger_entry WHERE id = ?";
// More than zero means the entry has a correction already; AddLedgerEntry then refuses a second
// one, so corrections form a line and do not branch.
constexpr const char* kSupersededAlready = "SELECT count(*) FROM ledger_entry WHERE supersedes = ?";
// The newest entry's chain value, which the next entry's value is computed from.
constexpr const char* kLastEntry = "SELECT chain FROM ledger_entry ORDER BY id DESC LIMIT 1";
// The 16 parameters are bound by number in AddLedgerEntry. The chain column gets 32 zero bytes for
// the moment, because its value takes in the entry's id, which is not known until the row is
// inserted; kSetChain fills it in within the same transaction.
constexpr const char* kAddEntry =
    "INSERT INTO ledger_entry(instrument_id, kind, supersedes, on_day, until_day, check_kind, certificate, party,"
    " result, reference, reference_expiry, notes, scan_sha, scan_name, entered_at, entered_by, chain)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, zeroblob(32))";
constexpr const char* kSetChain = "UPDATE ledger_entry SET chain = ? WHERE id = ?";
// Scans are keyed by the SHA-256 of their bytes, so two certificates with the same PDF share one
// row. The conflict clause makes the second insert do nothing and still end in SQLITE_DONE.
constexpr const char* kAddScan = "INSERT INTO ledger_scan(sha, bytes) VALUES (?, ?) ON CONFLICT(sha) DO NOTHING";
constexpr const char* kScan = "SELECT bytes FROM ledger_scan WHERE sha = ?";
constexpr const char* kEveryScan = "SELECT sha, bytes FROM ledger_scan";
// SQLite's own record of the highest id handed out for the table. It outlasts the deletion of the
// last rows, which the rows that remain cannot show.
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
// An aggregate without GROUP BY gives one row even when nothing matches, with NULL as its value;
// NewGaps tests for that NULL to recognise an instrument's first download.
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
    // A column name cannot be bound as a parameter, so it has to go into the statement's text. It
    // comes from DateKeyColumn and not from a caller's string.
    const std::string column = DateKeyColumn(m, order);
    // Each round searches from the start and replaces the five characters of %DAY%, until no
    // placeholder is left; the overview statements hold two. The loop ends because the column name
    // put in does not itself contain the placeholder.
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

// Reads the current row of a kEntryColumns statement. VerifyLedger recomputes the chain from what
// this returns, so a field has to come back exactly as AddLedgerEntry had it when it computed the
// value.
LedgerEntry ReadEntry(const Statement& s) {
    LedgerEntry e;
    e.id = s.Int(0);
    e.instrument = FromUtf8(s.Text(1));
    // A number outside the enum is moved to the nearer end, so code that switches on the kind
    // meets a named value: 7 reads as Custody, -1 as Calibration. The check kind below is treated
    // the same way.
    e.kind = static_cast<LedgerKind>(std::clamp<std::int64_t>(s.Int(2), 0, kLedgerKindCount - 1));
    if (!s.IsNull(3)) e.supersedes = s.Int(3);
    e.date = static_cast<std::int32_t>(s.Int(4));
    e.until = DayColumn(s, 5);
    e.check = static_cast<CheckKind>(std::clamp<std::int64_t>(s.Int(6), 0, kCheckKindCount - 1));
    e.certificate = FromUtf8(s.Text(7));
    e.party = FromUtf8(s.Text(8));
    e.result = FromUtf8(s.Text(9));
    e.reference = FromUtf8(s.Text(10));
    e.referenceExpiry = DayColumn(s, 11);
    e.notes = FromUtf8(s.Text(12));
    // NULL stands for an entry without a scan and leaves scanSha empty, which is different from a
    // digest that happens to be zero.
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

// `why` is a clause without a capital or a full stop, since the sentence is completed around it
// here. Failure supplies the rest of the status, and its message is replaced.
ArchiveStatus Refused(const Archive::Impl& m, std::string why) {
    ArchiveStatus status = m.db.Failure(ArchiveError::Refused, 0, "written");
    status.message = "The ledger entry was refused: " + std::move(why) + ".";
    return status;
}

// Why an entry cannot be kept as it stands (its own fields only); empty
// when it can.
std::string EntryProblem(const LedgerEntry& e) {
    using calendar::IsDay;
    // The first problem found is the one reported. The day checks come before the comparisons
    // further down, which rely on both dates being real yyyymmdd days, whose integer order is
    // their calendar order.
    if (e.instrument.empty()) return "it names no instrument";
    if (!IsDay(e.date)) return "its date is not a calendar day";
    if (e.until && !IsDay(*e.until)) return "its end date is not a calendar day";
    if (e.referenceExpiry && !IsDay(*e.referenceExpiry)) return "the reference's expiry is not a calendar day";
    switch (e.kind) {
        case LedgerKind::Calibration:
            if (e.certificate.empty()) return "a calibration needs its certificate number";
            // An end on the same day as the beginning is accepted, as `until` is inclusive: such a
            // certificate covers one day.
            if (e.until && *e.until < e.date) return "valid until is before the day of calibration";
            break;
        case LedgerKind::Check:
            break;
        case LedgerKind::Custody:
            if (e.party.empty()) return "custody needs its holder";
            if (e.until && *e.until < e.date) return "the custody ends before it begins";
            break;
    }
    // Keeping scans to calibrations also means a correction can carry a scan over from a
    // calibration and from no other kind, since it must be of the same kind as the entry it
    // corrects.
    if (e.scanSha && e.kind != LedgerKind::Calibration) return "only a calibration keeps a scan";
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Days

std::int32_t SixMonthsAfter(std::int32_t day) { return calendar::MonthsAfter(day, 6); }

// ---------------------------------------------------------------------------
// Status

std::vector<LedgerEntry> CurrentEntries(std::span<const LedgerEntry> entries) {
    // The ids are gathered in a first pass because an entry and its correction may come in either
    // order. With entry 3 superseding 1 and entry 5 superseding 3, ids 1 and 3 are dropped and 5
    // remains. The span must include the corrections, or a corrected entry would still count.
    std::set<std::int64_t> superseded;
    for (const LedgerEntry& e : entries)
        if (e.supersedes) superseded.insert(*e.supersedes);
    std::vector<LedgerEntry> out;
    for (const LedgerEntry& e : entries)
        if (!superseded.count(e.id)) out.push_back(e);
    // CustodyOn relies on this id order to let the entry made last win.
    std::sort(out.begin(), out.end(), [](const LedgerEntry& a, const LedgerEntry& b) { return a.id < b.id; });
    return out;
}

namespace {

// The status from entries no other supersedes.
CalibrationStatus StatusOfCurrent(std::span<const LedgerEntry> current, std::int32_t day, int dueDays) {
    // Starts as Unknown and stays so when no service entry takes the instrument out and no
    // certificate began on or before the day.
    CalibrationStatus status;
    // In or out of service: the last such entry on or before the day.
    const LedgerEntry* service = nullptr;
    for (const LedgerEntry& e : current) {
        // A service entry dated after the day asked has no say yet, so a question about a past day
        // is answered as things stood then, whatever was entered for later days.
        if (e.kind != LedgerKind::Check || e.date > day) continue;
        if (e.check != CheckKind::OutOfService && e.check != CheckKind::BackInService) continue;
        // The later date wins, and on one date the higher id. Out of service and back again on
        // 2026-03-01, entered in that order, leaves the instrument in service for that day.
        if (!service || e.date > service->date || (e.date == service->date && e.id > service->id)) service = &e;
    }
    // Being out of service outranks a valid certificate, so this returns before the certificates
    // are looked at and leaves the certificate fields empty.
    if (service && service->check == CheckKind::OutOfService) {
        status.state = CalibrationState::OutOfService;
        status.entryId = service->id;
        status.day = service->date;
        return status;
    }
    // Two candidates are kept in one pass: `covering`, the certificate reaching the day with the
    // latest end, and `ended`, the one that ended last before it. The second is used when there is
    // no first. With equal ends the one met first stays, as the comparisons are strict.
    const LedgerEntry* covering = nullptr;
    const LedgerEntry* ended = nullptr;
    for (const LedgerEntry& e : current) {
        if (e.kind != LedgerKind::Calibration || e.date > day) continue;
        // AddLedgerEntry fills in a calibration's end before storing it; the fallback gives the
        // same six months to an entry that reaches these functions without one.
        const std::int32_t until = e.until.value_or(SixMonthsAfter(e.date));
        if (until >= day) {
            if (!covering || until > covering->until.value_or(SixMonthsAfter(covering->date))) covering = &e;
        } else if (!ended || until > ended->until.value_or(SixMonthsAfter(ended->date))) {
            ended = &e;
        }
    }
    if (covering) {
        status.day = covering->until.value_or(SixMonthsAfter(covering->date));
        status.daysLeft = calendar::DaysBetween(day, status.day);
        // On 2026-06-01 with 14 due days, a certificate valid until 2026-06-14 has 13 days left
        // and is Due, while one until 2026-06-15 has 14 and is Valid. On its last day 0 days are
        // left and it still covers. With dueDays 0 the answer cannot be Due.
        status.state = status.daysLeft < dueDays ? CalibrationState::Due : CalibrationState::Valid;
        status.entryId = covering->id;
        status.certificate = covering->certificate;
        status.calibratedOn = covering->date;
    } else if (ended) {
        status.state = CalibrationState::Expired;
        status.day = ended->until.value_or(SixMonthsAfter(ended->date));
        status.entryId = ended->id;
        status.certificate = ended->certificate;
        status.calibratedOn = ended->date;
    }
    return status;
}

}  // namespace

CalibrationStatus CalibrationStatusOn(std::span<const LedgerEntry> entries, std::int32_t day, int dueDays) {
    const std::vector<LedgerEntry> current = CurrentEntries(entries);
    return StatusOfCurrent(current, day, dueDays);
}

std::u16string CustodyOn(std::span<const LedgerEntry> entries, std::int32_t day) {
    const std::vector<LedgerEntry> current = CurrentEntries(entries);
    const LedgerEntry* holder = nullptr;
    // No break on a match: the entries are in id order, so the last match is the one made last. If
    // one holder's custody ends on 2026-03-01 and the next begins that day, both cover it and the
    // later entry names the holder.
    for (const LedgerEntry& e : current)
        if (e.kind == LedgerKind::Custody && e.date <= day && (!e.until || *e.until >= day)) holder = &e;
    return holder ? holder->party : std::u16string();
}

std::u16string CoverageIndex::Certificate(const std::u16string& instrument, std::optional<std::int32_t> day) const {
    if (!day) return {};
    // Due days of 0 suffice here, because Valid and Due both count as covered and the difference
    // is not passed on.
    const CalibrationStatus status = StatusOn(instrument, *day, 0);
    return status.Covered() ? status.certificate : std::u16string();
}

CalibrationStatus CoverageIndex::StatusOn(const std::u16string& instrument, std::int32_t day, int dueDays) const {
    // Entries are kept current: Add() takes what Archive::Coverage read,
    // which leaves superseded ones out.
    return StatusOfCurrent(EntriesOf(instrument), day, dueDays);
}

// The span points into the index's own vector. A later Add for the same instrument may reallocate
// it, so the span should not be held across one. An instrument without entries gives an empty
// span, which StatusOfCurrent answers with Unknown.
std::span<const LedgerEntry> CoverageIndex::EntriesOf(const std::u16string& instrument) const {
    const auto it = m_entries.find(instrument);
    if (it == m_entries.end()) return {};
    return it->second;
}

std::vector<std::u16string> CoverageIndex::Instruments() const {
    std::vector<std::u16string> out;
    for (const auto& [instrument, entries] : m_entries) out.push_back(instrument);
    return out;
}

bool DayInSpans(std::span<const DaySpan> spans, std::int64_t day) {
    // The first span beginning after the day; the one before it is the only
    // one that can hold the day.
    const auto after = std::upper_bound(spans.begin(), spans.end(), day,
                                        [](std::int64_t d, const DaySpan& span) { return d < span.first; });
    // If no span begins on or before the day, `after` is the beginning and there is no earlier
    // span to look at; this also handles an empty list. With spans 20250101-20250630 and
    // 20251001-20260331, day 20250815 finds the second as `after`, and the first ends too early,
    // so the answer is no.
    return after != spans.begin() && day <= std::prev(after)->last;
}

std::vector<DaySpan> CoverageIndex::CoveredDays(const std::u16string& instrument) const {
    // Whether a day is covered changes only where a certificate begins or
    // ends or the instrument goes out of or back into service: between two
    // such days it is what the first of them says.
    const std::span<const LedgerEntry> entries = EntriesOf(instrument);
    std::vector<std::int32_t> turns;
    for (const LedgerEntry& e : entries) {
        if (e.kind == LedgerKind::Calibration) {
            turns.push_back(e.date);
            // The end is inclusive, so the change falls on the day after it.
            turns.push_back(calendar::AddDays(e.until.value_or(SixMonthsAfter(e.date)), 1));
        } else if (e.kind == LedgerKind::Check &&
                   (e.check == CheckKind::OutOfService || e.check == CheckKind::BackInService)) {
            turns.push_back(e.date);
        }
    }
    // Sorted and without duplicates, neighbouring turns bound stretches of at least one day in
    // which the status does not change, so one StatusOfCurrent call per turn is enough.
    std::sort(turns.begin(), turns.end());
    turns.erase(std::unique(turns.begin(), turns.end()), turns.end());
    constexpr std::int32_t kLastDay = 99991231;
    std::vector<DaySpan> spans;
    // A certificate from 20260110 to 20260710 with the instrument out of service on 20260301 and
    // back on 20260315 gives the turns 20260110, 20260301, 20260315 and 20260711. The first and
    // third are covered, so the result is 20260110-20260228 and 20260315-20260710.
    for (std::size_t k = 0; k < turns.size() && turns[k] <= kLastDay; ++k) {
        if (!StatusOfCurrent(entries, turns[k], 0).Covered()) continue;
        const std::int32_t last = k + 1 < turns.size() ? std::min(calendar::AddDays(turns[k + 1], -1), kLastDay) : kLastDay;
        // Stretches that meet are joined, which DayInSpans and the header's promise of spans that
        // do not touch depend on. Certificates for 20260110-20260710 and 20260601-20261201 make
        // three covered stretches but one span, 20260110-20261201. Comparing through AddDays is
        // needed since yyyymmdd values are not consecutive across a month's end.
        if (!spans.empty() && calendar::AddDays(spans.back().last, 1) == turns[k]) spans.back().last = last;
        else spans.push_back({turns[k], last});
    }
    return spans;
}

// ---------------------------------------------------------------------------
// The archive's calls

ArchiveStatus Archive::AddLedgerEntry(LedgerEntry entry, std::span<const std::uint8_t> scan, std::int64_t& id) {
    // Set to 0 first and given its value after the commit, so a caller sees a nonzero id for a
    // stored entry alone.
    id = 0;
    Impl& m = *m_impl;
    if (m.readOnly) return m.RefuseWrite();
    // A scan comes with its bytes, or, for a correction, is the one the
    // corrected entry names (checked below): the archive holds it already.
    const bool keepsScan = scan.empty() && entry.scanSha.has_value();
    if (!scan.empty()) {
        if (scan.size() > kMaxScanBytes) return Refused(m, "the scan is larger than 32 MiB");
        // The digest is computed from the bytes given, replacing whatever the caller put in
        // scanSha.
        entry.scanSha = crypto::Sha256(scan);
    } else if (!keepsScan) {
        // With neither bytes nor a digest there is no scan, so a file name left in the entry is
        // dropped and not stored on its own.
        entry.scanName.clear();
    }
    // Filled in before the check and the insert, so that the row and the chain value hold the
    // actual end day and not a rule to be applied on reading.
    if (entry.kind == LedgerKind::Calibration && !entry.until) entry.until = SixMonthsAfter(entry.date);
    if (std::string why = EntryProblem(entry); !why.empty()) return Refused(m, why);

    // From here to Commit the lookups, the scan, the row and its chain value form one transaction.
    // Each early return below has to go through `fail` or `refuse`, or the transaction would stay
    // open.
    int rc = m.db.BeginWrite();
    if (rc != SQLITE_OK) return m.db.FromSqlite(rc, "written");
    auto fail = [&](int code) {
        // The status is taken before the rollback, which runs on the same connection and may
        // replace the error SQLite keeps for it.
        ArchiveStatus status = m.db.FromSqlite(code, "written");
        m.db.Rollback();
        return status;
    };
    auto refuse = [&](std::string why) {
        m.db.Rollback();
        return Refused(m, std::move(why));
    };
    const std::string identifier = ToUtf8(entry.instrument);
    std::int64_t instrumentId = 0;
    {
        Statement s(m.db.get(), sql::kInstrumentId);
        if (s.PrepareResult() != SQLITE_OK) return fail(s.PrepareResult());
        s.Bind(1, identifier);
        rc = s.Step();
        // SQLITE_DONE on the first step means no such row, which is a refusal the user can act on;
        // any other code than a row is a database error and goes to `fail`.
        if (rc == SQLITE_DONE) return refuse("the archive holds no records of instrument " + identifier);
        if (rc != SQLITE_ROW) return fail(rc);
        instrumentId = s.Int(0);
    }
    if (entry.supersedes) {
        Statement s(m.db.get(), sql::kSupersededEntry);
        if (s.PrepareResult() != SQLITE_OK) return fail(s.PrepareResult());
        s.Bind(1, *entry.supersedes);
        rc = s.Step();
        if (rc == SQLITE_DONE) return refuse("there is no entry " + std::to_string(*entry.supersedes) + " to supersede");
        if (rc != SQLITE_ROW) return fail(rc);
        // A correction stays with the instrument and kind of what it corrects. VerifyLedger tests
        // the same rule, so loosening it here would make Verify report entries written by this
        // function.
        if (s.Int(0) != instrumentId || s.Int(1) != static_cast<std::int64_t>(entry.kind))
            return refuse("entry " + std::to_string(*entry.supersedes) + " is of another instrument or kind");
        crypto::Sha256Digest correctedScan{};
        // When no bytes are given, the digest has to equal the one stored with the corrected
        // entry. This keeps an entry from naming a scan that was not attached to it or to the
        // entry it replaces.
        if (keepsScan && (s.IsNull(2) || !crypto::DigestFromBytes(s.Blob(2), correctedScan) || correctedScan != *entry.scanSha))
            return refuse("the scan it keeps is not the one of entry " + std::to_string(*entry.supersedes));
        std::int64_t already = 0;
        Statement a(m.db.get(), sql::kSupersededAlready);
        if (a.PrepareResult() != SQLITE_OK) return fail(a.PrepareResult());
        a.Bind(1, *entry.supersedes);
        if ((rc = a.Step()) != SQLITE_ROW) return fail(rc);
        already = a.Int(0);
        if (already > 0)
            return refuse("entry " + std::to_string(*entry.supersedes) + " is superseded already; supersede the latest");
    }
    // For the very first entry kLastEntry gives no row and this value stays as initialised, the
    // same start VerifyLedger uses.
    crypto::Sha256Digest previous{};
    {
        Statement last(m.db.get(), sql::kLastEntry);
        if (last.PrepareResult() != SQLITE_OK) return fail(last.PrepareResult());
        rc = last.Step();
        if (rc == SQLITE_ROW) crypto::DigestFromBytes(last.Blob(0), previous);
        else if (rc != SQLITE_DONE) return fail(rc);
    }
    // The comparison with the corrected entry's scan took place inside the supersedes block, so an
    // entry that corrects nothing and names a digest without bytes has to be turned away here.
    if (keepsScan && !entry.supersedes) return refuse("a scan it does not attach must be the one of the entry it corrects");
    if (entry.scanSha && !keepsScan) {
        Statement s(m.db.get(), sql::kAddScan);
        if (s.PrepareResult() != SQLITE_OK) return fail(s.PrepareResult());
        s.Bind(1, *entry.scanSha);
        s.Bind(2, scan);
        if ((rc = s.Step()) != SQLITE_DONE) return fail(rc);
    }
    // Set by the archive whatever the caller gave, and before the chain value is computed, as the
    // entry is passed to LedgerChainValue whole.
    entry.enteredAt = TimeNow();
    {
        Statement s(m.db.get(), sql::kAddEntry);
        if (s.PrepareResult() != SQLITE_OK) return fail(s.PrepareResult());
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
        if ((rc = s.Step()) != SQLITE_DONE) return fail(rc);
    }
    // Read straight after the ledger row's insert: the function gives the rowid of the
    // connection's latest insert, and one into another table in between could change it.
    entry.id = sqlite3_last_insert_rowid(m.db.get());
    {
        Statement s(m.db.get(), sql::kSetChain);
        if (s.PrepareResult() != SQLITE_OK) return fail(s.PrepareResult());
        // The entry must be final by now, with its id, end day, scan digest and time set.
        // VerifyLedger computes the same function over the row as read back, so a field changed
        // after this would make the entry look altered.
        s.Bind(1, LedgerChainValue(previous, entry));
        s.Bind(2, entry.id);
        if ((rc = s.Step()) != SQLITE_DONE) return fail(rc);
    }
    if ((rc = m.db.Commit()) != SQLITE_OK) return fail(rc);
    id = entry.id;
    return {};
}

// Gives superseded entries too, in id order; a caller that wants those in force passes the result
// through CurrentEntries. An empty identifier means every instrument. A file before version 5
// gives an empty list and success, not an error.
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
    // An absent scan is reported as a failure, so that an empty `out` is not mistaken for a scan
    // without bytes. A file before version 5 ends here as well.
    if (!found) {
        ArchiveStatus status = m.db.Failure(ArchiveError::Io, 0, "read");
        status.message = "The archive \"" + m.db.File().string() + "\" holds no scan " + crypto::ToHex(sha) + ".";
        return status;
    }
    return {};
}

ArchiveStatus Archive::Coverage(CoverageIndex& out) {
    out = {};
    std::vector<LedgerEntry> entries;
    if (ArchiveStatus s = LedgerEntries({}, entries); !s.Ok()) return s;
    // Superseded entries are removed here because Add just appends and StatusOn does not look for
    // them. Ids are unique over the whole ledger, so one pass over all instruments is enough, and
    // each instrument's entries arrive in id order.
    for (const LedgerEntry& e : CurrentEntries(entries)) out.Add(e);
    return {};
}

ArchiveStatus Archive::InstrumentCompleteness(std::u16string_view instrument, calendar::DateOrder order, Completeness& out) {
    out = {};
    out.instrument = std::u16string(instrument);
    Impl& m = *m_impl;
    // Holds one view of the file over both queries, so the instrument found and the records read
    // belong to the same state.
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
    std::optional<std::int64_t> previousNumber;
    std::optional<std::int32_t> previousDay;  // the day of the last lower number that had one
    std::optional<std::int32_t> numberDay;    // the day of the number being read
    std::int64_t sameNumber = 0;
    status = m.db.EachRow(WithDayColumn(sql::kRecordsByNumber, m, order), {instrumentId},
                          [&](const Statement& s) {
        const std::int64_t number = s.Int(0);
        const std::optional<std::int32_t> day = DayColumn(s, 1);
        const std::string archived = s.Text(2);
        // Comparing the strings compares the times, as ISO 8601 times in UTC written in one format
        // sort that way. It is done before the test for a repeated number, so every record takes
        // part.
        if (archived > out.lastDownload) out.lastDownload = archived;
        ++out.records;
        if (previousNumber && number == *previousNumber) {
            // Added at the first repeat and not at later ones: three records numbered 12 raise
            // `records` by 3 and `numbers` by 1, and put 12 in the list once.
            if (++sameNumber == 1) out.twoFrames.push_back(number);
            return true;
        }
        // A new number: what the one before left.
        if (numberDay) previousDay = numberDay;
        if (previousNumber && number > *previousNumber + 1) {
            // Number 7 following 3 gives the range 4 to 6 and adds 7 - 1 - 3 = 3 to the count.
            // Rows come in number order, so the ranges are ascending without a sort.
            out.missing.push_back({*previousNumber + 1, number - 1});
            out.missingCount += number - 1 - *previousNumber;
        }
        sameNumber = 0;
        previousNumber = number;
        numberDay = day;
        ++out.numbers;
        // The ascending order makes the first number the lowest and the latest one read the
        // highest.
        if (!out.lowest) out.lowest = number;
        out.highest = number;
        if (day) {
            if (previousDay && *day < *previousDay) out.outOfOrder.push_back(number);
            if (!out.firstDay || *day < *out.firstDay) out.firstDay = day;
            if (!out.lastDay || *day > *out.lastDay) out.lastDay = day;
            const auto archivedDay = calendar::ParseIsoDay(std::string_view(archived).substr(0, 10));
            // For a record archived on 2026-03-01 UTC, a test day of 2026-03-02 passes and
            // 2026-03-03 is listed. An archiving time that does not read as a day skips the check.
            if (archivedDay && *day > calendar::AddDays(*archivedDay, 1))
                out.afterDownload.push_back(number);
        }
        return true;
    });
    return status;
}

ArchiveStatus Archive::Overview(calendar::DateOrder order, std::int32_t today, int dueDays,
                                std::vector<InstrumentOverviewRow>& out) {
    out.clear();
    Impl& m = *m_impl;
    // Coverage and the row query run under one read transaction, so an entry or a download added
    // meanwhile cannot show in one and not in the other.
    ReadTransaction read(m.db);
    CoverageIndex coverage;
    if (ArchiveStatus s = Coverage(coverage); !s.Ok()) return s;
    // Both statements give the same eight columns in the same order, so the row code below serves
    // either; a change to one has to be made to the other.
    return m.db.EachRow(WithDayColumn(m.version >= 5 ? sql::kOverview : sql::kOverviewCounted, m, order), {},
                        [&](const Statement& s) {
        InstrumentOverviewRow row;
        row.instrument = FromUtf8(s.Text(0));
        row.records = s.Int(1);
        // An instrument without records has NULL here and keeps its empty bounds and a missing
        // count of 0. Otherwise the gap is arithmetic: lowest 3, highest 10 and 6 distinct numbers
        // give 10 - 3 + 1 - 6 = 2 missing.
        if (!s.IsNull(2)) {
            row.lowest = s.Int(2);
            row.highest = s.Int(3);
            row.missingCount = *row.highest - *row.lowest + 1 - s.Int(4);
        }
        row.firstDay = DayColumn(s, 5);
        row.lastDay = DayColumn(s, 6);
        row.lastDownload = s.Text(7);
        row.calibration = coverage.StatusOn(row.instrument, today, dueDays);
        // CustodyOn filters superseded entries once more, which changes nothing here, since
        // Coverage has left them out already.
        row.custody = CustodyOn(coverage.EntriesOf(row.instrument), today);
        out.push_back(std::move(row));
        return true;
    });
}

ArchiveStatus NewGaps(Archive::Impl& m, std::u16string_view instrument, std::int64_t downloadId,
                      std::vector<NumberRange>& out) {
    out.clear();
    ReadTransaction read(m.db);
    // Stays empty for the instrument's first download, in which case every gap counts as new.
    std::optional<std::int64_t> before;  // the highest number held before the download
    ArchiveStatus status = m.db.EachRow(sql::kHighestBefore, {ToUtf8(instrument), downloadId}, [&](const Statement& s) {
        if (!s.IsNull(0)) before = s.Int(0);
        return false;
    });
    if (!status.Ok()) return status;
    std::optional<std::int64_t> previous;
    return m.db.EachRow(sql::kNumbersUpTo, {ToUtf8(instrument), downloadId}, [&](const Statement& s) {
        const std::int64_t number = s.Int(0);
        // A gap is new when it begins at or above the highest number held before. With 1 to 3 and
        // 6 to 10 held, a download of 13 and 14 gives 11 to 12; the older gap 4 to 5 begins after
        // 3, below 10, and is passed over. Later downloads are outside the query, so numbers they
        // fill in do not alter the answer.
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
    // Filled as the rows go by in id order, each entry after its own checks, so a lookup finds
    // earlier entries alone. An entry that supersedes itself or a later one is therefore reported.
    std::map<std::int64_t, std::pair<std::u16string, LedgerKind>> seen;
    std::set<std::int64_t> superseded;
    std::map<crypto::Sha256Digest, bool> scans;  // named by an entry; whether it is there and sound
    crypto::Sha256Digest previous{};
    std::int64_t lastId = 0;
    bool chainBroken = false;
    ArchiveStatus status = m.db.EachRow(std::string(sql::kEntryColumns) + sql::kEveryEntry, {}, [&](const Statement& s) {
        const LedgerEntry e = ReadEntry(s);
        const std::string name = "ledger entry " + std::to_string(e.id);
        // Ids are expected to run from 1 without a break. After entry 2, an entry 5 reports that 3
        // to 4 are missing; a single missing one gets the shorter wording. AddLedgerEntry leaves
        // no gaps of its own, because a rollback also undoes SQLite's id sequence.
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
        // Starts as false and is turned true by the pass over the scans below, so a scan that is
        // absent and one whose bytes differ are both reported. Entries naming the same scan share
        // one element.
        if (e.scanSha) scans.emplace(*e.scanSha, false);
        seen.emplace(e.id, std::make_pair(e.instrument, e.kind));
        ++checked;
        return true;
    });
    if (!status.Ok()) return status;
    std::int64_t sequence = 0;
    if (int rc = m.db.ReadInt(sql::kEntrySequence, sequence); rc != SQLITE_OK) return m.db.FromSqlite(rc, "read");
    // Entries removed from the end leave no gap between the rows that remain, so the loop above
    // cannot see them. If the last row is 7 and the sequence stands at 9, entries 8 to 9 are
    // reported.
    if (sequence > lastId)
        problems.push_back(sequence == lastId + 1 ? "ledger entry " + std::to_string(sequence) + " is missing"
                                                  : "ledger entries " + std::to_string(lastId + 1) + " to " +
                                                        std::to_string(sequence) + " are missing");
    status = m.db.EachRow(sql::kEveryScan, {}, [&](const Statement& s) {
        crypto::Sha256Digest sha{};
        if (!crypto::DigestFromBytes(s.Blob(0), sha)) return true;
        // A stored scan that no entry names is passed over without hashing it, and is not counted
        // as a problem.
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
