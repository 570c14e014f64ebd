// The log as the file keeps it: its size, leaves, subtrees, roots and
// proofs, the appender writers use, the upgrade that gives an older file its
// log, and the log's check in Verify (see log.h and log_impl.h).
#include "archive/log_impl.h"

#include "archive/archive_impl.h"
#include "archive/chain.h"
#include "device/frame.h"

#include <algorithm>
#include <bit>
#include <map>
#include <set>

namespace quillet::archive {

// Defined in ledger_store.cpp: one entry by id, none when there is none.
int LedgerEntryRow(SqliteConnection& db, std::int64_t id, std::optional<ledger::LedgerEntry>& out);

namespace {

namespace sql {
constexpr const char* kSecret = "SELECT secret FROM log_secret WHERE one = 1";
constexpr const char* kPutSecret = "INSERT INTO log_secret(one, secret) VALUES (1, ?)";
// The highest id also serves as the number of records, as ids are taken to run from 1 without a
// hole. LogWalk::Record checks exactly that. An empty table gives 0.
constexpr const char* kLastRecordId = "SELECT coalesce(max(id), 0) FROM record";
constexpr const char* kNamedCount = "SELECT count(*) FROM log_leaf";
constexpr const char* kNamedBefore = "SELECT count(*) FROM log_leaf WHERE leaf < ?";
constexpr const char* kNamedAt = "SELECT kind, item, records_before FROM log_leaf WHERE leaf = ?";
constexpr const char* kNamedOf = "SELECT leaf FROM log_leaf WHERE kind = ? AND item = ?";
// The named leaves a record's leaf comes after: those placed after at most
// as many records as come before it.
constexpr const char* kNamedBeforeRecord = "SELECT count(*) FROM log_leaf WHERE records_before <= ?";
constexpr const char* kNamedInRange =
    "SELECT leaf, kind, item, records_before FROM log_leaf WHERE leaf >= ? AND leaf < ? ORDER BY leaf";
constexpr const char* kEveryNamed = "SELECT leaf, kind, item, records_before FROM log_leaf ORDER BY leaf";
constexpr const char* kAddNamed = "INSERT INTO log_leaf(leaf, kind, item, records_before) VALUES (?, ?, ?, ?)";
// What a record's leaf is made of, in archive order from an id.
constexpr const char* kRecordsFrom =
    "SELECT id, frame, archived_at, download_id, instrument_id FROM record WHERE id >= ? ORDER BY id LIMIT ?";
constexpr const char* kEveryRecord =
    "SELECT id, frame, archived_at, download_id, instrument_id FROM record ORDER BY id";
// A record's place among its instrument's (log.h): the records of that
// instrument up to it.
constexpr const char* kPlaceOf = "SELECT count(*) FROM record WHERE instrument_id = ? AND id <= ?";
// An identifier with no instrument row counts 0, the same number WalkedValues gives for one it
// does not find.
constexpr const char* kInstrumentRecords =
    "SELECT count(*) FROM record r JOIN instrument i ON i.id = r.instrument_id WHERE i.identifier = ? AND r.id <= ?";
constexpr const char* kInstrumentsOfLog = "SELECT id, identifier FROM instrument";
// The place is the entry's rank by id among its instrument's entries: with ids 4, 9 and 12 for one
// instrument, entry 9 has place 2. Both uses of ?1 take the one bound id.
constexpr const char* kLedgerPlace =
    "SELECT count(*) FROM ledger_entry WHERE instrument_id = (SELECT instrument_id FROM ledger_entry WHERE id = ?1)"
    " AND id <= ?1";
// An operator's entry names no instrument: its place is among its officer's.
constexpr const char* kOperatorPlace =
    "SELECT count(*) FROM ledger_entry WHERE instrument_id IS NULL"
    " AND officer = (SELECT officer FROM ledger_entry WHERE id = ?1) AND id <= ?1";
constexpr const char* kDetailsPlace =
    "SELECT count(*) FROM subject_details_history WHERE record_id = (SELECT record_id FROM subject_details_history"
    " WHERE id = ?1) AND id <= ?1";
constexpr const char* kNode = "SELECT hash FROM log_node WHERE height = ? AND idx = ?";
// Writing the same subtree again replaces its row instead of failing.
constexpr const char* kPutNode = "INSERT OR REPLACE INTO log_node(height, idx, hash) VALUES (?, ?, ?)";
constexpr const char* kEveryNode = "SELECT height, idx, hash FROM log_node";
constexpr const char* kKeepHead = "INSERT OR REPLACE INTO log_head(size, root, made_at, why) VALUES (?, ?, ?, ?)";
constexpr const char* kEveryHead = "SELECT size, root, why FROM log_head ORDER BY size";
// DownloadRow reads these columns by position, so the two must change together. The missing end
// time and gaps become empty texts here, while the numbers and the head stay null to be told apart
// there.
constexpr const char* kDownloadRow =
    "SELECT started_at, coalesce(ended_at, ''), port, instrument, ended_how, received, added, first_number,"
    " last_number, coalesce(new_gaps, ''), head_id, head_chain FROM download WHERE id = ?";
constexpr const char* kSetGaps = "UPDATE download SET new_gaps = ? WHERE id = ?";
constexpr const char* kSetTreeSize = "UPDATE download SET tree_size = ? WHERE id = ?";
constexpr const char* kDetailsRow =
    "SELECT record_id, field, changed_at, changed_by, old_value, new_value FROM subject_details_history WHERE id = ?";
// The rows that must each have a leaf, by kind.
constexpr const char* kEndedDownloads = "SELECT id FROM download WHERE ended_at IS NOT NULL ORDER BY id";
constexpr const char* kEveryDownload = "SELECT id FROM download ORDER BY id";
constexpr const char* kLedgerIds = "SELECT id FROM ledger_entry ORDER BY id";
constexpr const char* kChangeIds = "SELECT id FROM subject_details_history ORDER BY id";
constexpr const char* kTreeSizes = "SELECT id, tree_size FROM download WHERE tree_size IS NOT NULL ORDER BY id";
// The upgrade: every download with each record number it brought, by
// instrument, in download order (a download's new gaps, DownloadReceipt).
constexpr const char* kNumbersByDownload =
    "SELECT i.identifier, r.download_id, r.record_number FROM record r JOIN instrument i ON i.id = r.instrument_id"
    " ORDER BY i.identifier, r.download_id";
constexpr const char* kDownloadInstruments = "SELECT id, instrument FROM download ORDER BY id";
}  // namespace sql

using crypto::Sha256Digest;
using Values = std::vector<std::vector<std::uint8_t>>;

// The range a stored kind must lie in before it is cast to LeafKind. The readers answer anything
// else with SQLITE_CORRUPT, and LogWalk::Begin reports it as a finding and goes on.
bool ValidKind(std::int64_t kind) { return kind >= 2 && kind <= 4; }

// Runs a query for one number, binding the values from parameter 1 up. Without a row it still
// returns SQLITE_OK and leaves `out` as it was, so callers set it beforehand; IndexOf tells "no
// leaf" by the -1 it put there.
int ReadInt(SqliteConnection& db, const char* text, std::initializer_list<std::int64_t> values, std::int64_t& out) {
    Statement s(db.get(), text);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    int i = 1;
    for (std::int64_t v : values) s.Bind(i++, v);
    const int rc = s.Step();
    if (rc == SQLITE_ROW) out = s.Int(0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The record leaf of a row of kRecordsFrom or kEveryRecord, `place` its
// place among its instrument's records; false when its frame is not a
// whole one.
bool RecordLeafHash(const LeafMaker& maker, const Statement& s, std::int64_t place, Sha256Digest& out) {
    const auto frame = s.Blob(1);
    // The size test has to come before the fixed-size span is made, since making one over a
    // shorter blob would read past its end.
    if (frame.size() != FRAME_SIZE) return false;
    out = maker.RecordHash(s.Int(0), std::span<const std::uint8_t, FRAME_SIZE>(frame.data(), FRAME_SIZE), s.Text(2),
                           s.Int(3), place);
    return true;
}

// The same leaf given to `hashes` to be hashed with the others.
bool GiveRecordLeaf(OrderedLeafHashes& hashes, const Statement& s, std::int64_t place) {
    const auto frame = s.Blob(1);
    if (frame.size() != FRAME_SIZE) return false;
    hashes.Record(s.Int(0), std::span<const std::uint8_t, FRAME_SIZE>(frame.data(), FRAME_SIZE), s.Text(2), s.Int(3),
                  place);
    return true;
}

// Each instrument's records so far, as a walk over the records in archive
// order counts them: the places of the records it meets. Started past the
// first record, an instrument's count begins at its records before `from`.
class Places {
public:
    Places(SqliteConnection& db, std::int64_t from) : m_db(db), m_from(from) {}
    // The place of the next record of `instrument` (SQLite's result code).
    int Next(std::int64_t instrument, std::int64_t& place) {
        auto it = m_count.find(instrument);
        if (it == m_count.end()) {
            std::int64_t before = 0;
            // A walk from record 1 has nothing before it and needs no query. One from record 100
            // counts the instrument's records up to 99: if there are 7, its first record in the
            // walk gets place 8.
            if (m_from > 1) {
                if (int rc = ReadInt(m_db, sql::kPlaceOf, {instrument, m_from - 1}, before); rc != SQLITE_OK) return rc;
            }
            it = m_count.emplace(instrument, before).first;
        }
        // Places begin at 1, and the count kept is that of the record just met, so Next must be
        // called once for each record, in id order.
        place = ++it->second;
        return SQLITE_OK;
    }
    // The records of `instrument` met so far (with those before the start).
    std::int64_t Count(std::int64_t instrument) const {
        const auto it = m_count.find(instrument);
        return it == m_count.end() ? 0 : it->second;
    }

private:
    SqliteConnection& m_db;
    std::int64_t m_from;
    std::map<std::int64_t, std::int64_t> m_count;
};

// A named leaf's values in a walk that counts the places as it goes (the
// upgrade, Verify): a download's instrument's records from the walk's
// counts rather than a count of the file's.
int WalkedValues(LogStore& store, const Places& places, const std::map<std::string, std::int64_t>& instruments,
                 LeafKind kind, std::int64_t item, std::int64_t recordsBefore, Values& out) {
    // Ledger entries and details changes have places that do not depend on how far the walk has
    // come, so the store's queries serve for them.
    if (kind != LeafKind::Download) return store.ItemValues(kind, item, recordsBefore, out);
    DownloadLeafFacts d;
    if (int rc = store.DownloadRow(item, d); rc != SQLITE_OK) return rc;
    const auto it = instruments.find(d.instrument);
    // The count is right only while `places` stands exactly where the download's leaf does: after
    // the records before it and before the next one. It must equal what InstrumentRecords counts
    // for the same leaf, or the leaf's hash would differ between the two ways.
    d.instrumentRecords = it == instruments.end() ? 0 : places.Count(it->second);
    out = DownloadLeafValues(d);
    return SQLITE_OK;
}

// Instrument ids by identifier, for a walk that counts by id.
int InstrumentIdsByName(SqliteConnection& db, std::map<std::string, std::int64_t>& out) {
    Statement s(db.get(), sql::kInstrumentsOfLog);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) out[s.Text(1)] = s.Int(0);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::uint64_t Tiles(std::uint64_t leaves) { return leaves / kTileLeaves; }

}  // namespace

// A missing row and a secret of the wrong size both leave `out` empty with SQLITE_OK. Callers must
// look at `out` as well as the result.
int ReadLogSecret(SqliteConnection& db, std::optional<LogSecret>& out) {
    out.reset();
    Statement s(db.get(), sql::kSecret);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    const int rc = s.Step();
    if (rc == SQLITE_ROW && s.Blob(0).size() == kLogSecretSize) {
        LogSecret secret{};
        std::copy(s.Blob(0).begin(), s.Blob(0).end(), secret.begin());
        out = secret;
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// ---------------------------------------------------------------------------
// Reading the log

int LogStore::Size(std::uint64_t& size) {
    std::int64_t records = 0, named = 0;
    if (int rc = ReadInt(m_db, sql::kLastRecordId, {}, records); rc != SQLITE_OK) return rc;
    if (int rc = ReadInt(m_db, sql::kNamedCount, {}, named); rc != SQLITE_OK) return rc;
    // Records have no row in log_leaf, so the size is the records plus the named leaves: 10
    // records and 3 named leaves make 13.
    size = static_cast<std::uint64_t>(records + named);
    return SQLITE_OK;
}

// An item without a leaf is no error: `out` stays empty and the result is SQLITE_OK.
int LogStore::IndexOf(LeafKind kind, std::int64_t item, std::optional<std::uint64_t>& out) {
    out.reset();
    if (kind == LeafKind::Record) {
        std::int64_t last = 0, before = 0;
        if (int rc = ReadInt(m_db, sql::kLastRecordId, {}, last); rc != SQLITE_OK) return rc;
        if (item < 1 || item > last) return SQLITE_OK;
        if (int rc = ReadInt(m_db, sql::kNamedBeforeRecord, {item - 1}, before); rc != SQLITE_OK) return rc;
        // Before record 4 come records 1 to 3 and the named leaves placed after at most 3 records.
        // With one such leaf the index is 3 + 1 = 4. LeafAt does the reverse.
        out = static_cast<std::uint64_t>(item - 1 + before);
        return SQLITE_OK;
    }
    std::int64_t leaf = -1;
    // Leaf indexes start at 0, so -1 still standing after the query means that no row names the
    // item.
    if (int rc = ReadInt(m_db, sql::kNamedOf, {static_cast<std::int64_t>(kind), item}, leaf); rc != SQLITE_OK) return rc;
    if (leaf >= 0) out = static_cast<std::uint64_t>(leaf);
    return SQLITE_OK;
}

// Gives the named leaves with begin <= index < end in index order, which LeafHashes relies on to
// merge them with the records in one pass.
int LogStore::NamedLeaves(std::uint64_t begin, std::uint64_t end, std::vector<NamedLeaf>& out) {
    out.clear();
    Statement s(m_db.get(), sql::kNamedInRange);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, static_cast<std::int64_t>(begin));
    s.Bind(2, static_cast<std::int64_t>(end));
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        if (!ValidKind(s.Int(1))) return SQLITE_CORRUPT;
        out.push_back({static_cast<std::uint64_t>(s.Int(0)), static_cast<LeafKind>(s.Int(1)), s.Int(2), s.Int(3)});
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Fills in everything but instrumentRecords, which depends on where the leaf stands and is set by
// the caller. A download that is not there gives SQLITE_NOTFOUND and leaves `d` untouched.
int LogStore::DownloadRow(std::int64_t id, DownloadLeafFacts& d) {
    Statement s(m_db.get(), sql::kDownloadRow);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, id);
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return SQLITE_NOTFOUND;
    if (rc != SQLITE_ROW) return rc;
    d = {};
    d.id = id;
    d.startedAt = s.Text(0);
    d.endedAt = s.Text(1);
    d.port = s.Text(2);
    d.instrument = s.Text(3);
    d.endedHow = s.Int(4);
    d.received = s.Int(5);
    d.added = s.Int(6);
    if (!s.IsNull(7)) d.firstNumber = s.Int(7);
    if (!s.IsNull(8)) d.lastNumber = s.Int(8);
    d.newGaps = s.Text(9);
    ChainHead head;
    // The head is taken only when it has an id and its chain reads as a digest. Otherwise d.head
    // stays empty and DownloadLeafValues writes its "no head" form.
    if (!s.IsNull(10) && crypto::DigestFromBytes(s.Blob(11), head.chain)) {
        head.recordId = s.Int(10);
        d.head = head;
    }
    return SQLITE_OK;
}

int LogStore::InstrumentRecords(std::string_view identifier, std::int64_t upTo, std::int64_t& out) {
    out = 0;
    Statement s(m_db.get(), sql::kInstrumentRecords);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, identifier);
    s.Bind(2, upTo);
    const int rc = s.Step();
    if (rc == SQLITE_ROW) out = s.Int(0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Reads an item's row as it is now and turns it into leaf values, so a row changed after it was
// logged gives another hash than the logged one. `recordsBefore` matters to downloads alone. A
// missing row gives SQLITE_NOTFOUND, which callers that came from a log_leaf row treat as
// corruption.
int LogStore::ItemValues(LeafKind kind, std::int64_t item, std::int64_t recordsBefore, Values& out) {
    out.clear();
    if (kind == LeafKind::Download) {
        DownloadLeafFacts d;
        if (int rc = DownloadRow(item, d); rc != SQLITE_OK) return rc;
        if (int rc = InstrumentRecords(d.instrument, recordsBefore, d.instrumentRecords); rc != SQLITE_OK) return rc;
        out = DownloadLeafValues(d);
        return SQLITE_OK;
    }
    std::int64_t place = 0;
    if (kind == LeafKind::LedgerEntry) {
        std::optional<ledger::LedgerEntry> entry;
        if (int rc = LedgerEntryRow(m_db, item, entry); rc != SQLITE_OK) return rc;
        if (!entry) return SQLITE_NOTFOUND;
        // An operator's entry has a null instrument, which the equality in kLedgerPlace matches
        // with nothing: the count would be 0, so it needs its own query.
        const int rc = ReadInt(m_db, ledger::IsOperatorEntry(*entry) ? sql::kOperatorPlace : sql::kLedgerPlace,
                               {item}, place);
        if (rc != SQLITE_OK) return rc;
        out = LedgerLeafValues(*entry, place);
        return SQLITE_OK;
    }
    // Records are not built here; LeafAt and LeafHashes read them from their own rows.
    if (kind != LeafKind::DetailsChange) return SQLITE_CORRUPT;
    Statement s(m_db.get(), sql::kDetailsRow);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, item);
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return SQLITE_NOTFOUND;
    if (rc != SQLITE_ROW) return rc;
    if (int p = ReadInt(m_db, sql::kDetailsPlace, {item}, place); p != SQLITE_OK) return p;
    DetailsLeafFacts c{.id = item, .recordId = s.Int(0), .field = s.Int(1), .changedAt = s.Text(2),
                       .changedBy = s.Text(3), .oldValue = s.Text(4), .newValue = s.Text(5), .place = place};
    out = DetailsLeafValues(c);
    return SQLITE_OK;
}

// A leaf with a row in log_leaf is a named one, and any other index must be a record's. An index
// past the end gives SQLITE_NOTFOUND.
int LogStore::LeafAt(std::uint64_t index, LogLeaf& out) {
    Statement s(m_db.get(), sql::kNamedAt);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, static_cast<std::int64_t>(index));
    int rc = s.Step();
    Values values;
    if (rc == SQLITE_ROW) {
        if (!ValidKind(s.Int(0))) return SQLITE_CORRUPT;
        const auto kind = static_cast<LeafKind>(s.Int(0));
        const std::int64_t item = s.Int(1);
        // The log names an item the file does not hold. That is reported as corruption, so that
        // SQLITE_NOTFOUND from LeafAt can mean an index past the end.
        if ((rc = ItemValues(kind, item, s.Int(2), values)) != SQLITE_OK)
            return rc == SQLITE_NOTFOUND ? SQLITE_CORRUPT : rc;
        out = m_maker.Make(kind, item, std::move(values));
        out.index = index;
        return SQLITE_OK;
    }
    if (rc != SQLITE_DONE) return rc;
    // A record: the leaves before it, less the named ones, are records.
    std::int64_t named = 0;
    if ((rc = ReadInt(m_db, sql::kNamedBefore, {static_cast<std::int64_t>(index)}, named)) != SQLITE_OK) return rc;
    // At index 4 with one named leaf before it, the record is 4 - 1 + 1 = 4; the added 1 is there
    // because ids start at 1 and indexes at 0.
    const std::int64_t id = static_cast<std::int64_t>(index) - named + 1;
    Statement r(m_db.get(), sql::kRecordsFrom);
    if (r.PrepareResult() != SQLITE_OK) return r.PrepareResult();
    r.Bind(1, id);
    r.Bind(2, 1);
    rc = r.Step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_NOTFOUND : rc;
    // The query takes the first record at or after the id, so a hole in the ids would bring the
    // next record. Comparing the id catches that before a wrong leaf is built.
    if (r.Int(0) != id || r.Blob(1).size() != FRAME_SIZE) return SQLITE_CORRUPT;
    std::int64_t place = 0;
    if ((rc = ReadInt(m_db, sql::kPlaceOf, {r.Int(4), id}, place)) != SQLITE_OK) return rc;
    out = m_maker.Make(LeafKind::Record, id,
                       RecordLeafValues(std::span<const std::uint8_t, FRAME_SIZE>(r.Blob(1).data(), FRAME_SIZE),
                                        r.Text(2), r.Int(3), place));
    out.index = index;
    return SQLITE_OK;
}

// The plain form: with nothing wanted, no whole leaves are collected.
int LogStore::LeafHashes(std::uint64_t begin, std::uint64_t end, std::vector<Sha256Digest>& out) {
    std::vector<LogLeaf> none;
    return LeafHashes(begin, end, out, {}, none);
}

// Walks leaves begin to end - 1, taking each from the named leaves or from the records, whichever
// is due, and puts their hashes in `out` in index order. `wanted` lists the indexes whose whole
// leaves are to be added to `leaves`. It must ascend without repeats, because the walk passes each
// index once and tests only the next one wanted. `leaves` is added to, not cleared.
int LogStore::LeafHashes(std::uint64_t begin, std::uint64_t end, std::vector<Sha256Digest>& out,
                         std::span<const std::uint64_t> wanted, std::vector<LogLeaf>& leaves) {
    out.clear();
    if (begin >= end) return SQLITE_OK;
    std::vector<NamedLeaf> named;
    if (int rc = NamedLeaves(begin, end, named); rc != SQLITE_OK) return rc;
    std::int64_t namedBefore = 0;
    if (int rc = ReadInt(m_db, sql::kNamedBefore, {static_cast<std::int64_t>(begin)}, namedBefore); rc != SQLITE_OK)
        return rc;
    std::int64_t nextId = static_cast<std::int64_t>(begin) - namedBefore + 1;
    Statement r(m_db.get(), sql::kRecordsFrom);
    if (r.PrepareResult() != SQLITE_OK) return r.PrepareResult();
    r.Bind(1, nextId);
    // The range's other leaves are records: leaves 10 to 19 with 3 named ones need 7 records.
    r.Bind(2, static_cast<std::int64_t>(end - begin - named.size()));
    auto nextNamed = named.begin();
    // Indexes wanted before the range are skipped, so one list can serve several ranges.
    auto nextWanted = std::lower_bound(wanted.begin(), wanted.end(), begin);
    Places places(m_db, nextId);
    out.reserve(end - begin);
    for (std::uint64_t at = begin; at < end; ++at) {
        const bool whole = nextWanted != wanted.end() && *nextWanted == at;
        if (whole) ++nextWanted;
        Sha256Digest hash{};
        if (nextNamed != named.end() && nextNamed->index == at) {
            Values values;
            if (int rc = ItemValues(nextNamed->kind, nextNamed->item, nextNamed->recordsBefore, values); rc != SQLITE_OK)
                return rc == SQLITE_NOTFOUND ? SQLITE_CORRUPT : rc;
            LogLeaf leaf = m_maker.Make(nextNamed->kind, nextNamed->item, std::move(values));
            hash = leaf.hash;
            if (whole) {
                leaf.index = at;
                leaves.push_back(std::move(leaf));
            }
            ++nextNamed;
        } else {
            const int rc = r.Step();
            if (rc == SQLITE_DONE) return SQLITE_CORRUPT;  // the log is longer than its records
            if (rc != SQLITE_ROW) return rc;
            std::int64_t place = 0;
            if (int p = places.Next(r.Int(4), place); p != SQLITE_OK) return p;
            const std::int64_t id = r.Int(0);
            // Each record must have the very next id. A hole would shift the indexes of all later
            // records, so the walk stops there instead of hashing leaves at wrong places.
            if (id != nextId++ || !RecordLeafHash(m_maker, r, place, hash)) return SQLITE_CORRUPT;
            if (whole) {
                // The whole leaf is built a second time with its values and salts just for a
                // wanted record; for the rest the streamed hash is enough.
                LogLeaf leaf = m_maker.Make(
                    LeafKind::Record, id,
                    RecordLeafValues(std::span<const std::uint8_t, FRAME_SIZE>(r.Blob(1).data(), FRAME_SIZE), r.Text(2),
                                     r.Int(3), place));
                leaf.index = at;
                leaves.push_back(std::move(leaf));
            }
        }
        out.push_back(hash);
    }
    return SQLITE_OK;
}

// Gives a tile's hashes and inner levels from the cache, loading them first if need be. On a hit
// `rc` is left alone, so the caller sets it to SQLITE_OK beforehand. The pointer is good until the
// next load, which may move the slots or fill this one anew.
const LogStore::CachedTile* LogStore::TileLeaves(std::uint64_t tile, std::uint64_t size, int& rc) {
    const std::uint64_t tileBegin = tile * kTileLeaves, tileEnd = std::min(size, tileBegin + kTileLeaves);
    ++m_uses;
    // The leaf count is part of the match, since the last tile has fewer leaves when seen from a
    // smaller tree. A tile cached with 10 leaves does not answer for a tree that ends at its
    // seventh.
    for (CachedTile& c : m_tiles)
        if (c.tile == tile && c.leaves == tileEnd - tileBegin) {
            c.used = m_uses;
            return &c;
        }
    std::vector<LogLeaf> none;
    rc = TileWithLeaves(tile, size, {}, none);
    // The tile has just been stored, so the second call finds it in the cache.
    return rc == SQLITE_OK ? TileLeaves(tile, size, rc) : nullptr;
}

// Loads a tile into the least recently used of at most four slots, collecting the wanted leaves
// during the same read. It reads the rows even if the tile is cached, as the cache keeps hashes
// and not whole leaves.
int LogStore::TileWithLeaves(std::uint64_t tile, std::uint64_t size, std::span<const std::uint64_t> wanted,
                             std::vector<LogLeaf>& leaves) {
    const std::uint64_t tileBegin = tile * kTileLeaves, tileEnd = std::min(size, tileBegin + kTileLeaves);
    constexpr std::size_t kKept = 4;
    if (m_tiles.size() < kKept) m_tiles.emplace_back();
    CachedTile& slot = *std::min_element(m_tiles.begin(), m_tiles.end(),
                                         [](const CachedTile& a, const CachedTile& b) { return a.used < b.used; });
    // The slot is marked as no tile while it is being filled. If reading fails, its half-filled
    // hashes then cannot be taken for the tile it held before.
    slot.tile = UINT64_MAX;
    if (int rc = LeafHashes(tileBegin, tileEnd, slot.hashes, wanted, leaves); rc != SQLITE_OK) return rc;
    slot.levels.assign(kTileHeight + 1, {});
    for (unsigned h = 1; h <= kTileHeight; ++h) {
        const std::vector<Sha256Digest>& below = h == 1 ? slot.hashes : slot.levels[h - 1];
        // Pairs make the level above, and a node left without a partner is dropped, as it roots no
        // whole subtree. Five leaves give 2 nodes, then 1, then none. Level 0 stays empty because
        // `hashes` stands for it.
        for (std::size_t j = 0; 2 * j + 1 < below.size(); ++j)
            slot.levels[h].push_back(crypto::NodeHash(below[2 * j], below[2 * j + 1]));
    }
    slot.tile = tile;
    slot.leaves = tileEnd - tileBegin;
    slot.used = ++m_uses;
    return SQLITE_OK;
}

// The hash of leaves begin to end - 1 in a tree of `size` leaves, from the cheapest source there
// is: a kept subtree, a cached tile, or two smaller ranges joined. With T leaves to a tile, a tree
// of 2T + 3 leaves splits at 2T: the left part is one kept subtree and the right part three leaves
// of the third tile.
int LogStore::SubtreeHash(std::uint64_t begin, std::uint64_t end, std::uint64_t size, Sha256Digest& out) {
    const std::uint64_t n = end - begin;
    if (n == 0) {
        out = crypto::EmptyTreeHash();
        return SQLITE_OK;
    }
    const std::uint64_t complete = Tiles(size) * kTileLeaves;  // leaves in whole tiles
    // Subtrees are kept from the height of a tile up, so the range must be a power of two in
    // length, begin at a multiple of that length and lie within whole tiles. Height and index
    // follow from it: leaves 2T to 4T - 1 are index 1 one level above the tiles.
    if (std::has_single_bit(n) && n >= kTileLeaves && begin % n == 0 && end <= complete) {
        const auto key = std::make_pair(static_cast<std::int64_t>(std::countr_zero(n)), static_cast<std::int64_t>(begin / n));
        if (const auto it = m_nodes.find(key); it != m_nodes.end()) {
            out = it->second;
            return SQLITE_OK;
        }
        Statement s(m_db.get(), sql::kNode);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        s.Bind(1, key.first);
        s.Bind(2, key.second);
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return SQLITE_CORRUPT;  // a whole subtree the log should keep
        if (rc != SQLITE_ROW) return rc;
        if (!crypto::DigestFromBytes(s.Blob(0), out)) return SQLITE_CORRUPT;
        // Remembering the hash is sound because leaves are added at the end alone, which leaves
        // the root of a whole subtree as it is.
        m_nodes.emplace(key, out);
        return SQLITE_OK;
    }
    const std::uint64_t tile = begin / kTileLeaves;
    // Comparing the tiles of the first and last leaf makes sure the range does not cross into the
    // next tile, whose leaves are in another slot.
    if (n <= kTileLeaves && tile == (end - 1) / kTileLeaves) {
        int rc = SQLITE_OK;
        const CachedTile* cached = TileLeaves(tile, size, rc);
        if (!cached) return rc;
        const std::uint64_t offset = begin - tile * kTileLeaves;
        // A whole subtree of the tile is there already; any other is made
        // of its leaves.
        if (std::has_single_bit(n) && offset % n == 0) {
            const unsigned h = static_cast<unsigned>(std::countr_zero(n));
            const std::vector<Sha256Digest>& level = h == 0 ? cached->hashes : cached->levels[h];
            if (offset / n < level.size()) {
                out = level[offset / n];
                return SQLITE_OK;
            }
        }
        // Other ranges, such as the last 3 leaves of a tile that is not full, have no node of
        // their own in the levels and are hashed from the leaves.
        out = crypto::TreeHash(std::span(cached->hashes).subspan(offset, n));
        return SQLITE_OK;
    }
    // The split must be the one the tree itself has, or the joined hash would not be a node of it.
    const std::uint64_t k = crypto::SplitPoint(n);
    Sha256Digest left{}, right{};
    if (int rc = SubtreeHash(begin, begin + k, size, left); rc != SQLITE_OK) return rc;
    if (int rc = SubtreeHash(begin + k, end, size, right); rc != SQLITE_OK) return rc;
    out = crypto::NodeHash(left, right);
    return SQLITE_OK;
}

// `size` may be smaller than the log, which gives the root as it was at that size; it must not be
// larger. Size 0 gives the empty tree's hash.
int LogStore::RootAt(std::uint64_t size, Sha256Digest& out) { return SubtreeHash(0, size, size, out); }

// InclusionPath asks for the subtrees it needs and cannot pass an error on, so the first failure
// is kept in `rc`. Later requests then get a zero hash without reading anything. The path in `out`
// has meaning only when the result is SQLITE_OK.
int LogStore::Inclusion(std::uint64_t index, std::uint64_t size, std::vector<Sha256Digest>& out) {
    int rc = SQLITE_OK;
    out = crypto::InclusionPath(index, size, [&](std::uint64_t begin, std::uint64_t end) {
        Sha256Digest h{};
        if (rc == SQLITE_OK) rc = SubtreeHash(begin, end, size, h);
        return h;
    });
    return rc;
}

int LogStore::Consistency(std::uint64_t first, std::uint64_t second, std::vector<Sha256Digest>& out) {
    int rc = SQLITE_OK;
    out = crypto::ConsistencyPath(first, second, [&](std::uint64_t begin, std::uint64_t end) {
        Sha256Digest h{};
        // The subtrees are read as parts of the larger tree, whose last tile also holds the leaves
        // the smaller one ends with.
        if (rc == SQLITE_OK) rc = SubtreeHash(begin, end, second, h);
        return h;
    });
    return rc;
}

// ---------------------------------------------------------------------------
// Adding to the log

int LogAppender::Open(SqliteConnection& db, const LeafMaker& maker, std::unique_ptr<LogAppender>& out) {
    // `out` is set before anything is read, so after a failure it holds an appender with an
    // incomplete frontier that must not be used.
    out.reset(new LogAppender(db, maker));
    LogAppender& a = *out;
    LogStore store(db, maker);
    std::uint64_t size = 0;
    std::int64_t records = 0;
    if (int rc = store.Size(size); rc != SQLITE_OK) return rc;
    if (int rc = ReadInt(db, sql::kLastRecordId, {}, records); rc != SQLITE_OK) return rc;
    a.m_records = static_cast<std::uint64_t>(records);
    // The whole tiles from the subtrees kept, largest first; then the
    // leaves of the tile being filled.
    const std::uint64_t whole = Tiles(size) * kTileLeaves;
    std::uint64_t start = 0;
    Statement node(db.get(), sql::kNode);
    if (node.PrepareResult() != SQLITE_OK) return node.PrepareResult();
    // Each bit set in the count of whole leaves is one kept subtree. With T leaves to a tile and
    // 3T whole leaves, the first is index 0 one level above the tiles and covers 2T, then `start`
    // is 2T and the second is tile index 2. Largest first is the order the leaves come in.
    for (unsigned height = 63; height >= kTileHeight; --height) {
        if (((whole >> height) & 1) == 0) continue;
        node.Bind(1, static_cast<std::int64_t>(height));
        node.Bind(2, static_cast<std::int64_t>(start >> height));
        const int rc = node.Step();
        Sha256Digest hash{};
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
        if (!crypto::DigestFromBytes(node.Blob(0), hash)) return SQLITE_CORRUPT;
        node.Reset();
        a.m_frontier.AppendSubtree(height, hash);
        start += std::uint64_t{1} << height;
    }
    std::vector<Sha256Digest> partial;
    // Leaves past the last whole tile have no kept subtree and are hashed again from their rows.
    // They are fewer than a tile, so putting them in completes nothing that would have to be
    // written.
    if (int rc = store.LeafHashes(whole, size, partial); rc != SQLITE_OK) return rc;
    for (const Sha256Digest& h : partial) a.m_frontier.Append(h);
    return SQLITE_OK;
}

// Starts at no leaves and no records without looking at the file, so it fits only a log that has
// no leaves yet; for any other Open must be used.
std::unique_ptr<LogAppender> LogAppender::Empty(SqliteConnection& db, const LeafMaker& maker) {
    return std::unique_ptr<LogAppender>(new LogAppender(db, maker));
}

void LogAppender::Add(const Sha256Digest& leafHash) {
    m_frontier.Append(leafHash, [this](unsigned height, std::uint64_t index, const Sha256Digest& root) {
        // One leaf can complete several subtrees at once, a tile and larger ones ending at the
        // same leaf. Those below a tile's height are not kept, as SubtreeHash makes them from the
        // leaves.
        if (height >= kTileHeight) m_completed.push_back({height, index, root});
    });
}

// A record leaves no row in log_leaf; its index follows from its id. Counting it here is what
// gives the next AddNamed its records_before, so a record added through Add alone would put later
// named leaves in the wrong place.
void LogAppender::AddRecord(const Sha256Digest& leafHash) {
    Add(leafHash);
    ++m_records;
}

int LogAppender::AddNamed(LeafKind kind, std::int64_t item, const Sha256Digest& leafHash) {
    Statement s(m_db.get(), sql::kAddNamed);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    // The size before the leaf is added is the leaf's index, so the row is written first. After 3
    // records the first named leaf gets index 3 and records_before 3; if record 4 follows, the
    // next named one gets 5 and 4. A failed insert leaves the frontier unchanged.
    s.Bind(1, static_cast<std::int64_t>(m_frontier.Size()));
    s.Bind(2, static_cast<std::int64_t>(kind));
    s.Bind(3, item);
    s.Bind(4, static_cast<std::int64_t>(m_records));
    if (int rc = s.Step(); rc != SQLITE_DONE) return rc;
    Add(leafHash);
    return SQLITE_OK;
}

// Writes the subtrees completed since the last call. Until then they are in memory alone, and
// SubtreeHash or Open on the same file would find a subtree missing, so it has to run before the
// log is read again. The list is emptied only after all rows are written.
int LogAppender::Finish() {
    Statement s(m_db.get(), sql::kPutNode);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    for (const Node& n : m_completed) {
        s.Bind(1, static_cast<std::int64_t>(n.height));
        s.Bind(2, static_cast<std::int64_t>(n.index));
        s.Bind(3, n.hash);
        if (int rc = s.Step(); rc != SQLITE_DONE) return rc;
        s.Reset();
    }
    m_completed.clear();
    return SQLITE_OK;
}

int KeepTreeHead(SqliteConnection& db, std::uint64_t size, const Sha256Digest& root, std::string_view at,
                 std::string_view why) {
    Statement s(db.get(), sql::kKeepHead);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, static_cast<std::int64_t>(size));
    s.Bind(2, root);
    s.Bind(3, at);
    s.Bind(4, why);
    const int rc = s.Step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Logs a finished download: its gaps, its leaf, the head that now holds and the log's size for its
// receipt. The download's other columns must have their final values first, because the leaf is
// made from the row as it stands.
int LogDownloadEnd(SqliteConnection& db, const LeafMaker& maker, std::int64_t downloadId,
                   const std::vector<ledger::NumberRange>& newGaps, std::string_view at) {
    {
        // The gaps are stored before the leaf is made, since ItemValues reads them back from the
        // row. Stored afterwards, they would be missing from the leaf and a later check would get
        // another hash.
        Statement s(db.get(), sql::kSetGaps);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        s.Bind(1, GapsText(newGaps));
        s.Bind(2, downloadId);
        if (int rc = s.Step(); rc != SQLITE_DONE) return rc;
    }
    std::unique_ptr<LogAppender> appender;
    if (int rc = LogAppender::Open(db, maker, appender); rc != SQLITE_OK) return rc;
    LogStore store(db, maker);
    Values values;
    if (int rc = store.ItemValues(LeafKind::Download, downloadId, appender->Records(), values); rc != SQLITE_OK)
        return rc;
    if (int rc = appender->AddNamed(LeafKind::Download, downloadId,
                                    maker.Make(LeafKind::Download, downloadId, std::move(values)).hash);
        rc != SQLITE_OK)
        return rc;
    if (int rc = appender->Finish(); rc != SQLITE_OK) return rc;
    const std::uint64_t size = appender->Size();
    if (int rc = KeepTreeHead(db, size, appender->Root(), at, "download " + std::to_string(downloadId)); rc != SQLITE_OK)
        return rc;
    // The size is known only once the leaf is in, so it is stored last and is no part of the leaf.
    // It equals the leaf's index + 1, which LogWalk::Finish checks.
    Statement s(db.get(), sql::kSetTreeSize);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, static_cast<std::int64_t>(size));
    s.Bind(2, downloadId);
    const int rc = s.Step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// ---------------------------------------------------------------------------
// The upgrade (schema step 6)

namespace {

// Every download's new gaps as NewGaps (ledger_store.cpp) gives them, for
// all downloads in one walk of the records: per instrument, the numbers held
// once each download of it was archived, above the highest held before.
int AllNewGaps(SqliteConnection& db, std::map<std::int64_t, std::vector<ledger::NumberRange>>& out) {
    // Each instrument's numbers by download.
    std::map<std::string, std::map<std::int64_t, std::vector<std::int64_t>>> numbers;
    {
        Statement s(db.get(), sql::kNumbersByDownload);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) numbers[s.Text(0)][s.Int(1)].push_back(s.Int(2));
        if (rc != SQLITE_DONE) return rc;
    }
    Statement s(db.get(), sql::kDownloadInstruments);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    std::map<std::string, std::set<std::int64_t>> held;  // each instrument's numbers so far
    // For each instrument, the first of its downloads whose numbers are not yet in `held`. The
    // iterators stay good while `numbers` gains other instruments, as inserting into a map moves
    // none of its entries.
    std::map<std::string, std::map<std::int64_t, std::vector<std::int64_t>>::iterator> next;
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        const std::int64_t id = s.Int(0);
        const std::string instrument = s.Text(1);
        auto& byDownload = numbers[instrument];
        auto [it, fresh] = next.try_emplace(instrument, byDownload.begin());
        std::set<std::int64_t>& set = held[instrument];
        // The highest number has to be read before this download's own are added, for that is
        // where the search for new gaps begins.
        const std::optional<std::int64_t> before = set.empty() ? std::nullopt : std::optional(*set.rbegin());
        // Records of downloads up to this one (a record's download is never later than the row that brought it).
        for (; it->second != byDownload.end() && it->second->first <= id; ++it->second)
            set.insert(it->second->second.begin(), it->second->second.end());
        std::vector<ledger::NumberRange> gaps;
        std::optional<std::int64_t> previous;
        // Starting at the old highest number finds the gap between old and new but not older ones
        // again. With 1, 2 and 5 held and 7, 8 and 10 brought, the walk goes 5, 7, 8, 10 and gives
        // 6 and 9, not 3 to 4. A first download starts at its own lowest number, so nothing below
        // that counts as a gap.
        for (auto n = before ? set.find(*before) : set.begin(); n != set.end(); ++n) {
            if (previous && *n > *previous + 1) gaps.push_back({*previous + 1, *n - 1});
            previous = *n;
        }
        out[id] = std::move(gaps);
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

// Gives a file without a log its secret, gaps, leaves, subtrees and first head. It stops at the
// first error with what it has written so far still written, so undoing that is the caller's part.
int GiveLog(SqliteConnection& db) {
    LogSecret secret{};
    crypto::RandomBytes(secret);
    {
        Statement s(db.get(), sql::kPutSecret);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        s.Bind(1, secret);
        if (int rc = s.Step(); rc != SQLITE_DONE) return rc;
    }
    std::map<std::int64_t, std::vector<ledger::NumberRange>> gaps;
    if (int rc = AllNewGaps(db, gaps); rc != SQLITE_OK) return rc;
    {
        Statement s(db.get(), sql::kSetGaps);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        // All gaps are stored before any download's leaf is made, because the leaf takes them from
        // the row.
        for (const auto& [id, g] : gaps) {
            s.Bind(1, GapsText(g));
            s.Bind(2, id);
            if (int rc = s.Step(); rc != SQLITE_DONE) return rc;
            s.Reset();
        }
    }
    // The records are the log's first leaves, in archive order; then what
    // was there beside them: the ended downloads, the ledger, the details
    // changes, each in id order. Which came first among them the file does
    // not say: the order is the log's from here on.
    const LeafMaker maker(secret);
    LogStore store(db, maker);
    auto appender = LogAppender::Empty(db, maker);
    Places places(db, 1);
    std::map<std::string, std::int64_t> instruments;
    if (int rc = InstrumentIdsByName(db, instruments); rc != SQLITE_OK) return rc;
    {
        Statement r(db.get(), sql::kEveryRecord);
        if (r.PrepareResult() != SQLITE_OK) return r.PrepareResult();
        // The hashes come back in the order the records were given, which AddRecord needs, as it
        // puts each at the log's end.
        OrderedLeafHashes hashes(maker, [&](const Sha256Digest& hash) { appender->AddRecord(hash); });
        int rc;
        while ((rc = r.Step()) == SQLITE_ROW) {
            std::int64_t place = 0;
            if (int p = places.Next(r.Int(4), place); p != SQLITE_OK) return p;
            if (!GiveRecordLeaf(hashes, r, place)) return SQLITE_CORRUPT;
        }
        if (rc != SQLITE_DONE) return rc;
        // Hashes still under way must reach the appender before the first named leaf: AddNamed
        // takes its index and records_before from the appender's counts at that moment.
        hashes.Flush();
    }
    // Every download, also one an earlier version left running: none of
    // them can end now (that version cannot write this file), so each row
    // is as it will stay.
    const std::pair<const char*, LeafKind> rows[] = {{sql::kEveryDownload, LeafKind::Download},
                                                     {sql::kLedgerIds, LeafKind::LedgerEntry},
                                                     {sql::kChangeIds, LeafKind::DetailsChange}};
    Statement treeSize(db.get(), sql::kSetTreeSize);
    if (treeSize.PrepareResult() != SQLITE_OK) return treeSize.PrepareResult();
    for (const auto& [text, kind] : rows) {
        // The ids are read to the end before any row is written, so the query over downloads is no
        // longer running when their tree_size is updated.
        std::vector<std::int64_t> ids;
        Statement s(db.get(), text);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) ids.push_back(s.Int(0));
        if (rc != SQLITE_DONE) return rc;
        for (std::int64_t id : ids) {
            Values values;
            if ((rc = WalkedValues(store, places, instruments, kind, id, appender->Records(), values)) != SQLITE_OK)
                return rc;
            if ((rc = appender->AddNamed(kind, id, maker.Make(kind, id, std::move(values)).hash)) != SQLITE_OK)
                return rc;
            if (kind != LeafKind::Download) continue;
            // A download's receipt is the log up to its leaf.
            treeSize.Bind(1, static_cast<std::int64_t>(appender->Size()));
            treeSize.Bind(2, id);
            if ((rc = treeSize.Step()) != SQLITE_DONE) return rc;
            treeSize.Reset();
        }
    }
    if (int rc = appender->Finish(); rc != SQLITE_OK) return rc;
    // A new file has nothing to give a head of yet.
    if (appender->Size() == 0) return SQLITE_OK;
    return KeepTreeHead(db, appender->Size(), appender->Root(), TimeNow(), "upgrade");
}

// ---------------------------------------------------------------------------
// Verify's check of the log (chain.h, check 12)

namespace {

// What the walk of every leaf compares as it goes.
struct LogCheck {
    std::vector<std::string>& problems;
    std::map<std::pair<unsigned, std::uint64_t>, Sha256Digest> nodes;  // log_node, by height and index
    // The kept heights and indexes the walk came to. What is in `nodes` but not here lies past the
    // last leaf, which Finish reports.
    std::set<std::pair<unsigned, std::uint64_t>> nodesSeen;
    std::vector<std::pair<std::uint64_t, Sha256Digest>> heads;  // log_head by size
    std::vector<std::string> headWhy;
    std::size_t nextHead = 0;
    bool subtreeReported = false;
    crypto::MerkleFrontier frontier;
    // The heads taken before, by size: index into `wanted`.
    std::span<const TreeHeadToCheck> wanted;
    std::multimap<std::uint64_t, std::size_t> wantedBySize;
    std::vector<HeadCheck>* wantedChecks = nullptr;

    // Settles the heads of one size against the root the walk has there. Several heads can share a
    // size, and each gets its own answer. A head that already has an answer is passed over, so the
    // reason given first stays.
    void Reach(std::uint64_t size, const Sha256Digest& root) {
        auto [from, to] = wantedBySize.equal_range(size);
        for (auto it = from; it != to; ++it) {
            HeadCheck& c = (*wantedChecks)[it->second];
            if (c.reached || !c.why.empty()) continue;  // settled
            c.reached = TreeRootMatches(wanted[it->second], root);
            if (!c.reached)
                c.why = "the log's root at " + std::to_string(size) + " leaves is now " + crypto::ToHex(root).substr(0, 16) +
                        "..., not the head's " + crypto::ToHex(wanted[it->second].root).substr(0, 16) +
                        "...: the file was changed or rewritten within those leaves since the head was taken";
        }
    }

    // Adds one leaf and compares whatever that leaf completes. Leaves must come in index order,
    // since the frontier takes its place in the log from the number of calls.
    void Leaf(const Sha256Digest& hash) {
        frontier.Append(hash, [this](unsigned height, std::uint64_t index, const Sha256Digest& root) {
            if (height < kTileHeight) return;
            const auto key = std::make_pair(height, index);
            // Marked before the comparison and its early return, so a subtree that differs is not
            // also reported by Finish as one past the end.
            nodesSeen.insert(key);
            const auto it = nodes.find(key);
            if (subtreeReported || (it != nodes.end() && it->second == root)) return;
            subtreeReported = true;  // one is enough: every one above it differs too
            const std::uint64_t first = index << height, last = first + (std::uint64_t{1} << height) - 1;
            problems.push_back(it == nodes.end()
                                   ? "the log keeps no subtree of leaves " + std::to_string(first) + " to " +
                                         std::to_string(last)
                                   : "the log's subtree of leaves " + std::to_string(first) + " to " +
                                         std::to_string(last) + " is not what the records and rows there give (one "
                                         "of them was changed, removed or reordered after it was logged)");
        });
        // The root is worked out only at sizes a head asks about, not after each leaf.
        if (wantedBySize.count(frontier.Size())) Reach(frontier.Size(), frontier.Root());
        for (; nextHead < heads.size() && heads[nextHead].first == frontier.Size(); ++nextHead)
            if (heads[nextHead].second != frontier.Root())
                problems.push_back("the tree head of " + headWhy[nextHead] + " (" + std::to_string(frontier.Size()) +
                                   " leaves) is not the log's root at that size");
    }
};

int ReadIds(SqliteConnection& db, const char* text, std::vector<std::int64_t>& out) {
    Statement s(db.get(), text);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) out.push_back(s.Int(0));
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

// What a walk over every leaf holds from its beginning to its end.
struct LogWalk::State {
    State(SqliteConnection& connection, const LogSecret& secret, std::span<const TreeHeadToCheck> wantedHeads)
        : db(connection), maker(secret), store(db, maker), places(db, 1),
          check{problems, {}, {}, {}, {}, 0, false, {}, wantedHeads, {}, &heads},
          hashes(maker, [this](const Sha256Digest& hash) { check.Leaf(hash); }) {}

    SqliteConnection& db;
    std::vector<std::string> problems;  // the check's findings, in its order
    std::vector<HeadCheck> heads;       // one per wanted head
    const LeafMaker maker;
    LogStore store;
    Places places;
    std::map<std::string, std::int64_t> instruments;
    std::vector<NamedLeaf> named;
    std::vector<NamedLeaf>::const_iterator next;
    std::int64_t expectedId = 1;
    // `check` refers to `problems` and `heads` above, and the callback of `hashes` refers to
    // `check`. The order of the members therefore matters when they are built and destroyed, and a
    // State must stay where it was made; LogWalk holds it by pointer.
    LogCheck check;
    // The records' leaves are hashed on other threads and met in order.
    OrderedLeafHashes hashes;

    // The named leaves due before the next record (all that are left, at the end).
    int NamedUpTo(bool atEnd) {
        // An index equal to the number of leaves given so far is the next one due: after three
        // leaves, the named leaf of index 3 comes before any further record.
        for (; next != named.cend() && (atEnd || next->index <= hashes.Given()); ++next) {
            Values values;
            const int rc = WalkedValues(store, places, instruments, next->kind, next->item, expectedId - 1, values);
            if (rc == SQLITE_NOTFOUND) {
                // A zero hash holds the missing item's place. Leaving the leaf out would move all
                // later leaves up by one and turn one removed row into many false findings.
                hashes.Hashed(Sha256Digest{});  // reported at the beginning; the tree goes on
                continue;
            }
            if (rc != SQLITE_OK) return rc;
            hashes.Hashed(maker.Make(next->kind, next->item, std::move(values)).hash);
        }
        return SQLITE_OK;
    }
};

LogWalk::LogWalk() = default;
LogWalk::~LogWalk() = default;

// Reads what the log says of itself and checks the named leaves against the rows, before any
// record is seen. Without a usable secret it returns SQLITE_OK and an empty `out`, which the
// caller must test. `wanted` is kept as a view, so the heads must outlive the walk.
int LogWalk::Begin(SqliteConnection& db, std::span<const TreeHeadToCheck> wanted, std::unique_ptr<LogWalk>& out) {
    out.reset();
    std::optional<LogSecret> secret;
    if (int rc = ReadLogSecret(db, secret); rc != SQLITE_OK) return rc;
    if (!secret) return SQLITE_OK;
    std::unique_ptr<LogWalk> walk(new LogWalk);
    walk->m = std::make_unique<State>(db, *secret, wanted);
    State& w = *walk->m;
    std::vector<std::string>& problems = w.problems;
    LogCheck& check = w.check;
    // There must be an answer for each wanted head before Reach is first called, as it writes into
    // this list by position.
    w.heads.assign(wanted.size(), {});
    std::int64_t lastId = 0;
    if (int rc = ReadInt(db, sql::kLastRecordId, {}, lastId); rc != SQLITE_OK) return rc;

    // The named leaves: each where the records before it put it, each of a
    // row that is there, and every row that must have one with one.
    std::map<LeafKind, std::set<std::int64_t>> logged;
    {
        Statement s(db.get(), sql::kEveryNamed);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        int rc;
        std::int64_t place = 0, previousBefore = 0;
        bool misplacedSaid = false;
        while ((rc = s.Step()) == SQLITE_ROW) {
            const std::int64_t leaf = s.Int(0), before = s.Int(3);
            if (!ValidKind(s.Int(1))) {
                problems.push_back("leaf " + std::to_string(leaf) + " of the log is of no kind the log knows");
                ++place;
                continue;
            }
            // `place` counts the named leaves before this one, so the rest before it are records:
            // leaf 5 as the second named leaf must have 4. The number may not fall from leaf to
            // leaf nor pass the last record. One removed leaf shifts all that follow, so the
            // finding is given once.
            if (!misplacedSaid && (before != leaf - place || before < previousBefore || before > lastId)) {
                problems.push_back("leaf " + std::to_string(leaf) + " of the log is not where the records before it "
                                   "put it (a leaf or a record was removed or added)");
                misplacedSaid = true;
            }
            previousBefore = before;
            ++place;
            // records_before is not carried over: from here the walk goes by leaf index and its
            // own count of records.
            w.named.push_back({static_cast<std::uint64_t>(leaf), static_cast<LeafKind>(s.Int(1)), s.Int(2)});
            logged[w.named.back().kind].insert(w.named.back().item);
        }
        if (rc != SQLITE_DONE) return rc;
    }
    w.next = w.named.cbegin();
    const std::pair<const char*, LeafKind> rows[] = {{sql::kEndedDownloads, LeafKind::Download},
                                                     {sql::kLedgerIds, LeafKind::LedgerEntry},
                                                     {sql::kChangeIds, LeafKind::DetailsChange}};
    for (const auto& [text, kind] : rows) {
        std::vector<std::int64_t> ids;
        if (int rc = ReadIds(db, text, ids); rc != SQLITE_OK) return rc;
        // The rows and the log are compared both ways: first a row without a leaf, then a leaf
        // without a row. Each way stops at the first finding for a kind.
        const std::set<std::int64_t>& inLog = logged[kind];
        for (std::int64_t id : ids)
            if (!inLog.count(id)) {
                problems.push_back(std::string(LeafKindName(kind)) + " " + std::to_string(id) + " has no leaf in the log");
                break;
            }
        // A download left running by an earlier version got its leaf in the
        // upgrade: every download row may have one.
        if (kind == LeafKind::Download) {
            ids.clear();
            if (int rc = ReadIds(db, sql::kEveryDownload, ids); rc != SQLITE_OK) return rc;
        }
        const std::set<std::int64_t> there(ids.begin(), ids.end());
        for (std::int64_t id : inLog)
            if (!there.count(id)) {
                problems.push_back("the log holds a leaf of " + std::string(LeafKindName(kind)) + " " +
                                   std::to_string(id) + ", which the file does not hold (it was removed)");
                break;
            }
    }

    for (std::size_t i = 0; i < wanted.size(); ++i) check.wantedBySize.emplace(wanted[i].size, i);
    // Leaf compares after adding, so it starts at size 1. A wanted head of no leaves has to be
    // settled here.
    check.Reach(0, crypto::EmptyTreeHash());
    for (; check.nextHead < check.heads.size() && check.heads[check.nextHead].first == 0; ++check.nextHead)
        if (check.heads[check.nextHead].second != crypto::EmptyTreeHash())
            problems.push_back("the tree head of " + check.headWhy[check.nextHead] +
                               " (no leaves) is not the empty log's root");
    {
        Statement s(db.get(), sql::kEveryNode);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            Sha256Digest h{};
            crypto::DigestFromBytes(s.Blob(2), h);
            check.nodes[{static_cast<unsigned>(s.Int(0)), static_cast<std::uint64_t>(s.Int(1))}] = h;
        }
        if (rc != SQLITE_DONE) return rc;
        Statement h(db.get(), sql::kEveryHead);
        if (h.PrepareResult() != SQLITE_OK) return h.PrepareResult();
        while ((rc = h.Step()) == SQLITE_ROW) {
            Sha256Digest root{};
            crypto::DigestFromBytes(h.Blob(1), root);
            check.heads.emplace_back(static_cast<std::uint64_t>(h.Int(0)), root);
            check.headWhy.push_back(h.Text(2));
        }
        if (rc != SQLITE_DONE) return rc;
    }
    if (int rc = InstrumentIdsByName(db, w.instruments); rc != SQLITE_OK) return rc;
    out = std::move(walk);
    return SQLITE_OK;
}

// Takes the next record in id order. `fits` false with SQLITE_OK means that the records do not
// match the log, not that reading failed; the caller must then stop and call Finish with
// allRecords false.
int LogWalk::Record(std::int64_t id, std::span<const std::uint8_t> frame, std::string_view archivedAt,
                    std::int64_t downloadId, std::int64_t instrumentId, bool& fits) {
    State& w = *m;
    fits = false;
    // Named leaves due before this record go first, and before its place is counted. Otherwise a
    // download's leaf would count a record that came after it.
    if (int n = w.NamedUpTo(false); n != SQLITE_OK) return n;
    std::int64_t place = 0;
    if (int p = w.places.Next(instrumentId, place); p != SQLITE_OK) return p;
    // The expected id goes up even when the test fails. With records 1, 2 and 4, the row of 4 is
    // met while 3 is expected, and expectedId - 1 is then 3, the record Finish names as missing.
    if (id != w.expectedId++ || frame.size() != FRAME_SIZE) return SQLITE_OK;
    w.hashes.Record(id, std::span<const std::uint8_t, FRAME_SIZE>(frame.data(), FRAME_SIZE), archivedAt, downloadId,
                    place);
    fits = true;
    return SQLITE_OK;
}

// Ends the walk and hands its findings over. With allRecords false, what was compared before the
// break still stands and the heads beyond it are answered as not checkable. The caller's
// `problems` are added to only at the end, so a database error leaves them as they were.
int LogWalk::Finish(const std::optional<ArchiveId>& archiveId, std::vector<std::string>& problems,
                    LogCheckResult& out, bool allRecords) {
    State& w = *m;
    LogCheck& check = w.check;
    out = {};
    std::uint64_t& leaves = out.leaves;
    const std::span<const TreeHeadToCheck> wanted = check.wanted;
    // A head of another archive is that, whatever the log here gives.
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (archiveId && !TreeArchiveMatches(wanted[i], *archiveId)) {
            // Set before the last hashes are flushed: Reach passes over a head that has a reason,
            // so a root that happens to match cannot turn it into a reached one.
            w.heads[i].reached = false;
            w.heads[i].why = "it is a tree head of another archive (this one is " + ArchiveIdText(*archiveId) + ")";
        }
    auto handOver = [&] {
        problems.insert(problems.end(), std::make_move_iterator(w.problems.begin()),
                        std::make_move_iterator(w.problems.end()));
        w.problems.clear();
        out.heads = std::move(w.heads);
    };
    if (!allRecords) {
        // Leaves given but not yet hashed may still reach a wanted head or show a difference, so
        // they are waited for before the answers are filled in.
        w.hashes.Flush();
        w.problems.push_back("the log cannot be checked past record #" + std::to_string(w.expectedId - 1) +
                             ": the records are not the log's (one is missing or not whole)");
        leaves = check.frontier.Size();
        for (HeadCheck& c : w.heads)
            if (!c.reached && c.why.empty())
                c.why = "the log cannot be checked that far: record #" + std::to_string(w.expectedId - 1) +
                        " is missing or not whole";
        handOver();
        return SQLITE_OK;
    }
    // Named leaves after the last record are due now, as no further record will bring them in.
    if (int n = w.NamedUpTo(true); n != SQLITE_OK) return n;
    w.hashes.Flush();
    leaves = check.frontier.Size();
    out.root = check.frontier.Root();
    // All leaves are in, so a head with neither a match nor a reason has a size the walk did not
    // come to.
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!w.heads[i].reached && w.heads[i].why.empty())
            w.heads[i].why = "the log holds " + std::to_string(leaves) + " leaves, not the head's " +
                             std::to_string(wanted[i].size) +
                             ": entries were removed from its end, or it is another archive";

    // The walk marks the subtrees its leaves complete, so one left unmarked was kept for leaves
    // that are no longer there.
    for (const auto& [key, hash] : check.nodes)
        if (!check.nodesSeen.count(key)) {
            w.problems.push_back("the log keeps a subtree past its " + std::to_string(leaves) +
                                 " leaves: leaves were removed from its end");
            break;
        }
    for (std::size_t i = check.nextHead; i < check.heads.size(); ++i)
        w.problems.push_back("the tree head of " + check.headWhy[i] + " names " +
                             std::to_string(check.heads[i].first) + " leaves; the log holds " +
                             std::to_string(leaves) + ": leaves were removed from its end");
    // A download's receipt is the log up to its own leaf.
    Statement t(w.db.get(), sql::kTreeSizes);
    if (t.PrepareResult() != SQLITE_OK) return t.PrepareResult();
    int rc;
    while ((rc = t.Step()) == SQLITE_ROW) {
        std::optional<std::uint64_t> index;
        if (int n = w.store.IndexOf(LeafKind::Download, t.Int(0), index); n != SQLITE_OK) return n;
        // A leaf of index 41 ends a log of 42 leaves, so the receipt must say 42. A download with
        // a receipt but no leaf fails the same test.
        if (!index || *index + 1 != static_cast<std::uint64_t>(t.Int(1))) {
            w.problems.push_back("download " + std::to_string(t.Int(0)) +
                                 "'s receipt does not end at its leaf of the log");
            break;  // one is enough
        }
    }
    // Leaving the loop at a finding keeps `rc` at SQLITE_ROW, which is no error here.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
    handOver();
    return SQLITE_OK;
}

// Runs the whole check on its own by feeding the records to a LogWalk. The result code tells only
// whether the file could be read; what is wrong with the log goes into `problems` and `out`.
int CheckLog(SqliteConnection& db, std::span<const TreeHeadToCheck> wanted, const std::optional<ArchiveId>& archiveId,
             std::vector<std::string>& problems, LogCheckResult& out) {
    out = {};
    std::unique_ptr<LogWalk> walk;
    if (int rc = LogWalk::Begin(db, wanted, walk); rc != SQLITE_OK) return rc;
    if (!walk) {
        // Even without a walk each wanted head gets an answer, in the order of `wanted`.
        out.heads.assign(wanted.size(), {});
        problems.push_back("the log's secret is missing or damaged: no leaf can be checked");
        for (HeadCheck& c : out.heads) c.why = "the archive's log cannot be checked (its secret is missing)";
        return SQLITE_OK;
    }
    // Every leaf in order: the records, with the named leaves between them.
    Statement r(db.get(), sql::kEveryRecord);
    if (r.PrepareResult() != SQLITE_OK) return r.PrepareResult();
    int rc;
    while ((rc = r.Step()) == SQLITE_ROW) {
        bool fits = false;
        if (int n = walk->Record(r.Int(0), r.Blob(1), r.Text(2), r.Int(3), r.Int(4), fits); n != SQLITE_OK) return n;
        // At the first record that does not fit, later leaves have no certain index, so the walk
        // ends there instead of comparing on.
        if (!fits) return walk->Finish(archiveId, problems, out, false);
    }
    if (rc != SQLITE_DONE) return rc;
    return walk->Finish(archiveId, problems, out, true);
}

}  // namespace quillet::archive
