// The package's files from the archive: see package.h.
#include "disclose/package.h"
#include "disclose/package_source.h"

#include "archive/chain.h"
#include "calendar/calendar.h"
#include "ledger/accuracy.h"
#include "ledger/quality.h"
#include "disclose/texts.h"
#include "disclose/xlsx_table.h"
#include "export/csv_writer.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

namespace quillet::disclose {
namespace {

using archive::ArchivedRecord;
using archive::ArchiveStatus;
using ledger::LedgerEntry;
using ledger::LedgerKind;

// Records are read from the archive this many at a time for chain.csv.
constexpr std::size_t kChainBatch = 2000;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A table of the package as CSV (export/csv_writer.h), with the cells of
// the archive's kinds written as the package writes them.
class Csv {
public:
    Csv& Cell(std::string_view text) {
        m_csv.Field(text);
        return *this;
    }
    Csv& Cell(std::u16string_view text) { return Cell(archive::Utf8Text(text)); }
    Csv& Cell(std::int64_t n) { return Cell(std::to_string(n)); }
    Csv& Cell(const std::optional<std::int64_t>& n) { return n ? Cell(*n) : Cell(std::string_view()); }
    Csv& Day(const std::optional<std::int32_t>& day) {
        return day ? Cell(calendar::IsoDayText(*day)) : Cell(std::string_view());
    }
    Csv& Row(std::initializer_list<std::string_view> cells) {
        for (std::string_view c : cells) Cell(c);
        return End();
    }
    Csv& End() {
        m_csv.EndRow();
        return *this;
    }
    std::vector<std::uint8_t> Take() { return Bytes(m_csv.Take()); }

private:
    CsvWriter m_csv;
};

std::string Hex(std::span<const std::uint8_t> bytes) { return crypto::ToHex(bytes); }

const char* DownloadEndText(archive::DownloadEnd end) {
    switch (end) {
        case archive::DownloadEnd::Running: return "running or not ended";
        case archive::DownloadEnd::Complete: return "complete";
        case archive::DownloadEnd::LinkLost: return "link lost";
        case archive::DownloadEnd::CutOff: return "cut off";
        case archive::DownloadEnd::ProgramClosed: return "program closed";
    }
    return "unknown";
}

const char* CheckKindText(ledger::CheckKind kind) {
    switch (kind) {
        case ledger::CheckKind::AccuracyCheck: return "accuracy check";
        case ledger::CheckKind::Service: return "service";
        case ledger::CheckKind::Repair: return "repair";
        case ledger::CheckKind::OutOfService: return "out of service";
        case ledger::CheckKind::BackInService: return "back in service";
    }
    return "unknown";
}

DiscloseStatus ArchiveFailure(const ArchiveStatus& s) { return {DiscloseError::Archive, s.message}; }

// The scan's name inside calibration/ (a certificate's) or ledger/ (any
// other entry's): the entry id, then the name it was given with anything
// but letters, digits, '.', '-' and '_' made '_' (no folder, no path a zip
// reader could follow out of the package).
std::string ScanFileName(const LedgerEntry& entry) {
    std::string name = archive::Utf8Text(entry.scanName);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) c = '_';
    }
    if (name.empty() || name.front() == '.') name = "scan" + name;
    return (entry.kind == LedgerKind::Calibration ? "calibration/" : "ledger/") + std::to_string(entry.id) + "-" + name;
}

// A status's reasons as the command line names them: "failed-check;
// operator-unknown", or "ok".
std::string QaWords(ledger::QaReasons reasons) {
    if (reasons == 0) return "ok";
    std::string words;
    for (const ledger::QaReason r : ledger::ReasonsOf(reasons))
        words += (words.empty() ? "" : "; ") + std::string(ledger::QaReasonNames()[static_cast<std::size_t>(r)].word);
    return words;
}

void Redact(ArchivedRecord& r) {
    r.details.name.clear();
    r.details.address.clear();
    r.details.plate.clear();
    r.license.clear();
    std::fill_n(r.frame.begin() + kLicenceOffset, kLicenceBytes, std::uint8_t{0});
}

