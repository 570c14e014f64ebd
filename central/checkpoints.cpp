// The heads each desk's file left on the central archive, and a file checked
// against them (see checkpoints.h).
#include "central/checkpoints.h"

#include "archive/archive.h"
#include "central/central_impl.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <map>
#include <span>

namespace quillet::central {
namespace sql {

// Every checkpoint of archive $1 the login may read, oldest head first.
constexpr std::string_view kCheckpointsOf = R"sql(
SELECT s.name, c.record_id, c.chain,
       to_char(c.received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
FROM quillet.checkpoint c JOIN quillet.station s ON s.id = c.station_id
WHERE c.archive_id = $1
ORDER BY c.record_id, s.name COLLATE "C"
)sql";
// Each station's newest record of archive $1 (that the login may read).
constexpr std::string_view kNewestRecordsOf = R"sql(
SELECT s.name, p.local_id, p.chain,
       to_char(p.pushed_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
FROM quillet.station s
CROSS JOIN LATERAL (SELECT local_id, chain, pushed_at FROM quillet.provenance
                    WHERE station_id = s.id AND archive_id = $1
                    ORDER BY local_id DESC LIMIT 1) p
)sql";
// Each station's newest ledger entry of archive $1 (that the login may read).
constexpr std::string_view kNewestLedgerOf = R"sql(
SELECT s.name, e.local_id, e.chain,
       to_char(e.pushed_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
FROM quillet.station s
CROSS JOIN LATERAL (SELECT local_id, chain, pushed_at FROM quillet.ledger_entry
                    WHERE station_id = s.id AND archive_id = $1
                    ORDER BY local_id DESC LIMIT 1) e
)sql";
// Every change of details of archive $1 the login may read, with what it
// says, to be compared with the file's.
constexpr std::string_view kDetailsChangesOf = R"sql(
SELECT s.name, c.local_id, i.identifier, r.frame_sha, c.changed_at, c.changed_by, c.field, c.old_value, c.new_value
FROM quillet.details_change c
JOIN quillet.station s ON s.id = c.station_id
JOIN quillet.record r ON r.id = c.record_id JOIN quillet.instrument i ON i.id = r.instrument_id
WHERE c.archive_id = $1
ORDER BY s.name COLLATE "C", c.local_id
)sql";
// The heads a push adds: $1 station, $2 archive, $3 record ids, $4 chain
// values (arrays of the same length). One the server holds is left as it is.
constexpr std::string_view kAddCheckpoints = R"sql(
INSERT INTO quillet.checkpoint (station_id, archive_id, record_id, chain)
SELECT $1, $2, h.record_id, h.chain FROM unnest($3::bigint[], $4::bytea[]) AS h(record_id, chain)
ON CONFLICT ON CONSTRAINT checkpoint_once DO NOTHING
)sql";

// Every tree head of archive $1 the login may read, by size (version 11).
constexpr std::string_view kTreeHeadsOf = R"sql(
SELECT s.name, h.tree_size, h.root,
       to_char(h.received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
FROM quillet.tree_head h JOIN quillet.station s ON s.id = h.station_id
WHERE h.archive_id = $1
ORDER BY h.tree_size
)sql";
// The newest tree head of archive $1, whichever station sent it.
constexpr std::string_view kNewestTreeHead = "SELECT tree_size, root FROM quillet.newest_tree_head($1)";
// A tree head a push adds: $1 station, $2 archive, $3 size, $4 root, $5 the
// size its proof starts from (NULL: the first), $6 the proof. The server
// checks it (tree_head_checked); one it holds already is left as it is.
constexpr std::string_view kAddTreeHead = R"sql(
INSERT INTO quillet.tree_head (station_id, archive_id, tree_size, root, proved_from, proof)
VALUES ($1, $2, $3, $4, $5, $6::bytea[])
)sql";

}  // namespace sql

