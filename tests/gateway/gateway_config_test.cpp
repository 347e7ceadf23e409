// The configuration check: a good file read whole, and a table of bad files, each fault named
// with its line in the file; the program's --check-config on both (exit 0 and 2).
#include "GatewayFixture.h"

#include "gateway/Plans.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

using namespace gatewaytest;

namespace {

// Members are built in declaration order, so dir exists before the modules write into it. same
// reuses a's address 5, slow differs only in line mode 0xC6, and ascii and iec differ in protocol,
// giving the conflicts the fault table needs.
struct Files {
    QTemporaryDir dir;
    ModuleFiles a{dir, "a", 5}, b{dir, "b", 6}, sameAddress{dir, "same", 5}, slow{dir, "slow", 7, Protocol::Rtu, 0xC6},
        ascii{dir, "ascii", 8, Protocol::Ascii}, iec{dir, "iec", 9, Protocol::Iec};
    // A .dat whose bytes are plain text, for the "not a .dat" case.
    Files() { writeFile(dir, "broken.dat", "not a configuration"); }
};

std::string messages(const std::vector<gateway::ConfigProblem>& problems)
{
    std::string s;
    for (const auto& p : problems)
        s += p.message() + "\n";
    return s;
}

TEST(GatewayConfig, AGoodFileGivesEveryKeyAndEachModulesPlan)
{
    Files f;
    const std::string path = writeFile(f.dir, "good.toml", R"(state_directory = "state"
[mqtt]
host = "broker.local"
port = 8883
prefix = "plant"
username = "gw"
password_file = "secret"
tls = true
ca_file = "/etc/ssl/ca.pem"
[queue]
max_messages = 5000
max_age = "2d"
[modbus_tcp]
listen = "0.0.0.0:1502"
[http]
listen = ":9105"
[[line]]
name = "line1"
port = "/dev/ttyUSB0"
interval_ms = 500
timeout_ms = 300
[[line.module]]
name = "feeder-1"
configuration = "a.dat"
unit = 1
[[line.module]]
name = "feeder-2"
configuration = "b.dat"
unit = 2
interval_ms = 2000
[[line]]
name = "line2"
port = "COM2"
[[line.module]]
name = "incomer"
configuration = "iec.dat"
unit = 3
)");
    std::vector<gateway::ConfigProblem> problems;
    const auto loaded = gateway::loadConfig(path, problems);
    ASSERT_TRUE(loaded) << messages(problems);
    const gateway::GatewayConfig& c = loaded->config;
    const std::string folder = f.dir.path().toStdString();
    // Relative paths are taken from the folder holding the configuration file, and the queue
    // database lives under the state directory.
    EXPECT_EQ(c.stateDirectory, folder + "/state");
    EXPECT_EQ(c.queue.path, folder + "/state/queue.sqlite");
    EXPECT_EQ(c.queue.maxMessages, 5000);
    // "2d" means two days, 172800 seconds.
    EXPECT_EQ(c.queue.maxAge, std::chrono::seconds(2 * 86400));
    EXPECT_TRUE(c.mqtt.enabled && c.mqtt.tls);
    EXPECT_EQ(c.mqtt.port, 8883);
    EXPECT_EQ(c.mqtt.prefix, "plant");
    EXPECT_EQ(c.mqtt.passwordFile, folder + "/secret");
    EXPECT_EQ(c.modbusTcp.listen.host, "0.0.0.0");
    EXPECT_EQ(c.modbusTcp.listen.port, 1502);
    // A listen value with only ":port" gets host 127.0.0.1.
    EXPECT_EQ(c.http.listen.host, "127.0.0.1");
    EXPECT_EQ(c.http.listen.port, 9105);
    ASSERT_EQ(loaded->lines.size(), 2u);
    const gateway::LinePlan& l1 = loaded->lines[0];
    EXPECT_EQ(l1.config.interval, std::chrono::milliseconds(500));
    EXPECT_EQ(l1.config.timeout, std::chrono::milliseconds(300));
    ASSERT_EQ(l1.modules.size(), 2u);
    EXPECT_EQ(l1.modules[0].interval, std::chrono::milliseconds(500));   // the line's
    EXPECT_EQ(l1.modules[1].interval, std::chrono::milliseconds(2000));
    EXPECT_EQ(l1.modules[1].unit, 2);
    // plan.address comes from each module's .dat (5 and 6), not from its unit.
    EXPECT_EQ(l1.modules[0].plan.address, 5);
    EXPECT_EQ(l1.modules[1].plan.address, 6);
    EXPECT_EQ(l1.modules[0].plan.registers.size(), 27u);
    // The protocol also comes from the .dat: iec.dat gives IEC 101.
    EXPECT_EQ(loaded->lines[1].modules[0].plan.protocol, host::LineProtocol::Iec101);
    EXPECT_EQ(loaded->lines[1].config.interval, std::chrono::milliseconds(1000));   // the default
}

TEST(GatewayConfig, EachFaultIsNamedWithItsLine)
{
    Files f;
    // One line with two good modules; each case puts its fault in this frame.
    const std::string line = "[[line]]\nname = \"line1\"\nport = \"/dev/ttyUSB0\"\n";
    const auto module = [](const char* name, const char* dat, int unit) {
        return "[[line.module]]\nname = \"" + std::string(name) + "\"\nconfiguration = \"" + dat + "\"\nunit = " + std::to_string(unit)
               + "\n";
    };
    const struct {
        const char* what;
        std::string text;
        int line;
        const char* says;
    } cases[] = {
        {"unknown key at the top", "colour = \"red\"\n" + line + module("m1", "a.dat", 1), 1, "unknown key \"colour\""},
        {"unknown key in a module", line + module("m1", "a.dat", 1) + "adress = 3\n", 8, "unknown key \"adress\""},
        {"unknown key in [mqtt]", "[mqtt]\nhots = \"x\"\n" + line + module("m1", "a.dat", 1), 2, "unknown key \"hots\""},
        {"wrong type", line + "interval_ms = \"fast\"\n" + module("m1", "a.dat", 1), 4, "\"interval_ms\" must be an integer, not a string"},
        {"port out of range", "[mqtt]\nport = 70000\n" + line + module("m1", "a.dat", 1), 2, "outside 1..65535"},
        {"bad listen address", "[http]\nlisten = \"localhost\"\n" + line + module("m1", "a.dat", 1), 2, "give an address and a port"},
        {"missing .dat", line + module("m1", "a.dat", 1) + module("m2", "gone.dat", 2), 10, "gone.dat\" cannot be read"},
        {"not a .dat", line + module("m1", "broken.dat", 1), 6, "is not a valid configuration file"},
        {"different speeds", line + module("m1", "a.dat", 1) + module("m2", "slow.dat", 2), 10, "share its speed and framing"},
        {"different protocols", line + module("m1", "a.dat", 1) + module("m2", "ascii.dat", 2), 10,
         "speaks Modbus ASCII but module \"m1\" of the same line speaks Modbus RTU"},
        {"same address", line + module("m1", "a.dat", 1) + module("m2", "same.dat", 2), 10,
         "has address 5, as module \"m1\" (line 6 of the file)"},
        {"missing unit", line + "[[line.module]]\nname = \"m1\"\nconfiguration = \"a.dat\"\n", 4, "has no \"unit\""},
        {"unit out of range", line + module("m1", "a.dat", 248), 7, "\"unit\" is 248, outside 1..247"},
        {"unit zero", line + module("m1", "a.dat", 0), 7, "outside 1..247"},
        {"unit repeated across lines",
         line + module("m1", "a.dat", 1) + "[[line]]\nname = \"line2\"\nport = \"/dev/ttyUSB1\"\n" + module("m2", "b.dat", 1), 14,
         "unit 1 is used already by module \"m1\" of line \"line1\""},
        {"line name repeated", line + module("m1", "a.dat", 1) + "[[line]]\nname = \"line1\"\nport = \"/dev/ttyUSB1\"\n" + module("m2", "b.dat", 2),
         9, "line name \"line1\" is used already at line 1"},
        {"port of two lines", line + module("m1", "a.dat", 1) + "[[line]]\nname = \"line2\"\nport = \"/dev/ttyUSB0\"\n" + module("m2", "b.dat", 2),
         10, "belongs to another [[line]]"},
        {"module name repeated", line + module("m1", "a.dat", 1) + module("m1", "b.dat", 2), 9, "module name \"m1\" is used already"},
        {"module without a name", line + "[[line.module]]\nconfiguration = \"a.dat\"\nunit = 1\n", 4, "has no \"name\""},
        {"line without modules", line, 1, "has no [[line.module]]"},
        {"no line at all", "[http]\nlisten = \"127.0.0.1:9105\"\n", 0, "no [[line]]"},
        {"not TOML", line + "name = \n", 4, "not valid TOML"},
        {"key given twice", line + "port = \"/dev/ttyS1\"\n" + module("m1", "a.dat", 1), 4, "not valid TOML"},
    };
    // Each case rewrites the same bad.toml, while the modules' .dat files stay shared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = writeFile(f.dir, "bad.toml", c.text);
        std::vector<gateway::ConfigProblem> problems;
        EXPECT_FALSE(gateway::loadConfig(path, problems));
        ASSERT_FALSE(problems.empty());
        bool found = false;
        for (const auto& p : problems)
            found = found || (p.line == c.line && p.text.find(c.says) != std::string::npos);
        EXPECT_TRUE(found) << "wanted line " << c.line << ": " << c.says << "\ngot:\n" << messages(problems);
        // rfind from position 0 is a prefix test: the first message must start with the file's
        // path and a colon.
        EXPECT_EQ(problems.front().message().rfind(path + ":", 0), 0u) << problems.front().message();
    }
}

