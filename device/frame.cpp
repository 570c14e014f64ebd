/*
 * Turns one fixed-size instrument frame into texts and numbers, reading each field at a fixed byte
 * offset. Text bytes are taken as Windows-1252 and end at the first zero byte or at the end of
 * their field. There are two decoders over the same offsets: one fills a Record with UTF-16 texts
 * and the caller's wording for the mode, the other fills FrameFields with UTF-8 texts and the raw
 * number and mode. A change to the layout or to the date and time assembly has to be made in both.
 * Neither decoder checks the magic bytes itself; IsFrameMagic is a separate test.
 */
#include "device/frame.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quillet {
namespace {

// 0x80..0x9F of Windows-1252; the other bytes map to the same code point.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Offsets count from the frame's first byte, so the identifier fills bytes 5 to 12 and the number
// starts right after it at 13.
constexpr std::size_t kIdOffset = 5, kIdWidth = 8;
constexpr std::size_t kNumberOffset = 13;
constexpr std::size_t kDateOffset = 16;
constexpr std::size_t kTimeOffset = 22;
constexpr std::size_t kModeOffset = 38;
constexpr std::size_t kAlcoholOffset = 39, kAlcoholWidth = 14;
constexpr std::size_t kLicenseOffset = 191;
constexpr std::size_t kPoliceOffset = 210;

}  // namespace

bool IsFrameMagic(std::span<const std::uint8_t> bytes) {
    // The size is tested first because std::equal reads as many bytes as the magic has, whatever
    // the length of `bytes`.
    return bytes.size() >= FRAME_MAGIC.size() &&
           std::equal(FRAME_MAGIC.begin(), FRAME_MAGIC.end(), bytes.begin());
}

char16_t WidenCp1252(std::uint8_t byte) {
    // For example, 0x80 takes entry 0, the euro sign U+20AC, while 0xE9 lies outside the table and
    // stays U+00E9.
    if (byte >= 0x80 && byte <= 0x9F) return kCp1252High[byte - 0x80];
    return static_cast<char16_t>(byte);
}

std::u16string WidenText(std::span<const std::uint8_t> bytes) {
    std::u16string text;
    for (std::uint8_t b : bytes) {
        if (b == 0) break;
        text.push_back(WidenCp1252(b));
    }
    return text;
}

namespace {

// WidenText's text in UTF-8, appended to `out`: every character is in the
// Basic Multilingual Plane, none a surrogate.
void AppendWidenedAsUtf8(std::span<const std::uint8_t> bytes, std::string& out) {
    // Most texts are ASCII to their end, which UTF-8 keeps as it is.
    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != 0 && bytes[end] < 0x80) ++end;
    // `end` now stands at the first zero byte, the first byte from 0x80 up, or the end of the
    // field; the loop below carries on from there and stops at once on a zero.
    out.append(reinterpret_cast<const char*>(bytes.data()), end);
    for (std::uint8_t b : bytes.subspan(end)) {
        if (b == 0) break;
        if (b < 0x80) {
            out += static_cast<char>(b);
            continue;
        }
        const char16_t c = WidenCp1252(b);
        // Here c is at least 0x80, so it needs two or three bytes. 0xE9 gives C3 A9; 0x80, widened
        // to U+20AC, gives E2 82 AC.
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string WidenedAsUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    AppendWidenedAsUtf8(bytes, out);
    return out;
}

}  // namespace

Record DecodeFrame(std::span<const std::uint8_t, FRAME_SIZE> frame, const TestModeTexts& modes) {
    Record r;
    r.strDeviceID = WidenText(frame.subspan(kIdOffset, kIdWidth));

    // Three bytes, lowest first: 01 02 00 is 1 + 2 * 256 = 513, written as "000513".
    const unsigned number = frame[kNumberOffset] + 256u * frame[kNumberOffset + 1] +
                            65536u * frame[kNumberOffset + 2];
    char digits[16];
    // Six digits is a minimum, not a limit: the largest value, 16777215, keeps all eight and still
    // fits the buffer.
    const int n = std::snprintf(digits, sizeof digits, "%06u", number);
    r.strRecordID.assign(digits, digits + n);

    const auto* d = frame.data() + kDateOffset;
    // The frame holds six date characters without separators or century: "311224" becomes
    // "31/12/2024". A zero among them cuts the text off at that point.
    const std::uint8_t date[10] = {d[0], d[1], '/', d[2], d[3], '/', '2', '0', d[4], d[5]};
    r.strDate = WidenText(date);

    const auto* t = frame.data() + kTimeOffset;
    const std::uint8_t time[5] = {t[0], t[1], ':', t[2], t[3]};
    r.strTime = WidenText(time);

    switch (frame[kModeOffset]) {
        case 0: r.strTestMode = modes.mode0; break;
        case 1: r.strTestMode = modes.mode1; break;
        default: r.strTestMode = modes.other; break;
    }

    r.strAlcohol = WidenText(frame.subspan(kAlcoholOffset, kAlcoholWidth));
    // Both texts may run on to the last byte of the frame when no zero ends them.
    r.strLicense = WidenText(frame.subspan(kLicenseOffset));
    r.strPoliceID = WidenText(frame.subspan(kPoliceOffset));
    return r;
}

FrameFields DecodeFrameFields(std::span<const std::uint8_t, FRAME_SIZE> frame) {
    // The same texts as DecodeFrame, field by field.
    FrameFields f;
    f.identifier = WidenedAsUtf8(frame.subspan(kIdOffset, kIdWidth));
    // The number stays numeric here, without the zero padding of DecodeFrame.
    f.number = frame[kNumberOffset] + 256u * frame[kNumberOffset + 1] + 65536u * frame[kNumberOffset + 2];
    const auto* d = frame.data() + kDateOffset;
    const std::uint8_t date[10] = {d[0], d[1], '/', d[2], d[3], '/', '2', '0', d[4], d[5]};
    f.date = WidenedAsUtf8(date);
    const auto* t = frame.data() + kTimeOffset;
    const std::uint8_t time[5] = {t[0], t[1], ':', t[2], t[3]};
    f.time = WidenedAsUtf8(time);
    // The mode byte is passed on as it came, so values that DecodeFrame folds into `modes.other`
    // can still be told apart.
    f.mode = frame[kModeOffset];
    f.alcohol = WidenedAsUtf8(frame.subspan(kAlcoholOffset, kAlcoholWidth));
    f.license = WidenedAsUtf8(frame.subspan(kLicenseOffset));
    f.officer = WidenedAsUtf8(frame.subspan(kPoliceOffset));
    return f;
}

}  // namespace quillet