namespace {

// Appends to `out` without clearing it, so callers can collect several kinds of head in one list
// by calling it once per statement. Each statement has to yield the same four columns in this
// order: station name, id, chain value, time received as text.
CentralStatus ReadHeads(CentralArchive::Impl& c, std::string_view statement, ServerHead::Kind kind,
                        const std::string& archiveId, std::vector<ServerHead>& out) {
    pq::Result r = c.conn->Exec(statement, {archiveId});
    if (!r.Ok()) return c.FromResult(r, "reading the heads it holds of this archive");
    for (int row = 0; row < r.Rows(); ++row) {
        ServerHead h;
        h.kind = kind;
        h.station = FromUtf8(r.Text(row, 0));
        h.head.recordId = r.Int(row, 1);
        // A value that does not convert to a digest ends the read with an error instead of being
        // skipped, because a dropped head would simply go unchecked. Heads read before it stay in
        // `out`, so the list counts only when the status is Ok.
        if (!crypto::DigestFromBytes(r.Bytes(row, 2), h.head.chain))
            return Fail(CentralError::Server, "the central archive " + c.describe + " holds a head of this archive "
                                              "that is not a chain value");
        h.receivedAt = std::string(r.Text(row, 3));
        out.push_back(std::move(h));
    }
    return {};
}

// Joins the items into a PostgreSQL array literal without quoting or escaping them: "3" and "7"
// give {3,7}, and no items give {}. An item that needs quotes must bring its own, as the bytea
// elements do.
std::string ArrayText(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t k = 0; k < items.size(); ++k) out += (k ? "," : "") + items[k];
    return out + "}";
}

}  // namespace

// A bytea[] parameter: each element "\\x..." (the array's own escape, then the hex).
std::string DigestArray(std::span<const crypto::Sha256Digest> digests) {
    // An empty span gives {}, an array of no elements and not NULL. PushTreeHeads relies on this
    // for a head that is sent without a proof.
    std::vector<std::string> items;
    for (const crypto::Sha256Digest& d : digests) items.push_back("\"\\" + pq::ByteaText(d.data(), d.size()) + "\"");
    return ArrayText(items);
}

// Wording for messages. It calls `head.at` the time of receipt, which holds for heads filled by
// ServerTreeHeadsOf.
std::string DescribeServerTreeHead(const ServerTreeHead& h) {
    return archive::TreeHeadText(h.head) + " (a tree head of station '" + ToUtf8(h.station) + "', received " +
           h.head.at + ")";
}

// Lists the heads smallest tree first, in the order the statement gives. It does not call
// CheckCurrent itself; TreeHeadsOf and VerifyAgainstCentral do so before they come here.
CentralStatus ServerTreeHeadsOf(CentralArchive::Impl& c, const archive::ArchiveId& id, std::vector<ServerTreeHead>& out) {
    out.clear();
    pq::Result r = c.conn->Exec(sql::kTreeHeadsOf, {ArchiveIdParam(id)});
    if (!r.Ok()) return c.FromResult(r, "reading the tree heads it holds of this archive");
    for (int row = 0; row < r.Rows(); ++row) {
        ServerTreeHead h;
        h.station = FromUtf8(r.Text(row, 0));
        // The statement selects by archive id and does not return it, so the id asked for is
        // filled in here. VerifyWithHeads passes it on with each head.
        h.head.archiveId = id;
        h.head.size = static_cast<std::uint64_t>(r.Int(row, 1));
        if (!crypto::DigestFromBytes(r.Bytes(row, 2), h.head.root))
            return Fail(CentralError::Server, "the central archive " + c.describe + " holds a tree head of this archive "
                                              "that is not a root");
        // This is the time the server received the head, as UTC text, not a time taken from the
        // local file.
        h.head.at = std::string(r.Text(row, 3));
        out.push_back(std::move(h));
    }
    return {};
}

