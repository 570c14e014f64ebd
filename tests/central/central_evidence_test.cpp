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

class CentralEvidenceTest : public test::CentralFixture {};

std::string Hex(std::span<const std::uint8_t> bytes) { return pq::ByteaText(bytes.data(), bytes.size()); }

// A text as an SQL literal (the test's own values only).
std::string Literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}
std::string Literal(std::u16string_view text) { return Literal(archive::Utf8Text(text)); }
std::string Bytea(std::span<const std::uint8_t> bytes) { return "'" + Hex(bytes) + "'::bytea"; }

ArchivedRecord LocalRecord(Archive& a, std::int64_t id) {
    std::optional<ArchivedRecord> r;
    EXPECT_TRUE(a.RecordById(id, r).Ok());
    EXPECT_TRUE(r) << id;
    return r.value_or(ArchivedRecord{});
}

// The archive's clock runs `by` ahead of the real one for as long as this lives.
class ClockAhead {
public:
    explicit ClockAhead(std::chrono::minutes by) {
        s_ahead.store(by.count());
        archive::SetWallClockForTesting(&Now);
    }
    ~ClockAhead() { archive::SetWallClockForTesting(nullptr); }

private:
    static std::chrono::system_clock::time_point Now() {
        return std::chrono::system_clock::now() + std::chrono::minutes(s_ahead.load());
    }
    static inline std::atomic<std::int64_t> s_ahead{0};
};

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

// ---------------------------------------------------------------- forgeries

