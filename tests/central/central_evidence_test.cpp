// What the central archive holds as evidence, tried as a careful adversary
// with a desk's login and as an unlucky desk: stations bound to logins,
// forgeries the server refuses, the frame decoded by the server, heads that
// catch a file cut short or rewritten, details in the order received, pinned
// result formats and targets that never show a secret. Against the server
// with_server.sh starts (two desk logins, an analyst, a desk that also
// reads, and one whose bytea_output defaults to escape).
#include "central/central.h"
#include "central/central_page_source.h"
#include "central/checkpoints.h"
#include "tests/central/central_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace quillet::central {
namespace {

using archive::Archive;
using archive::ArchivedRecord;
using archive::test::AddAll;
using archive::test::OpenOrFail;
using archive::test::RunSql;
using archive::test::TempFolder;
using test::As;
using test::CentralTwin;
using test::ConnectOrFail;
using test::Raw;
using test::SaveOrFail;
using test::SomeDetails;

// The server tests share this fixture, whose LocalWith, PushOk, Reset and folder their bodies use
// unqualified. The two plain TEST cases near the end need no database and so stay outside it; the
// last test connects and is back in it.
class CentralEvidenceTest : public test::CentralFixture {};

// The text goes either as a query parameter, where the SQL casts $n::bytea, or between the quotes
// that Bytea adds.
std::string Hex(std::span<const std::uint8_t> bytes) { return pq::ByteaText(bytes.data(), bytes.size()); }

// A text as an SQL literal (the test's own values only).
std::string Literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}
std::string Bytea(std::span<const std::uint8_t> bytes) { return "'" + Hex(bytes) + "'::bytea"; }

// A missing record is a failure that does not stop the test: EXPECT notes it, with the id, and an
// empty record is returned so that the caller never dereferences an empty optional. Checks after
// such a failure compare against default values.
ArchivedRecord LocalRecord(Archive& a, std::int64_t id) {
    std::optional<ArchivedRecord> r;
    EXPECT_TRUE(a.RecordById(id, r).Ok());
    EXPECT_TRUE(r) << id;
    return r.value_or(ArchivedRecord{});
}

// The archive's clock runs `by` ahead of the real one for as long as this lives.
class ClockAhead {
public:
    // The offset is stored before the clock is installed, so the first reading through Now already
    // has it. Offset and clock are process-wide: two of these must not overlap, as the inner one
    // would overwrite the outer's offset and its end would take the clock away from both.
    explicit ClockAhead(std::chrono::minutes by) {
        s_ahead.store(by.count());
        archive::SetWallClockForTesting(&Now);
    }
    // Takes the test clock out at the end of the scope. s_ahead keeps its last value, which does
    // no harm because only Now reads it and the next constructor sets it again.
    ~ClockAhead() { archive::SetWallClockForTesting(nullptr); }

private:
    // Adds the offset to the real time at each call, so the shifted clock goes on running and two
    // saves one after the other still get times in order.
    static std::chrono::system_clock::time_point Now() {
        return std::chrono::system_clock::now() + std::chrono::minutes(s_ahead.load());
    }
    // Static because the hook takes a plain function pointer, which has no object to read an
    // offset from.
    static inline std::atomic<std::int64_t> s_ahead{0};
};

// If the id cannot be read the test is marked failed and an all-zero id comes back, so later
// comparisons run on that value.
archive::ArchiveId IdOf(Archive& a) {
    archive::ArchiveId id{};
    EXPECT_TRUE(a.Id(id).Ok());
    return id;
}

// ----------------------------------------------------------------- stations

TEST_F(CentralEvidenceTest, OnlyTheOwnerBindsStationsAndALoginActsAsItsOwnStationAlone) {
    auto owner = ConnectOrFail("quillet_owner");
    CentralArchive::StationBinding bound;
    // A desk cannot bind, not even itself to another name.
    auto desk = ConnectOrFail("desk_a");
    EXPECT_EQ(desk->AddStation(u"desk-x", "desk_a", bound).error, CentralError::Denied);
    // A login belongs to one station; an unknown role is named.
    CentralStatus s = owner->AddStation(u"desk-z", "desk_a", bound);
    EXPECT_FALSE(s.Ok());
    EXPECT_NE(s.message.find("belongs to station 'desk-a' already"), std::string::npos) << s.message;
    s = owner->AddStation(u"desk-z", "no_such_role", bound);
    EXPECT_NE(s.message.find("no role named 'no_such_role'"), std::string::npos) << s.message;
    // A role without the station's rights is bound, and said to be unable to push.
    ASSERT_TRUE(owner->AddStation(u"reader", "analyst_1", bound).Ok());
    EXPECT_TRUE(bound.created);
    EXPECT_FALSE(bound.loginIsStation);

    TempFolder f;
    auto local = LocalWith(f.path() / "a.sqlite", MakeSampleFrames(5, "AL000001"));
    struct Case {
        const char* login;
        std::u16string station;
        CentralError expected;
        const char* says;
    };
    const Case cases[] = {
        {"desk_b", u"desk-a", CentralError::Denied, "the login 'desk_b' belongs to station 'desk-b'; it may not push "
                                                    "as station 'desk-a'"},
        {"desk_b", u"", CentralError::None, ""},
        {"desk_b", u"desk-b", CentralError::None, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.login);
        auto c = ConnectOrFail(k.login);
        PushResult r;
        const CentralStatus pushed = Push(*local, *c, k.station, {}, r);
        EXPECT_EQ(pushed.error, k.expected) << pushed.message;
        EXPECT_NE(pushed.message.find(k.says), std::string::npos) << pushed.message;
        if (pushed.Ok()) {
            EXPECT_EQ(r.station, "desk-b");
        }
    }
    // A login bound to no station may not push; the owner binds an existing
    // station (one that pushed before logins were bound) to a new login.
    Raw admin("quillet_owner");
    ASSERT_TRUE(admin.Run("UPDATE quillet.station SET login = NULL WHERE name = 'desk-b'").Ok());
    auto unbound = ConnectOrFail("desk_b");
    PushResult r;
    s = Push(*local, *unbound, {}, {}, r);
    EXPECT_EQ(s.error, CentralError::Denied);
    EXPECT_NE(s.message.find("bound to no station"), std::string::npos) << s.message;
    EXPECT_NE(s.message.find("central station add NAME --login desk_b"), std::string::npos) << s.message;
    ASSERT_TRUE(owner->AddStation(u"desk-b", "desk_b", bound).Ok());
    EXPECT_FALSE(bound.created);
    EXPECT_EQ(bound.previousLogin, "");
    EXPECT_TRUE(bound.loginIsStation);
    EXPECT_EQ(PushOk(*local, "desk_b").sent, 0);  // the same station's marks hold
    std::u16string own;
    ASSERT_TRUE(unbound->OwnStation(own).Ok());
    EXPECT_EQ(own, u"desk-b");
}

