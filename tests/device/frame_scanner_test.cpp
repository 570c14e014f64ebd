// The frame scanner: every complete frame comes out exactly once, however the
// stream is cut and whatever lies between frames.
#include "device/frame_scanner.h"
#include "tools/sample_frames.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quillet {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FrameBytesOf(std::uint32_t number) {
    const FrameBytes f = MakeSampleFrame(number, "SCAN0001");
    return Bytes(f.begin(), f.end());
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The record number (bytes 13-15) of every frame the scanner produced.
std::vector<std::uint32_t> Scan(FrameScanner& scanner, const Bytes& bytes) {
    std::vector<std::uint32_t> numbers;
    scanner.Feed(bytes, [&](FrameScanner::Frame f) {
        EXPECT_TRUE(IsFrameMagic(f));
        numbers.push_back(f[13] | f[14] << 8 | f[15] << 16);
    });
    return numbers;
}

// The simple rule the scanner must agree with, over the whole stream at once:
// find a magic, take FRAME_SIZE bytes, continue right after them.
std::vector<std::uint32_t> Reference(const Bytes& stream) {
    std::vector<std::uint32_t> numbers;
    std::size_t i = 0;
    while (i + FRAME_SIZE <= stream.size()) {
        if (IsFrameMagic(std::span(stream).subspan(i))) {
            numbers.push_back(stream[i + 13] | stream[i + 14] << 8 | stream[i + 15] << 16);
            i += FRAME_SIZE;
        } else {
            ++i;
        }
    }
    return numbers;
}

struct StreamCase {
    const char* name;
    std::vector<Bytes> reads;              // the stream as the port delivered it
    std::vector<std::uint32_t> expected;   // record numbers, in order
    std::size_t heldAfter;                 // bytes kept for the next read
};

TEST(FrameScannerTest, TableOfStreams) {
    const Bytes f1 = FrameBytesOf(1), f2 = FrameBytesOf(2), f3 = FrameBytesOf(3);
    const Bytes f10 = FrameBytesOf(10);  // carries a stray magic in its unread bytes
    const Bytes firstHalf(f2.begin(), f2.begin() + 100), secondHalf(f2.begin() + 100, f2.end());
    const Bytes magicHead(f2.begin(), f2.begin() + 3), rest(f2.begin() + 3, f2.end());

    const std::vector<StreamCase> cases = {
        {"one frame, nothing held", {f1}, {1}, 0},
        {"frames back to back in one read", {Cat({f1, f2, f3})}, {1, 2, 3}, 0},
        {"frames with one byte between", {Cat({f1, Text("x"), f2})}, {1, 2}, 0},
        {"noise before, between and after", {Cat({Text("garbage"), f1, Text("\x01\x02TOV"), f2, Text("zz")})}, {1, 2}, 0},
        {"a frame split across two reads", {firstHalf, secondHalf}, {2}, 0},
        {"the magic split across reads", {Cat({f1, magicHead}), rest}, {1, 2}, 0},
        {"a frame delivered byte by byte", [&] {
             std::vector<Bytes> r;
             for (std::uint8_t b : f3) r.push_back({b});
             return r;
         }(), {3}, 0},
        {"a short run stays held", {Cat({Text("noise"), firstHalf})}, {}, 100},
        {"a magic in the last five bytes stays held", {Cat({f1, Text("TOVIR")})}, {1}, 5},
        {"a false start of the magic does not hide the frame", {Cat({Text("TOVI"), f1})}, {1}, 0},
        {"a magic inside a frame's unread bytes is not a frame", {Cat({f10, f1})}, {10, 1}, 0},
        {"noise alone is dropped", {Text("no frames here at all")}, {}, 0},
        {"a trailing T is kept as a possible start", {Text("abcT")}, {}, 1},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameScanner scanner;
        std::vector<std::uint32_t> got;
        for (const Bytes& read : c.reads) {
            const auto part = Scan(scanner, read);
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(scanner.HeldCount(), c.heldAfter);
    }
}

TEST(FrameScannerTest, ResetDropsAHalfReceivedFrame) {
    const Bytes f1 = FrameBytesOf(1), f2 = FrameBytesOf(2);
    FrameScanner scanner;
    EXPECT_TRUE(Scan(scanner, Bytes(f1.begin(), f1.begin() + 150)).empty());
    scanner.Reset();
    EXPECT_EQ(Scan(scanner, f2), std::vector<std::uint32_t>{2});
}

// Random streams of frames, noise and false starts, cut at random places:
// the scanner must give exactly what the reference gives for the whole stream.
TEST(FrameScannerTest, RandomStreamsMatchTheReference) {
    std::mt19937 rng(20240601);
    for (int round = 0; round < 300; ++round) {
        Bytes stream;
        std::uint32_t number = 0;
        const int items = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < items; ++i) {
            switch (rng() % 4) {
                case 0: {  // noise, which may contain 'T' and partial magics but no whole one
                    const std::size_t n = rng() % 30;
                    for (std::size_t k = 0; k < n; ++k) stream.push_back("TOVIxR\0\xff"[rng() % 8]);
                    break;
                }
                case 1: {  // a false start
                    const Bytes head = Text(std::string("TOVIR").substr(0, 1 + rng() % 4));
                    stream.insert(stream.end(), head.begin(), head.end());
                    break;
                }
                default: {
                    const Bytes f = FrameBytesOf(++number);
                    stream.insert(stream.end(), f.begin(), f.end());
                }
            }
        }
        // Noise made of "TOVIxR" letters can form a whole magic by chance; the
        // reference sees that too, so the comparison stays fair.
        const std::vector<std::uint32_t> expected = Reference(stream);

        FrameScanner scanner;
        std::vector<std::uint32_t> got;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t n = std::min(stream.size() - at, static_cast<std::size_t>(1 + rng() % 700));
            const auto part = Scan(scanner, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                  stream.begin() + static_cast<std::ptrdiff_t>(at + n)));
            got.insert(got.end(), part.begin(), part.end());
            at += n;
            ASSERT_LT(scanner.HeldCount(), FRAME_SIZE);
        }
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

}  // namespace
}  // namespace quillet
