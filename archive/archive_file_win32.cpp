// The archive's place on Windows: under %LOCALAPPDATA%, the user's own folder.
#include "archive/archive_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace quillet::archive {
namespace {

PrepareResult FromWin32(DWORD error) {
    PrepareResult r;
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION: r.error = ArchiveError::ReadOnly; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: r.error = ArchiveError::NoSpace; break;
        default: r.error = ArchiveError::CannotOpen; break;
    }
    r.reason = "Windows error " + std::to_string(error);
    return r;
}

}  // namespace

ArchiveError ErrorFromSystemCode(int code) {
    switch (static_cast<DWORD>(code)) {
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return ArchiveError::ReadOnly;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ArchiveError::NoSpace;
        default: return ArchiveError::None;
    }
}

PrepareResult PrepareFailure(int code) { return FromWin32(static_cast<DWORD>(code)); }

std::filesystem::path DefaultArchivePath() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (!local || !local[0]) return {};
    return std::filesystem::path(local) / L"Quillet" / L"archive.sqlite";
}

// Windows: a file with the read-only attribute (a copy from a CD, a file
// marked so) is read without making anything beside it; the folder's rights
// are not looked into.
namespace {

ReadOnlyWay ReadOnlyWayFor(const std::filesystem::path& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return ReadOnlyWay::Plain;
    auto exists = [&](const wchar_t* suffix) {
        return GetFileAttributesW((file.wstring() + suffix).c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    if (!exists(L"-wal")) return ReadOnlyWay::Immutable;
    if (exists(L"-shm")) return ReadOnlyWay::SharedIndexReadOnly;
    return ReadOnlyWay::PrivateIndex;
}

// `file` as an SQLite URI with `query`: every byte but letters, digits and
// "-._~/" percent-encoded.
std::string ArchiveUri(const std::filesystem::path& file, const std::string& query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::u8string utf8 = file.generic_u8string();
    std::string path;
    for (const char8_t b : utf8) {
        const auto c = static_cast<unsigned char>(b);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/' || c == ':') {
            path += static_cast<char>(c);
        } else {
            path += '%';
            path += kHex[c >> 4];
            path += kHex[c & 0x0F];
        }
    }
    // "C:/x" becomes "file:///C:/x".
    return (file.is_absolute() ? "file:///" : "file:") + path + "?" + query;
}

}  // namespace

ReadOnlyOpen PlanReadOnlyOpen(const std::filesystem::path& file) {
    const ReadOnlyWay way = ReadOnlyWayFor(file);
    switch (way) {
        case ReadOnlyWay::Plain: return {way, {}};
        case ReadOnlyWay::Immutable: return {way, ArchiveUri(file, "mode=ro&immutable=1")};
        case ReadOnlyWay::SharedIndexReadOnly: return {way, ArchiveUri(file, "mode=ro&readonly_shm=1")};
        case ReadOnlyWay::PrivateIndex: return {way, ArchiveUri(file, "mode=ro&vfs=win32-none")};
    }
    return {ReadOnlyWay::Plain, {}};
}

PrepareResult PrepareArchiveFile(const std::filesystem::path& file) {
    std::error_code ec;
    // The user's profile folders are private to the user already; new folders
    // inherit that.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return FromWin32(static_cast<DWORD>(ec.value()));
    // Made only when missing; an existing file is never opened here. Windows
    // ties its byte-range locks to the handle that took them, so closing
    // another handle would not drop SQLite's, but the rule is one on every
    // platform (see archive_file_posix.cpp).
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // There already: SQLite opens it and judges it (read-only, damaged).
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return {};
        if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
        return FromWin32(error);
    }
    CloseHandle(h);
    return {};
}

PrepareResult WritePrivateFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    // The user's profile folders are private to the user already; the new
    // file inherits that.
    const std::wstring temporary = file.wstring() + L".tmp";
    HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FromWin32(GetLastError());
    DWORD error = 0;
    std::size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        DWORD written = 0;
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!WriteFile(h, bytes.data() + done, n, &written, nullptr)) error = GetLastError();
        done += written;
    }
    if (error == 0 && !FlushFileBuffers(h)) error = GetLastError();
    CloseHandle(h);
    if (error == 0 && !MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH)) error = GetLastError();
    DeleteFileW(temporary.c_str());
    if (error != 0) return FromWin32(error);
    return {};
}

}  // namespace quillet::archive
