// quillet-cli(1) against the tables it is made from: every command's
// subsection holds its usage line and description exactly, every option and
// every exit status is there, and groff renders the page without a warning.
// The rendering is read back as a person reads the page (groff's plain-text
// output), so a text the roff escapes would change (a hyphen, a dot at a
// line's start) is caught too.
#include "cli/command_table.h"
#include "cli/help_text.h"
#include "cli/man_page.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace quillet::cli {
namespace {

// Words separated by single blanks, for texts that a renderer refills.
std::string Normalised(std::string_view text) {
    std::istringstream words{std::string(text)};
    std::string out, word;
    while (words >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of section `name` of a rendered page (headings start at column 0).
std::vector<std::string> Section(const std::vector<std::string>& page, const std::string& name) {
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : page) {
        if (!line.empty() && line[0] != ' ') {
            in = line == name;
            continue;
        }
        if (in) lines.push_back(line);
    }
    return lines;
}

std::string OptionText(const OptionRow& row) {
    return std::string(row.name) + (row.valueName ? std::string(" ") + row.valueName : "");
}

TEST(ManualPage, HasTheSectionsOfAManualPageInOrder) {
    const std::string page = ManualPage();
    EXPECT_EQ(page.rfind(".TH QUILLET-CLI 1 ", 0), 0u) << page.substr(0, 80);
    std::vector<std::string> sections;
    for (const std::string& line : Lines(page))
        if (line.rfind(".SH ", 0) == 0) sections.push_back(line.substr(4));
    EXPECT_EQ(sections, (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "PORTS",
                                                  "EXIT STATUS", "FILES", "ENVIRONMENT", "SEE ALSO"}))
        << page;
}

TEST(ManualPage, RoffTextEscapesWhatRoffWouldReadAsItsOwn) {
    struct Case {
        const char* text;
        const char* roff;
    };
    const Case cases[] = {
        {"--archive FILE", "\\-\\-archive FILE"},
        {".sqlite at a line's start", "\\&.sqlite at a line's start"},
        {"'quoted' first", "\\&'quoted' first"},
        {"a\\b", "a\\eb"},
        {"one\n\ntwo", "one\n.PP\ntwo"},
        {"one\n.two", "one\n\\&.two"},
        {"mid.dle 'quote'", "mid.dle 'quote'"},
    };
    for (const Case& c : cases) EXPECT_EQ(RoffText(c.text), c.roff) << c.text;
}

class RenderedManualPage : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "groff cannot run inside a Windows program (./test renders the page on Linux)";
#endif
        if (std::system("groff --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "groff is not installed (scripts/deps.sh test installs groff-base)";
        const auto source = folder.path() / "quillet-cli.1";
        ASSERT_TRUE(testing::WriteWholeFile(source, ManualPage()));
        const auto text = folder.path() / "page.txt";
        const auto warnings = folder.path() / "warnings.txt";
        // Plain text, wide enough that every usage line is one line; all warnings on.
        const std::string command = "groff -man -Tascii -P-cbou -ww -rLL=300n '" + source.string() + "' >'" +
                                    text.string() + "' 2>'" + warnings.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << testing::ReadWholeFile(warnings);
        rendered = Lines(testing::ReadWholeFile(text));
        groffWarnings = testing::ReadWholeFile(warnings);
    }
    testing::TempFolder folder;
    std::vector<std::string> rendered;
    std::string groffWarnings;
};

TEST_F(RenderedManualPage, RendersWithoutAWarning) { EXPECT_EQ(groffWarnings, ""); }

TEST_F(RenderedManualPage, EveryCommandHasItsUsageLineAndDescriptionExactly) {
    const std::vector<std::string> commands = Section(rendered, "COMMANDS");
    for (const CommandRow& command : CommandTable()) {
        SCOPED_TRACE(command.words);
        // Its subsection: the heading, then the text up to the next heading.
        std::size_t at = 0;
        while (at < commands.size() && commands[at] != std::string("   ") + command.words) ++at;
        ASSERT_LT(at, commands.size()) << "no subsection";
        std::vector<std::string> body;
        for (++at; at < commands.size() && (commands[at].rfind("       ", 0) == 0 || commands[at].empty()); ++at)
            body.push_back(commands[at]);
        ASSERT_FALSE(body.empty());
        EXPECT_EQ(Normalised(body.front()), std::string("quillet-cli ") + command.words + " " + command.usage);
        std::string description;
        for (std::size_t i = 1; i < body.size(); ++i) description += body[i] + "\n";
        EXPECT_EQ(Normalised(description), Normalised(command.description));
    }
}

TEST_F(RenderedManualPage, EveryOptionAndEveryExitStatusIsThere) {
    const std::vector<std::string> options = Section(rendered, "OPTIONS");
    for (const OptionRow& row : CliOptionTable()) {
        // A tag line at the section's margin (column 7): the option alone, or,
        // when it is shorter than the indent, followed by its text, which
        // starts at column 14.
        const std::string tag = std::string(7, ' ') + OptionText(row);
        bool found = false;
        for (const std::string& line : options)
            found = found || line == tag ||
                    (tag.size() < 14 && line.rfind(tag, 0) == 0 && line.find_first_not_of(' ', tag.size()) == 14);
        EXPECT_TRUE(found) << OptionText(row) << " is not in OPTIONS";
    }
    const std::vector<std::string> statuses = Section(rendered, "EXIT STATUS");
    std::string text;
    for (const std::string& line : statuses) text += line + "\n";
    for (const ExitStatusRow& status : ExitStatusTable()) {
        std::string when = status.when;
        when[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(when[0])));
        EXPECT_NE(Normalised(text).find(std::to_string(status.code) + " " + Normalised(when) + "."), std::string::npos)
            << status.code << " is not in EXIT STATUS:\n"
            << text;
    }
}

}  // namespace
}  // namespace quillet::cli
