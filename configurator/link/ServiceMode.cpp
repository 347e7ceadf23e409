#include "link/ServiceMode.h"

#include "serial/Port.h"
#include "serial/TimeSource.h"

#include <array>
#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kZero = 0x00;
constexpr std::size_t kBufferSize = 4096;

// The module's answer from the input queue; a missing second byte counts as 0xFF.
std::uint16_t takeAnswer(Port& port)
{
    std::array<std::uint8_t, kBufferSize> buffer;
    const std::size_t n = port.readQueued(buffer.data(), buffer.size());
    if (n == 0)
        return kNoServiceAnswer;
    const std::uint8_t second = n >= 2 ? buffer[1] : 0xFF;
    return static_cast<std::uint16_t>(buffer[0] << 8 | second);
}

// One attempt at the speed already set: three zero bytes 75 ms and 200 ms apart; `settle`
// lets the last one leave the line before the speed changes (a character at 4800 baud takes
// about 2 ms); then the service setting and 100 ms for the module's answer.
std::uint16_t attempt(Port& port, TimeSource& time, std::chrono::microseconds settle)
{
    port.write(&kZero, 1);
    time.sleep(75ms);
    port.write(&kZero, 1);
    time.sleep(200ms);
    port.write(&kZero, 1);
    time.sleep(settle);
    port.setMode("19200,E,8,1");
    time.sleep(100ms);
    return takeAnswer(port);
}

} // namespace

std::uint16_t enterServiceMode(Port& port, TimeSource& time)
{
    const PreciseTiming precise;

    std::array<std::uint8_t, kBufferSize> discard;
    port.readQueued(discard.data(), discard.size());
    time.sleep(800ms);

    port.setMode("76800,N,8,1");
    std::uint16_t answer = attempt(port, time, 1ms);
    if (answer != kNoServiceAnswer)
        return answer;

    port.setMode("4800,N,8,1");
    time.sleep(0us);
    return attempt(port, time, 4ms);
}
