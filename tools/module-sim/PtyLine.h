#pragma once

#include "serial/LineMode.h"

#include <optional>
#include <string>

// The module's end of a pseudo-terminal: the master side, and the line setting the other
// program has put on the slave side, read back from the master.
namespace modulesim {

struct Pty {
    int master = -1;
    int slaveHold = -1;  // kept open so the master never sees a hang-up between users
    std::string slavePath;
};

// Opens a fresh pair with a raw slave side; nullopt with errno set on failure.
std::optional<Pty> openPty();

// The line setting the slave side has at this moment (termios2: any baud rate).
std::optional<LineMode> currentLine(int master);

}  // namespace modulesim
