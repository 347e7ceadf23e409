// The module at work: outside its service period it serves its configured register map on
// its configured line. In-process for the coding rules and the IEC station (the project's
// own CIEC master), and module-sim as a program on a pseudo-terminal, read by libmodbus (RTU)
// and pymodbus (ASCII), with the network's values pinned by --network drift=0.
#include "ModuleAtWork.h"
#include "ModuleCore.h"
#include "State.h"

#include "MemoryPort.h"
#include "SimulatorProcess.h"
#include "VirtualTime.h"
#include "measure/RegisterCoding.h"
#include "pelmora/iec.h"
#include "serial/Codec.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

using namespace modulesim;
using namespace std::chrono;
using namespace std::chrono_literals;
using measure::Quantity;

namespace {

constexpr std::uint32_t kVoltageCoefficient = 0x0138A7;   // what a Write sends: K1 ≈ 6106.5
constexpr std::uint32_t kFrequencyCoefficient = 0x001F44;
const LineMode kRtu19200{19200, Parity::Even, 8, StopBits::One};

Bytes rtu(Bytes message)
{
    const auto crc = crc16(message);
    message.push_back(crc & 0xFF);
    message.push_back(crc >> 8);
    return message;
}

simulation::NetworkConditions pinned(std::initializer_list<const char*> settings = {})
{
    simulation::NetworkConditions c = simulation::moduleNetwork();
    c.drift = false;
    for (const char* s : settings) {
        std::string error;
        EXPECT_TRUE(simulation::applyNetworkSetting(c, s, error)) << error;
    }
    return c;
}

// The 27 measured quantities in rows 0..26, two bytes each, with the coefficients a Write
// sends; addresses from `first`, groups 1 (rows 0..13) and 2.
Configuration fullMap(std::uint8_t protocol, std::uint8_t lineMode, std::uint16_t address, std::uint32_t first)
{
    Configuration c = factoryConfiguration();
    c.protocol = protocol;
    c.lineMode = lineMode;
    c.address = address;
    c.registers.clear();
    c.groups.clear();
    for (std::uint32_t k = 0; k < measure::kQuantityCount; ++k) {
        c.registers.push_back({first + k, k == 26 ? kFrequencyCoefficient : kVoltageCoefficient, 2});
        c.groups.push_back(k < 14 ? 21 : 22);
    }
    return c;
}

// What the module must send for row k of `c`: the rule of measure, from the network.
std::int64_t expectedCode(const Configuration& c, std::size_t k, const simulation::NetworkConditions& network,
                          int byteCount)
{
    const Quantity q = *measure::quantityAtRow(static_cast<int>(k));
    const double x = simulation::ThreePhaseNetwork(network).values(0)[q];
    return measure::encode(x, q, measure::codeAtNominal(c.registers[k].coefficient, q == Quantity::f), byteCount,
                           measure::isDirectional(q));
}

// The module in-process, at work, on a virtual clock.
struct WorkingModule {
    VirtualTime time;
    ModuleCore core;
    Clock::time_point now{};

    WorkingModule(Configuration c, simulation::NetworkConditions network = pinned(), bool standardClasses = false)
        : core(std::move(c), Password{'a', 'b', 'c', 'd', 'e'})
    {
        time.setUtc(sys_days{2024y / 3 / 7} + 14h + 5min + 9s + 250ms);
        WorkOptions options;
        options.network = network;
        options.seconds = [] { return 0.0; };
        options.time = &time;
        options.iecStandardClasses = standardClasses;
        core.startWork(options);
    }
    Bytes send(const Bytes& bytes, const LineMode& line = kRtu19200)
    {
        now += 100ms;
        return core.receive(bytes, line, now);
    }
    // Registers by function 3 in the RTU form: the data bytes, or the exception code.
    std::variant<Bytes, int> read(std::uint8_t address, std::uint16_t start, std::uint16_t count)
    {
        const Bytes answer = send(rtu({address, 3, static_cast<std::uint8_t>(start >> 8),
                                       static_cast<std::uint8_t>(start), 0, static_cast<std::uint8_t>(count)}));
        if (answer.size() < 5)
            return -1;
        if (answer[1] & 0x80)
            return answer[2];
        return Bytes(answer.begin() + 3, answer.end() - 2);
    }
};

std::int64_t word(const Bytes& data, std::size_t index, bool isSigned)
{
    return measure::codeFromBytes(std::span(data).subspan(2 * index, 2), isSigned);
}

}  // namespace

