// Why a port did not open, told apart by cause, and which device a COM name stands for.
#include "PtyPair.h"
#include "serial/PortDiagnosis.h"
#include "serial/PortNames.h"
#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string openDiagnosis(const std::string& name)
{
    SerialPort port;
    EXPECT_FALSE(port.open(name)) << name;
    const auto failure = port.openFailure();
    if (!failure)
        return "(no failure)";
    return portOpenDiagnosis(name, *failure, ::getpid());
}

TEST(PortDiagnosis, AComNameSaysWhichDeviceItStandsForAndHowToPointIt)
{
    setPortOverride({});
    ::setenv("CORVANE_COM3", "/dev/pts/77", 1);
    ::unsetenv("CORVANE_COM1");
    ::unsetenv("CORVANE_COM9");
    EXPECT_EQ(portResolutionText("com3"), "com3 stands for /dev/pts/77 (CORVANE_COM3)");
    const std::string com1 = portResolutionText("COM1");
    EXPECT_EQ(com1.rfind("COM1 stands for /dev/ttyS0 (its default", 0), 0u) << com1;
    EXPECT_NE(com1.find("CORVANE_COM1=/dev/ttyUSB0 or in Tarvik's port menu"), std::string::npos) << com1;
    // Beyond the window's COM1..COM8 only the environment points a name elsewhere.
    const std::string com9 = portResolutionText("COM9");
    EXPECT_NE(com9.find("COM9 stands for /dev/ttyS8"), std::string::npos) << com9;
    EXPECT_NE(com9.find("CORVANE_COM9=/dev/ttyUSB0"), std::string::npos) << com9;
    EXPECT_EQ(com9.find("or in Tarvik's port menu"), std::string::npos) << com9;
    setPortOverride([](int n) -> std::optional<std::string> {
        if (n == 2) return "/dev/ttyUSB1";
        return std::nullopt;
    });
    EXPECT_EQ(portResolutionText("COM2"), "COM2 stands for /dev/ttyUSB1 (assigned in Tarvik's port menu; CORVANE_COM2 overrides it)");
    setPortOverride({});
    EXPECT_EQ(portResolutionText("/dev/ttyUSB0"), "");
    ::unsetenv("CORVANE_COM3");
}

TEST(PortDiagnosis, AnAbsentDeviceAndAFileThatIsNoTerminalAreToldApart)
{
    const std::string absent = openDiagnosis("/dev/ttyNOSUCH7");
    EXPECT_EQ(absent.rfind("/dev/ttyNOSUCH7 is absent (No such file or directory): plug in the adapter", 0), 0u) << absent;
    const std::string file = openDiagnosis("/etc/passwd");
    EXPECT_EQ(file.rfind("/etc/passwd is not a terminal (Inappropriate ioctl for device)", 0), 0u) << file;
}

// Another process holds the port with a lock: named by its PID and command.
TEST(PortDiagnosis, APortHeldByAnotherProgramNamesItsHolder)
{
    PtyPair pty;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    const std::string held = openDiagnosis(pty.slavePath());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(held.rfind(pty.slavePath() + " is busy, held by another program: PID " + std::to_string(child) + " (", 0), 0u) << held;
    EXPECT_NE(held.find("holds a lock on it"), std::string::npos) << held;
}

TEST(PortDiagnosis, APortWhoseDeviceIsGoneSaysSo)
{
    std::string device;
    {
        PtyPair pty;
        device = pty.slavePath();
    }
    const std::string lost = portLostDiagnosis(device);
    EXPECT_NE(lost.find("its device " + device + " is gone"), std::string::npos) << lost;
    EXPECT_NE(lost.find("no silent module"), std::string::npos) << lost;
}

}  // namespace
