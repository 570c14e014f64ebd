// The Windows side of output_target.h and output_stream.h: "-" is standard
// output, the reserved device names (NUL, CON, COM1, ...) and \\.\ paths are
// devices, a folder is refused; everything else is a file, saved whole.
// Windows has no FIFOs or sockets in the file system's name space.
#include "fileio/output_stream.h"
#include "fileio/output_target.h"

#include <windows.h>

#include <cerrno>
#include <cwctype>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <string>

namespace quillet {
namespace {

// The reserved names Windows opens as devices in any folder ("NUL",
// "com1.txt" alike).
bool IsDeviceName(const std::filesystem::path& target) {
    const std::wstring path = target.wstring();
    if (path.rfind(L"\\\\.\\", 0) == 0) return true;
    std::wstring stem = target.filename().wstring();
    if (const auto dot = stem.find(L'.'); dot != std::wstring::npos) stem.resize(dot);
    for (wchar_t& c : stem) c = static_cast<wchar_t>(std::towupper(c));
    for (const wchar_t* name : {L"NUL", L"CON", L"PRN", L"AUX", L"CONOUT$"})
        if (stem == name) return true;
    return stem.size() == 4 && (stem.rfind(L"COM", 0) == 0 || stem.rfind(L"LPT", 0) == 0) && stem[3] >= L'1' &&
           stem[3] <= L'9';
}

}  // namespace

OutputTarget ClassifyOutput(const std::filesystem::path& target) {
    OutputTarget out;
    if (target.empty()) return out;
    if (target == "-") {
        out.kind = OutputKind::Descriptor;
        out.descriptor = 1;
        return out;
    }
    if (IsDeviceName(target)) {
        out.kind = OutputKind::Device;
        return out;
    }
    const DWORD attributes = GetFileAttributesW(target.wstring().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        out.kind = OutputKind::Refused;
        out.refusal = NotAFileFailure(target, "a folder");
    }
    return out;
}

int OpenInPlace(const std::filesystem::path& target, const OutputTarget& kind, FileHandle& handle) {
    if (kind.kind == OutputKind::Descriptor) {
        const int fd = ::_dup(kind.descriptor);
        if (fd < 0) return errno;
        handle = fd;
        return 0;
    }
    if (kind.kind != OutputKind::Device) return EINVAL;
    int fd = -1;
    const errno_t rc = ::_wsopen_s(&fd, target.wstring().c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO, 0);
    if (rc != 0) return rc;
    handle = fd;
    return 0;
}

int WriteAllInPlace(FileHandle handle, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        const int n = ::_write(handle, data, chunk);
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int CloseInPlace(FileHandle handle) { return ::_close(handle) < 0 ? errno : 0; }

}  // namespace quillet
