#include "pelmora/modbus.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "modbus_frames.h"
#include "port_rs485.h"
#include "quiet_line.h"
#include "serial/Codec.h"
#include "serial/LineMode.h"
#include "serial/Port.h"
#include "serial/SerialPort.h"
#include "serial/TimeSource.h"

using namespace std::chrono_literals;

namespace {

// Pauses of the reply collection: a first read that finds nothing gives the slave 50 ms
// more; after that the reply counts as complete when a read 25 ms after the last one
// finds nothing new.
constexpr auto kFirstReadGrace = 50ms;
constexpr auto kQuietGap = 25ms;

// A slave that keeps talking after the collection buffer is full is drained for at most
// this many further reads, so a babbling line cannot hold the caller for ever.
constexpr int kMaxDrainReads = 400;

using namespace modbus_frames;

void addStart(CByteArray& body, std::uint16_t start)
{
    body.Add(static_cast<std::uint8_t>(start >> 8));
    body.Add(static_cast<std::uint8_t>(start & 0xFF));
}

void addAll(CByteArray& body, const CByteArray& data)
{
    body.Append(data);
}

// Throws before anything is sent when the ASCII request lacks the data it picks bytes from.
void requireData(const CByteArray& data, std::ptrdiff_t needed, std::uint8_t function)
{
    if (data.GetSize() < needed)
        throw CInvalidArgException("sendAscii: function " + std::to_string(function) + " needs "
                                   + std::to_string(needed) + " data bytes, got "
                                   + std::to_string(data.GetSize()));
}

CByteArray rtuBody(std::uint8_t function, std::uint16_t start, const CByteArray& data)
{
    CByteArray body;
    switch (function) {
    case kReadHoldingRegisters:
    case kReadInputRegisters:
    case kWriteSingleRegister:
    case kWriteMultipleRegisters:
        addStart(body, start);
        addAll(body, data);
        break;
    default:
        break;
    }
    return body;
}

CByteArray asciiBody(std::uint8_t function, std::uint16_t start, const CByteArray& data)
{
    CByteArray body;
    switch (function) {
    case kReadHoldingRegisters:
    case kReadInputRegisters:
        requireData(data, 2, function);
        addStart(body, start);
        body.Add(data[0]);
        body.Add(data[1]);
        break;
    case kWriteSingleRegister:
        requireData(data, 4, function);
        addStart(body, start);
        body.Add(data[2]);
        body.Add(data[3]);
        break;
    case kWriteMultipleRegisters:
    case kUser104:
        addStart(body, start);
        addAll(body, data);
        break;
    case kUser102:
        addAll(body, data);
        break;
    case kUser106:
        requireData(data, 1, function);
        addStart(body, start);
        body.Add(data[0]);
        break;
    default:
        break;
    }
    return body;
}

// Reads byte i of the received frame, limited to the part before its check characters;
// a field beyond it means the reply is shorter than its function needs.
struct Frame {
    const std::uint8_t* bytes;
    std::uint32_t usable;  // bytes that may be read as fields

    std::uint8_t at(std::uint32_t i) const
    {
        if (i >= usable)
            throw CInvalidArgException("reply: field at byte " + std::to_string(i)
                                       + " beyond the " + std::to_string(usable) + " received");
        return bytes[i];
    }
    std::uint8_t pair(std::uint32_t i) const
    {
        const char chars[2] = {static_cast<char>(at(i)), static_cast<char>(at(i + 1))};
        return ::fromHexPair(chars);
    }
};

} // namespace

CModBus::CModBus() : CModBus(std::make_unique<SerialPort>(), realTime()) {}

CModBus::CModBus(std::unique_ptr<Port> port, TimeSource& time)
    : m_port(std::move(port)), m_time(&time), m_buffer(new std::uint8_t[kReplyCapacity])
{
}

CModBus::~CModBus()
{
    if (m_port && m_port->isOpen())
        m_port->close();
}

void CModBus::appendTime(CByteArray& bytes)
{
    for (std::uint8_t b : timeBlock(m_time->utcNow()))
        bytes.Add(b);
}

void CModBus::appendWord(std::uint16_t value, CByteArray& binary, CByteArray& text)
{
    for (std::uint8_t b : {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)}) {
        binary.Add(b);
        CByteArray pair;
        toHexPair(b, pair);
        text.Append(pair);
    }
}

