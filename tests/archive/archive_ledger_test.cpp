// The instrument ledger in the archive file: calibration status and coverage
// from stored entries, completeness of an instrument's records, refusals, and
// Verify over the ledger's chain.
#include "archive_test_support.h"

#include "lang/text_codec.h"

#include <cstdio>
#include <map>
#include <set>

using namespace quillet::ledger;
using namespace quillet::calendar;

namespace quillet::archive::test {
namespace {

// A sample frame with its date set to dd/mm/20yy.
FrameBytes Dated(std::uint32_t number, std::string_view identifier, int first, int second, int yy) {
    // The six digits go over bytes 16 to 21 of the sample frame as ASCII, so Dated(10, "AL000001",
    // 3, 4, 26) leaves "030426" there. Which pair is the day depends on the date order a test
    // reads with.
    FrameBytes f = MakeSampleFrame(number, identifier);
    char digits[16];
    // Each part must stay within 0 to 99: %02d pads a short number but does not cut a long one,
    // and a third digit would push the later parts along.
    std::snprintf(digits, sizeof digits, "%02d%02d%02d", first, second, yy);
    for (int i = 0; i < 6; ++i) f[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(digits[i]);
    return f;
}

// A day is held as the number yyyymmdd, so "2026-02-28" becomes 20260228. value() throws when the
// text is no day, so a mistyped date stops the test instead of going into the ledger.
std::int32_t Day(const char* iso) { return ParseIsoDay(iso).value(); }

// Without an until day the entry is left open, and the archive sets the end when it stores it: a
// calibration on 2026-01-01 is read back with 20260701. Tests that need an exact last day pass
// one.
LedgerEntry Calibration(const char* certificate, const char* on, const char* until = nullptr) {
    LedgerEntry e;
    e.instrument = u"AL000001";
    e.kind = LedgerKind::Calibration;
    e.certificate = FromUtf8(certificate);
    e.party = u"Metrology lab";
    e.date = Day(on);
    if (until) e.until = Day(until);
    e.enteredBy = u"tester";
    return e;
}

// A check entry needs no certificate or party. The kind decides its effect on the status:
// OutOfService and BackInService bound a time out of use, while AccuracyCheck leaves the
// calibration as it is.
LedgerEntry Service(CheckKind kind, const char* on) {
    LedgerEntry e;
    e.instrument = u"AL000001";
    e.kind = LedgerKind::Check;
    e.check = kind;
    e.date = Day(on);
    e.enteredBy = u"tester";
    return e;
}

// A file holding records of AL000001, and the ledger entries of a case.
class LedgerArchive : public ::testing::Test {
protected:
    void SetUp() override {
        archive = OpenOrFail(folder.path() / "a.sqlite");
        ASSERT_TRUE(archive);
        AddAll(*archive, MakeSampleFrames(3, "AL000001", 1));
    }
    std::int64_t Add(LedgerEntry e, std::span<const std::uint8_t> scan = {}) {
        std::int64_t id = 0;
        const ArchiveStatus s = archive->AddLedgerEntry(std::move(e), scan, id);
        EXPECT_TRUE(s.Ok()) << s.message;
        return id;
    }
    std::vector<LedgerEntry> Entries() {
        std::vector<LedgerEntry> out;
        EXPECT_TRUE(archive->LedgerEntries(u"AL000001", out).Ok());
        return out;
    }

    // Members are destroyed in reverse order, so the archive declared below closes its file before
    // the folder goes. Keep the two in this order.
    TempFolder folder;
    std::unique_ptr<Archive> archive;
};

TEST_F(LedgerArchive, CalibrationStatusOnADay) {
    struct Step {
        LedgerEntry entry;
        int supersedes = -1;  // index of an earlier step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* day;
        CalibrationState state;
        const char* certificate;  // of a Valid, Due or Expired state
        const char* statusDay;    // valid until, expired on, out of service since
    };
    const Case cases[] = {
        {"no certificate", {}, "2026-05-01", CalibrationState::Unknown, "", nullptr},
        {"first valid day", {{Calibration("C-1", "2026-03-01", "2026-09-01")}}, "2026-03-01",
         CalibrationState::Valid, "C-1", "2026-09-01"},
        {"the day before it begins", {{Calibration("C-1", "2026-03-01", "2026-09-01")}}, "2026-02-28",
         CalibrationState::Unknown, "", nullptr},
        {"last valid day", {{Calibration("C-1", "2026-03-01", "2026-09-01")}}, "2026-09-01",
         CalibrationState::Due, "C-1", "2026-09-01"},
        {"the day after", {{Calibration("C-1", "2026-03-01", "2026-09-01")}}, "2026-09-02",
         CalibrationState::Expired, "C-1", "2026-09-01"},
        {"fourteen days left is not due", {{Calibration("C-1", "2026-03-01", "2026-09-01")}}, "2026-08-18",
         CalibrationState::Valid, "C-1", "2026-09-01"},
        {"thirteen days left is due", {{Calibration("C-1", "2026-03-01", "2026-09-01")}}, "2026-08-19",
         CalibrationState::Due, "C-1", "2026-09-01"},
        {"six months by default", {{Calibration("C-1", "2026-08-31")}}, "2027-02-28", CalibrationState::Due, "C-1",
         "2027-02-28"},
        {"overlapping: the one valid longest",
         {{Calibration("C-1", "2026-01-01", "2026-07-01")}, {Calibration("C-2", "2026-06-01", "2026-12-01")}},
         "2026-06-25", CalibrationState::Valid, "C-2", "2026-12-01"},
        {"a superseded one no longer counts",
         {{Calibration("C-1", "2026-01-01", "2026-12-31")}, {Calibration("C-1b", "2026-01-01", "2026-03-31"), 0}},
         "2026-05-01", CalibrationState::Expired, "C-1b", "2026-03-31"},
        {"out of service in the middle",
         {{Calibration("C-1", "2026-01-01", "2026-12-31")}, {Service(CheckKind::OutOfService, "2026-04-01")},
          {Service(CheckKind::BackInService, "2026-04-20")}},
         "2026-04-10", CalibrationState::OutOfService, "", "2026-04-01"},
        {"back in service",
         {{Calibration("C-1", "2026-01-01", "2026-12-31")}, {Service(CheckKind::OutOfService, "2026-04-01")},
          {Service(CheckKind::BackInService, "2026-04-20")}},
         "2026-04-20", CalibrationState::Valid, "C-1", "2026-12-31"},
        {"an out of service superseded away",
         {{Calibration("C-1", "2026-01-01", "2026-12-31")}, {Service(CheckKind::OutOfService, "2026-04-01")},
          {Service(CheckKind::AccuracyCheck, "2026-04-01"), 1}},
         "2026-04-10", CalibrationState::Valid, "C-1", "2026-12-31"},
        {"an accuracy check alone is no calibration", {{Service(CheckKind::AccuracyCheck, "2026-04-01")}},
         "2026-04-10", CalibrationState::Unknown, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder own;
        auto a = OpenOrFail(own.path() / "a.sqlite");
        AddAll(*a, MakeSampleFrames(2, "AL000001", 1));
        std::vector<std::int64_t> ids;
        for (const Step& step : c.steps) {
            LedgerEntry e = step.entry;
            if (step.supersedes >= 0) e.supersedes = ids[static_cast<std::size_t>(step.supersedes)];
            std::int64_t id = 0;
            const ArchiveStatus s = a->AddLedgerEntry(e, {}, id);
            ASSERT_TRUE(s.Ok()) << s.message;
            ids.push_back(id);
        }
        std::vector<LedgerEntry> entries;
        ASSERT_TRUE(a->LedgerEntries(u"AL000001", entries).Ok());
        EXPECT_EQ(entries.size(), c.steps.size());  // superseded ones are kept
        const CalibrationStatus status = CalibrationStatusOn(entries, Day(c.day));
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(ToUtf8(status.certificate), c.certificate);
        if (c.statusDay) {
            EXPECT_EQ(IsoDayText(status.day), c.statusDay);
        }
        // The index a listing reads answers alike.
        CoverageIndex coverage;
        ASSERT_TRUE(a->Coverage(coverage).Ok());
        EXPECT_EQ(coverage.StatusOn(u"AL000001", Day(c.day), kDefaultDueDays).state, c.state);
        EXPECT_EQ(!coverage.Certificate(u"AL000001", Day(c.day)).empty(), status.Covered());
        // The covered days a "not covered" filter leaves out agree with it,
        // on the day and on either side of it.
        const std::vector<DaySpan> spans = coverage.CoveredDays(u"AL000001");
        for (std::int64_t shift : {-1, 0, 1}) {
            const std::int32_t day = AddDays(Day(c.day), shift);
            const bool inSpan = std::any_of(spans.begin(), spans.end(),
                                            [&](const DaySpan& span) { return span.first <= day && day <= span.last; });
            EXPECT_EQ(inSpan, !coverage.Certificate(u"AL000001", day).empty()) << IsoDayText(day);
        }
    }
}

TEST_F(LedgerArchive, ListingsNameTheCoveringCertificateInEitherDateOrder) {
    // 03/04/2026 is 3 April read day/month and 4 March read month/day.
    AddAll(*archive, {Dated(10, "AL000001", 3, 4, 26), Dated(11, "AL000001", 20, 4, 26)});
    // The certificate covers 10 March to 10 September 2026. That takes in 3 April and 20 April but
    // not 4 March, so the same two records change from covered to not covered with the date order
    // alone.
    Add(Calibration("C-APR", "2026-03-10", "2026-09-10"));
    for (const auto& [order, expected10, expected11] :
         {std::tuple{DateOrder::DayMonth, "C-APR", "C-APR"}, std::tuple{DateOrder::MonthDay, "", ""}}) {
        ListQuery q;
        q.filter.dateOrder = order;
        // The fixture's own records have ids 1 to 3, so only the two dated ones are listed.
        q.filter.afterId = 3;
        std::vector<ArchivedRecord> rows;
        ASSERT_TRUE(archive->List(q, rows).Ok());
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(ToUtf8(rows[0].calibration), expected10);
        EXPECT_EQ(ToUtf8(rows[1].calibration), expected11);  // 20/04 reads as no day month/day
        std::vector<std::string> texts;
        ASSERT_TRUE(archive->ForEachText(q, [&](const RecordTextView& v) {
            texts.emplace_back(v.calibration);
            return true;
        }).Ok());
        EXPECT_EQ(texts, (std::vector<std::string>{expected10, expected11}));
        // Only the tests not covered: both month/day, neither day/month.
        q.filter.notCovered = true;
        rows.clear();
        ASSERT_TRUE(archive->List(q, rows).Ok());
        // Starting at -1 shows a count that was never written. With 0 the day/month pass, which
        // expects 0, would succeed without an answer.
        std::int64_t count = -1;
        ASSERT_TRUE(archive->Count(q.filter, count).Ok());
        // A record whose date cannot be read in the asked order counts as not covered, so read
        // month/day the one with 20/04 is listed beside the one of 4 March.
        const std::size_t notCovered = order == DateOrder::MonthDay ? 2u : 0u;
        EXPECT_EQ(rows.size(), notCovered);
        EXPECT_EQ(count, static_cast<std::int64_t>(notCovered));
        q.limit = 10;  // a page reads its ids through the same term
        rows.clear();
        ASSERT_TRUE(archive->List(q, rows).Ok());
        EXPECT_EQ(rows.size(), notCovered);
    }
}

// The "not covered" listing and each row's certificate agree with
// CalibrationStatusOn record by record, in every order and date order, as a
// whole listing, as pages near the top (which test each record as they walk)
// and as pages far down (from the listing's whole order, read through the
// ranges of days not covered), and in a count.
TEST(LedgerListing, NotCoveredAndTheCertificateAgreeWithTheStatusInEveryOrder) {
    TempFolder folder;
    auto archive = OpenOrFail(folder.path() / "a.sqlite");
    ASSERT_TRUE(archive);
    // Three instruments, every day of 2024 to 2027 (day/month): AL000001 with
    // certificates, gaps, a superseded one and a time out of service;
    // AL000002 with custody alone (nothing covered); AL000003 with no
    // ledger. A day after the twelfth reads in one order only; some dates
    // read in neither (31/02).
    std::vector<FrameBytes> frames;
    for (std::uint32_t n = 1; n <= 4400; ++n) {
        const char* instrument = n % 7 == 0 ? "AL000003" : n % 5 == 0 ? "AL000002" : "AL000001";
        const std::int32_t day = AddDays(Day("2024-01-01"), n % 1461);
        if (n % 97 == 0) frames.push_back(Dated(n, instrument, 31, 2, 25));
        else frames.push_back(Dated(n, instrument, day % 100, day / 100 % 100, day / 10000 % 100));
    }
    AddAll(*archive, frames);
    std::vector<std::int64_t> ids;
    auto add = [&](LedgerEntry e, std::optional<std::size_t> supersedes = std::nullopt) {
        if (supersedes) e.supersedes = ids[*supersedes];
        std::int64_t id = 0;
        const ArchiveStatus s = archive->AddLedgerEntry(e, {}, id);
        ASSERT_TRUE(s.Ok()) << s.message;
        ids.push_back(id);
    };
    add(Calibration("C-1", "2024-01-01", "2024-06-30"));
    add(Calibration("C-2", "2024-09-01", "2025-06-30"));  // July and August 2024 not covered
    add(Calibration("C-3", "2025-07-01", "2026-12-31"));
    add(Calibration("C-3b", "2025-07-01", "2026-03-31"), 2);  // 2026 from April not covered
    add(Service(CheckKind::OutOfService, "2025-03-01"));
    add(Service(CheckKind::BackInService, "2025-04-15"));
    add(Calibration("C-4", "2027-01-01", "2027-08-31"));
    add(Calibration("C-5", "2027-06-01", "2027-10-31"));  // overlaps C-4, valid longer
    LedgerEntry custody;
    custody.instrument = u"AL000002";
    custody.kind = LedgerKind::Custody;
    custody.party = u"Patrol 7";
    custody.date = Day("2024-01-01");
    add(custody);
    // Details on some records, so that a details column sorts in two parts.
    for (std::int64_t id = 3; id <= 4400; id += 97) {
        SubjectDetails details;
        details.name = u"Name " + FromUtf8(std::to_string(id % 13));
        bool changed = false;
        ASSERT_TRUE(archive->SaveDetails(id, details, u"tester", changed).Ok());
    }
    std::map<std::u16string, std::vector<LedgerEntry>> ledgers;
    for (const char16_t* instrument : {u"AL000001", u"AL000002", u"AL000003"})
        ASSERT_TRUE(archive->LedgerEntries(instrument, ledgers[instrument]).Ok());

    for (const DateOrder order : {DateOrder::DayMonth, DateOrder::MonthDay}) {
        for (int sort = static_cast<int>(SortKey::Standard); sort <= static_cast<int>(SortKey::Department); ++sort) {
            for (const bool descending : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "order " << static_cast<int>(order) << ", sort " << sort
                                                  << (descending ? " descending" : ""));
                ListQuery q;
                q.filter.dateOrder = order;
                q.sort = static_cast<SortKey>(sort);
                q.descending = descending;
                std::size_t listed = 0;
                std::vector<std::int64_t> expected;  // the records not covered, in the listing's order
                ASSERT_TRUE(archive->ForEach(q, [&](const ArchivedRecord& r) {
                    const std::optional<std::int32_t> day = DateKey(r.date, order);
                    const CalibrationStatus status =
                        day ? CalibrationStatusOn(ledgers[r.instrument], *day) : CalibrationStatus{};
                    EXPECT_EQ(r.calibration, status.Covered() ? status.certificate : u"")
                        << "record " << r.id << " " << ToUtf8(r.date);
                    if (!status.Covered()) expected.push_back(r.id);
                    ++listed;
                    return true;
                }).Ok());
                ASSERT_EQ(listed, frames.size());
                // Both kinds are there to tell apart, and enough not covered
                // for pages from the whole order.
                EXPECT_GT(listed - expected.size(), 500u);
                EXPECT_GT(expected.size(), 2000u);

                q.filter.notCovered = true;
                std::vector<std::int64_t> got;
                ASSERT_TRUE(archive->ForEach(q, [&](const ArchivedRecord& r) {
                    got.push_back(r.id);
                    return true;
                }).Ok());
                EXPECT_EQ(got, expected);
                std::int64_t count = -1;
                ASSERT_TRUE(archive->Count(q.filter, count).Ok());
                EXPECT_EQ(count, static_cast<std::int64_t>(expected.size()));
                // Page by page; pages from 2,000 on come from the whole order.
                got.clear();
                q.limit = 400;
                for (q.offset = 0; q.offset < expected.size() + q.limit; q.offset += q.limit) {
                    ASSERT_TRUE(archive->ForEach(q, [&](const ArchivedRecord& r) {
                        got.push_back(r.id);
                        EXPECT_TRUE(r.calibration.empty()) << "record " << r.id;
                        return true;
                    }).Ok());
                }
                EXPECT_EQ(got, expected);
            }
        }
    }
}

// An instrument whose certificates leave a gap every other day: the "not
// covered" terms of 1,100 spans (SQLite takes no expression deeper than
// 1,000) still make a statement, whether they test each record or read
// ranges, and answer as the ledger does.
TEST_F(LedgerArchive, NotCoveredWithManyGapsStillAnswers) {
    std::vector<FrameBytes> frames;
    for (std::uint32_t n = 1; n <= 600; ++n) {
        // The offsets run from 3 to 1800 days, inside the 2,199 days the certificates below span.
        // The 300 odd values of n give odd offsets, which fall in the gaps.
        const std::int32_t day = AddDays(Day("2024-01-01"), n * 3 % 2200);  // odd n: an odd day, not covered
        frames.push_back(Dated(100 + n, "AL000001", day % 100, day / 100 % 100, day / 10000 % 100));
    }
    AddAll(*archive, frames);
    // Each certificate is valid for a single day, at offsets 0, 2, 4 and so on up to 2198, so
    // every covered day stands alone.
    for (int k = 0; k < 1100; ++k) {
        const std::string day = IsoDayText(AddDays(Day("2024-01-01"), 2 * k));
        Add(Calibration(("C-" + std::to_string(k)).c_str(), day.c_str(), day.c_str()));
    }
    CoverageIndex coverage;
    ASSERT_TRUE(archive->Coverage(coverage).Ok());
    // An uncovered day lies between any two neighbours, so none of the 1,100 spans can be joined.
    // If they could, the filter's terms would be too few to reach the depth this test is about.
    ASSERT_EQ(coverage.CoveredDays(u"AL000001").size(), 1100u);
    std::vector<ArchivedRecord> all;
    ASSERT_TRUE(archive->List({}, all).Ok());
    // Only membership is checked here, so sets are used; the order of a filtered listing is
    // checked in the test above.
    std::set<std::int64_t> expected;
    for (const ArchivedRecord& r : all)
        if (coverage.Certificate(r.instrument, DateKey(r.date, DateOrder::DayMonth)).empty()) expected.insert(r.id);
    // At least the 300 records on odd days must be there; the three records of the fixture may
    // come on top.
    EXPECT_GE(expected.size(), 300u);
    std::int64_t count = -1;
    RecordFilter f;
    // The date order is left at its default, which has to read dates as DayMonth does, because
    // that is how the expected ids were worked out.
    f.notCovered = true;
    const ArchiveStatus counted = archive->Count(f, count);
    ASSERT_TRUE(counted.Ok()) << counted.message;
    EXPECT_EQ(count, static_cast<std::int64_t>(expected.size()));
    for (const SortKey sort : {SortKey::ArchiveOrder, SortKey::Date}) {
        ListQuery q;
        q.filter = f;
        q.sort = sort;
        // No more than 603 records exist, so one page of 1,000 holds them all while the query
        // still goes the way of a limited page.
        q.limit = 1000;
        std::vector<ArchivedRecord> rows;
        const ArchiveStatus s = archive->List(q, rows);
        ASSERT_TRUE(s.Ok()) << s.message;
        std::set<std::int64_t> got;
        for (const ArchivedRecord& r : rows) got.insert(r.id);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(LedgerArchive, RefusesWhatDoesNotHoldAndStoresNothing) {
    const std::int64_t calibration = Add(Calibration("C-1", "2026-01-01", "2026-06-30"));
    // This entry is here to be a target of the wrong kind: a calibration may supersede a
    // calibration but not a custody entry. It is also one of the three entries counted at the end.
    const std::int64_t custody = [&] {
        LedgerEntry e;
        e.instrument = u"AL000001";
        e.kind = LedgerKind::Custody;
        e.party = u"Patrol 7";
        e.date = Day("2026-01-01");
        return Add(e);
    }();
    struct Case {
        const char* name;
        LedgerEntry entry;
    };
    std::vector<Case> cases;
    {
        LedgerEntry e = Calibration("C-2", "2026-01-01");
        e.instrument = u"AL999999";
        cases.push_back({"an instrument the archive holds no records of", e});
    }
    cases.push_back({"valid until before calibrated", Calibration("C-2", "2026-05-01", "2026-04-30")});
    cases.push_back({"no certificate number", Calibration("", "2026-05-01")});
    {
        LedgerEntry e = Calibration("C-2", "2026-05-01");
        // The date is set as a bare number because Day() would throw on 30 February before the
        // archive could refuse it.
        e.date = 20260230;
        cases.push_back({"a day that is not a day", e});
    }
    {
        LedgerEntry e = Calibration("C-2", "2026-05-01");
        e.supersedes = custody;
        cases.push_back({"superseding an entry of another kind", e});
    }
    {
        LedgerEntry e = Calibration("C-2", "2026-05-01");
        e.supersedes = 999;
        cases.push_back({"superseding no entry", e});
    }
    LedgerEntry correction = Calibration("C-1 corrected", "2026-01-01", "2026-06-29");
    correction.supersedes = calibration;
    // The correction has to be stored before the cases run, since it is what makes the first
    // calibration superseded. An entry can be superseded once; a further change must name the
    // correction instead.
    Add(correction);
    {
        LedgerEntry e = Calibration("C-1 again", "2026-01-01");
        e.supersedes = calibration;
        cases.push_back({"superseding one superseded already", e});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1 shows that a refused call sets the id to 0, so a caller cannot mistake an
        // old value for a new entry.
        std::int64_t id = -1;
        const ArchiveStatus s = archive->AddLedgerEntry(c.entry, {}, id);
        EXPECT_EQ(s.error, ArchiveError::Refused) << s.message;
        EXPECT_EQ(id, 0);
    }
    // The three are the calibration, the custody entry and the correction. Seven refusals in
    // between must leave no row and no link in the chain.
    EXPECT_EQ(Entries().size(), 3u);
    EXPECT_TRUE(archive->Verify().intact);
}

TEST_F(LedgerArchive, KeepsTheScanByItsDigest) {
    const std::vector<std::uint8_t> scan = {'%', 'P', 'D', 'F', '-', '1', '.', '4', 0, 1, 2, 0xFF};
    LedgerEntry e = Calibration("C-1", "2026-01-01");
    e.scanName = u"certificate.pdf";
    Add(e, scan);
    const std::vector<LedgerEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].scanSha);
    EXPECT_EQ(*entries[0].scanSha, crypto::Sha256(scan));
    EXPECT_EQ(entries[0].scanName, u"certificate.pdf");
    EXPECT_EQ(entries[0].until, 20260701);
    EXPECT_EQ(entries[0].enteredBy, u"tester");
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(archive->LedgerScan(*entries[0].scanSha, back).Ok());
    EXPECT_EQ(back, scan);

    // A correction keeps the corrected entry's scan by its digest, without
    // its bytes; no other entry may name a scan it does not bring.
    LedgerEntry other = Calibration("C-2", "2026-03-01");
    other.scanSha = crypto::Sha256(std::vector<std::uint8_t>{9, 9, 9});
    other.scanName = u"elsewhere.pdf";
    LedgerEntry elsewhere = Calibration("C-1b", "2026-01-01");
    elsewhere.supersedes = entries[0].id;
    elsewhere.scanSha = other.scanSha;
    elsewhere.scanName = u"elsewhere.pdf";
    for (const LedgerEntry& refused : {other, elsewhere}) {
        std::int64_t id = -1;
        const ArchiveStatus s = archive->AddLedgerEntry(refused, {}, id);
        EXPECT_EQ(s.error, ArchiveError::Refused) << ToUtf8(refused.certificate);
        EXPECT_NE(s.message.find("scan"), std::string::npos) << s.message;
    }
    LedgerEntry correction = Calibration("C-1b", "2026-01-01");
    correction.supersedes = entries[0].id;
    correction.scanSha = entries[0].scanSha;
    correction.scanName = entries[0].scanName;
    Add(correction);
    const std::vector<LedgerEntry> after = Entries();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].scanSha, entries[0].scanSha);
    EXPECT_EQ(after[1].scanName, u"certificate.pdf");
    EXPECT_TRUE(archive->Verify().intact);
    // Kept once: one row of scans.
    std::int64_t scans = 0;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(archive->File().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM ledger_scan", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    scans = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    EXPECT_EQ(scans, 1);
}

// Verify finds an entry changed, removed or reordered, and a scan changed.
TEST_F(LedgerArchive, VerifyCatchesAChangedOrRemovedEntry) {
    const std::vector<std::uint8_t> scan = {1, 2, 3, 4};
    Add(Calibration("C-1", "2026-01-01"), scan);
    Add(Service(CheckKind::OutOfService, "2026-02-01"));
    Add(Service(CheckKind::BackInService, "2026-02-10"));
    {
        const VerifyResult r = archive->Verify();
        EXPECT_TRUE(r.intact) << r.reason;
        EXPECT_EQ(r.ledgerChecked, 3);
    }
    const std::filesystem::path file = archive->File();
    archive.reset();
    const std::filesystem::path copy = folder.path() / "copy.sqlite";
    std::filesystem::copy_file(file, copy);
    struct Case {
        const char* name;
        const char* sql;
        const char* found;
    };
    const Case cases[] = {
        {"a changed validity", "UPDATE ledger_entry SET until_day = 20261231 WHERE id = 1",
         "ledger entry 1 does not match the ledger's chain"},
        {"a changed author", "UPDATE ledger_entry SET entered_by = 'someone' WHERE id = 2",
         "ledger entry 2 does not match the ledger's chain"},
        {"the last entry removed", "DELETE FROM ledger_entry WHERE id = 3", "ledger entry 3 is missing"},
        {"a middle entry removed", "DELETE FROM ledger_entry WHERE id = 2", "ledger entry 2 is missing"},
        {"the scan changed", "UPDATE ledger_scan SET bytes = x'01020305'", "does not match its SHA-256"},
        {"the scan removed", "DELETE FROM ledger_scan", "is missing or does not match"},
        // The numbers the overview reads follow from the frames: a gap
        // closed by hand, or a count raised, shows.
        {"a gap hidden from the overview", "UPDATE instrument_numbers SET last = last + 5",
         "the record numbers kept for instrument AL000001 differ from its records"},
        {"a count changed", "UPDATE instrument_records SET records = records + 1",
         "the record numbers kept for instrument AL000001 differ from its records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(copy, file, std::filesystem::copy_options::overwrite_existing);
        RunSql(file, c.sql);
        auto a = OpenOrFail(file, OpenMode::ReadOnly);
        const VerifyResult r = a->Verify();
        EXPECT_FALSE(r.intact);
        bool found = false;
        for (const std::string& p : r.problems) found = found || p.find(c.found) != std::string::npos;
        EXPECT_TRUE(found) << (r.problems.empty() ? std::string("no problem found") : r.problems.front());
    }
}

// Completeness from the simulator's frames: each case is the record numbers
// an instrument holds (with dates where they matter).
TEST(LedgerCompleteness, Cases) {
    struct Case {
        const char* name;
        std::vector<FrameBytes> frames;
        std::int64_t records, numbers, lowest, highest, missingCount;
        std::vector<NumberRange> missing;
        std::vector<std::int64_t> twoFrames, outOfOrder, afterDownload;
    };
    auto numbers = [](std::initializer_list<std::uint32_t> list) {
        std::vector<FrameBytes> f;
        for (std::uint32_t n : list) f.push_back(Dated(n, "AL000001", 1, 1, 26));
        return f;
    };
    std::vector<Case> cases = {
        {"none missing", MakeSampleFrames(5, "AL000001", 100), 5, 5, 100, 104, 0, {}, {}, {}, {}},
        {"a gap at the start", numbers({1, 5, 6, 7}), 4, 4, 1, 7, 3, {{2, 4}}, {}, {}, {}},
        {"gaps in the middle and single numbers", numbers({100, 110, 111, 113, 500, 502}), 6, 6, 100, 502, 397,
         {{101, 109}, {112, 112}, {114, 499}, {501, 501}}, {}, {}, {}},
    };
    {
        // Number 2 again with another frame (a memory cleared and filled again).
        std::vector<FrameBytes> f = numbers({1, 2, 3});
        f.push_back(Dated(2, "AL000001", 5, 5, 26));
        cases.push_back({"a number with two frames", f, 4, 3, 1, 3, 0, {}, {2}, {}, {}});
    }
    cases.push_back({"dates out of order",
                     {Dated(1, "AL000001", 10, 1, 26), Dated(2, "AL000001", 11, 1, 26),
                      Dated(3, "AL000001", 2, 1, 26), Dated(4, "AL000001", 12, 1, 26),
                      Dated(6, "AL000001", 11, 1, 26)},
                     5, 5, 1, 6, 1, {{5, 5}}, {}, {3, 6}, {}});
    cases.push_back({"a date after its download",
                     {Dated(1, "AL000001", 1, 1, 26), Dated(2, "AL000001", 1, 1, 99)},
                     2, 2, 1, 2, 0, {}, {}, {}, {2}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        auto archive = OpenOrFail(folder.path() / "a.sqlite");
        // Two downloads, as the frames would come: an instrument sends its
        // memory again and again.
        const std::size_t half = c.frames.size() / 2;
        AddAll(*archive, {c.frames.begin(), c.frames.begin() + static_cast<std::ptrdiff_t>(half)});
        AddAll(*archive, c.frames);
        Completeness got;
        ASSERT_TRUE(archive->InstrumentCompleteness(u"AL000001", DateOrder::DayMonth, got).Ok());
        EXPECT_EQ(got.records, c.records);
        EXPECT_EQ(got.numbers, c.numbers);
        EXPECT_EQ(got.lowest, c.lowest);
        EXPECT_EQ(got.highest, c.highest);
        EXPECT_EQ(got.missingCount, c.missingCount);
        EXPECT_EQ(got.missing, c.missing);
        EXPECT_EQ(got.twoFrames, c.twoFrames);
        EXPECT_EQ(got.outOfOrder, c.outOfOrder);
        EXPECT_EQ(got.afterDownload, c.afterDownload);
        EXPECT_EQ(got.lastDownload.size(), 24u);  // "2026-12-16T09:30:00.123Z"
        // The overview counts the same.
        std::vector<InstrumentOverviewRow> rows;
        ASSERT_TRUE(archive->Overview(DateOrder::DayMonth, 20260601, kDefaultDueDays, rows).Ok());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].records, c.records);
        EXPECT_EQ(rows[0].lowest, c.lowest);
        EXPECT_EQ(rows[0].highest, c.highest);
        EXPECT_EQ(rows[0].missingCount, c.missingCount);
        EXPECT_EQ(rows[0].missing, c.missing);  // from the runs the file keeps, no record read
        EXPECT_EQ(rows[0].calibration.state, CalibrationState::Unknown);
        EXPECT_EQ(rows[0].lastDownload, got.lastDownload);
        const VerifyResult v = archive->Verify();
        EXPECT_TRUE(v.intact) << v.reason << (v.problems.empty() ? "" : v.problems[0]);
        // What archive gaps prints: from the runs the file keeps, and from
        // the records in a file from before them (version 3).
        std::vector<NumberRange> gaps;
        ASSERT_TRUE(archive->InstrumentGaps(u"AL000001", gaps).Ok());
        EXPECT_EQ(gaps, c.missing);
        archive.reset();  // checkpointed, so that the copy holds every record
        MakeOlderFile(folder.path() / "a.sqlite", folder.path() / "v3.sqlite", 3);
        auto old = OpenOrFail(folder.path() / "v3.sqlite", OpenMode::ReadOnly);
        ASSERT_TRUE(old);
        ASSERT_TRUE(old->InstrumentGaps(u"AL000001", gaps).Ok());
        EXPECT_EQ(gaps, c.missing);
    }
    {
        // Each instrument's gaps are its own: none between one's last run and the next one's first.
        TempFolder folder;
        auto archive = OpenOrFail(folder.path() / "a.sqlite");
        AddAll(*archive, {Dated(1, "AL000001", 1, 1, 26), Dated(5, "AL000001", 1, 1, 26),
                          Dated(10, "AL000002", 1, 1, 26), Dated(11, "AL000002", 1, 1, 26),
                          Dated(20, "AL000003", 1, 1, 26), Dated(22, "AL000003", 1, 1, 26)});
        std::vector<InstrumentOverviewRow> rows;
        ASSERT_TRUE(archive->Overview(DateOrder::DayMonth, 20260601, kDefaultDueDays, rows).Ok());
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].missing, (std::vector<NumberRange>{{2, 4}}));
        EXPECT_EQ(rows[1].missing, std::vector<NumberRange>{});
        EXPECT_EQ(rows[2].missing, (std::vector<NumberRange>{{21, 21}}));
    }
    TempFolder folder;
    auto archive = OpenOrFail(folder.path() / "a.sqlite");
    AddAll(*archive, MakeSampleFrames(2, "AL000001", 1));
    Completeness got;
    EXPECT_EQ(archive->InstrumentCompleteness(u"AL000002", DateOrder::DayMonth, got).error, ArchiveError::Refused);
    std::vector<NumberRange> gaps;
    EXPECT_EQ(archive->InstrumentGaps(u"AL000002", gaps).error, ArchiveError::Refused);

