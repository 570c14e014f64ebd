// frame.h - decoding the instrument's 269-byte record frame.
//
// Pure functions: bytes in, texts out. No port, thread or window is involved.
//
// Frame layout (offsets from the first magic byte, numbers little-endian):
//     0  5   "TOVIR"
//     5  8   instrument identifier, 8-bit text, zero padded
//    13  3   record number, unsigned 24-bit
//    16  6   date digits: pair, pair, two-digit year
//    22  4   time digits: hours, minutes
//    38  1   test mode byte
//    39 14   alcohol reading, 8-bit text, zero padded
//   191 ..   driving licence number, zero terminated
//   210 ..   officer number, zero terminated (runs at most to byte 268)
// Everything else is ignored. There is no checksum: a frame is known by its
// magic alone.
//
// 8-bit texts are widened through Windows-1252, the code page the instrument's
// Windows tools used. Digits, letters, "/" and ":" are ASCII in it, and every
// byte maps to exactly one character, so nothing the instrument sends is lost.
#pragma once

#include "device/record.h"

#include <cstdint>
#include <span>
#include <string>

namespace quillet {

// True when the five bytes at the start of `bytes` are the frame magic.
// Fewer than five bytes are never a magic.
bool IsFrameMagic(std::span<const std::uint8_t> bytes);

// Widens one byte through Windows-1252 (the five undefined bytes 0x81, 0x8D,
// 0x8F, 0x90 and 0x9D map to the C1 control of the same value).
char16_t WidenCp1252(std::uint8_t byte);

// Widens bytes up to, not including, the first zero byte (or to the end).
std::u16string WidenText(std::span<const std::uint8_t> bytes);

// Decodes one frame. The caller guarantees that it starts with the magic.
// Never fails: unusual bytes are decoded by the same rules as usual ones.
Record DecodeFrame(std::span<const std::uint8_t, FRAME_SIZE> frame, const TestModeTexts& modes);

// The texts and numbers of DecodeFrame, its texts in UTF-8 (exactly ToUtf8
// of DecodeFrame's), decoded straight from the bytes: for the archive, which
// stores UTF-8 and decodes every frame it takes and every frame it checks.
// The record number as a number, the mode as its byte.
struct FrameFields {
    std::string identifier, date, time, alcohol, license, officer;
    std::uint32_t number = 0;
    std::uint8_t mode = 0;
};
FrameFields DecodeFrameFields(std::span<const std::uint8_t, FRAME_SIZE> frame);

}  // namespace quillet
