// frame_scanner.h - finds the instrument's frames in a byte stream, however it is split.
//
// Bytes go in as the port delivers them; every complete frame comes out once,
// in order. The scanner keeps what it cannot decide on yet (a frame cut off by
// the end of a read, or up to four bytes that may be the start of a magic
// split across reads), so the way reads happen to split the stream never
// changes what comes out. Bytes before a magic are noise and are dropped.
//
// A frame is known by its magic alone: once a magic is seen, the next
// FRAME_SIZE bytes are that frame, whatever they hold. Pure: no port, no
// thread, no allocation once the buffer has reached its working size.
#pragma once

#include "device/frame.h"
#include "device/record.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillet {

class FrameScanner {
public:
    using Frame = std::span<const std::uint8_t, FRAME_SIZE>;

    // Adds `bytes` to what is held and calls `onFrame(Frame)` for every frame
    // that is now complete, in stream order. The span passed to onFrame is
    // valid only during the call.
    template <class OnFrame>
    void Feed(std::span<const std::uint8_t> bytes, OnFrame&& onFrame);

    // Forgets everything held (a new connection starts from nothing).
    void Reset() { m_held.clear(); }

    // Bytes held back for the next Feed: at most FRAME_SIZE - 1.
    std::size_t HeldCount() const { return m_held.size(); }

private:
    // Position of the next magic at or after `from`, or of a possible magic
    // cut off by the end of the data; size() when neither.
    std::size_t FindStart(std::size_t from) const;

    std::vector<std::uint8_t> m_held;
};

inline std::size_t FrameScanner::FindStart(std::size_t from) const {
    const std::size_t size = m_held.size();
    const std::uint8_t* data = m_held.data();
    for (std::size_t i = from; i < size; ++i) {
        if (data[i] != FRAME_MAGIC[0]) continue;
        const std::size_t avail = std::min(size - i, FRAME_MAGIC.size());
        if (std::equal(FRAME_MAGIC.begin(), FRAME_MAGIC.begin() + static_cast<std::ptrdiff_t>(avail), data + i))
            return i;  // a whole magic, or the start of one at the end of the data
    }
    return size;
}

template <class OnFrame>
void FrameScanner::Feed(std::span<const std::uint8_t> bytes, OnFrame&& onFrame) {
    m_held.insert(m_held.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    for (;;) {
        pos = FindStart(pos);
        if (pos + FRAME_SIZE > m_held.size()) break;  // nothing, or a frame still arriving
        onFrame(Frame(m_held.data() + pos, FRAME_SIZE));
        pos += FRAME_SIZE;  // the next frame may follow at once
    }
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(std::min(pos, m_held.size())));
}

}  // namespace quillet
