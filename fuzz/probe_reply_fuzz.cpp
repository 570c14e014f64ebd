// Fuzzes the probe-reply parser: any reply gives an identifier exactly when it
// is 18 bytes long with a non-zero byte 10, and the identifier is bytes 10-17
// up to the first zero, widened through Windows-1252.
#include "device/frame.h"
#include "device/protocol.h"

#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> reply(data, size);
    const std::optional<std::u16string> id = quillet::ParseProbeReply(reply);
    const bool answers = size == quillet::kProbeReplySize && data[quillet::kProbeReplyIdOffset] != 0;
    if (id.has_value() != answers) std::abort();
    if (!id) return 0;
    std::u16string want;
    for (std::size_t i = quillet::kProbeReplyIdOffset; i < size && data[i] != 0; ++i)
        want.push_back(quillet::WidenCp1252(data[i]));
    if (*id != want || id->empty() || id->size() > quillet::kProbeReplyIdWidth) std::abort();
    return 0;
}
