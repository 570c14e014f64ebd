/*
 * Holds the table of quillet-cli's options, the handler behind each row, and the words that stand
 * for ledger kinds. A handler gets the options so far, the value as text and a place for an error;
 * it checks the value, stores it and returns true, or fills in the error and returns false. Most
 * handlers lean on a few shared helpers for file names, texts, dates and decimals. Handlers check
 * the form of a value, not whether a file, record or entry exists. ApplyKind also reads
 * options.command, so the command must be known before --kind is applied.
 */
#include "cli/cli_options.h"

#include "archive/archive.h"
#include "archive/heads.h"
#include "archive/log.h"
#include "calendar/calendar.h"
#include "fileio/utf8_path.h"
#include "ledger/decimal.h"
#include "ledger/quality.h"
#include "lang/text_codec.h"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>

namespace quillet::cli {
namespace {

// Appends, so repeated --port options keep the order they were given in, which is the order of
// probing. The path is not opened here, and a path given twice is kept twice.
bool ApplyPort(CliOptions& options, const std::string& value, std::string& error) {
    if (value.empty()) {
        error = "--port needs a device path";
        return false;
    }
    options.ports.push_back(value);
    return true;
}

// Shared by the options that name a file. The option's name is passed in so that the message can
// quote it. The value is taken as UTF-8 and converted by PathFromUtf8; whether the file exists or
// can be written is not looked at. A repeated option replaces the earlier path.
bool SetFileName(std::filesystem::path& target, const char* option, const std::string& value,
                 std::string& error) {
    // An empty path has to be refused because it reads as "not given" later: ArchivePathFor would
    // take an empty --archive for no option at all and quietly use the default archive.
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
    // from_chars sets n only when it succeeds, and the zero it starts with is itself refused
    // below.
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Three tests are needed. ec catches text without a leading number and numbers too large for
    // the type; end catches trailing characters, so "12x", which parses as 12 and stops at the x,
    // is refused; n == 0 is refused because the list counts from 1. A minus sign fails in ec, as
    // the type is unsigned.
    if (ec != std::errc() || end != value.data() + value.size() || n == 0) {
        error = "--record needs a record number from 1 up, as the list numbers them: " + value;
        return false;
    }
    options.record = n;
    return true;
}

// --record ID (archive disclose): a record by its id in the archive.
bool ApplyRecordId(CliOptions& options, const std::string& value, std::string& error) {
    // Signed, unlike the number in ApplyRecordNumber, so "-3" parses without an error and it is
    // the id <= 0 test that refuses it.
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
    if (ec != std::errc() || end != value.data() + value.size() || id <= 0) {
        error = "--record needs a record's id in the archive (a number from 1 up): " + value;
        return false;
    }
    // Ids collect in the order given and duplicates are kept. The other --record row sets
    // options.record instead, so the two meanings never share a field.
    options.recordIds.push_back(id);
    return true;
}

// The path stored here is read through ArchivePathFor, which falls back to the default archive
// while archiveFile is empty.
bool ApplyArchive(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.archiveFile, "--archive", value, error);
}

// The handlers share one signature so that the table can hold them all. A flag therefore leaves
// the value and the error unnamed, and it cannot fail.
bool ApplyNoArchive(CliOptions& options, const std::string&, std::string&) {
    options.noArchive = true;
    return true;
}

// The identifier is kept exactly as typed, with no trimming or change of case. Each further
// --instrument adds to the list instead of replacing it.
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
    // ParseIsoDay yields no value for text that is not a real day: 2024-02-29 becomes 20240229,
    // while 2023-02-29 is refused. In this form a plain integer comparison puts days in calendar
    // order.
    const std::optional<std::int32_t> day = calendar::ParseIsoDay(value);
    if (!day) {
        error = std::string(option) + " needs a date as YYYY-MM-DD: " + value;
        return false;
    }
    // Assigned only after the check, so a refused date leaves an earlier value of the option as it
    // was.
    out = day;
    return true;
}

// Fills fromDate for records, custodies and operator certificates alike. It is not compared with
// --to here, since either option may come first or be absent. For archive prove, --from is a
// different row with ApplyProveFrom.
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
    // The length runs from the first to the last character that is not blank, both included. For "
    // AB 12 " these are at 2 and 6, so 6 - 2 + 1 = 5 characters remain, "AB 12", with the inner
    // blank kept. Text of blanks alone has no first character; it becomes the empty string instead
    // of reaching substr with npos, which would throw.
    options.search = first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(" \t\r\n\v\f") - first + 1);
    return true;
}

