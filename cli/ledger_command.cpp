// quillet-cli's ledger commands (see ledger_command.h).
#include "cli/ledger_command.h"

#include "archive/archive.h"
#include "cli/archive_command.h"
#include "fileio/input_file.h"
#include "lang/text_codec.h"
#include "lang/user_account.h"
#include "settings/user_settings.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

namespace quillet::cli {
namespace {

using archive::Archive;
using archive::ArchiveStatus;

std::unique_ptr<Archive> OpenLedger(const CliOptions& options, archive::OpenMode mode, std::ostream& err) {
    const std::filesystem::path file = ArchivePathFor(options);
    std::error_code ec;
    // A ledger entry is for records already archived: never make a new file for one.
    if (mode == archive::OpenMode::ReadWrite && !file.empty() && !std::filesystem::exists(file, ec)) {
        err << "quillet-cli: the archive \"" << file.string() << "\" cannot be opened: there is no such file\n";
        return nullptr;
    }
    ArchiveStatus status;
    auto opened = Archive::Open(file, mode, status);
    if (!opened) err << "quillet-cli: " << status.message << "\n";
    return opened;
}

// Warns of an --instrument the archive holds no records of (an empty list
// must not read as an instrument without entries). archive gaps needs none:
// the archive refuses the question.
void WarnIfNotHeld(const CliOptions& options, Archive& archive, std::ostream& err) {
    std::vector<std::u16string> held;
    if (!options.instruments.empty() && archive.InstrumentIdentifiers(held).Ok())
        WarnOfUnknownInstruments(options, held, "the archive", err);
}

std::string NumberText(std::int64_t number) { return ToUtf8(archive::RecordNumberText(number)); }

std::string DayText(const std::optional<std::int32_t>& day) { return day ? calendar::IsoDayText(*day) : std::string(); }

// A line of cells, tab-separated or as CSV.
std::string Line(const std::vector<std::string>& cells, bool csv) {
    if (csv) {
        std::vector<std::u16string> wide;
        for (const std::string& c : cells) wide.push_back(FromUtf8(c));
        return CsvLine(wide);
    }
    std::string text;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c) text += '\t';
        text += cells[c];
    }
    return text + "\n";
}

// An entry the archive refused is the caller's mistake (exit 2); any other
// failure is the archive's (exit 5).
int Failed(const ArchiveStatus& status, std::ostream& err) {
    err << "quillet-cli: " << status.message << "\n";
    return status.error == archive::ArchiveError::Refused ? kExitUsage : kExitArchive;
}

int AddEntry(const CliOptions& options, ledger::LedgerEntry entry, const std::vector<std::uint8_t>& scan,
             std::ostream& out, std::ostream& err) {
    auto opened = OpenLedger(options, archive::OpenMode::ReadWrite, err);
    if (!opened) return kExitArchive;
    entry.instrument = FromUtf8(options.instruments.front());
    entry.supersedes = options.supersedes;
    entry.enteredBy = UserAccountName();
    if (entry.kind == ledger::LedgerKind::Calibration && scan.empty() && entry.supersedes) {
        // A correction without a scan of its own keeps the certificate's
        // scan of the entry it corrects, as the archive window's does: the
        // archive holds it once, named by its digest.
        std::vector<ledger::LedgerEntry> entries;
        if (const ArchiveStatus s = opened->LedgerEntries(entry.instrument, entries); !s.Ok()) return Failed(s, err);
        for (const ledger::LedgerEntry& e : entries) {
            if (e.id != *entry.supersedes || e.kind != ledger::LedgerKind::Calibration || !e.scanSha) continue;
            entry.scanSha = e.scanSha;
            entry.scanName = e.scanName;
        }
    }
    std::int64_t id = 0;
    const ArchiveStatus status = opened->AddLedgerEntry(std::move(entry), scan, id);
    if (!status.Ok()) return Failed(status, err);
    out << "ledger entry " << id << " added\n";
    return kExitSuccess;
}

}  // namespace

