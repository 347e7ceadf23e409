/*
 * Answers Modbus TCP read requests from the latest polls in the PollStore, apart from any socket
 * code. frameOf tells from the MBAP header whether the received bytes hold a whole request.
 * answer() requires the request to be exactly one frame, then checks its function, unit and range.
 * It lays the module's registers out with placementsOf and fills each requested word from a
 * reading's code through wordsOfCode. It refuses when any word is uncovered or any touched reading
 * is stale.
 */
#include "gateway/ModbusTcpAnswer.h"

#include "host/Conversion.h"

namespace gateway::modbus_tcp {

namespace {

constexpr std::size_t kHeader = 7;        // transaction, protocol, length, unit
constexpr int kMaxReadRegisters = 125;

// No bounds check: callers make sure that octets at and at + 1 exist.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// The reply's header (the request's transaction and unit) followed by `pdu`.
std::vector<std::uint8_t> replyOf(std::span<const std::uint8_t> request, const std::vector<std::uint8_t>& pdu) {
    // Copies transaction and protocol identifier, writes the length as the PDU plus the unit
    // octet, then the request's unit; a two-octet exception PDU gives length 3.
    std::vector<std::uint8_t> out(request.begin(), request.begin() + 4);
    put16(out, static_cast<std::uint16_t>(pdu.size() + 1));
    out.push_back(request[6]);
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

Answer refuse(std::span<const std::uint8_t> request, std::uint8_t code) {
    Answer a;
    a.kind = Answer::Kind::Exception;
    a.exceptionCode = code;
    // The exception's function is the request's with the high bit set: function 6 gives 0x86.
    a.reply = replyOf(request, {static_cast<std::uint8_t>(request[kHeader] | 0x80), code});
    return a;
}

}  // namespace

Frame frameOf(std::span<const std::uint8_t> received) {
    // The protocol identifier is checked as soon as four octets are in, before the length field
    // has arrived.
    if (received.size() >= 4 && be16(received, 2) != 0)
        return {Frame::State::Close, 0};
    if (received.size() < 6)
        return {};
    const std::size_t length = be16(received, 4);
    // The length counts the unit and the PDU, so below 2 there is no function code; with kMaxAdu
    // at 260, the largest length taken is 254.
    if (length < 2 || 6 + length > kMaxAdu)
        return {Frame::State::Close, 0};
    if (received.size() < 6 + length)
        return {};
    return {Frame::State::Complete, 6 + length};
}

std::vector<Placement> placementsOf(const host::PollPlan& plan) {
    std::vector<Placement> out;
    out.reserve(plan.registers.size());
    std::uint32_t next = 0;
    for (const host::RegisterPlan& r : plan.registers) {
        const int words = host::wordsOf(r);
        // IEC rows are packed from 0 in map order (rows of 2, 1 and 4 words get addresses 0, 2 and
        // 3), while Modbus rows keep their map address.
        if (plan.protocol == host::LineProtocol::Iec101) {
            out.push_back({next, words});
            next += static_cast<std::uint32_t>(words);
        } else {
            out.push_back({r.address, words});
        }
    }
    return out;
}

std::vector<std::uint16_t> wordsOfCode(std::int64_t code, int words) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(std::max(words, 0)));
    // Fills from the last word backwards: 0x12345 over 2 words gives 0x0001, 0x2345; -2 gives
    // 0xFFFF, 0xFFFE; higher words of a wider code are dropped, and a word count below 1 gives no
    // words.
    for (auto k = out.size(); k-- > 0;) {
        out[k] = static_cast<std::uint16_t>(code & 0xFFFF);
        code >>= 16;   // arithmetic: a negative code fills the leading words with its sign
    }
    return out;
}

Answer answer(std::span<const std::uint8_t> request, const PollStore& store,
              std::chrono::steady_clock::time_point now) {
    const Frame frame = frameOf(request);
    // Anything but exactly one complete frame gives the default Answer: Close, with no reply.
    if (frame.state != Frame::State::Complete || frame.length != request.size())
        return {};
    const std::uint8_t function = request[kHeader];
    // Checked before the PDU's size, so a write of any length still gets exception 1.
    if (function != 3 && function != 4)
        return refuse(request, exception::kIllegalFunction);
    // A read PDU is function, start and quantity, 5 octets, so the whole request is 12 octets.
    if (request.size() != kHeader + 5)
        return {};
    const std::optional<ModulePoll> module = store.byUnit(request[6]);
    if (!module)
        return refuse(request, exception::kGatewayPathUnavailable);
    const std::uint16_t start = be16(request, kHeader + 1);
    const int count = be16(request, kHeader + 3);
    if (count < 1 || count > kMaxReadRegisters)
        return refuse(request, exception::kIllegalDataValue);
    // One past the last address, in 32 bits: start 65535 with count 2 gives 65537 and is refused
    // instead of wrapping.
    const std::uint32_t end = std::uint32_t{start} + static_cast<std::uint32_t>(count);
    if (end > 0x10000)
        return refuse(request, exception::kIllegalDataAddress);

    const std::vector<Placement> placements = placementsOf(module->info.plan);
    std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
    std::vector<bool> covered(static_cast<std::size_t>(count), false);
    std::vector<std::size_t> touched;
    // Every placement overlapping [start, end) is recorded in touched and copies its words into
    // the slots still free.
    for (std::size_t k = 0; k < placements.size(); ++k) {
        const Placement& p = placements[k];
        const std::uint32_t pEnd = p.first + static_cast<std::uint32_t>(p.words);
        if (pEnd <= start || p.first >= end)
            continue;
        touched.push_back(k);
        // A register without a reading yet contributes zeros here; the freshness check below then
        // refuses the request.
        const bool read = module->snapshot && k < module->snapshot->readings.size();
        const std::vector<std::uint16_t> own =
            read ? wordsOfCode(module->snapshot->readings[k].code, p.words) : std::vector<std::uint16_t>(static_cast<std::size_t>(p.words));
        for (std::uint32_t a = std::max<std::uint32_t>(p.first, start); a < std::min(pEnd, end); ++a) {
            const std::size_t at = a - start;
            if (covered[at])
                continue;   // two rows at one address: the first in the map serves it
            covered[at] = true;
            words[at] = own[a - p.first];
        }
    }
    // Any requested address no register covers refuses the whole read with exception 2, checked
    // before freshness.
    for (bool c : covered)
        if (!c)
            return refuse(request, exception::kIllegalDataAddress);
    // Every register overlapping the request must be fresh, including one that lies only partly
    // inside it.
    for (std::size_t k : touched) {
        if (!module->snapshot || k >= module->snapshot->readings.size()
            || !isFresh(module->snapshot->readings[k], module->info.interval, now))
            return refuse(request, exception::kGatewayTargetFailed);
    }

    Answer a;
    a.kind = Answer::Kind::Registers;
    a.start = start;
    // The byte count is twice the quantity, at most 250, so it fits one octet.
    std::vector<std::uint8_t> pdu{function, static_cast<std::uint8_t>(2 * count)};
    for (std::uint16_t w : words)
        put16(pdu, w);
    a.words = std::move(words);
    a.reply = replyOf(request, pdu);
    return a;
}

}  // namespace gateway::modbus_tcp
