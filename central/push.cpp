// Push: a station's local archive into the central archive, in batches
// (see push.h).
#include "central/push.h"

#include "archive/archive.h"
#include "central/push_steps.h"
#include "lang/text_codec.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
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
constexpr std::string_view kTempBuffers = "SET temp_buffers = '128MB'";
// The file bound to the login's station ($1 the archive id): binds a file
// no station holds yet; refuses one another station holds, naming it.
constexpr std::string_view kBindArchive = "SELECT quillet.bind_archive($1)";
// The session's batch table (the server's: the desk may only fill it).
constexpr std::string_view kStage = "SELECT quillet.push_stage()";
// The batch moved in by the server ($1 the archive id): it decodes every
// frame, checks the batch and adds the new records, this station's
// provenance and the day rows (schema_steps/8.sql). Returns how many
// records were new.
constexpr std::string_view kPushRecords = "SELECT added, traced FROM quillet.push_records($1)";

}  // namespace sql

namespace {

// A record as a desk sends it, in the order AppendRecordCopyRow writes it:
// its frame and what the desk alone knows of it (its local id, when it was
// archived, its download and chain value there). The server decodes the
// rest from the frame. The table itself is quillet.push_stage's.
constexpr StagedColumn kRecordColumns[] = {
    {"local_id", "bigint NOT NULL"},    {"frame", "bytea NOT NULL"}, {"archived_at", "text NOT NULL"},
    {"download_id", "bigint NOT NULL"}, {"chain", "bytea NOT NULL"},
};
constexpr StagingTable kRecordBatch{"push_batch", kRecordColumns};

// One row of COPY's binary format per record, columns as in kRecordColumns.
void AppendRecordCopyRow(pq::BinaryCopy& out, const archive::ArchivedRecord& r) {
    out.Row(static_cast<std::int16_t>(std::size(kRecordColumns)));
    out.Int64(r.id);
    out.Bytes(r.frame.data(), r.frame.size());
    out.Text(r.archivedAt);
    out.Int64(r.downloadId);
    out.Bytes(r.chain.data(), r.chain.size());
}

// A batch the server undid to end a deadlock (40P01) or because it could
// not be serialised beside another transaction (40001) goes through once
// the other has ended, so it is sent again, a few times at most, after a
// pause that grows: nothing is doubled, as every row of a batch is added
// once by its key. push_records takes its locks in one order, so this is
// the last line, not the way pushes of the same records at once meet.
constexpr int kBatchAttempts = 5;

bool UndoneByAnother(const pq::Result& r) {
    const std::string state = r.SqlState();
    return state == "40P01" || state == "40001";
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
    copy.Reserve(records.size() * 360 + 64);
    for (const archive::ArchivedRecord& r : records) AppendRecordCopyRow(copy, r);
    copy.Finish();
    out.count = static_cast<std::int64_t>(records.size());
    out.lastId = records.back().id;
    out.copy = copy.Take();
    return out;
}

// Where the records of this file go on from: after the server's newest
// record of it, which must be the file's at that id; else, for a station
// that pushed before files had ids, after its newest record then, when the
// file holds the same chain value there; else from the first.
CentralStatus RecordMark(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                         const std::string& archiveId, std::int64_t& after) {
    after = 0;
    pq::Result mark;
    MarkFrom from = MarkFrom::None;
    const CentralStatus status =
        ReadMark(c, {sql::kRecordMark, sql::kLegacyRecordMark, "this archive", "this station"}, stationId, archiveId,
                 mark, from);
    if (!status.Ok() || from == MarkFrom::None) return status;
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
    if (from == MarkFrom::Legacy) return {};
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

// The station this session's login pushes as (`station`, when not empty,
// must be it), once the server's schema is this program's.
CentralStatus PushingStation(CentralArchive::Impl& c, const std::u16string& station,
                             CentralArchive::Impl::Station& own) {
    const CentralStatus status = c.CheckCurrent();
    if (!status.Ok()) return status;
    return c.LoginStation(station, "push", own);
}

// The file verified, with every head the server holds of it, in one walk; a
// damaged file, or one that no longer reaches a head, is refused (Damaged).
CentralStatus VerifyForPush(CentralArchive::Impl& c, archive::Archive& local, CentralVerifyResult& check) {
    const archive::ArchiveStatus id = local.Id(check.archiveId);
    if (!id.Ok()) return FromLocal(id);
    CentralStatus status = ServerHeadsOf(c, check.archiveId, check.heads);
    if (status.Ok()) status = ServerTreeHeadsOf(c, check.archiveId, check.treeHeads);
    if (!status.Ok()) return status;
    status = VerifyWithHeads(local, {}, check);
    if (!status.Ok()) return status;
    const std::string file = local.File().string();
    if (!check.local.intact) return Fail(CentralError::Damaged, DamagedMessage(check.local, file));
    if (check.firstMissed || check.firstTreeMissed) return RefusedByHeads(check, file, "nothing was pushed");
    return {};
}

// The file bound to the login's station: a file no station holds yet
// becomes this station's; one another station holds is refused (Denied,
// naming that station).
CentralStatus BindArchive(CentralArchive::Impl& c, const std::string& archiveId) {
    const pq::Result r = c.conn->Exec(sql::kBindArchive, {archiveId});
    return r.Ok() ? CentralStatus{} : c.FromResult(r, "binding this archive to the login's station");
}

// Sends the file's records after `after` in batches of `batchSize`, each in
// one transaction; `stopped` when the caller's progress asked to stop.
CentralStatus PushRecords(CentralArchive::Impl& c, archive::Archive& local, const std::string& archiveId,
                          std::int64_t after, const PushOptions& options, std::size_t batchSize, PushResult& result,
                          bool& stopped) {
    stopped = false;
    std::int64_t total = 0;
    archive::RecordFilter rest;
    rest.afterId = after;
    const archive::ArchiveStatus s = local.Count(rest, total);
    if (!s.Ok()) return FromLocal(s);

    pq::Connection& conn = *c.conn;
    pq::Result r = conn.Exec(sql::kTempBuffers);
    if (r.Ok()) r = conn.Exec(sql::kStage);
    if (!r.Ok()) return c.FromResult(r, "preparing the push");
    const std::string copyBatch = kRecordBatch.Copy(true);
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
        if (batch.count == 0) return {};
        next = readAfter(batch.lastId);

        std::int64_t added = 0;
        for (int attempt = 1;; ++attempt) {
            r = conn.Exec(sql::kBegin);
            if (r.Ok()) r = conn.CopyIn(copyBatch, batch.copy);
            if (r.Ok()) {
                r = conn.Exec(sql::kPushRecords, {archiveId});
                if (r.Ok()) added = r.Int(0, 0);
            }
            if (r.Ok()) r = conn.Exec(sql::kCommit);
            if (r.Ok()) break;
            const bool again = attempt < kBatchAttempts && UndoneByAnother(r);
            const CentralStatus status =
                again ? CentralStatus{} : c.FromResult(r, "pushing records after local id " + std::to_string(after));
            conn.Exec(sql::kRollback);
            if (!again) return status;
            ++result.batchesResent;
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        }
        after = batch.lastId;
        result.sent += batch.count;
        result.added += added;
        if (options.progress && !options.progress(result.sent, total)) {
            stopped = true;
            return {};
        }
    }
}

}  // namespace

