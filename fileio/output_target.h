// output_target.h - what kind of thing a file name to be written names, and
// so how it is written. The one place that decides this for every writer of
// the program (CSV, workbooks, PDF reports, disclosure packages, statistics
// tables, the settings files): they all go through OutputFile
// (output_file.h), which asks ClassifyOutput.
//
//   a regular file, or none yet     Replace: the atomic save of atomic_file.h
//                                   (temporary file beside it, rename)
//   "-", /dev/stdout, /dev/stderr,  Descriptor: this process's own open file,
//   /dev/fd/N, /proc/self/fd/N      written into at its offset as a shell
//                                   redirection left it (`>>` appends)
//   a character device (/dev/null,  Device, Fifo, Socket: opened as they are
//   a terminal), a FIFO, a socket   and written into in order; never
//                                   truncated, replaced or made
//   a folder, a block device        Refused, with the reason
//
// A file is never made in place of a device, FIFO or socket, so a reader
// waiting on a FIFO gets the bytes and /dev/full stays a device.
#pragma once

#include "fileio/save_status.h"

#include <filesystem>

namespace quillet {

enum class OutputKind {
    Replace,
    Descriptor,
    Device,
    Fifo,
    Socket,
    Refused,
};

struct OutputTarget {
    OutputKind kind = OutputKind::Replace;
    int descriptor = -1;  // for Descriptor: the process's descriptor (1 for "-")
    SaveStatus refusal;   // for Refused: why, naming the path
};

// Decides from `target` (links followed, nothing opened or made).
OutputTarget ClassifyOutput(const std::filesystem::path& target);

// True for the kinds written in place, as the bytes come (no temporary file).
inline bool WrittenInPlace(OutputKind kind) {
    return kind == OutputKind::Descriptor || kind == OutputKind::Device || kind == OutputKind::Fifo ||
           kind == OutputKind::Socket;
}

}  // namespace quillet
