// central.h - the central archive: one PostgreSQL database that every desk
// pushes its local archive to, where each record is kept once. This header
// is the central archive's front door (class CentralArchive) and its map.
//
// On the server (schema "quillet", see central_schema.h):
//   - station:    one row per desk, by its name, bound by the owner to the
//                 login that desk pushes with (see "Stations" below);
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
//   - ledger_entry, ledger_scan: each desk's instrument ledger (calibrations,
//                 checks, custody; ledger/ledger.h) as its file holds it,
//                 with its chain values, and the certificates' scans once
//                 per SHA-256 (see "Ledgers" below).
//   - checkpoint: the heads of each desk's archive file (a record id and its
//                 chain value, archive/heads.h), as pushed, with the time the
//                 server received them (checkpoints.h).
//
// Stations: the owner binds each desk's login to one station (AddStation,
// `quillet-cli central station add NAME --login ROLE`). A login acts only
// as its own station: a push or a save of details that names another is
// refused, saying which station the login belongs to. Each archive file
// belongs to the station that first pushed it (quillet.archive): no other
// station may add anything under its archive id. Records and provenance
// come only through the server's own push (quillet.push_records), which
// decodes every frame itself; a station changes the details only of records
// it pushed and files ledger entries only for instruments in its custody
// (or by the role quillet_qa); the desks' own times are checked
// (schema_steps/8.sql). Row-level security lets a station login read only
// its own station's rows and the records it pushed (analysts read all);
// column grants leave out ids and the server's times.
//
// Latest details: each field of a record holds the value of its latest
// change in the order the server received the changes. changed_at stays the
// desk's own statement of when it made the change (shown in the history),
// but the server refuses one more than five minutes ahead of its own clock,
// so a desk whose clock runs ahead cannot hold a field against later edits.
// A change saved on the server itself is filed as the session's login, at
// the server's time.
//
// Ledgers: a desk's ledger entries are pushed like its details changes,
// station-owned (row-level security; analysts read all), never changed.
// The server computes each entry's chain value again from its fields and
// the previous entry of the same file and refuses one that does not follow,
// so what it holds is each desk's ledger exactly as that desk's own verify
// passed it (schema_steps/6.sql).
//
// Connections and errors: central_connection.h (a service name or a
// connection string, never a password).
//
// Threads: a CentralArchive is one connection with one owner; use it from one
// thread at a time. Errors are values (CentralStatus); nothing throws.
//
// Where things are in central/:
//   central.h                     this class and this map
//   central_connection.h/.cpp     the target, connecting, and how failures read (CentralStatus)
//   central_schema.h/.cpp         the tables, running the numbered steps of `central init`, roles and rights
//   schema_steps/N.sql            the steps themselves, each with what it adds and why
//   push.h/.cpp                   sending a desk's archive: its records, then the other parts and the heads
//   push_steps.h/.cpp             what the parts of a push share: their marks, their staging tables
//   details_push.cpp              a push's part for the changes of subject details
//   central_listing.h/.cpp        filters, search, sorts, pages, provenance, what a reader can verify
//   central_details.cpp           reading and editing the subject's details
//   ledger_push.cpp               a push's part for the instrument ledger and its scans
//   central_ledger.cpp            the ledgers read back; the instruments' overview
//   central_stations.cpp          stations and the logins bound to them
//   checkpoints.h/.cpp            the heads of each desk's file on the server; a file checked against them
//   central_impl.h                what those files share of CentralArchive (not for other folders)
//   pq.h/.cpp                     the owners of libpq's handles, binary COPY
//   central_pusher.h/.cpp         pushing in the background for a program with a window
//   central_page_source.h/.cpp    the central archive as a page source for the archive window
//   central_statistics.h/.cpp     the statistics counted on the server, as a tally source
//   central_readable.cpp          the records a login may read, redacted as it must (the portal)
//   central_discovery.cpp         discovery grants, the access log, a login's roles
//   central_file.cpp              one desk's file as the server holds it (the portal's packages)
//   sql/roles.sql, sql/grants.sql the roles and rights the database's administrator sets
// Each file keeps its statements as named constants at its top (namespace
// sql); every value goes as a parameter or through COPY, never pasted into a
// statement (only a page's LIMIT and OFFSET, numbers, are written out).
#pragma once

