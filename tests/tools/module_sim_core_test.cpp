#include "ModuleCore.h"
#include "State.h"

#include "serial/Codec.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

using namespace modulesim;
using namespace std::chrono_literals;

namespace {

const LineMode kEntryFast{76800, Parity::None, 8, StopBits::One};
const LineMode kEntrySlow{4800, Parity::None, 8, StopBits::One};
const LineMode kService{19200, Parity::Even, 8, StopBits::One};
const LineMode kClockLine{9600, Parity::None, 7, StopBits::Two};

Password pw(const char (&text)[6])
{
    Password p;
    std::copy_n(text, 5, p.begin());
    return p;
}

Bytes rtu(Bytes message)
{
    const auto crc = crc16(message);
    message.push_back(crc & 0xFF);
    message.push_back(crc >> 8);
    return message;
}

// The module with the factory configuration and password "abcde", driven on a virtual clock.
struct Module {
    ModuleCore core{factoryConfiguration(), pw("abcde")};
    Clock::time_point now{};

    Bytes send(const Bytes& bytes, const LineMode& line = kService, std::chrono::milliseconds after = 10ms)
    {
        now += after;
        return core.receive(bytes, line, now);
    }
    // Three zero bytes 75 ms and 200 ms apart; the last one already seen at 19200 baud,
    // as happens when the other side switches right after writing it.
    Bytes enter(const LineMode& speed = kEntryFast)
    {
        send({0}, speed, 800ms);
        send({0}, speed, 75ms);
        return send({0}, kService, 200ms);
    }
    Bytes writeImage(const Password& password, std::uint16_t id, std::size_t rows, std::size_t groups)
    {
        Bytes data(password.begin(), password.end());
        data.insert(data.end(), {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x2C, 0xC7, 2, 32});
        for (std::size_t i = 0; i < rows; ++i)
            data.insert(data.end(), {0x00, 0x01, static_cast<std::uint8_t>(i)});
        for (std::size_t i = 0; i < rows; ++i)
            data.insert(data.end(), {0x01, 0x38, 0xA7, 4});
        data.insert(data.end(), {1, 2, 3, 21, 2, 0x01, 5, 0});
        for (std::size_t i = 0; i < groups; ++i)
            data.push_back(static_cast<std::uint8_t>(20 + i));
        data.insert(data.begin(), {1, ModuleCore::kFunctionWriteConfiguration});
        return data;
    }
};

const Bytes kReadFactory = rtu({1, 100, 0x21, 0x71});

// The factory configuration as a Read returns it: address, ID, line mode, cell size, wiring,
// one register (address, coefficient, byte count), protocol tail, one group, version, checksum.
const Bytes kFactoryAnswer = rtu({1, 100, 0x21, 0x71, 0x15, 2, 16, 0, 0, 0, 0x01, 0, 0, 2,
                                  255, 1, 2, 10, 1, 0, 0, 1, 21, 0x12, 0xC3, 0x5A});

}  // namespace

TEST(ModuleSimEntry, ThreeZeroBytesAtAnEntrySpeedAnswerWithTheDeviceId)
{
    for (const LineMode& speed : {kEntryFast, kEntrySlow}) {
        Module m;
        EXPECT_EQ(m.enter(speed), (Bytes{0x21, 0x71}));
        EXPECT_TRUE(m.core.inServiceMode(m.now));
    }
}

TEST(ModuleSimEntry, ZerosAtTheServiceSpeedOrTooFarApartAreNoEntry)
{
    Module m;
    m.send({0}, kService, 800ms);
    m.send({0}, kService, 75ms);
    EXPECT_TRUE(m.send({0}, kService, 200ms).empty());

    m.send({0}, kEntryFast, 800ms);
    m.send({0}, kEntryFast, 700ms);
    EXPECT_TRUE(m.send({0}, kService, 200ms).empty());
    EXPECT_EQ(m.core.entriesRecognised(), 0);
    EXPECT_TRUE(m.send(kReadFactory).empty()) << "RTU frames need service mode";
}

