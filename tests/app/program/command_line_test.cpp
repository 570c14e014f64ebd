// The quillet program's options.
#include "app/program/command_line.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// Ports and help are compared only where no error is expected, so their contents after an error
// are left open.
TEST(CommandLine, ReadsPortsHelpAndRejectsTheRest) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> ports;
        bool help;
        bool error;
    };
    // A device may follow as its own argument or after an equals sign, and repeated ports keep the
    // order given.
    const Case cases[] = {
        {{}, {}, false, false},
        {{"--port", "/dev/ttyUSB0"}, {"/dev/ttyUSB0"}, false, false},
        {{"--port", "/dev/pts/3", "--port=/dev/ttyS0"}, {"/dev/pts/3", "/dev/ttyS0"}, false, false},
        {{"--help"}, {}, true, false},
        {{"-h", "--port", "x"}, {"x"}, true, false},
        {{"--port"}, {}, false, true},          // device missing
        {{"--port="}, {}, false, true},         // device empty
        {{"--verbose"}, {}, false, true},       // unknown
        {{"/dev/ttyUSB0"}, {}, false, true},    // a bare device is not an option
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // Names the arguments in any failure message, since all rows share the same checks.
        SCOPED_TRACE(joined);
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.error.empty(), !c.error) << line.error;
        if (!c.error) {
            EXPECT_EQ(line.ports, c.ports);
            EXPECT_EQ(line.help, c.help);
        }
    }
}

// The message must repeat the option as typed, so that a slip such as --prot for --port can be
// spotted.
TEST(CommandLine, ErrorNamesTheUnknownOption) {
    EXPECT_NE(ParseCommandLine({"--prot", "x"}).error.find("--prot"), std::string::npos);
}

}  // namespace
}  // namespace quillet