// The records asked for, ascending id, with their calibration and QA status
// filled in.
DiscloseStatus ReadRecords(PackageSource& archive, const DiscloseRequest& request,
                           const ledger::CoverageIndex& coverage, std::vector<ArchivedRecord>& out) {
    if (!request.recordIds.empty()) {
        std::shared_ptr<const ledger::QualityIndex> quality;
        if (const ArchiveStatus s = archive.Quality(request.quality, quality); !s.Ok()) return ArchiveFailure(s);
        const std::set<std::int64_t> ids(request.recordIds.begin(), request.recordIds.end());
        for (std::int64_t id : ids) {
            std::optional<ArchivedRecord> record;
            if (const ArchiveStatus s = archive.RecordById(id, record); !s.Ok()) return ArchiveFailure(s);
            if (!record) return {DiscloseError::NoRecords, "the archive holds no record with id " + std::to_string(id)};
            const std::optional<std::int32_t> day = calendar::DateKey(record->date, request.dateOrder);
            record->calibration = coverage.Certificate(record->instrument, day);
            record->qa = quality->Of(record->instrument, record->officer, day);
            out.push_back(std::move(*record));
        }
        return {};
    }
    archive::ListQuery query;
    query.filter.instruments.push_back(request.instrument);
    query.filter.fromDate = request.fromDay;
    query.filter.toDate = request.toDay;
    query.filter.dateOrder = request.dateOrder;
    query.filter.quality = request.quality;
    query.sort = archive::SortKey::ArchiveOrder;
    if (const ArchiveStatus s = archive.List(query, out); !s.Ok()) return ArchiveFailure(s);
    if (out.empty())
        return {DiscloseError::NoRecords, "the archive holds no record of instrument " +
                                              archive::Utf8Text(request.instrument) + " from " +
                                              calendar::IsoDayText(request.fromDay) + " to " +
                                              calendar::IsoDayText(request.toDay)};
    return {};
}

// records.csv's rows (UTF-8), its title row first: records.xlsx holds the same.
std::vector<std::vector<std::string>> RecordsTable(const DiscloseRequest& request,
                                                  const std::vector<ArchivedRecord>& records,
                                                  const std::string& archiveId) {
    std::vector<std::vector<std::string>> table;
    table.reserve(records.size() + 1);
    auto& titles = table.emplace_back();
    for (const std::u16string& t : request.listTitles) titles.push_back(archive::Utf8Text(t));
    for (const char* t : {"Archive id", "Record id", "Frame", "Chain", "Download", "QA reasons"}) titles.emplace_back(t);
    std::size_t row = 0;
    for (const ArchivedRecord& r : records) {
        auto& cells = table.emplace_back();
        for (const std::u16string& cell : request.listCells(r, row++)) cells.push_back(archive::Utf8Text(cell));
        cells.push_back(archiveId);
        cells.push_back(std::to_string(r.id));
        cells.push_back(Hex(r.frame));
        cells.push_back(Hex(r.chain));
        cells.push_back(std::to_string(r.downloadId));
        cells.push_back(QaWords(r.qa));
    }
    return table;
}

std::vector<std::uint8_t> CsvOf(const std::vector<std::vector<std::string>>& table) {
    Csv csv;
    for (const auto& row : table) {
        for (const std::string& cell : row) csv.Cell(cell);
        csv.End();
    }
    return csv.Take();
}

// Compares a checkpoint's record id with a record id (for equal_range).
struct ById {
    bool operator()(const CentralCheckpoint& c, std::int64_t id) const { return c.recordId < id; }
    bool operator()(std::int64_t id, const CentralCheckpoint& c) const { return id < c.recordId; }
};

const char* CheckpointKindText(CentralCheckpoint::Kind kind) {
    switch (kind) {
        case CentralCheckpoint::Kind::Checkpoint: return "checkpoint";
        case CentralCheckpoint::Kind::NewestRecord: return "newest record pushed";
        case CentralCheckpoint::Kind::NewestLedgerEntry: return "newest ledger entry pushed";
    }
    return "";
}

