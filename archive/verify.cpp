// Archive::Verify as one function per check, in the order chain.h numbers
// them, and IntegrityCheck: see chain.h for what they prove.
#include "archive/chain.h"

#include "archive/archive_impl.h"
#include "archive/instrument_numbers.h"
#include "archive/log_impl.h"
#include "device/frame.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>

namespace quillet::archive {
namespace {

namespace sql {
constexpr const char* kLastId = "SELECT coalesce(max(id), 0) FROM record";
// The identifiers, read before the walk (kWalk, below), so that no record
// is joined.
constexpr const char* kInstrumentIds = "SELECT id, identifier FROM instrument";
constexpr const char* kSequence = "SELECT seq FROM sqlite_sequence WHERE name = 'record'";
constexpr const char* kIdentity = "SELECT id FROM archive_identity WHERE one = 1";
// Every download as stored, in id order (from version 4 with its head,
// chain and seal; before, the counts alone).
constexpr const char* kDownloadsV4 =
    "SELECT id, started_at, coalesce(ended_at, ''), port, instrument, ended_how, received, added, first_number,"
    " last_number, head_id, head_chain, coalesce(head_at, ''), chain, seal, typeof(head_id) FROM download ORDER BY id";
constexpr const char* kDownloadsOld = "SELECT id, added FROM download ORDER BY id";
// Every details change in id order (with its chain from version 4), and the
// latest details of every record.
constexpr const char* kChangesV4 =
    "SELECT id, record_id, changed_at, changed_by, field, old_value, new_value, chain FROM subject_details_history"
    " ORDER BY id";
constexpr const char* kChangesOld =
    "SELECT id, record_id, changed_at, changed_by, field, old_value, new_value, NULL FROM subject_details_history"
    " ORDER BY id";
constexpr const char* kLatestDetails =
    "SELECT record_id, name, address, place, plate, department FROM subject_details ORDER BY record_id";
constexpr const char* kIntegrityCheck = "PRAGMA integrity_check";
}  // namespace sql

// "#a" or "#a to #b".
std::string IdRange(std::int64_t first, std::int64_t last) {
    return first == last ? RecordName(first) : RecordName(first) + " to " + RecordName(last);
}

// "record #a is missing" or "records #a to #b are missing".
std::string Missing(std::int64_t first, std::int64_t last) {
    return first == last ? "record " + RecordName(first) + " is missing"
                         : "records " + IdRange(first, last) + " are missing";
}

// A download as stored, read before the walk: its head is checked in it.
struct DownloadRow {
    std::int64_t id = 0, added = 0;
    std::string startedAt, endedAt, port, instrument, headAt;
    std::int64_t endedHow = 0, received = 0;
    std::optional<std::int64_t> firstNumber, lastNumber;
    std::optional<ChainHead> head;
    bool headMalformed = false;
    std::optional<crypto::Sha256Digest> chain, seal;
};

// What one run of Verify shares between its steps.
struct VerifyRun {
    VerifyRun(Archive::Impl& impl, const VerifyOptions& verifyOptions, VerifyResult& out)
        : m(impl), options(verifyOptions), result(out) {}

    Archive::Impl& m;
    const VerifyOptions& options;
    VerifyResult& result;

    std::int64_t total = 0;   // records in a whole file, for the progress
    std::int64_t lastId = 0;  // from the file: max(id)
    std::vector<DownloadRow> downloads;
    std::multimap<std::int64_t, std::size_t> headsTakenBefore;  // options.heads naming a record, by its id

    // What the record walk leaves for the checks after it.
    bool damagedRecord = false;  // a record failed one of checks 1 to 5: the walk stopped there
    std::int64_t walkedTo = 0;   // the last record whose chain was recomputed
    std::map<std::int64_t, crypto::Sha256Digest> chainAt;      // recomputed values at the downloads' heads
    std::map<std::int64_t, std::int64_t> perDownload;  // records each download brought
    std::int64_t* perDownloadOf = nullptr;             // the last record's download's
    std::int64_t perDownloadId = 0;
    std::map<std::string, FrameNumbers> numbers;       // each instrument's numbers, as the frames say
    // Check 12 met on the walk (from version 6), while every record fits it:
    // the records are read once.
    std::unique_ptr<LogWalk> logWalk;
    bool logWalkWhole = true;
    FrameNumbers* numbersOf = nullptr;                 // the last record's instrument's
    std::string numbersOfInstrument;