// A server of version 4, where desk A pushed before stations were bound to
// logins: the upgrade keeps every row, the desk's push is refused until the
// owner binds its station, and then goes on after what it had pushed
// (its marks from before files had ids), sending nothing twice.
TEST_F(CentralEvidenceTest, AnOlderServerKeepsItsRowsAndItsDesksGoOnOnceBound) {
    Reset(4);
    Raw owner("quillet_owner");
    auto local = LocalWith(folder.path() / "a.sqlite", MakeSampleFrames(8, "AL000001"));
    SaveOrFail(*local, 2, SomeDetails(u"Old Name"));
    // What a push of version 4 left: records 1 to 5 with desk A's provenance.
    ASSERT_TRUE(owner.Run("INSERT INTO quillet.station (name) VALUES ('desk-a')").Ok());
    ASSERT_TRUE(owner.Run("INSERT INTO quillet.instrument (identifier) VALUES ('AL000001')").Ok());
    for (std::int64_t id = 1; id <= 5; ++id) {
        const ArchivedRecord r = LocalRecord(*local, id);
        const pq::Result added = owner.Run(
            "WITH r AS (INSERT INTO quillet.record (instrument_id, frame_sha, frame, record_number, date, time,"
            " date_key, mode, alcohol, license, officer, archived_at)"
            " SELECT id, sha256($1::bytea), $1::bytea, $2, $3, $4, $5, $6, $7, $8, $9, $10 FROM quillet.instrument"
            " RETURNING id)"
            " INSERT INTO quillet.provenance (record_id, station_id, local_id, archived_at, download_id, chain)"
            " SELECT r.id, s.id, $11, $10, $12, $13::bytea FROM r, quillet.station s",
            {Hex(r.frame), std::to_string(r.recordNumber), archive::Utf8Text(r.date), archive::Utf8Text(r.time),
             r.dateKey ? std::optional<std::string>(std::to_string(*r.dateKey)) : std::nullopt,
             std::to_string(r.mode), archive::Utf8Text(r.alcohol), archive::Utf8Text(r.license),
             archive::Utf8Text(r.officer), r.archivedAt, std::to_string(id), std::to_string(r.downloadId),
             Hex(r.chain)});
        ASSERT_TRUE(added.Ok()) << added.Error();
    }
    // And the changes of details of record 2, as that push sent them.
    std::vector<archive::NamedDetailsChange> changes;
    ASSERT_TRUE(local->DetailsChangesAfter(0, 100, changes).Ok());
    ASSERT_EQ(changes.size(), 5u);
    for (const archive::NamedDetailsChange& k : changes) {
        const pq::Result added = owner.Run(
            "INSERT INTO quillet.details_change (record_id, station_id, local_id, changed_at, changed_by, field,"
            " old_value, new_value) SELECT record_id, station_id, $1, $2, $3, $4, $5, $6 FROM quillet.provenance"
            " WHERE local_id = 2",
            {std::to_string(k.id), k.change.changedAt, archive::Utf8Text(k.change.changedBy),
             std::to_string(static_cast<int>(k.change.field)), archive::Utf8Text(k.change.oldValue),
             archive::Utf8Text(k.change.newValue)});
        ASSERT_TRUE(added.Ok()) << added.Error();
    }

    auto c = ConnectOrFail("quillet_owner");
    int from = 0;
    ASSERT_TRUE(c->Migrate(from).Ok());
    EXPECT_EQ(from, 4);
    const pq::Result g = owner.Run(test::ReadFile(std::getenv("QUILLET_TEST_GRANTS")));
    ASSERT_TRUE(g.Ok()) << g.Error();
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 5);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.provenance"), 5);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_change"), 5);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_current WHERE name = 'Old Name'"), 1);

    auto desk = ConnectOrFail("desk_a");
    PushResult r;
    const CentralStatus refused = Push(*local, *desk, {}, {}, r);
    EXPECT_EQ(refused.error, CentralError::Denied) << refused.message;
    EXPECT_NE(refused.message.find("central station add NAME --login desk_a"), std::string::npos) << refused.message;

    CentralArchive::StationBinding bound;
    ASSERT_TRUE(c->AddStation(u"desk-a", "desk_a", bound).Ok());
    EXPECT_FALSE(bound.created);
    const PushResult pushed = PushOk(*local, "desk_a");
    EXPECT_EQ(pushed.station, "desk-a");
    EXPECT_EQ(pushed.startAfter, 5);
    EXPECT_EQ(pushed.sent, 3);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 8);
    EXPECT_EQ(pushed.detailsAdded, 0);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_change"), 5);
    EXPECT_EQ(PushOk(*local, "desk_a").sent, 0);
}

// A server of version 7 holding two stations' pushes (each desk's records
// with their provenance from its file, a record both hold, details, heads,
// a ledger entry), as that version's push left them: the upgrade keeps
// every row, binds each archive id to the station that pushed it and each
// instrument to the station that first pushed its records, and both desks
// then go on after what they had pushed, each file holding against the
// server.
TEST_F(CentralEvidenceTest, AVersion7ServerKeepsEveryRowAndBindsEachArchiveToItsStation) {
    Reset(7);
    Raw owner("quillet_owner");
    auto a = LocalWith(folder.path() / "a.sqlite", MakeSampleFrames(6, "AL000001"));
    auto b = LocalWith(folder.path() / "b.sqlite", MakeSampleFrames(3, "AL000002"));
    AddAll(*b, MakeSampleFrames(1, "AL000001"));  // a record desk a holds too
    SaveOrFail(*b, 2, SomeDetails(u"From B"));
    ASSERT_TRUE(
        owner.Run("INSERT INTO quillet.station (name, login) VALUES ('desk-a', 'desk_a'), ('desk-b', 'desk_b')").Ok());
    // The owner writes what a push wrote (version 7 let only a desk's own
    // login add a record, with its provenance).
    ASSERT_TRUE(owner.Run("ALTER TABLE quillet.record DISABLE TRIGGER record_added").Ok());
    auto pushedAsVersion7 = [&](Archive& local, const char* station, std::int64_t upTo) {
        const std::string archive = Hex(IdOf(local));
        for (std::int64_t id = 1; id <= upTo; ++id) {
            const ArchivedRecord r = LocalRecord(local, id);
            const pq::Result added = owner.Run(
                "WITH i AS (INSERT INTO quillet.instrument (identifier) VALUES ($14) ON CONFLICT (identifier)"
                " DO UPDATE SET identifier = excluded.identifier RETURNING id),"
                " r AS (INSERT INTO quillet.record (instrument_id, frame_sha, frame, record_number, date, time,"
                " date_key, mode, alcohol, license, officer, archived_at)"
                " SELECT id, sha256($1::bytea), $1::bytea, $2, $3, $4, $5, $6, $7, $8, $9, $10 FROM i"
                " ON CONFLICT ON CONSTRAINT record_once DO NOTHING RETURNING id)"
                " INSERT INTO quillet.provenance (record_id, station_id, archive_id, local_id, archived_at,"
                " download_id, chain)"
                " SELECT coalesce((SELECT id FROM r), (SELECT x.id FROM quillet.record x, i"
                "   WHERE x.instrument_id = i.id AND x.frame_sha = sha256($1::bytea))), s.id, $15::bytea, $11, $10,"
                " $12, $13::bytea FROM quillet.station s WHERE s.name = $16",
                {Hex(r.frame), std::to_string(r.recordNumber), archive::Utf8Text(r.date), archive::Utf8Text(r.time),
                 r.dateKey ? std::optional<std::string>(std::to_string(*r.dateKey)) : std::nullopt,
                 std::to_string(r.mode), archive::Utf8Text(r.alcohol), archive::Utf8Text(r.license),
                 archive::Utf8Text(r.officer), r.archivedAt, std::to_string(id), std::to_string(r.downloadId),
                 Hex(r.chain), archive::Utf8Text(r.instrument), archive, station});
            ASSERT_TRUE(added.Ok()) << added.Error();
            if (id == upTo) {
                ASSERT_TRUE(owner
                                .Run("INSERT INTO quillet.checkpoint (station_id, archive_id, record_id, chain)"
                                     " SELECT id, $1::bytea, $2, $3::bytea FROM quillet.station WHERE name = $4",
                                     {archive, std::to_string(id), Hex(r.chain), station})
                                .Ok());
            }
        }
    };
    pushedAsVersion7(*a, "desk-a", 4);  // records 5 and 6 come later
    pushedAsVersion7(*b, "desk-b", 4);
    ASSERT_TRUE(owner.Run("ALTER TABLE quillet.record ENABLE TRIGGER record_added").Ok());
    std::vector<archive::NamedDetailsChange> changes;
    ASSERT_TRUE(b->DetailsChangesAfter(0, 100, changes).Ok());
    for (const archive::NamedDetailsChange& k : changes) {
        const pq::Result added = owner.Run(
            "INSERT INTO quillet.details_change (record_id, station_id, archive_id, local_id, changed_at, changed_by,"
            " field, old_value, new_value) SELECT p.record_id, p.station_id, p.archive_id, $1, $2, $3, $4, $5, $6"
            " FROM quillet.provenance p JOIN quillet.station s ON s.id = p.station_id"
            " WHERE s.name = 'desk-b' AND p.local_id = 2",
            {std::to_string(k.id), k.change.changedAt, archive::Utf8Text(k.change.changedBy),
             std::to_string(static_cast<int>(k.change.field)), archive::Utf8Text(k.change.oldValue),
             archive::Utf8Text(k.change.newValue)});
        ASSERT_TRUE(added.Ok()) << added.Error();
    }
    const char* tables[] = {"record",     "provenance", "details_change", "details_current",
                            "checkpoint", "day_tally",  "instrument"};
    std::map<std::string, std::int64_t> before;
    for (const char* t : tables) before[t] = owner.Number(std::string("SELECT count(*) FROM quillet.") + t);
    EXPECT_EQ(before["record"], 7);  // one record is both desks'
    EXPECT_EQ(before["provenance"], 8);
    const std::int64_t tests = owner.Number("SELECT sum(tests) FROM quillet.day_tally");

    auto c = ConnectOrFail("quillet_owner");
    int from = 0;
    const CentralStatus migrated = c->Migrate(from);
    ASSERT_TRUE(migrated.Ok()) << migrated.message;
    EXPECT_EQ(from, 7);
    ASSERT_TRUE(owner.Run(test::ReadFile(std::getenv("QUILLET_TEST_GRANTS"))).Ok());
    for (const char* t : tables)
        EXPECT_EQ(owner.Number(std::string("SELECT count(*) FROM quillet.") + t), before[t]) << t;
    EXPECT_EQ(owner.Number("SELECT sum(tests) FROM quillet.day_tally"), tests);
    // Each archive id bound to the station that pushed it; each instrument
    // to the station whose records reached the server first.
    const pq::Result bound = owner.Run(
        "SELECT encode(a.archive_id, 'hex'), s.name FROM quillet.archive a JOIN quillet.station s ON s.id = "
        "a.station_id"
        " ORDER BY 2");
    ASSERT_EQ(bound.Rows(), 2);
    EXPECT_EQ(bound.Text(0, 0), archive::ArchiveIdText(IdOf(*a)));
    EXPECT_EQ(bound.Text(0, 1), "desk-a");
    EXPECT_EQ(bound.Text(1, 0), archive::ArchiveIdText(IdOf(*b)));
    EXPECT_EQ(bound.Text(1, 1), "desk-b");
    EXPECT_EQ(
        owner.Number("SELECT count(*) FROM quillet.instrument i JOIN quillet.station s ON s.id = i.first_station_id"
                     " WHERE (i.identifier, s.name) IN (('AL000001', 'desk-a'), ('AL000002', 'desk-b'))"),
        2);
    // The month/day keys the upgrade turned into a plain column are kept.
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record WHERE date_key_md IS DISTINCT FROM"
                           " quillet.frame_day_key(frame, true)"),
              0);

    // Each desk goes on after what it had pushed; nothing is sent twice.
    const PushResult pushedA = PushOk(*a, "desk_a");
    EXPECT_EQ(pushedA.startAfter, 4);
    EXPECT_EQ(pushedA.sent, 2);
    EXPECT_EQ(pushedA.added, 2);
    const PushResult pushedB = PushOk(*b, "desk_b");
    EXPECT_EQ(pushedB.sent, 0);
    EXPECT_EQ(pushedB.detailsSent, 0);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 9);
    auto analyst = ConnectOrFail("analyst_1");
    for (Archive* file : {a.get(), b.get()}) {
        CentralVerifyResult checked;
        ASSERT_TRUE(VerifyAgainstCentral(*file, *analyst, {}, checked).Ok());
        EXPECT_TRUE(checked.Intact()) << checked.why;
        EXPECT_EQ(checked.detailsChecked, file == b.get() ? 5 : 0);
    }
    // And neither may now write under the other's archive.
    Raw deskA("desk_a");
    const pq::Result refused = deskA.Run("SELECT quillet.bind_archive(" + Bytea(IdOf(*b)) + ")");
    EXPECT_EQ(refused.SqlState(), "42501");
}