std::uint32_t CModBus::collect(std::uint32_t chunkSize)
{
    std::uint32_t n = readQueued(m_port.get(), m_buffer.get(), kReplyCapacity);
    if (n == 0)
        m_time->sleep(kFirstReadGrace);
    m_time->sleep(kQuietGap);

    bool overflow = false;
    int drainReads = 0;
    std::uint8_t chunk[kAsciiChunk];
    chunkSize = std::min<std::uint32_t>(chunkSize, sizeof chunk);
    for (;;) {
        const std::uint32_t got = readQueued(m_port.get(), chunk, chunkSize);
        if (got == 0)
            break;
        const std::uint32_t fits = std::min(got, kReplyCapacity - n);
        std::copy_n(chunk, fits, m_buffer.get() + n);
        n += fits;
        if (fits < got)
            overflow = true;
        if (overflow && ++drainReads > kMaxDrainReads)
            break;
        m_time->sleep(kQuietGap);
    }
    // More than the buffer holds is no Modbus frame; the surplus has been read and dropped
    // so that it does not land in the next reply.
    return overflow ? kReplyCapacity + 1 : n;
}

// A receive that found no good reply on a port that hung up says that the port is gone.
std::uint8_t CModBus::unlessLost(std::uint8_t status) const
{
    if (status != pelmora::modbus_status::kAccepted && m_port && m_port->lost())
        return pelmora::modbus_status::kPortLost;
    return status;
}

std::uint8_t CModBus::receiveRtu(CByteArray& reply)
{
    reply.RemoveAll();
    if (!dropEcho())
        return noteOutcome(pelmora::modbus_status::kPortLost, kFirstReadGrace + kQuietGap);
    const std::uint32_t n = collect(kRtuChunk);
    traceReceived(m_buffer.get(), std::min(n, kReplyCapacity));
    if (n > kReplyCapacity)
        return noteOutcome(pelmora::modbus_status::kBadCheck, kFirstReadGrace + kQuietGap);
    try {
        return noteOutcome(unlessLost(unpackRtu(m_buffer.get(), n, reply)), kFirstReadGrace + kQuietGap);
    } catch (const CInvalidArgException&) {
        noteOutcome(pelmora::modbus_status::kBadCheck, kFirstReadGrace + kQuietGap);
        throw;
    }
}

std::uint8_t CModBus::receiveAscii(CByteArray& reply)
{
    reply.RemoveAll();
    if (!dropEcho())
        return noteOutcome(pelmora::modbus_status::kPortLost, kFirstReadGrace + kQuietGap);
    const std::uint32_t n = collect(kAsciiChunk);
    traceReceived(m_buffer.get(), std::min(n, kReplyCapacity));
    if (n > kReplyCapacity)
        return noteOutcome(pelmora::modbus_status::kBadCheck, kFirstReadGrace + kQuietGap);
    try {
        return noteOutcome(unlessLost(unpackAscii(m_buffer.get(), n, reply)), kFirstReadGrace + kQuietGap);
    } catch (const CInvalidArgException&) {
        noteOutcome(pelmora::modbus_status::kBadCheck, kFirstReadGrace + kQuietGap);
        throw;
    }
}

std::uint8_t CModBus::receiveRtuFrame(CByteArray& reply, std::uint32_t timeoutMs)
{
    const auto begun = m_time->now();
    m_waitInterrupted = false;
    try {
        return noteFrameOutcome(rtuFrame(reply, timeoutMs), timeoutMs, begun);
    } catch (const CInvalidArgException&) {  // a reply too short for its fields: no reply taken
        noteFrameOutcome(pelmora::modbus_status::kBadCheck, timeoutMs, begun);
        throw;
    }
}

std::uint8_t CModBus::receiveAsciiFrame(CByteArray& reply, std::uint32_t timeoutMs)
{
    const auto begun = m_time->now();
    m_waitInterrupted = false;
    try {
        return noteFrameOutcome(asciiFrame(reply, timeoutMs), timeoutMs, begun);
    } catch (const CInvalidArgException&) {
        noteFrameOutcome(pelmora::modbus_status::kBadCheck, timeoutMs, begun);
        throw;
    }
}