std::string CalibrationStatusText(const ledger::CalibrationStatus& s) {
    const std::string certificate = " (" + ToUtf8(s.certificate) + ")";
    switch (s.state) {
        case ledger::CalibrationState::Valid: return "valid until " + calendar::IsoDayText(s.day) + certificate;
        case ledger::CalibrationState::Due: return "due: valid until " + calendar::IsoDayText(s.day) + certificate;
        case ledger::CalibrationState::Expired: return "expired on " + calendar::IsoDayText(s.day) + certificate;
        case ledger::CalibrationState::OutOfService: return "out of service since " + calendar::IsoDayText(s.day);
        case ledger::CalibrationState::Unknown: break;
    }
    return "no calibration on record";
}

std::vector<std::string> OverviewTitles() {
    return {"Instrument", "Records",   "Lowest",        "Highest",    "Missing",
            "First test", "Last test", "Last download", "Calibration"};
}

std::vector<std::string> OverviewCells(const ledger::InstrumentOverviewRow& r) {
    return {ToUtf8(r.instrument),
            std::to_string(r.records),
            r.lowest ? NumberText(*r.lowest) : "",
            r.highest ? NumberText(*r.highest) : "",
            std::to_string(r.missingCount),
            DayText(r.firstDay),
            DayText(r.lastDay),
            r.lastDownload,
            CalibrationStatusText(r.calibration)};
}

std::string OverviewLine(const std::vector<std::string>& cells, bool csv) { return Line(cells, csv); }

std::int32_t TodayLocal() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);  // this program has one thread here
    if (!local) return 19700101;
    return (local->tm_year + 1900) * 10000 + (local->tm_mon + 1) * 100 + local->tm_mday;
}

int RunArchiveInstruments(const CliOptions& options, std::ostream& out, std::ostream& err) {
    auto opened = OpenLedger(options, archive::OpenMode::ReadOnly, err);
    if (!opened) return kExitArchive;
    std::vector<ledger::InstrumentOverviewRow> rows;
    const ArchiveStatus status =
        opened->Overview(ReadDateOrder(), TodayLocal(), ReadCalibrationDueDays(), rows);
    if (!status.Ok()) return Failed(status, err);
    if (options.csv) out << kUtf8Bom;
    out << Line(OverviewTitles(), options.csv);
    for (const ledger::InstrumentOverviewRow& r : rows) out << Line(OverviewCells(r), options.csv);
    return kExitSuccess;
}

int RunArchiveGaps(const CliOptions& options, std::ostream& out, std::ostream& err) {
    auto opened = OpenLedger(options, archive::OpenMode::ReadOnly, err);
    if (!opened) return kExitArchive;
    ledger::Completeness completeness;
    const ArchiveStatus status =
        opened->InstrumentCompleteness(FromUtf8(options.instruments.front()), ReadDateOrder(), completeness);
    if (!status.Ok()) return Failed(status, err);
    for (const ledger::NumberRange& r : completeness.missing)
        out << NumberText(r.first) << (r.last != r.first ? "-" + NumberText(r.last) : std::string()) << "\n";
    return kExitSuccess;
}

int RunCalibrationAdd(const CliOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<std::uint8_t> scan;
    if (!options.scanFile.empty()) {
        // Read only when it is a regular file: a FIFO or a device is refused
        // at once rather than waited on.
        std::string bytes;
        const InputStatus read = ReadInputFile(options.scanFile, ledger::kMaxScanBytes, bytes);
        if (!read.Ok() || bytes.empty()) {
            err << "quillet-cli: the scan \"" << options.scanFile.string() << "\" "
                << (read.error == InputError::TooLarge ? std::string("is larger than 32 MiB")
                    : read.Ok()                        ? std::string("is empty")
                                                       : read.reason)
                << "\n";
            return kExitUsage;
        }
        scan.assign(bytes.begin(), bytes.end());
    }
    ledger::LedgerEntry entry;
    entry.kind = ledger::LedgerKind::Calibration;
    entry.certificate = FromUtf8(options.certificate);
    entry.party = FromUtf8(options.issuedBy);
    entry.date = *options.calibratedOn;
    entry.until = options.validUntil;
    if (!scan.empty()) entry.scanName = options.scanFile.filename().u16string();
    return AddEntry(options, std::move(entry), scan, out, err);
}

int RunCustodyAdd(const CliOptions& options, std::ostream& out, std::ostream& err) {
    ledger::LedgerEntry entry;
    entry.kind = ledger::LedgerKind::Custody;
    entry.party = FromUtf8(options.holder);
    entry.date = *options.fromDate;
    entry.until = options.toDate;
    return AddEntry(options, std::move(entry), {}, out, err);
}

