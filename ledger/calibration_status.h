// calibration_status.h - what an instrument's ledger says of one day: its
// calibration status (is a test on the day covered?) and who held it.
#pragma once

#include "ledger/ledger.h"

#include <cstdint>
#include <span>
#include <string>

namespace quillet::ledger {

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

// The same from entries that are current already (CurrentEntries gave
// them): what an index that asks of many days keeps (coverage.h).
CalibrationStatus StatusOfCurrent(std::span<const LedgerEntry> current, std::int32_t day, int dueDays);

// The holder of the instrument on `day` (the custody entry covering it made
// last), empty when none.
std::u16string CustodyOn(std::span<const LedgerEntry> entries, std::int32_t day);

}  // namespace quillet::ledger
