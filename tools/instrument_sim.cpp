/*
 * Plays a serial instrument on the master side of a pseudo-terminal, from one thread. Run polls
 * the master; HandleInput collects bytes in m_input and picks out commands, answering a probe at
 * once. A read command makes BeginTransfer lay out the whole stream in m_out and its write
 * boundaries in m_pieceEnds, which SendSome works through until FinishTransfer empties both and
 * wakes WaitUntilSent. A non-empty m_out tells the thread that a transfer is running; m_sending
 * tells other threads, under m_doneMutex.
 */
#include "tools/instrument_sim.h"

#include "device/protocol.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <random>
#include <unistd.h>

namespace quillet {
namespace {

constexpr std::size_t kMaxPiece = 600;
constexpr std::size_t kMaxNoise = 40;

// Compares only as many bytes as have arrived, so the start of a command counts as a match and the
// caller must check that it is complete. With 2 bytes left, only the first 2 of `command` are
// compared. `at` must not exceed input.size(), or the subtraction wraps.
bool Matches(const std::vector<std::uint8_t>& input, std::size_t at, std::span<const std::uint8_t> command) {
    const std::size_t n = std::min(command.size(), input.size() - at);
    return std::equal(command.begin(), command.begin() + static_cast<std::ptrdiff_t>(n),
                      input.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

InstrumentSimulator::InstrumentSimulator(SimOptions options) : m_options(std::move(options)) {}

InstrumentSimulator::~InstrumentSimulator() { Stop(); }

bool InstrumentSimulator::Start(std::string& error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = std::string("pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) ::close(master);
        return false;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        ::close(master);
        return false;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = std::string("open ") + name + ": " + std::strerror(errno);
        ::close(master);
        return false;
    }
    // The line settings are left as a new terminal has them (XON/XOFF, echo,
    // line editing, CR/LF mapping): on a pseudo-terminal both ends share one
    // set, and a real adapter comes up the same way, so whatever the program
    // needs it must set up itself.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // Members are set only once each step that can report an error has succeeded, and the thread
    // starts last because it reads them. An earlier thread must be joined by then: assigning over
    // a joinable std::thread ends the program.
    m_master = master;
    m_slave = slave;
    m_devicePath = name;
    m_stop.store(false);
    m_thread = std::thread(&InstrumentSimulator::Run, this);
    return true;
}

// The join comes before the closes, so the thread cannot use a descriptor that is already closed.
// A repeated call, or one after HangUpNow, does no harm: joinable() and the -1 marks skip what is
// done. FinishTransfer then releases anyone still in WaitUntilSent.
void InstrumentSimulator::Stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
    m_master = m_slave = -1;
    FinishTransfer();
}

// Also true at once when no transfer has begun, so wait for ReadRequests to rise first if a
// certain transfer is meant.
bool InstrumentSimulator::WaitUntilSent(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_doneMutex);
    return m_doneChanged.wait_for(lock, timeout, [&] { return !m_sending; });
}

void InstrumentSimulator::FinishTransfer() {
    m_out.clear();
    m_pieceEnds.clear();
    m_sent = m_piece = 0;
    {
        std::lock_guard lock(m_doneMutex);
        m_sending = false;
    }
    m_doneChanged.notify_all();
}

void InstrumentSimulator::BeginTransfer() {
    // HandleInput raises m_readRequests only after this call, so the first transfer uses seed + 0
    // and the second seed + 1: repeatable from run to run, yet cut differently each time.
    std::mt19937 rng(m_options.seed + static_cast<std::uint32_t>(m_readRequests.load()));
    m_out.clear();
    m_pieceEnds.clear();
    std::size_t count = m_options.frames.size();
    if (m_options.hangUpAfter) count = std::min(count, *m_options.hangUpAfter);
    m_out.reserve(count * (FRAME_SIZE + kMaxNoise + 4));
    for (std::size_t k = 0; k < count; ++k) {
        const FrameBytes& f = m_options.frames[k];
        if (m_options.delivery == Delivery::Noisy) {
            const std::size_t noise = rng() % (kMaxNoise + 1);
            for (std::size_t i = 0; i < noise; ++i) {
                std::uint8_t b = static_cast<std::uint8_t>(rng());
                if (b == FRAME_MAGIC[0]) b = 0x55;  // noise never forms a whole magic
                m_out.push_back(b);
            }
            // A false start: the first one to four bytes of the magic, cut short.
            if (rng() % 4 == 0)
                m_out.insert(m_out.end(), FRAME_MAGIC.begin(),
                             FRAME_MAGIC.begin() + static_cast<std::ptrdiff_t>(1 + rng() % 4));
        }
        m_out.insert(m_out.end(), f.begin(), f.end());
        if (m_options.delivery == Delivery::Whole) m_pieceEnds.push_back(m_out.size());
    }
    if (m_options.delivery == Delivery::Chunked || m_options.delivery == Delivery::Noisy) {
        for (std::size_t end = 0; end < m_out.size();) {
            // With 700 bytes in all, a draw of 599 ends the first piece at 600, and the next end
            // is held to 700.
            end = std::min(m_out.size(), end + 1 + rng() % kMaxPiece);
            m_pieceEnds.push_back(end);
        }
    } else if (m_options.delivery == Delivery::Burst) {
        m_pieceEnds.push_back(m_out.size());
    }
    m_sent = m_piece = 0;
    m_nextWrite = std::chrono::steady_clock::now();
    m_hangUpPending = m_options.hangUpAfter.has_value();
    m_drainedChecks = 0;
    std::lock_guard lock(m_doneMutex);
    // An empty transfer never reaches SendSome, so nothing there would clear the flag again.
    m_sending = !m_out.empty();
}

// True once nothing written is left unread on the other side. Bytes in
// flight inside the kernel are not counted yet, so the queue must be seen
// empty a few times in a row.
bool InstrumentSimulator::OtherSideReadEverything() {
    int unread = 0;
    // m_slave is the same terminal the client has open, so this counts what the client has yet to
    // read.
    if (::ioctl(m_slave, FIONREAD, &unread) != 0 || unread > 0) {
        m_drainedChecks = 0;
        return false;
    }
    return ++m_drainedChecks >= 3;
}

void InstrumentSimulator::HangUpNow() {
    ::close(m_master);
    ::close(m_slave);
    m_master = m_slave = -1;
}

// The master is non-blocking, so a write may take only part or nothing. A full line is waited for
// in steps of 10 ms, which lets m_stop end the loop; the result is then false unless all bytes
// were out.
bool InstrumentSimulator::WriteAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && !m_stop.load()) {
        const ssize_t n = ::write(m_master, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    return size == 0;
}

void InstrumentSimulator::HandleInput() {
    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0) break;
        m_input.insert(m_input.end(), buffer, buffer + n);
    }
    std::size_t at = 0;
    while (at < m_input.size()) {
        if (Matches(m_input, at, kProbeCommand)) {
            if (m_input.size() - at < kProbeCommand.size()) break;  // the rest is on its way
            at += kProbeCommand.size();
            // A probe in the middle of a transfer means the other side started
            // over: the transfer is abandoned.
            if (!m_out.empty()) FinishTransfer();
            if (m_options.answerProbe) {
                const auto reply = MakeProbeReply(m_options.identifier, m_options.replyLength,
                                                  m_options.zeroIdentifier);
                WriteAll(reply.data(), reply.size());
                m_probes.fetch_add(1);
            }
        } else if (Matches(m_input, at, kReadCommand)) {
            if (m_input.size() - at < kReadCommand.size()) break;
            at += kReadCommand.size();
            // Begun before it is counted, so a caller who sees ReadRequests rise cannot find
            // m_sending still unset from before this transfer.
            BeginTransfer();
            m_readRequests.fetch_add(1);
        } else {
            ++at;  // not a command
        }
    }
    // Drops what was handled or skipped; a command cut short stays at the front until its
    // remaining bytes arrive.
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(at));
}

