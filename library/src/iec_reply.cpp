#include "iec_reply.h"

#include <string>

#include "iec_frame.h"
#include "pelmora/iec.h"

namespace pelmora::iec {

namespace {

namespace status = pelmora::iec_status;

class Reply {
public:
    Reply(const std::uint8_t* octets, std::uint32_t n) : m_octets(octets), m_n(n) {}

    std::int64_t size() const { return m_n; }
    std::uint8_t at(std::int64_t k) const
    {
        if (k < 0 || k >= m_n)
            throw CInvalidArgException("reply: octet " + std::to_string(k) + " beyond the "
                                       + std::to_string(m_n) + " received");
        return m_octets[k];
    }
    std::uint16_t word(std::int64_t k) const  // low octet first
    {
        return static_cast<std::uint16_t>(at(k) | at(k + 1) << 8);
    }

private:
    const std::uint8_t* m_octets;
    std::int64_t m_n;
};

enum class Answer { Interrogation, SpontaneousOrRequested };

struct Unpacker {
    const Reply& reply;
    CByteArray& values;
    std::uint8_t type;
    std::uint16_t& milliseconds;
    std::uint16_t& minutes;

    // One information element at e: the 16-bit value high octet first, then what the type
    // carries after it.
    void readElement(std::int64_t& e, Answer answer)
    {
        values.Add(reply.at(e + 1));
        values.Add(reply.at(e));
        e += 2;
        switch (type) {
        case kMeasuredNormalised:
            e += 1;  // quality descriptor
            milliseconds = 0;
            minutes = 0;
            break;
        case kMeasuredNormalisedTime: {
            e += 1;  // quality descriptor, then CP24Time2a
            const std::uint16_t ms = reply.word(e);
            const std::uint8_t minute = reply.at(e + 2);
            milliseconds = ms;
            minutes = minute;
            e += 3;
            break;
        }
        case kMeasuredNormalisedNoQuality:
            milliseconds = 0;
            minutes = 0;
            break;
        case kMeasuredPrivate:
            if (answer == Answer::SpontaneousOrRequested) {
                e += 1;  // quality descriptor
                milliseconds = 0;
                minutes = 0;
                // The last object carries a CP56Time2a: exactly its seven octets, the
                // checksum and the end octet remain.
                if (reply.size() - e == 9) {
                    const std::uint16_t ms = reply.word(e);
                    const std::uint16_t minuteHour = reply.word(e + 2);
                    milliseconds = ms;
                    minutes = minuteHour;
                    e += 8;
                }
            }
            break;
        default:
            break;
        }
    }
};

} // namespace

std::uint8_t unpackReply(const std::uint8_t* octets, std::uint32_t n, CByteArray& values,
                         CByteArray& parameters, std::ptrdiff_t expectedObjects,
                         const CByteArray& groups, std::uint16_t& milliseconds,
                         std::uint16_t& minutes)
{
    values.RemoveAll();
    const Reply reply(octets, n);

    if (n == 0)
        return status::kNothing;
    if (n < 5)
        return n == 1 && octets[0] == kSingleCharacter ? status::kSingleCharacter : status::kFragment;

    const bool variable = octets[0] == kStartVariable;
    if (!variable && octets[0] != kStartFixed)
        return status::kBadStart;
    const std::int64_t s = variable ? 4 : 1;
    // A variable frame needs its four header octets, the checksum and the end octet: a
    // shorter one has no checksummed span at all, and so cannot match.
    if (static_cast<std::int64_t>(n) < s + 2)
        return status::kBadChecksum;

    if (checksum(octets + s, n - 2 - s) != octets[n - 2])
        return status::kBadChecksum;
    if (octets[n - 1] != kEnd)
        return status::kBadEnd;

    const std::uint8_t control = octets[s];
    // User data is unpacked whatever its access demand and flow control bits; CIEC keeps
    // those for lastAnswer().
    if (!isUserData(control)) {
        const std::uint8_t f = control & 0x0F;
        // The cause octet of a variable frame, the control field of a fixed one.
        auto p = [&] { return variable ? s + parameters.GetAt(0) + 3 : s; };
        switch (f) {
        case kFunctionAck:
            return status::kAccepted;
        case kFunctionNack:
            return variable ? reply.at(p()) : f;
        case kFunctionNoData:
            return variable ? reply.at(p()) : status::kNoData;
        case kFunctionLinkStatus:
            return (reply.at(p()) & kDfcBit) ? status::kBusy : status::kAccepted;
        default:
            return status::kOtherFunction;
        }
    }

    const int a = parameters.GetAt(0);
    const int i = parameters.GetAt(1);
    const int c = parameters.GetAt(2);
    const std::int64_t typePos = s + 1 + a;
    const std::uint8_t type = reply.at(typePos);
    const std::uint8_t qualifier = reply.at(typePos + 1);
    const std::int64_t causePos = typePos + 2;
    const std::uint8_t cause = reply.at(causePos);
    parameters.SetAt(6, type);
    parameters.SetAt(5, cause);
    std::int64_t e = causePos + c + a + i;

    // A negative confirmation (IEC 60870-5-101 clause 7.2.3) is reported by its cause
    // whether or not the station sets the P/N and test bits along with it.
    const std::uint8_t causeNumber = cause & 0x3F;
    if (causeNumber >= kCauseUnknownType && causeNumber <= kCauseUnknownObjectAddress)
        return causeNumber;
    if (cause >= 48)
        return status::kAccepted;

    values.Add(0x00);
    values.Add(0x00);

    std::uint8_t result = status::kAccepted;
    if (type == kInterrogation && cause != kCauseConfirmation && cause != 9 && cause != kCauseTermination)
        result = status::kBusy;

    Unpacker unpack{reply, values, type, milliseconds, minutes};
    const bool ownAddresses = qualifier < 0x80;
    if (cause >= 20 && cause <= 43) {
        values.SetAt(0, 0xFF);
        std::ptrdiff_t j = 0;
        for (; j < groups.GetSize() && e + 1 < reply.size(); ++j) {
            if (groups.GetAt(j) == cause || cause == kCauseStationInterrogation) {
                unpack.readElement(e, Answer::Interrogation);
                if (ownAddresses)
                    e += i;
            } else {
                // Not reported under this cause: the object takes no octets in the reply.
                values.Add(0x00);
                values.Add(0x00);
            }
        }
        for (; j < expectedObjects; ++j) {
            values.Add(0x00);
            values.Add(0x00);
        }
    } else if (cause == kCauseSpontaneous || cause == kCauseRequested) {
        if (ownAddresses)
            e -= i;
        while (e < reply.size() - 3) {
            if (ownAddresses)
                e += i;
            unpack.readElement(e, Answer::SpontaneousOrRequested);
        }
    }
    return result;
}

} // namespace pelmora::iec
