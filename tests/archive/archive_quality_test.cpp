// The quality-assurance programme in the archive file: every kind of entry
// stored with every field and a scan and read back, its chain over them, what
// the archive refuses, several entries in one transaction, the upgrade of a
// file made before these kinds, and each record's QA status in the listings,
// the QA filter, the counts and the statistics against the rules.
#include "archive_test_support.h"

#include "archive/chain.h"
#include "lang/text_codec.h"
#include "ledger/accuracy.h"
#include "ledger/quality.h"
#include "statistics/statistics.h"

#include <cstdio>
#include <map>
#include <set>

using namespace quillet::ledger;
using namespace quillet::calendar;

namespace quillet::archive::test {
namespace {

std::int32_t TestDay(const char* iso) { return ParseIsoDay(iso).value(); }

// A sample frame of `identifier` tested on dd/mm/yyyy by `officer`.
FrameBytes TestFrame(std::uint32_t number, std::string_view identifier, std::int32_t day, const char* officer) {
    FrameBytes f = MakeSampleFrame(number, identifier);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d%02d%02d", day % 100, day / 100 % 100, day / 10000 % 100);
    for (int i = 0; i < 6; ++i) f[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(digits[i]);
    std::fill(f.begin() + 210, f.end(), 0);
    for (std::size_t i = 0; officer[i]; ++i) f[210 + i] = static_cast<std::uint8_t>(officer[i]);
    return f;
}

LedgerEntry Entry(LedgerKind kind, const char* on) {
    LedgerEntry e;
    e.instrument = u"AL000001";
    e.kind = kind;
    e.date = on ? TestDay(on) : 0;
    e.enteredBy = u"tester";
    return e;
}

LedgerEntry Standard(const char16_t* lot, const char* target, const char* tolerance, const char* expires,
                     std::optional<std::int64_t> uses = std::nullopt) {
    LedgerEntry e = Entry(LedgerKind::Standard, nullptr);
    e.reference = lot;
    e.target = target;
    e.tolerance = tolerance;
    e.unit = u"mg/L";
    e.referenceExpiry = TestDay(expires);
    e.usesAllowed = uses;
    return e;
}

LedgerEntry Check(const char* on, const char16_t* lot, const char* found) {
    LedgerEntry e = Entry(LedgerKind::Check, on);
    e.check = CheckKind::AccuracyCheck;
    e.reference = lot;
    e.found = found;
    return e;
}

LedgerEntry Operator(const char16_t* officer, const char* from, const char* until) {
    LedgerEntry e = Entry(LedgerKind::Operator, from);
    e.instrument.clear();
    e.officer = officer;
    e.certificate = u"OC-" + std::u16string(officer);
    e.until = TestDay(until);
    return e;
}

class QualityArchive : public ::testing::Test {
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
    std::string Refusal(LedgerEntry e) {
        std::int64_t id = 0;
        const ArchiveStatus s = archive->AddLedgerEntry(std::move(e), {}, id);
        EXPECT_EQ(s.error, ArchiveError::Refused) << s.message;
        EXPECT_EQ(id, 0);
        return s.message;
    }
    std::vector<LedgerEntry> Everything() {
        std::vector<LedgerEntry> out;
        EXPECT_TRUE(archive->LedgerEntries({}, out).Ok());
        return out;
    }

    TempFolder folder;
    std::unique_ptr<Archive> archive;
};

// Each kind with every field it has and a scan of its own, read back as
// given, in one chain that Verify finds intact; a field changed in the file
// afterwards breaks it, whichever field it is.
TEST_F(QualityArchive, EveryKindKeepsEveryFieldAndAScanInTheChain) {
    std::vector<LedgerEntry> made;
    LedgerEntry standard = Standard(u"L-7", "0.400", "5%", "2026-12-31", 50);
    standard.standardKind = StandardKind::DryGas;
    standard.certificate = u"CoA 9";
    standard.date = TestDay("2026-01-02");
    standard.until = TestDay("2026-06-30");
    standard.party = u"Gas works";
    made.push_back(standard);
    LedgerEntry check = Check("2026-01-05", u"L-7", "0.405");
    check.result = u"printout 17";
    check.party = u"Sgt Nowak";
    made.push_back(check);
    LedgerEntry certificate = Operator(u"P0001", "2026-01-01", "2027-12-31");
    certificate.party = u"Anna Kos";
    made.push_back(certificate);
    LedgerEntry suspended = Operator(u"P0001", "2026-03-01", "2026-03-01");
    suspended.operatorEvent = OperatorEvent::Suspended;
    suspended.certificate.clear();
    suspended.until.reset();
    made.push_back(suspended);
    LedgerEntry reg = Entry(LedgerKind::Register, "2026-01-01");
    reg.model = u"Model 9";
    reg.serial = u"SN-123";
    reg.firmware = u"2.1";
    reg.location = u"Station Ost, room 4";
    reg.inServiceSince = TestDay("2025-12-01");
    made.push_back(reg);
    LedgerEntry custody = Entry(LedgerKind::Custody, "2026-01-01");
    custody.party = u"Patrol 7";
    made.push_back(custody);
    std::vector<crypto::Sha256Digest> scans;
    for (std::size_t k = 0; k < made.size(); ++k) {
        made[k].notes = u"notes " + FromUtf8(std::to_string(k));
        made[k].scanName = u"scan" + FromUtf8(std::to_string(k)) + u".pdf";
        const std::vector<std::uint8_t> scan = {'%', 'P', 'D', 'F', static_cast<std::uint8_t>('0' + k)};
        scans.push_back(crypto::Sha256(scan));
        Add(made[k], scan);
    }
    const std::vector<LedgerEntry> read = Everything();
    ASSERT_EQ(read.size(), made.size());
    for (std::size_t k = 0; k < made.size(); ++k) {
        SCOPED_TRACE(k);
        LedgerEntry want = made[k];
        want.id = read[k].id;
        want.enteredAt = read[k].enteredAt;
        want.scanSha = scans[k];
        // What the chain covers is what was stored: compare through it.
        EXPECT_EQ(LedgerEntryBytes(read[k]), LedgerEntryBytes(want));
        EXPECT_EQ(read[k].layout, kLedgerLayout);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(archive->LedgerScan(scans[k], bytes).Ok());
        EXPECT_EQ(crypto::Sha256(bytes), scans[k]);
    }
    // The operators' entries belong to no instrument.
    std::vector<LedgerEntry> ofInstrument;
    ASSERT_TRUE(archive->LedgerEntries(u"AL000001", ofInstrument).Ok());
    EXPECT_EQ(ofInstrument.size(), made.size() - 2);
    VerifyResult v = archive->Verify();
    ASSERT_TRUE(v.intact) << (v.problems.empty() ? v.reason : v.problems[0]);
    EXPECT_EQ(v.ledgerChecked, static_cast<std::int64_t>(made.size()));

    // A changed field of any kind's own shows as a broken chain.
    const char* changes[] = {
        "UPDATE ledger_entry SET target = '0.401' WHERE id = 1",
        "UPDATE ledger_entry SET uses_allowed = NULL WHERE id = 1",
        "UPDATE ledger_entry SET found = '0.395' WHERE id = 2",
        "UPDATE ledger_entry SET officer = 'P0002' WHERE id = 3",
        "UPDATE ledger_entry SET operator_event = 2 WHERE id = 4",
        "UPDATE ledger_entry SET in_service_since = 20251102 WHERE id = 5",
        "UPDATE ledger_entry SET layout = 1 WHERE id = 6",
    };
    archive.reset();  // the file whole, its write-ahead log written back
    for (const char* change : changes) {
        SCOPED_TRACE(change);
        const auto copy = folder.path() / "changed.sqlite";
        std::filesystem::copy_file(folder.path() / "a.sqlite", copy, std::filesystem::copy_options::overwrite_existing);
        RunSql(copy, change);
        auto changed = OpenOrFail(copy, OpenMode::ReadOnly);
        v = changed->Verify();
        EXPECT_FALSE(v.intact);
        bool named = false;
        for (const std::string& p : v.problems) named = named || p.find("does not match the ledger's chain") != std::string::npos;
        EXPECT_TRUE(named) << (v.problems.empty() ? v.reason : v.problems[0]);
    }
}

TEST_F(QualityArchive, WhatTheArchiveRefusesOfTheNewKinds) {
    Add(Standard(u"L-1", "0.400", "0.010", "2026-12-31", 3));
    // A check naming no standard of its instrument.
    EXPECT_NE(Refusal(Check("2026-02-01", u"L-2", "0.400")).find("holds no standard of lot L-2"), std::string::npos);
    // A second standard of the same lot, unless it corrects the first.
    EXPECT_NE(Refusal(Standard(u"L-1", "0.080", "0.005", "2026-12-31")).find("holds a standard of lot L-1 already"),
              std::string::npos);
    LedgerEntry correction = Standard(u"L-1", "0.080", "0.005", "2026-12-31");
    correction.supersedes = 1;
    Add(correction);
    // An operator's entry naming an instrument, or superseding another officer's.
    LedgerEntry withInstrument = Operator(u"P0001", "2026-01-01", "2026-12-31");
    withInstrument.instrument = u"AL000001";
    EXPECT_NE(Refusal(withInstrument).find("names an officer, not an instrument"), std::string::npos);
    const std::int64_t first = Add(Operator(u"P0001", "2026-01-01", "2026-12-31"));
    LedgerEntry other = Operator(u"P0002", "2026-01-01", "2026-12-31");
    other.supersedes = first;
    EXPECT_NE(Refusal(other).find("is of another officer or kind"), std::string::npos);
    // An officer need not have tested yet; an instrument must have records.
    LedgerEntry elsewhere = Standard(u"L-9", "0.400", "0.010", "2026-12-31");
    elsewhere.instrument = u"AL000009";
    EXPECT_NE(Refusal(elsewhere).find("holds no records of instrument AL000009"), std::string::npos);
    // A verdict stated against what the standard says (0.080 +- 0.005 now).
    std::vector<LedgerAddition> stated(1);
    stated[0].entry = Check("2026-02-01", u"L-1", "0.090");
    stated[0].statedPassed = true;
    std::vector<LedgerAdditionResult> results;
    ASSERT_TRUE(archive->AddLedgerEntries(stated, LedgerBatch::AllOrNothing, results).Ok());
    EXPECT_NE(results[0].refused.message.find("it failed: 0.090 is not within 0.005 of 0.080, not passed as stated"),
              std::string::npos)
        << results[0].refused.message;
    stated[0].statedPassed = false;
    ASSERT_TRUE(archive->AddLedgerEntries(stated, LedgerBatch::AllOrNothing, results).Ok());
    EXPECT_TRUE(results[0].refused.Ok()) << results[0].refused.message;
    EXPECT_GT(results[0].id, 0);
    EXPECT_EQ(Everything().size(), 4u);
    EXPECT_TRUE(archive->Verify().intact);
}

// Several entries go in one transaction, in order: a check may name a
// standard made earlier in the same batch; one refused keeps none of them,
// unless the others are to be kept; a dry run keeps none and still says
// what each would be.
TEST_F(QualityArchive, SeveralEntriesInOneTransaction) {
    auto batch = [](std::initializer_list<LedgerEntry> entries) {
        std::vector<LedgerAddition> out;
        for (const LedgerEntry& e : entries) out.push_back({e, {}, std::nullopt});
        return out;
    };
    const std::vector<LedgerAddition> good =
        batch({Standard(u"L-1", "0.400", "0.010", "2026-12-31"), Check("2026-01-05", u"L-1", "0.405")});
    std::vector<LedgerAddition> mixed = good;
    mixed.push_back({Check("2026-01-06", u"L-9", "0.400"), {}, std::nullopt});
    mixed.push_back({Check("2026-01-07", u"L-1", "0.380"), {}, std::nullopt});
    std::vector<LedgerAdditionResult> results;

    ASSERT_TRUE(archive->AddLedgerEntries(mixed, LedgerBatch::DryRun, results).Ok());
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[1].id, 2);  // what it would have been
    EXPECT_FALSE(results[2].refused.Ok());
    EXPECT_TRUE(results[3].refused.Ok());
    EXPECT_TRUE(Everything().empty());

    ASSERT_TRUE(archive->AddLedgerEntries(mixed, LedgerBatch::AllOrNothing, results).Ok());
    EXPECT_FALSE(results[2].refused.Ok());
    for (const LedgerAdditionResult& r : results) EXPECT_EQ(r.id, 0);
    EXPECT_TRUE(Everything().empty());

    ASSERT_TRUE(archive->AddLedgerEntries(mixed, LedgerBatch::KeepGood, results).Ok());
    EXPECT_EQ(results[0].id, 1);
    EXPECT_EQ(results[1].id, 2);
    EXPECT_EQ(results[2].id, 0);
    EXPECT_EQ(results[3].id, 3);  // the ids go on, one after another
    const std::vector<LedgerEntry> kept = Everything();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(VerdictOf(CurrentEntries(kept), kept[2]), CheckVerdict::Failed);
    const VerifyResult v = archive->Verify();
    EXPECT_TRUE(v.intact) << (v.problems.empty() ? v.reason : v.problems[0]);

    // A read-only file adds nothing.
    archive.reset();
    auto reader = OpenOrFail(folder.path() / "a.sqlite", OpenMode::ReadOnly);
    EXPECT_EQ(reader->AddLedgerEntries(good, LedgerBatch::KeepGood, results).error, ArchiveError::ReadOnly);
}

// A file of version 5: its ledger as that version made it (the first
// layout), read back alike, verified, and chained on after the upgrade; an
// entry removed from its end before the upgrade still shows after it.
TEST(QualityUpgrade, AVersionFiveLedgerKeepsItsChainAndGoesOn) {
    TempFolder tmp;
    const auto now = tmp.path() / "now.sqlite";
    std::vector<LedgerEntry> entries;
    {
        auto current = OpenOrFail(now);
        AddAll(*current, MakeSampleFrames(10, "AL000001", 1));
        LedgerEntry calibration = Entry(LedgerKind::Calibration, "2025-01-01");
        calibration.certificate = u"C-1";
        calibration.until = TestDay("2025-12-31");
        std::int64_t id = 0;
        const std::vector<std::uint8_t> scan = {'%', 'P', 'D', 'F'};
        ASSERT_TRUE(current->AddLedgerEntry(calibration, scan, id).Ok());
        LedgerEntry check = Entry(LedgerKind::Check, "2025-02-01");
        check.result = u"0.398 against 0.400";
        check.reference = u"Cylinder 4";
        check.referenceExpiry = TestDay("2025-06-30");
        ASSERT_TRUE(current->AddLedgerEntry(check, {}, id).Ok());
        LedgerEntry custody = Entry(LedgerKind::Custody, "2025-01-01");
        custody.party = u"Patrol 7";
        ASSERT_TRUE(current->AddLedgerEntry(custody, {}, id).Ok());
        ASSERT_TRUE(current->LedgerEntries({}, entries).Ok());
    }
    // The file as version 5 left it: the table of that version, the same
    // rows, and each chain value of the first layout.
    const auto old = tmp.path() / "v5.sqlite";
    test::MakeOlderFile(now, old, 6);
    std::string rows;
    crypto::Sha256Digest previous{};
    for (LedgerEntry e : entries) {
        e.layout = kFirstLayout;
        previous = LedgerChainValue(previous, e);
        rows += "UPDATE v5 SET chain = x'" + crypto::ToHex(previous) + "' WHERE id = " + std::to_string(e.id) + ";";
    }
    RunSql(old, R"sql(
CREATE TABLE v5 (id INTEGER PRIMARY KEY AUTOINCREMENT, instrument_id INTEGER NOT NULL REFERENCES instrument(id),
    kind INTEGER NOT NULL, supersedes INTEGER REFERENCES ledger_entry(id), on_day INTEGER NOT NULL, until_day INTEGER,
    check_kind INTEGER NOT NULL DEFAULT 0, certificate TEXT NOT NULL DEFAULT '', party TEXT NOT NULL DEFAULT '',
    result TEXT NOT NULL DEFAULT '', reference TEXT NOT NULL DEFAULT '', reference_expiry INTEGER,
    notes TEXT NOT NULL DEFAULT '', scan_sha BLOB, scan_name TEXT NOT NULL DEFAULT '', entered_at TEXT NOT NULL,
    entered_by TEXT NOT NULL, chain BLOB NOT NULL);
INSERT INTO v5 SELECT id, instrument_id, kind, supersedes, on_day, until_day, check_kind, certificate, party, result,
    reference, reference_expiry, notes, scan_sha, scan_name, entered_at, entered_by, chain FROM ledger_entry;
)sql" + rows + R"sql(
DROP TABLE ledger_entry;
ALTER TABLE v5 RENAME TO ledger_entry;
CREATE INDEX ledger_by_instrument ON ledger_entry(instrument_id, id);
CREATE UNIQUE INDEX ledger_superseded_once ON ledger_entry(supersedes) WHERE supersedes IS NOT NULL;
PRAGMA user_version = 5;
)sql");
    const auto cut = tmp.path() / "v5-cut.sqlite";
    std::filesystem::copy_file(old, cut);
    RunSql(cut, "DELETE FROM ledger_entry WHERE id = 3;");
    {
        // Read as it is, before any upgrade.
        auto reader = OpenOrFail(old, OpenMode::ReadOnly);
        EXPECT_EQ(reader->SchemaVersion(), 5);
        std::vector<LedgerEntry> read;
        ASSERT_TRUE(reader->LedgerEntries({}, read).Ok());
        ASSERT_EQ(read.size(), 3u);
        EXPECT_EQ(read[0].layout, kFirstLayout);
        EXPECT_EQ(read[1].result, u"0.398 against 0.400");
        const VerifyResult v = reader->Verify();
        EXPECT_TRUE(v.intact) << (v.problems.empty() ? v.reason : v.problems[0]);
    }
    auto archive = OpenOrFail(old);
    ASSERT_EQ(archive->SchemaVersion(), Archive::CurrentSchemaVersion());
    std::vector<LedgerEntry> read;
    ASSERT_TRUE(archive->LedgerEntries({}, read).Ok());
    ASSERT_EQ(read.size(), 3u);
    for (std::size_t k = 0; k < read.size(); ++k) {
        EXPECT_EQ(read[k].layout, kFirstLayout);
        LedgerEntry want = entries[k];
        want.layout = kFirstLayout;
        EXPECT_EQ(LedgerEntryBytes(read[k]), LedgerEntryBytes(want));
    }
    // New kinds chain on after the old entries.
    std::int64_t id = 0;
    ASSERT_TRUE(archive->AddLedgerEntry(Standard(u"L-1", "0.400", "0.010", "2026-12-31"), {}, id).Ok());
    ASSERT_TRUE(archive->AddLedgerEntry(Operator(u"P0001", "2025-01-01", "2025-12-31"), {}, id).Ok());
    EXPECT_EQ(id, 5);
    VerifyResult v = archive->Verify();
    EXPECT_TRUE(v.intact) << (v.problems.empty() ? v.reason : v.problems[0]);
    EXPECT_EQ(v.ledgerChecked, 5);
    // A field of the later layout set on an entry of the first is named.
    archive.reset();
    RunSql(old, "UPDATE ledger_entry SET model = 'X' WHERE id = 3;");
    v = OpenOrFail(old, OpenMode::ReadOnly)->Verify();
    EXPECT_FALSE(v.intact);
    EXPECT_NE(std::find(v.problems.begin(), v.problems.end(), "ledger entry 3 holds fields its chain value does not cover"),
              v.problems.end());

    // The entry cut from the end before the upgrade is missing after it too.
    auto upgraded = OpenOrFail(cut);
    ASSERT_EQ(upgraded->SchemaVersion(), Archive::CurrentSchemaVersion());
    v = upgraded->Verify();
    EXPECT_FALSE(v.intact);
    EXPECT_NE(std::find(v.problems.begin(), v.problems.end(), "ledger entry 3 is missing"), v.problems.end());
}

// Each record's QA status in the listings, pages and counts against the
// rules, and the "QA problems" filter picking exactly the records with the
// reasons asked for, in every order.
class QualityListing : public ::testing::Test {
protected:
    void SetUp() override {
        archive = OpenOrFail(folder.path() / "q.sqlite");
        ASSERT_TRUE(archive);
        // A test a day of 2025 on AL000001 and every third day on AL000002,
        // by three officers in turn; some dates that do not read.
        std::vector<FrameBytes> frames;
        const char* officers[] = {"P0001", "P0002", "P0003"};
        std::uint32_t n = 0;
        for (std::int32_t day = TestDay("2025-01-01"); day <= TestDay("2025-12-31"); day = AddDays(day, 1)) {
            auto next = [&](const char* instrument, std::int32_t on) {
                ++n;
                frames.push_back(TestFrame(n, instrument, on, officers[n % 3]));
            };
            next("AL000001", day);
            if (n % 3 == 0) next("AL000002", day);
            if (n % 50 == 0) next("AL000001", 20250231);
        }
        AddAll(*archive, frames);
        count = frames.size();
        auto add = [&](LedgerEntry e) {
            std::int64_t id = 0;
            const ArchiveStatus s = archive->AddLedgerEntry(std::move(e), {}, id);
            ASSERT_TRUE(s.Ok()) << s.message;
        };
        LedgerEntry calibration = Entry(LedgerKind::Calibration, "2025-01-01");
        calibration.certificate = u"C-1";
        calibration.until = TestDay("2025-10-31");
        add(calibration);
        add(Standard(u"L-1", "0.400", "0.010", "2025-06-15", 3));
        LedgerEntry second = Standard(u"L-2", "0.080", "5%", "2025-12-31");
        second.date = TestDay("2025-06-25");  // put on the instrument that day
        add(second);
        add(Check("2025-01-10", u"L-1", "0.401"));
        add(Check("2025-03-05", u"L-1", "0.420"));  // fails
        add(Check("2025-03-08", u"L-1", "0.398"));
        add(Check("2025-04-01", u"L-1", "0.400"));  // the fourth use of three; L-1 expires 15 June
        add(Check("2025-06-20", u"L-2", "0.080"));  // before L-2 was put on
        add(Check("2025-07-01", u"L-2", "0.081"));
        LedgerEntry out = Entry(LedgerKind::Check, "2025-09-01");
        out.check = CheckKind::OutOfService;
        add(out);
        LedgerEntry back = Entry(LedgerKind::Check, "2025-09-15");
        back.check = CheckKind::BackInService;
        add(back);
        add(Operator(u"P0001", "2025-01-01", "2025-12-31"));
        add(Operator(u"P0002", "2025-01-01", "2025-06-30"));
        LedgerEntry suspended = Operator(u"P0001", "2025-05-01", "2025-05-01");
        suspended.operatorEvent = OperatorEvent::Suspended;
        suspended.certificate.clear();
        suspended.until.reset();
        add(suspended);
        LedgerEntry reinstated = suspended;
        reinstated.operatorEvent = OperatorEvent::Reinstated;
        reinstated.date = TestDay("2025-05-20");
        add(reinstated);
        std::vector<LedgerEntry> entries;
        ASSERT_TRUE(archive->LedgerEntries({}, entries).Ok());
        current = CurrentEntries(entries);
    }

