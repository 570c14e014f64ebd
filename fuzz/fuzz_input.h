// fuzz_input.h - choices read out of a fuzz input: numbers from its end,
// texts from its front, so that both ends of one input steer a run.
//
// Our own small reader rather than the fuzzer's, so that a target's body
// builds with any compiler: the seed corpora are replayed under CTest by the
// normal build (fuzz/replay_main.cpp). When the input runs out, numbers are
// their range's minimum and texts are empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace quillet::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t Remaining() const { return m_size; }

    // A number in [low, high], built from as few bytes off the end as the
    // range needs.
    template <typename T>
    T NumberInRange(T low, T high) {
        static_assert(std::is_integral_v<T>);
        using U = std::make_unsigned_t<T>;
        const std::uint64_t span = static_cast<std::uint64_t>(static_cast<U>(high) - static_cast<U>(low));
        std::uint64_t value = 0;
        for (std::uint64_t reach = 0; reach < span && m_size > 0; reach = (reach << 8) | 0xFF) {
            value = (value << 8) | m_data[m_size - 1];
            --m_size;
        }
        if (span != std::numeric_limits<std::uint64_t>::max()) value %= span + 1;
        return static_cast<T>(static_cast<U>(static_cast<U>(low) + value));
    }
    template <typename T>
    T Number() {
        return NumberInRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    }
    bool Bool() { return (Number<std::uint8_t>() & 1) != 0; }

    // Up to `longest` bytes from the front: the first byte says how many
    // follow (modulo longest + 1).
    std::string Bytes(std::size_t longest) {
        if (m_size == 0) return {};
        std::size_t n = m_data[0] % (longest + 1);
        ++m_data;
        --m_size;
        n = n < m_size ? n : m_size;
        std::string bytes(reinterpret_cast<const char*>(m_data), n);
        m_data += n;
        m_size -= n;
        return bytes;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

}  // namespace quillet::fuzz
