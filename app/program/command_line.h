// command_line.h - the options of the quillet program.
//
//   quillet [--port DEVICE]... [--archive FILE] [--archive-window] [--help]
//
// --port names a serial device to probe instead of the discovered ones; it may
// be given several times, and the devices are probed in the order given (the
// first is COM1). Qt's own options (-platform, ...) are taken by Qt before
// these are read. --archive names the archive file (the default one
// otherwise); --archive-window opens the archive window alone.
#pragma once

#include <string>
#include <vector>

namespace quillet {

struct CommandLine {
    std::vector<std::string> ports;  // --port values, in order
    bool help = false;
    bool archiveWindow = false;      // --archive-window
    std::string archiveFile;         // --archive; empty: the default
    std::string error;               // non-empty: what was wrong (exit status 2)
};

// `args` excludes the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace quillet
