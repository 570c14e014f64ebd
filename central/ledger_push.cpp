// The instrument ledger's part of a push (push.h, step 5): the entries of
// the desk's file the server does not hold yet, with the scans they name.
#include "central/push_steps.h"

#include "archive/archive.h"
#include "archive/chain.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <set>

namespace quillet::central {
namespace sql {

// The newest entry the server holds of a station's file ($1 station, $2
// archive id), to be compared with the file's at that id.
constexpr std::string_view kLedgerMark =
    "SELECT local_id, chain FROM quillet.ledger_entry WHERE station_id = $1 AND archive_id = $2 "
    "ORDER BY local_id DESC LIMIT 1";
constexpr std::string_view kScanHeld = "SELECT count(*) FROM quillet.ledger_scan WHERE sha = $1";
constexpr std::string_view kAddScan =
    "INSERT INTO quillet.ledger_scan (sha, bytes) VALUES ($1, $2) ON CONFLICT (sha) DO NOTHING";
// Entries whose instrument the server does not know (the batch is then
// refused); an operator's entry names none.
constexpr std::string_view kLedgerWithoutInstrument =
    "SELECT count(*) FROM push_ledger b WHERE b.kind <> 4 "
    "AND NOT EXISTS (SELECT 1 FROM quillet.instrument i WHERE i.identifier = b.identifier)";
// $1 the station's id, $2 the file's archive id; in local id order, each row
// checked by ledger_entry_check against the one before (schema_steps/6.sql). Returns how many were stored.
constexpr std::string_view kInsertLedger = R"sql(
WITH added AS (
    INSERT INTO quillet.ledger_entry (station_id, archive_id, instrument_id, {columns})
    SELECT $1, $2, i.id, {staged}
    FROM push_ledger b LEFT JOIN quillet.instrument i ON i.identifier = b.identifier AND b.kind <> 4
    ORDER BY b.local_id
    RETURNING 1
)
SELECT count(*) FROM added
)sql";

}  // namespace sql

