// chain.h - the archive's hash chains, and what Verify checks.
//
// Three chains, each a line of SHA-256 values in ascending id, each starting
// from 32 zero bytes:
//
// The records' chain. Each record's chain value is
//   SHA-256(previous chain value || frame (269 bytes) || identifier (UTF-8)
//           || 0x00 || archived-at text || 0x00 || download id (8 bytes, LE))
// ChainValue() computes it. The writer (Archive::AddFrames) reads the
// previous value inside its own write transaction, so the chain stays one
// line whichever program writes. A record's id and chain value are a head
// (heads.h): what a receipt and the central archive keep.
//
// The downloads' chain (from schema version 4). A download row changes while
// it runs (its counts, its head, its end), so it has two values:
//   chain = SHA-256("quillet download" || previous download's chain
//                   || id || started-at || port || instrument)
//     made once, when the download begins, from what never changes;
//   seal  = SHA-256("quillet download seal" || chain || ended-at || how it
//                   ended || received || added || first and last record
//                   number || head id || head chain value || head time)
//     made again whenever the row changes, in the same transaction.
// The chain links the rows (a row removed from the middle breaks the next
// one's chain); the seal covers the rest of the row; the head ties the row
// to a point of the records' chain.
//
// The ledger's chain (from schema version 5). Each ledger entry
// (ledger/ledger.h) has
//   chain = SHA-256(tag || previous entry's chain || the entry's fields)
// and is made once, when the entry is added: entries never change. Its
// layout (a column of its own from schema version 6) says which fields:
//   layout 1, tag "quillet ledger" (every entry made before version 6):
//     id || instrument identifier || kind || superseded id || day || until
//     || check kind || certificate || party || result || reference
//     || reference expiry || notes || scan SHA-256 (32 zero bytes for
//     none) || scan name || entered-at || entered-by;
//   layout 2, tag "quillet ledger 2" (every entry made since, of every
//     kind): the same, then standard kind || target || unit || tolerance
//     || uses allowed || value found || officer || operator event || model
//     || serial || firmware || location || in service since.
// Every field an entry stores is so in its chain value; Verify names an
// entry of layout 1 that holds a field only layout 2 covers. An entry's
// canonical bytes (LedgerEntryBytes: the tag and its fields, without the
// previous chain value) are what stands for it outside the chain.
// The details chain (from schema version 4). Each change of a subject's
// details (subject_details.h) has
//   chain = SHA-256("quillet details" || previous change's chain || id
//                   || record id || changed-at || changed-by || field
//                   || old value || new value)
// and the latest details of each record must be what the changes say.
//
// In the three later chains integers are 8 bytes little-endian, a missing one
// is 8 bytes 0xFF, texts are their 8-byte length then their UTF-8 bytes, a
// missing chain value 32 zero bytes: no two rows hash alike by accident.
// DownloadChainValue, DownloadSeal and DetailsChainValue compute them.
//
// Archive::Verify() (verify.cpp, a function per check in this order) walks
// the records in archive order, and stops at the first record that fails,
// naming its id, its 1-based place and the reason:
//   1. no id is missing before it (ids are given one after another, never
//      reused);
//   2. the stored frame is a whole frame (269 bytes, starting with the magic);
//   3. its SHA-256 is the stored frame SHA-256;
//   4. each field stored beside it is the one decoded from it: the instrument
//      identifier, the record number (an integer), date, time, the date key
//      (day/month/year; none when the date does not read so), the mode byte
//      (an integer), alcohol, licence and officer; the download id is an
//      integer;
//   5. its chain value is ChainValue() of the record before it.
// Then what the file says about itself (each finding is one sentence in
// VerifyResult::problems, in this order, and any of them makes the result
// not intact):
//   6. the archive's id is there (from schema version 4);
//   7. SQLite's sequence of record ids is the last record's id: a higher one
//      means records were removed from the end;
//   8. the downloads, one by one: its place in the downloads' chain and its
//      seal (from schema version 4); its head a record still there whose
//      chain value is the head's, and not past the last record; the records
//      it added still there; then every record's download is there;
//   9. the details chain; each change names a record still there; each
//      change's old value is the value before it; every record's latest
//      details are what its changes say;
//  10. each instrument's record numbers and counts kept for the overview
//      (from schema version 5, instrument_numbers.h) are what its frames say
//      (only when the walk reached the end);
//  11. the instrument ledger (from schema version 5, ledger/ledger.h): its
//      chain, ids one after another up to the file's sequence of entry ids (a
//      removed last entry shows), each superseded entry an earlier one of
//      the same instrument (an operator's: officer) and kind superseded
//      once, no entry of layout 1 holding what only layout 2 chains, and
//      every scan an entry names there and matching its SHA-256;
//  12. the transparency log (from schema version 7, log.h): every leaf
//      recomputed from the records and rows and the file's secret, in the
//      log's order (the named leaves where the records before them put
//      them, every ended download, ledger entry and details change with a
//      leaf, no leaf of a row that is gone), every kept subtree of 256
//      leaves and more, and every tree head the file gave out, against them;
//      each download's receipt ending at its own leaf.
// Heads taken before (VerifyOptions::heads) are checked on the walk, by the
// chain recomputed from the frames (a record with a damaged field still
// reaches or misses its heads), and those past a damaged record afterwards,
// as CheckHeads does.
// FrameMismatch() is checks 2 to 4 on a record already read, for an archive
// that keeps no chain of its own (the central archive checks its records so).
//
// What this proves alone. An intact result proves that the records agree
// with their frames and with each other, and that the downloads, the details
// and the file's own counts agree with the records: no record, download or
// details change was changed, removed from the middle or put in another
// place, and no record was removed from the end, without every later value
// (and the sequence, the heads and the seals) being computed again. It
// cannot prove that nobody did compute them again: none of the chains has
// a key, so whoever can write the file can rewrite it whole, or cut it short
// and mend everything that points past the cut. That is proved only against
// a head taken before and kept elsewhere (heads.h): a printed receipt, the
// central archive's checkpoints. Archive::CheckHead says whether the file
// still reaches one.
//
// Not in any chain, and so not checked: the indexes a listing uses and the
// writer's marks. IntegrityCheck() (SQLite's own check of the file) covers
// the file's structure, not its meaning.
#pragma once

