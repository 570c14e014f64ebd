// archive disclose: see disclose_command.h.
#include "cli/disclose_command.h"

#include "calendar/calendar.h"
#include "cli/archive_command.h"
#include "disclose/signing.h"
#include "disclose/zip_writer.h"
#include "cli/output_summary.h"
#include "fileio/output_file.h"
#include "lang/language.h"
#include "lang/text_codec.h"
#include "lang/user_account.h"
#include "archive/record_page_source.h"
#include "print/record_report.h"
#include "settings/user_settings.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quillet::cli {
namespace {

// A folder of our own for the reports while they are drawn, removed with
// everything in it when this goes.
class ScratchFolder {
public:
    // A file system failure here shows only as an empty Path(), which the user of the folder must
    // test before writing. The 8 random bytes become 16 hex digits, which keeps runs side by side
    // apart.
    ScratchFolder() {
        std::array<std::uint8_t, 8> random{};
        crypto::RandomBytes(random);
        std::error_code ec;
        const auto path = std::filesystem::temp_directory_path(ec) / ("quillet-disclose-" + crypto::ToHex(random));
        // create_directory returns false, with no error, for a folder that exists already. Such a
        // folder is not taken over, because the destructor would delete contents that are not
        // ours.
        if (!ec && std::filesystem::create_directory(path, ec) && !ec) m_path = path;
    }
    ~ScratchFolder() {
        std::error_code ec;
        // The error_code overload keeps a file that cannot be removed from throwing out of the
        // destructor. An empty path means that no folder was made, so there is nothing to remove.
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    // Not copyable: the first copy to go would remove the folder under the other.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Replaces the first occurrence only, and returns the text as it came when the key is not in it,
// so a translation may leave a placeholder out.
std::u16string Replaced(std::u16string text, std::u16string_view key, std::u16string_view value) {
    if (const auto at = text.find(key); at != std::u16string::npos) text.replace(at, key.size(), value);
    return text;
}

// Draws every record's report into the package; false, with why in
// `error`, when one cannot be drawn (the package then carries none).
// `progress` is asked after each; false from it stops with `cancelled` set.
bool AddReports(archive::Archive& archive, disclose::DisclosedPackage& package, calendar::DateOrder order,
                const ArchiveReportWriter& reports, const DiscloseProgress& progress, bool& cancelled,
                std::string& error) {
    if (!reports) {
        error = "this build of quillet-cli cannot make PDF files (it was built without Qt)";
        return false;
    }
    ScratchFolder scratch;
    if (scratch.Path().empty()) {
        error = "no temporary folder could be made for the reports";
        return false;
    }
    ledger::CoverageIndex coverage;
    if (const archive::ArchiveStatus s = archive.Coverage(coverage); !s.Ok()) {
        error = s.message;
        return false;
    }
    const TestModeTexts modes = LookupTestModeTexts();
    // Reports gather here and enter the package only after the loop, so a failure or a cancel at
    // the third of five leaves the package without the first two as well.
    std::vector<std::pair<const archive::ArchivedRecord*, std::vector<std::uint8_t>>> drawn;
    for (const archive::ArchivedRecord& r : package.disclosed) {
        Record record = archive::ToRecord(r, modes);
        archive::ApplyDetails(record, r.details);
        const std::string sha = crypto::ToHex(r.frameSha);
        // The inner call fills %1 with hex digits, which hold no percent sign, so the outer search
        // for %2 cannot hit inserted text.
        const std::u16string footer = Replaced(Replaced(LookupText(u"AW_FOOTER"), u"%1", FromUtf8(sha)), u"%2",
                                               FromUtf8(r.archivedAt));
        const auto day = calendar::DateKey(r.date, order);
        // Without a day the coverage cannot be asked; a default status then fills the calibration
        // line, and the report is still drawn.
        const ledger::CalibrationStatus status =
            day ? coverage.StatusOn(r.instrument, *day, 0) : ledger::CalibrationStatus{};
        ReportCalibration line;
        line.covered = status.Covered();
        line.certificate = status.certificate;
        line.from = FromUtf8(calendar::IsoDayText(status.calibratedOn));
        line.until = FromUtf8(calendar::IsoDayText(status.day));
        const std::filesystem::path file = scratch.Path() / (std::to_string(r.id) + ".pdf");
        const TextLookup lookup = LanguageTextLookup();
        const std::u16string lines = StatusLines(CalibrationLine(line, lookup), QaLine(QaText(r.qa), lookup));
        if (!reports(record, footer, lines, file, &error)) return false;
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that did not open has failbit set without eofbit, which leads here; otherwise its
        // report would enter the package as an empty PDF.
        if (!in.good() && !in.eof()) {
            error = "the report of record id " + std::to_string(r.id) + " could not be read back";
            return false;
        }
        drawn.emplace_back(&r, std::move(bytes));
        // The count includes the report just drawn: for 3 records the calls are 1, 2 and 3 of 3,
        // after the 0 of 3 sent by MakeDisclosurePackage. False on the last call still cancels,
        // though every report is drawn by then.
        if (progress && !progress(static_cast<std::int64_t>(drawn.size()),
                                  static_cast<std::int64_t>(package.disclosed.size()))) {
            cancelled = true;
            error = "cancelled";
            return false;
        }
    }
    for (auto& [r, bytes] : drawn) disclose::AddReport(package, r->id, r->archivedAt, std::move(bytes));
    return true;
}

// SOURCE_DATE_EPOCH (the reproducible-builds convention, seconds since
// 1970): the time the package says it was made, for making the same package
// again byte for byte; empty (the clock's time) when it is not set or does
// not read. A signature still carries the clock's signing time.
std::string ReproducibleTime() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (!epoch || !*epoch) return {};
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    // The whole value must be a number: "12x" stops at the x and counts as not set, as does a
    // negative one.
    if (*end || seconds < 0) return {};
    const std::int32_t day = calendar::DayOfNumber(seconds / 86400);
    char text[40];
    // For 90061 the day number is 90061 / 86400 = 1 and 3661 seconds remain, so the text ends in
    // T01:01:01.000Z. The milliseconds are fixed at zero, as the variable counts whole seconds.
    std::snprintf(text, sizeof text, "%sT%02lld:%02lld:%02lld.000Z", calendar::IsoDayText(day).c_str(),
                  seconds % 86400 / 3600, seconds % 3600 / 60, seconds % 60);
    return text;
}

}  // namespace

disclose::DiscloseStatus MakeDisclosurePackage(archive::Archive& archive, disclose::DiscloseRequest request,
                                               const PackageSigning& signing, const ArchiveReportWriter& reports,
                                               const DiscloseProgress& progress, MadePackage& made) {
    // Clears what an earlier call left, so that a failure below cannot be mistaken for that call's
    // package.
    made = {};
    request.listTitles = ArchiveListTitles();
    // The listing's texts: the statement names them for the checker, which
    // reads records.csv's mode column with them.
    const TestModeTexts modes = LookupListingModeTexts();
    request.modeTexts = {modes.mode0, modes.mode1, modes.other};
    // The wording AddReports draws with, looked up apart from the listing's because the two sets
    // may differ.
    const TestModeTexts printed = LookupTestModeTexts();
    request.reportModeTexts = {printed.mode0, printed.mode1, printed.other};
    if (request.account.empty()) request.account = ToUtf8(UserAccountName());
    request.version = QUILLET_VERSION;
    if (!signing.key.empty()) {
        // Asked before the package is built, for two reasons: BuildPackage gets the request with
        // the signer's name in it, and a key or certificate that cannot be used fails before the
        // work on the records starts.
        if (disclose::DiscloseStatus s = disclose::SignerName(signing.key, signing.cert, request.signer); !s.Ok())
            return s;
    }
    // The lambda holds a reference to the local `modes`, so it may be called only while this
    // function runs.
    request.listCells = [&modes](const archive::ArchivedRecord& r, std::size_t row) {
        return ArchiveListCells(r, row, modes);
    };
    disclose::DisclosedPackage& package = made.package;
    disclose::DiscloseStatus status = disclose::BuildPackage(archive, request, package);
    if (!status.Ok()) return status;
    // A first call with 0 done tells the total before any report is drawn, and lets the caller
    // stop even when the package is too large to have reports.
    if (progress && !progress(0, static_cast<std::int64_t>(package.disclosed.size())))
        return {disclose::DiscloseError::Cancelled, "cancelled"};
    std::string why;
    bool cancelled = false;
    const std::size_t max = disclose::kMaxReports;
    // Exactly `max` records still get their reports; one more and none is drawn, rather than the
    // first `max` of them.
    if (package.disclosed.size() > max) {
        made.reportsNote = "none: the package holds " + std::to_string(package.records) + " records, more than " +
                           std::to_string(max) + "; each record's report can be printed from the archive.";
    } else if (AddReports(archive, package, request.dateOrder, reports, progress, cancelled, why)) {
        made.reportsNote = "reports/ID.pdf is the one-record report of record ID, one for each record.";
    } else if (cancelled) {
        // Only a cancel ends the work here. Any other failure in AddReports becomes the note
        // below, and the package goes on without reports.
        return {disclose::DiscloseError::Cancelled, "cancelled"};
    } else {
        made.reportsNote = "none: " + why + ".";
    }
    // The order counts from here: the reports and their note must be settled before FinishPackage,
    // the signature is made over the finished package, and the zip comes last so that it can hold
    // both. A failed signature skips the zip.
    disclose::FinishPackage(package, request.redact, made.reportsNote);
    if (!signing.key.empty()) status = disclose::SignManifest(package, signing.key, signing.cert);
    if (status.Ok()) status = disclose::ZipPackage(package, made.zip);
    return status;
}

int RunArchiveDisclose(const CliOptions& options, std::ostream& out, std::ostream& err,
                       const ArchiveReportWriter& reports, const CheckpointSource& checkpoints) {
    // Writing the package over the archive it is made from would lose the archive.
    std::error_code same;
    // Compares the files themselves and not their spelling, so a link or a relative path to the
    // archive is caught too. An output file that does not exist yet is equivalent to nothing and
    // passes.
    if (std::filesystem::equivalent(options.outFile, ArchivePathFor(options), same) && !same) {
        err << "quillet-cli: --out names the archive file itself: " << options.outFile.string() << "\n";
        return kExitUsage;
    }
    // The output is checked before anything is read: a folder that is not
    // there or a read-only file is refused at once.
    if (const SaveStatus probe = ProbeSave(options.outFile); !probe.Ok()) {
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
    if (checkpoints) {
        std::string why;
        // The archive is opened before this because its id is what the checkpoints are looked up
        // by.
        if (!ReadCheckpoints(*opened, checkpoints, request, why)) {
            err << "quillet-cli: " << why << "; no package was made\n";
            return kExitArchive;
        }
    }
    request.recordIds = options.recordIds;
    // Only the first instrument is used, and both dates are dereferenced with it: options that
    // name an instrument must carry a from and a to date.
    if (!options.instruments.empty()) {
        request.instrument = FromUtf8(options.instruments.front());
        request.fromDay = *options.fromDate;
        request.toDay = *options.toDate;
    }
    request.dateOrder = ReadDateOrder();
    request.quality = ReadQualitySettings();
    request.redact = options.redact;
    request.neighbours = options.neighbours.value_or(1);
    request.despiteDamage = options.despiteDamage;
    request.madeAt = ReproducibleTime();

    // Qt writes a PDF's fonts in the order of a hash table whose seed is
    // random in each process; a fixed seed makes the same record give the
    // same file. (Only our own reports are hashed here: nothing an attacker
    // chooses could flood the table.) Set before the plug-in loads Qt.
    setenv("QT_HASH_SEED", "0", 1);
    const OutputSummary summary(options.outFile, out, err);
    MadePackage made;
    // The empty progress function means that this command is never cancelled from within;
    // `request` is moved from and must not be used after this call.
    const disclose::DiscloseStatus result =
        MakeDisclosurePackage(*opened, std::move(request), {options.signKey, options.signCert}, reports, {}, made);
    if (!result.Ok()) {
        err << "quillet-cli: " << result.message << "\n";
        return DiscloseExitStatus(result.error);
    }
    // The size goes along with the pointer because zip data holds zero bytes, which would cut a C
    // string short.
    const SaveStatus saved =
        SaveFile(options.outFile, {reinterpret_cast<const char*>(made.zip.data()), made.zip.size()});
    if (!saved.Ok()) {
        err << "quillet-cli: " << saved.message << "\n";
        return kExitOutputFailed;
    }
    const disclose::DisclosedPackage& package = made.package;
    summary.Stream() << package.records << " record(s) disclosed in " << options.outFile.string() << " ("
                     << package.chainRows << " chain value(s), " << package.certificates << " certificate(s)"
                     << (options.redact ? ", redacted" : "") << (options.signKey.empty() ? "" : ", signed") << ")"
                     << summary.Note() << "\n";
    summary.Stream() << "log: " << package.leaves << " leaves proved in the tree head " << package.treeHead << ", "
                     << package.earlierHeads << " earlier tree head(s) proved consistent with it";
    if (package.neighbours) summary.Stream() << ", " << package.neighbours << " test(s) around the range shown withheld";
    summary.Stream() << "\n";
    // Goes to `err` and leaves the exit status at success: the package was made, but the user
    // should not miss what it was made despite.
    for (const std::string& damage : package.damage)
        err << "quillet-cli: made despite the damage, which its statement names: " << damage << "\n";
    if (package.checkpoints)
        summary.Stream() << "checkpoints: " << *package.checkpoints << " head(s) of the central archive, "
            << package.checkpointsInChain << " of them within the package's chain and each its chain value there\n";
    summary.Stream() << "reports: " << made.reportsNote << "\n";
    return kExitSuccess;
}

bool ReadCheckpoints(archive::Archive& archive, const CheckpointSource& checkpoints, disclose::DiscloseRequest& request,
                     std::string& error) {
    archive::ArchiveId id{};
    if (const archive::ArchiveStatus s = archive.Id(id); !s.Ok()) {
        error = s.message;
        return false;
    }
    // Engaged before the source is asked, so that "asked for, and there were none" stays distinct
    // from "not asked for". When the source fails the list stays engaged and may be partly filled;
    // the caller must then give the request up.
    request.checkpoints.emplace();
    return checkpoints(id, *request.checkpoints, error);
}

int DiscloseExitStatus(disclose::DiscloseError error) {
    switch (error) {
        case disclose::DiscloseError::None: return kExitSuccess;
        case disclose::DiscloseError::NoRecords: return kExitUsage;
        case disclose::DiscloseError::Archive:
        case disclose::DiscloseError::Damaged:
        case disclose::DiscloseError::Contradicted: return kExitArchive;
        // Takes every error without a case of its own, Cancelled among them; a new DiscloseError
        // lands here unless it is given one.
        default: return kExitOutputFailed;
    }
}

}  // namespace quillet::cli
