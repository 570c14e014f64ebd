// push.h - sending a desk's local archive to the central archive.
//
// Push(local, central, station) sends what the server lacks, as the station
// the connection's login is bound to (`station`, when not empty, must be
// that one: another is refused, naming the login's station):
//   1. The server's heads of this file are read: its checkpoints and its
//      newest record of the file (checkpoints.h), by the file's archive id.
//   2. The local archive is verified, with those heads, in one walk
//      (archive/chain.h); a damaged archive is never pushed (Damaged names
//      the first damaged record or what the file says wrongly of itself),
//      and neither is a file that no longer reaches a head the server holds
//      (Damaged: "the server holds records of this archive after #N: this
//      file has lost records" when the server holds records past the file's
//      end, else naming the head): a file cut short, restored from an older
//      copy or rewritten is never silently offered again.
//   3. The marks are per station and archive file: the push starts after
//      the newest record the server holds of this file (checked in step 2);
//      a new file starts its own sequence from its first record. A station
//      that pushed before files had ids has marks without one: the newest of
//      those is believed when this file holds the same chain value at its id
//      (a chain value vouches for every record before it).
//   4. The file is bound to the login's station (quillet.bind_archive: a
//      file another station first pushed is refused, Denied, naming it).
//      Records go in batches, each in one transaction: each record's frame,
//      local id, archiving time, download and chain value by COPY (binary)
//      into the session's batch table (quillet.push_stage's), then one call
//      of quillet.push_records, which decodes every frame, checks the batch
//      and adds the new records, this station's provenance and the day rows
//      (schema_steps/8.sql); the next batch is read from the local
//      archive on a thread of its own meanwhile. A batch the server undoes
//      to end a deadlock, or as not serialisable, is sent again, up to four
//      times (batchesResent). A push cut off anywhere leaves whole batches,
//      a prefix of the local archive, and the next push goes on after it.
//   5. Once every record is there, the changes of subject details follow the
//      same way, after the server's newest change of this station and file.
//      That mark is believed only when the server's change at it is the one
//      the file holds at that id (record, time, who, field, values); a file
//      that lacks it, or holds another change there, is not pushed (Damaged).
//      A change is stored once per station, file and local change id, so a
//      change sent twice is kept once; details added to an old record have a
//      new change id and go with the next push. The server refuses a change
//      dated more than five minutes ahead of its clock (the push stops with
//      the server's message: the desk's clock needs setting).
//   6. Then the instrument ledger (ledger_push.cpp): the entries after the
//      server's newest entry of this station and file, believed only when
//      the file holds it with the same chain value (else Damaged), go in
//      batches, each in one transaction with the scans they name that the
//      server lacks (once per SHA-256). The server computes each entry's
//      chain value again from its fields and the entry before it, and
//      refuses one that does not follow (schema_steps/6.sql), and one for
//      an instrument another station holds in custody on the entry's day
//      (schema_steps/8.sql).
//   7. Last, the file's heads the server lacks go to quillet.checkpoint: the
//      head of every download and the head the push verified.
// The server checks what it is sent: each frame against its SHA-256 and its
// fields against the frame, the station of every row against the login, and
// a station may insert but never change or remove (central/schema_steps/).
// push.cpp holds the calls and their statements; CentralPusher
// (central_pusher.h) runs them in the background for a program with a window.
#pragma once

#include "central/central_connection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quillet::archive {
class Archive;
}

namespace quillet::central {

class CentralArchive;

struct PushOptions {
    std::size_t batchSize = 20000;  // records per transaction
    // Called after each committed batch with records sent so far and the
    // number the local archive holds past the server's mark; return false to
    // stop after that batch (what is committed stays).
    std::function<bool(std::int64_t sent, std::int64_t total)> progress;
};

struct PushResult {
    std::string station;        // the station pushed as (the login's), UTF-8
    std::int64_t verified = 0;  // local records whose chain was verified
    std::int64_t sent = 0;      // records sent in this push
    std::int64_t added = 0;     // of those, new to the central archive
    std::int64_t batchesResent = 0;  // batches the server undid, sent again
    std::int64_t startAfter = 0;  // the local id the push started after
    std::int64_t detailsSent = 0;   // changes of subject details sent
    std::int64_t detailsAdded = 0;  // of those, new to the central archive
    std::int64_t ledgerSent = 0;    // instrument ledger entries sent
    std::int64_t ledgerAdded = 0;   // of those, stored (all of them, or the push fails)
    std::int64_t scansSent = 0;     // certificates' scans the server lacked
    std::int64_t headsChecked = 0;  // heads of this file the server held, all reached
    std::int64_t headsAdded = 0;    // checkpoints new to the server
    std::int64_t treeHeadsAdded = 0;  // tree heads of the file's log new to the server (each checked by it)
};

// Sends what the server lacks of `local` (see the top of this file).
CentralStatus Push(archive::Archive& local, CentralArchive& central, const std::u16string& station,
                   const PushOptions& options, PushResult& result);

// How many local records, changes of details and ledger entries the server does not hold yet
// of this file (after its marks, as Push would find them; without verifying
// the local chain). Fails as Push would on the station and on marks that do
// not match the file.
CentralStatus Waiting(archive::Archive& local, CentralArchive& central, const std::u16string& station,
                      std::int64_t& waiting);

}  // namespace quillet::central
