/*
 * Puts std::cout and std::cerr on buffers that write to descriptors 1 and 2 and remember the first
 * error, so that a failed write can change the exit status. The constructor swaps the buffers in,
 * Finish drains and closes both descriptors and settles the status, and the destructor puts the
 * old buffers back.
 */
#include "cli/standard_streams.h"

#include "cli/exit_status.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

namespace quillet::cli {

class StandardStreams::Buffer final : public std::streambuf {
public:
    Buffer(int fd, std::size_t size) : m_fd(fd), m_space(size) {
        setp(m_space.data(), m_space.data() + m_space.size());
    }
    int Error() const { return m_error; }
    int Fd() const { return m_fd; }
    // The rest written; false when any write failed.
    bool Drain() { return sync() == 0; }
    void NoteError(int e) {
        if (m_error == 0) m_error = e;
    }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        // A large piece goes out as it is rather than through the buffer.
        if (n >= static_cast<std::streamsize>(m_space.size())) {
            // What is already buffered must go first, or the large piece would overtake it.
            if (sync() != 0) return 0;
            return Put(data, static_cast<std::size_t>(n)) ? n : 0;
        }
        return std::streambuf::xsputn(data, n);
    }
    int sync() override {
        const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
        // Resetting the pointers leaves the bytes in m_space for Put below. It happens even after
        // an error, so unwritable output is dropped and the buffer never stays full.
        setp(m_space.data(), m_space.data() + m_space.size());
        if (m_error != 0) return -1;
        return pending == 0 || Put(m_space.data(), pending) ? 0 : -1;
    }

private:
    bool Put(const char* data, std::size_t size) {
        if (m_error != 0) return false;
        if (int e = WriteStandardStream(m_fd, data, size); e != 0) {
            m_error = e;
            return false;
        }
        return true;
    }

    int m_fd;
    std::vector<char> m_space;
    int m_error = 0;
};

StandardStreams::StandardStreams()
    : m_out(std::make_unique<Buffer>(1, 1 << 16)), m_err(std::make_unique<Buffer>(2, 1 << 12)) {
    // Anything still in the old buffers goes out ahead of what the new ones will hold.
    std::cout.flush();
    std::cerr.flush();
    m_oldOut = std::cout.rdbuf(m_out.get());
    m_oldErr = std::cerr.rdbuf(m_err.get());  // std::cerr flushes after every output (unitbuf)
}

// Runs before m_out and m_err are destroyed, so the global streams are not left pointing at freed
// buffers.
StandardStreams::~StandardStreams() {
    std::cout.rdbuf(m_oldOut);
    std::cerr.rdbuf(m_oldErr);
}

namespace {

std::string Reason(int e) {
    switch (e) {
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
        case EFBIG: return "the disk is full";
        case EBADF: return "it is not open for writing";
        default: return std::strerror(e);
    }
}

}  // namespace

int StandardStreams::Finish(int status) {
    std::cout.flush();
    // Drain reaches the buffer directly, whatever state std::cout is in.
    m_out->Drain();
    if (m_out->Error() == 0) {
        // Closing can report a write error that the writes themselves did not. Descriptor 2 stays
        // open until later, so that this error can still be printed.
        if (int e = CloseStandardStream(1); e != 0) m_out->NoteError(e);
    }
    std::cerr.flush();
    m_err->Drain();
    if (m_out->Error() == EPIPE) EndAsClosedPipe();
    if (m_out->Error() != 0) {
        std::cerr << "quillet-cli: standard output: " << Reason(m_out->Error()) << "\n";
        // A command that already failed keeps its own status; only success is turned into an
        // output failure.
        if (status == kExitSuccess) status = kExitOutputFailed;
    }
    // Standard error cannot say what became of standard error.
    if (m_err->Error() == 0) {
        if (int e = CloseStandardStream(2); e != 0) m_err->NoteError(e);
    }
    if (m_err->Error() != 0 && status == kExitSuccess) status = kExitOutputFailed;
    return status;
}

}  // namespace quillet::cli
