// Push: a station's local archive into the central archive, in batches
// (see push.h).
#include "central/push.h"

#include "archive/archive.h"
#include "central/central_impl.h"
#include "lang/text_codec.h"

#include <future>
#include <string>
#include <vector>

namespace quillet::central {
namespace sql {

// The station's row; made on its first push.
constexpr std::string_view kAddStation =
    "INSERT INTO quillet.station (name) VALUES ($1) ON CONFLICT (name) DO NOTHING";

// What the server holds of a station: its highest local id and that
// record's chain value (checked against the local archive before it is
// believed).
constexpr std::string_view kHighWater =
    "SELECT local_id, chain FROM quillet.provenance WHERE station_id = $1 "
    "ORDER BY local_id DESC LIMIT 1";

// Room for a whole batch in the session's temporary-table buffers, so the
// batch table never spills to disk (set before the table is first used).
constexpr std::string_view kTempBuffers = "SET temp_buffers = '64MB'";
// One batch goes through a temporary table filled by COPY, then into the
// tables in one statement each.
constexpr std::string_view kCreateBatchTable = R"sql(
CREATE TEMPORARY TABLE IF NOT EXISTS push_batch (
    local_id       bigint NOT NULL,
    identifier     text NOT NULL,
    frame_sha      bytea NOT NULL,
    frame          bytea NOT NULL,
    record_number  bigint NOT NULL,
    date           text NOT NULL,
    time           text NOT NULL,
    date_key       integer,
    mode           smallint NOT NULL,
    alcohol        text NOT NULL,
    license        text NOT NULL,
    officer        text NOT NULL,
    archived_at    text NOT NULL,
    download_id    bigint NOT NULL,
    chain          bytea NOT NULL
) ON COMMIT DELETE ROWS
)sql";
// In COPY's binary format: no hex for the frames, nothing to unescape.
constexpr std::string_view kCopyBatch =
    "COPY push_batch (local_id, identifier, frame_sha, frame, record_number, date, time, date_key, mode,"
    " alcohol, license, officer, archived_at, download_id, chain) FROM STDIN (FORMAT binary)";
// The batch's statistics, so the planner joins it to the record table by
// index rather than by reading the whole table (kInsertProvenance; the
// first insert does not need them, and a push of new records never runs it).
constexpr std::string_view kAnalyzeBatch = "ANALYZE push_batch";
constexpr std::string_view kInsertInstruments = R"sql(
INSERT INTO quillet.instrument (identifier)
SELECT DISTINCT b.identifier FROM push_batch b
WHERE NOT EXISTS (SELECT 1 FROM quillet.instrument i WHERE i.identifier = b.identifier)
ON CONFLICT (identifier) DO NOTHING
)sql";
// The batch's new records and, for exactly those, this station's provenance,
// in one statement; it returns how many records were new. Records another
// station already sent (or sends at this moment) are skipped here (ON
// CONFLICT waits for the other transaction and then does nothing; an
// identity value may be used up, which leaves a harmless gap in the ids) and
// get their provenance from kInsertProvenance, which runs whenever fewer
// records were new than the batch held. $1: the station's id.
constexpr std::string_view kInsertRecords = R"sql(
WITH added AS (
    INSERT INTO quillet.record (instrument_id, frame_sha, frame, record_number, date, time, date_key, mode,
                                alcohol, license, officer, archived_at)
    SELECT i.id, b.frame_sha, b.frame, b.record_number, b.date, b.time, b.date_key, b.mode,
           b.alcohol, b.license, b.officer, b.archived_at
    FROM push_batch b JOIN quillet.instrument i ON i.identifier = b.identifier
    ORDER BY b.local_id
    ON CONFLICT ON CONSTRAINT record_once DO NOTHING
    RETURNING id, instrument_id, frame_sha
), traced AS (
    INSERT INTO quillet.provenance (record_id, station_id, local_id, archived_at, download_id, chain)
    SELECT a.id, $1, b.local_id, b.archived_at, b.download_id, b.chain
    FROM added a
    JOIN quillet.instrument i ON i.id = a.instrument_id
    JOIN push_batch b ON b.identifier = i.identifier AND b.frame_sha = a.frame_sha
    ON CONFLICT (record_id, station_id) DO NOTHING
    RETURNING 1
)
SELECT (SELECT count(*) FROM added), (SELECT count(*) FROM traced)
)sql";
// This station's provenance of every record of the batch (those it holds
// already are left as they are). $1: the station's id.
constexpr std::string_view kInsertProvenance = R"sql(
INSERT INTO quillet.provenance (record_id, station_id, local_id, archived_at, download_id, chain)
SELECT r.id, $1, b.local_id, b.archived_at, b.download_id, b.chain
FROM push_batch b
JOIN quillet.instrument i ON i.identifier = b.identifier
JOIN quillet.record r ON r.instrument_id = i.id AND r.frame_sha = b.frame_sha
ON CONFLICT (record_id, station_id) DO NOTHING
)sql";

