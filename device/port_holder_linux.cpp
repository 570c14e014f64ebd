/*
 * Finds the program holding a device by comparing the resolved device path with the link behind
 * each open descriptor under /proc, and returns the first match.
 */
#include "device/port_holder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quillet {

std::optional<PortHolder> FindPortHolder(const std::string& device) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path wanted = fs::canonical(device, ec);
    if (ec) return std::nullopt;
    const std::string self = std::to_string(::getpid());
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        // A separate error code keeps one process's unreadable or vanished fd folder from ending
        // the scan: its loop merely runs zero times.
        std::error_code inner;
        for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", inner)) {
            std::error_code link;
            // A failed read gives an empty path, which cannot equal the canonical one.
            if (fs::read_symlink(fd.path(), link) != wanted || link) continue;
            PortHolder holder;
            holder.pid = std::atoi(pid.c_str());
            std::ifstream(process.path() / "comm") >> holder.name;
            if (holder.name.empty()) holder.name = "process";
            return holder;
        }
    }
    return std::nullopt;
}

}  // namespace quillet
