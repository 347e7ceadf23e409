// transducer-sim's IEC 60870-5-101 side: the controlled station core registered as
// protocol "iec", with its settings from --set KEY=VALUE.

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>

#include "Protocols.h"
#include "IecStation.h"
#include "serial/TimeSource.h"

using namespace simulation;

namespace transducersim {

namespace {

// Parses text into out within [min, max]. A leading "0x" selects hex, so "0x80" gives 128.
bool number(const std::string& text, long min, long max, long& out)
{
    const int base = text.rfind("0x", 0) == 0 ? 16 : 10;
    const char* first = text.c_str() + (base == 16 ? 2 : 0);
    const char* last = text.c_str() + text.size();
    const auto [end, ec] = std::from_chars(first, last, out, base);
    // The whole text must be digits. The empty text and a bare "0x" fail on first != last, "12a"
    // fails on end == last, and "-1" parses but fails the range.
    return ec == std::errc() && end == last && first != last && out >= min && out <= max;
}

// One KEY=VALUE setting; false when the key is unknown or the value out of range.
bool applySetting(IecStationConfig& config, const std::string& setting)
{
    // A setting with no '=' is refused before any key is compared.
    const auto equals = setting.find('=');
    if (equals == std::string::npos)
        return false;
    const std::string key = setting.substr(0, equals);
    const std::string value = setting.substr(equals + 1);
    long n = 0;
    // If a key matches but its value fails, the chain moves on to the other keys and ends in the
    // final else, so a bad value also returns false.
    if (key == "address" && number(value, 0, 0xFFFF, n))
        config.linkAddress = static_cast<std::uint16_t>(n);
    else if (key == "address-size" && number(value, 1, 2, n))
        config.addressSize = static_cast<int>(n);
    else if (key == "object-size" && number(value, 1, 3, n))
        config.objectAddressSize = static_cast<int>(n);
    else if (key == "cause-size" && number(value, 1, 2, n))
        config.causeSize = static_cast<int>(n);
    else if (key == "type" && number(value, 0, 255, n) && (n == 9 || n == 10 || n == 21 || n == 143))
        config.type = static_cast<std::uint8_t>(n);
    else if (key == "objects" && number(value, 1, 255, n)) {
        // The new list replaces the default objects instead of extending them.
        config.objects.clear();
        // Object k+1 gets the value 1000·(k+1). The first (n+1)/2 objects go to group 1, so n=5
        // puts objects 1..3 in group 1 and 4..5 in group 2, and n=8 splits them 4 and 4.
        for (long k = 0; k < n; ++k)
            config.objects.push_back({static_cast<std::uint32_t>(k + 1), static_cast<std::int16_t>(1000 * (k + 1)),
                                      static_cast<std::uint8_t>(k < (n + 1) / 2 ? 1 : 2)});
    } else if (key == "layout" && (value == "sequence" || value == "addresses"))
        config.sequence = value == "sequence";
    else if (key == "e5" && number(value, 0, 1, n))
        config.singleCharacter = n == 1 ? kE5ForReset | kE5ForConfirm | kE5ForNoData : 0;
    else if (key == "pn" && number(value, 0, 1, n))
        config.negativeBit = n == 1;
    else if (key == "spontaneous" && number(value, 0, 1, n))
        config.spontaneous = n == 1;
    else if (key == "quality") {
        // OBJECT:QDS, e.g. 2:0x80 (object 2 flagged invalid)
        const auto colon = value.find(':');
        // Both halves must parse: the object number must be 0..0xFFFFFF and the QDS 0..255.
        // Otherwise the setting fails as a whole.
        long q = 0;
        if (colon == std::string::npos || !number(value.substr(0, colon), 0, 0xFFFFFF, n) || !number(value.substr(colon + 1), 0, 255, q))
            return false;
        // Assignment by key, so a later quality setting for the same object replaces the earlier
        // one.
        config.quality[static_cast<std::uint32_t>(n)] = static_cast<std::uint8_t>(q);
    } else if (key == "line-delay" && number(value, 0, 1000, n))
        config.lineDelay = std::chrono::milliseconds(n);
    else if (key == "classes" && (value == "standard" || value == "class2"))
        config.standard = value == "standard";
    else if (key == "class1-size" && number(value, 1, 1000, n))
        config.class1Capacity = static_cast<std::size_t>(n);
    else if (key == "cycle" && number(value, 0, 3600000, n))
        config.cycle = std::chrono::milliseconds(n);
    else if (key == "stuck" && (value == "none" || value == "acd" || value == "dfc"))
        config.stuckBits = value == "acd" ? 0x20 : value == "dfc" ? 0x10 : 0;
    else
        return false;
    return true;
}

// Adapts an IecStation to the SlaveCore interface. It has no silence() override, so framing rests
// entirely on the station's own receive().
class IecSlave : public SlaveCore {
public:
    // The station is given the real-time clock, so its cyclic and delayed behaviour follows wall
    // time and not the now passed to receive.
    explicit IecSlave(IecStationConfig config) : m_station(std::move(config), realTime()) {}

