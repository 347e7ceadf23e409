#include "WireLine.h"

#include "SimulatorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Reads one line from fd; false at the end of the stream before a newline, or when no
// byte has come for `patience`.
bool readLine(int fd, std::string& line, int patienceMs = -1)
{
    line.clear();
    char c = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, patienceMs) != 1 || ::read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

}  // namespace

WireLine::WireLine(const std::string& lineSim, const std::vector<std::string>& lineArgs, const std::string& simulator,
                   const std::vector<std::string>& simulatorArgs)
{
    char folder[] = "/tmp/wireline-XXXXXX";
    if (!::mkdtemp(folder)) {
        m_startError = "no temporary folder";
        return;
    }
    m_folder = folder;
    m_linkA = m_folder + "/a";
    m_linkB = m_folder + "/b";
    m_lineLog = m_folder + "/line-sim.log";

    // At a real-time priority where allowed: on a busy machine a late wake-up would open a
    // gap in a frame that no adapter made.
    std::vector<std::string> words{lineSim, "--a", m_linkA, "--b", m_linkB, "--realtime"};
    words.insert(words.end(), lineArgs.begin(), lineArgs.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) {
        m_startError = "no pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_lineLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&m_linePid, lineSim.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        m_linePid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string deviceA, deviceB;
    // line-sim prints its two devices once both links exist; a failed start closes the pipe.
    const bool started = m_linePid > 0 && readLine(out[0], deviceA) && readLine(out[0], deviceB);
    m_lineOut = out[0];
    if (!started) {
        m_startError = "line-sim did not start";
        return;
    }

    std::vector<std::string> simArgs = simulatorArgs;
    simArgs.push_back("--port");
    simArgs.push_back(m_linkB);
    m_simulator = std::make_unique<SimulatorProcess>(simulator, simArgs);
    if (m_simulator->device().empty()) {
        m_startError = simulator + " did not open " + m_linkB;
        return;
    }
    m_ready = true;
}

WireLine::~WireLine()
{
    m_simulator.reset();
    stopLine();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

void WireLine::hangUpA()
{
    if (m_linePid > 0)
        ::kill(m_linePid, SIGUSR1);
}

std::string WireLine::putBackA(bool signal)
{
    if (m_linePid <= 0 || m_lineOut < 0)
        return {};
    if (signal)
        ::kill(m_linePid, SIGUSR2);
    std::string device;
    return readLine(m_lineOut, device, 30000) ? device : std::string();
}

std::string WireLine::stopLine()
{
    if (m_linePid > 0) {
        ::kill(m_linePid, SIGTERM);
        ::waitpid(m_linePid, nullptr, 0);
        m_linePid = -1;
    }
    if (m_lineOut >= 0) {
        ::close(m_lineOut);
        m_lineOut = -1;
    }
    return log();
}

std::string WireLine::log() const
{
    std::ifstream in(m_lineLog);
    std::stringstream text;
    text << in.rdbuf();
    return m_startError.empty() ? text.str() : m_startError + "\n" + text.str();
}
