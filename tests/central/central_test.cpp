// The central archive against a real PostgreSQL server, started for these
// tests by with_server.sh (see there for the roles and the environment).
#include "central/central.h"
#include "central/central_page_source.h"
#include "central/central_pusher.h"
#include "central/checkpoints.h"
#include "central/pq.h"
#include "lang/text_codec.h"
#include "settings/user_settings.h"
#include "tests/archive/archive_test_support.h"
#include "tests/archive/sort_order.h"
#include "tests/central/central_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace quillet::central {
namespace {

using archive::Archive;
using archive::ArchivedRecord;
using archive::test::AddAll;
using archive::test::OpenOrFail;
using archive::test::TempFolder;

using test::As;
using test::CentralTwin;
using test::ConnectOrFail;
using test::Raw;
using test::ReadFile;
using test::SaveOrFail;
using test::Server;
using test::SomeDetails;

void ServerCtl(const char* what) {
    const std::string command = std::string(std::getenv("QUILLET_TEST_PG_CTL")) + " " + what;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}


// Polls `done` until it holds or a generous minute has passed.
template <typename F>
bool WaitUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The archive's clock, set by hand for as long as it lives: times follow
// one another in the order the test chooses, without waiting for them.
class ManualClock {
public:
    explicit ManualClock(std::chrono::milliseconds since1970) {
        s_now.store(since1970.count());
        archive::SetWallClockForTesting(&Now);
    }
    ~ManualClock() { archive::SetWallClockForTesting(nullptr); }
    void Advance(std::chrono::milliseconds by) { s_now.fetch_add(by.count()); }

private:
    static std::chrono::system_clock::time_point Now() {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(s_now.load()));
    }
    static inline std::atomic<std::int64_t> s_now{0};
};

// Every desk's login bound to its station (central_fixture.h: desk_a is
// "desk-a", and so on).
class CentralTest : public test::CentralFixture {};

std::vector<FrameBytes> Frames(std::size_t count, std::string_view id, std::uint32_t first = 1) {
    return MakeSampleFrames(count, id, first);
}

TEST_F(CentralTest, MigratesFromEveryOlderVersionKeepingRecords) {
    const int current = CentralArchive::CurrentSchemaVersion();
    for (int older = 0; older < current; ++older) {
        SCOPED_TRACE("from version " + std::to_string(older));
        Reset(-1);
        auto c = ConnectOrFail("quillet_owner");
        int from = -1;
        if (older > 0) {
            ASSERT_TRUE(c->Migrate(from, 1).Ok());
        }
        Raw owner("quillet_owner");
        if (older >= 1) {
            // A record as version 1 holds it (made then: version 5 checks new
            // records against their frames and leaves the ones held alone).
            const FrameBytes f = MakeSampleFrame(7, "AL000777");
            const std::string hex = pq::ByteaText(f.data(), f.size());
            ASSERT_TRUE(owner.Run("INSERT INTO quillet.instrument (identifier) VALUES ('AL000777')").Ok());
            const pq::Result ins = owner.conn.Exec(
                "INSERT INTO quillet.record (instrument_id, frame_sha, frame, record_number, date, time, mode,"
                " alcohol, license, officer, archived_at) SELECT id, sha256($1::bytea), $1::bytea, 7, 'd', 't', 0,"
                " 'a', 'l', 'o', 'x' FROM quillet.instrument",
                {hex});
            ASSERT_TRUE(ins.Ok()) << ins.Error();
            ASSERT_TRUE(c->Migrate(from, older).Ok());
        }
        int version = -1;
        ASSERT_TRUE(c->SchemaVersion(version).Ok());
        EXPECT_EQ(version, older);
        const CentralStatus migrated = c->Migrate(from);
        ASSERT_TRUE(migrated.Ok()) << migrated.message;
        EXPECT_EQ(from, older);
        ASSERT_TRUE(c->SchemaVersion(version).Ok());
        EXPECT_EQ(version, current);
        EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), older >= 1 ? 1 : 0);
        EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_change"), 0);
        // Once current, init changes nothing.
        ASSERT_TRUE(c->Migrate(from).Ok());
        EXPECT_EQ(from, current);
        EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.schema_version"), current);
    }
}

TEST_F(CentralTest, OlderNewerAndMissingSchemasAreNamed) {
    TempFolder f;
    auto local = LocalWith(f.path() / "a.sqlite", Frames(3, "AL000001"));
    struct Case {
        int version;  // -1: no schema at all
        CentralError expected;
    };
    for (const Case k : {Case{-1, CentralError::NoSchema}, Case{1, CentralError::TooOld}}) {
        Reset(k.version);
        auto c = ConnectOrFail("quillet_owner");
        PushResult r;
        const CentralStatus s = Push(*local, *c, u"desk", {}, r);
        EXPECT_EQ(s.error, k.expected) << s.message;
        EXPECT_NE(s.message.find("central init"), std::string::npos) << s.message;
    }
    Reset(0);
    Raw owner("quillet_owner");
    ASSERT_TRUE(owner.Run("INSERT INTO quillet.schema_version (version) VALUES (99)").Ok());
    auto c = ConnectOrFail("quillet_owner");
    std::int64_t n = 0;
    EXPECT_EQ(c->Count({}, n).error, CentralError::TooNew);
    int from = 0;
    EXPECT_EQ(c->Migrate(from).error, CentralError::TooNew);
}

TEST_F(CentralTest, PushTwiceStoresEachRecordOnceAndSendsOnlyWhatIsNew) {
    auto frames = Frames(700, "AL000001");
    const auto more = Frames(500, "AL000002");
    frames.insert(frames.end(), more.begin(), more.end());
    auto local = LocalWith(folder.path() / "a.sqlite", frames);

    PushResult first = PushOk(*local, "desk_a", u"desk-a");
    EXPECT_EQ(first.verified, 1200);
    EXPECT_EQ(first.sent, 1200);
    EXPECT_EQ(first.added, 1200);
    PushResult second = PushOk(*local, "desk_a", u"desk-a");
    EXPECT_EQ(second.sent, 0);
    EXPECT_EQ(second.startAfter, 1200);

    AddAll(*local, Frames(10, "AL000002", 501));
    PushResult third = PushOk(*local, "desk_a", u"desk-a");
    EXPECT_EQ(third.sent, 10);
    EXPECT_EQ(third.added, 10);

    Raw owner("quillet_owner");
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 1210);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.provenance"), 1210);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.instrument"), 2);
    EXPECT_EQ(owner.Number("SELECT count(DISTINCT station_id) FROM quillet.provenance"), 1);
    // What went in is what the desk holds, byte for byte.
    auto c = ConnectOrFail("analyst_1");
    std::vector<ArchivedRecord> central;
    ASSERT_TRUE(c->List({}, central).Ok());
    std::vector<ArchivedRecord> held;
    ASSERT_TRUE(local->List({}, held).Ok());
    ASSERT_EQ(central.size(), held.size());
    for (std::size_t k = 0; k < held.size(); ++k) {
        EXPECT_EQ(central[k].frame, held[k].frame);
        EXPECT_EQ(central[k].frameSha, held[k].frameSha);
        EXPECT_EQ(central[k].archivedAt, held[k].archivedAt);
        EXPECT_EQ(central[k].dateKey, held[k].dateKey);
        EXPECT_EQ(central[k].officer, held[k].officer);
    }
    std::int64_t waiting = -1;
    auto station = ConnectOrFail("desk_a");
    ASSERT_TRUE(Waiting(*local, *station, u"desk-a", waiting).Ok());
    EXPECT_EQ(waiting, 0);
}

TEST_F(CentralTest, TwoStationsPushingOneInstrumentGiveOneRecordWithTwoProvenances) {
    const auto shared = Frames(300, "AL000001");
    auto a = LocalWith(folder.path() / "a.sqlite", shared);
    auto b = LocalWith(folder.path() / "b.sqlite", Frames(50, "AL000001", 301));
    AddAll(*b, shared);  // desk b got them later, in another order

    EXPECT_EQ(PushOk(*a, "desk_a", u"desk-a").added, 300);
    const PushResult fromB = PushOk(*b, "desk_b", u"desk-b", 128);
    EXPECT_EQ(fromB.sent, 350);
    EXPECT_EQ(fromB.added, 50);

    Raw owner("quillet_owner");
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 350);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.provenance"), 650);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM (SELECT record_id FROM quillet.provenance GROUP BY record_id"
                           " HAVING count(*) = 2) t"),
              300);

    auto c = ConnectOrFail("analyst_1");
    archive::RecordFilter one;
    one.search = u"000007";
    CentralQuery q{{one}, {}};
    std::vector<ArchivedRecord> found;
    ASSERT_TRUE(c->List(q, found).Ok());
    ASSERT_EQ(found.size(), 1u);
    std::vector<Provenance> prov;
    ASSERT_TRUE(c->ProvenanceOf(found[0].id, prov).Ok());
    ASSERT_EQ(prov.size(), 2u);
    std::map<std::u16string, Provenance> byStation;
    for (const auto& p : prov) byStation[p.station] = p;
    std::optional<ArchivedRecord> inA, inB;
    ASSERT_TRUE(a->RecordById(byStation[u"desk-a"].localId, inA).Ok());
    ASSERT_TRUE(b->RecordById(byStation[u"desk-b"].localId, inB).Ok());
    ASSERT_TRUE(inA && inB);
    EXPECT_EQ(inA->frameSha, found[0].frameSha);
    EXPECT_EQ(inB->frameSha, found[0].frameSha);
    EXPECT_EQ(byStation[u"desk-a"].chain, inA->chain);  // each desk's own chain value
    EXPECT_EQ(byStation[u"desk-b"].chain, inB->chain);

    // --station: only what that desk pushed.
    std::int64_t n = 0;
    CentralQuery onlyB;
    onlyB.station = u"desk-b";
    ASSERT_TRUE(c->Count(onlyB, n).Ok());
    EXPECT_EQ(n, 350);
    onlyB.station = u"desk-a";
    ASSERT_TRUE(c->Count(onlyB, n).Ok());
    EXPECT_EQ(n, 300);
}