// ---------------------------------------------------------------- forgeries

// One COPY line of a push's batch table (quillet.push_stage's columns).
std::string BatchLine(std::int64_t localId, std::span<const std::uint8_t> frame, const std::string& archivedAt,
                      std::span<const std::uint8_t> chain) {
    std::string line;
    pq::AppendCopyField(line, std::to_string(localId));
    pq::AppendCopyField(line, Hex(frame));
    pq::AppendCopyField(line, archivedAt);
    pq::AppendCopyField(line, "1");
    pq::AppendCopyText(line, Hex(chain));
    return line + "\n";
}

// Everything a desk's login might forge against another desk, as desk_a
// against desk_b's archive, records and instruments (and the attacks that
// were refused before, kept), each in a transaction of its own that is
// rolled back and each refused with its reason; the honest rows among them
// must pass, so that each refusal is the forged part's. After every attempt
// the analyst's check of desk_b's file against the server still holds.
TEST_F(CentralEvidenceTest, ForgeriesWithADesksLoginAreRefusedByTheServer) {
    TempFolder f;
    // Desk b: AL000002 in its custody from 2025-01-01, AL000003 in nobody's,
    // details on its record 2.
    auto b = LocalWith(f.path() / "b.sqlite", MakeSampleFrames(4, "AL000002"));
    AddAll(*b, MakeSampleFrames(2, "AL000003"));
    SaveOrFail(*b, 2, SomeDetails(u"Held By B"));
    {
        ledger::LedgerEntry custody;
        custody.kind = ledger::LedgerKind::Custody;
        custody.instrument = u"AL000002";
        custody.party = u"Patrol 7";
        custody.date = 20250101;
        custody.enteredBy = u"bob";
        std::int64_t id = 0;
        ASSERT_TRUE(b->AddLedgerEntry(custody, {}, id).Ok());
    }
    PushOk(*b, "desk_b");
    auto a = LocalWith(f.path() / "a.sqlite", MakeSampleFrames(3, "AL000001"));
    SaveOrFail(*a, 1, SomeDetails(u"Own Entry"));
    PushOk(*a, "desk_a");
    CentralArchive::StationBinding bound;
    ASSERT_TRUE(ConnectOrFail("quillet_owner")->AddStation(u"desk-q", "desk_q", bound).Ok());

    Raw owner("quillet_owner");
    auto number = [&](const std::string& sql) { return std::to_string(owner.Number(sql)); };
    const std::string stationA = number("SELECT id FROM quillet.station WHERE name = 'desk-a'");
    const std::string stationB = number("SELECT id FROM quillet.station WHERE name = 'desk-b'");
    const std::string stationQ = number("SELECT id FROM quillet.station WHERE name = 'desk-q'");
    const std::string instrumentA = number("SELECT id FROM quillet.instrument WHERE identifier = 'AL000001'");
    const std::string instrumentB = number("SELECT id FROM quillet.instrument WHERE identifier = 'AL000002'");
    const std::string unheldB = number("SELECT id FROM quillet.instrument WHERE identifier = 'AL000003'");
    const std::string recordA = number(
        "SELECT min(record_id) FROM quillet.provenance p JOIN quillet.station s ON s.id = p.station_id"
        " WHERE s.name = 'desk-a'");
    const std::string recordB = number(
        "SELECT max(record_id) FROM quillet.provenance p JOIN quillet.station s ON s.id = p.station_id"
        " WHERE s.name = 'desk-b' AND p.local_id = 2");
    const std::string archiveA = Bytea(IdOf(*a)), archiveB = Bytea(IdOf(*b));
    const std::string archiveQ = "'\\x99999999999999999999999999999999'::bytea";
    const ArchivedRecord held = LocalRecord(*a, 1);
    const std::string chain = Bytea(held.chain);
    const std::string now = archive::TimeNow();
    const std::string tenMinutesAhead = [] {
        ClockAhead ahead(std::chrono::minutes(10));
        return archive::TimeNow();
    }();
    const std::string beforeAnyTest = "2001-01-01T00:00:00.000Z";  // the sample frames are of 2025

    // A frame desk a has not pushed, for the batches sent by hand.
    auto c = LocalWith(f.path() / "c.sqlite", MakeSampleFrames(1, "AL000001", 100));
    const ArchivedRecord fresh = LocalRecord(*c, 1);
    auto batch = [&](const std::string& archivedAt, bool badFrame = false) {
        FrameBytes frame = fresh.frame;
        if (badFrame) frame[0] = 'X';
        return BatchLine(4, frame, archivedAt, fresh.chain);
    };
    // A frame of a new instrument whose clock runs decades ahead (its date
    // bytes DDMMYY at 17 to 22 say 2099).
    auto aheadFrame = [&] {
        FrameBytes frame = fresh.frame;
        const char identifier[] = "AL000099", day[] = "010199";
        std::copy(identifier, identifier + 8, frame.begin() + 5);
        std::copy(day, day + 6, frame.begin() + 16);
        return BatchLine(4, frame, now, fresh.chain);
    };
    // A ledger entry as a desk would send it, its chain value right.
    auto ledger = [&](const std::string& station, const std::string& archive, const std::string& instrument,
                      std::u16string identifier, const std::string& enteredAt) {
        ledger::LedgerEntry e;
        e.id = 1;
        e.instrument = std::move(identifier);
        e.kind = ledger::LedgerKind::Check;
        e.check = ledger::CheckKind::OutOfService;
        e.date = 20250101;
        e.enteredAt = enteredAt;
        e.enteredBy = u"x";
        const crypto::Sha256Digest value = archive::LedgerChainValue({}, e);
        return "INSERT INTO quillet.ledger_entry (station_id, archive_id, local_id, instrument_id, kind, on_day,"
               " check_kind, certificate, party, result, reference, notes, scan_name, entered_at, entered_by, chain,"
               " layout) VALUES (" +
               station + ", " + archive + ", 1, " + instrument +
               ", 1, 20250101, 3, '', '', '', '', '',"
               " '', " +
               Literal(enteredAt) + ", 'x', " + Bytea(value) + ", " + std::to_string(e.layout) + ")";
    };
    auto details = [&](const std::string& record, const std::string& archive, const std::string& localId,
                       const std::string& changedAt) {
        return "INSERT INTO quillet.details_change (record_id, station_id, archive_id, local_id, changed_at,"
               " changed_by, field, old_value, new_value) VALUES (" +
               record + ", " + stationA + ", " + archive + ", " + localId + ", " + Literal(changedAt) +
               ", 'x', 0, '', 'FORGED BY A')";
    };
    const std::string pushRecords = "SELECT * FROM quillet.push_records(" + archiveA + ")";

    struct Case {
        const char* name;
        const char* login;
        std::string sql;
        const char* state;   // "" for a row that must pass
        const char* reason;  // in the server's message
        std::string copy;    // a batch sent before `sql`, after quillet.push_stage()
    };
    const Case cases[] = {
        // What a desk may do, so that the refusals below are the forgeries'.
        {"a checkpoint of its own archive", "desk_a",
         "INSERT INTO quillet.checkpoint (station_id, archive_id, record_id, chain) VALUES (" + stationA + ", " +
             archiveA + ", 1, " + chain + ")",
         "", ""},
        {"a change of details of its own record", "desk_a", details(recordA, archiveA, "9", now), "", ""},
        {"a batch of its own", "desk_a", pushRecords, "", "", batch(now)},
        {"a batch of an instrument whose clock runs ahead", "desk_a", pushRecords, "", "", aheadFrame()},
        {"a ledger entry for its own instrument", "desk_a", ledger(stationA, archiveA, instrumentA, u"AL000001", now),
         "", ""},
        {"as quillet_qa, a ledger entry for the other desk's instrument", "desk_q",
         "SELECT quillet.bind_archive(" + archiveQ + "); " + ledger(stationQ, archiveQ, instrumentB, u"AL000002", now),
         "", ""},

        // Another desk's evidence made to fail.
        {"a checkpoint of the other desk's archive", "desk_a",
         "INSERT INTO quillet.checkpoint (station_id, archive_id, record_id, chain) VALUES (" + stationA + ", " +
             archiveB + ", 10, " + Bytea(crypto::Sha256Digest{}) + ")",
         "42501", "belongs to station \"desk-b\"; station \"desk-a\" may not add checkpoints"},
        {"records under the other desk's archive", "desk_a", "SELECT * FROM quillet.push_records(" + archiveB + ")",
         "42501", "belongs to station \"desk-b\"", BatchLine(1000000, fresh.frame, now, fresh.chain)},
        {"the other desk's archive bound", "desk_a", "SELECT quillet.bind_archive(" + archiveB + ")", "42501",
         "belongs to station \"desk-b\""},
        {"provenance written by hand", "desk_a",
         "INSERT INTO quillet.provenance (record_id, station_id, archive_id, local_id, archived_at, download_id,"
         " chain) VALUES (" +
             recordB + ", " + stationA + ", " + archiveA + ", 1000000, " + Literal(now) + ", 1, " + chain + ")",
         "42501", "permission denied"},
        {"a batch table of the desk's own making", "desk_a", "DROP TABLE pg_temp.push_batch", "42501", "must be owner",
         batch(now)},
        // Another desk's records changed.
        {"a change of details saved centrally on the other desk's record", "desk_a",
         "INSERT INTO quillet.details_change (record_id, station_id, field, old_value, new_value, changed_at,"
         " changed_by) VALUES (" +
             recordB + ", " + stationA + ", 0, '', 'FORGED BY A', '', '')",
         "42501", "was not pushed by station \"desk-a\""},
        {"a pushed change of details of the other desk's record", "desk_a", details(recordB, archiveA, "9", now),
         "42501", "was not pushed by station \"desk-a\" from archive"},
        {"a change of details under the other desk's archive", "desk_a", details(recordB, archiveB, "9", now), "42501",
         "belongs to station \"desk-b\"; station \"desk-a\" may not add changes of details"},
        // Another desk's instrument put out of service.
        {"out of service for an instrument in the other desk's custody", "desk_a",
         ledger(stationA, archiveA, instrumentB, u"AL000002", now), "42501",
         "instrument AL000002 is in the custody of station \"desk-b\" on 20250101"},
        {"out of service for an instrument the other desk first pushed", "desk_a",
         ledger(stationA, archiveA, unheldB, u"AL000003", now), "42501",
         "its records were first pushed by station \"desk-b\""},
        {"a ledger entry under the other desk's archive", "desk_a",
         ledger(stationA, archiveB, instrumentA, u"AL000001", now), "42501",
         "belongs to station \"desk-b\"; station \"desk-a\" may not add ledger entries"},
        // Times that are not times.
        {"archived at 0", "desk_a", pushRecords, "23514", "has the time \"0\", which is not a UTC time", batch("0")},
        {"archived at not a time", "desk_a", pushRecords, "23514", "which is not a UTC time", batch("not a time")},
        {"archived at 0 beside a record the server holds (the batch takes the other way in)", "desk_a", pushRecords,
         "23514", "record #4 of this archive has the time \"0\"",
         batch("0") + BatchLine(5, LocalRecord(*b, 1).frame, now, fresh.chain)},
        {"archived on a day the calendar lacks", "desk_a", pushRecords, "22008", "2025-02-30",
         batch("2025-02-30T00:00:00.000Z")},
        {"archived ten minutes ahead", "desk_a", pushRecords, "23514", "ahead of the server's clock",
         batch(tenMinutesAhead)},
        {"archived before the instrument's first record", "desk_a", pushRecords, "23514",
         "before the instrument's first record", batch(beforeAnyTest)},
        {"a change of details at 0", "desk_a", details(recordA, archiveA, "9", "0"), "23514", "not a UTC time"},
        {"a change of details ten minutes ahead", "desk_a", details(recordA, archiveA, "9", tenMinutesAhead), "23514",
         "ahead of the server's clock"},
        {"a change of details before the instrument's first record", "desk_a",
         details(recordA, archiveA, "9", beforeAnyTest), "23514", "before the instrument's first record"},
        {"a ledger entry at not a time", "desk_a", ledger(stationA, archiveA, instrumentA, u"AL000001", "not a time"),
         "23514", "not a UTC time"},
        {"a ledger entry before the instrument's first record and its own day", "desk_a",
         ledger(stationA, archiveA, instrumentA, u"AL000001", beforeAnyTest), "23514",
         "before the instrument's first record"},

        // What held before, kept: forging as another station, explicit ids,
        // the server's times, a record's fields, changes and removals, DDL,
        // roles and the server's files.
        {"a checkpoint as the other desk", "desk_a",
         "INSERT INTO quillet.checkpoint (station_id, archive_id, record_id, chain) VALUES (" + stationB + ", " +
             archiveB + ", 1, " + chain + ")",
         "42501", ""},
        {"a change of details as the other desk", "desk_a",
         "INSERT INTO quillet.details_change (record_id, station_id, archive_id, local_id, changed_at, changed_by,"
         " field, old_value, new_value) VALUES (" +
             recordB + ", " + stationB + ", " + archiveB + ", 9, " + Literal(now) + ", 'x', 0, '', 'Forged')",
         "42501", ""},
        {"a record written by hand, fields and frame its own", "desk_a",
         "INSERT INTO quillet.record (instrument_id, frame_sha, frame, record_number, date, time, date_key, mode,"
         " alcohol, license, officer, archived_at) VALUES (" +
             instrumentA + ", " + Bytea(fresh.frameSha) + ", " + Bytea(fresh.frame) +
             ", 424242, '01/01/2001', '00:00', 20010101, 0, '0.000', 'DL0', 'P9999', " + Literal(now) + ")",
         "42501", "permission denied"},
        {"a record with an id of its choosing", "desk_a",
         "INSERT INTO quillet.record (id, instrument_id, frame_sha, frame, record_number, date, time, mode, alcohol,"
         " license, officer, archived_at) OVERRIDING SYSTEM VALUE VALUES (900000000, " +
             instrumentA + ", " + Bytea(fresh.frameSha) + ", " + Bytea(fresh.frame) + ", 1, '', '', 0, '', '', '', " +
             Literal(now) + ")",
         "42501", "permission denied"},
        {"a batch whose frame is not one", "desk_a", pushRecords, "23514", "is not a frame", batch(now, true)},
        {"an instrument of its own making", "desk_a", "INSERT INTO quillet.instrument (identifier) VALUES ('AL999999')",
         "42501", "permission denied"},
        {"a change of details with an id of its choosing", "desk_a",
         "INSERT INTO quillet.details_change (id, record_id, station_id, archive_id, local_id, changed_at, changed_by,"
         " field, old_value, new_value) OVERRIDING SYSTEM VALUE VALUES (900000000, " +
             recordA + ", " + stationA + ", " + archiveA + ", 2, " + Literal(now) + ", 'x', 0, '', 'Forged')",
         "42501", ""},
        {"a change of details with the server's time", "desk_a",
         "INSERT INTO quillet.details_change (record_id, station_id, archive_id, local_id, changed_at, changed_by,"
         " field, old_value, new_value, pushed_at) VALUES (" +
             recordA + ", " + stationA + ", " + archiveA + ", 2, " + Literal(now) +
             ", 'x', 0, '', 'Forged', '2000-01-01')",
         "42501", ""},
        {"a checkpoint with the server's time", "desk_a",
         "INSERT INTO quillet.checkpoint (station_id, archive_id, record_id, chain, received_at) VALUES (" + stationA +
             ", " + archiveA + ", 1, " + chain + ", '2000-01-01')",
         "42501", ""},
        {"a checkpoint changed", "desk_b", "UPDATE quillet.checkpoint SET chain = chain", "42501", ""},
        {"a checkpoint removed", "desk_b", "DELETE FROM quillet.checkpoint", "42501", ""},
        {"the records emptied", "desk_a", "TRUNCATE quillet.record CASCADE", "42501", ""},
        {"a record changed", "desk_a", "UPDATE quillet.record SET archived_at = '0'", "42501", ""},
        {"an archive re-bound", "desk_a", "UPDATE quillet.archive SET station_id = " + stationA, "42501", ""},
        {"a station of its own making", "desk_a", "INSERT INTO quillet.station (name) VALUES ('desk-x')", "42501", ""},
        {"a station's login changed", "desk_a", "UPDATE quillet.station SET login = 'desk_a'", "42501", ""},
        {"a table of its own in the schema", "desk_a", "CREATE TABLE quillet.mine (i integer)", "42501", ""},
        {"the server's checks switched off", "desk_a",
         "ALTER TABLE quillet.ledger_entry DISABLE TRIGGER ledger_entry_allowed", "42501", "must be owner"},
        {"the owner's role taken", "desk_a", "SET ROLE quillet_owner", "42501", ""},
        {"a file of the server's read", "desk_a", "SELECT pg_read_file('postgresql.conf')", "42501", ""},
        {"the records copied to a file of the server's", "desk_a", "COPY quillet.record TO '/tmp/quillet-records'",
         "42501", ""},
        {"an analyst's provenance", "analyst_1",
         "INSERT INTO quillet.provenance (record_id, station_id, archive_id, local_id, archived_at, download_id,"
         " chain) VALUES (" +
             recordA + ", " + stationA + ", " + archiveA + ", 9, " + Literal(now) + ", 1, " + chain + ")",
         "42501", ""},
        {"an analyst's batch", "analyst_1", pushRecords, "42501", ""},
    };
    auto analyst = ConnectOrFail("analyst_1");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Raw raw(k.login);
        ASSERT_TRUE(raw.Run("BEGIN").Ok());
        pq::Result r;
        if (!k.copy.empty()) {
            r = raw.Run("SELECT quillet.push_stage()");
            if (r.Ok())
                r = raw.conn.CopyIn("COPY push_batch (local_id, frame, archived_at, download_id, chain) FROM STDIN",
                                    k.copy);
        }
        if (k.copy.empty() || r.Ok()) r = raw.Run(k.sql);
        if (*k.state == '\0') {
            EXPECT_TRUE(r.Ok()) << r.Error() << "\n" << k.sql;
        } else {
            EXPECT_EQ(r.SqlState(), k.state) << (r.Ok() ? "accepted" : r.Error()) << "\n" << k.sql;
            EXPECT_NE(r.Error().find(k.reason), std::string::npos) << r.Error();
        }
        raw.Run("ROLLBACK");
        // Desk b's file still holds against everything the server keeps of it.
        CentralVerifyResult checked;
        ASSERT_TRUE(VerifyAgainstCentral(*b, *analyst, {}, checked).Ok());
        EXPECT_TRUE(checked.Intact()) << checked.why;
    }
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 9);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_change WHERE new_value LIKE '%orged%'"), 0);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.ledger_entry"), 1);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.archive"), 2);

    // A push as another desk's station is refused, naming the login's own.
    PushResult r;
    const CentralStatus asB = Push(*a, *ConnectOrFail("desk_a"), u"desk-b", {}, r);
    EXPECT_EQ(asB.error, CentralError::Denied);
    EXPECT_NE(asB.message.find("belongs to station 'desk-a'"), std::string::npos) << asB.message;
    // A push of desk b's file with desk a's login is refused whole: the file
    // is desk b's.
    const CentralStatus bByA = Push(*b, *ConnectOrFail("desk_a"), {}, {}, r);
    EXPECT_EQ(bByA.error, CentralError::Denied);
    EXPECT_NE(bByA.message.find("belongs to station \"desk-b\""), std::string::npos) << bByA.message;
    EXPECT_EQ(r.sent, 0);

    // A change saved on the server itself is the login's, at the server's
    // time, whatever the row says.
    Raw deskA("desk_a");
    const pq::Result saved = deskA.Run(
        "INSERT INTO quillet.details_change (record_id, station_id, field, old_value, new_value, changed_at,"
        " changed_by) VALUES (" +
        recordA + ", " + stationA +
        ", 0, '', 'Central', '2099-01-01T00:00:00.000Z',"
        " 'someone-else')");
    ASSERT_TRUE(saved.Ok()) << saved.Error();
    const pq::Result row =
        Raw("analyst_1")
            .Run(
                "SELECT changed_by, changed_at::timestamptz > now() - interval '1 minute' AND changed_at < '2098'"
                " FROM quillet.details_change WHERE new_value = 'Central'");
    ASSERT_EQ(row.Rows(), 1);
    EXPECT_EQ(row.Text(0, 0), "desk_a");
    EXPECT_EQ(row.Text(0, 1), "t");

    // The owner re-binds an archive for a desk that really moved: desk b's
    // file then goes on as desk a's (its own provenance, from the start).
    ASSERT_TRUE(owner
                    .Run("UPDATE quillet.archive SET station_id = " + stationA +
                         ", rebound_at = now() WHERE archive_id = " + archiveB)
                    .Ok());
    const PushResult moved = PushOk(*b, "desk_a");
    EXPECT_EQ(moved.sent, 6);
    EXPECT_EQ(moved.added, 0);
}

