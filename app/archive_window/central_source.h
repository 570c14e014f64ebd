// central_source.h - which central archive the archive window may show: the
// one the user's settings name ([central] connection=, the same setting the
// background push uses), as a page source factory.
//
// Built from central_source.cpp where the build has the central archive, from
// central_source_none.cpp (never configured) where it does not.
#pragma once

#include "archive/record_page_source.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillet {

struct CentralSourceChoice {
    archive::PageSourceFactory factory;  // one connection per thread
    std::u16string station;              // the desk's name, for details saved there
};

// None when the settings name no central archive (or the build has none).
// `settingsFile` empty: the user's settings file.
std::optional<CentralSourceChoice> ConfiguredCentralSource(const std::filesystem::path& settingsFile);

}  // namespace quillet
