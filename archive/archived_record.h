// archived_record.h - one archived record as a reader gets it, and how its
// fields read: the record number as the list shows it, texts in UTF-8, times
// in UTC. Its date reads as a day as calendar.h says (DateKey, in either
// order).
//
// A record's fields are derived from its frame when it is archived, by the
// same decoder the list uses, and kept beside it so that a listing never
// decodes frames: texts as the instrument sent them, the mode byte rather
// than a mode text (nothing depends on the language in force), the date as
// a sortable key. Verify (chain.h) checks that they still match the frame.
#pragma once

#include "archive/subject_details.h"
#include "crypto/sha256.h"
#include "device/record.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet::archive {

// One archived record with everything stored for it.
struct ArchivedRecord {
    std::int64_t id = 0;                   // stable; ascending in archive order
    std::array<std::uint8_t, FRAME_SIZE> frame{};  // exactly as received
    crypto::Sha256Digest frameSha{};               // SHA-256 of frame
    std::u16string instrument;             // identifier, bytes 5-12
    std::int64_t recordNumber = 0;         // bytes 13-15 as an integer
    std::u16string date;                   // "pp/pp/20yy" as sent
    std::u16string time;                   // "hh:mm" as sent
    std::optional<std::int32_t> dateKey;   // date read as day/month/year: yyyymmdd; none when it does not parse
    std::uint8_t mode = 0;                 // byte 38
    std::u16string alcohol;
    std::u16string license;
    std::u16string officer;
    std::string archivedAt;                // UTC, ISO 8601, when first archived
    std::int64_t downloadId = 0;           // the download that brought it
    crypto::Sha256Digest chain{};                  // chain value (see chain.h)
    SubjectDetails details;                // the latest details entered; empty when none
    // The certificate of the calibration that covers the test on its day
    // (ledger/coverage.h), empty when none does: filled by listings of the
    // local archive (Archive::ForEach, ForEachText), from the ledger as it is
    // when the listing starts; never stored.
    std::u16string calibration;
    // Its QA status (ledger/quality.h): 0 for "ok", else a bit per reason;
    // filled by the same listings with the filter's check interval; never
    // stored.
    std::uint32_t qa = 0;
};

// One record's columns as the archive stores them, for readers that write
// UTF-8 themselves (exports), so that no text is widened and narrowed again.
// The views are valid only during the call that hands them out. Texts are
// exactly Utf8Text() of the UTF-16 texts ArchivedRecord carries (a text in
// the file that is not UTF-8 is read the same way for both); archivedAt is
// the stored text as it is.
struct RecordTextView {
    std::int64_t id = 0;
    std::string_view instrument;
    std::int64_t recordNumber = 0;
    std::string_view date;
    std::string_view time;
    std::uint8_t mode = 0;
    std::string_view alcohol;
    std::string_view license;
    std::string_view officer;
    std::string_view archivedAt;
    crypto::Sha256Digest frameSha{};
    std::string_view name, address, place, plate, department;  // the latest details; empty when none
    std::string_view calibration;  // as ArchivedRecord::calibration
    std::uint32_t qa = 0;          // as ArchivedRecord::qa
};

// A stored frame (a SQLite blob, a PostgreSQL bytea) into `frame`, exactly;
// bytes of another length (a damaged row) are cut or padded with zeros, and
// such a frame matches neither its SHA-256 nor the magic when verified.
void FrameFromBytes(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, FRAME_SIZE>& frame);

// A UTF-16 text in UTF-8, as the archive stores texts (a lone surrogate
// becomes U+FFFD).
std::string Utf8Text(std::u16string_view text);
// A stored UTF-8 text in UTF-16, as the archive reads texts (what is not
// UTF-8 becomes U+FFFD).
std::u16string Utf16Text(std::string_view text);

// Now, UTC, as the archive writes every time: "2026-12-16T09:30:00.123Z".
std::string TimeNow();

// The clock TimeNow reads: the system's, unless a test sets its own (null
// gives the system's back) to order times without waiting for them.
using WallClock = std::chrono::system_clock::time_point (*)();
void SetWallClockForTesting(WallClock clock);

// The record as the list shows it, with the mode text of `modes`.
Record ToRecord(const ArchivedRecord& archived, const TestModeTexts& modes);

// The record number as the list shows it ("%06d").
std::u16string RecordNumberText(std::int64_t number);

}  // namespace quillet::archive