// Sends the heads that are larger than the server's newest, each with a proof that its tree
// extends the one before, in a single transaction: either the whole run is kept or none of it.
// With the server at 100 leaves, kept heads at 80, 150 and 200 and the file now at 230, it sends
// 150 (proved from 100), 200 (from 150) and 230 (from 200).
CentralStatus PushTreeHeads(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                            const archive::ArchiveId& id, std::int64_t& added) {
    added = 0;
    const std::string archiveId = ArchiveIdParam(id);
    pq::Result newest = c.conn->Exec(sql::kNewestTreeHead, {archiveId});
    if (!newest.Ok()) return c.FromResult(newest, "reading the newest tree head it holds of this archive");
    archive::TreeHead from;  // what the next head is proved from: the server's newest, then each one sent
    from.archiveId = id;
    // Without a row the server holds no tree head of this archive; `from.size` then stays 0, which
    // below means that there is nothing to prove from.
    if (newest.Rows() > 0) {
        from.size = static_cast<std::uint64_t>(newest.Int(0, 0));
        crypto::DigestFromBytes(newest.Bytes(0, 1), from.root);
    }
    archive::TreeHead now;
    archive::ArchiveStatus s = local.TreeHeadNow(now);
    if (!s.Ok()) return FromLocal(s);
    std::vector<archive::KnownTreeHead> kept;
    if (!(s = local.KnownTreeHeads(kept)).Ok()) return FromLocal(s);
    std::vector<archive::TreeHead> heads;
    // Both bounds are strict: a head of the server's own size adds nothing, and one of the current
    // size would be sent twice, since `now` is appended below. Heads keep the order KnownTreeHeads
    // gives, and the proofs need sizes that grow from one to the next.
    for (const archive::KnownTreeHead& k : kept)
        if (k.head.size > from.size && k.head.size < now.size) heads.push_back(k.head);
    if (now.size > from.size) heads.push_back(now);
    // Reached when the file's tree has not grown past the server's newest head: no transaction is
    // opened, `added` stays 0 and the call succeeds.
    if (heads.empty()) return {};
    pq::Connection& conn = *c.conn;
    pq::Result r = conn.Exec(sql::kBegin);
    for (const archive::TreeHead& h : heads) {
        // `r` holds the result of BEGIN on the first pass and of the previous insert on later
        // ones, so a failure of either leaves the loop for the one error path below it.
        if (!r.Ok()) break;
        archive::ConsistencyProof proof;
        // Skipped just for the first head of an archive the server has no tree head of. Its
        // `proved_from` is then NULL and its proof an empty array; once it is sent, `from` has a
        // size and the next head gets a real proof.
        if (from.size > 0) {
            // A local failure also has to end the transaction before returning; otherwise the
            // connection would stay inside it with the heads already inserted neither kept nor
            // dropped.
            if (!(s = local.ProveConsistency(from.size, h.size, proof)).Ok()) {
                conn.Exec(sql::kRollback);
                return FromLocal(s);
            }
            // `firstRoot` is the root the file's own log has at `from.size` leaves. If it differs
            // from the root already held for that size, the two logs part somewhere within those
            // leaves, and no later head of this file can extend the server's.
            if (proof.firstRoot != from.root) {
                conn.Exec(sql::kRollback);
                return Fail(CentralError::Damaged, "this file's log is not the one the central archive " + c.describe +
                                                       " holds the tree head of " + std::to_string(from.size) +
                                                       " leaves of: the file was rewritten since it was pushed");
            }
        }
        const std::vector<pq::Param> params = {stationId, archiveId, std::to_string(h.size),
                                               pq::ByteaText(h.root.data(), h.root.size()),
                                               from.size > 0 ? pq::Param(std::to_string(from.size)) : pq::Param(),
                                               DigestArray(proof.path)};
        r = conn.Exec(sql::kAddTreeHead, params);
        // PQcmdTuples gives the affected rows as text, "1" for a row that went in and "0" for
        // none. The count runs before the commit, so `added` has a meaning only when the call
        // succeeds.
        if (r.Ok()) added += std::stoll(PQcmdTuples(r.Get()));
        // The head just sent becomes the start of the next proof, so consecutive heads form an
        // unbroken chain from the server's newest to the file's current one.
        from = h;
    }
    if (r.Ok()) r = conn.Exec(sql::kCommit);
    if (!r.Ok()) {
        // The status is built from the failed result before `ROLLBACK` is sent, so it reports the
        // statement that failed. The rollback is needed because PostgreSQL refuses further
        // statements in a failed transaction until that transaction is ended.
        const CentralStatus status = c.FromResult(r, "keeping the tree heads of this archive");
        conn.Exec(sql::kRollback);
        return status;
    }
    return {};
}

