// An officer's operator status on a day (see operators.h).
#include "ledger/operators.h"

#include "calendar/calendar.h"

#include <algorithm>
#include <set>

namespace quillet::ledger {

// One pass over the entries keeps three candidates for the officer: the certificate covering the
// day, the latest certificate of all, and the last suspension or reinstatement up to the day. The
// status is filled from them afterwards, so a suspended officer can still be reported as
// certified.
OperatorStatus OperatorStatusOn(std::span<const LedgerEntry> current, std::u16string_view officer,
                                std::int32_t day) {
    OperatorStatus status;
    const LedgerEntry* covering = nullptr;
    const LedgerEntry* latestCertificate = nullptr;
    const LedgerEntry* standing = nullptr;  // the last suspension or reinstatement on or before the day
    for (const LedgerEntry& e : current) {
        if (e.kind != LedgerKind::Operator || e.officer != officer) continue;
        status.known = true;
        if (e.operatorEvent == OperatorEvent::Certificate) {
            // `day` plays no part here: the name comes from the latest certificate even if that
            // one begins after `day` or has already run out. The id settles two certificates of
            // the same date.
            if (!latestCertificate || e.date > latestCertificate->date ||
                (e.date == latestCertificate->date && e.id > latestCertificate->id))
                latestCertificate = &e;
            // Without a valid-until day a certificate covers its own date alone. Of two covering
            // 20240601, until 20240630 and until 20241231, the second wins in whichever order they
            // come.
            const std::int32_t until = e.until.value_or(e.date);
            if (e.date <= day && until >= day && (!covering || until > covering->until.value_or(covering->date)))
                covering = &e;
        } else if (e.date <= day &&
                   (!standing || e.date > standing->date || (e.date == standing->date && e.id > standing->id))) {
            standing = &e;
        }
    }
    if (latestCertificate) status.name = latestCertificate->party;
    if (covering) {
        status.certified = true;
        status.certificateId = covering->id;
        status.certificate = covering->certificate;
        status.validUntil = covering->until.value_or(covering->date);
    }
    if (standing && standing->operatorEvent == OperatorEvent::Suspended) {
        status.suspended = true;
        status.suspendedSince = standing->date;
    }
    return status;
}

std::vector<std::u16string> OperatorOfficers(std::span<const LedgerEntry> current) {
    // The set drops repeated officers and gives the ascending order the header promises.
    std::set<std::u16string> officers;
    for (const LedgerEntry& e : current)
        if (e.kind == LedgerKind::Operator) officers.insert(e.officer);
    return {officers.begin(), officers.end()};
}

std::vector<OperatorRunningOut> OperatorsRunningOut(std::span<const LedgerEntry> current, std::int32_t today,
                                                    int dueDays) {
    std::vector<OperatorRunningOut> out;
    for (const std::u16string& officer : OperatorOfficers(current)) {
        const OperatorStatus s = OperatorStatusOn(current, officer, today);
        if (!s.certified) continue;
        const std::int64_t left = calendar::DaysBetween(today, s.validUntil);
        // With dueDays 30, a certificate with 29 days left is listed and one with 30 is not. One
        // ending today has 0 left, so dueDays 0 lists nobody.
        if (left >= dueDays) continue;
        out.push_back({officer, s.name, s.certificate, s.validUntil, left});
    }
    std::sort(out.begin(), out.end(), [](const OperatorRunningOut& a, const OperatorRunningOut& b) {
        return a.validUntil != b.validUntil ? a.validUntil < b.validUntil : a.officer < b.officer;
    });
    return out;
}

}  // namespace quillet::ledger
