// Runs the configurator and a minimal Qt 6 dialog (startup_minimal_dialog) in turn on the
// offscreen platform, each closing its window as soon as it is shown, Tarvik with per-user
// settings in a fresh folder of the bench's own (the first run writes them, as a first start
// does; the others read them, as every later start does), and reports for each, and
// Tarvik's figure over the dialog's:
//   - wall time from spawning the process to its exit,
//   - CPU time (user + system) of the whole run,
//   - peak resident memory of the run,
// and Tarvik's own time from process start to the main window shown (printed by it).
// Taking the two in turn puts both under the same load of the machine.
// Usage: tarvik_startup_bench [PAIRS [PATH-TO-TARVIK [PATH-TO-DIALOG]]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Run {
    double shownMs = -1;
    double wallMs = 0;
    double cpuMs = 0;
    long peakKb = 0;
};

bool runOnce(const std::string& program, const std::string& configHome, bool reportsShown, Run& run)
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
    const auto started = std::chrono::steady_clock::now();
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
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::sscanf(out.c_str(), "shown after %lf ms", &run.shownMs);
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
                + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    run.peakKb = usage.ru_maxrss;
    return !reportsShown || run.shownMs >= 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Series {
    std::vector<double> shown, wall, cpu, peakKb;
    void add(const Run& run)
    {
        shown.push_back(run.shownMs);
        wall.push_back(run.wallMs);
        cpu.push_back(run.cpuMs);
        peakKb.push_back(static_cast<double>(run.peakKb));
    }
};

// One line per measure: the medians of each and their ratio; then, as the machine's speed
// drifts from one moment to the next (a shared machine), the median of the ratios of the
// pairs (each pair taken back to back) and the ratio of the least values of each.
void row(const char* what, const std::vector<double>& tarvik, const std::vector<double>& dialog, double scale,
         const char* unit)
{
    const double t = median(tarvik) / scale, d = median(dialog) / scale;
    std::vector<double> pairRatios;
    for (size_t i = 0; i < tarvik.size() && i < dialog.size(); ++i)
        if (dialog[i] > 0) pairRatios.push_back(tarvik[i] / dialog[i]);
    const double leastT = *std::min_element(tarvik.begin(), tarvik.end());
    const double leastD = *std::min_element(dialog.begin(), dialog.end());
    std::printf("  %-28s %8.1f %s  %8.1f %s  %6.3fx  %6.3fx  %6.3fx   (Tarvik %.1f..%.1f)\n", what, t, unit, d, unit,
                d > 0 ? t / d : 0, median(pairRatios), leastD > 0 ? leastT / leastD : 0, leastT / scale,
                *std::max_element(tarvik.begin(), tarvik.end()) / scale);
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: tarvik_startup_bench [PAIRS [TARVIK [DIALOG]]]\n"
                              "  PAIRS    starts of the configurator and of the minimal dialog, taken in\n"
                              "           turn (default 20)\n"
                              "  TARVIK   the configurator to start (default: the one built beside this)\n"
                              "  DIALOG   the minimal Qt 6 dialog (default: startup_minimal_dialog beside it)\n";
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 4 || (argc > 1 && (argv[1][0] == '-' || std::atoi(argv[1]) < 1))) {
        std::fprintf(stderr, "tarvik_startup_bench: unexpected arguments\n%s", usage);
        return 2;
    }
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::string program = argc > 2 ? argv[2] : TARVIK_PATH;
    const std::string dialog = argc > 3 ? argv[3] : MINIMAL_DIALOG_PATH;
    // Both programs run on one processor (the bench's, which they inherit): on a shared
    // machine the virtual processors differ in speed from moment to moment, and the pairs
    // taken in turn tended to land one program on each, which biased whole runs.
    int cpu = -1;
    if (cpu_set_t allowed; sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int c = 0; c < CPU_SETSIZE && cpu < 0; ++c)
            if (CPU_ISSET(c, &allowed)) cpu = c;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (cpu < 0 || sched_setaffinity(0, sizeof one, &one) != 0) cpu = -1;
    }
    char dirTemplate[] = "/tmp/tarvik-bench-XXXXXX";
    const char* configHome = mkdtemp(dirTemplate);
    if (!configHome) return 1;

    Series tarvik, minimal;
    for (int i = 0; i < pairs; ++i) {
        Run run, yardstick;
        if (!runOnce(program, configHome, true, run)) {
            std::fprintf(stderr, "run %d of %s failed\n", i + 1, program.c_str());
            return 1;
        }
        if (!runOnce(dialog, configHome, false, yardstick)) {
            std::fprintf(stderr, "run %d of %s failed\n", i + 1, dialog.c_str());
            return 1;
        }
        tarvik.add(run);
        minimal.add(yardstick);
    }
    std::printf("start-up over %d pairs taken in turn (offscreen%s), medians:\n", pairs,
                cpu >= 0 ? (", on processor " + std::to_string(cpu)).c_str() : "");
    std::printf("  %-28s %11s  %11s  %7s  %7s  %7s\n", "", "Tarvik", "dialog", "ratio", "pairs", "least");
    row("wall, spawn to exit", tarvik.wall, minimal.wall, 1, "ms ");
    row("CPU time (user + system)", tarvik.cpu, minimal.cpu, 1, "ms ");
    row("peak resident memory", tarvik.peakKb, minimal.peakKb, 1024, "MiB");
    std::printf("  Tarvik's process start to main window shown: median %.1f ms\n", median(tarvik.shown));
    std::error_code ignored;
    std::filesystem::remove_all(configHome, ignored);
    return 0;
}
