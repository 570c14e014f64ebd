/*
 * Keeps one owner per library handle: a move leaves the source null, so its destructor closes
 * nothing, and assignment first closes the handle it replaces.
 */
#include "cli/shared_library.h"

#include <utility>

namespace quillet::cli {

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        if (m_handle) Close(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

SharedLibrary::~SharedLibrary() {
    if (m_handle) Close(m_handle);
}

}  // namespace quillet::cli
