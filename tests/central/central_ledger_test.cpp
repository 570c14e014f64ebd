// The instrument ledgers on the central archive: pushed once with their
// scans, read back as every desk's ledger with the same rules a desk's own
// overview uses, and a desk's login that forges or changes an entry
// refused by the server with nothing stored.
#include "archive/chain.h"
#include "central/central.h"
#include "tests/central/central_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace quillet::crypto;
using namespace quillet::ledger;

namespace quillet::central {
namespace {

using archive::Archive;
using test::ConnectOrFail;
using test::Raw;

class CentralLedgerTest : public test::CentralFixture {
protected:
    std::int64_t Add(Archive& a, LedgerEntry e, const std::string& scan = {}) {
        e.enteredBy = u"ola";
        std::int64_t id = 0;
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(scan.data()), scan.size());
        if (!scan.empty()) e.scanName = u"certificate.pdf";
        const archive::ArchiveStatus s = a.AddLedgerEntry(std::move(e), bytes, id);
        EXPECT_TRUE(s.Ok()) << s.message;
        return id;
    }
    static LedgerEntry Calibration(std::u16string instrument, std::u16string certificate, std::int32_t from,
                                   std::int32_t until, std::optional<std::int64_t> supersedes = {}) {
        LedgerEntry e;
        e.kind = LedgerKind::Calibration;
        e.instrument = std::move(instrument);
        e.certificate = std::move(certificate);
        e.party = u"Laboratorium Wzorcujące";
        e.date = from;
        e.until = until;
        e.supersedes = supersedes;
        return e;
    }
    static LedgerEntry Custody(std::u16string instrument, std::u16string holder, std::int32_t from) {
        LedgerEntry e;
        e.kind = LedgerKind::Custody;
        e.instrument = std::move(instrument);
        e.party = std::move(holder);
        e.date = from;
        return e;
    }
};

// Frames 1 to 10 of AL000001 without 4 and 5 (test days 2025-01-02 to
// 2025-01-11), 1 to 5 of AL000002, 1 to 3 of AL000003.
std::vector<FrameBytes> DeskAFrames() {
    std::vector<FrameBytes> frames;
    for (const FrameBytes& f : MakeSampleFrames(10, "AL000001")) frames.push_back(f);
    frames.erase(frames.begin() + 3, frames.begin() + 5);
    for (const auto* id : {"AL000002", "AL000003"})
        for (const FrameBytes& f : MakeSampleFrames(id[7] == '2' ? 5 : 3, id)) frames.push_back(f);
    return frames;
}

TEST_F(CentralLedgerTest, LedgersArePushedOnceAndTheOverviewReadsEveryDesksLedger) {
    auto a = LocalWith(folder.path() / "a.sqlite", DeskAFrames());
    auto b = LocalWith(folder.path() / "b.sqlite", MakeSampleFrames(5, "AL000002"));
    ASSERT_TRUE(a && b);
    const std::string scan = "%PDF-1.4 certificate C-0";
    const std::int64_t c0 = Add(*a, Calibration(u"AL000001", u"C-0", 20250105, 20250630), scan);
    const std::int64_t c1 = Add(*a, Calibration(u"AL000001", u"C-1", 20200101, 20991231));
    Add(*a, Custody(u"AL000001", u"Patrol 7", 20200101));
    // The correction starts later: had the superseded C-1 still counted, it
    // would cover the tests of 2025.
    Add(*a, Calibration(u"AL000001", u"C-1 corrected", 20260101, 20991230, c1));
    Add(*a, Calibration(u"AL000002", u"C-9", 20250101, 20250630), scan);  // the same scan: kept once
    Add(*b, Calibration(u"AL000002", u"C-B", 20200101, 20991229), "%PDF-1.4 certificate C-B");
    EXPECT_EQ(c0, 1);

    // Desk b first, so that the server's ids of desk a's entries are not
    // their ids in desk a's file. Desk b first pushed AL000002's records, so
    // desk a enters for it only with the quality-assurance role: its station
    // is bound to such a login.
    PushResult pushed = PushOk(*b, "desk_b");
    EXPECT_EQ(pushed.ledgerAdded, 1);
    EXPECT_EQ(pushed.scansSent, 1);
    CentralArchive::StationBinding bound;
    ASSERT_TRUE(ConnectOrFail("quillet_owner")->AddStation(u"desk-a", "desk_q", bound).Ok());
    pushed = PushOk(*a, "desk_q");
    EXPECT_EQ(pushed.sent, 16);
    EXPECT_EQ(pushed.ledgerSent, 5);
    EXPECT_EQ(pushed.ledgerAdded, 5);
    EXPECT_EQ(pushed.scansSent, 1);
    // A second push sends nothing new; one more entry goes alone.
    pushed = PushOk(*a, "desk_q");
    EXPECT_EQ(pushed.sent, 0);
    EXPECT_EQ(pushed.ledgerSent, 0);
    EXPECT_EQ(pushed.scansSent, 0);
    Raw owner("quillet_owner");
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.ledger_entry"), 6);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.ledger_scan"), 2);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.ledger_scan WHERE bytes = convert_to($1, 'UTF8')", {scan}),
              1);

    // Read back as the desks filed them, the correction naming the central
    // id of the entry it supersedes.
    auto analyst = ConnectOrFail("analyst_1");
    std::vector<CentralArchive::LedgerRow> rows;
    ASSERT_TRUE(analyst->LedgerEntries(u"AL000001", rows).Ok());
    ASSERT_EQ(rows.size(), 4u);
    std::vector<LedgerEntry> local;
    ASSERT_TRUE(a->LedgerEntries(u"AL000001", local).Ok());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].station, u"desk-a");
        EXPECT_EQ(rows[i].localId, local[i].id);
        LedgerEntry back = rows[i].entry;
        back.id = local[i].id;
        if (back.supersedes) {
            EXPECT_EQ(*back.supersedes, rows[1].entry.id);
            back.supersedes = c1;
        }
        EXPECT_EQ(archive::LedgerChainValue({}, back), archive::LedgerChainValue({}, local[i])) << "every field back";
    }

    // The overview across the force: desk-b's certificate for AL000002, the
    // correction in force for AL000001, nothing known of AL000003.
    std::vector<CentralArchive::InstrumentRow> overview;
    ASSERT_TRUE(analyst->InstrumentOverview(calendar::DateOrder::DayMonth, 20261216, 14, overview).Ok());
    ASSERT_EQ(overview.size(), 3u);
    std::vector<InstrumentOverviewRow> own;
    ASSERT_TRUE(a->Overview(calendar::DateOrder::DayMonth, 20261216, 14, own).Ok());
    ASSERT_EQ(own.size(), 3u);
    struct Expected {
        std::u16string instrument;
        std::int64_t records, lowest, highest, missing;
        std::int32_t first, last;
        CalibrationState state;
        std::u16string certificate;
        std::int32_t until;
        std::u16string custody, station;
    };
    const Expected expected[] = {
        {u"AL000001", 8, 1, 10, 2, 20250102, 20250111, CalibrationState::Valid, u"C-1 corrected", 20991230,
         u"Patrol 7", u"desk-a"},
        {u"AL000002", 5, 1, 5, 0, 20250102, 20250106, CalibrationState::Valid, u"C-B", 20991229, u"",
         u"desk-b"},
        {u"AL000003", 3, 1, 3, 0, 20250102, 20250104, CalibrationState::Unknown, u"", 0, u"", u""},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        const InstrumentOverviewRow& o = overview[i].overview;
        SCOPED_TRACE(archive::Utf8Text(e.instrument));
        EXPECT_EQ(o.instrument, e.instrument);
        EXPECT_EQ(o.records, e.records);
        EXPECT_EQ(o.lowest, e.lowest);
        EXPECT_EQ(o.highest, e.highest);
        EXPECT_EQ(o.missingCount, e.missing);
        EXPECT_EQ(o.firstDay, e.first);
        EXPECT_EQ(o.lastDay, e.last);
        EXPECT_EQ(o.calibration.state, e.state);
        EXPECT_EQ(o.calibration.certificate, e.certificate);
        EXPECT_EQ(o.calibration.day, e.until);
        EXPECT_EQ(o.custody, e.custody);
        EXPECT_EQ(overview[i].station, e.station);
        // The counts and days are the desk's own (it holds every record).
        EXPECT_EQ(o.records, own[i].records);
        EXPECT_EQ(o.missingCount, own[i].missingCount);
        EXPECT_EQ(o.firstDay, own[i].firstDay);
        EXPECT_EQ(o.lastDay, own[i].lastDay);
    }
    // Desk a alone knows only its own certificate for AL000002, expired.
    EXPECT_EQ(own[1].calibration.state, CalibrationState::Expired);
    EXPECT_EQ(own[1].calibration.certificate, u"C-9");

    // The central listing's Calibration column is the desk's own listing's.
    std::map<Sha256Digest, std::u16string> certificates;
    archive::ListQuery all;
    ASSERT_TRUE(a->ForEach(all, [&](const archive::ArchivedRecord& r) {
                     if (r.instrument == u"AL000001") certificates[r.frameSha] = r.calibration;
                     return true;
                 }).Ok());
    all.filter.instruments = {u"AL000001"};
    std::map<std::u16string, int> covered;
    ASSERT_TRUE(analyst->ForEach({all, {}}, [&](const archive::ArchivedRecord& r) {
                           EXPECT_EQ(r.calibration, certificates[r.frameSha]) << r.recordNumber;
                           ++covered[r.calibration];
                           return true;
                       }).Ok());
    // Numbers 6 to 10 (tests from 2025-01-05 on); 1 to 3 are not covered.
    const std::map<std::u16string, int> expectedCover = {{u"C-0", 5}, {u"", 3}};
    EXPECT_EQ(covered, expectedCover);
}