    std::vector<std::uint8_t> receive(const std::vector<std::uint8_t>& bytes, Clock::time_point) override
    {
        // The caller's timestamp is ignored. The station sees only the bytes.
        std::vector<std::uint8_t> answer = m_station.receive(bytes);
        // The answer's time on a long line: the program serves one master, so holding the
        // loop is the delay itself.
        if (!answer.empty() && m_station.config().lineDelay.count() > 0)
            realTime().sleep(m_station.config().lineDelay);
        return answer;
    }

    std::string describe() const override
    {
        // Every part of the text is read from the final config, so it reflects --address and all
        // --set values as applied.
        const IecStationConfig& c = m_station.config();
        return "IEC 60870-5-101 controlled station, link address " + std::to_string(c.linkAddress) + ", fields "
               + std::to_string(c.addressSize) + "/" + std::to_string(c.objectAddressSize) + "/"
               + std::to_string(c.causeSize) + ", type " + std::to_string(c.type) + ", "
               + std::to_string(c.objects.size()) + " objects " + (c.sequence ? "in sequence" : "with their addresses")
               + (c.standard ? ", standard classes (class 1 of " + std::to_string(c.class1Capacity) + " ASDUs, cycle "
                                   + std::to_string(c.cycle.count()) + " ms)"
                             : "")
               + (c.stuckBits & 0x20 ? ", ACD always set" : "") + (c.stuckBits & 0x10 ? ", DFC always set" : "");
    }

private:
    IecStation m_station;
};

// The help text's indentation lines its continuation lines up under the option column of the usage
// message.
const ProtocolRegistrar registrar{
    "iec",
    "IEC 60870-5-101 controlled station, unbalanced. --set address=N (link and common\n"
    "                     address, default --address), address-size=1|2, object-size=1..3, cause-size=1|2,\n"
    "                     type=9|10|21|143, objects=N (addresses 1..N, values 1000, 2000, ...; first half\n"
    "                     group 1, rest group 2), layout=sequence|addresses, e5=0|1 (0xE5 for ACK and\n"
    "                     no data), pn=0|1 (P/N bit in negative confirmations), spontaneous=0|1,\n"
    "                     quality=OBJECT:QDS (the quality descriptor sent with that object, e.g. 2:0x80\n"
    "                     for invalid; repeatable), line-delay=MS, classes=class2|standard (standard:\n"
    "                     confirmations, interrogated values and terminations in class 1 with ACD, DFC\n"
    "                     while class 1 holds class1-size=N ASDUs (default 4), cyclic values in class 2\n"
    "                     every cycle=MS (default 1000, 0 none)), stuck=none|acd|dfc (that bit in every\n"
    "                     answer)",
    [](const SlaveOptions& options, std::string& error) -> std::unique_ptr<SlaveCore> {
        // Used only to choose the error message. Keys accepted by applySetting must also be listed
        // here, or a bad value would be reported as an unknown setting.
        static const std::vector<std::string> keys{"address", "address-size", "object-size", "cause-size", "type",
                                                   "objects", "layout", "e5", "pn", "spontaneous", "quality",
                                                   "line-delay", "classes", "class1-size", "cycle", "stuck"};
        IecStationConfig config = defaultIecStation();
        // --address is applied first, so an address= in --set overrides it.
        config.linkAddress = options.address;
        // Settings are applied in command-line order. For the same key, the later setting wins,
        // except for quality, which adds one entry per object.
        for (const std::string& setting : options.settings) {
            if (applySetting(config, setting))
                continue;
            // Without '=', substr(0, npos) takes the whole text, but that case is reported before
            // the key is used.
            const std::string key = setting.substr(0, setting.find('='));
            if (setting.find('=') == std::string::npos)
                error = "--set '" + setting + "': expected KEY=VALUE";
            else if (std::find(keys.begin(), keys.end(), key) == keys.end())
                error = "--set '" + setting + "': iec has no setting '" + key + "'";
            else
                error = "--set '" + setting + "': not a value " + key + " takes";
            // The first rejected setting ends the factory; the settings after it are not applied.
            return nullptr;
        }
        // An address too wide for its field would never match a frame.
        if (config.addressSize == 1 && config.linkAddress > 0xFF) {
            error = "link address " + std::to_string(config.linkAddress) + " does not fit address-size=1 (0..255)";
            return nullptr;
        }
        return std::make_unique<IecSlave>(std::move(config));
    }};

}  // namespace

}  // namespace transducersim
