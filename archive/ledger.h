// ledger.h - the instrument ledger: what the archive knows of each
// instrument beside its records. Calibrations (certificate, issuer, dates,
// the certificate's scan), checks and service (accuracy checks, repairs, out
// of service and back), and custody (who held it from when to when); what
// follows from them for any day (CalibrationStatusOn), and how complete the
// records of an instrument are (Completeness).
//
// Entries belong to an instrument the archive holds records of (by the
// identifier the frames carry) and are never changed: a correction is a new
// entry that supersedes one of the same instrument and kind, and only an
// entry no other one supersedes counts. Each entry keeps who made it (the
// operating-system account, as the details history does) and when (UTC), and
// the entries form a chain of their own in id order (chain.h), which Verify
// checks with the scans they name and the file's sequence of entry ids, so
// that a changed, reordered or removed entry is found.
//
// Dates are days as yyyymmdd (what the archive's date keys are), written
// and read as YYYY-MM-DD. A test's day is its record's date read in the
// date order a person set (archived_record.h, DateKey).
//
// Archive::AddLedgerEntry, LedgerEntries, LedgerScan, Coverage, Completeness
// and Overview (archive.h) read and write the ledger; ledger.cpp holds them
// and their statements. The rules below are plain functions so that every
// reader (listings, the report, the overview) answers alike.
#pragma once

#include "crypto/sha256.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::archive {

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
    std::optional<crypto::Sha256Digest> scanSha;     // the scan kept in the archive, by its SHA-256
    std::u16string scanName;                 // the scan's file name as it was given
    std::string enteredAt;                   // UTC, ISO 8601; set by the archive
    std::u16string enteredBy;                // the operating-system account; set by the caller
};

// The same day six months later, or the month's last day when it has no such
// day (2026-08-31 gives 2027-02-28): a certificate's usual validity.
std::int32_t SixMonthsAfter(std::int32_t day);

// --- calibration status -----------------------------------------------------

enum class CalibrationState {
    Valid,         // a certificate covers the day, for dueDays or more days yet
    Due,           // a certificate covers the day, for fewer than dueDays more days
    Expired,       // the last certificate before the day ended before it
    OutOfService,  // taken out of service on or before the day and not back
    Unknown,       // no certificate began on or before the day
};

inline constexpr int kDefaultDueDays = 14;

struct CalibrationStatus {
    CalibrationState state = CalibrationState::Unknown;
    std::int64_t entryId = 0;   // the certificate's (Valid, Due, Expired) or the out-of-service entry's
    std::u16string certificate; // Valid, Due, Expired
    std::int32_t day = 0;       // Valid, Due: valid until; Expired: the day it ended; OutOfService: since
    std::int32_t calibratedOn = 0;  // Valid, Due, Expired: the certificate's first day
    std::int64_t daysLeft = 0;  // Valid, Due: days from the day asked to valid until

    // A test on the day is covered: a certificate was valid and the
    // instrument was in service.
    bool Covered() const { return state == CalibrationState::Valid || state == CalibrationState::Due; }
};

// The status of an instrument on `day` from its ledger (`entries`: any of
// its entries, in any order; superseded ones are left out here). Of several
// certificates covering the day, the one valid longest counts; on one day,
// the later of an out-of-service and a back-in-service entry counts.
CalibrationStatus CalibrationStatusOn(std::span<const LedgerEntry> entries, std::int32_t day,
                                      int dueDays = kDefaultDueDays);

// The holder of the instrument on `day` (the custody entry covering it made
// last), empty when none.
std::u16string CustodyOn(std::span<const LedgerEntry> entries, std::int32_t day);

// The entries no other entry supersedes, in id order.
std::vector<LedgerEntry> CurrentEntries(std::span<const LedgerEntry> entries);

// Days from first to last, both included (yyyymmdd).
struct DaySpan {
    std::int32_t first = 0, last = 0;
    friend bool operator==(const DaySpan&, const DaySpan&) = default;
};

// Whether `day` (yyyymmdd) lies in one of `spans`, ascending spans that
// neither touch nor overlap as CoverageIndex::CoveredDays gives them: a
// binary search, for the listings and counts that test every record.
bool DayInSpans(std::span<const DaySpan> spans, std::int64_t day);

// Every instrument's ledger at one moment, for answering many records:
// what a listing, an export or a filter asks per row.
class CoverageIndex {
public:
    void Add(const LedgerEntry& entry) { m_entries[entry.instrument].push_back(entry); }
    bool Empty() const { return m_entries.empty(); }
    // The certificate covering a test of `instrument` on `day`; empty when
    // the test is not covered or its day is unknown.
    std::u16string Certificate(const std::u16string& instrument, std::optional<std::int32_t> day) const;
    CalibrationStatus StatusOn(const std::u16string& instrument, std::int32_t day, int dueDays) const;
    std::span<const LedgerEntry> EntriesOf(const std::u16string& instrument) const;
    // The instruments that have entries, ordered by identifier.
    std::vector<std::u16string> Instruments() const;
    // The days on which a test of `instrument` is covered (Certificate gives
    // a certificate), as ascending spans that neither touch nor overlap; the
    // last one may end at 99991231. What a listing's "not covered" filter
    // turns into one condition on the records' date keys.
    std::vector<DaySpan> CoveredDays(const std::u16string& instrument) const;

private:
    std::map<std::u16string, std::vector<LedgerEntry>> m_entries;
};

// --- completeness -------------------------------------------------------------

struct NumberRange {
    std::int64_t first = 0, last = 0;  // inclusive; equal for a single number
    friend bool operator==(const NumberRange&, const NumberRange&) = default;
};

// How complete the records of one instrument are. Days are read in the
// date order asked for; a record whose date does not read takes no part in
// the day checks.
struct Completeness {
    std::u16string instrument;
    std::int64_t records = 0;           // records held (each frame once)
    std::int64_t numbers = 0;           // distinct record numbers held
    std::optional<std::int64_t> lowest, highest;
    std::int64_t missingCount = 0;      // numbers between lowest and highest not held
    std::vector<NumberRange> missing;   // those numbers as ranges, ascending
    // Numbers held with two or more different frames (a memory cleared and
    // filled again), ascending.
    std::vector<std::int64_t> twoFrames;
    // Numbers whose day is earlier than the day of the next lower number
    // held (a higher number with an earlier date), ascending.
    std::vector<std::int64_t> outOfOrder;
    // Numbers whose day is after the day the download that brought them was
    // archived (UTC, with a day's grace for time zones ahead of it).
    std::vector<std::int64_t> afterDownload;
    std::optional<std::int32_t> firstDay, lastDay;  // the earliest and latest test day
    std::string lastDownload;           // UTC, ISO 8601: the latest archiving of its records
};

// One row of the instruments' overview.
struct InstrumentOverviewRow {
    std::u16string instrument;
    std::int64_t records = 0;
    std::optional<std::int64_t> lowest, highest;
    std::int64_t missingCount = 0;
    std::optional<std::int32_t> firstDay, lastDay;
    std::string lastDownload;           // UTC, ISO 8601
    CalibrationStatus calibration;      // on the day asked
    std::u16string custody;             // the holder on the day asked; empty when none
};

}  // namespace quillet::archive
