// Each test's QA status against a ledger worked out by hand: calibrations,
// accuracy checks that pass, fail, sit on their tolerance's edge, before and
// after a failure, standards expired, used up and taken off, operators
// certified, expired, suspended and reinstated, an instrument out of
// service and before it came into service. Then the index a listing uses
// against the rules day by day, and what the overview says of the days
// ahead.
#include "calendar/calendar.h"
#include "ledger/accuracy.h"
#include "ledger/operators.h"
#include "ledger/quality.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace quillet::ledger {
namespace {

constexpr char16_t kInstrument[] = u"AL000001";

class Ledger {
public:
    LedgerEntry& Add(LedgerEntry e) {
        e.id = static_cast<std::int64_t>(m_entries.size()) + 1;
        if (e.kind != LedgerKind::Operator && e.instrument.empty()) e.instrument = kInstrument;
        m_entries.push_back(std::move(e));
        return m_entries.back();
    }
    void Calibration(std::int32_t from, std::int32_t until, const char16_t* certificate) {
        LedgerEntry e;
        e.kind = LedgerKind::Calibration;
        e.date = from;
        e.until = until;
        e.certificate = certificate;
        Add(e);
    }
    LedgerEntry& Standard(const char16_t* lot, const char* target, const char* tolerance, std::int32_t expires,
                          std::int32_t on, std::optional<std::int32_t> off, std::optional<std::int64_t> uses) {
        LedgerEntry e;
        e.kind = LedgerKind::Standard;
        e.reference = lot;
        e.target = target;
        e.unit = u"mg/L";
        e.tolerance = tolerance;
        e.referenceExpiry = expires;
        e.date = on;
        e.until = off;
        e.usesAllowed = uses;
        return Add(e);
    }
    void Check(std::int32_t day, const char16_t* lot, const char* found) {
        LedgerEntry e;
        e.kind = LedgerKind::Check;
        e.check = CheckKind::AccuracyCheck;
        e.date = day;
        e.reference = lot;
        e.found = found;
        Add(e);
    }
    void Service(std::int32_t day, CheckKind kind) {
        LedgerEntry e;
        e.kind = LedgerKind::Check;
        e.check = kind;
        e.date = day;
        Add(e);
    }
    void Operator(const char16_t* officer, OperatorEvent event, std::int32_t day,
                  std::optional<std::int32_t> until = std::nullopt) {
        LedgerEntry e;
        e.kind = LedgerKind::Operator;
        e.officer = officer;
        e.operatorEvent = event;
        e.date = day;
        e.until = until;
        if (event == OperatorEvent::Certificate) e.certificate = u"OC";
        Add(e);
    }
    std::vector<LedgerEntry> Current() const { return CurrentEntries(m_entries); }

private:
    std::vector<LedgerEntry> m_entries;
};

// The ledger every case below is read against (worked out by hand in the
// table's comments).
Ledger TheLedger() {
    Ledger l;
    l.Calibration(20260101, 20260630, u"C-1");
    l.Calibration(20260801, 20270131, u"C-2");  // July 2026 is not covered
    // L-1: on from 1 January to 30 April, three uses; L-2 from 1 May, 5 %.
    l.Standard(u"L-1", "0.400", "0.010", 20260531, 20260101, 20260430, 3);
    l.Standard(u"L-2", "0.400", "5%", 20261231, 20260501, std::nullopt, 50);
    l.Check(20260105, u"L-1", "0.405");  // passes (use 1)
    l.Check(20260120, u"L-1", "0.390");  // on the edge of 0.010: passes (use 2)
    l.Check(20260210, u"L-1", "0.385");  // out of tolerance: fails (use 3)
    l.Check(20260212, u"L-1", "0.401");  // passes, but is the fourth use of three
    {
        // An older accuracy check kept as free text decides nothing.
        LedgerEntry old;
        old.kind = LedgerKind::Check;
        old.check = CheckKind::AccuracyCheck;
        old.date = 20260211;
        old.result = u"FAILED";
        old.reference = u"L-1";
        l.Add(old);
    }
    l.Check(20260503, u"L-1", "0.400");  // L-1 was taken off on 30 April
    l.Check(20260504, u"L-2", "0.419");  // 0.019 off, within 5 % (0.020): passes
    l.Check(20260901, u"L-2", "0.421");  // 0.021 off: fails
    l.Check(20260903, u"L-2", "0.400");  // passes again
    l.Service(20261001, CheckKind::OutOfService);
    l.Service(20261015, CheckKind::BackInService);
    {
        LedgerEntry reg;
        reg.kind = LedgerKind::Register;
        reg.date = 20251201;
        reg.model = u"Model 9";
        reg.inServiceSince = 20260103;
        l.Add(reg);
    }
    l.Operator(u"1001", OperatorEvent::Certificate, 20250601, 20261231);
    l.Operator(u"1001", OperatorEvent::Suspended, 20260301);
    l.Operator(u"1001", OperatorEvent::Reinstated, 20260310);
    l.Operator(u"1002", OperatorEvent::Certificate, 20260101, 20260228);
    return l;
}

using R = QaReason;

QaReasons Set(std::initializer_list<QaReason> reasons) {
    QaReasons set = 0;
    for (QaReason r : reasons) set |= QaBit(r);
    return set;
}

std::string Words(QaReasons reasons) {
    if (reasons == 0) return "ok";
    std::string text;
    for (QaReason r : ReasonsOf(reasons)) text += (text.empty() ? "" : " ") + std::string(QaReasonNames()[static_cast<int>(r)].word);
    return text;
}

struct Case {
    const char* why;
    std::optional<std::int32_t> day;
    const char16_t* officer;
    int interval;
    QaReasons expected;
};

const Case kCases[] = {
    {"before the register's in-service day and before any calibration", 20251215, u"1001", 0,
     Set({R::NoCalibration, R::OutOfService})},
    {"calibrated, but a day before its in-service day", 20260102, u"1001", 0, Set({R::OutOfService})},
    {"in service, no check yet and no interval set", 20260104, u"1001", 0, 0},
    {"no check yet with an interval of 14 days", 20260104, u"1001", 14, Set({R::NoRecentCheck})},
    {"a passing check that day", 20260105, u"1001", 14, 0},
    {"13 days after it", 20260118, u"1001", 14, 0},
    {"14 days after it: out of the interval", 20260119, u"1001", 14, Set({R::NoRecentCheck})},
    {"a check on its tolerance's edge passes", 20260120, u"1001", 14, 0},
    {"the day of a failed check", 20260210, u"1001", 0, Set({R::FailedCheck})},
    {"the day after it, an older free-text check between", 20260211, u"1001", 0, Set({R::FailedCheck})},
    {"after it, with the interval run out as well", 20260211, u"1001", 14, Set({R::FailedCheck, R::NoRecentCheck})},
    {"passed again, with the fourth use of a standard of three", 20260212, u"1001", 0, Set({R::StandardUsedUp})},
    {"the operator suspended", 20260305, u"1001", 0, Set({R::StandardUsedUp, R::OperatorSuspended})},
    {"the operator reinstated that day", 20260310, u"1001", 0, Set({R::StandardUsedUp})},
    {"an operator whose certificate ran out", 20260305, u"1002", 0,
     Set({R::StandardUsedUp, R::OperatorNotCertified})},
    {"an officer the ledger does not know", 20260212, u"1003", 0, Set({R::StandardUsedUp, R::OperatorUnknown})},
    {"checked with a standard taken off before", 20260503, u"1001", 0, Set({R::StandardNotOnInstrument})},
    {"within 5 % of the target", 20260504, u"1001", 0, 0},
    {"between two calibrations", 20260715, u"1001", 0, Set({R::CalibrationExpired})},
    {"outside 5 % of the target", 20260901, u"1001", 0, Set({R::FailedCheck})},
    {"after a failure, a passing check", 20260903, u"1001", 0, 0},
    {"out of service", 20261005, u"1001", 0, Set({R::OutOfService})},
    {"back in service that day", 20261015, u"1001", 0, 0},
    {"the standard of the last check expired, and the operator's certificate", 20270110, u"1001", 0,
     Set({R::StandardExpired, R::OperatorNotCertified})},
    {"every calibration ended too", 20270301, u"1001", 0,
     Set({R::CalibrationExpired, R::StandardExpired, R::OperatorNotCertified})},
    {"a date that does not read", std::nullopt, u"1001", 0, Set({R::DateUnread})},
};

TEST(QaStatus, EachTestAgainstALedgerWorkedOutByHand) {
    const std::vector<LedgerEntry> current = TheLedger().Current();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const QualitySettings settings{c.interval};
        EXPECT_EQ(Words(TestReasons(current, kInstrument, c.officer, c.day, settings)), Words(c.expected));
        // The index the listings use says the same.
        const QualityIndex index(current, settings);
        EXPECT_EQ(Words(index.Of(kInstrument, c.officer, c.day)), Words(c.expected));
    }
}

