#pragma once

#include "Commands.h"
#include "host/Monitor.h"
#include "serial/Rs485.h"

namespace cli {

// Hands the monitor the RS-485 mode that --rs485 sets for `portName` (the library's port
// applies it when it opens; refused, the open fails before anything is sent).
inline void takeRs485(host::Monitor& monitor, const QString& portName)
{
    if (const auto rs485 = rs485ForPort(portName.toStdString()))
        monitor.setRs485(formatRs485(*rs485));
}

// Opens the monitor's port; when it does not open, says why (the library's words, then what
// is wrong with the device named `portName`) and gives false.
inline bool openMonitor(host::Monitor& monitor, const QString& portName, Streams s)
{
    takeRs485(monitor, portName);
    std::string error;
    if (monitor.open(error)) return true;
    diagnose(s, QString::fromStdString(error));
    explainPort(portName, s);
    return false;
}

}  // namespace cli
