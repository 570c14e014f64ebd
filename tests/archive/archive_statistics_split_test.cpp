// A count split into parts counted side by side (PageTallySplit), a page
// tally or a tally of one key: the same figures as one pass, and a page as
// each count alone, under a table of filters with and without thresholds;
// and an interrupt that stops every part, after which the archive counts
// again.
//
// The archive holds five instruments with very different numbers of
// records, so that parts of about equal records hold different numbers of
// instruments; its records mix dates that read in one date order only or in
// none, times that do not read, every mode byte, readings in two units, with
// a comma, and none; officers repeat across instruments. Its ledger covers
// some days of three instruments (one with two certificates) and none of
// the other two, so that every part counts tests covered and not covered.
#include "archive/statistics_source.h"
#include "archive_test_support.h"
#include "statistics/statistics.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <tuple>

using namespace quillet::statistics;

namespace quillet::archive::test {
namespace {

constexpr const char* kInstruments[] = {"AL000011", "AL000012", "AL000013", "AL000014", "AL000015"};
constexpr std::uint32_t kRecordsOf[] = {400, 2600, 150, 1300, 750};
constexpr const char* kDates[] = {"311224", "010121", "030426", "122526", "", "290224", "150625", "070725"};
constexpr const char* kTimes[] = {"2359", "0000", "0715", "1230", "2400", "x930", "1805", "0820"};
constexpr std::uint8_t kModes[] = {0, 0, 0, 1, 1, 2, 255};
constexpr const char* kReadings[] = {"0.000 mg/L", "0.250 mg/L", "0,300 mg/L", "0.26 mg/l", "---", "0.60 \x89",
                                     "12", "", "1.2.3", "  0.5mg/L", "0.251 mg/L"};
constexpr const char* kOfficers[] = {"P0001", "P0002", "", "P0003", "P0004", "P0005", "P0006"};

FrameBytes FrameOf(std::size_t instrument, std::uint32_t i) {
    FrameBytes f = MakeSampleFrame(i + 1, kInstruments[instrument]);
    auto put = [&](std::size_t at, std::size_t width, const char* text) {
        std::fill(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + width), 0);
        std::memcpy(f.data() + at, text, std::min(width, std::strlen(text)));
    };
    const std::uint32_t mix = i * 2654435761u + static_cast<std::uint32_t>(instrument) * 40503u;
    put(16, 6, kDates[(mix >> 3) % std::size(kDates)]);
    put(22, 4, kTimes[(mix >> 7) % std::size(kTimes)]);
    f[38] = kModes[(mix >> 11) % std::size(kModes)];
    put(39, 14, kReadings[(mix >> 15) % std::size(kReadings)]);
    put(210, 59, kOfficers[(mix >> 19) % std::size(kOfficers)]);
    return f;
}

const std::vector<Threshold>& Thresholds() {
    static const std::vector<Threshold> t = {*ParseThreshold(u"0.25 mg/L"), *ParseThreshold(u"0,3"),
                                             *ParseThreshold(u"0.5 \u2030")};
    return t;
}

const TestModeTexts kModeTexts{u"Active", u"Passive", u"Resufe"};
constexpr PageTallySplit kOnePass{std::numeric_limits<std::int64_t>::max(), 1};
constexpr PageTallySplit kThreeParts{0, 3};

class StatisticsSplit : public ::testing::Test {
protected:
    void SetUp() override {
        file = tmp.path() / "a.sqlite";
        auto writer = OpenOrFail(file);
        ASSERT_TRUE(writer);
        for (std::size_t k = 0; k < std::size(kInstruments); ++k) {
            std::vector<FrameBytes> frames;
            for (std::uint32_t i = 0; i < kRecordsOf[k]; ++i) frames.push_back(FrameOf(k, i));
            ASSERT_EQ(AddAll(*writer, frames), static_cast<std::int64_t>(kRecordsOf[k]));
        }
        const std::tuple<const char16_t*, std::int32_t, std::int32_t> calibrations[] = {
            {u"AL000011", 20240101, 20241231},
            {u"AL000012", 20240229, 20250615},
            {u"AL000012", 20260101, 20261231},
            {u"AL000014", 20250615, 20250707},
        };
        for (const auto& [instrument, from, until] : calibrations) {
            ledger::LedgerEntry e;
            e.instrument = instrument;
            e.certificate = u"C";
            e.date = from;
            e.until = until;
            std::int64_t id = 0;
            ASSERT_TRUE(writer->AddLedgerEntry(e, {}, id).Ok());
        }
        archive = OpenOrFail(file, OpenMode::ReadOnly);
        ASSERT_TRUE(archive);
    }

