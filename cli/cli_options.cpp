#include "cli/cli_options.h"

#include "archive/archive.h"
#include "archive/heads.h"
#include "archive/log.h"
#include "calendar/calendar.h"
#include "fileio/utf8_path.h"

#include <array>
#include <charconv>
#include <string_view>

namespace quillet::cli {
namespace {

bool ApplyPort(CliOptions& options, const std::string& value, std::string& error) {
    if (value.empty()) {
        error = "--port needs a device path";
        return false;
    }
    options.ports.push_back(value);
    return true;
}

bool SetFileName(std::filesystem::path& target, const char* option, const std::string& value,
                 std::string& error) {
    if (value.empty()) {
        error = std::string(option) + " needs a file name";
        return false;
    }
    target = PathFromUtf8(value);
    return true;
}

bool ApplyXls(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.xlsFile, "--xls", value, error);
}

bool ApplyPdf(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.pdfFile, "--pdf", value, error);
}

// --record N (download): the record to print, as the list numbers them.
bool ApplyRecordNumber(CliOptions& options, const std::string& value, std::string& error) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n == 0) {
        error = "--record needs a record number from 1 up, as the list numbers them: " + value;
        return false;
    }
    options.record = n;
    return true;
}

// --record ID (archive disclose): a record by its id in the archive.
bool ApplyRecordId(CliOptions& options, const std::string& value, std::string& error) {
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
    if (ec != std::errc() || end != value.data() + value.size() || id <= 0) {
        error = "--record needs a record's id in the archive (a number from 1 up): " + value;
        return false;
    }
    options.recordIds.push_back(id);
    return true;
}

bool ApplyArchive(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.archiveFile, "--archive", value, error);
}

bool ApplyNoArchive(CliOptions& options, const std::string&, std::string&) {
    options.noArchive = true;
    return true;
}

bool ApplyInstrument(CliOptions& options, const std::string& value, std::string& error) {
    if (value.empty()) {
        error = "--instrument needs an instrument identifier";
        return false;
    }
    options.instruments.push_back(value);
    return true;
}

// YYYY-MM-DD, a real calendar day (calendar.h), as yyyymmdd.
bool ParseIsoDate(const char* option, const std::string& value, std::optional<std::int32_t>& out,
                  std::string& error) {
    const std::optional<std::int32_t> day = calendar::ParseIsoDay(value);
    if (!day) {
        error = std::string(option) + " needs a date as YYYY-MM-DD: " + value;
        return false;
    }
    out = day;
    return true;
}

bool ApplyFrom(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--from", value, options.fromDate, error);
}

bool ApplyTo(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--to", value, options.toDate, error);
}

bool ApplySearch(CliOptions& options, const std::string& value, std::string&) {
    // As the archive window's search box takes it: blanks around the text
    // are not part of it.
    const std::size_t first = value.find_first_not_of(" \t\r\n\v\f");
    options.search = first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(" \t\r\n\v\f") - first + 1);
    return true;
}

// --csv is a flag for the listings, which print CSV, and takes the file for
// the exports, which write it.
bool ApplyCsvFlag(CliOptions& options, const std::string&, std::string&) {
    options.csv = true;
    return true;
}

bool ApplyCsvFile(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.csvFile, "--csv", value, error);
}

bool ApplyCentral(CliOptions& options, const std::string& value, std::string& error) {
    if (value.empty()) {
        error = "--central needs a service name or a connection string";
        return false;
    }
    options.central = value;
    return true;
}

bool ApplyStation(CliOptions& options, const std::string& value, std::string& error) {
    if (value.empty()) {
        error = "--station needs a name";
        return false;
    }
    options.station = value;
    return true;
}

// --by GROUPING (the statistics): what a row counts.
bool ApplyGrouping(CliOptions& options, const std::string& value, std::string& error) {
    options.by = statistics::GroupingFromWord(value);
    if (!options.by) {
        error = "--by needs month, week, day, instrument, officer, department, mode, hour or weekday: " + value;
        return false;
    }
    return true;
}

