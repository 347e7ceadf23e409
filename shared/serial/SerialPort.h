#pragma once

#include "serial/DriverSettings.h"
#include "serial/Port.h"
#include "serial/Rs485Device.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// One serial port on a POSIX terminal device (a UART, a USB adapter, a pseudo-terminal).
//
// open    closes the port first if it is open; then resolves the name (serial/PortNames.h),
//         opens the device read/write without making it the controlling terminal, refuses
//         anything that is not a terminal, and takes it exclusively: an flock (so a second
//         open fails in this process and in any other, root included) and TIOCEXCL (so
//         programs that do not flock are kept out too, root excepted). It then makes the
//         terminal a plain byte channel (see makeRawChannel); speed, framing and parity
//         checking are left as the driver has them.
// setMode parses the mode string (serial/LineMode.h) and puts it into the driver's record as
//         read at that moment, everything else kept; then applies it with TCSETS2, drops DTR
//         and raises RTS. Malformed strings, modes termios cannot express (see putLineMode)
//         and records the driver refuses or quietly changes (the record is read back after
//         applying) make it return false with nothing applied. A device without modem lines
//         (a pseudo-terminal, some adapters: the ioctls answer ENOTTY or EINVAL) is still
//         usable: setMode succeeds and modemLinesPresent() says false. A modem-line ioctl
//         that fails for another reason makes setMode return false, the line settings
//         already applied.
// write   synchronous port: waits for room in the driver's output buffer, 1000 ms at most in
//         all, and returns true when every byte was handed over. It does not wait for the
//         bytes to leave the wire (use drainTransmitter for that).
//         asynchronous port: hands over what the driver takes at once and never waits.
//         Returns true only when the transfer is complete at once (the driver's output
//         queue is empty right afterwards); false while bytes are still on their way out,
//         although they do go out. Bytes the driver's buffer has no room for (only possible
//         with kilobytes queued) are not sent and also give false.
// readQueued returns at once: FIONREAD tells what waits, at most capacity bytes are read,
//         the rest stays queued. 0 when nothing waits, on error or when closed. A Linux
//         terminal holds no sticky line-error state that would block further reads, so
//         there is nothing to clear. EIO (a hung-up terminal) or end of file marks the port
//         lost.
// waitReadable  ppoll on the descriptor for input and on the process's and the port's wait
//         interrupts (serial/WaitInterrupt.h), to the microsecond, restarted after a signal
//         with the time left. Failed when closed; Interrupted when an interrupt fires; Lost
//         when the device hung up or reports an error (POLLHUP, POLLERR). A hang-up takes the
//         input queue with it: the kernel empties a hung-up terminal's input (and its reads
//         give end of file), so bytes that came before it and were not read yet are gone.
// idle    the same poll without asking for input: the limit passes unless the port is lost
//         or the wait interrupted.
// lost    set by a hang-up or error seen by the waits, or EIO from a read, ioctl or write;
//         cleared by open.
// RS-485  open puts the port's RS-485 setting (setRs485), else the one the process gives
//         for the name (rs485ForPort), into the driver as its last step and reads it back;
//         without either the driver's mode is left as it is. A driver that refuses it, or
//         holds another setting afterwards, makes open fail: the port is closed again and
//         openFailure() carries the refusal.
// close   gives up the exclusive claims and closes; harmless when closed.
//
// One thread uses a port at a time; there are no locks.
class SerialPort : public Port {
public:
    enum class Transfers { Synchronous, Asynchronous };

    static constexpr std::chrono::milliseconds kWriteTimeout{1000};

    explicit SerialPort(Transfers transfers = Transfers::Synchronous);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool open(const std::string& name) override;
    bool setMode(const std::string& mode) override;
    bool write(const std::uint8_t* data, std::size_t count) override;
    std::size_t readQueued(std::uint8_t* buffer, std::size_t capacity) override;
    void close() override;
    bool isOpen() const override;
    Wait waitReadable(std::chrono::microseconds limit) override;
    bool lost() const override { return m_fd >= 0 && m_lost; }
    Wait idle(std::chrono::microseconds limit) override;
    void setWaitInterrupt(int fd) override { m_interruptFd = fd; }
    // The device path tried and the errno of the step that failed: the open itself, the
    // terminal check (ENOTTY), the flock (EWOULDBLOCK when another holds it), reading or
    // applying the driver's settings.
    std::optional<PortOpenFailure> openFailure() const override { return m_openFailure; }

    // Waits until every written byte has left: the driver's output queue is empty and, where
    // the driver can tell (TIOCSERGETLSR on UARTs), the transmitter's shift register too.
    // Polls every 100 µs; true when empty within the limit, false on timeout or when closed.
    // A pseudo-terminal has no output queue (written bytes go straight into the master's
    // input), so there it is empty at once.
    bool drainTransmitter(std::chrono::milliseconds limit);

    // The open descriptor (for poll() with a deadline), or -1 when closed.
    int fd() const { return m_fd; }
    Transfers transfers() const { return m_transfers; }

    // The device path that the last successful open used.
    const std::string& devicePath() const { return m_devicePath; }

    // What setMode last asked the driver for, as a line description; nullopt before the
    // first successful setMode since open. A pseudo-terminal forces 8 data bits and clears
    // the parity flag in its own copy, so tests check framing here and speed at the peer.
    std::optional<DriverLine> requestedLine() const;
    // The DTR and RTS states the last setMode asked for (DTR off, RTS on), and whether the
    // device has modem lines at all.
    bool dtrActive() const { return m_dtrActive; }
    bool rtsActive() const { return m_rtsActive; }
    bool modemLinesPresent() const { return m_modemLinesPresent; }

    // The RS-485 setting of this port, kept for every later open (nullopt: none of its own,
    // the process's source decides). On an open port it is put into the driver at once:
    // false when the driver refuses it (rs485Refusal() says why; the port stays open with
    // what the driver holds, and the setting is not kept).
    bool setRs485(std::optional<Rs485Setting> setting);
    // The last refusal of setRs485 or open; cleared by every successful setRs485 or open.
    std::optional<Rs485Refusal> rs485Refusal() const { return m_rs485Refusal; }
    // For tests: the device control calls of RS-485 mode.
    void setRs485Control(Rs485Control control) { m_rs485Control = control; }

private:
    struct TransferState {
        std::size_t pendingBytes = 0;
    };

    // Kept in this order: handle, line settings, read transfer, write transfer.
    int m_fd = -1;
    DriverSettings m_lineSettings;
    TransferState m_readTransfer;
    TransferState m_writeTransfer;

    Transfers m_transfers;
    bool m_modeApplied = false;
    bool m_dtrActive = false;
    bool m_rtsActive = false;
    bool m_modemLinesPresent = true;
    bool m_lost = false;
    int m_interruptFd = -1;
    std::string m_devicePath;
    std::optional<PortOpenFailure> m_openFailure;
    std::optional<Rs485Setting> m_rs485;
    std::optional<Rs485Refusal> m_rs485Refusal;
    Rs485Control m_rs485Control = kernelRs485Control();

    bool setModemLines();
    Wait waitFor(short events, std::chrono::microseconds limit);
    bool failOpen(const std::string& path, int error);
};
