// Statistics over the local archive, against a plain count over the records
// the test made: every grouping under a table of filters, the readings and
// the hour-by-weekday counts (the rules for readings and thresholds alone:
// tests/statistics/).
//
// Each record below carries what a person reading it would say: its date key
// in both date orders, the ISO week and weekday of each (checked with
// Python's isocalendar), its hour, and whether its reading is a number with
// which unit. The expected figures are counted from those, not by the code
// under test.
#include "archive/statistics_source.h"
#include "archive_test_support.h"
#include "statistics/glance.h"
#include "statistics/statistics.h"

#include <algorithm>
#include <cstring>
#include <map>

using namespace quillet::statistics;
using namespace quillet::calendar;

namespace quillet::statistics {
// The figures a failure names (found by GoogleTest beside the type).
inline void PrintTo(const GlanceFigures& f, std::ostream* out) {
    auto n = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("unknown"); };
    *out << "tests " << f.tests << ", refusals " << f.refusals << ", above";
    for (std::int64_t a : f.above) *out << " " << a;
    *out << ", not covered " << f.uncovered << ", due " << n(f.instrumentsDue) << ", missing " << n(f.missingNumbers);
}
}  // namespace quillet::statistics

namespace quillet::archive::test {
namespace {

// Each row serves twice: the first seven fields go into the archive through FrameOf and
// SaveDetails, the rest are the answers the expected counts are built from. A change to a date,
// time or reading therefore needs its answers changed by hand as well.
struct TestRecord {
    const char* instrument;
    const char* date;  // the six date digits as the frame holds them, "" for zero bytes
    const char* time;  // the four time bytes
    std::uint8_t mode;
    const char* alcohol;  // Windows-1252 bytes
    const char* officer;
    const char16_t* department;
    // What the record means, read by a person:
    std::int32_t dayMonthKey;  // 0: the date does not read day/month
    // The year here is the ISO year, which can differ from the year of the key: 20241231 falls in
    // "2025-W01" and 20210101 in "2020-W53". It is "" where the key is 0.
    const char* dayMonthWeek;
    // 1 is Monday and 7 is Sunday; 0 goes with a key of 0 and means there is no weekday.
    int dayMonthWeekday;
    // The same six digits can read both ways: "030426" is 20260403 day/month and 20260304
    // month/day, while "311224" reads only day/month because there is no month 31.
    std::int32_t monthDayKey;  // 0: the date does not read month/day
    const char* monthDayWeek;
    int monthDayWeekday;
    // Two digits, compared as text when grouping by hour and turned into a column by the
    // hour-by-weekday test. "2400" and "x930" both count as not reading.
    const char* hour;  // "" when the time does not read
    // False both for an empty reading and for texts such as "---" or "1.2.3"; value and unit then
    // play no part in the counts.
    bool number;
    double value;
    // Kept exactly as the reading spells it, so "MG/L" and "mg/l" stay apart here; the tests fold
    // case themselves where units are compared.
    const char16_t* unit;
};

// The order matters: row i becomes record id i + 1 and sample frame number i + 1. The tests below
// also state totals taken from these rows, such as 7 tests in mg/L and 3 dates that do not read
// day/month, so adding or moving a row means revising those figures.
const TestRecord kRecords[] = {
    {"AL000001", "311224", "2359", 0, "0.250 mg/L", "P0001", u"Traffic", 20241231, "2025-W01", 2, 0, "", 0, "23", true, 0.25, u"mg/L"},
    {"AL000001", "010121", "0000", 1, "0,300 mg/L", "P0001", u"", 20210101, "2020-W53", 5, 20210101, "2020-W53", 5, "00", true, 0.3, u"mg/L"},
    {"AL000001", "030426", "0715", 2, "---", "P0002", u"Traffic", 20260403, "2026-W14", 5, 20260304, "2026-W10", 3, "07", false, 0, u""},
    {"AL000002", "040326", "1230", 0, "0.10 MG/L", "P0002", u"Patrol", 20260304, "2026-W10", 3, 20260403, "2026-W14", 5, "12", true, 0.1, u"MG/L"},
    {"AL000002", "122526", "2400", 7, "0.60 \x89", "P0003", u"", 0, "", 0, 20261225, "2026-W52", 5, "", true, 0.6, u"\u2030"},
    {"AL000002", "", "x930", 1, "1.2.3", "", u"Patrol", 0, "", 0, 0, "", 0, "", false, 0, u""},
    {"AL000003", "290224", "1805", 0, "0.25", "P0003", u"", 20240229, "2024-W09", 4, 0, "", 0, "18", true, 0.25, u""},
    {"AL000003", "010225", "1845", 0, "0.26 mg/l", "P0003", u"", 20250201, "2025-W05", 6, 20250102, "2025-W01", 4, "18", true, 0.26, u"mg/l"},
    {"AL000003", "130125", "0600", 1, "  0.5mg/L", "P0001", u"", 20250113, "2025-W03", 1, 0, "", 0, "06", true, 0.5, u"mg/L"},
    {"AL000001", "011325", "1200", 0, "n/a", "P0004", u"", 0, "", 0, 20250113, "2025-W03", 1, "12", false, 0, u""},
    {"AL000004", "150625", "0820", 255, "", "P0004", u"", 20250615, "2025-W24", 7, 0, "", 0, "08", false, 0, u""},
    {"AL000004", "150625", "0825", 0, ".5 mg/L", "P0004", u"", 20250615, "2025-W24", 7, 0, "", 0, "08", true, 0.5, u"mg/L"},
    {"AL000004", "300625", "0859", 1, "12", "P0005", u"", 20250630, "2025-W27", 1, 0, "", 0, "08", true, 12, u""},
    {"AL000004", "070725", "1300", 0, "0.25 mg/L", "P0001", u"Patrol", 20250707, "2025-W28", 1, 20250707, "2025-W28", 1, "13", true, 0.25, u"mg/L"},
};

// Starts from a complete sample frame and overwrites only the fields the statistics tests vary;
// everything else stays as MakeSampleFrame made it.
FrameBytes FrameOf(const TestRecord& s, std::uint32_t number) {
    FrameBytes f = MakeSampleFrame(number, s.instrument);
    auto put = [&](std::size_t at, std::size_t width, const char* text) {
        // The whole field is zeroed first, or the tail of the sample's own text would remain
        // behind a shorter one. It is also what turns the date "" into six zero bytes.
        std::fill(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + width), 0);
        // The copy is capped at the field's width so that a long text cannot run into the next
        // field, and the terminating zero is not copied: the date fills bytes 16 to 21 and the
        // time starts at 22.
        std::memcpy(f.data() + at, text, std::min(width, std::strlen(text)));
    };
    put(16, 6, s.date);
    put(22, 4, s.time);
    f[38] = s.mode;
    put(39, 14, s.alcohol);
    put(210, 59, s.officer);
    return f;
}

// Widens byte by byte, which is right for ASCII only. The per mille sign in the alcohol bytes is
// therefore never passed through here; its unit is written out as UTF-16 in the record.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Folds A to Z only and leaves other characters, such as the per mille sign, as they are.
std::u16string Lower(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return text;
}

// The archive of kRecords, ids 1 to 14 in that order, with their departments.
class Statistics : public ::testing::Test {
protected:
    void SetUp() override {
        file = tmp.path() / "a.sqlite";
        auto archive = OpenOrFail(file);
        ASSERT_TRUE(archive);
        std::vector<FrameBytes> frames;
        for (std::size_t i = 0; i < std::size(kRecords); ++i)
            frames.push_back(FrameOf(kRecords[i], static_cast<std::uint32_t>(i + 1)));
        ASSERT_EQ(AddAll(*archive, frames), static_cast<std::int64_t>(std::size(kRecords)));
        for (std::size_t i = 0; i < std::size(kRecords); ++i) {
            if (!*kRecords[i].department) continue;
            SubjectDetails d;
            d.department = kRecords[i].department;
            bool changed = false;
            ASSERT_TRUE(archive->SaveDetails(static_cast<std::int64_t>(i + 1), d, u"test", changed).Ok());
        }
        ArchiveStatus status;
        source = OpenLocalTallySource(file, status);
        ASSERT_TRUE(source) << status.message;
    }

