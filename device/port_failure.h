// port_failure.h - why a serial port could not be used, in words a person can act on.
//
// Every platform backend maps its own error codes onto PortFailure in one
// place (serial_posix.cpp, later serial_win32.cpp); everything above the
// backend speaks only these values.
#pragma once

#include <string>

namespace quillet {

enum class PortFailure {
    None,          // the port works
    Absent,        // no such device (unplugged, mistyped, never existed)
    Busy,          // another program holds the port
    NoPermission,  // the user may not open it (on Linux: not in group dialout)
    NotSerial,     // the path opens but is no serial device (a file, /dev/null, ...)
    OpenFailed,    // any other failure of the open or its configuration
    NoReply,       // the port opened but nothing answered the probe
    BadReply,      // something answered, but not with the instrument's reply
    ReopenFailed,  // the instrument answered, but its port could not be reopened for reading
};

// One line of plain English (UTF-8) for a person reading standard error or a
// status line. Never empty.
std::string DescribePortFailure(PortFailure failure);

}  // namespace quillet
