// quillet-cli's table of commands and what is made of it: the usage lines
// read as rules, the messages they give, the suggestions for a slip of the
// keyboard, each command's help alone, and --version.
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/help_text.h"
#include "cli/nearest_word.h"
#include "cli/usage_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace quillet::cli {
namespace {

// Holds the parser and the help printer to the command table. Several tests walk the table itself,
// so a command or option added there is covered without an edit here; others hold whole messages
// and have to change with the table's words and order. A line goes through ParseCommandLine, which
// gives either options or an error, and the help tests hand those options on to HelpText. Wrapped
// text is compared by joining its words with single blanks, so line breaks do not count.
std::vector<std::string> Split(const std::string& words) {
    std::vector<std::string> parts;
    std::istringstream in(words);
    for (std::string w; in >> w;) parts.push_back(w);
    return parts;
}

// The option as the help writes it: a flag gives "--csv", a row with a value gives "--csv FILE".
// The table can hold one name twice with different values, so the name alone would not tell two
// rows apart.
std::string OptionText(const OptionRow& row) {
    return std::string(row.name) + (row.valueName ? std::string(" ") + row.valueName : "");
}

TEST(CommandTable, EveryUsageLineReadsAndEveryOptionHasACommand) {
    EXPECT_EQ(TableProblem(), "");
    std::set<Command> seen;
    for (const CommandRow& command : CommandTable()) {
        // insert() gives back a pair whose second half is false when the command was in the set
        // before, so the later of two rows for one command fails here.
        EXPECT_TRUE(seen.insert(command.command).second) << command.words << " is in the table twice";
        EXPECT_NE(command.run, nullptr) << command.words;
        // Addresses are compared, not contents: FindCommand has to return the table's own row, and
        // a copy with the same words would fail.
        EXPECT_EQ(FindCommand(command.command), &command);
    }
    // Every row of the option table is taken by some command, but for the
    // options that need none.
    for (const OptionRow& row : CliOptionTable()) {
        const std::string name = row.name;
        if (name == "--help" || name == "--version" || name == "--man") continue;
        EXPECT_NE(CommandsTaking(row), "") << OptionText(row) << " goes with no command";
    }
}

TEST(UsageLine, LinesThatDoNotReadAreRefused) {
    // Several of these are refused for what the option table says and not for their form. If the
    // table gained a plain --xls flag, the "--xls" case would start to read and this test would
    // fail.
    const char* broken[] = {
        "[--csv",             // a bracket left open
        "--csv]",             // one closed that was not open
        "--nosuch",           // no such option
        "--xls",              // --xls takes FILE: no flag of that name
        "--csv GROUPING",     // nor a --csv that takes a GROUPING
        "[--csv] | [] ",      // an empty group
        "( --xls FILE | )",   // an empty alternative
    };
    for (const char* line : broken) {
        UsageTerm term;
        // Declared inside the loop, so a message left by one line cannot pass for the next line's.
        std::string error;
        EXPECT_FALSE(ParseUsageLine(line, CliOptionTable(), term, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

// The messages a usage line gives, exactly: they are what a person reads.
TEST(CommandLine, UsageMistakesAreNamedFromTheTable) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // The lists inside the messages follow the table's order and join the last word with "or", so
    // a new archive command changes the text here. The date cases sit close to the edge:
    // --valid-until 2026-08-31 is one day before --calibrated 2026-09-01.
    const Case cases[] = {
        {{}, "no command given"},
        {{"archive"}, "archive needs a command: list, instruments, gaps, calibration, check, custody, standard, "
                      "operator, instrument, ledger, verify, export, stats, disclose, prove or push"},
        {{"archive", "calibration"}, "archive calibration needs a command: add or list"},
        {{"archive", "list", "--xls", "a.xls"}, "--xls goes with download, archive export and central export"},
        {{"ports", "--archive", "a"}, "--archive goes with download and the archive commands"},
        {{"archive", "list", "--central", "c"},
         "--central goes with archive verify, archive disclose, archive push and the central commands"},
        {{"download", "--pdf", "r.pdf"}, "--pdf FILE needs --record N"},
        {{"download", "--record", "2"}, "--record N needs --pdf FILE"},
        {{"download", "--archive", "a", "--no-archive"}, "--archive FILE and --no-archive exclude each other"},
        {{"archive", "export"}, "archive export needs --xls FILE or --csv FILE"},
        {{"archive", "gaps", "--instrument", "A", "--instrument", "B"}, "archive gaps takes --instrument once"},
        {{"archive", "stats"}, "archive stats needs --by GROUPING or --glance"},
        {{"archive", "disclose", "--record", "1", "--instrument", "A", "--out", "p.zip"},
         "--record ID and --instrument ID exclude each other"},
        {{"archive", "disclose", "--instrument", "A", "--from", "2025-01-01", "--out", "p.zip"},
         "archive disclose needs --to YYYY-MM-DD"},
        {{"archive", "disclose", "--record", "1", "--sign", "k.pem", "--out", "p.zip"},
         "--sign KEY.pem needs --cert CERT.pem"},
        {{"central", "station", "add", "--login", "desk"}, "central station add needs NAME"},
        {{"archive", "list", "--csv=a.csv"},
         "--csv takes no value here; --csv FILE goes with archive export and central export"},
        {{"archive", "list", "--from", "2025-03-01", "--to", "2025-02-01"}, "--from is later than --to"},
        {{"archive", "calibration", "add", "--instrument", "A", "--certificate", "C", "--calibrated", "2026-09-01",
          "--valid-until", "2026-08-31"},
         "--valid-until is before --calibrated"},
        {{"download", "--port"}, "--port needs a value (DEVICE)"},
    };
    for (const Case& c : cases) {
        std::string line;
        // The joined words only label a failure. The parser gets the list itself, so the case
        // without words has an empty label.
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(ParseCommandLine(c.args).error, c.error) << line;
    }
}

TEST(CommandLine, ASlipOfTheKeyboardIsAnsweredWithTheNearestWord) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Where the slip stands decides which words it is measured against: "lsit" after archive
    // against archive's commands, "ad" after archive custody against that group's, "--xsl" against
    // the options. "--serach=x" shows that the value is cut off before the comparison. "upload" is
    // four edits from "download", too many for a suggestion.
    const Case cases[] = {
        {{"donwload"}, "unknown command: donwload (did you mean 'download'?)"},
        {{"dowload", "--port", "x"}, "unknown command: dowload (did you mean 'download'?)"},
        {{"prots"}, "unknown command: prots (did you mean 'ports'?)"},
        {{"achive", "list"}, "unknown command: achive (did you mean 'archive'?)"},
        {{"archive", "lsit"}, "unknown archive command: lsit (did you mean 'list'?)"},
        {{"archive", "instrumnets"}, "unknown archive command: instrumnets (did you mean 'instruments'?)"},
        {{"archive", "calibraton", "add"}, "unknown archive command: calibraton (did you mean 'calibration'?)"},
        {{"archive", "custody", "ad"}, "unknown archive custody command: ad (did you mean 'add'?)"},
        {{"central", "stast"}, "unknown central command: stast (did you mean 'stats'?)"},
        {{"download", "--xsl", "a.xls"}, "unknown option: --xsl (did you mean '--xls'?)"},
        {{"archive", "list", "--isntrument", "A"}, "unknown option: --isntrument (did you mean '--instrument'?)"},
        {{"archive", "list", "--serach=x"}, "unknown option: --serach (did you mean '--search'?)"},
        {{"archive", "stats", "--by", "day", "--not-coverd"}, "unknown option: --not-coverd (did you mean '--not-covered'?)"},
        {{"--verison"}, "unknown option: --verison (did you mean '--version'?)"},
        // Too far from every word to be a slip: the words there are, or nothing.
        {{"upload"}, "unknown command: upload (ports, download, archive or central)"},
        {{"archive", "delete"}, "unknown archive command: delete (list, instruments, gaps, calibration, check, custody, "
                                "standard, operator, instrument, ledger, verify, export, stats, disclose, prove or push)"},
        {{"download", "--no-such-option"}, "unknown option: --no-such-option"},
        {{"download", "--verbose"}, "unknown option: --verbose"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(ParseCommandLine(c.args).error, c.error) << line;
    }
}

TEST(NearestWord, CountsInsertionsDeletionsReplacementsAndSwaps) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    // A swap of two neighbours counts as one edit, which is why "donwload" is 1 from "download";
    // as two replacements it would be 2. "kitten" to "sitting" is two replacements and one
    // insertion, and "upload" to "download" is two replacements and two insertions, 4 in all.
    const Case cases[] = {
        {"", "", 0},         {"", "abc", 3},          {"abc", "", 3},          {"list", "list", 0},
        {"lst", "list", 1},  {"lisst", "list", 1},    {"lost", "list", 1},     {"lsit", "list", 1},
        {"kitten", "sitting", 3}, {"donwload", "download", 1}, {"upload", "download", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        // The distance has to be the same both ways round, since an insertion seen from one word
        // is a deletion seen from the other.
        EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
    const std::vector<std::string> words = {"list", "lost", "verify"};
    // One replacement leads from "lust" to either "list" or "lost", so the order of the words
    // decides.
    EXPECT_EQ(NearestWord("lust", words), "list");  // the first of two equally near
    EXPECT_EQ(NearestWord("vreify", words), "verify");
    // Empty text stands for "nothing near enough".
    EXPECT_EQ(NearestWord("xyz", words), "");
}

// Each command's help is its own: its usage line, its description, exactly
// the options its usage line names (and --help), and no other command.
TEST(CommandHelp, EveryCommandPrintsItsHelpAlone) {
    for (const CommandRow& command : CommandTable()) {
        SCOPED_TRACE(command.words);
        // The words of a command such as "archive calibration add" become separate arguments, as a
        // shell would pass them.
        std::vector<std::string> args = Split(command.words);
        args.push_back("--help");
        const ParseResult parsed = ParseCommandLine(args);
        // The line carries none of the options its command needs, so this also shows that --help
        // lifts those needs. ASSERT ends the whole test, because what follows reads the parsed
        // options.
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        ASSERT_TRUE(parsed.options.help);
        const std::string help = HelpText(parsed.options);
        std::istringstream in(help);
        std::string text, line;
        std::set<std::string> listed;
        std::size_t longest = 0;
        while (std::getline(in, line)) {
            text += line + " ";
            // Measured on the line as printed, before its blanks are folded for the comparisons
            // below.
            longest = std::max(longest, line.size());
            // rfind with position 0 asks only whether the line begins this way. A continuation
            // line indented deeper has a blank in third place and is not taken for an option.
            if (line.rfind("  --", 0) == 0) {
                // "  --name VALUE   text": the option is the line's first one or two words.
                std::istringstream words(line);
                std::string name, value;
                words >> name >> value;
                // For a flag the second word is already the start of its description. Name and
                // second word are therefore looked up together: "--csv FILE" matches a row and is
                // listed whole, while "--csv" followed by another word matches none and is listed
                // as "--csv". A flag's description must not begin with the value name of a row
                // with the same name.
                const bool flag = std::none_of(CliOptionTable().begin(), CliOptionTable().end(), [&](const OptionRow& s) {
                    return name == s.name && s.valueName && value == s.valueName;
                });
                listed.insert(flag ? name : name + " " + value);
            }
        }
        std::istringstream words(text);
        std::string usage;
        for (std::string w; words >> w;) usage += (usage.empty() ? "" : " ") + w;
        // The table's usage line goes in as it stands, unlike the description, so it must be
        // written with single blanks in the table.
        EXPECT_EQ(usage.rfind(std::string("Usage: quillet-cli ") + command.words + " " + command.usage, 0), 0u)
            << help;
        std::istringstream description(command.description);
        std::string normalised;
        for (std::string w; description >> w;) normalised += (normalised.empty() ? "" : " ") + w;
        EXPECT_NE(usage.find(normalised), std::string::npos) << "the description is not in the help";
        std::set<std::string> expected = {"--help"};
        for (const OptionRow* row : OptionsOf(command)) expected.insert(OptionText(*row));
        // Comparing whole sets catches an option missing from the help as well as one too many.
        EXPECT_EQ(listed, expected);
        for (const CommandRow& other : CommandTable()) {
            if (&other == &command) continue;
            // The blank after the words keeps a command from matching the beginning of a longer
            // word.
            EXPECT_EQ(help.find(std::string("quillet-cli ") + other.words + " "), std::string::npos)
                << other.words << " is in the help of " << command.words;
        }
        EXPECT_LE(longest, 80u) << "a line wider than a terminal";
    }
}

TEST(CommandHelp, TheWholeHelpAndAGroupsHelpListTheirCommands) {
    const std::string all = UsageText();
    for (const CommandRow& command : CommandTable())
        EXPECT_NE(all.find(std::string("\n  ") + command.words + " "), std::string::npos) << command.words;
    for (const ExitStatusRow& status : ExitStatusTable()) {
        std::istringstream in(all);
        std::string text;
        for (std::string w; in >> w;) text += w + " ";
        std::istringstream when(status.when);
        // The status is looked for as its number followed by its text, so a text printed beside
        // the wrong number does not pass.
        std::string sentence = std::to_string(status.code);
        for (std::string w; when >> w;) sentence += " " + w;
        EXPECT_NE(text.find(sentence), std::string::npos) << status.code;
    }
    const ParseResult archive = ParseCommandLine({"archive", "--help"});
    ASSERT_TRUE(archive.ok()) << archive.error;
    const std::string group = HelpText(archive.options);
    for (const CommandRow& command : CommandTable()) {
        const bool under = std::string(command.words).rfind("archive ", 0) == 0;
        // Checked in both directions: an archive command has to be in the group's help, and one
        // such as ports has to be absent.
        EXPECT_EQ(group.find(std::string("\n  ") + command.words + " ") != std::string::npos, under) << command.words;
    }
    // Help wins over the rest of the line, as long as the line reads.
    EXPECT_TRUE(ParseCommandLine({"archive", "export", "--help"}).ok());
    // An option that does not exist is still a mistake beside --help, while the missing --xls or
    // --csv of the line above is forgiven.
    EXPECT_FALSE(ParseCommandLine({"archive", "export", "--help", "--nosuch"}).ok());
}

TEST(Version, IsTheProjectsVersion) {
    const ParseResult parsed = ParseCommandLine({"--version"});
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_TRUE(parsed.options.version);
    // The text ends with its own newline, so the program can print it unchanged.
    EXPECT_EQ(VersionText(), std::string("quillet-cli (Quillet) ") + QUILLET_PROJECT_VERSION + "\n");
}

}  // namespace
}  // namespace quillet::cli