// --mode WORD: the test mode, as the filter bar's list offers them.
constexpr std::pair<const char*, archive::TestMode> kModeWords[] = {
    {"active", archive::TestMode::Active}, {"passive", archive::TestMode::Passive},
    {"refusal", archive::TestMode::Refusal}};

// Matches the whole word in lower case as the table writes it; "Active" or "act" is refused. Each
// row of kModeWords carries its own mode, so the order of the rows does not matter here.
bool ApplyMode(CliOptions& options, const std::string& value, std::string& error) {
    for (const auto& [word, mode] : kModeWords)
        if (value == word) {
            options.mode = mode;
            return true;
        }
    error = "--mode needs active, passive or refusal (every mode byte but 0 and 1): " + value;
    return false;
}

// --above VALUE: a threshold as the Statistics window takes one, "0.25 mg/L"
// or "0,25" (statistics/readings.h).
bool ApplyAbove(CliOptions& options, const std::string& value, std::string& error) {
    // The result is stored before it is tested, so a refused value also clears a threshold set by
    // an earlier --above.
    options.above = statistics::ParseThreshold(FromUtf8(value));
    if (!options.above) {
        error = "--above needs a reading as the instrument writes one, a number with its unit if any "
                "(\"0.25 mg/L\", \"0,25\"): " + value;
        return false;
    }
    return true;
}

// --csv is a flag for the listings, which print CSV, and takes the file for
// the exports, which write it.
bool ApplyCsvFlag(CliOptions& options, const std::string&, std::string&) {
    options.csv = true;
    return true;
}

// Fills csvFile, while the flag form sets csv. Which of the two rows applies has to be settled by
// the command before a handler is called, because the name --csv is the same.
bool ApplyCsvFile(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.csvFile, "--csv", value, error);
}

// Service names and connection strings are not told apart here; the text is stored as given.
// Refusing an empty one matters because IsCentralCommand takes an empty options.central to mean
// that a verify or disclose stays local.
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
    // Stored before the test, as in ApplyAbove: an unknown word leaves options.by without a value.
    // The accepted words come from GroupingFromWord, while the message lists them by hand, so a
    // new grouping needs both.
    options.by = statistics::GroupingFromWord(value);
    if (!options.by) {
        error = "--by needs month, week, day, instrument, officer, department, mode, hour or weekday: " + value;
        return false;
    }
    return true;
}

bool ApplyGlance(CliOptions& options, const std::string&, std::string&) {
    options.glance = true;
    return true;
}

// --by TEXT (a calibration or a check): who issued the certificate, or did
// the check or the service.
bool ApplyIssuedBy(CliOptions& options, const std::string& value, std::string&) {
    // Unlike the handlers built on NeedText, this one takes an empty text without an error.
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

// Accepts either kind of head. The form is tried first as '#N:' and, if that fails, as '@N:'; only
// when both parsers refuse the text is it an error.
bool ApplyHead(CliOptions& options, const std::string& value, std::string& error) {
    archive::ChainHead head;
    std::size_t digits = 0;
    archive::TreeHeadToCheck tree;
    if (!archive::ParseHeadText(value, head, digits) && !archive::ParseTreeHeadText(value, tree)) {
        error = "--head needs a head as a receipt gives it: a tree head '@N:' or a head '#N:', then 64 or the "
                "first 16 hex digits: " + value;
        return false;
    }
    // What the parsers produced is dropped and the text itself is kept, so whoever uses
    // options.heads has to parse each entry again and find out which kind it is.
    options.heads.push_back(value);
    return true;
}

// archive prove --from HEAD, --to HEAD: a tree head as a receipt gives it.
bool ApplyTreeHead(std::string& target, const char* option, const std::string& value, std::string& error) {
    // Filled only to test the form. The target receives the text, and a refused value leaves the
    // target untouched. A '#N:' head, which --head would take, is refused here because a proof
    // runs between tree heads.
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

// Without this option proveTo is never written here, and the help gives the archive's log as it is
// now as the default.
bool ApplyProveTo(CliOptions& options, const std::string& value, std::string& error) {
    return ApplyTreeHead(options.proveTo, "--to", value, error);
}

bool ApplyNeighbours(CliOptions& options, const std::string& value, std::string& error) {
    // Starts below the allowed range, so it could not pass for a valid count if the parse failed.
    std::int64_t n = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // One at least: the tests just outside the range are what shows that
    // it was not cut short at either end.
    if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 1000) {
        error = "--neighbours needs a number of tests from 1 to 1000: " + value;
        return false;
    }
    // Both limits are allowed: 1 and 1000 are stored, 0 and 1001 are refused.
    options.neighbours = n;
    return true;
}

bool ApplyDespiteDamage(CliOptions& options, const std::string&, std::string&) {
    options.despiteDamage = true;
    return true;
}

// The counterpart of SetFileName for free text. The message is put together from the option and
// what it wants, for example "--lot needs the standard's lot". Only emptiness is checked: a value
// of blanks passes and is stored untrimmed. On an error the target keeps what it had.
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

// No default is filled in here. The six months named in the help count from --calibrated, which
// may come later on the command line.
bool ApplyValidUntil(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--valid-until", value, options.validUntil, error);
}

bool ApplyFile(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.scanFile, "--file", value, error);
}

