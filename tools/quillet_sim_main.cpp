// quillet-sim: a simulated instrument for trying the program without one.
#include "tools/instrument_sim.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

// The handler only sets this flag, which is about all a signal handler may portably do. The loop
// at the end of main reads it.
volatile std::sig_atomic_t g_quit = 0;
void OnSignal(int) { g_quit = 1; }

const char kUsage[] =
    "Usage: quillet-sim [OPTION]...\n"
    "Plays a breath-alcohol test instrument on a pseudo-terminal. Prints the\n"
    "device path to open (e.g. /dev/pts/5) on the first line of standard output,\n"
    "then answers the probe and the read command until interrupted (Ctrl+C).\n"
    "\n"
    "  --id TEXT          instrument identifier in the probe reply (default AL000123)\n"
    "  --records N        store N generated records (default 25)\n"
    "  --missing A-B      leave the record numbers A to B out of the generated records,\n"
    "                     as a memory that lost them (repeatable; a single number: A)\n"
    "  --file PATH        store the records of PATH instead: 269-byte frames back to back\n"
    "  --save PATH        write the generated records to PATH and exit\n"
    "  --delivery MODE    how records are sent: whole (one write per record),\n"
    "                     chunked (random pieces), noisy (random pieces with stray\n"
    "                     bytes between records) or burst (as fast as the line\n"
    "                     takes it); default whole\n"
    "  --pause-us N       pause between two writes of a transfer, in microseconds\n"
    "  --seed N           seed for chunked and noisy delivery (default 1)\n"
    "  --control-bytes    generate records whose record numbers and unused bytes are\n"
    "                     all bytes a terminal treats as special (XON/XOFF, CR, LF,\n"
    "                     0x00, 0xFF, ...), at most 4096 distinct ones\n"
    "  --silent           never answer the probe\n"
    "  --reply-length N   answer the probe with N bytes (the instrument sends 18)\n"
    "  --help             show this text\n"
    "\n"
    "Example:\n"
    "  quillet-sim --records 500 --delivery noisy &\n"
    "  quillet-cli download --port /dev/pts/5\n";

// Accepts only text that is a number to its last character. errno is cleared first because strtoul
// sets it on overflow but never resets it, end == text catches empty text, and a leftover such as
// the x in "12x" fails the last test.
bool ParseCount(const char* text, unsigned long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

// Returns 2 for a bad command line, while main returns 1 when a file or the pseudo-terminal fails.
int UsageError(const std::string& message) {
    std::cerr << "quillet-sim: " << message << "\nTry 'quillet-sim --help'.\n";
    return 2;
}

}  // namespace

