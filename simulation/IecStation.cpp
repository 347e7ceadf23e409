/*
 * Simulates an IEC 60870-5-101 controlled station behind a byte stream. receive buffers the
 * master's octets, finds and checks FT 1.2 fixed and variable frames, and passes those for the
 * configured link address to handleFixed or handleVariable. On the link side, checkRepetition and
 * remember give the frame count bit its effect, and linkBits, worked out from the class 1 queue,
 * goes into the control octet of every answer built later. On the application side, command
 * answers into a queue and class 1 or class 2 polls drain it one ASDU at a time, cyclic and
 * spontaneous values filling in when class 2 is empty. Clock synchronisation moves m_clockOffset,
 * which every timestamp read through stationTime then carries.
 */
#include "IecStation.h"

#include <algorithm>

#include "serial/TimeSource.h"

namespace simulation {

using namespace std::chrono;

namespace {

// Start, end and single-character octets of FT 1.2 framing; receive resynchronises only on the two
// start octets.
constexpr std::uint8_t kStartFixed = 0x10;
constexpr std::uint8_t kStartVariable = 0x68;
constexpr std::uint8_t kEnd = 0x16;
constexpr std::uint8_t kSingleCharacter = 0xE5;

// Primary functions (IEC 60870-5-2, unbalanced).
constexpr std::uint8_t kResetRemoteLink = 0;
constexpr std::uint8_t kSendConfirm = 3;
constexpr std::uint8_t kSendNoReply = 4;
constexpr std::uint8_t kRequestLinkStatus = 9;
constexpr std::uint8_t kRequestClass1 = 10;
constexpr std::uint8_t kRequestClass2 = 11;
// FCV says the frame is counted; FCB then alternates between counted frames, which checkRepetition
// compares.
constexpr std::uint8_t kFcv = 0x10;
constexpr std::uint8_t kFcb = 0x20;

// Secondary functions and bits.
constexpr std::uint8_t kAck = 0;
constexpr std::uint8_t kNack = 1;
constexpr std::uint8_t kAcd = 0x20;
constexpr std::uint8_t kDfc = 0x10;
constexpr std::uint8_t kUserData = 8;
constexpr std::uint8_t kNoData = 9;
constexpr std::uint8_t kLinkStatus = 11;
constexpr std::uint8_t kNotImplemented = 15;

// Type identifications the application layer answers or reports; every other type gets a negative
// confirmation with cause 44.
constexpr std::uint8_t kInterrogation = 100;
constexpr std::uint8_t kRead = 102;
constexpr std::uint8_t kClockSync = 103;
constexpr std::uint8_t kDelayAcquisition = 106;
constexpr std::uint8_t kMeasuredNormalised = 9;
constexpr std::uint8_t kMeasuredNormalisedTime = 10;
constexpr std::uint8_t kMeasuredNoQuality = 21;
constexpr std::uint8_t kMeasuredPrivate = 143;

// Cause of transmission values; kNegative is the P/N bit ORed into the cause octet.
constexpr std::uint8_t kCauseCyclic = 1;
constexpr std::uint8_t kCauseSpontaneous = 3;
constexpr std::uint8_t kCauseRequest = 5;
constexpr std::uint8_t kCauseActivation = 6;
constexpr std::uint8_t kCauseConfirmation = 7;
constexpr std::uint8_t kCauseTermination = 10;
constexpr std::uint8_t kCauseStation = 20;
constexpr std::uint8_t kCauseUnknownType = 44;
constexpr std::uint8_t kCauseUnknownCause = 45;
constexpr std::uint8_t kCauseUnknownCommonAddress = 46;
constexpr std::uint8_t kCauseUnknownObjectAddress = 47;
constexpr std::uint8_t kNegative = 0x40;

// Upper bound on information objects in one ASDU built by appendValues.
constexpr std::size_t kObjectsPerAsdu = 20;

// Checksum modulo 256 by wrapping uint8 addition, e.g. 0xF0 + 0x20 gives 0x10.
std::uint8_t sum(const std::uint8_t* octets, std::size_t count)
{
    std::uint8_t s = 0;
    for (std::size_t k = 0; k < count; ++k)
        s = static_cast<std::uint8_t>(s + octets[k]);
    return s;
}

// Little-endian value of size octets, built from the last octet down: {0x34, 0x12} with size 2
// gives 0x1234.
std::uint32_t little(const std::uint8_t* octets, int size)
{
    std::uint32_t value = 0;
    for (int k = size - 1; k >= 0; --k)
        value = value << 8 | octets[k];
    return value;
}

// Milliseconds since the start of the minute, seconds included: 12:00:05.250 gives 5250, so the
// value stays below 60000 and fits 16 bits.
std::uint16_t msOfMinute(system_clock::time_point t)
{
    return static_cast<std::uint16_t>(duration_cast<milliseconds>(t - floor<minutes>(t)).count());
}

// Appends seven CP56 octets: milliseconds of the minute (low octet first), minute, hour, ISO
// weekday in the top three bits above the day of month, month, and year less 2000; a Monday the
// 3rd gives 1 * 32 + 3 = 35.
void appendCp56(std::vector<std::uint8_t>& octets, system_clock::time_point t)
{
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<milliseconds>(t - day)};
    const std::uint16_t ms = msOfMinute(t);
    octets.push_back(static_cast<std::uint8_t>(ms & 0xFF));
    octets.push_back(static_cast<std::uint8_t>(ms >> 8));
    octets.push_back(static_cast<std::uint8_t>(clock.minutes().count()));
    octets.push_back(static_cast<std::uint8_t>(clock.hours().count()));
    octets.push_back(static_cast<std::uint8_t>(weekday{day}.iso_encoding() * 32 + unsigned(date.day())));
    octets.push_back(static_cast<std::uint8_t>(unsigned(date.month())));
    octets.push_back(static_cast<std::uint8_t>(int(date.year()) - 2000));
}

// Masks the flag bits off each octet and ignores the weekday; an impossible date such as month 0
// or 30 February yields nullopt, and the millisecond field carries the seconds as well.
std::optional<system_clock::time_point> fromCp56(const std::uint8_t* t)
{
    const year_month_day date{year{2000 + (t[6] & 0x7F)}, month{unsigned(t[5] & 0x0F)}, day{unsigned(t[4] & 0x1F)}};
    if (!date.ok())
        return std::nullopt;
    return sys_days{date} + hours{t[3] & 0x1F} + minutes{t[2] & 0x3F} + milliseconds{t[0] | t[1] << 8};
}

}  // namespace

