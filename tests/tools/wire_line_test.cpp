// Exchanges over line-sim with real programs at both ends: libmodbus as the master against
// transducer-sim on the far side, through each adapter; the pieces an adapter hands over as
// line-sim logs them; settings that differ failing as on a wire; a pulled adapter as its
// reader sees it; the simulators' Modbus RTU frames ending at 3.5 characters of silence.
#include "WireLine.h"

#include "FrameTimer.h"
#include "TestFrames.h"
#include "serial/Codec.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string mode(int baud, char parity)
{
    return std::to_string(baud) + "," + parity + ",8,1";
}

// A libmodbus RTU master on side a.
class Master {
public:
    Master(const std::string& port, int baud, char parity)
        : m_context(modbus_new_rtu(port.c_str(), baud, parity, 8, 1))
    {
        modbus_set_slave(m_context, 1);
        modbus_set_response_timeout(m_context, 1, 0);
        m_connected = modbus_connect(m_context) == 0;
    }
    ~Master()
    {
        modbus_close(m_context);
        modbus_free(m_context);
    }
    bool connected() const { return m_connected; }
    // The 22 measured values; empty when the poll failed.
    std::vector<std::uint16_t> poll()
    {
        std::vector<std::uint16_t> registers(22);
        if (modbus_read_registers(m_context, 0, 22, registers.data()) != 22)
            return {};
        return registers;
    }

private:
    modbus_t* m_context;
    bool m_connected = false;
};

struct Adapted {
    const char* adapter;
    int baud;
};

void PrintTo(const Adapted& a, std::ostream* out)
{
    *out << a.adapter << " at " << a.baud;
}

class LibmodbusOverWire : public testing::TestWithParam<Adapted> {};

}  // namespace

// Every poll is read whole, whatever the adapter does with the reply; the values are the
// network's (voltage 0.01 V, frequency 0.001 Hz), so no byte was changed on the way.
TEST_P(LibmodbusOverWire, ReadsEveryPollWhole)
{
    const auto [adapter, baud] = GetParam();
    WireLine wire(LINE_SIM_PATH, {"--adapter-a", adapter}, TRANSDUCER_SIM_PATH, {"--set", "mode=" + mode(baud, 'N')});
    ASSERT_TRUE(wire.ready()) << wire.log();
    Master master(wire.portA(), baud, 'N');
    ASSERT_TRUE(master.connected());
    for (int i = 0; i < 5; ++i) {
        const auto values = master.poll();
        ASSERT_EQ(values.size(), 22u) << "poll " << i << ": " << modbus_strerror(errno) << "\n" << wire.stopLine();
        EXPECT_GT(values[0], 20000);  // Ua, 200..260 V
        EXPECT_LT(values[0], 26000);
        EXPECT_GT(values[21], 49000);  // f, 49..51 Hz
        EXPECT_LT(values[21], 51000);
    }
    const std::string log = wire.stopLine();
    EXPECT_NE(log.find("0 collisions, 0 framing errors, 0 parity errors, 0 breaks"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Wire, LibmodbusOverWire,
                         testing::Values(Adapted{"ftdi", 9600}, Adapted{"ftdi", 115200}, Adapted{"cp210x", 9600},
                                         Adapted{"cp210x", 115200}, Adapted{"uart", 9600}, Adapted{"uart", 115200}),
                         [](const testing::TestParamInfo<Adapted>& info) {
                             return std::string(info.param.adapter) + "_" + std::to_string(info.param.baud);
                         });

// The line as line-sim logs it: at 9600 a 49-byte reply reaches the master through an
// FTDI-like adapter in pieces of at most 62 bytes, each at an expiry of the 16 ms timer.
TEST(WireLine, AnFtdiAdapterHandsTheReplyOverAtItsLatencyTimer)
{
    WireLine wire(LINE_SIM_PATH, {"--adapter-a", "ftdi", "--verbose"}, TRANSDUCER_SIM_PATH, {"--set", "mode=9600,N,8,1"});
    ASSERT_TRUE(wire.ready()) << wire.log();
    {
        Master master(wire.portA(), 9600, 'N');
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(master.poll().size(), 22u);
    }
    const std::string log = wire.stopLine();
    const std::regex handOver(R"(^ *([0-9]+)\.([0-9]{3}) ms   >a  ([0-9]+) bytes handed over \(ftdi\)$)");
    const std::regex sent(R"(^ *[0-9.]+ ms  b>   ([0-9A-F]{2})  9600,N,8,1 +gap +[0-9.]+ ms$)");
    std::istringstream lines(log);
    int pieces = 0, bytes = 0, sentByB = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, handOver)) {
            ++pieces;
            bytes += std::stoi(m[3]);
            EXPECT_LE(std::stoi(m[3]), 62) << line;
            EXPECT_EQ(m[2], "000") << line;
            EXPECT_EQ(std::stoi(m[1]) % 16, 0) << line;
        } else if (std::regex_match(line, sent)) {
            ++sentByB;
        }
    }
    EXPECT_EQ(bytes, 3 * 49);
    EXPECT_EQ(sentByB, 3 * 49);
    EXPECT_GT(pieces, 3) << "each reply in more than one piece\n" << log;
}

