// The subject's details beside the records, their history, the month/day
// reading of dates, and the upgrade of a version-1 file.
#include "archive/record_page_source.h"
#include "archive_test_support.h"
#include "device/frame.h"

#include <algorithm>

using namespace quillet::calendar;

namespace quillet::archive::test {
namespace {

// Frames whose dates read both ways: 03/04/2026 is 3 April or March 4.
std::vector<FrameBytes> DatedFrames() {
    auto frames = MakeSampleFrames(6, "AL000009", 1);
    // Chosen in swapped pairs so that each reading finds one date in March and fails on one: day
    // first cannot read 12/25, month first cannot read 25/12.
    const char* dates[] = {"03/04/26", "04/03/26", "12/01/26", "01/12/26", "25/12/26", "12/25/26"};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // the date pairs: bytes 16-21 as "ddmmyy"
        const char* d = dates[i];
        // Positions 2 and 5 of the text are the slashes and are left out, so "03/04/26" becomes
        // the six digits 030426.
        const char digits[] = {d[0], d[1], d[3], d[4], d[6], d[7]};
        for (int k = 0; k < 6; ++k) frames[i][16 + k] = static_cast<std::uint8_t>(digits[k]);
    }
    return frames;
}

// Walks record 3 through a first save, the same save again and a partial change, then reads the
// result back three ways: as details, as part of the record, and as history.
TEST(ArchiveDetails, SavedBesideTheRecordWithEveryChangeKept) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    ASSERT_TRUE(archive);
    AddAll(*archive, MakeSampleFrames(5, "AL000001", 1));

    SubjectDetails first{u"Jan Kowalski", u"ul. Długa 1, Gdańsk", u"A1 km 12", u"GD 12345", u"WRD"};
    bool changed = false;
    ASSERT_TRUE(archive->SaveDetails(3, first, u"anna", changed).Ok());
    EXPECT_TRUE(changed);
    ASSERT_TRUE(archive->SaveDetails(3, first, u"anna", changed).Ok());
    EXPECT_FALSE(changed) << "saving the same details again is no change";

    // Only two of the five fields differ, one replaced and one emptied, so the second save should
    // add just two entries to the history.
    SubjectDetails second = first;
    second.plate = u"GD 54321";
    second.department.clear();
    ASSERT_TRUE(archive->SaveDetails(3, second, u"piotr", changed).Ok());
    EXPECT_TRUE(changed);

    SubjectDetails latest;
    ASSERT_TRUE(archive->Details(3, latest).Ok());
    EXPECT_EQ(latest, second);
    std::optional<ArchivedRecord> row;
    ASSERT_TRUE(archive->RecordById(3, row).Ok());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->details, second);
    ASSERT_TRUE(archive->RecordById(2, row).Ok());
    EXPECT_TRUE(row->details.Empty());

    std::vector<DetailsChange> history;
    ASSERT_TRUE(archive->DetailsHistory(3, history).Ok());
    // History is kept per field, not per save, oldest first: entries 0 to 4 are the first save,
    // the repeated save adds none, and entries 5 and 6 are the plate and the department.
    ASSERT_EQ(history.size(), 7u);  // five fields set, then two changed
    EXPECT_EQ(history[0].field, DetailsField::Name);
    EXPECT_EQ(history[0].oldValue, u"");
    EXPECT_EQ(history[0].newValue, u"Jan Kowalski");
    EXPECT_EQ(history[0].changedBy, u"anna");
    EXPECT_EQ(history[5].field, DetailsField::Plate);
    EXPECT_EQ(history[5].oldValue, u"GD 12345");
    EXPECT_EQ(history[5].newValue, u"GD 54321");
    EXPECT_EQ(history[5].changedBy, u"piotr");
    EXPECT_EQ(history[6].field, DetailsField::Department);
    // Emptying a field is a change like any other and is recorded with an empty new value.
    EXPECT_EQ(history[6].newValue, u"");
    EXPECT_EQ(history[6].changedAt.size(), 24u) << history[6].changedAt;

    // Details never touch the frame: the chain still verifies.
    EXPECT_TRUE(archive->Verify().intact);

    // No such record: refused, nothing stored.
    EXPECT_FALSE(archive->SaveDetails(99, first, u"anna", changed).Ok());
    history.clear();
    // Asking for the history of an unknown record succeeds and gives nothing. The vector is
    // emptied first so that the seven old entries cannot be mistaken for an answer.
    ASSERT_TRUE(archive->DetailsHistory(99, history).Ok());
    EXPECT_TRUE(history.empty());

    // A read-only connection reads them and refuses to write.
    auto reader = OpenOrFail(tmp.path() / "a.sqlite", OpenMode::ReadOnly);
    ASSERT_TRUE(reader->Details(3, latest).Ok());
    EXPECT_EQ(latest, second);
    // The first connection is still open here, so the reader works beside a writer. The write must
    // come back as a failed status.
    EXPECT_FALSE(reader->SaveDetails(3, first, u"anna", changed).Ok());
}

