/*
 * Opens a pseudo-terminal master, grants and unlocks it, opens its slave by name and keeps that
 * descriptor, then puts the slave in raw mode. Any failure before the slave is open closes the
 * master and returns nothing.
 */
#include "PtyLine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace modulesim {

std::optional<Pty> openPty()
{
    Pty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0)
        return std::nullopt;
    if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
        ::close(pty.master);
        return std::nullopt;
    }
    const char* name = ptsname(pty.master);
    if (!name) {
        ::close(pty.master);
        return std::nullopt;
    }
    pty.slavePath = name;
    pty.slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slaveHold < 0) {
        ::close(pty.master);
        return std::nullopt;
    }
    // No echo and no character processing before the other program sets its own modes.
    termios raw{};
    if (tcgetattr(pty.slaveHold, &raw) == 0) {
        cfmakeraw(&raw);
        // A failure to read or set the slave's modes is not reported; the pair is returned either
        // way.
        tcsetattr(pty.slaveHold, TCSANOW, &raw);
    }
    return pty;
}

}  // namespace modulesim
