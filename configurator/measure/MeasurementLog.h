#pragma once

#include "host/Snapshot.h"

#include <memory>
#include <string>

// The CSV log of a measurement run: one line per poll, written and flushed from the
// polling thread as soon as the poll ends, so a crash or a pulled cable loses at most the
// poll in progress.
class MeasurementLog {
public:
    virtual ~MeasurementLog() = default;
    virtual void write(const host::Snapshot& snapshot) = 0;
};

// The host poller's CSV writer on a file; nullptr and `error` when the file cannot be made.
std::unique_ptr<MeasurementLog> openCsvLog(const std::string& path, const host::PollPlan& plan, std::string& error);
