// The archive's identity, its heads, whether the file still reaches heads
// taken before, and the receipts of downloads (see heads.h).
#include "archive/heads.h"

#include "archive/archive_impl.h"
#include "archive/chain.h"
#include "device/frame.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

namespace quillet::archive {
namespace {

namespace sql {
constexpr const char* kIdentity = "SELECT id FROM archive_identity WHERE one = 1";
// Downloads that have no head are left out, and a head without a time gives an empty text.
constexpr const char* kHeads =
    "SELECT id, coalesce(head_at, ''), head_id, head_chain FROM download WHERE head_id IS NOT NULL ORDER BY id";
// An empty archive gives 0, so a head that names any positive record lies past its end.
constexpr const char* kLastId = "SELECT coalesce(max(id), 0) FROM record";
constexpr const char* kTreeSize = "SELECT tree_size FROM download WHERE id = ?";
// What a record's chain value is made of (chain.h), in archive order.
constexpr const char* kChainInputs =
    "SELECT id, frame, archived_at, download_id FROM record WHERE id <= ? ORDER BY id";
}  // namespace sql

// 16 digits are the first 8 bytes of a digest. ParseHeadText takes this length as the short form
// of a head.
constexpr std::size_t kShortDigits = 16;

// Empty text passes, so callers check the length as well.
bool IsHex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Hex text of an even length into bytes (IsHex checked).
std::vector<std::uint8_t> HexBytes(std::string_view hex) {
    // In ASCII the digits come before the capitals and the capitals before the small letters, so
    // two comparisons tell them apart. "a7" becomes 10 * 16 + 7 = 167.
    auto nibble = [](char c) {
        return c <= '9' ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
    };
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    return out;
}


// A chain value's first 16 hex digits.
std::string Short(const crypto::Sha256Digest& d) { return crypto::ToHex(d).substr(0, kShortDigits); }

// Heads wanted by record id: index into a list of heads.
using HeadsById = std::multimap<std::int64_t, std::size_t>;

// The chain recomputed from the frames, up to and including `upTo`, handed
// to `at` record by record (id, value); stops when `at` returns false. The
// stored chain values are never read: a head is reached by the frames.
struct ChainWalk {
    // Stays Ok when the walk stops at a broken frame: that is a finding about the archive, not a
    // failure to read it.
    ArchiveStatus status;
    std::optional<std::int64_t> brokenAt;  // a record whose frame is not whole: the walk stopped there
};
// Each value is made from the one before it, so the walk has to begin at the first record even
// when only a late head is wanted. Its cost grows with `upTo`, not with the number of heads.
ChainWalk WalkChain(SqliteConnection& db, std::int64_t upTo,
                    const std::function<bool(std::int64_t, const crypto::Sha256Digest&)>& at) {
    ChainWalk walk;
    Statement s(db.get(), sql::kChainInputs);
    if (s.PrepareResult() != SQLITE_OK) {
        walk.status = db.FromSqlite(s.PrepareResult(), "read");
        return walk;
    }
    s.Bind(1, upTo);
    // The chain starts from this zeroed digest, the same value that CheckHeads expects of a head
    // at record 0.
    crypto::Sha256Digest previous{};
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return walk;
        if (rc != SQLITE_ROW) {
            walk.status = db.FromSqlite(rc, "read");
            return walk;
        }
        const auto frameBlob = s.Blob(1);
        // The size has to be checked before the fixed-size span below is made, as a span over a
        // blob of another length would be undefined behaviour.
        if (frameBlob.size() != FRAME_SIZE || !IsFrameMagic(frameBlob)) {
            walk.brokenAt = s.Int(0);
            return walk;
        }
        const std::span<const std::uint8_t, FRAME_SIZE> frame(frameBlob.data(), FRAME_SIZE);
        // The value covers the frame, the identifier decoded from it, the archiving time and the
        // download id, so a change to any of them alters this value and, through `previous`, those
        // that follow.
        previous = ChainValueOfUtf8(previous, frame, DecodeStoredFields(frame).identifier, s.Text(2), s.Int(3));
        if (!at(s.Int(0), previous)) return walk;
    }
}

}  // namespace

std::string RecordName(std::int64_t id) { return "#" + std::to_string(id); }