int run(const std::string& command, std::string& output)
{
    // stderr is merged into the pipe, so the checks see both streams as one text.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(p);
    // A run ended by a signal gives -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GatewayConfig, TheProgramChecksAndRefusesToStartOnABadFile)
{
    Files f;
    const std::string good = writeFile(f.dir, "good.toml", "[[line]]\nname = \"l\"\nport = \"/dev/null\"\n[[line.module]]\nname = \"m\"\n"
                                                           "configuration = \"a.dat\"\nunit = 1\n");
    const std::string bad = writeFile(f.dir, "bad.toml", "[[line]]\nname = \"l\"\nport = \"/dev/null\"\n[[line.module]]\nname = \"m\"\n"
                                                         "configuration = \"a.dat\"\nunit = 300\n");
    std::string out;
    // On success the output names the file as "good" with its line and module counts.
    EXPECT_EQ(run(std::string(GATEWAY_PATH) + " --check-config " + good, out), 0) << out;
    EXPECT_NE(out.find("good: 1 line, 1 module"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run(std::string(GATEWAY_PATH) + " --check-config " + bad, out), 2);
    EXPECT_EQ(out, bad + ":7:8: \"unit\" is 300, outside 1..247\n");
    // The daemon runs the same check and does not start.
    out.clear();
    EXPECT_EQ(run(std::string(GATEWAY_PATH) + " --config " + bad, out), 2);
    // Started with --config, the program prints the same message after a "<3>" prefix and its
    // name, then says it was not started.
    EXPECT_NE(out.find("<3>pelmora-gateway: " + bad + ":7:8: \"unit\" is 300"), std::string::npos) << out;
    EXPECT_NE(out.find("not started"), std::string::npos) << out;
    // Usage errors: one line and where to look.
    out.clear();
    // An unknown argument also ends with code 2.
    EXPECT_EQ(run(std::string(GATEWAY_PATH) + " --colour", out), 2);
    EXPECT_EQ(out, "pelmora-gateway: unknown argument \"--colour\"\ntry pelmora-gateway --help\n");
}

}  // namespace