// Desks pushing the same records at the same moment (two desks of one
// station, or a copy of a file pushed again): each batch meets records that
// another push has just added or is adding, and the day rows both count
// into. Every desk holds records of its own before the shared ones and
// pushes in batches of its own size, so that at one moment some batches are
// all new to the server and others partly held; the desks start together,
// in rounds that each bring records (of an instrument) new to the server.
// No push fails or has a batch sent again, and each record, provenance row
// and day's count is there once.
TEST_F(CentralTest, TwoDesksPushingTheSameRecordsAtOnceKeepEachOnce) {
    constexpr std::size_t kDeskCount = std::size(test::kDesks);
    constexpr std::size_t kBatch[kDeskCount] = {500, 700, 300, 400};
    constexpr std::size_t kShared = 3000;
    constexpr int kRounds = 5;
    std::vector<std::unique_ptr<Archive>> files;
    std::int64_t records = 0;      // distinct records of every file
    std::int64_t provenance = 0;   // the files' records together
    std::vector<std::int64_t> waiting(kDeskCount);
    for (std::size_t d = 0; d < kDeskCount; ++d) {
        files.push_back(LocalWith(folder.path() / (std::string(test::kDesks[d].login) + ".sqlite"),
                                  Frames(40 * d, "AL00000" + std::to_string(d + 2))));
        ASSERT_TRUE(files.back());
        waiting[d] = static_cast<std::int64_t>(40 * d);
        records += waiting[d];
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto shared = Frames(kShared, "AL100000", static_cast<std::uint32_t>(1 + round * kShared));
        for (std::size_t d = 0; d < kDeskCount; ++d) {
            AddAll(*files[d], shared);
            waiting[d] += static_cast<std::int64_t>(kShared);
        }
        std::vector<PushResult> results(kDeskCount);
        std::vector<CentralStatus> statuses(kDeskCount);
        std::latch start(static_cast<std::ptrdiff_t>(kDeskCount));
        std::vector<std::thread> desks;
        for (std::size_t d = 0; d < kDeskCount; ++d)
            desks.emplace_back([&, d] {
                auto c = ConnectOrFail(test::kDesks[d].login);
                start.arrive_and_wait();
                if (!c) return;
                PushOptions options;
                options.batchSize = kBatch[d];
                statuses[d] = Push(*files[d], *c, test::kDesks[d].station, options, results[d]);
            });
        for (std::thread& t : desks) t.join();
        std::int64_t added = 0;
        for (std::size_t d = 0; d < kDeskCount; ++d) {
            EXPECT_TRUE(statuses[d].Ok()) << test::kDesks[d].login << ": " << statuses[d].message;
            EXPECT_EQ(results[d].sent, waiting[d]) << test::kDesks[d].login;
            // The server's locks kept the pushes apart: no batch was a deadlock's victim.
            EXPECT_EQ(results[d].batchesResent, 0) << test::kDesks[d].login;
            added += results[d].added;
            provenance += waiting[d];
            waiting[d] = 0;
        }
        records += static_cast<std::int64_t>(kShared);
        EXPECT_EQ(added, round == 0 ? records : static_cast<std::int64_t>(kShared));
        Raw owner("quillet_owner");
        EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), records);
        EXPECT_EQ(owner.Number("SELECT count(DISTINCT (instrument_id, frame_sha)) FROM quillet.record"), records);
        EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.provenance"), provenance);
        EXPECT_EQ(owner.Number("SELECT count(DISTINCT (station_id, local_id)) FROM quillet.provenance"), provenance);
        EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.provenance p LEFT JOIN quillet.record r ON r.id = p.record_id"
                               " WHERE r.id IS NULL"),
                  0);
        EXPECT_EQ(owner.Number("SELECT sum(tests) FROM quillet.day_tally"), records);
        // Each record's Archived time is the earliest desk's.
        EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record r WHERE r.archived_at <>"
                               " (SELECT min(p.archived_at COLLATE \"C\") FROM quillet.provenance p"
                               " WHERE p.record_id = r.id)"),
                  0);
        if (HasFailure()) break;  // the next rounds would only repeat it
    }
    for (const auto& file : files) {
        CentralVerifyResult checked;
        ASSERT_TRUE(VerifyAgainstCentral(*file, *ConnectOrFail("analyst_1"), {}, checked).Ok());
        EXPECT_TRUE(checked.Intact()) << checked.why;
    }
}

// A batch the server undoes to end a deadlock or as not serialisable is
// sent again, a few times at most, and lands once; any other refusal ends
// the push at once. The server is made to undo the first `undone` batches
// it takes with `state` (a sequence counts them: it is not undone with them).
TEST_F(CentralTest, ABatchTheServerUndoesForAnotherIsSentAgainAndKeptOnce) {
    struct Case {
        const char* state;
        int undone;
        bool pushed;
        std::int64_t resent;
    };
    const Case cases[] = {
        {"40P01", 1, true, 1},     // deadlock detected
        {"40001", 2, true, 2},     // could not serialise
        {"40P01", 100, false, 4},  // every try: the push gives up after five
        {"23514", 1, false, 0},    // a check refused: not the server's doing, not tried again
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.state) + " " + std::to_string(k.undone));
        Reset(0);
        auto local = LocalWith(folder.path() / (std::string(k.state) + std::to_string(k.undone) + ".sqlite"),
                               Frames(1200, "AL000001"));
        Raw owner("quillet_owner");
        ASSERT_TRUE(owner.Run("CREATE SEQUENCE quillet.undo_seen").Ok());
        ASSERT_TRUE(owner.Run("CREATE TABLE quillet.undo_plan (state text, undone integer)").Ok());
        ASSERT_TRUE(owner.Run("INSERT INTO quillet.undo_plan VALUES ($1, $2::integer)",
                              {std::string(k.state), std::to_string(k.undone)})
                        .Ok());
        const pq::Result made = owner.Run(
            "CREATE FUNCTION quillet.undo_batch() RETURNS trigger LANGUAGE plpgsql AS $$"
            " DECLARE plan record; BEGIN SELECT * INTO plan FROM quillet.undo_plan;"
            " IF nextval('quillet.undo_seen') <= plan.undone THEN"
            "  RAISE EXCEPTION 'batch undone by the test' USING ERRCODE = plan.state; END IF;"
            " RETURN NULL; END $$;"
            " CREATE TRIGGER undo_batch AFTER INSERT ON quillet.provenance"
            " FOR EACH STATEMENT EXECUTE FUNCTION quillet.undo_batch()");
        ASSERT_TRUE(made.Ok()) << made.Error();

        auto c = ConnectOrFail("desk_a");
        ASSERT_TRUE(c);
        PushOptions options;
        options.batchSize = 500;
        PushResult r;
        const CentralStatus s = Push(*local, *c, u"desk-a", options, r);
        EXPECT_EQ(s.Ok(), k.pushed) << s.message;
        EXPECT_EQ(r.batchesResent, k.resent);
        if (!k.pushed) {
            EXPECT_EQ(s.error, CentralError::Server);
            EXPECT_NE(s.message.find("batch undone by the test"), std::string::npos) << s.message;
            EXPECT_EQ(r.sent, 0);
            EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 0);
            // Once the server takes batches again, the next push sends them all.
            ASSERT_TRUE(owner.Run("DROP TRIGGER undo_batch ON quillet.provenance").Ok());
            r = PushOk(*local, "desk_a", u"desk-a");
        }
        EXPECT_EQ(r.sent, 1200);
        EXPECT_EQ(r.added, 1200);
        EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 1200);
        EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.provenance"), 1200);
        EXPECT_EQ(owner.Number("SELECT sum(tests) FROM quillet.day_tally"), 1200);
    }
}

TEST_F(CentralTest, ServerStoppedMidPushThenStartedEndsWithEveryRecordOnce) {
    auto local = LocalWith(folder.path() / "a.sqlite", Frames(3000, "AL000001"));
    {
        auto c = ConnectOrFail("desk_a");
        PushOptions options;
        options.batchSize = 500;
        int batches = 0;
        options.progress = [&](std::int64_t, std::int64_t) {
            if (++batches == 2) ServerCtl("stop");
            return true;
        };
        PushResult r;
        const CentralStatus s = Push(*local, *c, u"desk-a", options, r);
        EXPECT_EQ(s.error, CentralError::Unreachable) << s.message;
        EXPECT_EQ(r.sent, 1000);
    }
    // Pushing while it is down says so.
    {
        CentralStatus s;
        EXPECT_FALSE(CentralArchive::Connect(As("desk_a"), s));
        EXPECT_EQ(s.error, CentralError::Unreachable) << s.message;
    }
    ServerCtl("start");
    // The test server commits without waiting for its log (synchronous_commit
    // off), as a server may be set up: a crash can then forget batches it had
    // acknowledged. The next push starts after what the server really holds.
    const PushResult again = PushOk(*local, "desk_a", u"desk-a");
    EXPECT_LE(again.startAfter, 1000);
    EXPECT_EQ(again.startAfter % 500, 0);
    EXPECT_EQ(again.startAfter + again.sent, 3000);
    Raw owner("quillet_owner");
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 3000);
    EXPECT_EQ(owner.Number("SELECT count(DISTINCT local_id) FROM quillet.provenance"), 3000);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.provenance"), 3000);
}

TEST_F(CentralTest, AMarkThatDoesNotMatchThisArchiveIsNotBelieved) {
    auto first = LocalWith(folder.path() / "a.sqlite", Frames(400, "AL000001"));
    PushOk(*first, "desk_a", u"desk-a");
    // The desk starts a new archive file: its ids start again, its chain differs.
    auto fresh = LocalWith(folder.path() / "new.sqlite", Frames(600, "AL000009"));
    const PushResult r = PushOk(*fresh, "desk_a", u"desk-a");
    EXPECT_EQ(r.sent, 600);
    EXPECT_EQ(r.added, 600);
    Raw owner("quillet_owner");
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 1000);
}

TEST_F(CentralTest, ADamagedLocalArchiveIsNotPushedAndTheRecordIsNamed) {
    const auto file = folder.path() / "a.sqlite";
    auto local = LocalWith(file, Frames(20, "AL000001"));
    local.reset();
    archive::test::RunSql(file, "UPDATE record SET officer = 'X' WHERE id = 12");
    local = OpenOrFail(file);
    auto c = ConnectOrFail("desk_a");
    PushResult r;
    const CentralStatus s = Push(*local, *c, u"desk-a", {}, r);
    EXPECT_EQ(s.error, CentralError::Damaged);
    EXPECT_NE(s.message.find("record 12"), std::string::npos) << s.message;
    Raw owner("quillet_owner");
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 0);
}

