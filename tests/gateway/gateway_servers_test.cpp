// The gateway's listeners against real clients: libmodbus and mbpoll over Modbus TCP, Python's
// HTTP client and the Prometheus text parser over HTTP, raw sockets for what no client sends.
// A PollStore filled here stands in for the lines.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "gateway/HttpExchange.h"
#include "gateway/ModbusTcpAnswer.h"
#include "gateway/Servers.h"
#include "host/Conversion.h"

using namespace std::chrono_literals;
using gateway::PollStore;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

#include "LoopbackSockets.h"

using gatewaytest::connectTo;
using gatewaytest::freePort;
using gatewaytest::accepts;

namespace {

// Builds one register row; k1 defaults to 5000.0, and the Plant passes 50000.0 for f and 1.0 for
// the Energy rows.
host::RegisterPlan reg(std::string name, std::optional<measure::Quantity> q, std::uint32_t address, int bytes,
                       bool isSigned, double k1 = 5000.0) {
    host::RegisterPlan r;
    r.name = std::move(name);
    r.quantity = q;
    r.address = address;
    r.byteCount = bytes;
    r.isSigned = isSigned;
    r.k1 = k1;
    return r;
}

// Two lines. line1: feeder-1 (Modbus RTU, unit 1: 2-, 4- and 3-byte registers, a hole at 3,
// Ia never read) and iec-1 (IEC 60870-5-101, unit 2). line2: old-1 (unit 3, read long ago)
// and never-1 (unit 4, never polled); line2 does not poll.
struct Plant {
    PollStore store;
    // One instant for every poll below, so readings' ages are measured from it; only old-1 is
    // dated 10 s earlier.
    Clock::time_point now = Clock::now();

    Plant() {
        using measure::Quantity;
        // Unit 1 and an interval of 60 s, long enough that feeder-1's readings stay current for
        // the whole test.
        gateway::ModuleInfo feeder{"line1", "feeder-1", 1, 60s, {}};
        host::RegisterPlan ua = reg("Напряжение Ua", Quantity::Ua, 0, 2, false);
        ua.ratio = 100.0;            // 10 kV / 100 V
        ua.unitScale = 1000.0;       // shown in kV
        ua.unit = "kV";
        // With these limits the metrics test expects Ua's setpoint state "within" for its code
        // 5000.
        ua.lowerLimit = 500;
        ua.upperLimit = 5500;
        // Addresses in words: Ua takes 0, P's four bytes take 1 and 2, f takes 4, so 3 is the
        // hole; Energy's three bytes take 0x10 and 0x11; the second Energy at 0x20 is the last
        // word, so 0x21 lies beyond the map.
        feeder.plan.registers = {ua, reg("P", Quantity::P, 1, 4, true), reg("f", Quantity::f, 4, 2, false, 50000.0),
                                 reg("Energy", std::nullopt, 0x10, 3, false, 1.0), reg("Ia", Quantity::Ia, 5, 2, false),
                                 reg("Energy", std::nullopt, 0x20, 2, false, 1.0)};
        gateway::ModuleInfo iec{"line1", "iec-1", 2, 60s, {}};
        // IEC rows are served numbered from 0 in the map's order rather than at their addresses
        // 4001 onward.
        iec.plan.protocol = host::LineProtocol::Iec101;
        // Four rows: Ub at 0, Q's four bytes at 1 and 2, Ic at 3; codes -2, 70000 (0x11170) and
        // 1234 read back as 0xFFFE, 0x0001 0x1170 and 1234.
        iec.plan.registers = {reg("Ub", Quantity::Ub, 4001, 2, true), reg("Q", Quantity::Q, 4002, 4, true),
                              reg("Ic", Quantity::Ic, 4010, 2, false)};
        store.declareLine("line1", "/dev/ttyUSB0", {feeder, iec});

        // A 100 ms interval against a reading 10 s old puts old-1 far past three intervals, so
        // reads of it are refused with a gateway target exception.
        gateway::ModuleInfo old{"line2", "old-1", 3, 100ms, {}};
        old.plan.registers = {reg("Ua", Quantity::Ua, 0, 2, false)};
        // Declared but never given a poll, so it has no snapshot.
        gateway::ModuleInfo never{"line2", "never-1", 4, 100ms, {}};
        never.plan.registers = {reg("Ua", Quantity::Ua, 0, 2, false)};
        store.declareLine("line2", "/dev/ttyUSB1", {old, never});

        // Codes for the first four rows: -123456 as 32 bits is 0xFFFE1DC0, read by the tests as
        // words 0xFFFE and 0x1DC0; Ia and the second Energy stay unread.
        host::Snapshot s = snapshotOf(feeder.plan, {5000, -123456, 50000, 0x123456}, now);
        // Sets row 5 only, leaving Ia at row 4 unread.
        s.readings[5] = host::readingOf(feeder.plan.registers[5], 77, now);   // the second "Energy"
        s.verdicts.push_back({"current direction", "B", host::VerdictResult::Fail, "reversed", {}, ""});
        // The same snapshot twice, with durations 0.02 and 0.3 s, which the histogram checks count
        // in buckets with a sum of 0.32.
        store.recordPoll("line1", "feeder-1", s, 0.02, now);
        store.recordPoll("line1", "feeder-1", s, 0.3, now);
        store.recordPoll("line1", "iec-1", snapshotOf(iec.plan, {-2, 70000, 1234}, now), 0.1, now);
        store.recordPoll("line2", "old-1", snapshotOf(old.plan, {5000}, now - 10s), 0.1, now - 10s);

        host::LineStatistics st;
        st.requests = 10;
        st.answers = 8;
        st.timeouts = 2;
        st.checksumErrors = 1;
        st.lateReplies = 3;
        st.wrongReplies = 4;
        st.responseMedianMs = 12.5;
        // line1 polling and line2 not, with its error, so /healthz answers 503 until a test sets
        // line2 polling.
        store.setLineState("line1", true, "", st);
        store.setLineState("line2", false, "cannot open port \"/dev/ttyUSB1\"", {});
        // The metrics test reads connected 1, depth 5, dropped 2 and duplicates 1 from these
        // fields.
        store.setQueueState({true, 5, 40, 2, 1});
    }

