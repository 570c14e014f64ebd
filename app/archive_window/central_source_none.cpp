#include "app/archive_window/central_source.h"

namespace quillet {

// This build has no central archive.
std::optional<CentralSourceChoice> ConfiguredCentralSource(const std::filesystem::path&) { return std::nullopt; }

}  // namespace quillet
