#include "cli/cli_options.h"

#include "archive/heads.h"
#include "device/serial_discovery.h"
#include "fileio/utf8_path.h"

#include <array>
#include <charconv>
#include <string_view>
#include <chrono>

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

bool ApplyRecord(CliOptions& options, const std::string& value, std::string& error) {
    // With archive disclose, --record names a record by its archive id.
    if (options.command == Command::ArchiveDisclose || options.command == Command::CentralGrantAdd) {
        std::int64_t id = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
        if (ec != std::errc() || end != value.data() + value.size() || id <= 0) {
            error = "--record needs a record's id in the archive (a number from 1 up): " + value;
            return false;
        }
        options.recordIds.push_back(id);
        return true;
    }
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n == 0) {
        error = "--record needs a record number from 1 up, as the list numbers them: " + value;
        return false;
    }
    options.record = n;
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

// YYYY-MM-DD, a real calendar day, as yyyymmdd.
bool ParseIsoDate(const char* option, const std::string& value, std::optional<std::int32_t>& out,
                  std::string& error) {
    int y = 0, m = 0, d = 0;
    bool ok = value.size() == 10 && value[4] == '-' && value[7] == '-';
    auto number = [&](std::size_t from, std::size_t count, int& n) {
        const auto [end, ec] = std::from_chars(value.data() + from, value.data() + from + count, n);
        return ec == std::errc() && end == value.data() + from + count && value[from] != '+' && value[from] != '-';
    };
    ok = ok && number(0, 4, y) && number(5, 2, m) && number(8, 2, d);
    if (ok) {
        const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                              std::chrono::day(static_cast<unsigned>(d))};
        ok = ymd.ok();
    }
    if (!ok) {
        error = std::string(option) + " needs a date as YYYY-MM-DD: " + value;
        return false;
    }
    out = y * 10000 + m * 100 + d;
    return true;
}

bool ApplyFrom(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--from", value, options.fromDate, error);
}

bool ApplyTo(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--to", value, options.toDate, error);
}

bool ApplyUntil(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--until", value, options.untilDay, error);
}

bool ApplySearch(CliOptions& options, const std::string& value, std::string&) {
    options.search = value;
    return true;
}

