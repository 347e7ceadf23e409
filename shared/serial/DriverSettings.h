#pragma once

#include "serial/LineMode.h"

#include <cstdint>
#include <optional>

// The kernel's settings record of a terminal (struct termios2, read with TCGETS2 and applied
// with TCSETS2), mirrored field for field so that no one outside DriverSettings.cpp needs
// <asm/termbits.h>, which cannot share a translation unit with <termios.h>.
//
// termios2 carries any speed (BOTHER with the speed in ospeed/ispeed), so 14400 and 76800
// need no special case, and TCSETS2 applies a record whose only change is the parity flag,
// where glibc's tcsetattr can answer EINVAL on a pseudo-terminal.
struct DriverSettings {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0;
    std::uint32_t lflag = 0;
    std::uint8_t line = 0;
    std::uint8_t cc[19] = {};
    std::uint32_t ispeed = 0;
    std::uint32_t ospeed = 0;
};

// A driver record read as line settings: what a peer or a test checks.
struct DriverLine {
    std::uint32_t baud = 0;          // output speed, decoded from Bxxx or BOTHER
    std::uint32_t inputBaud = 0;     // input speed (equal to baud unless set apart)
    int dataBits = 8;                // from CSIZE
    bool parityEnabled = false;      // PARENB
    bool parityOdd = false;          // PARODD
    bool markSpace = false;          // CMSPAR
    bool twoStopBits = false;        // CSTOPB (1.5 stop bits with 5 data bits on a UART)
    bool parityChecked = false;      // INPCK
    bool localLine = false;          // CLOCAL
    bool receiverOn = false;         // CREAD
    bool rtsCtsFlow = false;         // CRTSCTS
    bool xonXoffFlow = false;        // IXON or IXOFF

    // The parity these flags give, as a mode string names it.
    Parity parity() const;

    friend bool operator==(const DriverLine&, const DriverLine&) = default;
};

// TCGETS2 / TCSETS2 on an open terminal; false with errno set on failure.
bool readDriverSettings(int fd, DriverSettings& settings);
bool applyDriverSettings(int fd, const DriverSettings& settings);

// Puts a line mode into a record: speed, data bits, parity (with CMSPAR for mark and space),
// stop bits. Everything else is kept. False, with the record unchanged, when termios cannot
// express the mode: data bits outside 5..8, or a stop setting a UART would turn into another
// one (termios has a single "two stop bits" flag, which a UART sends as 1.5 stop bits with
// 5 data bits and as 2 otherwise: so "1.5" is only possible with 5 data bits, and "2" only
// with 6 to 8).
bool putLineMode(DriverSettings& settings, const LineMode& mode);

// Turns a terminal into a plain byte channel: no line editing, echo, signal characters,
// character translation or output processing; no XON/XOFF or RTS/CTS flow control; the
// receiver on and the modem status lines ignored; reads never wait (VMIN 0, VTIME 0).
// Speed, data bits, parity, stop bits and parity checking are kept.
void makeRawChannel(DriverSettings& settings);

DriverLine describe(const DriverSettings& settings);

// TCGETS2 on fd, described; nullopt when the ioctl fails. On the master side of a
// pseudo-terminal this reads the slave's settings.
std::optional<DriverLine> readDriverLine(int fd);