TEST(ModuleAtWork, ServesEveryQuantityOfTheMapCodedFromTheNetwork)
{
    for (const char* condition : {"reverse=B", "lost-voltage=C", "pf=0.4", "frequency=47", "load=50"}) {
        SCOPED_TRACE(condition);
        const auto network = pinned({condition});
        const Configuration c = fullMap(0, 0xC7, 5, 0x0000);
        WorkingModule m(c, network);
        const auto answer = m.read(5, 0, 27);
        ASSERT_TRUE(std::holds_alternative<Bytes>(answer));
        const Bytes& data = std::get<Bytes>(answer);
        for (std::size_t k = 0; k < 27; ++k) {
            const Quantity q = *measure::quantityAtRow(static_cast<int>(k));
            EXPECT_EQ(word(data, k, measure::isDirectional(q)), expectedCode(c, k, network, 2)) << measure::symbol(q);
        }
    }
    // The codes carry the faults: phase B's powers negative, the others positive.
    WorkingModule m(fullMap(0, 0xC7, 5, 0), pinned({"reverse=B"}));
    const Bytes data = std::get<Bytes>(m.read(5, 11, 3));
    EXPECT_GT(word(data, 0, true), 0);
    EXPECT_LT(word(data, 1, true), 0);
    EXPECT_GT(word(data, 2, true), 0);
    // K1 of a written row is about 6106.5: the nominal phase voltage's code.
    EXPECT_NEAR(static_cast<double>(word(std::get<Bytes>(m.read(5, 0, 1)), 0, false)), 6106.5, 1.0);
    // So is the frequency's at 50 Hz: D = 0x1F44 gives K1 = 8004 · 50000 / 65536.
    EXPECT_EQ(word(std::get<Bytes>(m.read(5, 26, 1)), 0, false), 6107);
}

TEST(ModuleAtWork, RegisterWidthsGapsAndTimeRows)
{
    Configuration c = fullMap(0, 0xC7, 1, 0);
    // Row 0 (Ua) one byte at 0x40, row 1 (Ub) four bytes at 0x41..0x42, row 11 (Pa) three
    // bytes at 0x50..0x51, signed; rows 27..30 the clock's parts, row 31 an energy.
    c.registers[0] = {0x40, kVoltageCoefficient / 64, 1};
    c.registers[1] = {0x41, kVoltageCoefficient, 4};
    c.registers[11] = {0x50, kVoltageCoefficient, 3};
    c.registers[14] = {0x41, kVoltageCoefficient, 2};  // overlaps row 1: row 1 wins
    for (std::uint32_t k = 0; k < 4; ++k)
        c.registers.push_back({0x60 + k, 0x010000, 2});
    c.registers.push_back({0x64, 0x1234, 2});
    const auto network = pinned({"reverse=A"});
    WorkingModule m(c, network);

    const Bytes one = std::get<Bytes>(m.read(1, 0x40, 1));
    EXPECT_EQ(one[0], 0x00);
    EXPECT_EQ(one[1], expectedCode(c, 0, network, 1));  // the low byte of its register
    const Bytes four = std::get<Bytes>(m.read(1, 0x41, 2));
    EXPECT_EQ(measure::codeFromBytes(four, false), expectedCode(c, 1, network, 4));
    const Bytes three = std::get<Bytes>(m.read(1, 0x50, 2));
    const std::int64_t pa = expectedCode(c, 11, network, 3);
    EXPECT_LT(pa, 0);
    EXPECT_EQ(measure::codeFromBytes(three, true), pa) << "sign-extended over both registers";

    // Addresses no row covers: exception 2, also for a block that only runs into one.
    EXPECT_EQ(std::get<int>(m.read(1, 0x43, 1)), 2);
    EXPECT_EQ(std::get<int>(m.read(1, 0x40, 4)), 2);
    EXPECT_EQ(std::get<int>(m.read(2, 0x40, 1)), -1) << "another address gets nothing";

    // 2024-03-07 (a Thursday) 14:05:09.250 on the module's clock.
    const Bytes clock = std::get<Bytes>(m.read(1, 0x60, 5));
    EXPECT_EQ(word(clock, 0, false), 9250);
    EXPECT_EQ(word(clock, 1, false), 14 * 256 + 5);
    EXPECT_EQ(word(clock, 2, false), 3 * 256 + 4 * 32 + 7);
    EXPECT_EQ(word(clock, 3, false), 24);
    EXPECT_EQ(word(clock, 4, false), 0);
}