// Subject details go the same way, after the records (each change names its
// record by instrument and frame SHA-256, so that record is there already).
// The station's mark: the highest local change id the server holds.
constexpr std::string_view kDetailsHighWater =
    "SELECT coalesce(max(local_id), 0) FROM quillet.details_change WHERE station_id = $1";
constexpr std::string_view kCreateDetailsBatchTable = R"sql(
CREATE TEMPORARY TABLE IF NOT EXISTS push_details (
    local_id    bigint NOT NULL,
    identifier  text NOT NULL,
    frame_sha   bytea NOT NULL,
    changed_at  text NOT NULL,
    changed_by  text NOT NULL,
    field       smallint NOT NULL,
    old_value   text NOT NULL,
    new_value   text NOT NULL
) ON COMMIT DELETE ROWS
)sql";
constexpr std::string_view kCopyDetails =
    "COPY push_details (local_id, identifier, frame_sha, changed_at, changed_by, field, old_value, new_value)"
    " FROM STDIN";
// Changes whose record the server does not hold (the batch is then refused).
constexpr std::string_view kDetailsWithoutRecord = R"sql(
SELECT count(*) FROM push_details b
WHERE NOT EXISTS (SELECT 1 FROM quillet.instrument i JOIN quillet.record r ON r.instrument_id = i.id
                  WHERE i.identifier = b.identifier AND r.frame_sha = b.frame_sha)
)sql";
// $1: the station's id. Returns a row per change that was new.
constexpr std::string_view kInsertDetails = R"sql(
WITH added AS (
    INSERT INTO quillet.details_change (record_id, station_id, local_id, changed_at, changed_by, field,
                                        old_value, new_value)
    SELECT r.id, $1, b.local_id, b.changed_at, b.changed_by, b.field, b.old_value, b.new_value
    FROM push_details b
    JOIN quillet.instrument i ON i.identifier = b.identifier
    JOIN quillet.record r ON r.instrument_id = i.id AND r.frame_sha = b.frame_sha
    ORDER BY b.local_id
    ON CONFLICT ON CONSTRAINT details_change_once DO NOTHING
    RETURNING 1
)
SELECT count(*) FROM added
)sql";

}  // namespace sql

