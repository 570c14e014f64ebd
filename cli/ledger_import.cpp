// archive ledger import (see ledger_import.h).
#include "cli/ledger_import.h"

#include "archive/archive.h"
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/exit_status.h"
#include "cli/ledger_command.h"
#include "export/csv_reader.h"
#include "fileio/input_file.h"
#include "fileio/utf8_path.h"

#include <algorithm>
#include <sstream>

namespace quillet::cli {
namespace {

using archive::ArchiveStatus;
using ledger::LedgerKind;

// The commands whose rows a file of `kind` is read as; an operator's event
// picks one of three.
std::vector<Command> CommandsOf(LedgerKind kind) {
    switch (kind) {
        case LedgerKind::Calibration: return {Command::ArchiveCalibrationAdd};
        case LedgerKind::Check: return {Command::ArchiveCheckAdd};
        case LedgerKind::Custody: return {Command::ArchiveCustodyAdd};
        case LedgerKind::Standard: return {Command::ArchiveStandardAdd};
        // The order here is an index: RunLedgerImport uses the value of the row's OperatorEvent to
        // pick from this list, so value 1 picks the suspend command. The first entry is also what
        // a row gets when its event is blank or the file has no such column.
        case LedgerKind::Operator:
            return {Command::ArchiveOperatorAdd, Command::ArchiveOperatorSuspend, Command::ArchiveOperatorReinstate};
        case LedgerKind::Register: break;
    }
    return {Command::ArchiveInstrumentSet};
}

// This column is no option of any command. ImportColumns allows it for operator files only, and
// the import uses it to choose the command instead of passing it on as an argument.
constexpr char kEventColumn[] = "event";
// The largest file taken: years of a programme's spreadsheets are a few MiB.
constexpr std::size_t kMaxImportBytes = 256u << 20;

// The options a command takes at the top of its usage line: what it needs.
std::vector<std::string> NeededBy(const CommandRow& row) {
    std::vector<std::string> needed;
    const UsageTerm& usage = CommandUsage(row);
    // Only options standing directly in the usage line count. Parts of another kind, and whatever
    // is nested in them, are left to the parser to judge row by row. Adding 2 drops the leading
    // dashes, so the names compare equal to column titles.
    for (const UsageTerm& part : usage.parts)
        if (part.kind == UsageTerm::Kind::Option) needed.emplace_back(part.option->name + 2);
    return needed;
}

// Folds ASCII letters only, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
// through unchanged.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // A field of nothing but blanks has to leave here, since substr would throw on a start of
    // npos. Otherwise " a b " gives first 1 and last 3, so 3 characters are kept: "a b".
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string JoinWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
    return text;
}

// One row of the file as the command line it stands for, and what became of it.
struct Row {
    // The line the CSV reader gives for the row, used in messages, not the row's index.
    std::size_t line = 0;
    // Filled in by AdditionFromOptions, and sent to the archive only when read is true.
    archive::LedgerAddition addition;
    std::string refused;  // why, when it was; empty otherwise
    bool read = false;    // it read as a command line and its scan could be had
};

}  // namespace

// The union of the options of the kind's commands, each once, in the order they are first met. The
// option archive is left out because one import writes to one archive, the one its own command
// line selects.
std::vector<std::string> ImportColumns(LedgerKind kind) {
    std::vector<std::string> columns;
    for (Command command : CommandsOf(kind))
        for (const OptionRow* row : OptionsOf(*FindCommand(command))) {
            const std::string name = row->name + 2;
            if (name != "archive" && std::find(columns.begin(), columns.end(), name) == columns.end())
                columns.push_back(name);
        }
    if (kind == LedgerKind::Operator) columns.emplace_back(kEventColumn);
    return columns;
}