bool ApplyHolder(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.holder, "--holder", "the unit, patrol or officer holding the instrument", value, error);
}

// The words of --kind, in the order of ledger::CheckKind; "accuracy" is
// what the quality-assurance commands call an accuracy check too.
constexpr const char* kCheckKindWords[] = {"accuracy-check", "service", "repair", "out-of-service", "back-in-service"};
// Stops the build when a kind is added or removed without its word. It compares counts only: two
// words in the wrong order would still compile, and FromWord would then return the wrong kind.
static_assert(std::size(kCheckKindWords) == ledger::kCheckKindCount);
constexpr const char* kStandardKindWords[] = {"wet-bath", "dry-gas"};
static_assert(std::size(kStandardKindWords) == ledger::kStandardKindCount);
constexpr const char* kOperatorEventWords[] = {"certificate", "suspended", "reinstated"};
static_assert(std::size(kOperatorEventWords) == ledger::kOperatorEventCount);
constexpr const char* kLedgerKindWords[] = {"calibration", "check", "custody", "standard", "operator", "instrument"};
static_assert(std::size(kLedgerKindWords) == ledger::kLedgerKindCount);

// Turns a word into the enumerator whose value is the word's position in the table: in
// kCheckKindWords "repair" is at index 2, so it gives the CheckKind with value 2. This holds only
// while the enumerators count up from 0 in the table's order. N is deduced from the array, so the
// loop cannot run past it. An unknown word gives no value; the comparison is exact, case included.
template <typename Kind, std::size_t N>
std::optional<Kind> FromWord(const char* const (&words)[N], std::string_view word) {
    for (std::size_t k = 0; k < N; ++k)
        if (word == words[k]) return static_cast<Kind>(k);
    return std::nullopt;
}

// --kind means what the command keeps: a check's kind, a standard's, or the
// ledger entries an import brings. The command's words come before it.
bool ApplyKind(CliOptions& options, const std::string& value, std::string& error) {
    // Which field is filled depends on the command, so the same word can be right for one and
    // wrong for another: "dry-gas" is taken for a standard and refused for a check. As the result
    // is stored before the test, a refused word leaves that field without a value.
    switch (options.command) {
        case Command::ArchiveStandardAdd:
            options.standardKind = StandardKindFromWord(value);
            if (!options.standardKind) error = "--kind needs wet-bath or dry-gas: " + value;
            return options.standardKind.has_value();
        // An import and the central ledger listing share importKind: for the first it says what
        // the file holds, for the second which entries to list.
        case Command::ArchiveLedgerImport:
        case Command::CentralLedger:
            options.importKind = LedgerKindFromWord(value);
            if (!options.importKind)
                error = "--kind needs calibration, check, custody, standard, operator or instrument: " + value;
            return options.importKind.has_value();
        // Any other command that takes --kind gets the words of a check, so a new command with
        // kinds of its own needs a case above.
        default:
            options.checkKind = CheckKindFromWord(value);
            if (!options.checkKind)
                error = "--kind needs accuracy (or accuracy-check), service, repair, out-of-service or "
                        "back-in-service: " + value;
            return options.checkKind.has_value();
    }
}

bool ApplyOn(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--on", value, options.checkOn, error);
}

