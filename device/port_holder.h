// port_holder.h - which program holds a serial port, when the system can tell.
//
// When a port is busy, a person wants to know what to close. On Linux the
// open files of every process are listed under /proc/<pid>/fd; a process of
// another user is visible only to root, so the answer may be nothing even
// when the port is held. Windows does not say which process holds a COM
// port, so there the answer is always nothing.
#pragma once

#include <optional>
#include <string>

namespace quillet {

struct PortHolder {
    int pid = 0;
    std::string name;  // the program's name as the system knows it (e.g. "minicom")
};

// A process other than this one that has `device` open (links followed, so
// a /dev/serial/by-id/ link finds the /dev/ttyUSB0 it names).
std::optional<PortHolder> FindPortHolder(const std::string& device);

}  // namespace quillet