TEST_F(CentralEvidenceTest, ALoginReadsOnlyItsOwnStationsRowsAndAnalystsReadEveryRow) {
    TempFolder f;
    auto a = LocalWith(f.path() / "a.sqlite", MakeSampleFrames(20, "AL000001"));
    SaveOrFail(*a, 3, SomeDetails(u"From A"));
    auto b = LocalWith(f.path() / "b.sqlite", MakeSampleFrames(10, "AL000001", 15));
    SaveOrFail(*b, 2, SomeDetails(u"From B"));
    PushOk(*a, "desk_a");
    PushOk(*b, "desk_b");
    struct Case {
        const char* login;
        std::int64_t provenance, changes, checkpoints, stations;
    };
    // desk_a: its 20 provenances, 5 changes, its checkpoints; desk_b: 10 and 5.
    const std::int64_t aHeads = Raw("quillet_owner").Number(
        "SELECT count(*) FROM quillet.checkpoint c JOIN quillet.station s ON s.id = c.station_id"
        " WHERE s.name = 'desk-a'");
    const std::int64_t allHeads = Raw("quillet_owner").Number("SELECT count(*) FROM quillet.checkpoint");
    ASSERT_GT(aHeads, 0);
    ASSERT_GT(allHeads, aHeads);
    const Case cases[] = {
        {"desk_a", 20, 5, aHeads, 1},
        {"desk_b", 10, 5, allHeads - aHeads, 1},
        {"analyst_1", 30, 10, allHeads, 4},
        {"desk_c", 30, 10, allHeads, 4},  // a desk that is also an analyst
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.login);
        Raw raw(k.login);
        EXPECT_EQ(raw.Number("SELECT count(*) FROM quillet.provenance"), k.provenance);
        EXPECT_EQ(raw.Number("SELECT count(*) FROM quillet.details_change"), k.changes);
        EXPECT_EQ(raw.Number("SELECT count(*) FROM quillet.checkpoint"), k.checkpoints);
        EXPECT_EQ(raw.Number("SELECT count(*) FROM quillet.station"), k.stations);
    }
    // Nor any column a push does not need.
    Raw deskA("desk_a");
    for (const char* sql : {"SELECT officer FROM quillet.record", "SELECT archived_at FROM quillet.provenance",
                            "SELECT login FROM quillet.station", "SELECT * FROM quillet.details_current"})
        EXPECT_EQ(deskA.Run(sql).SqlState(), "42501") << sql;
}