TEST(ModuleAtWork, AWriteChangesWhatIsServedAndTheServicePeriodHasTheLine)
{
    WorkingModule m(factoryConfiguration());
    // The factory module: Modbus ASCII at 9600,N,7,2, address 1, Ua's code at 0.
    const LineMode factoryLine{9600, Parity::None, 7, StopBits::Two};
    const Bytes ascii = m.send(encodeAscii({1, 3, 0, 0, 0, 1}), factoryLine);
    const auto answer = decodeAscii(ascii);
    ASSERT_TRUE(answer);
    const std::int64_t ua = expectedCode(factoryConfiguration(), 0, pinned(), 2);
    EXPECT_NEAR(static_cast<double>(ua), 5000, 1);
    EXPECT_EQ(*answer, (Bytes{1, 3, 2, static_cast<std::uint8_t>(ua >> 8), static_cast<std::uint8_t>(ua)}));
    EXPECT_TRUE(m.send(rtu({1, 3, 0, 0, 0, 1}), factoryLine).empty()) << "RTU is not its protocol";

    // Entry, then a Write: RTU 19200,E,8,1, address 7, two rows (Ua, Ub) at 0x10 and 0x11.
    m.now += 1s;
    m.core.receive(Bytes{0}, {76800, Parity::None, 8, StopBits::One}, m.now);
    m.now += 75ms;
    m.core.receive(Bytes{0}, {76800, Parity::None, 8, StopBits::One}, m.now);
    m.now += 200ms;
    ASSERT_EQ(m.core.receive(Bytes{0}, kRtu19200, m.now).size(), 2u);
    Bytes image{'a', 'b', 'c', 'd', 'e', 0x21, 0x71, 7, 0xC7, 2, 16, 0, 0, 0x10, 0, 0, 0x11};
    image.insert(image.end(), {0x01, 0x38, 0xA7, 2, 0x01, 0x38, 0xA7, 2, 0, 1, 2, 9, 1, 0, 0, 1, 21, 21});
    image.insert(image.begin(), {1, ModuleCore::kFunctionWriteConfiguration});
    const Bytes echo = m.send(rtu(image));
    ASSERT_GT(echo.size(), 5u);
    EXPECT_EQ(echo[1], ModuleCore::kFunctionWriteConfiguration);
    // In the service period the line speaks only the service protocol: function 3 is none
    // of its functions.
    EXPECT_EQ(m.read(7, 0x10, 2), (std::variant<Bytes, int>(1)));

    m.now += ModuleCore::kServicePeriod;
    const auto served = m.read(7, 0x10, 2);
    ASSERT_TRUE(std::holds_alternative<Bytes>(served));
    EXPECT_EQ(word(std::get<Bytes>(served), 1, false), expectedCode(m.core.configuration(), 1, pinned(), 2));
    EXPECT_EQ(std::get<int>(m.read(7, 0, 1)), 2) << "the factory register is gone";
    EXPECT_TRUE(m.send(encodeAscii({1, 3, 0, 0, 0, 1}), factoryLine).empty()) << "nor the old line";
}