TEST(ArchiveDetails, SearchAndSortReachTheDetails) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    AddAll(*archive, MakeSampleFrames(20, "AL000001", 1));
    bool changed = false;
    ASSERT_TRUE(archive->SaveDetails(4, {.name = u"Zofia Nowak", .plate = u"WA 777"}, u"u", changed).Ok());
    ASSERT_TRUE(archive->SaveDetails(9, {.name = u"Adam Łęcki", .plate = u"KR 1"}, u"u", changed).Ok());

    struct Case { std::u16string search; std::vector<std::int64_t> ids; };
    // The terms differ from the stored text in case or cover only part of a field: "wa 7" is found
    // inside the plate WA 777, and "ADAM" finds Adam.
    for (const Case& c : {Case{u"nowak", {4}}, Case{u"wa 7", {4}}, Case{u"kr 1", {9}}, Case{u"ADAM", {9}}}) {
        std::vector<ArchivedRecord> rows;
        ASSERT_TRUE(archive->List({.filter = {.search = c.search}}, rows).Ok());
        std::vector<std::int64_t> ids;
        for (const auto& r : rows) ids.push_back(r.id);
        EXPECT_EQ(ids, c.ids);
        std::int64_t count = 0;
        // Count runs on the same filter as List and has to agree with it.
        ASSERT_TRUE(archive->Count({.search = c.search}, count).Ok());
        EXPECT_EQ(count, static_cast<std::int64_t>(c.ids.size()));
    }
    std::vector<ArchivedRecord> rows;
    // Descending by name puts Zofia before Adam, and the eighteen records without a name after
    // both.
    ASSERT_TRUE(archive->List({.sort = SortKey::Name, .descending = true}, rows).Ok());
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[0].id, 4);
    EXPECT_EQ(rows[1].id, 9);
    EXPECT_TRUE(rows[2].details.Empty());
}

