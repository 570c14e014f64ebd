// Fuzzes the frame scanner and the frame decoder.
//
// The input is the byte stream from the port. It goes through the scanner in
// one piece and again in pieces whose sizes are read from the input's own
// tail, so the fuzzer explores the cuts too. Both must give exactly the frames
// that a plain left-to-right search gives: each FRAME_SIZE bytes long,
// starting with the magic. Every frame is decoded, and each decoded field
// must be what a reading of the frame's offsets done here gives; its list
// texts are built too.
#include "device/frame.h"
#include "device/frame_scanner.h"
#include "device/record_cells.h"
#include "fuzz_input.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

using quillet::FRAME_MAGIC;
using quillet::FRAME_SIZE;
using Frames = std::vector<std::vector<std::uint8_t>>;

void Check(bool ok) {
    if (!ok) std::abort();
}

// The reference: find a magic, take FRAME_SIZE bytes from it, go on after them.
Frames PlainSearch(std::span<const std::uint8_t> stream) {
    Frames frames;
    for (std::size_t i = 0; i + FRAME_SIZE <= stream.size();) {
        if (std::equal(FRAME_MAGIC.begin(), FRAME_MAGIC.end(), stream.begin() + static_cast<std::ptrdiff_t>(i))) {
            frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(i),
                                stream.begin() + static_cast<std::ptrdiff_t>(i + FRAME_SIZE));
            i += FRAME_SIZE;
        } else {
            ++i;
        }
    }
    return frames;
}

// Windows-1252's 0x80-0x9F (its five unused bytes kept as the C1 controls
// of the same value); every other byte is the code point of its value.
constexpr std::array<char16_t, 32> kWindows1252Controls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The bytes as text, up to the first zero byte.
std::u16string Text(const std::vector<std::uint8_t>& bytes) {
    std::u16string text;
    for (std::uint8_t b : bytes) {
        if (b == 0) break;
        text.push_back(b >= 0x80 && b < 0xA0 ? kWindows1252Controls[b - 0x80] : char16_t{b});
    }
    return text;
}

std::vector<std::uint8_t> Range(std::span<const std::uint8_t> f, std::size_t from, std::size_t to) {
    return {f.begin() + static_cast<std::ptrdiff_t>(from), f.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Each field of the record against the frame's own bytes: the identifier at
// 5-12, the record number at 13-15 (little-endian, six digits), the date's
// pairs at 16-21 and the time's at 22-25 (each text ending at a zero byte),
// the mode byte at 38, the reading at 39-52, the licence from 191 and the
// officer from 210 to their first zero (or the frame's end).
void CheckFields(std::span<const std::uint8_t> f, const quillet::Record& r, const quillet::TestModeTexts& modes) {
    Check(r.strDeviceID == Text(Range(f, 5, 13)));
    char number[16];
    std::snprintf(number, sizeof number, "%06u", static_cast<unsigned>(f[13] | f[14] << 8 | f[15] << 16));
    Check(r.strRecordID == std::u16string(number, number + std::char_traits<char>::length(number)));
    Check(r.strDate == Text({f[16], f[17], '/', f[18], f[19], '/', '2', '0', f[20], f[21]}));
    Check(r.strTime == Text({f[22], f[23], ':', f[24], f[25]}));
    Check(r.strTestMode == (f[38] == 0 ? modes.mode0 : f[38] == 1 ? modes.mode1 : modes.other));
    Check(r.strAlcohol == Text(Range(f, 39, 53)));
    Check(r.strLicense == Text(Range(f, 191, FRAME_SIZE)));
    Check(r.strPoliceID == Text(Range(f, 210, FRAME_SIZE)));
    for (const std::u16string* empty : {&r.strName, &r.strAddress, &r.strPosition, &r.strPlate, &r.strDepartment})
        Check(empty->empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> stream(data, size);
    const quillet::TestModeTexts modes{u"Active", u"Passive", u"Resufe"};

    Frames whole;
    quillet::FrameScanner scanner;
    scanner.Feed(stream, [&](quillet::FrameScanner::Frame f) {
        Check(f.size() == FRAME_SIZE && quillet::IsFrameMagic(f));
        whole.emplace_back(f.begin(), f.end());
        const quillet::Record r = quillet::DecodeFrame(f, modes);
        CheckFields(f, r, modes);
        for (int column = 0; column < 14; ++column) (void)quillet::RecordCellText(r, whole.size() - 1, column);
    });
    Check(scanner.HeldCount() < FRAME_SIZE);
    Check(whole == PlainSearch(stream));

    // The same stream in pieces of 0 to 2 * FRAME_SIZE bytes.
    quillet::fuzz::FuzzInput cuts(data, size);
    Frames pieces;
    quillet::FrameScanner chunked;
    std::size_t fed = 0;
    while (fed < size) {
        std::size_t n = cuts.Remaining() > 0 ? cuts.NumberInRange<std::size_t>(0, 2 * FRAME_SIZE)
                                                   : size - fed;
        n = std::min(n, size - fed);
        chunked.Feed(stream.subspan(fed, n), [&](quillet::FrameScanner::Frame f) {
            Check(f.size() == FRAME_SIZE && quillet::IsFrameMagic(f));
            pieces.emplace_back(f.begin(), f.end());
        });
        Check(chunked.HeldCount() < FRAME_SIZE);
        fed += n;
    }
    Check(pieces == whole);
    return 0;
}
