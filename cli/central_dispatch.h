// central_dispatch.h - how quillet-cli runs its central-archive commands
// (archive push, archive verify --central, archive disclose --central, and the
// central commands, stats among them).
//
// They need libpq, and libpq with the libraries it brings (TLS, Kerberos,
// LDAP) takes longer to load than the whole rest of quillet-cli. So where the
// system can replace a process by another (POSIX), quillet-cli does not link
// it: it hands these commands, with its whole command line, to a program of
// its own, quillet-cli-central (central_dispatch_program_posix.cpp), which is
// quillet-cli built with the central archive in it
// (central_dispatch_in_process.cpp). Every other command starts without it.
// A build without the central archive refuses them (central_dispatch_none.cpp).
//
// The program is found as program_parts.h says; installed, it is in
// kCentralProgramInstalledDir (../libexec/quillet from /usr/bin).
#pragma once

#include "cli/cli_options.h"

#include <ostream>

namespace quillet::cli {

// Runs the central-archive command of `options`, parsed from argc/argv;
// returns its exit status. When the command runs in quillet-cli-central this
// returns only if that program cannot be started: after saying why on `err`,
// with kExitArchive (5), as for any failure of the central archive.
int RunCentralCommand(const CliOptions& options, int argc, char** argv, std::ostream& out, std::ostream& err);

// Whether RunCentralCommand hands the command to quillet-cli-central: what
// this program would say before a command (the settings' warnings) is said
// there instead, once.
bool CentralCommandsHandedOver();

}  // namespace quillet::cli