namespace {

// An entry as a desk sends it, in the order AppendEntryCopyLine writes it:
// the columns of quillet.ledger_entry (steps 6 and 8) but the instrument,
// which the insert finds by its identifier (an operator's entry has none).
constexpr StagedColumn kLedgerColumns[] = {
    {"local_id", "bigint NOT NULL"},         {"identifier", "text NOT NULL", false},
    {"kind", "smallint NOT NULL"},           {"supersedes", "bigint"},
    {"on_day", "integer NOT NULL"},          {"until_day", "integer"},
    {"check_kind", "smallint NOT NULL"},     {"certificate", "text NOT NULL"},
    {"party", "text NOT NULL"},              {"result", "text NOT NULL"},
    {"reference", "text NOT NULL"},          {"reference_expiry", "integer"},
    {"notes", "text NOT NULL"},              {"scan_sha", "bytea"},
    {"scan_name", "text NOT NULL"},          {"entered_at", "text NOT NULL"},
    {"entered_by", "text NOT NULL"},         {"chain", "bytea NOT NULL"},
    {"layout", "smallint NOT NULL"},         {"standard_kind", "smallint NOT NULL"},
    {"target", "text NOT NULL"},             {"unit", "text NOT NULL"},
    {"tolerance", "text NOT NULL"},          {"uses_allowed", "bigint"},
    {"found", "text NOT NULL"},              {"officer", "text NOT NULL"},
    {"operator_event", "smallint NOT NULL"}, {"model", "text NOT NULL"},
    {"serial", "text NOT NULL"},             {"firmware", "text NOT NULL"},
    {"location", "text NOT NULL"},           {"in_service_since", "integer"},
};
constexpr StagingTable kLedgerBatch{"push_ledger", kLedgerColumns};

void Field(std::string& out, std::string_view text) { pq::AppendCopyField(out, text); }
template <typename T>
void MaybeField(std::string& out, const std::optional<T>& v) {
    if (v) Field(out, std::to_string(*v));
    else out += "\\N\t";
}

// One COPY line per entry, columns as in kLedgerColumns.
void AppendEntryCopyLine(std::string& out, const ledger::LedgerEntry& e, const crypto::Sha256Digest& chain) {
    Field(out, std::to_string(e.id));
    Field(out, ToUtf8(e.instrument));
    Field(out, std::to_string(static_cast<int>(e.kind)));
    MaybeField(out, e.supersedes);
    Field(out, std::to_string(e.date));
    MaybeField(out, e.until);
    Field(out, std::to_string(static_cast<int>(e.check)));
    Field(out, ToUtf8(e.certificate));
    Field(out, ToUtf8(e.party));
    Field(out, ToUtf8(e.result));
    Field(out, ToUtf8(e.reference));
    MaybeField(out, e.referenceExpiry);
    Field(out, ToUtf8(e.notes));
    if (e.scanSha) Field(out, pq::ByteaText(e.scanSha->data(), e.scanSha->size()));
    else out += "\\N\t";
    Field(out, ToUtf8(e.scanName));
    Field(out, e.enteredAt);
    Field(out, ToUtf8(e.enteredBy));
    Field(out, pq::ByteaText(chain.data(), chain.size()));
    Field(out, std::to_string(e.layout));
    Field(out, std::to_string(static_cast<int>(e.standardKind)));
    Field(out, e.target);
    Field(out, ToUtf8(e.unit));
    Field(out, e.tolerance);
    MaybeField(out, e.usesAllowed);
    Field(out, e.found);
    Field(out, ToUtf8(e.officer));
    Field(out, std::to_string(static_cast<int>(e.operatorEvent)));
    Field(out, ToUtf8(e.model));
    Field(out, ToUtf8(e.serial));
    Field(out, ToUtf8(e.firmware));
    Field(out, ToUtf8(e.location));
    if (e.inServiceSince) pq::AppendCopyText(out, std::to_string(*e.inServiceSince));
    else out += "\\N";
    out.push_back('\n');
}

// The file's entries in id order with their chain values (computed as the
// file's verify does; a push verifies the file first, so they are the
// stored ones).
struct ChainedEntries {
    std::vector<ledger::LedgerEntry> entries;
    std::vector<crypto::Sha256Digest> chains;
};

CentralStatus ReadChained(archive::Archive& local, ChainedEntries& out) {
    const archive::ArchiveStatus s = local.LedgerEntries({}, out.entries);
    if (!s.Ok()) return FromLocal(s);
    crypto::Sha256Digest previous{};
    out.chains.clear();
    for (const ledger::LedgerEntry& e : out.entries)
        out.chains.push_back(previous = archive::LedgerChainValue(previous, e));
    return {};
}

// Where the file's ledger goes on from: after the server's newest entry of
// this station and file, which the file must hold with the same chain value.
CentralStatus LedgerMark(CentralArchive::Impl& c, const ChainedEntries& file, const std::string& stationId,
                         const std::string& archiveId, std::size_t& from) {
    from = 0;
    pq::Result mark;
    MarkFrom kept = MarkFrom::None;
    const CentralStatus status =
        ReadMark(c, {sql::kLedgerMark, {}, "this archive's ledger", {}}, stationId, archiveId, mark, kept);
    if (!status.Ok() || kept == MarkFrom::None) return status;
    const std::int64_t id = mark.Int(0, 0);
    const std::vector<std::uint8_t> chain = mark.Bytes(0, 1);
    const auto at = std::find_if(file.entries.begin(), file.entries.end(),
                                 [id](const ledger::LedgerEntry& e) { return e.id == id; });
    if (at == file.entries.end())
        return Fail(CentralError::Damaged, "the server holds ledger entries of this archive up to #" +
                                               std::to_string(id) + ", which this file lacks: this file has lost "
                                               "ledger entries");
    from = static_cast<std::size_t>(at - file.entries.begin());
    const crypto::Sha256Digest& held = file.chains[from];
    if (!std::equal(chain.begin(), chain.end(), held.begin(), held.end()))
        return Fail(CentralError::Damaged, "the server's ledger entry #" + std::to_string(id) +
                                               " of this archive is not the one this file holds at #" +
                                               std::to_string(id) + ": this file's ledger was changed");
    ++from;
    return {};
}

// Sends the scans the entries name that the server lacks (in the caller's
// transaction); `sent` counts them.
CentralStatus PushScans(CentralArchive::Impl& c, archive::Archive& local,
                        std::span<const ledger::LedgerEntry> entries, std::int64_t& sent) {
    std::set<crypto::Sha256Digest> done;
    for (const ledger::LedgerEntry& e : entries) {
        if (!e.scanSha || !done.insert(*e.scanSha).second) continue;
        const std::string sha = pq::ByteaText(e.scanSha->data(), e.scanSha->size());
        pq::Result r = c.conn->Exec(sql::kScanHeld, {sha});
        if (!r.Ok()) return c.FromResult(r, "asking for a certificate's scan");
        if (r.Int(0, 0) != 0) continue;
        std::vector<std::uint8_t> bytes;
        const archive::ArchiveStatus s = local.LedgerScan(*e.scanSha, bytes);
        if (!s.Ok()) return FromLocal(s);
        r = c.conn->Exec(sql::kAddScan, {sha, pq::ByteaText(bytes.data(), bytes.size())});
        if (!r.Ok()) return c.FromResult(r, "pushing the scan of ledger entry " + std::to_string(e.id));
        ++sent;
    }
    return {};
}

// The file's chained entries, and the first of them the server does not
// hold yet.
CentralStatus EntriesToSend(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                            const std::string& archiveId, ChainedEntries& file, std::size_t& from) {
    from = 0;
    CentralStatus status = ReadChained(local, file);
    if (!status.Ok()) return status;
    return LedgerMark(c, file, stationId, archiveId, from);
}

}  // namespace