std::vector<std::string> RequiredImportColumns(LedgerKind kind) {
    // What every one of the kind's commands needs.
    const std::vector<Command> commands = CommandsOf(kind);
    // Starts from the first command's needs and strikes out what another command does not need. If
    // one needs a and b and the next only a, just a remains; a row whose own command also needs b
    // is then judged when it is parsed.
    std::vector<std::string> required = NeededBy(*FindCommand(commands.front()));
    for (std::size_t k = 1; k < commands.size(); ++k) {
        const std::vector<std::string> also = NeededBy(*FindCommand(commands[k]));
        std::erase_if(required, [&](const std::string& c) { return std::find(also.begin(), also.end(), c) == also.end(); });
    }
    return required;
}

int RunLedgerImport(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const LedgerKind kind = options.importKind.value_or(LedgerKind::Calibration);
    const std::filesystem::path file = PathFromUtf8(options.importFile);
    const std::string name = "the file \"" + options.importFile + "\"";
    std::string text;
    if (const InputStatus read = ReadInputFile(file, kMaxImportBytes, text); !read.Ok()) {
        err << "quillet-cli: " << name << " " << read.reason << "\n";
        return kExitUsage;
    }
    const CsvReadResult csv = ReadCsv(text);
    if (!csv.Ok()) {
        err << "quillet-cli: " << name << " cannot be read: " << csv.error << "\n";
        return kExitUsage;
    }
    if (csv.rows.empty()) {
        err << "quillet-cli: " << name << " holds no first row naming its columns\n";
        return kExitUsage;
    }

    // The first row: every column an option of the kind's commands, once.
    const std::vector<std::string> allowed = ImportColumns(kind);
    std::vector<std::string> columns;
    for (const std::string& field : csv.rows.front().fields) {
        // Titles are matched without regard to case or outer blanks, so "Notes " names the column
        // notes, and "Notes" beside "notes" is a repeat.
        const std::string column = Lower(Trimmed(field));
        if (std::find(allowed.begin(), allowed.end(), column) == allowed.end()) {
            err << "quillet-cli: " << name << ": column '" << column << "' is none of a " << LedgerKindWord(kind)
                << " file's: " << JoinWords(allowed) << "\n";
            return kExitUsage;
        }
        if (std::find(columns.begin(), columns.end(), column) != columns.end()) {
            err << "quillet-cli: " << name << ": column '" << column << "' comes twice\n";
            return kExitUsage;
        }
        columns.push_back(column);
    }
    // This asks only that the column is there. A blank cell under it gives no argument, so that
    // row is left to the parser.
    for (const std::string& needed : RequiredImportColumns(kind))
        if (std::find(columns.begin(), columns.end(), needed) == columns.end()) {
            err << "quillet-cli: " << name << " has no column '" << needed << "', which every row needs\n";
            return kExitUsage;
        }

    // Each row read as its command line.
    const std::filesystem::path folder = file.parent_path();
    std::vector<Row> rows;
    for (std::size_t r = 1; r < csv.rows.size(); ++r) {
        const CsvRow& source = csv.rows[r];
        Row& row = rows.emplace_back();
        row.line = source.line;
        // A row of another length is refused whole, because its cells could no longer be matched
        // to their columns with certainty.
        if (source.fields.size() != columns.size()) {
            row.refused = "it has " + std::to_string(source.fields.size()) + " fields where the first row names " +
                          std::to_string(columns.size());
            continue;
        }
        Command command = CommandsOf(kind).front();
        std::vector<std::string> args;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string cell = Trimmed(source.fields[c]);
            // A blank cell means the option is not given, rather than given with an empty value.
            if (cell.empty()) continue;
            if (columns[c] == kEventColumn) {
                const std::optional<ledger::OperatorEvent> event = [&]() -> std::optional<ledger::OperatorEvent> {
                    for (int k = 0; k < ledger::kOperatorEventCount; ++k)
                        if (cell == OperatorEventWord(static_cast<ledger::OperatorEvent>(k)))
                            return static_cast<ledger::OperatorEvent>(k);
                    return std::nullopt;
                }();
                if (!event) {
                    row.refused = "event needs certificate, suspended or reinstated: " + cell;
                    // Leaves the column loop only; the test of row.refused after the loop then
                    // skips the row.
                    break;
                }
                command = CommandsOf(kind)[static_cast<std::size_t>(*event)];
                continue;
            }
            // Name and value travel as one argument, so a cell holding spaces is not split.
            args.push_back("--" + columns[c] + "=" + cell);
        }
        if (!row.refused.empty()) continue;
        // The command's words go in front only now, because the event column may stand after the
        // columns whose arguments are already gathered.
        std::vector<std::string> line;
        std::istringstream words(FindCommand(command)->words);
        for (std::string word; words >> word;) line.push_back(word);
        line.insert(line.end(), args.begin(), args.end());
        const ParseResult parsed = ParseCommandLine(line);
        if (!parsed.ok()) {
            row.refused = parsed.error;
            continue;
        }
        std::string error;
        // A relative scan path is read from the folder of the CSV file, not from the working
        // folder.
        if (!AdditionFromOptions(parsed.options, folder, row.addition, error)) {
            row.refused = error;
            continue;
        }
        row.read = true;
    }

    // The rows that read go to the archive together; when any did not and
    // the bad ones are not to be skipped, only to be checked.
    const bool anyUnread = std::any_of(rows.begin(), rows.end(), [](const Row& r) { return !r.read; });
    // A dry run wins over skipping bad rows. With 10 rows of which 1 did not read, and no
    // skipping, the other 9 still go to the archive as a dry run, so its refusals are reported in
    // the same run and nothing is stored.
    const archive::LedgerBatch batch = options.dryRun || (anyUnread && !options.skipBad) ? archive::LedgerBatch::DryRun
                                       : options.skipBad                                ? archive::LedgerBatch::KeepGood
                                                                                        : archive::LedgerBatch::AllOrNothing;
    ArchiveStatus status;
    auto opened = archive::Archive::Open(ArchivePathFor(options), archive::OpenMode::ReadWrite, status);
    if (!opened) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    // The entries as they stand before this batch; KeepCorrectedScan looks up corrected entries
    // here, so it does not see rows of the same file.
    std::vector<ledger::LedgerEntry> entries;
    if (status = opened->LedgerEntries({}, entries); !status.Ok()) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    std::vector<archive::LedgerAddition> additions;
    // Runs parallel to additions and results: index k means the same row in all three. The
    // pointers hold because rows no longer grows.
    std::vector<Row*> sent;
    for (Row& row : rows) {
        if (!row.read) continue;
        KeepCorrectedScan(row.addition, entries);
        additions.push_back(row.addition);
        sent.push_back(&row);
    }
    std::vector<archive::LedgerAdditionResult> results;
    status = opened->AddLedgerEntries(additions, batch, results);
    // A failure here is the archive's own and ends the import; the refusal of a single row comes
    // back in its result.
    if (!status.Ok()) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    std::size_t refused = 0, kept = 0;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        if (!results[k].refused.Ok()) sent[k]->refused = results[k].refused.message;
        else if (results[k].id) ++kept;
    }
    // Reported in file order, whether the row failed to read or the archive refused it. With 12
    // rows, 2 unread and 1 refused by the archive, refused ends at 3 and good at 9.
    for (const Row& row : rows) {
        if (row.refused.empty()) continue;
        ++refused;
        err << "quillet-cli: " << name << ", line " << row.line << (options.skipBad && !options.dryRun ? " skipped: " : ": ")
            << row.refused << "\n";
    }
    const std::size_t good = rows.size() - refused;
    if (options.dryRun) {
        out << good << " of " << rows.size() << " rows would be kept, " << refused << " refused; nothing was stored\n";
        return refused ? kExitUsage : kExitSuccess;
    }
    if (refused && !options.skipBad) {
        out << refused << " of " << rows.size() << " rows refused; nothing was stored\n";
        return kExitUsage;
    }
    // Skipped rows do not change the exit status: when bad rows are to be skipped, the import
    // succeeds even if some were refused.
    out << kept << " ledger " << (kept == 1 ? "entry" : "entries") << " added";
    if (refused) out << ", " << refused << (refused == 1 ? " row" : " rows") << " skipped";
    out << "\n";
    return kExitSuccess;
}

}  // namespace quillet::cli
