#pragma once

// The service manager's notification protocol (sd_notify): readiness, reloads, stopping,
// a status line and the watchdog's keep-alive. Without $NOTIFY_SOCKET every call does
// nothing, so the daemon runs the same outside systemd.

#include <chrono>
#include <optional>
#include <string>

namespace gateway {

class Notifier {
public:
    Notifier();
    // Half the watchdog's interval when the manager asks for keep-alives ($WATCHDOG_USEC for
    // this process), else nothing.
    std::optional<std::chrono::milliseconds> watchdogPeriod() const { return period_; }

    void ready(const std::string& status);
    void reloading();
    void stopping();
    void status(const std::string& status);
    void keepAlive();

private:
    std::optional<std::chrono::milliseconds> period_;
};

}  // namespace gateway