// "#N:HEX (a checkpoint of station 'S', received T)", for messages.
std::string DescribeCheckpoint(const CentralCheckpoint& c) {
    const char* what = c.kind == CentralCheckpoint::Kind::Checkpoint     ? "a checkpoint"
                       : c.kind == CentralCheckpoint::Kind::NewestRecord ? "the newest record pushed"
                                                                         : "the newest ledger entry pushed";
    return "#" + std::to_string(c.recordId) + ":" + Hex(c.chain) + " (" + what + " of station '" + c.station +
           "', received " + c.receivedAt + ")";
}

bool OfLedger(const CentralCheckpoint& c) { return c.kind == CentralCheckpoint::Kind::NewestLedgerEntry; }

// Each station's newest ledger entry the server holds of the archive must
// be in its ledger with the same chain value: a ledger cut short at its end
// (even with its sequence mended) or changed is refused.
DiscloseStatus LedgerHeadsHold(PackageSource& archive, const std::vector<CentralCheckpoint>& checkpoints) {
    if (std::none_of(checkpoints.begin(), checkpoints.end(), OfLedger)) return {};
    std::vector<LedgerEntry> entries;
    if (const ArchiveStatus s = archive.LedgerEntries({}, entries); !s.Ok()) return ArchiveFailure(s);
    std::map<std::int64_t, crypto::Sha256Digest> chains;
    crypto::Sha256Digest previous{};
    for (const LedgerEntry& e : entries) chains[e.id] = previous = quillet::archive::LedgerChainValue(previous, e);
    for (const CentralCheckpoint& c : checkpoints) {
        if (!OfLedger(c)) continue;
        const auto at = chains.find(c.recordId);
        if (at == chains.end() || at->second != c.chain)
            return {DiscloseError::Contradicted,
                    "the archive's ledger " + std::string(at == chains.end() ? "lacks" : "holds otherwise") +
                        " the entry the central archive holds as " + DescribeCheckpoint(c) +
                        "; the ledger was changed after it was pushed (run archive verify --central)"};
    }
    return {};
}

// The checkpoints in the order checkpoints.csv lists them: by record id,
// the checkpoints before the newest records, then by station, time and
// value, so that the server's row order never changes the package.
std::vector<CentralCheckpoint> SortedCheckpoints(std::vector<CentralCheckpoint> list) {
    std::sort(list.begin(), list.end(), [](const CentralCheckpoint& a, const CentralCheckpoint& b) {
        return std::tie(a.recordId, a.kind, a.station, a.receivedAt, a.chain) <
               std::tie(b.recordId, b.kind, b.station, b.receivedAt, b.chain);
    });
    return list;
}

std::vector<std::uint8_t> CheckpointsCsv(const std::vector<CentralCheckpoint>& checkpoints) {
    Csv csv;
    csv.Row({"Record id", "Chain", "Station", "Received", "Kind"});
    for (const CentralCheckpoint& c : checkpoints)
        csv.Cell(c.recordId).Cell(Hex(c.chain)).Cell(c.station).Cell(c.receivedAt).Cell(CheckpointKindText(c.kind)).End();
    return csv.Take();
}