std::string DescribeServerHead(const ServerHead& h) {
    // The last branch takes whatever is neither a checkpoint nor a newest record, so a new kind of
    // head needs a branch of its own or it will be described as a ledger entry.
    const char* what = h.kind == ServerHead::Kind::Checkpoint     ? "a checkpoint"
                       : h.kind == ServerHead::Kind::NewestRecord ? "the newest record pushed"
                                                                  : "the newest ledger entry pushed";
    return archive::HeadText(h.head) + " (" + what + " of station '" + ToUtf8(h.station) + "', received " +
           h.receivedAt + ")";
}

// The id in bytea text form, as the statements here take it for their archive parameter.
std::string ArchiveIdParam(const archive::ArchiveId& id) { return pq::ByteaText(id.data(), id.size()); }

// Gathers the heads that name records: checkpoints and each station's newest record. Ledger heads
// are left out because their ids count ledger entries, and VerifyWithHeads would test them against
// the record chain.
CentralStatus ServerHeadsOf(CentralArchive::Impl& c, const archive::ArchiveId& id, std::vector<ServerHead>& out) {
    out.clear();
    const std::string param = ArchiveIdParam(id);
    CentralStatus status = ReadHeads(c, sql::kCheckpointsOf, ServerHead::Kind::Checkpoint, param, out);
    if (status.Ok()) status = ReadHeads(c, sql::kNewestRecordsOf, ServerHead::Kind::NewestRecord, param, out);
    // The newest records arrive in no set order, and VerifyWithHeads reports the first head
    // missed, so sorting makes that the one with the lowest record id. Being stable, the sort
    // keeps a checkpoint ahead of a newest record with the same id: checkpoints 5 and 9 with
    // newest records 9 and 7 give 5, 7, 9 (checkpoint), 9 (record).
    std::stable_sort(out.begin(), out.end(),
                     [](const ServerHead& a, const ServerHead& b) { return a.head.recordId < b.head.recordId; });
    return status;
}

// Runs one local verification with the server's heads as extra points the file must reach.
// `result.heads` and `result.treeHeads` must be filled beforehand. An Ok status says that the
// verification ran; whether the heads were reached is in the counts and in `firstMissed` and
// `firstTreeMissed`.
CentralStatus VerifyWithHeads(archive::Archive& local, const archive::VerifyProgress& progress,
                              CentralVerifyResult& result) {
    archive::VerifyOptions options;
    options.progress = progress;
    for (const ServerHead& h : result.heads) options.heads.push_back({h.head, 64});
    for (const ServerTreeHead& h : result.treeHeads)
        options.treeHeads.push_back({h.head.size, h.head.root, 64, h.head.archiveId, 32});
    result.local = local.Verify(options);
    if (!result.local.status.Ok()) return FromLocal(result.local.status);
    result.reached = 0;
    result.firstMissed.reset();
    result.why.clear();
    // Checks are paired with heads by position, check i answering `heads[i]`, so the options above
    // must be filled in the same order as `result.heads`, with none left out.
    for (std::size_t i = 0; i < result.heads.size() && i < result.local.headChecks.size(); ++i) {
        const archive::HeadCheck& check = result.local.headChecks[i];
        if (check.reached) {
            ++result.reached;
        } else if (!result.firstMissed) {
            result.firstMissed = result.heads[i];
            result.why = check.why;
        }
    }
    result.treeReached = 0;
    result.firstTreeMissed.reset();
    for (std::size_t i = 0; i < result.treeHeads.size() && i < result.local.treeHeadChecks.size(); ++i) {
        const archive::HeadCheck& check = result.local.treeHeadChecks[i];
        if (check.reached) {
            ++result.treeReached;
        } else if (!result.firstTreeMissed) {
            result.firstTreeMissed = result.treeHeads[i];
            // A reason already given for a missed record head is kept, since RefusedByHeads
            // reports that head first and prints `why` beside it. The tree head's reason is used
            // when there is no other.
            if (result.why.empty()) result.why = check.why;
        }
    }
    return {};
}