#include "archive/archive.h"
#include "archive/statistics_source.h"
#include "calendar/calendar.h"
#include "central/central_connection.h"
#include "central/central_listing.h"
#include "central/push.h"
#include "ledger/completeness.h"
#include "ledger/coverage.h"
#include "ledger/ledger.h"
#include "ledger/quality.h"
#include "statistics/tally.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillet::central {

class CentralArchive {
public:
    // Connects to `target` (a service name or a connection string). On
    // failure the pointer is null and `status` says why: unreachable (with
    // libpq's reason), refused (bad password, unknown role or database), or
    // a bad target.
    static std::unique_ptr<CentralArchive> Connect(const std::string& target, CentralStatus& status);
    // Connects to `target` as `login` with the `password` a person typed
    // (the portal's sign-in): both win over whatever the target, a service
    // file or the environment say, and no password file is read. The
    // password is wiped from `password`, from this call's copies and from
    // libpq's own once the connection is made, so nothing holds it for the
    // connection's life. A wrong password or an unknown login is Refused.
    static std::unique_ptr<CentralArchive> SignIn(const std::string& target, const std::string& login,
                                                  std::string& password, CentralStatus& status);
    ~CentralArchive();
    CentralArchive(const CentralArchive&) = delete;
    CentralArchive& operator=(const CentralArchive&) = delete;

    // "host:port/database" of the connection, for messages.
    const std::string& Describe() const;

    // --- the schema (central_schema.h) ---------------------------------------
    static int CurrentSchemaVersion();
    // The server's schema version, 0 when the schema was never made.
    CentralStatus SchemaVersion(int& version);
    // Creates or upgrades the schema one step at a time, each step in its own
    // transaction; `upTo` stops at that version (tests use it to make older
    // schemas). `from` gets the version found. Concurrent runs wait for each
    // other. Needs the owner's rights.
    CentralStatus Migrate(int& from, int upTo = 0);

    // --- stations (central_stations.cpp) ---------------------------------------
    // Binds station `name` to the login `login` (a role on the server),
    // making the station when it is new; only the owner may. A station held
    // already (one that pushed before logins were bound, or whose desk has a
    // new login) is bound anew; a login bound to another station is refused.
    struct StationBinding {
        bool created = false;         // the station was new
        std::string previousLogin;    // the login it was bound to before, if any
        bool loginIsStation = false;  // the login has the station role (else it cannot push yet)
    };
    CentralStatus AddStation(const std::u16string& name, const std::string& login, StationBinding& result);
    // The station this connection's login belongs to; Denied when none.
    CentralStatus OwnStation(std::u16string& name);

    // --- reading (the schema must be current; central_listing.h) ------------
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

    // --- the subject's details (see "Latest details" above) -------------------
    // The latest details of a record (all empty when never entered).
    CentralStatus Details(std::int64_t recordId, archive::SubjectDetails& out);
    // Every change of a record's details in the order "latest" reads them
    // (oldest first); recordId in each is the central id.
    CentralStatus DetailsHistory(std::int64_t recordId, std::vector<archive::DetailsChange>& out);
    // Saves `details` on the central archive: each field that differs from
    // the latest becomes a new change of the login's own station (`station`,
    // when not empty, must be that one), by the login, at the server's time.
    // Nothing is updated in place (the station role may only insert).
    // `changed` says whether any field differed. A record that does not
    // exist is refused; so is a save that did not become the record's
    // current details (Server, naming the fields), which the server's order
    // of receipt makes happen only when something else on the server
    // intervenes.
    CentralStatus SaveDetails(std::int64_t recordId, const archive::SubjectDetails& details,
                              const std::u16string& station, bool& changed);

    // --- the instrument ledgers (central_ledger.cpp) -------------------------
    // Every desk's ledger entries as pushed (see "Ledgers" above), of
    // `instrument` (empty: of every instrument), superseded ones included,
    // in the order the server received them. entry.id is the central id and
    // entry.supersedes the central id of the entry it corrects, so that the
    // ledger's rules (ledger/ledger.h) read them as they read a file's.
    struct LedgerRow {
        ledger::LedgerEntry entry;
        std::int64_t localId = 0;  // its id in the desk's file
        std::u16string station;    // the station that filed it
    };
    CentralStatus LedgerEntries(std::u16string_view instrument, std::vector<LedgerRow>& out);
    // Every instrument's current entries, for the Calibration column of a
    // listing of the central archive.
    CentralStatus Coverage(ledger::CoverageIndex& out);
    // The entries in force of every desk's ledger (ledger::CurrentEntries),
    // for the QA column of a listing, worked out as a desk's own is.
    CentralStatus CurrentLedger(std::vector<ledger::LedgerEntry>& out);
    // The instruments' overview across the force: one row per instrument
    // (ordered by identifier), its records' counts, numbers and days (read in
    // `order`), its last download (the latest first archiving of its records
    // by any desk), and from every desk's ledger its calibration status and
    // custody on `today` (yyyymmdd, due within `dueDays`), its register and
    // its QA outlook (under `quality`), by the same rules as a desk's own
    // overview; `station` filed the entry the calibration status rests on
    // (empty when none does).
    struct InstrumentRow {
        ledger::InstrumentOverviewRow overview;
        std::u16string station;
    };
    CentralStatus InstrumentOverview(calendar::DateOrder order, std::int32_t today, int dueDays,
                                     std::vector<InstrumentRow>& out, const ledger::QualitySettings& quality = {});

