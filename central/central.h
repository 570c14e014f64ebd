// central.h - the central archive: one PostgreSQL database that every desk
// pushes its local archive to, where each record is kept once.
//
// On the server (schema "quillet", see central_sql.h):
//   - station:    one row per desk, by the name it pushes under;
//   - instrument: one row per identifier;
//   - record:     the raw 269-byte frame, its SHA-256 (the server checks that
//                 they match), the decoded fields as the local archive holds
//                 them, and when the record was first archived by any desk;
//   - provenance: for every station that pushed a record, the record's id in
//                 that station's archive, when that station archived it, its
//                 download there and that station's chain value for it;
//   - details_change: the subject's details a desk added to a record, one
//                 row per changed field (the history), with who, when and
//                 from which station; details_current: what holds now for
//                 each record (see "Latest details" below);
//   - schema_version: one row per migration applied.
//
// Once: a record is the same record by instrument identifier and frame
// SHA-256, whichever station sent it. A second copy adds only the second
// station's provenance.
//
// Latest details: each field of a record holds the value of its latest
// change: the latest changed_at (UTC); at the same instant, the change from
// the station whose name sorts last (by bytes); then the one the server
// received last. Two desks editing one record thus end with the same details
// on the server whatever order they push in, and a field only one desk
// changed keeps that desk's value.
//
// Connections: `target` is a libpq service name (from pg_service.conf or
// ~/.pg_service.conf, e.g. "quillet") or a connection string
// ("host=db.example port=5432 dbname=quillet user=desk7 sslmode=verify-full"
// or a postgresql:// URI). A target that carries a password is refused:
// passwords come from the password file (~/.pgpass or PGPASSFILE) or the
// environment libpq reads (PGPASSWORD), never from a command line, a
// settings file or a log. Messages name the server by host, port and
// database, never by the connection string.
//
// Threads: a CentralArchive is one connection with one owner; use it from one
// thread at a time. Errors are values (CentralStatus); nothing throws.
#pragma once

#include "archive/archive.h"
#include "archive/statistics.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::central {

enum class CentralError {
    None,
    BadTarget,     // the --central text cannot be used (not parsable, or it carries a password)
    Unreachable,   // no server answered (host down, wrong port, network, server shut down)
    Refused,       // the server answered but would not let us in (password, role, database)
    NoSchema,      // the database has no central archive yet (run `central init`)
    TooOld,        // the schema is older than this program (run `central init`)
    TooNew,        // the schema was made by a later version of the program
    Denied,        // the role may not do this (e.g. an analyst pushing)
    Server,        // any other failure reported by the server
    LocalArchive,  // the local archive could not be read
    Damaged,       // the local archive's chain does not verify; nothing was pushed
};

struct CentralStatus {
    CentralError error = CentralError::None;
    std::string message;   // UTF-8, for a person; never holds a password
    bool Ok() const { return error == CentralError::None; }
};

// The libpq connection string for `target` (see the top of this file):
// "service=NAME" for a bare name, the text itself for a connection string or
// URI. Refuses (BadTarget) an empty target and one with a password.
CentralStatus ConnectionString(const std::string& target, std::string& conninfo);

// A listing of the central archive: the local archive's query shapes, plus
// the station that pushed the records. `query.filter.downloadId` has no
// meaning here (downloads are per desk) and is refused.
struct CentralQuery {
    archive::ListQuery query;
    std::u16string station;  // only records this station pushed; empty: every station
};

// One station's part in a record.
struct Provenance {
    std::u16string station;
    std::int64_t localId = 0;     // the record's id in that station's archive
    std::string archivedAt;       // when that station archived it (UTC, ISO 8601)
    std::int64_t downloadId = 0;  // its download there
    archive::Sha256Digest chain{};
    std::string pushedAt;         // when the server received it (the server's text)
};

class CentralArchive {
public:
    // Connects to `target` (a service name or a connection string). On
    // failure the pointer is null and `status` says why: unreachable (with
    // libpq's reason), refused (bad password, unknown role or database), or
    // a bad target.
    static std::unique_ptr<CentralArchive> Connect(const std::string& target, CentralStatus& status);
    ~CentralArchive();
    CentralArchive(const CentralArchive&) = delete;
    CentralArchive& operator=(const CentralArchive&) = delete;

    // "host:port/database" of the connection, for messages.
    const std::string& Describe() const;

    static int CurrentSchemaVersion();
    // The server's schema version, 0 when the schema was never made.
    CentralStatus SchemaVersion(int& version);
    // Creates or upgrades the schema one step at a time, each step in its own
    // transaction; `upTo` stops at that version (tests use it to make older
    // schemas). `from` gets the version found. Concurrent runs wait for each
    // other. Needs the owner's rights.
    CentralStatus Migrate(int& from, int upTo = 0);

