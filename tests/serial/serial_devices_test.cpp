#include "serial/SerialDevices.h"

#include "PtyPair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A /dev and a /sys/class/tty of our own: the pseudo-terminal stands for a USB adapter.
class SerialDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/serial-devices-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        roots = {root + "/dev", root + "/sys"};
        fs::create_directories(roots.dev + "/serial/by-id");
        fs::create_directories(roots.sysTty);
    }
    void TearDown() override { fs::remove_all(root); }

    void file(const std::string& path) { std::ofstream(path) << ""; }
    void uartType(const std::string& name, int type)
    {
        fs::create_directories(roots.sysTty + "/" + name);
        std::ofstream(roots.sysTty + "/" + name + "/type") << type << "\n";
    }

    std::string root;
    DeviceRoots roots;
    PtyPair pty;
};

TEST_F(SerialDevicesTest, ListsPresentDevicesByIdFirstThenByKindAndNumber)
{
    fs::create_symlink(pty.slavePath(), roots.dev + "/ttyUSB0");
    fs::create_symlink("../../ttyUSB0", roots.dev + "/serial/by-id/usb-Acme_RS485-if00-port0");
    fs::create_symlink("../../ttyUSB7", roots.dev + "/serial/by-id/usb-Gone-if00"); // unplugged
    for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyprintk", "ttyS"})
        file(roots.dev + "/" + name);
    fs::create_symlink(roots.dev + "/nothing", roots.dev + "/ttyACM1"); // dangling
    uartType("ttyS0", 4);  // a 16550A
    uartType("ttyS1", 0);  // PORT_UNKNOWN: a node without a UART
    uartType("ttyS10", 4);
    // ttyS2 has no type attribute: it cannot be told, so it is listed

    std::vector<std::pair<std::string, std::string>> listed;
    for (const SerialDevice& d : findSerialDevices(roots)) listed.emplace_back(d.path, d.target);
    const std::string dev = roots.dev;
    auto plain = [&](const char* name) { return std::pair{dev + name, dev + name}; };
    const std::vector<std::pair<std::string, std::string>> expected = {
        // the link resolves all the way to the pseudo-terminal
        {dev + "/serial/by-id/usb-Acme_RS485-if00-port0", fs::canonical(pty.slavePath()).string()},
        plain("/ttyUSB0"), plain("/ttyUSB2"), plain("/ttyUSB10"), plain("/ttyACM0"),
        plain("/ttyS0"), plain("/ttyS2"), plain("/ttyS10"),
    };
    EXPECT_EQ(listed, expected);
}

TEST_F(SerialDevicesTest, NothingFoundWhereThereIsNothing)
{
    EXPECT_TRUE(findSerialDevices(roots).empty());
    EXPECT_TRUE(findSerialDevices({root + "/missing", root + "/missing"}).empty());
}

TEST_F(SerialDevicesTest, DeviceStates)
{
    EXPECT_EQ(deviceState(pty.slavePath()), DeviceState::Present);
    EXPECT_EQ(deviceState(roots.dev + "/ttyUSB9"), DeviceState::Absent);
    fs::create_symlink(roots.dev + "/ttyUSB9", roots.dev + "/dangling");
    EXPECT_EQ(deviceState(roots.dev + "/dangling"), DeviceState::Absent);
    const std::string locked = roots.dev + "/locked";
    file(locked);
    ::chmod(locked.c_str(), 0);
    // Root opens anything, so the lock shows only to an ordinary user.
    EXPECT_EQ(deviceState(locked), ::geteuid() == 0 ? DeviceState::Present : DeviceState::NoAccess);
}

} // namespace