// Both values are cut to 16 digits, so a head given in its short form never shows the zeros
// ParseHeadText filled it up with.
std::string HeadMismatch(const HeadToCheck& h, const crypto::Sha256Digest& recomputed) {
    return "record " + RecordName(h.head.recordId) + " now has the chain value " + Short(recomputed) + "..., not the head's " +
           Short(h.head.chain) + "...: the file was changed or rewritten up to " + RecordName(h.head.recordId) +
           " since the head was taken, or it is another archive";
}

std::string HeadPastEnd(const ChainHead& head, std::int64_t lastId) {
    return "the archive holds no record " + RecordName(head.recordId) + " (its last record is " +
           (lastId > 0 ? RecordName(lastId) : std::string("none")) + "): records were removed from its end, or it is "
           "another archive";
}

std::string ArchiveIdText(const ArchiveId& id) { return crypto::ToHex(id); }

std::string HeadText(const ChainHead& head) {
    return "#" + std::to_string(head.recordId) + ":" + crypto::ToHex(head.chain);
}

// Reads what HeadText writes, "#", the record id, ":" and 64 hex digits, or the same with only the
// first 16. `out` and `hexDigits` are set only on success.
bool ParseHeadText(std::string_view text, ChainHead& out, std::size_t& hexDigits) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.size() < 3 || text.front() != '#') return false;
    const std::size_t colon = text.find(':');
    // A colon at 1 means there is no number. A colon at 20 leaves 19 digits, as many as the
    // largest 64-bit signed number has.
    if (colon == std::string_view::npos || colon == 1 || colon > 20) return false;
    std::int64_t id = 0;
    for (char c : text.substr(1, colon - 1)) {
        if (c < '0' || c > '9') return false;
        // Tested before multiplying, because signed overflow is undefined. The limit leaves room
        // for any next digit: 922337203685477579 * 10 + 9 still fits.
        if (id > (INT64_MAX - 9) / 10) return false;
        id = id * 10 + (c - '0');
    }
    const std::string_view hex = text.substr(colon + 1);
    if (hex.size() != 2 * crypto::kSha256Size && hex.size() != kShortDigits) return false;
    std::string full(hex);
    // A short value is filled up with zeros to the length of a whole digest. The zeros mean
    // nothing, so `hexDigits` has to travel with the head and tell HeadMatches where to stop.
    full.resize(2 * crypto::kSha256Size, '0');
    crypto::Sha256Digest chain{};
    if (!crypto::FromHex(full, chain)) return false;
    out.recordId = id;
    out.chain = chain;
    hexDigits = hex.size();
    return true;
}

bool HeadMatches(const ChainHead& head, std::size_t hexDigits, const crypto::Sha256Digest& chain) {
    // 16 digits compare 8 bytes. Fewer than 2 digits compare none and count as no match, since
    // std::equal over an empty range would say true.
    const std::size_t bytes = hexDigits >= 2 * crypto::kSha256Size ? crypto::kSha256Size : hexDigits / 2;
    return bytes > 0 && std::equal(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(bytes), head.chain.begin());
}

// For size 120 this gives "@120:", the 64 digits of the root, "/" and the archive's id.
std::string TreeHeadText(const TreeHead& head) {
    return "@" + std::to_string(head.size) + ":" + crypto::ToHex(head.root) + "/" + ArchiveIdText(head.archiveId);
}

// The archive's id is left out, so a head read back from this form can be held against a root but
// not tied to an archive: TreeArchiveMatches accepts it for any.
std::string TreeHeadShortText(const TreeHead& head) {
    return "@" + std::to_string(head.size) + ":" + crypto::ToHex(head.root).substr(0, 16);
}

