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
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

using namespace gatewaytest;

namespace {

// A datagram socket as the service manager listens on.
struct NotifySocket {
    int fd = -1;
    std::string path;
    explicit NotifySocket(std::string where) : path(std::move(where))
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~NotifySocket() { ::close(fd); }
    // The next message that holds `text`, the ones before it kept in `seen`; empty after `limit`.
    std::string until(const std::string& text, std::vector<std::string>& seen, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env{"NOTIFY_SOCKET=" + socket.path, "WATCHDOG_USEC=200000", "PELMORA_LIBRARY=" PELMORA_LIBRARY_PATH};
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = GATEWAY_PATH, option = "--config";
    std::string configArg = config;
    char* argv[] = {program.data(), option.data(), configArg.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::vector<std::string> seen;
    const std::string ready = socket.until("READY=1", seen);
    EXPECT_NE(ready.find("STATUS="), std::string::npos) << ready;
    // Keep-alives at half the watchdog's interval, and the line polling by then.
    EXPECT_FALSE(socket.until("WATCHDOG=1", seen).empty());
    EXPECT_FALSE(socket.until("WATCHDOG=1", seen).empty());
    EXPECT_FALSE(socket.until("STATUS=1 of 1 line polling", seen).empty());

    // A bad file is refused on SIGHUP; the line in force polls on.
    writeFile(dir, "gateway.toml", line + "colour = 1\n");
    ::kill(pid, SIGHUP);
    EXPECT_FALSE(socket.until("RELOADING=1", seen).empty());
    EXPECT_FALSE(socket.until("READY=1", seen).empty());
    EXPECT_FALSE(socket.until("STATUS=1 of 1 line polling", seen).empty());
    std::string log = readAll(err);
    EXPECT_NE(log.find("<3>pelmora-gateway: " + config + ":9:1: unknown key \"colour\""), std::string::npos) << log;
    EXPECT_NE(log.find("<3>pelmora-gateway: reload refused"), std::string::npos) << log;

    // A good one with the line unchanged keeps it.
    writeFile(dir, "gateway.toml", line);
    ::kill(pid, SIGHUP);
    EXPECT_FALSE(socket.until("RELOADING=1", seen).empty());
    EXPECT_FALSE(socket.until("READY=1", seen).empty());

    ::kill(pid, SIGTERM);
    EXPECT_FALSE(socket.until("STOPPING=1", seen).empty());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    log = readAll(err);
    EXPECT_NE(log.find("<5>pelmora-gateway: line \"line1\": port " + sim.device() + " open"), std::string::npos) << log;
    EXPECT_NE(log.find("<5>pelmora-gateway: reloaded " + config + ": kept line1; restarted none"), std::string::npos) << log;
    EXPECT_NE(log.find("<5>pelmora-gateway: stopping on SIGTERM"), std::string::npos) << log;
}

}  // namespace
