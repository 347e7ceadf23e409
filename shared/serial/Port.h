#pragma once

#include "serial/Rs485.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// Why the last open of a port failed: the device path it tried and the system's error
// number (ENOENT, EACCES, EBUSY, ENOTTY, ...), or the driver's refusal of RS-485 mode.
struct PortOpenFailure {
    PortOpenFailure(std::string device = {}, int error = 0, std::optional<Rs485Refusal> rs485 = std::nullopt)
        : device(std::move(device)), error(error), rs485(std::move(rs485))
    {
    }

    std::string device;
    int error = 0;
    // Set when the device opened but its driver did not take the RS-485 setting asked for
    // (the port was closed again); `error` is then the refusal's errno.
    std::optional<Rs485Refusal> rs485;

    bool operator==(const PortOpenFailure&) const = default;
};

// The operations every device exchange goes through. SerialPort implements them on
// termios; tests put an in-memory port with a simulator's protocol core at the far end
// in its place.
//
// The device exchanges are paced by time: a caller writes a frame, lets a fixed time pass,
// then takes whatever the input queue holds. A caller that wants to act the moment bytes
// arrive (the Modbus master's frame-timed receive) waits with waitReadable instead.
class Port {
public:
    enum class Wait {
        Readable,     // bytes wait in the input queue
        TimedOut,     // the limit passed with nothing queued
        Failed,       // the port cannot be waited on: closed, or a port without waiting
        Lost,         // the device hung up or failed (see lost())
        Interrupted,  // the process's or the port's wait interrupt fired (serial/WaitInterrupt.h)
    };

    virtual ~Port() = default;

    // Opens the named port ("COM1".."COM8" or a device path) for exclusive read/write.
    virtual bool open(const std::string& name) = 0;
    // Applies a mode string "baud,parity,bits,stop"; false and nothing applied when malformed.
    virtual bool setMode(const std::string& mode) = 0;
    // Hands the bytes to the driver; true when it accepted them at once.
    virtual bool write(const std::uint8_t* data, std::size_t count) = 0;
    // Returns at once with what waits in the input queue, at most capacity bytes;
    // the rest stays queued for the next call.
    virtual std::size_t readQueued(std::uint8_t* buffer, std::size_t capacity) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Blocks until bytes wait in the input queue (at once when some already do) or the limit
    // has passed; reads nothing. Lost at once when the device has hung up or failed and
    // nothing is queued, Interrupted when the wait interrupt fires. A port that has no way to
    // wait answers Failed.
    virtual Wait waitReadable(std::chrono::microseconds limit)
    {
        (void)limit;
        return Wait::Failed;
    }

    // Why the last open failed; nullopt after a successful open, before any open, or when
    // the port cannot tell. Added after the operations above, which keep their order.
    virtual std::optional<PortOpenFailure> openFailure() const { return std::nullopt; }

    // Whether the device hung up or failed while open (a USB adapter pulled out, the other
    // side of a pseudo-terminal closed): poll reported POLLHUP or POLLERR with nothing queued,
    // or a read or write answered EIO. It stays lost until the next open; nothing more will
    // arrive, so callers stop waiting instead of taking it for a silent line.
    virtual bool lost() const { return false; }
    // Lets the limit pass without reading, ending early when the device is lost (Lost) or the
    // wait interrupt fires (Interrupted); TimedOut when the limit passed. A port that has no
    // way to wait answers Failed at once, and the caller passes the time on its own clock.
    virtual Wait idle(std::chrono::microseconds limit)
    {
        (void)limit;
        return Wait::Failed;
    }

    // The port's own wait interrupt: a descriptor that ends this port's waits (Interrupted)
    // as long as it is readable, besides the process's; the port never reads it. Stops one
    // port's waits and no other's (serial/WaitInterrupt.h). -1 (the start) watches none; kept
    // across close and open. A port without waits has nothing to end and ignores it. Added
    // after the operations above, which keep their order.
    virtual void setWaitInterrupt(int fd) { (void)fd; }
};
