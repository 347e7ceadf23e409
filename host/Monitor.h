#pragma once

// The host-side poller: opens the port through libpelmora (loaded with PelmoraLibrary, as any
// host loads it), polls the plan's registers, converts them, judges the wiring, keeps line
// statistics and a decoded trace of the frames. One Monitor owns one port while it is open.
//
// Threads: poll() blocks for as long as the exchange takes and is called from one worker
// thread; interrupt() may be called from any thread and ends the wait in progress at once
// (the poll returns with Snapshot::interrupted). Everything else belongs to the thread that
// polls, or to any thread while no poll runs.
//
// Interrupts: interrupt() reaches this Monitor's waits alone (its master gets a wait
// interrupt of its own), so a program that polls several lines with several Monitors stops
// one of them without the others. Every wait also watches the process's wait interrupt
// (serial/WaitInterrupt.h), where a program routes SIGINT and SIGTERM: once that has fired,
// every poll() and pause() ends at once as interrupted, and keeps doing so. A Monitor never
// changes the process's wait interrupt, nor the library's.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/PelmoraLibrary.h"
#include "host/Snapshot.h"

namespace host {

class Monitor {
public:
    Monitor(PelmoraLibrary& library, PollPlan plan, std::string port);  // port: COMn or a device path
    // Several modules on one line (RS-485 is multi-drop): the plans share the port, its
    // protocol and its line settings (the first plan's are set at open()), each with its own
    // address. poll(k) polls plan k; each plan keeps its own readings, poll numbers and (IEC)
    // link state, the line statistics are the line's. The plans must not be empty.
    Monitor(PelmoraLibrary& library, std::vector<PollPlan> plans, std::string port);
    ~Monitor();                               // closes the port
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Opens and sets up the port; false with a message for a person in `error` when the
    // library lacks what the plan needs or the port cannot be opened or set.
    bool open(std::string& error);
    void close();
    bool isOpen() const;

    // One poll, blocking: every register of the plan once (Modbus: as few read requests as
    // the addresses allow; IEC: a station interrogation, its answers read through class 1
    // and 2 requests). A port that hangs up or fails gives Snapshot::portLost, and the
    // Monitor closes it: open() again to go on. Every poll starts with nothing valid: a
    // reading is valid only when this poll brought it. The verdicts and phasors judge the
    // valid readings that carry no quality flag (host::judgeable).
    Snapshot poll();
    // One poll of plan `index` (0 for a Monitor of one plan); as poll() in every other way.
    Snapshot poll(std::size_t index);
    std::size_t planCount() const;
    // From any thread: the wait in progress (in poll() or pause()) ends at once, and so do
    // the waits of the poll it belongs to. Every interrupt() is reported by one poll() or
    // pause(): the one in progress, or the next one when none is (it then ends at once).
    // The poll() or pause() after that waits normally again.
    void interrupt();
    // Waits for `duration`, or less when interrupt() comes; false when cut short (an
    // interrupt() that came as the time ran out counts too).
    bool pause(std::chrono::milliseconds duration);

    const PollPlan& plan() const;             // the first plan
    const PollPlan& plan(std::size_t index) const;
    // The statistics since open() (also in every Snapshot).
    const LineStatistics& statistics() const;

    // The trace: at most `entries` frames are kept in each Snapshot (default 200; 0 keeps
    // none), and `callback`, when set, gets every frame as it is decoded, on the polling
    // thread.
    void setTraceLimit(std::size_t entries);
    void setTraceCallback(std::function<void(const TraceEntry&)> callback);

    // How long a device may take to begin its answer (default: the line time of request and
    // answer at the plan's speed plus 200 ms).
    void setResponseTimeout(std::chrono::milliseconds timeout);

    // What the wiring verdicts of every later poll rest on (the power's direction, the
    // load's power factor); default-constructed: import, 0.3 lagging .. 0.8 leading.
    void setExpectation(const WiringExpectation& expected);
    const WiringExpectation& expectation() const;
    // The kernel RS-485 mode open() puts the port in (the library's setRs485 text: "off",
    // "rts-on-send[,before=MS][,after=MS]", ...); empty (the default) leaves the driver as it
    // is. A driver that does not hold it fails open(), before anything is sent.
    void setRs485(std::string setting);

private:
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace host
