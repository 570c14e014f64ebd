// Statistics counted on the central archive equal those counted on the
// desks' own archives over the same records: every grouping, the readings
// and the hour-by-weekday counts, under a table of filters, with a station
// as one more filter. Against the server with_server.sh starts.
#include "central/central.h"
#include "central/central_statistics.h"
#include "central/pq.h"
#include "statistics/statistics.h"
#include "tests/archive/archive_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

using namespace quillet::statistics;

namespace quillet::central {
namespace {

using archive::test::AddAll;
using archive::test::OpenOrFail;
using archive::test::TempFolder;

std::string As(const std::string& user) {
    const char* s = std::getenv("QUILLET_TEST_PG");
    return std::string(s ? s : "") + " user=" + user;
}

// Sample frames, and frames whose date, time, mode or reading is out of the
// ordinary: dates that read one way only or not at all, a time that does
// not read, mode bytes beyond 1, comma decimals, another unit, no number.
std::vector<FrameBytes> MixedFrames(std::string_view id, std::uint32_t first) {
    std::vector<FrameBytes> frames = MakeSampleFrames(60, id, first);
    struct Odd {
        const char* date;
        const char* time;
        std::uint8_t mode;
        const char* alcohol;
    };
    const Odd odd[] = {
        {"122526", "2400", 7, "0,60 \x89"},   {"290224", "x930", 255, "n/a"}, {"\0\0\0\0\0\0", "1200", 1, "0,3mg/L"},
        {"011325", "0000", 0, "  0.25 MG/L"}, {"311224", "2359", 2, "1.2.3"}, {"150625", "0805", 0, "12"},
    };
    for (std::size_t k = 0; k < std::size(odd); ++k) {
        FrameBytes f = MakeSampleFrame(first + 100 + static_cast<std::uint32_t>(k), id);
        std::memcpy(f.data() + 16, odd[k].date, 6);
        std::memcpy(f.data() + 22, odd[k].time, 4);
        f[38] = odd[k].mode;
        std::fill(f.begin() + 39, f.begin() + 53, 0);
        std::memcpy(f.data() + 39, odd[k].alcohol, std::strlen(odd[k].alcohol));
        frames.push_back(f);
    }
    return frames;
}

class CentralStatistics : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("QUILLET_TEST_PG"), nullptr) << "run through with_server.sh";
        {
            pq::Connection owner(As("quillet_owner"), {});
            ASSERT_TRUE(owner.Ok()) << owner.Error();
            ASSERT_TRUE(owner.Exec("DROP SCHEMA IF EXISTS quillet CASCADE").Ok());
            CentralStatus status;
            auto c = CentralArchive::Connect(As("quillet_owner"), status);
            ASSERT_TRUE(c) << status.message;
            int from = 0;
            ASSERT_TRUE(c->Migrate(from).Ok());
            std::ifstream in(std::getenv("QUILLET_TEST_GRANTS"));
            std::stringstream grants;
            grants << in.rdbuf();
            ASSERT_TRUE(owner.Exec(grants.str()).Ok());
            // Each desk's login pushes as the station the owner bound it to.
            for (const auto& [station, login] : {std::pair{u"desk-1", "desk_a"}, std::pair{u"desk-2", "desk_b"}}) {
                CentralArchive::StationBinding bound;
                const CentralStatus b = c->AddStation(station, login, bound);
                ASSERT_TRUE(b.Ok()) << b.message;
            }
        }
        // Desk 1 holds three instruments; desk 2 one of them and one more,
        // so some records reach the server from both.
        std::vector<FrameBytes> one = MixedFrames("AL000001", 1), two = MixedFrames("AL000002", 1);
        const std::vector<FrameBytes> three = MixedFrames("AL000003", 500);
        one.insert(one.end(), two.begin(), two.end());
        one.insert(one.end(), three.begin(), three.end());
        std::vector<FrameBytes> desk2 = MixedFrames("AL000002", 1);
        const std::vector<FrameBytes> four = MixedFrames("AL000004", 7);
        desk2.insert(desk2.end(), four.begin(), four.end());
        all = Desk("all.sqlite", one);
        AddAll(*all, four);
        auto d1 = Desk("desk1.sqlite", one);
        auto d2 = Desk("desk2.sqlite", desk2);
        Details(*all, 3, u"Traffic");
        Details(*d1, 3, u"Traffic");
        Details(*all, 70, u"Patrol");
        Details(*d1, 70, u"Patrol");
        Details(*all, 200, u"Patrol");  // AL000004's second record; desk 2's 68th
        Details(*d2, 68, u"Patrol");
        // A record both desks pushed holds one set of details on the server:
        // desk 2 entered the same.
        Details(*d2, 4, u"Patrol");
        // The ledgers: desk 1 calibrated AL000001 (one certificate) and
        // AL000003 (two), desk 2 AL000002; AL000004 has none. The file of
        // everything holds all four, as the server's ledgers do together.
        const std::tuple<archive::Archive*, const char16_t*, std::int32_t, std::int32_t> ledger[] = {
            {d1.get(), u"AL000001", 20250103, 20250331},
            {d1.get(), u"AL000003", 20250201, 20250228},
            {d1.get(), u"AL000003", 20250501, 20251231},
            {d2.get(), u"AL000002", 20240101, 20250131},
        };
        for (const auto& [desk, instrument, from, until] : ledger)
            for (archive::Archive* a : {desk, all.get()}) {
                ledger::LedgerEntry e;
                e.instrument = instrument;
                e.certificate = u"C-" + std::u16string(instrument);
                e.date = from;
                e.until = until;
                std::int64_t id = 0;
                const archive::ArchiveStatus s = a->AddLedgerEntry(e, {}, id);
                ASSERT_TRUE(s.Ok()) << s.message;
            }
        // Desk 2 first: its calibration of AL000002, whose records both desks
        // hold, is the first pusher's (no station has it in custody).
        for (auto* desk : {d2.get(), d1.get()}) {
            CentralStatus status;
            auto c = CentralArchive::Connect(As(desk == d1.get() ? "desk_a" : "desk_b"), status);
            ASSERT_TRUE(c) << status.message;
            PushResult result;
            const CentralStatus pushed = Push(*desk, *c, desk == d1.get() ? u"desk-1" : u"desk-2", {}, result);
            ASSERT_TRUE(pushed.Ok()) << pushed.message;
        }
        archive::ArchiveStatus status;
        local = archive::OpenLocalTallySource(folder.path() / "all.sqlite", status);
        ASSERT_TRUE(local) << status.message;
        desk2Local = archive::OpenLocalTallySource(folder.path() / "desk2.sqlite", status);
        ASSERT_TRUE(desk2Local) << status.message;
        central = OpenCentralTallySource(As("analyst_1"), status);
        ASSERT_TRUE(central) << status.message;
        CentralStatus connected;
        listing = CentralArchive::Connect(As("analyst_1"), connected);
        ASSERT_TRUE(listing) << connected.message;
    }

    std::unique_ptr<archive::Archive> Desk(const char* name, const std::vector<FrameBytes>& frames) {
        auto a = OpenOrFail(folder.path() / name);
        if (a) AddAll(*a, frames);
        return a;
    }
    static void Details(archive::Archive& a, std::int64_t id, const char16_t* department) {
        archive::SubjectDetails d;
        d.department = department;
        d.name = u"Name " + std::u16string(department);
        bool changed = false;
        const archive::ArchiveStatus s = a.SaveDetails(id, d, u"test", changed);
        ASSERT_TRUE(s.Ok()) << s.message;
    }

    TempFolder folder;
    std::unique_ptr<archive::Archive> all;
    std::unique_ptr<archive::TallySource> local, desk2Local, central;
    std::unique_ptr<CentralArchive> listing;
};