TEST(ModuleAtWork, IecStationWithTheConfiguredFieldsServesTheRowsAsObjects)
{
    for (bool standard : {false, true}) {
        SCOPED_TRACE(standard ? "standard classes" : "class 2");
        Configuration c = fullMap(1, 0xC7, 3, 1);
        c.asduAddressSize = 2;
        c.ioaSize = 3;
        c.cotSize = 2;
        c.asduType = 9;
        const auto network = pinned({"reverse=C"});
        WorkingModule m(c, network, standard);

        auto memory = std::make_unique<MemoryPort>([&](const Bytes& written, const LineMode& line) {
            return m.send(written, line);
        });
        CIEC iec(std::move(memory), m.time);
        ASSERT_TRUE(iec.open("COM1"));
        ASSERT_TRUE(iec.setMode("19200,E,8,1"));
        CByteArray p{2, 3, 2, 0, 0, 6, 0};
        ASSERT_TRUE(iec.resetLink(3, p));
        ASSERT_TRUE(iec.requestLinkStatus(3, p));

        for (std::uint8_t group : {1, 2}) {
            SCOPED_TRACE(int{group});
            p.SetAt(4, group);
            p.SetAt(5, 6);
            iec.sendRequest(3, 100, 0, CByteArray{0, 0}, p);
            CStringArray objects;
            for (int k = 0; k < 3 * 27; ++k)
                objects.Add("");
            CByteArray groups, values;
            for (std::uint8_t g : c.groups)
                groups.Add(g);
            std::uint16_t ms = 0, minutes = 0;
            std::int32_t rule = 1;
            ASSERT_EQ(iec.readReply(values, p, objects, groups, ms, minutes), 0);  // the ACK
            // Confirmation, values, termination: class 1 in standard mode, class 2 otherwise.
            auto poll = [&] {
                if (standard)
                    iec.requestClass1(3, p, rule);
                else
                    iec.requestClass2(3, p, rule);
                return iec.readReply(values, p, objects, groups, ms, minutes);
            };
            ASSERT_EQ(poll(), 0);
            EXPECT_EQ(p.GetAt(5), 7);
            ASSERT_EQ(poll(), 0);
            EXPECT_EQ(p.GetAt(5), 20 + group);
            ASSERT_EQ(values.GetSize(), 2 + 2 * 27);
            for (std::size_t k = 0; k < 27; ++k) {
                const bool inGroup = c.groups[k] == 20 + group;
                const std::int64_t code = inGroup ? expectedCode(c, k, network, 2) : 0;
                const auto expected = static_cast<std::uint16_t>(code & 0xFFFF);
                EXPECT_EQ(values[2 + 2 * k] << 8 | values[3 + 2 * k], expected) << "row " << k;
            }
            ASSERT_EQ(poll(), 0);
            EXPECT_EQ(p.GetAt(5), 10);
        }
    }
}

TEST(ModuleAtWork, E5OptionsAnswerTheirFunctionCodesWithTheSingleCharacter)
{
    // Fixed frames with a one-octet link address 3: reset (FC 0), status (FC 9), class 2 (FC 11).
    const Bytes reset{0x10, 0x40, 3, 0x43, 0x16}, status{0x10, 0x49, 3, 0x4C, 0x16}, class2{0x10, 0x7B, 3, 0x7E, 0x16};
    for (std::uint8_t options = 0; options < 8; ++options) {
        SCOPED_TRACE(int{options});
        Configuration c = fullMap(1, 0xC7, 3, 1);
        c.e5Options = options;
        WorkingModule m(c);
        const Bytes e5{0xE5};
        EXPECT_EQ(m.send(reset) == e5, (options & 1) != 0);
        EXPECT_EQ(m.send(class2) == e5, (options & 2) != 0);
        EXPECT_EQ(m.send(status) == e5, (options & 4) != 0);
    }
}

// module-sim as a program, on its own pseudo-terminal.
namespace {

struct StateFile {
    std::filesystem::path path;
    explicit StateFile(const Configuration& c)
        : path(std::filesystem::temp_directory_path() / ("module-work-" + std::to_string(::getpid()) + ".state"))
    {
        std::ofstream out(path);
        out << "password=abcde\ndevice-id=" << c.deviceId << "\naddress=" << c.address
            << "\nline-mode=" << int{c.lineMode} << "\nprotocol=" << int{c.protocol} << "\n";
        for (const Register& r : c.registers)
            out << "register=" << r.address << "," << r.coefficient << "," << int{r.byteCount} << "\n";
        out << "groups=";
        for (std::uint8_t g : c.groups) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", g);
            out << pair;
        }
        out << "\n";
    }
    ~StateFile() { std::filesystem::remove(path); }
};