// The quiet a frame-timed receive asks of the next request: its timeout, or, when the host
// interrupted its wait, no longer than it waited (the host gave up on the request).
std::uint8_t CModBus::noteFrameOutcome(std::uint8_t status, std::uint32_t timeoutMs, std::chrono::steady_clock::time_point begun)
{
    std::chrono::microseconds quiet = std::chrono::milliseconds(timeoutMs);
    if (m_waitInterrupted)
        quiet = std::min(quiet, std::chrono::ceil<std::chrono::microseconds>(m_time->now() - begun));
    return noteOutcome(status, quiet);
}

// Reply recovery: a receive that took no reply makes the next request wait for a quiet line.
std::uint8_t CModBus::noteOutcome(std::uint8_t status, std::chrono::microseconds quiet)
{
    if (m_recovery) {
        m_settlePending = status != pelmora::modbus_status::kAccepted && status < pelmora::modbus_status::kExceptionBase;
        m_settleQuiet = quiet;
        m_receiveEnd = m_time->now();
    }
    return status;
}

void CModBus::setReplyRecovery(bool on)
{
    m_recovery = on;
    m_settlePending = false;
}

std::uint32_t CModBus::lateReplies()
{
    return m_lateReplies;
}

// Before a request, with reply recovery on: what waits in the input is dropped, and after a
// receive that took no reply the line must first have been quiet for that receive's timeout.
// After one that took its reply, the request still waits for a frame's silence (3.5
// characters) from the moment the reply was taken: on a line of several slaves every slave
// hears the others' replies, and one that heard a reply run straight into the next request
// would take both for one frame and answer neither.
void CModBus::settleBeforeRequest()
{
    const bool pending = m_settlePending;
    m_settlePending = false;
    if (!m_recovery || !m_port || !m_port->isOpen() || m_port->lost())
        return;
    std::uint8_t chunk[256];
    bool dropped = false;
    auto drain = [&] {
        bool any = false;
        while (const std::uint32_t got = readQueued(m_port.get(), chunk, sizeof chunk)) {
            traceReceived(chunk, got);
            any = true;
        }
        dropped = dropped || any;
        return any;
    };
    // Bytes already queued came at some moment since the receive ended: the quiet counts from now.
    auto quietFrom = drain() ? m_time->now() : m_receiveEnd;
    pelmora_detail::waitForQuietLine(*m_port, *m_time, pending ? m_settleQuiet : frameSilence(), quietFrom, drain);
    if (dropped)
        ++m_lateReplies;
}

std::uint8_t modbus_frames::unpackRtu(const std::uint8_t* bytes, std::uint32_t n, CByteArray& reply)
{
    if (n < 5)
        return pelmora::modbus_status::kTooShort;

    const std::uint16_t received = static_cast<std::uint16_t>(bytes[n - 1] << 8 | bytes[n - 2]);
    if (::crc16(bytes, n - 2) != received)
        return pelmora::modbus_status::kBadCheck;

    const Frame frame{bytes, n - 2};
    const std::uint8_t function = frame.at(1);
    reply.Add(frame.at(0));
    reply.Add(function);
    if (function & kExceptionFlag) {
        const auto status = static_cast<std::uint8_t>(frame.at(2) + pelmora::modbus_status::kExceptionBase);
        reply.Add(0);
        reply.Add(0);
        return status;
    }
    switch (function) {
    case kWriteSingleRegister:
        reply.Add(frame.at(4));
        reply.Add(frame.at(5));
        break;
    case kWriteMultipleRegisters:
        for (std::uint32_t i = 2; i < frame.usable; ++i)
            reply.Add(frame.at(i));
        break;
    default: {
        const std::uint32_t count = frame.at(2);
        for (std::uint32_t i = 0; i < count; ++i)
            reply.Add(frame.at(3 + i));
        break;
    }
    }
    return pelmora::modbus_status::kAccepted;
}