namespace {

void AppendCopyTextField(std::string& out, std::string_view text) {
    pq::AppendCopyText(out, text);
    out.push_back('\t');
}

// One row of COPY's binary format per record, columns as in kCopyBatch.
constexpr std::int16_t kBatchColumns = 15;
void AppendRecordCopyRow(pq::BinaryCopy& out, const archive::ArchivedRecord& r) {
    out.Row(kBatchColumns);
    out.Int64(r.id);
    out.Text(ToUtf8(r.instrument));
    out.Bytes(r.frameSha.data(), r.frameSha.size());
    out.Bytes(r.frame.data(), r.frame.size());
    out.Int64(r.recordNumber);
    out.Text(ToUtf8(r.date));
    out.Text(ToUtf8(r.time));
    if (r.dateKey) out.Int32(*r.dateKey);
    else out.Null();
    out.Int16(r.mode);
    out.Text(ToUtf8(r.alcohol));
    out.Text(ToUtf8(r.license));
    out.Text(ToUtf8(r.officer));
    out.Text(r.archivedAt);
    out.Int64(r.downloadId);
    out.Bytes(r.chain.data(), r.chain.size());
}

// One batch of local records, read and encoded for COPY.
struct EncodedBatch {
    archive::ArchiveStatus status;
    std::int64_t count = 0;   // 0: nothing after `after`
    std::int64_t lastId = 0;  // the last local id in it
    std::string copy;
};

EncodedBatch ReadBatch(archive::Archive& local, std::int64_t after, std::size_t size) {
    EncodedBatch out;
    std::vector<archive::ArchivedRecord> records;
    out.status = local.RecordsAfter(after, size, records);
    if (!out.status.Ok() || records.empty()) return out;
    pq::BinaryCopy copy;
    copy.Reserve(records.size() * 480 + 64);
    for (const archive::ArchivedRecord& r : records) AppendRecordCopyRow(copy, r);
    copy.Finish();
    out.count = static_cast<std::int64_t>(records.size());
    out.lastId = records.back().id;
    out.copy = copy.Take();
    return out;
}

CentralStatus FromLocal(const archive::ArchiveStatus& s) {
    return Fail(CentralError::LocalArchive, s.message);
}

}  // namespace