// The desk's counts without their QA statuses, which the central archive
// does not work out (its QaCounts say they were not counted).
GroupCounts WithoutQa(GroupCounts counts) {
    counts.qa = {};
    return counts;
}
std::vector<GroupCounts> WithoutQa(std::vector<GroupCounts> rows) {
    for (GroupCounts& row : rows) row = WithoutQa(row);
    return rows;
}

TEST_F(CentralStatistics, EqualTheDesksOwnCountsOfTheSameRecords) {
    // The local file of everything holds the records the server holds once each.
    GroupCounts localAll, centralAll;
    ASSERT_TRUE(CountAll(archive::SelectedRecords(*local, {}), {}, localAll).Ok());
    ASSERT_TRUE(CountAll(archive::SelectedRecords(*central, {}), {}, centralAll).Ok());
    ASSERT_EQ(centralAll.tests, 4 * 66);
    EXPECT_TRUE(localAll.qa.counted);
    EXPECT_FALSE(centralAll.qa.counted);
    EXPECT_EQ(WithoutQa(localAll), centralAll);
    // Both kinds of test are there: the ledgers cover some days.
    EXPECT_GT(centralAll.uncovered, 66);
    EXPECT_LT(centralAll.uncovered, centralAll.tests);

    const std::vector<Threshold> thresholds = {*ParseThreshold(u"0.25 mg/L"),
                                                        *ParseThreshold(u"0,5"),
                                                        *ParseThreshold(u"0.5 \u2030")};
    const TestModeTexts modes{u"Active", u"Passive", u"Resufe"};
    std::vector<std::pair<const char*, archive::RecordFilter>> filters;
    filters.push_back({"everything", {}});
    archive::RecordFilter f;
    f.instruments = {u"AL000002", u"AL000003"};
    filters.push_back({"two instruments", f});
    f = {};
    f.fromDate = 20250301;
    f.toDate = 20250731;
    filters.push_back({"dates day/month", f});
    f.dateOrder = calendar::DateOrder::MonthDay;
    filters.push_back({"dates month/day", f});
    f = {};
    f.mode = archive::TestMode::Active;
    f.search = u"p00";
    filters.push_back({"mode and search", f});
    f = {};
    f.search = u"name patrol";
    filters.push_back({"search by the details", f});
    f = {};
    f.mode = archive::TestMode::Refusal;  // mode bytes 2, 7 and 255
    filters.push_back({"the refusals", f});
    f = {};
    f.above = *ParseThreshold(u"0,5");  // any unit: the permille too
    filters.push_back({"above 0,5", f});
    f.mode = archive::TestMode::Refusal;
    f.above = *ParseThreshold(u"0.25 mg/L");  // MG/L too; not at the limit
    f.fromDate = 20250101;
    f.toDate = 20251231;
    filters.push_back({"refusals above 0.25 mg/L in 2025", f});
    f = {};
    f.instruments = {u"NONE"};
    filters.push_back({"nothing", f});
    const Grouping groupings[] = {
        Grouping::Month,   Grouping::Week,       Grouping::Day,
        Grouping::Instrument, Grouping::Officer, Grouping::Department,
        Grouping::Mode,    Grouping::Hour,       Grouping::Weekday};
    for (const auto& [name, filter] : filters) {
        // Without thresholds a period, an instrument or a mode is summed from
        // the server's tests of each day and instrument; with them, counted
        // from the records: both agree with the desk's own count.
        for (const std::vector<Threshold>& above : {thresholds, std::vector<Threshold>{}})
            for (Grouping g : groupings) {
                SCOPED_TRACE(std::string(name) + " by " + std::string(GroupingWord(g)) +
                             (above.empty() ? " without thresholds" : ""));
                std::vector<GroupCounts> a, b;
                const CountStatus sa = CountByGroup(archive::SelectedRecords(*local, {filter, {}}), g, above, modes, a);
                const CountStatus sb =
                    CountByGroup(archive::SelectedRecords(*central, {filter, {}}), g, above, modes, b);
                ASSERT_TRUE(sa.Ok()) << sa.message;
                ASSERT_TRUE(sb.Ok()) << sb.message;
                EXPECT_EQ(WithoutQa(a), b);
                if (std::string(name) == "everything") {
                    EXPECT_FALSE(a.empty());
                }
            }
        ReadingCounts ra, rb;
        ASSERT_TRUE(CountReadings(archive::SelectedRecords(*local, {filter, {}}), ra).Ok());
        ASSERT_TRUE(CountReadings(archive::SelectedRecords(*central, {filter, {}}), rb).Ok());
        EXPECT_EQ(ra.notNumbers, rb.notNumbers) << name;
        ASSERT_EQ(ra.units.size(), rb.units.size()) << name;
        for (std::size_t u = 0; u < ra.units.size(); ++u) {
            EXPECT_EQ(ra.units[u].unit, rb.units[u].unit);
            EXPECT_EQ(ra.units[u].values, rb.units[u].values);
        }
        HourByWeekday ha, hb;
        ASSERT_TRUE(CountHourByWeekday(archive::SelectedRecords(*local, {filter, {}}), ha).Ok());
        ASSERT_TRUE(CountHourByWeekday(archive::SelectedRecords(*central, {filter, {}}), hb).Ok());
        EXPECT_EQ(ha.tests, hb.tests) << name;
        EXPECT_EQ(ha.unread, hb.unread) << name;
        // The central listing picks the records the desk's listing picks.
        std::int64_t listed = -1, counted = -1;
        ASSERT_TRUE(all->Count(filter, listed).Ok());
        ASSERT_TRUE(listing->Count({{.filter = filter}, {}}, counted).Ok());
        EXPECT_EQ(counted, listed) << name;
        std::multiset<std::string> localShas, centralShas;
        ASSERT_TRUE(all->ForEach({.filter = filter}, [&](const archive::ArchivedRecord& r) {
                           localShas.insert(crypto::ToHex(r.frameSha));
                           return true;
                       }).Ok());
        ASSERT_TRUE(listing->ForEach({{.filter = filter}, {}}, [&](const archive::ArchivedRecord& r) {
                               centralShas.insert(crypto::ToHex(r.frameSha));
                               return true;
                           }).Ok());
        EXPECT_EQ(centralShas, localShas) << name;
    }
}

