/*
 * Turns the connection named in the user's settings into what the archive window needs to show the
 * central archive: page source, tallies and checkpoint reader, all aimed at the same target. An
 * empty or absent connection gives none.
 */
#include "app/archive_window/central_source.h"

#include "central/central_page_source.h"
#include "central/central_statistics.h"
#include "central/checkpoints.h"
#include "disclose/central_checkpoints.h"
#include "lang/profile.h"
#include "settings/user_settings.h"

namespace quillet {

std::optional<CentralSourceChoice> ConfiguredCentralSource(const std::filesystem::path& settingsFile) {
    UserSettings settings;
    std::string error;
    settings.Load(settingsFile.empty() ? UserSettingsFile() : settingsFile, error);
    const std::string target = settings.Get("central", "connection").value_or("");
    if (target.empty()) return std::nullopt;
    // Empty: the station the desk's login is bound to, as the background
    // push uses.
    const std::string station = settings.Get("central", "station").value_or("");
    CentralSourceChoice choice;
    choice.station = FromUtf8(station);
    choice.factory = central::CentralPageSourceFactory(target, choice.station);
    choice.tallies = central::CentralTallySourceFactory(target);
    // The target is captured by value because this reader is called after the function has
    // returned, when the local string is gone. Each call passes the target on afresh.
    choice.checkpoints = [target](const archive::ArchiveId& id, std::vector<disclose::CentralCheckpoint>& out,
                                  std::string& error) {
        return disclose::ReadCentralCheckpoints(target, id, out, error);
    };
    return choice;
}

}  // namespace quillet
