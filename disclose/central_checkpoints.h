// central_checkpoints.h - the central archive's heads (central/checkpoints.h)
// as a disclosure package takes them (package.h's CentralCheckpoint).
//
// Header only: the disclosure library does not link the central archive;
// the programs that have both (quillet-cli-central, the Qt app) use this.
#pragma once

#include "central/central.h"
#include "central/checkpoints.h"
#include "disclose/package.h"
#include "lang/text_codec.h"

#include <string>
#include <vector>

namespace quillet::disclose {

inline std::vector<CentralCheckpoint> CheckpointsOf(const std::vector<central::ServerHead>& heads) {
    std::vector<CentralCheckpoint> out;
    out.reserve(heads.size());
    for (const central::ServerHead& h : heads)
        out.push_back({h.kind == central::ServerHead::Kind::Checkpoint     ? CentralCheckpoint::Kind::Checkpoint
                       : h.kind == central::ServerHead::Kind::NewestRecord ? CentralCheckpoint::Kind::NewestRecord
                                                                           : CentralCheckpoint::Kind::NewestLedgerEntry,
                       h.head.recordId, h.head.chain, ToUtf8(h.station), h.receivedAt});
    return out;
}

// Every head the central archive `target` holds of archive `id`, over a
// connection of its own; false with why in `error` (UTF-8).
// Its tree heads too (central schema version 11).
inline bool ReadCentralCheckpoints(const std::string& target, const archive::ArchiveId& id,
                                   std::vector<CentralCheckpoint>& out, std::string& error) {
    std::vector<central::ServerHead> held;
    std::vector<central::ServerTreeHead> trees;
    central::CentralStatus status;
    auto central = central::CentralArchive::Connect(target, status);
    if (central) status = central::HeadsOf(id, *central, held);
    if (central && status.Ok()) status = central::TreeHeadsOf(id, *central, trees);
    if (!status.Ok()) {
        error = "the central archive's checkpoints cannot be read: " + status.message;
        return false;
    }
    out = CheckpointsOf(held);
    for (const central::ServerTreeHead& t : trees) {
        CentralCheckpoint c;
        c.kind = CentralCheckpoint::Kind::TreeHead;
        c.station = ToUtf8(t.station);
        c.receivedAt = t.head.at;
        c.treeSize = t.head.size;
        c.root = t.head.root;
        out.push_back(c);
    }
    return true;
}

}  // namespace quillet::disclose
