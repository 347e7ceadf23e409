#pragma once

#include "Commands.h"
#include "Interrupt.h"
#include "host/Monitor.h"

#include <atomic>
#include <chrono>
#include <thread>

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

// Ends a Monitor's wait at once when Ctrl+C or SIGTERM comes: the Monitor waits in the
// library, which tarvik-cli's own interruptible waits do not reach, so a thread watches for
// the signal while the watch lives.
class MonitorWatch {
public:
    explicit MonitorWatch(host::Monitor& monitor)
        : m_thread([this, &monitor] {
              while (!m_done) {
                  if (!Interrupt::instance().sleep(std::chrono::milliseconds(50))) {
                      monitor.interrupt();
                      return;
                  }
              }
          })
    {
    }
    ~MonitorWatch()
    {
        m_done = true;
        m_thread.join();
    }
    MonitorWatch(const MonitorWatch&) = delete;
    MonitorWatch& operator=(const MonitorWatch&) = delete;

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

}  // namespace cli
