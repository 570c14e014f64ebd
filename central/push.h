// push.h - sending a desk's local archive to the central archive.
//
// Push(local, central, station) sends what the server lacks:
//   1. The local chain is verified first (archive/chain.h); a damaged
//      archive is never pushed (Damaged names the first damaged record).
//   2. The server's mark for the station is read: the highest local id it
//      holds a provenance for, with that record's chain value. The mark is
//      believed only when the local archive holds the same chain value at
//      that id; otherwise (another file, a restored copy) the push starts
//      from the first record, which is safe because nothing is stored twice.
//   3. Records go in batches, each in one transaction: into a temporary
//      table by COPY (binary), then into instrument, record and provenance
//      with ON CONFLICT DO NOTHING; the next batch is read from the local
//      archive on a thread of its own meanwhile. A push cut off anywhere
//      leaves whole batches, a prefix of the local archive, and the next
//      push goes on after it.
//   4. Once every record is there, the changes of subject details follow the
//      same way, after the server's mark of this station's changes (the
//      highest local change id it holds; from the first when the record mark
//      was not believed). A change is stored once per station, local change
//      id and time, so a change sent twice is kept once; details added to an
//      old record have a new change id and go with the next push.
// The server checks what it is sent: each frame against its SHA-256, and the
// station role may insert but never change or remove (central_schema.h).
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
    std::int64_t verified = 0;  // local records whose chain was verified
    std::int64_t sent = 0;      // records sent in this push
    std::int64_t added = 0;     // of those, new to the central archive
    std::int64_t startAfter = 0;  // the local id the push started after
    bool rescanned = false;     // the server's mark did not match this archive: everything was sent again
    std::int64_t detailsSent = 0;   // changes of subject details sent
    std::int64_t detailsAdded = 0;  // of those, new to the central archive
};

// Sends what the server lacks of `local` under station `station` (see the
// top of this file).
CentralStatus Push(archive::Archive& local, CentralArchive& central, const std::u16string& station,
                   const PushOptions& options, PushResult& result);

// How many local records and changes of details the server does not hold yet
// for `station` (after its marks, as Push would compute them; without
// verifying the local chain).
CentralStatus Waiting(archive::Archive& local, CentralArchive& central, const std::u16string& station,
                      std::int64_t& waiting);

}  // namespace quillet::central