// --csv is a flag for "archive list" and takes the file for "archive export";
// the parser decides which before it calls this.
bool ApplyCsv(CliOptions& options, const std::string& value, std::string& error) {
    if (options.command == Command::ArchiveExport || options.command == Command::CentralExport)
        return SetFileName(options.csvFile, "--csv", value, error);
    options.csv = true;
    return true;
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

bool ApplyBy(CliOptions& options, const std::string& value, std::string& error) {
    // With a calibration, --by names who issued the certificate; with a
    // check or service, who did it.
    if (options.command == Command::ArchiveCalibrationAdd || options.command == Command::ArchiveCheckAdd) {
        options.issuedBy = value;
        return true;
    }
    options.by = archive::GroupingFromWord(value);
    if (!options.by) {
        error = "--by needs month, week, day, instrument, officer, department, mode, hour or weekday: " + value;
        return false;
    }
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
    if (!archive::ParseHeadText(value, head, digits)) {
        error = "--head needs a head as a receipt gives it, '#N:' and 64 or the first 16 hex digits: " + value;
        return false;
    }
    options.heads.push_back(value);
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

// The words of --kind, in the order of archive::CheckKind.
constexpr const char* kCheckKindWords[] = {"accuracy-check", "service", "repair", "out-of-service", "back-in-service"};
static_assert(std::size(kCheckKindWords) == archive::kCheckKindCount);

bool ApplyKind(CliOptions& options, const std::string& value, std::string& error) {
    for (int k = 0; k < archive::kCheckKindCount; ++k)
        if (value == kCheckKindWords[k]) {
            options.checkKind = static_cast<archive::CheckKind>(k);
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

constexpr std::array<OptionSpec, 34> kCliOptions = {{
    {"--port", "DEVICE",
     "probe DEVICE instead of the discovered ports (repeatable; probed in the order given)", ApplyPort},
    {"--xls", "FILE",
     "download: also save the records as an Excel 97-2003 workbook; archive export: the workbook to write",
     ApplyXls},
    {"--pdf", "FILE", "download: also print record --record N as a report to a PDF (A4)", ApplyPdf},
    {"--record", "N",
     "download: the record to print with --pdf, numbered as in the list; archive disclose: a record's id in the "
     "archive (repeatable)",
     ApplyRecord},
    {"--archive", "FILE", "download, archive: the archive file instead of the default one", ApplyArchive},
    {"--no-archive", nullptr, "download: keep the records out of the archive", ApplyNoArchive},
    {"--instrument", "ID", "archive list/export: only this instrument's records (repeatable); archive disclose: the instrument (once)", ApplyInstrument},
    {"--from", "YYYY-MM-DD", "archive list/export/disclose: only records of this day or later", ApplyFrom},
    {"--to", "YYYY-MM-DD", "archive list/export/disclose: only records of this day or earlier", ApplyTo},
    {"--search", "TEXT",
     "archive list/export: only records whose identifier, record number, licence or officer contains TEXT "
     "(any case)",
     ApplySearch},
    {"--csv", "[FILE]",
     "archive list/stats: print CSV instead of tabs; archive export: write CSV to FILE", ApplyCsv},
    {"--by", "GROUPING",
     "archive/central stats: one row per month, week, day, instrument, officer, department, mode, hour or "
     "weekday (archive calibration/check add: TEXT, who issued or did it)",
     ApplyBy},
    {"--central", "SERVICE",
     "archive push, central: the central archive, a libpq service name or a connection string "
     "(default: connection= under [central] in the settings); archive verify: also check the heads "
     "that central archive holds of this file; archive disclose: put those heads in the package",
     ApplyCentral},
    {"--station", "NAME",
     "archive push: the station this desk pushes as, which must be the one its login is bound to "
     "(default: the settings' station=, else the login's own); central list/export: only records this "
     "station pushed",
     ApplyStation},
    {"--login", "ROLE",
     "central station add: the desk's login (a role on the server) to bind the station to; central grant add: "
     "the discovery login the grant is for",
     ApplyLogin},
    {"--until", "YYYY-MM-DD", "central grant add: the last day the discovery grant holds", ApplyUntil},
    {"--head", "'#N:HEX'",
     "archive verify: also check that the archive still reaches this head, as a download's receipt gives it "
     "(64 hex digits or the first 16; repeatable)",
     ApplyHead},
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
    {"--help", nullptr, "show this text and exit", ApplyHelp},
}};

// What is wrong with the options of a ledger command (archive instruments,
// gaps, calibration, check, custody); empty when nothing is.
std::string LedgerOptionsProblem(const CliOptions& o) {
    const bool calibrationAdd = o.command == Command::ArchiveCalibrationAdd;
    const bool checkAdd = o.command == Command::ArchiveCheckAdd;
    const bool custodyAdd = o.command == Command::ArchiveCustodyAdd;
    const bool list = o.command == Command::ArchiveCalibrationList || o.command == Command::ArchiveCheckList ||
                      o.command == Command::ArchiveCustodyList;
    const char* name = o.command == Command::ArchiveInstruments      ? "archive instruments"
                       : o.command == Command::ArchiveGaps            ? "archive gaps"
                       : o.command == Command::ArchiveCalibrationList ? "archive calibration list"
                       : o.command == Command::ArchiveCheckList       ? "archive check list"
                       : o.command == Command::ArchiveCustodyList     ? "archive custody list"
                       : calibrationAdd                               ? "archive calibration add"
                       : checkAdd                                     ? "archive check add"
                                                                      : "archive custody add";
    const std::string with = std::string(" does not go with ") + name;
    if (!o.xlsFile.empty() || !o.pdfFile.empty() || o.record || o.noArchive || !o.central.empty() ||
        !o.station.empty() || o.by || !o.login.empty() || !o.heads.empty() || !o.search.empty() || o.notCovered)
        return std::string(name) + " takes only the options --help lists for it";
    if (o.csv && o.command != Command::ArchiveInstruments) return "--csv" + with;
    if ((o.fromDate || o.toDate) && !custodyAdd) return "--from and --to" + with;
    if (o.instruments.size() > 1) return std::string(name) + " takes one --instrument";
    if (o.instruments.empty() && o.command != Command::ArchiveInstruments && !list)
        return std::string(name) + " needs --instrument ID";
    if (!o.instruments.empty() && o.command == Command::ArchiveInstruments) return "--instrument" + with;
    if (!calibrationAdd && (!o.certificate.empty() || o.calibratedOn || o.validUntil || !o.scanFile.empty()))
        return "--certificate, --calibrated, --valid-until and --file go with archive calibration add";
    if (!calibrationAdd && !checkAdd && !o.issuedBy.empty())
        return "--by goes with archive calibration add and archive check add";
    if (!checkAdd && (o.checkKind || o.checkOn || !o.result.empty() || !o.reference.empty() || o.referenceExpiry))
        return "--kind, --on, --result, --reference and --reference-expiry go with archive check add";
    if (!custodyAdd && !o.holder.empty()) return "--holder goes with archive custody add";
    if (o.supersedes && !calibrationAdd && !checkAdd && !custodyAdd)
        return "--supersedes goes with archive calibration add, archive check add and archive custody add";
    if (calibrationAdd) {
        if (o.certificate.empty()) return "archive calibration add needs --certificate TEXT";
        if (!o.calibratedOn) return "archive calibration add needs --calibrated YYYY-MM-DD";
        if (o.validUntil && *o.validUntil < *o.calibratedOn) return "--valid-until is before --calibrated";
    }
    if (checkAdd) {
        if (!o.checkKind) return "archive check add needs --kind KIND";
        if (!o.checkOn) return "archive check add needs --on YYYY-MM-DD";
    }
    if (custodyAdd) {
        if (o.holder.empty()) return "archive custody add needs --holder TEXT";
        if (!o.fromDate) return "archive custody add needs --from YYYY-MM-DD";
        if (o.toDate && *o.toDate < *o.fromDate) return "--to is before --from";
    }
    return {};
}

// What is wrong with the options of archive disclose; empty when nothing is.
std::string DiscloseOptionsProblem(const CliOptions& o) {
    if (!o.xlsFile.empty() || !o.pdfFile.empty() || o.noArchive || !o.station.empty() ||
        o.by || !o.login.empty() || !o.heads.empty() || !o.search.empty() || o.notCovered || o.csv ||
        !o.certificate.empty() || o.calibratedOn || o.validUntil || !o.issuedBy.empty() || !o.scanFile.empty() ||
        !o.holder.empty() || o.supersedes || o.checkKind || o.checkOn || !o.result.empty() || !o.reference.empty() ||
        o.referenceExpiry)
        return "archive disclose takes only the options --help lists for it";
    const bool byFilter = !o.instruments.empty() || o.fromDate || o.toDate;
    if (o.recordIds.empty() == !byFilter)
        return "archive disclose needs either --record ID... or --instrument ID --from DATE --to DATE";
    if (byFilter && (o.instruments.size() != 1 || !o.fromDate || !o.toDate))
        return "archive disclose needs one --instrument ID with --from YYYY-MM-DD and --to YYYY-MM-DD";
    if (byFilter && *o.fromDate > *o.toDate) return "--from is later than --to";
    if (o.signKey.empty() != o.signCert.empty()) return "--sign KEY.pem and --cert CERT.pem go together";
    if (o.outFile.empty()) return "archive disclose needs --out FILE.zip";
    return {};
}

}  // namespace

std::span<const OptionSpec> CliOptionTable() { return kCliOptions; }

const char* CheckKindWord(archive::CheckKind kind) {
    const int k = static_cast<int>(kind);
    return k >= 0 && k < archive::kCheckKindCount ? kCheckKindWords[k] : "";
}

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    ParseResult result;
    bool archiveWord = false;  // "archive" seen, its sub-command not yet
    bool centralWord = false;  // "central" seen, its sub-command not yet
    bool stationWord = false;  // "central station" seen, "add" not yet
    bool grantWord = false;    // "central grant" seen, "add" or "list" not yet
    std::string ledgerWord;    // "archive calibration", "check" or "custody" seen, its command not yet
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) {
            Command& command = result.options.command;
            if (!ledgerWord.empty() && command == Command::None) {
                const bool add = arg == "add";
                if (arg == "add" || arg == "list") {
                    if (ledgerWord == "calibration")
                        command = add ? Command::ArchiveCalibrationAdd : Command::ArchiveCalibrationList;
                    else if (ledgerWord == "check") command = add ? Command::ArchiveCheckAdd : Command::ArchiveCheckList;
                    else command = add ? Command::ArchiveCustodyAdd : Command::ArchiveCustodyList;
                } else {
                    result.error = "unknown archive " + ledgerWord + " command: " + arg + " (add or list)";
                    return result;
                }
                continue;
            }
            if (archiveWord && command == Command::None) {
                if (arg == "list") command = Command::ArchiveList;
                else if (arg == "verify") command = Command::ArchiveVerify;
                else if (arg == "export") command = Command::ArchiveExport;
                else if (arg == "push") command = Command::ArchivePush;
                else if (arg == "stats") command = Command::ArchiveStats;
                else if (arg == "instruments") command = Command::ArchiveInstruments;
                else if (arg == "gaps") command = Command::ArchiveGaps;
                else if (arg == "disclose") command = Command::ArchiveDisclose;
                else if (arg == "calibration" || arg == "check" || arg == "custody") ledgerWord = arg;
                else {
                    result.error = "unknown archive command: " + arg +
                                   " (list, verify, export, stats, push, instruments, gaps, calibration, check, "
                                   "custody or disclose)";
                    return result;
                }
                continue;
            }
            if (stationWord && command == Command::None) {
                if (arg != "add") {
                    result.error = "unknown central station command: " + arg + " (add)";
                    return result;
                }
                command = Command::CentralStationAdd;
                continue;
            }
            if (grantWord && command == Command::None) {
                if (arg == "add") command = Command::CentralGrantAdd;
                else if (arg == "list") command = Command::CentralGrantList;
                else {
                    result.error = "unknown central grant command: " + arg + " (add or list)";
                    return result;
                }
                continue;
            }
            if (command == Command::CentralStationAdd && result.options.stationName.empty()) {
                result.options.stationName = arg;
                continue;
            }
            if (centralWord && command == Command::None) {
                if (arg == "station") {
                    stationWord = true;
                    continue;
                }
                if (arg == "grant") {
                    grantWord = true;
                    continue;
                }
                if (arg == "init") command = Command::CentralInit;
                else if (arg == "list") command = Command::CentralList;
                else if (arg == "export") command = Command::CentralExport;
                else if (arg == "stats") command = Command::CentralStats;
                else if (arg == "instruments") command = Command::CentralInstruments;
                else {
                    result.error = "unknown central command: " + arg +
                                   " (init, list, export, stats, instruments, station add or grant add/list)";
                    return result;
                }
                continue;
            }
            if (command != Command::None || archiveWord || centralWord || !ledgerWord.empty()) {
                result.error = "unexpected argument: " + arg;
                return result;
            }
            if (arg == "ports") command = Command::Ports;
            else if (arg == "download") command = Command::Download;
            else if (arg == "archive") archiveWord = true;
            else if (arg == "central") centralWord = true;
            else {
                result.error = "unknown command: " + arg;
                return result;
            }
            continue;
        }
        // --name=value and --name value are both accepted.
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const OptionSpec* option = nullptr;
        for (const OptionSpec& s : kCliOptions)
            if (name == s.name) option = &s;
        if (!option) {
            result.error = "unknown option: " + name;
            return result;
        }
        std::string value;
        // --csv takes a file only for "archive export" (which must come first).
        const bool takesValue = option->apply == ApplyCsv ? (result.options.command == Command::ArchiveExport ||
                                                              result.options.command == Command::CentralExport)
                                                          : option->valueName != nullptr;
        if (takesValue) {
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                result.error = name + " needs a value (" + option->valueName + ")";
                return result;
            }
        } else if (eq != std::string::npos) {
            result.error = name + " takes no value" +
                           (option->apply == ApplyCsv ? " here (only archive export writes CSV to a file)" : "");
            return result;
        }
        if (!option->apply(result.options, value, result.error)) return result;
    }
    const CliOptions& o = result.options;
    const bool archiveCommand = o.command == Command::ArchiveList || o.command == Command::ArchiveVerify ||
                                o.command == Command::ArchiveExport || o.command == Command::ArchivePush ||
                                o.command == Command::ArchiveStats || o.command == Command::ArchiveInstruments ||
                                o.command == Command::ArchiveGaps || o.command == Command::ArchiveCalibrationAdd ||
                                o.command == Command::ArchiveCalibrationList || o.command == Command::ArchiveCustodyAdd ||
                                o.command == Command::ArchiveCustodyList || o.command == Command::ArchiveCheckAdd ||
                                o.command == Command::ArchiveCheckList || o.command == Command::ArchiveDisclose;
    const bool disclose = o.command == Command::ArchiveDisclose;
    const bool discloseOptions = (!o.recordIds.empty() && o.command != Command::CentralGrantAdd) || o.redact || !o.signKey.empty() || !o.signCert.empty() ||
                                 !o.outFile.empty();
    const bool stats = o.command == Command::ArchiveStats || o.command == Command::CentralStats;
    // The statistics take the listings' filters and print as they do.
    const bool lists = o.command == Command::ArchiveList || o.command == Command::CentralList || stats;
    const bool exports = o.command == Command::ArchiveExport || o.command == Command::CentralExport;
    const bool central = o.command == Command::CentralInit || o.command == Command::CentralList ||
                         o.command == Command::CentralExport || o.command == Command::CentralStats ||
                         o.command == Command::CentralStationAdd || o.command == Command::CentralInstruments ||
                         o.command == Command::CentralGrantAdd || o.command == Command::CentralGrantList;
    const bool grant = o.command == Command::CentralGrantAdd;
    const bool filters = !o.instruments.empty() || o.fromDate || o.toDate || !o.search.empty();
    const bool ledger = o.command == Command::ArchiveInstruments || o.command == Command::ArchiveGaps ||
                        o.command == Command::ArchiveCalibrationAdd || o.command == Command::ArchiveCalibrationList ||
                        o.command == Command::ArchiveCustodyAdd || o.command == Command::ArchiveCustodyList ||
                        o.command == Command::ArchiveCheckAdd || o.command == Command::ArchiveCheckList;
    const bool ledgerOptions = !o.certificate.empty() || o.calibratedOn || o.validUntil || !o.issuedBy.empty() ||
                               !o.scanFile.empty() || !o.holder.empty() || o.supersedes || o.checkKind ||
                               o.checkOn || !o.result.empty() || !o.reference.empty() || o.referenceExpiry;
    if (o.help) {
        // --help wins over everything else on the line.
    } else if (!ledgerWord.empty() && o.command == Command::None) {
        result.error = "archive " + ledgerWord + " needs a command: add or list";
    } else if (archiveWord && o.command == Command::None) {
        result.error = "archive needs a command: list, verify, export, stats, push, instruments, gaps, calibration, "
                       "check, custody or disclose";
    } else if (disclose) {
        result.error = DiscloseOptionsProblem(o);
    } else if (discloseOptions) {
        result.error = "--redact, --sign, --cert and --out go with archive disclose";
    } else if (ledger) {
        result.error = LedgerOptionsProblem(o);
    } else if (ledgerOptions) {
        result.error = "--certificate, --calibrated, --valid-until, --file, --holder, --kind, --on, --result, "
                       "--reference, --reference-expiry and --supersedes go with the archive's calibration, check "
                       "and custody commands";
    } else if (o.notCovered && o.command != Command::ArchiveList && o.command != Command::ArchiveExport &&
               o.command != Command::ArchiveStats) {
        result.error = "--not-covered goes with archive list, archive export and archive stats";
    } else if (grantWord && o.command == Command::None) {
        result.error = "central grant needs a command: add or list";
    } else if (grant && o.login.empty()) {
        result.error = "central grant add needs --login ROLE: the discovery login the grant is for";
    } else if (grant && o.recordIds.empty() == o.instruments.empty()) {
        result.error = "central grant add names one --record ID, or one --instrument ID with --from and --to";
    } else if (grant && (o.recordIds.size() > 1 || o.instruments.size() > 1)) {
        result.error = "central grant add names one record or one instrument";
    } else if (grant && !o.instruments.empty() && (!o.fromDate || !o.toDate)) {
        result.error = "central grant add --instrument needs --from and --to: the days of the tests it opens";
    } else if (grant && !o.recordIds.empty() && (o.fromDate || o.toDate)) {
        result.error = "central grant add --record takes no --from or --to";
    } else if (grant && !o.untilDay) {
        result.error = "central grant add needs --until YYYY-MM-DD: the last day the grant holds";
    } else if (o.untilDay && !grant) {
        result.error = "--until goes with central grant add";
    } else if (stationWord && o.command == Command::None) {
        result.error = "central station needs a command: add NAME --login ROLE";
    } else if (centralWord && o.command == Command::None) {
        result.error = "central needs a command: init, list, export, stats, instruments or station add";
    } else if (o.command == Command::CentralStationAdd && o.stationName.empty()) {
        result.error = "central station add needs the station's name: add NAME --login ROLE";
    } else if (o.command == Command::CentralStationAdd && o.login.empty()) {
        result.error = "central station add needs --login ROLE: the desk's login to bind the station to";
    } else if (!o.login.empty() && o.command != Command::CentralStationAdd && !grant) {
        result.error = "--login goes with central station add and central grant add";
    } else if (!o.central.empty() && !central && o.command != Command::ArchivePush &&
               o.command != Command::ArchiveVerify && o.command != Command::ArchiveDisclose) {
        result.error = "--central goes with archive push, archive verify, archive disclose and the central commands";
    } else if (!o.station.empty() && o.command != Command::ArchivePush && o.command != Command::CentralList &&
               o.command != Command::CentralExport && o.command != Command::CentralStats) {
        result.error = "--station goes with archive push, central list, central export and central stats";
    } else if (!o.heads.empty() && o.command != Command::ArchiveVerify) {
        result.error = "--head goes with archive verify";
    } else if (!o.heads.empty() && !o.central.empty()) {
        result.error = "--head and --central go with archive verify one at a time";
    } else if (o.by && !stats) {
        result.error = "--by goes with archive stats and central stats";
    } else if (stats && !o.by) {
        result.error = std::string(o.command == Command::ArchiveStats ? "archive" : "central") +
                       " stats needs --by: month, week, day, instrument, officer, department, mode, hour or weekday";
    } else if (o.command == Command::None) {
        result.error = "no command given";
    } else if (!o.xlsFile.empty() && o.command != Command::Download && !exports) {
        result.error = "--xls goes with download, archive export or central export";
    } else if (o.command != Command::Download && (!o.pdfFile.empty() || o.record != 0)) {
        result.error = "--pdf and --record go with the download command";
    } else if (o.noArchive && o.command != Command::Download) {
        result.error = "--no-archive goes with the download command";
    } else if (o.noArchive && !o.archiveFile.empty()) {
        result.error = "--archive and --no-archive exclude each other";
    } else if (!o.archiveFile.empty() && !archiveCommand && o.command != Command::Download) {
        result.error = "--archive goes with download and the archive commands";
    } else if (filters && !lists && !exports && !(grant && o.search.empty())) {
        result.error = "--instrument, --from, --to and --search go with the list and export commands";
    } else if (o.csv && !lists && o.command != Command::CentralInstruments) {
        result.error = "--csv goes with archive or central list and stats, central instruments, or with a file "
                       "with archive or central export";
    } else if (exports && o.xlsFile.empty() == o.csvFile.empty()) {
        result.error = std::string(o.command == Command::ArchiveExport ? "archive" : "central") +
                       " export needs one of --xls FILE and --csv FILE";
    } else if (o.fromDate && o.toDate && *o.fromDate > *o.toDate) {
        result.error = "--from is later than --to";
    } else if (!o.pdfFile.empty() && o.record == 0) {
        result.error = "--pdf needs --record N: the record to print";
    } else if (o.pdfFile.empty() && o.record != 0) {
        result.error = "--record goes with --pdf FILE";
    }
    return result;
}

