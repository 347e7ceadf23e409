// Runs the configurator repeatedly on the offscreen platform with fresh per-user
// settings, each run closing its window as soon as it is shown, and reports:
//   - time from process start to the main window shown (printed by the program),
//   - CPU time (user + system) of the whole run,
//   - peak resident memory of the run.
// Usage: tarvik_startup_bench [runs] [path-to-tarvik]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Run {
    double shownMs = -1;
    double cpuMs = 0;
    long peakKb = 0;
};

bool runOnce(const std::string& program, const std::string& configHome, Run& run)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "TARVIK_QUIT_WHEN_SHOWN=1",
                                 "XDG_CONFIG_HOME=" + configHome};
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return false;
    }
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::sscanf(out.c_str(), "shown after %lf ms", &run.shownMs);
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
                + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    run.peakKb = usage.ru_maxrss;
    return run.shownMs >= 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: tarvik_startup_bench [RUNS [PROGRAM]]\n"
                              "  RUNS      starts of the configurator to measure (default 10)\n"
                              "  PROGRAM   the configurator to start (default: the one built beside this)\n";
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 3 || (argc > 1 && (argv[1][0] == '-' || std::atoi(argv[1]) < 1))) {
        std::fprintf(stderr, "tarvik_startup_bench: unexpected arguments\n%s", usage);
        return 2;
    }
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string program = argc > 2 ? argv[2] : TARVIK_PATH;
    char dirTemplate[] = "/tmp/tarvik-bench-XXXXXX";
    const char* configHome = mkdtemp(dirTemplate);
    if (!configHome) return 1;

    std::vector<double> shown, cpu, peak;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!runOnce(program, configHome, run)) {
            std::fprintf(stderr, "run %d of %s failed\n", i + 1, program.c_str());
            return 1;
        }
        shown.push_back(run.shownMs);
        cpu.push_back(run.cpuMs);
        peak.push_back(static_cast<double>(run.peakKb));
    }
    std::printf("tarvik start-up over %d runs (offscreen):\n", runs);
    std::printf("  process start to main window shown: median %.1f ms, min %.1f ms, max %.1f ms\n", median(shown),
                *std::min_element(shown.begin(), shown.end()), *std::max_element(shown.begin(), shown.end()));
    std::printf("  CPU time (user + system):          median %.1f ms\n", median(cpu));
    std::printf("  peak resident memory:              median %.0f KiB, max %.0f KiB\n", median(peak),
                *std::max_element(peak.begin(), peak.end()));
    std::error_code ignored;
    std::filesystem::remove_all(configHome, ignored);
    return 0;
}