// A master whose settings differ from the slave's gets nothing it can use, as on a wire.
TEST(WireLine, AMasterAtOtherSettingsFails)
{
    struct Case {
        const char* what;
        std::vector<std::string> line;
        int baud;
        char parity;
    };
    const Case cases[] = {
        {"19200 against 9600", {}, 19200, 'N'},
        {"even parity against none", {"--mode-a", "9600,E,8,1"}, 9600, 'E'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WireLine wire(LINE_SIM_PATH, c.line, TRANSDUCER_SIM_PATH, {"--set", "mode=9600,N,8,1"});
        ASSERT_TRUE(wire.ready()) << wire.log();
        Master master(wire.portA(), c.baud, c.parity);
        EXPECT_TRUE(master.poll().empty());
        const std::string log = wire.stopLine();
        EXPECT_EQ(log.find(" 0 framing errors"), std::string::npos) << log;
    }
}

// Side a hangs up as a pulled USB adapter does: its reader is woken with POLLHUP, writes
// and queries fail with EIO, and the device and its link are gone. Put back (SIGUSR2, or
// --replug-after), a new device is linked at the same path, and a master that opens it
// there polls the transducer again.
TEST(WireLine, AHangUpReachesTheReaderAsPollhupThenEioAndTheAdapterGoesBackInPlace)
{
    struct Case {
        const char* what;
        std::vector<std::string> line;
        bool signal;
    };
    const Case cases[] = {
        {"SIGUSR1, SIGUSR2", {}, true},
        {"--after, --replug-after", {"--hangup", "a", "--after", "3000", "--replug-after", "500"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WireLine wire(LINE_SIM_PATH, c.line, TRANSDUCER_SIM_PATH, {});
        ASSERT_TRUE(wire.ready()) << wire.log();
        const int fd = ::open(wire.portA().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        if (c.signal)
            wire.hangUpA();
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1);
        EXPECT_TRUE(p.revents & POLLHUP);
        const char byte = 1;
        EXPECT_EQ(::write(fd, &byte, 1), -1);
        EXPECT_EQ(errno, EIO);
        int queued = 0;
        EXPECT_EQ(::ioctl(fd, FIONREAD, &queued), -1);
        EXPECT_EQ(errno, EIO);
        ::close(fd);
        EXPECT_LT(::open(wire.portA().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0);

        const std::string device = wire.putBackA(c.signal);
        ASSERT_FALSE(device.empty()) << wire.log();
        std::error_code error;
        EXPECT_EQ(std::filesystem::read_symlink(wire.portA(), error).string(), device);
        {
            Master master(wire.portA(), 9600, 'N');
            ASSERT_TRUE(master.connected());
            EXPECT_EQ(master.poll().size(), 22u) << wire.log();
        }
        const std::string log = wire.stopLine();
        EXPECT_NE(log.find("side a hung up"), std::string::npos) << log;
        EXPECT_NE(log.find("side a put back at " + wire.portA()), std::string::npos) << log;
    }
}

namespace {

using testframes::Bytes;
using testframes::rtu;

// A raw master at 19200 baud on side a, whose adapter echoes its own sending: it sees when
// its request has left the line.
class RawMaster {
public:
    explicit RawMaster(const std::string& port) : m_fd(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios t{};
        if (m_fd < 0 || ::tcgetattr(m_fd, &t) != 0)
            return;
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B19200);
        m_ready = ::tcsetattr(m_fd, TCSANOW, &t) == 0;
    }
    ~RawMaster()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ready() const { return m_ready; }
    // Sends a frame and returns once its echo has come back whole (false if it does not).
    bool send(const Bytes& frame)
    {
        if (::write(m_fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            return false;
        return read(frame.size()) == frame;
    }
    // Up to `count` bytes, waiting at most 3 s for each.
    Bytes read(std::size_t count)
    {
        Bytes got;
        std::uint8_t buffer[256];
        while (got.size() < count) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0)
                break;
            const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int m_fd;
    bool m_ready = false;
};

struct Slave {
    const char* name;
    const char* program;
};

std::ostream& operator<<(std::ostream& out, const Slave& s)
{
    return out << s.name;
}

class SimulatorFrames : public testing::TestWithParam<Slave> {
protected:
    void SetUp() override
    {
        // At a real-time priority, as line-sim: a simulator woken late on a busy machine
        // would read the two requests as one burst.
        std::vector<std::string> args{"--protocol", "rtu", "--address", "5", "--set", "mode=19200,E,8,1", "--realtime"};
        if (std::string(GetParam().name) == "module_sim") {
            // At work: Modbus RTU at 19200,E,8,1, address 5, four registers from 0.
            char path[] = "/tmp/frames-state-XXXXXX";
            const int fd = ::mkstemp(path);
            ASSERT_GE(fd, 0);
            ::close(fd);
            m_state = path;
            std::ofstream state(m_state);
            state << "password=abcde\ndevice-id=8561\naddress=5\nline-mode=199\nprotocol=0\n";
            for (int k = 0; k < 4; ++k)
                state << "register=" << k << ",0x0138A7,2\n";
            state << "groups=15151515\n";
            args = {"--state", m_state, "--network", "drift=0", "--realtime"};
        }
        m_wire = std::make_unique<WireLine>(LINE_SIM_PATH,
                                            std::vector<std::string>{"--echo", "a", "--mode-a", "19200,E,8,1",
                                                                     "--mode-b", "19200,E,8,1"},
                                            GetParam().program, args);
        ASSERT_TRUE(m_wire->ready()) << m_wire->log();
        m_master = std::make_unique<RawMaster>(m_wire->portA());
        ASSERT_TRUE(m_master->ready());
    }
    void TearDown() override
    {
        m_master.reset();
        m_wire.reset();
        if (!m_state.empty())
            std::remove(m_state.c_str());
    }

    // A read reply of `registers` registers from slave 5, whole and with a correct CRC.
    static void expectReadReply(const Bytes& reply, std::size_t registers)
    {
        ASSERT_EQ(reply.size(), 5 + 2 * registers);
        EXPECT_EQ(reply[0], 5);
        EXPECT_EQ(reply[1], 3);
        EXPECT_EQ(reply[2], 2 * registers);
        EXPECT_EQ(crc16(reply.data(), reply.size()), 0);
    }

    std::unique_ptr<WireLine> m_wire;
    std::unique_ptr<RawMaster> m_master;
    std::string m_state;
};

const Bytes kReadOne = rtu({5, 3, 0, 0, 0, 1});
const Bytes kReadTwo = rtu({5, 3, 0, 0, 0, 2});

}  // namespace

// A request with a CRC error, then a good one as soon as the line has been quiet for 3.5
// characters: the good one is answered, once, and the next request's answer is next.
TEST_P(SimulatorFrames, ABadRequestThenAGoodOneAfterTheSilence)
{
    Bytes bad = kReadTwo;
    bad.back() ^= 0x5A;
    ASSERT_TRUE(m_master->send(bad));
    // The pause on the line is what is being tested: 3.5 characters at 19200,E,8,1 and 2 ms
    // more for the pseudo-terminals' hand-overs (counted from the echo of the bad request's
    // last byte); the old framing needed 50 ms of quiet.
    const auto silence = simulation::frameSilence({19200, Parity::Even, 8, StopBits::One});
    std::this_thread::sleep_for(silence + std::chrono::milliseconds(2));
    ASSERT_TRUE(m_master->send(kReadOne));
    expectReadReply(m_master->read(7), 1);
    // Nothing else came for the bad request or twice for the good one: the next bytes are
    // the echo of the next request, then its own answer.
    ASSERT_TRUE(m_master->send(kReadTwo)) << "something arrived before the echo";
    expectReadReply(m_master->read(9), 2);
}

// A function whose request length the slave cannot know is answered at the request's own
// silence (exception 1 here), not when the master sends something else.
TEST_P(SimulatorFrames, AnUnknownFunctionIsAnsweredWithoutAnotherRequest)
{
    ASSERT_TRUE(m_master->send(rtu({5, 65, 1, 2, 3})));
    EXPECT_EQ(m_master->read(5), rtu({5, 0xC1, 1}));
}

INSTANTIATE_TEST_SUITE_P(BothSimulators, SimulatorFrames,
                         testing::Values(Slave{"transducer_sim", TRANSDUCER_SIM_PATH},
                                         Slave{"module_sim", MODULE_SIM_PATH}),
                         [](const testing::TestParamInfo<Slave>& info) { return std::string(info.param.name); });
