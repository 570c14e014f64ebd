// ledger_import.h - archive ledger import FILE.csv --kind KIND: the ledger
// entries of one kind brought in from a spreadsheet, row by row, by the
// rules the kind's add command keeps them by.
//
// The first row names the columns; each is an option of the kind's add
// command without its dashes (ImportColumns), in any order and any case,
// and a cell is that option's value (an empty cell: the option not given;
// blanks around a cell are dropped). So a row is read exactly as the
// command line
//   quillet-cli archive KIND add --COLUMN=CELL ...
// would be (command_line.h), and kept as that command keeps it
// (AdditionFromOptions, ledger_command.h): every parse, every "needs" and
// every rule of the archive apply alike. An operator file may have a column
// `event` (certificate, the default, suspended or reinstated) that picks the
// add, suspend or reinstate command for the row; `file` names a scan beside
// the CSV file (or anywhere, by an absolute path).
//
// All rows go to the archive in one transaction (archive.h,
// AddLedgerEntries), in order, so that a row may name an entry an earlier
// row makes (a check its standard). When any row is refused, every refused
// row is named on standard error with its line and why, and nothing is
// stored (kExitUsage) - unless --skip-bad, which stores the others and
// names what it skipped (kExitSuccess). --dry-run checks and reports the
// same way and stores nothing (kExitUsage when a row would be refused). A
// file that does not read at all (no such file, not UTF-8, a quote left
// open, a column no option names) is kExitUsage before any row is looked
// at; the archive's own failure is kExitArchive.
#pragma once

#include "cli/cli_options.h"

#include <ostream>
#include <string>
#include <vector>

namespace quillet::cli {

// The columns a file of `kind` may have, in the order of the add command's
// usage line (then `event` for operators), and those it must have.
std::vector<std::string> ImportColumns(ledger::LedgerKind kind);
std::vector<std::string> RequiredImportColumns(ledger::LedgerKind kind);

int RunLedgerImport(const CliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quillet::cli