TEST_F(CentralTest, ConnectionFailuresAreToldApartAndNeverShowAPassword) {
    CentralStatus s;
    // A password file with the wrong password for desk_a.
    const auto wrong = folder.path() / "pgpass";
    {
        std::ofstream out(wrong);
        out << "*:*:*:desk_a:not-the-password\n";
    }
    std::filesystem::permissions(wrong, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string saved = std::getenv("PGPASSFILE");
    setenv("PGPASSFILE", wrong.c_str(), 1);
    EXPECT_FALSE(CentralArchive::Connect(As("desk_a"), s));
    EXPECT_EQ(s.error, CentralError::Refused);
    EXPECT_NE(s.message.find("password authentication failed"), std::string::npos) << s.message;
    EXPECT_EQ(s.message.find("not-the-password"), std::string::npos);
    // No password anywhere.
    setenv("PGPASSFILE", (folder.path() / "none").c_str(), 1);
    EXPECT_FALSE(CentralArchive::Connect(As("desk_a"), s));
    EXPECT_EQ(s.error, CentralError::Refused);
    EXPECT_NE(s.message.find("pgpass"), std::string::npos) << s.message;
    setenv("PGPASSFILE", saved.c_str(), 1);

    // Nobody listens on port 1.
    EXPECT_FALSE(CentralArchive::Connect("host=127.0.0.1 port=1 dbname=quillet user=desk_a", s));
    EXPECT_EQ(s.error, CentralError::Unreachable);
    EXPECT_NE(s.message.find("cannot be reached"), std::string::npos) << s.message;

    // A password in the target is refused before anything is sent.
    for (const std::string& target : {As("desk_a") + " password=secret-pw",
                                     std::string("postgresql://desk_a:secret-pw@127.0.0.1/quillet")}) {
        EXPECT_FALSE(CentralArchive::Connect(target, s));
        EXPECT_EQ(s.error, CentralError::BadTarget);
        EXPECT_EQ(s.message.find("secret-pw"), std::string::npos) << s.message;
    }
    // A bare word is a service name; one that is not defined says so.
    EXPECT_FALSE(CentralArchive::Connect("no-such-service", s));
    EXPECT_NE(s.message.find("no-such-service"), std::string::npos) << s.message;
}

TEST_F(CentralTest, AnalystsOnlyReadAndStationsNeverChangeAStoredRecord) {
    auto local = LocalWith(folder.path() / "a.sqlite", Frames(5, "AL000001"));
    PushOk(*local, "desk_a", u"desk-a");

    auto analyst = ConnectOrFail("analyst_1");
    PushResult r;
    const CentralStatus pushed = Push(*local, *analyst, u"desk-x", {}, r);
    EXPECT_EQ(pushed.error, CentralError::Denied) << pushed.message;
    std::int64_t n = 0;
    ASSERT_TRUE(analyst->Count({}, n).Ok());
    EXPECT_EQ(n, 5);

    const char* writes[] = {
        "UPDATE quillet.record SET officer = 'X'",
        "UPDATE quillet.record SET frame_sha = frame_sha",
        "DELETE FROM quillet.record",
        "TRUNCATE quillet.record CASCADE",
        "UPDATE quillet.provenance SET chain = chain",
        "DELETE FROM quillet.provenance",
        "UPDATE quillet.details_change SET new_value = 'X'",
        "DELETE FROM quillet.details_change",
        "UPDATE quillet.details_current SET name = 'X'",
        ("INSERT INTO quillet.details_current (record_id, name, address, place, plate, department)"
         " SELECT id, 'X', '', '', '', '' FROM quillet.record"),
        "DELETE FROM quillet.station",
        "INSERT INTO quillet.station (name) VALUES ('intruder')",
        "DROP TABLE quillet.record",
    };
    for (const char* user : {"desk_a", "analyst_1"}) {
        Raw raw(user);
        for (const char* sql : writes) {
            if (std::string(user) == "desk_a" && std::string(sql).rfind("INSERT", 0) == 0) continue;
            const pq::Result res = raw.Run(sql);
            EXPECT_FALSE(res.Ok()) << user << ": " << sql;
            EXPECT_EQ(res.SqlState(), "42501") << user << ": " << sql << ": " << res.Error();
        }
    }
    // A station also cannot read other desks' record contents.
    Raw station("desk_a");
    EXPECT_EQ(station.Run("SELECT officer FROM quillet.record").SqlState(), "42501");
    Raw owner("quillet_owner");
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record WHERE officer = 'X'"), 0);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 5);
}

TEST_F(CentralTest, ListingsMatchTheLocalArchivesQueries) {
    auto frames = Frames(400, "AL000001");
    const auto b = Frames(300, "AL000002", 50);
    frames.insert(frames.end(), b.begin(), b.end());
    // Last, an instrument that sorts first, with records that set the sorts
    // of the record columns apart.
    for (std::uint32_t n : archive::test::kOrderBreakingNumbers) frames.push_back(MakeSampleFrame(n, "AL000000"));
    auto local = LocalWith(folder.path() / "a.sqlite", frames);
    for (std::size_t i = 0; i < 3; ++i)
        SaveOrFail(*local, std::int64_t(420 + i), archive::test::DistinctDetails()[i]);
    PushOk(*local, "desk_a", u"desk-a");
    auto c = ConnectOrFail("analyst_1");

    // Every sort, both ways: the whole listing in the order the records'
    // own fields give (sort_order.h), ties by the server's id.
    for (const archive::SortKey key : archive::test::kEverySortKey) {
        for (const bool descending : {false, true}) {
            archive::ListQuery q;
            q.sort = key;
            q.descending = descending;
            std::vector<ArchivedRecord> there;
            ASSERT_TRUE(c->List({q, {}}, there).Ok());
            ASSERT_EQ(there.size(), frames.size());
            EXPECT_EQ(archive::test::SortProblem(there, key, descending), "");
        }
    }

    using archive::SortKey;
    struct Case {
        const char* name;
        archive::ListQuery query;
    };
    archive::ListQuery month;
    month.filter.instruments = {u"AL000002"};
    month.filter.fromDate = 20250301;
    month.filter.toDate = 20250331;
    archive::ListQuery search;
    search.filter.search = u"dl0";  // licences "DL..." are found case-blind
    archive::ListQuery number;
    number.filter.search = u"0001";
    number.sort = SortKey::Date;
    number.descending = true;
    archive::ListQuery mode;
    mode.filter.mode = archive::TestMode::Refusal;
    mode.sort = SortKey::Alcohol;
    mode.offset = 10;
    mode.limit = 25;
    archive::ListQuery officer;
    officer.sort = SortKey::Officer;
    officer.descending = true;
    officer.limit = 50;
    archive::ListQuery licence;
    licence.filter.license = frames[0].size() ? u"DL00007919" : u"";
    const Case cases[] = {{"standard", {}},      {"month of one instrument", month}, {"search", search},
                          {"number, by date", number}, {"mode page", mode},        {"officer", officer},
                          {"licence", licence}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<ArchivedRecord> here, there;
        ASSERT_TRUE(local->List(k.query, here).Ok());
        const CentralStatus s = c->List({k.query, {}}, there);
        ASSERT_TRUE(s.Ok()) << s.message;
        ASSERT_EQ(here.size(), there.size());
        EXPECT_FALSE(here.empty());
        for (std::size_t i = 0; i < here.size(); ++i) EXPECT_EQ(here[i].frameSha, there[i].frameSha) << i;
        std::int64_t n = 0, m = 0;
        ASSERT_TRUE(local->Count(k.query.filter, n).Ok());
        ASSERT_TRUE(c->Count({k.query, {}}, m).Ok());
        EXPECT_EQ(n, m);
    }
}

TEST_F(CentralTest, DetailsArePushedOnceAndLaterChangesFollow) {
    auto local = LocalWith(folder.path() / "a.sqlite", Frames(60, "AL000001"));
    SaveOrFail(*local, 3, SomeDetails(u"Jan Kowalski"));
    SaveOrFail(*local, 3, SomeDetails(u"Jan Kowalski", u"GD 777"));  // one more field change
    SaveOrFail(*local, 40, SomeDetails(u"Zoë Ñandú"));

    PushResult first = PushOk(*local, "desk_a", u"desk-a", 25);
    EXPECT_EQ(first.detailsSent, 11);  // five fields, one, five
    EXPECT_EQ(first.detailsAdded, 11);
    auto c = ConnectOrFail("analyst_1");
    std::optional<ArchivedRecord> three, forty;
    ASSERT_TRUE(local->RecordById(3, three).Ok());
    ASSERT_TRUE(local->RecordById(40, forty).Ok());
    auto twin = CentralTwin(*c, *three);
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->details, three->details);
    EXPECT_EQ(twin->details.plate, u"GD 777");
    std::optional<ArchivedRecord> byId;
    ASSERT_TRUE(c->RecordById(twin->id, byId).Ok());
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->details, three->details);
    std::vector<archive::DetailsChange> here, there;
    ASSERT_TRUE(local->DetailsHistory(3, here).Ok());
    ASSERT_TRUE(c->DetailsHistory(twin->id, there).Ok());
    ASSERT_EQ(here.size(), there.size());
    for (std::size_t i = 0; i < here.size(); ++i) {
        EXPECT_EQ(here[i].changedAt, there[i].changedAt);
        EXPECT_EQ(here[i].field, there[i].field);
        EXPECT_EQ(here[i].oldValue, there[i].oldValue);
        EXPECT_EQ(here[i].newValue, there[i].newValue);
        EXPECT_EQ(there[i].changedBy, u"ola");
    }

    // Nothing new: nothing sent. Details added to an old, pushed record go
    // with the next push, and nothing else does.
    EXPECT_EQ(PushOk(*local, "desk_a", u"desk-a").detailsSent, 0);
    SaveOrFail(*local, 1, SomeDetails(u"Late Entry"));
    auto desk = ConnectOrFail("desk_a");
    std::int64_t waiting = 0;
    ASSERT_TRUE(Waiting(*local, *desk, u"desk-a", waiting).Ok());
    EXPECT_EQ(waiting, 5);
    const PushResult late = PushOk(*local, "desk_a", u"desk-a");
    EXPECT_EQ(late.sent, 0);
    EXPECT_EQ(late.detailsSent, 5);
    std::optional<ArchivedRecord> one;
    ASSERT_TRUE(local->RecordById(1, one).Ok());
    EXPECT_EQ(CentralTwin(*c, *one)->details.name, u"Late Entry");

    // The server's record mark stops matching the file (a restored copy, or
    // rows changed on the server): nothing is offered again; the push is
    // refused, naming the head the file does not reach.
    Raw owner("quillet_owner");
    ASSERT_TRUE(owner.Run("UPDATE quillet.provenance SET chain = sha256('other'::bytea)").Ok());
    PushResult again;
    const CentralStatus refused = Push(*local, *desk, u"desk-a", {}, again);
    EXPECT_EQ(refused.error, CentralError::Damaged) << refused.message;
    EXPECT_NE(refused.message.find("no longer reaches the head"), std::string::npos) << refused.message;
    EXPECT_EQ(again.sent + again.detailsSent, 0);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_change"), 16);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_current"), 3);
}

TEST_F(CentralTest, EachFieldHoldsItsChangeReceivedLast) {
    const auto frames = Frames(5, "AL000001");
    auto a = LocalWith(folder.path() / "a.sqlite", frames);
    auto b = LocalWith(folder.path() / "b.sqlite", frames);
    // Desk A enters the details first; desk B a millisecond later corrects
    // the name only, and desk A a millisecond later still changes the plate only.
    ManualClock clock(std::chrono::milliseconds(1767225600000));  // 2026-01-01
    SaveOrFail(*a, 2, SomeDetails(u"First Name", u"AA 1"));
    clock.Advance(std::chrono::milliseconds(1));
    archive::SubjectDetails fromB;
    fromB.name = u"Corrected Name";
    SaveOrFail(*b, 2, fromB);
    clock.Advance(std::chrono::milliseconds(1));
    archive::SubjectDetails laterA = SomeDetails(u"First Name", u"AA 2");
    SaveOrFail(*a, 2, laterA);

    // A pushes first, then B: B's correction of the name is received last
    // and holds; it does not undo A's plate, a field B did not change.
    PushOk(*a, "desk_a", u"desk-a");
    PushOk(*b, "desk_b", u"desk-b");
    auto c = ConnectOrFail("analyst_1");
    std::optional<ArchivedRecord> two;
    ASSERT_TRUE(a->RecordById(2, two).Ok());
    auto twin = CentralTwin(*c, *two);
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->details.name, u"Corrected Name");
    EXPECT_EQ(twin->details.plate, u"AA 2");
    EXPECT_EQ(twin->details.department, u"Traffic");
    std::vector<archive::DetailsChange> history;
    ASSERT_TRUE(c->DetailsHistory(twin->id, history).Ok());
    EXPECT_EQ(history.size(), 7u);

    // The change received last holds, whatever time it states and whichever
    // station's name sorts last.
    Raw owner("quillet_owner");
    const std::string id = std::to_string(twin->id);
    for (const char* station : {"desk-b", "desk-a"}) {
        const pq::Result r = owner.conn.Exec(
            "INSERT INTO quillet.details_change (record_id, station_id, changed_at, changed_by, field, old_value,"
            " new_value) SELECT $1, id, '2000-01-01T00:00:00.000Z', 'x', 3, '', 'PLATE ' || name"
            " FROM quillet.station WHERE name = $2",
            {id, std::string(station)});
        ASSERT_TRUE(r.Ok()) << r.Error();
    }
    ASSERT_TRUE(c->Details(twin->id, twin->details).Ok());
    EXPECT_EQ(twin->details.plate, u"PLATE desk-a");
    EXPECT_EQ(twin->details.name, u"Corrected Name");
}