// libmodbus RTU master: the registers, or empty with errno set.
std::vector<std::uint16_t> libmodbusRead(const std::string& device, int baud, char parity, int stop, int slave,
                                         int start, int count)
{
    modbus_t* ctx = modbus_new_rtu(device.c_str(), baud, parity, 8, stop);
    modbus_set_slave(ctx, slave);
    modbus_set_response_timeout(ctx, 0, 500000);
    std::vector<std::uint16_t> registers(static_cast<std::size_t>(count));
    int n = -1;
    if (modbus_connect(ctx) == 0)
        n = modbus_read_registers(ctx, start, count, registers.data());
    const int error = errno;
    modbus_close(ctx);
    modbus_free(ctx);
    errno = error;
    return n == count ? registers : std::vector<std::uint16_t>{};
}

}  // namespace

TEST(ModuleSimAtWork, LibmodbusReadsTheFullMapInRtuAndAWrongSpeedGetsNothing)
{
    const Configuration c = fullMap(0, 0xC7, 5, 0);
    StateFile state(c);
    SimulatorProcess sim(MODULE_SIM_PATH, {"--state", state.path.string(), "--network", "drift=0", "--network",
                                           "reverse=B"});
    ASSERT_FALSE(sim.device().empty());
    const auto network = pinned({"reverse=B"});

    const auto registers = libmodbusRead(sim.device(), 19200, 'E', 1, 5, 0, 27);
    ASSERT_EQ(registers.size(), 27u) << modbus_strerror(errno);
    for (std::size_t k = 0; k < 27; ++k) {
        const Quantity q = *measure::quantityAtRow(static_cast<int>(k));
        const std::int64_t code = expectedCode(c, k, network, 2);
        EXPECT_EQ(registers[k], static_cast<std::uint16_t>(code & 0xFFFF)) << measure::symbol(q);
    }
    EXPECT_TRUE(libmodbusRead(sim.device(), 19200, 'E', 1, 5, 0, 28).empty());
    EXPECT_EQ(errno, EMBXILADD) << "a register past the map: exception 2";
    for (int baud : {9600, 38400}) {
        EXPECT_TRUE(libmodbusRead(sim.device(), baud, 'E', 1, 5, 0, 1).empty()) << baud;
        EXPECT_EQ(errno, ETIMEDOUT) << baud;
    }
    EXPECT_TRUE(libmodbusRead(sim.device(), 19200, 'E', 2, 5, 0, 1).empty()) << "two stop bits";
    EXPECT_EQ(libmodbusRead(sim.device(), 19200, 'E', 1, 5, 0, 27), registers) << "and the right line again";
}

TEST(ModuleSimAtWork, PymodbusReadsTheFullMapInAscii)
{
    // Modbus ASCII at 9600 baud, no parity, two stop bits (0x15), address 9.
    const Configuration c = fullMap(255, 0x15, 9, 0x100);
    StateFile state(c);
    SimulatorProcess sim(MODULE_SIM_PATH, {"--state", state.path.string(), "--network", "drift=0"});
    ASSERT_FALSE(sim.device().empty());
    const std::string script =
        "import sys\n"
        "from pymodbus.client import ModbusSerialClient\n"
        "from pymodbus.transaction import ModbusAsciiFramer\n"
        "c = ModbusSerialClient(port=sys.argv[1], framer=ModbusAsciiFramer, baudrate=int(sys.argv[2]), parity='N',\n"
        "                       stopbits=2, bytesize=7, timeout=1, retries=0)\n"
        "c.connect()\n"
        "r = c.read_holding_registers(0x100, 27, slave=9)\n"
        "print(' '.join(str(v) for v in r.registers) if not r.isError() else 'error')\n";
    auto run = [&](int baud) {
        const std::string command = "/usr/bin/python3 -c \"$SCRIPT\" " + sim.device() + " " + std::to_string(baud);
        setenv("SCRIPT", script.c_str(), 1);
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (pipe)
            ::pclose(pipe);
        return out;
    };
    std::istringstream words(run(9600));
    const auto network = pinned();
    for (std::size_t k = 0; k < 27; ++k) {
        long value = -1;
        ASSERT_TRUE(words >> value) << "row " << k;
        EXPECT_EQ(value, static_cast<std::uint16_t>(expectedCode(c, k, network, 2) & 0xFFFF)) << "row " << k;
    }
    EXPECT_EQ(run(19200).find_first_of("0123456789"), std::string::npos) << "a master at 19200 gets nothing";
}

