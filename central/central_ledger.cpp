// The instrument ledgers on the central archive, read back, and the
// instruments' overview across the force (see central.h, "Ledgers").
#include "calendar/calendar.h"
#include "central/central.h"

#include "central/central_impl.h"
#include "lang/text_codec.h"

#include <map>

namespace quillet::central {
namespace sql {

// Every entry in the server's order of receipt, with the central id of the
// entry it supersedes (the desk names it by its id in the same file) and
// the station that filed it. $1: an instrument's identifier, or '' for all
// (the operators' entries, which name none, among them).
constexpr std::string_view kLedgerEntries = R"sql(
SELECT e.id, coalesce(i.identifier, ''), e.kind, o.id, e.on_day, e.until_day, e.check_kind, e.certificate, e.party,
       e.result, e.reference, e.reference_expiry, e.notes, e.scan_sha, e.scan_name, e.entered_at, e.entered_by,
       e.local_id, s.name, e.layout, e.standard_kind, e.target, e.unit, e.tolerance, e.uses_allowed, e.found,
       e.officer, e.operator_event, e.model, e.serial, e.firmware, e.location, e.in_service_since
FROM quillet.ledger_entry e
LEFT JOIN quillet.instrument i ON i.id = e.instrument_id
JOIN quillet.station s ON s.id = e.station_id
LEFT JOIN quillet.ledger_entry o
    ON o.station_id = e.station_id AND o.archive_id = e.archive_id AND o.local_id = e.supersedes
WHERE $1 = '' OR i.identifier = $1
ORDER BY e.id
)sql";

// Each instrument's counts, numbers, first and last day (%DAY%: the date
// key column of the date order asked for) and the latest first archiving of
// its records.
constexpr std::string_view kOverview = R"sql(
SELECT i.identifier, count(r.id), min(r.record_number), max(r.record_number), count(DISTINCT r.record_number),
       min(r.%DAY%), max(r.%DAY%), coalesce(max(r.archived_at COLLATE "C"), '')
FROM quillet.instrument i LEFT JOIN quillet.record r ON r.instrument_id = i.id
GROUP BY i.id, i.identifier
ORDER BY i.identifier COLLATE "C"
)sql";

}  // namespace sql

namespace {

// Keeps a missing day apart from a day number, for the columns that may be NULL.
std::optional<std::int32_t> DayOf(const pq::Result& r, int row, int column) {
    if (r.IsNull(row, column)) return std::nullopt;
    return static_cast<std::int32_t>(r.Int(row, column));
}

}  // namespace

