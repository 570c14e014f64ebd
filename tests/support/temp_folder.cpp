/*
 * Makes and removes test folders and reads and writes whole files, reporting failure through
 * return values or not at all. A folder name is claimed by creating it, so two test processes
 * cannot both get the same one.
 */
#include "tests/support/temp_folder.h"

#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace quillet::testing {

std::filesystem::path MakeFreshFolder(std::string_view prefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    std::random_device seed;
    std::mt19937_64 random(static_cast<std::uint64_t>(seed()) << 32 | seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / (std::string(prefix) + std::to_string(random() % 1000000000));
        // create_directory is false, without an error, when the name is taken.
        if (std::filesystem::create_directory(candidate, ec)) return candidate;
        if (ec) return {};
    }
    return {};
}

void RemoveFolder(const std::filesystem::path& folder) {
    // An empty path is what a failed MakeFreshFolder returns.
    if (folder.empty()) return;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Comes before the increment, which is what opens a subfolder, so one that lost its read
        // permission can be entered.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
        // The loop condition looks at ec too, so a failed permission change must not end the walk.
        ec.clear();
    }
    // The iterator yields only what lies inside the folder, not the folder itself.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(folder, ec);
}

bool WriteWholeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing first lets a write error that was still buffered count, and a file that never
    // opened also gives false here.
    return static_cast<bool>(out.flush());
}

std::string ReadWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quillet::testing
