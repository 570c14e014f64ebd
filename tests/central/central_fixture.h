// central_fixture.h - the server, the logins and a fresh schema for the
// central archive's tests (run through with_server.sh, which starts the
// server and makes the logins).
#pragma once

#include "central/central.h"
#include "central/pq.h"
#include "tests/archive/archive_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quillet::central::test {

// Gives each test an empty central schema and the helpers to fill and inspect it. SetUp stops the
// test when no server is configured; otherwise it calls Reset, which drops the schema, migrates
// it, applies the grants and binds the desk logins. A test can then build a local archive with
// LocalWith, send it with PushOk under a chosen login, and check the outcome through CentralTwin
// or a Raw connection. The server string comes from the environment, and As appends the user to
// it, so the login alone decides which role a connection has.
inline std::string Server() {
    const char* s = std::getenv("QUILLET_TEST_PG");
    return s ? s : "";
}
inline std::string As(const std::string& user) { return Server() + " user=" + user; }

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A failed connection marks the test as failed but does not end it, because gtest's ASSERT macros
// cannot be used in a function that returns a value. Callers therefore test the pointer before
// using it.
inline std::unique_ptr<CentralArchive> ConnectOrFail(const std::string& user) {
    CentralStatus status;
    auto c = CentralArchive::Connect(As(user), status);
    EXPECT_TRUE(status.Ok()) << status.message;
    return c;
}

// A connection of its own for checks and for trying what a role may not do.
struct Raw {
    explicit Raw(const std::string& user) : conn(As(user), {}) { EXPECT_TRUE(conn.Ok()) << conn.Error(); }
    std::int64_t Number(const std::string& sql, const std::vector<pq::Param>& params = {}) {
        pq::Result r = conn.Exec(sql, params);
        EXPECT_TRUE(r.Ok()) << sql << ": " << r.Error();
        // -1 means the query failed or gave no rows. Only the failed query also fails the test.
        return r.Ok() && r.Rows() ? r.Int(0, 0) : -1;
    }
    pq::Result Run(const std::string& sql, const std::vector<pq::Param>& params = {}) {
        // SQL without parameters takes the one-argument Exec, which is how Reset runs the whole
        // grants file.
        return params.empty() ? conn.Exec(sql) : conn.Exec(sql, params);
    }
    pq::Connection conn;
};

// The desks' logins and the stations the owner binds them to.
struct DeskLogin {
    const char* login;
    const char16_t* station;
};
// Reset(0) binds each row here, so a new desk needs a login that the server already has.
inline constexpr DeskLogin kDesks[] = {
    {"desk_a", u"desk-a"}, {"desk_b", u"desk-b"}, {"desk_c", u"desk-c"}, {"desk_e", u"desk-e"}};

inline archive::SubjectDetails SomeDetails(std::u16string name, std::u16string plate = u"WA 12345") {
    archive::SubjectDetails d;
    d.name = std::move(name);
    d.address = u"Długa 5, Gdańsk";
    d.place = u"A1 km 12";
    d.plate = std::move(plate);
    d.department = u"Traffic";
    return d;
}

// The ASSERT leaves only this helper, so the calling test carries on after a failed save. A save
// that reports no change fails the test too.
inline void SaveOrFail(archive::Archive& a, std::int64_t id, const archive::SubjectDetails& d,
                       std::u16string_view who = u"ola") {
    bool changed = false;
    const archive::ArchiveStatus s = a.SaveDetails(id, d, who, changed);
    ASSERT_TRUE(s.Ok()) << s.message;
    EXPECT_TRUE(changed);
}

// The central record holding the local record's frame (through `c`).
inline std::optional<archive::ArchivedRecord> CentralTwin(CentralArchive& c, const archive::ArchivedRecord& local) {
    archive::ListQuery q;
    q.filter.instruments = {local.instrument};
    std::optional<archive::ArchivedRecord> found;
    EXPECT_TRUE(c.ForEach({q, {}}, [&](const archive::ArchivedRecord& r) {
                     // Returning true moves on to the next record and false ends the walk, so the
                     // first matching hash wins. With no match the result stays empty.
                     if (r.frameSha != local.frameSha) return true;
                     found = r;
                     return false;
                 }).Ok());
    return found;
}

class CentralFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Server().empty()) << "run through with_server.sh";
        Reset(0);
    }

    // A fresh schema at `version` (0: the current one, with the grants and
    // every desk's login bound to its station; -1: none at all).
    void Reset(int version) {
        Raw owner("quillet_owner");
        ASSERT_TRUE(owner.Run("DROP SCHEMA IF EXISTS quillet CASCADE").Ok());
        if (version == -1) return;
        auto c = ConnectOrFail("quillet_owner");
        ASSERT_TRUE(c);
        int from = -1;
        const CentralStatus s = c->Migrate(from, version);
        ASSERT_TRUE(s.Ok()) << s.message;
        // The schema was just dropped, so the migration must report that it started from 0.
        EXPECT_EQ(from, 0);
        // Grants and bindings belong to version 0 only: Reset(3) would stop after migrating,
        // leaving the desks unbound.
        if (version == 0) {
            const pq::Result g = owner.Run(ReadFile(std::getenv("QUILLET_TEST_GRANTS")));
            ASSERT_TRUE(g.Ok()) << g.Error();
            for (const DeskLogin& d : kDesks) {
                CentralArchive::StationBinding bound;
                const CentralStatus b = c->AddStation(d.station, d.login, bound);
                ASSERT_TRUE(b.Ok()) << b.message;
            }
        }
    }

    std::unique_ptr<archive::Archive> LocalWith(const std::filesystem::path& file,
                                                const std::vector<FrameBytes>& frames) {
        auto a = archive::test::OpenOrFail(file);
        if (a && !frames.empty()) archive::test::AddAll(*a, frames);
        return a;
    }

    PushResult PushOk(archive::Archive& local, const std::string& user, const std::u16string& station = {},
                      std::size_t batch = 500) {
        auto c = ConnectOrFail(user);
        PushResult result;
        if (!c) return result;
        PushOptions options;
        options.batchSize = batch;
        const CentralStatus s = Push(local, *c, station, options, result);
        EXPECT_TRUE(s.Ok()) << s.message;
        return result;
    }

    archive::test::TempFolder folder;
};

}  // namespace quillet::central::test