// The station's row id, made when the station pushes (or edits) for the first time.
CentralStatus CentralArchive::Impl::StationId(const std::u16string& station, std::string& id) {
    CentralArchive::Impl& c = *this;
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

namespace {

// One COPY line per change, columns as in kCopyDetails.
void AppendChangeCopyLine(std::string& out, const archive::NamedDetailsChange& c) {
    AppendCopyTextField(out, std::to_string(c.id));
    AppendCopyTextField(out, ToUtf8(c.instrument));
    AppendCopyTextField(out, pq::ByteaText(c.frameSha.data(), c.frameSha.size()));
    AppendCopyTextField(out, c.change.changedAt);
    AppendCopyTextField(out, ToUtf8(c.change.changedBy));
    AppendCopyTextField(out, std::to_string(static_cast<int>(c.change.field)));
    AppendCopyTextField(out, ToUtf8(c.change.oldValue));
    pq::AppendCopyText(out, ToUtf8(c.change.newValue));
    out.push_back('\n');
}

// Where the details push starts: after the server's mark of this station's
// changes, or from the first change when the record mark was not believed.
CentralStatus DetailsStartAfter(CentralArchive::Impl& c, const std::string& stationId, bool rescanned,
                                std::int64_t& after) {
    after = 0;
    if (rescanned) return {};
    pq::Result mark = c.conn->Exec(sql::kDetailsHighWater, {stationId});
    if (!mark.Ok()) return c.FromResult(mark, "reading what the server holds of this station's details");
    after = mark.Int(0, 0);
    return {};
}

// Sends the station's changes of details after its mark, in batches.
CentralStatus PushDetails(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                          bool rescanned, std::size_t batchSize, PushResult& result) {
    std::int64_t after = 0;
    CentralStatus status = DetailsStartAfter(c, stationId, rescanned, after);
    if (!status.Ok()) return status;
    pq::Connection& conn = *c.conn;
    pq::Result r = conn.Exec(sql::kCreateDetailsBatchTable);
    if (!r.Ok()) return c.FromResult(r, "preparing the push of details");
    std::vector<archive::NamedDetailsChange> batch;
    std::string copy;
    for (;;) {
        const archive::ArchiveStatus s = local.DetailsChangesAfter(after, batchSize, batch);
        if (!s.Ok()) return FromLocal(s);
        if (batch.empty()) return {};
        copy.clear();
        for (const archive::NamedDetailsChange& change : batch) AppendChangeCopyLine(copy, change);
        std::int64_t added = 0;
        r = conn.Exec(sql::kBegin);
        if (r.Ok()) r = conn.CopyIn(sql::kCopyDetails, copy);
        if (r.Ok()) r = conn.Exec(sql::kDetailsWithoutRecord);
        if (r.Ok() && r.Int(0, 0) != 0) {
            conn.Exec(sql::kRollback);
            return Fail(CentralError::Server, "the central archive " + c.describe + " lacks the record of " +
                                                  std::to_string(r.Int(0, 0)) +
                                                  " changes of details after local change " + std::to_string(after) +
                                                  "; nothing of them was stored");
        }
        if (r.Ok()) {
            r = conn.Exec(sql::kInsertDetails, {stationId});
            if (r.Ok()) added = r.Int(0, 0);
        }
        if (r.Ok()) r = conn.Exec(sql::kCommit);
        if (!r.Ok()) {
            status = c.FromResult(r, "pushing details after local change " + std::to_string(after));
            conn.Exec(sql::kRollback);
            return status;
        }
        after = batch.back().id;
        result.detailsSent += static_cast<std::int64_t>(batch.size());
        result.detailsAdded += added;
    }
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
    archive::ArchiveStatus s = local.Count(filter, waiting);
    if (!s.Ok()) return FromLocal(s);
    std::int64_t detailsAfter = 0;
    if (r.Rows() > 0) {
        status = DetailsStartAfter(c, std::string(r.Text(0, 0)), rescanned, detailsAfter);
        if (!status.Ok()) return status;
    }
    std::vector<archive::NamedDetailsChange> changes;
    s = local.DetailsChangesAfter(detailsAfter, 0, changes);
    if (!s.Ok()) return FromLocal(s);
    waiting += static_cast<std::int64_t>(changes.size());
    return {};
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
    status = c.StationId(station, stationId);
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

    const std::size_t batchSize = options.batchSize ? options.batchSize : PushOptions{}.batchSize;
    // The next batch is read from the local archive and encoded on a thread
    // of its own while the server takes the current one. Only that thread
    // uses `local` until its result is taken (and a future of std::async
    // waits for its thread when it goes, on every way out of this loop).
    auto readAfter = [&local, batchSize](std::int64_t from) {
        return std::async(std::launch::async, ReadBatch, std::ref(local), from, batchSize);
    };
    std::future<EncodedBatch> next = readAfter(after);
    for (;;) {
        EncodedBatch batch = next.get();
        if (!batch.status.Ok()) return FromLocal(batch.status);
        if (batch.count == 0) break;
        next = readAfter(batch.lastId);

        std::int64_t added = 0;
        r = conn.Exec(sql::kBegin);
        if (r.Ok()) r = conn.CopyIn(sql::kCopyBatch, batch.copy);
        if (r.Ok()) r = conn.Exec(sql::kInsertInstruments);
        if (r.Ok()) {
            r = conn.Exec(sql::kInsertRecords, {stationId});
            if (r.Ok()) added = r.Int(0, 0);
        }
        // Records the server held already (another desk's, or this desk's
        // pushed again) get this desk's provenance here.
        if (r.Ok() && added < batch.count) {
            r = conn.Exec(sql::kAnalyzeBatch);
            if (r.Ok()) r = conn.Exec(sql::kInsertProvenance, {stationId});
        }
        if (r.Ok()) r = conn.Exec(sql::kCommit);
        if (!r.Ok()) {
            status = c.FromResult(r, "pushing records after local id " + std::to_string(after));
            conn.Exec(sql::kRollback);
            return status;
        }
        after = batch.lastId;
        result.sent += batch.count;
        result.added += added;
        if (options.progress && !options.progress(result.sent, total)) return {};
    }
    // The reading thread has ended (its result was taken): `local` is this thread's again.
    return PushDetails(c, local, stationId, result.rescanned, batchSize, result);
}

}  // namespace quillet::central
