// log_impl.h - what the archive's own files share of the transparency log
// (log.h); not for other folders.
//
// LeafMaker makes leaves (log_leaves.cpp) from the values log.h lays out;
// LogStore reads the log of one connection (log_store.cpp): its size, any
// leaf, any subtree's hash, a root at any size; LogAppender adds leaves
// inside the caller's write transaction and keeps log_node complete. All of
// them return SQLite's result codes; the caller turns a failure into an
// ArchiveStatus.
#pragma once

#include "archive/log.h"
#include "archive/sqlite_connection.h"
#include "crypto/hmac.h"
#include "crypto/merkle.h"
#include "device/record.h"
#include "ledger/completeness.h"
#include "ledger/ledger.h"

#include <array>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillet::archive {

inline constexpr std::size_t kLogSecretSize = 32;
using LogSecret = std::array<std::uint8_t, kLogSecretSize>;

// Subtrees of this many leaves and more are kept (log_node): a tile.
inline constexpr unsigned kTileHeight = 8;
inline constexpr std::uint64_t kTileLeaves = std::uint64_t{1} << kTileHeight;

// What a download's leaf commits to, as its row stands at its end.
struct DownloadLeafFacts {
    std::int64_t id = 0;
    std::string startedAt, endedAt, port, instrument;  // UTF-8
    std::int64_t endedHow = 0, received = 0, added = 0;
    std::optional<std::int64_t> firstNumber, lastNumber;
    std::string newGaps;  // GapsText
    std::optional<ChainHead> head;
    std::int64_t instrumentRecords = 0;  // records of its instrument in the log before it
};

// What a details change's leaf commits to.
struct DetailsLeafFacts {
    std::int64_t id = 0, recordId = 0, field = 0;
    std::string changedAt, changedBy, oldValue, newValue;  // UTF-8
    std::int64_t place = 0;  // among its record's changes, from 1
};

// "000043,000045-000049": ranges as a download's leaf keeps them.
std::string GapsText(const std::vector<ledger::NumberRange>& gaps);

// The values of each kind's fields (log.h), in field order.
// `place`: the record's place among the records of its instrument, from 1.
std::vector<std::vector<std::uint8_t>> RecordLeafValues(std::span<const std::uint8_t, FRAME_SIZE> frame,
                                                        std::string_view archivedAt, std::int64_t downloadId,
                                                        std::int64_t place);
std::vector<std::vector<std::uint8_t>> DownloadLeafValues(const DownloadLeafFacts& d);
// `place`: the entry's place among the entries of its instrument, from 1.
std::vector<std::vector<std::uint8_t>> LedgerLeafValues(const ledger::LedgerEntry& e, std::int64_t place);
std::vector<std::vector<std::uint8_t>> DetailsLeafValues(const DetailsLeafFacts& c);

// Leaves made with one archive's secret. Read only once made: one maker
// may serve many threads.
class LeafMaker {
public:
    explicit LeafMaker(const LogSecret& secret);

    // The whole leaf: values, salts, commitments, bytes, hash.
    LogLeaf Make(LeafKind kind, std::int64_t item, std::vector<std::vector<std::uint8_t>> values) const;
    // A record's leaf hash alone, without a copy of any field: what a walk
    // over every record computes.
    crypto::Sha256Digest RecordHash(std::int64_t id, std::span<const std::uint8_t, FRAME_SIZE> frame,
                                    std::string_view archivedAt, std::int64_t downloadId, std::int64_t place) const;
    // The salt of field `field` of an item.
    crypto::Sha256Digest Salt(LeafKind kind, std::int64_t item, std::size_t field) const;

private:
    crypto::HmacSha256 m_mac;
};

// The file's secret (none before schema version 6, or when it is missing).
int ReadLogSecret(SqliteConnection& db, std::optional<LogSecret>& out);

// A non-record leaf as log_leaf names it.
struct NamedLeaf {
    std::uint64_t index = 0;
    LeafKind kind = LeafKind::Download;
    std::int64_t item = 0;
    std::int64_t recordsBefore = 0;  // record leaves before it
};

// The log of one connection, read inside the caller's transaction.
class LogStore {
public:
    LogStore(SqliteConnection& db, const LeafMaker& maker) : m_db(db), m_maker(maker) {}

