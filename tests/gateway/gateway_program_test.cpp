// pelmora-gateway as the service manager runs it: its notifications on a datagram socket of
// the test's own ($NOTIFY_SOCKET, $WATCHDOG_USEC), a reload on SIGHUP that refuses a bad file
// and keeps the line polling, and a clean stop on SIGTERM; its log lines with their levels.
#include "GatewayFixture.h"

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// The test's own environment, handed unchanged to the broker spawned below; spawnGateway builds a
// separate one for the gateway.
extern char** environ;

using namespace gatewaytest;

#include "LoopbackSockets.h"

using gatewaytest::connectTo;
using gatewaytest::freePort;
using gatewaytest::accepts;

namespace {

// A datagram socket as the service manager listens on.
struct NotifySocket {
    // The bound socket, or -1 if socket() failed; the destructor closes it.
    int fd = -1;
    std::string path;
    explicit NotifySocket(std::string where) : path(std::move(where))
    {
        // SOCK_CLOEXEC keeps this descriptor out of the children the test spawns, so only the test
        // holds the receiving end.
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // snprintf copies at most sizeof sun_path - 1 characters and always ends the path with a
        // NUL.
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        // Binding creates the socket file at path, the path passed as NOTIFY_SOCKET, so each
        // datagram the gateway sends there queues here.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~NotifySocket() { ::close(fd); }
    // The next message that holds `text`, the ones before it kept in `seen`; empty after `limit`.
    std::string until(const std::string& text, std::vector<std::string>& seen, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        // One deadline for the whole call: messages that do not match use up the same limit rather
        // than restarting it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Recomputed each pass: with the 20 s default and 3 s already spent on other messages,
            // poll waits at most 17000 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            // A timeout or a poll error gives the empty string, which the callers'
            // EXPECT_FALSE(...empty()) turns into a failure.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char buffer[4096];
            // Each recv takes exactly one datagram, so a notification such as READY=1 with its
            // STATUS= line arrives whole; anything past 4096 bytes would be cut.
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            // Every message is kept, the matching one too, and seen is shared across calls, so it
            // holds the whole exchange in order.
            std::string message(buffer, static_cast<std::size_t>(n));
            seen.push_back(message);
            if (message.find(text) != std::string::npos)
                return message;
        }
    }
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program with --config `config`, its standard error in `err`, with `env` beside the
// library's path.
pid_t spawnGateway(const std::string& config, const std::string& err, std::vector<std::string> env)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's fd 2 is opened onto err with O_TRUNC before exec, so a second spawn on the same
    // path starts the log afresh.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The literal is joined with the macro at compile time; the child gets only env and this
    // variable, none of the test's own environment.
    env.push_back("PELMORA_LIBRARY=" PELMORA_LIBRARY_PATH);
    // The pointers point into env's strings, which live until posix_spawn returns; the list must
    // end in nullptr.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = GATEWAY_PATH, option = "--config", configArg = config;
    char* argv[] = {program.data(), option.data(), configArg.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn reports failure by its return value, not errno; -1 is what callers reject with
    // ASSERT_GT(pid, 0).
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Sends SIGTERM, reaps the child and gives its exit code, or -1 when it ended by a signal.
int stopGateway(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the built program as a child with a notify socket of the test's own, reading its
// notifications in the order they come.
TEST(GatewayProgram, NotifiesTheManagerReloadsOnSighupAndStopsOnSigterm)
{
    QTemporaryDir dir;
    const ModuleFiles a(dir, "a", 5);
    SimulatorProcess sim(MODULE_SIM_PATH, moduleSimArgs(a));
    ASSERT_FALSE(sim.device().empty());
    const std::string line = "[[line]]\nname = \"line1\"\nport = \"" + sim.device() + "\"\ninterval_ms = 100\n"
                             "[[line.module]]\nname = \"a\"\nconfiguration = \"a.dat\"\nunit = 1\n";
    const std::string config = writeFile(dir, "gateway.toml", line);
    NotifySocket socket(dir.filePath("notify").toStdString());

    const std::string err = dir.filePath("err.txt").toStdString();
    // A WATCHDOG_USEC of 200000 is 200 ms, so the keep-alives checked below come about every 100
    // ms.
    const pid_t pid = spawnGateway(config, err, {"NOTIFY_SOCKET=" + socket.path, "WATCHDOG_USEC=200000"});
    ASSERT_GT(pid, 0);

    std::vector<std::string> seen;
    const std::string ready = socket.until("READY=1", seen);
    EXPECT_NE(ready.find("STATUS="), std::string::npos) << ready;
    // Keep-alives at half the watchdog's interval, and the line polling by then.
    EXPECT_FALSE(socket.until("WATCHDOG=1", seen).empty());
    // A second WATCHDOG=1 shows the keep-alive repeats rather than being sent once.
    EXPECT_FALSE(socket.until("WATCHDOG=1", seen).empty());
    EXPECT_FALSE(socket.until("STATUS=1 of 1 line polling", seen).empty());

    // A bad file is refused on SIGHUP; the line in force polls on.
    writeFile(dir, "gateway.toml", line + "colour = 1\n");
    ::kill(pid, SIGHUP);
    EXPECT_FALSE(socket.until("RELOADING=1", seen).empty());
    EXPECT_FALSE(socket.until("READY=1", seen).empty());
    EXPECT_FALSE(socket.until("STATUS=1 of 1 line polling", seen).empty());
    std::string log = readAll(err);
    // <3> and <5> are the level prefixes a service manager reads from standard error: error and
    // notice.
    EXPECT_NE(log.find("<3>pelmora-gateway: " + config + ":9:1: unknown key \"colour\""), std::string::npos) << log;
    EXPECT_NE(log.find("<3>pelmora-gateway: reload refused"), std::string::npos) << log;

    // A good one with the line unchanged keeps it.
    writeFile(dir, "gateway.toml", line);
    ::kill(pid, SIGHUP);
    EXPECT_FALSE(socket.until("RELOADING=1", seen).empty());
    EXPECT_FALSE(socket.until("READY=1", seen).empty());

    ::kill(pid, SIGTERM);
    // STOPPING=1 is sent before the process exits, so it is read before waitpid reaps it.
    EXPECT_FALSE(socket.until("STOPPING=1", seen).empty());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Read again after the exit, so every line the process wrote is in the file.
    log = readAll(err);
    EXPECT_NE(log.find("<5>pelmora-gateway: line \"line1\": port " + sim.device() + " open"), std::string::npos) << log;
    EXPECT_NE(log.find("<5>pelmora-gateway: reloaded " + config + ": kept line1; restarted none"), std::string::npos) << log;
    EXPECT_NE(log.find("<5>pelmora-gateway: stopping on SIGTERM"), std::string::npos) << log;
}

}  // namespace

namespace {

// What a command prints on standard output.
std::string output(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    ::pclose(p);
    return out;
}

// The "sequence" of each JSON line.
std::vector<long> sequences(const std::string& lines)
{
    // Each line holding "sequence": gives the number after it: that key is 11 characters, and stol
    // skips blanks and stops at the first non-digit, so "sequence":17, gives 17.
    std::vector<long> out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find("\"sequence\":"); at != std::string::npos)
            out.push_back(std::stol(line.substr(at + 11)));
    return out;
}

// Runs the gateway against a real mosquitto broker on a free port, twice over the same state
// directory.
TEST(GatewayProgram, PublishesEachPollServesItsHealthAndNumbersOnAfterARestart)
{
    QTemporaryDir dir;
    const ModuleFiles a(dir, "a", 5);
    SimulatorProcess sim(MODULE_SIM_PATH, moduleSimArgs(a));
    ASSERT_FALSE(sim.device().empty());
    const int brokerPort = freePort();
    writeFile(dir, "mosquitto.conf", "listener " + std::to_string(brokerPort) + " 127.0.0.1\nallow_anonymous true\n");
    // mosquitto, its output in a file of its own (a pipe held open would outlive the test).
    struct Broker {
        // The broker's pid; the destructor stops and reaps it on every way out of the test, a
        // failed ASSERT included.
        pid_t pid = -1;
        ~Broker()
        {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } broker;
    std::string mosquitto = "/usr/sbin/mosquitto", c = "-c", conf = dir.filePath("mosquitto.conf").toStdString();
    const std::string brokerLog = dir.filePath("broker.log").toStdString();
    char* brokerArgv[] = {mosquitto.data(), c.data(), conf.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The broker's standard output goes to broker.log, and dup2 points its standard error at the
    // same file.
    posix_spawn_file_actions_addopen(&actions, 1, brokerLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ASSERT_EQ(posix_spawn(&broker.pid, brokerArgv[0], &actions, nullptr, brokerArgv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Connecting succeeds only once the broker listens; each probe socket is closed at once.
    ASSERT_TRUE(waitFor([&] {
        const int s = connectTo(brokerPort);
        if (s >= 0)
            ::close(s);
        return s >= 0;
    }));
    // Port 0 in http.listen lets the system choose; the chosen port is read back from the log
    // below.
    const std::string config = writeFile(dir, "gateway.toml",
                                         "state_directory = \"state\"\n[mqtt]\nport = " + std::to_string(brokerPort)
                                             + "\nprefix = \"gw\"\n[http]\nlisten = \"127.0.0.1:0\"\n[[line]]\nname = \"line1\"\nport = \""
                                             + sim.device() + "\"\ninterval_ms = 50\n[[line.module]]\nname = \"a\"\nconfiguration = \"a.dat\"\nunit = 1\n");
    const std::string err = dir.filePath("err.txt").toStdString();
    // timeout 20 bounds each subscription; -F %p prints only the payload, and -C takes the message
    // count appended below, after which mosquitto_sub exits.
    const std::string subscribe = "timeout 20 mosquitto_sub -h 127.0.0.1 -p " + std::to_string(brokerPort) + " -t gw/line1/a/state -F %p -C ";

    // Stops the gateway on any way out of the test while pid is above 0; code that stops it itself
    // sets pid to -1.
    struct Running {
        pid_t pid = -1;
        ~Running()
        {
            if (pid > 0)
                stopGateway(pid);
        }
    } gateway{spawnGateway(config, err, {})};
    ASSERT_GT(gateway.pid, 0);
    const std::vector<long> first = sequences(output(subscribe + "3"));
    ASSERT_EQ(first.size(), 3u) << readAll(err);
    EXPECT_EQ(first[1], first[0] + 1);
    EXPECT_EQ(first[2], first[0] + 2);
    // The HTTP listener its table asked for, on the port the system chose, says the line polls.
    const std::string log = readAll(err);
    const auto at = log.find("HTTP on 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << log;
    const int httpPort = std::stoi(log.substr(at + 18));
    const int s = connectTo(httpPort);
    ASSERT_GE(s, 0);
    // Connection: close makes the server end the connection, which ends the read loop below.
    const std::string request = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::write(s, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(s);
    EXPECT_NE(answer.find("\"line\":\"line1\",\"port\":\"" + sim.device() + "\",\"polling\":true"), std::string::npos) << answer;
    EXPECT_EQ(stopGateway(gateway.pid), 0);

    // Started again over its queue: the module numbers on.
    gateway.pid = spawnGateway(config, err, {});
    ASSERT_GT(gateway.pid, 0);
    const std::vector<long> next = sequences(output(subscribe + "1"));
    ASSERT_EQ(next.size(), 1u) << readAll(err);
    // Only greater: the gateway went on polling every 50 ms between the third message and its
    // stop, so the exact number it resumes from is not known here.
    EXPECT_GT(next[0], first[2]);
    EXPECT_EQ(stopGateway(gateway.pid), 0);
    // Already stopped and reaped; -1 keeps Running's destructor from signalling that pid again.
    gateway.pid = -1;
}

}  // namespace
