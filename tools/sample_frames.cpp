/*
 * Builds instrument records as raw fixed-size frames, reads and writes files of them, and composes
 * the reply to a probe. A frame starts zeroed and has fields written at fixed offsets, so the
 * zeros left over end its texts. The control-byte variant starts from a sample frame and
 * overwrites only the bytes that carry no decoded content. Content is computed from the arguments
 * alone, with no randomness or shared state, so equal arguments give equal frames.
 */
#include "tools/sample_frames.h"

#include "device/protocol.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quillet {
namespace {

// Writes two ASCII digits with a leading zero, 7 becoming "07"; hundreds are dropped, so callers
// keep values below 100.
void PutDigits(FrameBytes& f, std::size_t offset, unsigned value) {
    f[offset] = static_cast<std::uint8_t>('0' + value / 10 % 10);
    f[offset + 1] = static_cast<std::uint8_t>('0' + value % 10);
}

// Adds no terminator and checks no bounds: the caller must pass text that fits its field and rely
// on the zeroed frame for the end.
void PutText(FrameBytes& f, std::size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), f.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

FrameBytes MakeSampleFrame(std::uint32_t number, std::string_view identifier) {
    FrameBytes f{};
    std::copy(FRAME_MAGIC.begin(), FRAME_MAGIC.end(), f.begin());
    // Cut to eight characters because the record number begins at byte 13; a shorter identifier
    // leaves zeros behind it.
    PutText(f, 5, identifier.substr(0, 8));
    // Low byte first, 24 bits in all: 300 is stored as 0x2C 0x01 0x00.
    f[13] = static_cast<std::uint8_t>(number & 0xFF);
    f[14] = static_cast<std::uint8_t>((number >> 8) & 0xFF);
    f[15] = static_cast<std::uint8_t>((number >> 16) & 0xFF);
    // Days stop at 28 so that every month is valid. Number 30 gives day 1 + 2 = 3 and month 1 + 1
    // = 2; the dates repeat after 28 * 12 = 336 numbers.
    PutDigits(f, 16, 1 + number % 28);       // day
    PutDigits(f, 18, 1 + number / 28 % 12);  // month
    PutDigits(f, 20, 25);                    // year
    PutDigits(f, 22, number % 24);
    PutDigits(f, 24, number * 7 % 60);
    f[38] = static_cast<std::uint8_t>(number % 3);  // active, passive, refused
    char text[64];
    // Number 30 gives 30 * 37 = 1110, modulo 1000 is 110, hence "0.110 mg/L". The reading is
    // always ten characters, bytes 39 to 48.
    std::snprintf(text, sizeof text, "0.%03u mg/L", number * 37 % 1000);
    PutText(f, 39, text);
    if (number % 7 == 3) PutText(f, 60, "TOVIR");  // unread bytes may hold anything
    // The product may wrap, which is well defined for unsigned values; the modulo then holds it to
    // eight digits, so the text fills bytes 191 to 200 and byte 201 stays zero.
    std::snprintf(text, sizeof text, "DL%08u", number * 7919u % 100000000u);
    PutText(f, 191, text);
    std::snprintf(text, sizeof text, "P%04u", number % 10000);
    PutText(f, 210, text);
    return f;
}

std::vector<FrameBytes> MakeSampleFrames(std::size_t count, std::string_view identifier,
                                         std::uint32_t firstNumber) {
    std::vector<FrameBytes> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        frames.push_back(MakeSampleFrame(firstNumber + static_cast<std::uint32_t>(i), identifier));
    return frames;
}

namespace {

// XON, XOFF, LF, CR, NUL, 0xFF, then VINTR, VEOF, VDISCARD, VREPRINT, VKILL,
// VLNEXT, VWERASE, VSUSP, VQUIT and VERASE of the kernel's defaults.
constexpr std::array<std::uint8_t, 16> kLineControlBytes = {0x11, 0x13, 0x0A, 0x0D, 0x00, 0xFF, 0x03, 0x04,
                                                            0x0F, 0x12, 0x15, 0x16, 0x17, 0x1A, 0x1C, 0x7F};

// The bytes of a sample frame the decoder never reads.
bool IsSkippedByte(const FrameBytes& f, std::size_t at) {
    if (at >= 26 && at < 38) return true;                     // between the time and the mode
    if (at >= 53 && at < 191) return f[at] == 0;              // after the reading (keeps a stray magic)
    // Index of the first zero at or after `from`, or FRAME_SIZE if there is none. The comparisons
    // below are strict so that this terminator is kept; filler over it would lengthen the decoded
    // text.
    const auto textEnd = [&](std::size_t from) {
        std::size_t end = from;
        while (end < FRAME_SIZE && f[end] != 0) ++end;
        return end;
    };
    if (at > textEnd(191) && at < 210) return true;           // after the licence's terminator
    return at > textEnd(210);                                  // after the officer's terminator
}

}  // namespace

// Treats index as three base-16 digits, each choosing one byte of the record number: index 0 gives
// 0x111111, index 1 gives 0x111113 and index 16 gives 0x111311. After 16 * 16 * 16 = 4096 frames
// the sequence repeats.
FrameBytes MakeControlByteFrame(std::size_t index, std::string_view identifier) {
    const std::size_t m = kLineControlBytes.size();
    const std::uint32_t number = kLineControlBytes[index % m] |
                                 static_cast<std::uint32_t>(kLineControlBytes[index / m % m]) << 8 |
                                 static_cast<std::uint32_t>(kLineControlBytes[index / (m * m) % m]) << 16;
    FrameBytes f = MakeSampleFrame(number, identifier);
    f[13] = static_cast<std::uint8_t>(number & 0xFF);
    f[14] = static_cast<std::uint8_t>((number >> 8) & 0xFF);
    f[15] = static_cast<std::uint8_t>((number >> 16) & 0xFF);
    // Skipped bytes are chosen from an untouched copy, so filler already written can't influence
    // the choice. Adding index to the position shifts the pattern by one from frame to frame.
    const FrameBytes plain = f;
    for (std::size_t at = 0; at < FRAME_SIZE; ++at)
        if (IsSkippedByte(plain, at)) f[at] = kLineControlBytes[(at + index) % m];
    return f;
}

std::vector<FrameBytes> MakeControlByteFrames(std::size_t count, std::string_view identifier) {
    std::vector<FrameBytes> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) frames.push_back(MakeControlByteFrame(i, identifier));
    return frames;
}