TEST_F(CentralLedgerTest, AForgedOrChangedEntryIsRefusedAndNothingIsStored) {
    auto a = LocalWith(folder.path() / "a.sqlite", MakeSampleFrames(3, "AL000001"));
    ASSERT_TRUE(a);
    Add(*a, Calibration(u"AL000001", u"C-1", 20250101, 20250630));
    Add(*a, Custody(u"AL000001", u"Patrol 7", 20250101));
    ASSERT_EQ(PushOk(*a, "desk_a").ledgerAdded, 2);
    std::vector<LedgerEntry> held;
    ASSERT_TRUE(a->LedgerEntries({}, held).Ok());
    const Sha256Digest second =
        archive::LedgerChainValue(archive::LedgerChainValue({}, held[0]), held[1]);

    Raw owner("quillet_owner");
    const std::string deskA = std::to_string(owner.Number("SELECT id FROM quillet.station WHERE name = 'desk-a'"));
    const std::string deskB = std::to_string(owner.Number("SELECT id FROM quillet.station WHERE name = 'desk-b'"));
    const std::string instrument =
        std::to_string(owner.Number("SELECT id FROM quillet.instrument WHERE identifier = 'AL000001'"));
    archive::ArchiveId fileId{};
    ASSERT_TRUE(a->Id(fileId).Ok());
    const std::string archiveId = pq::ByteaText(fileId.data(), fileId.size());
    const std::string otherId = "\\x" + std::string(32, '7');  // another file's id

    // The next entry as the desk would make it, and what each forgery changes.
    LedgerEntry next = Calibration(u"AL000001", u"C-2", 20250701, 20251231);
    next.id = 3;
    next.enteredAt = "2025-07-01T08:00:00.000Z";
    next.enteredBy = u"ola";
    struct Row {
        std::string station, archive;
        LedgerEntry entry;
        Sha256Digest previous;
        std::string certificateSent;  // empty: the entry's own
        bool flipChain = false;
    };
    const auto row = [&](auto change) {
        Row r{deskA, archiveId, next, second};
        change(r);
        return r;
    };
    struct Case {
        const char* name;
        Row row;
        const char* refusal;  // in the server's message
    };
    const Case cases[] = {
        {"another station's entry", row([&](Row& r) {
             r.station = deskB;
             r.archive = otherId;
             r.entry.id = 1;
             r.previous = {};
         }),
         "was never pushed"},
        {"a changed chain value", row([](Row& r) { r.flipChain = true; }), "chain value"},
        {"a field changed after its chain", row([](Row& r) { r.certificateSent = "C-2b"; }), "chain value"},
        {"an entry left out", row([&](Row& r) { r.entry.id = 4; }), "does not follow"},
        {"a chain on another predecessor", row([](Row& r) { r.previous = {}; }), "chain value"},
        {"a superseded entry that is not there", row([](Row& r) { r.entry.supersedes = 9; }), "supersedes"},
        {"a time ahead of the server", row([](Row& r) { r.entry.enteredAt = "2999-01-01T00:00:00Z"; }),
         "ahead of the server"},
    };
    Raw desk("desk_a");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Row& r = k.row;
        Sha256Digest chain = archive::LedgerChainValue(r.previous, r.entry);
        if (r.flipChain) chain[5] ^= 1;
        const LedgerEntry& e = r.entry;
        const pq::Result result = desk.Run(
            "INSERT INTO quillet.ledger_entry (station_id, archive_id, local_id, instrument_id, kind, supersedes, "
            "on_day, until_day, check_kind, certificate, party, result, reference, reference_expiry, notes, "
            "scan_sha, scan_name, entered_at, entered_by, chain, layout) "
            "VALUES ($1, $2, $3, $4, 0, $5, $6, $7, 0, $8, $9, '', '', NULL, '', NULL, '', $10, $11, $12, 2)",
            {r.station, r.archive, std::to_string(e.id), instrument,
             e.supersedes ? pq::Param(std::to_string(*e.supersedes)) : std::nullopt, std::to_string(e.date),
             std::to_string(*e.until), r.certificateSent.empty() ? archive::Utf8Text(e.certificate) : r.certificateSent,
             archive::Utf8Text(e.party), e.enteredAt, archive::Utf8Text(e.enteredBy),
             pq::ByteaText(chain.data(), chain.size())});
        EXPECT_FALSE(result.Ok());
        EXPECT_NE(result.Error().find(k.refusal), std::string::npos) << result.Error();
    }
    // The same entry unforged is taken, so each case failed on its forgery alone.
    const Sha256Digest good = archive::LedgerChainValue(second, next);
    const pq::Result taken = desk.Run(
        "INSERT INTO quillet.ledger_entry (station_id, archive_id, local_id, instrument_id, kind, on_day, until_day, "
        "check_kind, certificate, party, result, reference, notes, scan_name, entered_at, entered_by, chain, layout) "
        "VALUES ($1, $2, 3, $3, 0, 20250701, 20251231, 0, 'C-2', $4, '', '', '', '', $5, 'ola', $6, 2)",
        {deskA, archiveId, instrument, archive::Utf8Text(next.party), next.enteredAt,
         pq::ByteaText(good.data(), good.size())});
    ASSERT_TRUE(taken.Ok()) << taken.Error();
    // A station never changes or removes an entry, nor sets the server's id or time.
    for (const char* sql : {"UPDATE quillet.ledger_entry SET certificate = 'X'", "DELETE FROM quillet.ledger_entry",
                            "UPDATE quillet.ledger_scan SET bytes = 'x'"})
        EXPECT_FALSE(desk.Run(sql).Ok()) << sql;
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.ledger_entry"), 3);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.ledger_entry WHERE certificate = 'X'"), 0);
    // Each desk reads its own station's entries alone; an analyst reads all.
    EXPECT_EQ(Raw("desk_b").Number("SELECT count(*) FROM quillet.ledger_entry"), 0);
    EXPECT_EQ(Raw("analyst_1").Number("SELECT count(*) FROM quillet.ledger_entry"), 3);

    // The desk's file now lacks what the server holds at #3: its next push
    // is refused, not silently sent.
    auto c = ConnectOrFail("desk_a");
    PushResult result;
    Add(*a, Calibration(u"AL000001", u"C-3", 20250701, 20251231));
    const CentralStatus s = Push(*a, *c, {}, {}, result);
    EXPECT_EQ(s.error, CentralError::Damaged);
    EXPECT_NE(s.message.find("ledger entry #3"), std::string::npos) << s.message;
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.ledger_entry"), 3);
}