TEST(QaStatus, AnInstrumentWithoutEntriesHasNoCalibration) {
    const std::vector<LedgerEntry> current = TheLedger().Current();
    const QualityIndex index(current, {});
    EXPECT_EQ(Words(index.Of(u"AL000002", u"1001", 20260105)), Words(Set({R::NoCalibration})));
    EXPECT_EQ(Words(QualityIndex().Of(u"AL000002", u"1001", 20260105)),
              Words(Set({R::NoCalibration, R::OperatorUnknown})));
}

TEST(QaStatus, OnlyTheEntriesInForceCount) {
    // A correction of L-1 allowing five uses takes the fourth one's reason
    // away; a correction of the failed check's value takes the failure away.
    Ledger l = TheLedger();
    const std::vector<LedgerEntry> before = l.Current();
    const LedgerEntry* standard = StandardOfLot(before, kInstrument, u"L-1");
    ASSERT_NE(standard, nullptr);
    LedgerEntry corrected = *standard;
    corrected.supersedes = standard->id;
    corrected.usesAllowed = 5;
    l.Add(corrected);
    std::int64_t failedId = 0;
    for (const LedgerEntry& e : before)
        if (IsStandardCheck(e) && e.date == 20260210) failedId = e.id;
    ASSERT_NE(failedId, 0);
    LedgerEntry mended;
    mended.kind = LedgerKind::Check;
    mended.date = 20260210;
    mended.reference = u"L-1";
    mended.found = "0.395";
    mended.supersedes = failedId;
    l.Add(mended);
    const std::vector<LedgerEntry> after = l.Current();
    EXPECT_EQ(Words(TestReasons(after, kInstrument, u"1001", 20260210, {})), "ok");
    EXPECT_EQ(Words(TestReasons(after, kInstrument, u"1001", 20260212, {})), "ok");
}

