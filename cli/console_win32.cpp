#include "cli/console.h"
#include "cli/standard_streams.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace quillet::cli {
namespace {

// The argument as UTF-8. A lone surrogate (a name Windows allows but no
// Unicode text holds) is not replaced: it becomes its three-byte form, which
// is not valid UTF-8, so that the command line's check refuses it as typed
// rather than a U+FFFD standing in for it.
std::string Utf8(const wchar_t* wide) {
    std::string text;
    for (const wchar_t* p = wide; *p; ++p) {
        char32_t c = static_cast<char16_t>(*p);
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return args;
}

void UseBinaryStandardStreams() {
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
}

namespace {

std::atomic<bool> g_terminate{false};

BOOL WINAPI NoteTermination(DWORD event) {
    g_terminate = true;
    // Windows ends the process as this returns for a closed console, a
    // log-off or a shut-down: a few seconds for the program to end in order.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(4000);
    return TRUE;
}

}  // namespace

void CatchTerminationRequests() { SetConsoleCtrlHandler(NoteTermination, TRUE); }

bool TerminationRequested() { return g_terminate; }

int WriteStandardStream(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        const int n = ::_write(fd, data, chunk);
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int CloseStandardStream(int fd) {
    const int copy = ::_dup(fd);
    if (copy < 0) return 0;  // never open
    return ::_close(copy) != 0 ? errno : 0;
}

// A closed pipe ends no Windows program; Finish reports it as a failed write.
void EndAsClosedPipe() {}
void DeferClosedPipes() {}
struct ClosedPipeHandlingKept::Saved {};
ClosedPipeHandlingKept::ClosedPipeHandlingKept() = default;
ClosedPipeHandlingKept::~ClosedPipeHandlingKept() = default;

}  // namespace quillet::cli