    // A read that failed ends the run: false, for the step to return.
    bool Failed(int rc) { return Failed(m.db.FromSqlite(rc, "read")); }
    bool Failed(ArchiveStatus status) {
        result.status = std::move(status);
        result.intact = false;
        return false;
    }
    void Damaged(std::int64_t id, std::string reason) {
        result.firstDamagedId = id;
        result.firstDamagedPosition = result.checked + 1;
        result.reason = std::move(reason);
        damagedRecord = true;
    }
};

// ---------------------------------------------------------------------------
// Before the walk

// The last id, and so the records a whole file holds, for the progress:
// ids are given one after another and never reused (a file that lacks some
// stops the walk at the first gap). Read from the table's own b-tree; a
// count would walk an index of every record.
bool ReadRecordCount(VerifyRun& run) {
    Statement s(run.m.db.get(), sql::kLastId);
    if (s.PrepareResult() != SQLITE_OK) return run.Failed(s.PrepareResult());
    if (int rc = s.Step(); rc != SQLITE_ROW) return run.Failed(rc);
    run.lastId = s.Int(0);
    run.total = run.lastId;
    return true;
}

// The downloads as stored, read first: the walk checks their heads.
bool ReadDownloads(VerifyRun& run) {
    const bool v4 = run.m.version >= 4;
    Statement s(run.m.db.get(), v4 ? sql::kDownloadsV4 : sql::kDownloadsOld);
    if (s.PrepareResult() != SQLITE_OK) return run.Failed(s.PrepareResult());
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        DownloadRow d;
        d.id = s.Int(0);
        if (!v4) {
            d.added = s.Int(1);
            run.downloads.push_back(std::move(d));
            continue;
        }
        d.startedAt = s.Text(1);
        d.endedAt = s.Text(2);
        d.port = s.Text(3);
        d.instrument = s.Text(4);
        d.endedHow = s.Int(5);
        d.received = s.Int(6);
        d.added = s.Int(7);
        if (!s.IsNull(8)) d.firstNumber = s.Int(8);
        if (!s.IsNull(9)) d.lastNumber = s.Int(9);
        if (!s.IsNull(10) || !s.IsNull(11)) {
            ChainHead h;
            h.recordId = s.Int(10);
            d.headMalformed = s.Text(15) != "integer" || !crypto::DigestFromBytes(s.Blob(11), h.chain);
            d.head = h;
        }
        d.headAt = s.Text(12);
        crypto::Sha256Digest v{};
        if (!s.IsNull(13) && crypto::DigestFromBytes(s.Blob(13), v)) d.chain = v;
        if (!s.IsNull(14) && crypto::DigestFromBytes(s.Blob(14), v)) d.seal = v;
        run.downloads.push_back(std::move(d));
    }
    return rc == SQLITE_DONE || run.Failed(rc);
}

// Every instrument's identifier by its id, as stored, for check 4.
bool ReadIdentifiers(VerifyRun& run, std::unordered_map<std::int64_t, std::string>& out) {
    Statement s(run.m.db.get(), sql::kInstrumentIds);
    if (s.PrepareResult() != SQLITE_OK) return run.Failed(s.PrepareResult());
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW)
        if (s.IsNull(1)) out.erase(s.Int(0));
        else out[s.Int(0)] = s.Text(1);
    return rc == SQLITE_DONE || run.Failed(rc);
}

// The records whose recomputed chain value the checks want: the downloads'
// heads and the heads taken before.
void MarkWantedHeads(VerifyRun& run) {
    for (const DownloadRow& d : run.downloads)
        if (d.head && d.head->recordId > 0) run.chainAt[d.head->recordId];
    for (std::size_t i = 0; i < run.options.heads.size(); ++i)
        if (run.options.heads[i].head.recordId > 0) run.headsTakenBefore.emplace(run.options.heads[i].head.recordId, i);
    run.result.headChecks.assign(run.options.heads.size(), {});
}

// ---------------------------------------------------------------------------
// Checks 1 to 5, record by record

