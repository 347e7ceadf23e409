/*
 * Formats one journald-prefixed line and writes it to standard error, looping over partial writes;
 * a write returning zero or an error silently drops the rest.
 */
#include "gateway/Log.h"

#include <unistd.h>

namespace gateway {

void log(LogLevel level, const std::string& text)
{
    const std::string line = "<" + std::to_string(static_cast<int>(level)) + ">pelmora-gateway: " + text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace gateway