// An empty file loads as zero frames and succeeds. If opening or the size check fails, `frames` is
// left as it was; if a frame lacks the magic, it holds the frames before that one.
bool LoadFrames(const std::filesystem::path& file, std::vector<FrameBytes>& frames, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot open " + file.string();
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() % FRAME_SIZE != 0) {
        error = file.string() + ": size is not a multiple of " + std::to_string(FRAME_SIZE);
        return false;
    }
    frames.clear();
    for (std::size_t at = 0; at < bytes.size(); at += FRAME_SIZE) {
        FrameBytes f;
        std::memcpy(f.data(), bytes.data() + at, FRAME_SIZE);
        if (!std::equal(FRAME_MAGIC.begin(), FRAME_MAGIC.end(), f.begin())) {
            // Frames are counted from 1 in the message.
            error = file.string() + ": frame " + std::to_string(at / FRAME_SIZE + 1) + " does not start with the magic";
            return false;
        }
        frames.push_back(f);
    }
    return true;
}

bool SaveFrames(const std::filesystem::path& file, const std::vector<FrameBytes>& frames, std::string& error) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const FrameBytes& f : frames) out.write(reinterpret_cast<const char*>(f.data()), FRAME_SIZE);
    // Closing flushes buffered data, so testing the stream afterwards also catches late write
    // errors, along with a failed open or write.
    out.close();
    if (!out) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

// Each part is clipped to `length`: 18 holds all eight identifier characters, 12 only the first
// two, and 0 gives an empty reply. Bytes not filled stay zero.
std::vector<std::uint8_t> MakeProbeReply(std::string_view identifier, std::size_t length, bool zeroIdentifier) {
    std::vector<std::uint8_t> reply(length, 0);
    // Bytes 0-9 mean something to the instrument only; echo the magic there.
    for (std::size_t i = 0; i < std::min(length, FRAME_MAGIC.size()); ++i) reply[i] = FRAME_MAGIC[i];
    for (std::size_t i = 0; i < 8 && i < identifier.size() && kProbeReplyIdOffset + i < length; ++i)
        reply[kProbeReplyIdOffset + i] = static_cast<std::uint8_t>(identifier[i]);
    if (zeroIdentifier && length > kProbeReplyIdOffset) reply[kProbeReplyIdOffset] = 0;
    return reply;
}

}  // namespace quillet
