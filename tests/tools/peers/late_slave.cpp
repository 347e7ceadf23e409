// A Modbus RTU slave (address 1, function 3) whose replies name their request: every register
// of the reply to the k-th request it received holds k. Some replies come late or do not fit:
//
//   late_slave [--port DEVICE] [--baud N] [--after MS] [--late-every N] [--short-every N]
//
// --after MS        the delay of a late reply, counted from the request's arrival (default 300)
// --late-every N    every N-th request is answered late, the others at once (default 1: all)
// --short-every N   every N-th reply holds one register fewer than asked (default 0: none)
//
// Without --port it makes a pseudo-terminal of its own. Its first output line is the device
// the master opens. It keeps reading requests while a late reply waits, as a busy slave's
// interface does, and ends on SIGTERM or SIGINT. Standard error gets one line per reply.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t n)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

speed_t speedOf(long baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

struct Pending {
    Clock::time_point due;
    std::vector<std::uint8_t> frame;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string port;
    long baud = 9600, afterMs = 300, lateEvery = 1, shortEvery = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--port")
            port = value;
        else if (option == "--baud")
            baud = std::atol(value);
        else if (option == "--after")
            afterMs = std::atol(value);
        else if (option == "--late-every")
            lateEvery = std::atol(value);
        else if (option == "--short-every")
            shortEvery = std::atol(value);
        else {
            std::fprintf(stderr, "late_slave: unknown option %s\n", argv[i]);
            return 1;
        }
    }

    int fd = -1;
    if (port.empty()) {
        fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
            std::perror("late_slave: posix_openpt");
            return 1;
        }
        port = ptsname(fd);
        // Keeps the slave side open so that the master sees no hang-up between opens.
        if (open(port.c_str(), O_RDWR | O_NOCTTY) < 0) {
            std::perror("late_slave: open the slave side");
            return 1;
        }
    } else {
        fd = open(port.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) {
            std::perror(("late_slave: open " + port).c_str());
            return 1;
        }
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, speedOf(baud));
    tcsetattr(fd, TCSANOW, &t);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::printf("%s\n", port.c_str());
    std::fflush(stdout);

    std::vector<std::uint8_t> input;
    std::deque<Pending> pending;
    long requests = 0;
    while (!g_stop) {
        int waitMs = 100;
        if (!pending.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.front().due - Clock::now()).count();
            waitMs = static_cast<int>(std::max<long>(0, std::min<long>(left, waitMs)));
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, waitMs);
        if (p.revents & POLLIN) {
            std::uint8_t chunk[256];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got > 0)
                input.insert(input.end(), chunk, chunk + got);
        }
        // Requests: 01 03 start quantity CRC; anything else is dropped a byte at a time.
        while (input.size() >= 8) {
            const std::uint16_t crc = static_cast<std::uint16_t>(input[7] << 8 | input[6]);
            if (input[0] != 1 || input[1] != 3 || crc16(input.data(), 6) != crc) {
                input.erase(input.begin());
                continue;
            }
            const long k = ++requests;
            int quantity = input[4] << 8 | input[5];
            input.erase(input.begin(), input.begin() + 8);
            if (shortEvery > 0 && k % shortEvery == 0 && quantity > 1)
                --quantity;
            std::vector<std::uint8_t> frame{1, 3, static_cast<std::uint8_t>(2 * quantity)};
            for (int r = 0; r < quantity; ++r) {
                frame.push_back(static_cast<std::uint8_t>(k >> 8));
                frame.push_back(static_cast<std::uint8_t>(k & 0xFF));
            }
            const std::uint16_t check = crc16(frame.data(), frame.size());
            frame.push_back(static_cast<std::uint8_t>(check & 0xFF));
            frame.push_back(static_cast<std::uint8_t>(check >> 8));
            const bool late = lateEvery > 0 && k % lateEvery == 0;
            pending.push_back({Clock::now() + std::chrono::milliseconds(late ? afterMs : 0), std::move(frame)});
            std::fprintf(stderr, "late_slave: request %ld, %d registers%s\n", k, quantity, late ? ", answered late" : "");
        }
        while (!pending.empty() && pending.front().due <= Clock::now()) {
            const auto& frame = pending.front().frame;
            if (::write(fd, frame.data(), frame.size()) < 0)
                break;
            pending.pop_front();
        }
    }
    return 0;
}