    // The days in the date order asked for: 10/01 then 02/03 is in order
    // read day/month (10 January, 2 March), not month/day (1 October, 3 February).
    AddAll(*archive, {Dated(1, "AL000003", 10, 1, 26), Dated(2, "AL000003", 2, 3, 26)});
    for (const auto& [order, outOfOrder, first, last] :
         {std::tuple{DateOrder::DayMonth, std::vector<std::int64_t>{}, 20260110, 20260302},
          std::tuple{DateOrder::MonthDay, std::vector<std::int64_t>{2}, 20260203, 20261001}}) {
        ASSERT_TRUE(archive->InstrumentCompleteness(u"AL000003", order, got).Ok());
        EXPECT_EQ(got.outOfOrder, outOfOrder);
        EXPECT_EQ(got.firstDay, first);
        EXPECT_EQ(got.lastDay, last);
        std::vector<InstrumentOverviewRow> rows;
        ASSERT_TRUE(archive->Overview(order, 20260601, kDefaultDueDays, rows).Ok());
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].firstDay, first);
        EXPECT_EQ(rows[1].lastDay, last);
    }
}

TEST_F(LedgerArchive, OverviewGivesStatusAndCustodyToday) {
    Add(Calibration("C-1", "2026-01-01", "2026-06-30"));
    LedgerEntry custody;
    custody.instrument = u"AL000001";
    custody.kind = LedgerKind::Custody;
    custody.party = u"Patrol 7";
    custody.date = Day("2026-02-01");
    // The first holder's time ends on the day before the next one's begins, so no day has two
    // holders.
    custody.until = Day("2026-03-31");
    Add(custody);
    custody.party = u"Traffic unit";
    custody.date = Day("2026-04-01");
    // The same object is used again, so the old end has to be cleared or the second custody would
    // end before it starts. With no end, the holder stays the holder on every later day.
    custody.until.reset();
    Add(custody);
    struct Case {
        const char* today;
        CalibrationState state;
        const char* holder;
    };
    // On 15 January nobody has custody yet, so the holder is empty. On 20 June 10 days are left
    // until the 30th, which is Due. On 1 July the calibration has run out, but custody does not
    // depend on it and stays.
    for (const Case& c : {Case{"2026-01-15", CalibrationState::Valid, ""},
                          Case{"2026-03-01", CalibrationState::Valid, "Patrol 7"},
                          Case{"2026-06-20", CalibrationState::Due, "Traffic unit"},
                          Case{"2026-07-01", CalibrationState::Expired, "Traffic unit"}}) {
        SCOPED_TRACE(c.today);
        std::vector<InstrumentOverviewRow> rows;
        ASSERT_TRUE(archive->Overview(DateOrder::DayMonth, Day(c.today), kDefaultDueDays, rows).Ok());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].calibration.state, c.state);
        EXPECT_EQ(ToUtf8(rows[0].custody), c.holder);
    }
}