// An empty `instrument` selects every entry. A named one leaves out the operators' entries,
// because their identifier is NULL in the join and equals nothing.
CentralStatus CentralArchive::LedgerEntries(std::u16string_view instrument, std::vector<LedgerRow>& out) {
    out.clear();
    pq::Result r;
    const CentralStatus status =
        m_impl->CheckedRead(sql::kLedgerEntries, {ToUtf8(instrument)}, "reading the instrument ledgers", r);
    if (!status.Ok()) return status;
    out.reserve(static_cast<std::size_t>(r.Rows()));
    for (int row = 0; row < r.Rows(); ++row) {
        LedgerRow l;
        // Refers into `l`, so every field has to be filled before the push_back at the end moves
        // `l` away.
        ledger::LedgerEntry& e = l.entry;
        e.id = r.Int(row, 0);
        e.instrument = FromUtf8(r.Text(row, 1));
        // The stored numbers of this and the other enum columns are cast as they are, so the
        // enums' values are part of the stored format and must not be renumbered.
        e.kind = static_cast<ledger::LedgerKind>(r.Int(row, 2));
        // This is a central id, like e.id, so entries of several desks can be matched in one list.
        // If two desks each have an entry 5, stored here as 40 and 71, the second desk's
        // correction of its 5 reads as superseding 71. It stays unset when the entry supersedes
        // none or the one it names is not found.
        if (!r.IsNull(row, 3)) e.supersedes = r.Int(row, 3);
        e.date = static_cast<std::int32_t>(r.Int(row, 4));
        e.until = DayOf(r, row, 5);
        e.check = static_cast<ledger::CheckKind>(r.Int(row, 6));
        e.certificate = FromUtf8(r.Text(row, 7));
        e.party = FromUtf8(r.Text(row, 8));
        e.result = FromUtf8(r.Text(row, 9));
        e.reference = FromUtf8(r.Text(row, 10));
        e.referenceExpiry = DayOf(r, row, 11);
        e.notes = FromUtf8(r.Text(row, 12));
        if (!r.IsNull(row, 13)) {
            crypto::Sha256Digest sha{};
            // A digest that cannot be converted leaves the entry without a scan.
            if (crypto::DigestFromBytes(r.Bytes(row, 13), sha)) e.scanSha = sha;
        }
        e.scanName = FromUtf8(r.Text(row, 14));
        e.enteredAt = std::string(r.Text(row, 15));
        e.enteredBy = FromUtf8(r.Text(row, 16));
        // The entry's number in the desk's own file, kept beside the entry because e.id holds the
        // central one.
        l.localId = r.Int(row, 17);
        l.station = FromUtf8(r.Text(row, 18));
        e.layout = static_cast<int>(r.Int(row, 19));
        e.standardKind = static_cast<ledger::StandardKind>(r.Int(row, 20));
        e.target = std::string(r.Text(row, 21));
        e.unit = FromUtf8(r.Text(row, 22));
        e.tolerance = std::string(r.Text(row, 23));
        // NULL stays unset, which is not the same as a stored 0.
        if (!r.IsNull(row, 24)) e.usesAllowed = r.Int(row, 24);
        e.found = std::string(r.Text(row, 25));
        e.officer = FromUtf8(r.Text(row, 26));
        e.operatorEvent = static_cast<ledger::OperatorEvent>(r.Int(row, 27));
        e.model = FromUtf8(r.Text(row, 28));
        e.serial = FromUtf8(r.Text(row, 29));
        e.firmware = FromUtf8(r.Text(row, 30));
        e.location = FromUtf8(r.Text(row, 31));
        e.inServiceSince = DayOf(r, row, 32);
        out.push_back(std::move(l));
    }
    return {};
}

// The entries in force from every desk together, the operators' among them. Which desk filed an
// entry is dropped here; InstrumentOverview needs it and so reads LedgerEntries itself.
CentralStatus CentralArchive::CurrentLedger(std::vector<ledger::LedgerEntry>& out) {
    out.clear();
    std::vector<LedgerRow> rows;
    // The empty instrument asks for all entries.
    CentralStatus status = LedgerEntries({}, rows);
    if (!status.Ok()) return status;
    std::vector<ledger::LedgerEntry> entries;
    entries.reserve(rows.size());
    for (LedgerRow& row : rows) entries.push_back(std::move(row.entry));
    out = ledger::CurrentEntries(entries);
    return {};
}

// Built anew from the whole ledger at each call. On failure `out` is left an empty index.
CentralStatus CentralArchive::Coverage(ledger::CoverageIndex& out) {
    out = {};
    std::vector<ledger::LedgerEntry> current;
    CentralStatus status = CurrentLedger(current);
    if (!status.Ok()) return status;
    for (const ledger::LedgerEntry& e : current) out.Add(e);
    return {};
}

