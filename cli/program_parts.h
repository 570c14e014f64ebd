// program_parts.h - where quillet-cli finds the parts it loads or runs only
// when a command needs them: its PDF plug-in (pdf_writer.h) and its central
// archive program (central_dispatch.h).
//
// Relative to the program's own folder, as the language files are: beside the
// executable (the build tree, a portable copy), then the folder the part is
// installed in, given relative to the installed programs' folder (e.g.
// ../lib/<multiarch>/quillet or ../libexec/quillet from /usr/bin). The first
// place that holds the file is the one used.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::cli {

// The places `file` is looked for, in order, for a program in `programFolder`.
std::vector<std::filesystem::path> PartPlaces(const std::filesystem::path& programFolder,
                                              std::string_view installedDir, std::string_view file);

// The places joined for a message: "A and B".
std::string DescribePlaces(const std::vector<std::filesystem::path>& places);

}  // namespace quillet::cli