// Objects 1..8 with values 1000 * address; the first four are in group 1 and the rest in group 2.
IecStationConfig defaultIecStation()
{
    IecStationConfig config;
    for (std::uint32_t k = 0; k < 8; ++k)
        config.objects.push_back({k + 1, static_cast<std::int16_t>(1000 * (k + 1)), static_cast<std::uint8_t>(k < 4 ? 1 : 2)});
    return config;
}

IecStation::IecStation(IecStationConfig config, TimeSource& clock) : m_config(std::move(config)), m_clock(clock) {}

// UTC plus the offset left by the last clock synchronisation, zero until one arrives.
system_clock::time_point IecStation::stationTime()
{
    return m_clock.utcNow() + m_clockOffset;
}

// Input is kept across calls, so a frame split over several chunks is answered once its last octet
// arrives; the answers of all complete frames come back concatenated in order.
std::vector<std::uint8_t> IecStation::receive(const std::uint8_t* octets, std::size_t count)
{
    m_input.insert(m_input.end(), octets, octets + count);
    // Any addressSize other than 1 is handled as two octets.
    const std::size_t a = m_config.addressSize == 1 ? 1 : 2;
    std::vector<std::uint8_t> out;
    auto drop = [&](std::size_t n) { m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(n)); };

    for (;;) {
        // Octets before a start character, stray 0xE5 or end octets included, are discarded.
        auto start = std::find_if(m_input.begin(), m_input.end(),
                                  [](std::uint8_t b) { return b == kStartFixed || b == kStartVariable; });
        m_input.erase(m_input.begin(), start);
        if (m_input.empty())
            break;

        std::vector<std::uint8_t> answer;
        if (m_input[0] == kStartFixed) {
            // Fixed frame: start, control, address, checksum, end; with a one-octet address that
            // is 5 octets.
            const std::size_t length = 4 + a;
            // Incomplete frame: leave it buffered and wait for more input.
            if (m_input.size() < length)
                break;
            // Checksum covers control and address; on a bad frame only the start octet is dropped,
            // so a real frame starting inside the rejected octets is still found.
            if (sum(&m_input[1], 1 + a) != m_input[2 + a] || m_input[3 + a] != kEnd) {
                drop(1);
                continue;
            }
            // Read before drop removes these octets; frames for other link addresses are consumed
            // without an answer.
            const auto address = static_cast<std::uint16_t>(little(&m_input[2], static_cast<int>(a)));
            const std::uint8_t control = m_input[1];
            drop(length);
            if (address == m_config.linkAddress)
                answer = handleFixed(control);
        } else {
            // The variable header 68 L L 68 must be complete before L can be checked.
            if (m_input.size() < 4)
                break;
            const std::size_t l = m_input[1];
            // Both length octets must agree and L must at least cover control and address.
            if (m_input[2] != l || m_input[3] != kStartVariable || l < 1 + a) {
                drop(1);
                continue;
            }
            // L counts control, address and ASDU; four header octets plus checksum and end add
            // six, so L = 10 means 16 octets.
            const std::size_t length = l + 6;
            if (m_input.size() < length)
                break;
            // Checksum covers the L octets from the control octet on.
            if (sum(&m_input[4], l) != m_input[4 + l] || m_input[5 + l] != kEnd) {
                drop(1);
                continue;
            }
            // Copied out before drop, since the ASDU pointer handed on must outlive the erase.
            const std::vector<std::uint8_t> frame(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(length));
            drop(length);
            const auto address = static_cast<std::uint16_t>(little(&frame[5], static_cast<int>(a)));
            if (address == m_config.linkAddress)
                answer = handleVariable(frame[4], &frame[5 + a], l - 1 - a);
        }
        out.insert(out.end(), answer.begin(), answer.end());
    }
    return out;
}

