// One desk's archive file as the central archive holds it, read as the
// login may read it (central.h, FileRecord...): what the portal makes a
// disclosure package from.
#include "central/central.h"

#include "central/central_impl.h"
#include "lang/text_codec.h"

namespace quillet::central {
namespace sql {

// The listing's columns with the file's own id, archived-at, download and
// chain value in place of the server's (ReadCentralRecord reads the first
// 18; then whether the row is unredacted, its download and chain). $1: the file.
constexpr std::string_view kFileRecords = R"sql(
SELECT p.local_id, r.frame, r.frame_sha, i.identifier, r.record_number, r.date, r.time, r.date_key, r.mode,
       r.alcohol, r.license, r.officer, p.archived_at, r.name, r.address, r.place, r.plate, r.department,
       r.unredacted, p.download_id, p.chain
FROM quillet.provenance p
JOIN quillet.readable_record r ON r.id = p.record_id
JOIN quillet.instrument i ON i.id = r.instrument_id
WHERE p.station_id = (SELECT f.station_id FROM quillet.provenance f
                      WHERE f.record_id = $1::bigint AND f.archive_id = $2::bytea LIMIT 1)
  AND p.archive_id = $2::bytea
)sql";
// Continues the WHERE that kFileRecords ends with, hence the leading AND. $1 and $2 are
// FileParams' two values, so a caller's own start at $3.
constexpr std::string_view kOneRecord = " AND p.local_id = $3::bigint";
// The instrument by its id: the view's index is reached through it alone.
constexpr std::string_view kInstrumentDays =
    " AND r.instrument_id = (SELECT id FROM quillet.instrument WHERE identifier = $3)"
    " AND r.%DAY% BETWEEN $4::integer AND $5::integer ORDER BY p.local_id";

// One page of the file's links, walked by key: a caller passes the last local_id it got as $3 to
// get the next page, which the ORDER BY makes gapless. This reads provenance alone, without the
// join to readable_record that kFileRecords makes. When no row matches $1 and $2 the station is
// NULL and the result is empty, not an error.
constexpr std::string_view kFileChain = R"sql(
SELECT local_id, chain FROM quillet.provenance
WHERE station_id = (SELECT f.station_id FROM quillet.provenance f
                    WHERE f.record_id = $1::bigint AND f.archive_id = $2::bytea LIMIT 1)
  AND archive_id = $2::bytea AND local_id > $3::bigint ORDER BY local_id LIMIT $4::integer
)sql";

// Counts provenance rows per archive id. Equal counts go to the lowest archive id, so the same
// data gives the same file. The lowest record id comes along because a DeskFile needs one record
// that the file holds.
constexpr std::string_view kBusiestFile = R"sql(
SELECT p.archive_id, count(*), min(p.record_id) FROM quillet.readable_record r
JOIN quillet.provenance p ON p.record_id = r.id
WHERE r.instrument_id = (SELECT id FROM quillet.instrument WHERE identifier = $1)
  AND r.%DAY% BETWEEN $2::integer AND $3::integer AND p.archive_id IS NOT NULL
GROUP BY p.archive_id ORDER BY count(*) DESC, p.archive_id LIMIT 1
)sql";

constexpr std::string_view kLedgerScan = "SELECT bytes FROM quillet.ledger_scan WHERE sha = $1::bytea";


}  // namespace sql

namespace {

// Reads one row of kFileRecords; the column numbers here and the order of that SELECT must change
// together.
void ReadFileRecord(const pq::Result& r, int row, CentralArchive::ReadableRecord& out) {
    // This goes first: ReadCentralRecord sets the download to 0 and the chain to zeros, and the
    // lines below put the file's own values over them. The id it reads from column 0 is the file's
    // local id here, not the server's.
    ReadCentralRecord(r, row, out.record);
    out.record.archivedAt = std::string(r.Text(row, 12));
    // PostgreSQL sends a boolean as the text t or f.
    out.unredacted = r.Text(row, 18) == "t";
    out.record.downloadId = r.Int(row, 19);
    crypto::DigestFromBytes(r.Bytes(row, 20), out.record.chain);
}

// A file's parameters: a record it holds (which names its station: the
// index of provenance leads with the station) and its archive id.
std::vector<pq::Param> FileParams(const CentralArchive::DeskFile& file) {
    // The order is that of $1 and $2 in the statements above; callers append theirs behind these.
    return {std::to_string(file.someRecord), ArchiveIdParam(file.archiveId)};
}

}  // namespace

