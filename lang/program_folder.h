// program_folder.h - where the running executable lives, as the system says.
#pragma once

#include <filesystem>

namespace quillet {

// The full path of the running executable, or an empty path.
std::filesystem::path ExecutablePath();

}  // namespace quillet