#include "archive/archive_status.h"
#include "archive/archived_record.h"
#include "archive/heads.h"
#include "archive/log.h"
#include "crypto/sha256.h"
#include "device/record.h"
#include "ledger/ledger.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::archive {

// The chain value of a record from the previous one (see above).
crypto::Sha256Digest ChainValue(const crypto::Sha256Digest& previous, std::span<const std::uint8_t, FRAME_SIZE> frame,
                        std::u16string_view instrument, std::string_view archivedAt,
                        std::int64_t downloadId);
// The same with the identifier in UTF-8, as the archive stores it.
crypto::Sha256Digest ChainValueOfUtf8(const crypto::Sha256Digest& previous,
                                      std::span<const std::uint8_t, FRAME_SIZE> frame, std::string_view instrument,
                                      std::string_view archivedAt, std::int64_t downloadId);

// A download row as stored, for its chain value and seal (texts UTF-8).
struct DownloadRowFacts {
    std::int64_t id = 0;
    std::string_view startedAt, port, instrument;
    std::string_view endedAt;  // empty while running
    std::int64_t endedHow = 0, received = 0, added = 0;
    std::optional<std::int64_t> firstNumber, lastNumber;
    std::optional<ChainHead> head;
    std::string_view headAt;
};
crypto::Sha256Digest DownloadChainValue(const crypto::Sha256Digest& previous, const DownloadRowFacts& row);
crypto::Sha256Digest DownloadSeal(const crypto::Sha256Digest& chain, const DownloadRowFacts& row);

// A details change as stored, for its chain value (texts UTF-8).
struct DetailsChangeFacts {
    std::int64_t id = 0, recordId = 0, field = 0;
    std::string_view changedAt, changedBy, oldValue, newValue;
};
crypto::Sha256Digest DetailsChainValue(const crypto::Sha256Digest& previous, const DetailsChangeFacts& change);

// A ledger entry's chain value (its id and every stored field, as its layout
// says), and its canonical bytes: the tag and the same fields, without the
// previous value. The log commits to the canonical bytes whole (log.h), so
// every kind and layout of entry is logged alike.
crypto::Sha256Digest LedgerChainValue(const crypto::Sha256Digest& previous, const ledger::LedgerEntry& entry);
std::vector<std::uint8_t> LedgerEntryBytes(const ledger::LedgerEntry& entry);

// Why the decoded fields of `record` (identifier, number, date, time, date
// key, mode, alcohol, licence, officer) or its frame SHA-256 do not match its
// frame, as Verify words it; empty when everything matches. The chain is not
// looked at: it needs the record before.
std::string FrameMismatch(const ArchivedRecord& record);

// The outcome of Verify().
struct VerifyResult {
    ArchiveStatus status;        // could the archive be read at all
    bool intact = false;         // every record checked and matched, and no problem found
    std::int64_t checked = 0;    // records checked before the result was known
    std::optional<std::int64_t> firstDamagedId;  // id of the first record that does not match
    std::int64_t firstDamagedPosition = 0;       // its 1-based place in archive order
    std::string reason;          // UTF-8, e.g. "the frame does not match its SHA-256"; with no
                                 // damaged record, the first of `problems`

    std::optional<ArchiveId> archiveId;  // none in a file older than schema version 4
    ChainHead head;                      // the last record checked, as recomputed
    std::int64_t downloadsChecked = 0;
    std::int64_t changesChecked = 0;     // details changes
    std::int64_t ledgerChecked = 0;      // ledger entries
    std::uint64_t logChecked = 0;        // leaves of the log (from schema version 6)
    std::optional<TreeHead> treeHead;    // the log's head as recomputed (its time: now)
    // What the file says about itself that does not hold (checks 6 to 12),
    // one sentence each, UTF-8; e.g. "records #48 to #50 are missing: the
    // file numbered 50 records and holds none after #47".
    std::vector<std::string> problems;
    // Heads taken before (VerifyOptions::heads), in the order given.
    std::vector<HeadCheck> headChecks;
    // Tree heads taken before (VerifyOptions::treeHeads), in the order given.
    std::vector<HeadCheck> treeHeadChecks;
};

// Called now and then during Verify with records checked so far and the
// total; return false to stop (the result is then not intact, with no
// damaged record named and reason "stopped").
using VerifyProgress = std::function<bool(std::int64_t checked, std::int64_t total)>;

// A head taken before, as a person or a server gives it: 64 hex digits, or
// the first 16 (heads.h, ParseHeadText).
struct HeadToCheck {
    ChainHead head;
    std::size_t hexDigits = 64;
};

struct VerifyOptions {
    VerifyProgress progress;
    // Checked in the same walk (Archive::CheckHead says what reaching means).
    std::vector<HeadToCheck> heads;
    // Tree heads (log.h), checked against the log recomputed from the
    // records and rows: reached when the log's first `size` leaves give the
    // head's root (and the archive id, when the head names one, is the file's).
    std::vector<TreeHeadToCheck> treeHeads;
};

}  // namespace quillet::archive