// Parses the options, builds the frames from a file or a generator, then either saves them and
// exits or plays them until a signal arrives.
int main(int argc, char** argv) {
    quillet::SimOptions options;
    unsigned long records = 25;
    std::vector<std::pair<unsigned long, unsigned long>> missing;  // record numbers left out
    std::string file, save;
    bool controlBytes = false;
    // The order of the branches matters. Options without a value come first, then the check that a
    // value follows, then the options that take text, and last those that take a number. A new
    // option has to go into the group that fits it.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        unsigned long n = 0;
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--control-bytes") {
            controlBytes = true;
        } else if (arg == "--silent") {
            options.answerProbe = false;
        } else if (!hasValue) {
            // As the last argument, an unknown option and one that lacks its value look the same
            // here, so the message names both.
            return UsageError("unknown option or missing value: " + arg);
        } else if (arg == "--id") {
            options.identifier = argv[++i];
        } else if (arg == "--missing") {
            const std::string range = argv[++i];
            const std::size_t dash = range.find('-');
            unsigned long first = 0, last = 0;
            // Without a dash, substr(0, npos) is the whole text and both ends parse the same
            // number, so "7" becomes 7 to 7. "3-5" becomes 3 to 5, while "5-3", "0" and "-5"
            // (empty first part) are refused.
            if (!ParseCount(range.substr(0, dash).c_str(), first) ||
                !ParseCount(dash == std::string::npos ? range.c_str() : range.substr(dash + 1).c_str(), last) ||
                first == 0 || last < first)
                return UsageError("not a range of record numbers: " + range);
            missing.emplace_back(first, last);
        } else if (arg == "--file") {
            file = argv[++i];
        } else if (arg == "--save") {
            save = argv[++i];
        } else if (arg == "--delivery") {
            const std::string mode = argv[++i];
            if (mode == "whole") options.delivery = quillet::Delivery::Whole;
            else if (mode == "chunked") options.delivery = quillet::Delivery::Chunked;
            else if (mode == "noisy") options.delivery = quillet::Delivery::Noisy;
            else if (mode == "burst") options.delivery = quillet::Delivery::Burst;
            else return UsageError("unknown delivery: " + mode);
        } else if (!ParseCount(argv[i + 1], n)) {
            return UsageError("not a number: " + std::string(argv[i + 1]));
        } else if (arg == "--records") {
            records = n, ++i;
        } else if (arg == "--pause-us") {
            options.pause = std::chrono::microseconds(n), ++i;
        } else if (arg == "--seed") {
            // The seed is 32 bits wide, so only the low 32 bits of a larger number are kept.
            options.seed = static_cast<std::uint32_t>(n), ++i;
        } else if (arg == "--reply-length") {
            options.replyLength = n, ++i;
        } else {
            return UsageError("unknown option: " + arg);
        }
    }

    std::string error;
    // Checked after the loop so that the order of the options on the command line does not matter.
    if (!missing.empty() && (!file.empty() || controlBytes))
        return UsageError("--missing leaves numbers out of generated sample records only");
    // A file takes precedence over --control-bytes, and --records has no effect with it.
    if (!file.empty()) {
        if (!quillet::LoadFrames(file, options.frames, error)) {
            std::cerr << "quillet-sim: " << error << "\n";
            return 1;
        }
    } else if (controlBytes) {
        options.frames = quillet::MakeControlByteFrames(records, options.identifier);
    } else {
        // Numbers start at 1 and left-out ones are not replaced: 5 records with 2-3 missing give
        // frames 1, 4 and 5. Overlapping ranges do no harm, since one match is enough.
        for (unsigned long number = 1; number <= records; ++number) {
            const bool lost = std::any_of(missing.begin(), missing.end(),
                                          [&](const auto& r) { return number >= r.first && number <= r.second; });
            if (!lost)
                options.frames.push_back(quillet::MakeSampleFrame(static_cast<std::uint32_t>(number), options.identifier));
        }
    }
    // Returns before the simulator exists, so saving needs no pseudo-terminal.
    if (!save.empty()) {
        if (!quillet::SaveFrames(save, options.frames, error)) {
            std::cerr << "quillet-sim: " << error << "\n";
            return 1;
        }
        return 0;
    }

    // The simulator gets a copy of the options, which is why they can still be printed below.
    quillet::InstrumentSimulator sim(options);
    if (!sim.Start(error)) {
        std::cerr << "quillet-sim: " << error << "\n";
        return 1;
    }
    // Until these lines run, either signal ends the process by its default action, without
    // reaching Stop().
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // endl flushes, which matters when output goes to a pipe: a script waiting for the path would
    // otherwise see nothing while the loop runs. Everything after it goes to standard error,
    // keeping standard output to this one line.
    std::cout << sim.DevicePath() << std::endl;
    std::cerr << "quillet-sim: instrument " << options.identifier << " with " << options.frames.size()
              << " records on " << sim.DevicePath() << "\n";

    std::size_t probes = 0, reads = 0;
    // The simulator answers on its own thread, and this loop only reports. It wakes every 50 ms,
    // so several requests within one interval share a line, and a signal is noticed within about
    // that time.
    while (!g_quit) {
        ::usleep(50 * 1000);
        if (sim.ProbesAnswered() != probes || sim.ReadRequests() != reads) {
            // The counters may have moved since the test above. Storing what is printed means a
            // later change still differs on the next pass and gets its own line.
            probes = sim.ProbesAnswered();
            reads = sim.ReadRequests();
            std::cerr << "quillet-sim: " << probes << " probe(s) answered, " << reads << " read request(s)\n";
        }
    }
    sim.Stop();
    return 0;
}
