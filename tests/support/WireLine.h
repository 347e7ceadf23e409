#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class SimulatorProcess;

// A simulator behind line-sim, for tests that must prove an exchange over a paced line with
// real adapters rather than over a bare pseudo-terminal:
//
//   WireLine wire(LINE_SIM_PATH, {"--adapter-a", "ftdi"},
//                 TRANSDUCER_SIM_PATH, {"--set", "mode=9600,N,8,1"});
//   ASSERT_TRUE(wire.ready()) << wire.log();
//   ... open wire.portA() as the master's port ...
//
// line-sim runs with its two links in a fresh folder and the given options (adapters,
// modes, faults); the simulator runs with the given options and `--port` on side b. Both
// are waited for by what they print once ready (line-sim its two devices after making the
// links, a simulator its device after opening and setting it), never by sleeping; a
// start-up that fails leaves ready() false and says why in log(). Everything is stopped
// (SIGTERM) and removed when the object goes.
class WireLine {
public:
    WireLine(const std::string& lineSim, const std::vector<std::string>& lineArgs, const std::string& simulator,
             const std::vector<std::string>& simulatorArgs);
    ~WireLine();
    WireLine(const WireLine&) = delete;
    WireLine& operator=(const WireLine&) = delete;

    bool ready() const { return m_ready; }
    // The master's end of the line (a symbolic link to side a's pseudo-terminal).
    const std::string& portA() const { return m_linkA; }
    const std::string& portB() const { return m_linkB; }

    // Side a hangs up as a pulled USB adapter does (line-sim's SIGUSR1; needs the default
    // --hangup a). Its link goes with it.
    void hangUpA();
    // Side a, hung up, is put back: a new pseudo-terminal linked at portA(). With `signal`,
    // at once (line-sim's SIGUSR2); without, when line-sim's --replug-after puts it back.
    // Returns the new device once line-sim has made the link; empty when it did not within
    // 30 s.
    std::string putBackA(bool signal = true);
    // Stops line-sim (SIGTERM) and returns all it wrote on standard error: the --verbose log,
    // if asked for, and its summary of characters, collisions and faults.
    std::string stopLine();
    // What line-sim wrote on standard error so far, and why the start failed, if it did.
    std::string log() const;

private:
    pid_t m_linePid = -1;
    int m_lineOut = -1;  // line-sim's standard output: a put-back side's device comes there
    std::string m_folder;
    std::string m_linkA, m_linkB, m_lineLog;
    std::string m_startError;
    std::unique_ptr<SimulatorProcess> m_simulator;
    bool m_ready = false;
};