// Turns a missed head into an error; it returns a failure on every path. The caller must have
// found a miss: without `firstMissed`, `firstTreeMissed` is dereferenced and has to be set.
// `outcome` is the caller's closing phrase, put at the end of the message.
CentralStatus RefusedByHeads(const CentralVerifyResult& r, const std::string& file, std::string_view outcome) {
    if (!r.firstMissed)
        return Fail(CentralError::Damaged, "the local archive " + file + " no longer reaches the tree head " +
                                               DescribeServerTreeHead(*r.firstTreeMissed) + ": " + r.why + "; " +
                                               std::string(outcome));
    const ServerHead& h = *r.firstMissed;
    const std::int64_t last = r.local.head.recordId;
    // Tells a file that ends too early from one whose content differs. If the file ends at #120, a
    // missed head at #150 means that records are gone, while one at #90 lies within the file and
    // is explained by `why`.
    if (h.head.recordId > last)
        return Fail(CentralError::Damaged, "the server holds records of this archive after #" + std::to_string(last) +
                                               ": this file has lost records (" + file + " ends at #" +
                                               std::to_string(last) + "; the server holds " +
                                               DescribeServerHead(h) + "); " + std::string(outcome));
    return Fail(CentralError::Damaged, "the local archive " + file + " no longer reaches the head " +
                                           DescribeServerHead(h) + ": " + r.why + "; " + std::string(outcome));
}

// Inserts the heads with one statement from two parallel arrays, which unnest pairs by position,
// so ids and chains must be pushed together. `added` counts new rows alone: of five heads with
// three already held, it becomes 2. With no heads the server is not asked.
CentralStatus AddCheckpoints(CentralArchive::Impl& c, const std::string& stationId, const archive::ArchiveId& id,
                             const std::vector<archive::ChainHead>& heads, std::int64_t& added) {
    added = 0;
    if (heads.empty()) return {};
    std::vector<std::string> ids, chains;
    for (const archive::ChainHead& h : heads) {
        ids.push_back(std::to_string(h.recordId));
        // An element of a bytea[] literal: "\\x..." (the array's own escape, then the hex).
        chains.push_back("\"\\" + pq::ByteaText(h.chain.data(), h.chain.size()) + "\"");
    }
    pq::Result r = c.conn->Exec(sql::kAddCheckpoints, {stationId, ArchiveIdParam(id), ArrayText(ids), ArrayText(chains)});
    if (!r.Ok()) return c.FromResult(r, "keeping the heads of this archive");
    added = std::stoll(PQcmdTuples(r.Get()));
    return {};
}