// A download's receipt names the gaps it opened: numbers missing above the
// highest held before it, not the ones missing already.
TEST(LedgerReceipt, NamesTheNewGapsOfADownload) {
    TempFolder folder;
    auto archive = OpenOrFail(folder.path() / "a.sqlite");
    auto download = [&](std::initializer_list<std::uint32_t> numbers) {
        std::vector<FrameBytes> frames;
        for (std::uint32_t n : numbers) frames.push_back(MakeSampleFrame(n, "AL000001"));
        std::int64_t id = 0;
        EXPECT_TRUE(archive->BeginDownload(u"COM1 /dev/test", u"AL000001", id).Ok());
        AddAll(*archive, frames, id);
        EXPECT_TRUE(archive->EndDownload(id, DownloadEnd::Complete).Ok());
        DownloadReceipt receipt;
        const ArchiveStatus s = archive->Receipt(id, receipt);
        EXPECT_TRUE(s.Ok()) << s.message;
        return receipt.newGaps;
    };
    EXPECT_EQ(download({3, 4, 6}), (std::vector<NumberRange>{{5, 5}}));  // a first download's own gaps
    EXPECT_EQ(download({3, 4, 6, 9, 10, 14}), (std::vector<NumberRange>{{7, 8}, {11, 13}}));  // 5 was missing before
    EXPECT_EQ(download({5, 7, 8}), (std::vector<NumberRange>{}));  // filling gaps opens none
}

}  // namespace
}  // namespace quillet::archive::test
