// Helpers shared by the device tests: a sink that lets a test wait for
// records, and a pseudo-terminal that nobody answers on.
#pragma once

#include "device/serial_port.h"
#include "tools/instrument_sim.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillet {

// Readable failure messages: a record as its list row would show it.
inline void PrintTo(const Record& r, std::ostream* os) {
    std::string text;
    for (const std::u16string* f : {&r.strDeviceID, &r.strRecordID, &r.strDate, &r.strTime, &r.strTestMode,
                                    &r.strAlcohol, &r.strLicense, &r.strPoliceID}) {
        for (char16_t c : *f) text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        text.push_back('|');
    }
    *os << text;
}

}  // namespace quillet

namespace quillet::testing {

class WaitingSink final : public RecordSink {
public:
    void RecordsArrived(std::size_t count) override {
        {
            std::lock_guard lock(m_mutex);
            m_counts.push_back(count);
        }
        m_changed.notify_all();
    }
    void LinkLost() override {
        {
            std::lock_guard lock(m_mutex);
            m_lost = true;
        }
        m_changed.notify_all();
    }
    // Waits until an announcement of at least `count` records (true) or the timeout.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return !m_counts.empty() && m_counts.back() >= count; });
    }
    bool WaitForLinkLost(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_lost; });
    }
    // Forgets the announcements so far (before a new Read).
    void ClearCounts() {
        std::lock_guard lock(m_mutex);
        m_counts.clear();
    }
    std::vector<std::size_t> Counts() {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    bool Lost() {
        std::lock_guard lock(m_mutex);
        return m_lost;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::size_t> m_counts;
    bool m_lost = false;
};

// A serial-looking device that never says anything.
class SilentPty {
public:
    SilentPty() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) {
            char name[128];
            if (::ptsname_r(m_master, name, sizeof name) == 0) m_path = name;
            // Keep the slave open so that closing a client does not hang up the line.
            m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
    }
    ~SilentPty() {
        if (m_slave >= 0) ::close(m_slave);
        if (m_master >= 0) ::close(m_master);
    }
    const std::string& Path() const { return m_path; }
    int Master() const { return m_master; }
    int Slave() const { return m_slave; }  // for reading the line settings

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// The records a list would hold after decoding `frames` with `modes`.
inline std::vector<Record> Decoded(const std::vector<FrameBytes>& frames, const TestModeTexts& modes) {
    std::vector<Record> records;
    for (const FrameBytes& f : frames) records.push_back(DecodeFrame(f, modes));
    return records;
}

inline TestModeTexts EnglishModes() { return {u"Active", u"Passive", u"Resufe"}; }

}  // namespace quillet::testing