CentralStatus Waiting(archive::Archive& local, CentralArchive& central, const std::u16string& station,
                      std::int64_t& waiting) {
    waiting = 0;
    CentralArchive::Impl& c = central.Internals();
    CentralArchive::Impl::Station own;
    CentralStatus status = PushingStation(c, station, own);
    if (!status.Ok()) return status;
    archive::ArchiveId id{};
    archive::ArchiveStatus s = local.Id(id);
    if (!s.Ok()) return FromLocal(s);
    const std::string archiveId = ArchiveIdParam(id);
    status = BindArchive(c, archiveId);
    if (!status.Ok()) return status;
    std::int64_t after = 0;
    status = RecordMark(c, local, own.id, archiveId, after);
    if (!status.Ok()) return status;
    archive::RecordFilter filter;
    filter.afterId = after;
    s = local.Count(filter, waiting);
    if (!s.Ok()) return FromLocal(s);
    std::int64_t changes = 0;
    status = DetailsWaiting(c, local, own.id, archiveId, changes);
    if (!status.Ok()) return status;
    waiting += changes;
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
    CentralArchive::Impl::Station own;
    CentralStatus status = PushingStation(c, station, own);
    if (!status.Ok()) return status;
    result.station = own.name;
    CentralVerifyResult check;
    status = VerifyForPush(c, local, check);
    if (!status.Ok()) return status;
    result.verified = check.local.checked;
    result.headsChecked = check.reached;

    const std::string archiveId = ArchiveIdParam(check.archiveId);
    status = BindArchive(c, archiveId);
    if (!status.Ok()) return status;
    std::int64_t after = 0;
    status = RecordMark(c, local, own.id, archiveId, after);
    if (!status.Ok()) return status;
    result.startAfter = after;
    const std::size_t batchSize = options.batchSize ? options.batchSize : PushOptions{}.batchSize;
    bool stopped = false;
    status = PushRecords(c, local, archiveId, after, options, batchSize, result, stopped);
    if (!status.Ok() || stopped) return status;
    // The reading thread has ended (its result was taken): `local` is this thread's again.
    status = PushDetails(c, local, own.id, archiveId, batchSize, result);
    if (!status.Ok()) return status;
    status = PushLedger(c, local, own.id, archiveId, batchSize, result);
    if (!status.Ok()) return status;
    status = PushHeads(c, local, own.id, own.name, check, result);
    if (!status.Ok()) return status;
    return PushTreeHeads(c, local, own.id, check.archiveId, result.treeHeadsAdded);
}

}  // namespace quillet::central
