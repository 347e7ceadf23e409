#include "pelmora/iec.h"

#include <algorithm>
#include <new>

#include "iec_frame.h"
#include "iec_reply.h"
#include "port_rs485.h"
#include "quiet_line.h"
#include "serial/Codec.h"
#include "serial/Port.h"
#include "serial/SerialPort.h"
#include "serial/TimeSource.h"

using namespace std::chrono_literals;
using namespace pelmora::iec;

namespace {

constexpr auto kLinkAnswerWait = 150ms;     // reset of link, status of link
constexpr auto kDelayAnswerWait = 350ms;    // acknowledgement / answer of C_CD_NA_1
constexpr auto kTransmitLimit = 150ms;      // wait for the transmitter to empty
constexpr auto kConfirmationLimit = 500ms;  // confirmation of the delay acquisition
constexpr auto kFirstReadGrace = 50ms;      // readReply: nothing queued yet
constexpr auto kQuietGap = 25ms;            // readReply: pause that ends a reply

std::uint8_t octet(const CByteArray& parameters, std::ptrdiff_t index)
{
    return parameters.GetAt(index);
}

} // namespace

CIEC::CIEC() : CIEC(std::make_unique<SerialPort>(SerialPort::Transfers::Asynchronous), realTime()) {}

CIEC::CIEC(std::unique_ptr<Port> port, TimeSource& time) : m_port(std::move(port)), m_time(&time) {}

CIEC::~CIEC()
{
    if (m_port && m_port->isOpen())
        m_port->close();
}

// The frame count bit of the next frame with FCV = 1 (IEC 60870-5-2 clause 5.1.2).
bool CIEC::nextFcb()
{
    const bool fcb = m_fcbFlag;
    m_fcbFlag = !m_fcbFlag;
    return fcb;
}

void CIEC::appendObjectAddress(CByteArray& bytes, std::uint32_t value, int size)
{
    for (int k = 0; k < std::min(size, 4); ++k)
        bytes.Add(static_cast<std::uint8_t>(value >> (8 * k)));
}

void CIEC::appendStationAddress(CByteArray& bytes, std::uint16_t value, int size)
{
    bytes.Add(static_cast<std::uint8_t>(value & 0xFF));
    if (size != 1)
        bytes.Add(static_cast<std::uint8_t>(value >> 8));
}

void CIEC::beginDataFrame(std::uint16_t address, CByteArray& frame, CByteArray& parameters)
{
    const int a = octet(parameters, 0);
    const std::uint8_t control = kSendConfirm | (nextFcb() ? kFcbBit : 0);
    m_lastControl = control;
    for (std::uint8_t b : {kStartVariable, std::uint8_t{0}, std::uint8_t{0}, kStartVariable, control})
        frame.Add(b);
    appendStationAddress(frame, address, a);
}

void CIEC::appendCause(CByteArray& frame, std::uint8_t cause, CByteArray& parameters)
{
    frame.Add(cause);
    if (octet(parameters, 2) != 1)
        frame.Add(kOriginator);
}

void CIEC::appendFixedFrame(CByteArray& frame, std::uint8_t control, std::uint16_t address,
                            CByteArray& parameters)
{
    const int a = octet(parameters, 0);
    frame.Add(kStartFixed);
    frame.Add(control);
    appendStationAddress(frame, address, a);
}

// Checksum over every octet from the control field on, the end octet, and for a variable
// frame the two length octets (IEC 60870-5-1 clause 6.2.4.2); then onto the line.
void CIEC::completeAndWrite(CByteArray& frame, bool variable)
{
    const std::ptrdiff_t from = variable ? 4 : 1;
    frame.Add(checksum(frame.GetData() + from, static_cast<std::size_t>(frame.GetSize() - from)));
    frame.Add(kEnd);
    if (variable) {
        const auto length = static_cast<std::uint8_t>(frame.GetSize() - 6);
        frame.SetAt(1, length);
        frame.SetAt(2, length);
    }
    settleBeforeRequest();
    write(m_port.get(), frame.GetData(), static_cast<std::uint32_t>(frame.GetSize()));
    m_readSinceSend = false;
}

