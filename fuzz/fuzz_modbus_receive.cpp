// CModBus reply collection and checking on an in-memory port: the reply arrives in pieces at
// fuzzed moments, so the collection loop, the 5000-byte buffer and both checkers run on
// whatever the line brings. Any outcome but a status or CInvalidArgException is a fault.
#include "FuzzInput.h"
#include "MemoryPort.h"
#include "VirtualTime.h"
#include "pelmora/modbus.h"

#include <chrono>
#include <cstdlib>
#include <memory>

using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const bool ascii = in.flag();
    VirtualTime time;
    auto port = std::make_unique<MemoryPort>();
    MemoryPort* line = port.get();
    CModBus master(std::move(port), time);
    master.open(CString("COM1"));
    master.setMode(CString("19200,E,8,1"));

    // Pieces of the reply, each at an offset (0..63 ms) after the previous one.
    auto when = time.now();
    while (!in.empty()) {
        when += std::chrono::milliseconds(in.byte() & 63);
        auto piece = in.bytes(6000);
        time.at(when, [line, piece] { line->inject(piece); });
    }

    CByteArray reply;
    try {
        const std::uint8_t status = ascii ? master.receiveAscii(reply) : master.receiveRtu(reply);
        // The reply array never holds more than the reply had bytes.
        if (status == 0 && static_cast<std::size_t>(reply.GetSize()) > size)
            std::abort();
    } catch (const CInvalidArgException&) {
    }
    return 0;
}