// Frames without FCV never count as repeats. Otherwise an FCB that differs from the expected one
// repeats the previous frame: after reset the expected FCB is 1; a frame with FCB 1 is new and the
// expectation becomes 0; a second frame with FCB 1 gets m_lastAnswer again. Before any reset, or
// with no stored answer, every frame is new.
std::optional<std::vector<std::uint8_t>> IecStation::checkRepetition(std::uint8_t control)
{
    if (!(control & kFcv))
        return std::nullopt;
    const bool fcb = control & kFcb;
    if (m_expectedFcb && fcb != *m_expectedFcb && !m_lastAnswer.empty()) {
        // Same FCB as the last frame: the master did not get our answer (IEC 60870-5-2 5.1.2).
        ++m_repeated;
        return m_lastAnswer;
    }
    m_expectedFcb = !fcb;
    return std::nullopt;
}

// The copy kept is exactly what was sent, link bits included, so a repetition resends identical
// octets.
std::vector<std::uint8_t> IecStation::remember(std::vector<std::uint8_t> answer)
{
    m_lastAnswer = answer;
    return answer;
}

// The low four bits of the control octet hold the function code; FCV and FCB above them are
// checked per function.
std::vector<std::uint8_t> IecStation::handleFixed(std::uint8_t control)
{
    switch (control & 0x0F) {
    case kResetRemoteLink:
        // Reset clears the repetition state and both queues, and restarts the cycle timer, so
        // cyclic values wait a full cycle after a reset.
        m_expectedFcb = true;
        m_lastAnswer.clear();
        m_class2.clear();
        m_class1.clear();
        m_lastCycle = m_clock.now();
        return ack(kE5ForReset);
    case kRequestLinkStatus:
        // The single character stands in only when its bit is configured and no ACD or DFC needs
        // reporting.
        if ((m_config.singleCharacter & kE5ForLinkStatus) && !linkBits())
            return {kSingleCharacter};
        return fixedFrame(kLinkStatus);
    case kRequestClass2:
        return handleClass2(control);
    case kRequestClass1:
        // Outside standard mode a class 1 poll always gets "no data", with no frame count check.
        if (!m_config.standard)
            return noData();
        return handleClass1(control);
    default:
        return fixedFrame(kNotImplemented);
    }
}