void CIEC::sendRequest(std::uint16_t address, std::uint8_t type, std::uint32_t objectAddress,
                       const CByteArray& spare, CByteArray& parameters)
{
    if (spare.GetSize() < 2)
        throw CInvalidArgException("sendRequest: the spare array holds fewer than two bytes");
    const int a = octet(parameters, 0);
    const int i = octet(parameters, 1);
    const std::uint8_t originator = octet(parameters, 2);
    const std::uint8_t cause = octet(parameters, 5);
    const std::uint8_t group = type == kInterrogation ? octet(parameters, 4) : 0;

    const std::uint8_t base = type == kInterrogation ? kSendConfirm : kRequestClass2;
    const std::uint8_t control = base | (nextFcb() ? kFcbBit : 0);
    m_lastControl = control;

    CByteArray frame;
    for (std::uint8_t b : {kStartVariable, std::uint8_t{0}, std::uint8_t{0}, kStartVariable, control})
        frame.Add(b);
    appendStationAddress(frame, address, a);
    frame.Add(type);
    frame.Add(1);
    frame.Add(cause);
    if (originator != 1)
        frame.Add(kOriginator);
    appendStationAddress(frame, address, a);
    appendObjectAddress(frame, objectAddress, i);
    if (type == kInterrogation)
        frame.Add(static_cast<std::uint8_t>(20 + group));
    completeAndWrite(frame, true);
}

void CIEC::syncClock(std::uint16_t address, CByteArray& parameters)
{
    const int a = octet(parameters, 0);
    const int i = octet(parameters, 1);
    octet(parameters, 2);

    CByteArray frame;
    beginDataFrame(address, frame, parameters);
    frame.Add(kClockSync);
    frame.Add(1);
    appendCause(frame, kCauseActivation, parameters);
    appendStationAddress(frame, address, a);
    appendObjectAddress(frame, 0, i);
    for (std::uint8_t b : cp56Time(m_time->utcNow()))
        frame.Add(b);
    completeAndWrite(frame, true);
}

void CIEC::requestClass2(std::uint16_t address, CByteArray& parameters, std::int32_t& applyFcb)
{
    requestClass(kRequestClass2, address, parameters, applyFcb);
}

void CIEC::requestClass1(std::uint16_t address, CByteArray& parameters, std::int32_t& applyFcb)
{
    requestClass(kRequestClass1, address, parameters, applyFcb);
}

void CIEC::requestClass(std::uint8_t base, std::uint16_t address, CByteArray& parameters, std::int32_t applyFcb)
{
    octet(parameters, 0);
    std::uint8_t control = base;
    if (applyFcb == 1 && nextFcb())
        control |= kFcbBit;
    m_lastControl = control;

    CByteArray frame;
    appendFixedFrame(frame, control, address, parameters);
    completeAndWrite(frame, false);
}

bool CIEC::linkService(std::uint8_t control, std::uint8_t expectedFunction, std::uint16_t address,
                       CByteArray& parameters)
{
    CByteArray frame;
    appendFixedFrame(frame, control, address, parameters);
    completeAndWrite(frame, false);

    pause(kLinkAnswerWait);
    auto answer = std::make_unique<std::uint8_t[]>(kLinkCapacity);
    const std::uint32_t n = readQueued(m_port.get(), answer.get(), kLinkCapacity);
    traceReceived(answer.get(), n);
    noteAnswer(answerBits(answer.get(), n));
    if (n == 1)
        return answer[0] == kSingleCharacter;
    return (n == 5 || n == 6) && (answer[1] & 0x0F) == expectedFunction;
}

