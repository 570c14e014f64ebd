// An instrument's status and holder on a day (see calibration_status.h).
#include "ledger/calibration_status.h"

#include "calendar/calendar.h"

#include <vector>

namespace quillet::ledger {
namespace {

// In or out of service on `day`: the last such entry on or before it; null
// when there is none.
const LedgerEntry* ServiceOn(std::span<const LedgerEntry> current, std::int32_t day) {
    const LedgerEntry* service = nullptr;
    for (const LedgerEntry& e : current) {
        if (e.kind != LedgerKind::Check || e.date > day) continue;
        if (e.check != CheckKind::OutOfService && e.check != CheckKind::BackInService) continue;
        // On equal days the higher id wins, so the result does not depend on the order of the
        // entries.
        if (!service || e.date > service->date || (e.date == service->date && e.id > service->id)) service = &e;
    }
    return service;
}

}  // namespace

CalibrationStatus StatusOfCurrent(std::span<const LedgerEntry> current, std::int32_t day, int dueDays) {
    CalibrationStatus status;
    const LedgerEntry* service = ServiceOn(current, day);
    // ServiceOn also returns a back-in-service entry, hence the test of its kind. Being out of
    // service outranks any certificate: the return leaves certificate, calibratedOn and daysLeft
    // at their defaults.
    if (service && service->check == CheckKind::OutOfService) {
        status.state = CalibrationState::OutOfService;
        status.entryId = service->id;
        status.day = service->date;
        return status;
    }
    // The certificate covering the day valid longest, or else the last one
    // to have ended before it.
    const LedgerEntry* covering = nullptr;
    const LedgerEntry* ended = nullptr;
    for (const LedgerEntry& e : current) {
        if (e.kind != LedgerKind::Calibration || e.date > day) continue;
        const std::int32_t until = ValidUntil(e);
        // The last valid day still counts as covered.
        if (until >= day) {
            // The comparison is strict, so of two certificates ending on the same day the one met
            // first stays.
            if (!covering || until > ValidUntil(*covering)) covering = &e;
        } else if (!ended || until > ValidUntil(*ended)) {
            ended = &e;
        }
    }
    if (covering) {
        status.day = ValidUntil(*covering);
        status.daysLeft = calendar::DaysBetween(day, status.day);
        // With dueDays 14, a certificate with 14 days left is Valid and one with 13 is Due.
        status.state = status.daysLeft < dueDays ? CalibrationState::Due : CalibrationState::Valid;
        status.entryId = covering->id;
        status.certificate = covering->certificate;
        status.calibratedOn = covering->date;
    } else if (ended) {
        // Used only when nothing covers the day. With neither kind of certificate the state stays
        // Unknown, its default.
        status.state = CalibrationState::Expired;
        status.day = ValidUntil(*ended);
        status.entryId = ended->id;
        status.certificate = ended->certificate;
        status.calibratedOn = ended->date;
    }
    return status;
}

CalibrationStatus CalibrationStatusOn(std::span<const LedgerEntry> entries, std::int32_t day, int dueDays) {
    // The status holds copies of the entry's fields, so it outlives this local vector.
    const std::vector<LedgerEntry> current = CurrentEntries(entries);
    return StatusOfCurrent(current, day, dueDays);
}

std::u16string CustodyOn(std::span<const LedgerEntry> entries, std::int32_t day) {
    const std::vector<LedgerEntry> current = CurrentEntries(entries);
    const LedgerEntry* holder = nullptr;
    // A custody entry without an until day is open-ended. Where several cover the day, the one
    // latest in the list replaces the others.
    for (const LedgerEntry& e : current)
        if (e.kind == LedgerKind::Custody && e.date <= day && (!e.until || *e.until >= day)) holder = &e;
    // The name is returned by value because holder points into the local vector.
    return holder ? holder->party : std::u16string();
}

}  // namespace quillet::ledger
