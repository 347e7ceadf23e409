#pragma once

#include "PtyPair.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The far end of a PtyPair, run on a thread of its own: it records every byte the code under
// test writes, with its arrival time and the line settings in force when it arrived, records
// every change of the line settings as it happens, and can answer through a script.
//
//   PtyPair pty;
//   ScriptedPeer peer(pty, [](const std::vector<ScriptedPeer::Byte>& chunk) {
//       return std::vector<std::uint8_t>{0x12, 0x34};      // sent back at once
//   });
//   ... run the code under test on pty.slavePath() ...
//   peer.waitForBytes(3, 2s);
//   auto bytes = peer.received();      // value, at, line for every byte
//   auto changes = peer.lineChanges(); // at, line for every setMode
//
// Times are std::chrono::steady_clock (CLOCK_MONOTONIC), the clock of realTime(), taken the
// moment the peer's thread wakes. The line of a byte is read from the master (TCGETS2) right
// after the byte is read. Tests of timing call raisePriority() so that the stamps stay
// within tens of microseconds of the arrivals on a busy machine. Remember what a pseudo-terminal
// keeps: speed, stop bits, odd and mark/space flags; it forces 8 data bits and no parity.
//
// The peer puts the pair into packet mode (PtyPair::enableLineChangeEvents); do not read
// the master yourself while it runs.
class ScriptedPeer {
public:
    using Clock = std::chrono::steady_clock;

    struct Byte {
        std::uint8_t value = 0;
        Clock::time_point at;
        DriverLine line;
    };
    struct LineChange {
        Clock::time_point at;
        DriverLine line;
    };

    // Called on the peer's thread with the bytes of one read (all arrived together); what it
    // returns is written back at once.
    using Script = std::function<std::vector<std::uint8_t>(const std::vector<Byte>& chunk)>;
    // Called on the peer's thread after a change of the line settings; what it returns is
    // written back at once.
    using LineScript = std::function<std::vector<std::uint8_t>(const LineChange& change)>;

    explicit ScriptedPeer(PtyPair& pty, Script script = {}, LineScript lineScript = {});
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // Runs the peer's thread under SCHED_FIFO at kPriority (above PreciseTiming's), where the
    // process may; false where it may not. Only for scripts that answer at once: a
    // real-time thread that spins takes a whole processor.
    static constexpr int kPriority = 20;
    bool raisePriority();

    // Replaces the scripts (safe while running).
    void setScript(Script script, LineScript lineScript = {});
    // Writes on the master from the calling thread.
    bool send(const std::vector<std::uint8_t>& bytes);

    // Snapshots of what was recorded so far.
    std::vector<Byte> received() const;
    std::vector<std::uint8_t> receivedValues() const;
    std::vector<LineChange> lineChanges() const;
    // Forgets what was recorded.
    void clear();

    // Waits until at least count bytes (line changes) were recorded; false on timeout. A byte
    // is recorded after the script has seen it and its reply has been written, so when these
    // return, the peer has also answered.
    bool waitForBytes(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForLineChanges(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void run();

    PtyPair& m_pty;
    int m_stopPipe[2] = {-1, -1};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Script m_script;
    LineScript m_lineScript;
    std::vector<Byte> m_received;
    std::vector<LineChange> m_lineChanges;
    std::thread m_thread;
};
