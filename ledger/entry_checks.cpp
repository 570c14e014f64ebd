// What a ledger entry must hold to be kept (see entry_checks.h).
#include "ledger/entry_checks.h"

#include "calendar/calendar.h"

namespace quillet::ledger {

std::string PrepareEntry(LedgerEntry& entry, std::span<const std::uint8_t> scan, bool& keepsScan) {
    // A scan comes with its bytes, or, for a correction, is the one the
    // corrected entry names (CorrectionProblem): the archive holds it already.
    keepsScan = scan.empty() && entry.scanSha.has_value();
    if (!scan.empty()) {
        if (scan.size() > kMaxScanBytes) return "the scan is larger than 32 MiB";
        entry.scanSha = crypto::Sha256(scan);
    } else if (!keepsScan) {
        entry.scanName.clear();
    }
    if (entry.kind == LedgerKind::Calibration && !entry.until) entry.until = SixMonthsAfter(entry.date);
    return EntryProblem(entry);
}

std::string EntryProblem(const LedgerEntry& e) {
    using calendar::IsDay;
    if (e.instrument.empty()) return "it names no instrument";
    if (!IsDay(e.date)) return "its date is not a calendar day";
    if (e.until && !IsDay(*e.until)) return "its end date is not a calendar day";
    if (e.referenceExpiry && !IsDay(*e.referenceExpiry)) return "the reference's expiry is not a calendar day";
    switch (e.kind) {
        case LedgerKind::Calibration:
            if (e.certificate.empty()) return "a calibration needs its certificate number";
            if (e.until && *e.until < e.date) return "valid until is before the day of calibration";
            break;
        case LedgerKind::Check:
            break;
        case LedgerKind::Custody:
            if (e.party.empty()) return "custody needs its holder";
            if (e.until && *e.until < e.date) return "the custody ends before it begins";
            break;
    }
    if (e.scanSha && e.kind != LedgerKind::Calibration) return "only a calibration keeps a scan";
    return {};
}

std::string CorrectionProblem(const LedgerEntry& entry, bool keepsScan,
                              const std::optional<CorrectedEntry>& corrected) {
    if (!entry.supersedes)
        return keepsScan ? "a scan it does not attach must be the one of the entry it corrects" : std::string();
    const std::string which = "entry " + std::to_string(*entry.supersedes);
    if (!corrected) return "there is no " + which + " to supersede";
    if (corrected->instrument != entry.instrument || corrected->kind != entry.kind)
        return which + " is of another instrument or kind";
    if (keepsScan && corrected->scanSha != entry.scanSha) return "the scan it keeps is not the one of " + which;
    if (corrected->superseded) return which + " is superseded already; supersede the latest";
    return {};
}

}  // namespace quillet::ledger
