// central_source.h - which central archive the archive window may show: the
// one the user's settings name ([central] connection=, the same setting the
// background push uses), as a page source factory.
//
// Built from central_source.cpp where the build has the central archive, from
// central_source_none.cpp (never configured) where it does not.
#pragma once

#include "archive/record_page_source.h"
#include "archive/statistics_source.h"
#include "disclose/package.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// Reads the heads the central archive holds of archive `id` (for a
// disclosure package's checkpoints.csv); false with why in `error` (UTF-8).
using CentralCheckpointReader = std::function<bool(const archive::ArchiveId& id,
                                                   std::vector<disclose::CentralCheckpoint>& out, std::string& error)>;

struct CentralSourceChoice {
    archive::PageSourceFactory factory;  // one connection per thread
    archive::TallySourceFactory tallies; // the same server, for the Statistics window
    std::u16string station;              // the desk's name, for details saved there
    CentralCheckpointReader checkpoints; // the heads the server holds of an archive
};

// None when the settings name no central archive (or the build has none).
// `settingsFile` empty: the user's settings file.
std::optional<CentralSourceChoice> ConfiguredCentralSource(const std::filesystem::path& settingsFile);

}  // namespace quillet
