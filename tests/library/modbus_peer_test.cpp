// CModBus, from the loaded library, against Modbus slaves we did not write: a libmodbus RTU
// server and a pymodbus ASCII server, each behind a pseudo-terminal. The values read must
// be the ones the peer holds; values written must land in the peer. Every test runs with the
// fixed-pause receive (the host waits, then collects) and with the frame-timed receive
// (called at once after the request).

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "HostLibrary.h"
#include "PtyBridge.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

using Words = std::vector<std::uint16_t>;

enum class Receive { FixedPause, Framed };

std::string receiveName(const ::testing::TestParamInfo<Receive>& info)
{
    return info.param == Receive::FixedPause ? "FixedPause" : "Framed";
}

CByteArray words(std::initializer_list<std::uint16_t> list)
{
    CByteArray b;
    for (std::uint16_t w : list) {
        b.Add(static_cast<std::uint8_t>(w >> 8));
        b.Add(static_cast<std::uint8_t>(w & 0xFF));
    }
    return b;
}

// Register values from a reply array: address, function, then big-endian words.
Words registersOf(const CByteArray& reply)
{
    Words w;
    for (std::ptrdiff_t i = 2; i + 1 < reply.GetSize(); i += 2)
        w.push_back(static_cast<std::uint16_t>(reply[i] << 8 | reply[i + 1]));
    return w;
}

// A libmodbus RTU server, slave 5: holding registers 0x10..0x1F, input registers 0x20..0x2F.
class LibmodbusServer {
public:
    explicit LibmodbusServer(const std::string& path)
        : m_context(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1)),
          m_map(modbus_mapping_new_start_address(0, 0, 0, 0, 0x10, 16, 0x20, 16))
    {
        for (int i = 0; i < 16; ++i) {
            m_map->tab_registers[i] = static_cast<std::uint16_t>(0xA000 + i);
            m_map->tab_input_registers[i] = static_cast<std::uint16_t>(0xB000 + i);
        }
        modbus_set_slave(m_context, 5);
        m_connected = modbus_connect(m_context) == 0;
        modbus_set_indication_timeout(m_context, 0, 50000);
        m_thread = std::thread([this] { serve(); });
    }
    ~LibmodbusServer()
    {
        m_stop = true;
        m_thread.join();
        modbus_close(m_context);
        modbus_mapping_free(m_map);
        modbus_free(m_context);
    }

    bool connected() const { return m_connected; }
    std::uint16_t holding(int address) const { return m_map->tab_registers[address - 0x10]; }

private:
    void serve()
    {
        std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!m_stop && m_connected) {
            const int n = modbus_receive(m_context, query);
            if (n > 0)
                modbus_reply(m_context, query, n, m_map);
        }
    }

    modbus_t* m_context;
    modbus_mapping_t* m_map;
    bool m_connected = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct LibmodbusPeer : ::testing::TestWithParam<Receive> {
    PtyBridge bridge;
    LibmodbusServer server{bridge.peerPath()};
    std::unique_ptr<CModBus> master{HostLibrary::get().createMB()};

    void SetUp() override
    {
        ASSERT_TRUE(server.connected());
        ASSERT_TRUE(master->open(CString(bridge.hostPath())));
        ASSERT_TRUE(master->setMode("9600,N,8,1"));
    }

    std::uint8_t exchange(std::uint8_t function, std::uint16_t start, const CByteArray& data, CByteArray& reply)
    {
        master->sendRtu(5, function, start, data);
        if (GetParam() == Receive::Framed)
            return master->receiveRtuFrame(reply, 1000);
        std::this_thread::sleep_for(20ms);
        return master->receiveRtu(reply);
    }
};

INSTANTIATE_TEST_SUITE_P(Receives, LibmodbusPeer, ::testing::Values(Receive::FixedPause, Receive::Framed), receiveName);

TEST_P(LibmodbusPeer, ReadsTheRegistersTheServerHolds)
{
    CByteArray reply;
    ASSERT_EQ(exchange(3, 0x12, words({4}), reply), 0);
    EXPECT_EQ(reply[0], 5);
    EXPECT_EQ(registersOf(reply), (Words{0xA002, 0xA003, 0xA004, 0xA005}));

    ASSERT_EQ(exchange(4, 0x20, words({2}), reply), 0);
    EXPECT_EQ(registersOf(reply), (Words{0xB000, 0xB001}));
}

TEST_P(LibmodbusPeer, WritesLandInTheServer)
{
    CByteArray reply;
    ASSERT_EQ(exchange(6, 0x13, words({0xBEEF}), reply), 0);
    EXPECT_EQ(registersOf(reply), (Words{0xBEEF}));
    EXPECT_EQ(server.holding(0x13), 0xBEEF);

    CByteArray data = words({2});
    data.Add(4);
    data.Append(words({0x1234, 0x5678}));
    ASSERT_EQ(exchange(16, 0x1A, data, reply), 0);
    EXPECT_EQ(registersOf(reply), (Words{0x001A, 0x0002}));
    EXPECT_EQ(server.holding(0x1A), 0x1234);
    EXPECT_EQ(server.holding(0x1B), 0x5678);
}