std::uint8_t modbus_frames::unpackAscii(const std::uint8_t* chars, std::uint32_t n, CByteArray& reply)
{
    if (n < 5)
        return pelmora::modbus_status::kTooShort;

    if (chars[0] != ':')
        return pelmora::modbus_status::kNoColon;
    if (chars[n - 1] != '\n')
        return pelmora::modbus_status::kNoLineFeed;

    // The message is every pair that ends before the LRC's two characters and CR LF.
    const std::uint32_t lrcAt = n - 4;
    const Frame whole{chars, n};
    std::uint8_t sum = 0;
    for (std::uint32_t i = 1; i + 1 < lrcAt; i += 2)
        sum = static_cast<std::uint8_t>(sum + whole.pair(i));
    const auto expected = ::toHexPair(static_cast<std::uint8_t>(-sum));
    if (chars[lrcAt] != static_cast<std::uint8_t>(expected[0])
        || chars[lrcAt + 1] != static_cast<std::uint8_t>(expected[1]))
        return pelmora::modbus_status::kBadCheck;

    // Address and function always lie within the five characters received; data fields
    // must end before the LRC.
    const std::uint8_t function = whole.pair(3);
    reply.Add(whole.pair(1));
    reply.Add(function);
    const Frame frame{chars, lrcAt};
    if (function & kExceptionFlag) {
        const auto status = static_cast<std::uint8_t>(frame.pair(5) + pelmora::modbus_status::kExceptionBase);
        reply.Add(0);
        reply.Add(0);
        return status;
    }

    auto copyPairs = [&](std::uint32_t first, std::int64_t count) {
        for (std::int64_t k = 0; k < count; ++k)
            reply.Add(frame.pair(first + static_cast<std::uint32_t>(2 * k)));
    };
    const std::int64_t signedN = n;
    switch (function) {
    case kReadHoldingRegisters:
    case kReadInputRegisters:
    case kUser106:
        copyPairs(7, frame.pair(5));
        break;
    case kUser102:
    case kUser103: {
        const std::uint8_t count = frame.pair(5);
        reply.Add(count);
        copyPairs(7, count);
        break;
    }
    case kWriteSingleRegister:
        copyPairs(9, 2);
        break;
    case kWriteMultipleRegisters:
        copyPairs(5, (signedN - 9) / 2);
        break;
    case kUser104:
        copyPairs(9, (signedN - 17) / 2);
        break;
    default:
        break;
    }
    return pelmora::modbus_status::kAccepted;
}

void CModBus::sendRtu(std::uint8_t address, std::uint8_t function, std::uint16_t start, const CByteArray& data)
{
    const CByteArray body = rtuBody(function, start, data);
    settleBeforeRequest();
    CByteArray frame;
    frame.Add(address);
    frame.Add(function);
    frame.Append(body);
    const std::uint16_t crc = crc16(frame);
    // The low-order byte of the CRC goes first.
    frame.Add(static_cast<std::uint8_t>(crc & 0xFF));
    frame.Add(static_cast<std::uint8_t>(crc >> 8));
    write(m_port.get(), frame.GetData(), static_cast<std::uint32_t>(frame.GetSize()));
    noteRequest(address, function, start, body);
}

void CModBus::sendAscii(std::uint8_t address, std::uint8_t function, std::uint16_t start, const CByteArray& data)
{
    const CByteArray body = asciiBody(function, start, data);
    settleBeforeRequest();
    CByteArray binary;
    binary.Add(address);
    binary.Add(function);
    binary.Append(body);

    CByteArray text;
    text.Add(':');
    CByteArray pair;
    for (std::uint8_t b : binary) {
        toHexPair(b, pair);
        text.Append(pair);
    }
    toHexPair(::lrc(binary.GetData(), static_cast<std::size_t>(binary.GetSize())), pair);
    text.Append(pair);
    text.Add('\r');
    text.Add('\n');
    write(m_port.get(), text.GetData(), static_cast<std::uint32_t>(text.GetSize()));
    noteRequest(address, function, start, body);
}

std::uint16_t CModBus::crc16(const CByteArray& bytes)
{
    return ::crc16(bytes.GetData(), static_cast<std::size_t>(bytes.GetSize()));
}

std::uint8_t CModBus::fromHexPair(const CByteArray& chars)
{
    return static_cast<std::uint8_t>(hexValue(chars[0]) * 16 + hexValue(chars[1]));
}