// Success with `out` empty means that no row matched: the file holds no such local id, or the
// record is not among those the login may read.
CentralStatus CentralArchive::FileRecord(const DeskFile& file, std::int64_t localId,
                                         std::optional<ReadableRecord>& out) {
    out.reset();
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    std::vector<pq::Param> params = FileParams(file);
    params.emplace_back(std::to_string(localId));
    pq::Result r = m_impl->conn->Exec(std::string(sql::kFileRecords) + std::string(sql::kOneRecord), params);
    if (!r.Ok()) return m_impl->FromResult(r, "reading a record of a desk's file");
    if (r.Rows() > 0) {
        out.emplace();
        ReadFileRecord(r, 0, *out);
    }
    return {};
}

// Both days are inclusive. A record without a date key in the order asked for is left out, since
// NULL is never BETWEEN two days.
CentralStatus CentralArchive::FileRecords(const DeskFile& file, std::u16string_view instrument,
                                          std::int32_t fromDay, std::int32_t toDay, calendar::DateOrder order,
                                          std::vector<ReadableRecord>& out) {
    out.clear();
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    std::vector<pq::Param> params = FileParams(file);
    // These become $3, $4 and $5 of kInstrumentDays, in this order.
    for (std::string value : {ToUtf8(instrument), std::to_string(fromDay), std::to_string(toDay)})
        params.emplace_back(std::move(value));
    // `order` picks only the column that the days are compared with. The SELECT names date_key
    // itself, so each record's dateKey is the day/month one even when the range is read as
    // month/day.
    pq::Result r = m_impl->conn->Exec(std::string(sql::kFileRecords) + WithDayKey(sql::kInstrumentDays, order), params);
    if (!r.Ok()) return m_impl->FromResult(r, "reading the records of a desk's file");
    out.resize(static_cast<std::size_t>(r.Rows()));
    for (int row = 0; row < r.Rows(); ++row) ReadFileRecord(r, row, out[static_cast<std::size_t>(row)]);
    return {};
}

// Links after `afterLocalId`, lowest local id first; fewer than `limit` of them means the end of
// the file was reached. The limit goes to the server as an integer, so a value above 2147483647
// fails there and comes back as an error status.
CentralStatus CentralArchive::FileChain(const DeskFile& file, std::int64_t afterLocalId, std::size_t limit,
                                        std::vector<std::pair<std::int64_t, crypto::Sha256Digest>>& out) {
    out.clear();
    std::vector<pq::Param> params = FileParams(file);
    params.emplace_back(std::to_string(afterLocalId));
    params.emplace_back(std::to_string(limit));
    pq::Result r = m_impl->conn->Exec(sql::kFileChain, params);
    if (!r.Ok()) return m_impl->FromResult(r, "reading the chain of a desk's file");
    for (int row = 0; row < r.Rows(); ++row) {
        crypto::Sha256Digest chain{};
        crypto::DigestFromBytes(r.Bytes(row, 1), chain);
        out.emplace_back(r.Int(row, 0), chain);
    }
    return {};
}

// Success with `file` empty and `records` 0 means that no readable test of the instrument on those
// days came from a file with an archive id.
CentralStatus CentralArchive::BusiestFile(std::u16string_view instrument, std::int32_t fromDay, std::int32_t toDay,
                                          calendar::DateOrder order, std::optional<DeskFile>& file,
                                          std::int64_t& records) {
    file.reset();
    records = 0;
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    // The instrument and the days are $1 to $3 here, as no file is known yet to take the first
    // places.
    pq::Result r = m_impl->conn->Exec(WithDayKey(sql::kBusiestFile, order),
                                      {ToUtf8(instrument), std::to_string(fromDay), std::to_string(toDay)});
    if (!r.Ok()) return m_impl->FromResult(r, "finding the desk's file of some tests");
    if (r.Rows() == 0) return {};
    const std::vector<std::uint8_t> id = r.Bytes(0, 0);
    // The copy below writes into an array of fixed size, so an id of any other length is treated
    // as no file found.
    if (id.size() != archive::ArchiveId{}.size()) return {};
    file.emplace();
    std::copy(id.begin(), id.end(), file->archiveId.begin());
    records = r.Int(0, 1);
    // Any record of the file would do, since FileParams passes it on only to look up the station.
    file->someRecord = r.Int(0, 2);
    return {};
}

// The scan is found by its digest alone, whichever entry names it. Success with `out` empty means
// that the server returned no bytes for it.
CentralStatus CentralArchive::LedgerScan(const crypto::Sha256Digest& sha, std::vector<std::uint8_t>& out) {
    out.clear();
    pq::Result r = m_impl->conn->Exec(sql::kLedgerScan, {pq::ByteaText(sha.data(), sha.size())});
    if (!r.Ok()) return m_impl->FromResult(r, "reading a certificate's scan");
    if (r.Rows() > 0) out = r.Bytes(0, 0);
    return {};
}

}  // namespace quillet::central