// The server's rows of tests per day and instrument grow with every push:
// a second push that brings more tests of the same days adds to them.
TEST_F(CentralStatistics, ALaterPushAddsToTheDaysAnEarlierOneCounted) {
    // Six tests of 3 and 4 March 2025 (two readable one way only) in each push.
    auto frames = [](std::uint32_t first) {
        std::vector<FrameBytes> f;
        const char* dates[] = {"030325", "040325", "030325", "040325", "130325", "\0\0\0\0\0\0"};
        for (std::uint32_t k = 0; k < std::size(dates); ++k) {
            FrameBytes frame = MakeSampleFrame(first + k, "AL000009");
            std::memcpy(frame.data() + 16, dates[k], 6);
            frame[38] = static_cast<std::uint8_t>(k % 3);
            f.push_back(frame);
        }
        return f;
    };
    auto desk = Desk("desk9.sqlite", frames(1));
    const TestModeTexts modes{u"Active", u"Passive", u"Resufe"};
    archive::RecordFilter nine;
    nine.instruments = {u"AL000009"};
    for (int push = 1; push <= 2; ++push) {
        SCOPED_TRACE("push " + std::to_string(push));
        if (push == 2) AddAll(*desk, frames(50));
        CentralStatus status;
        auto c = CentralArchive::Connect(As("desk_a"), status);
        ASSERT_TRUE(c) << status.message;
        PushResult result;
        const CentralStatus pushed = Push(*desk, *c, u"desk-1", {}, result);
        ASSERT_TRUE(pushed.Ok()) << pushed.message;
        archive::ArchiveStatus opened;
        auto own = archive::OpenLocalTallySource(folder.path() / "desk9.sqlite", opened);
        ASSERT_TRUE(own) << opened.message;
        for (const calendar::DateOrder order : {calendar::DateOrder::DayMonth, calendar::DateOrder::MonthDay})
            for (Grouping g : {Grouping::Day, Grouping::Month, Grouping::Mode}) {
                nine.dateOrder = order;
                std::vector<GroupCounts> a, b;
                ASSERT_TRUE(CountByGroup(archive::SelectedRecords(*own, {nine, {}}), g, {}, modes, a).Ok());
                ASSERT_TRUE(CountByGroup(archive::SelectedRecords(*central, {nine, {}}), g, {}, modes, b).Ok());
                EXPECT_EQ(WithoutQa(a), b) << GroupingWord(g);
                std::int64_t tests = 0;
                for (const auto& row : b) tests += row.tests;
                EXPECT_EQ(tests, 6 * push) << GroupingWord(g);
            }
    }
}

