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

// The newest record the server holds of a station's file ($1 station, $2
// archive id): its local id and chain value, checked against the file before
// it is believed.
constexpr std::string_view kRecordMark =
    "SELECT local_id, chain FROM quillet.provenance WHERE station_id = $1 AND archive_id = $2 "
    "ORDER BY local_id DESC LIMIT 1";
// The same among the station's records pushed before files had ids.
constexpr std::string_view kLegacyRecordMark =
    "SELECT local_id, chain FROM quillet.provenance WHERE station_id = $1 AND archive_id IS NULL "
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
// records were new than the batch held. $1: the station's id, $2 the file's
// archive id. The server refuses a record whose fields are not its frame's,
// and one without this station's provenance (central_schema.cpp, version 4).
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
    INSERT INTO quillet.provenance (record_id, station_id, archive_id, local_id, archived_at, download_id, chain)
    SELECT a.id, $1, $2, b.local_id, b.archived_at, b.download_id, b.chain
    FROM added a
    JOIN quillet.instrument i ON i.id = a.instrument_id
    JOIN push_batch b ON b.identifier = i.identifier AND b.frame_sha = a.frame_sha
    ON CONFLICT ON CONSTRAINT provenance_once DO NOTHING
    RETURNING 1
)
SELECT (SELECT count(*) FROM added), (SELECT count(*) FROM traced)
)sql";
// This station's provenance from this file of every record of the batch
// (those it holds already are left as they are). $1: the station's id, $2
// the file's archive id.
constexpr std::string_view kInsertProvenance = R"sql(
INSERT INTO quillet.provenance (record_id, station_id, archive_id, local_id, archived_at, download_id, chain)
SELECT r.id, $1, $2, b.local_id, b.archived_at, b.download_id, b.chain
FROM push_batch b
JOIN quillet.instrument i ON i.identifier = b.identifier
JOIN quillet.record r ON r.instrument_id = i.id AND r.frame_sha = b.frame_sha
ON CONFLICT ON CONSTRAINT provenance_once DO NOTHING
)sql";