    TempFolder tmp;
    std::filesystem::path file;
    std::unique_ptr<Archive> archive;
};

using Row = std::tuple<std::optional<std::int32_t>, std::optional<std::int32_t>, std::optional<std::int32_t>,
                       std::u16string, int, std::int64_t, std::array<std::int64_t, 3>,
                       std::array<std::int64_t, kMaxThresholds>, std::int64_t, std::int64_t,
                       std::array<std::int64_t, ledger::kQaReasonCount>>;

std::vector<Row> Sorted(const std::vector<TallyRow>& rows) {
    std::vector<Row> out;
    for (const TallyRow& r : rows) out.emplace_back(r.day, r.weekday, r.hour, r.text, r.mode, r.tests, r.modes, r.above,
                     r.uncovered, r.qa.problems, r.qa.reasons);
    std::sort(out.begin(), out.end());
    return out;
}

struct SplitCase {
    const char* name;
    RecordFilter filter;
    std::size_t parts;  // how many parts a split into three at most gives
};

std::vector<SplitCase> Cases() {
    std::vector<SplitCase> cases;
    cases.push_back({"everything", {}, 3});
    RecordFilter f;
    f.dateOrder = calendar::DateOrder::MonthDay;
    cases.push_back({"everything, month/day", f, 3});
    f = {};
    f.fromDate = 20240101;
    f.toDate = 20251231;
    cases.push_back({"dates read day/month", f, 3});
    f.dateOrder = calendar::DateOrder::MonthDay;
    cases.push_back({"dates read month/day", f, 3});
    f = {};
    f.mode = TestMode::Passive;
    cases.push_back({"one mode", f, 3});
    f = {};
    f.instruments = {u"AL000013", u"AL000015"};
    cases.push_back({"two instruments", f, 2});
    f = {};
    f.instruments = {u"AL000012"};
    cases.push_back({"one instrument", f, 1});
    f = {};
    f.search = u"p0004";
    cases.push_back({"a search (never split)", f, 1});
    f = {};
    f.notCovered = true;
    cases.push_back({"not covered", f, 3});
    f = {};
    f.qaProblems = ledger::kEveryQaReason;
    cases.push_back({"QA problems", f, 3});
    f.qaProblems = ledger::QaBit(ledger::QaReason::CalibrationExpired);
    f.dateOrder = calendar::DateOrder::MonthDay;
    cases.push_back({"one QA reason, month/day", f, 3});
    f = {};
    f.mode = TestMode::Refusal;
    f.above = Thresholds()[0];
    cases.push_back({"refusals above a threshold", f, 3});
    f = {};
    f.instruments = {u"AL999999"};
    cases.push_back({"nothing", f, 1});
    return cases;
}

TEST_F(StatisticsSplit, PartsCountWhatOnePassAndThePlainCountsGive) {
    for (const SplitCase& c : Cases()) {
        for (const bool withThresholds : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withThresholds ? ", thresholds" : ""));
            const std::vector<Threshold> thresholds = withThresholds ? Thresholds() : std::vector<Threshold>{};
            PageTallies one, split;
            ArchiveStatus status = archive->TallyPage({c.filter}, thresholds, one, kOnePass);
            ASSERT_TRUE(status.Ok()) << status.message;
            status = archive->TallyPage({c.filter}, thresholds, split, kThreeParts);
            ASSERT_TRUE(status.Ok()) << status.message;
            EXPECT_EQ(one.parts, 1u);
            EXPECT_EQ(split.parts, c.parts);
            EXPECT_EQ(Sorted(split.all), Sorted(one.all));
            EXPECT_EQ(Sorted(split.readings), Sorted(one.readings));
            EXPECT_EQ(Sorted(split.days), Sorted(one.days));
            EXPECT_EQ(Sorted(split.instruments), Sorted(one.instruments));
            EXPECT_EQ(Sorted(split.officers), Sorted(one.officers));
            EXPECT_EQ(Sorted(split.weekdayHours), Sorted(one.weekdayHours));
            // Both kinds of test are there to tell apart.
            if (c.name == std::string_view("everything")) {
                ASSERT_EQ(one.all.size(), 1u);
                EXPECT_GT(one.all[0].uncovered, 0);
                EXPECT_LT(one.all[0].uncovered, one.all[0].tests);
            }
        }
    }
}

