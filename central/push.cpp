// Push: a station's local archive into the central archive, in batches.
#include "central/central.h"

#include "central/central_internal.h"
#include "central/central_sql.h"
#include "lang/profile.h"

#include <string>
#include <vector>

namespace quillet::central {
namespace {

void AppendField(std::string& out, std::string_view text) {
    pq::AppendCopyText(out, text);
    out.push_back('\t');
}

// One COPY text-format line per record, columns as in kCopyBatch.
void AppendRow(std::string& out, const archive::ArchivedRecord& r) {
    AppendField(out, std::to_string(r.id));
    AppendField(out, ToUtf8(r.instrument));
    AppendField(out, pq::ByteaText(r.frameSha.data(), r.frameSha.size()));
    AppendField(out, pq::ByteaText(r.frame.data(), r.frame.size()));
    AppendField(out, std::to_string(r.recordNumber));
    AppendField(out, ToUtf8(r.date));
    AppendField(out, ToUtf8(r.time));
    if (r.dateKey) AppendField(out, std::to_string(*r.dateKey));
    else out += "\\N\t";
    AppendField(out, std::to_string(r.mode));
    AppendField(out, ToUtf8(r.alcohol));
    AppendField(out, ToUtf8(r.license));
    AppendField(out, ToUtf8(r.officer));
    AppendField(out, r.archivedAt);
    AppendField(out, std::to_string(r.downloadId));
    pq::AppendCopyText(out, pq::ByteaText(r.chain.data(), r.chain.size()));
    out.push_back('\n');
}

CentralStatus FromLocal(const archive::ArchiveStatus& s) {
    return Fail(CentralError::LocalArchive, s.message);
}

// The station's row id, made when the station pushes for the first time.
CentralStatus StationId(CentralArchive::Impl& c, const std::u16string& station, std::string& id) {
    const std::string name = ToUtf8(station);
    if (name.empty()) return Fail(CentralError::BadTarget, "the station name is empty");
    pq::Result r = c.conn->Exec(sql::kStationId, {name});
    if (r.Ok() && r.Rows() == 0) {
        pq::Result add = c.conn->Exec(sql::kAddStation, {name});
        if (!add.Ok()) return c.FromResult(add, "registering station '" + name + "'");
        r = c.conn->Exec(sql::kStationId, {name});
    }
    if (!r.Ok()) return c.FromResult(r, "finding station '" + name + "'");
    if (r.Rows() == 0) return Fail(CentralError::Server, "station '" + name + "' could not be registered");
    id = std::string(r.Text(0, 0));
    return {};
}

// Where the push starts: after the server's mark for the station when the
// local archive holds the same chain value at that id, else from the start.
CentralStatus StartAfter(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                         std::int64_t& after, bool& rescanned) {
    after = 0;
    rescanned = false;
    pq::Result mark = c.conn->Exec(sql::kHighWater, {stationId});
    if (!mark.Ok()) return c.FromResult(mark, "reading what the server holds of this station");
    if (mark.Rows() == 0) return {};
    const std::int64_t localId = mark.Int(0, 0);
    const std::vector<std::uint8_t> chain = mark.Bytes(0, 1);
    std::optional<archive::ArchivedRecord> record;
    const archive::ArchiveStatus s = local.RecordById(localId, record);
    if (!s.Ok()) return FromLocal(s);
    if (record && chain.size() == record->chain.size() && std::equal(chain.begin(), chain.end(), record->chain.begin())) {
        after = localId;
    } else {
        // The server knows this station by another history (another file,
        // a restored copy): send everything; nothing is stored twice.
        rescanned = true;
    }
    return {};
}

}  // namespace

CentralStatus Waiting(archive::Archive& local, CentralArchive& central, const std::u16string& station,
                      std::int64_t& waiting) {
    CentralArchive::Impl& c = central.Internals();
    CentralStatus status = c.CheckCurrent();
    if (!status.Ok()) return status;
    // A station the server has never seen waits with everything.
    pq::Result r = c.conn->Exec(sql::kStationId, {ToUtf8(station)});
    if (!r.Ok()) return c.FromResult(r, "finding the station");
    std::int64_t after = 0;
    bool rescanned = false;
    if (r.Rows() > 0) {
        status = StartAfter(c, local, std::string(r.Text(0, 0)), after, rescanned);
        if (!status.Ok()) return status;
    }
    archive::RecordFilter filter;
    filter.afterId = after;
    const archive::ArchiveStatus s = local.Count(filter, waiting);
    return s.Ok() ? CentralStatus{} : FromLocal(s);
}

CentralStatus Push(archive::Archive& local, CentralArchive& central, const std::u16string& station,
                   const PushOptions& options, PushResult& result) {
    result = {};
    const archive::VerifyResult verified = local.Verify();
    if (!verified.status.Ok()) return FromLocal(verified.status);
    if (!verified.intact) {
        std::string where = verified.firstDamagedId
                                ? "record " + std::to_string(verified.firstDamagedPosition) + " (id " +
                                      std::to_string(*verified.firstDamagedId) + ")"
                                : std::string("a record");
        return Fail(CentralError::Damaged, "the local archive " + local.File().string() + " is damaged at " + where +
                                               ": " + verified.reason + "; nothing was pushed");
    }
    result.verified = verified.checked;

    CentralArchive::Impl& c = central.Internals();
    CentralStatus status = c.CheckCurrent();
    if (!status.Ok()) return status;
    std::string stationId;
    status = StationId(c, station, stationId);
    if (!status.Ok()) return status;
    std::int64_t after = 0;
    status = StartAfter(c, local, stationId, after, result.rescanned);
    if (!status.Ok()) return status;
    result.startAfter = after;

    std::int64_t total = 0;
    archive::RecordFilter rest;
    rest.afterId = after;
    archive::ArchiveStatus s = local.Count(rest, total);
    if (!s.Ok()) return FromLocal(s);

    pq::Connection& conn = *c.conn;
    pq::Result r = conn.Exec(sql::kTempBuffers);
    if (r.Ok()) r = conn.Exec(sql::kCreateBatchTable);
    if (!r.Ok()) return c.FromResult(r, "preparing the push");

    const std::size_t batchSize = options.batchSize ? options.batchSize : 5000;
    std::vector<archive::ArchivedRecord> batch;
    std::string copy;
    for (;;) {
        batch.clear();  // RecordsAfter adds to what the vector holds
        s = local.RecordsAfter(after, batchSize, batch);
        if (!s.Ok()) return FromLocal(s);
        if (batch.empty()) return {};
        copy.clear();
        copy.reserve(batch.size() * 900);
        for (const archive::ArchivedRecord& record : batch) AppendRow(copy, record);

        std::int64_t added = 0;
        r = conn.Exec(sql::kBegin);
        if (r.Ok()) r = conn.CopyIn(sql::kCopyBatch, copy);
        if (r.Ok()) r = conn.Exec(sql::kAnalyzeBatch);
        if (r.Ok()) r = conn.Exec(sql::kInsertInstruments);
        if (r.Ok()) {
            r = conn.Exec(sql::kInsertRecords, {stationId});
            if (r.Ok()) added = r.Int(0, 0);
        }
        if (r.Ok() && added < static_cast<std::int64_t>(batch.size()))
            r = conn.Exec(sql::kInsertProvenance, {stationId});
        if (r.Ok()) r = conn.Exec(sql::kCommit);
        if (!r.Ok()) {
            status = c.FromResult(r, "pushing records after local id " + std::to_string(after));
            conn.Exec(sql::kRollback);
            return status;
        }
        after = batch.back().id;
        result.sent += static_cast<std::int64_t>(batch.size());
        result.added += added;
        if (options.progress && !options.progress(result.sent, total)) return {};
    }
}

}  // namespace quillet::central
