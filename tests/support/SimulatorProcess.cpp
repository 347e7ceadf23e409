#include "SimulatorProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

SimulatorProcess::SimulatorProcess(const std::string& program, const std::vector<std::string>& args)
{
    int out[2];
    if (::pipe(out) != 0)
        return;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        m_device += c;
    ::close(out[0]);
}

SimulatorProcess::~SimulatorProcess()
{
    if (m_pid > 0) {
        // A frozen simulator runs again first. Only then: a SIGCONT that comes while the
        // simulator exits would cancel the stop the leak checker's tracer waits for, and the
        // exit would hang.
        if (m_frozen)
            ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void SimulatorProcess::freeze(bool frozen)
{
    if (m_pid > 0) {
        ::kill(m_pid, frozen ? SIGSTOP : SIGCONT);
        m_frozen = frozen;
    }
}

void SimulatorProcess::kill()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

void SimulatorProcess::interrupt()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGINT);
}