// --by TEXT (a calibration or a check): who issued the certificate, or did
// the check or the service.
bool ApplyIssuedBy(CliOptions& options, const std::string& value, std::string&) {
    options.issuedBy = value;
    return true;
}

bool ApplyLogin(CliOptions& options, const std::string& value, std::string& error) {
    if (value.empty()) {
        error = "--login needs the name of a role on the server";
        return false;
    }
    options.login = value;
    return true;
}

bool ApplyHead(CliOptions& options, const std::string& value, std::string& error) {
    archive::ChainHead head;
    std::size_t digits = 0;
    archive::TreeHeadToCheck tree;
    if (!archive::ParseHeadText(value, head, digits) && !archive::ParseTreeHeadText(value, tree)) {
        error = "--head needs a head as a receipt gives it: a tree head '@N:' or a head '#N:', then 64 or the "
                "first 16 hex digits: " + value;
        return false;
    }
    options.heads.push_back(value);
    return true;
}

// archive prove --from HEAD, --to HEAD: a tree head as a receipt gives it.
bool ApplyTreeHead(std::string& target, const char* option, const std::string& value, std::string& error) {
    archive::TreeHeadToCheck tree;
    if (!archive::ParseTreeHeadText(value, tree)) {
        error = std::string(option) + " needs a tree head as a receipt gives it, '@N:' and 64 or the first 16 hex "
                "digits: " + value;
        return false;
    }
    target = value;
    return true;
}

bool ApplyProveFrom(CliOptions& options, const std::string& value, std::string& error) {
    return ApplyTreeHead(options.proveFrom, "--from", value, error);
}

bool ApplyProveTo(CliOptions& options, const std::string& value, std::string& error) {
    return ApplyTreeHead(options.proveTo, "--to", value, error);
}

bool ApplyNeighbours(CliOptions& options, const std::string& value, std::string& error) {
    std::int64_t n = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // One at least: the tests just outside the range are what shows that
    // it was not cut short at either end.
    if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 1000) {
        error = "--neighbours needs a number of tests from 1 to 1000: " + value;
        return false;
    }
    options.neighbours = n;
    return true;
}

bool ApplyDespiteDamage(CliOptions& options, const std::string&, std::string&) {
    options.despiteDamage = true;
    return true;
}

bool NeedText(std::string& target, const char* option, const char* what, const std::string& value,
              std::string& error) {
    if (value.empty()) {
        error = std::string(option) + " needs " + what;
        return false;
    }
    target = value;
    return true;
}

bool ApplyCertificate(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.certificate, "--certificate", "the certificate's number", value, error);
}

bool ApplyCalibrated(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--calibrated", value, options.calibratedOn, error);
}

bool ApplyValidUntil(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--valid-until", value, options.validUntil, error);
}

bool ApplyFile(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.scanFile, "--file", value, error);
}

bool ApplyHolder(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.holder, "--holder", "the unit, patrol or officer holding the instrument", value, error);
}

// The words of --kind, in the order of ledger::CheckKind.
constexpr const char* kCheckKindWords[] = {"accuracy-check", "service", "repair", "out-of-service", "back-in-service"};
static_assert(std::size(kCheckKindWords) == ledger::kCheckKindCount);

bool ApplyKind(CliOptions& options, const std::string& value, std::string& error) {
    for (int k = 0; k < ledger::kCheckKindCount; ++k)
        if (value == kCheckKindWords[k]) {
            options.checkKind = static_cast<ledger::CheckKind>(k);
            return true;
        }
    error = "--kind needs accuracy-check, service, repair, out-of-service or back-in-service: " + value;
    return false;
}

bool ApplyOn(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--on", value, options.checkOn, error);
}

bool ApplyResult(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.result, "--result", "the result as a text", value, error);
}