    // Declared first so that it is destroyed last: source, and the listing of the derived fixture,
    // are let go before the folder that holds their file.
    TempFolder tmp;
    std::filesystem::path file;
    std::unique_ptr<TallySource> source;
};

// The name appears only in the failure trace, to tell which filter a mismatch belongs to.
struct FilterCase {
    const char* name;
    RecordFilter filter;
};

std::vector<FilterCase> Filters() {
    std::vector<FilterCase> cases;
    cases.push_back({"everything", {}});
    RecordFilter f;
    f.instruments = {u"AL000004"};
    cases.push_back({"one instrument", f});
    f = {};
    f.fromDate = 20250101;
    f.toDate = 20250630;
    cases.push_back({"dates read day/month", f});
    f.dateOrder = DateOrder::MonthDay;
    cases.push_back({"dates read month/day", f});
    f = {};
    f.dateOrder = DateOrder::MonthDay;
    cases.push_back({"everything, month/day", f});
    f = {};
    f.mode = TestMode::Passive;
    cases.push_back({"one mode", f});
    f = {};
    f.mode = TestMode::Refusal;  // mode bytes 2, 7 and 255
    cases.push_back({"the refusals", f});
    f.instruments = {u"AL000002", u"AL000004"};
    cases.push_back({"the refusals of two instruments", f});
    f = {};
    f.mode = TestMode::Active;
    f.fromDate = 20250101;
    cases.push_back({"active, from a day", f});
    f = {};
    f.above = *ParseThreshold(u"0.25 mg/L");  // mg/L in any case; not at the limit
    cases.push_back({"above 0.25 mg/L", f});
    f = {};
    f.above = *ParseThreshold(u"0,3");  // any unit, the permille too
    cases.push_back({"above 0,3 of any unit", f});
    f.mode = TestMode::Passive;
    f.dateOrder = DateOrder::MonthDay;
    f.toDate = 20261231;
    cases.push_back({"passive above 0,3, month/day", f});
    f = {};
    f.above = *ParseThreshold(u"100");
    cases.push_back({"above every reading", f});
    f = {};
    f.search = u"p0001";
    cases.push_back({"a search", f});
    f = {};
    f.search = u"P0005";
    cases.push_back({"one record", f});
    f = {};
    f.instruments = {u"AL999999"};
    cases.push_back({"nothing", f});
    return cases;
}

// Strictly above, with units compared regardless of case. Against 0.25 mg/L, "0.25 mg/L" is not
// above and "0.26 mg/l" is; a bare "12" is not either, but it is above the unitless 0,3.
bool AboveByHand(const TestRecord& s, const Threshold& t) {
    return s.number && s.value > t.value && (t.unit.empty() || Lower(t.unit) == Lower(s.unit));
}

// A result of 0 means the date does not read in that order, which callers must test before using
// it as a date.
std::int32_t KeyOf(const TestRecord& s, DateOrder order) {
    return order == DateOrder::MonthDay ? s.monthDayKey : s.dayMonthKey;
}

bool Matches(const TestRecord& s, std::size_t index, const RecordFilter& f) {
    if (!f.instruments.empty() &&
        std::find(f.instruments.begin(), f.instruments.end(), Ascii(s.instrument)) == f.instruments.end())
        return false;
    const std::int32_t key = KeyOf(s, f.dateOrder);
    if ((f.fromDate || f.toDate) && key == 0) return false;
    if (f.fromDate && key < *f.fromDate) return false;
    if (f.toDate && key > *f.toDate) return false;
    if (f.mode) {
        // The refusals are every mode byte but 0 and 1.
        const TestMode mode = s.mode == 0 ? TestMode::Active : s.mode == 1 ? TestMode::Passive : TestMode::Refusal;
        if (mode != *f.mode) return false;
    }
    if (f.above && !AboveByHand(s, *f.above)) return false;
    if (!f.search.empty()) {
        char number[16];
        std::snprintf(number, sizeof number, "%06zu", index + 1);
        char license[16];
        std::snprintf(license, sizeof license, "DL%08u", static_cast<unsigned>((index + 1) * 7919u % 100000000u));
        const std::u16string needle = Lower(f.search);
        bool any = false;
        for (const std::string& text : {std::string(s.instrument), std::string(number), std::string(license),
                                        std::string(s.officer)})
            any = any || Lower(Ascii(text)).find(needle) != std::u16string::npos;
        if (!any) return false;
    }
    return true;
}

// Pads with leading zeros, so month 4 at width 2 gives "04" and group names sort as text in date
// order.
std::u16string Digits(std::int32_t value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return Ascii(text);
}

// The group a person puts the record in.
std::u16string GroupOf(const TestRecord& s, Grouping g, DateOrder order, const TestModeTexts& modes) {
    // The key is split by division: 20260403 gives 2026 from / 10000, 04 from / 100 % 100 and 03
    // from % 100. A key of 0 gives the empty group name.
    const std::int32_t key = KeyOf(s, order);
    const bool md = order == DateOrder::MonthDay;
    switch (g) {
        case Grouping::Month: return key ? Digits(key / 10000, 4) + u"-" + Digits(key / 100 % 100, 2) : u"";
        case Grouping::Day:
            return key ? Digits(key / 10000, 4) + u"-" + Digits(key / 100 % 100, 2) + u"-" + Digits(key % 100, 2) : u"";
        // Taken from the record and not worked out from the key, so the week calculation under
        // test is never checked against a copy of itself.
        case Grouping::Week: return Ascii(md ? s.monthDayWeek : s.dayMonthWeek);
        case Grouping::Weekday: {
            const int wd = md ? s.monthDayWeekday : s.dayMonthWeekday;
            return wd ? Digits(wd, 1) : u"";
        }
        case Grouping::Hour: return Ascii(s.hour);
        case Grouping::Instrument: return Ascii(s.instrument);
        case Grouping::Officer: return Ascii(s.officer);
        case Grouping::Department: return s.department;
        // Every mode other than 0 and 1 shares one group, so the records with modes 2, 7 and 255
        // are counted together.
        case Grouping::Mode: return s.mode == 0 ? modes.mode0 : s.mode == 1 ? modes.mode1 : modes.other;
    }
    return {};
}

// One threshold with a unit, one without, which applies to readings in any unit, and one in
// another unit. Their order fixes the positions in GroupCounts::above. The texts must parse, as
// the results are dereferenced unchecked.
const std::vector<Threshold>& Thresholds() {
    static const std::vector<Threshold> t = {*ParseThreshold(u"0.25 mg/L"), *ParseThreshold(u"0,3"),
                                             *ParseThreshold(u"0.5 \u2030")};
    return t;
}

const TestModeTexts kModes{u"Active", u"Passive", u"Resufe"};
// Holds each grouping that GroupOf has a case for; a new grouping needs both an entry here and a
// case there.
const Grouping kGroupings[] = {Grouping::Month,      Grouping::Week, Grouping::Day,  Grouping::Instrument,
                               Grouping::Officer,    Grouping::Department, Grouping::Mode, Grouping::Hour,
                               Grouping::Weekday};

TEST_F(Statistics, EveryGroupingAgreesWithAPlainCountUnderEveryFilter) {
    for (const FilterCase& fc : Filters()) {
        for (Grouping g : kGroupings) {
            SCOPED_TRACE(std::string(fc.name) + ", by " + std::string(GroupingWord(g)));
            // By hand: a map from the group's place to its counts.
            std::map<std::pair<int, std::u16string>, GroupCounts> expected;
            std::int64_t matched = 0;
            for (std::size_t i = 0; i < std::size(kRecords); ++i) {
                const TestRecord& s = kRecords[i];
                if (!Matches(s, i, fc.filter)) continue;
                ++matched;
                const int modeColumn = s.mode == 0 ? 0 : s.mode == 1 ? 1 : 2;
                const std::u16string name = GroupOf(s, g, fc.filter.dateOrder, kModes);
                GroupCounts& c = expected[{g == Grouping::Mode ? modeColumn : 0, name}];
                c.group = name;
                c.above.resize(Thresholds().size());
                ++c.tests;
                ++c.modes[static_cast<std::size_t>(modeColumn)];
                for (std::size_t t = 0; t < Thresholds().size(); ++t) c.above[t] += AboveByHand(s, Thresholds()[t]);
                ++c.uncovered;  // no ledger: nothing is covered
                // Nor is any operator known; a test whose date does not read
                // has that reason alone.
                const std::int32_t day = fc.filter.dateOrder == DateOrder::MonthDay ? s.monthDayKey : s.dayMonthKey;
                c.qa.AddTest(day ? ledger::QaBit(ledger::QaReason::NoCalibration) |
                                       ledger::QaBit(ledger::QaReason::OperatorUnknown)
                                 : ledger::QaBit(ledger::QaReason::DateUnread));
            }
            std::vector<GroupCounts> want;
            for (auto& [place, c] : expected) want.push_back(c);

            std::vector<GroupCounts> got;
            const CountStatus status =
                CountByGroup(SelectedRecords(*source, {fc.filter, {}}), g, Thresholds(), kModes, got);
            ASSERT_TRUE(status.Ok()) << status.message;
            EXPECT_EQ(got, want);

            GroupCounts all;
            ASSERT_TRUE(CountAll(SelectedRecords(*source, {fc.filter, {}}), Thresholds(), all).Ok());
            EXPECT_EQ(all.tests, matched);
        }
    }
}

TEST_F(Statistics, ReadingsAreCountedPerUnitWithTheTextsThatAreNoNumbersApart) {
    for (const FilterCase& fc : Filters()) {
        SCOPED_TRACE(fc.name);
        std::map<std::u16string, std::map<double, std::int64_t>> byUnit;  // by the unit in lower case
        std::int64_t notNumbers = 0;
        for (std::size_t i = 0; i < std::size(kRecords); ++i) {
            const TestRecord& s = kRecords[i];
            if (!Matches(s, i, fc.filter)) continue;
            if (s.number) ++byUnit[Lower(s.unit)][s.value];
            else ++notNumbers;
        }
        ReadingCounts got;
        ASSERT_TRUE(CountReadings(SelectedRecords(*source, {fc.filter, {}}), got).Ok());
        EXPECT_EQ(got.notNumbers, notNumbers);
        ASSERT_EQ(got.units.size(), byUnit.size());
        for (const ReadingCounts::Unit& u : got.units) {
            SCOPED_TRACE(std::string(u.unit.begin(), u.unit.end()));
            const auto want = byUnit.find(Lower(u.unit));
            ASSERT_NE(want, byUnit.end());
            std::vector<std::pair<double, std::int64_t>> values(want->second.begin(), want->second.end());
            EXPECT_EQ(u.values, values);
            std::int64_t tests = 0;
            for (const auto& [v, n] : values) tests += n;
            EXPECT_EQ(u.tests, tests);
        }
        // The unit with the most tests first.
        for (std::size_t k = 1; k < got.units.size(); ++k) EXPECT_GE(got.units[k - 1].tests, got.units[k].tests);
    }
    // Spelt three ways, "mg/L" is one unit, named as most of its tests write it.
    ReadingCounts all;
    ASSERT_TRUE(CountReadings(SelectedRecords(*source, {}), all).Ok());
    ASSERT_FALSE(all.units.empty());
    EXPECT_EQ(all.units.front().unit, u"mg/L");
    EXPECT_EQ(all.units.front().tests, 7);
}

TEST_F(Statistics, HourByWeekdayAgreesWithAPlainCount) {
    for (const FilterCase& fc : Filters()) {
        SCOPED_TRACE(fc.name);
        HourByWeekday want;
        for (std::size_t i = 0; i < std::size(kRecords); ++i) {
            const TestRecord& s = kRecords[i];
            if (!Matches(s, i, fc.filter)) continue;
            const int wd = fc.filter.dateOrder == DateOrder::MonthDay ? s.monthDayWeekday : s.dayMonthWeekday;
            if (wd == 0 || !*s.hour) ++want.unread;
            else ++want.tests[static_cast<std::size_t>(wd - 1)][static_cast<std::size_t>(std::atoi(s.hour))];
        }
        HourByWeekday got;
        ASSERT_TRUE(CountHourByWeekday(SelectedRecords(*source, {fc.filter, {}}), got).Ok());
        EXPECT_EQ(got.tests, want.tests);
        EXPECT_EQ(got.unread, want.unread);
    }
}

// The ids (1 to 14, kRecords' order) a person picks for a filter.
std::vector<std::int64_t> IdsByHand(const RecordFilter& f) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < std::size(kRecords); ++i)
        if (Matches(kRecords[i], i, f)) ids.push_back(static_cast<std::int64_t>(i + 1));
    return ids;
}

