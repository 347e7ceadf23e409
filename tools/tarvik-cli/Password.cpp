#include "Password.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

// Longer lines are cut: the module takes five characters, the window's edit a few more.
constexpr std::size_t kMaxLine = 256;

void wipeBytes(std::string& bytes)
{
    std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
}

QString firstLine(std::string& bytes)
{
    const auto end = bytes.find_first_of("\r\n");
    QString line = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(end == std::string::npos ? bytes.size() : end));
    wipeBytes(bytes);
    return line;
}

volatile std::sig_atomic_t g_promptInterrupted = 0;
void onPromptSignal(int) { g_promptInterrupted = 1; }

// Reads up to a line end or the end of input. False when a signal ended the typing.
bool readLine(int fd, std::string& out)
{
    char c = 0;
    while (out.size() < kMaxLine) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            return false;
        if (n <= 0 || c == '\n')
            break;
        out.push_back(c);
    }
    c = 0;
    return true;
}

}  // namespace

void wipe(QString& text)
{
    text.fill(QLatin1Char(' '));
    text.clear();
}

PasswordRead passwordFromFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return {std::nullopt, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    if (!S_ISREG(st.st_mode))
        return {std::nullopt, QStringLiteral("%1: not a regular file").arg(path)};
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return {std::nullopt,
                QStringLiteral("%1: refused: the password file may be read or changed by others (mode %2); "
                               "make it the owner's alone: chmod 600 %1")
                    .arg(path)
                    .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))};
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("%1: %2").arg(path, f.errorString())};
    QByteArray raw = f.read(kMaxLine);
    std::string bytes(raw.constData(), static_cast<std::size_t>(raw.size()));
    raw.fill('\0');
    return {firstLine(bytes), {}};
}

PasswordRead passwordFromStream(int fd)
{
    std::string bytes;
    if (!::isatty(fd)) {
        readLine(fd, bytes);
        return {firstLine(bytes), {}};
    }
    termios saved {};
    ::tcgetattr(fd, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Ctrl+C must not leave the terminal without echo: the typing ends, echo comes back.
    struct sigaction action {}, oldInt {}, oldTerm {};
    action.sa_handler = onPromptSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);
    g_promptInterrupted = 0;
    std::fputs("Пароль: ", stderr);
    std::fflush(stderr);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    const bool complete = readLine(fd, bytes) && !g_promptInterrupted;
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    if (!complete) {
        std::fputs("\n", stderr);
        wipeBytes(bytes);
        return {std::nullopt, QStringLiteral("interrupted")};
    }
    return {firstLine(bytes), {}};
}

}  // namespace cli