TEST(QaStatus, ACheckOrderedByItsDayThenByTheOrderEntered) {
    // A failure and a pass on one day: the one entered last counts, whichever
    // order their ids give the days in.
    Ledger l;
    l.Calibration(20260101, 20261231, u"C-1");
    l.Standard(u"L-1", "0.400", "0.010", 20261231, 0, std::nullopt, std::nullopt);
    l.Check(20260301, u"L-1", "0.400");
    // Entered later, a day earlier: fails. Its standard was put on no day
    // given, so it is on the instrument from its first check: the check is
    // a failure, not one with a standard that was not there.
    l.Check(20260201, u"L-1", "0.300");
    l.Check(20260301, u"L-1", "0.300");  // entered after the pass on its day: fails
    l.Operator(u"1", OperatorEvent::Certificate, 20260101, 20261231);
    const std::vector<LedgerEntry> current = l.Current();
    EXPECT_EQ(Words(TestReasons(current, kInstrument, u"1", 20260215, {})), "failed-check");
    EXPECT_EQ(Words(TestReasons(current, kInstrument, u"1", 20260301, {})), "failed-check");
    EXPECT_EQ(Words(TestReasons(current, kInstrument, u"1", 20260131, {})), "ok");  // before any check
}

// The index keeps spans of days; between the days a reason may change on it
// must say what the rules say, on every day, for every officer and interval.
TEST(QaIndex, SaysWhatTheRulesSayOnEveryDay) {
    const std::vector<LedgerEntry> current = TheLedger().Current();
    for (const int interval : {0, 1, 14, 30}) {
        SCOPED_TRACE(interval);
        const QualitySettings settings{interval};
        const QualityIndex index(current, settings);
        for (std::int32_t day = 20251101; day <= 20270430; day = calendar::AddDays(day, 1))
            for (const char16_t* officer : {u"1001", u"1002", u"1003"}) {
                const QaReasons rule = TestReasons(current, kInstrument, officer, day, settings);
                ASSERT_EQ(index.Of(kInstrument, officer, day), rule) << day;
            }
    }
}

