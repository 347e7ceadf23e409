// CIEC's reply reader with fuzzed IEC parameters, object list and groups, on an in-memory
// port: any reply gives a status or CInvalidArgException.
#include "FuzzInput.h"
#include "MemoryPort.h"
#include "VirtualTime.h"
#include "pelmora/iec.h"

#include <chrono>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    VirtualTime time;
    auto port = std::make_unique<MemoryPort>();
    MemoryPort* line = port.get();
    CIEC master(std::move(port), time);
    master.open(CString("COM1"));
    master.setMode(CString("9600,E,8,1"));

    auto params = in.bytes(10);
    CByteArray parameters(params.data(), params.size());
    CStringArray objects;
    for (int n = in.byte() % 32; n > 0 && !in.empty(); --n)
        objects.Add(CString(in.text(8)));
    auto g = in.bytes(16);
    CByteArray groups(g.data(), g.size());

    auto when = time.now();
    while (!in.empty()) {
        when += std::chrono::milliseconds(in.byte() & 63);
        auto piece = in.bytes(3000);
        time.at(when, [line, piece] { line->inject(piece); });
    }

    CByteArray values;
    std::uint16_t milliseconds = 0, minutes = 0;
    try {
        master.readReply(values, parameters, objects, groups, milliseconds, minutes);
    } catch (const CInvalidArgException&) {
    }
    // The link bits come from a frame that passed its checks, or the single character.
    const std::uint8_t bits = master.lastAnswer();
    if ((bits & pelmora::iec_answer::kFrame) && (bits & pelmora::iec_answer::kSingleCharacter))
        __builtin_trap();
    return 0;
}
