/*
 * Turns a PortFailure value into the fixed sentence shown to a person, through one switch that
 * names each enumerator.
 */
#include "device/port_failure.h"

namespace quillet {

std::string DescribePortFailure(PortFailure failure) {
    switch (failure) {
        case PortFailure::None: return "the port works";
        case PortFailure::Absent: return "no such device (is the cable or adapter plugged in?)";
        case PortFailure::Busy: return "the port is in use by another program";
        case PortFailure::NoPermission:
            return "permission denied (on Linux, add the user to the 'dialout' group)";
        case PortFailure::NotSerial: return "not a serial device";
        case PortFailure::OpenFailed: return "the port could not be opened";
        case PortFailure::NoReply: return "no answer to the probe";
        case PortFailure::BadReply: return "an answer that is not the instrument's";
        case PortFailure::ReopenFailed:
            return "the instrument answered, but its port could not be reopened for reading";
    }
    // With no default label above, compilers can warn when an enumerator gains no text; a value
    // outside the enumeration, such as one made by a cast, lands here.
    return "unknown failure";
}

}  // namespace quillet