// chain.csv: every id from the first record's predecessor to the last
// record. Each checkpoint (sorted by record id) of a record in that range
// must be its chain value; `inChain` counts them.
DiscloseStatus ChainCsv(PackageSource& archive, const std::vector<ArchivedRecord>& records,
                        const std::vector<CentralCheckpoint>& checkpoints, std::vector<std::uint8_t>& out,
                        std::int64_t& rows, std::int64_t& inChain) {
    const std::set<std::int64_t> disclosed = [&] {
        std::set<std::int64_t> ids;
        for (const ArchivedRecord& r : records) ids.insert(r.id);
        return ids;
    }();
    const std::int64_t first = records.front().id, last = records.back().id;
    Csv csv;
    csv.Row({"Record id", "In package", "Previous chain", "Chain"});
    crypto::Sha256Digest previous{};  // 32 zero bytes before record 1
    std::int64_t expected = first - 1;  // the predecessor, when there is one
    if (first == 1) expected = 1;
    std::int64_t after = first - 2;  // the predecessor's predecessor: the predecessor comes first
    if (first == 1) after = 0;
    bool done = false;
    while (!done) {
        std::vector<ArchivedRecord> batch;
        if (const ArchiveStatus s = archive.RecordsAfter(after, kChainBatch, batch); !s.Ok()) return ArchiveFailure(s);
        if (batch.empty()) break;
        for (const ArchivedRecord& r : batch) {
            after = r.id;
            if (r.id != expected)
                return {DiscloseError::Archive, "the archive lacks record id " + std::to_string(expected) +
                                                    " of its chain; run archive verify"};
            ++expected;
            if (r.id < first) {
                previous = r.chain;
                continue;
            }
            csv.Cell(r.id).Cell(disclosed.contains(r.id) ? "yes" : "no").Cell(Hex(previous)).Cell(Hex(r.chain)).End();
            const auto held = std::equal_range(checkpoints.begin(), checkpoints.end(), r.id, ById{});
            for (auto c = held.first; c != held.second; ++c) {
                if (c->chain != r.chain)
                    return {DiscloseError::Contradicted,
                            "record id " + std::to_string(r.id) + " of this archive has the chain value " +
                                Hex(r.chain) + ", not the one the central archive holds: " + DescribeCheckpoint(*c) +
                                "; the archive was changed after that head was received (run archive verify "
                                "--central)"};
                ++inChain;
            }
            previous = r.chain;
            ++rows;
            if (r.id >= last) {
                done = true;
                break;
            }
        }
    }
    if (!done) return {DiscloseError::Archive, "the archive's chain ends before record id " + std::to_string(last)};
    out = csv.Take();
    return {};
}

DiscloseStatus DownloadsCsv(PackageSource& archive, const std::vector<ArchivedRecord>& records,
                            std::vector<std::uint8_t>& out) {
    std::set<std::int64_t> ids;
    for (const ArchivedRecord& r : records) ids.insert(r.downloadId);
    Csv csv;
    csv.Row({"Download", "Started", "Ended", "Port", "Instrument", "Received", "New", "End", "First number",
             "Last number", "Head", "Head set", "Download chain"});
    for (std::int64_t id : ids) {
        std::optional<archive::DownloadInfo> d;
        if (const ArchiveStatus s = archive.DownloadById(id, d); !s.Ok()) return ArchiveFailure(s);
        if (!d) {
            csv.Cell(id).End();  // Verify reports such a record; the package shows the gap
            continue;
        }
        csv.Cell(d->id).Cell(d->startedAt).Cell(d->endedAt).Cell(d->port).Cell(d->instrument).Cell(d->received);
        csv.Cell(d->added).Cell(DownloadEndText(d->end)).Cell(d->firstNumber).Cell(d->lastNumber);
        csv.Cell(d->head ? archive::HeadText(*d->head) : std::string()).Cell(d->headAt);
        csv.Cell(d->chain ? Hex(*d->chain) : std::string()).End();
    }
    out = csv.Take();
    return {};
}

