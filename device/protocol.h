// protocol.h - the instrument's commands and its probe reply.
//
// Both commands start with the frame magic. The instrument answers the probe
// with exactly 18 bytes whose bytes 10-17 carry its identifier (8-bit text,
// zero padded); it answers the read command with its stored records, one
// FRAME_SIZE frame each, and nothing marks the end.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillet {

inline constexpr std::array<std::uint8_t, 10> kProbeCommand = {'T', 'O', 'V', 'I', 'R',
                                                              0x00, 0xD0, 0x1C, 0x05, 0x04};
inline constexpr std::array<std::uint8_t, 9> kReadCommand = {'T', 'O', 'V', 'I', 'R',
                                                            0x00, 0x00, 0x00, 0x0A};

inline constexpr std::size_t kProbeReplySize = 18;
inline constexpr std::size_t kProbeReplyIdOffset = 10;
inline constexpr std::size_t kProbeReplyIdWidth = 8;
inline constexpr std::size_t kProbeReadSize = 64;  // one read of up to this many bytes

inline constexpr std::chrono::milliseconds kProbeWait{50};    // probe written -> reply read
inline constexpr std::chrono::milliseconds kReopenWait{100};  // probed port closed -> reader opens it

// The identifier in a probe reply: present only when the reply is exactly 18
// bytes long and byte 10 is not zero. Nothing else in the reply is examined.
std::optional<std::u16string> ParseProbeReply(std::span<const std::uint8_t> reply);

}  // namespace quillet
