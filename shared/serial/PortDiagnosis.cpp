#include "serial/PortDiagnosis.h"

#include "serial/PortNames.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

std::string commandOf(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(comm, command);
    return command.empty() ? std::string("?") : command;
}

void addHolder(std::vector<PortHolder>& holders, pid_t pid, bool lock)
{
    for (PortHolder& h : holders) {
        if (h.pid == pid) {
            h.lock = h.lock || lock;
            return;
        }
    }
    holders.push_back({pid, commandOf(pid), lock});
}

std::string holdersText(const std::vector<PortHolder>& holders)
{
    std::string text;
    for (const PortHolder& h : holders) {
        if (!text.empty())
            text += ", ";
        text += "PID " + std::to_string(h.pid) + " (" + h.command + (h.lock ? ", holds a lock on it" : "") + ")";
    }
    return text;
}

} // namespace

std::string portResolutionText(std::string_view name)
{
    const auto number = comPortNumber(name);
    if (!number)
        return {};
    const ResolvedPort resolved = resolvePort(name);
    const std::string variable = comPortEnvironmentVariable(*number);
    const std::string head = std::string(name) + " stands for " + resolved.path;
    switch (resolved.source) {
    case PortSource::Environment: return head + " (" + variable + ")";
    case PortSource::Override: return head + " (assigned in Tarvik's port menu; " + variable + " overrides it)";
    case PortSource::Default:
        if (*number > kWindowComPorts)
            return head + " (its default: nothing assigns a device to it); point it at a device with " + variable
                   + "=/dev/ttyUSB0 (Tarvik's port menu assigns COM1..COM" + std::to_string(kWindowComPorts)
                   + " only), or give --port the device path";
        return head + " (its default: nothing assigns a device to it); point it at a device with " + variable
               + "=/dev/ttyUSB0 or in Tarvik's port menu, or give --port the device path";
    case PortSource::AsGiven: break;
    }
    return {};
}

std::vector<PortHolder> portHolders(const std::string& device, pid_t self)
{
    std::vector<PortHolder> holders;
    const std::string target = canonical(device);
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || pid == self)
                continue;
            const std::string fds = std::string("/proc/") + e->d_name + "/fd";
            DIR* dir = ::opendir(fds.c_str());
            if (!dir)
                continue;
            while (const dirent* f = ::readdir(dir)) {
                if (f->d_name[0] == '.')
                    continue;
                char link[PATH_MAX];
                const ssize_t n = ::readlink((fds + "/" + f->d_name).c_str(), link, sizeof link - 1);
                if (n <= 0)
                    continue;
                link[n] = '\0';
                if (target == link) {
                    addHolder(holders, static_cast<pid_t>(pid), false);
                    break;
                }
            }
            ::closedir(dir);
        }
        ::closedir(proc);
    }
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:3 0 EOF": the holder, then the lock's file as
    // major:minor:inode of its file system (in hexadecimal) and its inode.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            std::istringstream in(line);
            std::string ordinal, kind, mode, access, pidText, file;
            in >> ordinal >> kind;
            if (kind == "->")
                in >> kind;
            in >> mode >> access >> pidText >> file;
            unsigned major = 0, minor = 0;
            unsigned long inode = 0;
            if (std::sscanf(file.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3)
                continue;
            const long pid = std::strtol(pidText.c_str(), nullptr, 10);
            if (pid > 0 && pid != self && major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino)
                addHolder(holders, static_cast<pid_t>(pid), true);
        }
    }
    return holders;
}

std::string portOpenDiagnosis(std::string_view name, const PortOpenFailure& failure, pid_t self)
{
    const std::string& device = failure.device;
    const std::string reason = std::strerror(failure.error);
    switch (failure.error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return device + " is absent (" + reason + "): plug in the adapter, or give --port the device it has"
               + " (ls /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id)";
    case ENOTTY:
        return device + " is not a terminal (" + reason + "): it is no serial port; give --port a serial device"
               + " such as /dev/ttyS0, /dev/ttyUSB0 or a pseudo-terminal";
    case EISDIR:
        return device + " is a folder (" + reason + "): give --port a serial device";
    case EACCES:
    case EPERM:
        return device + ": no permission to read and write it (" + reason
               + "): add the user to the group dialout (sudo usermod -aG dialout $USER) and log in again";
    case EBUSY:
    case EWOULDBLOCK: {
        std::vector<PortHolder> holders = portHolders(device, self);
        // A refused lock (EWOULDBLOCK) is the lock holder's doing: the far end of a
        // pseudo-terminal may have the device open too without keeping anyone out.
        if (failure.error == EWOULDBLOCK) {
            std::vector<PortHolder> locking;
            for (const PortHolder& h : holders)
                if (h.lock)
                    locking.push_back(h);
            if (!locking.empty())
                holders = std::move(locking);
        }
        if (holders.empty())
            return device + " is busy, held by another program (" + reason
                   + "), which Linux does not name to us (another user's?): end it (fuser -v " + device + ")";
        return device + " is busy, held by another program: " + holdersText(holders) + "; end it, or use another port";
    }
    default: break;
    }
    (void)name;
    return device + ": " + reason;
}

std::string portLostDiagnosis(std::string_view name)
{
    const std::string device = resolvePortName(name);
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 && (errno == ENOENT || errno == ENODEV || errno == ENXIO))
        return "the port went during the exchange: its device " + device
               + " is gone (an adapter unplugged, or the far end of a pseudo-terminal closed); this is no silent "
                 "module: connect the device again and run the command again";
    return "the port went during the exchange: " + device
           + " hung up (an adapter unplugged and back, or the far end closed); this is no silent module: check the "
             "connection and run the command again";
}
