/*
 * Sends the bytes of one save down one of two paths, chosen once in the constructor from what
 * ClassifyOutput finds. With m_atomic set, Write, Commit and Status pass straight to the
 * AtomicFile; otherwise bytes gather in m_buffer and go to the open m_handle a full buffer at a
 * time. On that second path the first failure stays in m_status, closes the handle and makes later
 * writes return false. Commit must end a save written in place, since the destructor closes the
 * handle without flushing the buffer.
 */
#include "fileio/output_file.h"

#include "fileio/output_stream.h"
#include "fileio/utf8_path.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>

namespace quillet {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& target, FileSystem& fs)
    : m_path(target), m_target(ClassifyOutput(target)) {
    if (m_target.kind == OutputKind::Replace) {
        m_atomic = std::make_unique<AtomicFile>(target, fs);
        FileFacts facts;
        // Asked before anything is committed, while the file found at the target can only be the
        // old one.
        m_replacesFile = m_atomic->Status().Ok() && fs.Inspect(PathToUtf8(target), facts) == 0 && facts.exists;
        return;
    }
    if (m_target.kind == OutputKind::Refused) {
        m_status = m_target.refusal;
        return;
    }
    if (int e = OpenInPlace(target, m_target, m_handle); e != 0) {
        m_status = SaveFailure(target, SaveErrorFromSystem(e), e);
        return;
    }
    m_open = true;
    m_buffer.reserve(kBufferSize);
}

OutputFile::~OutputFile() {
    if (m_open) CloseInPlace(m_handle);
}

const SaveStatus& OutputFile::Status() const { return m_atomic ? m_atomic->Status() : m_status; }

void OutputFile::Fail(int systemError) {
    // Keeps the first failure: a later one does not overwrite its reason.
    if (m_status.Ok()) m_status = SaveFailure(m_path, SaveErrorFromSystem(systemError), systemError);
    if (m_open) {
        CloseInPlace(m_handle);
        m_open = false;
    }
    m_buffer.clear();
}

bool OutputFile::Flush() {
    if (m_buffer.empty()) return true;
    if (int e = WriteAllInPlace(m_handle, m_buffer.data(), m_buffer.size()); e != 0) {
        Fail(e);
        return false;
    }
    m_buffer.clear();
    return true;
}

bool OutputFile::Write(std::span<const std::uint8_t> data) {
    if (m_atomic) return m_atomic->Write(data);
    if (!m_status.Ok() || !m_open) return false;
    while (!data.empty()) {
        // The buffer is never full here, so each pass takes at least one byte. With 65000 bytes
        // held and 1000 arriving, 536 fill it, Flush empties it, and the other 464 start it
        // afresh.
        const std::size_t take = std::min(data.size(), kBufferSize - m_buffer.size());
        m_buffer.insert(m_buffer.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
        data = data.subspan(take);
        if (m_buffer.size() == kBufferSize && !Flush()) return false;
    }
    return true;
}

SaveStatus OutputFile::Commit() {
    if (m_atomic) return m_atomic->Commit();
    if (!m_status.Ok() || !m_open) return m_status;
    if (!Flush()) return m_status;
    // Cleared before the close, so that neither Fail nor the destructor closes the same handle
    // again when CloseInPlace reports an error.
    m_open = false;
    if (int e = CloseInPlace(m_handle); e != 0) Fail(e);
    return m_status;
}

std::string OutputFile::ScratchPath(std::string_view suffix) const {
    if (m_atomic && !m_atomic->TemporaryPath().empty()) return m_atomic->TemporaryPath() + std::string(suffix);
    // Shared by all OutputFile objects: the counter tells names within the process apart, the
    // random tag those of different processes.
    static std::atomic<unsigned> counter{0};
    static const unsigned processTag = std::random_device{}();
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = ".";
    const std::string name = "quillet-" + std::to_string(processTag) + "-" + std::to_string(counter++) +
                             std::string(suffix);
    return PathToUtf8(folder / PathFromUtf8(name));
}

SaveStatus SaveFile(const std::filesystem::path& target, std::string_view bytes, FileSystem& fs) {
    OutputFile file(target, fs);
    if (!file.Status().Ok()) return file.Status();
    // The result can be ignored for a target written in place: a failed Write has set m_status,
    // which Commit returns.
    file.Write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return file.Commit();
}

SaveStatus ProbeSave(const std::filesystem::path& target, FileSystem& fs) {
    const OutputTarget kind = ClassifyOutput(target);
    if (kind.kind == OutputKind::Replace) return ProbeReplace(target, fs);
    if (kind.kind == OutputKind::Refused) return kind.refusal;
    // Says only that the kind can be written in place; opening it may still fail.
    return {};
}

bool CopyFileInto(const std::filesystem::path& from, OutputFile& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    // Gone from the folder once open (where the system allows): a program
    // ended half-way through the copy leaves no scratch file behind.
    std::error_code ignored;
    std::filesystem::remove(from, ignored);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read is usually short and sets the fail bit, yet its bytes count: 100000 bytes
        // arrive as 65536 and then 34464, written before the loop ends.
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n > 0 && !to.Write({reinterpret_cast<const std::uint8_t*>(buffer.data()), n})) return false;
    }
    return in.eof() && !in.bad();
}

}  // namespace quillet