// The listing, its count, the statistics' counts and the page counted in one
// pass pick the same tests for every filter, the refusals and the readings
// above a threshold among them: those a person picks from the frames.
TEST_F(Statistics, ListingsAndStatisticsPickTheTestsAPersonPicks) {
    auto listing = OpenOrFail(file, OpenMode::ReadOnly);
    ASSERT_TRUE(listing);
    for (const FilterCase& fc : Filters()) {
        SCOPED_TRACE(fc.name);
        const std::vector<std::int64_t> want = IdsByHand(fc.filter);
        std::vector<ArchivedRecord> records;
        ASSERT_TRUE(listing->List({.filter = fc.filter, .sort = SortKey::ArchiveOrder}, records).Ok());
        std::vector<std::int64_t> listed;
        for (const ArchivedRecord& r : records) listed.push_back(r.id);
        EXPECT_EQ(listed, want);
        // A page of the listing walks another statement than the whole.
        records.clear();
        ASSERT_TRUE(listing->List({.filter = fc.filter, .sort = SortKey::Alcohol, .limit = 50}, records).Ok());
        EXPECT_EQ(records.size(), want.size());
        std::int64_t count = -1;
        ASSERT_TRUE(listing->Count(fc.filter, count).Ok());
        EXPECT_EQ(count, static_cast<std::int64_t>(want.size()));

        GroupCounts all;
        ASSERT_TRUE(CountAll(SelectedRecords(*source, {fc.filter, {}}), Thresholds(), all).Ok());
        EXPECT_EQ(all.tests, count);
        StatisticsPage page;
        ASSERT_TRUE(CountPage(SelectedRecords(*source, {fc.filter, {}}), Thresholds(), kModes, page, {}).Ok());
        EXPECT_EQ(page.all, all);
        // The refusals and the tests above each threshold the statistics
        // count are what the listing's own filters list within the filter.
        RecordFilter refusals = fc.filter;
        refusals.mode = TestMode::Refusal;
        if (!fc.filter.mode || *fc.filter.mode == TestMode::Refusal) {
            ASSERT_TRUE(listing->Count(refusals, count).Ok());
            EXPECT_EQ(all.modes[2], count);
        }
        for (std::size_t t = 0; t < Thresholds().size(); ++t) {
            if (fc.filter.above) break;  // one threshold a filter
            RecordFilter above = fc.filter;
            above.above = Thresholds()[t];
            ASSERT_TRUE(listing->Count(above, count).Ok());
            EXPECT_EQ(all.above[t], count) << t;
        }
    }
}

