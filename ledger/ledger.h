// ledger.h - the instrument ledger: what is known of each instrument beside
// its records. Calibrations (certificate, issuer, dates, the certificate's
// scan), checks and service (accuracy checks, repairs, out of service and
// back), and custody (who held it from when to when). This header is the
// room's manual and holds the entry itself.
//
// Entries belong to an instrument the archive holds records of (by the
// identifier the frames carry) and are never changed: a correction is a new
// entry that supersedes one of the same instrument and kind, and only an
// entry no other one supersedes counts (CurrentEntries). Each entry keeps
// who made it (the operating-system account, as the details history does)
// and when (UTC), and the entries form a chain of their own in id order
// (archive/chain.h), which Verify checks with the scans they name and the
// file's sequence of entry ids, so that a changed, reordered or removed
// entry is found.
//
// Dates are days as yyyymmdd, written and read as YYYY-MM-DD, in the years
// the calendar takes (calendar.h). A test's day is its record's date read in
// the date order a person set (calendar::DateKey).
//
// Where things are in ledger/ (plain rules over entries; nothing here reads
// or writes a file):
//   ledger.h, ledger.cpp          the entry, its kinds, which entries count, six months on
//   entry_checks.h/.cpp           what an entry must hold to be kept, and why not
//   calibration_status.h/.cpp     an instrument's calibration status and holder on a day
//   coverage.h/.cpp               every instrument's ledger at one moment: the days it covers
//   completeness.h/.cpp           how complete an instrument's records are; the overview's row
// The local archive keeps the ledger in its file (archive.h: AddLedgerEntry,
// LedgerEntries, LedgerScan, Coverage, InstrumentCompleteness, Overview;
// archive/ledger_store.cpp, which also holds the ledger's check in Verify);
// the central archive keeps what the desks push (central/). Both answer
// with these rules, so every reader (listings, the report, the overview,
// the statistics) says the same of a day.
#pragma once

#include "crypto/sha256.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillet::ledger {

enum class LedgerKind { Calibration = 0, Check = 1, Custody = 2 };
inline constexpr int kLedgerKindCount = 3;

// What a check or service entry records. OutOfService takes the instrument
// out of use from its day on, until a later BackInService.
enum class CheckKind { AccuracyCheck = 0, Service = 1, Repair = 2, OutOfService = 3, BackInService = 4 };
inline constexpr int kCheckKindCount = 5;

// The largest scan the ledger keeps (a certificate's PDF or image).
inline constexpr std::size_t kMaxScanBytes = 32u << 20;

// One ledger entry. Which fields a kind uses:
//   Calibration: certificate, party (issued by), date (calibrated on),
//                until (valid until; SixMonthsAfter(date) unless given),
//                scan, notes;
//   Check:       check, date, result, reference (gas cylinder or solution
//                lot), referenceExpiry, party (by whom), notes;
//   Custody:     party (the unit, patrol or officer), date (from), until
//                (to; none while it holds it), notes.
struct LedgerEntry {
    std::int64_t id = 0;                     // given by the archive; ascending in the order made
    std::u16string instrument;               // the identifier the frames carry
    LedgerKind kind = LedgerKind::Calibration;
    std::optional<std::int64_t> supersedes;  // the entry this one corrects
    std::int32_t date = 0;                   // yyyymmdd
    std::optional<std::int32_t> until;       // yyyymmdd, inclusive
    CheckKind check = CheckKind::AccuracyCheck;
    std::u16string certificate;
    std::u16string party;
    std::u16string result;
    std::u16string reference;
    std::optional<std::int32_t> referenceExpiry;
    std::u16string notes;
    std::optional<crypto::Sha256Digest> scanSha;  // the scan kept in the archive, by its SHA-256
    std::u16string scanName;                 // the scan's file name as it was given
    std::string enteredAt;                   // UTC, ISO 8601; set by the archive
    std::u16string enteredBy;                // the operating-system account; set by the caller
};

// The same day six months later, or the month's last day when it has no such
// day (2026-08-31 gives 2027-02-28): a certificate's usual validity.
std::int32_t SixMonthsAfter(std::int32_t day);

// The last day a calibration's certificate is valid: until, or six months
// after its day when none is given.
std::int32_t ValidUntil(const LedgerEntry& calibration);

// The entries no other entry supersedes, in id order.
std::vector<LedgerEntry> CurrentEntries(std::span<const LedgerEntry> entries);

}  // namespace quillet::ledger
