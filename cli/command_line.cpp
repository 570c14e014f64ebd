/*
 * Turns a list of arguments into a ParseResult, or into one error text. ParseCommandLine checks
 * the text of the arguments, then hands them one at a time to a Reader, which stores values
 * through the row of the command or option it finds. The Reader also counts the options given, and
 * after the last argument Problem() holds those counts against the command's usage. Reading stops
 * at the first argument that fails, so checks across arguments can rely on each one having been
 * stored.
 */
#include "cli/command_line.h"

#include "cli/argument_text.h"
#include "cli/command_table.h"
#include "cli/nearest_word.h"
#include "cli/usage_line.h"

#include <algorithm>

namespace quillet::cli {
namespace {

// Three words a, b, c give "a, b or c", and two give "a or b". A single word stands alone because
// i == 0 is tested before the last position.
std::string JoinOr(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

std::string OptionText(const OptionRow& row) {
    return std::string(row.name) + (row.valueName ? std::string(" ") + row.valueName : "");
}

// The row must be a reference into CliOptionTable() itself; for a copy the pointer subtraction
// would be meaningless.
std::size_t IndexOf(const OptionRow& row) {
    return static_cast<std::size_t>(&row - CliOptionTable().data());
}

// Holds only a reference to the ParseResult, which must outlive it. Word and Option return false
// once an error is set; Problem is for after the last argument.
class Reader {
public:
    explicit Reader(ParseResult& result) : result_(result), options_(result.options) {
        given_.counts.assign(CliOptionTable().size(), 0);
    }

    // A command word, or the command's operand.
    bool Word(const std::string& arg) {
        // With the command complete, a further word can only be its operand, and only one is
        // accepted.
        if (command_) {
            if (command_->operand && !given_.operand) {
                options_.*(command_->operand) = arg;
                given_.operand = true;
                return true;
            }
            return Fail("unexpected argument: " + arg);
        }
        const std::string words = options_.words.empty() ? arg : options_.words + " " + arg;
        for (const CommandRow& row : CommandTable()) {
            // The first full match ends the command, so a row whose words merely begin another
            // row's would keep the longer one from being reached.
            if (words != row.words) continue;
            command_ = &row;
            options_.command = row.command;
            options_.words = words;
            return true;
        }
        // An incomplete command such as "archive" is accepted here; Problem() reports it if no
        // further word completes it.
        if (!CommandsUnder(words).empty()) {
            options_.words = words;
            return true;
        }
        // options_.words still holds only the accepted words, so the suggestions are those that
        // can follow them.
        const std::vector<std::string> next = NextWords(options_.words);
        std::string error = (options_.words.empty() ? "unknown command: " : "unknown " + options_.words + " command: ") + arg;
        const std::string nearest = NearestWord(arg, next);
        error += nearest.empty() ? " (" + JoinOr(next) + ")" : " (did you mean '" + nearest + "'?)";
        return Fail(error);
    }

    // An option at args[i], and its value (which may be args[i + 1]).
    bool Option(const std::vector<std::string>& args, std::size_t& i) {
        const std::string& arg = args[i];
        const std::size_t eq = arg.find('=');
        // The split is at the first '=', so "--central=a=b" has the value "a=b". Without '=', eq
        // is npos and substr takes the whole argument.
        const std::string name = arg.substr(0, eq);
        const OptionRow* row = Find(name);
        if (!row) return Fail("unknown option: " + name + Suggestion(name));
        std::string value;
        if (row->valueName && ValueOptional(*row)) {
            // The next argument is its value unless it is an option.
            if (eq != std::string::npos) value = arg.substr(eq + 1);
            else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) value = args[++i];
        } else if (row->valueName) {
            // A required value takes the next argument even if it starts with "--". Advancing i
            // keeps the caller's loop from reading it again.
            if (eq != std::string::npos) value = arg.substr(eq + 1);
            else if (i + 1 < args.size()) value = args[++i];
            else return Fail(name + " needs a value (" + row->valueName + ")");
        } else if (eq != std::string::npos) {
            std::string error = name + " takes no value";
            for (const OptionRow& other : CliOptionTable())
                if (name == other.name && other.valueName)
                    error += " here; " + OptionText(other) + " goes with " + CommandsTaking(other);
            return Fail(error);
        }
        // Counts are kept per row, not per name, so the two "--csv" rows stay apart.
        ++given_.counts[IndexOf(*row)];
        return row->apply(options_, value, result_.error);
    }

    // What is wrong with the whole line once it is read; empty when nothing.
    std::string Problem() const {
        if (const std::string broken = TableProblem(); !broken.empty()) return broken;
        if (!command_)
            return options_.words.empty() ? "no command given"
                                          : options_.words + " needs a command: " + JoinOr(NextWords(options_.words));
        // Rows are compared by address, since a name can belong to two rows.
        const std::vector<const OptionRow*> taken = OptionsOf(*command_);
        for (const OptionRow& row : CliOptionTable())
            if (given_.counts[IndexOf(row)] > 0 && std::find(taken.begin(), taken.end(), &row) == taken.end())
                return std::string(row.name) + " goes with " + CommandsTaking(row);
        if (std::string problem = UsageProblem(CommandUsage(*command_), command_->words, given_, CliOptionTable());
            !problem.empty())
            return problem;
        // What a usage line cannot say: days in their order.
        const CliOptions& o = options_;
        // Days as yyyymmdd compare as plain integers: 20240131 < 20240201. Equal days pass, and a
        // day not given skips its check.
        if (o.fromDate && o.toDate && *o.fromDate > *o.toDate) return "--from is later than --to";
        if (o.calibratedOn && o.validUntil && *o.validUntil < *o.calibratedOn) return "--valid-until is before --calibrated";
        if (o.checkOn && o.offDay && *o.offDay < *o.checkOn) return "--off is before --on";
        if (o.fromDate && o.untilDay && *o.untilDay < *o.fromDate) return "--until is before --from";
        return {};
    }

private:
    bool Fail(std::string error) {
        result_.error = std::move(error);
        return false;
    }

    // The option of that name the command takes; before the command is
    // known, or when it takes none of that name, the first of that name.
    const OptionRow* Find(const std::string& name) const {
        if (command_)
            for (const OptionRow* row : OptionsOf(*command_))
                if (name == row->name) return row;
        for (const OptionRow& row : CliOptionTable())
            if (name == row.name) return &row;
        return nullptr;
    }

    // Rows without help text are never suggested, and a name shared by two rows is offered once.
    static std::string Suggestion(const std::string& name) {
        std::vector<std::string> names;
        for (const OptionRow& row : CliOptionTable())
            if (row.help && std::find(names.begin(), names.end(), row.name) == names.end()) names.emplace_back(row.name);
        const std::string nearest = NearestWord(name, names);
        return nearest.empty() ? "" : " (did you mean '" + nearest + "'?)";
    }

    ParseResult& result_;
    CliOptions& options_;
    const CommandRow* command_ = nullptr;
    GivenOptions given_;
};

}  // namespace

// args must start after the program's name, as reading begins at index 0.
ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    ParseResult result;
    // Every argument as typed, or refused, before any is read.
    result.error = CheckArgumentsText(args);
    if (!result.ok()) return result;
    Reader reader(result);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool read = args[i].starts_with("--") ? reader.Option(args, i) : reader.Word(args[i]);
        if (!read) return result;
    }
    const CliOptions& o = result.options;
    // This skips only Problem(), so "archive --help" succeeds although the command is incomplete;
    // an argument that could not be read has already returned its error.
    if (o.help || o.version || o.manualPage) return result;  // they win over everything else on the line
    result.error = reader.Problem();
    return result;
}

}  // namespace quillet::cli