// Every key but the departments (counted by SQL, never split), each alone,
// in parts and in one pass; with the texts above the thresholds too.
TEST_F(StatisticsSplit, EveryTallyInPartsCountsWhatOnePassCounts) {
    constexpr TallyKey kKeys[] = {TallyKey::All,        TallyKey::Day,     TallyKey::Hour,
                                  TallyKey::WeekdayHour, TallyKey::Instrument, TallyKey::Officer,
                                  TallyKey::Mode,       TallyKey::Reading};
    std::vector<TallyRow> readings;
    ASSERT_TRUE(archive->Tally({.key = TallyKey::Reading}, readings, kOnePass).Ok());
    const AboveTexts above = AboveTextsOf(readings, Thresholds());
    ASSERT_EQ(above.size(), 3u);
    ASSERT_FALSE(above[0].empty());
    for (const SplitCase& c : Cases()) {
        for (const TallyKey key : kKeys) {
            for (const bool withAbove : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", key " + std::to_string(static_cast<int>(key)) +
                             (withAbove ? ", above" : ""));
                const TallyQuery query{.filter = c.filter, .key = key, .aboveTexts = withAbove ? above : AboveTexts{}};
                std::vector<TallyRow> one, split;
                ArchiveStatus status = archive->Tally(query, one, kOnePass);
                ASSERT_TRUE(status.Ok()) << status.message;
                status = archive->Tally(query, split, kThreeParts);
                ASSERT_TRUE(status.Ok()) << status.message;
                EXPECT_EQ(Sorted(split), Sorted(one));
                if (c.name != std::string_view("nothing")) {
                    EXPECT_FALSE(one.empty());
                }
            }
        }
    }
}

// The window's page from a source that splits, against each statistic
// alone from a source that counts in one pass.
TEST_F(StatisticsSplit, APageCountedInPartsHoldsWhatEachCountAloneGives) {
    ArchiveStatus status;
    auto splitting = OpenLocalTallySource(file, status, kThreeParts);
    ASSERT_TRUE(splitting) << status.message;
    auto source = OpenLocalTallySource(file, status, kOnePass);
    ASSERT_TRUE(source) << status.message;
    for (const SplitCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const StatisticsFilter filter{c.filter, {}};
        StatisticsPage page;
        ASSERT_TRUE(CountPage(SelectedRecords(*splitting, filter), Thresholds(), kModeTexts, page, {}).Ok());
        GroupCounts all;
        ASSERT_TRUE(CountAll(SelectedRecords(*source, filter), Thresholds(), all).Ok());
        EXPECT_EQ(page.all, all);
        Grouping period = Grouping::Mode;
        std::vector<GroupCounts> rows;
        ASSERT_TRUE(CountByPeriod(SelectedRecords(*source, filter), Thresholds(), kModeTexts, period, rows).Ok());
        EXPECT_EQ(page.period, period);
        EXPECT_EQ(page.periods, rows);
        for (const auto& [g, got] : {std::pair{Grouping::Instrument, &page.instruments},
                                     std::pair{Grouping::Officer, &page.officers}}) {
            ASSERT_TRUE(CountByGroup(SelectedRecords(*source, filter), g, Thresholds(), kModeTexts, rows).Ok());
            EXPECT_EQ(*got, rows) << GroupingWord(g);
        }
        HourByWeekday hours;
        ASSERT_TRUE(CountHourByWeekday(SelectedRecords(*source, filter), hours).Ok());
        EXPECT_EQ(page.hours.tests, hours.tests);
        EXPECT_EQ(page.hours.unread, hours.unread);
        ReadingCounts readings;
        ASSERT_TRUE(CountReadings(SelectedRecords(*source, filter), readings).Ok());
        EXPECT_EQ(page.readings.notNumbers, readings.notNumbers);
        ASSERT_EQ(page.readings.units.size(), readings.units.size());
        for (std::size_t u = 0; u < readings.units.size(); ++u) {
            EXPECT_EQ(page.readings.units[u].unit, readings.units[u].unit);
            EXPECT_EQ(page.readings.units[u].values, readings.units[u].values);
        }
    }
}

