#include "serial/SerialPort.h"

#include "serial/PortNames.h"
#include "serial/WaitInterrupt.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Answers of a driver that has no such line or control, as opposed to a failure.
bool isUnsupportedIoctl(int error)
{
    return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP;
}

// Slaves of Unix 98 pseudo-terminals have majors 136..143.
bool isPseudoTerminal(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

// Errors that mean the device is gone rather than busy: a hung-up terminal answers EIO, a
// removed one ENODEV or ENXIO.
bool isLostDevice(int error)
{
    return error == EIO || error == ENODEV || error == ENXIO;
}

timespec toTimespec(std::chrono::nanoseconds left)
{
    left = std::max(std::chrono::nanoseconds::zero(), left);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
}

// Whether the driver now holds what was asked. A pseudo-terminal forces 8 data bits and
// drops the parity-enable flag in every record it is given (there is no wire to frame);
// everything else, and everything on real devices, must read back as asked, so that a
// driver's quiet substitution (an unsupported speed becoming 9600, mark parity becoming
// none) is reported instead of taken.
bool holdsAsked(const DriverLine& held, const DriverLine& asked, bool pseudoTerminal)
{
    if (held.baud != asked.baud || held.inputBaud != asked.inputBaud || held.twoStopBits != asked.twoStopBits
        || held.parityOdd != asked.parityOdd || held.markSpace != asked.markSpace)
        return false;
    if (pseudoTerminal)
        return true;
    return held.dataBits == asked.dataBits && held.parityEnabled == asked.parityEnabled;
}

} // namespace

SerialPort::SerialPort(Transfers transfers)
    : m_transfers(transfers)
{
}

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open(const std::string& name)
{
    close();
    m_readTransfer = {};
    m_writeTransfer = {};
    m_openFailure.reset();
    m_rs485Refusal.reset();

    const std::string path = resolvePortName(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failOpen(path, errno);

    DriverSettings settings;
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || !readDriverSettings(fd, settings)) {
        const int error = errno;
        ::close(fd);
        return failOpen(path, error);
    }
    // TIOCEXCL keeps out programs that do not take the flock; root is exempt from it, which
    // is why the flock comes first.
    ::ioctl(fd, TIOCEXCL);

    makeRawChannel(settings);
    if (!applyDriverSettings(fd, settings)) {
        const int error = errno;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return failOpen(path, error);
    }

    m_fd = fd;
    m_lineSettings = settings;
    m_modeApplied = false;
    m_dtrActive = false;
    m_rtsActive = false;
    m_modemLinesPresent = true;
    m_devicePath = path;
    m_lost = false;

    if (const auto rs485 = m_rs485 ? m_rs485 : rs485ForPort(name)) {
        if (auto refusal = applyRs485(fd, *rs485, m_rs485Control)) {
            m_rs485Refusal = refusal;
            close();
            m_openFailure = PortOpenFailure{path, refusal->error, refusal};
            return false;
        }
    }
    return true;
}

bool SerialPort::setRs485(std::optional<Rs485Setting> setting)
{
    m_rs485Refusal.reset();
    if (m_fd >= 0 && setting) {
        m_rs485Refusal = applyRs485(m_fd, *setting, m_rs485Control);
        if (m_rs485Refusal)
            return false;  // not kept: the next open would only be refused again
    }
    m_rs485 = setting;
    return true;
}

bool SerialPort::failOpen(const std::string& path, int error)
{
    m_openFailure = PortOpenFailure{path, error};
    return false;
}

bool SerialPort::setMode(const std::string& mode)
{
    if (m_fd < 0)
        return false;
    DriverSettings previous;
    if (!readDriverSettings(m_fd, previous))
        return false;
    const auto parsed = parseMode(mode);
    if (!parsed)
        return false;
    DriverSettings asked = previous;
    if (!putLineMode(asked, *parsed))
        return false;
    if (!applyDriverSettings(m_fd, asked))
        return false;

    DriverSettings held;
    if (!readDriverSettings(m_fd, held) || !holdsAsked(describe(held), describe(asked), isPseudoTerminal(m_fd))) {
        applyDriverSettings(m_fd, previous);
        return false;
    }

    m_lineSettings = asked;
    m_modeApplied = true;
    return setModemLines();
}