TEST(QaIndex, TheOverviewsDaysAhead) {
    const std::vector<LedgerEntry> current = TheLedger().Current();
    const QualityIndex index(current, {14});
    struct Case {
        std::int32_t today;
        QaReasons now;
        std::int32_t since;  // 0: ok today
        std::optional<std::int32_t> changesOn;
        QaReasons then;
    };
    const Case cases[] = {
        // Checked on the 5th: out of the interval 14 days on, checked again on the 20th.
        {20260110, 0, 0, 20260119, Set({R::NoRecentCheck})},
        {20260119, Set({R::NoRecentCheck}), 20260119, 20260120, 0},
        // Out of service, and out of the interval since 17 September; back in
        // service on 15 October, still out of the interval.
        {20261005, Set({R::OutOfService, R::NoRecentCheck}), 20261001, 20261015, Set({R::NoRecentCheck})},
        // The last change: the calibration ends and nothing comes after it.
        {20280101, Set({R::CalibrationExpired, R::NoRecentCheck, R::StandardExpired}), 20270201, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.today);
        const QaOutlook o = OutlookOf(index.InstrumentSpans(kInstrument), c.today);
        EXPECT_EQ(Words(o.today), Words(c.now));
        if (c.since) {
            EXPECT_EQ(o.since, c.since);
        }
        EXPECT_EQ(o.changesOn, c.changesOn);
        EXPECT_EQ(Words(o.then), Words(c.then));
    }
}

TEST(QaReasons, EveryReasonHasOneWordAndOneKey) {
    ASSERT_EQ(QaReasonNames().size(), static_cast<std::size_t>(kQaReasonCount));
    std::vector<std::string> words, keys;
    for (int k = 0; k < kQaReasonCount; ++k) {
        const QaReasonName& n = QaReasonNames()[static_cast<std::size_t>(k)];
        EXPECT_EQ(static_cast<int>(n.reason), k);
        EXPECT_EQ(QaReasonFromWord(n.word), n.reason);
        words.emplace_back(n.word);
        keys.emplace_back(n.key);
    }
    std::sort(words.begin(), words.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    EXPECT_FALSE(QaReasonFromWord("ok"));
    EXPECT_FALSE(QaReasonFromWord("No-Calibration"));
}

TEST(Operators, StatusOnADayAndThoseRunningOut) {
    const std::vector<LedgerEntry> current = TheLedger().Current();
    const OperatorStatus suspended = OperatorStatusOn(current, u"1001", 20260309);
    EXPECT_TRUE(suspended.known);
    EXPECT_TRUE(suspended.certified);
    EXPECT_TRUE(suspended.suspended);
    EXPECT_EQ(suspended.suspendedSince, 20260301);
    EXPECT_EQ(suspended.validUntil, 20261231);
    EXPECT_FALSE(OperatorStatusOn(current, u"1001", 20260310).suspended);
    EXPECT_FALSE(OperatorStatusOn(current, u"1003", 20260310).known);
    // Fewer than 14 days left: 1002 on 20 February (8 days), and on 28
    // February (0), not on the 14th (14 days).
    for (const auto& [today, expected] : std::vector<std::pair<std::int32_t, std::vector<std::u16string>>>{
             {20260214, {}}, {20260215, {u"1002"}}, {20260228, {u"1002"}}, {20260301, {}},
             {20261220, {u"1001"}}}) {
        SCOPED_TRACE(today);
        std::vector<std::u16string> officers;
        for (const OperatorRunningOut& o : OperatorsRunningOut(current, today, 14)) officers.push_back(o.officer);
        EXPECT_EQ(officers, expected);
    }
    const std::vector<OperatorRunningOut> due = OperatorsRunningOut(current, 20260220, 14);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].daysLeft, 8);
    EXPECT_EQ(due[0].validUntil, 20260228);
}

}  // namespace
}  // namespace quillet::ledger