    // Readings of the first codes.size() registers; the rest never read.
    static host::Snapshot snapshotOf(const host::PollPlan& plan, std::vector<std::int64_t> codes, Clock::time_point at) {
        // Sized to the whole plan first, so every row has a slot whether or not a code fills it.
        host::Snapshot s;
        s.readings.resize(plan.registers.size());
        for (std::size_t k = 0; k < codes.size(); ++k)
            s.readings[k] = host::readingOf(plan.registers[k], codes[k], at);
        return s;
    }
};

// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE; a failed
// ASSERT here returns from sendAll only, not from the calling test.
void sendAll(int fd, std::string_view bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}
void sendAll(int fd, const Bytes& b) {
    sendAll(fd, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The peer closed the connection without answering (not merely stayed silent for the bound).
bool closedByPeer(int fd) {
    // Waits until the server sends, closes or resets: 0 is an orderly close, ECONNRESET a close
    // with data still unread; a byte of answer gives false.
    char c;
    const ssize_t n = recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// One Modbus TCP reply: its header, then the length it gives. Empty when the connection ends.
Bytes readReply(int fd) {
    // The header is 6 bytes; bytes 4 and 5 give, high byte first, how many follow: unit id and
    // PDU. A one-register read reply has length 5 (unit, function, byte count, two data bytes), 11
    // bytes in all.
    Bytes out(6);
    if (recv(fd, out.data(), 6, MSG_WAITALL) != 6) return {};
    const std::size_t length = static_cast<std::size_t>(out[4] << 8 | out[5]);
    out.resize(6 + length);
    if (recv(fd, out.data() + 6, length, MSG_WAITALL) != static_cast<ssize_t>(length)) return {};
    return out;
}

// The length field counts the unit id with the PDU: read3's five-byte PDU gives length 6 and a
// 12-byte request. Header words are written high byte first.
Bytes adu(std::uint16_t tid, std::uint8_t unit, const Bytes& pdu, std::uint16_t protocol = 0) {
    const std::size_t length = pdu.size() + 1;
    Bytes out(6 + length);
    const std::uint16_t header[3] = {tid, protocol, static_cast<std::uint16_t>(length)};
    for (std::size_t k = 0; k < 3; ++k) {
        out[2 * k] = static_cast<std::uint8_t>(header[k] >> 8);
        out[2 * k + 1] = static_cast<std::uint8_t>(header[k] & 0xFF);
    }
    out[6] = unit;
    std::copy(pdu.begin(), pdu.end(), out.begin() + 7);
    return out;
}

// Transaction id 0x1234 for each; start and count go high byte first.
Bytes read3(std::uint8_t unit, std::uint16_t start, std::uint16_t count, std::uint8_t function = 3) {
    return adu(0x1234, unit, {function, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
                              static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)});
}

// status is pclose's raw wait status, so 0 means the command exited with 0; it stays -1 when popen
// fails.
struct ProgramRun {
    int status = -1;
    std::string output;
};
ProgramRun run(const std::string& command) {
    ProgramRun r;
    // timeout 30 bounds a hung tool, and 2>&1 brings its error text into output.
    FILE* p = popen(("timeout 30 " + command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
    r.status = pclose(p);
    return r;
}

// Each test gets a fresh Plant and a server listening on loopback at a port the system picks.
class ModbusTcp : public ::testing::Test {
protected:
    Plant plant;
    std::unique_ptr<gateway::ModbusTcpServer> server;

    void SetUp() override { startWith(16); }
    // Reassigning server builds the new one before the old is destroyed; both bind port 0, so they
    // never clash.
    void startWith(int maxConnections) {
        gateway::ModbusTcpSettings s;
        s.enabled = true;
        s.listen = {"127.0.0.1", 0};
        s.maxConnections = maxConnections;
        server = std::make_unique<gateway::ModbusTcpServer>(plant.store, s);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        ASSERT_GT(server->port(), 0);
    }
    modbus_t* client() {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", server->port());
        modbus_set_response_timeout(ctx, 5, 0);
        // EXPECT rather than ASSERT, as the function returns a value; a failed connect still
        // returns the context.
        EXPECT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
        return ctx;
    }
};

TEST_F(ModbusTcp, LibmodbusClientReadsTheCodesAndTheRefusals) {
    struct Case {
        const char* what;
        int unit, function, start, count;
        std::vector<std::uint16_t> words;   // expected, or empty for the exception
        int exception = 0;
    };
    const Case cases[] = {
        {"2- and 4-byte registers, a negative code sign-extended", 1, 3, 0, 3, {5000, 0xFFFE, 0x1DC0}},
        {"function 4 reads the same registers", 1, 4, 0, 3, {5000, 0xFFFE, 0x1DC0}},
        {"a 3-byte register in two words", 1, 3, 0x10, 2, {0x0012, 0x3456}},
        {"the second word of a 4-byte register", 1, 3, 2, 1, {0x1DC0}},
        {"IEC rows from 0 in the map's order", 2, 3, 0, 4, {0xFFFE, 0x0001, 0x1170, 1234}},
        {"across the hole at 3", 1, 3, 2, 3, {}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"beyond the map", 1, 3, 0x21, 1, {}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"past the IEC rows", 2, 4, 3, 2, {}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"a register never read", 1, 3, 4, 2, {}, MODBUS_EXCEPTION_GATEWAY_TARGET},
        {"a module read more than three intervals ago", 3, 3, 0, 1, {}, MODBUS_EXCEPTION_GATEWAY_TARGET},
        {"a module never polled", 4, 4, 0, 1, {}, MODBUS_EXCEPTION_GATEWAY_TARGET},
        {"a unit no module has", 9, 3, 0, 1, {}, MODBUS_EXCEPTION_GATEWAY_PATH},
    };
    modbus_t* ctx = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One connection serves every case; only the unit changes.
        modbus_set_slave(ctx, c.unit);
        std::vector<std::uint16_t> got(static_cast<std::size_t>(c.count));
        const int rc = c.function == 3 ? modbus_read_registers(ctx, c.start, c.count, got.data())
                                       : modbus_read_input_registers(ctx, c.start, c.count, got.data());
        if (c.exception) {
            EXPECT_EQ(rc, -1);
            // libmodbus reports a Modbus exception as errno MODBUS_ENOBASE plus the exception
            // code.
            EXPECT_EQ(errno, MODBUS_ENOBASE + c.exception) << modbus_strerror(errno);
        } else {
            EXPECT_EQ(rc, c.count) << modbus_strerror(errno);
            EXPECT_EQ(got, c.words);
        }
    }
    // Writes are refused whatever they address.
    modbus_set_slave(ctx, 1);
    EXPECT_EQ(modbus_write_register(ctx, 0, 1), -1);
    EXPECT_EQ(errno, MODBUS_ENOBASE + MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    const std::uint16_t values[2] = {1, 2};
    EXPECT_EQ(modbus_write_registers(ctx, 0, 2, values), -1);
    EXPECT_EQ(errno, MODBUS_ENOBASE + MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    EXPECT_EQ(modbus_write_bit(ctx, 0, 1), -1);
    EXPECT_EQ(errno, MODBUS_ENOBASE + MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    // And the connection still reads afterwards.
    std::uint16_t ua = 0;
    // A refused request leaves the connection open: the same context reads Ua again.
    EXPECT_EQ(modbus_read_registers(ctx, 0, 1, &ua), 1);
    EXPECT_EQ(ua, 5000);
    modbus_close(ctx);
    modbus_free(ctx);
}

TEST_F(ModbusTcp, MbpollReadsTheCodes) {
    // -0 numbers registers from 0, -1 polls once and -o 5 waits up to 5 s for a reply.
    const std::string base = "mbpoll -m tcp -p " + std::to_string(server->port()) + " -0 -1 -o 5 ";
    ProgramRun r = run(base + "-a 1 -t 4 -r 0 -c 3 127.0.0.1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[0]: \t5000"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[1]: \t65534 (-2)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[2]: \t7616"), std::string::npos) << r.output;   // 0x1DC0

    // The 4-byte register as one 32-bit value, high word first.
    r = run(base + "-a 1 -t 3:int -B -r 1 -c 1 127.0.0.1");
    ASSERT_EQ(r.status, 0) << r.output;
    // With -B the words 0xFFFE and 0x1DC0 form 0xFFFE1DC0, printed as -123456.
    EXPECT_NE(r.output.find("[1]: \t-123456"), std::string::npos) << r.output;

    r = run(base + "-a 2 -t 3:hex -r 0 -c 4 127.0.0.1");
    ASSERT_EQ(r.status, 0) << r.output;
    // Ic's code 1234 is 0x04D2.
    EXPECT_NE(r.output.find("[3]: \t0x04D2"), std::string::npos) << r.output;

    r = run(base + "-a 3 -t 4 -r 0 -c 1 127.0.0.1");
    EXPECT_NE(r.output.find("Target device failed to respond"), std::string::npos) << r.output;   // exception 11
}

TEST_F(ModbusTcp, RepliesAreTheDecisionsBytes) {
    // What libmodbus sends is, octet for octet, what the decision says: reads, exceptions, a
    // function libmodbus does not know with data of its own, two requests in one segment.
    const Bytes requests[] = {
        read3(1, 0, 3), read3(2, 1, 2, 4), read3(1, 3, 1), read3(9, 0, 1), read3(3, 0, 1), read3(1, 0, 0), read3(1, 0, 126),
        adu(7, 1, {0x10, 0, 0, 0, 1, 2, 0, 9}), adu(8, 1, {0x2B, 0x0E, 0x01, 0x00}), adu(9, 1, {0x08, 0, 0, 0xAB, 0xCD}),
    };
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    for (const Bytes& request : requests) {
        SCOPED_TRACE(testing::PrintToString(request));
        sendAll(fd, request);
        // answer() is asked with a fresh now; no reading here changes state between that instant
        // and the server's.
        EXPECT_EQ(readReply(fd), gateway::modbus_tcp::answer(request, plant.store, Clock::now()).reply);
    }
    // Two requests in one send: the server must split them by the length field and answer both, in
    // order.
    Bytes two = read3(1, 0, 1);
    const Bytes second = read3(2, 3, 1);
    two.insert(two.end(), second.begin(), second.end());
    sendAll(fd, two);
    EXPECT_EQ(readReply(fd), gateway::modbus_tcp::answer(read3(1, 0, 1), plant.store, Clock::now()).reply);
    EXPECT_EQ(readReply(fd), gateway::modbus_tcp::answer(second, plant.store, Clock::now()).reply);
    close(fd);
}

TEST_F(ModbusTcp, ABadRequestClosesItsConnectionOnly) {
    // A 300-byte PDU makes length 301 and 307 bytes in all, past 260.
    Bytes oversized = adu(1, 1, Bytes(300, 0x03));
    // One byte appended and the length's low byte raised from 6 to 7 to count it, so the framing
    // holds but the read PDU has a byte too many.
    Bytes longRead = read3(1, 0, 1);
    longRead.push_back(0);
    longRead[5] += 1;
    // "a length of 1" is a header whose length covers only the unit id, with no function code
    // after it.
    const std::pair<const char*, Bytes> cases[] = {
        {"protocol identifier 1", adu(1, 1, {3, 0, 0, 0, 1}, 1)},
        {"a length of 1", {0, 1, 0, 0, 0, 1, 1}},
        {"a request beyond 260 octets", oversized},
        {"a read with an octet too many", longRead},
    };
    // Stays connected through every case, to show each bad request closes its own connection only.
    modbus_t* other = client();
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        const int fd = connectTo(server->port());
        ASSERT_GE(fd, 0);
        sendAll(fd, bytes);
        EXPECT_TRUE(closedByPeer(fd));
        close(fd);
        std::uint16_t ua = 0;
        modbus_set_slave(other, 1);
        EXPECT_EQ(modbus_read_registers(other, 0, 1, &ua), 1) << modbus_strerror(errno);
        EXPECT_EQ(ua, 5000);
    }
    modbus_close(other);
    modbus_free(other);
}

TEST_F(ModbusTcp, AClientGoneBeforeItsAnswersLeavesTheServerServing) {
    // Answers to a client that has closed fail to send (EPIPE): the server drops it, and
    // neither the process (SIGPIPE) nor other clients notice.
    Bytes many;
    // 50 reads of 3 registers, 600 bytes, sent at once and the socket closed before any answer is
    // read.
    for (int k = 0; k < 50; ++k) {
        const Bytes one = read3(1, 0, 3);
        many.insert(many.end(), one.begin(), one.end());
    }
    // Three rounds, so the server meets the failed send more than once.
    for (int round = 0; round < 3; ++round) {
        const int fd = connectTo(server->port());
        ASSERT_GE(fd, 0);
        sendAll(fd, many);
        close(fd);
    }
    modbus_t* ctx = client();
    std::uint16_t ua = 0;
    modbus_set_slave(ctx, 1);
    EXPECT_EQ(modbus_read_registers(ctx, 0, 1, &ua), 1) << modbus_strerror(errno);
    EXPECT_EQ(ua, 5000);
    modbus_close(ctx);
    modbus_free(ctx);
}

TEST_F(ModbusTcp, ConnectionsBeyondTheLimitAreClosed) {
    startWith(2);
    const int a = connectTo(server->port()), b = connectTo(server->port());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Both are served (so both were accepted) before the third comes.
    for (int fd : {a, b}) {
        sendAll(fd, read3(1, 0, 1));
        // A one-register reply is 11 bytes.
        EXPECT_EQ(readReply(fd).size(), 11u);
    }
    const int c = connectTo(server->port());
    ASSERT_GE(c, 0);
    // The connect itself succeeds; the server then closes c, as a and b already fill the limit of
    // 2.
    EXPECT_TRUE(closedByPeer(c));
    close(c);
    close(a);
    // A place freed is taken again (the server notices a's end before the next accept).
    sendAll(b, read3(1, 0, 1));
    EXPECT_EQ(readReply(b).size(), 11u);
    // d takes the place a freed.
    const int d = connectTo(server->port());
    sendAll(d, read3(1, 0, 1));
    EXPECT_EQ(readReply(d).size(), 11u);
    close(b);
    close(d);
}

TEST(GatewayListeners, BindOnlyWhereConfigured) {
    Plant plant;
    gateway::ModbusTcpSettings m;
    m.listen = {"127.0.0.2", 0};
    gateway::ModbusTcpServer modbus(plant.store, m);
    gateway::HttpSettings h;
    h.listen = {"127.0.0.2", 0};
    gateway::HttpServer http(plant.store, h);
    std::string error;
    ASSERT_TRUE(modbus.start(error)) << error;
    ASSERT_TRUE(http.start(error)) << error;
    for (int port : {modbus.port(), http.port()}) {
        const int there = connectTo(port, "127.0.0.2");
        EXPECT_GE(there, 0);
        close(there);
        EXPECT_EQ(connectTo(port, "127.0.0.1"), -1);
    }
    // An address this machine does not have: refused at start, with the address named.
    gateway::ModbusTcpServer foreign(plant.store, {true, {"192.0.2.1", 0}, 16});
    EXPECT_FALSE(foreign.start(error));
    EXPECT_NE(error.find("192.0.2.1"), std::string::npos) << error;
    gateway::HttpServer foreignHttp(plant.store, {true, {"192.0.2.1", 0}, 16});
    EXPECT_FALSE(foreignHttp.start(error));
    EXPECT_NE(error.find("192.0.2.1"), std::string::npos) << error;
}

// --- HTTP -------------------------------------------------------------------------------

class Http : public ::testing::Test {
protected:
    Plant plant;
    std::unique_ptr<gateway::HttpServer> server;

    void SetUp() override {
        gateway::HttpSettings s;
        s.enabled = true;
        s.listen = {"127.0.0.1", 0};
        server = std::make_unique<gateway::HttpServer>(plant.store, s);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
    }
    // One request on a connection of its own; the whole answer (the server closes it).
    std::string get(const std::string& request) {
        const int fd = connectTo(server->port());
        EXPECT_GE(fd, 0);
        sendAll(fd, request);
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        return out;
    }
};

// Every sample of /metrics as the Prometheus client's parser reads it: "name{k=v,...}" (labels
// sorted) to its value, and "#type name" to the family's type.
std::map<std::string, std::string> parsedMetrics(int port) {
    // The script prints one line per sample and per family type, plus the Content-Type with its
    // spaces removed.
    const std::string script = testing::TempDir() + "/gateway_metrics_parse.py";
    std::ofstream(script) << R"(import sys, urllib.request
from prometheus_client.parser import text_string_to_metric_families
with urllib.request.urlopen("http://127.0.0.1:%s/metrics" % sys.argv[1], timeout=10) as r:
    print("#content-type " + r.headers["Content-Type"].replace(" ", ""))
    body = r.read().decode("utf-8")
for family in text_string_to_metric_families(body):
    print("#type %s %s" % (family.name, family.type))
    for s in family.samples:
        labels = ",".join("%s=%s" % (k, v) for k, v in sorted(s.labels.items()))
        print("%s{%s} %r" % (s.name, labels, s.value))
)";
    // run merges standard error, so a Python traceback shows in the failure message.
    const ProgramRun r = run("/usr/bin/python3 " + script + " " + std::to_string(port));
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::string> out;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        // Split at the last space: values never hold one, while labels such as check=current
        // direction do, so rfind keeps them in the key.
        const std::size_t space = line.rfind(' ');
        if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
}

TEST_F(Http, MetricsReadBackByThePrometheusParser) {
    const auto m = parsedMetrics(server->port());
    ASSERT_FALSE(m.empty());
    auto value = [&](const std::string& key) -> double {
        const auto it = m.find(key);
        if (it == m.end()) {
            ADD_FAILURE() << "no sample " << key;
            return std::nan("");
        }
        return std::stod(it->second);
    };
    // The script stripped the spaces, hence none after the semicolons.
    EXPECT_EQ(m.at("#content-type"), "text/plain;version=0.0.4;charset=utf-8");
    const std::string f1 = "line=line1,module=feeder-1";
    // Primary values in base units: Ua's code 5000 is its nominal 100/sqrt(3) V, times 100.
    EXPECT_NEAR(value("pelmora_voltage_volts{" + f1 + ",phase=A,register=Ua}"), 10000.0 / std::sqrt(3.0), 1e-6);
    EXPECT_NEAR(value("pelmora_frequency_hertz{" + f1 + ",register=f}"), 50.0, 1e-9);
    EXPECT_LT(value("pelmora_active_power_watts{" + f1 + ",register=P}"), 0.0);
    EXPECT_NEAR(value("pelmora_reactive_power_vars{line=line1,module=iec-1,register=Q}"),
                70000.0 / 5000.0 * 3 * 100.0 / std::sqrt(3.0) * 5.0, 1e-6);
    EXPECT_EQ(value("pelmora_register_code{" + f1 + ",register=Energy}"), 0x123456);
    // 0x20 is 32: the second row named Energy is told apart by its address.
    EXPECT_EQ(value("pelmora_register_code{" + f1 + ",register=Energy @32}"), 77);   // a second row of that name
    EXPECT_EQ(value("pelmora_setpoint_state{" + f1 + ",register=Ua,state=within}"), 1);
    EXPECT_EQ(value("pelmora_setpoint_state{" + f1 + ",register=Ua,state=above}"), 0);
    EXPECT_EQ(value("pelmora_verdict{check=current direction," + f1 + ",phase=B,result=fail}"), 1);
    EXPECT_EQ(value("pelmora_verdict{check=current direction," + f1 + ",phase=B,result=pass}"), 0);
    // Never read: no value; read long ago: its age, no value.
    EXPECT_EQ(m.count("pelmora_current_amperes{" + f1 + ",phase=A,register=Ia}"), 0u);
    EXPECT_EQ(m.count("pelmora_voltage_volts{line=line2,module=old-1,phase=A,register=Ua}"), 0u);
    EXPECT_GE(value("pelmora_reading_age_seconds{line=line2,module=old-1,register=Ua}"), 10.0);
    // The poll durations 0.02 and 0.3 s.
    EXPECT_EQ(m.at("#type pelmora_poll_duration_seconds"), "histogram");
    // 0.02 s falls in the 0.025 bucket and 0.3 s does not; both fall in 0.5, and the sum is 0.02 +
    // 0.3 = 0.32.
    EXPECT_EQ(value("pelmora_poll_duration_seconds_bucket{le=0.025," + f1 + "}"), 1);
    EXPECT_EQ(value("pelmora_poll_duration_seconds_bucket{le=0.5," + f1 + "}"), 2);
    EXPECT_EQ(value("pelmora_poll_duration_seconds_bucket{le=+Inf," + f1 + "}"), 2);
    EXPECT_NEAR(value("pelmora_poll_duration_seconds_sum{" + f1 + "}"), 0.32, 1e-12);
    EXPECT_EQ(value("pelmora_poll_duration_seconds_count{" + f1 + "}"), 2);
    // Line statistics and the queue.
    EXPECT_EQ(m.at("#type pelmora_line_requests"), "counter");
    EXPECT_EQ(value("pelmora_line_requests_total{line=line1}"), 10);
    EXPECT_EQ(value("pelmora_line_timeouts_total{line=line1}"), 2);
    EXPECT_EQ(value("pelmora_line_checksum_errors_total{line=line1}"), 1);
    EXPECT_EQ(value("pelmora_line_late_replies_total{line=line1}"), 3);
    EXPECT_EQ(value("pelmora_line_wrong_replies_total{line=line1}"), 4);
    // 12.5 ms given as 0.0125 s.
    EXPECT_EQ(value("pelmora_line_response_time_seconds{line=line1,statistic=median}"), 0.0125);
    EXPECT_EQ(value("pelmora_line_polling{line=line2}"), 0);
    // No labels: the script joins an empty set, leaving {}.
    EXPECT_EQ(value("pelmora_queue_depth{}"), 5);
    EXPECT_EQ(value("pelmora_queue_dropped_total{}"), 2);
    EXPECT_EQ(value("pelmora_queue_duplicates_total{}"), 1);
    EXPECT_EQ(value("pelmora_broker_connected{}"), 1);
}

TEST_F(Http, HealthAndRouting) {
    struct Case {
        const char* request;
        const char* statusLine;
        const char* inBody;   // "" for none expected
    };
    // Each case checks only the status line and that inBody occurs; an empty inBody is found in
    // any answer.
    const Case cases[] = {
        {"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 503 ",
         "{\"line\":\"line2\",\"port\":\"/dev/ttyUSB1\",\"polling\":false,\"error\":\"cannot open port \\\"/dev/ttyUSB1\\\"\""},
        {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 ", "pelmora_line_polling{line=\"line1\"} 1\n"},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 404 ", "/metrics and /healthz"},
        {"GET /metrics/x HTTP/1.0\r\n\r\n", "HTTP/1.1 404 ", ""},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 ", "Allow: GET, HEAD"},
        {"DELETE /healthz HTTP/1.0\r\n\r\n", "HTTP/1.1 405 ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string answer = get(c.request);
        // rfind from position 0 is a starts-with test.
        EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer;
        EXPECT_NE(answer.find(c.inBody), std::string::npos) << answer;
    }
    // HEAD: the length of the body, not the body.
    const std::string head = get("HEAD /healthz HTTP/1.0\r\n\r\n");
    EXPECT_NE(head.find("Content-Length: "), std::string::npos);
    // A HEAD answer ends with the blank line after its headers; no body follows.
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");

    host::LineStatistics none;
    // With both lines polling, /healthz turns 200 and healthy.
    plant.store.setLineState("line2", true, "", none);
    const std::string ok = get("GET /healthz HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 ", 0), 0u) << ok;
    EXPECT_NE(ok.find("{\"healthy\":true,"), std::string::npos) << ok;
}

TEST_F(Http, KeepAliveAnswersInTurnAndABadRequestClosesItsConnectionOnly) {
    // keep stays open through every case and asks HEAD each time.
    const int keep = connectTo(server->port());
    ASSERT_GE(keep, 0);
    // Reads only to the end of the headers, since a HEAD answer has no body; "(closed)" when the
    // server ended keep.
    auto askOnKeep = [&] {
        sendAll(keep, "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string answer;
        char buffer[1024];
        while (answer.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(keep, buffer, sizeof buffer, 0);
            if (n <= 0) return std::string("(closed)");
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return answer;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"not HTTP", "HELLO\r\n\r\n"},
        {"a version we do not speak", "GET /metrics HTTP/2.0\r\n\r\n"},
        {"a body", "GET /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
        {"chunked", "GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"a bare line feed", "GET /metrics HTTP/1.1\nHost: x\n\n"},
        {"a folded header", "GET /metrics HTTP/1.1\r\nHost: x\r\n y\r\n\r\n"},
        {"a head beyond 8 KiB", "GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n"},
    };
    for (const auto& [what, request] : cases) {
        SCOPED_TRACE(what);
        const int fd = connectTo(server->port());
        ASSERT_GE(fd, 0);
        sendAll(fd, request);
        EXPECT_TRUE(closedByPeer(fd));
        close(fd);
        // After each bad connection is closed, keep is still served.
        EXPECT_EQ(askOnKeep().rfind("HTTP/1.1 200 ", 0), 0u);
    }
    close(keep);
}

TEST(HttpParse, APartialRequestWaitsAndAWrongOneCloses) {
    using State = gateway::http::Parse::State;
    // NeedMore while the head is unfinished, Complete at its blank line, Close for a control byte,
    // a target without a slash, a double space, a repeated Content-Length or kMaxHead bytes with
    // no end.
    const std::pair<std::string, State> cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n", State::NeedMore},
        {"GET /metr", State::NeedMore},
        {"", State::NeedMore},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", State::Complete},
        {"GET /metrics HTTP/1.1\r\n\x01", State::Close},
        {"GET metrics HTTP/1.1\r\n\r\n", State::Close},
        {"GET  /metrics HTTP/1.1\r\n\r\n", State::Close},
        {"GET /metrics HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", State::Close},
        {std::string(gateway::http::kMaxHead, 'G'), State::Close},
    };
    for (const auto& [text, state] : cases)
        EXPECT_EQ(gateway::http::parseRequest(text).state, state) << testing::PrintToString(text);
    const std::string head = "GET /healthz?verbose HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
    // The trailing "GET" starts a pipelined next request: length covers the first head only, so
    // the caller keeps the rest for the next parse.
    const auto p = gateway::http::parseRequest(head + "GET");
    // The query string is cut from the path.
    EXPECT_EQ(p.request.path, "/healthz");
    // HTTP/1.0 closes by default; the Connection: keep-alive header sets keepAlive.
    EXPECT_TRUE(p.request.keepAlive);
    EXPECT_EQ(p.length, head.size());
}

}  // namespace
