// transducer-sim's Modbus slave core, polled in-process by the library's CModBus through an
// in-memory port: every function in both forms, the faults the slave must ignore, and
// values that the converter turns into a plausible network.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "MemoryPort.h"
#include "ModbusSlave.h"
#include "TransducerRegisters.h"
#include "VirtualTime.h"
#include "pelmora.h"

using namespace std::chrono_literals;
using simulation::ModbusSlave;
using simulation::SlaveCore;

namespace {

using Bytes = std::vector<std::uint8_t>;

CByteArray words(std::initializer_list<std::uint16_t> list)
{
    CByteArray b;
    for (std::uint16_t w : list) {
        b.Add(static_cast<std::uint8_t>(w >> 8));
        b.Add(static_cast<std::uint8_t>(w & 0xFF));
    }
    return b;
}

Bytes dataOf(const CByteArray& reply)
{
    return Bytes(reply.begin() + std::min<std::ptrdiff_t>(2, reply.GetSize()), reply.end());
}

struct SimulatedTransducer : ::testing::TestWithParam<ModbusSlave::Form> {
    VirtualTime time;
    ModbusSlave slave{GetParam(), 7,
                      std::make_shared<TransducerRegisters>(simulation::transducerNetwork(), [] { return 12.5; }),
                      [] { return std::chrono::sys_days{std::chrono::year{2024} / 3 / 7} + 14h + 5min + 9s + 250ms; },
                      "TRANSDUCER-SIM"};
    MemoryPort* port = nullptr;
    std::unique_ptr<CModBus> master;

    void SetUp() override
    {
        // Each write is one frame: the line goes quiet after it.
        auto memory = std::make_unique<MemoryPort>([this](const Bytes& written, const LineMode&) {
            const auto at = SlaveCore::Clock::now();
            Bytes answer = slave.receive(written, at);
            const Bytes ended = slave.silence(at + slave.frameSilence());
            answer.insert(answer.end(), ended.begin(), ended.end());
            return answer;
        });
        port = memory.get();
        master = std::make_unique<CModBus>(std::move(memory), time);
        ASSERT_TRUE(master->open("COM1"));
        ASSERT_TRUE(master->setMode("9600,N,8,1"));
    }

    bool ascii() const { return GetParam() == ModbusSlave::Form::Ascii; }