bool CIEC::resetLink(std::uint16_t address, CByteArray& parameters)
{
    octet(parameters, 0);
    const bool ok = linkService(kResetRemoteLink, kFunctionAck, address, parameters);
    // After a reset the station expects FCB = 1 in the next frame with FCV = 1
    // (IEC 60870-5-2 clause 5.1.2), whatever it answered.
    m_fcbFlag = true;
    return ok;
}

bool CIEC::requestLinkStatus(std::uint16_t address, CByteArray& parameters)
{
    octet(parameters, 0);
    return linkService(kRequestLinkStatus, kFunctionLinkStatus, address, parameters);
}

// Lets the time pass on the port, so that a hang-up or an interrupted wait ends it early;
// a port that cannot wait (in memory) passes it on the clock.
void CIEC::pause(std::chrono::microseconds duration)
{
    if (m_port && m_port->isOpen() && m_port->idle(duration) != Port::Wait::Failed)
        return;
    m_time->sleep(duration);
}

namespace {

// Waits for input on the port until the deadline.
Port::Wait waitInput(Port* port, TimeSource& time, std::chrono::steady_clock::time_point deadline)
{
    const auto remaining = deadline - time.now();
    if (remaining <= std::chrono::steady_clock::duration::zero())
        return Port::Wait::TimedOut;
    if (auto* serial = dynamic_cast<SerialPort*>(port); serial && serial->isOpen())
        return serial->waitReadable(std::chrono::ceil<std::chrono::microseconds>(remaining));
    // A port without a descriptor (in memory): step the clock by at most a millisecond.
    time.sleep(std::min<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(remaining), 1ms));
    return Port::Wait::Readable;
}

} // namespace

bool CIEC::portLost()
{
    return m_port && m_port->lost();
}

void CIEC::waitTransmitted(std::chrono::milliseconds limit)
{
    if (auto* serial = dynamic_cast<SerialPort*>(m_port.get()))
        serial->drainTransmitter(limit);
}

std::uint16_t CIEC::acquireDelay(std::uint16_t address, CByteArray& parameters)
{
    m_delayRequestStamp = 0;
    m_firstOctets.reset();
    const LineSizes sizes = lineSizes(octet(parameters, 0), octet(parameters, 1), octet(parameters, 2));

    CByteArray frame;
    beginDataFrame(address, frame, parameters);
    frame.Add(kDelayAcquisition);
    frame.Add(1);
    appendCause(frame, kCauseActivation, parameters);
    appendStationAddress(frame, address, octet(parameters, 0));
    appendObjectAddress(frame, 0, octet(parameters, 1));
    const std::uint16_t sent = millisecondOfMinute(m_time->utcNow());
    m_delayRequestStamp = sent;
    frame.Add(static_cast<std::uint8_t>(sent & 0xFF));
    frame.Add(static_cast<std::uint8_t>(sent >> 8));
    completeAndWrite(frame, true);

    // The station acknowledges with a fixed frame: 0x10, ACK, link address, checksum, 0x16.
    // The ACK may carry ACD and DFC; with ACD the confirmation waits in class 1.
    pause(kDelayAnswerWait);
    std::uint8_t buffer[kDelayCapacity];
    const std::uint32_t ackLength = 4 + static_cast<std::uint32_t>(sizes.address);
    const std::uint32_t acknowledged = readQueued(m_port.get(), buffer, kDelayCapacity);
    traceReceived(buffer, acknowledged);
    noteAnswer(answerBits(buffer, acknowledged));
    if (acknowledged != ackLength || buffer[0] != kStartFixed || (buffer[1] & ~(kAcdBit | kDfcBit)) != kFunctionAck)
        return 0;

    std::int32_t applyFcb = 1;
    if (buffer[1] & kAcdBit)
        requestClass1(address, parameters, applyFcb);
    else
        requestClass2(address, parameters, applyFcb);
    waitTransmitted(kTransmitLimit);

    // The confirmation: 68 L L 68, control, link address, type, qualifier, cause,
    // common address, object address, CP16Time2a, checksum, 16.
    const std::uint32_t expected = static_cast<std::uint32_t>(11 + sizes.cause + 2 * sizes.address + sizes.objectAddress);
    const std::uint32_t timePos = static_cast<std::uint32_t>(7 + sizes.cause + 2 * sizes.address + sizes.objectAddress);

    PreciseTiming precise;
    const auto deadline = m_time->now() + kConfirmationLimit;
    std::uint32_t collected = 0;
    // The clock is read the moment the wait ends, before the octets are fetched.
    auto seen = m_time->utcNow();
    for (;;) {
        const std::uint32_t got = readQueued(m_port.get(), buffer + collected, kDelayCapacity - collected);
        if (got > 0 && collected == 0)
            m_firstOctets = seen;
        collected += got;
        // More than the confirmation's length can never shrink back to it.
        if (collected >= expected || collected == kDelayCapacity)
            break;
        const Port::Wait wait = waitInput(m_port.get(), *m_time, deadline);
        seen = m_time->utcNow();
        if (wait == Port::Wait::Lost || wait == Port::Wait::Interrupted)
            break;
        if (wait != Port::Wait::Readable && m_time->now() >= deadline)
            break;
    }

    traceReceived(buffer, collected);
    noteAnswer(answerBits(buffer, collected));
    if (collected != expected || buffer[0] != kStartVariable
        || checksum(buffer + 4, expected - 6) != buffer[expected - 2] || buffer[expected - 1] != kEnd)
        return 0;
    const std::uint32_t stationTime = buffer[timePos] | buffer[timePos + 1] << 8;
    if (stationTime == 0 || !m_firstOctets)
        return 0;
    std::uint32_t firstOctets = millisecondOfMinute(*m_firstOctets);
    if (firstOctets < stationTime)
        firstOctets += 60000;
    return static_cast<std::uint16_t>((firstOctets - stationTime) / 2);
}