    // Leaves in the log: every record and every row of log_leaf.
    int Size(std::uint64_t& size);
    // The leaf at `index` (index < Size), whole.
    int LeafAt(std::uint64_t index, LogLeaf& out);
    // The index of a record's (kind Record) or a row's leaf; none when the
    // log holds no such leaf.
    int IndexOf(LeafKind kind, std::int64_t item, std::optional<std::uint64_t>& out);
    // The leaf hashes of [begin, end), recomputed from the rows.
    int LeafHashes(std::uint64_t begin, std::uint64_t end, std::vector<crypto::Sha256Digest>& out);
    // The same, and the whole leaf of each index in [begin, end) that
    // `wanted` (ascending) names, appended to `leaves` in its order.
    int LeafHashes(std::uint64_t begin, std::uint64_t end, std::vector<crypto::Sha256Digest>& out,
                   std::span<const std::uint64_t> wanted, std::vector<LogLeaf>& leaves);
    // The whole leaves `wanted` (ascending, all of tile `tile` of a log of
    // `size` leaves), appended to `leaves`; the tile's hashes are kept for
    // the proofs that follow.
    int TileWithLeaves(std::uint64_t tile, std::uint64_t size, std::span<const std::uint64_t> wanted,
                       std::vector<LogLeaf>& leaves);
    // MTH of leaves [begin, end) of a log of `size` leaves, from log_node
    // where it holds the subtree and from the leaves where not.
    int SubtreeHash(std::uint64_t begin, std::uint64_t end, std::uint64_t size, crypto::Sha256Digest& out);
    // MTH of the first `size` leaves.
    int RootAt(std::uint64_t size, crypto::Sha256Digest& out);
    // A proof's path at `size` leaves (the log must hold that many).
    int Inclusion(std::uint64_t index, std::uint64_t size, std::vector<crypto::Sha256Digest>& out);
    int Consistency(std::uint64_t first, std::uint64_t second, std::vector<crypto::Sha256Digest>& out);

    // The rows of log_leaf with index in [begin, end), in order.
    int NamedLeaves(std::uint64_t begin, std::uint64_t end, std::vector<NamedLeaf>& out);
    // The values of a non-record leaf from its row; SQLITE_NOTFOUND when the
    // row is not there. `recordsBefore`: the record leaves before it (a
    // download's leaf counts its instrument's).
    int ItemValues(LeafKind kind, std::int64_t item, std::int64_t recordsBefore,
                   std::vector<std::vector<std::uint8_t>>& out);
    // A download's row, all but its instrument's records (which the caller
    // counts); SQLITE_NOTFOUND when there is none.
    int DownloadRow(std::int64_t id, DownloadLeafFacts& out);
    // The records of instrument `identifier` among records 1 to `upTo`.
    int InstrumentRecords(std::string_view identifier, std::int64_t upTo, std::int64_t& out);

private:
    SqliteConnection& m_db;
    const LeafMaker& m_maker;
    // The leaf hashes of a tile, recomputed once for all the proofs and
    // roots that ask for subtrees of it (a few tiles are kept: a proof
    // wants its own and the last, partly filled one), with the hashes of
    // its whole subtrees: levels[h][j] of its leaves j * 2^h to
    // (j + 1) * 2^h - 1, for h from 1 (levels[0] is empty).
    struct CachedTile {
        std::uint64_t tile = UINT64_MAX, leaves = 0;
        std::vector<crypto::Sha256Digest> hashes;
        std::vector<std::vector<crypto::Sha256Digest>> levels;
        std::uint64_t used = 0;
    };
    const CachedTile* TileLeaves(std::uint64_t tile, std::uint64_t size, int& rc);
    std::vector<CachedTile> m_tiles;
    std::uint64_t m_uses = 0;
    // The kept subtrees read so far, by height and index.
    std::map<std::pair<std::int64_t, std::int64_t>, crypto::Sha256Digest> m_nodes;
};

// Adds leaves inside the caller's write transaction. Open it before the
// transaction adds its first record (a record is a leaf as soon as its row
// is there), then tell it of each new leaf in order; Finish keeps the
// subtrees they completed.
class LogAppender {
public:
    static int Open(SqliteConnection& db, const LeafMaker& maker, std::unique_ptr<LogAppender>& out);
    // An appender for a log of no leaves whatever rows the file holds: the
    // upgrade that builds the log of what is there.
    static std::unique_ptr<LogAppender> Empty(SqliteConnection& db, const LeafMaker& maker);

    // A record whose row the transaction just added.
    void AddRecord(const crypto::Sha256Digest& leafHash);
    // A row's leaf: named in log_leaf. SQLite's result code.
    int AddNamed(LeafKind kind, std::int64_t item, const crypto::Sha256Digest& leafHash);
    // Writes the subtrees completed. SQLite's result code.
    int Finish();

    std::uint64_t Size() const { return m_frontier.Size(); }
    std::int64_t Records() const { return static_cast<std::int64_t>(m_records); }  // record leaves so far
    crypto::Sha256Digest Root() const { return m_frontier.Root(); }
    const LeafMaker& Maker() const { return m_maker; }

private:
    LogAppender(SqliteConnection& db, const LeafMaker& maker) : m_db(db), m_maker(maker) {}
    void Add(const crypto::Sha256Digest& leafHash);

    SqliteConnection& m_db;
    const LeafMaker& m_maker;
    crypto::MerkleFrontier m_frontier;
    std::uint64_t m_records = 0;  // record leaves in the log so far
    struct Node {
        unsigned height;
        std::uint64_t index;
        crypto::Sha256Digest hash;
    };
    std::vector<Node> m_completed;
};

