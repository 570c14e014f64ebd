// The archive's identity, its heads and the receipts of downloads (see heads.h).
#include "archive/heads.h"

#include "archive/archive_impl.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <cctype>

namespace quillet::archive {
namespace {

namespace sql {
constexpr const char* kIdentity = "SELECT id FROM archive_identity WHERE one = 1";
constexpr const char* kHeads =
    "SELECT id, coalesce(head_at, ''), head_id, head_chain FROM download WHERE head_id IS NOT NULL ORDER BY id";
}  // namespace sql

constexpr std::size_t kShortDigits = 16;

}  // namespace

std::string ArchiveIdText(const ArchiveId& id) { return crypto::ToHex(id); }

std::string HeadText(const ChainHead& head) {
    return "#" + std::to_string(head.recordId) + ":" + crypto::ToHex(head.chain);
}

bool ParseHeadText(std::string_view text, ChainHead& out, std::size_t& hexDigits) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.size() < 3 || text.front() != '#') return false;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 1 || colon > 20) return false;
    std::int64_t id = 0;
    for (char c : text.substr(1, colon - 1)) {
        if (c < '0' || c > '9') return false;
        if (id > (INT64_MAX - 9) / 10) return false;
        id = id * 10 + (c - '0');
    }
    const std::string_view hex = text.substr(colon + 1);
    if (hex.size() != 2 * crypto::kSha256Size && hex.size() != kShortDigits) return false;
    std::string full(hex);
    full.resize(2 * crypto::kSha256Size, '0');
    crypto::Sha256Digest chain{};
    if (!crypto::FromHex(full, chain)) return false;
    out.recordId = id;
    out.chain = chain;
    hexDigits = hex.size();
    return true;
}

bool HeadMatches(const ChainHead& head, std::size_t hexDigits, const crypto::Sha256Digest& chain) {
    const std::size_t bytes = hexDigits >= 2 * crypto::kSha256Size ? crypto::kSha256Size : hexDigits / 2;
    return bytes > 0 && std::equal(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(bytes), head.chain.begin());
}

ArchiveStatus Archive::Id(ArchiveId& out) {
    Impl& m = *m_impl;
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
    if (rc == SQLITE_ROW && s.Blob(0).size() == out.size()) {
        std::copy(s.Blob(0).begin(), s.Blob(0).end(), out.begin());
        return {};
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return m.db.FromSqlite(rc, "read");
    ArchiveStatus status = m.db.Failure(ArchiveError::Damaged, 0, "read");
    status.message = "The archive \"" + m.db.File().string() + "\" cannot be read: its id is missing or damaged.";
    return status;
}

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

ArchiveStatus Archive::Receipt(std::int64_t downloadId, DownloadReceipt& out) {
    out = {};
    std::optional<DownloadInfo> download;
    ArchiveStatus status = DownloadById(downloadId, download);
    if (!status.Ok()) return status;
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
    out.endedAt = download->endedAt.empty() ? download->headAt : download->endedAt;
    return NewGaps(*m_impl, download->instrument, downloadId, out.newGaps);
}

}  // namespace quillet::archive
