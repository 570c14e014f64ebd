// byte_sink.h - where finished bytes go: a file being saved, or memory.
//
// The workbook and its container are produced front to back and handed on in
// pieces, so the whole file never has to sit in memory at once. A sink that
// fails remembers it and returns false from then on; the producer stops at
// the first false and the owner of the sink asks it why.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quillet {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes all of `data` or fails; false once any write has failed.
    virtual bool Write(std::span<const std::uint8_t> data) = 0;
};

// Keeps everything in one buffer: for tests and for small pieces.
class MemorySink final : public ByteSink {
public:
    bool Write(std::span<const std::uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return true;
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace quillet