// Ledger heads follow the sorted record heads and are not merged among them: their ids belong to
// another sequence, so comparing the two would mean nothing. Readers tell them apart by `kind`.
CentralStatus HeadsOf(const archive::ArchiveId& id, CentralArchive& central, std::vector<ServerHead>& out) {
    out.clear();
    CentralArchive::Impl& c = central.Internals();
    if (CentralStatus status = c.CheckCurrent(); !status.Ok()) return status;
    CentralStatus status = ServerHeadsOf(c, id, out);
    if (status.Ok())
        status = ReadHeads(c, sql::kNewestLedgerOf, ServerHead::Kind::LedgerEntry, ArchiveIdParam(id), out);
    return status;
}

// Same as HeadsOf for a caller without a connection: the central archive is opened for this one
// question and released on return. If connecting fails, `out` is empty and the status gives the
// reason.
CentralStatus ReadHeadsOf(const std::string& target, const archive::ArchiveId& id, std::vector<ServerHead>& out) {
    out.clear();
    CentralStatus status;
    auto central = CentralArchive::Connect(target, status);
    if (!central) return status;
    return HeadsOf(id, *central, out);
}

namespace {

// Each ledger head the server holds of the file against the file's own
// ledger chain.
CentralStatus CheckLedger(archive::Archive& local, CentralVerifyResult& result) {
    // Differences found below go to `result.contradictions` and do not make the status fail; a
    // failed status means that the ledger could not be read. Without ledger heads there is nothing
    // to compare, and the file's ledger is not read.
    if (result.ledgerHeads.empty()) return {};
    std::vector<ledger::LedgerEntry> entries;
    const archive::ArchiveStatus s = local.LedgerEntries({}, entries);
    if (!s.Ok()) return FromLocal(s);
    std::map<std::int64_t, crypto::Sha256Digest> chains;
    crypto::Sha256Digest previous{};
    // Chain values are recomputed from the entries, each from the value before it, so the entries
    // must come in chain order from the first. A change to entry 4 therefore also alters the
    // values of 5 and 6, and a server head at 6 exposes it even though entry 6 itself is
    // untouched.
    for (const ledger::LedgerEntry& e : entries) chains[e.id] = previous = archive::LedgerChainValue(previous, e);
    for (const ServerHead& h : result.ledgerHeads) {
        const auto at = chains.find(h.head.recordId);
        if (at == chains.end())
            result.contradictions.push_back("the server holds ledger entry " + DescribeServerHead(h) +
                                            ", which this file lacks: its ledger lost entries");
        else if (at->second != h.head.chain)
            result.contradictions.push_back("this file's ledger entry #" + std::to_string(h.head.recordId) +
                                            " is not the one the server holds, " + DescribeServerHead(h) +
                                            ": its ledger was changed");
    }
    return {};
}

// Every change of details the server holds of the file against the file's.
CentralStatus CheckDetails(CentralArchive::Impl& c, archive::Archive& local, CentralVerifyResult& result) {
    pq::Result r = c.conn->Exec(sql::kDetailsChangesOf, {ArchiveIdParam(result.archiveId)});
    if (!r.Ok()) return c.FromResult(r, "reading the changes of details it holds of this archive");
    // With no changes on the server there is nothing to hold the file to, so its history is not
    // read and `detailsChecked` stays as it was.
    if (r.Rows() == 0) return {};
    std::vector<archive::NamedDetailsChange> changes;
    const archive::ArchiveStatus s = local.DetailsChangesAfter(0, 0, changes);
    if (!s.Ok()) return FromLocal(s);
    std::map<std::int64_t, const archive::NamedDetailsChange*> byId;
    // The map points into `changes`, which must not grow or be reordered while `byId` is in use.
    for (const archive::NamedDetailsChange& k : changes) byId[k.id] = &k;
    // The loop goes over the server's rows, so a change that just the file has is not reported; it
    // may simply not have been pushed yet. If two stations sent the same change id, each row is
    // compared and counted by itself.
    for (int row = 0; row < r.Rows(); ++row) {
        ++result.detailsChecked;
        const std::int64_t id = r.Int(row, 1);
        const std::string who =
            "change of details #" + std::to_string(id) + " (of station '" + std::string(r.Text(row, 0)) + "')";
        const auto at = byId.find(id);
        if (at == byId.end()) {
            result.contradictions.push_back("the server holds " + who +
                                            ", which this file lacks: its details history lost changes");
            continue;
        }
        const archive::NamedDetailsChange& k = *at->second;
        const std::vector<std::uint8_t> sha = r.Bytes(row, 3);
        // The four-iterator form of std::equal also compares lengths, so a hash of another length
        // counts as different and is not read past its end. The file's names and values are
        // converted to UTF-8 first, the form the server's text arrives in.
        const bool same = r.Text(row, 2) == ToUtf8(k.instrument) &&
                          std::equal(sha.begin(), sha.end(), k.frameSha.begin(), k.frameSha.end()) &&
                          r.Text(row, 4) == k.change.changedAt && r.Text(row, 5) == ToUtf8(k.change.changedBy) &&
                          r.Int(row, 6) == static_cast<int>(k.change.field) &&
                          r.Text(row, 7) == ToUtf8(k.change.oldValue) && r.Text(row, 8) == ToUtf8(k.change.newValue);
        if (!same)
            result.contradictions.push_back("this file's " + who +
                                            " is not the one the server holds: its details history was changed");
    }
    return {};
}

}  // namespace