TEST(ModuleSimEntry, ServicePeriodEnds)
{
    Module m;
    m.enter();
    EXPECT_EQ(m.send(kReadFactory, kService, 9000ms), kFactoryAnswer);
    EXPECT_TRUE(m.send(kReadFactory, kService, 1100ms).empty());
}

TEST(ModuleSimRead, AnswersInTheModuleLayoutInTheRequestsForm)
{
    Module m;
    m.enter();
    EXPECT_EQ(m.send(kReadFactory), kFactoryAnswer);

    // ASCII needs no entry, and is answered in ASCII at whatever line setting.
    Module plain;
    const Bytes asciiAnswer = plain.send(encodeAscii({1, 100, 0x21, 0x71}), kClockLine);
    ASSERT_FALSE(asciiAnswer.empty());
    EXPECT_EQ(asciiAnswer.front(), ':');
    EXPECT_EQ(decodeAscii(asciiAnswer), decodeRtu(kFactoryAnswer));
}

TEST(ModuleSimRead, WrongDeviceIdIsRefusedWithTheModulesOwnId)
{
    Module m;
    m.enter();
    EXPECT_EQ(m.send(rtu({1, 100, 0x00, 0x00})), rtu({1, 0xE4, 0x21, 0x71}));
}

TEST(ModuleSimRead, ShortFormatForDeviceIdsUpTo400)
{
    Configuration c = factoryConfiguration();
    c.deviceId = 400;
    c.registers = {Register{0x1234, 0x0138A7, 4}, Register{0x5678, 0x001F44, 2}};
    ModuleCore core(c, pw("abcde"));
    EXPECT_EQ(core.moduleLayout(), (Bytes{1, 0x01, 0x90, 0x15, 2, 16, 0x12, 0x34, 0x56, 0x78,
                                          0x01, 0x38, 0xA7, 4, 0x00, 0x1F, 0x44, 2}));
}

TEST(ModuleSimWrite, RightPasswordReplacesTheConfigurationAndEchoesIt)
{
    Module m;
    m.enter();
    // Three rows and four group bytes (a hidden time row beyond the list adds one).
    const Bytes answer = m.send(rtu(m.writeImage(pw("abcde"), 8561, 3, 4)));
    const Configuration& c = m.core.configuration();
    EXPECT_EQ(c.address, 0x012C);
    EXPECT_EQ(c.lineMode, 0xC7);
    EXPECT_EQ(c.wiring, 32);
    ASSERT_EQ(c.registers.size(), 3u);
    EXPECT_EQ(c.registers[2], (Register{0x000102, 0x0138A7, 4}));
    EXPECT_EQ(c.groups, (Bytes{20, 21, 22, 23}));
    EXPECT_EQ(c.asduType, 21);
    EXPECT_EQ(c.e5Options, 5);
    EXPECT_EQ(answer, rtu([&] {
                  Bytes layout = m.core.moduleLayout();
                  layout.insert(layout.begin() + 1, 101);
                  return layout;
              }()));
    EXPECT_EQ(answer[0], 0x2C) << "the answer comes from the new address";
}

TEST(ModuleSimWrite, RefusalsLeaveTheConfigurationAlone)
{
    struct Case {
        const char* what;
        Password password;
        std::uint16_t id;
        Bytes answerMessage;
    } cases[] = {
        {"wrong password", pw("abcdX"), 8561, {1, 0xE5, 0x04}},
        {"wrong device ID", pw("abcde"), 8560, {1, 0xE5, 0x21, 0x71}},
    };
    for (const Case& c : cases) {
        Module m;
        m.enter();
        EXPECT_EQ(m.send(rtu(m.writeImage(c.password, c.id, 2, 2))), rtu(c.answerMessage)) << c.what;
        EXPECT_EQ(m.core.configuration(), factoryConfiguration()) << c.what;
    }
}