// A record whose details were just saved stays in the listing through
// "this record too" (alsoId), at its place in every order, whichever way the
// listing reads its pages (a page of ids, a details sort in two walks, a
// deep page from the order cache), and is counted once.
TEST(ArchiveDetails, ARecordJustEditedStaysListedWithItsTermAndNotWithout) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    ASSERT_TRUE(archive);
    // Ids 1 to 2100 belong to AL000001 and 2101 to 2160 to AL000002. The first block has to stay
    // larger than the offset of 2050 used by the deep page below.
    AddAll(*archive, MakeSampleFrames(2100, "AL000001", 1));
    AddAll(*archive, MakeSampleFrames(60, "AL000002", 1));
    bool changed = false;
    for (std::int64_t id : {7, 1500, 2120})
        ASSERT_TRUE(archive->SaveDetails(id, {.name = u"Zofia Nowak"}, u"u", changed).Ok());
    // Found by its name, then the name changed so that it is not.
    const std::int64_t edited = 2130;  // of AL000002
    ASSERT_TRUE(archive->SaveDetails(edited, {.name = u"Jan Nowak"}, u"u", changed).Ok());
    // After this second save "nowak" finds ids 7, 1500 and 2120 but no longer 2130, so only alsoId
    // can bring that record into a search.
    ASSERT_TRUE(archive->SaveDetails(edited, {.name = u"Jan Kowalski"}, u"u", changed).Ok());

    // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
    // lambda that returns a vector.
    auto ids = [&](const ListQuery& q) {
        std::vector<ArchivedRecord> rows;
        EXPECT_TRUE(archive->List(q, rows).Ok());
        std::vector<std::int64_t> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    };
    struct Case {
        const char* name;
        ListQuery query;  // without the term
    };
    // Each query must leave record 2130 out by itself, by its search or by its instrument. In the
    // deep page 2100 matches and the edited record make 2101 rows, so offset 2050 leaves 51 of
    // them for a limit of 100.
    const Case cases[] = {
        {"search, newest first", {.filter = {.search = u"nowak"}, .sort = SortKey::ArchiveOrder, .descending = true}},
        {"search, a page by name", {.filter = {.search = u"NOWAK"}, .sort = SortKey::Name, .limit = 2}},
        {"search, by name backwards", {.filter = {.search = u"nowak"}, .sort = SortKey::Name, .descending = true,
                                       .offset = 1, .limit = 2}},
        {"search and mode, by plate", {.filter = {.mode = TestMode::Passive, .search = u"nowak"}, .sort = SortKey::Plate}},
        {"another instrument and dates, by date",
         {.filter = {.instruments = {u"AL000001"}, .fromDate = 20000101, .toDate = 20991231}, .sort = SortKey::Date}},
        {"a deep page by time", {.filter = {.instruments = {u"AL000001"}}, .sort = SortKey::Time, .offset = 2050,
                                 .limit = 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A limit of 0 means no limit. With the paging taken off, this gives the full set of
        // matches, which the expected page is then cut from.
        ListQuery plain = c.query;
        plain.offset = 0;
        plain.limit = 0;
        const std::vector<std::int64_t> matching = ids(plain);
        ASSERT_FALSE(matching.empty());
        ASSERT_EQ(std::count(matching.begin(), matching.end(), edited), 0) << "the case must leave it out";

        // The oracle: every record in the query's order, those that match
        // and the edited one kept, then the query's page of them.
        ListQuery everything = plain;
        // Only the filter is dropped; sort and direction stay, so the edited record takes its true
        // place among the others. By name, Jan Kowalski comes before the three Zofia Nowaks, and a
        // page of two starts with id 2130.
        everything.filter = {};
        std::vector<std::int64_t> want;
        for (std::int64_t id : ids(everything))
            if (id == edited || std::count(matching.begin(), matching.end(), id)) want.push_back(id);
        // The offset is held to the size of the list, since stepping past its end would be
        // undefined.
        want.erase(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(std::min(c.query.offset, want.size())));
        if (c.query.limit && want.size() > c.query.limit) want.resize(c.query.limit);

        ListQuery kept = c.query;
        kept.filter.alsoId = edited;
        EXPECT_EQ(ids(kept), want);
        std::int64_t count = 0;
        ASSERT_TRUE(archive->Count(kept.filter, count).Ok());
        // The matches were shown not to contain the edited record, so it adds exactly one,
        // whatever page was asked for.
        EXPECT_EQ(count, static_cast<std::int64_t>(matching.size()) + 1);
        // Without the term it is not there.
        const std::vector<std::int64_t> without = ids(c.query);
        EXPECT_EQ(std::count(without.begin(), without.end(), edited), 0);
    }

    // A record that matches anyway is listed and counted once; with no
    // other term the term changes nothing.
    for (const RecordFilter& f : {RecordFilter{.search = u"nowak", .alsoId = 7}, RecordFilter{.alsoId = edited}}) {
        RecordFilter without = f;
        without.alsoId.reset();
        std::int64_t with = 0, plainCount = 0;
        ASSERT_TRUE(archive->Count(f, with).Ok());
        ASSERT_TRUE(archive->Count(without, plainCount).Ok());
        EXPECT_EQ(with, plainCount);
        EXPECT_EQ(ids({.filter = f}), ids({.filter = without}));
    }
}

TEST(ArchiveDates, MonthDayReadingFiltersAndSorts) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    AddAll(*archive, DatedFrames());
    // The same six rows are read under both orders. 04/03/26 is the March date with the day first,
    // 03/04/26 with the month first.
    for (DateOrder order : {DateOrder::DayMonth, DateOrder::MonthDay}) {
        // March 2026 in this order, against the archive's rows read the same way.
        std::vector<ArchivedRecord> all, march;
        ASSERT_TRUE(archive->List({}, all).Ok());
        ASSERT_TRUE(archive->List({.filter = {.fromDate = 20260301, .toDate = 20260331, .dateOrder = order}}, march).Ok());
        std::size_t want = 0;
        for (const auto& r : all) {
            // DateKey gives year, month and day as one number, or nothing when the date does not
            // read. Dividing by 100 drops the day: 20260304 becomes 202603.
            const auto key = DateKey(r.date, order);
            if (key && *key / 100 == 202603) ++want;
        }
        EXPECT_EQ(march.size(), want);
        // Fixes the expected number as well, so that two empty results cannot agree with each
        // other.
        EXPECT_EQ(want, 1u);
        std::vector<ArchivedRecord> sorted;
        ASSERT_TRUE(archive->List({.filter = {.dateOrder = order}, .sort = SortKey::Date}, sorted).Ok());
        std::vector<std::optional<std::int32_t>> keys;
        for (const auto& r : sorted) keys.push_back(DateKey(r.date, order));
        // An empty optional compares less than any value, so is_sorted accepts the unreadable date
        // only in front of the others.
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << static_cast<int>(order);
        // One date does not read in each order: it comes first, unsorted by date.
        EXPECT_EQ(keys.front(), std::nullopt);
        // With the first key empty and the rest in ascending order, a value here shows that just
        // one date failed to read.
        EXPECT_TRUE(keys[1].has_value());
    }
}