// Reads the forms of TreeHeadText and TreeHeadShortText. The blanks in front must go before the
// text is cut at its first blank, or nothing would be left. `out` is set only on success.
bool ParseTreeHeadText(std::string_view text, TreeHeadToCheck& out) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // A time after a blank, as a receipt prints it, is not part of the head.
    if (const auto space = text.find_first_of(" \t"); space != std::string_view::npos) text = text.substr(0, space);
    if (text.size() < 3 || text.front() != '@') return false;
    const std::size_t colon = text.find(':');
    // A colon at 21 leaves 20 digits, as many as the largest 64-bit unsigned number has; the loop
    // below refuses those that would overflow.
    if (colon == std::string_view::npos || colon == 1 || colon > 21) return false;
    std::uint64_t size = 0;
    for (char c : text.substr(1, colon - 1)) {
        if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return false;
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    std::string_view rest = text.substr(colon + 1);
    std::string_view id;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        id = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
        // A slash with nothing after it is refused too, as an empty id has neither length. Both
        // lengths are even, so HexBytes drops no digit.
        if ((id.size() != 32 && id.size() != 8) || !IsHex(id)) return false;
    }
    if ((rest.size() != 64 && rest.size() != 16) || !IsHex(rest)) return false;
    TreeHeadToCheck head;
    head.size = size;
    const auto rootBytes = HexBytes(rest);
    // A 16-digit root fills only the first 8 bytes; hexDigits records that, and TreeRootMatches
    // compares no further.
    std::copy(rootBytes.begin(), rootBytes.end(), head.root.begin());
    head.hexDigits = rest.size();
    if (!id.empty()) {
        ArchiveId a{};
        const auto idBytes = HexBytes(id);
        std::copy(idBytes.begin(), idBytes.end(), a.begin());
        head.archiveId = a;
        head.archiveIdDigits = id.size();
    }
    out = head;
    return true;
}

// Relies on hexDigits being 16 or 64, as ParseTreeHeadText sets it: with 0 the compared range
// would be empty and any root would match.
bool TreeRootMatches(const TreeHeadToCheck& head, const crypto::Sha256Digest& root) {
    const std::size_t bytes = head.hexDigits >= 64 ? root.size() : head.hexDigits / 2;
    return std::equal(root.begin(), root.begin() + static_cast<std::ptrdiff_t>(bytes), head.root.begin());
}

// A head that names no archive contradicts none, so it passes. An id of 8 digits is compared by
// its first 4 bytes.
bool TreeArchiveMatches(const TreeHeadToCheck& head, const ArchiveId& id) {
    if (!head.archiveId) return true;
    const std::size_t bytes = head.archiveIdDigits / 2;
    return std::equal(id.begin(), id.begin() + static_cast<std::ptrdiff_t>(bytes), head.archiveId->begin());
}

