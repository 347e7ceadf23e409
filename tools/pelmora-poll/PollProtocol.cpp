#include "PollProtocol.h"

#include <cstdlib>
#include <sstream>

std::vector<PollProtocol>& pollProtocols()
{
    static std::vector<PollProtocol> list;
    return list;
}

PollProtocolRegistrar::PollProtocolRegistrar(PollProtocol protocol)
{
    pollProtocols().push_back(std::move(protocol));
}

bool number(const std::string& text, long low, long high, long& value)
{
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

bool numbers(const std::string& text, long low, long high, std::vector<long>& out)
{
    std::istringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        long n = 0;
        if (!number(item, low, high, n))
            return false;
        out.push_back(n);
    }
    return !out.empty();
}

bool numberRanges(const std::string& text, long low, long high, std::vector<long>& out)
{
    std::istringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        const auto dash = item.find('-');
        long first = 0;
        long last = 0;
        if (dash == std::string::npos) {
            if (!number(item, low, high, first))
                return false;
            last = first;
        } else if (!number(item.substr(0, dash), low, high, first) || !number(item.substr(dash + 1), low, high, last)
                   || first > last) {
            return false;
        }
        for (long n = first; n <= last; ++n)
            out.push_back(n);
    }
    return !out.empty() && !text.empty() && text.back() != ',';
}
