// output_stream.h - the system calls of writing into a target in place (a
// descriptor, a device, a FIFO, a socket: output_target.h), one
// implementation per platform (output_target_posix.cpp, _win32.cpp).
// Internal to fileio/: writers use OutputFile (output_file.h).
//
// Every call returns 0 or the errno value of the failure.
#pragma once

#include "fileio/file_system.h"
#include "fileio/output_target.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace quillet {

// Opens `target`, of the kind `kind` says, for writing, without creating,
// truncating or replacing it: a descriptor is duplicated, a device or FIFO
// opened (a FIFO waits for its reader, as any writer of one does), a socket
// connected to. A file found to be of another kind once open (swapped in
// meanwhile) is refused.
int OpenInPlace(const std::filesystem::path& target, const OutputTarget& kind, FileHandle& handle);

// Writes all of `data`, in order: partial writes are continued, a signal's
// interruption repeated, a descriptor left non-blocking by another program
// waited on.
int WriteAllInPlace(FileHandle handle, const std::uint8_t* data, std::size_t size);

// Closes what OpenInPlace opened; a device or pipe that reports a failure
// only now (NFS, a tape) makes this fail.
int CloseInPlace(FileHandle handle);

}  // namespace quillet
