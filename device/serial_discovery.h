// serial_discovery.h - which devices count as COM1, COM2, ... on this system.
//
// On Windows they are COM1 ... COM32 themselves (\\.\COMn).
// On Linux the serial devices are numbered in this order: /dev/ttyUSB*,
// /dev/ttyACM*, /dev/rfcomm*, then the /dev/ttyS* that have hardware behind
// them (the kernel creates ttyS0..ttyS31 whether or not a UART exists; sysfs
// tells which do). Numeric order within each group (ttyUSB2 before ttyUSB10).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillet {

// The serial devices of this system, in probe order (all of them; the caller
// keeps the first 32).
std::vector<std::string> DiscoverSerialDevices();

// The same rule over other roots: `devDir` stands for /dev and `sysTtyDir`
// for /sys/class/tty. Missing folders give an empty list.
std::vector<std::string> DiscoverSerialDevicesIn(const std::filesystem::path& devDir,
                                                 const std::filesystem::path& sysTtyDir);

// How ports are numbered and named on this system, for a program's --help:
// lines of at most 76 characters, each ending in "\n".
std::string DescribePortNaming();

}  // namespace quillet