TEST_F(Statistics, AStationIsRefusedByADesksArchive) {
    std::vector<GroupCounts> rows;
    const CountStatus status =
        CountByGroup(SelectedRecords(*source, {{}, u"desk-7"}), Grouping::Month, {}, kModes, rows);
    EXPECT_FALSE(status.Ok());
    EXPECT_NE(status.message.find("station"), std::string::npos) << status.message;
}

}  // namespace
}  // namespace quillet::archive::test

namespace quillet::archive::test {
namespace {

TEST_F(Statistics, PeriodsFollowTheSpanOfTheSelection) {
    Grouping chosen = Grouping::Mode;
    std::vector<GroupCounts> rows;
    RecordFilter f;
    f.instruments = {u"AL000004"};  // 15 June to 7 July 2025: days
    ASSERT_TRUE(CountByPeriod(SelectedRecords(*source, {f, {}}), {}, kModes, chosen, rows).Ok());
    EXPECT_EQ(chosen, Grouping::Day);
    ASSERT_EQ(rows.size(), 3u);
    GroupCounts june15{u"2025-06-15", 2, {1, 0, 1}, {}, 2};
    june15.qa.counted = true;
    june15.qa.problems = 2;  // no calibration, no operator on record: an archive without a ledger
    june15.qa.reasons[static_cast<std::size_t>(ledger::QaReason::NoCalibration)] = 2;
    june15.qa.reasons[static_cast<std::size_t>(ledger::QaReason::OperatorUnknown)] = 2;
    EXPECT_EQ(rows[0], june15);
    EXPECT_EQ(rows[2].group, u"2025-07-07");

    f = {};
    f.fromDate = 20250101;
    f.toDate = 20250630;  // 13 January to 30 June: weeks
    ASSERT_TRUE(CountByPeriod(SelectedRecords(*source, {f, {}}), {}, kModes, chosen, rows).Ok());
    EXPECT_EQ(chosen, Grouping::Week);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].group, u"2025-W03");