// ------------------------------------------------------------ frame decoding

// The server reads every frame as the desks do, byte for byte: frames of
// random bytes (zeros, Windows-1252's undefined bytes and the C1 range
// among them) are all taken, and the central verify finds their columns
// equal to the frame as the desk decodes it.
TEST_F(CentralEvidenceTest, TheServerDecodesEveryFrameAsTheDesksDo) {
    std::mt19937 random(20);
    std::vector<FrameBytes> frames = MakeControlByteFrames(64, "AL000003");
    const std::uint8_t favourites[] = {0x00, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x80, 0x9F, 0xFF, '/', '0', '9'};
    for (int n = 0; n < 400; ++n) {
        FrameBytes f{};
        std::copy(FRAME_MAGIC.begin(), FRAME_MAGIC.end(), f.begin());
        for (std::size_t i = FRAME_MAGIC.size(); i < f.size(); ++i)
            f[i] = random() % 3 == 0 ? favourites[random() % std::size(favourites)]
                                     : static_cast<std::uint8_t>(random());
        if (n % 4 == 0) std::fill(f.begin() + 5, f.begin() + 13, 'A');  // an identifier in plain letters
        frames.push_back(f);
    }
    TempFolder t;
    auto local = LocalWith(t.path() / "a.sqlite", frames);
    std::int64_t held = 0;
    ASSERT_TRUE(local->Count({}, held).Ok());
    const PushResult pushed = PushOk(*local, "desk_a", {}, 97);
    EXPECT_EQ(pushed.added, held);
    auto analyst = ConnectOrFail("analyst_1");
    archive::VerifyResult v;
    ASSERT_TRUE(analyst->Verify({}, v).Ok());
    EXPECT_TRUE(v.intact) << v.reason;
    EXPECT_EQ(v.checked, held);
}