// One record as the walk's function gets it (kWalk): its columns as SQLite's
// values, read without a copy and valid during the call.
enum RecordColumn {
    kId, kFrame, kFrameSha, kInstrumentId, kNumber, kDate, kTime, kDateKey, kMode, kAlcohol, kLicense, kOfficer,
    kArchivedAt, kDownloadId, kChain, kRecordColumns
};
struct RecordValues {
    sqlite3_value** v;
    int Type(RecordColumn c) const { return sqlite3_value_type(v[c]); }
    std::int64_t Int(RecordColumn c) const { return sqlite3_value_int64(v[c]); }
    // As its text, as SQLite gives it (a number as its digits, NULL as nothing).
    std::string_view Text(RecordColumn c) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v[c]));
        return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(v[c]))) : std::string_view();
    }
    std::span<const std::uint8_t> Blob(RecordColumn c) const {
        const auto* b = static_cast<const std::uint8_t*>(sqlite3_value_blob(v[c]));
        return {b, b ? static_cast<std::size_t>(sqlite3_value_bytes(v[c])) : 0};
    }
    // Whether a stored digest (a blob of 32 bytes) is `digest`.
    bool DigestIs(RecordColumn c, const crypto::Sha256Digest& digest) const {
        const std::span<const std::uint8_t> stored = Blob(c);
        return stored.size() == digest.size() && std::equal(stored.begin(), stored.end(), digest.begin());
    }
};

// The types of the columns check 4 holds to integers, asked before any
// value of the record is read (reading a value as text may change its type).
struct RecordTypes {
    int instrumentId, number, dateKey, mode, downloadId;
};
RecordTypes TypesOf(const RecordValues& r) {
    return {r.Type(kInstrumentId), r.Type(kNumber), r.Type(kDateKey), r.Type(kMode), r.Type(kDownloadId)};
}

// 1. No id is missing before record `id`; why not, or empty.
std::string IdsMissingBefore(std::int64_t previousId, std::int64_t id) {
    if (id == previousId + 1) return {};
    return Missing(previousId + 1, id - 1) + " before it (record ids are given one after another and never reused)";
}

// 2. The stored frame is a whole frame.
bool IsWholeFrame(std::span<const std::uint8_t> frame) { return frame.size() == FRAME_SIZE && IsFrameMagic(frame); }

// 3. Its SHA-256 is the one stored beside it.
bool FrameShaMatches(const RecordValues& r, std::span<const std::uint8_t, FRAME_SIZE> frame) {
    return r.DigestIs(kFrameSha, crypto::Sha256(frame));
}

// 4. Each field stored beside the frame is the one decoded from it, as the
// raw column and its type (`identifier` the stored identifier of the
// record's instrument, none when there is no such instrument); why not, or
// null.
const char* StoredFieldMismatch(const RecordValues& r, const RecordTypes& types, const std::string* identifier,
                                const StoredFields& d) {
    const bool keyOk = d.dateKey ? (types.dateKey == SQLITE_INTEGER && r.Int(kDateKey) == *d.dateKey)
                                 : types.dateKey == SQLITE_NULL;
    if (types.instrumentId != SQLITE_INTEGER || !identifier || *identifier != d.identifier)
        return "the instrument identifier does not match the frame";
    if (types.number != SQLITE_INTEGER || r.Int(kNumber) != d.number) return "the record number does not match the frame";
    if (r.Text(kDate) != d.date) return "the date does not match the frame";
    if (r.Text(kTime) != d.time) return "the time does not match the frame";
    if (!keyOk) return "the date key does not match the frame";
    if (types.mode != SQLITE_INTEGER || r.Int(kMode) != d.mode) return "the test mode does not match the frame";
    if (r.Text(kAlcohol) != d.alcohol) return "the alcohol reading does not match the frame";
    if (r.Text(kLicense) != d.license) return "the licence does not match the frame";
    if (r.Text(kOfficer) != d.officer) return "the officer does not match the frame";
    if (types.downloadId != SQLITE_INTEGER) return "the download does not match the chain";
    return nullptr;
}

// 5. Its chain value is the one recomputed from the record before it.
bool ChainValueMatches(const RecordValues& r, const crypto::Sha256Digest& expected) {
    return r.DigestIs(kChain, expected);
}