    // What the rules say of a record.
    QaReasons ByRule(const ArchivedRecord& r, DateOrder order, const QualitySettings& settings) const {
        return TestReasons(current, r.instrument, r.officer, DateKey(r.date, order), settings);
    }

    TempFolder folder;
    std::unique_ptr<Archive> archive;
    std::vector<LedgerEntry> current;
    std::size_t count = 0;
};

TEST_F(QualityListing, EachRecordsStatusAndTheFilterInEveryOrder) {
    const QaReasons filters[] = {kEveryQaReason, QaBit(QaReason::FailedCheck),
                                 QaBit(QaReason::OperatorUnknown) | QaBit(QaReason::OutOfService),
                                 QaBit(QaReason::DateUnread), QaBit(QaReason::NoRecentCheck)};
    for (const int interval : {0, 30}) {
        const QualitySettings settings{interval};
        for (const DateOrder order : {DateOrder::DayMonth, DateOrder::MonthDay}) {
            // Every record's status, and which reasons occur at all.
            std::map<std::int64_t, QaReasons> statuses;
            QaReasons seen = 0;
            ListQuery all;
            all.filter.dateOrder = order;
            all.filter.quality = settings;
            ASSERT_TRUE(archive->ForEach(all, [&](const ArchivedRecord& r) {
                EXPECT_EQ(r.qa, ByRule(r, order, settings)) << r.id;
                statuses[r.id] = r.qa;
                seen |= r.qa;
                return true;
            }).Ok());
            ASSERT_EQ(statuses.size(), count);
            if (interval == 30 && order == DateOrder::DayMonth) {
                EXPECT_EQ(seen, kEveryQaReason);
            }
            for (const QaReasons wanted : filters) {
                std::vector<std::int64_t> expected;
                for (const auto& [id, qa] : statuses)
                    if (qa & wanted) expected.push_back(id);
                for (const SortKey sort : {SortKey::Standard, SortKey::ArchiveOrder, SortKey::Date, SortKey::Officer}) {
                    for (const bool descending : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << "interval " << interval << ", order "
                                                          << static_cast<int>(order) << ", reasons " << wanted
                                                          << ", sort " << static_cast<int>(sort) << descending);
                        ListQuery q = all;
                        q.filter.qaProblems = wanted;
                        q.sort = sort;
                        q.descending = descending;
                        std::vector<ArchivedRecord> listed;
                        ASSERT_TRUE(archive->List(q, listed).Ok());
                        std::vector<std::int64_t> ids;
                        for (const ArchivedRecord& r : listed) {
                            ids.push_back(r.id);
                            EXPECT_NE(r.qa & wanted, 0u);
                        }
                        std::vector<std::int64_t> sorted = ids;
                        std::sort(sorted.begin(), sorted.end());
                        EXPECT_EQ(sorted, expected);
                        // Pages, the deep ones too, read the same records in the same order.
                        std::vector<std::int64_t> paged;
                        for (q.offset = 0, q.limit = 37; q.offset < ids.size() + 37; q.offset += q.limit) {
                            std::vector<ArchivedRecord> page;
                            ASSERT_TRUE(archive->List(q, page).Ok());
                            for (const ArchivedRecord& r : page) paged.push_back(r.id);
                        }
                        EXPECT_EQ(paged, ids);
                        std::int64_t counted = 0;
                        ASSERT_TRUE(archive->Count(q.filter, counted).Ok());
                        EXPECT_EQ(counted, static_cast<std::int64_t>(expected.size()));
                    }
                }
            }
        }
    }
}

// The filter beside the other terms that narrow a listing: instruments named
// (with entries, without, not in the archive at all) and a span of days, the
// reasons of an instrument alone (read as ranges of days) and with an
// officer's, against the statuses worked out record by record.
TEST_F(QualityListing, TheFilterWithInstrumentsAndDaysNamed) {
    const QualitySettings settings{30};
    std::map<std::int64_t, ArchivedRecord> records;
    ListQuery all;
    all.filter.quality = settings;
    ASSERT_TRUE(archive->ForEach(all, [&](const ArchivedRecord& r) {
        records[r.id] = r;
        return true;
    }).Ok());
    struct Narrowing {
        std::vector<std::u16string> instruments;
        std::optional<std::int32_t> from, to;
    };
    const Narrowing narrowings[] = {
        {{u"AL000001"}, {}, {}},
        {{u"AL000002"}, {}, {}},
        {{u"AL000001", u"AL000009"}, TestDay("2025-03-01"), TestDay("2025-06-30")},
        {{u"AL000009"}, {}, {}},
        {{}, TestDay("2025-06-15"), TestDay("2025-09-14")},
    };
    const QaReasons filters[] = {QaBit(QaReason::StandardUsedUp) | QaBit(QaReason::NoCalibration),
                                 QaBit(QaReason::CalibrationExpired) | QaBit(QaReason::DateUnread),
                                 QaBit(QaReason::OperatorNotCertified) | QaBit(QaReason::StandardNotOnInstrument),
                                 kEveryQaReason};
    for (const Narrowing& n : narrowings) {
        for (const QaReasons wanted : filters) {
            std::vector<std::int64_t> expected;
            for (const auto& [id, r] : records) {
                const bool named = n.instruments.empty() || std::find(n.instruments.begin(), n.instruments.end(),
                                                                      r.instrument) != n.instruments.end();
                const bool inDays = (!n.from && !n.to) || (r.dateKey && (!n.from || *r.dateKey >= *n.from) &&
                                                           (!n.to || *r.dateKey <= *n.to));
                if (named && inDays && (r.qa & wanted)) expected.push_back(id);
            }
            for (const SortKey sort : {SortKey::Date, SortKey::ArchiveOrder}) {
                SCOPED_TRACE(::testing::Message() << "instruments " << n.instruments.size() << ", reasons " << wanted
                                                  << ", sort " << static_cast<int>(sort));
                ListQuery q = all;
                q.filter.instruments = n.instruments;
                q.filter.fromDate = n.from;
                q.filter.toDate = n.to;
                q.filter.qaProblems = wanted;
                q.sort = sort;
                std::vector<ArchivedRecord> listed;
                ASSERT_TRUE(archive->List(q, listed).Ok());
                std::vector<std::int64_t> ids;
                for (const ArchivedRecord& r : listed) ids.push_back(r.id);
                std::sort(ids.begin(), ids.end());
                EXPECT_EQ(ids, expected);
                q.limit = 10;
                std::vector<ArchivedRecord> page;
                ASSERT_TRUE(archive->List(q, page).Ok());
                EXPECT_EQ(page.size(), std::min<std::size_t>(10, expected.size()));
                std::int64_t counted = -1;
                ASSERT_TRUE(archive->Count(q.filter, counted).Ok());
                EXPECT_EQ(counted, static_cast<std::int64_t>(expected.size()));
            }
        }
    }
}

TEST_F(QualityListing, TheStatisticsCountEachReasonAsTheListingShowsIt) {
    const QualitySettings settings{30};
    RecordFilter filter;
    filter.quality = settings;
    std::map<std::u16string, statistics::QaCounts> byInstrument, byOfficer;
    statistics::QaCounts all;
    ListQuery q;
    q.filter = filter;
    ASSERT_TRUE(archive->ForEach(q, [&](const ArchivedRecord& r) {
        byInstrument[r.instrument].AddTest(r.qa);
        byOfficer[r.officer].AddTest(r.qa);
        all.AddTest(r.qa);
        return true;
    }).Ok());
    ArchiveStatus opened;
    auto source = OpenLocalTallySource(folder.path() / "q.sqlite", opened);
    ASSERT_TRUE(source) << opened.message;
    for (const bool problemsOnly : {false, true}) {
        SCOPED_TRACE(problemsOnly);
        RecordFilter f = filter;
        if (problemsOnly) f.qaProblems = kEveryQaReason;
        const TestModeTexts modes{u"A", u"P", u"R"};
        for (const auto& [grouping, want] : {std::pair{statistics::Grouping::Instrument, &byInstrument},
                                             std::pair{statistics::Grouping::Officer, &byOfficer}}) {
            std::vector<statistics::GroupCounts> rows;
            ASSERT_TRUE(statistics::CountByGroup(SelectedRecords(*source, {f, {}}), grouping, {}, modes, rows).Ok());
            std::map<std::u16string, statistics::QaCounts> got;
            for (const statistics::GroupCounts& row : rows) got[row.group] = row.qa;
            std::map<std::u16string, statistics::QaCounts> expected = *want;
            if (problemsOnly) std::erase_if(expected, [](const auto& g) { return g.second.problems == 0; });
            for (auto& [group, counts] : expected)
                if (problemsOnly) counts.counted = true;
            EXPECT_EQ(got, expected);
        }
        // The window's page, counted in one pass, says the same.
        statistics::StatisticsPage page;
        ASSERT_TRUE(statistics::CountPage(SelectedRecords(*source, {f, {}}), {}, modes, page, {}).Ok());
        EXPECT_EQ(page.all.qa, all);
        EXPECT_EQ(page.all.tests, problemsOnly ? all.problems : static_cast<std::int64_t>(count));
    }
}

// The statuses rest on a ledger read once and kept while the file is
// unchanged: an entry this handle adds and one another handle adds (as the
// window's writer thread does) each show at the next listing.
TEST_F(QualityListing, AKeptLedgerFollowsEveryChangeToTheFile) {
    // The first record: AL000001's test of 1 January 2025 by officer P0002.
    auto statusOf = [](Archive& a) {
        ListQuery q;
        q.filter.instruments = {u"AL000001"};
        q.filter.fromDate = TestDay("2025-01-01");
        q.filter.toDate = TestDay("2025-01-01");
        std::vector<ArchivedRecord> rows;
        EXPECT_TRUE(a.List(q, rows).Ok());
        EXPECT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows.empty() || rows.front().officer == u"P0002");
        return rows.size() == 1 ? rows.front().qa : ~QaReasons{0};
    };
    ASSERT_EQ(statusOf(*archive), QaReasons{0});
    auto other = OpenOrFail(folder.path() / "q.sqlite");
    ASSERT_TRUE(other);
    EXPECT_EQ(statusOf(*other), QaReasons{0});
    auto add = [](Archive& a, LedgerEntry e) {
        std::int64_t added = 0;
        const ArchiveStatus s = a.AddLedgerEntry(std::move(e), {}, added);
        EXPECT_TRUE(s.Ok()) << s.message;
        return added;
    };

