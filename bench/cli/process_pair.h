// process_pair.h - whole programs timed from outside, one against another:
// what the command-line benchmarks (startup_bench, yardstick_bench) share.
//
// A figure is a pair: the program measured (A) and its yardstick (B), each a
// whole process from its start to its exit, run in turn A B A B ... on the
// same input, so that a machine whose speed drifts during the run moves
// both sides alike. The ratio is taken pair by pair and its median quoted;
// CPU time (user + system, as the system counts the finished child) is
// quoted beside the wall time, since on a shared machine it grows least.
// POSIX only (posix_spawn, wait4).
#pragma once

#include <string>
#include <vector>

namespace quillet::bench {

struct ProcessRun {
    bool ok = false;  // started, and exited with 0
    int exitCode = -1;
    double wallMs = 0;
    double cpuMs = 0;
};

// Runs `args` (args[0] searched on the PATH, the environment inherited) with
// its standard output written to the file `out` and its standard error to
// `err` (both truncated first; "/dev/null" for neither).
ProcessRun RunProcess(const std::vector<std::string>& args, const std::string& out = "/dev/null",
                      const std::string& err = "/dev/null");

double Median(std::vector<double> values);

struct PairFigures {
    int runs = 0;
    double wallA = 0, wallB = 0, cpuA = 0, cpuB = 0;  // medians, ms
    double ratio = 0, ratioMin = 0, ratioMax = 0;     // A/B of the wall times, pair by pair
    double cpuRatio = 0;                              // median of A/B of the CPU times
    std::string failed;                               // empty, or which side failed and how
};

// `runs` pairs after `warmUps` pairs that are not counted, output to
// /dev/null; stops at the first run that fails (PairFigures::failed).
PairFigures RunPairs(const std::vector<std::string>& a, const std::vector<std::string>& b, int runs, int warmUps);

// The number of lines of a file.
std::size_t CountLines(const std::string& file);
// A file's lines.
std::vector<std::string> ReadLines(const std::string& file);

}  // namespace quillet::bench
