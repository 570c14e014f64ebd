/*
 * Loads a library through the Windows loader, looks up its exports and gives its reference back. A
 * failed load is turned into UTF-8 text for the caller, while a successful one is pinned before
 * the handle gets its owner.
 */
#include "cli/shared_library.h"

#include <windows.h>

namespace quillet::cli {
namespace {

std::string SystemText(DWORD code) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree below. The count n excludes the terminating zero, so the conversion adds none to
    // the string.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8;
    if (n > 0) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), utf8.data(), bytes, nullptr, nullptr);
        while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) utf8.pop_back();
    }
    if (text) LocalFree(text);
    // Codes without a system text still give a message: 5000 would read "system error 5000".
    if (utf8.empty()) utf8 = "system error " + std::to_string(code);
    return utf8;
}

}  // namespace

SharedLibrary SharedLibrary::Open(const std::filesystem::path& file, std::string* error) {
    // The libraries the plug-in needs are looked for in its own folder first.
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        // The error code is read at once, because a later system call could replace it.
        if (error) *error = SystemText(GetLastError());
        return {};
    }
    // Pinned: it stays loaded until the process ends (see the header).
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, file.c_str(), &pinned);
    return SharedLibrary(module);
}

void SharedLibrary::Close(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

void* SharedLibrary::Find(const char* name) const {
    if (!m_handle) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

}  // namespace quillet::cli