// One table of queries through a local and a central page source: the same
// rows in the same order, the same counts, details filled on both.
TEST_F(CentralTest, TheCentralPageSourceGivesTheLocalSourcesRows) {
    const auto file = folder.path() / "a.sqlite";
    {
        auto frames = Frames(300, "AL000001");
        const auto b = Frames(200, "AL000002", 40);
        frames.insert(frames.end(), b.begin(), b.end());
        auto local = LocalWith(file, frames);
        const char16_t* names[] = {u"Émile Zola", u"adam nowak", u"Ądam", u"Bea", u"", u"ZZ Top"};
        for (std::int64_t id = 5; id <= 480; id += 17)
            SaveOrFail(*local, id, SomeDetails(names[id % 6], id % 2 ? u"KR 1" : u"WE 9"));
        PushOk(*local, "desk_a", u"desk-a");
    }
    archive::ArchiveStatus status;
    auto here = archive::OpenLocalPageSource(file, archive::OpenMode::ReadOnly, status);
    ASSERT_TRUE(here) << status.message;
    auto there = OpenCentralPageSource(As("analyst_1"), u"desk-x", status);
    ASSERT_TRUE(there) << status.message;

    using archive::SortKey;
    struct Case {
        const char* name;
        archive::SortKey sort;
        bool descending;
        std::function<void(archive::RecordFilter&)> filter;
    };
    auto none = [](archive::RecordFilter&) {};
    const Case cases[] = {
        {"standard", SortKey::Standard, false, none},
        {"name, records without details first", SortKey::Name, false, none},
        {"name descending", SortKey::Name, true, none},
        {"plate", SortKey::Plate, false, none},
        {"department descending", SortKey::Department, true, none},
        {"address and place", SortKey::Place, false, none},
        {"search by name, case-blind", SortKey::Address, false, [](auto& f) { f.search = u"ÉMILE"; }},
        {"search by plate", SortKey::ArchiveOrder, true, [](auto& f) { f.search = u"kr 1"; }},
        {"month/day dates, sorted", SortKey::Date, false,
         [](auto& f) { f.dateOrder = calendar::DateOrder::MonthDay; }},
        {"month/day range, descending", SortKey::Date, true,
         [](auto& f) {
             f.dateOrder = calendar::DateOrder::MonthDay;
             f.fromDate = 20250105;
             f.toDate = 20250310;
             f.instruments = {u"AL000002"};
         }},
        {"day/month range", SortKey::Date, false,
         [](auto& f) {
             f.fromDate = 20250105;
             f.toDate = 20250310;
         }},
        {"mode by name", SortKey::Name, true, [](auto& f) { f.mode = archive::TestMode::Passive; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        archive::ListQuery q;
        k.filter(q.filter);
        q.sort = k.sort;
        q.descending = k.descending;
        std::vector<ArchivedRecord> a, b;
        ASSERT_TRUE(here->Page(q, a).Ok());
        const archive::ArchiveStatus s = there->Page(q, b);
        ASSERT_TRUE(s.Ok()) << s.message;
        ASSERT_EQ(a.size(), b.size());
        EXPECT_FALSE(a.empty());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].frameSha, b[i].frameSha) << i;
            EXPECT_EQ(a[i].details, b[i].details) << i;
        }
        std::int64_t n = 0, m = 0;
        ASSERT_TRUE(here->Count(q.filter, n).Ok());
        ASSERT_TRUE(there->Count(q.filter, m).Ok());
        EXPECT_EQ(n, m);
        EXPECT_EQ(m, static_cast<std::int64_t>(b.size()));
        // A middle page is the same slice.
        q.offset = a.size() / 3;
        q.limit = 7;
        a.clear();
        b.clear();
        ASSERT_TRUE(there->Page(q, b).Ok());
        ASSERT_TRUE(here->Page(q, a).Ok());
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].frameSha, b[i].frameSha) << i;
    }
    std::int64_t last = 0;
    ASSERT_TRUE(there->LastId(last).Ok());
    std::optional<ArchivedRecord> newest;
    ASSERT_TRUE(there->RecordById(last, newest).Ok());
    ASSERT_TRUE(newest);
    std::vector<archive::InstrumentSummary> instruments;
    ASSERT_TRUE(there->Instruments(instruments).Ok());
    ASSERT_EQ(instruments.size(), 2u);
    EXPECT_EQ(instruments[1].records, 200);
}

// Case-blind search for every script finds the same records on the server
// as in the desk's own archive: names in pairs of cases, and licences from
// the frame with the letters of Windows-1252 that fold beyond ASCII (ß folds
// to "ss", µ to the Greek μ), searched for in either case.
TEST_F(CentralTest, SearchFoldsEveryScriptAsTheLocalArchiveDoes) {
    const auto file = folder.path() / "a.sqlite";
    const std::u16string names[] = {u"ZAŻÓŁĆ Gęślą", u"zażółć", u"Hans MÜLLER", u"müller", u"ИВАН", u"иван",
                                    u"ΣΟΦΊΑΣ", u"σοφία",     u"STRASSE 1",   u"Straße", u"STRAẞE", u"Ørsted"};
    {
        auto frames = Frames(20, "AL000001");
        const std::uint8_t licence[] = {'S', 'T', 'R', 'A', 0xDF, 'E', '-', 0xB5, 'G', 0};  // "STRAßE-µG"
        std::copy(std::begin(licence), std::end(licence), frames[14].begin() + 191);
        auto local = LocalWith(file, frames);
        for (std::size_t i = 0; i < std::size(names); ++i)
            SaveOrFail(*local, std::int64_t(i + 1), SomeDetails(names[i], u"KR " + std::u16string(1, u"abcdefghijkl"[i])));
        PushOk(*local, "desk_a", u"desk-a");
    }
    archive::ArchiveStatus status;
    auto here = archive::OpenLocalPageSource(file, archive::OpenMode::ReadOnly, status);
    ASSERT_TRUE(here) << status.message;
    auto there = OpenCentralPageSource(As("analyst_1"), u"desk-x", status);
    ASSERT_TRUE(there) << status.message;
    struct Case {
        std::u16string needle;
        std::size_t found;  // records, here and there
    };
    const Case cases[] = {
        {u"zażółć", 2}, {u"ZAŻÓŁĆ", 2}, {u"MÜLLER", 2}, {u"müller", 2},   {u"иван", 2},
        {u"ИВАН", 2},   {u"σοφία", 2},  {u"ΣΟΦΊΑ", 2},  {u"ΣΟΦΊΑΣ", 1}, {u"strasse", 4},
        {u"STRAẞE", 4}, {u"straße", 4}, {u"ørsted", 1}, {u"ss", 4},     {u"-μg", 1},
        {u"-ΜG", 1},    {u"kr c", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ToUtf8(c.needle)));
        archive::ListQuery q;
        q.filter.search = c.needle;
        q.sort = archive::SortKey::ArchiveOrder;
        std::vector<ArchivedRecord> a, b;
        ASSERT_TRUE(here->Page(q, a).Ok());
        const archive::ArchiveStatus s = there->Page(q, b);
        ASSERT_TRUE(s.Ok()) << s.message;
        EXPECT_EQ(a.size(), c.found);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].frameSha, b[i].frameSha) << i;
        std::int64_t n = -1;
        ASSERT_TRUE(there->Count(q.filter, n).Ok());
        EXPECT_EQ(n, std::int64_t(c.found));
    }
}

// "This record too" keeps a record the search no longer finds, at its place,
// as the local archive's listing keeps it.
TEST_F(CentralTest, ARecordJustEditedStaysListedAsInTheLocalArchive) {
    auto local = LocalWith(folder.path() / "a.sqlite", Frames(120, "AL000001"));
    for (std::int64_t id : {5, 40, 90}) SaveOrFail(*local, id, SomeDetails(u"Zofia Nowak", u"GD 1"));
    const std::int64_t edited = 60;
    SaveOrFail(*local, edited, SomeDetails(u"Jan Kowalski", u"GD 2"));
    PushOk(*local, "desk_a", u"desk-a");
    auto c = ConnectOrFail("analyst_1");

    // The edited record's id on the server, by its frame.
    std::optional<ArchivedRecord> mine;
    ASSERT_TRUE(local->RecordById(edited, mine).Ok() && mine);
    std::int64_t there = 0;
    {
        std::vector<ArchivedRecord> all;
        ASSERT_TRUE(c->List({archive::ListQuery{}, {}}, all).Ok());
        for (const ArchivedRecord& r : all)
            if (r.frameSha == mine->frameSha) there = r.id;
        ASSERT_NE(there, 0);
    }
    auto shas = [](const std::vector<ArchivedRecord>& rows) {
        std::vector<crypto::Sha256Digest> out;
        for (const ArchivedRecord& r : rows) out.push_back(r.frameSha);
        return out;
    };
    using archive::SortKey;
    const archive::ListQuery cases[] = {
        {.filter = {.search = u"nowak"}, .sort = SortKey::ArchiveOrder, .descending = true},
        {.filter = {.search = u"NOWAK"}, .sort = SortKey::Name, .offset = 1, .limit = 2},
        {.filter = {.mode = archive::TestMode::Passive, .search = u"nowak"}, .sort = SortKey::Plate, .descending = true},
    };
    for (const archive::ListQuery& q : cases) {
        SCOPED_TRACE(&q - cases);
        archive::ListQuery here = q, central = q;
        here.filter.alsoId = edited;
        central.filter.alsoId = there;
        std::vector<ArchivedRecord> a, b, without;
        ASSERT_TRUE(local->List(here, a).Ok());
        const CentralStatus s = c->List({central, {}}, b);
        ASSERT_TRUE(s.Ok()) << s.message;
        EXPECT_EQ(shas(a), shas(b));
        ASSERT_TRUE(c->List({q, {}}, without).Ok());
        for (const ArchivedRecord& r : without) EXPECT_NE(r.frameSha, mine->frameSha);
        std::int64_t n = 0, m = 0, plain = 0;
        ASSERT_TRUE(local->Count(here.filter, n).Ok());
        ASSERT_TRUE(c->Count({central, {}}, m).Ok());
        ASSERT_TRUE(c->Count({q, {}}, plain).Ok());
        EXPECT_EQ(n, m);
        EXPECT_EQ(m, plain + 1);
    }
}

TEST_F(CentralTest, DetailsSavedCentrallyAreNewChangesAndTheFramesVerify) {
    auto local = LocalWith(folder.path() / "a.sqlite", Frames(30, "AL000001"));
    SaveOrFail(*local, 4, SomeDetails(u"Desk Entry"));
    // Pushed by the desk that saves centrally: a station changes the details
    // only of records it holds.
    PushOk(*local, "desk_c", u"desk-c");
    archive::ArchiveStatus status;
    auto source = OpenCentralPageSource(As("desk_c"), u"desk-c", status);
    ASSERT_TRUE(source) << status.message;
    std::optional<ArchivedRecord> four;
    ASSERT_TRUE(local->RecordById(4, four).Ok());
    auto c = ConnectOrFail("analyst_1");
    const std::int64_t id = CentralTwin(*c, *four)->id;

    archive::SubjectDetails d;
    ASSERT_TRUE(source->Details(id, d).Ok());
    EXPECT_EQ(d.name, u"Desk Entry");
    d.name = u"Central Fix";
    bool changed = false;
    archive::ArchiveStatus s = source->SaveDetails(id, d, u"ana", changed);
    ASSERT_TRUE(s.Ok()) << s.message;
    EXPECT_TRUE(changed);
    ASSERT_TRUE(source->SaveDetails(id, d, u"ana", changed).Ok());
    EXPECT_FALSE(changed);
    std::vector<archive::DetailsChange> history;
    ASSERT_TRUE(source->DetailsHistory(id, history).Ok());
    ASSERT_EQ(history.size(), 6u);
    EXPECT_EQ(history.back().oldValue, u"Desk Entry");
    EXPECT_EQ(history.back().newValue, u"Central Fix");
    EXPECT_EQ(history.back().changedBy, u"desk_c");  // the login, not the name the program gave
    std::optional<ArchivedRecord> row;
    ASSERT_TRUE(source->RecordById(id, row).Ok());
    EXPECT_EQ(row->details.name, u"Central Fix");
    EXPECT_FALSE(source->SaveDetails(999999, d, u"ana", changed).Ok());
    // An analyst may read but not save.
    auto reader = OpenCentralPageSource(As("analyst_1"), u"desk-x", status);
    EXPECT_FALSE(reader->SaveDetails(id, d, u"ana", changed).Ok());

    std::vector<std::int64_t> seen;
    archive::VerifyResult v = source->Verify([&](std::int64_t done, std::int64_t total) {
        seen.push_back(total);
        return done >= 0;
    });
    ASSERT_TRUE(v.status.Ok()) << v.status.message;
    EXPECT_TRUE(v.intact);
    EXPECT_EQ(v.checked, 30);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 30);
    // A changed field on the server (only the owner could: a desk's records
    // come only through the server's own decoding) is found and named.
    Raw owner("quillet_owner");
    ASSERT_TRUE(owner.Run("UPDATE quillet.record SET officer = 'P9999' WHERE id = " + std::to_string(id)).Ok());
    v = source->Verify({});
    EXPECT_FALSE(v.intact);
    ASSERT_TRUE(v.firstDamagedId);
    EXPECT_EQ(*v.firstDamagedId, id);
    EXPECT_EQ(v.reason, "the officer does not match the frame");
}

