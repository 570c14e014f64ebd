// Adding frames: Archive::AddFrames and its body AddFramesIn, as named steps
// (see archive.h; each record's chain value is chain.h's ChainValue).
#include "archive/archive.h"

#include "archive/archive_impl.h"
#include "archive/instrument_numbers.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace quillet::archive {
namespace {

namespace sql {
constexpr const char* kLastChain = "SELECT chain, archived_at, id FROM record ORDER BY id DESC LIMIT 1";
constexpr const char* kAddInstrument = "INSERT INTO instrument(identifier) VALUES(?) ON CONFLICT(identifier) DO NOTHING";
constexpr const char* kFindInstrument = "SELECT id FROM instrument WHERE identifier = ?";
constexpr const char* kKnown = "SELECT 1 FROM record WHERE instrument_id = ? AND frame_sha = ?";
constexpr const char* kAddRecord =
    "INSERT INTO record(instrument_id, record_number, date, time, date_key, mode, alcohol, license,"
    " officer, archived_at, download_id, frame_sha, chain, frame)"
    " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// From version 3: the search index, and the mark that archived-at times
// follow archive order.
constexpr const char* kIndexForSearch =
    "INSERT INTO record_search(rowid, number, license, officer) VALUES (?, printf('%06d', ?), ?, ?)";
constexpr const char* kClockWentBack = "UPDATE archive_state SET value = 0 WHERE name = 'archived_at_follows_id'";
// From version 6: an instrument's records before the batch, as the overview
// counts them.
constexpr const char* kRecordsCounted = "SELECT records FROM instrument_records WHERE instrument_id = ?";
}  // namespace sql

// Where the records' chain ends before the batch.
struct ChainEnd {
    crypto::Sha256Digest value{};            // the last record's chain value (zeros: no record yet)
    std::string archivedAt;          // its archive time
    std::optional<ChainHead> head;   // the archive's last record
};

// Reads the chain's end inside the caller's write transaction: no other
// program can add a record between this read and the commit. SQLite's
// result code.
int ReadChainEnd(SqliteConnection& db, ChainEnd& end) {
    Statement last(db.get(), sql::kLastChain);
    if (last.PrepareResult() != SQLITE_OK) return last.PrepareResult();
    const int rc = last.Step();
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) return rc;
    if (!crypto::DigestFromBytes(last.Blob(0), end.value)) return SQLITE_CORRUPT;
    end.archivedAt = last.Text(1);
    end.head = ChainHead{last.Int(2), end.value};
    return SQLITE_OK;
}

// One batch of frames going into the archive: its statements, prepared once,
// the chain and the log as they grow, and what the batch did, for its
// download's row. The log is opened before the first record is stored (a
// record's row is its leaf).
// Every call returns SQLite's result code.
class FrameAdder {
public:
    FrameAdder(Archive::Impl& m, std::int64_t downloadId, ChainEnd end, std::size_t frames)
        : m_impl(m),
          m_downloadId(downloadId),
          m_end(std::move(end)),
          m_now(TimeNow()),
          m_addInstrument(m.db.get(), sql::kAddInstrument),
          m_findInstrument(m.db.get(), sql::kFindInstrument),
          m_known(m.db.get(), sql::kKnown),
          m_insert(m.db.get(), sql::kAddRecord) {
        if (m.version >= 3) {
            m_index.emplace(m.db.get(), sql::kIndexForSearch);
            m_clockWentBack.emplace(m.db.get(), sql::kClockWentBack);
        }
        m_batch.received = static_cast<std::int64_t>(frames);
        if (m.leaves) m_logOpened = LogAppender::Open(m.db, *m.leaves, m_log);
        m_batch.at = m_now;
        m_batch.head = m_end.head;
    }

    // SQLITE_OK, or why a statement could not be prepared.
    int Prepared() const {
        for (const Statement* s : {&m_addInstrument, &m_findInstrument, &m_known, &m_insert})
            if (s->PrepareResult() != SQLITE_OK) return s->PrepareResult();
        if (m_index) {
            for (const Statement* s : {&*m_index, &*m_clockWentBack})
                if (s->PrepareResult() != SQLITE_OK) return s->PrepareResult();
        }
        return m_logOpened;
    }

