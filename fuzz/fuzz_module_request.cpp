// The module simulator's request parser: bursts of bytes at fuzzed moments and line settings.
// A burst is taken as it comes, or framed first (a correct CRC or LRC around the fuzzed
// message), so that the message handlers behind the checks run as often as the framing.
// The module's memory must stay answerable whatever was written into it.
#include "FuzzInput.h"
#include "ModuleCore.h"

#include <array>
#include <cstdlib>

using namespace modulesim;

namespace {

const std::array<LineMode, 4> kLines = {{
    {76800, Parity::None, 8, StopBits::One},  // entry speeds
    {4800, Parity::None, 8, StopBits::One},
    {19200, Parity::Even, 8, StopBits::One},  // service mode
    {9600, Parity::None, 7, StopBits::Two},   // clock requests
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    Password password;
    password.fill(' ');
    std::copy_n("abcde", 5, password.begin());
    ModuleCore core(factoryConfiguration(), password);
    Clock::time_point now{};

    while (!in.empty()) {
        const std::uint8_t how = in.byte();
        now += std::chrono::milliseconds(in.word() % 12000);
        const LineMode& line = kLines[how & 3];
        Bytes burst = in.bytes(1200);
        switch ((how >> 2) & 3) {
        case 1: burst = encodeRtu(burst); break;
        case 2: burst = encodeAscii(burst); break;
        case 3: burst.assign(1 + (how >> 4) % 3, 0); break;  // zero bytes of an entry
        default: break;
        }
        const Bytes answer = core.receive(burst, line, now);
        (void)answer;
    }
    const Bytes layout = core.moduleLayout();
    if (layout.empty())
        std::abort();
    return 0;
}