// Heads are reached by the frames alone: record `id`'s recomputed value is
// kept for the downloads' heads and held against the heads taken before,
// before a damaged field can stop the walk.
void ReachHeads(VerifyRun& run, std::int64_t id, const crypto::Sha256Digest& recomputed) {
    if (auto it = run.chainAt.find(id); it != run.chainAt.end()) it->second = recomputed;
    auto [from, to] = run.headsTakenBefore.equal_range(id);
    for (auto it = from; it != to; ++it) {
        const HeadToCheck& h = run.options.heads[it->second];
        HeadCheck& r = run.result.headChecks[it->second];
        r.reached = HeadMatches(h.head, h.hexDigits, recomputed);
        if (!r.reached) r.why = HeadMismatch(h, recomputed);
    }
    run.walkedTo = id;
}

// A record that passed: counted for its download and, from version 5, for
// its instrument's numbers (check 10).
void CountRecord(VerifyRun& run, std::int64_t id, std::int64_t downloadId, const StoredFields& d,
                 const crypto::Sha256Digest& chain) {
    // Records come in runs of one download too.
    if (!run.perDownloadOf || run.perDownloadId != downloadId) {
        run.perDownloadOf = &run.perDownload[downloadId];
        run.perDownloadId = downloadId;
    }
    ++*run.perDownloadOf;
    if (run.m.version >= 5) {
        // Records come in runs of one instrument: look it up once a run.
        if (!run.numbersOf || run.numbersOfInstrument != d.identifier) {
            run.numbersOf = &run.numbers[d.identifier];
            run.numbersOfInstrument = d.identifier;
        }
        run.numbersOf->numbers.push_back(d.number);
        run.numbersOf->lastId = id;
    }
    ++run.result.checked;
    run.result.head = {id, chain};
}

// 12, on the walk: a record that passed is given to the log's check, so
// that the log's leaves are recomputed without a second read of the
// records. Once one does not fit (the log is checked by itself after the
// walk then), the rest are not given. SQLite's result code.
int GiveRecordToLog(VerifyRun& run, std::int64_t id, std::span<const std::uint8_t> frame, std::string_view archivedAt,
                    std::int64_t downloadId, std::int64_t instrumentId) {
    if (!run.logWalk || !run.logWalkWhole) return SQLITE_OK;
    return run.logWalk->Record(id, frame, archivedAt, downloadId, instrumentId, run.logWalkWhole);
}

// The walk over every record in archive order: kWalk hands each record to
// quillet_verify_record (CheckRecord) as SQLite reads it, in the order of
// the record table itself, so that the file's pages are read one after
// another and no column is copied out; the function says whether the walk
// stops there (a record failed a check, or the caller stopped it).
constexpr const char* kWalkFunction = "quillet_verify_record";
constexpr const char* kWalk =
    "SELECT r.id FROM record r WHERE quillet_verify_record(r.id, r.frame, r.frame_sha, r.instrument_id,"
    " r.record_number, r.date, r.time, r.date_key, r.mode, r.alcohol, r.license, r.officer, r.archived_at,"
    " r.download_id, r.chain) ORDER BY r.id LIMIT 1";

struct RecordWalk {
    VerifyRun& run;
    std::unordered_map<std::int64_t, std::string> identifiers;  // every instrument's, by id
    crypto::Sha256Digest previous{};
    std::int64_t previousId = 0;
    const std::string* identifier = nullptr;  // of the last record's instrument
    std::int64_t identifierOf = 0;
    bool stopped = false;  // by the caller's progress
    int failedRead = SQLITE_OK;  // a read of the log's check failed: the walk stops there

