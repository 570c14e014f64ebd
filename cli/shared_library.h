// shared_library.h - a library loaded while the program runs: Open, Find and
// Close per platform (dlopen in shared_library_posix.cpp, LoadLibraryExW in
// shared_library_win32.cpp), the handle's ownership in shared_library.cpp.
//
// quillet-cli loads its PDF plug-in this way, and only when a report is asked
// for, so that every other command starts without the GUI toolkit.
//
// A library loaded here stays in the process until it ends, also after its
// SharedLibrary is destroyed: the plug-in brings the GUI toolkit, which leaves
// exit handlers and thread-local data pointing into its code, and unmapping
// that code before the process ends would make them jump into nothing. The
// destructor only gives back this object's reference.
#pragma once

#include <filesystem>
#include <string>

namespace quillet::cli {

class SharedLibrary {
public:
    // Loads `file` (a full path; no search). On failure the result is empty
    // and *error holds the system's reason, e.g. a library it needs that is
    // not installed.
    static SharedLibrary Open(const std::filesystem::path& file, std::string* error);

    SharedLibrary() = default;
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    explicit operator bool() const { return m_handle != nullptr; }

    // The address of the function the library exports as `name` (C linkage),
    // or nullptr when it exports none of that name.
    void* Find(const char* name) const;

private:
    explicit SharedLibrary(void* handle) : m_handle(handle) {}
    static void Close(void* handle);  // the platform's part of the destructor

    void* m_handle = nullptr;
};

}  // namespace quillet::cli