int RunCheckAdd(const CliOptions& options, std::ostream& out, std::ostream& err) {
    ledger::LedgerEntry entry;
    entry.kind = ledger::LedgerKind::Check;
    entry.check = *options.checkKind;
    entry.date = *options.checkOn;
    entry.result = FromUtf8(options.result);
    entry.reference = FromUtf8(options.reference);
    entry.referenceExpiry = options.referenceExpiry;
    entry.party = FromUtf8(options.issuedBy);
    return AddEntry(options, std::move(entry), {}, out, err);
}

namespace {

// The entries of one kind, with the columns that kind uses; then which
// entry each supersedes and is superseded by, and who made it when.
int ListLedger(const CliOptions& options, ledger::LedgerKind kind, std::ostream& out, std::ostream& err) {
    auto opened = OpenLedger(options, archive::OpenMode::ReadOnly, err);
    if (!opened) return kExitArchive;
    WarnIfNotHeld(options, *opened, err);
    std::vector<ledger::LedgerEntry> entries;
    const std::u16string instrument = options.instruments.empty() ? u"" : FromUtf8(options.instruments.front());
    const ArchiveStatus status = opened->LedgerEntries(instrument, entries);
    if (!status.Ok()) return Failed(status, err);
    std::map<std::int64_t, std::int64_t> supersededBy;
    for (const ledger::LedgerEntry& e : entries)
        if (e.supersedes) supersededBy[*e.supersedes] = e.id;
    std::vector<std::string> titles = {"Entry", "Instrument"};
    switch (kind) {
        case ledger::LedgerKind::Calibration:
            titles.insert(titles.end(), {"Certificate", "Issued by", "Calibrated", "Valid until"});
            break;
        case ledger::LedgerKind::Check:
            titles.insert(titles.end(), {"Kind", "On", "Result", "Reference", "Reference expiry", "By"});
            break;
        case ledger::LedgerKind::Custody: titles.insert(titles.end(), {"Holder", "From", "To"}); break;
    }
    titles.insert(titles.end(), {"Supersedes", "Superseded by"});
    if (kind == ledger::LedgerKind::Calibration) titles.insert(titles.end(), {"Scan", "Scan SHA-256"});
    titles.insert(titles.end(), {"Entered", "Entered by"});
    out << Line(titles, false);
    for (const ledger::LedgerEntry& e : entries) {
        if (e.kind != kind) continue;
        std::vector<std::string> cells = {std::to_string(e.id), ToUtf8(e.instrument)};
        switch (kind) {
            case ledger::LedgerKind::Calibration:
                cells.insert(cells.end(),
                             {ToUtf8(e.certificate), ToUtf8(e.party), calendar::IsoDayText(e.date), DayText(e.until)});
                break;
            case ledger::LedgerKind::Check:
                cells.insert(cells.end(), {CheckKindWord(e.check), calendar::IsoDayText(e.date), ToUtf8(e.result),
                                           ToUtf8(e.reference), DayText(e.referenceExpiry), ToUtf8(e.party)});
                break;
            case ledger::LedgerKind::Custody:
                cells.insert(cells.end(), {ToUtf8(e.party), calendar::IsoDayText(e.date), DayText(e.until)});
                break;
        }
        const auto later = supersededBy.find(e.id);
        cells.insert(cells.end(), {e.supersedes ? std::to_string(*e.supersedes) : "",
                                   later != supersededBy.end() ? std::to_string(later->second) : ""});
        if (kind == ledger::LedgerKind::Calibration)
            cells.insert(cells.end(), {ToUtf8(e.scanName), e.scanSha ? crypto::ToHex(*e.scanSha) : ""});
        cells.insert(cells.end(), {e.enteredAt, ToUtf8(e.enteredBy)});
        out << Line(cells, false);
    }
    return kExitSuccess;
}

}  // namespace

int RunCalibrationList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return ListLedger(options, ledger::LedgerKind::Calibration, out, err);
}

int RunCheckList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return ListLedger(options, ledger::LedgerKind::Check, out, err);
}

int RunCustodyList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return ListLedger(options, ledger::LedgerKind::Custody, out, err);
}

}  // namespace quillet::cli
