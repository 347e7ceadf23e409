// The frame-timed receives with reply recovery on, over a series of requests to a slave
// whose replies name their request (both registers of the reply to request k hold k), on an
// in-memory port with virtual time. The input decides, per request, the host's pause before
// it and the reply's copies: each late or not (0..255 ms after the request), cut short,
// of another size, or sent again, so replies land in the windows of later requests.
//
// Faults: a reply accepted for request j that holds another request's value, unless a copy
// of that reply came after request j was written (a serial frame carries no request number:
// a reply that arrives in a request's own window is all the line says); a request written
// after one that took no reply though a reply copy came less than the timeout before it (the
// line must have been quiet that long, unless the wait gave up after ten timeouts); a receive
// that outlasts its timeout by more than a longest frame; a quiet wait longer than ten
// timeouts; any outcome but a status or CInvalidArgException.
#include "FuzzInput.h"
#include "MemoryPort.h"
#include "TestFrames.h"
#include "VirtualTime.h"
#include "pelmora/modbus.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kSlave = 0x11;
constexpr auto kTimeout = 50ms;

// The line form of a reply of `registers` registers, each holding k.
Bytes replyFrame(bool ascii, int k, int registers)
{
    Bytes message{kSlave, 3, static_cast<std::uint8_t>(2 * registers)};
    for (int r = 0; r < registers; ++r) {
        message.push_back(static_cast<std::uint8_t>(k >> 8));
        message.push_back(static_cast<std::uint8_t>(k & 0xFF));
    }
    return ascii ? testframes::ascii(message) : testframes::rtu(message);
}

struct Copy {
    int request;
    Clock::time_point at;
};

struct Session {
    VirtualTime* time;
    std::vector<Clock::time_point> written;  // when each request was written
};

void traced(void* context, bool sent, const std::uint8_t*, std::uint32_t)
{
    auto* s = static_cast<Session*>(context);
    if (sent)
        s->written.push_back(s->time->now());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    const bool ascii = mode & 1;
    const int requests = 1 + (mode >> 1) % 8;
    VirtualTime time;
    auto port = std::make_unique<MemoryPort>();
    MemoryPort* line = port.get();
    line->setClock(time);
    CModBus master(std::move(port), time);
    master.open(CString("COM1"));
    master.setMode(CString("19200,E,8,1"));
    master.setReplyRecovery(true);
    Session session{&time, {}};
    master.setFrameTrace(traced, &session);

    std::vector<Copy> copies;
    bool previousFailed = false;  // the last receive took no reply
    for (int j = 1; j <= requests && !in.empty(); ++j) {
        time.advance(std::chrono::milliseconds(in.byte() & 127));  // the host's pause
        const auto settleFrom = time.now();
        const std::size_t writtenBefore = session.written.size();
        if (ascii)
            master.sendAscii(kSlave, 3, 0, CByteArray({0x00, 0x02}));
        else
            master.sendRtu(kSlave, 3, 0, CByteArray({0x00, 0x02}));
        if (session.written.size() != writtenBefore + 1)
            std::abort();
        const auto sentAt = session.written.back();
        if (sentAt - settleFrom > 10 * kTimeout)
            std::abort();
        if (previousFailed && sentAt - settleFrom < 10 * kTimeout)
            for (const Copy& c : copies)
                if (c.at > sentAt - kTimeout && c.at < sentAt)
                    std::abort();  // the request went before the line was quiet for the timeout
        previousFailed = true;

        // The slave's copies of its reply to request j.
        const int count = in.byte() % 3;
        for (int c = 0; c < count; ++c) {
            const std::uint8_t delay = in.byte();
            const std::uint8_t how = in.byte();
            Bytes frame = replyFrame(ascii, j, (how & 2) ? 3 : 2);
            if (how & 1)
                frame.resize(1 + (how >> 2) % (frame.size() - 1));  // cut short
            const auto at = sentAt + std::chrono::milliseconds(delay);
            time.at(at, [line, frame] { line->inject(frame); });
            copies.push_back({j, at});
        }

        CByteArray reply;
        try {
            const std::uint8_t status = ascii ? master.receiveAsciiFrame(reply, kTimeout.count())
                                              : master.receiveRtuFrame(reply, kTimeout.count());
            if (time.now() - sentAt > kTimeout + 300ms)
                std::abort();
            previousFailed = status != 0 && status < 100;
            if (status != 0)
                continue;
            if (reply.GetSize() != 6 || reply[0] != kSlave || reply[1] != 3)
                std::abort();
            const int v = reply[2] << 8 | reply[3];
            if (v == j)
                continue;
            bool cameInWindow = false;
            for (const Copy& c : copies)
                cameInWindow = cameInWindow || (c.request == v && c.at >= sentAt);
            if (!cameInWindow)
                std::abort();  // a reply that waited in the input was taken for this request's
        } catch (const CInvalidArgException&) {
        }
    }
    return 0;
}
