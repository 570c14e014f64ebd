// exit_status.h - quillet-cli's exit statuses, one place for all of them:
// every command returns one of these, and the help and the manual page list
// them from ExitStatusTable().
#pragma once

#include <span>

namespace quillet::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitNoInstrument = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutputFailed = 3;  // records came, but a file could not be made
inline constexpr int kExitCutOff = 4;        // the instrument went away (or could not be asked)
                                             // before the download was complete
inline constexpr int kExitArchive = 5;       // the archive cannot be opened, written or verified,
                                             // or the central archive cannot be reached or refuses

// One exit status and when it is given.
struct ExitStatusRow {
    int code;
    const char* when;  // "when no instrument answered (...)", to follow the number
};
// Every status, in the order of their numbers.
std::span<const ExitStatusRow> ExitStatusTable();
// Which status wins when several apply.
inline constexpr char kExitStatusPrecedence[] = "5 wins over 3, and 3 over 4.";

}  // namespace quillet::cli
