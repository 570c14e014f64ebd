// The changes of subject details' part of a push (push.h, step 5): the
// changes of the desk's file after the server's newest one of it.
#include "central/push_steps.h"

#include "archive/archive.h"
#include "lang/text_codec.h"

#include <algorithm>

namespace quillet::central {
namespace sql {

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
    INSERT INTO quillet.details_change (record_id, station_id, archive_id, {columns})
    SELECT r.id, $1, $2, {staged}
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

// A change as a desk sends it: each names its record by instrument and
// frame SHA-256 (which the server holds already: the records go first).
constexpr StagedColumn kDetailsColumns[] = {
    {"local_id", "bigint NOT NULL"},    {"identifier", "text NOT NULL", false},
    {"frame_sha", "bytea NOT NULL", false}, {"changed_at", "text NOT NULL"},
    {"changed_by", "text NOT NULL"},    {"field", "smallint NOT NULL"},
    {"old_value", "text NOT NULL"},     {"new_value", "text NOT NULL"},
};
constexpr StagingTable kDetailsBatch{"push_details", kDetailsColumns};

// One COPY line per change, columns as in kDetailsColumns.
void AppendChangeCopyLine(std::string& out, const archive::NamedDetailsChange& c) {
    pq::AppendCopyField(out, std::to_string(c.id));
    pq::AppendCopyField(out, ToUtf8(c.instrument));
    pq::AppendCopyField(out, pq::ByteaText(c.frameSha.data(), c.frameSha.size()));
    pq::AppendCopyField(out, c.change.changedAt);
    pq::AppendCopyField(out, ToUtf8(c.change.changedBy));
    pq::AppendCopyField(out, std::to_string(static_cast<int>(c.change.field)));
    pq::AppendCopyField(out, ToUtf8(c.change.oldValue));
    pq::AppendCopyText(out, ToUtf8(c.change.newValue));
    out.push_back('\n');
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
    pq::Result mark;
    MarkFrom from = MarkFrom::None;
    const CentralStatus status = ReadMark(
        c, {sql::kDetailsMark, sql::kLegacyDetailsMark, "this archive's details", "this station's details"},
        stationId, archiveId, mark, from);
    if (!status.Ok() || from == MarkFrom::None) return status;
    const std::int64_t id = mark.Int(0, 0);
    std::vector<archive::NamedDetailsChange> held;
    const archive::ArchiveStatus s = local.DetailsChangesAfter(id - 1, 1, held);
    if (!s.Ok()) return FromLocal(s);
    const bool there = !held.empty() && held.front().id == id;
    if (there && SameChange(mark, held.front())) {
        after = id;
        return {};
    }
    if (from == MarkFrom::Legacy) return {};
    if (!there)
        return Fail(CentralError::Damaged, "the server holds changes of details of this archive up to #" +
                                               std::to_string(id) + ", which this file lacks: this file has lost "
                                               "changes of details");
    return Fail(CentralError::Damaged, "the server's change of details #" + std::to_string(id) +
                                           " of this archive is not the one this file holds at #" + std::to_string(id) +
                                           ": this file's details history was changed");
}

}  // namespace

CentralStatus DetailsWaiting(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                             const std::string& archiveId, std::int64_t& waiting) {
    waiting = 0;
    std::int64_t after = 0;
    const CentralStatus status = DetailsMark(c, local, stationId, archiveId, after);
    if (!status.Ok()) return status;
    std::vector<archive::NamedDetailsChange> changes;
    const archive::ArchiveStatus s = local.DetailsChangesAfter(after, 0, changes);
    if (!s.Ok()) return FromLocal(s);
    waiting = static_cast<std::int64_t>(changes.size());
    return {};
}

CentralStatus PushDetails(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                          const std::string& archiveId, std::size_t batchSize, PushResult& result) {
    std::int64_t after = 0;
    CentralStatus status = DetailsMark(c, local, stationId, archiveId, after);
    if (!status.Ok()) return status;
    pq::Connection& conn = *c.conn;
    pq::Result r = conn.Exec(kDetailsBatch.Create());
    if (!r.Ok()) return c.FromResult(r, "preparing the push of details");
    const std::string copyDetails = kDetailsBatch.Copy(false);
    const std::string insertDetails = kDetailsBatch.WithColumns(sql::kInsertDetails);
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
        if (r.Ok()) r = conn.CopyIn(copyDetails, copy);
        if (r.Ok()) r = conn.Exec(sql::kDetailsWithoutRecord);
        if (r.Ok() && r.Int(0, 0) != 0) {
            conn.Exec(sql::kRollback);
            return Fail(CentralError::Server, "the central archive " + c.describe + " lacks the record of " +
                                                  std::to_string(r.Int(0, 0)) +
                                                  " changes of details after local change " + std::to_string(after) +
                                                  "; nothing of them was stored");
        }
        if (r.Ok()) {
            r = conn.Exec(insertDetails, {stationId, archiveId});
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

}  // namespace quillet::central