TEST_P(LibmodbusPeer, ExceptionReplyGivesItsStatus)
{
    CByteArray reply;
    EXPECT_EQ(exchange(3, 0x40, words({1}), reply), 102);  // illegal data address
    EXPECT_EQ(registersOf(reply), (Words{0x0000}));
    EXPECT_EQ(reply[1], 0x83);
}

// pymodbus's ASCII server, run by the Debian interpreter that carries the package.
class PymodbusServer {
public:
    PymodbusServer(const std::string& path, int slave)
    {
        const std::string slaveText = std::to_string(slave);
        std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(PYMODBUS_ASCII_SERVER),
                                   const_cast<char*>(path.c_str()), const_cast<char*>(slaveText.c_str()), nullptr};
        m_started = posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
        // Ready once the process holds the port open.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (m_started && !holds(path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        m_ready = m_started && holds(path);
        std::this_thread::sleep_for(300ms);  // its event loop starts reading
    }
    ~PymodbusServer()
    {
        if (m_started) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const { return m_ready; }

private:
    bool holds(const std::string& path) const
    {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/fd", error))
            if (std::filesystem::read_symlink(fd.path(), error) == path)
                return true;
        return false;
    }

    pid_t m_pid = -1;
    bool m_started = false;
    bool m_ready = false;
};

// One server for the suite: starting the interpreter takes a moment. Only valid frames are
// sent to it (a frame with a bad LRC would leave its ASCII framer stuck).
struct PymodbusPeer : ::testing::TestWithParam<Receive> {
    static inline std::unique_ptr<PtyBridge> bridge;
    static inline std::unique_ptr<PymodbusServer> server;

    static void SetUpTestSuite()
    {
        bridge = std::make_unique<PtyBridge>();
        server = std::make_unique<PymodbusServer>(bridge->peerPath(), 17);
    }
    static void TearDownTestSuite()
    {
        server.reset();
        bridge.reset();
    }

    std::unique_ptr<CModBus> master{HostLibrary::get().createMB()};

    void SetUp() override
    {
        if (!std::filesystem::exists("/usr/bin/python3"))
            GTEST_SKIP() << "no /usr/bin/python3";
        ASSERT_TRUE(server->ready()) << "pymodbus server did not open " << bridge->peerPath();
        ASSERT_TRUE(master->open(CString(bridge->hostPath())));
        ASSERT_TRUE(master->setMode("9600,N,8,1"));
    }

    std::uint8_t exchange(std::uint8_t function, std::uint16_t start, const CByteArray& data, CByteArray& reply)
    {
        master->sendAscii(17, function, start, data);
        if (GetParam() == Receive::Framed)
            return master->receiveAsciiFrame(reply, 2000);
        std::this_thread::sleep_for(40ms);
        return master->receiveAscii(reply);
    }
};

INSTANTIATE_TEST_SUITE_P(Receives, PymodbusPeer, ::testing::Values(Receive::FixedPause, Receive::Framed), receiveName);

TEST_P(PymodbusPeer, ReadsTheRegistersTheServerHolds)
{
    CByteArray reply;
    ASSERT_EQ(exchange(3, 0x11, words({3}), reply), 0);
    EXPECT_EQ(reply[0], 17);
    EXPECT_EQ(registersOf(reply), (Words{0x1111, 0x1112, 0x1113}));

    ASSERT_EQ(exchange(4, 0x22, words({2}), reply), 0);
    EXPECT_EQ(registersOf(reply), (Words{0x2222, 0x2223}));
}

TEST_P(PymodbusPeer, WritesLandInTheServer)
{
    CByteArray reply;
    // The ASCII form takes the single register's value from data bytes 2 and 3.
    ASSERT_EQ(exchange(6, 0x14, words({0x0000, 0x4242}), reply), 0);
    EXPECT_EQ(registersOf(reply), (Words{0x4242}));

    CByteArray data = words({2});
    data.Add(4);
    data.Append(words({0x0102, 0x0304}));
    ASSERT_EQ(exchange(16, 0x18, data, reply), 0);
    EXPECT_EQ(registersOf(reply), (Words{0x0018, 0x0002}));

    ASSERT_EQ(exchange(3, 0x14, words({1}), reply), 0);
    EXPECT_EQ(registersOf(reply), (Words{0x4242}));
    ASSERT_EQ(exchange(3, 0x18, words({2}), reply), 0);
    EXPECT_EQ(registersOf(reply), (Words{0x0102, 0x0304}));
}

TEST_P(PymodbusPeer, ExceptionReplyGivesItsStatus)
{
    CByteArray reply;
    EXPECT_EQ(exchange(3, 0x70, words({1}), reply), 102);
    EXPECT_EQ(reply.GetSize(), 4);
    EXPECT_EQ(reply[1], 0x83);
}

} // namespace