// Every row a desk's login might forge, each tried in a transaction of its
// own that is rolled back; the first is the honest row, which must pass, so
// that each refusal below is the forged part's.
TEST_F(CentralEvidenceTest, ForgeriesWithADesksLoginAreRefusedByTheServer) {
    TempFolder f;
    auto a = LocalWith(f.path() / "a.sqlite", MakeSampleFrames(3, "AL000001"));
    PushOk(*a, "desk_a");
    {
        auto other = LocalWith(f.path() / "other.sqlite", MakeSampleFrames(1, "AL000002"));
        PushOk(*other, "desk_a");
    }
    // A record the server does not hold yet, as a desk's archive holds it.
    auto b = LocalWith(f.path() / "b.sqlite", MakeSampleFrames(1, "AL000001", 100));
    const ArchivedRecord fresh = LocalRecord(*b, 1);
    const archive::ArchiveId bId = IdOf(*b);

    Raw owner("quillet_owner");
    const std::string stationA = std::to_string(owner.Number("SELECT id FROM quillet.station WHERE name = 'desk-a'"));
    const std::string stationB = std::to_string(owner.Number("SELECT id FROM quillet.station WHERE name = 'desk-b'"));
    const std::string instrument =
        std::to_string(owner.Number("SELECT id FROM quillet.instrument WHERE identifier = 'AL000001'"));
    const std::string otherInstrument =
        std::to_string(owner.Number("SELECT id FROM quillet.instrument WHERE identifier = 'AL000002'"));
    const std::string heldRecord = std::to_string(owner.Number("SELECT min(id) FROM quillet.record"));
    const std::string archiveId = Bytea(bId);
    const std::string chain = Bytea(fresh.chain);

    // The honest insert of `fresh` by desk B, with `change` applied to its columns.
    struct Columns {
        std::map<std::string, std::string> record, provenance;
        bool withProvenance = true;
    };
    auto recordInsert = [&](const std::function<void(Columns&)>& change) {
        Columns c;
        c.record = {{"instrument_id", instrument},
                    {"frame_sha", Bytea(fresh.frameSha)},
                    {"frame", Bytea(fresh.frame)},
                    {"record_number", std::to_string(fresh.recordNumber)},
                    {"date", Literal(fresh.date)},
                    {"time", Literal(fresh.time)},
                    {"date_key", fresh.dateKey ? std::to_string(*fresh.dateKey) : "NULL"},
                    {"mode", std::to_string(fresh.mode)},
                    {"alcohol", Literal(fresh.alcohol)},
                    {"license", Literal(fresh.license)},
                    {"officer", Literal(fresh.officer)},
                    {"archived_at", Literal(fresh.archivedAt)}};
        c.provenance = {{"station_id", stationB},   {"archive_id", archiveId},
                        {"local_id", "1"},          {"archived_at", Literal(fresh.archivedAt)},
                        {"download_id", "1"},       {"chain", chain}};
        change(c);
        auto columns = [](const std::map<std::string, std::string>& m, bool names) {
            std::string out;
            for (const auto& [k, v] : m) out += (out.empty() ? "" : ", ") + (names ? k : v);
            return out;
        };
        const bool overriding = c.record.count("id") > 0;
        std::string sql = "WITH added AS (INSERT INTO quillet.record (" + columns(c.record, true) + ")" +
                          (overriding ? " OVERRIDING SYSTEM VALUE" : "") + " VALUES (" + columns(c.record, false) +
                          ") RETURNING id)";
        if (c.withProvenance)
            return sql + " INSERT INTO quillet.provenance (record_id, " + columns(c.provenance, true) +
                   ") SELECT id, " + columns(c.provenance, false) + " FROM added";
        return sql + " SELECT count(*) FROM added";
    };
    auto details = [&](const std::string& columns, const std::string& values) {
        return "INSERT INTO quillet.details_change (record_id, field, old_value, new_value, " + columns +
               ") VALUES (" + heldRecord + ", 0, '', 'Forged', " + values + ")";
    };
    const std::string now = archive::TimeNow();
    const std::string tenMinutesAhead = [] {
        ClockAhead ahead(std::chrono::minutes(10));
        return archive::TimeNow();
    }();

    struct Case {
        const char* name;
        const char* login;
        std::string sql;
        const char* state;  // "" for an insert that must pass
    };
    const Case cases[] = {
        {"the honest record with its provenance", "desk_b", recordInsert([](Columns&) {}), ""},
        {"provenance claiming the other desk", "desk_b",
         recordInsert([&](Columns& c) { c.provenance["station_id"] = stationA; }), "42501"},
        {"provenance of a held record for the other desk", "desk_b",
         "INSERT INTO quillet.provenance (record_id, station_id, archive_id, local_id, archived_at, download_id, chain)"
         " VALUES (" + heldRecord + ", " + stationA + ", " + archiveId + ", 9, " + Literal(now) + ", 1, " + chain + ")",
         "42501"},
        {"provenance with the server's time", "desk_b",
         recordInsert([&](Columns& c) { c.provenance["pushed_at"] = "'2000-01-01'"; }), "42501"},
        {"provenance without an archive id", "desk_b",
         recordInsert([&](Columns& c) { c.provenance["archive_id"] = "NULL"; }), "42501"},
        {"a record with an id of its choosing", "desk_b",
         recordInsert([&](Columns& c) { c.record["id"] = "900000000"; }), "42501"},
        {"a record with the server's time", "desk_b",
         recordInsert([&](Columns& c) { c.record["received_at"] = "'2000-01-01'"; }), "42501"},
        {"an officer the frame does not hold", "desk_b",
         recordInsert([&](Columns& c) { c.record["officer"] = "'P9999'"; }), "23514"},
        {"a licence the frame does not hold", "desk_b",
         recordInsert([&](Columns& c) { c.record["license"] = "'DL0000000'"; }), "23514"},
        {"an alcohol reading the frame does not hold", "desk_b",
         recordInsert([&](Columns& c) { c.record["alcohol"] = "'0.000'"; }), "23514"},
        {"a date the frame does not hold", "desk_b",
         recordInsert([&](Columns& c) { c.record["date"] = "'01/01/2001'"; }), "23514"},
        {"a time the frame does not hold", "desk_b",
         recordInsert([&](Columns& c) { c.record["time"] = "'00:00'"; }), "23514"},
        {"a date key the date does not give", "desk_b",
         recordInsert([&](Columns& c) { c.record["date_key"] = "20010101"; }), "23514"},
        {"a mode the frame does not hold", "desk_b",
         recordInsert([&](Columns& c) { c.record["mode"] = std::to_string((fresh.mode + 1) % 3); }), "23514"},
        {"a record number the frame does not hold", "desk_b",
         recordInsert([&](Columns& c) { c.record["record_number"] = "424242"; }), "23514"},
        {"another instrument than the frame names", "desk_b",
         recordInsert([&](Columns& c) { c.record["instrument_id"] = otherInstrument; }), "23514"},
        {"a record without provenance", "desk_b", recordInsert([](Columns& c) { c.withProvenance = false; }),
         "23514"},
        {"a record archived at another time than its provenance says", "desk_b",
         recordInsert([&](Columns& c) { c.record["archived_at"] = "'1999-01-01T00:00:00.000Z'"; }), "23514"},
        {"a change of details for the other desk", "desk_b",
         details("station_id, archive_id, local_id, changed_at, changed_by",
                 stationA + ", " + archiveId + ", 1, " + Literal(now) + ", 'x'"),
         "42501"},
        {"a change of details with an id of its choosing", "desk_b",
         "INSERT INTO quillet.details_change (id, record_id, station_id, archive_id, local_id, changed_at, changed_by,"
         " field, old_value, new_value) OVERRIDING SYSTEM VALUE VALUES (900000000, " + heldRecord + ", " + stationB +
             ", " + archiveId + ", 1, " + Literal(now) + ", 'x', 0, '', 'Forged')",
         "42501"},
        {"a change of details with the server's time", "desk_b",
         details("station_id, archive_id, local_id, changed_at, changed_by, pushed_at",
                 stationB + ", " + archiveId + ", 1, " + Literal(now) + ", 'x', '2000-01-01'"),
         "42501"},
        {"a change of details dated ten minutes ahead", "desk_b",
         details("station_id, archive_id, local_id, changed_at, changed_by",
                 stationB + ", " + archiveId + ", 1, " + Literal(tenMinutesAhead) + ", 'x'"),
         "23514"},
        {"a pushed change of details without its file", "desk_b",
         details("station_id, local_id, changed_at, changed_by", stationB + ", 1, " + Literal(now) + ", 'x'"),
         "42501"},
        {"a checkpoint for the other desk", "desk_b",
         "INSERT INTO quillet.checkpoint (station_id, archive_id, record_id, chain) VALUES (" + stationA + ", " +
             archiveId + ", 1, " + chain + ")",
         "42501"},
        {"a checkpoint with the server's time", "desk_b",
         "INSERT INTO quillet.checkpoint (station_id, archive_id, record_id, chain, received_at) VALUES (" + stationB +
             ", " + archiveId + ", 1, " + chain + ", '2000-01-01')",
         "42501"},
        {"a checkpoint changed", "desk_a", "UPDATE quillet.checkpoint SET chain = chain", "42501"},
        {"a checkpoint removed", "desk_a", "DELETE FROM quillet.checkpoint", "42501"},
        {"a station of its own making", "desk_b", "INSERT INTO quillet.station (name) VALUES ('desk-x')", "42501"},
        {"a station's login changed", "desk_b", "UPDATE quillet.station SET login = 'desk_b'", "42501"},
        {"an analyst's provenance", "analyst_1",
         "INSERT INTO quillet.provenance (record_id, station_id, archive_id, local_id, archived_at, download_id, chain)"
         " VALUES (" + heldRecord + ", " + stationA + ", " + archiveId + ", 9, " + Literal(now) + ", 1, " + chain + ")",
         "42501"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Raw raw(k.login);
        ASSERT_TRUE(raw.Run("BEGIN").Ok());
        const pq::Result r = raw.Run(k.sql);
        if (*k.state == '\0') {
            EXPECT_TRUE(r.Ok()) << r.Error() << "\n" << k.sql;
        } else {
            EXPECT_EQ(r.SqlState(), k.state) << (r.Ok() ? "accepted" : r.Error()) << "\n" << k.sql;
        }
        raw.Run("ROLLBACK");
    }
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 4);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_change"), 0);

    // A change saved on the server itself is the login's, at the server's
    // time, whatever the row says.
    Raw deskB("desk_b");
    const pq::Result saved = deskB.Run(details("station_id, changed_at, changed_by",
                                               stationB + ", '2099-01-01T00:00:00.000Z', 'someone-else'"));
    ASSERT_TRUE(saved.Ok()) << saved.Error();
    Raw analyst("analyst_1");
    const pq::Result row = analyst.Run(
        "SELECT changed_by, changed_at::timestamptz > now() - interval '1 minute' AND changed_at < '2098'"
        " FROM quillet.details_change");
    ASSERT_EQ(row.Rows(), 1);
    EXPECT_EQ(row.Text(0, 0), "desk_b");
    EXPECT_EQ(row.Text(0, 1), "t");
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
    PushOk(*local, "desk_a");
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
    const std::size_t at = server.find("port=") + 5;
    const std::string port = server.substr(at, server.find(' ', at) - at);
    CentralStatus status;
    auto c = CentralArchive::Connect("POSTGRESQL://desk_a@127.0.0.1:" + port + "/quillet", status);
    ASSERT_TRUE(c) << status.message;
    EXPECT_EQ(c->Describe(), "127.0.0.1:" + port + "/quillet");
    // A failure names the server the same way.
    EXPECT_FALSE(CentralArchive::Connect("postgresql://desk_a@127.0.0.1:1/quillet", status));
    EXPECT_NE(status.message.find("127.0.0.1:1/quillet"), std::string::npos) << status.message;
    EXPECT_EQ(status.message.find("desk_a@"), std::string::npos) << status.message;
}

}  // namespace
}  // namespace quillet::central
