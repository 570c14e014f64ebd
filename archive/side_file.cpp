// Side files: frames set aside by a program that had to end, and their
// take-in by the next open (see side_file.h).
#include "archive/side_file.h"

#include "archive/archive_file.h"
#include "archive/archive_impl.h"
#include "fileio/input_file.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quillet::archive {
namespace {

// Writes the frames a program could not archive into a checked file beside the archive, and moves
// such files into the archive at a later open. SetFramesAside encodes the frames and stores them
// under a timed, random name; TakeInSideFiles lists the files by that name, decodes each and hands
// it to TakeIn. EncodeSideFile and DecodeSideFile mirror each other through Writer and Reader, so
// a field added to one must be added to the other at the same place. Each file gets its own write
// transaction and is removed only after the commit, or a crash could lose frames.
constexpr std::string_view kMagic = "QUILLET WAITING\n";
// DecodeSideFile accepts this number alone; a file with another one is reported as damaged and
// kept.
constexpr std::uint32_t kFormat = 1;
constexpr std::string_view kInfix = ".waiting-";
constexpr std::string_view kTemporary = ".tmp";

namespace sql {
constexpr const char* kIdentity = "SELECT id FROM archive_identity WHERE one = 1";
constexpr const char* kTakenBefore = "SELECT count(*) FROM side_file_taken WHERE sha = ?";
constexpr const char* kTaken = "INSERT INTO side_file_taken(sha, taken_at) VALUES (?, ?)";
constexpr const char* kDownloadThere = "SELECT count(*) FROM download WHERE id = ? AND instrument = ?";
}  // namespace sql

class Writer {
public:
    void Bytes(std::span<const std::uint8_t> b) { m_out.insert(m_out.end(), b.begin(), b.end()); }
    // Lowest byte first, whatever the machine: Int(269, 4) gives 0D 01 00 00.
    void Int(std::uint64_t v, int size) {
        for (int i = 0; i < size; ++i) m_out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Text(const std::string& t) {
        Int(t.size(), 4);
        Bytes({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
    }
    std::vector<std::uint8_t>& Out() { return m_out; }

private:
    std::vector<std::uint8_t> m_out;
};

// Reads what Writer wrote and refuses whatever runs past the end. m_at never exceeds the size, so
// the checks subtract it from the size and cannot wrap around.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : m_in(in) {}
    bool Bytes(std::span<std::uint8_t> out) {
        if (m_in.size() - m_at < out.size()) return false;
        std::copy_n(m_in.begin() + static_cast<std::ptrdiff_t>(m_at), out.size(), out.begin());
        m_at += out.size();
        return true;
    }
    bool Int(std::uint64_t& v, int size) {
        if (m_in.size() - m_at < static_cast<std::size_t>(size)) return false;
        v = 0;
        for (int i = 0; i < size; ++i) v |= std::uint64_t{m_in[m_at + static_cast<std::size_t>(i)]} << (8 * i);
        m_at += static_cast<std::size_t>(size);
        return true;
    }
    bool Text(std::u16string& t) {
        std::uint64_t n = 0;
        if (!Int(n, 4) || m_in.size() - m_at < n) return false;
        t = FromUtf8(std::string(reinterpret_cast<const char*>(m_in.data() + m_at), n));
        m_at += n;
        return true;
    }
    std::size_t Left() const { return m_in.size() - m_at; }

private:
    std::span<const std::uint8_t> m_in;
    std::size_t m_at = 0;
};

// "20261216T093000Z" now.
std::string CompactTime() {
    std::string t = TimeNow();  // 2026-12-16T09:30:00.123Z
    std::string out;
    for (char c : t.substr(0, 19))
        if (c != '-' && c != ':') out += c;
    return out + "Z";
}

}  // namespace

std::int64_t WaitingFrames::FrameCount() const {
    std::int64_t n = 0;
    for (const WaitingDownload& d : downloads) n += static_cast<std::int64_t>(d.frames.size());
    return n;
}

std::vector<std::uint8_t> EncodeSideFile(const WaitingFrames& frames) {
    Writer w;
    w.Bytes({reinterpret_cast<const std::uint8_t*>(kMagic.data()), kMagic.size()});
    w.Int(kFormat, 4);
    // No id is written as sixteen zero bytes, which DecodeSideFile turns back into none.
    w.Bytes(frames.archiveId.value_or(ArchiveId{}));
    w.Int(frames.downloads.size(), 4);
    for (const WaitingDownload& d : frames.downloads) {
        w.Int(static_cast<std::uint64_t>(d.downloadId), 8);
        // The cast through uint32 keeps the four bytes of a negative value: -1 is written as FF FF
        // FF FF.
        w.Int(static_cast<std::uint32_t>(d.end ? static_cast<std::int32_t>(*d.end) : -1), 4);
        w.Text(ToUtf8(d.port));
        w.Text(ToUtf8(d.instrument));
        w.Int(d.frames.size(), 4);
        for (const auto& f : d.frames) w.Bytes(f);
    }
    // The digest covers all bytes so far, so it has to be the last thing added.
    const crypto::Sha256Digest digest = crypto::Sha256(w.Out());
    w.Bytes(digest);
    return std::move(w.Out());
}

bool DecodeSideFile(std::span<const std::uint8_t> bytes, WaitingFrames& out) {
    if (bytes.size() < kMagic.size() + crypto::kSha256Size) return false;
    const auto body = bytes.first(bytes.size() - crypto::kSha256Size);
    if (!std::equal(kMagic.begin(), kMagic.end(), body.begin())) return false;
    // Compared before any count or length is read, so damage is found before it can steer the
    // parsing.
    const crypto::Sha256Digest digest = crypto::Sha256(body);
    const auto stored = bytes.end() - static_cast<std::ptrdiff_t>(crypto::kSha256Size);
    if (!std::equal(digest.begin(), digest.end(), stored)) return false;
    Reader r(body.subspan(kMagic.size()));
    std::uint64_t format = 0, count = 0;
    ArchiveId id{};
    if (!r.Int(format, 4) || format != kFormat || !r.Bytes(id) || !r.Int(count, 4)) return false;
    WaitingFrames result;
    if (id != ArchiveId{}) result.archiveId = id;
    for (std::uint64_t i = 0; i < count; ++i) {
        WaitingDownload d;
        std::uint64_t downloadId = 0, end = 0, frames = 0;
        if (!r.Int(downloadId, 8) || !r.Int(end, 4) || !r.Text(d.port) || !r.Text(d.instrument) || !r.Int(frames, 4))
            return false;
        d.downloadId = static_cast<std::int64_t>(downloadId);
        // FF FF FF FF comes back as -1 and leaves d.end empty; so does a number above
        // ProgramClosed.
        const auto how = static_cast<std::int32_t>(static_cast<std::uint32_t>(end));
        if (how >= 0 && how <= static_cast<std::int32_t>(DownloadEnd::ProgramClosed)) d.end = static_cast<DownloadEnd>(how);
        // Checked before the resize, so a false count cannot ask for memory the file does not
        // back: 538 bytes left allow at most 2 frames of 269. Dividing avoids an overflow, and the
        // frame reads below then cannot fail.
        if (r.Left() / FRAME_SIZE < frames) return false;
        d.frames.resize(frames);
        for (auto& f : d.frames) r.Bytes(f);
        result.downloads.push_back(std::move(d));
    }
    if (r.Left() != 0) return false;
    // `out` is touched only on success; after a false it holds what the caller put there.
    out = std::move(result);
    return true;
}

ArchiveStatus SetFramesAside(const std::filesystem::path& archiveFile, const WaitingFrames& frames,
                             std::filesystem::path& written) {
    const std::vector<std::uint8_t> bytes = EncodeSideFile(frames);
    std::array<std::uint8_t, 4> random{};
    crypto::RandomBytes(random);
    written = archiveFile;
    written += std::string(kInfix) + CompactTime() + "-" + crypto::ToHex(random);
    const PrepareResult result = WritePrivateFile(written, bytes);
    if (result.error == ArchiveError::None) return {};
    ArchiveStatus status;
    status.error = result.error;
    status.message = "The records waiting for the archive \"" + archiveFile.string() + "\" cannot be set aside in \"" +
                     written.string() + "\": " + DescribeArchiveError(result.error) + " (" + result.reason + ").";
    written.clear();
    return status;
}

std::vector<std::filesystem::path> SideFilesOf(const std::filesystem::path& archiveFile) {
    std::vector<std::filesystem::path> found;
    const std::string prefix = archiveFile.filename().string() + std::string(kInfix);
    std::error_code ec;
    const std::filesystem::path folder = archiveFile.has_parent_path() ? archiveFile.parent_path() : ".";
    // An error, such as a folder that cannot be read, ends the loop quietly with the names found
    // so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            !name.ends_with(kTemporary))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());  // the names start with the time they were written
    return found;
}

namespace {

// A side file holds a download's frames: far less than this. Anything but a
// regular file under its name (a FIFO left there) is not waited on.
constexpr std::size_t kMaxSideFileBytes = 1u << 30;

bool ReadWhole(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes) {
    std::string read;
    if (!ReadInputFile(file, kMaxSideFileBytes, read).Ok()) return false;
    bytes.assign(read.begin(), read.end());
    return true;
}

// One side file in one write transaction; SQLite's result code.
int TakeIn(Archive::Impl& m, const WaitingFrames& waiting, const crypto::Sha256Digest& digest, bool& before,
           std::int64_t& added) {
    // Runs inside the caller's transaction: on any result other than SQLITE_OK the caller must
    // roll back, since earlier downloads of the file may be written already.
    added = 0;
    before = false;
    {
        Statement s(m.db.get(), sql::kTakenBefore);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        s.Bind(1, digest);
        if (int rc = s.Step(); rc != SQLITE_ROW) return rc;
        before = s.Int(0) > 0;
    }
    // Still a success: the caller then removes the file.
    if (before) return SQLITE_OK;
    Statement there(m.db.get(), sql::kDownloadThere);
    if (there.PrepareResult() != SQLITE_OK) return there.PrepareResult();
    for (const WaitingDownload& d : waiting.downloads) {
        std::int64_t id = 0;
        // A row number means something only in the archive it came from, so without an archive id
        // the download gets a new row. The caller has compared the id already.
        if (d.downloadId != 0 && waiting.archiveId) {
            there.Bind(1, d.downloadId);
            there.Bind(2, ToUtf8(d.instrument));
            if (int rc = there.Step(); rc != SQLITE_ROW) return rc;
            // The instrument must match too; otherwise id stays 0 and BeginDownloadIn makes a row.
            if (there.Int(0) > 0) id = d.downloadId;
            there.Reset();
        }
        if (id == 0)
            if (int rc = BeginDownloadIn(m, d.port, d.instrument, id); rc != SQLITE_OK) return rc;
        std::int64_t n = 0;
        if (!d.frames.empty())
            if (int rc = AddFramesIn(m, id, d.frames, n); rc != SQLITE_OK) return rc;
        added += n;
        if (d.end)
            if (int rc = EndDownloadIn(m, id, *d.end); rc != SQLITE_OK) return rc;
    }
    // Stored in the same transaction as the frames, so either both are kept or neither. Without it
    // a file that could not be removed would be taken in again at every open.
    Statement s(m.db.get(), sql::kTaken);
    if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
    s.Bind(1, digest);
    s.Bind(2, TimeNow());
    const int rc = s.Step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

void TakeInSideFiles(Archive::Impl& m, std::vector<SideFileTakeIn>& report) {
    const std::vector<std::filesystem::path> files = SideFilesOf(m.db.File());
    if (files.empty()) return;
    // Stays zero when the identity cannot be read; files that carry an id are then reported as
    // another archive's and left in place.
    ArchiveId ours{};
    {
        Statement s(m.db.get(), sql::kIdentity);
        if (s.PrepareResult() == SQLITE_OK && s.Step() == SQLITE_ROW && s.Blob(0).size() == ours.size())
            std::copy(s.Blob(0).begin(), s.Blob(0).end(), ours.begin());
    }
    for (const std::filesystem::path& file : files) {
        SideFileTakeIn taken;
        taken.file = file;
        std::vector<std::uint8_t> bytes;
        WaitingFrames waiting;
        if (!ReadWhole(file, bytes)) {
            taken.problem = "it cannot be read";
        } else if (!DecodeSideFile(bytes, waiting)) {
            taken.problem = "it is damaged or cut short";
        } else if (waiting.archiveId && *waiting.archiveId != ours) {
            taken.problem = "it belongs to another archive (id " + ArchiveIdText(*waiting.archiveId) + ")";
        } else {
            taken.frames = waiting.FrameCount();
            bool before = false;
            int rc = m.db.BeginWrite();
            // This digest is taken over the whole file, its closing digest included, and so
            // differs from the one DecodeSideFile checks.
            if (rc == SQLITE_OK) rc = TakeIn(m, waiting, crypto::Sha256(bytes), before, taken.added);
            if (rc == SQLITE_OK) rc = m.db.Commit();
            if (rc != SQLITE_OK) {
                // The message is made first, because the ROLLBACK can replace the connection's
                // last error text.
                taken.problem = m.db.FromSqlite(rc, "written").message;
                m.db.Rollback();
            } else {
                // A failed removal is ignored: the next open finds the digest in the archive and
                // tries to remove the file again.
                std::error_code ec;
                std::filesystem::remove(file, ec);
                if (before) taken.frames = taken.added = 0;  // counted the first time
            }
        }
        report.push_back(std::move(taken));
    }
}

}  // namespace quillet::archive
