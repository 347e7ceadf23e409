#include "app/CCorvaneApp.h"

#include "app/CCorvaneDlg.h"
#include "settings/PortSetting.h"
#include "app/QtTranslations.h"
#include "seams/QtUser.h"

#include <QPixmap>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

// Milliseconds since this process started, from its start time in /proc/self/stat
// (clock ticks since boot) and the boot-time clock.
double millisecondsSinceProcessStart()
{
    // Read into a small buffer of its own: the probe must not add to the memory it reports on.
    char line[1024];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (n <= 0) return -1;
    line[n] = '\0';
    // Field 22 (starttime); fields after the parenthesised command name are separated by blanks.
    const char* name_end = std::strrchr(line, ')');
    if (!name_end) return -1;
    unsigned long long startTicks = 0;
    if (std::sscanf(name_end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &startTicks) != 1)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - static_cast<double>(startTicks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

CCorvaneApp::CCorvaneApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tarvik"));
    m_translations = new QtTranslationsOnDemand(*this);
}

int CCorvaneApp::run()
{
    PortSetting::installPortOverride();
    QtUser user;
    user.setBeforeStandardDialog([this] { m_translations->load(); });
    CCorvaneDlg dlg(user);
    user.setParent(&dlg);

    const QString screenshot = qEnvironmentVariable("TARVIK_SCREENSHOT");
    const bool quitWhenShown = qEnvironmentVariableIntValue("TARVIK_QUIT_WHEN_SHOWN") != 0;
    if (!screenshot.isEmpty() || quitWhenShown) {
        QTimer::singleShot(0, &dlg, [&dlg, screenshot, quitWhenShown] {
            if (quitWhenShown) {
                std::printf("shown after %.1f ms\n", millisecondsSinceProcessStart());
                std::fflush(stdout);
            }
            if (!screenshot.isEmpty()) dlg.grab().save(screenshot);
            if (quitWhenShown) dlg.reject();
        });
    }
    dlg.exec();
    return 0;
}
