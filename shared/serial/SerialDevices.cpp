#include "serial/SerialDevices.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// "ttyS10" after "ttyS9": the name's trailing number compared as a number.
bool byNameAndNumber(const SerialDevice& a, const SerialDevice& b)
{
    auto split = [](const std::string& path) {
        const std::string name = fs::path(path).filename().string();
        std::size_t digits = name.size();
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
        const std::string number = name.substr(digits);
        return std::tuple(name.substr(0, digits), number.size(), number);
    };
    return split(a.path) < split(b.path);
}

bool hasPrefix(const std::string& name, const std::string& prefix)
{
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

// False only when the kernel says plainly that no UART sits behind the node.
bool uartPresent(const DeviceRoots& roots, const std::string& name)
{
    std::ifstream type(roots.sysTty + "/" + name + "/type");
    int value = -1;
    if (!(type >> value)) return true; // cannot tell: list it
    return value != 0;                 // PORT_UNKNOWN
}

} // namespace

std::vector<SerialDevice> findSerialDevices(const DeviceRoots& roots)
{
    std::vector<SerialDevice> found;
    std::error_code ec;

    std::vector<SerialDevice> byId;
    for (const auto& entry : fs::directory_iterator(roots.dev + "/serial/by-id", ec)) {
        std::error_code targetError;
        const fs::path target = fs::canonical(entry.path(), targetError);
        if (targetError) continue;
        byId.push_back({entry.path().string(), target.string()});
    }
    std::sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    found.insert(found.end(), byId.begin(), byId.end());

    std::vector<SerialDevice> groups[3];
    const std::string prefixes[3] = {"ttyUSB", "ttyACM", "ttyS"};
    for (const auto& entry : fs::directory_iterator(roots.dev, ec)) {
        const std::string name = entry.path().filename().string();
        for (int g = 0; g < 3; ++g) {
            if (!hasPrefix(name, prefixes[g])) continue;
            std::error_code statError;
            if (!fs::exists(entry.path(), statError)) break;
            if (g == 2 && !uartPresent(roots, name)) break;
            groups[g].push_back({entry.path().string(), entry.path().string()});
            break;
        }
    }
    for (auto& group : groups) {
        std::sort(group.begin(), group.end(), byNameAndNumber);
        found.insert(found.end(), group.begin(), group.end());
    }
    return found;
}

DeviceState deviceState(const std::string& path)
{
    if (::access(path.c_str(), F_OK) != 0) return DeviceState::Absent;
    if (::access(path.c_str(), R_OK | W_OK) != 0) return errno == ENOENT ? DeviceState::Absent : DeviceState::NoAccess;
    return DeviceState::Present;
}
