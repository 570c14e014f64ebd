// connect.cpp - finding the instrument: the probe scan shared by the window and
// the command-line tool.
#include "device/frame.h"
#include "device/protocol.h"
#include "device/serial_port.h"

#include <thread>

namespace quillet {

// The size must match exactly and the identifier's first byte must not be zero, so a returned
// identifier is never empty.
std::optional<std::u16string> ParseProbeReply(std::span<const std::uint8_t> reply) {
    if (reply.size() != kProbeReplySize || reply[kProbeReplyIdOffset] == 0) return std::nullopt;
    return WidenText(reply.subspan(kProbeReplyIdOffset, kProbeReplyIdWidth));
}

// Tries the candidates in order: open, probe, wait, read, close. Each one that fails leaves an
// entry in attempts, so the caller can tell why no port was chosen.
ConnectOutcome ConnectInstrument(SerialPort& port, const std::vector<PortCandidate>& candidates,
                                 RecordSink* sink) {
    ConnectOutcome outcome;
    port.ClosePort();

    for (const PortCandidate& candidate : candidates) {
        const OpenResult opened = port.OpenPort(candidate.device);
        if (!opened.ok()) {
            outcome.attempts.push_back({candidate, opened.failure, opened.detail});
            continue;
        }
        // A failed probe write shows as a missing reply.
        (void)port.SendProbe();
        std::this_thread::sleep_for(kProbeWait);
        const std::vector<std::uint8_t> reply = port.ReadProbeReplyBytes();
        port.ClosePort();

        const std::optional<std::u16string> id = ParseProbeReply(reply);
        if (!id) {
            if (reply.empty()) {
                outcome.attempts.push_back({candidate, PortFailure::NoReply, {}});
            } else {
                // A short reply reads like "3 bytes"; one of the right size can only have failed
                // on its identifier, so that is added.
                std::string detail = std::to_string(reply.size()) + " bytes";
                if (reply.size() == kProbeReplySize) detail += ", empty identifier";
                outcome.attempts.push_back({candidate, PortFailure::BadReply, detail});
            }
            continue;
        }

        // Set before the reopen, so the identifier and port are known even when the reader fails
        // to start and connected stays false.
        outcome.deviceId = *id;
        outcome.port = candidate;
        // The probe closed the port just above; this pause comes before the same device is opened
        // again for the reader.
        std::this_thread::sleep_for(kReopenWait);
        const OpenResult reopened = port.StartReader(sink, candidate.device);
        if (reopened.ok()) {
            outcome.connected = true;
        } else {
            outcome.attempts.push_back({candidate, PortFailure::ReopenFailed,
                                        DescribePortFailure(reopened.failure) +
                                            (reopened.detail.empty() ? "" : " (" + reopened.detail + ")")});
        }
        break;  // the instrument answered here: later ports are not tried
    }
    return outcome;
}

}  // namespace quillet
