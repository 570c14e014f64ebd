// usage_line.h - a command's usage line, read as the rule for its options.
//
// Each command of quillet-cli has one usage line (command_table.h), the text
// its help and the manual page print after its words, e.g.
//
//   [--port DEVICE]... [--xls FILE] [--pdf FILE --record N] [--archive FILE | --no-archive]
//
// The same line says what the command takes, so the help cannot promise what
// the parser refuses, nor the other way round:
//   --name VALUE   an option of the option table (cli_options.h), by its name
//                  and value name; a name alone is a flag. Outside brackets it
//                  is required.
//   NAME           a bare word not after an option: the command's operand.
//   [ ... ]        optional; once any option in it is given, everything
//                  required inside is required.
//   ( ... )        a group, e.g. of alternatives that one must be given of.
//   a | b          alternatives: at most one is given (exactly one in a
//                  required place).
//   ...            after a value or a bracket: the options in it may be given
//                  more than once; every other option at most once.
//   [FILTER]...    the listings' filters: [--instrument ID]... [--from
//                  YYYY-MM-DD] [--to YYYY-MM-DD] [--search TEXT] [--mode MODE]
//                  [--above VALUE].
//   [ENTRY]        what every ledger entry may have: [--notes TEXT] [--file
//                  PATH] [--supersedes N].
#pragma once

#include "cli/cli_options.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::cli {

// The text [FILTER]... stands for.
inline constexpr char kFilterTerm[] = "[FILTER]...";
inline constexpr char kFilterOptions[] =
    "[--instrument ID]... [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--search TEXT] [--mode MODE] [--above VALUE]";
// The text [ENTRY] stands for.
inline constexpr char kEntryTerm[] = "[ENTRY]";
inline constexpr char kEntryOptions[] = "[--notes TEXT] [--file PATH] [--supersedes N]";

struct UsageTerm {
    enum class Kind { Option, Operand, All, Optional, OneOf };
    Kind kind = Kind::All;
    const OptionRow* option = nullptr;  // Option: its row of the option table
    std::string operand;                 // Operand: its name as written
    bool repeatable = false;             // Option: may be given more than once
    std::vector<UsageTerm> parts;        // All (in order), Optional (one part), OneOf (the alternatives)
};

// Reads `usage` into `out` (an All of its terms), options looked up in
// `options`. False, with why in `error`, for a line that does not read: an
// option or a value name the table does not have, a bracket left open.
bool ParseUsageLine(std::string_view usage, std::span<const OptionRow> options, UsageTerm& out, std::string& error);

// The term as a usage line writes it ("--pdf FILE --record N", "[--csv]").
std::string TermText(const UsageTerm& term);

// Every option `term` names, in the order the line names them.
std::vector<const OptionRow*> UsageOptions(const UsageTerm& term);
// The operand `term` names; empty when none.
std::string UsageOperand(const UsageTerm& term);

// What was given: how often each option of the table (by its index in
// CliOptionTable()), and whether the operand was.
struct GivenOptions {
    std::vector<int> counts;
    bool operand = false;
};

// What is wrong with `given` for a command whose words are `words` and whose
// line is `usage`; empty when nothing is. Options the line does not name at
// all are not looked at here (command_line.cpp says which commands take them).
std::string UsageProblem(const UsageTerm& usage, std::string_view words, const GivenOptions& given,
                         std::span<const OptionRow> options);

}  // namespace quillet::cli