    // --- reading (the schema must be current) --------------------------------
    // Records are returned as archive::ArchivedRecord: id is the central id,
    // archivedAt the first archiving by any station; downloadId and chain
    // are 0 (they belong to a station: see ProvenanceOf).
    CentralStatus ForEach(const CentralQuery& query, const std::function<bool(const archive::ArchivedRecord&)>& each);
    CentralStatus List(const CentralQuery& query, std::vector<archive::ArchivedRecord>& out);
    CentralStatus Count(const CentralQuery& query, std::int64_t& count);
    CentralStatus Instruments(std::vector<archive::InstrumentSummary>& out);
    CentralStatus Stations(std::vector<std::u16string>& out);
    CentralStatus ProvenanceOf(std::int64_t recordId, std::vector<Provenance>& out);
    // One record by its central id (details filled); none when there is none.
    CentralStatus RecordById(std::int64_t id, std::optional<archive::ArchivedRecord>& out);
    // The highest central record id, 0 when there are none.
    CentralStatus LastId(std::int64_t& id);

    // --- the subject's details -----------------------------------------------
    // The latest details of a record (all empty when never entered).
    CentralStatus Details(std::int64_t recordId, archive::SubjectDetails& out);
    // Every change of a record's details in the order "latest" reads them
    // (oldest first); recordId in each is the central id.
    CentralStatus DetailsHistory(std::int64_t recordId, std::vector<archive::DetailsChange>& out);
    // Saves `details` on the central archive: each field that differs from
    // the latest becomes a new change of `station` by `who`, now. Nothing is
    // updated in place (the station role may only insert). `changed` says
    // whether any field differed. A record that does not exist is refused.
    CentralStatus SaveDetails(std::int64_t recordId, const archive::SubjectDetails& details,
                              const std::u16string& station, std::u16string_view who, bool& changed);

    // --- statistics (archive/statistics.h) ---------------------------------
    // The groups of a statistics query: SQL aggregates on the server over
    // the records a listing with query.filter (and query.station) holds.
    CentralStatus Tally(const archive::TallyQuery& query, std::vector<archive::TallyRow>& out);
    // Asks the server to stop the query running on this connection; safe
    // from any thread while the archive lives (the running call then fails).
    void Interrupt();

    // What a reader can check on the server: each record's frame against its
    // SHA-256 and the decoded fields against the frame (archive::FrameMismatch),
    // in central id order, naming the first record that fails. The chains are
    // not checked here: each desk's chain is verified on that desk before it
    // pushes, and the server keeps every desk's chain values in provenance.
    CentralStatus Verify(const archive::VerifyProgress& progress, archive::VerifyResult& result);

    struct Impl;
    Impl& Internals() { return *m_impl; }

private:
    explicit CentralArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// --- push ---------------------------------------------------------------------

struct PushOptions {
    std::size_t batchSize = 20000;  // records per transaction
    // Called after each committed batch with records sent so far and the
    // number the local archive holds past the server's mark; return false to
    // stop after that batch (what is committed stays).
    std::function<bool(std::int64_t sent, std::int64_t total)> progress;
};

struct PushResult {
    std::int64_t verified = 0;  // local records whose chain was verified
    std::int64_t sent = 0;      // records sent in this push
    std::int64_t added = 0;     // of those, new to the central archive
    std::int64_t startAfter = 0;  // the local id the push started after
    bool rescanned = false;     // the server's mark did not match this archive: everything was sent again
    std::int64_t detailsSent = 0;   // changes of subject details sent
    std::int64_t detailsAdded = 0;  // of those, new to the central archive
};

// Sends what the server lacks of `local` under station `station`.
//
// First the local chain is verified (Damaged names the first damaged record;
// nothing is sent). Then the server's mark for the station is read: the
// highest local id it holds a provenance for, with that record's chain value.
// The mark is believed only when the local archive holds the same chain value
// at that id; otherwise (another file, a restored copy) the push starts from
// the first record, which is safe because nothing is stored twice.
// Records go in batches, each in one transaction: into a temporary table by
// COPY (binary), then into instrument, record and provenance with ON
// CONFLICT DO NOTHING; the next batch is read from the local archive on a
// thread of its own meanwhile. A push cut off anywhere leaves whole
// batches, a prefix of the local archive, and the next push goes on after it.
// Once every record is there, the changes of subject details follow the same
// way, after the server's mark of this station's changes (the highest local
// change id it holds; from the first when the record mark was not believed).
// A change is stored once per station, local change id and time, so a
// change sent twice is kept once; details added to an old record have a new
// change id and go with the next push.
CentralStatus Push(archive::Archive& local, CentralArchive& central, const std::u16string& station,
                   const PushOptions& options, PushResult& result);

// How many local records and changes of details the server does not hold yet
// for `station` (after its marks, as Push would compute them; without
// verifying the local chain).
CentralStatus Waiting(archive::Archive& local, CentralArchive& central, const std::u16string& station,
                      std::int64_t& waiting);

}  // namespace quillet::central