    // --- statistics (archive/statistics_source.h; central_statistics.cpp) -
    // The groups of a statistics query: SQL aggregates on the server over
    // the records a listing with query.filter (and query.station) holds.
    CentralStatus Tally(const archive::TallyQuery& query, std::vector<statistics::TallyRow>& out);
    // Asks the server to stop the query running on this connection; safe
    // from any thread while the archive lives (the running call then fails).
    void Interrupt();

    // What a reader can check on the server (central_listing.cpp): each
    // record's frame against its SHA-256 and the decoded fields against the
    // frame (archive::FrameMismatch), in central id order, naming the first
    // record that fails. The chains are not checked here: each desk's chain
    // is verified on that desk before it pushes, and the server keeps every
    // desk's chain values in provenance.
    CentralStatus Verify(const archive::VerifyProgress& progress, archive::VerifyResult& result);

    // --- what a login may read, as the discovery portal shows it -------------
    // (central_readable.cpp) The records a login may read and how: every
    // record for an analyst or a discovery login, a station's own records
    // for a station login; the licence, the frame's licence bytes and the
    // subject's name, address and plate only where the login may see them
    // (an analyst always, a station for its own records, a discovery login
    // under a discovery grant in force), else empty. The server decides
    // both (the views quillet.readable_record and readable_details, schema
    // version 10); the filters, search and sorts are the listing's, and a
    // search never matches a field the login may not see. The Calibration
    // column comes from the ledgers the login may read in full (a station
    // login reads none so: it stays empty).
    struct ReadableRecord {
        archive::ArchivedRecord record;  // details filled as readable; calibration filled
        bool unredacted = false;         // the licence and the subject's details are shown
    };
    CentralStatus ListReadable(const CentralQuery& query, std::vector<ReadableRecord>& out);
    CentralStatus CountReadable(const CentralQuery& query, std::int64_t& count);
    CentralStatus ReadableById(std::int64_t id, std::optional<ReadableRecord>& out);
    // How complete the readable records of one instrument are: their count,
    // lowest and highest number, the numbers missing between those (as
    // ranges, at most `maxGaps` of them; missingCount counts them all) and
    // the first and last day (read in `order`).
    struct Completeness {
        std::int64_t records = 0;
        std::optional<std::int64_t> lowest, highest;
        std::int64_t missingCount = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> gaps;  // first and last number of each
        std::optional<std::int32_t> firstDay, lastDay;
    };
    CentralStatus ReadableCompleteness(std::u16string_view instrument, calendar::DateOrder order, int maxGaps,
                                       Completeness& out);
    // The record numbers missing, per instrument, between the lowest and the
    // highest of the tests whose day (read in `order`) lies in [fromDay,
    // toDay], added up over the instruments; for a login that may read the
    // records' numbers and days (an analyst, a discovery login), else Denied.
    CentralStatus ReadableMissingNumbers(std::int32_t fromDay, std::int32_t toDay, calendar::DateOrder order,
                                         std::int64_t& missing);
    // Every instrument's tests and first and last day (read in `order`), from
    // the tests counted a day (schema version 7: no record is read), by
    // identifier; for a login that may read those counts (an analyst, a
    // discovery login), else Denied.
    struct InstrumentTally {
        std::u16string instrument;
        std::int64_t tests = 0;
        std::optional<std::int32_t> firstDay, lastDay;
    };
    CentralStatus InstrumentTallies(calendar::DateOrder order, std::vector<InstrumentTally>& out);
    // Every instrument identifier the server holds, in byte order.
    CentralStatus InstrumentIdentifiers(std::vector<std::u16string>& out);