    ASSERT_TRUE(CountByPeriod(SelectedRecords(*source, {}), {}, kModes, chosen, rows).Ok());  // 2021 to 2026: months
    EXPECT_EQ(chosen, Grouping::Month);
    EXPECT_EQ(rows.front().group, u"");  // the dates that do not read first
    EXPECT_EQ(rows.front().tests, 3);
}

}  // namespace
}  // namespace quillet::archive::test

namespace quillet::archive::test {
namespace {

// The window's page, counted in one go, holds what each count gives alone.
TEST_F(Statistics, APageHoldsWhatEachCountGivesAlone) {
    for (const FilterCase& fc : Filters()) {
        SCOPED_TRACE(fc.name);
        const StatisticsFilter filter{fc.filter, {}};
        StatisticsPage page;
        std::vector<int> parts;
        ASSERT_TRUE(CountPage(SelectedRecords(*source, filter), Thresholds(), kModes, page, [&](int part) {
                        parts.push_back(part);
                        return true;
                    }).Ok());
        EXPECT_EQ(parts, (std::vector<int>{StatisticsPage::Readings, StatisticsPage::All, StatisticsPage::Period,
                                           StatisticsPage::Instruments, StatisticsPage::Officers,
                                           StatisticsPage::Departments, StatisticsPage::Hours}));
        GroupCounts all;
        ASSERT_TRUE(CountAll(SelectedRecords(*source, filter), Thresholds(), all).Ok());
        EXPECT_EQ(page.all, all);
        Grouping period = Grouping::Mode;
        std::vector<GroupCounts> rows;
        ASSERT_TRUE(CountByPeriod(SelectedRecords(*source, filter), Thresholds(), kModes, period, rows).Ok());
        EXPECT_EQ(page.period, period);
        EXPECT_EQ(page.periods, rows);
        const std::pair<Grouping, const std::vector<GroupCounts>*> groups[] = {
            {Grouping::Instrument, &page.instruments},
            {Grouping::Officer, &page.officers},
            {Grouping::Department, &page.departments}};
        for (const auto& [g, got] : groups) {
            ASSERT_TRUE(CountByGroup(SelectedRecords(*source, filter), g, Thresholds(), kModes, rows).Ok());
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
    // Told to stop after a part, it stops there.
    StatisticsPage page;
    ASSERT_TRUE(CountPage(SelectedRecords(*source, {}), {}, kModes, page, [](int part) {
                    return part != StatisticsPage::All;
                }).Ok());
    EXPECT_TRUE(page.ready[StatisticsPage::All]);
    EXPECT_FALSE(page.ready[StatisticsPage::Period]);
}

}  // namespace
}  // namespace quillet::archive::test

namespace quillet::archive::test {
namespace {

// The records above with a ledger: AL000001 calibrated from 2024-12-31 to
// 2026-04-03 (a test on the first and on the last day); AL000002 with no
// entry; AL000003 with an expired certificate (to 2024-02-28, a test on the
// 29th) and one superseded by a later start (2025-02-01, its first day; the
// test of 13 January only under the superseded one); AL000004 calibrated but
// out of service from 2025-06-30. Each not-covered count must be what the
// listing's "not covered" filter lists, in either date order.
class StatisticsWithLedger : public Statistics {
protected:
    void SetUp() override {
        Statistics::SetUp();
        if (HasFatalFailure()) return;
        auto archive = OpenOrFail(file);
        ASSERT_TRUE(archive);
        auto add = [&](ledger::LedgerEntry e) {
            std::int64_t id = 0;
            const ArchiveStatus s = archive->AddLedgerEntry(std::move(e), {}, id);
            EXPECT_TRUE(s.Ok()) << s.message;
            return id;
        };
        auto calibration = [](const char16_t* instrument, std::int32_t from, std::int32_t until) {
            ledger::LedgerEntry e;
            e.instrument = instrument;
            e.certificate = u"C-" + std::u16string(instrument);
            e.date = from;
            e.until = until;
            return e;
        };
        add(calibration(u"AL000001", 20241231, 20260403));
        add(calibration(u"AL000003", 20231001, 20240228));
        ledger::LedgerEntry corrected = calibration(u"AL000003", 20250201, 20251231);
        corrected.supersedes = add(calibration(u"AL000003", 20250101, 20251231));
        add(corrected);
        add(calibration(u"AL000004", 20250101, 20251231));
        ledger::LedgerEntry out;
        out.instrument = u"AL000004";
        out.kind = ledger::LedgerKind::Check;
        out.check = ledger::CheckKind::OutOfService;
        out.date = 20250630;
        add(out);
        listing = OpenOrFail(file, OpenMode::ReadOnly);
        ASSERT_TRUE(listing);
    }

