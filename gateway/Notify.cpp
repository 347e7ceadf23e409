/*
 * Passes the daemon's readiness, reload, stop, status and watchdog messages to the service manager
 * through sd_notify, and works out the keep-alive period once, at construction.
 */
#include "gateway/Notify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace gateway {

Notifier::Notifier()
{
    std::uint64_t usec = 0;
    // Microseconds are halved into milliseconds, with a floor of 1: 30000000 µs gives 15000 ms.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        period_ = std::chrono::milliseconds(std::max<std::uint64_t>(usec / 2000, 1));
}

void Notifier::ready(const std::string& status)
{
    sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void Notifier::reloading()
{
    sd_notify(0, "RELOADING=1\nSTATUS=reloading the configuration");
}

void Notifier::stopping()
{
    sd_notify(0, "STOPPING=1\nSTATUS=stopping");
}

void Notifier::status(const std::string& status)
{
    sd_notify(0, ("STATUS=" + status).c_str());
}

void Notifier::keepAlive()
{
    sd_notify(0, "WATCHDOG=1");
}

}  // namespace gateway