TEST_F(CentralEvidenceTest, ArchivedIsTheEarliestArchivingByAnyDesk) {
    const auto frames = MakeSampleFrames(4, "AL000001");
    TempFolder f;
    auto early = LocalWith(f.path() / "early.sqlite", frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto late = LocalWith(f.path() / "late.sqlite", frames);
    const ArchivedRecord first = LocalRecord(*early, 2);
    ASSERT_LT(first.archivedAt, LocalRecord(*late, 2).archivedAt);
    // The desk that archived later pushes first.
    PushOk(*late, "desk_b");
    PushOk(*early, "desk_a");
    auto analyst = ConnectOrFail("analyst_1");
    const auto twin = CentralTwin(*analyst, first);
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->archivedAt, first.archivedAt);
    std::vector<Provenance> provenance;
    ASSERT_TRUE(analyst->ProvenanceOf(twin->id, provenance).Ok());
    ASSERT_EQ(provenance.size(), 2u);
    for (const Provenance& p : provenance) {
        ASSERT_TRUE(p.archiveId);
        EXPECT_EQ(*p.archiveId, IdOf(p.station == u"desk-a" ? *early : *late));
    }
}

// ------------------------------------------------------------------- heads

// A desk's file after a push, changed the ways a careful adversary (or an
// unlucky restore) changes it; the server's heads catch each, and the next
// push refuses to offer the file.
TEST_F(CentralEvidenceTest, TheServersHeadsCatchAFileCutShortRewrittenOrSwapped) {
    struct Case {
        const char* name;
        // Changes the file (pushed with 60 records in three downloads); `copy`
        // is the file as it stood after the first download (20 records).
        std::function<void(const std::filesystem::path& file, const std::filesystem::path& copy)> change;
        const char* why;  // in the check's reason
        bool aloneFinds;  // whether the file's own verify finds it too
    };
    auto sameId = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        auto a = OpenOrFail(from, archive::OpenMode::ReadOnly);
        RunSql(to, "UPDATE archive_identity SET id = X'" + archive::ArchiveIdText(IdOf(*a)) + "'");
    };
    const Case cases[] = {
        {"the last records deleted", [](auto& file, auto&) {
             RunSql(file, "DELETE FROM record WHERE id > 57");
         }, "records #58 to #60 are missing", true},
        {"every record deleted", [](auto& file, auto&) { RunSql(file, "DELETE FROM record"); },
         "every record is missing", true},
        {"an older copy restored: records, downloads and sequence as they were", [](auto& file, auto& copy) {
             std::filesystem::copy_file(copy, file, std::filesystem::copy_options::overwrite_existing);
         }, "lost records", false},
        {"rewritten from the start under the same id", [&](auto& file, auto&) {
             const auto rewritten = file.parent_path() / "rewritten.sqlite";
             auto frames = MakeSampleFrames(60, "AL000001");
             frames[10][215] ^= 1;  // one officer's digit
             {
                 auto r = OpenOrFail(rewritten);
                 AddAll(*r, frames);
             }
             sameId(file, rewritten);
             std::filesystem::rename(rewritten, file);
         }, "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Reset(0);
        TempFolder t;
        const auto file = t.path() / "desk.sqlite";
        const auto copy = t.path() / "copy.sqlite";
        LocalWith(file, MakeSampleFrames(20, "AL000001"));  // closed: the whole file is in the one file
        std::filesystem::copy_file(file, copy);
        {
            auto local = OpenOrFail(file);
            AddAll(*local, MakeSampleFrames(20, "AL000001", 21));
            AddAll(*local, MakeSampleFrames(20, "AL000001", 41));
            PushOk(*local, "desk_a");
        }
        k.change(file, copy);
        auto local = OpenOrFail(file, archive::OpenMode::ReadOnly);
        EXPECT_EQ(local->Verify().intact, !k.aloneFinds);

        auto central = ConnectOrFail("desk_a");
        CentralVerifyResult checked;
        ASSERT_TRUE(VerifyAgainstCentral(*local, *central, {}, checked).Ok());
        EXPECT_FALSE(checked.Intact());
        ASSERT_TRUE(checked.firstMissed);
        EXPECT_FALSE(checked.heads.empty());
        // The tree heads of the file's log the pushes left miss it too.
        EXPECT_FALSE(checked.treeHeads.empty());
        EXPECT_TRUE(checked.firstTreeMissed);

        PushResult r;
        const CentralStatus pushed = Push(*local, *central, {}, {}, r);
        EXPECT_EQ(pushed.error, CentralError::Damaged) << pushed.message;
        EXPECT_NE(pushed.message.find(k.why), std::string::npos) << pushed.message;
        EXPECT_EQ(r.sent, 0);
        if (!k.aloneFinds && std::string(k.why) == "lost records") {
            EXPECT_NE(pushed.message.find("the server holds records of this archive after #20: this file has lost "
                                          "records"),
                      std::string::npos)
                << pushed.message;
        }
    }

    // A file swapped for another: the server holds nothing of its id.
    Reset(0);
    TempFolder t;
    auto pushed = LocalWith(t.path() / "desk.sqlite", MakeSampleFrames(20, "AL000001"));
    PushOk(*pushed, "desk_a");
    auto swapped = LocalWith(t.path() / "other.sqlite", MakeSampleFrames(20, "AL000001"));
    auto central = ConnectOrFail("desk_a");
    CentralVerifyResult checked;
    ASSERT_TRUE(VerifyAgainstCentral(*swapped, *central, {}, checked).Ok());
    EXPECT_TRUE(checked.local.intact);
    EXPECT_TRUE(checked.heads.empty());
    EXPECT_FALSE(checked.Intact());
    // And the file that was pushed holds: every head reached.
    ASSERT_TRUE(VerifyAgainstCentral(*pushed, *central, {}, checked).Ok());
    EXPECT_TRUE(checked.Intact()) << checked.why;
    EXPECT_EQ(checked.reached, static_cast<std::int64_t>(checked.heads.size()));
    EXPECT_GE(checked.heads.size(), 2u);  // a checkpoint and the newest record
    EXPECT_FALSE(checked.treeHeads.empty());
    EXPECT_EQ(checked.treeReached, static_cast<std::int64_t>(checked.treeHeads.size()));
}

