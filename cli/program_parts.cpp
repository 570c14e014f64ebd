/*
 * Lists where a separately installed part may lie, and words that list for messages.
 */
#include "cli/program_parts.h"

#include <string>

namespace quillet::cli {

std::vector<std::filesystem::path> PartPlaces(const std::filesystem::path& programFolder,
                                              std::string_view installedDir, std::string_view file) {
    std::vector<std::filesystem::path> places{programFolder / file};
    // From /usr/bin with ../libexec/quillet this gives /usr/libexec/quillet/file. Both sides are
    // normalized to compare, so one folder spelled two ways is listed once.
    const std::filesystem::path installed = (programFolder / installedDir / file).lexically_normal();
    if (installed != places.front().lexically_normal()) places.push_back(installed);
    return places;
}

std::string DescribePlaces(const std::vector<std::filesystem::path>& places) {
    std::string text;
    for (std::size_t i = 0; i < places.size(); ++i) text += (i == 0 ? "" : " and ") + places[i].string();
    return text;
}

}  // namespace quillet::cli
