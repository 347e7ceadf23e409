#include "serial/PortNames.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex overrideMutex;
PortOverride& installedOverride()
{
    static PortOverride override;
    return override;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

std::optional<int> comPortNumber(std::string_view name)
{
    if (name.size() < 4 || name.size() > 6)
        return std::nullopt;
    if (upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M')
        return std::nullopt;
    if (name[3] == '0')
        return std::nullopt;
    int number = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 256)
        return std::nullopt;
    return number;
}

std::string comPortEnvironmentVariable(int number)
{
    return "CORVANE_COM" + std::to_string(number);
}

void setPortOverride(PortOverride override)
{
    std::lock_guard lock(overrideMutex);
    installedOverride() = std::move(override);
}

std::string resolvePortName(std::string_view name)
{
    return resolvePort(name).path;
}

ResolvedPort resolvePort(std::string_view name)
{
    const auto number = comPortNumber(name);
    if (!number)
        return {std::string(name), PortSource::AsGiven};

    if (const char* value = std::getenv(comPortEnvironmentVariable(*number).c_str()); value && *value)
        return {value, PortSource::Environment};

    PortOverride override;
    {
        std::lock_guard lock(overrideMutex);
        override = installedOverride();
    }
    if (override) {
        if (auto path = override(*number); path && !path->empty())
            return {*path, PortSource::Override};
    }
    return {"/dev/ttyS" + std::to_string(*number - 1), PortSource::Default};
}
