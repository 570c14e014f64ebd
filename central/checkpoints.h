// checkpoints.h - the heads of each desk's archive file, kept on the central
// archive where no desk can change them, and a file checked against them.
//
// A hash chain proves nothing about its own end (archive/chain.h): whoever
// can write a desk's file can cut records off it, or compute every chain
// value again from the start, and the file alone still verifies. A head
// taken before and kept elsewhere does prove it (archive/heads.h). The
// central archive keeps three kinds, each under the station that pushed it and
// the file's archive id:
//   - checkpoints (quillet.checkpoint): every push sends the head of every
//     download of the file and the head it verified (a record id and its
//     chain value); the server stamps each with the time it received it;
//   - the provenance of every record pushed, with that record's chain value:
//     the newest of them is the head of everything the server holds of the
//     file;
//   - tree heads of the file's log (from schema version 11,
//     quillet.tree_head): every push sends its log's head and the heads of
//     the downloads' receipts the server lacks, each with RFC 9162's
//     consistency proof from the newest tree head the server holds of the
//     file, and the server checks the proof itself and refuses a head the
//     newest does not start (schema_steps/11.sql). A tree head covers the
//     ledger entries and details changes too, not the records alone.
// No station login may change or remove any, nor add one as another
// station (row-level security, schema_steps/5.sql) or under another
// station's archive id (schema_steps/8.sql); only the owner could,
// and the owner's login belongs to no desk. So a force keeps heads outside
// every desk simply by pushing.
//
// What a check against them proves: a file that reaches every head the
// server holds still has, unchanged, every record up to the newest of them,
// in the same order, with the same chain values; it was not cut short,
// rewritten from the start or swapped for another file since those heads
// were received. Records after the newest head are proved by the file alone
// only (and by the next push's heads). It proves nothing of a file whose
// archive id the server has never seen (a swapped file has another id: its
// check finds no heads, and says so).
//
// VerifyAgainstCentral is `quillet-cli archive verify --central SERVICE`:
// the file's own verify and every head the server holds of its archive id
// (all stations' for an analyst, the login's own station's for a station),
// chain heads and tree heads, in one walk, naming the first head the file no
// longer reaches; then what else the server keeps of the file: the newest
// ledger entry of it each station pushed (its chain value vouches for every
// entry before it) and every change of details of it, each of which the file
// must hold as the server does. The file's downloads are covered by their
// heads, which every push sends as checkpoints and tree heads, and by the
// download id in each record's chain value. Push (push.h) makes the check of
// the records' heads before it sends anything. checkpoints.cpp holds both
// and their statements.
#pragma once

#include "archive/chain.h"
#include "archive/heads.h"
#include "central/central_connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::archive {
class Archive;
}

namespace quillet::central {

class CentralArchive;

// One head the server holds of a file. A LedgerEntry head is the newest
// ledger entry a station pushed of the file: head.recordId is then the
// entry's id in the file and head.chain its chain value in the file's
// ledger chain.
struct ServerHead {
    enum class Kind { Checkpoint, NewestRecord, LedgerEntry };
    Kind kind = Kind::Checkpoint;
    std::u16string station;   // who pushed it
    archive::ChainHead head;
    std::string receivedAt;   // the server's time, UTC, ISO 8601
};

// "#N:HEX (a checkpoint of station S, received T)": a head for messages.
std::string DescribeServerHead(const ServerHead& head);

// One tree head of a file's log the server holds (schema version 11).
struct ServerTreeHead {
    std::u16string station;  // who pushed it
    archive::TreeHead head;  // its time: when the server received it
};

// "@N:ROOT/ARCHIVE (a tree head of station S, received T)": for messages.
std::string DescribeServerTreeHead(const ServerTreeHead& head);

struct CentralVerifyResult {
    archive::VerifyResult local;       // the file's own verify, with every head below checked
    archive::ArchiveId archiveId{};
    std::vector<ServerHead> heads;     // every head the server holds of the file's records, by record id
    std::int64_t reached = 0;          // how many of them the file reaches
    std::optional<ServerHead> firstMissed;  // the first (by record id) it does not reach
    std::vector<ServerTreeHead> treeHeads;  // every tree head the server holds of the file, by size
    std::int64_t treeReached = 0;
    std::optional<ServerTreeHead> firstTreeMissed;
    std::string why;                   // why not, or why nothing could be checked (UTF-8)
    // What else the server keeps of the file (VerifyAgainstCentral only):
    std::vector<ServerHead> ledgerHeads;  // each station's newest ledger entry of it
    std::int64_t detailsChecked = 0;      // changes of details the server holds of it, each compared
    // Where the file and the server disagree on its ledger or its details
    // (a ledger entry or a change the server holds that the file lacks or
    // holds otherwise), one sentence each (UTF-8).
    std::vector<std::string> contradictions;
    // Everything holds: the file verifies alone, the server holds heads of
    // it, it reaches every one, chain heads and tree heads, and the file
    // holds every ledger entry and change of details the server holds of it
    // as the server holds it. A file the server holds nothing of proves
    // nothing against it: it was never pushed, or it is not the file that
    // was (a swapped file has another id).
    bool Intact() const {
        return local.intact && !heads.empty() && !firstMissed && !firstTreeMissed && contradictions.empty();
    }
};

// Every head the server holds of archive `id` that the login may read, by
// record id, then each station's newest ledger entry of it (what a
// disclosure package carries as its checkpoints). Reading them proves
// nothing by itself: compare them with the file's chains.
CentralStatus HeadsOf(const archive::ArchiveId& id, CentralArchive& central, std::vector<ServerHead>& out);
// The same over a connection of its own to `target` (a libpq service name or
// connection string), closed before this returns.
CentralStatus ReadHeadsOf(const std::string& target, const archive::ArchiveId& id, std::vector<ServerHead>& out);

// The tree heads the server holds of archive `id` that the login may read,
// by size.
CentralStatus TreeHeadsOf(const archive::ArchiveId& id, CentralArchive& central, std::vector<ServerTreeHead>& out);

// Checks `local` against the heads the central archive holds of it (see the
// top of this file). A status that is not Ok means the check could not be
// made (the server, or the file unreadable or without an id); the findings
// are in `result`.
CentralStatus VerifyAgainstCentral(archive::Archive& local, CentralArchive& central,
                                   const archive::VerifyProgress& progress, CentralVerifyResult& result);

}  // namespace quillet::central
