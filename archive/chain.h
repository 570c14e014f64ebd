// chain.h - the archive's hash chain, and what Verify checks.
//
// Each record's chain value is
//   SHA-256(previous chain value || frame (269 bytes) || identifier (UTF-8)
//           || 0x00 || archived-at text || 0x00 || download id (8 bytes, LE))
// with 32 zero bytes before the first record, in archive order (ascending
// id). ChainValue() computes it. The writer (Archive::AddFrames) reads the
// previous value inside its own write transaction, so the chain stays one
// line whichever program writes.
//
// Archive::Verify() walks every record in archive order and stops at the
// first that fails, naming its id, its 1-based place and the reason:
//   1. the stored frame is a whole frame (269 bytes, starting with the magic);
//   2. its SHA-256 is the stored frame SHA-256;
//   3. each field stored beside it is the one decoded from it: the instrument
//      identifier, the record number (an integer), date, time, the date key
//      (day/month/year; none when the date does not read so), the mode byte
//      (an integer), alcohol, licence and officer; the download id is an
//      integer;
//   4. its chain value is ChainValue() of the record before it.
// FrameMismatch() is checks 1 to 3 on a record already read, for an archive
// that keeps no chain of its own (the central archive checks its records so).
//
// What this proves. Alone, an intact chain proves that the records agree
// with their frames and with each other: no record was changed, removed or
// put in another place without every later chain value being computed again.
// It cannot prove that nobody did compute them again (the chain has no key:
// whoever can write the file can rewrite it whole), nor that no records were
// cut off the end. Both are proved only against chain values taken before
// and kept elsewhere: the central archive keeps every desk's chain value of
// every record it received (central.h, provenance), so a file rewritten or
// cut short after a push no longer matches what the server holds.
//
// Not in the chain, and so not checked: the subject's details and their
// history (entered later, kept beside the record: subject_details.h), the
// downloads' own rows beyond each record's download id, and the indexes a
// listing uses. IntegrityCheck() (SQLite's own check of the file) covers
// the file's structure, not its meaning.
#pragma once

#include "archive/archive_status.h"
#include "archive/archived_record.h"
#include "archive/sha256.h"
#include "device/record.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet::archive {

// The chain value of a record from the previous one (see above).
Sha256Digest ChainValue(const Sha256Digest& previous, std::span<const std::uint8_t, FRAME_SIZE> frame,
                        std::u16string_view instrument, std::string_view archivedAt,
                        std::int64_t downloadId);

// Why the decoded fields of `record` (identifier, number, date, time, date
// key, mode, alcohol, licence, officer) or its frame SHA-256 do not match its
// frame, as Verify words it; empty when everything matches. The chain is not
// looked at: it needs the record before.
std::string FrameMismatch(const ArchivedRecord& record);

// The outcome of Verify().
struct VerifyResult {
    ArchiveStatus status;        // could the archive be read at all
    bool intact = false;         // every record checked and matched
    std::int64_t checked = 0;    // records checked before the result was known
    std::optional<std::int64_t> firstDamagedId;  // id of the first record that does not match
    std::int64_t firstDamagedPosition = 0;       // its 1-based place in archive order
    std::string reason;          // UTF-8, e.g. "the frame does not match its SHA-256"
};

// Called now and then during Verify with records checked so far and the
// total; return false to stop (the result is then not intact, with no
// damaged record named and reason "stopped").
using VerifyProgress = std::function<bool(std::int64_t checked, std::int64_t total)>;

}  // namespace quillet::archive
