// connect_details.h - why no instrument was found, in words a person can act on.
//
// The status label keeps its short text ("No instrument found", or how many
// records a lost link left); the Details beside it open this text: one
// paragraph per port tried, in probe order, saying what went wrong and what
// to do about it, in the language in force. Keys (section [String]):
//
//   DETAILS_TITLE      the title of the Details box
//   PORT_LINE          "%1 (%2): %3" - COM name, device, what happened
//   PORT_NONE          no serial device at all: plug in the adapter
//   PORT_ABSENT, PORT_NO_PERMISSION (holds the dialout command), PORT_BUSY,
//   PORT_BUSY_BY (%1 program, %2 process number), PORT_NOT_SERIAL,
//   PORT_NO_REPLY, PORT_BAD_REPLY, PORT_OTHER (%1 the system's words),
//   PORT_LOST          the link went away during or after a download
#pragma once

#include "device/port_holder.h"
#include "device/serial_port.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace quillet {

struct PortReport {
    PortCandidate port;
    PortFailure failure = PortFailure::None;
    std::string detail;                 // the system's words, when any
    std::optional<PortHolder> holder;   // for a busy port, when the system can tell
};

// What the Details show after a Connect that found no instrument: the
// reasons for each port, or PORT_NONE when there was no port to try.
QString ConnectDetailsText(const std::vector<PortReport>& reports);

// What the Details show after a lost link on `port`.
QString LostLinkDetailsText(const PortCandidate& port);

// The reports for a Connect's attempts; busy ports are asked for their holder.
std::vector<PortReport> ReportsFor(const std::vector<PortAttempt>& attempts);

}  // namespace quillet