bool CIEC::sendDelay(std::uint16_t address, CByteArray& parameters, std::uint16_t delayMs)
{
    const LineSizes sizes = lineSizes(octet(parameters, 0), octet(parameters, 1), octet(parameters, 2));

    CByteArray frame;
    beginDataFrame(address, frame, parameters);
    frame.Add(kDelayAcquisition);
    frame.Add(1);
    appendCause(frame, kCauseSpontaneous, parameters);
    appendStationAddress(frame, address, octet(parameters, 0));
    appendObjectAddress(frame, 0, octet(parameters, 1));
    frame.Add(static_cast<std::uint8_t>(delayMs & 0xFF));
    frame.Add(static_cast<std::uint8_t>(delayMs >> 8));
    completeAndWrite(frame, true);

    waitTransmitted(kTransmitLimit);
    pause(kDelayAnswerWait);
    std::uint8_t answer[kDelayCapacity];
    const std::uint32_t n = readQueued(m_port.get(), answer, kDelayCapacity);
    traceReceived(answer, n);
    noteAnswer(answerBits(answer, n));

    // Only a whole variable frame that reaches past its time value counts; a missing or
    // broken answer is a failure even when the delay sent was 0.
    const std::uint32_t timePos = static_cast<std::uint32_t>(7 + sizes.cause + 2 * sizes.address + sizes.objectAddress);
    if (n < timePos + 4 || answer[0] != kStartVariable || checksum(answer + 4, n - 6) != answer[n - 2]
        || answer[n - 1] != kEnd)
        return false;
    const std::uint16_t echoed = static_cast<std::uint16_t>(answer[timePos] | answer[timePos + 1] << 8);
    return echoed == delayMs;
}

std::uint32_t CIEC::collectReply(std::uint8_t* buffer)
{
    std::uint32_t n = readQueued(m_port.get(), buffer, kReplyCapacity);
    if (n == 0)
        pause(kFirstReadGrace);
    pause(kQuietGap);
    std::uint8_t chunk[kReplyChunk];
    // A reply ends with a quiet gap. When the buffer is full the rest stays queued, so that
    // a station that never pauses cannot hold the call.
    while (n < kReplyCapacity) {
        const std::uint32_t got = readQueued(m_port.get(), chunk, std::min(kReplyChunk, kReplyCapacity - n));
        if (got == 0)
            break;
        std::copy_n(chunk, got, buffer + n);
        n += got;
        pause(kQuietGap);
    }
    return n;
}