// One queued ASDU per poll, oldest first, each remembered for repetition.
std::vector<std::uint8_t> IecStation::handleClass1(std::uint8_t control)
{
    if (auto repeated = checkRepetition(control))
        return *repeated;
    if (!m_class1.empty()) {
        Asdu next = std::move(m_class1.front());
        m_class1.pop_front();
        return remember(userData(next));
    }
    return remember(noData());
}

// Order of preference: queued class 2 answers, then due cyclic values (standard mode only), then a
// spontaneous value, else "no data".
std::vector<std::uint8_t> IecStation::handleClass2(std::uint8_t control)
{
    if (auto repeated = checkRepetition(control))
        return *repeated;
    if (!m_class2.empty()) {
        Asdu next = std::move(m_class2.front());
        m_class2.pop_front();
        return remember(userData(next));
    }
    if (auto values = cyclicValues())
        return remember(userData(*values));
    if (auto value = spontaneousValue())
        return remember(userData(*value));
    return remember(noData());
}

// The ASDU header is type, qualifier, cause (one or two octets), common address and object
// address, so header is its length in octets.
std::vector<std::uint8_t> IecStation::handleVariable(std::uint8_t control, const std::uint8_t* asdu, std::size_t length)
{
    const std::size_t causeOctets = m_config.causeSize == 1 ? 1 : 2;
    const std::size_t a = m_config.addressSize == 1 ? 1 : 2;
    const std::size_t header = 2 + causeOctets + a + static_cast<std::size_t>(m_config.objectAddressSize);
    switch (control & 0x0F) {
    case kSendConfirm: {
        if (auto repeated = checkRepetition(control))
            return *repeated;
        // A full class 1 queue takes nothing more: "message not accepted" with DFC.
        if (m_config.standard && m_class1.size() >= m_config.class1Capacity)
            return remember(fixedFrame(kNack));
        // The transfer of the measured delay is answered at once with the value it carried;
        // a standard station only acknowledges it on the link.
        if (length >= header + 2 && asdu[0] == kDelayAcquisition && asdu[2] == kCauseSpontaneous) {
            // The transferred delay is read little-endian from the two octets after the header;
            // the cause octet is compared unmasked, so a test or P/N bit makes it an ordinary
            // command.
            m_transferredDelay = static_cast<std::uint16_t>(asdu[header] | asdu[header + 1] << 8);
            if (m_config.standard)
                return remember(ack(kE5ForConfirm));
            // Outside standard mode the echo with cause 7 goes back at once instead of an
            // acknowledgement.
            Asdu echo{std::vector<std::uint8_t>(asdu, asdu + length)};
            echo.octets[2] = kCauseConfirmation;
            return remember(userData(echo));
        }
        // Answers of the command wait in class 1 in standard mode, class 2 otherwise; the master
        // gets only a link acknowledgement now.
        command(asdu, length, m_config.standard ? m_class1 : m_class2);
        return remember(ack(kE5ForConfirm));
    }
    // A class 2 request carrying an ASDU gets the first answer of its command at once; the other
    // answers are queued.
    case kRequestClass2: {
        if (auto repeated = checkRepetition(control))
            return *repeated;
        std::deque<Asdu> answers;
        command(asdu, length, answers);
        if (answers.empty())
            return remember(noData());
        Asdu first = std::move(answers.front());
        answers.pop_front();
        std::deque<Asdu>& rest = m_config.standard ? m_class1 : m_class2;
        rest.insert(rest.end(), answers.begin(), answers.end());
        return remember(userData(first));
    }
    case kSendNoReply:
        // No frame count check and no answer; the command's answers are queued as for
        // send/confirm.
        command(asdu, length, m_config.standard ? m_class1 : m_class2);
        return {};
    default:
        return fixedFrame(kNotImplemented);
    }
}

