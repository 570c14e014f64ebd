// heads.h - what the archive says about itself to the world outside the
// file: its identity, its heads, and the receipt of a download.
//
// A hash chain proves nothing about its own end: whoever can write the file
// can cut records off the end, or compute every chain value again, and the
// file alone still looks whole (chain.h says exactly what Verify proves
// alone). What does prove it is a head taken before and kept elsewhere:
//   - the identity: a random 128-bit id made with the file (the upgrade step
//     gives one to an older file), so a head is always read against the
//     file it was taken from; a file swapped for another has another id;
//   - a head: the id of a record and its chain value, written "#N:HEX"
//     (N the record id, HEX the 64 lower-case hex digits of its chain value).
//     A file reaches a head when record N is still there and the chain
//     recomputed up to it gives that value. A file cut short, rewritten from
//     the start or swapped no longer reaches the heads taken before;
//   - every download keeps the head of the archive when it ended (its last
//     committed batch while it runs): Heads() lists them, for the central
//     archive to keep as checkpoints;
//   - every download ends with a receipt a person can keep on paper: the
//     records received and new, the instrument's record-number range, the
//     archive id and the head. Its first 16 hex digits are enough to check
//     by hand (ParseHeadText takes them).
// Archive::Id, Heads and CheckHead (archive.h) answer these; heads.cpp holds
// them. Nothing here needs a key: a head proves what it proves because it
// was kept where the file's writer could not change it.
#pragma once

#include "crypto/sha256.h"
#include "ledger/completeness.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::archive {

// The archive file's identity: 16 random bytes, made once with the file.
using ArchiveId = std::array<std::uint8_t, 16>;

// 32 lower-case hex digits.
std::string ArchiveIdText(const ArchiveId& id);

// A point of the records' chain: a record id and its chain value.
struct ChainHead {
    std::int64_t recordId = 0;  // 0 with a zero chain: the empty archive
    crypto::Sha256Digest chain{};
    friend bool operator==(const ChainHead&, const ChainHead&) = default;
};

// "#N:HEX", HEX the chain value in 64 lower-case hex digits.
std::string HeadText(const ChainHead& head);

// Reads "#N:HEX" with HEX of 64 hex digits or of the first 16 (either case),
// N a positive id (0 only for the empty archive's head). `hexDigits` says
// how many were given (64 or 16); with 16, the rest of `out.chain` is zero
// and only the first 8 bytes count. Blanks around the text are allowed.
// False, with `out` untouched, when the text is not a head.
bool ParseHeadText(std::string_view text, ChainHead& out, std::size_t& hexDigits);

// Whether `chain` is the value a head names: equal when hexDigits is 64,
// the same first 8 bytes when 16.
bool HeadMatches(const ChainHead& head, std::size_t hexDigits, const crypto::Sha256Digest& chain);

// A tree head of the archive's log (log.h): the log's size and root, the
// archive it is of, and when it was taken. What a receipt prints since schema
// version 6, and a central checkpoint keeps.
struct TreeHead {
    ArchiveId archiveId{};
    std::uint64_t size = 0;
    crypto::Sha256Digest root{};
    std::string at;  // UTC, ISO 8601: when it was taken
};

// "@SIZE:ROOT/ARCHIVE" (64 and 32 hex digits), and the short form
// "@SIZE:" with the root's first 16 hex digits.
std::string TreeHeadText(const TreeHead& head);
std::string TreeHeadShortText(const TreeHead& head);

// A tree head as a person or a server gives it back.
struct TreeHeadToCheck {
    std::uint64_t size = 0;
    crypto::Sha256Digest root{};  // with 16 digits given, the rest is zero
    std::size_t hexDigits = 64;   // 64, or 16 (the short form)
    // The archive id when given: all 32 digits, or the first 8.
    std::optional<ArchiveId> archiveId;
    std::size_t archiveIdDigits = 0;  // 32 or 8
};

// Reads "@SIZE:HEX" with HEX of 64 or 16 hex digits (either case), then
// optionally "/ID" with 32 or 8 hex digits; blanks around it are allowed, as
// is a time after a blank ("@12:...  2026-12-16T09:30:00Z", as a receipt
// prints it). False, with `out` untouched, when the text is not one.
bool ParseTreeHeadText(std::string_view text, TreeHeadToCheck& out);
// Whether `root` is the one `head` names (all of it, or its first 8 bytes).
bool TreeRootMatches(const TreeHeadToCheck& head, const crypto::Sha256Digest& root);
// Whether `id` is the archive id `head` names; true when it names none.
bool TreeArchiveMatches(const TreeHeadToCheck& head, const ArchiveId& id);

// What CheckHead found.
struct HeadCheck {
    bool reached = false;  // record N is there and its recomputed chain value is the head's
    std::string why;       // when not: why, in words (UTF-8), e.g. "the archive holds no record #50
                           // (its last record is #47): records were removed from its end"
};

// A head the file itself keeps: the download's, as it stood when the
// download ended (or at its last committed batch, when it did not end).
struct KnownHead {
    std::int64_t downloadId = 0;
    std::string takenAt;  // UTC, ISO 8601: when the download's head was last set
    ChainHead head;
};

// What a person keeps of a download: what came, what the archive holds, and
// the head it reached.
struct DownloadReceipt {
    std::int64_t downloadId = 0;
    std::u16string instrument;         // the identifier from the probe reply
    std::int64_t received = 0;         // frames that came and were archived (new or known)
    std::int64_t added = 0;            // of those, new to the archive
    std::optional<std::int64_t> firstNumber, lastNumber;  // the instrument's record-number range
    // Record numbers of the instrument missing after this download that
    // were not missing before it: the gaps above the highest number held
    // before it, up to its own highest (ledger/completeness.h).
    std::vector<ledger::NumberRange> newGaps;
    ArchiveId archiveId{};
    ChainHead head;                    // the archive's last record when the download ended
    std::string endedAt;               // UTC, ISO 8601
    // From schema version 6: the log's tree head when the download ended,
    // its own leaf the last (log.h).
    std::optional<TreeHead> treeHead;
};

}  // namespace quillet::archive
