// CModBus reply collection and checking on an in-memory port: the reply arrives in pieces at
// fuzzed moments, so the collection loops (the fixed-pause one and the frame-timed one), the
// 5000-byte buffer and both checkers run on whatever the line brings. Any outcome but a
// status or CInvalidArgException is a fault; so is a frame-timed receive that takes a reply
// from another slave than the one asked, or that outlasts its timeout by more than a frame.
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
    // Bit 0: the ASCII form; bit 1: the frame-timed receive; bit 2: after a request by the
    // send operation (else the host wrote its own).
    const std::uint8_t mode = in.byte();
    const bool ascii = mode & 1;
    const bool framed = mode & 2;
    const bool requested = mode & 4;
    VirtualTime time;
    auto port = std::make_unique<MemoryPort>();
    MemoryPort* line = port.get();
    line->setClock(time);
    CModBus master(std::move(port), time);
    master.open(CString("COM1"));
    master.setMode(CString("19200,E,8,1"));
    constexpr std::uint8_t kSlave = 0x11;
    if (requested) {
        if (ascii)
            master.sendAscii(kSlave, 3, 0, CByteArray({0x00, 0x02}));
        else
            master.sendRtu(kSlave, 3, 0, CByteArray({0x00, 0x02}));
    }

    // Pieces of the reply, each at an offset (0..63 ms) after the previous one.
    const auto start = time.now();
    auto when = start;
    while (!in.empty()) {
        when += std::chrono::milliseconds(in.byte() & 63);
        auto piece = in.bytes(6000);
        time.at(when, [line, piece] { line->inject(piece); });
    }

    constexpr std::uint32_t kTimeoutMs = 50;
    CByteArray reply;
    try {
        std::uint8_t status;
        if (framed)
            status = ascii ? master.receiveAsciiFrame(reply, kTimeoutMs) : master.receiveRtuFrame(reply, kTimeoutMs);
        else
            status = ascii ? master.receiveAscii(reply) : master.receiveRtu(reply);
        // The reply array never holds more than the reply had bytes.
        if (status == 0 && static_cast<std::size_t>(reply.GetSize()) > size)
            std::abort();
        if (framed) {
            // Accepted or exception replies answer the request; the timeout holds (a frame
            // under way at the timeout may take the time of a longest one, 513 characters
            // of 11 bits at 19200 baud, under 300 ms).
            if (requested && (status == 0 || status >= 100) && (reply.GetSize() < 2 || reply[0] != kSlave || (reply[1] & 0x7F) != 3))
                std::abort();
            if (time.now() - start > std::chrono::milliseconds(kTimeoutMs) + 300ms)
                std::abort();
        }
    } catch (const CInvalidArgException&) {
    }
    return 0;
}
