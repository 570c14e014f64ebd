// quillet-cli: finds the instrument and downloads its records without a window.
#include "cli/central_dispatch.h"
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/console.h"
#include "cli/help_text.h"
#include "cli/man_page.h"
#include "cli/pdf_writer.h"
#include "cli/standard_streams.h"
#include "lang/language.h"
#include "settings/user_settings.h"

#include <iostream>

namespace {

int RunProgram(int argc, char** argv) {
    using namespace quillet::cli;
    const ReportWriter pdf = PdfReportWriter();
    const ParseResult parsed = ParseCommandLine(CommandLineArguments(argc, argv));
    if (!parsed.ok()) {
        std::cerr << "quillet-cli: " << parsed.error << "\nTry 'quillet-cli --help'.\n";
        return kExitUsage;
    }
    const CliOptions& options = parsed.options;
    if (options.help) {
        std::cout << HelpText(options, static_cast<bool>(pdf));
        return kExitSuccess;
    }
    if (options.version) {
        std::cout << VersionText();
        return kExitSuccess;
    }
    if (options.manualPage) {
        std::cout << ManualPage();
        return kExitSuccess;
    }
    quillet::InitLanguagePaths();
    // A setting that does not read is said once, before the command (where
    // the command is handed to quillet-cli-central, there).
    if (!IsCentralCommand(options) || !CentralCommandsHandedOver())
        for (const std::string& warning : quillet::CheckSettings())
            std::cerr << "quillet-cli: warning: " << warning << "\n";
    const Invocation invocation{options, std::cout, std::cerr, pdf, PdfArchiveReportWriter(),
                                [&] { return RunCentralCommand(options, argc, argv, std::cout, std::cerr); }};
    return RunCommand(invocation);
}

}  // namespace

// Every command's output goes through checked streams, and every command
// ends with them flushed and checked (standard_streams.h).
int main(int argc, char** argv) {
    quillet::cli::UseBinaryStandardStreams();
    quillet::cli::StandardStreams streams;
    return streams.Finish(RunProgram(argc, argv));
}
