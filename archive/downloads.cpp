// Each download's row: begun, counted, ended, sealed, read back (see
// downloads.h; the chain and the seal are laid out in chain.h).
#include "archive/downloads.h"

#include "archive/archive_impl.h"
#include "archive/chain.h"
#include "lang/text_codec.h"

namespace quillet::archive {
namespace {

namespace sql {
// Leaves ended_at unset; the queries below read that as an empty text, which is what the seal
// takes for a running download.
constexpr const char* kBegin = "INSERT INTO download(started_at, port, instrument) VALUES(?, ?, ?)";
constexpr const char* kEndOld = "UPDATE download SET ended_at = ?, ended_how = ? WHERE id = ?";
// From version 4.
constexpr const char* kLastDownloadChain = "SELECT chain FROM download ORDER BY id DESC LIMIT 1";
constexpr const char* kSetChain = "UPDATE download SET chain = ? WHERE id = ?";
// Orders by id, so the record found is the end of the records' chain at the moment of reading.
constexpr const char* kLastRecord = "SELECT id, chain FROM record ORDER BY id DESC LIMIT 1";
// An archive with no record yet leaves the head as it was (none).
constexpr const char* kEnd =
    "UPDATE download SET ended_at = ?1, ended_how = ?2, head_id = coalesce(?3, head_id),"
    " head_chain = coalesce(?4, head_chain), head_at = coalesce(?5, head_at) WHERE id = ?6";
// Values: received, added, the batch's lowest and highest record number
// (NULL when none), the head's id and chain value, its time, the download.
constexpr const char* kBatch =
    "UPDATE download SET received = received + ?1, added = added + ?2,"
    " first_number = min(coalesce(first_number, ?3), coalesce(?3, first_number)),"
    " last_number = max(coalesce(last_number, ?4), coalesce(?4, last_number)),"
    " head_id = coalesce(?5, head_id), head_chain = coalesce(?6, head_chain), head_at = coalesce(?7, head_at)"
    " WHERE id = ?8";
constexpr const char* kBatchOld = "UPDATE download SET received = received + ?, added = added + ? WHERE id = ?";
// SealDownload reads these columns by position, from 0 for started_at to 12 for chain; a column
// added or moved here must be moved there too.
constexpr const char* kRow =
    "SELECT started_at, coalesce(ended_at, ''), port, instrument, ended_how, received, added, first_number,"
    " last_number, head_id, head_chain, coalesce(head_at, ''), chain FROM download WHERE id = ?";
constexpr const char* kSetSeal = "UPDATE download SET seal = ? WHERE id = ?";
constexpr const char* kInstrumentOf = "SELECT instrument FROM download WHERE id = ?";

// The constants stand in for columns that files before version 4 lack, at the same positions as in
// kColumns, so ReadDownloads can read either result with one set of indexes.
constexpr const char* kColumnsOld =
    "SELECT id, started_at, coalesce(ended_at, ''), port, instrument, received, added, ended_how,"
    " NULL, NULL, NULL, NULL, '', NULL FROM download";
constexpr const char* kColumns =
    "SELECT id, started_at, coalesce(ended_at, ''), port, instrument, received, added, ended_how,"
    " first_number, last_number, head_id, head_chain, coalesce(head_at, ''), chain FROM download";
constexpr const char* kNewestFirst = " ORDER BY id DESC LIMIT ?";
constexpr const char* kById = " WHERE id = ?";
}  // namespace sql

// Appends to `out` without clearing it. The query must give the 14 columns of kColumns in their
// order; the callers add only the ending that selects or limits the rows.
ArchiveStatus ReadDownloads(Archive::Impl& m, const std::string& text, const std::vector<Binding>& binds,
                            std::vector<DownloadInfo>& out) {
    return m.db.EachRow(text, binds, [&](const Statement& s) {
        DownloadInfo d;
        d.id = s.Int(0);
        d.startedAt = s.Text(1);
        d.endedAt = s.Text(2);
        d.port = FromUtf8(s.Text(3));
        d.instrument = FromUtf8(s.Text(4));
        d.received = s.Int(5);
        d.added = s.Int(6);
        const std::int64_t how = s.Int(7);
        // A stored value outside 0 to 4 is not cast to the enum but shown as Running: 3 is kept as
        // it is, 7 is not.
        d.end = how >= 0 && how <= 4 ? static_cast<DownloadEnd>(how) : DownloadEnd::Running;
        if (!s.IsNull(8)) d.firstNumber = s.Int(8);
        if (!s.IsNull(9)) d.lastNumber = s.Int(9);
        ChainHead head;
        // A head needs both its halves: with no id, or with a chain value that does not convert to
        // a digest, the download is listed without one.
        if (!s.IsNull(10) && crypto::DigestFromBytes(s.Blob(11), head.chain)) {
            head.recordId = s.Int(10);
            d.head = head;
        }
        d.headAt = s.Text(12);
        crypto::Sha256Digest chain{};
        if (!s.IsNull(13) && crypto::DigestFromBytes(s.Blob(13), chain)) d.chain = chain;
        out.push_back(std::move(d));
        return true;
    });
}

// The archive's last record, none when it holds none.
int LastRecord(Archive::Impl& m, std::optional<ChainHead>& head) {
    // Cleared first, so that a caller who reuses the variable never sees an earlier head after an
    // empty archive or a failure.
    head.reset();
    Statement s(m.db.get(), sql::kLastRecord);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) return rc;
    ChainHead h;
    h.recordId = s.Int(0);
    // An unreadable chain value is an error here, unlike in a listing: the head is about to be
    // written into a download's row, and the error makes the transaction roll back.
    if (!crypto::DigestFromBytes(s.Blob(1), h.chain)) return SQLITE_CORRUPT;
    head = h;
    return SQLITE_OK;
}

// Runs `body` in a write transaction of its own: committed when it returns
// SQLITE_OK, rolled back otherwise.
ArchiveStatus InWriteTransaction(Archive::Impl& m, const std::function<int()>& body) {
    // Refused before a transaction is opened, so `body` never runs on a read-only archive.
    if (m.readOnly) return m.RefuseWrite();
    int rc = m.db.BeginWrite();
    if (rc != SQLITE_OK) return m.db.FromSqlite(rc, "written");
    rc = body();
    // A commit that fails takes the same path as a failing body, so the transaction is not left
    // open in either case.
    if (rc == SQLITE_OK) rc = m.db.Commit();
    if (rc != SQLITE_OK) {
        // The status is made before the rollback, because the rollback runs on the same connection
        // and can replace the error that SQLite last reported there.
        ArchiveStatus status = m.db.FromSqlite(rc, "written");
        m.db.Rollback();
        return status;
    }
    return {};
}

// The download's leaf, with the gaps it left (heads.h, DownloadReceipt) and
// the tree head that is its receipt.
int LogEnd(Archive::Impl& m, std::int64_t downloadId, const std::string& at) {
    std::string instrument;
    {
        // The inner block ends this statement before the gaps are looked up; the instrument is
        // kept as a copy that outlives it.
        Statement s(m.db.get(), sql::kInstrumentOf);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        s.Bind(1, downloadId);
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return SQLITE_OK;  // no such download: nothing ends
        if (rc != SQLITE_ROW) return rc;
        instrument = s.Text(0);
    }
    std::vector<ledger::NumberRange> gaps;
    // The caller's transaction understands only SQLite codes. A failure that carries none becomes
    // SQLITE_ERROR, since passing on its 0 would read as SQLITE_OK and commit a download without
    // its leaf.
    if (const ArchiveStatus status = NewGaps(m, FromUtf8(instrument), downloadId, gaps); !status.Ok())
        return status.sqliteCode ? status.sqliteCode : SQLITE_ERROR;
    return LogDownloadEnd(m.db, *m.leaves, downloadId, gaps, at);
}

}  // namespace