// Free text, not judged here. Pass or fail goes in --verdict and the measured value in --found,
// each in a field of its own.
bool ApplyResult(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.result, "--result", "the result as a text", value, error);
}

bool ApplyReference(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.reference, "--reference", "the gas cylinder or solution lot", value, error);
}

bool ApplyReferenceExpiry(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--reference-expiry", value, options.referenceExpiry, error);
}

// Only the form of the number is checked. Whether such an entry exists, and whether it is of the
// same kind as the new one, is not looked up here.
bool ApplySupersedes(CliOptions& options, const std::string& value, std::string& error) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Refuses zero, negative numbers, trailing characters and anything beyond 64 bits, the last
    // through ec.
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

bool ApplyNotes(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.notes, "--notes", "a text", value, error);
}

// Names the standard being recorded, while --standard names the lot a check used. The two fill
// separate fields, so that a check does not read as the entry of a standard.
bool ApplyLot(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.lot, "--lot", "the standard's lot", value, error);
}

bool ApplyStandard(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.standard, "--standard", "the lot of the standard used", value, error);
}

// Parses the value to check it but stores the text, so "0.400" keeps its trailing zeros and is not
// rounded through a binary number. Code that calculates with the target has to parse it again. A
// refused value leaves the target as it was.
bool ApplyDecimal(std::string& target, const char* option, const std::string& value, std::string& error) {
    if (!ledger::ParseDecimal(value)) {
        error = std::string(option) + " needs a number such as 0.400 (six digits at most each side of the point): " +
                value;
        return false;
    }
    target = value;
    return true;
}

bool ApplyFound(CliOptions& options, const std::string& value, std::string& error) {
    return ApplyDecimal(options.found, "--found", value, error);
}

bool ApplyTarget(CliOptions& options, const std::string& value, std::string& error) {
    return ApplyDecimal(options.target, "--target", value, error);
}

// Has a parser of its own because a percentage is allowed too, which ApplyDecimal would not offer.
// The text is kept with its percent sign, since that sign is what separates the two readings: with
// a target of 0.400, "5%" means 0.020 either way, and "0.010" means 0.010 whatever the target.
bool ApplyTolerance(CliOptions& options, const std::string& value, std::string& error) {
    if (!ledger::ParseTolerance(value)) {
        error = "--tolerance needs a number in the target's unit (0.010) or a percentage of it (5%): " + value;
        return false;
    }
    options.tolerance = value;
    return true;
}

// Any text that is not empty will do; the units in the help are examples and not a fixed list.
bool ApplyUnit(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.unit, "--unit", "the target's unit, such as mg/L", value, error);
}

bool ApplyVerdict(CliOptions& options, const std::string& value, std::string& error) {
    // Has to come before the assignment below, which turns everything but "pass" into false:
    // without this test a typing error such as "pas" would be recorded as a failed check.
    if (value != "pass" && value != "fail") {
        error = "--verdict needs pass or fail: " + value;
        return false;
    }
    options.verdictPassed = value == "pass";
    return true;
}

bool ApplyExpires(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--expires", value, options.expires, error);
}

// Not compared with --on or --expires here, as the options may come in any order.
bool ApplyOff(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--off", value, options.offDay, error);
}

// The limit is one or more. Zero is refused and does not stand for "no limit"; leaving the option
// out is the way to give none.
bool ApplyUses(CliOptions& options, const std::string& value, std::string& error) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n <= 0) {
        error = "--uses needs the number of checks the standard allows (1 or more): " + value;
        return false;
    }
    options.uses = n;
    return true;
}

// Kept as text although it is called a number, so leading zeros survive: "0042" stays "0042" and
// can match what the instrument stored.
bool ApplyOfficer(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.officer, "--officer", "the officer number as the instrument stores it", value, error);
}

bool ApplyName(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.name, "--name", "a name", value, error);
}

bool ApplyUntil(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--until", value, options.untilDay, error);
}

// Only marks the wish. The number of days that counts as due comes from the settings, not from
// this option.
bool ApplyDue(CliOptions& options, const std::string&, std::string&) {
    options.due = true;
    return true;
}

bool ApplyModel(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.model, "--model", "the instrument's model", value, error);
}

bool ApplySerial(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.serial, "--serial", "the instrument's serial number", value, error);
}

