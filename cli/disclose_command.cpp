// archive disclose: see disclose_command.h.
#include "cli/disclose_command.h"

#include "cli/archive_command.h"
#include "disclose/signing.h"
#include "disclose/zip_writer.h"
#include "fileio/atomic_file.h"
#include "lang/language.h"
#include "lang/text_codec.h"
#include "settings/user_settings.h"

namespace quillet::cli {

int RunArchiveDisclose(const CliOptions& options, std::ostream& out, std::ostream& err) {
    // The output is checked before anything is read: a folder that is not
    // there or a read-only file is refused at once.
    if (const SaveStatus probe = ProbeReplace(options.outFile); !probe.Ok()) {
        err << "quillet-cli: " << probe.message << "\n";
        return kExitOutputFailed;
    }
    archive::ArchiveStatus status;
    auto opened = archive::Archive::Open(ArchivePathFor(options), archive::OpenMode::ReadOnly, status);
    if (!opened) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    disclose::DiscloseRequest request;
    request.recordIds = options.recordIds;
    if (!options.instruments.empty()) {
        request.instrument = FromUtf8(options.instruments.front());
        request.fromDay = *options.fromDate;
        request.toDay = *options.toDate;
    }
    request.dateOrder = ReadDateOrder();
    request.redact = options.redact;
    request.listTitles = ArchiveListTitles();
    const TestModeTexts modes = LookupTestModeTexts();
    request.listCells = [&modes](const archive::ArchivedRecord& r, std::size_t row) {
        return ArchiveListCells(r, row, modes);
    };

    disclose::DisclosedPackage package;
    disclose::DiscloseStatus made = disclose::BuildPackage(*opened, request, package);
    if (made.Ok() && !options.signKey.empty()) made = disclose::SignManifest(package, options.signKey, options.signCert);
    std::vector<std::uint8_t> zip;
    if (made.Ok()) made = disclose::ZipPackage(package, zip);
    if (!made.Ok()) {
        err << "quillet-cli: " << made.message << "\n";
        switch (made.error) {
            case disclose::DiscloseError::NoRecords: return kExitUsage;
            case disclose::DiscloseError::Archive: return kExitArchive;
            default: return kExitOutputFailed;
        }
    }
    const SaveStatus saved =
        ReplaceFile(options.outFile, {reinterpret_cast<const char*>(zip.data()), zip.size()});
    if (!saved.Ok()) {
        err << "quillet-cli: " << saved.message << "\n";
        return kExitOutputFailed;
    }
    out << package.records << " record(s) disclosed in " << options.outFile.string() << " ("
        << package.chainRows << " chain value(s), " << package.certificates << " certificate(s)"
        << (options.redact ? ", redacted" : "") << (options.signKey.empty() ? "" : ", signed") << ")\n";
    return kExitSuccess;
}

}  // namespace quillet::cli
