// Fuzzes the frame scanner and the frame decoder.
//
// The input is the byte stream from the port. It goes through the scanner in
// one piece and again in pieces whose sizes are read from the input's own
// tail, so the fuzzer explores the cuts too. Both must give exactly the frames
// that a plain left-to-right search gives: each FRAME_SIZE bytes long,
// starting with the magic. Every frame is decoded and its list texts built.
#include "device/frame.h"
#include "device/frame_scanner.h"
#include "device/record_cells.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <span>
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
        for (int column = 0; column < 14; ++column) (void)quillet::RecordCellText(r, whole.size() - 1, column);
    });
    Check(scanner.HeldCount() < FRAME_SIZE);
    Check(whole == PlainSearch(stream));

    // The same stream in pieces of 0 to 2 * FRAME_SIZE bytes.
    FuzzedDataProvider cuts(data, size);
    Frames pieces;
    quillet::FrameScanner chunked;
    std::size_t fed = 0;
    while (fed < size) {
        std::size_t n = cuts.remaining_bytes() > 0 ? cuts.ConsumeIntegralInRange<std::size_t>(0, 2 * FRAME_SIZE)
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