bool ApplyReference(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.reference, "--reference", "the gas cylinder or solution lot", value, error);
}

bool ApplyReferenceExpiry(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--reference-expiry", value, options.referenceExpiry, error);
}

bool ApplySupersedes(CliOptions& options, const std::string& value, std::string& error) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n <= 0) {
        error = "--supersedes needs the number of a ledger entry, as archive calibration list gives it: " + value;
        return false;
    }
    options.supersedes = n;
    return true;
}

bool ApplyNotCovered(CliOptions& options, const std::string&, std::string&) {
    options.notCovered = true;
    return true;
}

bool ApplyRedact(CliOptions& options, const std::string&, std::string&) {
    options.redact = true;
    return true;
}

bool ApplySign(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.signKey, "--sign", value, error);
}

bool ApplyCert(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.signCert, "--cert", value, error);
}

bool ApplyOut(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.outFile, "--out", value, error);
}

bool ApplyHelp(CliOptions& options, const std::string&, std::string&) {
    options.help = true;
    return true;
}

bool ApplyVersion(CliOptions& options, const std::string&, std::string&) {
    options.version = true;
    return true;
}

bool ApplyManualPage(CliOptions& options, const std::string&, std::string&) {
    options.manualPage = true;
    return true;
}

// Two rows may share a name when the option means something else with some
// commands (--csv, --csv FILE); a command's usage line names the one it takes
// (command_table.h).
constexpr std::array<OptionSpec, 42> kCliOptions = {{
    {"--port", "DEVICE",
     "probe DEVICE instead of the discovered ports (repeatable; probed in the order given)", ApplyPort},
    {"--xls", "FILE",
     "download: also save the records as an Excel 97-2003 workbook; archive/central export: the workbook to write",
     ApplyXls},
    {"--pdf", "FILE", "download: also print record --record N as a report to a PDF (A4)", ApplyPdf},
    {"--record", "N", "download: the record to print with --pdf, numbered as in the list", ApplyRecordNumber},
    {"--record", "ID", "archive disclose: a record, by its id in the archive (repeatable); archive prove: the record",
     ApplyRecordId},
    {"--archive", "FILE", "download, archive: the archive file instead of the default one", ApplyArchive},
    {"--no-archive", nullptr, "download: keep the records out of the archive", ApplyNoArchive},
    {"--instrument", "ID",
     "the listings, exports and statistics: only this instrument's records (repeatable); archive gaps, "
     "disclose and the ledger's commands: the instrument",
     ApplyInstrument},
    {"--from", "YYYY-MM-DD",
     "only records of this day or later; archive custody add: the first day of the custody", ApplyFrom},
    {"--to", "YYYY-MM-DD",
     "only records of this day or earlier; archive custody add: the last day of the custody", ApplyTo},
    {"--search", "TEXT",
     "only records whose instrument identifier, record number, licence, officer, or subject's name or plate "
     "contains TEXT (any case), as the archive window's search finds them",
     ApplySearch},
    {"--csv", nullptr,
     "the listings, statistics and instruments: print CSV (UTF-8 with a byte-order mark) instead of tabs",
     ApplyCsvFlag},
    {"--csv", "FILE", "archive/central export: write CSV to FILE", ApplyCsvFile},
    {"--by", "GROUPING",
     "archive/central stats: one row per month, week, day, instrument, officer, department, mode, hour or "
     "weekday",
     ApplyGrouping},
    {"--by", "TEXT", "archive calibration add: who issued the certificate; archive check add: who did it",
     ApplyIssuedBy},
    {"--central", "SERVICE",
     "archive push, central: the central archive, a libpq service name or a connection string "
     "(default: connection= under [central] in the settings); archive verify: also check the heads "
     "that central archive holds of this file; archive disclose: put those heads in the package",
     ApplyCentral},
    {"--station", "NAME",
     "archive push: the station this desk pushes as, which must be the one its login is bound to "
     "(default: the settings' station=, else the login's own); central list/export/stats: only records this "
     "station pushed",
     ApplyStation},
    {"--login", "ROLE", "central station add: the desk's login (a role on the server) to bind the station to",
     ApplyLogin},
    {"--head", "HEAD",
     "archive verify: also check that the archive still reaches this head, as a download's receipt gives it: "
     "a tree head '@N:HEX' or a head '#N:HEX' (64 hex digits or the first 16; repeatable)",
     ApplyHead},
    {"--from", "HEAD", "archive prove: the earlier tree head ('@N:HEX', as a receipt gives it)", ApplyProveFrom},
    {"--to", "HEAD", "archive prove: the later tree head (default: the archive's log now)", ApplyProveTo},
    {"--not-covered", nullptr,
     "archive list/export/stats: only tests no valid calibration covered (none on record for the test's day, "
     "expired, or the instrument out of service)",
     ApplyNotCovered},
    {"--certificate", "TEXT", "archive calibration add: the certificate's number", ApplyCertificate},
    {"--calibrated", "YYYY-MM-DD", "archive calibration add: the day of calibration", ApplyCalibrated},
    {"--valid-until", "YYYY-MM-DD",
     "archive calibration add: the certificate's last valid day (default: six months after --calibrated)",
     ApplyValidUntil},
    {"--file", "PATH", "archive calibration add: the certificate's scan (PDF or image) to keep in the archive",
     ApplyFile},
    {"--holder", "TEXT", "archive custody add: the unit, patrol or officer holding the instrument", ApplyHolder},
    {"--kind", "KIND",
     "archive check add: accuracy-check, service, repair, out-of-service or back-in-service", ApplyKind},
    {"--on", "YYYY-MM-DD", "archive check add: the day of the check or service", ApplyOn},
    {"--result", "TEXT", "archive check add: its result", ApplyResult},
    {"--reference", "TEXT", "archive check add: the gas cylinder or solution lot used", ApplyReference},
    {"--reference-expiry", "YYYY-MM-DD", "archive check add: the cylinder's or lot's expiry", ApplyReferenceExpiry},
    {"--supersedes", "N", "archive calibration/check/custody add: the ledger entry this one corrects",
     ApplySupersedes},
    {"--redact", nullptr,
     "archive disclose: leave out names, addresses, plates and licence numbers, frames included",
     ApplyRedact},
    {"--sign", "KEY.pem", "archive disclose: sign the package's manifest with this private key (PEM)", ApplySign},
    {"--cert", "CERT.pem", "archive disclose: the certificate (PEM) of the --sign key", ApplyCert},
    {"--out", "FILE.zip", "archive disclose: the package to write", ApplyOut},
    {"--neighbours", "N",
     "archive disclose --instrument: also the N tests before and after the range, all but their number, date "
     "and time withheld (default 1)",
     ApplyNeighbours},
    {"--despite-damage", nullptr,
     "archive disclose: make the package of a damaged archive all the same, its statement naming the damage",
     ApplyDespiteDamage},
    {"--help", nullptr, "show the help (of COMMAND alone, when one is given) and exit", ApplyHelp},
    {"--version", nullptr, "print the version and exit", ApplyVersion},
    {"--man", nullptr, "print the manual page (roff, as the build installs it) and exit", ApplyManualPage},
}};

}  // namespace

std::span<const OptionSpec> CliOptionTable() { return kCliOptions; }

std::filesystem::path ArchivePathFor(const CliOptions& options) {
    return options.archiveFile.empty() ? archive::DefaultArchivePath() : options.archiveFile;
}

const char* CheckKindWord(ledger::CheckKind kind) {
    const int k = static_cast<int>(kind);
    return k >= 0 && k < ledger::kCheckKindCount ? kCheckKindWords[k] : "";
}

}  // namespace quillet::cli