bool ApplyFirmware(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.firmware, "--firmware", "the firmware version", value, error);
}

bool ApplyLocation(CliOptions& options, const std::string& value, std::string& error) {
    return NeedText(options.location, "--location", "where the instrument stands", value, error);
}

// Kept apart from checkOn, which for the same command is the day the entry holds from, so both
// dates can be given together.
bool ApplyInService(CliOptions& options, const std::string& value, std::string& error) {
    return ParseIsoDate("--in-service", value, options.inServiceSince, error);
}

bool ApplyDryRun(CliOptions& options, const std::string&, std::string&) {
    options.dryRun = true;
    return true;
}

// Independent of --dry-run: the two handlers set separate flags and neither looks at the other.
bool ApplySkipBad(CliOptions& options, const std::string&, std::string&) {
    options.skipBad = true;
    return true;
}

// --qa-problems [REASON]: every reason, or the one named.
bool ApplyQaProblems(CliOptions& options, const std::string& value, std::string& error) {
    // The value is optional for this option, and an empty one means that none was given. It
    // selects every reason, whatever earlier options had named.
    if (value.empty()) {
        options.qaProblems = ledger::kEveryQaReason;
        return true;
    }
    const std::optional<ledger::QaReason> reason = ledger::QaReasonFromWord(value);
    if (!reason) {
        std::string words;
        // The list in the message is built from QaReasonNames, so it follows the reasons the
        // ledger knows without a change here. The comma goes before each word but the first, which
        // finds words still empty.
        for (const ledger::QaReasonName& n : ledger::QaReasonNames()) words += (words.empty() ? "" : ", ") + std::string(n.word);
        error = "--qa-problems takes no reason or one of " + words + ": " + value;
        return false;
    }
    // Reasons add up as bits, starting from 0 when none was named yet: reasons with the bits 1 and
    // 4 would give 5. Bits are never cleared, so a reason named after a plain --qa-problems does
    // not narrow the selection.
    options.qaProblems = options.qaProblems.value_or(0) | ledger::QaBit(*reason);
    return true;
}

bool ApplyRedact(CliOptions& options, const std::string&, std::string&) {
    options.redact = true;
    return true;
}

// Stores the path of the key; the key itself is not read here, and --cert is not looked at.
bool ApplySign(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.signKey, "--sign", value, error);
}

bool ApplyCert(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.signCert, "--cert", value, error);
}

bool ApplyOut(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.outFile, "--out", value, error);
}