// A QA filter keeps, in parts and in one pass, as many tests as the counts
// of everything give its reason: the filter's term (on each part's own
// connection) and the counters read the same statuses.
TEST_F(StatisticsSplit, AQaFilterKeepsTheTestsTheCountsGiveItsReason) {
    for (const auto order : {calendar::DateOrder::DayMonth, calendar::DateOrder::MonthDay}) {
        RecordFilter everything;
        everything.dateOrder = order;
        PageTallies all;
        ASSERT_TRUE(archive->TallyPage({everything}, {}, all, kOnePass).Ok());
        ASSERT_EQ(all.all.size(), 1u);
        const statistics::QaCounts& qa = all.all[0].qa;
        ASSERT_TRUE(qa.counted);
        std::size_t reasonsSeen = 0;
        for (int r = -1; r < ledger::kQaReasonCount; ++r) {
            const std::int64_t want = r < 0 ? qa.problems : qa.reasons[static_cast<std::size_t>(r)];
            if (r >= 0 && want > 0 && want < all.all[0].tests) ++reasonsSeen;
            RecordFilter f = everything;
            f.qaProblems = r < 0 ? ledger::kEveryQaReason : ledger::QaBit(static_cast<ledger::QaReason>(r));
            for (const PageTallySplit& split : {kOnePass, kThreeParts}) {
                SCOPED_TRACE("reason " + std::to_string(r) + (split.parts == 3 ? ", in parts" : "") +
                             (order == calendar::DateOrder::MonthDay ? ", month/day" : ""));
                PageTallies kept;
                ASSERT_TRUE(archive->TallyPage({f}, {}, kept, split).Ok());
                EXPECT_EQ(kept.all.empty() ? 0 : kept.all[0].tests, want);
                std::vector<TallyRow> rows;
                ASSERT_TRUE(archive->Tally({.filter = f, .key = TallyKey::All}, rows, split).Ok());
                EXPECT_EQ(rows.empty() ? 0 : rows[0].tests, want);
            }
        }
        // The fixture tells reasons apart: some tests have them, some not.
        EXPECT_GE(reasonsSeen, 2u);
    }
}

// Interrupted from another thread over and over while it counts, a split
// tally fails as an interrupted statement, never hands over the counts of
// the parts that were done; once the interrupts stop it counts everything
// again on the same connections.
TEST_F(StatisticsSplit, AnInterruptStopsEveryPartAndTheNextTallyCountsAgain) {
    PageTallies want;
    ASSERT_TRUE(archive->TallyPage({}, Thresholds(), want, kThreeParts).Ok());
    ASSERT_EQ(want.parts, 3u);

    std::atomic<bool> stop{false};
    std::thread interrupter([&] {
        while (!stop.load()) {
            archive->Interrupt();
            std::this_thread::yield();
        }
    });
    int failed = 0;
    for (int run = 0; run < 20 && failed < 3; ++run) {
        PageTallies got;
        const ArchiveStatus status = archive->TallyPage({}, Thresholds(), got, kThreeParts);
        if (status.Ok()) {
            // It ended before an interrupt came: then it counted everything.
            EXPECT_EQ(Sorted(got.all), Sorted(want.all));
            EXPECT_EQ(Sorted(got.officers), Sorted(want.officers));
        } else {
            ++failed;
            EXPECT_EQ(status.sqliteCode & 0xFF, SQLITE_INTERRUPT) << status.message;
            EXPECT_TRUE(got.all.empty() && got.officers.empty() && got.days.empty());
        }
    }
    stop = true;
    interrupter.join();
    EXPECT_GT(failed, 0);

    PageTallies again;
    const ArchiveStatus status = archive->TallyPage({}, Thresholds(), again, kThreeParts);
    ASSERT_TRUE(status.Ok()) << status.message;
    EXPECT_EQ(again.parts, 3u);
    EXPECT_EQ(Sorted(again.all), Sorted(want.all));
    EXPECT_EQ(Sorted(again.days), Sorted(want.days));
    EXPECT_EQ(Sorted(again.officers), Sorted(want.officers));
}

}  // namespace
}  // namespace quillet::archive::test