TEST_F(CentralStatistics, AStationCountsWhatThatDeskPushed) {
    const TestModeTexts modes{u"Active", u"Passive", u"Resufe"};
    for (Grouping g : {Grouping::Month, Grouping::Instrument, Grouping::Department}) {
        std::vector<GroupCounts> a, b;
        ASSERT_TRUE(CountByGroup(archive::SelectedRecords(*desk2Local, {}), g, {}, modes, a).Ok());
        ASSERT_TRUE(CountByGroup(archive::SelectedRecords(*central, {{}, u"desk-2"}), g, {}, modes, b).Ok());
        EXPECT_EQ(WithoutQa(a), b) << GroupingWord(g);
    }
    std::vector<GroupCounts> none;
    ASSERT_TRUE(
        CountByGroup(archive::SelectedRecords(*central, {{}, u"desk-9"}), Grouping::Month, {}, modes, none).Ok());
    EXPECT_TRUE(none.empty());
}

// With no ledger on the server nothing is covered: every test of every
// group counts as not covered, whether summed from the day rows (a period,
// an instrument, a mode) or counted from the records (officers, thresholds).
TEST_F(CentralStatistics, WithNoLedgerEveryTestIsNotCovered) {
    {
        pq::Connection owner(As("quillet_owner"), {});
        ASSERT_TRUE(owner.Ok()) << owner.Error();
        ASSERT_TRUE(owner.Exec("TRUNCATE quillet.ledger_entry").Ok());
    }
    const TestModeTexts modes{u"Active", u"Passive", u"Resufe"};
    const std::vector<Threshold> thresholds = {*ParseThreshold(u"0.25 mg/L")};
    for (const std::vector<Threshold>& above : {std::vector<Threshold>{}, thresholds})
        for (Grouping g : {Grouping::Month, Grouping::Instrument, Grouping::Mode,
                                    Grouping::Officer, Grouping::Department}) {
            SCOPED_TRACE(std::string(GroupingWord(g)) + (above.empty() ? "" : ", a threshold"));
            std::vector<GroupCounts> rows;
            ASSERT_TRUE(CountByGroup(archive::SelectedRecords(*central, {}), g, above, modes, rows).Ok());
            std::int64_t tests = 0;
            for (const GroupCounts& row : rows) {
                EXPECT_EQ(row.uncovered, row.tests) << std::string(row.group.begin(), row.group.end());
                tests += row.tests;
            }
            EXPECT_EQ(tests, 4 * 66);
        }
}

}  // namespace
}  // namespace quillet::central