    // One frame: stored as the chain's next record, or only counted when its
    // instrument's archive holds it already.
    int Add(const FrameBytesArray& frame) {
        const StoredFields d = DecodeStoredFields(frame);
        m_batch.firstNumber = std::min(m_batch.firstNumber.value_or(d.number), d.number);
        m_batch.lastNumber = std::max(m_batch.lastNumber.value_or(d.number), d.number);
        std::int64_t instrument = 0;
        if (int rc = InstrumentId(d.identifier, instrument); rc != SQLITE_OK) return rc;
        const crypto::Sha256Digest sha = crypto::Sha256(frame);
        bool known = false;
        if (int rc = IsKnown(instrument, sha, known); rc != SQLITE_OK || known) return rc;
        const crypto::Sha256Digest chain = ChainValueOfUtf8(m_end.value, frame, d.identifier, m_now, m_downloadId);
        std::int64_t id = 0;
        if (int rc = InsertRecord(instrument, d, sha, chain, frame, id); rc != SQLITE_OK) return rc;
        if (int rc = IndexForSearch(id, d); rc != SQLITE_OK) return rc;
        if (m_log) {
            std::int64_t place = 0;
            if (int rc = NextPlace(instrument, place); rc != SQLITE_OK) return rc;
            m_log->AddRecord(m_log->Maker().RecordHash(id, frame, m_now, m_downloadId, place));
        }
        if (m_impl.version >= 5) {
            AddedNumbers& n = m_numbers[instrument];
            n.numbers.push_back(d.number);
            n.lastId = id;
        }
        m_end.value = chain;
        m_batch.head = ChainHead{id, chain};
        ++m_batch.added;
        return SQLITE_OK;
    }

    // After the last frame: the instruments' numbers (version 5), the mark
    // when the clock went back, and the download's row. `added` is the
    // number of records stored.
    int Finish(std::int64_t& added) {
        if (!m_numbers.empty()) {
            if (int rc = AddInstrumentNumbers(m_impl.db, m_numbers); rc != SQLITE_OK) return rc;
        }
        if (m_log) {
            if (int rc = m_log->Finish(); rc != SQLITE_OK) return rc;
        }
        if (m_clockWentBack && m_batch.added > 0 && m_now < m_end.archivedAt) {
            if (int rc = m_clockWentBack->Step(); rc != SQLITE_DONE) return rc;
        }
        added = m_batch.added;
        return RecordBatchInDownload(m_impl, m_downloadId, m_batch);
    }

private:
    // A new record's place among its instrument's (log.h): the records the
    // overview counts for it before this batch (instrument_numbers.h; the
    // batch adds its own at the end), then one more for each.
    int NextPlace(std::int64_t instrument, std::int64_t& place) {
        auto it = m_places.find(instrument);
        if (it == m_places.end()) {
            std::int64_t before = 0;
            Statement s(m_impl.db.get(), sql::kRecordsCounted);
            if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
            s.Bind(1, instrument);
            const int rc = s.Step();
            if (rc == SQLITE_ROW) before = s.Int(0);
            else if (rc != SQLITE_DONE) return rc;
            it = m_places.emplace(instrument, before).first;
        }
        place = ++it->second;
        return SQLITE_OK;
    }

    // The instrument's id, its row made on its first record.
    int InstrumentId(const std::string& identifier, std::int64_t& id) {
        if (const auto it = m_instrumentIds.find(identifier); it != m_instrumentIds.end()) {
            id = it->second;
            return SQLITE_OK;
        }
        m_addInstrument.Bind(1, identifier);
        int rc = m_addInstrument.Step();
        m_addInstrument.Reset();
        if (rc != SQLITE_DONE) return rc;
        m_findInstrument.Bind(1, identifier);
        rc = m_findInstrument.Step();
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
        id = m_instrumentIds.emplace(identifier, m_findInstrument.Int(0)).first->second;
        m_findInstrument.Reset();
        return SQLITE_OK;
    }