    // --- one desk's file as the central archive holds it (central_file.cpp) --
    // The central archive's copy of a desk's archive file `file` (its
    // archive id), as the login may read it, for a disclosure package made
    // from the central archive (disclose/package_source.h): records by the
    // file's own ids, with that desk's archived-at, download and chain value,
    // their fields as ReadableRecord gives them. A push sends a file's
    // records in order, so the server holds a prefix of it: every id from 1
    // up to the newest pushed.
    // A desk's file: its archive id, and the central id of a record it holds
    // (which names the desk's station; BusiestFile gives both).
    struct DeskFile {
        archive::ArchiveId archiveId{};
        std::int64_t someRecord = 0;
    };
    CentralStatus FileRecord(const DeskFile& file, std::int64_t localId, std::optional<ReadableRecord>& out);
    // One instrument's readable tests of the file whose day (read in
    // `order`) lies in [fromDay, toDay], by the file's ids.
    CentralStatus FileRecords(const DeskFile& file, std::u16string_view instrument, std::int32_t fromDay,
                              std::int32_t toDay, calendar::DateOrder order, std::vector<ReadableRecord>& out);
    // The file's ids after `afterLocalId` and their chain values, at most
    // `limit`, in order.
    CentralStatus FileChain(const DeskFile& file, std::int64_t afterLocalId, std::size_t limit,
                            std::vector<std::pair<std::int64_t, crypto::Sha256Digest>>& out);
    // The file that holds the most of one instrument's readable tests of
    // those days, and how many; none when no file holds any.
    CentralStatus BusiestFile(std::u16string_view instrument, std::int32_t fromDay, std::int32_t toDay,
                              calendar::DateOrder order, std::optional<DeskFile>& file, std::int64_t& records);
    // A certificate's scan by its SHA-256; empty when the server holds none.
    CentralStatus LedgerScan(const crypto::Sha256Digest& sha, std::vector<std::uint8_t>& out);

    // --- discovery grants and the access log (central_discovery.cpp) ---------
    // A discovery grant lets one discovery login read some records unredacted
    // until a day (inclusive): one record by its central id, or one
    // instrument's tests whose day (read in `order`) lies in [fromDay, toDay].
    // The owner or an analyst grants; the login must be a member of
    // quillet_discovery; who granted and when are the server's.
    struct DiscoveryGrant {
        std::int64_t id = 0;
        std::string login;
        std::optional<std::int64_t> recordId;
        std::u16string instrument;
        std::int32_t fromDay = 0, toDay = 0;  // yyyymmdd, for an instrument's grant
        calendar::DateOrder order = calendar::DateOrder::DayMonth;
        std::int32_t untilDay = 0;            // yyyymmdd
        std::string grantedBy;
        std::string grantedAt;                // the server's time, UTC
    };
    CentralStatus AddDiscoveryGrant(DiscoveryGrant& grant);  // grant.id set on success
    // Every grant the login may read (an analyst: all; a discovery login: its
    // own), newest first.
    CentralStatus DiscoveryGrants(std::vector<DiscoveryGrant>& out);

    // One line of the access log: the portal writes one for every page and
    // download a signed-in login asks for; the server stamps the login
    // (session_user) and the time, and keeps the lines append-only.
    struct AccessLine {
        std::int64_t id = 0;
        std::string at;       // the server's time, UTC, ISO 8601
        std::string login;
        std::string address;  // the client's address as the portal saw it
        std::string what;     // the method and the path with its query
        int outcome = 0;      // the HTTP status answered
    };
    CentralStatus LogAccess(const std::string& address, const std::string& what, int outcome);
    // Lines newest first: `limit` of them before id `before` (0: the newest).
    // Analysts only (others are Denied).
    CentralStatus AccessLog(std::int64_t before, int limit, std::vector<AccessLine>& out);

    // The login of this connection and which of the archive's roles it is
    // a member of (for saying so on a page; what it may read is the
    // server's, above).
    struct LoginRoles {
        std::string login;
        bool analyst = false, station = false, discovery = false;
    };
    CentralStatus Roles(LoginRoles& out);

    struct Impl;
    Impl& Internals() { return *m_impl; }

private:
    explicit CentralArchive(std::unique_ptr<Impl> impl);
    static std::unique_ptr<CentralArchive> ConnectWith(const std::string& target,
                                                       const std::vector<std::pair<std::string, std::string>>& extra,
                                                       CentralStatus& status);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quillet::central
