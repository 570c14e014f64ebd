#include "app/archive_window/central_source.h"

#include "central/central_page_source.h"
#include "lang/profile.h"
#include "settings/user_settings.h"

namespace quillet {

std::optional<CentralSourceChoice> ConfiguredCentralSource(const std::filesystem::path& settingsFile) {
    UserSettings settings;
    std::string error;
    settings.Load(settingsFile.empty() ? UserSettingsFile() : settingsFile, error);
    const std::string target = settings.Get("central", "connection").value_or("");
    if (target.empty()) return std::nullopt;
    // The same name the background push files this desk's records under.
    std::string station = settings.Get("central", "station").value_or("");
    if (station.empty()) station = HostName();
    CentralSourceChoice choice;
    choice.station = FromUtf8(station);
    choice.factory = central::CentralPageSourceFactory(target, choice.station);
    return choice;
}

}  // namespace quillet