    // Checks 1 to 5 on one record; true when the walk stops at it.
    bool CheckRecord(const RecordValues& r) {
        VerifyResult& result = run.result;
        const RecordTypes types = TypesOf(r);
        const std::int64_t id = r.Int(kId);
        if (std::string why = IdsMissingBefore(previousId, id); !why.empty()) {
            run.Damaged(id, std::move(why));
            return true;
        }
        const std::span<const std::uint8_t> frameBlob = r.Blob(kFrame);
        if (!IsWholeFrame(frameBlob)) {
            run.Damaged(id, "the stored frame is not a whole frame");
            return true;
        }
        const std::span<const std::uint8_t, FRAME_SIZE> frame(frameBlob.data(), FRAME_SIZE);
        const StoredFields d = DecodeStoredFields(frame);
        const std::int64_t download = r.Int(kDownloadId);
        const crypto::Sha256Digest expected = ChainValueOfUtf8(previous, frame, d.identifier, r.Text(kArchivedAt), download);
        ReachHeads(run, id, expected);
        if (!FrameShaMatches(r, frame)) {
            run.Damaged(id, "the frame does not match its SHA-256");
            return true;
        }
        if (const std::int64_t instrument = r.Int(kInstrumentId); !identifier || instrument != identifierOf) {
            const auto found = identifiers.find(instrument);
            identifier = found == identifiers.end() ? nullptr : &found->second;
            identifierOf = instrument;
        }
        if (const char* why = StoredFieldMismatch(r, types, identifier, d)) {
            run.Damaged(id, why);
            return true;
        }
        if (!ChainValueMatches(r, expected)) {
            run.Damaged(id, "the chain value does not match (the record, or one before it, was changed, removed or "
                            "reordered)");
            return true;
        }
        previous = expected;
        previousId = id;
        CountRecord(run, id, download, d, expected);
        if (const int logged = GiveRecordToLog(run, id, frame, r.Text(kArchivedAt), download, r.Int(kInstrumentId));
            logged != SQLITE_OK) {
            failedRead = logged;
            return true;
        }
        const VerifyOptions& options = run.options;
        if (options.progress && result.checked % 4096 == 0 && !options.progress(result.checked, run.total)) {
            result.reason = "stopped";
            stopped = true;
            return true;
        }
        return false;
    }

    static void Call(sqlite3_context* context, int, sqlite3_value** args) {
        auto& walk = *static_cast<RecordWalk*>(sqlite3_user_data(context));
        sqlite3_result_int(context, walk.CheckRecord(RecordValues{args}) ? 1 : 0);
    }
};

// Checks 1 to 5 on every record in archive order, stopping at the first
// record that fails one. False when the file could not be read or the
// caller stopped the walk.
bool WalkRecords(VerifyRun& run) {
    RecordWalk walk{run, {}};
    if (!ReadIdentifiers(run, walk.identifiers)) return false;
    sqlite3* db = run.m.db.get();
    StatementFunction function(db);
    if (!function.Give(kWalkFunction, kRecordColumns, SQLITE_UTF8 | SQLITE_DIRECTONLY, &walk, RecordWalk::Call))
        return run.Failed(sqlite3_errcode(db));
    Statement s(db, kWalk);
    if (s.PrepareResult() != SQLITE_OK) return run.Failed(s.PrepareResult());
    const int rc = s.Step();
    if (walk.failedRead != SQLITE_OK) return run.Failed(walk.failedRead);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return run.Failed(rc);
    if (walk.stopped) return false;
    if (run.options.progress && !run.damagedRecord) run.options.progress(run.result.checked, run.total);
    return true;
}

// ---------------------------------------------------------------------------
// Checks 6 to 12: what the file says about itself. Each appends its findings
// to result.problems; false when the file could not be read.

// 6. The archive's id is there (from version 4).
bool CheckArchiveId(VerifyRun& run) {
    if (run.m.version < 4) return true;
    Statement id(run.m.db.get(), sql::kIdentity);
    if (id.PrepareResult() != SQLITE_OK) return run.Failed(id.PrepareResult());
    const int rc = id.Step();
    if (rc == SQLITE_ROW && id.Blob(0).size() == ArchiveId{}.size()) {
        ArchiveId v{};
        std::copy(id.Blob(0).begin(), id.Blob(0).end(), v.begin());
        run.result.archiveId = v;
    } else if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        run.result.problems.push_back("the archive's id is missing or damaged");
    } else {
        return run.Failed(rc);
    }
    return true;
}

// 7. SQLite's sequence of record ids is the last record's id.
bool CheckRecordSequence(VerifyRun& run) {
    std::vector<std::string>& problems = run.result.problems;
    const std::int64_t lastId = run.lastId;
    std::int64_t sequence = -1;
    if (int rc = run.m.db.ReadInt(sql::kSequence, sequence); rc != SQLITE_OK) return run.Failed(rc);
    if (sequence < 0 && lastId > 0) {
        problems.push_back("the file's sequence of record ids is missing");
    } else if (sequence > lastId) {
        problems.push_back((lastId == 0 ? "every record is missing, " + IdRange(1, sequence)
                                        : Missing(lastId + 1, sequence)) +
                           ": the file numbered " + std::to_string(sequence) + " records and holds " +
                           (lastId == 0 ? std::string("none") : "none after " + RecordName(lastId)));
    } else if (sequence >= 0 && sequence < lastId) {
        problems.push_back("the file's sequence of record ids (" + std::to_string(sequence) +
                           ") is behind its last record " + RecordName(lastId));
    }
    return true;
}