    std::uint8_t exchange(std::uint8_t address, std::uint8_t function, std::uint16_t start, const CByteArray& data,
                          CByteArray& reply)
    {
        if (ascii()) {
            master->sendAscii(address, function, start, data);
            return master->receiveAscii(reply);
        }
        master->sendRtu(address, function, start, data);
        return master->receiveRtu(reply);
    }
};

TEST_P(SimulatedTransducer, ReadsTheLiveRegistersWithFunctions3And4)
{
    const auto expected = TransducerRegisters().measured(12.5);
    for (std::uint8_t function : {3, 4}) {
        CByteArray reply;
        ASSERT_EQ(exchange(7, function, 0, words({22}), reply), 0);
        EXPECT_EQ(reply[0], 7);
        ASSERT_EQ(reply.GetSize(), 2 + 44);
        for (int k = 0; k < 22; ++k)
            EXPECT_EQ(reply[2 + 2 * k] << 8 | reply[3 + 2 * k], expected[k]) << "register " << k;
    }
}

TEST_P(SimulatedTransducer, WritesTheScratchRegistersAndRefusesTheMeasuredOnes)
{
    CByteArray reply;
    // Function 6: the ASCII form carries the value in data bytes 2 and 3.
    const CByteArray single = ascii() ? words({0, 0x0BAD}) : words({0x0BAD});
    ASSERT_EQ(exchange(7, 6, 0x0105, single, reply), 0);
    EXPECT_EQ(dataOf(reply), (Bytes{0x0B, 0xAD}));
    EXPECT_EQ(slave.registerAt(0x0105), 0x0BAD);

    CByteArray many = words({2});
    many.Add(4);
    many.Append(words({0x1111, 0x2222}));
    ASSERT_EQ(exchange(7, 16, 0x0110, many, reply), 0);
    EXPECT_EQ(dataOf(reply), (Bytes{0x01, 0x10, 0x00, 0x02}));
    EXPECT_EQ(slave.registerAt(0x0111), 0x2222);

    EXPECT_EQ(exchange(7, 6, 0x0003, ascii() ? words({0, 1}) : words({1}), reply), 102);
    EXPECT_EQ(exchange(7, 3, 0x0015, words({2}), reply), 102);  // runs past the measured block
    EXPECT_EQ(exchange(7, 3, 0x0000, words({126}), reply), 103);
    EXPECT_EQ(exchange(7, 65, 0, CByteArray(), reply), 101);
}

TEST_P(SimulatedTransducer, AnswersTheUserDefinedFunctionsAsTheMasterFramesThem)
{
    CByteArray reply;
    ASSERT_EQ(exchange(7, 102, 0, CByteArray({0x01}), reply), 0);
    const std::string id(reply.begin() + 2 + (ascii() ? 1 : 0), reply.end());
    EXPECT_EQ(id, "TRANSDUCER-SIM");

    ASSERT_EQ(exchange(7, 103, 0, CByteArray(), reply), 0);
    EXPECT_EQ(Bytes(reply.end() - 7, reply.end()), (Bytes{0x24, 0x22, 0x0E, 0x05, 0x18, 0x03, 0x87}));

    if (ascii()) {
        ASSERT_EQ(exchange(7, 104, 0x0120, CByteArray({0xCA, 0xFE, 0x42}), reply), 0);
        EXPECT_EQ(dataOf(reply), (Bytes{0xCA, 0xFE, 0x42}));
        EXPECT_EQ(slave.registerAt(0x0120), 0xCAFE);
        ASSERT_EQ(exchange(7, 106, 0x0120, CByteArray({0x03}), reply), 0);
        EXPECT_EQ(dataOf(reply), (Bytes{0xCA, 0xFE, 0x42}));
    } else {
        ASSERT_EQ(exchange(7, 106, 0, CByteArray(), reply), 0);
        EXPECT_EQ(reply.GetSize(), 2 + 16);
    }
}

TEST_P(SimulatedTransducer, IgnoresOtherAddressesAndDamagedFrames)
{
    CByteArray reply;
    EXPECT_EQ(exchange(8, 3, 0, words({1}), reply), 4);
    if (ascii())
        port->write(reinterpret_cast<const std::uint8_t*>(":070300000001F6\r\n"), 17);  // LRC should be F5
    else
        port->write(Bytes{0x07, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}.data(), 8);
    EXPECT_EQ(ascii() ? master->receiveAscii(reply) : master->receiveRtu(reply), 4);
    // The slave is not left confused: the next request is answered.
    EXPECT_EQ(exchange(7, 3, 0, words({1}), reply), 0);

    if (ascii()) {
        // A pause inside an ASCII request ends nothing (up to a second may pass between its
        // characters), and a ':' starts a frame anew, dropping the one cut short before it.
        const std::string request = ":070300000001F5\r\n";
        const Bytes whole(reply.begin(), reply.end());  // the answer to the same request, sent at once
        const auto send = [&](const std::string& text) {
            port->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        };
        send(request.substr(0, 5));
        slave.silence(SlaveCore::Clock::now());
        send(request.substr(5));
        EXPECT_EQ(master->receiveAscii(reply), 0);
        EXPECT_EQ(Bytes(reply.begin(), reply.end()), whole);
        send(":0703");
        send(request);
        EXPECT_EQ(master->receiveAscii(reply), 0);
        EXPECT_EQ(Bytes(reply.begin(), reply.end()), whole);
    } else {
        // A slave that reads the line late takes the gaps it slept through for none: another
        // station's reply just before the request, or a request in two pieces, still end in
        // the request, and it is answered.
        const Bytes request{0x07, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x6C};
        const Bytes whole(reply.begin(), reply.end());
        const Bytes otherReply{0x08, 0x03, 0x02, 0x12, 0x34, 0x69, 0x32};
        struct Case {
            const char* what;
            std::vector<Bytes> frames;   // what the slave takes for frames, one after another
            bool answered;
        };
        const Case cases[] = {
            {"another station's reply, then the request", {[&] { Bytes b = otherReply; b.insert(b.end(), request.begin(), request.end()); return b; }()}, true},
            {"the request in two pieces", {Bytes(request.begin(), request.begin() + 6), Bytes(request.begin() + 6, request.end())}, true},
            {"a damaged request, then another station's reply", {Bytes{0x07, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, otherReply}, false},
            {"the request, then another station's reply", {[&] { Bytes b = request; b.insert(b.end(), otherReply.begin(), otherReply.end()); return b; }()}, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            for (const Bytes& frame : c.frames)
                port->write(frame.data(), frame.size());
            const std::uint8_t status = master->receiveRtu(reply);
            EXPECT_EQ(status, c.answered ? 0 : 4);
            if (c.answered) {
                EXPECT_EQ(Bytes(reply.begin(), reply.end()), whole);
            }
        }
    }
}

TEST_P(SimulatedTransducer, ConvertedValuesDescribeAPlausibleNetwork)
{
    CByteArray reply;
    ASSERT_EQ(exchange(7, 3, 0, words({22}), reply), 0);
    Pelmora converter;
    converter.phaseVoltageScale = 0.01;
    converter.lineVoltageScale = 0.02;
    converter.currentScale = 0.001;
    converter.phasePowerScale = 0.1;
    converter.totalPowerScale = 0.2;
    for (std::ptrdiff_t i = 2; i < reply.GetSize(); ++i)
        converter.rawBytes.Add(reply[i]);
    const char* names[] = {"(Ua", "(Ub", "(Uc", "(Uab", "(Ubc", "(Uca", "(Ia", "(Ib", "(Ic", "(Pa", "(Pb",
                           "(Pc", "(P", "(Qa", "(Qb", "(Qc", "(Q", "(Sa", "(Sb", "(Sc", "(S", "f"};
    CStringArray descriptions, list, values, coefficients;
    for (const char* name : names) {
        descriptions.Add(CString(std::string(name) + ")"));
        descriptions.Add(CString(""));
        descriptions.Add(CString("2"));
        list.Add(CString(name));
        values.Add(CString(""));
        coefficients.Add(CString("1"));
    }
    converter.convert(descriptions, list, values, coefficients, true);
    auto v = [&](int k) { return std::stod(values[k].str()); };
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(v(k), 230.0, 5.0);
        EXPECT_NEAR(v(3 + k), 230.0 * std::sqrt(3.0), 8.0);
        EXPECT_NEAR(v(6 + k), 5.0, 0.5);
        EXPECT_NEAR(v(17 + k), v(k) * v(6 + k), 1.0);                           // S = U I
        EXPECT_NEAR(std::hypot(v(9 + k), v(13 + k)), v(17 + k), 1.0);           // S² = P² + Q²
    }
    EXPECT_NEAR(v(12), v(9) + v(10) + v(11), 1.0);
    EXPECT_NEAR(v(20), v(17) + v(18) + v(19), 1.0);
    EXPECT_NEAR(v(21), 50.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(BothForms, SimulatedTransducer,
                         ::testing::Values(ModbusSlave::Form::Rtu, ModbusSlave::Form::Ascii),
                         [](const auto& info) { return info.param == ModbusSlave::Form::Rtu ? "Rtu" : "Ascii"; });

} // namespace

TEST(TransducerRegisters, NetworkConditionsReachTheRegisters)
{
    simulation::NetworkConditions c = simulation::transducerNetwork();
    std::string error;
    ASSERT_TRUE(simulation::applyNetworkSetting(c, "reverse=B", error));
    ASSERT_TRUE(simulation::applyNetworkSetting(c, "frequency=47", error));
    ASSERT_TRUE(simulation::applyNetworkSetting(c, "drift=0", error));
    const auto r = TransducerRegisters(c).measured(0);
    const auto signedAt = [&](int k) { return static_cast<std::int16_t>(r[static_cast<std::size_t>(k)]); };
    EXPECT_GT(signedAt(9), 0);   // Pa
    EXPECT_LT(signedAt(10), 0);  // Pb
    EXPECT_LT(signedAt(14), 0);  // Qb
    EXPECT_EQ(r[0], 23000);      // Ua, 0.01 V
    EXPECT_EQ(r[21], 47000);     // f, 0.001 Hz
}
