#pragma once

#include <functional>

// The main window's timers (ids 1, 2, 3), armed and stopped by the device exchange.
// The real implementation (QtWindowTimers) runs QTimers on the user-interface thread;
// tests drive a virtual one that fires them in order of due time without sleeping.
class WindowTimers {
public:
    using Handler = std::function<void(int timerId)>;
    virtual ~WindowTimers() = default;

    // Where every timer's ticks go.
    virtual void setHandler(Handler handler) = 0;
    // (Re)arms timer `id` to fire every `periodMs` milliseconds until stopped; the first
    // tick comes `periodMs` after this call.
    virtual void arm(int id, int periodMs) = 0;
    // Stops timer `id`; a stopped or unknown timer is left as it is.
    virtual void stop(int id) = 0;
    virtual bool isArmed(int id) const = 0;
};
