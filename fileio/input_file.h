// input_file.h - reading a file the user named as data: a scan, a key or a
// certificate, a settings or language file.
//
// Such a name may be anything: a FIFO nobody writes to (an open of it would
// wait for ever), a terminal or another device (opening one can change its
// lines), a folder. ReadInputFile looks before it opens: only a regular file
// is opened, without blocking (O_NONBLOCK, then fstat, so a file swapped in
// between is caught too), and anything else is refused at once, naming the
// path and what it is. A size limit is checked before the bytes are read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quillet {

enum class InputError {
    None,
    Missing,     // no such file (or its folder)
    NotAFile,    // a folder, a FIFO, a device, a socket
    TooLarge,    // more than the reader's limit
    Unreadable,  // the system refused to open or read it
};

struct InputStatus {
    InputError error = InputError::None;
    int systemError = 0;
    // What a person reads after the file's name: "is a FIFO (a named pipe),
    // not a file", "does not exist", "is larger than 33554432 bytes",
    // "cannot be read (Permission denied)". Empty on success.
    std::string reason;
    bool Ok() const { return error == InputError::None; }
};

// The whole of `file` into `bytes` when it is a regular file of at most
// `maxBytes` bytes; `bytes` is left empty on failure.
InputStatus ReadInputFile(const std::filesystem::path& file, std::size_t maxBytes, std::string& bytes);

// What `file` is when it is not a regular file ("a folder", "a FIFO (a named
// pipe)", ...), links followed; empty for a regular file and for one that
// is not there. For files another library opens by name (an archive for
// SQLite): refused before it blocks on them.
std::string SpecialFileKind(const std::filesystem::path& file);

}  // namespace quillet