// ------------------------------------------------------------------ details

TEST_F(CentralEvidenceTest, DetailsHoldInTheOrderTheServerReceivedThem) {
    const auto frames = MakeSampleFrames(5, "AL000001");
    TempFolder f;
    auto a = LocalWith(f.path() / "a.sqlite", frames);
    auto b = LocalWith(f.path() / "b.sqlite", frames);
    // Desk B's clock runs four minutes ahead (within what the server takes):
    // its correction is dated after desk A's, but reaches the server first.
    {
        ClockAhead ahead(std::chrono::minutes(4));
        SaveOrFail(*b, 2, SomeDetails(u"From B, dated ahead"));
    }
    SaveOrFail(*a, 2, SomeDetails(u"From A, received last"));
    PushOk(*b, "desk_b");
    PushOk(*a, "desk_a");
    auto analyst = ConnectOrFail("analyst_1");
    const auto twin = CentralTwin(*analyst, LocalRecord(*a, 2));
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->details.name, u"From A, received last");
    std::vector<archive::DetailsChange> history;
    ASSERT_TRUE(analyst->DetailsHistory(twin->id, history).Ok());
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history.front().newValue, u"From B, dated ahead");  // received first
    EXPECT_GT(history.front().changedAt, history.back().changedAt);  // the desks' own times stay

    // A desk whose clock runs ten minutes ahead: its records go, its change
    // is refused with the server's reason, and nothing of it is stored.
    {
        ClockAhead ahead(std::chrono::minutes(10));
        SaveOrFail(*b, 4, SomeDetails(u"Ten minutes ahead"));
    }
    auto deskB = ConnectOrFail("desk_b");
    PushResult r;
    const CentralStatus refused = Push(*b, *deskB, {}, {}, r);
    EXPECT_EQ(refused.error, CentralError::Server);
    EXPECT_NE(refused.message.find("more than five minutes ahead of the server's clock"), std::string::npos)
        << refused.message;
    EXPECT_EQ(r.detailsAdded, 0);
    Raw owner("quillet_owner");
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_change WHERE new_value = 'Ten minutes ahead'"), 0);
}

TEST_F(CentralEvidenceTest, ASecondFileUnderOneStationSendsEveryChangeOnceAndThenNothing) {
    TempFolder f;
    auto first = LocalWith(f.path() / "first.sqlite", MakeSampleFrames(30, "AL000001"));
    for (std::int64_t id : {2, 5, 9}) SaveOrFail(*first, id, SomeDetails(u"First File"));
    const PushResult one = PushOk(*first, "desk_a");
    EXPECT_EQ(one.detailsAdded, 15);
    // A new file on the same desk: fewer changes, with lower ids than the
    // server holds of the first; its records partly the first file's.
    auto second = LocalWith(f.path() / "second.sqlite", MakeSampleFrames(10, "AL000001", 25));
    SaveOrFail(*second, 1, SomeDetails(u"Second File"));
    const PushResult two = PushOk(*second, "desk_a");
    EXPECT_EQ(two.startAfter, 0);  // its own sequence
    EXPECT_EQ(two.sent, 10);
    EXPECT_EQ(two.added, 4);
    EXPECT_EQ(two.detailsSent, 5);
    EXPECT_EQ(two.detailsAdded, 5);
    // No loop: each file sends nothing more, whichever pushes.
    for (Archive* file : {first.get(), second.get(), first.get()}) {
        const PushResult again = PushOk(*file, "desk_a");
        EXPECT_EQ(again.sent, 0);
        EXPECT_EQ(again.detailsSent, 0);
        auto c = ConnectOrFail("desk_a");
        std::int64_t waiting = -1;
        ASSERT_TRUE(Waiting(*file, *c, {}, waiting).Ok());
        EXPECT_EQ(waiting, 0);
    }
    Raw owner("quillet_owner");
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_change"), 20);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_current WHERE name = 'Second File'"), 1);

    // A change the server holds at the mark that is not the file's: the file
    // is not pushed, and says why.
    ASSERT_TRUE(owner.Run("UPDATE quillet.details_change SET new_value = 'Edited' WHERE local_id = 5"
                          " AND archive_id = " + Bytea(IdOf(*second)))
                    .Ok());
    auto c = ConnectOrFail("desk_a");
    PushResult r;
    const CentralStatus s = Push(*second, *c, {}, {}, r);
    EXPECT_EQ(s.error, CentralError::Damaged);
    EXPECT_NE(s.message.find("details history was changed"), std::string::npos) << s.message;
}

// A push killed after its records and before its details: the next push
// sends the details, and only them.
TEST_F(CentralEvidenceTest, APushKilledBetweenRecordsAndDetailsIsFinishedByTheNext) {
    TempFolder f;
    const auto file = f.path() / "a.sqlite";
    {
        auto local = LocalWith(file, MakeSampleFrames(1000, "AL000001"));
        for (std::int64_t id : {3, 999}) SaveOrFail(*local, id, SomeDetails(u"After The Kill"));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        archive::ArchiveStatus opened;
        auto local = Archive::Open(file, archive::OpenMode::ReadOnly, opened);
        CentralStatus connected;
        auto c = CentralArchive::Connect(As("desk_a"), connected);
        if (!local || !c) ::_exit(2);
        PushOptions options;
        options.batchSize = 250;
        options.progress = [](std::int64_t sent, std::int64_t total) {
            if (sent == total) ::raise(SIGKILL);  // the last batch is committed; the details are next
            return true;
        };
        PushResult r;
        Push(*local, *c, {}, options, r);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    Raw owner("quillet_owner");
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 1000);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_change"), 0);
    auto local = OpenOrFail(file, archive::OpenMode::ReadOnly);
    const PushResult next = PushOk(*local, "desk_a");
    EXPECT_EQ(next.sent, 0);
    EXPECT_EQ(next.detailsAdded, 10);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_current WHERE name = 'After The Kill'"), 2);
}

TEST_F(CentralEvidenceTest, ASaveInTheCentralViewIsTheLoginsAndSaysWhenItDoesNotHold) {
    TempFolder f;
    auto local = LocalWith(f.path() / "a.sqlite", MakeSampleFrames(5, "AL000001"));
    SaveOrFail(*local, 2, SomeDetails(u"Desk Entry"));
    PushOk(*local, "desk_c");  // a station changes the details only of records it holds
    auto analyst = ConnectOrFail("analyst_1");
    const std::int64_t id = CentralTwin(*analyst, LocalRecord(*local, 2))->id;

    archive::ArchiveStatus status;
    auto view = OpenCentralPageSource(As("desk_c"), {}, status);
    ASSERT_TRUE(view) << status.message;
    archive::SubjectDetails d = SomeDetails(u"Central Fix");
    bool changed = false;
    ASSERT_TRUE(view->SaveDetails(id, d, u"whoever-the-desk-says", changed).Ok());
    EXPECT_TRUE(changed);
    std::vector<archive::DetailsChange> history;
    ASSERT_TRUE(view->DetailsHistory(id, history).Ok());
    ASSERT_EQ(history.size(), 6u);
    EXPECT_EQ(history.back().changedBy, u"desk_c");
    EXPECT_EQ(history.back().newValue, u"Central Fix");

    // Saving as another station than the login's is refused, naming it.
    auto asOther = OpenCentralPageSource(As("desk_c"), u"desk-a", status);
    ASSERT_TRUE(asOther);
    d.name = u"As Another";
    const archive::ArchiveStatus other = asOther->SaveDetails(id, d, u"x", changed);
    EXPECT_FALSE(other.Ok());
    EXPECT_NE(other.message.find("belongs to station 'desk-c'"), std::string::npos) << other.message;

    // A save that does not become current (here the owner has stopped the
    // server keeping the current details) says so and keeps nothing.
    Raw owner("quillet_owner");
    ASSERT_TRUE(owner.Run("ALTER TABLE quillet.details_change DISABLE TRIGGER details_change_refresh").Ok());
    d.name = u"Not Current";
    const archive::ArchiveStatus notCurrent = view->SaveDetails(id, d, u"x", changed);
    EXPECT_FALSE(notCurrent.Ok());
    EXPECT_NE(notCurrent.message.find("did not become its current details (name reads otherwise)"),
              std::string::npos)
        << notCurrent.message;
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_change WHERE new_value = 'Not Current'"), 0);
    ASSERT_TRUE(owner.Run("ALTER TABLE quillet.details_change ENABLE TRIGGER details_change_refresh").Ok());
}