std::uint8_t CModBus::hexValue(std::uint8_t character)
{
    return static_cast<std::uint8_t>(::hexValue(static_cast<char>(character)));
}

void CModBus::toHexPair(std::uint8_t byte, CByteArray& out)
{
    out.RemoveAll();
    out.Add(hexDigit(static_cast<std::uint8_t>(byte >> 4)));
    out.Add(hexDigit(static_cast<std::uint8_t>(byte & 0x0F)));
}

std::uint8_t CModBus::hexDigit(std::uint8_t value)
{
    // Values above 15 come back unchanged; the shared coding looks at the low four bits only.
    return value > 15 ? value : static_cast<std::uint8_t>(::hexDigit(value));
}

bool CModBus::open(CString name)
{
    m_latePauses = 0;
    return m_port && m_port->open(name.str());
}

bool CModBus::setMode(CString mode)
{
    if (!m_port || !m_port->setMode(mode.str()))
        return false;
    m_latePauses = 0;  // another line, perhaps another adapter
    // The character time of the frame-timed receives.
    if (const auto line = parseMode(mode.str())) {
        m_baud = line->baud;
        const std::uint32_t stopHalfBits = line->stopBits == StopBits::One ? 2 : line->stopBits == StopBits::Two ? 4 : 3;
        m_halfBitsPerChar = 2 * (1 + static_cast<std::uint32_t>(line->dataBits) + (line->parity != Parity::None ? 1 : 0))
                            + stopHalfBits;
    }
    return true;
}

std::uint32_t CModBus::readQueued(Port* port, std::uint8_t* buffer, std::uint32_t capacity)
{
    if (!port || !buffer || !port->isOpen())
        return 0;
    return static_cast<std::uint32_t>(port->readQueued(buffer, capacity));
}

bool CModBus::write(Port* port, const std::uint8_t* bytes, std::uint32_t count)
{
    // What a host writes itself is no request the frame-timed receives know; the send
    // operations note theirs after writing.
    m_request = Request{};
    if (!port || !port->isOpen() || (!bytes && count))
        return false;
    if (m_trace && count)
        m_trace(m_traceContext, true, bytes, count);
    const bool written = port->write(bytes, count);
    m_echoDue = written && m_localEcho && port == m_port.get() ? count : 0;
    return written;
}

void CModBus::setLocalEcho(bool heard)
{
    m_localEcho = heard;
    m_echoDue = 0;
}

void CModBus::setWaitInterrupt(int fd)
{
    if (m_port)
        m_port->setWaitInterrupt(fd);
}

// The echo of the last write, on a port that hears itself, is read and dropped before a
// receive looks for the reply; every receive comes here first, so the rule is the same for
// all four. The echo comes while the request is on the line, so it is waited for no longer
// than the request's line time and a piece gap; what does not come in that time is not
// waited for again. False when the port hung up meanwhile.
bool CModBus::dropEcho()
{
    if (m_echoDue == 0 || !m_port || !m_port->isOpen())
        return true;
    const auto deadline = m_time->now() + m_echoDue * characterTime() + pieceGap();
    std::uint8_t echo[64];
    while (m_echoDue > 0) {
        const auto now = m_time->now();
        if (now >= deadline)
            break;
        const Port::Wait wait = m_port->waitReadable(std::chrono::ceil<std::chrono::microseconds>(deadline - now));
        if (wait == Port::Wait::Lost) {
            m_echoDue = 0;
            return false;
        }
        if (wait != Port::Wait::Readable)
            break;
        const std::uint32_t got =
            readQueued(m_port.get(), echo, std::min<std::uint32_t>(m_echoDue, sizeof echo));
        traceReceived(echo, got);
        m_echoDue -= got;
    }
    m_echoDue = 0;
    return true;
}

void CModBus::setFrameTrace(FrameTrace trace, void* context)
{
    m_trace = trace;
    m_traceContext = context;
}

std::uint8_t CModBus::setRs485(CString setting)
{
    return setPortRs485(m_port.get(), setting.str());
}

void CModBus::traceReceived(const std::uint8_t* bytes, std::uint32_t count) const
{
    if (m_trace && count)
        m_trace(m_traceContext, false, bytes, count);
}

extern "C" PELMORA_API CModBus* CreateMB()
{
    try {
        return new CModBus();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