std::string UsageText(bool pdfAvailable) {
    std::string text =
        "Usage: quillet-cli COMMAND [OPTION]...\n"
        "Finds the breath-alcohol test instrument on a serial port and downloads\n"
        "its stored test records, without a window.\n"
        "\n"
        "Commands:\n"
        "  ports      print the candidate ports in probe order, one 'COM<n> <device>' a line\n"
        "  download   find the instrument as \"Connect device\" does, ask for its records\n"
        "             and print them: a line of the 14 record-list column titles in the\n"
        "             language in force, then one line per record with the 14 cells as\n"
        "             the record list shows them; tab-separated, UTF-8. The download\n"
        "             ends 1 s after the last record (5 s when none comes).\n"
        "             --xls saves the same table as a workbook; --pdf prints one\n"
        "             record as the signed report. Every record received is also\n"
        "             kept in the archive (see below); the summary on standard error\n"
        "             ends with 'N record(s), M new in the archive', then the receipt:\n"
        "             the record numbers, the archive's id and its head '#N:HEX'.\n"
        "  archive list    print the archived records: the 14 record-list columns\n"
        "             (the first numbers this listing's lines; every field the archive\n"
        "             holds, licence, officer and the subject's details included),\n"
        "             then Archived (UTC)\n"
        "             and SHA-256 (of the record as received), ordered by instrument,\n"
        "             record number and archive time; tab-separated, or CSV (UTF-8\n"
        "             with a byte-order mark) with --csv. --from and --to compare the\n"
        "             record's date read in the date order of quillet.ini (day/month\n"
        "             unless DateOrder=MonthDay); records whose date does not read so\n"
        "             are left out by them. The last column, Calibration, is the\n"
        "             certificate of the calibration that covered the test on its\n"
        "             day, empty when none did; --not-covered lists only those.\n"
        "  archive verify  check that no archived record was changed, removed or\n"
        "             reordered, and that the downloads, the subject details and the\n"
        "             file's own counts agree with the records: prints the archive's\n"
        "             id, 'N records intact' and its head, or what is damaged or\n"
        "             missing. --head checks a head taken before (a download's receipt):\n"
        "             only such a head proves that no records were cut off the end and\n"
        "             that the file was not rewritten since.\n"
        "             With --central SERVICE, also every head that central archive\n"
        "             holds of this file (its checkpoints and newest records pushed):\n"
        "             fails naming the first head the file no longer reaches (a file\n"
        "             cut short, rewritten or swapped since that push).\n"
        "  archive export  save the listed records as a workbook (--xls; a sheet per\n"
        "             65,535 records) or as CSV (--csv FILE).\n"
        "  archive stats   count the tests the filters match, one row per group of\n"
        "             --by: Group, Tests, the tests of each test mode (mode bytes 0,\n"
        "             1, other; titled in the language in force), then 'Above T' for\n"
        "             each threshold set ([Statistics] Threshold1-3 in quillet.ini),\n"
        "             then 'Not covered': the tests no valid calibration covered\n"
        "             (--not-covered counts those alone).\n"
        "             A month is YYYY-MM, a week YYYY-Www (ISO), a day YYYY-MM-DD, an\n"
        "             hour 00-23, a weekday 1 (Monday) to 7; dates, also for --from\n"
        "             and --to here, are read in the date order of quillet.ini. Tests\n"
        "             whose date, time or text does not read form the group with an\n"
        "             empty name. Tab-separated, or CSV with --csv.\n"
        "  archive instruments  one row per instrument: Instrument, Records, Lowest\n"
        "             and Highest record number, Missing (numbers between them not\n"
        "             held), First test and Last test (days), Last download (UTC) and\n"
        "             Calibration, its status today ('valid until DAY (CERTIFICATE)',\n"
        "             'due: ...' when fewer than CalibrationDueDays= of quillet.ini\n"
        "             (14) are left, 'expired on DAY', 'out of service since DAY' or\n"
        "             'no calibration on record'). Tab-separated, or CSV with --csv.\n"
        "  archive gaps --instrument ID  the record numbers missing between the\n"
        "             instrument's lowest and highest, one range a line\n"
        "             ('000100-000109', or '000500' alone); nothing when none.\n"
        "  archive calibration add --instrument ID --certificate TEXT\n"
        "             --calibrated DAY [--valid-until DAY] [--by TEXT] [--file PATH]\n"
        "             keep a calibration certificate in the archive's ledger (valid\n"
        "             six months unless --valid-until says otherwise; --file keeps\n"
        "             its scan). Entries are never changed: --supersedes N corrects\n"
        "             entry N with a new one. Who added it and when are kept.\n"
        "  archive calibration list [--instrument ID]  the calibrations on record.\n"
        "  archive check add --instrument ID --kind KIND --on DAY [--result TEXT]\n"
        "             [--reference TEXT] [--reference-expiry DAY] [--by TEXT]\n"
        "             an accuracy check, service, repair, out of service or back in\n"
        "             service; out of service leaves the tests from DAY on not\n"
        "             covered until the instrument is back in service.\n"
        "  archive check list [--instrument ID]  the checks and service on record.\n"
        "  archive custody add --instrument ID --holder TEXT --from DAY [--to DAY]\n"
        "             who holds the instrument from when (to when).\n"
        "  archive custody list [--instrument ID]  the custody on record.\n"
        "             An entry that does not hold (an instrument the archive holds\n"
        "             no records of, a day that does not read, valid until before\n"
        "             the calibration, a scan that cannot be read) exits with 2 and\n"
        "             nothing is stored.\n"
        "  archive disclose (--record ID... | --instrument ID --from DAY --to DAY)\n"
        "             [--redact] [--sign KEY.pem --cert CERT.pem] [--central SERVICE]\n"
        "             --out FILE.zip\n"
        "             write a disclosure package: the records (CSV, frames), their\n"
        "             chain, downloads and heads, the calibration, custody and checks\n"
        "             of their instruments, what every column means (DICTIONARY.txt),\n"
        "             how to check it with sha256sum, openssl and Python\n"
        "             (VERIFY.txt, verify_chain.py), MANIFEST.sha256 and with --sign\n"
        "             its CMS signature. The same records give the same bytes. A\n"
        "             record or key that is not there exits with 2 or 3, and no file\n"
        "             is left behind. With --central SERVICE it also carries every\n"
        "             head that central archive holds of this file (checkpoints.csv);\n"
        "             a server that cannot be read, or a head the file contradicts,\n"
        "             exits with 5 and writes nothing.\n"
        "  archive push    verify the archive, then send the central archive what it\n"
        "             does not hold yet of this desk's records, in batches; a push\n"
        "             that was cut off is finished by the next one.\n"
        "  central init    create or upgrade the central archive's tables (its owner).\n"
        "  central station add NAME --login ROLE\n"
        "             bind station NAME to the desk's login ROLE (the owner): that\n"
        "             login then pushes as NAME and as no other station.\n"
        "  central list    as archive list, over the central archive (--station: only\n"
        "             what that desk pushed).\n"
        "  central export  as archive export, over the central archive.\n"
        "  central stats   as archive stats, over the central archive.\n"
        "  central instruments [--csv]\n"
        "             as archive instruments, over every desk's records and\n"
        "             ledgers, with Custody and the Station that filed the\n"
        "             certificate.\n"
        "\n"
        "Options:\n";
    for (const OptionSpec& s : kCliOptions) {
        std::string left = std::string("  ") + s.name + (s.valueName ? std::string(" ") + s.valueName : "");
        if (left.size() < 18) left.resize(18, ' ');
        else left += "  ";
        text += left + s.help;
        if (!pdfAvailable && std::string_view(s.name) == "--pdf") text += " (not in this build)";
        text += "\n";
    }
    text += "\n" + DescribePortNaming();
    text +=
        "\n"
        "Exit status: 0 on success, 1 when no instrument answered (the reason for\n"
        "each port is printed on standard error), 2 on a usage error, 3 when the\n"
        "records came but a file could not be written or the record to print\n"
        "does not exist, 4 when the instrument went away during the download (the\n"
        "records that came are still printed and saved), 5 when the archive cannot\n"
        "be opened, written or verified (the download itself still completes and\n"
        "prints its records), or when the central archive cannot be reached,\n"
        "refuses the login or the action. 5 wins over 3, and 3 over 4.\n"
        "\n"
        "Archive: one file, by default $XDG_DATA_HOME/quillet/archive.sqlite\n"
        "(~/.local/share/quillet/archive.sqlite when XDG_DATA_HOME is unset).\n"
        "\n"
        "Central archive: --central, or connection= under [central] in\n"
        "$XDG_CONFIG_HOME/quillet/quillet.ini. Passwords never go on the command\n"
        "line: libpq reads them from ~/.pgpass (or PGPASSFILE) or PGPASSWORD.\n";
    return text;
}

}  // namespace quillet::cli
