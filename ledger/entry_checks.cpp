// What a ledger entry must hold to be kept (see entry_checks.h).
#include "ledger/entry_checks.h"

#include "calendar/calendar.h"
#include "lang/text_codec.h"
#include "ledger/accuracy.h"
#include "ledger/decimal.h"

namespace quillet::ledger {

// Turns what a caller gave into the entry as it is stored, and answers with the first reason it
// cannot be kept, or an empty string. PrepareEntry fills in derived fields and hands over to
// EntryProblem, which judges the entry by its own fields; LedgerProblem and StatedVerdictProblem
// judge it against the current entries, CorrectionProblem against the entry it supersedes.
// CorrectionProblem needs the keepsScan that PrepareEntry sets, so preparation comes first. No
// state is held between calls, and only PrepareEntry changes the entry.
std::string PrepareEntry(LedgerEntry& entry, std::span<const std::uint8_t> scan, bool& keepsScan) {
    // A scan comes with its bytes, or, for a correction, is the one the
    // corrected entry names (CorrectionProblem): the archive holds it already.
    keepsScan = scan.empty() && entry.scanSha.has_value();
    if (!scan.empty()) {
        if (scan.size() > kMaxScanBytes) return "the scan is larger than 32 MiB";
        // The digest comes from the bytes given, so a scanSha the caller set beside them is
        // replaced; keepsScan is already false here.
        entry.scanSha = crypto::Sha256(scan);
    } else if (!keepsScan) {
        entry.scanName.clear();
    }
    if (entry.kind == LedgerKind::Calibration && !entry.until) entry.until = SixMonthsAfter(entry.date);
    // A number that reads is kept as decimal.h writes it; one that does not
    // is left for EntryProblem to name.
    if (std::string t = DecimalText(entry.target); !t.empty()) entry.target = std::move(t);
    if (std::string t = ToleranceText(entry.tolerance); !t.empty()) entry.tolerance = std::move(t);
    if (std::string t = DecimalText(entry.found); !t.empty()) entry.found = std::move(t);
    return EntryProblem(entry);
}

namespace {

// Reached only through EntryProblem, after its day checks, so the days here compare as plain
// yyyymmdd integers.
std::string StandardProblem(const LedgerEntry& e) {
    if (e.reference.empty()) return "a standard needs its lot";
    if (!ParseDecimal(e.target)) return "the standard's target is not a number";
    if (!ParseTolerance(e.tolerance)) return "the standard's tolerance is neither a number nor a percentage";
    if (!e.referenceExpiry) return "a standard needs its expiry";
    // Taken off on the day it was put on is accepted: date 20260301 with until 20260301 passes,
    // until 20260228 does not.
    if (e.date != 0 && e.until && *e.until < e.date) return "the standard is taken off before it is put on";
    if (e.usesAllowed && *e.usesAllowed < 1) return "a standard's uses allowed are 1 or more";
    return {};
}

std::string OperatorProblem(const LedgerEntry& e) {
    if (e.officer.empty()) return "an operator entry needs the officer's number";
    if (!e.instrument.empty()) return "an operator entry names an officer, not an instrument";
    // Only a certificate runs to an end day; the other two events refuse an until, so their date
    // alone says when they take effect.
    if (e.operatorEvent == OperatorEvent::Certificate) {
        if (e.certificate.empty()) return "an operator needs the certificate's number";
        if (!e.until) return "an operator's certificate needs its valid until";
        if (*e.until < e.date) return "valid until is before the certificate's first day";
    } else if (e.until) {
        return "a suspension or reinstatement has a day, not an end";
    }
    return {};
}

}  // namespace

std::string EntryProblem(const LedgerEntry& e) {
    using calendar::IsDay;
    // The switch below has no default, so a kind outside the enum, such as a number cast to it,
    // would otherwise run through to the empty answer and be kept.
    if (static_cast<int>(e.kind) < 0 || static_cast<int>(e.kind) >= kLedgerKindCount) return "its kind is not known";
    if (e.kind != LedgerKind::Operator && e.instrument.empty()) return "it names no instrument";
    if (e.kind != LedgerKind::Operator && !e.officer.empty()) return "only an operator entry names an officer";
    // A standard put on no day given is on the instrument from its first check.
    if (!(e.kind == LedgerKind::Standard && e.date == 0) && !IsDay(e.date)) return "its date is not a calendar day";
    // These day checks stand before the switch because its cases order dates by comparing the
    // integers.
    if (e.until && !IsDay(*e.until)) return "its end date is not a calendar day";
    if (e.referenceExpiry && !IsDay(*e.referenceExpiry)) return "the reference's expiry is not a calendar day";
    if (e.inServiceSince && !IsDay(*e.inServiceSince)) return "its in-service day is not a calendar day";
    // With this settled for all kinds, the Check case below can take a non-empty found to belong
    // to an accuracy check.
    if (!e.found.empty() && !(e.kind == LedgerKind::Check && e.check == CheckKind::AccuracyCheck))
        return "only an accuracy check gives a value found";
    switch (e.kind) {
        case LedgerKind::Calibration:
            if (e.certificate.empty()) return "a calibration needs its certificate number";
            if (e.until && *e.until < e.date) return "valid until is before the day of calibration";
            break;
        case LedgerKind::Check:
            // An accuracy check with no value found passes both lines: it is kept as free text and
            // needs no lot.
            if (!e.found.empty() && !ParseDecimal(e.found)) return "the value found is not a number";
            if (!e.found.empty() && e.reference.empty()) return "an accuracy check needs its standard's lot";
            break;
        case LedgerKind::Custody:
            if (e.party.empty()) return "custody needs its holder";
            if (e.until && *e.until < e.date) return "the custody ends before it begins";
            break;
        case LedgerKind::Standard: return StandardProblem(e);
        case LedgerKind::Operator: return OperatorProblem(e);
        case LedgerKind::Register:
            if (e.model.empty() && e.serial.empty() && e.firmware.empty() && e.location.empty() && !e.inServiceSince)
                return "a register entry needs a model, serial, firmware, location or in-service day";
            break;
    }
    return {};
}

// Looks only at accuracy checks that give a value and at standards; other entries get the empty
// answer. It reads the lot and instrument as they stand, so EntryProblem's rules are a separate
// step.
std::string LedgerProblem(const LedgerEntry& entry, std::span<const LedgerEntry> current) {
    const std::string lot = ToUtf8(entry.reference);
    if (IsStandardCheck(entry) && !StandardOfLot(current, entry.instrument, entry.reference))
        return "instrument " + ToUtf8(entry.instrument) + " holds no standard of lot " + lot;
    if (entry.kind == LedgerKind::Standard) {
        const LedgerEntry* other = StandardOfLot(current, entry.instrument, entry.reference);
        // A correction may repeat the lot of the very entry it replaces. If entry 12 holds the
        // lot, a standard superseding 12 passes, while one superseding nothing, or entry 9, is
        // refused with 12 named.
        if (other && (!entry.supersedes || other->id != *entry.supersedes))
            return "instrument " + ToUtf8(entry.instrument) + " holds a standard of lot " + lot + " already (entry " +
                   std::to_string(other->id) + "); supersede that one to correct it";
    }
    return {};
}

std::string StatedVerdictProblem(const LedgerEntry& check, std::span<const LedgerEntry> current, bool passed) {
    const LedgerEntry* standard = StandardOfLot(current, check.instrument, check.reference);
    // Without a standard there is no verdict to compare, so LedgerProblem gives the answer: the
    // missing lot for a check with a value. This also guards the dereference below.
    if (!IsStandardCheck(check) || !standard) return LedgerProblem(check, current);
    const CheckVerdict verdict = VerdictOf(check.found, *standard);
    // A verdict of None contradicts nothing, so the person's statement stands.
    if (verdict == CheckVerdict::None || (verdict == CheckVerdict::Passed) == passed) return {};
    // Found 0.415 against 0.400 with tolerance 0.010, stated as passed, reads "it failed: 0.415 is
    // not within 0.010 of 0.400, not passed as stated".
    return std::string(verdict == CheckVerdict::Passed ? "it passed: " : "it failed: ") + check.found +
           (verdict == CheckVerdict::Passed ? " is within " : " is not within ") + standard->tolerance + " of " +
           standard->target + ", not " + (passed ? "passed" : "failed") + " as stated";
}

std::string CorrectionProblem(const LedgerEntry& entry, bool keepsScan,
                              const std::optional<CorrectedEntry>& corrected) {
    if (!entry.supersedes)
        return keepsScan ? "a scan it does not attach must be the one of the entry it corrects" : std::string();
    const std::string which = "entry " + std::to_string(*entry.supersedes);
    // This comes before the comparisons below, which read through the optional.
    if (!corrected) return "there is no " + which + " to supersede";
    // One comparison serves both owners: EntryProblem leaves the officer empty on an instrument's
    // entry and the instrument empty on an operator's.
    if (corrected->instrument != entry.instrument || corrected->officer != entry.officer ||
        corrected->kind != entry.kind)
        return which + (entry.kind == LedgerKind::Operator ? " is of another officer or kind" : " is of another instrument or kind");
    // A corrected entry without a scan has an empty optional, which differs from a set digest, so
    // it is refused here too.
    if (keepsScan && corrected->scanSha != entry.scanSha) return "the scan it keeps is not the one of " + which;
    // An entry thus has at most one successor: once 8 corrects 5, the next correction has to name
    // 8.
    if (corrected->superseded) return which + " is superseded already; supersede the latest";
    return {};
}

}  // namespace quillet::ledger
