// sample_frames.h - record frames as the instrument stores them, for the
// simulator, the tests and the benchmarks; and record files of such frames.
//
// Plain C++ over the standard library: built on every platform (library
// quillet_sample_frames), unlike the simulator itself.
#pragma once

#include "device/record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

using FrameBytes = std::array<std::uint8_t, FRAME_SIZE>;

// A frame as the instrument would store it, filled from `number` (dates,
// times, modes and readings vary with it). Some carry a stray magic in bytes
// the decoder does not read, as real memory may.
FrameBytes MakeSampleFrame(std::uint32_t number, std::string_view identifier);
std::vector<FrameBytes> MakeSampleFrames(std::size_t count, std::string_view identifier,
                                         std::uint32_t firstNumber = 1);

// Frames made of the bytes a terminal line treats as special: XON 0x11, XOFF
// 0x13, LF 0x0A, CR 0x0D, 0x00, 0xFF and the line-editing and signal
// characters. Every byte of the record number is one of them, and so is every
// byte the decoder skips; the decoded texts are those of MakeSampleFrame.
// Up to 4096 frames are distinct.
FrameBytes MakeControlByteFrame(std::size_t index, std::string_view identifier);
std::vector<FrameBytes> MakeControlByteFrames(std::size_t count, std::string_view identifier);

// A record file is frames back to back: its size a multiple of FRAME_SIZE,
// each frame starting with the magic. False (and `error` set) otherwise.
bool LoadFrames(const std::filesystem::path& file, std::vector<FrameBytes>& frames, std::string& error);
bool SaveFrames(const std::filesystem::path& file, const std::vector<FrameBytes>& frames, std::string& error);

// The reply to a probe: `length` bytes, bytes 10-17 the identifier (when
// they fit), byte 10 zeroed when `zeroIdentifier`.
std::vector<std::uint8_t> MakeProbeReply(std::string_view identifier, std::size_t length, bool zeroIdentifier);

}  // namespace quillet
