/*
 * Hands a central-archive command to a separate program by replacing this process with it, so on
 * success nothing after the execv runs.
 */
#include "cli/central_dispatch.h"

#include "cli/archive_command.h"
#include "cli/program_parts.h"
#include "lang/language.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace quillet::cli {

int RunCentralCommand(const CliOptions&, int argc, char** argv, std::ostream& out, std::ostream& err) {
    const std::vector<std::filesystem::path> places =
        PartPlaces(GetProgramFolder(), QUILLET_CENTRAL_PROGRAM_INSTALLED_DIR, QUILLET_CENTRAL_PROGRAM_FILE);
    // The first place that holds the program settles it: if it cannot be started, later places are
    // not tried.
    for (const std::filesystem::path& program : places) {
        std::error_code ec;
        // With the error_code, a place that cannot be examined is skipped instead of throwing.
        if (!std::filesystem::exists(program, ec)) continue;
        // The same command line, in place of this process: the same
        // streams, and its exit status is this command's.
        std::vector<char*> args(argv, argv + argc);
        // execv finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        args[0] = const_cast<char*>(program.c_str());
        // Text still buffered here would vanish with the process image.
        out.flush();
        err.flush();
        ::execv(program.c_str(), args.data());
        // Reached only when execv failed, as it returns in no other case.
        err << "quillet-cli: the program " << program.string() << " cannot be started: " << std::strerror(errno)
            << "\n";
        return kExitArchive;
    }
    err << "quillet-cli: the central archive's commands need the program " << QUILLET_CENTRAL_PROGRAM_FILE
        << ", which is missing (looked for " << DescribePlaces(places) << "): reinstall Quillet\n";
    return kExitArchive;
}

bool CentralCommandsHandedOver() { return true; }

}  // namespace quillet::cli