// 8. One download's place in the downloads' chain, its seal and its head
// (from version 4); the chain value it leaves for the next.
crypto::Sha256Digest CheckDownloadRow(VerifyRun& run, const DownloadRow& d, const crypto::Sha256Digest& previousChain) {
    std::vector<std::string>& problems = run.result.problems;
    const std::string name = "download " + std::to_string(d.id);
    const DownloadRowFacts facts{.id = d.id, .startedAt = d.startedAt, .port = d.port, .instrument = d.instrument,
                                 .endedAt = d.endedAt, .endedHow = d.endedHow, .received = d.received,
                                 .added = d.added, .firstNumber = d.firstNumber, .lastNumber = d.lastNumber,
                                 .head = d.head, .headAt = d.headAt};
    const crypto::Sha256Digest chain = DownloadChainValue(previousChain, facts);
    if (!d.chain) problems.push_back(name + " has no chain value");
    else if (*d.chain != chain)
        problems.push_back(name + " does not match the downloads' chain (it, or one before it, was changed, removed "
                                  "or reordered)");
    else if (!d.seal || *d.seal != DownloadSeal(chain, facts))
        problems.push_back(name + " was changed after it was sealed (its counts, end or head)");
    const std::int64_t lastId = run.lastId;
    if (d.head && d.headMalformed) {
        problems.push_back(name + "'s head is damaged");
    } else if (d.head && d.head->recordId > lastId) {
        problems.push_back(name + "'s head " + RecordName(d.head->recordId) + " is past the last record" +
                           (lastId ? " " + RecordName(lastId) : std::string()) + ": " +
                           Missing(lastId + 1, d.head->recordId));
    } else if (d.head && d.head->recordId > 0 && d.head->recordId <= run.walkedTo &&
               run.chainAt[d.head->recordId] != d.head->chain) {
        problems.push_back(name + "'s head " + RecordName(d.head->recordId) + " does not match the records' chain");
    }
    return d.chain.value_or(chain);
}

// 8. The downloads: each one's chain, seal and head, and the records it
// added still there; every record's download there.
bool CheckDownloads(VerifyRun& run) {
    std::vector<std::string>& problems = run.result.problems;
    crypto::Sha256Digest previousChain{};
    std::set<std::int64_t> present;
    for (const DownloadRow& d : run.downloads) {
        present.insert(d.id);
        if (run.m.version >= 4) previousChain = CheckDownloadRow(run, d, previousChain);
        const auto brought = run.perDownload.find(d.id);
        const std::int64_t held = brought == run.perDownload.end() ? 0 : brought->second;
        if (!run.damagedRecord && held < d.added)
            problems.push_back("download " + std::to_string(d.id) + " added " + std::to_string(d.added) +
                               " records; the file holds " + std::to_string(held) + " of them");
        ++run.result.downloadsChecked;
    }
    for (const auto& [download, count] : run.perDownload)
        if (!present.count(download))
            problems.push_back(std::to_string(count) + " record(s) name download " + std::to_string(download) +
                               ", which the file does not hold");
    return true;
}

using DetailsValues = std::array<std::string, kDetailsFieldCount>;

