#include "Password.h"

#include "serial/WaitInterrupt.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

// Longer lines are cut: the module takes five characters, the window's edit a few more.
constexpr std::size_t kMaxLine = 256;

// A fixed buffer that is wiped when it goes, whatever the way out.
struct SecretBuffer {
    char bytes[kMaxLine + 1];
    std::size_t size = 0;
    SecretBuffer() { ::explicit_bzero(bytes, sizeof bytes); }
    ~SecretBuffer() { ::explicit_bzero(bytes, sizeof bytes); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    // The first line, without its line end.
    QString firstLine() const
    {
        std::size_t end = 0;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        return QString::fromUtf8(bytes, static_cast<qsizetype>(end));
    }
};

const QString kEmpty = QStringLiteral("the password is empty: nothing but blanks would reach the module");

PasswordRead result(QString password)
{
    if (password.isEmpty())
        return {std::nullopt, kEmpty};
    return {std::move(password), {}};
}

// Reads up to a line end or the end of input. False when a signal ended the typing: the
// program routes SIGINT and SIGTERM into the process's wait interrupt (serial/WaitInterrupt.h),
// which the prompt watches beside the input (a read would be restarted after the signal).
bool readLine(int fd, SecretBuffer& out)
{
    while (out.size < kMaxLine) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {waitInterrupt(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (waitInterrupted())
            return false;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0 || c == '\n')
            break;
        out.bytes[out.size++] = c;
        c = 0;
    }
    return !waitInterrupted();
}

}  // namespace

void protectSecrets()
{
    // A core file or a debugger's view of the process would show the password.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit none {};
    ::getrlimit(RLIMIT_CORE, &none);
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &none);
}

void wipe(QString& text)
{
    text.fill(QLatin1Char(' '));
    text.clear();
}

PasswordRead passwordFromFile(const QString& path)
{
    protectSecrets();
    const QByteArray native = QFile::encodeName(path);
    auto failed = [&](const QString& why) { return PasswordRead{std::nullopt, QStringLiteral("%1: %2").arg(path, why)}; };
    // Checked on the open descriptor, so that what is checked is what is read; a symbolic
    // link is not followed, and a FIFO does not block the open.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return failed(errno == ELOOP ? QStringLiteral("refused: a symbolic link") : QString::fromLocal8Bit(std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return failed(QStringLiteral("not a regular file"));
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return failed(QStringLiteral("refused: the password file belongs to another user (uid %1)").arg(st.st_uid));
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return failed(QStringLiteral("refused: the password file may be read or changed by others (mode %1); "
                                     "make it the owner's alone: chmod 600 %2")
                          .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                          .arg(path));
    }
    SecretBuffer buffer;
    while (buffer.size < kMaxLine) {
        const ssize_t n = ::read(fd, buffer.bytes + buffer.size, kMaxLine - buffer.size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        buffer.size += static_cast<std::size_t>(n);
    }
    return result(buffer.firstLine());
}

PasswordRead passwordFromStream(int fd)
{
    protectSecrets();
    SecretBuffer buffer;
    if (!::isatty(fd)) {
        if (!readLine(fd, buffer))
            return {std::nullopt, QStringLiteral("interrupted")};
        return result(buffer.firstLine());
    }
    termios saved {};
    ::tcgetattr(fd, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Ctrl+C must not leave the terminal without echo: the typing ends, echo comes back.
    // Echo goes off before the prompt shows, so that a prompt on the screen means a quiet terminal.
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    std::fputs("Пароль: ", stderr);
    std::fflush(stderr);
    const bool complete = readLine(fd, buffer);
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    if (!complete) {
        std::fputs("\n", stderr);
        return {std::nullopt, QStringLiteral("interrupted")};
    }
    return result(buffer.firstLine());
}

}  // namespace cli