// Computes the seal from the row as it now stands in the database, not from values handed over, so
// it must run after the update it is to cover and inside the same transaction. Begin, batch and
// end each finish their change to the row with it.
int SealDownload(Archive::Impl& m, std::int64_t downloadId) {
    Statement s(m.db.get(), sql::kRow);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, downloadId);
    int rc = s.Step();
    if (rc == SQLITE_DONE) return SQLITE_OK;  // no such download: nothing to seal
    if (rc != SQLITE_ROW) return rc;
    // These copies must stay alive until the seal is computed: DownloadRowFacts holds views of
    // them and owns no text itself.
    const std::string startedAt = s.Text(0), endedAt = s.Text(1), port = s.Text(2), instrument = s.Text(3),
                      headAt = s.Text(11);
    DownloadRowFacts facts{.id = downloadId, .startedAt = startedAt, .port = port, .instrument = instrument,
                           .endedAt = endedAt, .endedHow = s.Int(4), .received = s.Int(5), .added = s.Int(6),
                           .firstNumber = std::nullopt, .lastNumber = std::nullopt, .head = std::nullopt,
                           .headAt = headAt};
    if (!s.IsNull(7)) facts.firstNumber = s.Int(7);
    if (!s.IsNull(8)) facts.lastNumber = s.Int(8);
    // The head's id decides whether there is a head, so a row without one is sealed with the bytes
    // for a missing head and not with record 0.
    if (!s.IsNull(9)) {
        ChainHead head;
        head.recordId = s.Int(9);
        crypto::DigestFromBytes(s.Blob(10), head.chain);
        facts.head = head;
    }
    crypto::Sha256Digest chain{};
    crypto::DigestFromBytes(s.Blob(12), chain);
    const crypto::Sha256Digest seal = DownloadSeal(chain, facts);
    Statement u(m.db.get(), sql::kSetSeal);
    if (u.PrepareResult() != SQLITE_OK) return u.PrepareResult();
    u.Bind(1, seal);
    u.Bind(2, downloadId);
    rc = u.Step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Opens no transaction of its own; it belongs inside the one that adds the records, so that