#ifdef TARVIK_CLI_PATH
namespace {

int run(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The service exchange as a user runs it: tarvik-cli reads a module (model 856, so the
// configurator's table of that model: one register row) configured for Modbus RTU at
// 19200,E,8,1, address 5, its row at 0x20, into a .dat; then writes that file into a factory
// module (Modbus ASCII at 9600, address 1, the row at 0 with D = 0x010000), which serves the
// written line, address and row, with the coefficient the Write sends, once its service
// period is over.
TEST(ModuleSimAtWork, ATarvikCliWriteChangesWhatTheModuleServes)
{
    const auto dir = std::filesystem::temp_directory_path() / ("module-work-cli-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string dat = (dir / "module.dat").string(), pw = (dir / "password").string(),
                      factoryState = (dir / "factory.state").string();
    std::ofstream(pw) << "abcde\n";
    std::filesystem::permissions(pw, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        Configuration source = fullMap(0, 0xC7, 5, 0x20);
        source.registers.resize(1);
        source.groups.resize(1);
        StateFile state(source);
        SimulatorProcess sim(MODULE_SIM_PATH, {"--state", state.path.string()});
        ASSERT_FALSE(sim.device().empty());
        ASSERT_EQ(run(std::string(TARVIK_CLI_PATH) + " read --port " + sim.device() + " --out " + dat), 0);
    }
    SimulatorProcess sim(MODULE_SIM_PATH, {"--state", factoryState, "--password", "abcde", "--network", "drift=0",
                                           "--network", "voltage=60"});
    ASSERT_FALSE(sim.device().empty());
    // The factory module at work: Modbus ASCII, so an RTU master gets nothing yet.
    EXPECT_TRUE(libmodbusRead(sim.device(), 19200, 'E', 1, 5, 0x20, 1).empty());
    ASSERT_EQ(run(std::string(TARVIK_CLI_PATH) + " write " + dat + " --port " + sim.device() + " --password-file " + pw),
              0);

    std::string error;
    const auto written = loadState(factoryState, error);
    ASSERT_TRUE(written) << error;
    const Configuration& c = written->configuration;
    ASSERT_EQ(c.registers.size(), 1u);
    EXPECT_EQ(c.registers[0], (Register{0x20, kVoltageCoefficient, 2}));
    EXPECT_EQ(c.lineMode, 0xC7);
    EXPECT_EQ(c.address, 5);
    // At work again once the service period of the write's last entry is over.
    std::vector<std::uint16_t> registers;
    const auto limit = steady_clock::now() + ModuleCore::kServicePeriod + 10s;
    while (registers.empty() && steady_clock::now() < limit)
        registers = libmodbusRead(sim.device(), 19200, 'E', 1, 5, 0x20, 1);
    ASSERT_EQ(registers.size(), 1u);
    EXPECT_EQ(registers[0], expectedCode(c, 0, pinned({"voltage=60"}), 2));
    EXPECT_NEAR(registers[0], 60 / (100 / std::sqrt(3.0)) * 80039 * 5000 / 65536.0, 0.5);
    EXPECT_TRUE(libmodbusRead(sim.device(), 19200, 'E', 1, 5, 0, 1).empty()) << "the factory row is gone";
    std::filesystem::remove_all(dir);
}
#endif