TEST_F(CentralTest, ThePusherReportsWaitingUpToDateAndUnreachable) {
    const auto file = folder.path() / "a.sqlite";
    auto local = LocalWith(file, Frames(1200, "AL000001"));
    std::mutex m;
    std::vector<CentralState> seen;
    auto options = [&](std::string target, std::size_t batch) {
        PusherOptions o;
        o.archive = file;
        o.target = std::move(target);
        o.station = u"desk-a";
        o.batchSize = batch;
        o.onState = [&](const CentralState& s) {
            std::lock_guard lock(m);
            seen.push_back(s);
        };
        return o;
    };
    auto last = [&] {
        std::lock_guard lock(m);
        return seen.empty() ? CentralState{} : seen.back();
    };
    Raw owner("quillet_owner");
    auto onServer = [&] { return owner.Number("SELECT count(*) FROM quillet.record"); };

    // Waiting: the window closes while its pusher is in the middle of a push
    // of 60 batches; the push stops after the batch in hand, and the state
    // counts what is left.
    {
        CentralPusher pusher(options(As("desk_a"), 20));
        EXPECT_EQ(DescribeState(pusher.State()), "central: not checked yet");
        pusher.Kick();
        ASSERT_TRUE(WaitUntil([&] { return onServer() >= 20; }));
    }
    const std::int64_t pushed = onServer();
    ASSERT_LT(pushed, 1200) << "the push ended before the pusher was stopped";
    EXPECT_EQ(pushed % 20, 0);
    EXPECT_EQ(last().kind, CentralState::Kind::Waiting);
    EXPECT_EQ(DescribeState(last()), "central: " + std::to_string(1200 - pushed) + " waiting");
    {
        std::lock_guard lock(m);
        EXPECT_EQ(seen.front().kind, CentralState::Kind::Pushing);
    }

    // Up to date: the next push sends the rest.
    {
        CentralPusher pusher(options(As("desk_a"), 300));
        pusher.Kick();
        ASSERT_TRUE(WaitUntil([&] { return pusher.State().kind == CentralState::Kind::UpToDate; }));
        EXPECT_EQ(DescribeState(pusher.State()), "central: up to date");
        EXPECT_EQ(onServer(), 1200);
    }
    // Unreachable, with the reason.
    {
        CentralPusher pusher(options("host=127.0.0.1 port=1 dbname=quillet user=desk_a", 300));
        pusher.Kick();
        ASSERT_TRUE(WaitUntil([&] { return pusher.State().kind == CentralState::Kind::Unreachable; }));
        const std::string text = DescribeState(pusher.State());
        EXPECT_EQ(text.rfind("central: unreachable (", 0), 0u) << text;
        EXPECT_NE(text.find("cannot be reached"), std::string::npos) << text;
    }
    // New local records wait until the next push.
    AddAll(*local, Frames(7, "AL000001", 5000));
    auto c = ConnectOrFail("desk_a");
    std::int64_t waiting = 0;
    ASSERT_TRUE(Waiting(*local, *c, u"desk-a", waiting).Ok());
    EXPECT_EQ(waiting, 7);
}

}  // namespace
}  // namespace quillet::central