// calibration.csv and its scans; custody.csv, checks.csv, standards.csv,
// instruments.csv and operators.csv, and the scans of their entries.
DiscloseStatus LedgerFiles(PackageSource& archive, const DiscloseRequest& request,
                           const std::vector<ArchivedRecord>& records, DisclosedPackage& out) {
    std::map<std::u16string, std::set<std::int32_t>> days;  // each instrument's test days
    std::set<std::u16string> officers;
    for (const ArchivedRecord& r : records) {
        if (const auto day = calendar::DateKey(r.date, request.dateOrder)) days[r.instrument].insert(*day);
        else days[r.instrument];
        officers.insert(r.officer);
    }
    std::vector<LedgerEntry> all;
    if (const ArchiveStatus s = archive.LedgerEntries({}, all); !s.Ok()) return ArchiveFailure(s);
    const std::vector<LedgerEntry> current = ledger::CurrentEntries(all);
    std::map<std::int64_t, std::int64_t> supersededBy;
    for (const LedgerEntry& e : all)
        if (e.supersedes) supersededBy[*e.supersedes] = e.id;
    auto by = [&](std::int64_t id) {
        const auto it = supersededBy.find(id);
        return it == supersededBy.end() ? std::optional<std::int64_t>() : std::optional<std::int64_t>(it->second);
    };
    Csv calibration, custody, checks, standards, instruments, operators;
    calibration.Row({"Entry", "Instrument", "Certificate", "Issued by", "Calibrated on", "Valid until", "Scan",
                     "Scan SHA-256", "Notes", "Supersedes", "Entered at", "Entered by"});
    custody.Row({"Entry", "Instrument", "Holder", "From", "To", "Notes", "Supersedes", "Superseded by", "Entered at",
                 "Entered by"});
    checks.Row({"Entry", "Instrument", "Kind", "Date", "Result", "Reference", "Reference expiry", "By", "Notes",
                "Supersedes", "Superseded by", "Entered at", "Entered by", "Found", "Verdict", "Use", "Scan",
                "Scan SHA-256"});
    standards.Row({"Entry", "Instrument", "Lot", "Kind", "Certificate", "Target", "Unit", "Tolerance", "Expires", "On",
                   "Off", "Uses allowed", "Supplier", "Notes", "Supersedes", "Superseded by", "Entered at",
                   "Entered by", "Scan", "Scan SHA-256"});
    instruments.Row({"Entry", "Instrument", "On", "Model", "Serial", "Firmware", "Location", "In service since",
                     "Notes", "Supersedes", "Superseded by", "Entered at", "Entered by", "Scan", "Scan SHA-256"});
    operators.Row({"Entry", "Officer", "Event", "Certificate", "Name", "From", "Until", "Notes", "Supersedes",
                   "Superseded by", "Entered at", "Entered by", "Scan", "Scan SHA-256"});
    std::vector<PackageFile> certificateScans, ledgerScans;
    std::set<std::string> scanned;  // the ledger/ files already added
    // The scan of an entry in ledger/, once; its name there, empty for none.
    auto ledgerScan = [&](const LedgerEntry& e, std::string& name) -> DiscloseStatus {
        name.clear();
        if (!e.scanSha) return {};
        name = ScanFileName(e);
        if (!scanned.insert(name).second) return {};
        PackageFile scan{name, {}};
        if (const ArchiveStatus s = archive.LedgerScan(*e.scanSha, scan.bytes); !s.Ok()) return ArchiveFailure(s);
        ledgerScans.push_back(std::move(scan));
        return {};
    };
    auto verdict = [&](const LedgerEntry& e) -> std::string {
        switch (ledger::VerdictOf(current, e)) {
            case ledger::CheckVerdict::Passed: return "pass";
            case ledger::CheckVerdict::Failed: return "fail";
            case ledger::CheckVerdict::None: break;
        }
        return {};
    };
    std::string scan;
    for (const auto& [instrument, testDays] : days) {
        for (const LedgerEntry& e : all) {
            if (ledger::IsOperatorEntry(e) || e.instrument != instrument) continue;
            switch (e.kind) {
                case LedgerKind::Custody:
                    custody.Cell(e.id).Cell(e.instrument).Cell(e.party).Day(e.date).Day(e.until).Cell(e.notes);
                    custody.Cell(e.supersedes).Cell(by(e.id)).Cell(e.enteredAt).Cell(e.enteredBy).End();
                    break;
                case LedgerKind::Check:
                    if (DiscloseStatus s = ledgerScan(e, scan); !s.Ok()) return s;
                    checks.Cell(e.id).Cell(e.instrument).Cell(CheckKindText(e.check)).Day(e.date).Cell(e.result);
                    checks.Cell(e.reference).Day(e.referenceExpiry).Cell(e.party).Cell(e.notes).Cell(e.supersedes);
                    checks.Cell(by(e.id)).Cell(e.enteredAt).Cell(e.enteredBy).Cell(e.found).Cell(verdict(e));
                    checks.Cell(ledger::IsStandardCheck(e) ? std::to_string(ledger::UseNumber(current, e)) : "");
                    checks.Cell(scan).Cell(e.scanSha ? Hex(*e.scanSha) : std::string()).End();
                    break;
                case LedgerKind::Standard:
                    if (DiscloseStatus s = ledgerScan(e, scan); !s.Ok()) return s;
                    standards.Cell(e.id).Cell(e.instrument).Cell(e.reference);
                    standards.Cell(e.standardKind == ledger::StandardKind::WetBath ? "wet-bath" : "dry-gas");
                    standards.Cell(e.certificate).Cell(e.target).Cell(e.unit).Cell(e.tolerance).Day(e.referenceExpiry);
                    standards.Day(e.date ? std::optional<std::int32_t>(e.date) : std::nullopt).Day(e.until);
                    standards.Cell(e.usesAllowed).Cell(e.party).Cell(e.notes).Cell(e.supersedes).Cell(by(e.id));
                    standards.Cell(e.enteredAt).Cell(e.enteredBy).Cell(scan);
                    standards.Cell(e.scanSha ? Hex(*e.scanSha) : std::string()).End();
                    break;
                case LedgerKind::Register:
                    if (DiscloseStatus s = ledgerScan(e, scan); !s.Ok()) return s;
                    instruments.Cell(e.id).Cell(e.instrument).Day(e.date).Cell(e.model).Cell(e.serial);
                    instruments.Cell(e.firmware).Cell(e.location).Day(e.inServiceSince).Cell(e.notes);
                    instruments.Cell(e.supersedes).Cell(by(e.id)).Cell(e.enteredAt).Cell(e.enteredBy).Cell(scan);
                    instruments.Cell(e.scanSha ? Hex(*e.scanSha) : std::string()).End();
                    break;
                case LedgerKind::Calibration:
                case LedgerKind::Operator: break;
            }
        }
        // The certificates in force (no entry supersedes them) valid on a test day.
        for (const LedgerEntry& e : current) {
            if (e.kind != LedgerKind::Calibration || e.instrument != instrument) continue;
            const std::int32_t until = ledger::ValidUntil(e);
            const auto day = testDays.lower_bound(e.date);
            if (day == testDays.end() || *day > until) continue;
            std::string scanName;
            if (e.scanSha) {
                PackageFile file{ScanFileName(e), {}};
                if (const ArchiveStatus s = archive.LedgerScan(*e.scanSha, file.bytes); !s.Ok())
                    return ArchiveFailure(s);
                scanName = file.name;
                certificateScans.push_back(std::move(file));
            }
            calibration.Cell(e.id).Cell(e.instrument).Cell(e.certificate).Cell(e.party).Day(e.date).Day(until);
            calibration.Cell(scanName).Cell(e.scanSha ? Hex(*e.scanSha) : std::string()).Cell(e.notes);
            calibration.Cell(e.supersedes).Cell(e.enteredAt).Cell(e.enteredBy).End();
            ++out.certificates;
        }
    }
    static constexpr const char* kEventWords[] = {"certificate", "suspended", "reinstated"};
    for (const LedgerEntry& e : all) {
        if (!ledger::IsOperatorEntry(e) || !officers.count(e.officer)) continue;
        if (DiscloseStatus s = ledgerScan(e, scan); !s.Ok()) return s;
        operators.Cell(e.id).Cell(e.officer).Cell(kEventWords[static_cast<int>(e.operatorEvent)]).Cell(e.certificate);
        operators.Cell(e.party).Day(e.date).Day(e.until).Cell(e.notes).Cell(e.supersedes).Cell(by(e.id));
        operators.Cell(e.enteredAt).Cell(e.enteredBy).Cell(scan).Cell(e.scanSha ? Hex(*e.scanSha) : std::string()).End();
    }
    out.files.push_back({"calibration.csv", calibration.Take()});
    for (PackageFile& file : certificateScans) out.files.push_back(std::move(file));
    out.files.push_back({"custody.csv", custody.Take()});
    out.files.push_back({"checks.csv", checks.Take()});
    out.files.push_back({"standards.csv", standards.Take()});
    out.files.push_back({"instruments.csv", instruments.Take()});
    out.files.push_back({"operators.csv", operators.Take()});
    for (PackageFile& file : ledgerScans) out.files.push_back(std::move(file));
    return {};
}