std::uint8_t CIEC::readReply(CByteArray& values, CByteArray& parameters, const CStringArray& objectList,
                             const CByteArray& groups, std::uint16_t& milliseconds, std::uint16_t& minutes)
{
    values.RemoveAll();
    auto buffer = std::make_unique<std::uint8_t[]>(kReplyCapacity);
    const std::uint32_t n = collectReply(buffer.get());
    traceReceived(buffer.get(), n);
    noteAnswer(answerBits(buffer.get(), n));
    if (n == 0 && portLost())
        return pelmora::iec_status::kPortLost;
    return unpackReply(buffer.get(), n, values, parameters, objectList.GetSize() / 3, groups,
                       milliseconds, minutes);
}

void CIEC::noteAnswer(std::uint8_t bits)
{
    m_lastAnswer = bits;
    m_readSinceSend = true;
    m_lastReadEnd = m_time->now();
}

void CIEC::setReplyRecovery(std::uint32_t quietMs)
{
    m_settleQuiet = std::chrono::milliseconds(quietMs);
}

std::uint32_t CIEC::lateReplies()
{
    return m_lateReplies;
}

// Before a request, with reply recovery on: what waits in the input is dropped, and after a
// read that found no good answer the line must first have been quiet for the quiet time.
void CIEC::settleBeforeRequest()
{
    if (m_settleQuiet <= std::chrono::microseconds::zero() || !m_port || !m_port->isOpen() || m_port->lost())
        return;
    const bool pending = m_readSinceSend && m_lastAnswer == 0;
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
    // Octets already queued came at some moment since the read: the quiet counts from now.
    auto quietFrom = drain() || !m_readSinceSend ? m_time->now() : m_lastReadEnd;
    if (pending)
        pelmora_detail::waitForQuietLine(*m_port, *m_time, m_settleQuiet, quietFrom, drain);
    if (dropped)
        ++m_lateReplies;
}

std::uint8_t CIEC::lastAnswer()
{
    return m_lastAnswer;
}

std::uint16_t CIEC::crc16(const CByteArray& bytes)
{
    return ::crc16(bytes.GetData(), static_cast<std::size_t>(bytes.GetSize()));
}

bool CIEC::open(CString name)
{
    return m_port && m_port->open(name.str());
}

bool CIEC::setMode(CString mode)
{
    return m_port && m_port->setMode(mode.str());
}

std::uint8_t CIEC::setRs485(CString setting)
{
    return setPortRs485(m_port.get(), setting.str());
}

std::uint32_t CIEC::readQueued(Port* port, std::uint8_t* buffer, std::uint32_t capacity)
{
    if (!port || !buffer || !port->isOpen())
        return 0;
    return static_cast<std::uint32_t>(port->readQueued(buffer, capacity));
}

bool CIEC::write(Port* port, const std::uint8_t* bytes, std::uint32_t count)
{
    if (!port || !port->isOpen() || (!bytes && count))
        return false;
    if (m_trace && count)
        m_trace(m_traceContext, true, bytes, count);
    return port->write(bytes, count);
}

void CIEC::setFrameTrace(FrameTrace trace, void* context)
{
    m_trace = trace;
    m_traceContext = context;
}

void CIEC::setWaitInterrupt(int fd)
{
    if (m_port)
        m_port->setWaitInterrupt(fd);
}

void CIEC::traceReceived(const std::uint8_t* bytes, std::uint32_t count) const
{
    if (m_trace && count)
        m_trace(m_traceContext, false, bytes, count);
}

extern "C" PELMORA_API CIEC* CreateIEC()
{
    try {
        return new CIEC();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