    // Whether the instrument's records hold this frame already.
    int IsKnown(std::int64_t instrument, const crypto::Sha256Digest& sha, bool& known) {
        m_known.Bind(1, instrument);
        m_known.Bind(2, sha);
        const int rc = m_known.Step();
        m_known.Reset();
        known = rc == SQLITE_ROW;
        return known || rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    int InsertRecord(std::int64_t instrument, const StoredFields& d, const crypto::Sha256Digest& sha,
                     const crypto::Sha256Digest& chain, const FrameBytesArray& frame, std::int64_t& id) {
        Statement& insert = m_insert;
        insert.Bind(1, instrument);
        insert.Bind(2, d.number);
        insert.Bind(3, d.date);
        insert.Bind(4, d.time);
        if (d.dateKey) insert.Bind(5, std::int64_t{*d.dateKey});
        else insert.BindNull(5);
        insert.Bind(6, std::int64_t{d.mode});
        insert.Bind(7, d.alcohol);
        insert.Bind(8, d.license);
        insert.Bind(9, d.officer);
        insert.Bind(10, m_now);
        insert.Bind(11, m_downloadId);
        insert.Bind(12, sha);
        insert.Bind(13, chain);
        insert.Bind(14, frame);
        const int rc = insert.Step();
        insert.Reset();
        if (rc != SQLITE_DONE) return rc;
        id = sqlite3_last_insert_rowid(m_impl.db.get());
        return SQLITE_OK;
    }

    // The record's number, licence and officer in the search index (version 3).
    int IndexForSearch(std::int64_t id, const StoredFields& d) {
        if (!m_index) return SQLITE_OK;
        m_index->Bind(1, id);
        m_index->Bind(2, d.number);
        m_index->Bind(3, d.license);
        m_index->Bind(4, d.officer);
        const int rc = m_index->Step();
        m_index->Reset();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    Archive::Impl& m_impl;
    const std::int64_t m_downloadId;
    ChainEnd m_end;  // moves on with each record stored
    const std::string m_now;
    Statement m_addInstrument, m_findInstrument, m_known, m_insert;
    std::optional<Statement> m_index, m_clockWentBack;
    std::map<std::string, std::int64_t> m_instrumentIds;
    std::map<std::int64_t, AddedNumbers> m_numbers;  // from version 5: what each instrument gained
    std::unique_ptr<LogAppender> m_log;               // from version 6: each new record a leaf
    std::map<std::int64_t, std::int64_t> m_places;    // each instrument's records so far, for the log
    int m_logOpened = SQLITE_OK;
    DownloadBatch m_batch;
};

}  // namespace

ArchiveStatus Archive::AddFrames(std::int64_t downloadId, std::span<const std::array<std::uint8_t, FRAME_SIZE>> frames,
                                 std::int64_t& added) {
    added = 0;
    Impl& m = *m_impl;
    if (m.readOnly) return m.RefuseWrite();
    int rc = m.db.BeginWrite();
    if (rc == SQLITE_OK) rc = AddFramesIn(m, downloadId, frames, added);
    if (rc == SQLITE_OK) rc = m.db.Commit();
    if (rc != SQLITE_OK) {
        ArchiveStatus status = m.db.FromSqlite(rc, "written");
        m.db.Rollback();
        added = 0;
        return status;
    }
    return {};
}

int AddFramesIn(Archive::Impl& m, std::int64_t downloadId, std::span<const FrameBytesArray> frames,
                std::int64_t& added) {
    added = 0;
    ChainEnd end;
    if (int rc = ReadChainEnd(m.db, end); rc != SQLITE_OK) return rc;
    FrameAdder adder(m, downloadId, std::move(end), frames.size());
    if (int rc = adder.Prepared(); rc != SQLITE_OK) return rc;
    for (const auto& frame : frames)
        if (int rc = adder.Add(frame); rc != SQLITE_OK) return rc;
    return adder.Finish(added);
}

}  // namespace quillet::archive
