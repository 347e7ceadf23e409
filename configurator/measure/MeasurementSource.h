#pragma once

#include "host/Snapshot.h"

#include <string>

// Where the measurement window's snapshots come from: the host poller on the window's port,
// or, in tests, a script. open() and poll() run on the polling thread; interrupt() may come
// from any thread and ends the wait in progress at once; close() runs after the polling
// thread has ended.
class MeasurementSource {
public:
    virtual ~MeasurementSource() = default;
    virtual bool open(std::string& error) = 0;
    virtual host::Snapshot poll() = 0;
    virtual void interrupt() = 0;
    virtual void close() = 0;
    virtual const host::PollPlan& plan() const = 0;
    // What the wiring verdicts rest on; set before the run starts. A source that does not
    // judge ignores it.
    virtual void setExpectation(const host::WiringExpectation&) {}
};
