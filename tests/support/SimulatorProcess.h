#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A simulator program run as a child process. It prints the pseudo-terminal it serves on
// its first output line; device() is empty when it did not start. The program is asked to
// stop (SIGTERM) when the object goes; kill() ends it at once, so that the far end of the
// line closes under whoever has it open.
class SimulatorProcess {
public:
    SimulatorProcess(const std::string& program, const std::vector<std::string>& args);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    const std::string& device() const { return m_device; }
    void kill();
    // SIGINT, as Ctrl+C sends it; the object still waits for the end when it goes.
    void interrupt();
    // SIGSTOP (true) or SIGCONT: a frozen simulator keeps its line open and answers nothing.
    void freeze(bool frozen);

private:
    pid_t m_pid = -1;
    bool m_frozen = false;
    std::string m_device;
};
