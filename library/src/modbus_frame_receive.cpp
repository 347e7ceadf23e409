// The frame-timed receives: they wait on the port and end when the reply does, by its
// length and check, by the line's silence (RTU replies no function length bounds) or by
// CR LF (ASCII), or at the host's timeout. A reply whose length is known is waited for
// across the pauses adapters put between its pieces. What they accept is judged exactly as
// the fixed-pause receives judge it.

#include "pelmora/modbus.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "modbus_frames.h"
#include "serial/Codec.h"
#include "serial/Port.h"
#include "serial/TimeSource.h"

using namespace std::chrono_literals;
using namespace modbus_frames;
namespace status = pelmora::modbus_status;

namespace {

using Clock = std::chrono::steady_clock;

// Modbus over serial line (V1.02, 2.5.1.1): above 19200 baud the inter-frame silence is a
// fixed 1.75 ms instead of 3.5 character times.
constexpr std::uint32_t kFixedTimingAbove = 19200;
constexpr std::chrono::microseconds kFixedFrameSilence{1750};
// Longest frames of the two forms (address, PDU of 253 bytes, check; ASCII: ':' and CR LF
// around the hex pairs).
constexpr std::uint32_t kLongestRtuFrame = 256;
constexpr std::uint32_t kLongestAsciiFrame = 513;

std::uint32_t checkedLength(const std::uint8_t* bytes, std::uint32_t frameLength)
{
    // RTU: the CRC's low byte comes first.
    const std::uint32_t length = frameLength - 2;
    const std::uint16_t received = static_cast<std::uint16_t>(bytes[length + 1] << 8 | bytes[length]);
    return ::crc16(bytes, length) == received ? length : 0;
}

// A hex pair read without regard to case, for telling whose frame it is before its LRC is
// checked; -1 when the characters are no hex digits.
int lenientPair(const std::uint8_t* chars)
{
    auto digit = [](std::uint8_t c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    const int high = digit(chars[0]);
    const int low = digit(chars[1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The LRC check of an ASCII frame of n characters (':' to LF), as receiveAscii does it.
bool lrcRight(const std::uint8_t* chars, std::uint32_t n)
{
    const std::uint32_t lrcAt = n - 4;
    std::uint8_t sum = 0;
    for (std::uint32_t i = 1; i + 1 < lrcAt; i += 2) {
        const char pair[2] = {static_cast<char>(chars[i]), static_cast<char>(chars[i + 1])};
        sum = static_cast<std::uint8_t>(sum + ::fromHexPair(pair));
    }
    const auto expected = ::toHexPair(static_cast<std::uint8_t>(-sum));
    return chars[lrcAt] == static_cast<std::uint8_t>(expected[0]) && chars[lrcAt + 1] == static_cast<std::uint8_t>(expected[1]);
}

} // namespace

// Hands what a receive read to the trace, however the receive ends.
struct CModBus::TraceOnExit {
    const CModBus& master;
    const std::uint8_t* bytes;
    const std::uint32_t& count;
    ~TraceOnExit() { master.traceReceived(bytes, count); }
};

std::optional<std::uint32_t> modbus_frames::rtuMessageLength(const std::uint8_t* message, std::uint32_t known)
{
    if (known < 2)
        return std::nullopt;
    const std::uint8_t function = message[1];
    if (function & kExceptionFlag)
        return 3;
    switch (function) {
    case kWriteSingleRegister:
    case kWriteMultipleRegisters:
        return 6;
    case kReadHoldingRegisters:
    case kReadInputRegisters:
    case kUser102:
    case kUser103:
    case kUser104:
    case kUser106:
        if (known < 3)
            return std::nullopt;
        return 3u + message[2];
    default:
        return std::nullopt;
    }
}

std::optional<std::uint32_t> modbus_frames::asciiMessageLength(const std::uint8_t* message, std::uint32_t known)
{
    // The ASCII reply of 104 carries no byte count: its data run to the LRC.
    if (known >= 2 && message[1] == kUser104)
        return std::nullopt;
    return rtuMessageLength(message, known);
}

bool CModBus::Request::mayStart(const std::uint8_t* message, std::uint32_t known) const
{
    if (!this->known)
        return true;
    if (known >= 1 && message[0] != address)
        return false;
    return known < 2 || (message[1] & ~kExceptionFlag) == function;
}

bool CModBus::Request::answeredBy(const std::uint8_t* message, std::uint32_t length) const
{
    if (!known)
        return true;
    if (length < 2 || !mayStart(message, 2))
        return false;
    if (message[1] & kExceptionFlag)
        return true;
    if (byteCount >= 0 && (function == kReadHoldingRegisters || function == kReadInputRegisters))
        return length >= 3 && message[2] == byteCount;
    if (echoedStart >= 0 && (function == kWriteSingleRegister || function == kWriteMultipleRegisters))
        return length >= 4 && (message[2] << 8 | message[3]) == echoedStart;
    return true;
}

void CModBus::noteRequest(std::uint8_t address, std::uint8_t function, std::uint16_t start, const CByteArray& body)
{
    m_request = Request{};
    m_request.known = true;
    m_request.address = address;
    m_request.function = function;
    switch (function) {
    case kReadHoldingRegisters:
    case kReadInputRegisters:
        // The body is the start register and the quantity the slave answers for.
        if (body.GetSize() >= 4)
            m_request.byteCount = 2 * (body[2] << 8 | body[3]);
        break;
    case kWriteSingleRegister:
    case kWriteMultipleRegisters:
        m_request.echoedStart = start;
        break;
    default:
        break;
    }
}

std::chrono::microseconds CModBus::characterTime() const
{
    const std::uint64_t baud = m_baud ? m_baud : 9600;
    return std::chrono::microseconds((m_halfBitsPerChar * 1'000'000ull + 2 * baud - 1) / (2 * baud));
}

// Adapters hand a reply over in pieces (an FTDI chip when its 16 ms latency timer runs out,
// network serial servers in packets), so between the pieces of a frame whose length is
// known the inter-character timeout applies rather than the 3.5 characters of a bare UART;
// never less than those.
std::chrono::microseconds CModBus::pieceGap() const
{
    return std::max(frameSilence(), m_interCharacterTimeout);
}

void CModBus::setInterCharacterTimeout(std::uint32_t ms)
{
    m_interCharacterTimeout = std::chrono::milliseconds(ms);
}

std::chrono::microseconds CModBus::frameSilence() const
{
    if (m_baud > kFixedTimingAbove)
        return kFixedFrameSilence;
    const std::uint64_t baud = m_baud ? m_baud : 9600;
    // 3.5 characters: 7 half characters of m_halfBitsPerChar / 2 bits each.
    return std::chrono::microseconds((7 * m_halfBitsPerChar * 1'000'000ull + 4 * baud - 1) / (4 * baud));
}

std::uint8_t CModBus::rtuFrame(CByteArray& reply, std::uint32_t timeoutMs)
{
    reply.RemoveAll();
    if (!m_port || !m_port->isOpen())
        return status::kTooShort;
    if (m_port->lost())
        return status::kPortLost;
    if (!dropEcho())
        return status::kPortLost;

    const auto silence = frameSilence();
    const auto gap = pieceGap();
    const auto deadline = m_time->now() + std::chrono::milliseconds(timeoutMs);
    const auto lastEnd = deadline + kLongestRtuFrame * characterTime() + gap;
    std::uint8_t* const b = m_buffer.get();
    std::uint32_t n = 0;     // bytes collected
    std::uint32_t base = 0;  // those before it were noise or answers to other requests
    const TraceOnExit traced{*this, b, n};

    // The first place from base where the reply may begin; with no request known, base.
    auto firstStart = [&]() -> std::optional<std::uint32_t> {
        if (!m_request.known)
            return n > base ? std::optional<std::uint32_t>(base) : std::nullopt;
        for (std::uint32_t s = base; s + 1 < n; ++s)
            if (m_request.mayStart(b + s, 2))
                return s;
        return std::nullopt;
    };
    // The length a frame from s has by its function's layout, or nullopt where the function
    // has none; a frame whose first bytes do not tell yet counts as bounded.
    auto bounded = [&](std::uint32_t s) -> std::optional<std::uint32_t> {
        const std::uint32_t m = n - s;
        if (m < 2)
            return 0;
        const std::uint8_t probe[3] = {b[s], b[s + 1], 0};
        if (!rtuMessageLength(probe, 3))
            return std::nullopt;
        const auto length = rtuMessageLength(b + s, m);
        return length ? *length + 2 : 0;
    };
    // Whether a reply has begun whose function's length says more bytes are due: then a
    // pause up to the inter-character timeout belongs to the frame. A length beyond the
    // longest frame is not waited for.
    auto restDue = [&]() {
        for (std::uint32_t s = base; s < n; ++s) {
            if (!m_request.known && s != base)
                break;
            if (!m_request.mayStart(b + s, n - s))
                continue;
            const auto length = bounded(s);
            if (length && (*length == 0 || (*length <= kLongestRtuFrame && n - s < *length)))
                return true;
        }
        return false;
    };
    // How many bytes at least are still to come of a frame under way, by its function's
    // layout (a frame of unknown layout has at least address, function and check): the
    // fewest over the places the reply may start; 0 when none is known to be due.
    auto stillDue = [&]() -> std::uint32_t {
        constexpr std::uint32_t kShortestFrame = 4;
        std::uint32_t fewest = 0;
        for (std::uint32_t s = base; s < n; ++s) {
            if (!m_request.known && s != base)
                break;
            if (!m_request.mayStart(b + s, n - s))
                continue;
            const std::uint32_t m = n - s;
            std::uint32_t due = m < kShortestFrame ? kShortestFrame - m : 0;
            if (const auto length = bounded(s); length && *length > m && *length <= kLongestRtuFrame)
                due = *length - m;
            if (due > 0 && (fewest == 0 || due < fewest))
                fewest = due;
        }
        return fewest;
    };
    // The bytes from the reply's start to the end of what came, judged as receiveRtu does;
    // a checked frame whose length its function contradicts, and a frame longer than any
    // RTU frame, are refused.
    auto judge = [&](std::uint32_t s) -> std::uint8_t {
        const std::uint32_t m = n - s;
        const auto length = rtuMessageLength(b + s, m);
        if (length && *length + 2 > kLongestRtuFrame)
            return status::kBadCheck;
        if (m >= 5 && checkedLength(b + s, m)) {
            const auto checked = rtuMessageLength(b + s, m - 2);
            if (checked && *checked != m - 2)
                return wrongReply() ? status::kWrongReply : status::kBadCheck;
        }
        return unpackRtu(b + s, m, reply);
    };

    // The port is looked at once even with no time left: a reply may be waiting already.
    bool looked = false;
    bool crossed = false;  // the line time of bytes due has just passed
    for (;;) {
        const auto now = m_time->now();
        const bool inFrame = n > base;
        std::chrono::microseconds limit;
        if (inFrame) {
            if (now >= lastEnd)
                break;
            limit = std::min<std::chrono::microseconds>(restDue() ? gap : silence,
                                                        std::chrono::ceil<std::chrono::microseconds>(lastEnd - now));
        } else {
            if (now >= deadline && looked)
                return status::kTooShort;
            limit = std::max(std::chrono::microseconds::zero(), std::chrono::ceil<std::chrono::microseconds>(deadline - now));
        }
        looked = true;

        // After the line time of bytes due, what came is read at once; only when nothing
        // did is the port waited on.
        if (!crossed) {
            const Port::Wait wait = m_port->waitReadable(limit);
            if (wait == Port::Wait::Lost)
                return status::kPortLost;
            if (wait == Port::Wait::Failed || wait == Port::Wait::Interrupted) {
                m_waitInterrupted = wait == Port::Wait::Interrupted;
                break;
            }
            if (wait == Port::Wait::TimedOut) {
                if (!inFrame)
                    continue;
                // The pause ended the frame: what came since base is one, or noise to drop.
                if (const auto s = firstStart())
                    return judge(*s);
                base = n;
                continue;
            }
        }
        const bool afterPause = crossed;
        crossed = false;

        if (n == kReplyCapacity) {
            // Keep what may still be the reply; a slave that fills the buffer with what may
            // be one frame is babbling.
            std::uint32_t keep = base;
            while (m_request.known && keep < n && !m_request.mayStart(b + keep, n - keep))
                ++keep;
            if (keep == 0)
                return status::kBadCheck;
            traceReceived(b, keep);
            std::memmove(b, b + keep, n - keep);
            n -= keep;
            base = 0;
        }
        const std::uint32_t got = readQueued(m_port.get(), b + n, kReplyCapacity - n);
        if (afterPause)
            notePause(got > 0);
        if (got == 0)
            continue;  // nothing came (the port hung up, or the bytes due are late): the next wait says
        n += got;

        // A complete frame that checks: the reply, or a late answer to another request.
        for (std::uint32_t s = base; s < n; ++s) {
            if (!m_request.known && s != base)
                break;
            if (!m_request.mayStart(b + s, n - s))
                continue;
            const auto length = rtuMessageLength(b + s, n - s);
            if (!length || *length + 2 > kLongestRtuFrame || s + *length + 2 > n || !checkedLength(b + s, *length + 2))
                continue;
            if (!m_request.answeredBy(b + s, *length)) {
                // The slave and function asked (mayStart), but not this request's reply.
                if (wrongReply())
                    return status::kWrongReply;
                base = s + *length + 2;
                s = base - 1;
                continue;
            }
            return unpackRtu(b + s, *length + 2, reply);
        }
        crossed = letDueBytesCross(stillDue(), lastEnd) > Clock::duration::zero();
    }
    if (const auto s = firstStart())
        return judge(*s);
    return status::kTooShort;
}

// The bytes still due of a frame cross the line at one character time each: their line time
// is let pass before the port is looked at again, instead of waking for every character as
// an adapter without a FIFO hands them over one by one. Only up to the inter-character
// timeout, and the last character is waited for on the port as ever, so a reply is taken as
// soon as it is whole; a hang-up or the wait interrupt ends the pause at once, and the wait
// that follows reports them. Returns the time it let pass.
//
// An adapter that hands bytes over on a timer of its own (an FTDI chip's latency timer)
// delivers them later than their line time, so the pause only adds a wake-up: after a few
// pauses that ended with nothing come (at such an adapter's pace some do end with bytes), the
// receives wait on the port alone until the port is opened or set again.
Clock::duration CModBus::letDueBytesCross(std::uint32_t due, Clock::time_point lastEnd)
{
    constexpr std::uint32_t kLatePausesToStop = 3;
    if (due < 2 || m_latePauses >= kLatePausesToStop)
        return {};
    const auto now = m_time->now();
    if (now >= lastEnd)
        return {};
    const auto pause = std::min({std::chrono::microseconds((due - 1) * characterTime()), pieceGap(),
                                 std::chrono::ceil<std::chrono::microseconds>(lastEnd - now)});
    m_port->idle(pause);  // a port with no way to wait (Failed) goes on at once
    return m_time->now() - now;
}

void CModBus::notePause(bool bytesCame)
{
    if (!bytesCame)
        ++m_latePauses;
}

std::uint8_t CModBus::asciiFrame(CByteArray& reply, std::uint32_t timeoutMs)
{
    reply.RemoveAll();
    if (!m_port || !m_port->isOpen())
        return status::kTooShort;
    if (m_port->lost())
        return status::kPortLost;
    if (!dropEcho())
        return status::kPortLost;

    const auto gap = pieceGap();
    const auto deadline = m_time->now() + std::chrono::milliseconds(timeoutMs);
    const auto lastEnd = deadline + kLongestAsciiFrame * characterTime() + gap;
    std::uint8_t* const b = m_buffer.get();
    std::uint32_t n = 0;                 // characters collected
    const TraceOnExit traced{*this, b, n};
    std::uint32_t scanned = 0;           // characters looked at
    constexpr std::uint32_t kNoFrame = ~0u;
    std::uint32_t colon = kNoFrame;      // where the frame under way starts

    // Whether the frame from `c` (at least its address and function) may be the reply.
    auto ours = [&](std::uint32_t c, std::uint32_t end) {
        if (!m_request.known)
            return true;
        if (end - c < 5)
            return false;
        const int address = lenientPair(b + c + 1);
        const int function = lenientPair(b + c + 3);
        const std::uint8_t message[2] = {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(function)};
        return address >= 0 && function >= 0 && m_request.mayStart(message, 2);
    };

    // How many characters at least are still to come of the frame from `c`: by its
    // function's layout once its first three pairs are in (':', the pairs, the LRC, CR LF),
    // else those of the shortest frame.
    auto asciiStillDue = [&](std::uint32_t c) -> std::uint32_t {
        constexpr std::uint32_t kShortestFrame = 9;  // ':', address, function, LRC, CR LF
        const std::uint32_t m = n - c;
        if (!ours(c, n) && m >= 5)
            return 0;
        std::uint32_t total = kShortestFrame;
        if (m >= 7) {
            std::uint8_t message[3] = {};
            for (std::uint32_t k = 0; k < 3; ++k) {
                const int pair = lenientPair(b + c + 1 + 2 * k);
                if (pair < 0)
                    return 0;
                message[k] = static_cast<std::uint8_t>(pair);
            }
            if (const auto length = asciiMessageLength(message, 3))
                total = 5 + 2 * *length;
        }
        return total > m && total <= kLongestAsciiFrame ? total - m : 0;
    };

    auto lastCharacter = m_time->now();
    bool looked = false;  // the port is looked at once even with no time left
    bool crossed = false;  // the line time of characters due has just passed
    for (;;) {
        const auto now = m_time->now();
        std::chrono::microseconds limit;
        if (now < deadline || !looked) {
            limit = std::max(std::chrono::microseconds::zero(), std::chrono::ceil<std::chrono::microseconds>(deadline - now));
        } else {
            // After the timeout only a frame still arriving is waited for, across the pauses
            // between its pieces.
            const auto quiet = now - lastCharacter;
            if (colon == kNoFrame || quiet >= gap || now >= lastEnd)
                break;
            limit = std::chrono::ceil<std::chrono::microseconds>(std::min<Clock::duration>(gap - quiet, lastEnd - now));
        }
        looked = true;

        if (!crossed) {
            const Port::Wait wait = m_port->waitReadable(limit);
            if (wait == Port::Wait::Lost)
                return status::kPortLost;
            if (wait == Port::Wait::Failed || wait == Port::Wait::Interrupted) {
                m_waitInterrupted = wait == Port::Wait::Interrupted;
                break;
            }
            if (wait == Port::Wait::TimedOut)
                continue;
        }
        const bool afterPause = crossed;
        crossed = false;

        if (n == kReplyCapacity) {
            // Only the frame under way is worth keeping.
            const std::uint32_t keep = colon != kNoFrame ? colon : n;
            if (keep == 0)
                return status::kBadCheck;
            traceReceived(b, keep);
            std::memmove(b, b + keep, n - keep);
            n -= keep;
            scanned -= keep;
            if (colon != kNoFrame)
                colon = 0;
        }
        const std::uint32_t got = readQueued(m_port.get(), b + n, kReplyCapacity - n);
        if (afterPause)
            notePause(got > 0);
        if (got == 0)
            continue;  // as above: the next wait says
        n += got;
        lastCharacter = m_time->now();

        for (; scanned < n; ++scanned) {
            if (b[scanned] == ':') {
                colon = scanned;  // a colon always starts a frame anew
                continue;
            }
            if (colon != kNoFrame && scanned + 1 - colon > kLongestAsciiFrame) {
                // Longer than any ASCII frame: refused when it is the slave's, else noise.
                if (ours(colon, scanned + 1))
                    return status::kBadCheck;
                colon = kNoFrame;
            }
            if (b[scanned] != '\n' || colon == kNoFrame)
                continue;
            const std::uint32_t c = colon;
            const std::uint32_t m = scanned + 1 - c;
            colon = kNoFrame;
            if (!ours(c, scanned + 1))
                continue;  // noise, or another slave's frame
            if (m < 5)
                return unpackAscii(b + c, m, reply);
            if (!lrcRight(b + c, m))
                return status::kBadCheck;
            std::uint8_t message[4] = {};
            const std::uint32_t pairs = std::min<std::uint32_t>(4, (m - 5) / 2);
            for (std::uint32_t k = 0; k < pairs; ++k) {
                const char pair[2] = {static_cast<char>(b[c + 1 + 2 * k]), static_cast<char>(b[c + 2 + 2 * k])};
                message[k] = ::fromHexPair(pair);
            }
            if (!m_request.answeredBy(message, pairs)) {
                if (wrongReply())
                    return status::kWrongReply;  // the slave and function asked (ours)
                continue;  // a late answer to another request
            }
            const auto length = asciiMessageLength(message, pairs);
            if (length && m != 5 + 2 * *length)
                return wrongReply() ? status::kWrongReply : status::kBadCheck;
            return unpackAscii(b + c, m, reply);
        }
        // Characters known to be on their way do not count as a quiet line.
        if (colon != kNoFrame) {
            const auto pause = letDueBytesCross(asciiStillDue(colon), lastEnd);
            lastCharacter += pause;
            crossed = pause > Clock::duration::zero();
        }
    }
    // The timeout ended a frame under way: judged as receiveAscii judges it (no LF).
    if (colon != kNoFrame && ours(colon, n))
        return unpackAscii(b + colon, n - colon, reply);
    return status::kTooShort;
}
