#include "app/CCorvaneApp.h"

#include "app/CCorvaneDlg.h"
#include "settings/PortSetting.h"
#include "app/QtTranslations.h"
#include "seams/QtUser.h"

#include <QPixmap>
#include <QTextStream>
#include <QTimer>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

// Milliseconds since this process started, from its start time in /proc/self/stat
// (clock ticks since boot) and the boot-time clock.
double millisecondsSinceProcessStart()
{
    // Read into a small buffer of its own and parsed by hand: the probe must not add to the
    // memory it reports on (the formatted-input code of the C library is 64 KiB to touch).
    char line[1024];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (n <= 0) return -1;
    line[n] = '\0';
    // Field 22 (starttime); the fields after the parenthesised command name (field 2) are
    // separated by single blanks, field 3 first.
    const char* p = std::strrchr(line, ')');
    if (!p) return -1;
    ++p;
    for (int field = 3; field <= 22; ++field) {
        if (*p != ' ') return -1;
        ++p;
        if (field < 22) p = std::strchr(p, ' ');
        if (!p) return -1;
    }
    char* end = nullptr;
    const unsigned long long startTicks = std::strtoull(p, &end, 10);
    if (end == p) return -1;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - static_cast<double>(startTicks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Prints "shown after T ms" (T to a tenth) on standard output, formatted by hand for the
// same reason.
void reportShown(double ms)
{
    char text[64] = "shown after ";
    char* p = text + std::strlen(text);
    const long long tenths = ms < 0 ? -1 : std::llround(ms * 10);
    if (tenths < 0) {
        *p++ = '-';
        *p++ = '1';
    } else {
        p = std::to_chars(p, text + sizeof text, tenths / 10).ptr;
        *p++ = '.';
        *p++ = static_cast<char>('0' + tenths % 10);
    }
    for (const char* tail = " ms\n"; *tail;) *p++ = *tail++;
    std::fflush(stdout);
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text, static_cast<size_t>(p - text));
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
                reportShown(millisecondsSinceProcessStart());
            }
            if (!screenshot.isEmpty()) dlg.grab().save(screenshot);
            if (quitWhenShown) dlg.reject();
        });
    }
    dlg.exec();
    return 0;
}