// Subject details go the same way, after the records (each change names its
// record by instrument and frame SHA-256, so that record is there already).
// The mark: the newest change the server holds of this station's file ($1
// station, $2 archive id), with what it says, to be compared with the file's.
constexpr std::string_view kDetailsMark = R"sql(
SELECT c.local_id, i.identifier, r.frame_sha, c.changed_at, c.changed_by, c.field, c.old_value, c.new_value
FROM quillet.details_change c
JOIN quillet.record r ON r.id = c.record_id JOIN quillet.instrument i ON i.id = r.instrument_id
WHERE c.station_id = $1 AND c.archive_id = $2
ORDER BY c.local_id DESC LIMIT 1
)sql";
// The same among the station's changes pushed before files had ids.
constexpr std::string_view kLegacyDetailsMark = R"sql(
SELECT c.local_id, i.identifier, r.frame_sha, c.changed_at, c.changed_by, c.field, c.old_value, c.new_value
FROM quillet.details_change c
JOIN quillet.record r ON r.id = c.record_id JOIN quillet.instrument i ON i.id = r.instrument_id
WHERE c.station_id = $1 AND c.archive_id IS NULL AND c.local_id IS NOT NULL
ORDER BY c.local_id DESC LIMIT 1
)sql";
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
// $1: the station's id, $2 the file's archive id. A change the station
// pushed before files had ids is not filed again. The server numbers the
// changes in the order it receives them (the order of local ids here) and
// refuses one dated ahead of its clock. Returns how many were new.
constexpr std::string_view kInsertDetails = R"sql(
WITH added AS (
    INSERT INTO quillet.details_change (record_id, station_id, archive_id, local_id, changed_at, changed_by, field,
                                        old_value, new_value)
    SELECT r.id, $1, $2, b.local_id, b.changed_at, b.changed_by, b.field, b.old_value, b.new_value
    FROM push_details b
    JOIN quillet.instrument i ON i.identifier = b.identifier
    JOIN quillet.record r ON r.instrument_id = i.id AND r.frame_sha = b.frame_sha
    WHERE NOT EXISTS (SELECT 1 FROM quillet.details_change o
                      WHERE o.station_id = $1 AND o.archive_id IS NULL AND o.local_id = b.local_id
                        AND o.changed_at = b.changed_at AND o.field = b.field)
    ORDER BY b.local_id
    ON CONFLICT ON CONSTRAINT details_change_once_per_archive DO NOTHING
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


// Where the records of this file go on from: after the server's newest
// record of it, which must be the file's at that id; else, for a station
// that pushed before files had ids, after its newest record then, when the
// file holds the same chain value there; else from the first.
CentralStatus RecordMark(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                         const std::string& archiveId, std::int64_t& after) {
    after = 0;
    pq::Result mark = c.conn->Exec(sql::kRecordMark, {stationId, archiveId});
    if (!mark.Ok()) return c.FromResult(mark, "reading what the server holds of this archive");
    const bool ownMark = mark.Rows() > 0;
    if (!ownMark) {
        mark = c.conn->Exec(sql::kLegacyRecordMark, {stationId});
        if (!mark.Ok()) return c.FromResult(mark, "reading what the server holds of this station");
        if (mark.Rows() == 0) return {};
    }
    const std::int64_t localId = mark.Int(0, 0);
    const std::vector<std::uint8_t> chain = mark.Bytes(0, 1);
    std::optional<archive::ArchivedRecord> record;
    const archive::ArchiveStatus s = local.RecordById(localId, record);
    if (!s.Ok()) return FromLocal(s);
    const bool same = record && std::equal(chain.begin(), chain.end(), record->chain.begin(), record->chain.end());
    if (same) {
        after = localId;
        return {};
    }
    // Another file's marks from before files had ids: this file starts its own.
    if (!ownMark) return {};
    if (!record) {
        std::int64_t last = 0;
        const archive::ArchiveStatus l = local.LastId(last);
        if (!l.Ok()) return FromLocal(l);
        if (last < localId)
            return Fail(CentralError::Damaged, "the server holds records of this archive after #" + std::to_string(last) +
                                                   ": this file has lost records (the server's newest is #" +
                                                   std::to_string(localId) + ")");
    }
    return Fail(CentralError::Damaged, "the server holds record #" + std::to_string(localId) +
                                           " of this archive with another chain value than this file's: this file "
                                           "was rewritten");
}

// Whether the server's change of details (a kDetailsMark row) is `local`.
bool SameChange(const pq::Result& mark, const archive::NamedDetailsChange& local) {
    const std::vector<std::uint8_t> sha = mark.Bytes(0, 2);
    return mark.Text(0, 1) == ToUtf8(local.instrument) &&
           std::equal(sha.begin(), sha.end(), local.frameSha.begin(), local.frameSha.end()) &&
           mark.Text(0, 3) == local.change.changedAt && mark.Text(0, 4) == ToUtf8(local.change.changedBy) &&
           mark.Int(0, 5) == static_cast<int>(local.change.field) && mark.Text(0, 6) == ToUtf8(local.change.oldValue) &&
           mark.Text(0, 7) == ToUtf8(local.change.newValue);
}

// Where the changes of details of this file go on from: after the server's
// newest change of it, believed only when the file holds the same change at
// that id; for a station that pushed before files had ids, after its newest
// change then, when the file holds that change; else from the first.
CentralStatus DetailsMark(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                          const std::string& archiveId, std::int64_t& after) {
    after = 0;
    pq::Result mark = c.conn->Exec(sql::kDetailsMark, {stationId, archiveId});
    if (!mark.Ok()) return c.FromResult(mark, "reading what the server holds of this archive's details");
    const bool ownMark = mark.Rows() > 0;
    if (!ownMark) {
        mark = c.conn->Exec(sql::kLegacyDetailsMark, {stationId});
        if (!mark.Ok()) return c.FromResult(mark, "reading what the server holds of this station's details");
        if (mark.Rows() == 0) return {};
    }
    const std::int64_t id = mark.Int(0, 0);
    std::vector<archive::NamedDetailsChange> held;
    const archive::ArchiveStatus s = local.DetailsChangesAfter(id - 1, 1, held);
    if (!s.Ok()) return FromLocal(s);
    const bool there = !held.empty() && held.front().id == id;
    if (there && SameChange(mark, held.front())) {
        after = id;
        return {};
    }
    if (!ownMark) return {};
    if (!there)
        return Fail(CentralError::Damaged, "the server holds changes of details of this archive up to #" +
                                               std::to_string(id) + ", which this file lacks: this file has lost "
                                               "changes of details");
    return Fail(CentralError::Damaged, "the server's change of details #" + std::to_string(id) +
                                           " of this archive is not the one this file holds at #" + std::to_string(id) +
                                           ": this file's details history was changed");
}

// Sends the changes of details of this file after its mark, in batches.
CentralStatus PushDetails(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                          const std::string& archiveId, std::size_t batchSize, PushResult& result) {
    std::int64_t after = 0;
    CentralStatus status = DetailsMark(c, local, stationId, archiveId, after);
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
            r = conn.Exec(sql::kInsertDetails, {stationId, archiveId});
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

// The file's heads the server lacks: every download's after the newest
// checkpoint the station holds of the file, and the head the push verified.
CentralStatus PushHeads(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                        const std::string& stationName, const CentralVerifyResult& check, PushResult& result) {
    std::int64_t newest = 0;
    for (const ServerHead& h : check.heads)
        if (h.kind == ServerHead::Kind::Checkpoint && ToUtf8(h.station) == stationName)
            newest = std::max(newest, h.head.recordId);
    std::vector<archive::KnownHead> known;
    const archive::ArchiveStatus s = local.Heads(known);
    if (!s.Ok()) return FromLocal(s);
    std::vector<archive::ChainHead> heads;
    for (const archive::KnownHead& k : known)
        if (k.head.recordId > newest && k.head.recordId <= check.local.head.recordId) heads.push_back(k.head);
    if (check.local.head.recordId > newest) heads.push_back(check.local.head);
    return AddCheckpoints(c, stationId, check.archiveId, heads, result.headsAdded);
}

std::string DamagedMessage(const archive::VerifyResult& verified, const std::string& file) {
    if (verified.firstDamagedId)
        return "the local archive " + file + " is damaged at record " + std::to_string(verified.firstDamagedPosition) +
               " (id " + std::to_string(*verified.firstDamagedId) + "): " + verified.reason + "; nothing was pushed";
    if (!verified.problems.empty())
        return "the local archive " + file + " does not hold together: " + verified.problems.front() +
               "; nothing was pushed";
    return "the local archive " + file + " did not verify: " + verified.reason + "; nothing was pushed";
}

}  // namespace

CentralStatus Waiting(archive::Archive& local, CentralArchive& central, const std::u16string& station,
                      std::int64_t& waiting) {
    waiting = 0;
    CentralArchive::Impl& c = central.Internals();
    CentralStatus status = c.CheckCurrent();
    if (!status.Ok()) return status;
    CentralArchive::Impl::Station own;
    status = c.LoginStation(station, "push", own);
    if (!status.Ok()) return status;
    archive::ArchiveId id{};
    archive::ArchiveStatus s = local.Id(id);
    if (!s.Ok()) return FromLocal(s);
    const std::string archiveId = ArchiveIdParam(id);
    std::int64_t after = 0;
    status = RecordMark(c, local, own.id, archiveId, after);
    if (!status.Ok()) return status;
    archive::RecordFilter filter;
    filter.afterId = after;
    s = local.Count(filter, waiting);
    if (!s.Ok()) return FromLocal(s);
    std::int64_t detailsAfter = 0;
    status = DetailsMark(c, local, own.id, archiveId, detailsAfter);
    if (!status.Ok()) return status;
    std::vector<archive::NamedDetailsChange> changes;
    s = local.DetailsChangesAfter(detailsAfter, 0, changes);
    if (!s.Ok()) return FromLocal(s);
    waiting += static_cast<std::int64_t>(changes.size());
    std::int64_t entries = 0;
    status = LedgerWaiting(c, local, own.id, archiveId, entries);
    if (!status.Ok()) return status;
    waiting += entries;
    return {};
}

CentralStatus Push(archive::Archive& local, CentralArchive& central, const std::u16string& station,
                   const PushOptions& options, PushResult& result) {
    result = {};
    CentralArchive::Impl& c = central.Internals();
    CentralStatus status = c.CheckCurrent();
    if (!status.Ok()) return status;
    CentralArchive::Impl::Station own;
    status = c.LoginStation(station, "push", own);
    if (!status.Ok()) return status;
    result.station = own.name;

    // The file verified, with every head the server holds of it, in one walk.
    CentralVerifyResult check;
    const archive::ArchiveStatus id = local.Id(check.archiveId);
    if (!id.Ok()) return FromLocal(id);
    status = ServerHeadsOf(c, check.archiveId, check.heads);
    if (!status.Ok()) return status;
    status = VerifyWithHeads(local, {}, check);
    if (!status.Ok()) return status;
    const std::string file = local.File().string();
    if (!check.local.intact) return Fail(CentralError::Damaged, DamagedMessage(check.local, file));
    if (check.firstMissed) return RefusedByHeads(check, file, "nothing was pushed");
    result.verified = check.local.checked;
    result.headsChecked = check.reached;

    const std::string archiveId = ArchiveIdParam(check.archiveId);
    std::int64_t after = 0;
    status = RecordMark(c, local, own.id, archiveId, after);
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
            r = conn.Exec(sql::kInsertRecords, {own.id, archiveId});
            if (r.Ok()) added = r.Int(0, 0);
        }
        // Records the server held already (another desk's, this desk's from
        // another file, or pushed again) get this file's provenance here.
        if (r.Ok() && added < batch.count) {
            r = conn.Exec(sql::kAnalyzeBatch);
            if (r.Ok()) r = conn.Exec(sql::kInsertProvenance, {own.id, archiveId});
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
    status = PushDetails(c, local, own.id, archiveId, batchSize, result);
    if (!status.Ok()) return status;
    status = PushLedger(c, local, own.id, archiveId, batchSize, result);
    if (!status.Ok()) return status;
    return PushHeads(c, local, own.id, own.name, check, result);
}

}  // namespace quillet::central