TEST(ModuleSimPassword, ChangeEchoesTheRequestAndTakesEffect)
{
    Module m;
    bool changed = false;
    m.core.onChanged = [&] { changed = true; };
    m.enter();
    const Bytes request = rtu({1, 0x6F, 0x0A, 'a', 'b', 'c', 'd', 'e', 'n', 'e', 'w', ' ', ' '});
    EXPECT_EQ(m.send(request), request);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(m.core.passwordIs(pw("new  ")));

    EXPECT_EQ(m.send(rtu(m.writeImage(pw("abcde"), 8561, 1, 1))), rtu({1, 0xE5, 0x04}));
    EXPECT_EQ(m.send(request), rtu({1, 0xEF, 0x04})) << "the old password no longer counts";
}

TEST(ModuleSimClock, EchoesAddressAndQuantityAndKeepsTheTimeBlock)
{
    Module m;
    const Bytes request{1, 0x10, 0x01, 0x23, 0x00, 0x03, 0x07, 0x24, 0x22, 0x0E, 0x05, 0x18, 0x03, 0x87};
    EXPECT_EQ(decodeAscii(m.send(encodeAscii(request), kClockLine)), (Bytes{1, 0x10, 0x01, 0x23, 0x00, 0x03}));
    EXPECT_EQ(m.core.lastClock(), (std::array<std::uint8_t, 7>{0x24, 0x22, 0x0E, 0x05, 0x18, 0x03, 0x87}));
}

TEST(ModuleSimFaults, MisbehaviourOnRequest)
{
    {
        Module m;
        m.core.faults().silent = true;
        EXPECT_TRUE(m.enter().empty());
        EXPECT_TRUE(m.send(encodeAscii({1, 100, 0x21, 0x71})).empty());
    }
    {
        Module m;
        m.core.faults().asciiOnly = true;
        EXPECT_TRUE(m.enter().empty());
        EXPECT_TRUE(m.send(kReadFactory).empty());
        EXPECT_TRUE(decodeAscii(m.send(encodeAscii({1, 100, 0x21, 0x71}))));
    }
    {
        Module m;
        m.core.faults().corruptCheck = true;
        m.enter();
        const Bytes rtuAnswer = m.send(kReadFactory);
        EXPECT_EQ(rtuAnswer.size(), kFactoryAnswer.size());
        EXPECT_FALSE(decodeRtu(rtuAnswer));
        const Bytes asciiAnswer = m.send(encodeAscii({1, 100, 0x21, 0x71}));
        EXPECT_EQ(asciiAnswer.back(), '\n');
        EXPECT_FALSE(decodeAscii(asciiAnswer));
    }
    {
        Module m;
        m.core.faults().notFramed = true;
        EXPECT_EQ(m.send(encodeAscii({1, 100, 0x21, 0x71})), kFactoryAnswer);
    }
    {
        Module m;
        m.core.faults().cutAt = 7;  // ID, line mode, cell size, wiring, two address bytes
        m.enter();
        EXPECT_EQ(m.send(kReadFactory), rtu({1, 100, 0x21, 0x71, 0x15, 2, 16, 0, 0}));
    }
}

TEST(ModuleSimState, SavedStateLoadsBackAndIsPrivate)
{
    const auto path = (std::filesystem::temp_directory_path() / ("module_sim_state_" + std::to_string(::getpid()))).string();
    Configuration c = factoryConfiguration();
    c.deviceId = 8565;
    c.registers.push_back(Register{0xABCDEF, 0xDA7F4F, 255});
    c.groups = {20, 35, 255};
    const auto password = passwordFromText("пароль");
    ASSERT_TRUE(password);
    EXPECT_EQ(*password, (Password{0xEF, 0xE0, 0xF0, 0xEE, 0xEB})) << "Windows-1251, first five characters";

    std::string error;
    ASSERT_TRUE(saveState(path, c, *password, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto loaded = loadState(path, error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->configuration, c);
    EXPECT_EQ(loaded->password, password);
    std::filesystem::remove(path);

    EXPECT_EQ(passwordFromText("ab"), pw("ab   "));
    const auto fresh = loadState(path, error);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->password) << "no built-in password";
}
