// frame_sink.h - where the reader hands every complete frame, raw.
//
// SerialPort::SetFrameSink installs one. The reader calls FrameReceived on
// its own thread for each frame in arrival order, before the decoded record
// is announced to the RecordSink. The bytes are valid only during the call;
// the sink copies what it keeps and returns at once (it must not wait for the
// disk, a lock held by the controlling thread, or the controlling thread).
#pragma once

#include "device/record.h"

#include <cstdint>
#include <span>

namespace quillet {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void FrameReceived(std::span<const std::uint8_t, FRAME_SIZE> frame) = 0;
};

}  // namespace quillet
