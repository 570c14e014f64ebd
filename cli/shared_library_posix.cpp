#include "cli/shared_library.h"

#include <dlfcn.h>

namespace quillet::cli {

SharedLibrary SharedLibrary::Open(const std::filesystem::path& file, std::string* error) {
    // RTLD_NODELETE keeps the code mapped after dlclose (see the header);
    // RTLD_LOCAL keeps the library's symbols from answering anyone else's.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle && error) {
        const char* why = ::dlerror();
        *error = why ? why : "the system could not load it";
    }
    return SharedLibrary(handle);
}

void SharedLibrary::Close(void* handle) { ::dlclose(handle); }

void* SharedLibrary::Find(const char* name) const { return m_handle ? ::dlsym(m_handle, name) : nullptr; }

}  // namespace quillet::cli
