#include "serial/PortNames.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class PortNames : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int n : {1, 2, 8, 12})
            unsetenv(comPortEnvironmentVariable(n).c_str());
        setPortOverride({});
    }
};

TEST_F(PortNames, ComNumbers)
{
    const struct {
        const char* name;
        std::optional<int> number;
    } cases[] = {
        {"COM1", 1}, {"COM8", 8}, {"com2", 2}, {"Com12", 12}, {"COM256", 256},
        {"COM0", std::nullopt}, {"COM01", std::nullopt}, {"COM257", std::nullopt}, {"COM", std::nullopt},
        {"COM1 ", std::nullopt}, {"COMX", std::nullopt}, {"/dev/ttyS0", std::nullopt}, {"", std::nullopt},
        {"\xD0\x9D\xD0\x95\xD0\xA2", std::nullopt}, // НЕТ, the last item of the port list
    };
    for (const auto& c : cases)
        EXPECT_EQ(comPortNumber(c.name), c.number) << c.name;
}

TEST_F(PortNames, DefaultDevices)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM8", "/dev/ttyS7"},
        {"com3", "/dev/ttyS2"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},   // a path is taken as it is
        {"/dev/pts/7", "/dev/pts/7"},
        {"ttyS1", "ttyS1"},
        {"COM0", "COM0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolvePortName(c.name), c.path) << c.name;
}

TEST_F(PortNames, EnvironmentOverridesFirst)
{
    EXPECT_EQ(comPortEnvironmentVariable(1), "CORVANE_COM1");
    setenv("CORVANE_COM1", "/dev/pts/5", 1);
    setenv("CORVANE_COM2", "", 1); // empty: not an override
    setPortOverride([](int n) -> std::optional<std::string> {
        if (n == 1 || n == 2 || n == 8)
            return "/dev/from-settings" + std::to_string(n);
        return std::nullopt;
    });
    EXPECT_EQ(resolvePortName("COM1"), "/dev/pts/5");
    EXPECT_EQ(resolvePortName("COM2"), "/dev/from-settings2");
    EXPECT_EQ(resolvePortName("COM8"), "/dev/from-settings8");
    EXPECT_EQ(resolvePortName("COM4"), "/dev/ttyS3");
    EXPECT_EQ(resolvePortName("/dev/pts/9"), "/dev/pts/9");

    const struct {
        const char* name;
        const char* path;
        PortSource source;
    } sources[] = {
        {"COM1", "/dev/pts/5", PortSource::Environment},
        {"COM2", "/dev/from-settings2", PortSource::Override}, // the empty variable gives way
        {"COM4", "/dev/ttyS3", PortSource::Default},
        {"/dev/pts/9", "/dev/pts/9", PortSource::AsGiven},
    };
    for (const auto& c : sources) {
        const ResolvedPort port = resolvePort(c.name);
        EXPECT_EQ(port.path, c.path) << c.name;
        EXPECT_EQ(port.source, c.source) << c.name;
    }

    setPortOverride({});
    EXPECT_EQ(resolvePortName("COM8"), "/dev/ttyS7");
    EXPECT_EQ(resolvePort("COM8").source, PortSource::Default);
}

} // namespace