// Finds the starting point just as PushLedger does but sends nothing: with 20 entries and from at
// 12, waiting is 8. A ledger that disagrees with the server gives an error and leaves waiting at
// 0.
CentralStatus LedgerWaiting(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                            const std::string& archiveId, std::int64_t& waiting) {
    waiting = 0;
    ChainedEntries file;
    std::size_t from = 0;
    const CentralStatus status = EntriesToSend(c, local, stationId, archiveId, file, from);
    if (!status.Ok()) return status;
    waiting = static_cast<std::int64_t>(file.entries.size() - from);
    return {};
}

CentralStatus PushLedger(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                         const std::string& archiveId, std::size_t batchSize, PushResult& result) {
    ChainedEntries file;
    std::size_t from = 0;
    CentralStatus status = EntriesToSend(c, local, stationId, archiveId, file, from);
    if (!status.Ok()) return status;
    if (from == file.entries.size()) return {};
    pq::Connection& conn = *c.conn;
    pq::Result r = conn.Exec(kLedgerBatch.Create());
    if (!r.Ok()) return c.FromResult(r, "preparing the push of the ledger");
    const std::string copyLedger = kLedgerBatch.Copy(false);
    const std::string insertLedger = kLedgerBatch.WithColumns(sql::kInsertLedger);
    std::string copy;
    while (from < file.entries.size()) {
        const std::size_t end = std::min(file.entries.size(), from + std::max<std::size_t>(batchSize, 1));
        const std::span<const ledger::LedgerEntry> batch(file.entries.data() + from, end - from);
        copy.clear();
        for (std::size_t i = from; i < end; ++i) AppendEntryCopyLine(copy, file.entries[i], file.chains[i]);
        const std::string after = from ? std::to_string(file.entries[from - 1].id) : std::string("0");
        std::int64_t scans = 0, added = 0;
        r = conn.Exec(sql::kBegin);
        if (!r.Ok()) return c.FromResult(r, "pushing the ledger after local entry " + after);
        status = PushScans(c, local, batch, scans);
        if (!status.Ok()) {
            conn.Exec(sql::kRollback);
            return status;
        }
        r = conn.CopyIn(copyLedger, copy);
        if (r.Ok()) r = conn.Exec(sql::kLedgerWithoutInstrument);
        if (r.Ok() && r.Int(0, 0) != 0) {
            conn.Exec(sql::kRollback);
            return Fail(CentralError::Server, "the central archive " + c.describe + " lacks the instrument of " +
                                                  std::to_string(r.Int(0, 0)) + " ledger entries after local entry " +
                                                  after + "; nothing of them was stored");
        }
        if (r.Ok()) {
            r = conn.Exec(insertLedger, {stationId, archiveId});
            if (r.Ok()) added = r.Int(0, 0);
        }
        if (r.Ok()) r = conn.Exec(sql::kCommit);
        if (!r.Ok()) {
            status = c.FromResult(r, "pushing the ledger after local entry " + after);
            conn.Exec(sql::kRollback);
            return status;
        }
        result.ledgerSent += static_cast<std::int64_t>(batch.size());
        result.ledgerAdded += added;
        result.scansSent += scans;
        from = end;
    }
    return {};
}

}  // namespace quillet::central
