#pragma once

#include "Commands.h"
#include "host/Monitor.h"

namespace cli {

// Opens the monitor's port; when it does not open, says why (the library's words, then what
// is wrong with the device named `portName`) and gives false.
inline bool openMonitor(host::Monitor& monitor, const QString& portName, Streams s)
{
    std::string error;
    if (monitor.open(error)) return true;
    diagnose(s, QString::fromStdString(error));
    explainPort(portName, s);
    return false;
}

}  // namespace cli