TEST(ArchiveUpgrade, VersionOneFileIsUpgradedWithRecordsAndChainIntact) {
    TempFolder tmp;
    {
        auto current = OpenOrFail(tmp.path() / "now.sqlite");
        AddAll(*current, DatedFrames());
    }
    const auto old = tmp.path() / "v1.sqlite";
    MakeVersionOneFile(tmp.path() / "now.sqlite", old);

    // Read-only: still readable, without details, and not changed.
    {
        auto reader = OpenOrFail(old, OpenMode::ReadOnly);
        ASSERT_TRUE(reader);
        // Opening read-only leaves the file at version 1, so the search and the details call below
        // have to cope with a file of the old layout.
        EXPECT_EQ(reader->SchemaVersion(), 1);
        std::vector<ArchivedRecord> rows;
        ASSERT_TRUE(reader->List({.filter = {.search = u"al0"}}, rows).Ok());
        EXPECT_EQ(rows.size(), 6u);
        SubjectDetails d;
        EXPECT_TRUE(reader->Details(1, d).Ok());
        EXPECT_TRUE(d.Empty());
    }
    // This open may write, and it is the one that upgrades the file. The reader above is out of
    // scope by then.
    auto archive = OpenOrFail(old);
    ASSERT_TRUE(archive);
    // Compared with the class's own current version and not a number, so the check holds when the
    // schema moves on.
    EXPECT_EQ(archive->SchemaVersion(), Archive::CurrentSchemaVersion());
    EXPECT_TRUE(archive->Verify().intact);
    std::vector<ArchivedRecord> rows;
    // The records were stored before the upgrade, so finding them by a month-first range shows
    // that their keys were filled in for the old rows too.
    ASSERT_TRUE(archive->List({.filter = {.fromDate = 20261201, .toDate = 20261231, .dateOrder = DateOrder::MonthDay}},
                              rows).Ok());
    ASSERT_EQ(rows.size(), 2u);  // 12/01 and 12/25 read month first
    bool changed = false;
    ASSERT_TRUE(archive->SaveDetails(rows[0].id, {.name = u"X"}, u"u", changed).Ok());
    EXPECT_TRUE(changed);
    bool ok = false;
    std::string details;
    ASSERT_TRUE(archive->IntegrityCheck(ok, details).Ok());
    EXPECT_TRUE(ok) << details;
    // New records after the upgrade get their month/day key too.
    AddAll(*archive, {WithYear(MakeSampleFrame(3, "AL000009"), "27")});
    rows.clear();
    ASSERT_TRUE(archive->List({.filter = {.dateOrder = DateOrder::MonthDay}, .sort = SortKey::Date,
                               .descending = true}, rows).Ok());
    ASSERT_FALSE(rows.empty());
    // A date that does not read counts as 0 here and fails the comparison. Dividing the key by
    // 10000 leaves the year.
    EXPECT_EQ(DateKey(rows[0].date, DateOrder::MonthDay).value_or(0) / 10000, 2027);
}

TEST(PageSource, LocalSourceAgreesWithTheArchive) {
    TempFolder tmp;
    {
        auto archive = OpenOrFail(tmp.path() / "a.sqlite");
        AddAll(*archive, MakeSampleFrames(50, "AL000001", 1));
    }
    ArchiveStatus status;
    // The factory call only yields a function; calling that with a status opens the source and
    // reports through the status if it cannot.
    auto source = LocalPageSourceFactory(tmp.path() / "a.sqlite", OpenMode::ReadWrite)(status);
    ASSERT_TRUE(source) << status.message;
    std::int64_t count = 0, last = 0;
    ASSERT_TRUE(source->Count({}, count).Ok());
    ASSERT_TRUE(source->LastId(last).Ok());
    EXPECT_EQ(count, 50);
    EXPECT_EQ(last, 50);
    std::vector<ArchivedRecord> page;
    ASSERT_TRUE(source->Page({.sort = SortKey::ArchiveOrder, .descending = true, .offset = 10, .limit = 5}, page).Ok());
    ASSERT_EQ(page.size(), 5u);
    // Newest first, offset 10 passes over ids 50 to 41, so the page starts at 40.
    EXPECT_EQ(page[0].id, 40);
    bool changed = false;
    ASSERT_TRUE(source->SaveDetails(40, {.place = u"Here"}, u"u", changed).Ok());
    SubjectDetails d;
    ASSERT_TRUE(source->Details(40, d).Ok());
    EXPECT_EQ(d.place, u"Here");
    // A file that is not there gives no source when opened read-only, and the status says so.
    EXPECT_FALSE(OpenLocalPageSource(tmp.path() / "missing.sqlite", OpenMode::ReadOnly, status));
    EXPECT_FALSE(status.Ok());
}

}  // namespace
}  // namespace quillet::archive::test