// Every kind of entry, each with a scan, from a desk: pushed once, read
// back with every field (the same chain value, so the same canonical bytes),
// the operators' entries naming an officer and no instrument; the central
// listing's QA status of each test is the desk's own; and the server's check
// of each row's chain covers the newer fields (one changed after its chain is
// refused) and keeps no later field on a row of the first layout.
TEST_F(CentralLedgerTest, EveryKindIsPushedListedAndCheckedAsTheDeskHoldsIt) {
    auto a = LocalWith(folder.path() / "a.sqlite", MakeSampleFrames(30, "AL000001"));
    ASSERT_TRUE(a);
    Add(*a, Calibration(u"AL000001", u"C-1", 20250101, 20251231), "%PDF-1.4 calibration");
    LedgerEntry standard;
    standard.kind = LedgerKind::Standard;
    standard.instrument = u"AL000001";
    standard.standardKind = StandardKind::WetBath;
    standard.reference = u"W-7";
    standard.certificate = u"COA-7";
    standard.target = "0.400";
    standard.unit = u"mg/L";
    standard.tolerance = "0.010";
    standard.referenceExpiry = 20250120;
    standard.date = 20250101;
    standard.usesAllowed = 50;
    standard.party = u"Solutions Ltd";
    Add(*a, standard, "%PDF-1.4 certificate of analysis");
    auto check = [](std::int32_t day, const char* found) {
        LedgerEntry e;
        e.kind = LedgerKind::Check;
        e.instrument = u"AL000001";
        e.check = CheckKind::AccuracyCheck;
        e.reference = u"W-7";
        e.found = found;
        e.date = day;
        e.party = u"Sgt Nowak";
        return e;
    };
    Add(*a, check(20250102, "0.405"), "%PDF-1.4 printout 1");
    Add(*a, check(20250110, "0.430"));  // out of tolerance: failed
    Add(*a, check(20250115, "0.399"));
    LedgerEntry older;  // a check kept as free text, as before the standards came
    older.kind = LedgerKind::Check;
    older.instrument = u"AL000001";
    older.check = CheckKind::Repair;
    older.date = 20250116;
    older.result = u"pump replaced";
    Add(*a, older, "%PDF-1.4 repair report");
    LedgerEntry reg;
    reg.kind = LedgerKind::Register;
    reg.instrument = u"AL000001";
    reg.date = 20250101;
    reg.model = u"Model 9";
    reg.serial = u"ARZ-1";
    reg.firmware = u"2.1";
    reg.location = u"Komenda Miejska";
    reg.inServiceSince = 20240601;
    Add(*a, reg, "%PDF-1.4 register");
    auto operatorEntry = [](const char16_t* officer, OperatorEvent event, std::int32_t day,
                            std::optional<std::int32_t> until) {
        LedgerEntry e;
        e.kind = LedgerKind::Operator;
        e.officer = officer;
        e.operatorEvent = event;
        e.date = day;
        e.until = until;
        if (event == OperatorEvent::Certificate) e.certificate = std::u16string(u"OC-") + officer;
        e.party = u"Anna Kowalska";
        return e;
    };
    // Record n is officer P000n on day 1 + n of January 2025 (tools/sample_frames.h).
    const std::int64_t first = Add(*a, operatorEntry(u"P0001", OperatorEvent::Certificate, 20240101, 20251231),
                                   "%PDF-1.4 operator certificate");
    Add(*a, operatorEntry(u"P0002", OperatorEvent::Certificate, 20240101, 20241231));
    Add(*a, operatorEntry(u"P0003", OperatorEvent::Certificate, 20240101, 20251231));
    Add(*a, operatorEntry(u"P0003", OperatorEvent::Suspended, 20250101, {}));
    LedgerEntry corrected = operatorEntry(u"P0001", OperatorEvent::Certificate, 20240101, 20261231);
    corrected.supersedes = first;
    Add(*a, corrected);
    std::vector<LedgerEntry> local;
    ASSERT_TRUE(a->LedgerEntries({}, local).Ok());
    ASSERT_EQ(local.size(), 12u);

    PushResult pushed = PushOk(*a, "desk_a");
    EXPECT_EQ(pushed.ledgerSent, 12);
    EXPECT_EQ(pushed.ledgerAdded, 12);
    EXPECT_EQ(pushed.scansSent, 6);
    EXPECT_EQ(PushOk(*a, "desk_a").ledgerSent, 0);
    Raw owner("quillet_owner");
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.ledger_entry WHERE layout = 2"), 12);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.ledger_entry WHERE kind = 4 AND instrument_id IS NULL"), 5);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.ledger_scan"), 6);

    // Every entry back as the desk holds it, each kind's fields included.
    auto analyst = ConnectOrFail("analyst_1");
    std::vector<CentralArchive::LedgerRow> rows;
    ASSERT_TRUE(analyst->LedgerEntries({}, rows).Ok());
    ASSERT_EQ(rows.size(), local.size());
    std::map<std::int64_t, std::int64_t> localOf;  // central id -> the desk's
    std::map<LedgerKind, int> kinds;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        localOf[rows[i].entry.id] = rows[i].localId;
        LedgerEntry back = rows[i].entry;
        EXPECT_EQ(rows[i].localId, local[i].id);
        back.id = rows[i].localId;
        if (back.supersedes) back.supersedes = localOf.at(*back.supersedes);
        EXPECT_EQ(back.layout, kLedgerLayout);
        EXPECT_EQ(archive::LedgerEntryBytes(back), archive::LedgerEntryBytes(local[i])) << "every field back";
        EXPECT_EQ(back.officer, local[i].officer);
        EXPECT_EQ(back.found, local[i].found);
        EXPECT_EQ(back.usesAllowed, local[i].usesAllowed);
        EXPECT_EQ(back.inServiceSince, local[i].inServiceSince);
        ++kinds[back.kind];
    }
    const std::map<LedgerKind, int> expectedKinds = {{LedgerKind::Calibration, 1}, {LedgerKind::Check, 4},
                                                     {LedgerKind::Standard, 1},    {LedgerKind::Register, 1},
                                                     {LedgerKind::Operator, 5}};
    EXPECT_EQ(kinds, expectedKinds);
    // The instrument's own: the operators' entries are of no instrument.
    std::vector<CentralArchive::LedgerRow> instrument;
    ASSERT_TRUE(analyst->LedgerEntries(u"AL000001", instrument).Ok());
    EXPECT_EQ(instrument.size(), 7u);
    std::vector<LedgerEntry> current;
    ASSERT_TRUE(analyst->CurrentLedger(current).Ok());
    EXPECT_EQ(current.size(), 11u);  // the superseded certificate no longer counts

    // The central listing's QA status of each test is the desk's own, and
    // the hand-worked ones among them: the failed check's days, the standard
    // expired after 20 January, officers 2 (expired) and 3 (suspended).
    std::map<Sha256Digest, QaReasons> own;
    ASSERT_TRUE(a->ForEach({}, [&](const archive::ArchivedRecord& r) {
                     own[r.frameSha] = r.qa;
                     return true;
                 }).Ok());
    ASSERT_EQ(own.size(), 30u);
    std::map<std::int64_t, QaReasons> byNumber;
    ASSERT_TRUE(analyst->ForEach({}, [&](const archive::ArchivedRecord& r) {
                           EXPECT_EQ(r.qa, own.at(r.frameSha)) << r.recordNumber;
                           byNumber[r.recordNumber] = r.qa;
                           return true;
                       }).Ok());
    ASSERT_EQ(byNumber.size(), 30u);
    const QaReasons unknown = QaBit(QaReason::OperatorUnknown);
    EXPECT_EQ(byNumber[1], kQaOk);                                         // 2 January, P0001
    EXPECT_EQ(byNumber[2], QaBit(QaReason::OperatorNotCertified));         // P0002's ran out in 2024
    EXPECT_EQ(byNumber[3], QaBit(QaReason::OperatorSuspended));
    EXPECT_EQ(byNumber[8], unknown);                                       // 9 January
    EXPECT_EQ(byNumber[9], QaBit(QaReason::FailedCheck) | unknown);        // 10 January, the failed check's day
    EXPECT_EQ(byNumber[13], QaBit(QaReason::FailedCheck) | unknown);       // 14 January
    EXPECT_EQ(byNumber[14], unknown);                                      // 15 January: passed again
    EXPECT_EQ(byNumber[19], unknown);                                      // 20 January: the standard's last day
    EXPECT_EQ(byNumber[20], QaBit(QaReason::StandardExpired) | unknown);   // 21 January

    // The server's check: a standard's target changed after its chain, a
    // row of the first layout holding the newer kinds' fields, an operator's
    // entry naming an instrument: each refused, though its chain value is
    // right for what it holds.
    const std::string deskA = std::to_string(owner.Number("SELECT id FROM quillet.station WHERE name = 'desk-a'"));
    const std::string instrumentId =
        std::to_string(owner.Number("SELECT id FROM quillet.instrument WHERE identifier = 'AL000001'"));
    archive::ArchiveId fileId{};
    ASSERT_TRUE(a->Id(fileId).Ok());
    const std::string archiveId = pq::ByteaText(fileId.data(), fileId.size());
    Sha256Digest last{};
    for (const LedgerEntry& e : local) last = archive::LedgerChainValue(last, e);
    LedgerEntry next = standard;
    next.id = 13;
    next.reference = u"W-8";
    next.enteredAt = "2025-07-01T08:00:00.000Z";
    next.enteredBy = u"ola";
    Raw desk("desk_a");
    const std::string insert =
        "INSERT INTO quillet.ledger_entry (station_id, archive_id, local_id, instrument_id, kind, on_day, until_day, "
        "check_kind, certificate, party, result, reference, reference_expiry, notes, scan_name, entered_at, "
        "entered_by, chain, layout, standard_kind, target, unit, tolerance, uses_allowed, officer) "
        "VALUES ($1, $2, 13, $3, $4, 20250101, NULL, 0, 'COA-7', 'Solutions Ltd', '', 'W-8', 20250120, '', '', $5, "
        "'ola', $6, $7, 0, $8, 'mg/L', '0.010', 50, $9)";
    auto run = [&](const LedgerEntry& e, const std::string& targetSent) {
        const Sha256Digest chain = archive::LedgerChainValue(last, e);
        return desk.Run(insert, {deskA, archiveId, instrumentId, std::to_string(static_cast<int>(e.kind)),
                                 e.enteredAt, pq::ByteaText(chain.data(), chain.size()), std::to_string(e.layout),
                                 targetSent, archive::Utf8Text(e.officer)});
    };
    struct Case {
        const char* name;
        std::function<void(LedgerEntry&)> change;
        std::string targetSent;
        const char* refusal;
    };
    const Case cases[] = {
        {"a target changed after its chain", [](LedgerEntry&) {}, "0.450", "chain value"},
        {"a later field on a row of the first layout", [](LedgerEntry& e) { e.layout = kFirstLayout; }, "0.400",
         "ledger_entry_first_layout"},
        {"an operator's entry of an instrument",
         [](LedgerEntry& e) {
             e.kind = LedgerKind::Operator;
             e.officer = u"P0009";
         },
         "0.400", "ledger_entry_owner"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LedgerEntry e = next;
        k.change(e);
        const pq::Result result = run(e, k.targetSent);
        EXPECT_FALSE(result.Ok());
        EXPECT_NE(result.Error().find(k.refusal), std::string::npos) << result.Error();
    }
    // The same row as the desk made it is taken.
    const pq::Result taken = run(next, "0.400");
    EXPECT_TRUE(taken.Ok()) << taken.Error();
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.ledger_entry"), 13);
}

}  // namespace
}  // namespace quillet::central
