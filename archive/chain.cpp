// The hash chain, Verify and IntegrityCheck: see chain.h for what they check.
#include "archive/chain.h"

#include "archive/archive_impl.h"
#include "device/frame.h"
#include "lang/text_codec.h"

namespace quillet::archive {
namespace {

namespace sql {
constexpr const char* kRecordCount = "SELECT count(*) FROM record";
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

Sha256Digest ChainValue(const Sha256Digest& previous, std::span<const std::uint8_t, FRAME_SIZE> frame,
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
    return Sha256(std::span<const std::span<const std::uint8_t>>(parts));
}

std::string FrameMismatch(const ArchivedRecord& record) {
    if (!IsFrameMagic(record.frame)) return "the stored frame is not a whole frame";
    if (record.frameSha != Sha256(record.frame)) return "the frame does not match its SHA-256";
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

VerifyResult Archive::Verify(const VerifyProgress& progress) {
    VerifyResult result;
    std::int64_t total = 0;
    if (int rc = m_impl->db.ReadInt(sql::kRecordCount, total); rc != SQLITE_OK) {
        result.status = m_impl->db.FromSqlite(rc, "read");
        return result;
    }
    Statement s(m_impl->db.get(), sql::kEveryRecord);
    if (s.PrepareResult() != SQLITE_OK) {
        result.status = m_impl->db.FromSqlite(s.PrepareResult(), "read");
        return result;
    }
    Sha256Digest previous{};
    auto damaged = [&](std::int64_t id, const char* reason) {
        result.firstDamagedId = id;
        result.firstDamagedPosition = result.checked + 1;
        result.reason = reason;
        return result;
    };
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            result.status = m_impl->db.FromSqlite(rc, "read");
            return result;
        }
        const std::int64_t id = s.Int(0);
        const auto frameBlob = s.Blob(1);
        if (frameBlob.size() != FRAME_SIZE || !IsFrameMagic(frameBlob))
            return damaged(id, "the stored frame is not a whole frame");
        const std::span<const std::uint8_t, FRAME_SIZE> frame(frameBlob.data(), FRAME_SIZE);
        Sha256Digest stored{};
        if (!DigestFromBytes(s.Blob(2), stored) || stored != Sha256(frame))
            return damaged(id, "the frame does not match its SHA-256");

        const StoredFields d = DecodeStoredFields(frame);
        if (s.IsNull(3) || s.Text(3) != d.identifier)
            return damaged(id, "the instrument identifier does not match the frame");
        if (s.Text(15) != "integer" || s.Int(4) != d.number)
            return damaged(id, "the record number does not match the frame");
        if (s.Text(5) != d.date) return damaged(id, "the date does not match the frame");
        if (s.Text(6) != d.time) return damaged(id, "the time does not match the frame");
        const bool keyOk = d.dateKey ? (s.Text(18) == "integer" && s.Int(7) == *d.dateKey) : s.IsNull(7);
        if (!keyOk) return damaged(id, "the date key does not match the frame");
        if (s.Text(16) != "integer" || s.Int(8) != d.mode)
            return damaged(id, "the test mode does not match the frame");
        if (s.Text(9) != d.alcohol) return damaged(id, "the alcohol reading does not match the frame");
        if (s.Text(10) != d.license) return damaged(id, "the licence does not match the frame");
        if (s.Text(11) != d.officer) return damaged(id, "the officer does not match the frame");
        if (s.Text(17) != "integer") return damaged(id, "the download does not match the chain");

        Sha256Digest chain{};
        const Sha256Digest expected = ChainValue(previous, frame, FromUtf8(d.identifier), s.Text(12), s.Int(13));
        if (!DigestFromBytes(s.Blob(14), chain) || chain != expected)
            return damaged(id, "the chain value does not match (the record, or one before it, was changed, "
                               "removed or reordered)");
        previous = chain;
        ++result.checked;
        if (progress && result.checked % 4096 == 0 && !progress(result.checked, total)) {
            result.reason = "stopped";
            return result;
        }
    }
    if (progress) progress(result.checked, total);
    result.intact = true;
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
