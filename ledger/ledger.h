// ledger.h - the instrument ledger: what is known of each instrument and of
// the officers who test with it, beside the records. Calibrations
// (certificate, issuer, dates), checks and service (accuracy checks against
// a reference standard, repairs, out of service and back), custody (who held
// it from when to when), the reference standards put on it (a wet-bath
// solution or a dry-gas lot, its target and tolerance, expiry, uses), the
// instrument register (model, serial, firmware, where it stands, in service
// since) and the operators (an officer's operator certificate, suspended and
// reinstated). Every entry may keep a scan (a certificate, a printout, a
// repair report). This header is the room's manual and holds the entry
// itself.
//
// Entries belong to an instrument the archive holds records of (by the
// identifier the frames carry), but for an operator's, which belongs to an
// officer number as the instrument stores it, and are never changed: a
// correction is a new entry that supersedes one of the same instrument (or
// officer) and kind, and only an entry no other one supersedes counts
// (CurrentEntries). Each entry keeps who made it (the operating-system
// account, as the details history does) and when (UTC), and the entries
// form a chain of their own in id order (archive/chain.h), which Verify
// checks with the scans they name and the file's sequence of entry ids, so
// that a changed, reordered or removed entry is found.
//
// Dates are days as yyyymmdd, written and read as YYYY-MM-DD, in the years
// the calendar takes (calendar.h). A test's day is its record's date read in
// the date order a person set (calendar::DateKey).
//
// Where things are in ledger/ (plain rules over entries; nothing here reads
// or writes a file):
//   ledger.h, ledger.cpp          the entry, its kinds, which entries count, six months on
//   decimal.h/.cpp                a standard's target and tolerance and a check's value, exactly
//   entry_checks.h/.cpp           what an entry must hold to be kept, and why not
//   calibration_status.h/.cpp     an instrument's calibration status and holder on a day
//   coverage.h/.cpp               every instrument's ledger at one moment: the days it covers
//   accuracy.h/.cpp               the standard a check names, its uses, the check's verdict
//   operators.h/.cpp              an officer's operator status on a day
//   quality.h/.cpp                each test's QA status and its reasons; when an instrument falls out
//   completeness.h/.cpp           how complete an instrument's records are; the overview's row
// The local archive keeps the ledger in its file (archive.h: AddLedgerEntry,
// LedgerEntries, LedgerScan, Coverage, Quality, InstrumentCompleteness,
// Overview; archive/ledger_store.cpp, which also holds the ledger's check in
// Verify); the central archive keeps what the desks push (central/). Both
// answer with these rules, so every reader (listings, the report, the
// overview, the statistics, a disclosure package) says the same of a day.
#pragma once

#include "crypto/sha256.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::ledger {

enum class LedgerKind { Calibration = 0, Check = 1, Custody = 2, Standard = 3, Operator = 4, Register = 5 };
inline constexpr int kLedgerKindCount = 6;

// What a check or service entry records. OutOfService takes the instrument
// out of use from its day on, until a later BackInService.
enum class CheckKind { AccuracyCheck = 0, Service = 1, Repair = 2, OutOfService = 3, BackInService = 4 };
inline constexpr int kCheckKindCount = 5;

// What a reference standard is: a wet-bath simulator solution or a
// dry-gas cylinder.
enum class StandardKind { WetBath = 0, DryGas = 1 };
inline constexpr int kStandardKindCount = 2;

// What an operator entry records: a certificate held from a day until a
// day, or that the officer was suspended or reinstated on a day.
enum class OperatorEvent { Certificate = 0, Suspended = 1, Reinstated = 2 };
inline constexpr int kOperatorEventCount = 3;

// How an entry's fields are laid out in the ledger's chain (archive/chain.h):
// entries made before the standards, operators and register came keep the
// first layout, which holds none of their fields; every entry made since
// holds them all.
inline constexpr int kFirstLayout = 1;
inline constexpr int kLedgerLayout = 2;

// The largest scan the ledger keeps with an entry (a certificate's PDF or
// image, a check's printout, a repair report).
inline constexpr std::size_t kMaxScanBytes = 32u << 20;

