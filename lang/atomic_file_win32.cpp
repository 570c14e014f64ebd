/*
 * Writes the bytes to a temporary file beside the target, flushes it and moves it over the target,
 * using Win32 calls. The first failure is kept in `result`, which skips the remaining write steps
 * but still reaches the close and the deletion of the temporary file.
 */
#include "lang/atomic_file.h"

#include <windows.h>

#include <string>

namespace quillet {
namespace {

ReplaceError FromLastError(DWORD error) {
    switch (error) {
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND: return ReplaceError::FolderMissing;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return ReplaceError::AccessDenied;
        case ERROR_WRITE_PROTECT: return ReplaceError::ReadOnly;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ReplaceError::NoSpace;
        default: return ReplaceError::IoError;
    }
}

}  // namespace

ReplaceError ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return ReplaceError::ReadOnly;

    // For English.lang in process 1234 the name is .English.lang.tmp1234, so different processes
    // do not share a temporary file.
    const std::filesystem::path temp =
        target.parent_path() / (L"." + target.filename().wstring() + L".tmp" +
                                std::to_wstring(GetCurrentProcessId()));
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FromLastError(GetLastError());

    ReplaceError result = ReplaceError::None;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0 && result == ReplaceError::None) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so large contents go in pieces of at most 1 GiB: 2.5
        // GiB needs at least three calls.
        const DWORD chunk = left > 1u << 30 ? 1u << 30 : static_cast<DWORD>(left);
        if (!WriteFile(h, p, chunk, &written, nullptr)) result = FromLastError(GetLastError());
        p += written;
        left -= written;
    }
    if (result == ReplaceError::None && !FlushFileBuffers(h)) result = FromLastError(GetLastError());
    // The handle was opened without sharing, so it must be closed before the file can be moved or
    // deleted.
    CloseHandle(h);
    if (result == ReplaceError::None &&
        !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        result = FromLastError(GetLastError());
    if (result != ReplaceError::None) DeleteFileW(temp.c_str());
    return result;
}

}  // namespace quillet
