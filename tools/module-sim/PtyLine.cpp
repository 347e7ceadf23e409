// termios2 lives alone in this file: <asm/termbits.h> and <termios.h> do not mix.
#include "PtyLine.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace modulesim {

namespace {

// Unknown codes give 0, the baud value for an unknown speed.
std::uint32_t standardBaud(unsigned code)
{
    switch (code) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

}  // namespace

std::optional<LineMode> currentLine(int master)
{
    termios2 t{};
    if (::ioctl(master, TCGETS2, &t) != 0)
        return std::nullopt;
    LineMode line;
    const unsigned code = t.c_cflag & CBAUD;
    // BOTHER means an arbitrary rate held in c_ospeed; only the output speed is read.
    line.baud = code == BOTHER ? t.c_ospeed : standardBaud(code);
    // Any character size other than 5, 6 or 7 counts as 8 data bits.
    switch (t.c_cflag & CSIZE) {
    case CS5: line.dataBits = 5; break;
    case CS6: line.dataBits = 6; break;
    case CS7: line.dataBits = 7; break;
    default: line.dataBits = 8; break;
    }
    line.stopBits = (t.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
    // With PARENB, CMSPAR turns parity into stick parity: PARODD selects mark, otherwise space.
    if (!(t.c_cflag & PARENB))
        line.parity = Parity::None;
    else if (t.c_cflag & CMSPAR)
        line.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        line.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    return line;
}

}  // namespace modulesim