// One ledger entry. Which fields a kind uses:
//   Calibration: certificate, party (issued by), date (calibrated on),
//                until (valid until; SixMonthsAfter(date) unless given);
//   Check:       check, date, party (by whom), result (a text); an accuracy
//                check made since the standards came names its standard
//                by lot in reference and gives the value found; older ones
//                keep a free reference and its referenceExpiry;
//   Custody:     party (the unit, patrol or officer), date (from), until
//                (to; none while it holds it);
//   Standard:    standardKind, reference (the lot), certificate (its
//                certificate of analysis), target and unit, tolerance,
//                referenceExpiry (it expires after that day), date (put on
//                the instrument; 0 when not given: from its first check),
//                until (taken off; none while on), usesAllowed (none: no
//                limit), party (its maker or supplier);
//   Operator:    officer (instead of an instrument), operatorEvent, date
//                (valid from, or the day suspended or reinstated), until
//                (a certificate's valid until), certificate, party (name);
//   Register:    date (the day it holds from), model, serial, firmware,
//                location, inServiceSince;
// and every kind notes and a scan.
struct LedgerEntry {
    std::int64_t id = 0;                     // given by the archive; ascending in the order made
    std::u16string instrument;               // the identifier the frames carry; empty for an operator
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
    int layout = kLedgerLayout;              // the chain's layout (set by the archive as it stores it)
    // Standards
    StandardKind standardKind = StandardKind::WetBath;
    std::string target;                      // decimal.h: "0.400"
    std::u16string unit;                     // "mg/L", "g/210L", ...
    std::string tolerance;                   // decimal.h: "0.010" or "5%"
    std::optional<std::int64_t> usesAllowed;
    // Accuracy checks
    std::string found;                       // decimal.h: the value the instrument gave
    // Operators
    std::u16string officer;                  // the officer number as the instrument stores it
    OperatorEvent operatorEvent = OperatorEvent::Certificate;
    // The instrument register
    std::u16string model, serial, firmware, location;
    std::optional<std::int32_t> inServiceSince;
};

// Whether an entry holds any field the first layout does not chain (what an
// entry of that layout must not hold: Verify names one that does).
bool HoldsLaterFields(const LedgerEntry& entry);

// Whether an entry belongs to an officer rather than an instrument.
inline bool IsOperatorEntry(const LedgerEntry& entry) { return entry.kind == LedgerKind::Operator; }

// An accuracy check made against a standard of the ledger (it names one and
// gives the value found), as opposed to an older one kept as free text.
bool IsStandardCheck(const LedgerEntry& entry);

// The same day six months later, or the month's last day when it has no such
// day (2026-08-31 gives 2027-02-28): a certificate's usual validity.
std::int32_t SixMonthsAfter(std::int32_t day);

// The last day a calibration's certificate is valid: until, or six months
// after its day when none is given.
std::int32_t ValidUntil(const LedgerEntry& calibration);

// What the instrument register says of an instrument on a day. Each
// register entry states what it gives from its day on (what it leaves empty
// stays as an earlier one said): each field is the one the latest entry on
// or before the day gives. The day it came into service is a fact of its
// past, not of a day: the one the latest entry giving it gives.
struct InstrumentRegister {
    std::u16string model, serial, firmware, location;
    std::optional<std::int32_t> inServiceSince;
    std::int32_t since = 0;  // the day of the latest entry on or before the day asked (0: none)
};
// The register of `instrument` on `day` among `current` entries; none when
// it has no register entry at all.
std::optional<InstrumentRegister> RegisterOn(std::span<const LedgerEntry> current, std::u16string_view instrument,
                                             std::int32_t day);

// The entries no other entry supersedes, in id order.
std::vector<LedgerEntry> CurrentEntries(std::span<const LedgerEntry> entries);

// Whose an entry is, as the QA rules group them: an instrument's (by its
// identifier) or an officer's; entries ordered by OwnerBefore (then by id)
// keep each owner's entries together, which QualityIndex reads without
// copying them.
inline bool OwnerBefore(const LedgerEntry& a, const LedgerEntry& b) {
    const bool ao = a.kind == LedgerKind::Operator, bo = b.kind == LedgerKind::Operator;
    if (ao != bo) return bo;  // the instruments' first
    return ao ? a.officer < b.officer : a.instrument < b.instrument;
}

}  // namespace quillet::ledger