// ACD and DFC of the next answer (IEC 60870-5-2 clause 5.1.2): class 1 data waits; the
// class 1 queue is full.
std::uint8_t IecStation::linkBits() const
{
    // stuckBits is ORed into every answer in both modes.
    std::uint8_t bits = m_config.stuckBits;
    if (m_config.standard) {
        if (!m_class1.empty())
            bits |= kAcd;
        // DFC when the queue has reached its capacity: with the default capacity of 4, four
        // waiting ASDUs set it.
        if (m_class1.size() >= m_config.class1Capacity)
            bits |= kDfc;
    }
    return bits;
}

// Builds 10 C A CS 16, the checksum covering control and address.
std::vector<std::uint8_t> IecStation::fixedFrame(std::uint8_t function) const
{
    std::vector<std::uint8_t> frame{kStartFixed, static_cast<std::uint8_t>(function | linkBits())};
    appendAddress(frame, m_config.linkAddress, m_config.addressSize == 1 ? 1 : 2);
    frame.push_back(sum(&frame[1], frame.size() - 1));
    frame.push_back(kEnd);
    return frame;
}

// The single character carries no ACD or DFC, so it stands in only when both are clear.
std::vector<std::uint8_t> IecStation::ack(SingleCharacter when) const
{
    // kAck is function 0, so the control octet carries only the link bits.
    return (m_config.singleCharacter & when) && !linkBits() ? std::vector<std::uint8_t>{kSingleCharacter} : fixedFrame(kAck);
}

std::vector<std::uint8_t> IecStation::noData() const
{
    return (m_config.singleCharacter & kE5ForNoData) && !linkBits() ? std::vector<std::uint8_t>{kSingleCharacter}
                                                                   : fixedFrame(kNoData);
}

// For a delay confirmation, the last two octets of the ASDU are replaced when it is sent, not when
// it was queued.
std::vector<std::uint8_t> IecStation::userData(const Asdu& asdu)
{
    std::vector<std::uint8_t> octets = asdu.octets;
    if (asdu.delayConfirmation && octets.size() >= 2) {
        // The master's send time plus the time we held the command, less the inbound half of
        // the line delay the server simulates (IEC 60870-5-101 clause 7.3.4.6 and 5.8).
        const auto held = duration_cast<milliseconds>(m_clock.now() - m_delayArrival);
        // Worked numbers: send time 59990, held 30 ms, line delay 50 gives 59970; send time 10,
        // held 0, line delay 50 gives -40.
        long long v = m_delaySendTime + held.count() - m_config.lineDelay.count();
        // Brings the result into one minute, 0..59999: -40 becomes 59960.
        v = ((v % 60000) + 60000) % 60000;
        octets[octets.size() - 2] = static_cast<std::uint8_t>(v & 0xFF);
        octets[octets.size() - 1] = static_cast<std::uint8_t>(v >> 8);
    }
    // The two length octets are written once the frame is complete.
    std::vector<std::uint8_t> frame{kStartVariable, 0, 0, kStartVariable, static_cast<std::uint8_t>(kUserData | linkBits())};
    appendAddress(frame, m_config.linkAddress, m_config.addressSize == 1 ? 1 : 2);
    frame.insert(frame.end(), octets.begin(), octets.end());
    // L counts from the control octet, that is everything after the four header octets.
    const std::size_t l = frame.size() - 4;
    frame[1] = frame[2] = static_cast<std::uint8_t>(l);
    frame.push_back(sum(&frame[4], l));
    frame.push_back(kEnd);
    return frame;
}

