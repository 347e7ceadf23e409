#include "Password.h"

#include "secrets/SecretFile.h"
#include "serial/WaitInterrupt.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

using secrets::kMaxSecretLine;
using secrets::SecretBuffer;

// The first line the buffer holds, without its line end.
QString firstLine(const SecretBuffer& buffer)
{
    std::size_t end = 0;
    while (end < buffer.size && buffer.bytes[end] != '\n' && buffer.bytes[end] != '\r')
        ++end;
    return QString::fromUtf8(buffer.bytes, static_cast<qsizetype>(end));
}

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
    while (out.size < kMaxSecretLine) {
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
    secrets::protectProcess();
}

void wipe(QString& text)
{
    text.fill(QLatin1Char(' '));
    text.clear();
}

PasswordRead passwordFromFile(const QString& path)
{
    protectSecrets();
    // Who may read the file is the shared rule of secret files (secrets/SecretFile.h).
    std::string error;
    std::optional<std::string> line = secrets::readFirstLine(QFile::encodeName(path).toStdString(), "password file", error);
    if (!line)
        return PasswordRead{std::nullopt, QString::fromLocal8Bit(error)};
    QString password = QString::fromUtf8(line->data(), static_cast<qsizetype>(line->size()));
    secrets::wipe(*line);
    return result(std::move(password));
}

PasswordRead passwordFromStream(int fd)
{
    protectSecrets();
    SecretBuffer buffer;
    if (!::isatty(fd)) {
        if (!readLine(fd, buffer))
            return {std::nullopt, QStringLiteral("interrupted")};
        return result(firstLine(buffer));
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
    return result(firstLine(buffer));
}

}  // namespace cli
