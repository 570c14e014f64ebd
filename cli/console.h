// console.h - the program's arguments and standard streams, one implementation per platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quillet::cli {

// The arguments after the program name, in UTF-8. On POSIX systems they are
// argv as given; on Windows they are taken from the wide-character command
// line, since argv there is in the ANSI code page and may have lost letters.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes standard output and standard error carry the bytes written as they
// are: on Windows they would otherwise turn every "\n" into "\r\n", and the
// table is documented (and compared) byte for byte. Nothing to do elsewhere.
void UseBinaryStandardStreams();

// From now on a request to end the program (Ctrl+C, SIGTERM, SIGHUP; on
// Windows the console's close and Ctrl+C) no longer ends it at once: it is
// noted, and TerminationRequested() says so, so that the program can end
// in good order (the download command sets aside what the archive has not
// taken yet).
void CatchTerminationRequests();
bool TerminationRequested();

// Keeps what a write into a closed pipe does to this program (SIGPIPE's
// disposition on POSIX) across the work of a library that changes it for
// itself: the PDF plug-in's printing library (CUPS) ignores SIGPIPE when it
// starts, which would turn `| head` into an error message. Nothing to keep
// elsewhere.
class ClosedPipeHandlingKept {
public:
    ClosedPipeHandlingKept();
    ~ClosedPipeHandlingKept();
    ClosedPipeHandlingKept(const ClosedPipeHandlingKept&) = delete;
    ClosedPipeHandlingKept& operator=(const ClosedPipeHandlingKept&) = delete;

private:
    struct Saved;  // the platform's record of it
    std::unique_ptr<Saved> m_saved;
};

}  // namespace quillet::cli