// Little-endian, size octets; bits of value above them are cut off.
void IecStation::appendAddress(std::vector<std::uint8_t>& octets, std::uint32_t value, int size) const
{
    for (int k = 0; k < size; ++k)
        octets.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// Common address is always the link address; a two-octet cause gets originator address 0.
IecStation::Asdu IecStation::header(std::uint8_t type, std::uint8_t qualifier, std::uint8_t cause) const
{
    Asdu asdu;
    asdu.octets = {type, qualifier, cause};
    if (m_config.causeSize != 1)
        asdu.octets.push_back(0);  // originator address
    appendAddress(asdu.octets, m_config.linkAddress, m_config.addressSize == 1 ? 1 : 2);
    return asdu;
}

// The command is sent back unchanged except for its cause octet, which replaces the original cause
// and its test bit.
IecStation::Asdu IecStation::negative(const std::uint8_t* asdu, std::size_t length, std::uint8_t cause) const
{
    Asdu mirror{std::vector<std::uint8_t>(asdu, asdu + length)};
    mirror.octets[2] = static_cast<std::uint8_t>(cause | (m_config.negativeBit ? kNegative : 0));
    return mirror;
}

// An ASDU shorter than its header gets no answer at all.
void IecStation::command(const std::uint8_t* asdu, std::size_t length, std::deque<Asdu>& out)
{
    const std::size_t c = m_config.causeSize == 1 ? 1 : 2;
    const std::size_t a = m_config.addressSize == 1 ? 1 : 2;
    const int i = m_config.objectAddressSize;
    const std::size_t headerLength = 2 + c + a + static_cast<std::size_t>(i);
    if (length < headerLength)
        return;
    const std::uint8_t type = asdu[0];
    // The low six bits: the P/N and test bits are masked off.
    const std::uint8_t cause = asdu[2] & 0x3F;
    const auto common = little(asdu + 2 + c, static_cast<int>(a));
    const std::uint32_t objectAddress = little(asdu + 2 + c + a, i);
    const std::uint8_t* elements = asdu + headerLength;
    const std::size_t elementOctets = length - headerLength;
    // Broadcast common address for one or two address octets; it is accepted like the station's
    // own.
    const std::uint32_t broadcast = a == 1 ? 0xFF : 0xFFFF;

    if (common != m_config.linkAddress && common != broadcast) {
        out.push_back(negative(asdu, length, kCauseUnknownCommonAddress));
        return;
    }
    // Unlike negative, the cause is taken as given, so P/N is set here regardless of negativeBit.
    auto mirror = [&](std::uint8_t newCause) {
        Asdu m{std::vector<std::uint8_t>(asdu, asdu + length)};
        m.octets[2] = newCause;
        return m;
    };

    switch (type) {
    // Qualifier 20 is station interrogation and 21..36 groups 1..16; others get a negative
    // confirmation. An accepted one queues confirmation, values and termination, in that order,
    // into the same queue.
    case kInterrogation:
        if (cause != kCauseActivation)
            out.push_back(negative(asdu, length, kCauseUnknownCause));
        else if (objectAddress != 0 || elementOctets < 1)
            out.push_back(negative(asdu, length, kCauseUnknownObjectAddress));
        else if (elements[0] < 20 || elements[0] > 36)
            out.push_back(mirror(kCauseConfirmation | kNegative));
        else {
            out.push_back(mirror(kCauseConfirmation));
            interrogation(elements[0], out);
            out.push_back(mirror(kCauseTermination));
        }
        return;
    case kRead: {
        if (cause != kCauseRequest) {
            out.push_back(negative(asdu, length, kCauseUnknownCause));
            return;
        }
        auto found = std::find_if(m_config.objects.begin(), m_config.objects.end(),
                                  [&](const IecObject& o) { return o.address == objectAddress; });
        if (found == m_config.objects.end()) {
            out.push_back(negative(asdu, length, kCauseUnknownObjectAddress));
            return;
        }
        // A read returns one object with qualifier 1 and cause 5; type 143 adds a CP56 time from
        // the station clock.
        Asdu answer = header(m_config.type, 1, kCauseRequest);
        appendAddress(answer.octets, found->address, i);
        appendElement(answer.octets, *found, false);
        if (m_config.type == kMeasuredPrivate)
            appendCp56(answer.octets, stationTime());
        out.push_back(std::move(answer));
        return;
    }
    case kClockSync:
        if (cause != kCauseActivation)
            out.push_back(negative(asdu, length, kCauseUnknownCause));
        else if (objectAddress != 0 || elementOctets < 7)
            out.push_back(negative(asdu, length, kCauseUnknownObjectAddress));
        else if (auto time = fromCp56(elements)) {
            // Keeps the difference, so stationTime later returns the master's time plus the time
            // elapsed since; an invalid date leaves the offset unchanged.
            m_clockOffset = *time - m_clock.utcNow();
            out.push_back(mirror(kCauseConfirmation));
        } else
            out.push_back(mirror(kCauseConfirmation | kNegative));
        return;
    case kDelayAcquisition:
        if (cause != kCauseActivation)
            out.push_back(negative(asdu, length, kCauseUnknownCause));
        else if (objectAddress != 0 || elementOctets < 2)
            out.push_back(negative(asdu, length, kCauseUnknownObjectAddress));
        else {
            // The master's send time and the arrival on the steady clock feed the value userData
            // computes.
            m_delaySendTime = static_cast<std::uint16_t>(elements[0] | elements[1] << 8);
            m_delayArrival = m_clock.now();
            Asdu confirmation = mirror(kCauseConfirmation);
            // Cut to the header and two octets, which userData overwrites with the computed time.
            confirmation.octets.resize(headerLength + 2);
            confirmation.delayConfirmation = true;
            out.push_back(std::move(confirmation));
        }
        return;
    default:
        out.push_back(negative(asdu, length, kCauseUnknownType));
        return;
    }
}

// A valueOf source overrides the stored value; the value goes out as its 16-bit two's complement,
// low octet first, so -1 becomes FF FF.
void IecStation::appendElement(std::vector<std::uint8_t>& octets, const IecObject& object, bool interrogationAnswer)
{
    const auto value = static_cast<std::uint16_t>(m_config.valueOf ? m_config.valueOf(object) : object.value);
    octets.push_back(static_cast<std::uint8_t>(value & 0xFF));
    octets.push_back(static_cast<std::uint8_t>(value >> 8));
    // Objects without an entry in quality report 0.
    const auto flagged = m_config.quality.find(object.address);
    const std::uint8_t quality = flagged == m_config.quality.end() ? 0 : flagged->second;
    switch (m_config.type) {
    case kMeasuredNormalised:
        octets.push_back(quality);
        break;
    // Type 10 adds the quality octet and a three-octet time: milliseconds of the minute and minute
    // of the hour.
    case kMeasuredNormalisedTime: {
        octets.push_back(quality);
        const auto now = stationTime();
        const std::uint16_t ms = msOfMinute(now);
        octets.push_back(static_cast<std::uint8_t>(ms & 0xFF));
        octets.push_back(static_cast<std::uint8_t>(ms >> 8));
        octets.push_back(static_cast<std::uint8_t>(duration_cast<minutes>(now - floor<hours>(now)).count()));
        break;
    }
    // Type 143 drops the quality octet in interrogation answers; type 21 never has one.
    case kMeasuredPrivate:
        if (!interrogationAnswer)
            octets.push_back(quality);
        break;
    default:
        break;
    }
}

// In sequence mode, addresses 1, 2, 3, 5 give one ASDU of three objects (qualifier 0x83) with only
// address 1, then one with address 5. Without sequence every object carries its address.
// Consecutive runs of 45 objects become 20, 20 and 5.
void IecStation::appendValues(std::deque<Asdu>& out, const std::vector<IecObject>& objects, std::uint8_t cause)
{
    const int i = m_config.objectAddressSize;
    std::size_t k = 0;
    while (k < objects.size()) {
        // One ASDU: up to kObjectsPerAsdu objects; in sequence mode only consecutive addresses.
        std::size_t end = k + 1;
        while (end < objects.size() && end - k < kObjectsPerAsdu
               && (!m_config.sequence || objects[end].address == objects[end - 1].address + 1))
            ++end;
        const auto count = static_cast<std::uint8_t>(end - k);
        Asdu asdu = header(m_config.type, static_cast<std::uint8_t>(count | (m_config.sequence ? 0x80 : 0)), cause);
        for (std::size_t n = k; n < end; ++n) {
            if (!m_config.sequence || n == k)
                appendAddress(asdu.octets, objects[n].address, i);
            appendElement(asdu.octets, objects[n], true);
        }
        out.push_back(std::move(asdu));
        k = end;
    }
}

void IecStation::interrogation(std::uint8_t qualifier, std::deque<Asdu>& out)
{
    std::vector<IecObject> reported;
    // Qualifier 20 reports all objects and 20 + n only group n; the qualifier also becomes the
    // cause of the values.
    for (const IecObject& object : m_config.objects)
        if (qualifier == kCauseStation || object.group == qualifier - kCauseStation)
            reported.push_back(object);
    appendValues(out, reported, qualifier);
}

std::optional<IecStation::Asdu> IecStation::spontaneousValue()
{
    if (!m_config.spontaneous || m_config.objects.empty())
        return std::nullopt;
    // Objects take turns, and each report raises the stored value by one, wrapping at the int16
    // range; with valueOf set the reported value comes from it instead.
    IecObject& object = m_config.objects[m_nextSpontaneous++ % m_config.objects.size()];
    object.value = static_cast<std::int16_t>(object.value + 1);
    Asdu asdu = header(m_config.type, 1, kCauseSpontaneous);
    appendAddress(asdu.octets, object.address, m_config.objectAddressSize);
    appendElement(asdu.octets, object, false);
    if (m_config.type == kMeasuredPrivate)
        appendCp56(asdu.octets, stationTime());
    return asdu;
}

// Standard mode: all objects under cause 1 once a cycle has passed since the last (or since
// the reset of the link).
std::optional<IecStation::Asdu> IecStation::cyclicValues()
{
    // Cyclic values only in standard mode, with a positive cycle and at least one object.
    if (!m_config.standard || m_config.cycle.count() <= 0 || m_config.objects.empty())
        return std::nullopt;
    const auto now = m_clock.now();
    // Before the first reset there is no last cycle, so the first class 2 poll reports at once.
    if (m_lastCycle && now - *m_lastCycle < m_config.cycle)
        return std::nullopt;
    m_lastCycle = now;
    std::deque<Asdu> out;
    // The first ASDU answers this poll; the rest go to class 2, ahead of the next cycle.
    appendValues(out, m_config.objects, kCauseCyclic);
    Asdu first = std::move(out.front());
    out.pop_front();
    m_class2.insert(m_class2.end(), out.begin(), out.end());
    return first;
}

}  // namespace simulation