// counts, head and seal are kept or undone together with them.
int RecordBatchInDownload(Archive::Impl& m, std::int64_t downloadId, const DownloadBatch& batch) {
    // Rows before version 4 have neither number range, head nor seal, so the two counts are all
    // there is to update.
    if (m.version < 4) {
        Statement s(m.db.get(), sql::kBatchOld);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        s.Bind(1, batch.received);
        s.Bind(2, batch.added);
        s.Bind(3, downloadId);
        const int rc = s.Step();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    Statement s(m.db.get(), sql::kBatch);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, batch.received);
    s.Bind(2, batch.added);
    // A parameter left unbound is NULL in SQLite, and the coalesce pairs in kBatch then keep the
    // stored number. With 12 stored, a batch starting at 9 gives min(12, 9) = 9 and a batch
    // without numbers gives min(12, 12) = 12; with nothing stored, 9 gives min(9, 9) = 9.
    if (batch.firstNumber) s.Bind(3, *batch.firstNumber);
    if (batch.lastNumber) s.Bind(4, *batch.lastNumber);
    // Id, chain value and time are bound together or not at all, so the stored head is never a mix
    // of two moments.
    if (batch.head) {
        s.Bind(5, batch.head->recordId);
        s.Bind(6, batch.head->chain);
        s.Bind(7, batch.at);
    }
    s.Bind(8, downloadId);
    const int rc = s.Step();
    if (rc != SQLITE_DONE) return rc;
    return SealDownload(m, downloadId);
}

// Use `id` only when the status is Ok: it is set as soon as the row is inserted, and a later step
// or the commit can still fail and take that row away.
ArchiveStatus Archive::BeginDownload(std::u16string_view port, std::u16string_view instrument, std::int64_t& id) {
    return InWriteTransaction(*m_impl, [&] { return BeginDownloadIn(*m_impl, port, instrument, id); });
}

int BeginDownloadIn(Archive::Impl& m, std::u16string_view port, std::u16string_view instrument, std::int64_t& id) {
    const std::string now = TimeNow(), portText = ToUtf8(port), instrumentText = ToUtf8(instrument);
    // Read inside the write transaction: the row before this one is
    // the one the chain goes on from, whoever wrote it.
    crypto::Sha256Digest previous{};
    // For the first download no row comes back and `previous` stays 32 zero bytes, the start of
    // the chain.
    if (m.version >= 4) {
        Statement last(m.db.get(), sql::kLastDownloadChain);
        if (last.PrepareResult() != SQLITE_OK) return last.PrepareResult();
        const int rc = last.Step();
        if (rc == SQLITE_ROW) crypto::DigestFromBytes(last.Blob(0), previous);
        else if (rc != SQLITE_DONE) return rc;
    }
    // The row goes in before its chain value is known, because that value covers the id SQLite
    // gives it. The surrounding transaction keeps other connections from seeing the row half made.
    Statement s(m.db.get(), sql::kBegin);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, now);
    s.Bind(2, portText);
    s.Bind(3, instrumentText);
    if (int rc = s.Step(); rc != SQLITE_DONE) return rc;
    // Read straight after the insert: another insert on this connection would change what SQLite
    // returns here.
    id = sqlite3_last_insert_rowid(m.db.get());
    if (m.version < 4) return SQLITE_OK;
    // Only the fields that DownloadChainValue reads are filled; the seal needs the rest and
    // SealDownload takes it from the row.
    DownloadRowFacts facts;
    facts.id = id;
    facts.startedAt = now;
    facts.port = portText;
    facts.instrument = instrumentText;
    const crypto::Sha256Digest chain = DownloadChainValue(previous, facts);
    Statement c(m.db.get(), sql::kSetChain);
    if (c.PrepareResult() != SQLITE_OK) return c.PrepareResult();
    c.Bind(1, chain);
    c.Bind(2, id);
    if (int rc = c.Step(); rc != SQLITE_DONE) return rc;
    // Sealed at once, with zero counts and no end, so the row can already be checked while the
    // download runs. The chain value must be stored by now, since the seal is computed over it.
    return SealDownload(m, id);
}