    // Added by this handle.
    LedgerEntry out = Entry(LedgerKind::Check, "2025-01-01");
    out.check = CheckKind::OutOfService;
    const std::int64_t outId = add(*archive, out);
    EXPECT_EQ(statusOf(*archive), QaBit(QaReason::OutOfService));
    // Seen by the other, which read the ledger before.
    EXPECT_EQ(statusOf(*other), QaBit(QaReason::OutOfService));
    // Corrected by the other: a service entry superseded by one a day later.
    out.date = TestDay("2025-01-02");
    out.supersedes = outId;
    add(*other, out);
    EXPECT_EQ(statusOf(*other), QaReasons{0});
    EXPECT_EQ(statusOf(*archive), QaReasons{0});
    // Suspended the same day by the other: this handle sees it.
    LedgerEntry suspended = Operator(u"P0002", "2025-01-01", "2025-01-01");
    suspended.operatorEvent = OperatorEvent::Suspended;
    suspended.certificate.clear();
    suspended.until.reset();
    add(*other, suspended);
    EXPECT_EQ(statusOf(*archive), QaBit(QaReason::OperatorSuspended));
}

TEST_F(QualityListing, TheOverviewSaysWhenEachInstrumentFallsOut) {
    std::vector<InstrumentOverviewRow> rows;
    ASSERT_TRUE(archive->Overview(DateOrder::DayMonth, TestDay("2025-08-10"), 14, rows, QualitySettings{30}).Ok());
    ASSERT_EQ(rows.size(), 2u);
    // Checked with L-2 on 1 July: out of the interval on 31 July already,
    // and out of service from 1 September.
    EXPECT_EQ(rows[0].qa.today, QaBit(QaReason::NoRecentCheck));
    EXPECT_EQ(rows[0].qa.since, TestDay("2025-07-31"));
    EXPECT_EQ(rows[0].qa.changesOn, TestDay("2025-09-01"));
    EXPECT_EQ(rows[0].qa.then, QaBit(QaReason::NoRecentCheck) | QaBit(QaReason::OutOfService));
    EXPECT_EQ(rows[1].qa.today, QaBit(QaReason::NoCalibration) | QaBit(QaReason::NoRecentCheck));
    EXPECT_FALSE(rows[1].qa.changesOn);
    std::vector<OperatorRunningOut> due;
    ASSERT_TRUE(archive->OperatorsRunningOut(TestDay("2025-06-20"), 14, due).Ok());
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].officer, u"P0002");
    EXPECT_EQ(due[0].daysLeft, 10);
}

}  // namespace
}  // namespace quillet::archive::test
