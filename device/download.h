// download.h - one whole download without a window: connect, ask, collect.
//
// Used by quillet-cli and by tests. Connects as "Connect device" does, sends
// the read command and gathers records until the instrument falls quiet. The
// instrument marks no end of its records, so "done" is a pause: `quiet` after
// the last record, or `firstWait` when none comes at all.
#pragma once

#include "device/record.h"
#include "device/serial_port.h"

#include <chrono>
#include <functional>
#include <vector>

namespace quillet {

struct DownloadTimings {
    std::chrono::milliseconds firstWait{5000};  // read command -> first record
    std::chrono::milliseconds quiet{1000};      // last record -> done
};

struct DownloadResult {
    ConnectOutcome connect;       // connect.connected false: nothing was asked
    bool requestSent = false;     // the read command went out
    bool linkLost = false;        // the device went away during the download
    std::vector<Record> records;  // in arrival order, everything received
};

// `frames` (may be null) receives every frame raw as it arrives, on the
// reader thread (frame_sink.h); `onConnected` runs on the calling thread once
// the instrument has answered, before the read command goes out.
DownloadResult DownloadRecords(const std::vector<PortCandidate>& candidates,
                               const TestModeTexts& testModes, DownloadTimings timings = {},
                               FrameSink* frames = nullptr,
                               const std::function<void(const ConnectOutcome&)>& onConnected = {});

}  // namespace quillet
