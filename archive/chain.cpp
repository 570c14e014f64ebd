// The hash chain, Verify and IntegrityCheck: see chain.h for what they check.
#include "archive/chain.h"

#include "archive/archive_impl.h"
#include "archive/instrument_numbers.h"
#include "device/frame.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <map>
#include <set>

namespace quillet::archive {
namespace {

// The bytes of one row of the downloads' or the details chain, as chain.h
// lays them out.
class ChainInput {
public:
    explicit ChainInput(std::string_view tag) { Text(tag); }
    ChainInput& Int(std::int64_t v) {
        for (int i = 0; i < 8; ++i) m_bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
        return *this;
    }
    ChainInput& MaybeInt(const std::optional<std::int64_t>& v) {
        if (v) return Int(*v);
        m_bytes.insert(m_bytes.end(), 8, 0xFF);
        return *this;
    }
    ChainInput& Text(std::string_view t) {
        Int(static_cast<std::int64_t>(t.size()));
        m_bytes.insert(m_bytes.end(), t.begin(), t.end());
        return *this;
    }
    ChainInput& Digest(const crypto::Sha256Digest& d) {
        m_bytes.insert(m_bytes.end(), d.begin(), d.end());
        return *this;
    }
    crypto::Sha256Digest Hash() const { return crypto::Sha256(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
};

namespace sql {
// Every record in archive order with its raw columns and their types:
// nothing is converted before it is compared.
constexpr const char* kEveryRecord =
    "SELECT r.id, r.frame, r.frame_sha, i.identifier, r.record_number, r.date, r.time, r.date_key,"
    " r.mode, r.alcohol, r.license, r.officer, r.archived_at, r.download_id, r.chain,"
    " typeof(r.record_number), typeof(r.mode), typeof(r.download_id), typeof(r.date_key)"
    " FROM record r LEFT JOIN instrument i ON i.id = r.instrument_id ORDER BY r.id";
constexpr const char* kIntegrityCheck = "PRAGMA integrity_check";
}  // namespace sql

}  // namespace

crypto::Sha256Digest ChainValue(const crypto::Sha256Digest& previous, std::span<const std::uint8_t, FRAME_SIZE> frame,
                        std::u16string_view instrument, std::string_view archivedAt, std::int64_t downloadId) {
    const std::string id = ToUtf8(instrument);
    std::array<std::uint8_t, 8> download{};
    for (std::size_t i = 0; i < download.size(); ++i)
        download[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(downloadId) >> (8 * i));
    static constexpr std::uint8_t kZero[1] = {0};
    const std::span<const std::uint8_t> parts[] = {
        previous,
        frame,
        {reinterpret_cast<const std::uint8_t*>(id.data()), id.size()},
        kZero,
        {reinterpret_cast<const std::uint8_t*>(archivedAt.data()), archivedAt.size()},
        kZero,
        download,
    };
    return crypto::Sha256(std::span<const std::span<const std::uint8_t>>(parts));
}

crypto::Sha256Digest DownloadChainValue(const crypto::Sha256Digest& previous, const DownloadRowFacts& row) {
    return ChainInput("quillet download")
        .Digest(previous)
        .Int(row.id)
        .Text(row.startedAt)
        .Text(row.port)
        .Text(row.instrument)
        .Hash();
}

crypto::Sha256Digest DownloadSeal(const crypto::Sha256Digest& chain, const DownloadRowFacts& row) {
    ChainInput in("quillet download seal");
    in.Digest(chain).Text(row.endedAt).Int(row.endedHow).Int(row.received).Int(row.added);
    in.MaybeInt(row.firstNumber).MaybeInt(row.lastNumber);
    if (row.head) in.Int(row.head->recordId).Digest(row.head->chain);
    else in.MaybeInt(std::nullopt).Digest({});
    return in.Text(row.headAt).Hash();
}

crypto::Sha256Digest DetailsChainValue(const crypto::Sha256Digest& previous, const DetailsChangeFacts& c) {
    return ChainInput("quillet details")
        .Digest(previous)
        .Int(c.id)
        .Int(c.recordId)
        .Text(c.changedAt)
        .Text(c.changedBy)
        .Int(c.field)
        .Text(c.oldValue)
        .Text(c.newValue)
        .Hash();
}

crypto::Sha256Digest LedgerChainValue(const crypto::Sha256Digest& previous, const ledger::LedgerEntry& e) {
    ChainInput in("quillet ledger");
    in.Digest(previous).Int(e.id).Text(ToUtf8(e.instrument)).Int(static_cast<std::int64_t>(e.kind));
    in.MaybeInt(e.supersedes).Int(e.date);
    in.MaybeInt(e.until ? std::optional<std::int64_t>(*e.until) : std::nullopt);
    in.Int(static_cast<std::int64_t>(e.check)).Text(ToUtf8(e.certificate)).Text(ToUtf8(e.party));
    in.Text(ToUtf8(e.result)).Text(ToUtf8(e.reference));
    in.MaybeInt(e.referenceExpiry ? std::optional<std::int64_t>(*e.referenceExpiry) : std::nullopt);
    in.Text(ToUtf8(e.notes)).Digest(e.scanSha.value_or(crypto::Sha256Digest{})).Text(ToUtf8(e.scanName));
    return in.Text(e.enteredAt).Text(ToUtf8(e.enteredBy)).Hash();
}

std::string FrameMismatch(const ArchivedRecord& record) {
    if (!IsFrameMagic(record.frame)) return "the stored frame is not a whole frame";
    if (record.frameSha != crypto::Sha256(record.frame)) return "the frame does not match its SHA-256";
    const StoredFields d = DecodeStoredFields(record.frame);
    if (ToUtf8(record.instrument) != d.identifier) return "the instrument identifier does not match the frame";
    if (record.recordNumber != d.number) return "the record number does not match the frame";
    if (ToUtf8(record.date) != d.date) return "the date does not match the frame";
    if (ToUtf8(record.time) != d.time) return "the time does not match the frame";
    if (record.dateKey != d.dateKey) return "the date key does not match the frame";
    if (record.mode != d.mode) return "the test mode does not match the frame";
    if (ToUtf8(record.alcohol) != d.alcohol) return "the alcohol reading does not match the frame";
    if (ToUtf8(record.license) != d.license) return "the licence does not match the frame";
    if (ToUtf8(record.officer) != d.officer) return "the officer does not match the frame";
    return {};
}

namespace {

std::string RecordName(std::int64_t id) { return "#" + std::to_string(id); }

// "#a" or "#a to #b".
std::string IdRange(std::int64_t first, std::int64_t last) {
    return first == last ? RecordName(first) : RecordName(first) + " to " + RecordName(last);
}

// "record #a is missing" or "records #a to #b are missing".
std::string Missing(std::int64_t first, std::int64_t last) {
    return first == last ? "record " + RecordName(first) + " is missing"
                         : "records " + IdRange(first, last) + " are missing";
}

std::string Short(const crypto::Sha256Digest& d) { return crypto::ToHex(d).substr(0, 16); }

// Why a head taken before is not reached, when the walk got to its record.
std::string HeadMismatch(const HeadToCheck& h, const crypto::Sha256Digest& recomputed) {
    return "record " + RecordName(h.head.recordId) + " now has the chain value " + Short(recomputed) + "..., not the head's " +
           Short(h.head.chain) + "...: the file was changed or rewritten up to " + RecordName(h.head.recordId) +
           " since the head was taken, or it is another archive";
}

// Why a head is not reached when its record is past the file's end.
std::string HeadPastEnd(const ChainHead& head, std::int64_t lastId) {
    return "the archive holds no record " + RecordName(head.recordId) + " (its last record is " +
           (lastId > 0 ? RecordName(lastId) : std::string("none")) + "): records were removed from its end, or it is "
           "another archive";
}

// Heads wanted by record id: index into a list of heads.
using HeadsById = std::multimap<std::int64_t, std::size_t>;

// The chain recomputed from the frames, up to and including `upTo`, handed
// to `at` record by record (id, value); stops when `at` returns false. The
// stored chain values are never read: a head is reached by the frames.
struct ChainWalk {
    ArchiveStatus status;
    std::optional<std::int64_t> brokenAt;  // a record whose frame is not whole: the walk stopped there
};
constexpr const char* kChainInputs =
    "SELECT id, frame, archived_at, download_id FROM record WHERE id <= ? ORDER BY id";

ChainWalk WalkChain(SqliteConnection& db, std::int64_t upTo,
                    const std::function<bool(std::int64_t, const crypto::Sha256Digest&)>& at) {
    ChainWalk walk;
    Statement s(db.get(), kChainInputs);
    if (s.PrepareResult() != SQLITE_OK) {
        walk.status = db.FromSqlite(s.PrepareResult(), "read");
        return walk;
    }
    s.Bind(1, upTo);
    crypto::Sha256Digest previous{};
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return walk;
        if (rc != SQLITE_ROW) {
            walk.status = db.FromSqlite(rc, "read");
            return walk;
        }
        const auto frameBlob = s.Blob(1);
        if (frameBlob.size() != FRAME_SIZE || !IsFrameMagic(frameBlob)) {
            walk.brokenAt = s.Int(0);
            return walk;
        }
        const std::span<const std::uint8_t, FRAME_SIZE> frame(frameBlob.data(), FRAME_SIZE);
        previous = ChainValue(previous, frame, FromUtf8(DecodeStoredFields(frame).identifier), s.Text(2), s.Int(3));
        if (!at(s.Int(0), previous)) return walk;
    }
}

}  // namespace

ArchiveStatus Archive::CheckHead(const ChainHead& head, std::size_t hexDigits, HeadCheck& result) {
    std::vector<HeadCheck> results;
    const HeadToCheck one{head, hexDigits};
    ArchiveStatus status = CheckHeads({&one, 1}, results);
    result = results.empty() ? HeadCheck{} : results.front();
    return status;
}

ArchiveStatus Archive::CheckHeads(std::span<const HeadToCheck> heads, std::vector<HeadCheck>& results) {
    results.assign(heads.size(), {});
    Impl& m = *m_impl;
    ReadTransaction read(m.db);
    std::int64_t lastId = 0;
    if (int rc = m.db.ReadInt("SELECT coalesce(max(id), 0) FROM record", lastId); rc != SQLITE_OK)
        return m.db.FromSqlite(rc, "read");
    HeadsById wanted;
    std::int64_t upTo = 0;
    for (std::size_t i = 0; i < heads.size(); ++i) {
        const ChainHead& h = heads[i].head;
        if (h.recordId <= 0) {
            results[i].reached = h.recordId == 0 && HeadMatches(h, heads[i].hexDigits, crypto::Sha256Digest{});
            if (!results[i].reached) results[i].why = "it names no record of any archive";
        } else if (h.recordId > lastId) {
            results[i].why = HeadPastEnd(h, lastId);
        } else {
            wanted.emplace(h.recordId, i);
            upTo = std::max(upTo, h.recordId);
        }
    }
    if (wanted.empty()) return {};
    std::set<std::size_t> seen;
    const ChainWalk walk = WalkChain(m.db, upTo, [&](std::int64_t id, const crypto::Sha256Digest& chain) {
        auto [from, to] = wanted.equal_range(id);
        for (auto it = from; it != to; ++it) {
            const HeadToCheck& h = heads[it->second];
            HeadCheck& r = results[it->second];
            r.reached = HeadMatches(h.head, h.hexDigits, chain);
            if (!r.reached) r.why = HeadMismatch(h, chain);
            seen.insert(it->second);
        }
        return true;
    });
    if (!walk.status.Ok()) return walk.status;
    for (const auto& [id, i] : wanted) {
        if (seen.count(i)) continue;
        results[i].why = walk.brokenAt && *walk.brokenAt <= id
                             ? "record " + RecordName(*walk.brokenAt) + ", before " + RecordName(id) + ", has no whole frame"
                             : "record " + RecordName(id) + " is missing from the archive";
    }
    return {};
}

VerifyResult Archive::Verify(const VerifyProgress& progress) { return Verify(VerifyOptions{progress, {}}); }

namespace {

namespace sql {
constexpr const char* kCountAndLast = "SELECT count(*), coalesce(max(id), 0) FROM record";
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
}  // namespace sql

// What the record walk leaves for the checks of the file's own statements.
struct RecordWalk {
    std::int64_t lastId = 0;     // from the file: max(id)
    std::int64_t walkedTo = 0;   // the last record whose chain was recomputed
    std::map<std::int64_t, crypto::Sha256Digest> chainAt;     // recomputed values at the ids asked for
    std::map<std::int64_t, std::int64_t> perDownload;  // records each download brought
    std::map<std::string, FrameNumbers> numbers;        // each instrument's numbers, as the frames say
    FrameNumbers* numbersOf = nullptr;                  // the last record's instrument's
    std::string numbersOfInstrument;
};

}  // namespace

VerifyResult Archive::Verify(const VerifyOptions& options) {
    VerifyResult result;
    Impl& m = *m_impl;
    // One read transaction: every check sees the file as one moment left it.
    ReadTransaction read(m.db);
    auto failed = [&](int rc) {
        result.status = m.db.FromSqlite(rc, "read");
        result.intact = false;
        return result;
    };
    RecordWalk walk;
    std::int64_t total = 0;
    {
        Statement s(m.db.get(), sql::kCountAndLast);
        if (s.PrepareResult() != SQLITE_OK) return failed(s.PrepareResult());
        if (int rc = s.Step(); rc != SQLITE_ROW) return failed(rc);
        total = s.Int(0);
        walk.lastId = s.Int(1);
    }

    // The downloads, read before the walk: their heads are checked in it.
    struct DownloadRow {
        std::int64_t id = 0, added = 0;
        std::string startedAt, endedAt, port, instrument, headAt;
        std::int64_t endedHow = 0, received = 0;
        std::optional<std::int64_t> firstNumber, lastNumber;
        std::optional<ChainHead> head;
        bool headMalformed = false;
        std::optional<crypto::Sha256Digest> chain, seal;
    };
    std::vector<DownloadRow> downloads;
    {
        const bool v4 = m.version >= 4;
        Statement s(m.db.get(), v4 ? sql::kDownloadsV4 : sql::kDownloadsOld);
        if (s.PrepareResult() != SQLITE_OK) return failed(s.PrepareResult());
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            DownloadRow d;
            d.id = s.Int(0);
            if (!v4) {
                d.added = s.Int(1);
                downloads.push_back(std::move(d));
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
            downloads.push_back(std::move(d));
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    for (const DownloadRow& d : downloads)
        if (d.head && d.head->recordId > 0) walk.chainAt[d.head->recordId];
    HeadsById outside;
    for (std::size_t i = 0; i < options.heads.size(); ++i)
        if (options.heads[i].head.recordId > 0) outside.emplace(options.heads[i].head.recordId, i);
    result.headChecks.assign(options.heads.size(), {});

    Statement s(m.db.get(), sql::kEveryRecord);
    if (s.PrepareResult() != SQLITE_OK) return failed(s.PrepareResult());
    crypto::Sha256Digest previous{};
    std::int64_t previousId = 0;
    bool damagedRecord = false;
    auto damaged = [&](std::int64_t id, std::string reason) {
        result.firstDamagedId = id;
        result.firstDamagedPosition = result.checked + 1;
        result.reason = std::move(reason);
        damagedRecord = true;
    };
    while (!damagedRecord) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return failed(rc);
        const std::int64_t id = s.Int(0);
        const auto frameBlob = s.Blob(1);
        if (id != previousId + 1) {
            damaged(id, Missing(previousId + 1, id - 1) +
                            " before it (record ids are given one after another and never reused)");
            break;
        }
        if (frameBlob.size() != FRAME_SIZE || !IsFrameMagic(frameBlob)) {
            damaged(id, "the stored frame is not a whole frame");
            break;
        }
        const std::span<const std::uint8_t, FRAME_SIZE> frame(frameBlob.data(), FRAME_SIZE);
        crypto::Sha256Digest stored{};
        const StoredFields d = DecodeStoredFields(frame);
        const char* why = nullptr;
        const bool keyOk = d.dateKey ? (s.Text(18) == "integer" && s.Int(7) == *d.dateKey) : s.IsNull(7);
        if (!crypto::DigestFromBytes(s.Blob(2), stored) || stored != crypto::Sha256(frame))
            why = "the frame does not match its SHA-256";
        else if (s.IsNull(3) || s.Text(3) != d.identifier) why = "the instrument identifier does not match the frame";
        else if (s.Text(15) != "integer" || s.Int(4) != d.number) why = "the record number does not match the frame";
        else if (s.Text(5) != d.date) why = "the date does not match the frame";
        else if (s.Text(6) != d.time) why = "the time does not match the frame";
        else if (!keyOk) why = "the date key does not match the frame";
        else if (s.Text(16) != "integer" || s.Int(8) != d.mode) why = "the test mode does not match the frame";
        else if (s.Text(9) != d.alcohol) why = "the alcohol reading does not match the frame";
        else if (s.Text(10) != d.license) why = "the licence does not match the frame";
        else if (s.Text(11) != d.officer) why = "the officer does not match the frame";
        else if (s.Text(17) != "integer") why = "the download does not match the chain";
        const crypto::Sha256Digest expected =
            ChainValue(previous, frame, FromUtf8(d.identifier), s.Text(12), s.Int(13));
        // Heads are reached by the frames: checked before a damaged field
        // stops the walk.
        if (auto it = walk.chainAt.find(id); it != walk.chainAt.end()) it->second = expected;
        auto [from, to] = outside.equal_range(id);
        for (auto it = from; it != to; ++it) {
            const HeadToCheck& h = options.heads[it->second];
            HeadCheck& r = result.headChecks[it->second];
            r.reached = HeadMatches(h.head, h.hexDigits, expected);
            if (!r.reached) r.why = HeadMismatch(h, expected);
        }
        walk.walkedTo = id;
        if (why) {
            damaged(id, why);
            break;
        }
        crypto::Sha256Digest chain{};
        if (!crypto::DigestFromBytes(s.Blob(14), chain) || chain != expected) {
            damaged(id, "the chain value does not match (the record, or one before it, was changed, removed or "
                        "reordered)");
            break;
        }
        previous = chain;
        previousId = id;
        ++walk.perDownload[s.Int(13)];
        if (m.version >= 5) {
            // Records come in runs of one instrument: look it up once a run.
            if (!walk.numbersOf || walk.numbersOfInstrument != d.identifier) {
                walk.numbersOf = &walk.numbers[d.identifier];
                walk.numbersOfInstrument = d.identifier;
            }
            walk.numbersOf->numbers.push_back(d.number);
            walk.numbersOf->lastId = id;
        }
        ++result.checked;
        result.head = {id, chain};
        if (options.progress && result.checked % 4096 == 0 && !options.progress(result.checked, total)) {
            result.reason = "stopped";
            return result;
        }
    }
    s.Reset();
    if (options.progress && !damagedRecord) options.progress(result.checked, total);

    // 10. The identity.
    if (m.version >= 4) {
        Statement id(m.db.get(), sql::kIdentity);
        if (id.PrepareResult() != SQLITE_OK) return failed(id.PrepareResult());
        const int rc = id.Step();
        if (rc == SQLITE_ROW && id.Blob(0).size() == ArchiveId{}.size()) {
            ArchiveId v{};
            std::copy(id.Blob(0).begin(), id.Blob(0).end(), v.begin());
            result.archiveId = v;
        } else if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
            result.problems.push_back("the archive's id is missing or damaged");
        } else {
            return failed(rc);
        }
    }

    // 6. The sequence of record ids.
    {
        std::int64_t sequence = -1;
        if (int rc = m.db.ReadInt(sql::kSequence, sequence); rc != SQLITE_OK) return failed(rc);
        if (sequence < 0 && walk.lastId > 0) {
            result.problems.push_back("the file's sequence of record ids is missing");
        } else if (sequence > walk.lastId) {
            result.problems.push_back(
                (walk.lastId == 0 ? "every record is missing, " + IdRange(1, sequence)
                                  : Missing(walk.lastId + 1, sequence)) +
                ": the file numbered " + std::to_string(sequence) + " records and holds " +
                (walk.lastId == 0 ? std::string("none") : "none after " + RecordName(walk.lastId)));
        } else if (sequence >= 0 && sequence < walk.lastId) {
            result.problems.push_back("the file's sequence of record ids (" + std::to_string(sequence) +
                                      ") is behind its last record " + RecordName(walk.lastId));
        }
    }

    // 7 and 8. The downloads: heads, chain, seals, and the records they brought.
    {
        crypto::Sha256Digest previousChain{};
        std::set<std::int64_t> present;
        for (const DownloadRow& d : downloads) {
            present.insert(d.id);
            const std::string name = "download " + std::to_string(d.id);
            if (m.version >= 4) {
                DownloadRowFacts facts{.id = d.id, .startedAt = d.startedAt, .port = d.port,
                                       .instrument = d.instrument, .endedAt = d.endedAt, .endedHow = d.endedHow,
                                       .received = d.received, .added = d.added, .firstNumber = d.firstNumber,
                                       .lastNumber = d.lastNumber, .head = d.head, .headAt = d.headAt};
                const crypto::Sha256Digest chain = DownloadChainValue(previousChain, facts);
                if (!d.chain) result.problems.push_back(name + " has no chain value");
                else if (*d.chain != chain)
                    result.problems.push_back(name + " does not match the downloads' chain (it, or one before it, "
                                                     "was changed, removed or reordered)");
                else if (!d.seal || *d.seal != DownloadSeal(chain, facts))
                    result.problems.push_back(name + " was changed after it was sealed (its counts, end or head)");
                previousChain = d.chain.value_or(chain);
                if (d.head && d.headMalformed) {
                    result.problems.push_back(name + "'s head is damaged");
                } else if (d.head && d.head->recordId > walk.lastId) {
                    result.problems.push_back(name + "'s head " + RecordName(d.head->recordId) + " is past the last record" +
                                              (walk.lastId ? " " + RecordName(walk.lastId) : std::string()) + ": " +
                                              Missing(walk.lastId + 1, d.head->recordId));
                } else if (d.head && d.head->recordId > 0 && d.head->recordId <= walk.walkedTo &&
                           walk.chainAt[d.head->recordId] != d.head->chain) {
                    result.problems.push_back(name + "'s head " + RecordName(d.head->recordId) +
                                              " does not match the records' chain");
                }
            }
            const auto brought = walk.perDownload.find(d.id);
            const std::int64_t held = brought == walk.perDownload.end() ? 0 : brought->second;
            if (!damagedRecord && held < d.added)
                result.problems.push_back(name + " added " + std::to_string(d.added) + " records; the file holds " +
                                          std::to_string(held) + " of them");
            ++result.downloadsChecked;
        }
        for (const auto& [download, count] : walk.perDownload)
            if (!present.count(download))
                result.problems.push_back(std::to_string(count) + " record(s) name download " +
                                          std::to_string(download) + ", which the file does not hold");
    }

    // 9. The details: their chain, and the latest details they make.
    if (m.version >= 2) {
        std::map<std::int64_t, std::array<std::string, kDetailsFieldCount>> latest;
        Statement c(m.db.get(), m.version >= 4 ? sql::kChangesV4 : sql::kChangesOld);
        if (c.PrepareResult() != SQLITE_OK) return failed(c.PrepareResult());
        crypto::Sha256Digest previousChange{};
        bool chainBroken = false;
        int rc;
        while ((rc = c.Step()) == SQLITE_ROW) {
            const std::int64_t id = c.Int(0), recordId = c.Int(1), field = c.Int(4);
            const std::string name = "details change " + std::to_string(id);
            const std::string oldValue = c.Text(5), newValue = c.Text(6);
            if (m.version >= 4 && !chainBroken) {
                const crypto::Sha256Digest expected = DetailsChainValue(
                    previousChange, {.id = id, .recordId = recordId, .field = field, .changedAt = c.Text(2),
                                     .changedBy = c.Text(3), .oldValue = oldValue, .newValue = newValue});
                crypto::Sha256Digest stored{};
                if (!crypto::DigestFromBytes(c.Blob(7), stored) || stored != expected) {
                    result.problems.push_back(name + " does not match the details chain (it, or one before it, "
                                                     "was changed, removed or reordered)");
                    chainBroken = true;  // every later one would say the same
                }
                previousChange = stored;
            }
            if (recordId < 1 || recordId > walk.lastId)
                result.problems.push_back(name + " names record " + RecordName(recordId) + ", which the file does not hold");
            if (field < 0 || field >= kDetailsFieldCount) {
                result.problems.push_back(name + " names no field");
            } else {
                std::string& value = latest[recordId][static_cast<std::size_t>(field)];
                if (value != oldValue)
                    result.problems.push_back(name + " does not follow the change before it on record " +
                                              RecordName(recordId) + " (a change between them is missing)");
                value = newValue;
            }
            ++result.changesChecked;
        }
        if (rc != SQLITE_DONE) return failed(rc);
        Statement d(m.db.get(), sql::kLatestDetails);
        if (d.PrepareResult() != SQLITE_OK) return failed(d.PrepareResult());
        static const std::array<std::string, kDetailsFieldCount> kNone{};
        std::set<std::int64_t> stored;
        while ((rc = d.Step()) == SQLITE_ROW) {
            const std::int64_t recordId = d.Int(0);
            stored.insert(recordId);
            const auto it = latest.find(recordId);
            const auto& expected = it == latest.end() ? kNone : it->second;
            for (int f = 0; f < kDetailsFieldCount; ++f)
                if (d.Text(1 + f) != expected[static_cast<std::size_t>(f)]) {
                    result.problems.push_back("the details of record " + RecordName(recordId) +
                                              " are not what their changes say");
                    break;
                }
        }
        if (rc != SQLITE_DONE) return failed(rc);
        for (const auto& [recordId, values] : latest)
            if (!stored.count(recordId) && values != kNone)
                result.problems.push_back("the details of record " + RecordName(recordId) + " are missing");
    }

    // 12. The record numbers kept for the overview, against the frames (a
    // walk stopped short has not seen them all).
    if (m.version >= 5 && !damagedRecord) {
        if (int rc = CheckInstrumentNumbers(m.db, walk.numbers, result.problems); rc != SQLITE_OK) return failed(rc);
    }

    // 11. The instrument ledger.
    if (ArchiveStatus s = VerifyLedger(m, result.problems, result.ledgerChecked); !s.Ok()) {
        result.status = s;
        result.intact = false;
        return result;
    }

    // Heads taken before that the walk did not reach.
    for (const auto& [id, i] : outside) {
        HeadCheck& r = result.headChecks[i];
        if (r.reached || !r.why.empty()) continue;
        if (id > walk.lastId) r.why = HeadPastEnd(options.heads[i].head, walk.lastId);
        else if (damagedRecord) r.why = "the chain is damaged at record " + RecordName(*result.firstDamagedId) +
                                        ", before " + RecordName(id);
        else r.why = "record " + RecordName(id) + " is missing from the archive";
    }
    for (std::size_t i = 0; i < options.heads.size(); ++i) {
        const HeadToCheck& h = options.heads[i];
        if (h.head.recordId > 0) continue;
        result.headChecks[i].reached = h.head.recordId == 0 && HeadMatches(h.head, h.hexDigits, crypto::Sha256Digest{});
        if (!result.headChecks[i].reached) result.headChecks[i].why = "it names no record of any archive";
    }
    // A damaged field stops the walk early; heads past it are still checked
    // by the frames alone.
    if (damagedRecord) {
        std::vector<HeadToCheck> rest;
        std::vector<std::size_t> where;
        for (std::size_t i = 0; i < options.heads.size(); ++i)
            if (!result.headChecks[i].reached && options.heads[i].head.recordId > walk.walkedTo &&
                options.heads[i].head.recordId <= walk.lastId) {
                rest.push_back(options.heads[i]);
                where.push_back(i);
            }
        if (!rest.empty()) {
            std::vector<HeadCheck> checks;
            if (ArchiveStatus st = CheckHeads(rest, checks); !st.Ok()) {
                result.status = st;
                return result;
            }
            for (std::size_t k = 0; k < where.size(); ++k) result.headChecks[where[k]] = checks[k];
        }
    }
    result.intact = !damagedRecord && result.problems.empty();
    // Who reads only the reason hears of the first problem too.
    if (!damagedRecord && !result.problems.empty()) result.reason = result.problems.front();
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