// Makes one write, never past the end of the current piece. Needs a non-empty m_out, which
// guarantees that m_pieceEnds[m_piece] exists.
void InstrumentSimulator::SendSome() {
    const std::size_t end = m_pieceEnds[m_piece];
    const ssize_t n = ::write(m_master, m_out.data() + m_sent, end - m_sent);
    if (n > 0) m_sent += static_cast<std::size_t>(n);
    if (m_sent < end) return;  // the line is full: the rest follows when it drains
    ++m_piece;
    m_nextWrite = std::chrono::steady_clock::now() + m_options.pause;
    if (m_piece == m_pieceEnds.size()) FinishTransfer();
}

void InstrumentSimulator::Run() {
    using Clock = std::chrono::steady_clock;
    while (!m_stop.load()) {
        const bool sending = !m_out.empty();
        // Hanging up sooner could lose frames the client has not read yet.
        if (!sending && m_hangUpPending && OtherSideReadEverything()) {
            HangUpNow();
            FinishTransfer();
            return;
        }
        int timeout = 10;
        short events = POLLIN;
        if (sending) {
            const auto now = Clock::now();
            if (now >= m_nextWrite) {
                // Asked for only when a piece is due; a writable line would otherwise end poll at
                // once and turn the pause into a busy loop.
                events |= POLLOUT;
            } else {
                // Rounded up so that 200 microseconds become 1 ms, not 0, which would spin; 25 ms
                // are cut to 10 so that m_stop is still checked often.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_nextWrite - now).count();
                timeout = static_cast<int>(std::min<long long>(wait, 10));
            }
        }
        pollfd p{m_master, events, 0};
        if (::poll(&p, 1, timeout) < 0) continue;
        if (p.revents & POLLIN) HandleInput();
        // HandleInput may just have abandoned the transfer, so m_out is tested again.
        if ((p.revents & POLLOUT) && !m_out.empty()) SendSome();
    }
}

}  // namespace quillet
