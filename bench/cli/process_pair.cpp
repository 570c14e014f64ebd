/*
 * Starts child processes, times them from outside and reduces alternating runs of two commands to
 * medians. RunPairs calls RunProcess for each side in turn, keeps one sample per side and counted
 * round, and passes the samples to Median. A run that could not be started or waited for comes
 * back as a default ProcessRun, so ok has to be tested before the times are used.
 */
#include "bench/cli/process_pair.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

extern char** environ;

namespace quillet::bench {

ProcessRun RunProcess(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    std::vector<char*> argv;
    // The pointers borrow the buffers of args, which must stay unchanged until the spawn returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto began = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProcessRun run;
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child; RUSAGE_CHILDREN would add up every child waited
    // for so far.
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    run.cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    // A child killed by signal 9 gives 137, the shell's convention.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // For 1, 2, 10, 20 the middle pair is 2 and 10, giving 6.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

PairFigures RunPairs(const std::vector<std::string>& a, const std::vector<std::string>& b, int runs, int warmUps) {
    PairFigures f;
    std::vector<double> wallA, wallB, cpuA, cpuB, ratio, cpuRatio;
    for (int run = 0; run < warmUps + runs; ++run) {
        const ProcessRun x = RunProcess(a);
        const ProcessRun y = RunProcess(b);
        // Tested before the warm-up skip, so a failing warm-up ends the series too.
        if (!x.ok || !y.ok) {
            const ProcessRun& bad = x.ok ? y : x;
            f.failed = (x.ok ? b[0] : a[0]) + " exited with " + std::to_string(bad.exitCode);
            return f;
        }
        if (run < warmUps) continue;
        wallA.push_back(x.wallMs);
        wallB.push_back(y.wallMs);
        cpuA.push_back(x.cpuMs);
        cpuB.push_back(y.cpuMs);
        ratio.push_back(x.wallMs / y.wallMs);
        // A CPU time of 0 cannot divide, so cpuRatio may hold fewer samples than runs.
        if (y.cpuMs > 0) cpuRatio.push_back(x.cpuMs / y.cpuMs);
    }
    f.runs = runs;
    f.wallA = Median(wallA);
    f.wallB = Median(wallB);
    f.cpuA = Median(cpuA);
    f.cpuB = Median(cpuB);
    // Not wallA / wallB: pairs 10/10, 20/10 and 30/30 give ratio 1, though the medians are 20 and
    // 10.
    f.ratio = Median(ratio);
    f.ratioMin = ratio.empty() ? 0 : *std::min_element(ratio.begin(), ratio.end());
    f.ratioMax = ratio.empty() ? 0 : *std::max_element(ratio.begin(), ratio.end());
    f.cpuRatio = Median(cpuRatio);
    return f;
}

// Counts newline characters, so an unterminated last line is left out, while ReadLines returns it.
std::size_t CountLines(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

std::vector<std::string> ReadLines(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace quillet::bench
