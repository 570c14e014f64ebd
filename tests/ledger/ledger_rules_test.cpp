// The ledger's own rules, without an archive: six months on, and what an
// entry must hold to be kept (its fields, its scan, what it corrects), each
// refusal with the clause a person is told.
#include "ledger/accuracy.h"
#include "ledger/entry_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::ledger {
namespace {

// A day is kept as one number, year, month and day in decimal places, so six months cannot simply
// be added: 20260901 plus 600 would be 20261501, a fifteenth month.
TEST(LedgerDays, SixMonthsOn) {
    // Six months on; a day the month lacks becomes its last day.
    EXPECT_EQ(SixMonthsAfter(20260901), 20270301);
    // 31 August leads to 31 February, which is cut to the 28th in 2027 and, in the next line, to
    // the 29th in the leap year 2028.
    EXPECT_EQ(SixMonthsAfter(20260831), 20270228);
    EXPECT_EQ(SixMonthsAfter(20270831), 20280229);
    EXPECT_EQ(SixMonthsAfter(20260115), 20260715);
}

// The smallest calibration that is accepted. It has no end date, which PrepareEntry fills in, and
// it supersedes nothing. Cases change one thing in it, so a refusal can be put down to that
// change.
LedgerEntry Calibration() {
    LedgerEntry e;
    e.instrument = u"AL000001";
    e.kind = LedgerKind::Calibration;
    e.certificate = u"C-1";
    e.date = 20260301;
    return e;
}

// Each case changes a sound calibration and says what PrepareEntry answers.
TEST(LedgerEntryChecks, WhatAnEntryMustHoldToBeKept) {
    // The change works on a fresh entry in place. The text in why is compared whole, so rewording
    // a clause in the ledger means rewording it here.
    struct Case {
        const char* name;
        std::function<void(LedgerEntry&)> change;
        const char* why;  // "": kept
    };
    const Case cases[] = {
        {"a sound calibration", [](LedgerEntry&) {}, ""},
        {"no instrument", [](LedgerEntry& e) { e.instrument.clear(); }, "it names no instrument"},
        {"the calendar's first day", [](LedgerEntry& e) { e.date = 19000101; }, ""},
        {"the day before it", [](LedgerEntry& e) { e.date = 18991231; }, "its date is not a calendar day"},
        {"30 February", [](LedgerEntry& e) { e.date = 20260230; }, "its date is not a calendar day"},
        {"valid until the calendar's last day", [](LedgerEntry& e) { e.until = 99991231; }, ""},
        // Six months on from July 9999 is no day of the calendar.
        {"six months past the last year", [](LedgerEntry& e) { e.date = 99990701; },
         "its end date is not a calendar day"},
        {"an end that is no day", [](LedgerEntry& e) { e.until = 20261301; }, "its end date is not a calendar day"},
        {"a reference expiry that is no day", [](LedgerEntry& e) { e.referenceExpiry = 20260001; },
         "the reference's expiry is not a calendar day"},
        {"no certificate", [](LedgerEntry& e) { e.certificate.clear(); }, "a calibration needs its certificate number"},
        {"valid until the day before", [](LedgerEntry& e) { e.until = 20260228; },
         "valid until is before the day of calibration"},
        {"valid until its own day", [](LedgerEntry& e) { e.until = 20260301; }, ""},
        {"a check", [](LedgerEntry& e) { e.kind = LedgerKind::Check; }, ""},
        {"custody without a holder", [](LedgerEntry& e) { e.kind = LedgerKind::Custody; },
         "custody needs its holder"},
        {"custody ending before it begins",
         [](LedgerEntry& e) {
             // The custody has its holder, so the end date, one day before the first of March, is
             // the only thing left to refuse.
             e.kind = LedgerKind::Custody;
             e.party = u"Patrol 7";
             e.until = 20260228;
         },
         "the custody ends before it begins"},
        {"custody held on",
         [](LedgerEntry& e) {
             // Custody without an end is accepted: the holder still has the instrument.
             e.kind = LedgerKind::Custody;
             e.party = u"Patrol 7";
         },
         ""},
        // Every kind keeps a scan: a check's printout, a repair report.
        {"a check keeping a scan",
         [](LedgerEntry& e) {
             e.kind = LedgerKind::Check;
             // A digest without bytes stands for a scan kept by reference. Whether it is the scan
             // of a corrected entry is a question for CorrectionProblem, not for the checks made
             // here.
             e.scanSha = crypto::Sha256Digest{};
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerEntry e = Calibration();
        c.change(e);
        bool keepsScan = false;
        // PrepareEntry may fill in fields, so it goes first, and EntryProblem then judges the
        // entry as it was left. Both must give the same clause.
        EXPECT_EQ(PrepareEntry(e, {}, keepsScan), c.why);
        EXPECT_EQ(EntryProblem(e), c.why);
    }
}

TEST(LedgerEntryChecks, TheScanIsNamedByItsDigestAndKeptByReferenceOnlyWhenNamed) {
    const std::vector<std::uint8_t> bytes = {'%', 'P', 'D', 'F'};
    // Starts as true, so that the false expected below must have been written by PrepareEntry.
    bool keepsScan = true;
    LedgerEntry attached = Calibration();
    attached.scanName = u"c.pdf";
    EXPECT_EQ(PrepareEntry(attached, bytes, keepsScan), "");
    EXPECT_FALSE(keepsScan);
    EXPECT_EQ(attached.scanSha, crypto::Sha256(bytes));
    EXPECT_EQ(attached.scanName, u"c.pdf");
    EXPECT_EQ(attached.until, 20260901);  // six months by default

    // No bytes are handed over this time, just their digest. That is what makes PrepareEntry
    // report a scan to be kept, and the name stays because there is a scan it belongs to.
    LedgerEntry byReference = Calibration();
    byReference.scanSha = crypto::Sha256(bytes);
    byReference.scanName = u"c.pdf";
    EXPECT_EQ(PrepareEntry(byReference, {}, keepsScan), "");
    EXPECT_TRUE(keepsScan);
    EXPECT_EQ(byReference.scanName, u"c.pdf");

    // The call before left keepsScan true, so the flag must be set again for an entry without a
    // scan and cannot be left over.
    LedgerEntry none = Calibration();
    none.scanName = u"c.pdf";  // a name without a scan is dropped
    EXPECT_EQ(PrepareEntry(none, {}, keepsScan), "");
    EXPECT_FALSE(keepsScan);
    EXPECT_EQ(none.scanName, u"");

    // One byte over the limit. The content plays no part, as the size alone brings the refusal.
    const std::vector<std::uint8_t> large(kMaxScanBytes + 1, 0);
    LedgerEntry tooLarge = Calibration();
    EXPECT_EQ(PrepareEntry(tooLarge, large, keepsScan), "the scan is larger than 32 MiB");
}

TEST(LedgerEntryChecks, WhatACorrectionMaySupersede) {
    const crypto::Sha256Digest scan = crypto::Sha256(std::vector<std::uint8_t>{1, 2, 3});
    // The facts about the corrected entry that a correction is judged by: instrument, kind, scan,
    // whether it is superseded, and officer. It carries no number of its own; the 7 in the clauses
    // comes from the correction.
    const CorrectedEntry sound{u"AL000001", LedgerKind::Calibration, scan, false, u""};
    struct Case {
        const char* name;
        bool supersedes, keepsScan;
        std::optional<CorrectedEntry> corrected;
        const char* why;
    };
    // Four copies of the sound entry, each made wrong in one respect, so that each refusal has one
    // possible cause.
    CorrectedEntry otherInstrument = sound, otherKind = sound, noScan = sound, superseded = sound;
    otherInstrument.instrument = u"AL000002";
    otherKind.kind = LedgerKind::Custody;
    noScan.scanSha.reset();
    superseded.superseded = true;
    const Case cases[] = {
        {"a new entry", false, false, std::nullopt, ""},
        {"a new entry keeping a scan it does not attach", false, true, std::nullopt,
         "a scan it does not attach must be the one of the entry it corrects"},
        {"a sound correction", true, false, sound, ""},
        {"a correction keeping the corrected scan", true, true, sound, ""},
        {"no such entry", true, false, std::nullopt, "there is no entry 7 to supersede"},
        {"another instrument", true, false, otherInstrument, "entry 7 is of another instrument or kind"},
        {"another kind", true, false, otherKind, "entry 7 is of another instrument or kind"},
        {"keeping a scan the corrected one lacks", true, true, noScan, "the scan it keeps is not the one of entry 7"},
        {"superseded already", true, false, superseded, "entry 7 is superseded already; supersede the latest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerEntry e = Calibration();
        if (c.supersedes) e.supersedes = 7;
        // The same digest as in the sound entry, so keeping it passes there and fails where the
        // corrected entry has none or where nothing is corrected.
        if (c.keepsScan) e.scanSha = scan;
        EXPECT_EQ(CorrectionProblem(e, c.keepsScan, c.corrected), c.why);
    }
    // A scan kept by reference must be the corrected entry's own.
    LedgerEntry e = Calibration();
    e.supersedes = 7;
    // Here the corrected entry has a scan, but of other bytes. The clause is the same as for an
    // entry without one.
    e.scanSha = crypto::Sha256(std::vector<std::uint8_t>{9});
    EXPECT_EQ(CorrectionProblem(e, true, sound), "the scan it keeps is not the one of entry 7");
}


// A standard with no day given for being put on, which is allowed. Target and tolerance are
// written with a comma and with blanks; PrepareEntry accepts them and rewrites them, as the end of
// the next test shows.
LedgerEntry Standard() {
    LedgerEntry e;
    e.instrument = u"AL000001";
    e.kind = LedgerKind::Standard;
    e.reference = u"L-7";
    e.target = "0,400";
    e.tolerance = " 5 %";
    e.referenceExpiry = 20261231;
    return e;
}

// Matches Standard() in instrument and lot, so the two can be used together. The value found is
// 0.010 off the target of 0.400, within the 0.020 that 5 % allows.
LedgerEntry StandardCheck() {
    LedgerEntry e;
    e.instrument = u"AL000001";
    e.kind = LedgerKind::Check;
    e.date = 20260301;
    e.reference = u"L-7";
    e.found = "0.41";
    return e;
}

// Names an officer and leaves the instrument empty, the reverse of the other kinds. Its end date
// has to be given: unlike a calibration, a certificate gets no default and is refused without one.
LedgerEntry OperatorCertificate() {
    LedgerEntry e;
    e.kind = LedgerKind::Operator;
    e.officer = u"004711";
    e.certificate = u"OC-9";
    e.date = 20260101;
    e.until = 20271231;
    return e;
}

// The new kinds, each case a change of a sound entry of its kind.
TEST(LedgerEntryChecks, StandardsChecksOperatorsAndTheRegister) {
    // The sound entry is given as a function, not as a value, so each case starts from a new one.
    // A change may also replace the entry altogether, as the register cases do.
    struct Case {
        const char* name;
        LedgerEntry (*sound)();
        std::function<void(LedgerEntry&)> change;
        const char* why;
    };
    const auto standard = &Standard;
    const auto check = &StandardCheck;
    const auto certificate = &OperatorCertificate;
    const Case cases[] = {
        {"a sound standard, put on no day given", standard, [](LedgerEntry&) {}, ""},
        {"a standard without its lot", standard, [](LedgerEntry& e) { e.reference.clear(); },
         "a standard needs its lot"},
        {"a target with its unit in it", standard, [](LedgerEntry& e) { e.target = "0.400 mg/L"; },
         "the standard's target is not a number"},
        {"a negative tolerance", standard, [](LedgerEntry& e) { e.tolerance = "-0.01"; },
         "the standard's tolerance is neither a number nor a percentage"},
        {"no expiry", standard, [](LedgerEntry& e) { e.referenceExpiry.reset(); }, "a standard needs its expiry"},
        {"taken off before put on", standard,
         [](LedgerEntry& e) {
             // Both days are set because the order can be judged only when both are known; the
             // next case gives the end alone and is accepted.
             e.date = 20260301;
             e.until = 20260228;
         },
         "the standard is taken off before it is put on"},
        {"taken off, put on no day given", standard, [](LedgerEntry& e) { e.until = 20260228; }, ""},
        {"no use allowed", standard, [](LedgerEntry& e) { e.usesAllowed = 0; }, "a standard's uses allowed are 1 or more"},
        {"an on-day that is no day", standard, [](LedgerEntry& e) { e.date = 20260229; },
         "its date is not a calendar day"},
        {"a sound check", check, [](LedgerEntry&) {}, ""},
        {"a value found that does not read", check, [](LedgerEntry& e) { e.found = "0.41!"; },
         "the value found is not a number"},
        {"a value found without its standard", check, [](LedgerEntry& e) { e.reference.clear(); },
         "an accuracy check needs its standard's lot"},
        {"a value found on a repair", check, [](LedgerEntry& e) { e.check = CheckKind::Repair; },
         "only an accuracy check gives a value found"},
        {"a sound operator certificate", certificate, [](LedgerEntry&) {}, ""},
        {"no officer", certificate, [](LedgerEntry& e) { e.officer.clear(); },
         "an operator entry needs the officer's number"},
        {"an operator with an instrument", certificate, [](LedgerEntry& e) { e.instrument = u"AL000001"; },
         "an operator entry names an officer, not an instrument"},
        {"an officer on a calibration", certificate,
         [](LedgerEntry& e) {
             // Swapped for a whole calibration, so that the officer is the only thing wrong with
             // it.
             e = Calibration();
             e.officer = u"1";
         },
         "only an operator entry names an officer"},
        {"no certificate number", certificate, [](LedgerEntry& e) { e.certificate.clear(); },
         "an operator needs the certificate's number"},
        {"no valid until", certificate, [](LedgerEntry& e) { e.until.reset(); },
         "an operator's certificate needs its valid until"},
        {"valid until before its first day", certificate, [](LedgerEntry& e) { e.until = 20251231; },
         "valid until is before the certificate's first day"},
        {"a suspension", certificate,
         [](LedgerEntry& e) {
             // A suspension happens on one day, so the certificate's end has to be removed. The
             // next case leaves it in and is refused.
             e.operatorEvent = OperatorEvent::Suspended;
             e.until.reset();
         },
         ""},
        {"a suspension with an end", certificate, [](LedgerEntry& e) { e.operatorEvent = OperatorEvent::Suspended; },
         "a suspension or reinstatement has a day, not an end"},
        {"an empty register entry", standard,
         [](LedgerEntry& e) {
             // Built from nothing, since what a standard holds does not belong in a register
             // entry. Instrument, kind and day alone record nothing about the instrument and are
             // refused.
             e = LedgerEntry{};
             e.instrument = u"AL000001";
             e.kind = LedgerKind::Register;
             e.date = 20260101;
         },
         "a register entry needs a model, serial, firmware, location or in-service day"},
        {"a register entry with its firmware", standard,
         [](LedgerEntry& e) {
             e = LedgerEntry{};
             e.instrument = u"AL000001";
             e.kind = LedgerKind::Register;
             e.date = 20260101;
             // One of the listed details is enough.
             e.firmware = u"2.1";
         },
         ""},
        {"an in-service day that is no day", standard,
         [](LedgerEntry& e) {
             e = LedgerEntry{};
             e.instrument = u"AL000001";
             e.kind = LedgerKind::Register;
             e.date = 20260101;
             // The in-service day is the entry's only detail. Being given, it counts as one, so
             // the refusal is about the day itself, a 32nd of December.
             e.inServiceSince = 20261232;
         },
         "its in-service day is not a calendar day"},
        {"a kind not known", standard, [](LedgerEntry& e) { e.kind = static_cast<LedgerKind>(6); },
         "its kind is not known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerEntry e = c.sound();
        c.change(e);
        bool keepsScan = false;
        EXPECT_EQ(PrepareEntry(e, {}, keepsScan), c.why);
    }
    // The numbers are kept as they read.
    LedgerEntry kept = Standard();
    bool keepsScan = false;
    ASSERT_EQ(PrepareEntry(kept, {}, keepsScan), "");
    // "0,400" gets a decimal point but keeps its closing zeros, and " 5 %" loses its blanks. The
    // verdict clauses quote the numbers in this form.
    EXPECT_EQ(kept.target, "0.400");
    EXPECT_EQ(kept.tolerance, "5%");
    EXPECT_FALSE(kept.until);  // a standard gets no six months
}

TEST(LedgerEntryChecks, WhatTheRestOfTheLedgerMustHold) {
    LedgerEntry standard = Standard();
    standard.id = 3;
    bool keepsScan = false;
    // The standard goes through PrepareEntry and has a number before it joins the list, as the
    // clauses below quote its tidied target, its tolerance and its entry number.
    ASSERT_EQ(PrepareEntry(standard, {}, keepsScan), "");
    const std::vector<LedgerEntry> current = {standard};
    EXPECT_EQ(LedgerProblem(StandardCheck(), current), "");
    LedgerEntry otherLot = StandardCheck();
    otherLot.reference = u"L-8";
    EXPECT_EQ(LedgerProblem(otherLot, current), "instrument AL000001 holds no standard of lot L-8");
    // A standard is looked up by instrument and lot together: the lot is right here, but it
    // belongs to another instrument.
    LedgerEntry otherInstrument = StandardCheck();
    otherInstrument.instrument = u"AL000002";
    EXPECT_EQ(LedgerProblem(otherInstrument, current), "instrument AL000002 holds no standard of lot L-7");
    LedgerEntry old = StandardCheck();
    old.found.clear();  // an older check names whatever it likes
    EXPECT_EQ(LedgerProblem(old, current), "");
    EXPECT_EQ(LedgerProblem(Standard(), current),
              "instrument AL000001 holds a standard of lot L-7 already (entry 3); supersede that one to correct it");
    // The same standard again, but naming entry 3 as the one it replaces, so that entry no longer
    // counts as a duplicate of the lot.
    LedgerEntry correction = Standard();
    correction.supersedes = 3;
    EXPECT_EQ(LedgerProblem(correction, current), "");

    // A stated verdict must be the one worked out: 0.41 is within 5 % of
    // 0.400, 0.43 is not.
    EXPECT_EQ(StatedVerdictProblem(StandardCheck(), current, true), "");
    // The last argument is the stated verdict, true for passed. A wrong one is answered with the
    // numbers it was worked out from: 0.41 lies between 0.380 and 0.420.
    EXPECT_EQ(StatedVerdictProblem(StandardCheck(), current, false),
              "it passed: 0.41 is within 5% of 0.400, not failed as stated");
    LedgerEntry failing = StandardCheck();
    // 0.030 off the target, more than the 0.020 allowed.
    failing.found = "0.43";
    EXPECT_EQ(StatedVerdictProblem(failing, current, false), "");
    EXPECT_EQ(StatedVerdictProblem(failing, current, true),
              "it failed: 0.43 is not within 5% of 0.400, not passed as stated");
    EXPECT_EQ(VerdictOf(current, failing), CheckVerdict::Failed);
    // Without its standard there is nothing to work a verdict out from, so the missing lot is
    // reported whatever was stated.
    EXPECT_EQ(StatedVerdictProblem(otherLot, current, true), "instrument AL000001 holds no standard of lot L-8");
}

TEST(LedgerEntryChecks, AnOperatorsCorrectionIsOfTheSameOfficer) {
    // An operator entry has no instrument, so that field is empty on both sides and cannot tell
    // two people's entries apart; the officer's number, last in the list, has to.
    const CorrectedEntry sound{u"", LedgerKind::Operator, std::nullopt, false, u"004711"};
    CorrectedEntry other = sound;
    other.officer = u"004712";
    LedgerEntry e = OperatorCertificate();
    e.supersedes = 7;
    EXPECT_EQ(CorrectionProblem(e, false, sound), "");
    // For this kind the clause speaks of the officer where the others speak of the instrument.
    EXPECT_EQ(CorrectionProblem(e, false, other), "entry 7 is of another officer or kind");
}

}  // namespace
}  // namespace quillet::ledger