// Joins two reads: the ledger entries, worked out here in memory, and the record counts, grouped
// by the server. There is one line for each instrument the server knows, with or without records
// or entries.
CentralStatus CentralArchive::InstrumentOverview(calendar::DateOrder order, std::int32_t today, int dueDays,
                                                 std::vector<InstrumentRow>& out,
                                                 const ledger::QualitySettings& quality) {
    out.clear();
    std::vector<LedgerRow> rows;
    // This read also checks the schema version, which is why the second statement below goes
    // straight to Exec.
    CentralStatus status = LedgerEntries({}, rows);
    if (!status.Ok()) return status;
    std::map<std::int64_t, std::u16string> stationOf;
    std::vector<ledger::LedgerEntry> entries;
    entries.reserve(rows.size());
    for (LedgerRow& row : rows) {
        // A LedgerEntry does not carry its station, so the name is kept by central id before the
        // entries are separated from their rows.
        stationOf[row.entry.id] = std::move(row.station);
        entries.push_back(std::move(row.entry));
    }
    // The entries in force, each instrument's apart (an operator's entry
    // names none), as a desk's own overview reads its file's.
    const std::vector<ledger::LedgerEntry> current = ledger::CurrentEntries(entries);
    std::map<std::u16string, std::vector<ledger::LedgerEntry>> ledgers;
    for (const ledger::LedgerEntry& e : current)
        if (!ledger::IsOperatorEntry(e)) ledgers[e.instrument].push_back(e);
    // Takes all entries in force, the operators' included, unlike `ledgers` above.
    const ledger::QualityIndex qa(current, quality);
    std::string text(sql::kOverview);
    const std::string_view column = order == calendar::DateOrder::MonthDay ? "date_key_md" : "date_key";
    // Replaces both places in kOverview, min and max. Each search starts from the front again and
    // ends because neither column name contains the mark.
    for (std::size_t at; (at = text.find("%DAY%")) != std::string::npos;) text.replace(at, 5, column);
    pq::Result r = m_impl->conn->Exec(text);
    if (!r.Ok()) return m_impl->FromResult(r, "reading the instruments' overview");
    out.reserve(static_cast<std::size_t>(r.Rows()));
    for (int row = 0; row < r.Rows(); ++row) {
        InstrumentRow line;
        ledger::InstrumentOverviewRow& o = line.overview;
        o.instrument = FromUtf8(r.Text(row, 0));
        o.records = r.Int(row, 1);
        // The lowest number is NULL for an instrument without records, which then keeps its number
        // range and missing count unset.
        if (!r.IsNull(row, 2)) {
            o.lowest = r.Int(row, 2);
            o.highest = r.Int(row, 3);
            // Numbers 5, 6, 6 and 9 span 9 - 5 + 1 = 5 places and hold 3 distinct numbers, so 2
            // are missing (7 and 8). Counting distinct numbers keeps the repeated 6 from hiding a
            // gap.
            o.missingCount = *o.highest - *o.lowest + 1 - r.Int(row, 4);
        }
        o.firstDay = DayOf(r, row, 5);
        o.lastDay = DayOf(r, row, 6);
        o.lastDownload = std::string(r.Text(row, 7));
        // An instrument without entries in force keeps the defaults for everything in this block.
        const auto ledger = ledgers.find(o.instrument);
        if (ledger != ledgers.end()) {
            o.calibration = ledger::CalibrationStatusOn(ledger->second, today, dueDays);
            o.custody = ledger::CustodyOn(ledger->second, today);
            // The station shown is the one that filed the entry the calibration status rests on,
            // not every station that holds the instrument's records. An entry id of 0 names no
            // entry and leaves the station empty.
            const auto station = stationOf.find(o.calibration.entryId);
            if (o.calibration.entryId && station != stationOf.end()) line.station = station->second;
            // Without a register entry for today these details stay as they were made.
            if (const auto reg = ledger::RegisterOn(ledger->second, o.instrument, today)) {
                o.model = reg->model;
                o.serial = reg->serial;
                o.firmware = reg->firmware;
                o.location = reg->location;
                o.inServiceSince = reg->inServiceSince;
            }
        }
        // Outside the block above, so an instrument without a ledger of its own gets its QA
        // outlook too.
        o.qa = ledger::OutlookOf(qa.InstrumentSpans(o.instrument), today);
        out.push_back(std::move(line));
    }
    return {};
}

}  // namespace quillet::central
