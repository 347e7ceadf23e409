// The CPU that Tarvik takes while its measurement window polls a module: the main window and
// the measurement window on the platform Qt is given (a display such as Xvfb, or offscreen),
// module-sim at work with the full map (27 registers, Modbus RTU, its network drifting) on a
// pseudo-terminal as "COM1", polled every MS milliseconds for N seconds. The CPU time is this
// process's (getrusage: the window's thread, the polling thread, Qt's), user and system,
// divided by the wall time; module-sim's own is not counted. The same is measured first with
// the windows open and not polling, the floor the window cannot go below.
//
//   measure_window_bench [--seconds N] [--interval MS]
#include "MeasureModule.h"
#include "QtTestApp.h"
#include "ScriptedUser.h"
#include "SimulatorProcess.h"
#include "measure/MeasurementWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kUsage = "usage: measure_window_bench [--seconds N] [--interval MS]\n"
                           "  --seconds N    poll for N seconds (default 120)\n"
                           "  --interval MS  the window's interval (default 1000)\n";

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of the thread that runs the event loop (the windows), from /proc.
double guiThreadSeconds()
{
    std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(::getpid()) + "/stat").c_str(), "r");
    if (!f) return 0.0;
    char buffer[1024] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
    const char* p = std::strrchr(buffer, ')');
    if (!p) return 0.0;
    unsigned long long utime = 0, stime = 0;
    std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Share {
    double cpu;
    double wall;
};

// Runs the event loop for `seconds` and returns the CPU and wall time it took.
Share runFor(double seconds)
{
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return {cpuSeconds() - cpu0, wall.elapsed() / 1000.0};
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 120;
    int interval = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if ((a == "--seconds" || a == "--interval") && i + 1 < argc) {
            (a == "--seconds" ? seconds : interval) = std::atoi(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "measure_window_bench: unknown option %s\n%s", a.c_str(), kUsage);
        return 2;
    }
    if (seconds <= 0 || interval <= 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    QApplication app(argc, argv);
    isolateUserSettings();
    QTemporaryDir dir;
    const std::string state = dir.filePath("module.state").toStdString();
    measure_module::writeState(state);
    SimulatorProcess sim(MODULE_SIM_PATH, {"--state", state});
    if (sim.device().empty()) {
        std::fprintf(stderr, "measure_window_bench: module-sim did not start\n");
        return 1;
    }
    ::setenv("CORVANE_COM1", sim.device().c_str(), 1);

    ScriptedUser user;
    CCorvaneDlg dlg(user);
    dlg.setMeasurementFactory(makeMeasurementFeatures);
    dlg.show();
    dlg.selector(ctl::port).selectByText("COM1");
    measure_module::fillForm(dlg);
    dlg.measure().open();
    MeasurementWindow& window = *dlg.measure().window();
    window.resize(1240, 800);
    window.intervalBox().setValue(interval);
    window.logPathEdit().setText(dir.filePath("log.csv"));
    runFor(2.0);  // settle: first paint, fonts
    const Share idle = runFor(std::min(30, seconds / 4 + 5));

    window.start();
    // Three registers in the trend, as a user might watch them (the rows exist from the start).
    for (int row : {4, 5, 6})
        if (auto* item = window.table().item(row, MeasurementWindow::NameColumn)) item->setCheckState(Qt::Checked);
    runFor(2.0);  // the port opened, the first poll shown
    const long before = window.polls();
    const double gui0 = guiThreadSeconds();
    const Share polling = runFor(seconds);
    const double gui = guiThreadSeconds() - gui0;
    const long polls = window.polls() - before;
    const bool stillPolling = window.polling();
    const QString status = window.statusLabel().text();
    window.stop();

    std::printf("platform: %s; module-sim at work, 27 registers, Modbus RTU on a pseudo-terminal; interval %d ms\n",
                qPrintable(QGuiApplication::platformName()), interval);
    std::printf("windows open, not polling: CPU %.3f s in %.1f s wall = %.2f %% of one core\n", idle.cpu, idle.wall,
                100.0 * idle.cpu / idle.wall);
    std::printf("polling:                   CPU %.3f s in %.1f s wall = %.2f %% of one core, %ld polls (%.2f ms CPU per poll)\n",
                polling.cpu, polling.wall, 100.0 * polling.cpu / polling.wall, polls,
                polls ? 1000.0 * polling.cpu / static_cast<double>(polls) : 0.0);
    std::printf("  of which the windows' thread %.3f s, the polling thread and Qt's others %.3f s\n", gui,
                polling.cpu - gui);
    if (!stillPolling || polls == 0) {
        std::fprintf(stderr, "measure_window_bench: polling stopped: %s\n", qPrintable(status));
        return 1;
    }
    return 0;
}
