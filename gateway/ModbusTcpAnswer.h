#pragma once

// What the Modbus TCP server answers, decided apart from its sockets so that tests and the
// fuzz target can drive it with bytes: the framing of a request out of what a connection has
// received, and the answer to one request over the PollStore.
//
// Addresses: a Modbus RTU or ASCII module's registers at the addresses of its map, each
// register taking the words its byte count needs (host::wordsOf), its code big-endian in
// them, as the module itself sends it. An IEC 60870-5-101 module's rows follow one another
// from register 0 in the order of its map, each taking the words of its byte count.
// Functions 3 and 4 read the same registers. See docs/pelmora-gateway.md.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gateway/PollStore.h"

namespace gateway::modbus_tcp {

// Largest request the server takes: the 7-octet header and a 253-octet PDU.
inline constexpr std::size_t kMaxAdu = 260;

namespace exception {
inline constexpr std::uint8_t kIllegalFunction = 1;
inline constexpr std::uint8_t kIllegalDataAddress = 2;
inline constexpr std::uint8_t kIllegalDataValue = 3;
inline constexpr std::uint8_t kGatewayPathUnavailable = 10;
inline constexpr std::uint8_t kGatewayTargetFailed = 11;
}  // namespace exception

// Where the first request of a connection's received bytes ends.
struct Frame {
    enum class State { NeedMore, Close, Complete } state = State::NeedMore;
    std::size_t length = 0;   // Complete: the request's octets
};
// The header's length field gives the request's size; a protocol identifier other than 0,
// a length below 2 or a request beyond kMaxAdu closes the connection.
Frame frameOf(std::span<const std::uint8_t> received);

struct Answer {
    enum class Kind { Close, Exception, Registers } kind = Kind::Close;
    std::uint8_t exceptionCode = 0;       // Exception
    std::uint16_t start = 0;              // Registers: the first address read
    std::vector<std::uint16_t> words;     // Registers: the words read, from start on
    std::vector<std::uint8_t> reply;      // the reply's octets (empty for Close)
};

// The answer to one whole request (as frameOf delimits it). Reads (functions 3 and 4) of a
// module known by its unit: the words, or exception 2 (beyond the map or across an address
// no register covers), 3 (a quantity outside 1..125) or 11 (a value older than three of the
// module's intervals, or never read). Any other function, writes included: exception 1.
// A unit no module has: exception 10. A read whose PDU is not 5 octets: Close.
Answer answer(std::span<const std::uint8_t> request, const PollStore& store,
              std::chrono::steady_clock::time_point now);

// The register addresses of a module (first address and words of each plan register, in
// the plan's order), as described above.
struct Placement {
    std::uint32_t first = 0;
    int words = 1;
};
std::vector<Placement> placementsOf(const host::PollPlan& plan);

// A code as the words of its register: big-endian two's complement over `words` words.
std::vector<std::uint16_t> wordsOfCode(std::int64_t code, int words);

}  // namespace gateway::modbus_tcp