// Leaf hashes in log order for a walk over every record (the check, the
// upgrade): the records' are computed a batch of kLeafBatch at a time on
// threads of their own while the caller reads on. Give it every leaf in
// order; it hands each hash to `take`, on the caller's thread and in the
// same order, a batch or two later; Flush hands on the rest. Its threads
// live as long as it does.
inline constexpr std::size_t kLeafBatch = 2048;
class OrderedLeafHashes {
public:
    OrderedLeafHashes(const LeafMaker& maker, std::function<void(const crypto::Sha256Digest&)> take);
    ~OrderedLeafHashes();
    OrderedLeafHashes(const OrderedLeafHashes&) = delete;
    OrderedLeafHashes& operator=(const OrderedLeafHashes&) = delete;

    void Record(std::int64_t id, std::span<const std::uint8_t, FRAME_SIZE> frame, std::string_view archivedAt,
                std::int64_t downloadId, std::int64_t place);
    void Hashed(const crypto::Sha256Digest& hash);  // a leaf the caller hashed
    void Flush();
    std::uint64_t Given() const { return m_given; }  // leaves given so far, handed on or not

private:
    struct Leaf {
        bool record = false;
        std::int64_t id = 0, downloadId = 0, place = 0;
        std::array<std::uint8_t, FRAME_SIZE> frame{};
        std::string archivedAt;
        crypto::Sha256Digest hash{};
    };
    struct Batch {
        std::vector<Leaf> leaves;
        std::size_t used = 0;
        bool hashing = false;  // given to the threads, not yet handed on
    };
    Leaf& Next();
    void Launch(Batch& batch);
    void HandOn(Batch& batch);
    bool StartThreads();
    void Work(unsigned part);
    static void HashRange(const LeafMaker& maker, Batch& batch, std::size_t from, std::size_t to);

    const LeafMaker& m_maker;
    std::function<void(const crypto::Sha256Digest&)> m_take;
    unsigned m_wanted;  // threads to hash on; below 2, the caller's alone
    Batch m_batches[2];
    int m_filling = 0;  // the other one may be being hashed
    // The threads, each hashing its part of every batch launched: a round.
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_roundStarted, m_roundDone;
    Batch* m_round = nullptr;
    std::uint64_t m_rounds = 0;
    unsigned m_working = 0;  // threads not done with this round
    bool m_stop = false;
    std::uint64_t m_given = 0;
};

// Keeps a tree head the file gave out (log_head): `why` "download N",
// "upgrade". SQLite's result code.
int KeepTreeHead(SqliteConnection& db, std::uint64_t size, const crypto::Sha256Digest& root, std::string_view at,
                 std::string_view why);

// The leaf a download gets when it ends, appended with its head kept and
// its row's tree_size set (downloads.cpp calls it from EndDownloadIn).
int LogDownloadEnd(SqliteConnection& db, const LeafMaker& maker, std::int64_t downloadId,
                   const std::vector<ledger::NumberRange>& newGaps, std::string_view at);

// The second half of schema step 6: the secret, every download's gaps,
// the leaves of everything the file holds, its subtrees and first head.
int GiveLog(SqliteConnection& db);

// Verify's check of the log (chain.h, check 12): each finding appended to
// `problems`; the tree heads taken before (`wanted`) held against the log
// recomputed from the records and rows, in `out.heads` in their order
// (`archiveId` the file's, none in a damaged one). SQLite's result code.
struct LogCheckResult {
    std::uint64_t leaves = 0;       // leaves checked
    crypto::Sha256Digest root{};    // the root they give
    std::vector<HeadCheck> heads;   // one per wanted head
};
int CheckLog(SqliteConnection& db, std::span<const TreeHeadToCheck> wanted, const std::optional<ArchiveId>& archiveId,
             std::vector<std::string>& problems, LogCheckResult& out);

// The same check met record by record on a walk over the records a caller
// makes anyway (Verify's), so that they are read once: Begin before the
// walk, Record for each record in archive order, Finish after the last. A
// record that does not fit (`fits` false: not the next one, or not whole)
// leaves the walk of no more use; Finish(..., false) then says so as
// CheckLog would. Begin gives none when the file has no secret (CheckLog
// says so). Everything is read inside the caller's transaction; SQLite's
// result codes.
class LogWalk {
public:
    static int Begin(SqliteConnection& db, std::span<const TreeHeadToCheck> wanted, std::unique_ptr<LogWalk>& out);
    ~LogWalk();
    int Record(std::int64_t id, std::span<const std::uint8_t> frame, std::string_view archivedAt,
               std::int64_t downloadId, std::int64_t instrumentId, bool& fits);
    // `archiveId` the file's (none in a damaged one); `allRecords`: every
    // record was given and fitted.
    int Finish(const std::optional<ArchiveId>& archiveId, std::vector<std::string>& problems, LogCheckResult& out,
               bool allRecords);

private:
    LogWalk();
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace quillet::archive