std::vector<std::uint8_t> Manifest(const std::vector<PackageFile>& files) {
    std::string text;
    for (const PackageFile& f : files) {
        if (f.name == kManifestName || f.name == kSignatureName) continue;
        text += Hex(crypto::Sha256(f.bytes)) + "  " + f.name + "\n";
    }
    return Bytes(text);
}

void PutManifest(DisclosedPackage& package) {
    std::erase_if(package.files, [](const PackageFile& f) { return f.name == kManifestName; });
    package.files.push_back({kManifestName, Manifest(package.files)});
}

}  // namespace

const PackageFile* DisclosedPackage::Find(std::string_view name) const {
    for (const PackageFile& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

void AddReport(DisclosedPackage& package, std::int64_t recordId, std::string_view archivedAt,
               std::vector<std::uint8_t> pdf) {
    // "/CreationDate (D:YYYYMMDDHHmmSS": the 14 digits take the archive
    // time's, the zone after them stays (the length, and so every offset
    // of the file, stays the same).
    static constexpr std::string_view kStamp = "/CreationDate (D:";
    std::string digits;
    for (char c : archivedAt)
        if (c >= '0' && c <= '9' && digits.size() < 14) digits += c;
    const auto at = std::search(pdf.begin(), pdf.end(), kStamp.begin(), kStamp.end());
    if (digits.size() == 14 && pdf.end() - at >= static_cast<std::ptrdiff_t>(kStamp.size() + 14) &&
        std::all_of(at + kStamp.size(), at + kStamp.size() + 14, [](std::uint8_t c) { return c >= '0' && c <= '9'; }))
        std::copy(digits.begin(), digits.end(), at + kStamp.size());
    package.files.push_back({"reports/" + std::to_string(recordId) + ".pdf", std::move(pdf)});
}

void FinishPackage(DisclosedPackage& package, bool redacted, const std::string& reportsNote) {
    const PackageFacts facts{package.archiveId, package.records, redacted, reportsNote, kXlsxAvailable,
                             package.checkpoints.has_value()};
    package.files.push_back({"DICTIONARY.txt", Bytes(DictionaryText(facts))});
    package.files.push_back({"VERIFY.txt", Bytes(VerifyText(facts))});
    package.files.push_back({"verify_chain.py", Bytes(VerifyScript(facts))});
    PutManifest(package);
}

namespace {

class LocalSource final : public PackageSource {
public:
    explicit LocalSource(archive::Archive& a) : m_archive(a) {}
    ArchiveStatus Id(archive::ArchiveId& out) override { return m_archive.Id(out); }
    ArchiveStatus Coverage(ledger::CoverageIndex& out) override { return m_archive.Coverage(out); }
    ArchiveStatus RecordById(std::int64_t id, std::optional<ArchivedRecord>& out) override {
        return m_archive.RecordById(id, out);
    }
    ArchiveStatus List(const archive::ListQuery& query, std::vector<ArchivedRecord>& out) override {
        return m_archive.List(query, out);
    }
    ArchiveStatus RecordsAfter(std::int64_t afterId, std::size_t limit, std::vector<ArchivedRecord>& out) override {
        return m_archive.RecordsAfter(afterId, limit, out);
    }
    ArchiveStatus DownloadById(std::int64_t id, std::optional<archive::DownloadInfo>& out) override {
        return m_archive.DownloadById(id, out);
    }
    ArchiveStatus Quality(const ledger::QualitySettings& settings,
                          std::shared_ptr<const ledger::QualityIndex>& out) override {
        return m_archive.Quality(settings, out);
    }
    ArchiveStatus LedgerEntries(std::u16string_view instrument, std::vector<LedgerEntry>& out) override {
        return m_archive.LedgerEntries(instrument, out);
    }
    ArchiveStatus LedgerScan(const crypto::Sha256Digest& sha, std::vector<std::uint8_t>& out) override {
        return m_archive.LedgerScan(sha, out);
    }

private:
    archive::Archive& m_archive;
};

}  // namespace

std::unique_ptr<PackageSource> LocalPackageSource(archive::Archive& archive) {
    return std::make_unique<LocalSource>(archive);
}

DiscloseStatus BuildPackage(archive::Archive& archive, const DiscloseRequest& request, DisclosedPackage& out) {
    LocalSource source(archive);
    return BuildPackage(source, request, out);
}

DiscloseStatus BuildPackage(PackageSource& archive, const DiscloseRequest& request, DisclosedPackage& out) {
    out = {};
    archive::ArchiveId id{};
    if (const ArchiveStatus s = archive.Id(id); !s.Ok()) return ArchiveFailure(s);
    const std::string archiveId = archive::ArchiveIdText(id);
    ledger::CoverageIndex coverage;
    if (const ArchiveStatus s = archive.Coverage(coverage); !s.Ok()) return ArchiveFailure(s);

    std::vector<ArchivedRecord> records;
    if (DiscloseStatus s = ReadRecords(archive, request, coverage, records); !s.Ok()) return s;
    if (records.empty()) return {DiscloseError::NoRecords, "no record was asked for"};
    if (request.redact)
        for (ArchivedRecord& r : records) Redact(r);

    out.records = static_cast<std::int64_t>(records.size());
    {
        const auto table = RecordsTable(request, records, archiveId);
        out.files.push_back({"records.csv", CsvOf(table)});
        if (kXlsxAvailable) {
            PackageFile xlsx{"records.xlsx", {}};
            if (DiscloseStatus s = XlsxOf(table, xlsx.bytes); !s.Ok()) return s;
            out.files.push_back(std::move(xlsx));
        }
    }
    std::vector<std::uint8_t> frames;
    frames.reserve(records.size() * FRAME_SIZE);
    for (const ArchivedRecord& r : records) frames.insert(frames.end(), r.frame.begin(), r.frame.end());
    out.files.push_back({"frames.bin", std::move(frames)});
    const std::vector<CentralCheckpoint> checkpoints =
        SortedCheckpoints(request.checkpoints.value_or(std::vector<CentralCheckpoint>{}));
    std::vector<CentralCheckpoint> recordHeads;
    std::copy_if(checkpoints.begin(), checkpoints.end(), std::back_inserter(recordHeads),
                 [](const CentralCheckpoint& c) { return !OfLedger(c); });
    if (DiscloseStatus s = LedgerHeadsHold(archive, checkpoints); !s.Ok()) return s;
    std::vector<std::uint8_t> chain;
    if (DiscloseStatus s = ChainCsv(archive, records, recordHeads, chain, out.chainRows, out.checkpointsInChain);
        !s.Ok())
        return s;
    out.files.push_back({"chain.csv", std::move(chain)});
    std::vector<std::uint8_t> downloads;
    if (DiscloseStatus s = DownloadsCsv(archive, records, downloads); !s.Ok()) return s;
    out.files.push_back({"downloads.csv", std::move(downloads)});
    if (request.checkpoints) {
        out.files.push_back({"checkpoints.csv", CheckpointsCsv(checkpoints)});
        out.checkpoints = static_cast<std::int64_t>(checkpoints.size());
    }
    if (DiscloseStatus s = LedgerFiles(archive, request, records, out); !s.Ok()) return s;
    out.disclosed = std::move(records);
    out.archiveId = archiveId;
    return {};
}

}  // namespace quillet::disclose