ArchiveStatus Archive::Id(ArchiveId& out) {
    Impl& m = *m_impl;
    // Answered from the version, before the identity table is asked for, so that an older archive
    // gets this explanation and not an SQL error.
    if (m.version < 4) {
        ArchiveStatus status = m.db.Failure(ArchiveError::Io, 0, "read");
        status.message = "The archive \"" + m.db.File().string() +
                         "\" has no id yet: it was made by an earlier version and gets one when this version "
                         "first writes to it.";
        return status;
    }
    Statement s(m.db.get(), sql::kIdentity);
    if (s.PrepareResult() != SQLITE_OK) return m.db.FromSqlite(s.PrepareResult(), "read");
    const int rc = s.Step();
    // The blob's size is checked before the copy because `out` has a fixed length. A blob of
    // another size is reported as damage below, like a missing row.
    if (rc == SQLITE_ROW && s.Blob(0).size() == out.size()) {
        std::copy(s.Blob(0).begin(), s.Blob(0).end(), out.begin());
        return {};
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return m.db.FromSqlite(rc, "read");
    ArchiveStatus status = m.db.Failure(ArchiveError::Damaged, 0, "read");
    status.message = "The archive \"" + m.db.File().string() + "\" cannot be read: its id is missing or damaged.";
    return status;
}

// An older archive gives an empty list and success, where Id reports an error.
ArchiveStatus Archive::Heads(std::vector<KnownHead>& out) {
    out.clear();
    if (m_impl->version < 4) return {};
    return m_impl->db.EachRow(sql::kHeads, {}, [&](const Statement& s) {
        KnownHead h;
        h.downloadId = s.Int(0);
        h.takenAt = s.Text(1);
        h.head.recordId = s.Int(2);
        crypto::DigestFromBytes(s.Blob(3), h.head.chain);
        out.push_back(std::move(h));
        return true;
    });
}

// `out` is filled step by step, so after a failure it may hold part of a receipt; only the status
// tells whether it can be used.
ArchiveStatus Archive::Receipt(std::int64_t downloadId, DownloadReceipt& out) {
    out = {};
    std::optional<DownloadInfo> download;
    ArchiveStatus status = DownloadById(downloadId, download);
    if (!status.Ok()) return status;
    // One message serves both cases: "holds no download 7" when the row is missing, "holds no head
    // for download 7" when it is there without a head.
    if (!download || !download->head) {
        status = m_impl->db.Failure(ArchiveError::Io, 0, "read");
        status.message = "The archive \"" + m_impl->db.File().string() + "\" holds no " +
                         (download ? "head for download " : "download ") + std::to_string(downloadId) + ".";
        return status;
    }
    status = Id(out.archiveId);
    if (!status.Ok()) return status;
    out.downloadId = download->id;
    out.instrument = download->instrument;
    out.received = download->received;
    out.added = download->added;
    out.firstNumber = download->firstNumber;
    out.lastNumber = download->lastNumber;
    out.head = *download->head;
    // A download that has not ended is given the time of its head instead.
    out.endedAt = download->endedAt.empty() ? download->headAt : download->endedAt;
    if (status = NewGaps(*m_impl, download->instrument, downloadId, out.newGaps); !status.Ok()) return status;
    if (!m_impl->leaves) return {};
    // -1 stands for no tree size, which keeps a NULL column apart from a stored size of 0.
    std::int64_t treeSize = -1;
    status = m_impl->db.EachRow(sql::kTreeSize, {downloadId}, [&](const Statement& s) {
        if (!s.IsNull(0)) treeSize = s.Int(0);
        return false;
    });
    if (!status.Ok() || treeSize < 0) return status;  // still running: no leaf yet
    TreeHead head;
    if (status = TreeHeadAt(static_cast<std::uint64_t>(treeSize), head); !status.Ok()) return status;
    if (head.at.empty()) head.at = out.endedAt;
    out.treeHead = head;
    return {};
}

ArchiveStatus Archive::CheckHead(const ChainHead& head, std::size_t hexDigits, HeadCheck& result) {
    std::vector<HeadCheck> results;
    const HeadToCheck one{head, hexDigits};
    ArchiveStatus status = CheckHeads({&one, 1}, results);
    result = results.empty() ? HeadCheck{} : results.front();
    return status;
}

// One walk serves any number of heads, and results[i] answers heads[i]. A head that is not reached
// is no error: the reason goes into its result, and the status reports only failures to read.
ArchiveStatus Archive::CheckHeads(std::span<const HeadToCheck> heads, std::vector<HeadCheck>& results) {
    results.assign(heads.size(), {});
    Impl& m = *m_impl;
    // Holds one state of the file for both the last id and the walk, so that records archived in
    // between cannot make the two disagree.
    ReadTransaction read(m.db);
    std::int64_t lastId = 0;
    if (int rc = m.db.ReadInt(sql::kLastId, lastId); rc != SQLITE_OK)
        return m.db.FromSqlite(rc, "read");
    HeadsById wanted;
    std::int64_t upTo = 0;
    for (std::size_t i = 0; i < heads.size(); ++i) {
        const ChainHead& h = heads[i].head;
        if (h.recordId <= 0) {
            // A head at record 0 was taken before any record, so it is reached in any archive if
            // it carries the chain's starting value. A negative id is never reached.
            results[i].reached = h.recordId == 0 && HeadMatches(h, heads[i].hexDigits, crypto::Sha256Digest{});
            if (!results[i].reached) results[i].why = "it names no record of any archive";
        } else if (h.recordId > lastId) {
            results[i].why = HeadPastEnd(h, lastId);
        } else {
            // Several heads may name the same record, hence the multimap. Only the highest id
            // decides how far the walk goes.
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
            // Marked whether or not the value matched, so the reason given for a mismatch is not
            // overwritten after the walk.
            seen.insert(it->second);
        }
        return true;
    });
    if (!walk.status.Ok()) return walk.status;
    // These heads were not met on the walk. If it broke at record 60, a head at 40 already has its
    // answer and one at 90 is told of record 60. A head at 50 that was not met before that break
    // can only mean that record 50 is missing.
    for (const auto& [id, i] : wanted) {
        if (seen.count(i)) continue;
        results[i].why = walk.brokenAt && *walk.brokenAt <= id
                             ? "record " + RecordName(*walk.brokenAt) + ", before " + RecordName(id) + ", has no whole frame"
                             : "record " + RecordName(id) + " is missing from the archive";
    }
    return {};
}

}  // namespace quillet::archive