    // The ids (1 to 14: kRecords' order) the listing shows with "not covered" on.
    std::vector<std::int64_t> NotCoveredIds(RecordFilter filter) {
        // The filter is taken by value, so setting the flag here leaves the caller's filter as it
        // was.
        filter.notCovered = true;
        std::vector<ArchivedRecord> records;
        // Sorted in archive order because the tests compare the result with ids written in
        // ascending order.
        const ArchiveStatus s = listing->List({.filter = filter, .sort = SortKey::ArchiveOrder}, records);
        EXPECT_TRUE(s.Ok()) << s.message;
        std::vector<std::int64_t> ids;
        for (const ArchivedRecord& r : records) ids.push_back(r.id);
        return ids;
    }

    std::unique_ptr<Archive> listing;
};

TEST_F(StatisticsWithLedger, NotCoveredPerGroupIsWhatTheListingsFilterShows) {
    // The ledger's days by hand, so that the listing is known to tell both
    // kinds apart: covered are AL000001's 31 December 2024 and 3 April 2026
    // read day/month, AL000003's 1 February 2025 and AL000004's 15 June.
    EXPECT_EQ(NotCoveredIds({}), (std::vector<std::int64_t>{2, 4, 5, 6, 7, 9, 10, 13, 14}));
    RecordFilter monthDay;
    monthDay.dateOrder = DateOrder::MonthDay;
    // Month/day: AL000001's 4 March 2026 and 13 January 2025 are covered, its
    // 31 December 2024 does not read; AL000003's 2 January 2025 is not.
    EXPECT_EQ(NotCoveredIds(monthDay), (std::vector<std::int64_t>{1, 2, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14}));

    std::vector<FilterCase> filters = Filters();
    RecordFilter notCovered;
    notCovered.notCovered = true;
    filters.push_back({"not covered", notCovered});
    notCovered.dateOrder = DateOrder::MonthDay;
    notCovered.instruments = {u"AL000001", u"AL000002"};
    filters.push_back({"not covered, month/day, two instruments", notCovered});
    for (const FilterCase& fc : filters) {
        const std::vector<std::int64_t> ids = NotCoveredIds(fc.filter);
        for (Grouping g : kGroupings) {
            SCOPED_TRACE(std::string(fc.name) + ", by " + std::string(GroupingWord(g)));
            std::map<std::u16string, std::int64_t> want;
            for (std::int64_t id : ids)
                ++want[GroupOf(kRecords[static_cast<std::size_t>(id - 1)], g, fc.filter.dateOrder, kModes)];
            std::vector<GroupCounts> got;
            const CountStatus status =
                CountByGroup(SelectedRecords(*source, {fc.filter, {}}), g, Thresholds(), kModes, got);
            ASSERT_TRUE(status.Ok()) << status.message;
            std::map<std::u16string, std::int64_t> counted;
            for (const GroupCounts& c : got)
                if (c.uncovered) counted[c.group] = c.uncovered;
            EXPECT_EQ(counted, want);
            GroupCounts all;
            ASSERT_TRUE(CountAll(SelectedRecords(*source, {fc.filter, {}}), Thresholds(), all).Ok());
            EXPECT_EQ(all.uncovered, static_cast<std::int64_t>(ids.size()));
            // With "not covered" on, every test counted is one not covered.
            if (fc.filter.notCovered) {
                EXPECT_EQ(all.uncovered, all.tests);
            }
        }
    }
}

TEST_F(StatisticsWithLedger, APageCountsTheTestsNotCoveredAsEachCountAlone) {
    for (DateOrder order : {DateOrder::DayMonth, DateOrder::MonthDay}) {
        RecordFilter f;
        f.dateOrder = order;
        StatisticsPage page;
        ASSERT_TRUE(CountPage(SelectedRecords(*source, {f, {}}), Thresholds(), kModes, page, {}).Ok());
        GroupCounts all;
        ASSERT_TRUE(CountAll(SelectedRecords(*source, {f, {}}), Thresholds(), all).Ok());
        EXPECT_EQ(page.all, all);
        EXPECT_EQ(page.all.uncovered, static_cast<std::int64_t>(NotCoveredIds(f).size()));
        Grouping period = Grouping::Mode;
        std::vector<GroupCounts> rows;
        ASSERT_TRUE(CountByPeriod(SelectedRecords(*source, {f, {}}), Thresholds(), kModes, period, rows).Ok());
        EXPECT_EQ(page.periods, rows);
        for (const auto& [g, got] : {std::pair{Grouping::Instrument, &page.instruments},
                                     std::pair{Grouping::Officer, &page.officers},
                                     std::pair{Grouping::Department, &page.departments}}) {
            ASSERT_TRUE(CountByGroup(SelectedRecords(*source, {f, {}}), g, Thresholds(), kModes, rows).Ok());
            EXPECT_EQ(*got, rows) << GroupingWord(g);
        }
    }
}

}  // namespace
}  // namespace quillet::archive::test

namespace quillet::archive::test {
namespace {

// The glance's figures of a filter and of the period before, by hand from
// the records and the ledger above: the tests, refusals and tests above each
// threshold a person picks; the tests not covered the listing's filter
// lists; the instruments whose calibration on the period's last day is not
// valid; and per instrument the record numbers between its lowest and
// highest test picked that it holds no record of (a record's number is its
// place in kRecords, so AL000001 holds 1, 2, 3 and 10).
TEST_F(StatisticsWithLedger, TheGlanceIsWhatAPersonCountsFromTheRecordsAndTheLedger) {
    struct Case {
        const char* name;
        RecordFilter filter;
        // The instruments not valid on each period's last day, by the
        // ledger above: AL000001 valid 2024-12-31 to 2026-04-03, AL000002
        // none, AL000003 valid 2025-02-01 to 2025-12-31 (before that only
        // to 2024-02-28), AL000004 valid in 2025 but out of service from
        // 2025-06-30.
        std::vector<std::u16string> dueNow, dueBefore;
    };
    RecordFilter halfYear;  // before it: July to December 2024
    halfYear.fromDate = 20250101;
    halfYear.toDate = 20250630;
    RecordFilter days = halfYear;  // not whole months: the 40 days before
    days.fromDate = 20250111;
    days.toDate = 20250219;
    RecordFilter refusals;
    refusals.mode = TestMode::Refusal;
    const Case cases[] = {
        // No period: today's calibration, long after every certificate ended.
        {"every test", {}, {u"AL000001", u"AL000002", u"AL000003", u"AL000004"}, {}},
        {"the refusals", refusals, {u"AL000001", u"AL000002", u"AL000004"}, {}},
        {"half a year", halfYear, {u"AL000004"}, {}},
        {"forty days", days, {}, {}},
    };
    const std::int32_t today = 20990101;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlanceAsk ask;
        if (c.filter.fromDate) ask.period = Period{*c.filter.fromDate, *c.filter.toDate};
        ask.thresholds = Thresholds();
        ask.today = today;
        RecordFilter before = c.filter;
        const std::optional<Period> beforePeriod = ask.period ? PeriodBefore(*ask.period) : std::nullopt;
        if (beforePeriod) {
            before.fromDate = beforePeriod->first;
            before.toDate = beforePeriod->last;
        }
        Glance glance;
        const SelectedRecords beforeRecords(*source, {before, {}});
        const CountStatus status = CountGlance(SelectedRecords(*source, {c.filter, {}}), &beforeRecords, ask, glance);
        ASSERT_TRUE(status.Ok()) << status.message;
        EXPECT_EQ(glance.period, ask.period);
        EXPECT_EQ(glance.before, beforePeriod);

        auto byHand = [&](const RecordFilter& f, const std::vector<std::u16string>& due) {
            GlanceFigures want;
            want.above.assign(Thresholds().size(), 0);
            std::map<std::u16string, std::vector<std::int64_t>> numbers;  // of the tests picked, per instrument
            for (std::int64_t id : IdsByHand(f)) {
                const TestRecord& s = kRecords[static_cast<std::size_t>(id - 1)];
                ++want.tests;
                want.refusals += s.mode != 0 && s.mode != 1;
                for (std::size_t t = 0; t < Thresholds().size(); ++t) want.above[t] += AboveByHand(s, Thresholds()[t]);
                numbers[Ascii(s.instrument)].push_back(id);
            }
            want.uncovered = static_cast<std::int64_t>(NotCoveredIds(f).size());
            std::int64_t missing = 0;
            for (const auto& [instrument, held] : numbers) {
                const auto [lo, hi] = std::minmax_element(held.begin(), held.end());
                for (std::int64_t n = *lo; n <= *hi; ++n)
                    missing += Ascii(kRecords[static_cast<std::size_t>(n - 1)].instrument) != instrument;
            }
            want.missingNumbers = missing;
            std::int64_t dueCount = 0;
            for (const std::u16string& instrument : due) dueCount += numbers.count(instrument) > 0;
            want.instrumentsDue = dueCount;
            return want;
        };
        EXPECT_EQ(glance.now, byHand(c.filter, c.dueNow));
        if (beforePeriod) {
            ASSERT_TRUE(glance.then);
            EXPECT_EQ(*glance.then, byHand(before, c.dueBefore));
        } else {
            EXPECT_FALSE(glance.then);
        }
    }
    // Every test: AL000001's 4 to 9 are missing between its 1 and its 10.
    Glance all;
    ASSERT_TRUE(CountGlance(SelectedRecords(*source, {}), nullptr, {.today = today}, all).Ok());
    EXPECT_EQ(all.now.missingNumbers, 6);
    EXPECT_EQ(all.now.tests, 14);
}

TEST_F(StatisticsWithLedger, EachInstrumentsFactsAreItsNumbersAndItsCalibrationOnTheDay) {
    std::vector<InstrumentFacts> facts;
    bool counted = false;
    ASSERT_TRUE(SelectedRecords(*source, {}).Instruments(20250630, 14, facts, counted).Ok());
    EXPECT_TRUE(counted);
    using ledger::CalibrationState;
    const std::vector<InstrumentFacts> want = {
        {u"AL000001", 4, 1, 10, 6, CalibrationState::Valid},
        {u"AL000002", 3, 4, 6, 0, CalibrationState::Unknown},
        {u"AL000003", 3, 7, 9, 0, CalibrationState::Valid},
        {u"AL000004", 4, 11, 14, 0, CalibrationState::OutOfService},
    };
    EXPECT_EQ(facts, want);
    // Within fourteen days of its end a certificate is due; after it, expired.
    ASSERT_TRUE(SelectedRecords(*source, {}).Instruments(20251220, 14, facts, counted).Ok());
    EXPECT_EQ(facts[2].calibration, CalibrationState::Due);
    ASSERT_TRUE(SelectedRecords(*source, {}).Instruments(20260101, 14, facts, counted).Ok());
    EXPECT_EQ(facts[2].calibration, CalibrationState::Expired);
    // A station is refused, as by every count of a desk's archive.
    EXPECT_FALSE(SelectedRecords(*source, {{}, u"desk-7"}).Instruments(20250630, 14, facts, counted).Ok());
}

}  // namespace
}  // namespace quillet::archive::test