// Checks the file against what the server holds: first record and tree heads, then the ledger,
// then the changes of details. Ok means that the checks could be carried out, not that the file
// agrees; callers must look at `firstMissed`, `firstTreeMissed` and `contradictions` for that.
CentralStatus VerifyAgainstCentral(archive::Archive& local, CentralArchive& central,
                                   const archive::VerifyProgress& progress, CentralVerifyResult& result) {
    result = {};
    CentralArchive::Impl& c = central.Internals();
    CentralStatus status = c.CheckCurrent();
    if (!status.Ok()) return status;
    const archive::ArchiveStatus id = local.Id(result.archiveId);
    if (!id.Ok()) return FromLocal(id);
    // Both lists have to be in `result` before VerifyWithHeads, which takes the points to check
    // from there.
    status = ServerHeadsOf(c, result.archiveId, result.heads);
    if (status.Ok()) status = ServerTreeHeadsOf(c, result.archiveId, result.treeHeads);
    if (!status.Ok()) return status;
    status = VerifyWithHeads(local, progress, result);
    if (!status.Ok()) return status;
    // Set after VerifyWithHeads because that call clears `why`. With no record heads nothing can
    // be missed among them, so this text is what tells the caller that the file was not compared
    // with any.
    if (result.heads.empty())
        result.why = "the central archive " + c.describe + " holds no head of this archive (id " +
                     archive::ArchiveIdText(result.archiveId) +
                     "): it was never pushed, or this file is not the one that was";
    // Kept in a list of their own, apart from `result.heads`, since CheckLedger compares them with
    // the ledger's chain and not with the records'.
    status = ReadHeads(c, sql::kNewestLedgerOf, ServerHead::Kind::LedgerEntry, ArchiveIdParam(result.archiveId),
                       result.ledgerHeads);
    // Each step runs only if the one before succeeded. After a failure `result` still holds what
    // was gathered up to then, so the status has to be read first.
    if (status.Ok()) status = CheckLedger(local, result);
    if (status.Ok()) status = CheckDetails(c, local, result);
    return status;
}

// The tree head counterpart of HeadsOf, for callers that hold an open central archive; it adds the
// CheckCurrent call that ServerTreeHeadsOf leaves to its callers.
CentralStatus TreeHeadsOf(const archive::ArchiveId& id, CentralArchive& central, std::vector<ServerTreeHead>& out) {
    out.clear();
    CentralArchive::Impl& c = central.Internals();
    if (CentralStatus status = c.CheckCurrent(); !status.Ok()) return status;
    return ServerTreeHeadsOf(c, id, out);
}

}  // namespace quillet::central
