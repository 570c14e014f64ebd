// disclose_command.h - quillet-cli archive disclose: a disclosure package
// of some archived records (disclose/package.h says what it holds).
//
// Exit status: 2 for a record that is not there or a filter that matches no
// record (the command line named nothing to disclose), 3 for a key or
// certificate that cannot be read or do not belong together and for an
// output that cannot be written, 5 when the archive cannot be read. In
// every failure no file is left at --out (the package is saved through
// fileio/'s SaveFile: a temporary file renamed into place when whole; a
// pipe, device or "-" written into once the package is made).
// A build without libzip (disclose_command_none.cpp) says so and exits 3.
//
// Central checkpoints: with --central SERVICE (as archive verify --central)
// the command runs in quillet-cli-central (central_dispatch.h), which reads
// every head that central archive holds of this archive through
// `checkpoints`, and the package carries them as checkpoints.csv. When they
// cannot be read (the server cannot be reached, refuses the login, holds an
// older schema) the command fails with 5 and writes nothing: a package asked
// for with the checkpoints never goes without them. So does an archive whose
// chain is not the one a checkpoint holds (disclose::DiscloseError::Contradicted).
// Without --central there is no checkpoints.csv, and VERIFY.txt says so.
//
// Reports: each record's one-record report as PDF, as the archive window
// prints it (footer and calibration line), drawn by `reports` (the PDF
// plug-in, pdf_writer.h). A package of more than disclose::kMaxReports
// records carries none; so does one whose reports cannot be drawn (no
// plug-in in this build or on this machine). The package is still made:
// the reports are views of the records, whose frames, chain and ledger are
// all there; its VERIFY.txt and the command's output say why they are not.
#pragma once

#include "cli/cli_options.h"
#include "cli/pdf_writer.h"
#include "disclose/package.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quillet::cli {

// Reads every head the central archive holds of archive `id` into `out`;
// false, with why in `error` (UTF-8), when it cannot.
using CheckpointSource = std::function<bool(const archive::ArchiveId& id,
                                            std::vector<disclose::CentralCheckpoint>& out, std::string& error)>;

// `checkpoints`: empty without --central.
int RunArchiveDisclose(const CliOptions& options, std::ostream& out, std::ostream& err,
                       const ArchiveReportWriter& reports = {}, const CheckpointSource& checkpoints = {});

// The pieces of the command, for the archive window's Disclose (which makes
// the same package from its own thread).

// Fills request.checkpoints from `checkpoints` with the archive's id; false
// with why in `error`.
bool ReadCheckpoints(archive::Archive& archive, const CheckpointSource& checkpoints, disclose::DiscloseRequest& request,
                     std::string& error);

// The key and certificate the manifest is signed with; both empty: unsigned.
struct PackageSigning {
    std::filesystem::path key, cert;
};

// Asked as the reports are drawn: `done` of `total`; false stops the work
// (the package is then not made: DiscloseError::Cancelled).
using DiscloseProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

struct MadePackage {
    disclose::DisclosedPackage package;  // its records and counts
    std::vector<std::uint8_t> zip;       // the zip file's bytes
    std::string reportsNote;             // what VERIFY.txt says of the reports
};

// The whole package of `request` (whose titles and cells this fills with
// `archive list`'s, in the language in force) as zip bytes in memory:
// records, reports drawn by `reports` (none past disclose::kMaxReports, or
// when they cannot be drawn, as the top of this file says), texts, manifest
// and, with `signing`, its signature. Nothing is written to the disk.
disclose::DiscloseStatus MakeDisclosurePackage(archive::Archive& archive, disclose::DiscloseRequest request,
                                               const PackageSigning& signing, const ArchiveReportWriter& reports,
                                               const DiscloseProgress& progress, MadePackage& made);

// The command's exit status for a failure of the package.
int DiscloseExitStatus(disclose::DiscloseError error);

}  // namespace quillet::cli
