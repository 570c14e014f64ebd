// The ledger's own rules, without an archive: six months on, and what an
// entry must hold to be kept (its fields, its scan, what it corrects), each
// refusal with the clause a person is told.
#include "ledger/entry_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::ledger {
namespace {

TEST(LedgerDays, SixMonthsOn) {
    // Six months on; a day the month lacks becomes its last day.
    EXPECT_EQ(SixMonthsAfter(20260901), 20270301);
    EXPECT_EQ(SixMonthsAfter(20260831), 20270228);
    EXPECT_EQ(SixMonthsAfter(20270831), 20280229);
    EXPECT_EQ(SixMonthsAfter(20260115), 20260715);
}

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
             e.kind = LedgerKind::Custody;
             e.party = u"Patrol 7";
             e.until = 20260228;
         },
         "the custody ends before it begins"},
        {"custody held on",
         [](LedgerEntry& e) {
             e.kind = LedgerKind::Custody;
             e.party = u"Patrol 7";
         },
         ""},
        {"a check keeping a scan",
         [](LedgerEntry& e) {
             e.kind = LedgerKind::Check;
             e.scanSha = crypto::Sha256Digest{};
         },
         "only a calibration keeps a scan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerEntry e = Calibration();
        c.change(e);
        bool keepsScan = false;
        EXPECT_EQ(PrepareEntry(e, {}, keepsScan), c.why);
        EXPECT_EQ(EntryProblem(e), c.why);
    }
}

TEST(LedgerEntryChecks, TheScanIsNamedByItsDigestAndKeptByReferenceOnlyWhenNamed) {
    const std::vector<std::uint8_t> bytes = {'%', 'P', 'D', 'F'};
    bool keepsScan = true;
    LedgerEntry attached = Calibration();
    attached.scanName = u"c.pdf";
    EXPECT_EQ(PrepareEntry(attached, bytes, keepsScan), "");
    EXPECT_FALSE(keepsScan);
    EXPECT_EQ(attached.scanSha, crypto::Sha256(bytes));
    EXPECT_EQ(attached.scanName, u"c.pdf");
    EXPECT_EQ(attached.until, 20260901);  // six months by default

    LedgerEntry byReference = Calibration();
    byReference.scanSha = crypto::Sha256(bytes);
    byReference.scanName = u"c.pdf";
    EXPECT_EQ(PrepareEntry(byReference, {}, keepsScan), "");
    EXPECT_TRUE(keepsScan);
    EXPECT_EQ(byReference.scanName, u"c.pdf");

    LedgerEntry none = Calibration();
    none.scanName = u"c.pdf";  // a name without a scan is dropped
    EXPECT_EQ(PrepareEntry(none, {}, keepsScan), "");
    EXPECT_FALSE(keepsScan);
    EXPECT_EQ(none.scanName, u"");

    const std::vector<std::uint8_t> large(kMaxScanBytes + 1, 0);
    LedgerEntry tooLarge = Calibration();
    EXPECT_EQ(PrepareEntry(tooLarge, large, keepsScan), "the scan is larger than 32 MiB");
}

TEST(LedgerEntryChecks, WhatACorrectionMaySupersede) {
    const crypto::Sha256Digest scan = crypto::Sha256(std::vector<std::uint8_t>{1, 2, 3});
    const CorrectedEntry sound{u"AL000001", LedgerKind::Calibration, scan, false};
    struct Case {
        const char* name;
        bool supersedes, keepsScan;
        std::optional<CorrectedEntry> corrected;
        const char* why;
    };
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
        if (c.keepsScan) e.scanSha = scan;
        EXPECT_EQ(CorrectionProblem(e, c.keepsScan, c.corrected), c.why);
    }
    // A scan kept by reference must be the corrected entry's own.
    LedgerEntry e = Calibration();
    e.supersedes = 7;
    e.scanSha = crypto::Sha256(std::vector<std::uint8_t>{9});
    EXPECT_EQ(CorrectionProblem(e, true, sound), "the scan it keeps is not the one of entry 7");
}

}  // namespace
}  // namespace quillet::ledger