#ifdef QUILLET_CLI_PATH
namespace quillet::central {
namespace {

struct CliRun {
    int exit = -1;
    std::string out, err;
};

// Runs quillet-cli with `args` (already quoted for the shell) and `env`
// settings in front, as a person would in a shell.
CliRun RunCli(const std::filesystem::path& folder, const std::string& env, const std::string& args) {
    const auto out = folder / "cli.out";
    const auto err = folder / "cli.err";
    const std::string command = env + " '" + std::string(QUILLET_CLI_PATH) + "' " + args + " >'" + out.string() +
                                "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    CliRun run;
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(out.c_str());
    run.err = ReadFile(err.c_str());
    return run;
}

class CentralCliTest : public CentralTest {
protected:
    void SetUp() override {
        CentralTest::SetUp();
        Reset(-1);  // the CLI makes the schema itself
        env = "XDG_CONFIG_HOME='" + (folder.path() / "config").string() + "' LANG=C";
    }
    std::string Central(const std::string& user) { return "--central '" + As(user) + "'"; }
    std::string env;
};

TEST_F(CentralCliTest, InitPushListAndExportThroughTheCommandLine) {
    CliRun init = RunCli(folder.path(), env, "central init " + Central("quillet_owner"));
    ASSERT_EQ(init.exit, 0) << init.err;
    EXPECT_NE(init.out.find("from schema version 0 to"), std::string::npos) << init.out;
    init = RunCli(folder.path(), env, "central init " + Central("quillet_owner"));
    EXPECT_EQ(init.exit, 0) << init.err;
    EXPECT_NE(init.out.find("is at schema version"), std::string::npos) << init.out;
    Raw owner("quillet_owner");
    ASSERT_TRUE(owner.Run(ReadFile(std::getenv("QUILLET_TEST_GRANTS"))).Ok());

    auto frames = Frames(300, "AL000001");
    const auto more = Frames(200, "AL000002");
    frames.insert(frames.end(), more.begin(), more.end());
    const auto file = folder.path() / "a.sqlite";
    LocalWith(file, frames);
    const std::string archiveArg = "--archive '" + file.string() + "'";

    // Before the owner binds the desk's login, it pushes as no station.
    CliRun push = RunCli(folder.path(), env, "archive push " + archiveArg + " " + Central("desk_a"));
    EXPECT_EQ(push.exit, 5);
    EXPECT_NE(push.err.find("central station add NAME --login desk_a"), std::string::npos) << push.err;
    CliRun bind = RunCli(folder.path(), env, "central station add desk-a --login desk_a " + Central("desk_a"));
    EXPECT_EQ(bind.exit, 5) << "only the owner binds";
    bind = RunCli(folder.path(), env, "central station add desk-a --login desk_a " + Central("quillet_owner"));
    ASSERT_EQ(bind.exit, 0) << bind.err;
    EXPECT_EQ(bind.out.rfind("station 'desk-a' made and bound to login 'desk_a'", 0), 0u) << bind.out;

    // No --station: the station the login is bound to.
    push = RunCli(folder.path(), env, "archive push " + archiveArg + " " + Central("desk_a"));
    ASSERT_EQ(push.exit, 0) << push.err;
    EXPECT_NE(push.out.find("500 record(s) verified; 500 sent"), std::string::npos) << push.out;
    EXPECT_NE(push.out.find("as station 'desk-a'"), std::string::npos) << push.out;
    push = RunCli(folder.path(), env, "archive push " + archiveArg + " " + Central("desk_a"));
    ASSERT_EQ(push.exit, 0) << push.err;
    EXPECT_NE(push.out.find("; 0 sent"), std::string::npos) << push.out;

    // The central listing of one desk's records reads as that desk's own.
    const std::string filters = "--instrument AL000002 --from 2025-02-01 --to 2025-04-30 --search p0";
    const CliRun here = RunCli(folder.path(), env, "archive list " + archiveArg + " " + filters);
    const CliRun there = RunCli(folder.path(), env, "central list " + Central("analyst_1") + " " + filters);
    ASSERT_EQ(here.exit, 0) << here.err;
    ASSERT_EQ(there.exit, 0) << there.err;
    EXPECT_GT(std::count(here.out.begin(), here.out.end(), '\n'), 5);
    EXPECT_EQ(here.out, there.out);
    const CliRun none = RunCli(folder.path(), env, "central list --station nobody-here " + Central("analyst_1"));
    EXPECT_EQ(std::count(none.out.begin(), none.out.end(), '\n'), 1);  // the titles only
    // An instrument the central archive has no records of is named on
    // standard error; a filter that matches none of one it has is not.
    EXPECT_EQ(there.err.find("holds no records of instrument"), std::string::npos) << there.err;
    for (const std::string command : {"central list", "central stats --by month"}) {
        const CliRun unknown =
            RunCli(folder.path(), env, command + " " + Central("analyst_1") + " --instrument AL000009");
        EXPECT_EQ(unknown.exit, 0) << command << ": " << unknown.err;
        EXPECT_NE(unknown.err.find("quillet-cli: the central archive holds no records of instrument AL000009"),
                  std::string::npos)
            << command << ": " << unknown.err;
    }

    const auto a = folder.path() / "a.csv";
    const auto b = folder.path() / "b.csv";
    ASSERT_EQ(RunCli(folder.path(), env, "archive export " + archiveArg + " --csv '" + a.string() + "'").exit, 0);
    ASSERT_EQ(RunCli(folder.path(), env,
                     "central export " + Central("analyst_1") + " --station desk-a --csv '" +
                         b.string() + "'")
                  .exit,
              0);
    EXPECT_EQ(ReadFile(a.c_str()), ReadFile(b.c_str()));

    // The connection can also come from the settings.
    const CliRun fromSettings =
        RunCli(folder.path(), env, "central list --instrument AL000001 --from 2025-01-01 --to 2025-01-31");
    EXPECT_EQ(fromSettings.exit, 5);
    EXPECT_NE(fromSettings.err.find("no central archive is configured"), std::string::npos) << fromSettings.err;
}

// Starts quillet-cli as RunCli does, without waiting for it; its process id
// is the program's own (the shell and env replace themselves by it).
pid_t StartCli(const std::filesystem::path& folder, const std::string& env, const std::string& args) {
    const std::string command = "exec env " + env + " '" + std::string(QUILLET_CLI_PATH) + "' " + args + " >'" +
                                (folder / "cli.out").string() + "' 2>'" + (folder / "cli.err").string() + "'";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

TEST_F(CentralCliTest, APushKilledAnywhereIsFinishedByTheNextOne) {
    Reset(0);  // the schema and the grants, made here rather than by the CLI
    Raw owner("quillet_owner");
    const auto file = folder.path() / "a.sqlite";
    {
        auto local = LocalWith(file, Frames(30000, "AL000001"));
        // Details on records early and late in the archive go after every record.
        for (std::int64_t id : {2, 15000, 29999}) SaveOrFail(*local, id, SomeDetails(u"Cut Off"));
    }
    const std::string push = "archive push --station desk-a --archive '" + file.string() + "' " + Central("desk_a");
    auto records = [&] { return owner.Number("SELECT count(*) FROM quillet.record"); };
    // Runs the push and kills it with SIGKILL as soon as `moment` holds;
    // true when it was still running then.
    auto killWhen = [&](const std::function<bool(pid_t)>& moment) {
        const pid_t pid = StartCli(folder.path(), env, push);
        EXPECT_GT(pid, 0);
        int status = 0;
        bool killed = false;
        EXPECT_TRUE(WaitUntil([&] {
            if (moment(pid)) return killed = ::kill(pid, SIGKILL) == 0;
            return ::waitpid(pid, &status, WNOHANG) == pid;  // it ended first: no kill
        }));
        if (killed) ::waitpid(pid, &status, 0);
        return killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    };

    // Inside the second batch: the server holds the first batch of 20,000.
    ASSERT_TRUE(killWhen([&](pid_t) { return records() >= 20000; })) << "the push ended before the kill";
    const std::int64_t afterFirst = records();
    EXPECT_TRUE(afterFirst == 20000 || afterFirst == 30000) << afterFirst;

    // While starting and verifying: as soon as the program runs.
    killWhen([&](pid_t pid) {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        return !ec && exe.filename() == "quillet-cli";
    });
    const std::int64_t afterStart = records();
    EXPECT_TRUE(afterStart == 20000 || afterStart == 30000) << afterStart;

    const CliRun last = RunCli(folder.path(), env, push);
    ASSERT_EQ(last.exit, 0) << last.err;
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 30000);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.provenance"), 30000);
    EXPECT_EQ(owner.Number("SELECT count(DISTINCT local_id) FROM quillet.provenance"), 30000);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_change"), 15);
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.details_current WHERE name = 'Cut Off'"), 3);
}

TEST_F(CentralCliTest, FailuresExitWithFiveAndSayWhy) {
    Reset(0);  // the schema and the grants, made here rather than by the CLI
    Raw owner("quillet_owner");
    const auto file = folder.path() / "a.sqlite";
    LocalWith(file, Frames(10, "AL000001"));
    const std::string push = "archive push --station desk-a --archive '" + file.string() + "' ";

    const auto wrong = folder.path() / "pgpass";
    {
        std::ofstream out(wrong);
        out << "*:*:*:desk_a:not-the-password\n";
    }
    std::filesystem::permissions(wrong, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct Case {
        const char* name;
        std::string env, args, says;
    };
    const Case cases[] = {
        {"wrong password", "PGPASSFILE='" + wrong.string() + "'", push + Central("desk_a"),
         "password authentication failed"},
        {"unreachable", "", push + "--central 'host=127.0.0.1 port=1 dbname=quillet user=desk_a'",
         "cannot be reached"},
        {"password on the command line", "", push + "--central '" + As("desk_a") + " password=hunter22'",
         "holds a password"},
        {"analyst pushing", "", push + Central("analyst_1"), "the login 'analyst_1' is bound to no station"},
        {"the other desk's station", "",
         "archive push --station desk-b --archive '" + file.string() + "' " + Central("desk_a"),
         "the login 'desk_a' belongs to station 'desk-a'; it may not push as station 'desk-b'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const CliRun run = RunCli(folder.path(), env + " " + k.env, k.args);
        EXPECT_EQ(run.exit, 5);
        EXPECT_NE(run.err.find(k.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("hunter22"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("-test-pw"), std::string::npos) << run.err;
    }

    archive::test::RunSql(file, "UPDATE record SET frame = zeroblob(269) WHERE id = 3");
    const CliRun damaged = RunCli(folder.path(), env, push + Central("desk_a"));
    EXPECT_EQ(damaged.exit, 5);
    EXPECT_NE(damaged.err.find("damaged at record 3"), std::string::npos) << damaged.err;
    EXPECT_EQ(owner.Number("SELECT count(*) FROM quillet.record"), 0);
}

// archive verify --central: the file's own verify and every head the server
// holds of it; a file cut short after its push fails there although it
// still verifies alone.
TEST_F(CentralCliTest, VerifyAgainstTheCentralArchiveNamesTheFirstHeadTheFileNoLongerReaches) {
    Reset(0);
    const auto file = folder.path() / "a.sqlite";
    LocalWith(file, Frames(40, "AL000001"));
    const std::string archiveArg = "--archive '" + file.string() + "' ";
    const CliRun never = RunCli(folder.path(), env, "archive verify " + archiveArg + Central("desk_a"));
    EXPECT_EQ(never.exit, 5);
    EXPECT_NE(never.err.find("holds no head of this archive"), std::string::npos) << never.err;

    ASSERT_EQ(RunCli(folder.path(), env, "archive push " + archiveArg + Central("desk_a")).exit, 0);
    CliRun intact = RunCli(folder.path(), env, "archive verify " + archiveArg + Central("desk_a"));
    EXPECT_EQ(intact.exit, 0) << intact.err;
    EXPECT_NE(intact.out.find("40 records intact, head #40:"), std::string::npos) << intact.out;
    EXPECT_NE(intact.out.find(" head(s) held by 127.0.0.1:"), std::string::npos) << intact.out;
    intact = RunCli(folder.path(), env, "archive verify " + archiveArg + Central("analyst_1"));
    EXPECT_EQ(intact.exit, 0) << intact.err;

    // The last three records gone, with the file's own counts made to agree.
    archive::test::RunSql(file,
                          "DELETE FROM record WHERE id > 37; UPDATE sqlite_sequence SET seq = 37 WHERE name = 'record'");
    const CliRun cut = RunCli(folder.path(), env, "archive verify " + archiveArg + Central("analyst_1"));
    EXPECT_EQ(cut.exit, 5);
    EXPECT_NE(cut.err.find("no longer reaches the head #40:"), std::string::npos) << cut.err;
}

// Runs a shell command line in `folder`; its exit status, its output in `out`.
int Shell(const std::filesystem::path& folder, const std::string& command, std::string* out = nullptr) {
    const auto file = folder / "shell.out";
    const int status =
        std::system(("cd '" + folder.string() + "' && " + command + " >'" + file.string() + "' 2>&1").c_str());
    if (out) *out = ReadFile(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The data rows of a CSV file of the package, sorted (its title row dropped).
std::vector<std::string> SortedRows(const std::filesystem::path& csv) {
    std::istringstream in(ReadFile(csv));
    std::vector<std::string> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        rows.push_back(line);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// archive disclose --central: the package carries every head the server
// holds of the file, as the server holds them; sha256sum -c and
// verify_chain.py catch one changed; no package without them when they
// were asked for and cannot be had, nor of a file a head contradicts.
TEST_F(CentralCliTest, DiscloseCarriesTheServersHeadsAndIsRefusedWithoutThem) {
    Reset(0);
    env += " QT_QPA_PLATFORM=offscreen";  // the reports are drawn with Qt
    // A package says when it was made: one time for every run, so that two
    // runs can be held against each other byte for byte.
    env += " SOURCE_DATE_EPOCH=1767225600";
    const auto file = folder.path() / "a.sqlite";
    const std::string archiveArg = "--archive '" + file.string() + "' ";
    {
        auto local = LocalWith(file, Frames(40, "AL000001"));
        ASSERT_EQ(RunCli(folder.path(), env, "archive push " + archiveArg + Central("desk_a")).exit, 0);
        archive::test::AddAll(*local, Frames(10, "AL000001", 41));
    }
    ASSERT_EQ(RunCli(folder.path(), env, "archive push " + archiveArg + Central("desk_a")).exit, 0);
    const std::string zip = (folder.path() / "p.zip").string();
    const std::string disclose = "archive disclose " + archiveArg + "--record 5 --record 40 --out '" + zip + "' ";

    CliRun run = RunCli(folder.path(), env, disclose + Central("analyst_1"));
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::string first = ReadFile(zip);
    ASSERT_EQ(Shell(folder.path(), "rm -rf p && /usr/bin/python3 -m zipfile -e '" + zip + "' p"), 0);
    const auto unpacked = folder.path() / "p";

    // Every row is one the server holds, and the server holds no other.
    Raw owner("quillet_owner");
    const pq::Result held = owner.Run(R"sql(
SELECT c.record_id || ',' || encode(c.chain, 'hex') || ',' || s.name || ',' ||
       to_char(c.received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') || ',checkpoint'
FROM quillet.checkpoint c JOIN quillet.station s ON s.id = c.station_id
UNION ALL
SELECT p.local_id || ',' || encode(p.chain, 'hex') || ',' || s.name || ',' ||
       to_char(p.pushed_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') || ',newest record pushed'
FROM quillet.provenance p JOIN quillet.station s ON s.id = p.station_id
WHERE p.local_id = (SELECT max(local_id) FROM quillet.provenance WHERE station_id = p.station_id)
)sql");
    ASSERT_TRUE(held.Ok()) << held.Error();
    std::vector<std::string> server;
    for (int row = 0; row < held.Rows(); ++row) server.emplace_back(held.Text(row, 0));
    std::sort(server.begin(), server.end());
    ASSERT_GE(server.size(), 3u);  // the pushes' heads at #40 and #50, the newest record #50
    EXPECT_EQ(SortedRows(unpacked / "checkpoints.csv"), server);
    const bool headAt40 = std::any_of(server.begin(), server.end(), [](const std::string& r) { return r.rfind("40,", 0) == 0; });
    ASSERT_TRUE(headAt40) << "the first push's head is inside the package's chain";
    EXPECT_NE(run.out.find("checkpoints: " + std::to_string(server.size()) + " head(s)"), std::string::npos) << run.out;

    std::string said;
    EXPECT_EQ(Shell(unpacked, "sha256sum -c MANIFEST.sha256", &said), 0) << said;
    EXPECT_NE(said.find("checkpoints.csv: OK"), std::string::npos) << said;
    EXPECT_EQ(Shell(unpacked, "/usr/bin/python3 verify_chain.py", &said), 0) << said;
    EXPECT_NE(said.find("of " + std::to_string(server.size()) + " central checkpoint(s) within chain.csv"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("2 records, chain intact"), std::string::npos) << said;

    // Tamperings of checkpoints.csv: the manifest catches any cell; a head
    // that contradicts the chain fails verify_chain.py, named.
    ASSERT_EQ(Shell(folder.path(), "cp -r p t && sed -i 's/,desk-a,/,desk-b,/' t/checkpoints.csv"), 0);
    EXPECT_EQ(Shell(folder.path() / "t", "sha256sum --quiet -c MANIFEST.sha256", &said), 1) << said;
    EXPECT_NE(said.find("checkpoints.csv: FAILED"), std::string::npos) << said;
    // The last digit of every head at record 40 changed (0 to 1, others to
    // 0), and the manifest computed again, as whoever changes a file does.
    const std::string remanifest =
        " && (cd t && find . -type f ! -name 'MANIFEST*' ! -name shell.out | sed 's|^\\./||' | sort | xargs sha256sum "
        ">MANIFEST.sha256)";
    ASSERT_EQ(Shell(folder.path(), "rm -rf t && cp -r p t && sed -i -E 's/^(40,[0-9a-f]{63})0/\\1x/; "
                                   "s/^(40,[0-9a-f]{63})[1-9a-f]/\\10/; s/^(40,[0-9a-f]{63})x/\\11/' "
                                   "t/checkpoints.csv" + remanifest),
              0);
    EXPECT_NE(ReadFile(folder.path() / "t" / "checkpoints.csv"), ReadFile(unpacked / "checkpoints.csv"));
    EXPECT_EQ(Shell(folder.path() / "t", "/usr/bin/python3 verify_chain.py", &said), 1) << said;
    EXPECT_NE(said.find("#40 of station 'desk-a'"), std::string::npos) << said;
    EXPECT_NE(said.find("is not record id 40's chain value in chain.csv"), std::string::npos) << said;
    ASSERT_EQ(Shell(folder.path(), "rm -rf t && cp -r p t && rm t/checkpoints.csv" + remanifest), 0);
    EXPECT_EQ(Shell(folder.path() / "t", "/usr/bin/python3 verify_chain.py", &said), 1) << said;
    EXPECT_NE(said.find("checkpoints.csv is missing"), std::string::npos) << said;

    // The same file and heads: the same bytes.
    run = RunCli(folder.path(), env, disclose + Central("analyst_1"));
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(ReadFile(zip) == first) << "two runs differ";

    // Asked for and not to be had: exit 5, and no package.
    std::filesystem::remove(zip);
    for (const std::string& central :
         {std::string("--central 'host=127.0.0.1 port=1 dbname=quillet user=analyst_1'"), Central("nobody_at_all")}) {
        SCOPED_TRACE(central);
        run = RunCli(folder.path(), env, disclose + central);
        EXPECT_EQ(run.exit, 5);
        EXPECT_NE(run.err.find("the central archive's checkpoints cannot be read"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(zip));
    }

    // Without --central: no checkpoints.csv, and VERIFY.txt says there are none.
    run = RunCli(folder.path(), env, disclose);
    ASSERT_EQ(run.exit, 0) << run.err;
    ASSERT_EQ(Shell(folder.path(), "rm -rf n && /usr/bin/python3 -m zipfile -e '" + zip + "' n"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "n" / "checkpoints.csv"));
    EXPECT_NE(ReadFile(folder.path() / "n" / "VERIFY.txt").find("carries no checkpoints"), std::string::npos);
    std::filesystem::remove(zip);

    // The file's chain value at a head changed since the push: the archive
    // no longer verifies, and no package is made of it (a file rewritten
    // whole that verifies is refused by the heads: disclose_test).
    archive::test::RunSql(file, "UPDATE record SET chain = zeroblob(32) WHERE id = 40");
    run = RunCli(folder.path(), env, disclose + Central("desk_a"));
    EXPECT_EQ(run.exit, 5);
    EXPECT_NE(run.err.find("the archive does not verify: record #40 is damaged"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(zip));
}

// What the server keeps of a file beside its records: a ledger entry cut
// from the end of the file (its sequence mended and its leaf taken off the
// end of the log, so that the file alone still verifies) fails verify
// --central and disclose --central; so does a change of details cut from
// the end of the file's history. Each is cut where it is the last thing the
// file took in.
TEST_F(CentralCliTest, VerifyAndDiscloseAgainstTheServerCoverTheLedgerAndTheDetails) {
    Reset(0);
    env += " QT_QPA_PLATFORM=offscreen";
    // A file of six records, a subject's details and two ledger entries, the
    // details saved last or first; pushed.
    auto make = [&](const std::filesystem::path& file, bool detailsLast) {
        auto local = LocalWith(file, Frames(6, "AL000001"));
        if (!detailsLast) SaveOrFail(*local, 2, SomeDetails(u"First Name"));
        for (const std::int32_t day : {20250101, 20250601}) {
            ledger::LedgerEntry e;
            e.instrument = u"AL000001";
            e.certificate = u"C-" + std::u16string(day == 20250101 ? u"1" : u"2");
            e.date = day;
            e.enteredBy = u"ola";
            std::int64_t id = 0;
            ASSERT_TRUE(local->AddLedgerEntry(e, {}, id).Ok());
        }
        if (detailsLast) SaveOrFail(*local, 2, SomeDetails(u"First Name"));
        local.reset();
        ASSERT_EQ(RunCli(folder.path(), env, "archive push --archive '" + file.string() + "' " + Central("desk_a")).exit,
                  0);
    };
    const auto file = folder.path() / "a.sqlite", detailsLast = folder.path() / "b.sqlite";
    make(file, false);
    make(detailsLast, true);
    const std::string archiveArg = "--archive '" + file.string() + "' ";
    const std::string zip = (folder.path() / "p.zip").string();
    const std::string disclose = "archive disclose " + archiveArg + "--record 2 --out '" + zip + "' ";
    const std::string verify = "archive verify " + archiveArg;
    CliRun run = RunCli(folder.path(), env, verify + Central("analyst_1"));
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("1 ledger head(s) and 5 change(s) of details held by the server checked"), std::string::npos)
        << run.out;
    run = RunCli(folder.path(), env, disclose + Central("analyst_1"));
    ASSERT_EQ(run.exit, 0) << run.err;
    ASSERT_EQ(Shell(folder.path(), "rm -rf p && /usr/bin/python3 -m zipfile -e '" + zip + "' p"), 0);
    EXPECT_NE(ReadFile(folder.path() / "p" / "checkpoints.csv").find(",newest ledger entry pushed"), std::string::npos);
    std::string said;
    EXPECT_EQ(Shell(folder.path() / "p", "/usr/bin/python3 verify_chain.py", &said), 0) << said;
    std::filesystem::remove(zip);

    struct Case {
        const char* name;
        const std::filesystem::path* file;
        const char* sql;  // run on a copy of the file
        const char* says;
    };
    const Case cases[] = {
        {"the last ledger entry cut, its sequence mended", &file,
         "DELETE FROM ledger_entry WHERE id = 2; UPDATE sqlite_sequence SET seq = 1 WHERE name = 'ledger_entry';"
         " DELETE FROM log_leaf WHERE kind = 3 AND item = 2",
         "which this file lacks: its ledger lost entries"},
        {"the last change of details cut, the details mended", &detailsLast,
         "DELETE FROM subject_details_history WHERE id = 5; UPDATE subject_details SET department = '' WHERE record_id "
         "= 2; DELETE FROM log_leaf WHERE kind = 4 AND item = 5",
         "which this file lacks: its details history lost changes"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto copy = folder.path() / "copy.sqlite";
        std::filesystem::copy_file(*k.file, copy, std::filesystem::copy_options::overwrite_existing);
        archive::test::RunSql(copy, k.sql);
        const std::string copyArg = "--archive '" + copy.string() + "' ";
        // The file alone still verifies.
        run = RunCli(folder.path(), env, "archive verify " + copyArg);
        EXPECT_EQ(run.exit, 0) << run.err;
        run = RunCli(folder.path(), env, "archive verify " + copyArg + Central("analyst_1"));
        EXPECT_EQ(run.exit, 5);
        EXPECT_NE(run.err.find(k.says), std::string::npos) << run.err;
    }
    // The package is refused for the ledger cut short.
    archive::test::RunSql(file, cases[0].sql);
    run = RunCli(folder.path(), env, disclose + Central("analyst_1"));
    EXPECT_EQ(run.exit, 5);
    EXPECT_NE(run.err.find("the archive's ledger lacks the entry the central archive holds as #2:"), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(zip));
}

// A standby that takes over (run through with_standby.sh inside
// with_server.sh): the primary goes away in the middle of a push and the
// hot standby is promoted; that push fails with exit 5, the next one, to a
// target naming both servers (libpq takes the one that accepts writes),
// completes against the promoted server with nothing lost or doubled, and
// every desk's file holds against it.
TEST_F(CentralCliTest, AStandbyPromotedInTheMiddleOfAPushTakesTheNextOne) {
    const char* standby = std::getenv("QUILLET_TEST_PG_STANDBY");
    const char* standbyCtl = std::getenv("QUILLET_TEST_PG_STANDBY_CTL");
    if (!standby || !standbyCtl) GTEST_SKIP() << "needs a standby: run through with_standby.sh";
    Reset(0);
    const auto fileA = folder.path() / "a.sqlite", fileB = folder.path() / "b.sqlite";
    {
        auto a = LocalWith(fileA, Frames(60000, "AL000001"));
        SaveOrFail(*a, 59000, SomeDetails(u"Late Entry"));
        LocalWith(fileB, Frames(50, "AL000002"));
    }
    // Both servers on one list: the port of each after its host.
    const std::string primaryPort = Server().substr(
        Server().find("port=") + 5, Server().find(' ', Server().find("port=")) - Server().find("port=") - 5);
    const std::string standbyText = standby;
    const std::string standbyPort =
        standbyText.substr(standbyText.find("port=") + 5,
                           standbyText.find(' ', standbyText.find("port=")) - standbyText.find("port=") - 5);
    auto both = [&](const char* user) {
        return "--central 'host=127.0.0.1,127.0.0.1 port=" + primaryPort + "," + standbyPort +
               " dbname=quillet user=" + user + " target_session_attrs=read-write connect_timeout=5'";
    };
    ASSERT_EQ(RunCli(folder.path(), env, "archive push --archive '" + fileB.string() + "' " + both("desk_b")).exit, 0);
    ASSERT_EQ(std::system((std::string(standbyCtl) + " caught-up").c_str()), 0);

    Raw primary("quillet_owner");
    auto records = [&] { return primary.Number("SELECT count(*) FROM quillet.record"); };
    const pid_t pid = StartCli(folder.path(), env, "archive push --archive '" + fileA.string() + "' " + both("desk_a"));
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    ASSERT_TRUE(WaitUntil([&] {
        if (::waitpid(pid, &status, WNOHANG) == pid) return ended = true;
        return records() >= 20050;  // a batch of desk a's in
    }));
    ASSERT_FALSE(ended) << "the push ended before the primary went away";
    // The primary goes away, and the standby is promoted.
    ASSERT_EQ(std::system((std::string(std::getenv("QUILLET_TEST_PG_CTL")) + " stop").c_str()), 0);
    ASSERT_EQ(std::system((std::string(standbyCtl) + " promote").c_str()), 0);
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5) << ReadFile(folder.path() / "cli.err");

    // The next push finds the promoted server and completes.
    const CliRun next = RunCli(folder.path(), env, "archive push --archive '" + fileA.string() + "' " + both("desk_a"));
    ASSERT_EQ(next.exit, 0) << next.err;
    EXPECT_NE(next.out.find("127.0.0.1:" + standbyPort), std::string::npos) << next.out;
    Raw promoted(test::As("quillet_owner")
                     .replace(test::As("quillet_owner").find("port=" + primaryPort), 5 + primaryPort.size(),
                              "port=" + standbyPort));
    EXPECT_EQ(promoted.Number("SELECT count(*) FROM quillet.record"), 60050);
    EXPECT_EQ(promoted.Number("SELECT count(*) FROM quillet.provenance"), 60050);
    EXPECT_EQ(promoted.Number("SELECT count(DISTINCT (station_id, local_id)) FROM quillet.provenance"), 60050);
    EXPECT_EQ(promoted.Number("SELECT sum(tests) FROM quillet.day_tally"), 60050);
    EXPECT_EQ(promoted.Number("SELECT count(*) FROM quillet.details_change"), 5);
    // A push again sends nothing; every desk's file holds against the server.
    const CliRun again =
        RunCli(folder.path(), env, "archive push --archive '" + fileA.string() + "' " + both("desk_a"));
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_NE(again.out.find(" 0 sent"), std::string::npos) << again.out;
    for (const auto& [file, login] :
         {std::pair{fileA, "desk_a"}, std::pair{fileB, "desk_b"}, std::pair{fileA, "analyst_1"}}) {
        const CliRun verified =
            RunCli(folder.path(), env, "archive verify --archive '" + file.string() + "' " + both(login));
        EXPECT_EQ(verified.exit, 0) << login << ": " << verified.err;
    }
    // The stopped primary is started again for the tests after this one: it
    // is not the archive now (a force would rebuild it as a standby of the
    // promoted server), and this test's schema is dropped by the next Reset.
    ASSERT_EQ(std::system((std::string(std::getenv("QUILLET_TEST_PG_CTL")) + " start").c_str()), 0);
}

TEST_F(CentralCliTest, CentralInstrumentsGivesEveryInstrumentWithTheLedgersTheDesksPushed) {
    Reset(0);
    const auto file = folder.path() / "a.sqlite";
    std::map<std::u16string, std::string> lastArchived;  // the latest archiving of each instrument's records
    {
        auto frames = Frames(5, "AL000001");
        const auto more = Frames(3, "AL000002");
        frames.insert(frames.end(), more.begin(), more.end());
        auto local = LocalWith(file, frames);
        ASSERT_TRUE(local);
        ASSERT_TRUE(local->ForEach({}, [&](const ArchivedRecord& r) {
                             lastArchived[r.instrument] = std::max(lastArchived[r.instrument], r.archivedAt);
                             return true;
                         }).Ok());
    }
    const auto scan = folder.path() / "C-7.pdf";
    std::ofstream(scan) << "%PDF-1.4 certificate C-7";
    const std::string archiveArg = "--archive '" + file.string() + "'";
    // Valid from long before to long after any day this runs on.
    ASSERT_EQ(RunCli(folder.path(), env,
                     "archive calibration add " + archiveArg +
                         " --instrument AL000001 --certificate C-7 --calibrated 2020-01-01 --valid-until 2099-12-31"
                         " --file '" + scan.string() + "'")
                  .exit,
              0);
    ASSERT_EQ(RunCli(folder.path(), env,
                     "archive custody add " + archiveArg + " --instrument AL000001 --holder 'Patrol 7' --from 2020-01-01")
                  .exit,
              0);
    CliRun push = RunCli(folder.path(), env, "archive push " + archiveArg + " " + Central("desk_a"));
    ASSERT_EQ(push.exit, 0) << push.err;
    EXPECT_NE(push.out.find("\n2 ledger entries and 1 scan(s) sent\n"), std::string::npos) << push.out;
    push = RunCli(folder.path(), env, "archive push " + archiveArg + " " + Central("desk_a"));
    ASSERT_EQ(push.exit, 0) << push.err;
    EXPECT_EQ(push.out.find("ledger"), std::string::npos) << push.out;

    const CliRun listed = RunCli(folder.path(), env, "central instruments " + Central("analyst_1"));
    ASSERT_EQ(listed.exit, 0) << listed.err;
    EXPECT_EQ(listed.out,
              "Instrument\tRecords\tLowest\tHighest\tMissing\tFirst test\tLast test\tLast download\tCalibration\t"
              "QA today\tQA next\tModel\tSerial\tFirmware\tLocation\tCustody\tStation\n"
              "AL000001\t5\t000001\t000005\t0\t2025-01-02\t2025-01-06\t" + lastArchived[u"AL000001"] +
                  "\tvalid until 2099-12-31 (C-7)\tok\t2100-01-01: calibration expired\t\t\t\t\tPatrol 7\tdesk-a\n"
                  "AL000002\t3\t000001\t000003\t0\t2025-01-02\t2025-01-04\t" + lastArchived[u"AL000002"] +
                  "\tno calibration on record\tno calibration on record\t\t\t\t\t\t\t\n");
    const CliRun csv = RunCli(folder.path(), env, "central instruments --csv " + Central("analyst_1"));
    ASSERT_EQ(csv.exit, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("\xEF\xBB\xBFInstrument,Records,", 0), 0u) << csv.out;
    EXPECT_NE(csv.out.find(",valid until 2099-12-31 (C-7),ok,2100-01-01: calibration expired,,,,,Patrol 7,desk-a"),
              std::string::npos)
        << csv.out;
    // The central listing's Calibration column is filled from the pushed ledger.
    const CliRun here = RunCli(folder.path(), env, "archive list " + archiveArg);
    const CliRun there = RunCli(folder.path(), env, "central list " + Central("analyst_1"));
    EXPECT_NE(there.out.find("\tC-7\t"), std::string::npos) << there.out;
    EXPECT_EQ(here.out, there.out);
    // A desk's login reads no other desk's ledger, so the overview is an analyst's.
    EXPECT_EQ(RunCli(folder.path(), env, "central instruments " + Central("desk_a")).exit, 5);
}

// The cells of each line of a tab-separated listing.
std::vector<std::vector<std::string>> Cells(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            cells.push_back(line.substr(at, tab - at));
        cells.push_back(line.substr(at));
        lines.push_back(std::move(cells));
    }
    return lines;
}

TEST_F(CentralCliTest, CentralLedgerListsEveryKindAsTheDeskListsIt) {
    Reset(0);
    const auto file = folder.path() / "a.sqlite";
    ASSERT_TRUE(LocalWith(file, Frames(5, "AL000001")));
    const std::string archiveArg = " --archive '" + file.string() + "'";
    const auto scan = folder.path() / "printout.pdf";
    std::ofstream(scan) << "%PDF-1.4 check printout";
    // Every kind, a check against a standard that passes and one that
    // fails, a correction, a suspension and a scan on an entry of a newer kind.
    const std::vector<std::string> adds = {
        "archive calibration add --instrument AL000001 --certificate C-1 --calibrated 2024-12-01",
        "archive custody add --instrument AL000001 --holder 'Patrol 7' --from 2024-12-01",
        "archive standard add --instrument AL000001 --lot WB-1 --target 0.400 --tolerance 5% --expires 2025-06-30 "
        "--on 2024-12-01 --uses 2 --by 'Solutions Ltd'",
        "archive check add --instrument AL000001 --kind accuracy --on 2025-01-02 --standard WB-1 --found 0.405",
        "archive check add --instrument AL000001 --kind accuracy --on 2025-01-04 --standard WB-1 --found 0.450 "
        "--file '" + scan.string() + "'",
        "archive check add --instrument AL000001 --kind accuracy --on 2025-01-04 --standard WB-1 --found 0.415 "
        "--supersedes 5",
        "archive instrument set --instrument AL000001 --on 2024-12-01 --model 'Model 9' --serial S-1 --firmware 2.1 "
        "--location 'Station 3'",
        "archive operator add --officer P0001 --certificate OC-1 --from 2024-01-01 --until 2025-01-03 --name 'A. Nowak'",
        "archive operator add --officer P0002 --certificate OC-2 --from 2024-01-01 --until 2026-12-31",
        "archive operator suspend --officer P0002 --on 2025-01-03",
    };
    for (const std::string& add : adds) {
        const CliRun r = RunCli(folder.path(), env, add + archiveArg);
        ASSERT_EQ(r.exit, 0) << add << "\n" << r.err;
    }
    // Another desk's entries first, so that the central ids are not this
    // desk's own numbers.
    const auto other = folder.path() / "b.sqlite";
    ASSERT_TRUE(LocalWith(other, Frames(2, "AL000002")));
    const std::string otherArg = " --archive '" + other.string() + "'";
    for (const char* add : {"archive calibration add --instrument AL000002 --certificate C-B --calibrated 2024-12-01",
                            "archive custody add --instrument AL000002 --holder 'Patrol 9' --from 2024-12-01"})
        ASSERT_EQ(RunCli(folder.path(), env, add + otherArg).exit, 0) << add;
    CliRun push = RunCli(folder.path(), env, "archive push" + otherArg + " " + Central("desk_b"));
    ASSERT_EQ(push.exit, 0) << push.err;
    push = RunCli(folder.path(), env, "archive push" + archiveArg + " " + Central("desk_a"));
    ASSERT_EQ(push.exit, 0) << push.err;

    // Each kind's central listing is the desk's own, Station added last.
    const struct {
        const char* kind;
        std::size_t entries;
    } kinds[] = {{"calibration", 1}, {"check", 3}, {"custody", 1}, {"standard", 1}, {"operator", 3}, {"instrument", 1}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const std::string mine = k.kind == std::string("operator") ? "" : " --instrument AL000001";
        const CliRun here = RunCli(folder.path(), env, std::string("archive ") + k.kind + " list" + archiveArg + mine);
        const CliRun there = RunCli(folder.path(), env,
                                    std::string("central ledger --kind ") + k.kind + mine + " " + Central("analyst_1"));
        ASSERT_EQ(here.exit, 0) << here.err;
        ASSERT_EQ(there.exit, 0) << there.err;
        const auto own = Cells(here.out);
        auto central = Cells(there.out);
        ASSERT_EQ(own.size(), k.entries + 1) << here.out;
        ASSERT_EQ(central.size(), own.size()) << there.out;
        for (std::size_t line = 0; line < central.size(); ++line) {
            ASSERT_FALSE(central[line].empty());
            EXPECT_EQ(central[line].back(), line == 0 ? "Station" : "desk-a");
            central[line].pop_back();
            EXPECT_EQ(central[line], own[line]) << "line " << line;
        }
    }
    // What the desk worked out is there too, read from every desk's entries
    // by central ids: each check's verdict and use of its standard, the
    // correction by the desk's numbers, the scan (kept by the correction).
    const CliRun checks = RunCli(folder.path(), env, "central ledger --kind check " + Central("analyst_1"));
    EXPECT_EQ(Cells(RunCli(folder.path(), env, "central ledger --kind custody " + Central("analyst_1")).out)
                  .at(1)
                  .back(),
              "desk-b")
        << "the other desk's entry, listed first";
    const auto checkCells = Cells(checks.out);
    ASSERT_EQ(checkCells.size(), 4u) << checks.out;
    const auto& titles = checkCells.front();
    const auto column = [&](const char* title) {
        const auto at = std::find(titles.begin(), titles.end(), title);
        EXPECT_NE(at, titles.end()) << title;
        return static_cast<std::size_t>(at - titles.begin());
    };
    const struct {
        const char *entry, *verdict, *use, *supersedes, *supersededBy, *scan;
    } expected[] = {
        {"4", "pass", "1 of 2", "", "", ""},
        {"5", "fail", "2 of 2", "", "6", "printout.pdf"},
        {"6", "pass", "2 of 2", "5", "", "printout.pdf"},
    };
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        const auto& line = checkCells[k + 1];
        const auto& e = expected[k];
        SCOPED_TRACE(e.entry);
        ASSERT_EQ(line.size(), titles.size());
        EXPECT_EQ(line[0], e.entry);
        EXPECT_EQ(line[column("Verdict")], e.verdict);
        EXPECT_EQ(line[column("Use")], e.use);
        EXPECT_EQ(line[column("Supersedes")], e.supersedes);
        EXPECT_EQ(line[column("Superseded by")], e.supersededBy);
        EXPECT_EQ(line[column("Scan")], e.scan);
    }
    // Only one instrument's or one officer's, as the desk's list does.
    const CliRun p2 =
        RunCli(folder.path(), env, "central ledger --kind operator --officer P0002 " + Central("analyst_1"));
    EXPECT_EQ(Cells(p2.out).size(), 3u) << p2.out;
    const CliRun none =
        RunCli(folder.path(), env, "central ledger --kind standard --instrument AL000009 " + Central("analyst_1"));
    EXPECT_EQ(Cells(none.out).size(), 1u) << none.out;

    // The overview's calibration, QA and register columns are the desk's own.
    const auto ownOverview = Cells(RunCli(folder.path(), env, "archive instruments" + archiveArg).out);
    const auto centralOverview = Cells(RunCli(folder.path(), env, "central instruments " + Central("analyst_1")).out);
    ASSERT_EQ(ownOverview.size(), 2u);
    ASSERT_EQ(centralOverview.size(), 3u);  // the other desk's instrument after this one's
    for (std::size_t line = 0; line < 2; ++line)
        for (std::size_t c = 8; c < 15; ++c) {
            ASSERT_LT(c, ownOverview[line].size());
            ASSERT_LT(c, centralOverview[line].size());
            EXPECT_EQ(centralOverview[line][c], ownOverview[line][c]) << ownOverview[0][c];
        }
    EXPECT_EQ(centralOverview[1][11], "Model 9");

    // Without --kind, or with a word no kind has, it is a usage error.
    EXPECT_EQ(RunCli(folder.path(), env, "central ledger " + Central("analyst_1")).exit, 2);
    EXPECT_EQ(RunCli(folder.path(), env, "central ledger --kind repair " + Central("analyst_1")).exit, 2);
}

}  // namespace
}  // namespace quillet::central
#endif