// 9. The details changes: their chain (from version 4), the record each
// names, each one's old value the value before it; `latest` the details
// they make.
bool CheckDetailsChanges(VerifyRun& run, std::map<std::int64_t, DetailsValues>& latest) {
    std::vector<std::string>& problems = run.result.problems;
    const int version = run.m.version;
    Statement c(run.m.db.get(), version >= 4 ? sql::kChangesV4 : sql::kChangesOld);
    if (c.PrepareResult() != SQLITE_OK) return run.Failed(c.PrepareResult());
    crypto::Sha256Digest previousChange{};
    bool chainBroken = false;
    int rc;
    while ((rc = c.Step()) == SQLITE_ROW) {
        const std::int64_t id = c.Int(0), recordId = c.Int(1), field = c.Int(4);
        const std::string name = "details change " + std::to_string(id);
        const std::string oldValue = c.Text(5), newValue = c.Text(6);
        if (version >= 4 && !chainBroken) {
            const crypto::Sha256Digest expected = DetailsChainValue(
                previousChange, {.id = id, .recordId = recordId, .field = field, .changedAt = c.Text(2),
                                 .changedBy = c.Text(3), .oldValue = oldValue, .newValue = newValue});
            crypto::Sha256Digest stored{};
            if (!crypto::DigestFromBytes(c.Blob(7), stored) || stored != expected) {
                problems.push_back(name + " does not match the details chain (it, or one before it, was changed, "
                                          "removed or reordered)");
                chainBroken = true;  // every later one would say the same
            }
            previousChange = stored;
        }
        if (recordId < 1 || recordId > run.lastId)
            problems.push_back(name + " names record " + RecordName(recordId) + ", which the file does not hold");
        if (field < 0 || field >= kDetailsFieldCount) {
            problems.push_back(name + " names no field");
        } else {
            std::string& value = latest[recordId][static_cast<std::size_t>(field)];
            if (value != oldValue)
                problems.push_back(name + " does not follow the change before it on record " + RecordName(recordId) +
                                   " (a change between them is missing)");
            value = newValue;
        }
        ++run.result.changesChecked;
    }
    return rc == SQLITE_DONE || run.Failed(rc);
}

// 9. The details: the changes, then every record's latest details what its
// changes make (from version 2).
bool CheckDetails(VerifyRun& run) {
    if (run.m.version < 2) return true;
    std::map<std::int64_t, DetailsValues> latest;
    if (!CheckDetailsChanges(run, latest)) return false;
    std::vector<std::string>& problems = run.result.problems;
    Statement d(run.m.db.get(), sql::kLatestDetails);
    if (d.PrepareResult() != SQLITE_OK) return run.Failed(d.PrepareResult());
    static const DetailsValues kNone{};
    std::set<std::int64_t> stored;
    int rc;
    while ((rc = d.Step()) == SQLITE_ROW) {
        const std::int64_t recordId = d.Int(0);
        stored.insert(recordId);
        const auto it = latest.find(recordId);
        const auto& expected = it == latest.end() ? kNone : it->second;
        for (int f = 0; f < kDetailsFieldCount; ++f)
            if (d.Text(1 + f) != expected[static_cast<std::size_t>(f)]) {
                problems.push_back("the details of record " + RecordName(recordId) + " are not what their changes say");
                break;
            }
    }
    if (rc != SQLITE_DONE) return run.Failed(rc);
    for (const auto& [recordId, values] : latest)
        if (!stored.count(recordId) && values != kNone)
            problems.push_back("the details of record " + RecordName(recordId) + " are missing");
    return true;
}

// 10. The record numbers and counts kept for the overview, against the
// frames (from version 5; a walk stopped short has not seen them all).
bool CheckOverviewNumbers(VerifyRun& run) {
    if (run.m.version < 5 || run.damagedRecord) return true;
    const int rc = CheckInstrumentNumbers(run.m.db, run.numbers, run.result.problems);
    return rc == SQLITE_OK || run.Failed(rc);
}

// 11. The instrument ledger (chain.h says what is checked; ledger_store.cpp).
bool CheckLedger(VerifyRun& run) {
    ArchiveStatus s = VerifyLedger(run.m, run.result.problems, run.result.ledgerChecked);
    return s.Ok() || run.Failed(std::move(s));
}

// 12. The transparency log (from version 6, log.h): recomputed from the
// records and rows, with the tree heads taken before held against it.
bool CheckTransparencyLog(VerifyRun& run) {
    VerifyResult& result = run.result;
    result.treeHeadChecks.assign(run.options.treeHeads.size(), {});
    if (run.m.version < 6) {
        for (HeadCheck& c : result.treeHeadChecks)
            c.why = "the archive has no log yet (it was made by an earlier version)";
        return true;
    }
    LogCheckResult log;
    // The walk gave the log every record unless one stopped it.
    const bool walked = run.logWalk && run.logWalkWhole && !run.damagedRecord;
    const int rc = walked ? run.logWalk->Finish(result.archiveId, result.problems, log, true)
                          : CheckLog(run.m.db, run.options.treeHeads, result.archiveId, result.problems, log);
    run.logWalk.reset();
    if (rc != SQLITE_OK) return run.Failed(rc);
    result.logChecked = log.leaves;
    result.treeHeadChecks = std::move(log.heads);
    if (result.archiveId) result.treeHead = TreeHead{*result.archiveId, log.leaves, log.root, TimeNow()};
    return true;
}