// Sets a flag and prints nothing itself, as do --version and --man, so the handlers need no output
// stream.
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
constexpr std::array<OptionRow, 68> kCliOptions = {{
    {"--port", "DEVICE",
     "probe DEVICE instead of the discovered ports (repeatable; probed in the order given)", ApplyPort},
    {"--xls", "FILE",
     "download: also save the records as an Excel 97-2003 workbook; archive/central export: the workbook to write",
     ApplyXls},
    {"--pdf", "FILE", "download: also print record --record N as a report to a PDF (A4)", ApplyPdf},
    {"--record", "N", "download: the record to print with --pdf, numbered as in the list", ApplyRecordNumber},
    {"--record", "ID",
     "archive disclose: a record, by its id in the archive (repeatable); archive prove: the record; central "
     "grant add: the record, by its central id",
     ApplyRecordId},
    {"--archive", "FILE", "download, archive: the archive file instead of the default one", ApplyArchive},
    {"--no-archive", nullptr, "download: keep the records out of the archive", ApplyNoArchive},
    {"--instrument", "ID",
     "the listings, exports and statistics: only this instrument's records (repeatable); archive gaps, "
     "disclose and the ledger's commands: the instrument",
     ApplyInstrument},
    {"--from", "YYYY-MM-DD",
     "only records of this day or later; archive custody add: the first day of the custody; archive operator add: "
     "the certificate's first day",
     ApplyFrom},
    {"--to", "YYYY-MM-DD",
     "only records of this day or earlier; archive custody add: the last day of the custody", ApplyTo},
    {"--search", "TEXT",
     "only records whose instrument identifier, record number, licence, officer, or subject's name or plate "
     "contains TEXT (any case), as the archive window's search finds them",
     ApplySearch},
    {"--mode", "MODE",
     "only tests of this test mode: active (mode byte 0), passive (1) or refusal (any other byte)", ApplyMode},
    {"--above", "VALUE",
     "only tests whose reading is a number above VALUE, a reading as the instrument writes one (\"0.25 mg/L\"; "
     "without a unit it applies to readings of any unit), as the statistics count them above a threshold",
     ApplyAbove},
    {"--csv", nullptr,
     "the listings, statistics and instruments: print CSV (UTF-8 with a byte-order mark) instead of tabs",
     ApplyCsvFlag},
    {"--csv", "FILE", "archive/central export: write CSV to FILE", ApplyCsvFile},
    {"--by", "GROUPING",
     "archive/central stats: one row per month, week, day, instrument, officer, department, mode, hour or "
     "weekday",
     ApplyGrouping},
    {"--by", "TEXT",
     "archive calibration add: who issued the certificate; archive check add: who did it; archive standard "
     "add: its maker or supplier",
     ApplyIssuedBy},
    {"--glance", nullptr,
     "archive/central stats: the Statistics window's glance instead of groups: tests, refusals, above each "
     "threshold, not covered, instruments due or expired and record numbers missing, for --from to --to "
     "beside the period before",
     ApplyGlance},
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
    {"--login", "ROLE",
     "central station add: the desk's login (a role on the server) to bind the station to; central grant add: "
     "the discovery login the grant is for",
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
    {"--certificate", "TEXT",
     "archive calibration add: the certificate's number; archive standard add: its certificate of analysis; "
     "archive operator add: the operator certificate's number",
     ApplyCertificate},
    {"--calibrated", "YYYY-MM-DD", "archive calibration add: the day of calibration", ApplyCalibrated},
    {"--valid-until", "YYYY-MM-DD",
     "archive calibration add: the certificate's last valid day (default: six months after --calibrated)",
     ApplyValidUntil},
    {"--file", "PATH",
     "every ledger add: a scan (a certificate, a check's printout, a report; PDF or image) to keep with the entry",
     ApplyFile},
    {"--holder", "TEXT", "archive custody add: the unit, patrol or officer holding the instrument", ApplyHolder},
    {"--kind", "KIND",
     "archive check add: accuracy (or accuracy-check), service, repair, out-of-service or back-in-service; "
     "archive standard add: wet-bath (the default) or dry-gas; archive ledger import: the entries the file holds, "
     "calibration, check, custody, standard, operator or instrument; central ledger: the entries listed (the same "
     "words)",
     ApplyKind},
    {"--on", "YYYY-MM-DD",
     "archive check add: the day of the check or service; archive standard add: the day it was put on the "
     "instrument; archive operator suspend/reinstate: the day; archive instrument set: the day it holds from "
     "(default: today)",
     ApplyOn},
    {"--result", "TEXT", "archive check add: its result", ApplyResult},
    {"--reference", "TEXT", "archive check add: the gas cylinder or solution lot used", ApplyReference},
    {"--reference-expiry", "YYYY-MM-DD", "archive check add: the cylinder's or lot's expiry", ApplyReferenceExpiry},
    {"--supersedes", "N", "every ledger add: the ledger entry this one corrects", ApplySupersedes},
    {"--notes", "TEXT", "every ledger add: notes kept with the entry", ApplyNotes},
    {"--lot", "LOT", "archive standard add: the solution's or cylinder's lot", ApplyLot},
    {"--target", "VALUE", "archive standard add: its target value (0.400)", ApplyTarget},
    {"--unit", "TEXT", "archive standard add: the target's unit (mg/L, g/210L, ...)", ApplyUnit},
    {"--tolerance", "VALUE",
     "archive standard add: how far a check may be off its target, in its unit (0.010) or in percent (5%), "
     "edges included",
     ApplyTolerance},
    {"--expires", "YYYY-MM-DD", "archive standard add: its last day in date", ApplyExpires},
    {"--off", "YYYY-MM-DD", "archive standard add: the day it was taken off the instrument", ApplyOff},
    {"--uses", "N", "archive standard add: how many accuracy checks it allows", ApplyUses},
    {"--standard", "LOT", "archive check add: the lot of the standard the accuracy check used", ApplyStandard},
    {"--found", "VALUE", "archive check add: the value the instrument gave against the standard", ApplyFound},
    {"--verdict", "VERDICT",
     "archive check add: pass or fail, as read off the check's printout; refused when the standard's target and "
     "tolerance say otherwise",
     ApplyVerdict},
    {"--officer", "NUMBER",
     "archive operator: the officer number as the instrument stores it (the Officer No. column)", ApplyOfficer},
    {"--name", "TEXT", "archive operator add: the officer's name", ApplyName},
    {"--until", "YYYY-MM-DD",
     "archive operator add: the certificate's last valid day; central grant add: the last day the discovery grant holds",
     ApplyUntil},
    {"--due", nullptr,
     "archive operator list: only the officers whose certificates run out within CalibrationDueDays= of "
     "quillet.ini",
     ApplyDue},
    {"--model", "TEXT", "archive instrument set: the model", ApplyModel},
    {"--serial", "TEXT", "archive instrument set: the serial number", ApplySerial},
    {"--firmware", "TEXT", "archive instrument set: the firmware version", ApplyFirmware},
    {"--location", "TEXT", "archive instrument set: where it stands", ApplyLocation},
    {"--in-service", "YYYY-MM-DD", "archive instrument set: the day it came into service", ApplyInService},
    {"--dry-run", nullptr, "archive ledger import: check every row and report, store nothing", ApplyDryRun},
    {"--skip-bad", nullptr, "archive ledger import: store the good rows and list the bad ones skipped",
     ApplySkipBad},
    {"--qa-problems", "[REASON]",
     "archive list/export/stats: only tests whose QA status is not ok, or that have REASON among its reasons "
     "(repeatable)",
     ApplyQaProblems},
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

// The view stays valid for the whole run because the array is static. A lookup by name alone is
// not enough: --from, for instance, has one row that takes a date and one that takes a tree head.
// The array's length is written out, so a new row needs the number raised too; one row too many
// does not compile, while too high a number leaves an empty row at the end.
std::span<const OptionRow> CliOptionTable() { return kCliOptions; }

// A path given with --archive wins; DefaultArchivePath is called only when there is none. Whether
// the file exists is not checked.
std::filesystem::path ArchivePathFor(const CliOptions& options) {
    return options.archiveFile.empty() ? archive::DefaultArchivePath() : options.archiveFile;
}

// The way back from a kind to its word. The range is tested first because an enum can hold a
// number outside its enumerators, which would index past the table; such a kind gives an empty
// string, never a null pointer. The words are literals, so the caller may keep the pointer.
const char* CheckKindWord(ledger::CheckKind kind) {
    const int k = static_cast<int>(kind);
    return k >= 0 && k < ledger::kCheckKindCount ? kCheckKindWords[k] : "";
}

const char* StandardKindWord(ledger::StandardKind kind) {
    const int k = static_cast<int>(kind);
    return k >= 0 && k < ledger::kStandardKindCount ? kStandardKindWords[k] : "";
}

const char* OperatorEventWord(ledger::OperatorEvent event) {
    const int k = static_cast<int>(event);
    return k >= 0 && k < ledger::kOperatorEventCount ? kOperatorEventWords[k] : "";
}

const char* LedgerKindWord(ledger::LedgerKind kind) {
    const int k = static_cast<int>(kind);
    return k >= 0 && k < ledger::kLedgerKindCount ? kLedgerKindWords[k] : "";
}

// Kind has to be named because it appears only in the return type of FromWord, where it cannot be
// deduced; the table's length is deduced.
std::optional<ledger::LedgerKind> LedgerKindFromWord(std::string_view word) {
    return FromWord<ledger::LedgerKind>(kLedgerKindWords, word);
}

std::optional<ledger::CheckKind> CheckKindFromWord(std::string_view word) {
    // A second spelling that is understood but not written: "accuracy" and "accuracy-check" give
    // the same kind, and CheckKindWord turns it back into "accuracy-check". It stands outside the
    // table because there each position belongs to one kind.
    if (word == "accuracy") return ledger::CheckKind::AccuracyCheck;
    return FromWord<ledger::CheckKind>(kCheckKindWords, word);
}

std::optional<ledger::StandardKind> StandardKindFromWord(std::string_view word) {
    return FromWord<ledger::StandardKind>(kStandardKindWords, word);
}

// A value name in square brackets, such as "[REASON]", marks a value that may be left out, so the
// help text and the parsing rule come from one string. Flags have a null value name, which must be
// tested before its first character is read.
bool ValueOptional(const OptionRow& row) { return row.valueName && row.valueName[0] == '['; }

}  // namespace quillet::cli