// --------------------------------------------------------- result formats

TEST_F(CentralEvidenceTest, ARoleWhoseByteaOutputIsEscapeReadsAndPushesAsEveryOther) {
    Raw escape("desk_e");
    const pq::Result shown = escape.Run("SHOW bytea_output");
    ASSERT_EQ(shown.Rows(), 1);
    ASSERT_EQ(shown.Text(0, 0), "escape");  // the role's own default, as the server gives it

    TempFolder f;
    auto local = LocalWith(f.path() / "e.sqlite", MakeSampleFrames(40, "AL000001"));
    SaveOrFail(*local, 7, SomeDetails(u"Escaped"));
    EXPECT_EQ(PushOk(*local, "desk_e").sent, 40);
    const PushResult again = PushOk(*local, "desk_e");
    EXPECT_EQ(again.startAfter, 40);  // the mark read and believed
    EXPECT_EQ(again.sent, 0);
    EXPECT_EQ(again.detailsSent, 0);
    auto c = ConnectOrFail("desk_e");
    std::vector<ArchivedRecord> listed;
    ASSERT_TRUE(c->List({}, listed).Ok());
    std::vector<ArchivedRecord> held;
    ASSERT_TRUE(local->List({}, held).Ok());
    ASSERT_EQ(listed.size(), held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(listed[i].frame, held[i].frame) << i;
        EXPECT_EQ(listed[i].frameSha, held[i].frameSha) << i;
    }
    archive::VerifyResult v;
    ASSERT_TRUE(c->Verify({}, v).Ok());
    EXPECT_TRUE(v.intact) << v.reason;
    CentralVerifyResult checked;
    ASSERT_TRUE(VerifyAgainstCentral(*local, *c, {}, checked).Ok());
    EXPECT_TRUE(checked.Intact()) << checked.why;
    std::vector<Provenance> provenance;
    ASSERT_TRUE(c->ProvenanceOf(listed[0].id, provenance).Ok());
    ASSERT_EQ(provenance.size(), 1u);
    EXPECT_EQ(provenance[0].chain, held[0].chain);
}

// ----------------------------------------------------------------- targets

TEST(CentralTarget, APasswordInAnyFormIsRefusedAndTheTargetNeverShown) {
    const char* secret = "s3cr3t-pw";
    // The forms cover spaces around the equals sign, quotes, a password inside a URI or its query,
    // and schemes in other letter cases. Each has to be recognised before it can be refused.
    const std::string targets[] = {
        "host=db dbname=q user=u password=s3cr3t-pw",
        "host=db dbname=q password = 's3cr3t-pw'",
        "host=db dbname=q sslpassword=s3cr3t-pw",
        "postgresql://u:s3cr3t-pw@db/q",
        "POSTGRESQL://u:s3cr3t-pw@db/q",
        "Postgres://u:s3cr3t-pw@db:5433/q",
        "postgresql://db/q?password=s3cr3t-pw",
        "postgresql://u@db/q?sslpassword=s3cr3t-pw",
        "desk7:s3cr3t-pw@db",            // neither a name nor a string: not repeated
        "host=db 'password=s3cr3t-pw",   // not readable: not repeated
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        CentralStatus status;
        // BadTarget sets this apart from a failed connection: the target is turned down for its
        // form.
        EXPECT_FALSE(CentralArchive::Connect(target, status));
        EXPECT_EQ(status.error, CentralError::BadTarget);
        EXPECT_EQ(status.message.find(secret), std::string::npos) << status.message;
        EXPECT_EQ(status.message.find("db/q"), std::string::npos) << status.message;
    }
}

TEST(CentralTarget, AServerOffThisMachineIsReachedWithTlsUnlessAModeIsStated) {
    struct Case {
        const char* hosts;
        const char* addresses;
        const char* sslmode;
        bool stated;
        bool require;
    };
    const Case cases[] = {
        {"", "", "prefer", false, false},                       // the default socket
        {"/var/run/postgresql", "", "prefer", false, false},    // a socket folder
        {"@abstract", "", "", false, false},
        {"localhost", "", "prefer", false, false},
        {"LocalHost", "", "prefer", false, false},
        {"127.0.0.1", "", "prefer", false, false},
        {"127.8.9.10", "", "prefer", false, false},
        {"::1", "", "prefer", false, false},
        {"::ffff:127.0.0.1", "", "prefer", false, false},
        {"db.example", "", "prefer", false, true},
        {"db.example", "", "", false, true},
        {"10.0.0.5", "", "prefer", false, true},
        {"128.0.0.1", "", "prefer", false, true},
        {"127.0.0", "", "prefer", false, true},                 // not an address: a name
        {"localhost,db.example", "", "prefer", false, true},    // any host off the machine
        {"db.example", "127.0.0.1", "prefer", false, false},    // the address decides
        {"localhost", "192.0.2.1", "prefer", false, true},
        {"db.example", "", "disable", false, false},            // a mode stated in a service
        {"db.example", "", "allow", false, false},
        {"db.example", "", "verify-full", false, false},
        {"db.example", "", "prefer", true, false},              // stated in the target or PGSSLMODE
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.hosts) + " / " + k.addresses + " / " + k.sslmode);
        EXPECT_EQ(MustRequireTls(k.hosts, k.addresses, k.sslmode, k.stated), k.require);
    }

    // What libpq resolves decides: the target, a service file, the environment.
    TempFolder t;
    const auto services = t.path() / "pg_service.conf";
    {
        std::ofstream out(services);
        out << "[remote]\nhost=192.0.2.1\ndbname=q\n\n[remote-plain]\nhost=192.0.2.1\ndbname=q\nsslmode=disable\n"
               "\n[local]\nhost=/tmp\ndbname=q\n";
    }
    ::setenv("PGSERVICEFILE", services.c_str(), 1);
    ::unsetenv("PGSSLMODE");
    struct Resolved {
        const char* target;
        const char* raised;
    };
    const Resolved resolved[] = {
        {"service=remote", "require"},          {"service=remote-plain", ""},
        {"service=local", ""},                  {"host=192.0.2.1 dbname=q", "require"},
        {"host=192.0.2.1 dbname=q sslmode=allow", ""}, {"postgresql://192.0.2.1/q", "require"},
    };
    for (const Resolved& k : resolved) {
        SCOPED_TRACE(k.target);
        EXPECT_EQ(RaisedSslMode(k.target), k.raised);
    }
    ::setenv("PGSSLMODE", "disable", 1);
    EXPECT_EQ(RaisedSslMode("service=remote"), "");
    ::unsetenv("PGSSLMODE");
    ::unsetenv("PGSERVICEFILE");
}

TEST_F(CentralEvidenceTest, ATargetIsShownAsHostPortAndDatabaseOnly) {
    // The test server's port, from its connection string.
    const std::string server = test::Server();
    // 5 is the length of "port=", so `at` points to the first digit; the string must contain it.
    // If the port comes last, the search for a space gives npos and substr then takes the rest of
    // the string.
    const std::size_t at = server.find("port=") + 5;
    const std::string port = server.substr(at, server.find(' ', at) - at);
    CentralStatus status;
    auto c = CentralArchive::Connect("POSTGRESQL://desk_a@127.0.0.1:" + port + "/quillet", status);
    ASSERT_TRUE(c) << status.message;
    // The user name and the scheme are dropped, and what is left is what a maintainer may expect
    // in messages and logs.
    EXPECT_EQ(c->Describe(), "127.0.0.1:" + port + "/quillet");
    // A failure names the server the same way.
    EXPECT_FALSE(CentralArchive::Connect("postgresql://desk_a@127.0.0.1:1/quillet", status));
    // Port 1 stands for a port where nothing answers, so this is a failed connection and not a
    // refused target. Unlike BadTarget, its message may name the server, still without the user.
    EXPECT_NE(status.message.find("127.0.0.1:1/quillet"), std::string::npos) << status.message;
    EXPECT_EQ(status.message.find("desk_a@"), std::string::npos) << status.message;
}

}  // namespace
}  // namespace quillet::central