ArchiveStatus Archive::EndDownload(std::int64_t downloadId, DownloadEnd end) {
    return InWriteTransaction(*m_impl, [&] { return EndDownloadIn(*m_impl, downloadId, end); });
}

int EndDownloadIn(Archive::Impl& m, std::int64_t downloadId, DownloadEnd end) {
    // Taken once, so the end of the download, the time of its head and its entry in the log carry
    // the same time.
    const std::string now = TimeNow();
    if (m.version < 4) {
        Statement s(m.db.get(), sql::kEndOld);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        s.Bind(1, now);
        s.Bind(2, static_cast<std::int64_t>(end));
        s.Bind(3, downloadId);
        const int rc = s.Step();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    // A download ends once: its leaf in the log (version 6) holds its end.
    if (m.leaves) {
        std::optional<std::uint64_t> leaf;
        LogStore store(m.db, *m.leaves);
        // Ending a download again returns SQLITE_OK and changes nothing: the first end, its head
        // and its seal stay as the log has them. A failed lookup returns its own code through the
        // same test.
        if (int rc = store.IndexOf(LeafKind::Download, downloadId, leaf); rc != SQLITE_OK || leaf) return rc;
    }
    // The head is the archive's last record at this moment, whether or not this download added it;
    // a download that brought nothing new still gets one if the archive holds records.
    std::optional<ChainHead> head;
    if (int rc = LastRecord(m, head); rc != SQLITE_OK) return rc;
    Statement s(m.db.get(), sql::kEnd);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, now);
    s.Bind(2, static_cast<std::int64_t>(end));
    if (head) {
        s.Bind(3, head->recordId);
        s.Bind(4, head->chain);
        s.Bind(5, now);
    }
    s.Bind(6, downloadId);
    if (int rc = s.Step(); rc != SQLITE_DONE) return rc;
    // Seals first, then logs, so that the leaf is made from the finished row. Without a log the
    // function ends here with SQLITE_OK.
    if (int rc = SealDownload(m, downloadId); rc != SQLITE_OK || !m.leaves) return rc;
    return LogEnd(m, downloadId, now);
}

ArchiveStatus Archive::Downloads(std::size_t limit, std::vector<DownloadInfo>& out) {
    // A limit of 0 asks for all downloads: it is bound as -1, which SQLite takes as no limit. With
    // 20, the 20 highest ids come back, highest first.
    return ReadDownloads(*m_impl, std::string(m_impl->version >= 4 ? sql::kColumns : sql::kColumnsOld) + sql::kNewestFirst,
                         {limit ? static_cast<std::int64_t>(limit) : std::int64_t{-1}}, out);
}

ArchiveStatus Archive::DownloadById(std::int64_t id, std::optional<DownloadInfo>& out) {
    std::vector<DownloadInfo> found;
    ArchiveStatus s =
        ReadDownloads(*m_impl, std::string(m_impl->version >= 4 ? sql::kColumns : sql::kColumnsOld) + sql::kById, {id}, found);
    // An unknown id is not an error: the status is Ok and `out` is empty. After a failed read
    // `out` is empty too, so the status has to be looked at to tell the two apart.
    out.reset();
    if (s.Ok() && !found.empty()) out = std::move(found.front());
    return s;
}

}  // namespace quillet::archive
