// The gateway's listeners on received bytes, as a connection hands them over in pieces: Modbus
// TCP requests framed and answered, or HTTP requests parsed and answered, over a module whose
// register map, codes and ages come from the input too.
//
// Input: one octet of choices (bit 0: HTTP, else Modbus TCP; bit 1: the module is on an IEC
// 60870-5-101 line; bits 2-4: its register count), per register its address (two octets),
// one octet (bits 0-2: byte count - 1; bit 3: signed; bits 4-5: read now, long ago, never;
// bit 6: a measured quantity, the next octet says which) and a code (four octets); the
// module's unit; then pieces of the connection's bytes, each with a length of two octets.
//
// Checked: every answer is whole and of the request it answers (transaction, unit, function;
// an exception with a code of ours; as many words as asked; a reply within 260 octets); an
// HTTP answer has a status of ours and takes at least one octet of what came; a connection
// is closed only for a request that cannot be one, and never waits beyond the limits.
#include "FuzzInput.h"

#include "gateway/HttpExchange.h"
#include "gateway/ModbusTcpAnswer.h"
#include "host/Conversion.h"

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace std::chrono_literals;
namespace mt = gateway::modbus_tcp;

namespace {

using Clock = std::chrono::steady_clock;

void checkModbus(std::span<const std::uint8_t> request, const mt::Answer& a) {
    if (a.kind == mt::Answer::Kind::Close) {
        if (!a.reply.empty())
            std::abort();
        return;
    }
    const std::vector<std::uint8_t>& r = a.reply;
    if (r.size() < 9 || r.size() > mt::kMaxAdu || !std::equal(request.begin(), request.begin() + 4, r.begin()))
        std::abort();
    if (static_cast<std::size_t>(r[4] << 8 | r[5]) != r.size() - 6 || r[6] != request[6])
        std::abort();
    const std::uint8_t function = request[7];
    if (a.kind == mt::Answer::Kind::Exception) {
        static constexpr std::uint8_t kOurs[] = {1, 2, 3, 10, 11};
        if (r.size() != 9 || r[7] != (function | 0x80) || r[8] != a.exceptionCode
            || std::find(std::begin(kOurs), std::end(kOurs), a.exceptionCode) == std::end(kOurs))
            std::abort();
        if ((function == 3 || function == 4) == (a.exceptionCode == 1))
            std::abort();   // exception 1 for every function but the reads, and only for them
        return;
    }
    const std::size_t count = static_cast<std::size_t>(request[10] << 8 | request[11]);
    if ((function != 3 && function != 4) || r[7] != function || a.words.size() != count || r[8] != 2 * count
        || r.size() != 9 + 2 * count || a.start != (request[8] << 8 | request[9]))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t choices = in.byte();
    const bool http = choices & 1;
    const Clock::time_point now = Clock::time_point{} + 24h;

    gateway::ModuleInfo info{"line1", "m", 1, 1000ms, {}};
    info.plan.protocol = (choices & 2) ? host::LineProtocol::Iec101 : host::LineProtocol::ModbusRtu;
    host::Snapshot snapshot;
    const int registers = (choices >> 2) & 7;
    for (int k = 0; k < registers; ++k) {
        host::RegisterPlan r;
        r.name = "r" + std::to_string(k);
        r.address = in.word();
        const std::uint8_t how = in.byte();
        r.byteCount = (how & 7) + 1;
        r.isSigned = how & 8;
        r.k1 = 5000;
        if (how & 0x40)
            r.quantity = static_cast<measure::Quantity>(in.byte() % measure::kQuantityCount);
        const std::uint16_t high = in.word();
        const auto code = static_cast<std::int32_t>(std::uint32_t{high} << 16 | in.word());
        info.plan.registers.push_back(r);
        const int age = (how >> 4) & 3;
        snapshot.readings.push_back(age == 3 ? host::Reading{} : host::readingOf(r, code, age == 0 ? now : now - 1h));
    }
    info.unit = in.byte();
    gateway::PollStore store;
    store.declareLine("line1", "/dev/null", {info});
    if (choices & 0x20)
        store.recordPoll("line1", "m", snapshot, 0.1, now);
    store.setLineState("line1", choices & 0x40, "", {});

    std::vector<std::uint8_t> modbusReceived;
    std::string httpReceived;
    while (!in.empty()) {
        const std::vector<std::uint8_t> piece = in.bytes(65535);
        if (!http) {
            modbusReceived.insert(modbusReceived.end(), piece.begin(), piece.end());
            for (;;) {
                const mt::Frame f = mt::frameOf(modbusReceived);
                if (f.state == mt::Frame::State::Close)
                    return 0;   // the connection ends
                if (f.state == mt::Frame::State::NeedMore) {
                    if (modbusReceived.size() >= mt::kMaxAdu)
                        std::abort();   // waiting for more than a request can hold
                    break;
                }
                if (f.length < 8 || f.length > mt::kMaxAdu || f.length > modbusReceived.size())
                    std::abort();
                const std::span<const std::uint8_t> request(modbusReceived.data(), f.length);
                const mt::Answer a = mt::answer(request, store, now);
                checkModbus(request, a);
                if (a.kind == mt::Answer::Kind::Close)
                    return 0;
                modbusReceived.erase(modbusReceived.begin(), modbusReceived.begin() + static_cast<std::ptrdiff_t>(f.length));
            }
        } else {
            httpReceived.append(piece.begin(), piece.end());
            for (;;) {
                const gateway::http::Exchange e = gateway::http::handle(httpReceived, store, now);
                if (e.kind == gateway::http::Exchange::Kind::Close)
                    return 0;
                if (e.kind == gateway::http::Exchange::Kind::NeedMore) {
                    if (httpReceived.size() >= gateway::http::kMaxHead)
                        std::abort();
                    break;
                }
                if (e.consumed == 0 || e.consumed > httpReceived.size() || e.consumed > gateway::http::kMaxHead)
                    std::abort();
                static const std::string kStatuses[] = {"HTTP/1.1 200 ", "HTTP/1.1 404 ", "HTTP/1.1 405 ", "HTTP/1.1 503 "};
                if (std::none_of(std::begin(kStatuses), std::end(kStatuses),
                                 [&](const std::string& s) { return e.reply.rfind(s, 0) == 0; }))
                    std::abort();
                httpReceived.erase(0, e.consumed);
                if (e.closeAfter)
                    return 0;
            }
        }
    }
    return 0;
}
