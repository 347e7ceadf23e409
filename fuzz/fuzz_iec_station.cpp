// transducer-sim's IEC 60870-5-101 station with a fuzzed configuration (address sizes, ASDU
// type, sequence mode, objects, the classes mode with its class 1 queue): octets in any chunking, raw or wrapped in a correct fixed or
// variable frame so that the link and application layers run on fuzzed fields. Every answer
// starts with a frame start octet or is the single character.
#include "FuzzInput.h"
#include "VirtualTime.h"
#include "IecStation.h"

#include <array>
#include <chrono>
#include <cstdlib>

using namespace simulation;

namespace {

std::uint8_t sum(const std::vector<std::uint8_t>& octets, std::size_t from)
{
    std::uint8_t s = 0;
    for (std::size_t i = from; i < octets.size(); ++i)
        s = static_cast<std::uint8_t>(s + octets[i]);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    IecStationConfig config = defaultIecStation();
    const std::uint8_t shape = in.byte();
    config.addressSize = 1 + (shape & 1);
    config.objectAddressSize = 1 + (shape >> 1) % 3;
    config.causeSize = 1 + ((shape >> 3) & 1);
    static constexpr std::array<std::uint8_t, 4> kTypes = {9, 10, 21, 143};
    config.type = kTypes[(shape >> 4) & 3];
    config.sequence = shape & 0x40;
    config.singleCharacter = (shape & 0x80) ? 0x0F : 0;  // 0xE5 for every fixed answer
    const std::uint8_t more = in.byte();
    config.negativeBit = more & 1;
    config.spontaneous = more & 2;
    config.standard = more & 8;
    config.class1Capacity = 1 + ((more >> 4) & 3);
    config.stuckBits = static_cast<std::uint8_t>(more & 0xC0) >> 2;  // ACD 0x20, DFC 0x10
    config.cycle = std::chrono::milliseconds(more & 0x40 ? 100 : 0);
    config.linkAddress = config.addressSize == 1 ? in.byte() : in.word();
    if (more & 4) {
        config.objects.clear();
        for (int n = in.byte() % 24; n > 0; --n)
            config.objects.push_back({in.word(), static_cast<std::int16_t>(in.word()), static_cast<std::uint8_t>(1 + in.byte() % 16)});
    }

    VirtualTime clock;
    IecStation station(config, clock);
    while (!in.empty()) {
        const std::uint8_t how = in.byte();
        std::vector<std::uint8_t> octets = in.bytes(300);
        if ((how & 3) == 1 && !octets.empty()) {
            // A fixed frame: control, link address.
            std::vector<std::uint8_t> frame{0x10, octets[0]};
            for (int k = 0; k < config.addressSize; ++k)
                frame.push_back(static_cast<std::uint8_t>(config.linkAddress >> (8 * k)));
            frame.push_back(sum(frame, 1));
            frame.push_back(0x16);
            octets = frame;
        } else if ((how & 3) == 2 && !octets.empty() && octets.size() < 250) {
            // A variable frame: control, link address, then the fuzzed ASDU.
            std::vector<std::uint8_t> body{octets[0]};
            for (int k = 0; k < config.addressSize; ++k)
                body.push_back(static_cast<std::uint8_t>(config.linkAddress >> (8 * k)));
            body.insert(body.end(), octets.begin() + 1, octets.end());
            const auto l = static_cast<std::uint8_t>(body.size());
            std::vector<std::uint8_t> frame{0x68, l, l, 0x68};
            frame.insert(frame.end(), body.begin(), body.end());
            frame.push_back(sum(frame, 4));
            frame.push_back(0x16);
            octets = frame;
        }
        clock.advance(std::chrono::milliseconds(how >> 2));
        const auto answer = station.receive(octets);
        if (!answer.empty() && answer[0] != 0x10 && answer[0] != 0x68 && answer[0] != 0xE5)
            std::abort();
    }
    return 0;
}