bool SerialPort::setModemLines()
{
    bool ok = true;
    const int dtr = TIOCM_DTR;
    const int rts = TIOCM_RTS;
    if (::ioctl(m_fd, TIOCMBIC, &dtr) != 0) {
        if (isUnsupportedIoctl(errno))
            m_modemLinesPresent = false;
        else
            ok = false;
    }
    if (::ioctl(m_fd, TIOCMBIS, &rts) != 0) {
        if (isUnsupportedIoctl(errno))
            m_modemLinesPresent = false;
        else
            ok = false;
    }
    m_dtrActive = false;
    m_rtsActive = true;
    return ok;
}

bool SerialPort::write(const std::uint8_t* data, std::size_t count)
{
    if (m_fd < 0)
        return false;

    if (m_transfers == Transfers::Asynchronous) {
        ssize_t n;
        do
            n = ::write(m_fd, data, count);
        while (n < 0 && errno == EINTR);
        if (n < 0 && isLostDevice(errno))
            m_lost = true;
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0)
            queued = 0;
        m_writeTransfer.pendingBytes = static_cast<std::size_t>(queued);
        return n == static_cast<ssize_t>(count) && queued == 0;
    }

    const auto deadline = Clock::now() + kWriteTimeout;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            if (isLostDevice(errno))
                m_lost = true;
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    m_writeTransfer.pendingBytes = 0;
    return true;
}

std::size_t SerialPort::readQueued(std::uint8_t* buffer, std::size_t capacity)
{
    if (m_fd < 0 || capacity == 0)
        return 0;
    // The descriptor is non-blocking with VMIN and VTIME 0, so a read returns at once with
    // what is queued, up to capacity: no need to ask the queue's size first, which saves a
    // system call on every wake-up of a frame receive.
    ssize_t n;
    do
        n = ::read(m_fd, buffer, capacity);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        m_readTransfer.pendingBytes = 0;
        return static_cast<std::size_t>(n);
    }
    if (n < 0 && isLostDevice(errno)) {
        m_lost = true;
        return 0;
    }
    // Nothing read: an empty queue, or a terminal that hung up (its reads give end of file).
    // A hung-up terminal answers every ioctl with EIO, which tells the two apart.
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) != 0 && isLostDevice(errno))
        m_lost = true;
    m_readTransfer.pendingBytes = 0;
    return 0;
}

bool SerialPort::drainTransmitter(std::chrono::milliseconds limit)
{
    if (m_fd < 0)
        return false;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0)
            return false;
        bool empty = queued == 0;
        if (empty) {
            // UARTs also tell whether the shift register has sent its last bit.
            unsigned int lsr = 0;
            if (::ioctl(m_fd, TIOCSERGETLSR, &lsr) == 0)
                empty = (lsr & TIOCSER_TEMT) != 0;
        }
        if (empty) {
            m_writeTransfer.pendingBytes = 0;
            return true;
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void SerialPort::close()
{
    if (m_fd < 0)
        return;
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd); // also releases the flock
    m_fd = -1;
    m_modeApplied = false;
}

bool SerialPort::isOpen() const
{
    return m_fd >= 0;
}

std::optional<DriverLine> SerialPort::requestedLine() const
{
    if (m_fd < 0 || !m_modeApplied)
        return std::nullopt;
    return describe(m_lineSettings);
}

Port::Wait SerialPort::waitFor(short events, std::chrono::microseconds limit)
{
    if (m_fd < 0)
        return Wait::Failed;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // A hung-up terminal also reports POLLIN (its reads give end of file), so the
        // hang-up is looked at first. Its input queue went with it.
        if (m_lost)
            return Wait::Lost;
        const timespec timeout = toTimespec(deadline - Clock::now());
        // poll leaves out an interrupt that watches nothing (-1).
        pollfd p[3] = {{m_fd, events, 0}, {waitInterrupt(), POLLIN, 0}, {m_interruptFd, POLLIN, 0}};
        const int n = ::ppoll(p, 3, &timeout, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;  // the time left is waited
            return Wait::Failed;
        }
        if (n == 0)
            return Wait::TimedOut;
        if (p[1].revents || p[2].revents)
            return Wait::Interrupted;
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            m_lost = true;
            continue;
        }
        if (p[0].revents & POLLIN)
            return Wait::Readable;
    }
}

Port::Wait SerialPort::waitReadable(std::chrono::microseconds limit)
{
    return waitFor(POLLIN, limit);
}

Port::Wait SerialPort::idle(std::chrono::microseconds limit)
{
    // No events asked: poll still reports a hang-up or an error.
    return waitFor(0, limit);
}
