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
// the station that filed it. $1: an instrument's identifier, or '' for all.
constexpr std::string_view kLedgerEntries = R"sql(
SELECT e.id, i.identifier, e.kind, o.id, e.on_day, e.until_day, e.check_kind, e.certificate, e.party, e.result,
       e.reference, e.reference_expiry, e.notes, e.scan_sha, e.scan_name, e.entered_at, e.entered_by,
       e.local_id, s.name
FROM quillet.ledger_entry e
JOIN quillet.instrument i ON i.id = e.instrument_id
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

std::optional<std::int32_t> DayOf(const pq::Result& r, int row, int column) {
    if (r.IsNull(row, column)) return std::nullopt;
    return static_cast<std::int32_t>(r.Int(row, column));
}

}  // namespace

CentralStatus CentralArchive::LedgerEntries(std::u16string_view instrument, std::vector<LedgerRow>& out) {
    out.clear();
    pq::Result r;
    const CentralStatus status =
        m_impl->CheckedRead(sql::kLedgerEntries, {ToUtf8(instrument)}, "reading the instrument ledgers", r);
    if (!status.Ok()) return status;
    out.reserve(static_cast<std::size_t>(r.Rows()));
    for (int row = 0; row < r.Rows(); ++row) {
        LedgerRow l;
        ledger::LedgerEntry& e = l.entry;
        e.id = r.Int(row, 0);
        e.instrument = FromUtf8(r.Text(row, 1));
        e.kind = static_cast<ledger::LedgerKind>(r.Int(row, 2));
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
            if (crypto::DigestFromBytes(r.Bytes(row, 13), sha)) e.scanSha = sha;
        }
        e.scanName = FromUtf8(r.Text(row, 14));
        e.enteredAt = std::string(r.Text(row, 15));
        e.enteredBy = FromUtf8(r.Text(row, 16));
        l.localId = r.Int(row, 17);
        l.station = FromUtf8(r.Text(row, 18));
        out.push_back(std::move(l));
    }
    return {};
}

CentralStatus CentralArchive::Coverage(ledger::CoverageIndex& out) {
    out = {};
    std::vector<LedgerRow> rows;
    CentralStatus status = LedgerEntries({}, rows);
    if (!status.Ok()) return status;
    std::vector<ledger::LedgerEntry> entries;
    entries.reserve(rows.size());
    for (LedgerRow& row : rows) entries.push_back(std::move(row.entry));
    for (const ledger::LedgerEntry& e : ledger::CurrentEntries(entries)) out.Add(e);
    return {};
}

CentralStatus CentralArchive::InstrumentOverview(calendar::DateOrder order, std::int32_t today, int dueDays,
                                                 std::vector<InstrumentRow>& out) {
    out.clear();
    std::vector<LedgerRow> rows;
    CentralStatus status = LedgerEntries({}, rows);
    if (!status.Ok()) return status;
    std::map<std::int64_t, std::u16string> stationOf;
    std::map<std::u16string, std::vector<ledger::LedgerEntry>> ledgers;
    for (LedgerRow& row : rows) {
        stationOf[row.entry.id] = std::move(row.station);
        ledgers[row.entry.instrument].push_back(std::move(row.entry));
    }
    std::string text(sql::kOverview);
    const std::string_view column = order == calendar::DateOrder::MonthDay ? "date_key_md" : "date_key";
    for (std::size_t at; (at = text.find("%DAY%")) != std::string::npos;) text.replace(at, 5, column);
    pq::Result r = m_impl->conn->Exec(text);
    if (!r.Ok()) return m_impl->FromResult(r, "reading the instruments' overview");
    out.reserve(static_cast<std::size_t>(r.Rows()));
    for (int row = 0; row < r.Rows(); ++row) {
        InstrumentRow line;
        ledger::InstrumentOverviewRow& o = line.overview;
        o.instrument = FromUtf8(r.Text(row, 0));
        o.records = r.Int(row, 1);
        if (!r.IsNull(row, 2)) {
            o.lowest = r.Int(row, 2);
            o.highest = r.Int(row, 3);
            o.missingCount = *o.highest - *o.lowest + 1 - r.Int(row, 4);
        }
        o.firstDay = DayOf(r, row, 5);
        o.lastDay = DayOf(r, row, 6);
        o.lastDownload = std::string(r.Text(row, 7));
        const auto ledger = ledgers.find(o.instrument);
        if (ledger != ledgers.end()) {
            o.calibration = ledger::CalibrationStatusOn(ledger->second, today, dueDays);
            o.custody = ledger::CustodyOn(ledger->second, today);
            const auto station = stationOf.find(o.calibration.entryId);
            if (o.calibration.entryId && station != stationOf.end()) line.station = station->second;
        }
        out.push_back(std::move(line));
    }
    return {};
}

}  // namespace quillet::central
