// operators.h - an officer's operator status on a day: whether an operator
// certificate was valid for the officer that day and whether the officer
// stood suspended, from the operator entries of the ledger; and the
// officers whose certificates run out soon.
//
// Operators are named by the officer number as the instrument stores it in
// each record (the Officer No. column), compared exactly. A certificate is
// valid from its day to its valid-until day, both included; of several
// valid on a day the one valid longest counts. A suspension holds from its
// day until a reinstatement on a later day (or on the same day, entered
// after it); a certificate entered during a suspension does not end it.
#pragma once

#include "ledger/ledger.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::ledger {

struct OperatorStatus {
    bool known = false;         // the ledger holds an operator entry for the officer
    bool certified = false;     // a certificate is valid on the day
    bool suspended = false;     // suspended on the day
    std::int64_t certificateId = 0;  // certified: the certificate's entry
    std::u16string certificate;      // certified: its number
    std::u16string name;             // the name the latest certificate gives, if any
    std::int32_t validUntil = 0;     // certified: its last day
    std::int32_t suspendedSince = 0; // suspended: since
};

// The status of `officer` on `day` from `current` (current entries of any
// kinds; those of other officers and kinds are passed over).
OperatorStatus OperatorStatusOn(std::span<const LedgerEntry> current, std::u16string_view officer, std::int32_t day);

// An officer whose certificate valid on the day runs out within the days asked.
struct OperatorRunningOut {
    std::u16string officer;
    std::u16string name;
    std::u16string certificate;
    std::int32_t validUntil = 0;
    std::int64_t daysLeft = 0;  // from the day asked to valid until
};

// The officers certified on `today` whose certificate runs out within
// `dueDays` days (fewer than dueDays days left after today), soonest first,
// then by officer; a suspended officer among them too.
std::vector<OperatorRunningOut> OperatorsRunningOut(std::span<const LedgerEntry> current, std::int32_t today,
                                                    int dueDays);

// Every officer with an operator entry in `current`, ordered.
std::vector<std::u16string> OperatorOfficers(std::span<const LedgerEntry> current);

}  // namespace quillet::ledger