// Checks 6 to 12, in their order.
constexpr bool (*kFileChecks[])(VerifyRun&) = {CheckArchiveId, CheckRecordSequence, CheckDownloads,
                                               CheckDetails,   CheckOverviewNumbers, CheckLedger,
                                               CheckTransparencyLog};

// ---------------------------------------------------------------------------
// Last: the heads taken before that the walk did not settle

// Each head the walk did not reach is given its reason; heads naming no
// record are read as such; and after a damaged record, the heads past it are
// still checked by the frames alone (Archive::CheckHeads).
bool SettleHeadsTakenBefore(Archive& archive, VerifyRun& run) {
    const std::vector<HeadToCheck>& heads = run.options.heads;
    VerifyResult& result = run.result;
    for (const auto& [id, i] : run.headsTakenBefore) {
        HeadCheck& r = result.headChecks[i];
        if (r.reached || !r.why.empty()) continue;
        if (id > run.lastId) r.why = HeadPastEnd(heads[i].head, run.lastId);
        else if (run.damagedRecord)
            r.why = "the chain is damaged at record " + RecordName(*result.firstDamagedId) + ", before " + RecordName(id);
        else r.why = "record " + RecordName(id) + " is missing from the archive";
    }
    for (std::size_t i = 0; i < heads.size(); ++i) {
        const HeadToCheck& h = heads[i];
        if (h.head.recordId > 0) continue;
        result.headChecks[i].reached = h.head.recordId == 0 && HeadMatches(h.head, h.hexDigits, crypto::Sha256Digest{});
        if (!result.headChecks[i].reached) result.headChecks[i].why = "it names no record of any archive";
    }
    if (!run.damagedRecord) return true;
    std::vector<HeadToCheck> rest;
    std::vector<std::size_t> where;
    for (std::size_t i = 0; i < heads.size(); ++i)
        if (!result.headChecks[i].reached && heads[i].head.recordId > run.walkedTo &&
            heads[i].head.recordId <= run.lastId) {
            rest.push_back(heads[i]);
            where.push_back(i);
        }
    if (rest.empty()) return true;
    std::vector<HeadCheck> checks;
    if (ArchiveStatus st = archive.CheckHeads(rest, checks); !st.Ok()) return run.Failed(std::move(st));
    for (std::size_t k = 0; k < where.size(); ++k) result.headChecks[where[k]] = checks[k];
    return true;
}

}  // namespace

VerifyResult Archive::Verify(const VerifyProgress& progress) {
    VerifyOptions options;
    options.progress = progress;
    return Verify(options);
}

VerifyResult Archive::Verify(const VerifyOptions& options) {
    VerifyResult result;
    VerifyRun run{*m_impl, options, result};
    // One read transaction: every check sees the file as one moment left it.
    ReadTransaction read(run.m.db);
    if (!ReadRecordCount(run) || !ReadDownloads(run)) return result;
    MarkWantedHeads(run);
    if (run.m.version >= 6) {
        if (int rc = LogWalk::Begin(run.m.db, options.treeHeads, run.logWalk); rc != SQLITE_OK) {
            run.Failed(rc);
            return result;
        }
    }
    if (!WalkRecords(run)) return result;
    for (const auto check : kFileChecks)
        if (!check(run)) return result;
    if (!SettleHeadsTakenBefore(*this, run)) return result;
    result.intact = !run.damagedRecord && result.problems.empty();
    // Who reads only the reason hears of the first problem too.
    if (!run.damagedRecord && !result.problems.empty()) result.reason = result.problems.front();
    return result;
}

ArchiveStatus Archive::IntegrityCheck(bool& ok, std::string& details) {
    Statement s(m_impl->db.get(), sql::kIntegrityCheck);
    if (s.PrepareResult() != SQLITE_OK) return m_impl->db.FromSqlite(s.PrepareResult(), "read");
    details.clear();
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return m_impl->db.FromSqlite(rc, "read");
        if (!details.empty()) details += "\n";
        details += s.Text(0);
    }
    ok = details == "ok";
    return {};
}

}  // namespace quillet::archive
