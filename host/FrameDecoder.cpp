/*
 * Renders trace frames as one line of text and pulls measured values out of IEC 60870-5-101
 * user-data frames. decodeFrame picks the RTU, ASCII or FT 1.2 decoder by the plan's protocol;
 * each checks length and its CRC, LRC or checksum before reading fields, then the two Modbus
 * decoders share modbusPdu for address, function and data. decodeFt12 relies on parseFt12UserData,
 * which is public as well, for the ASDU and its objects; the lookup tables only add names to
 * numbers and fall back to the number alone.
 */
#include "host/FrameDecoder.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace host {

namespace {

// The Modbus CRC-16: start 0xFFFF, reflected polynomial 0xA001, bit by bit; decodeModbusRtu
// compares it with the two trailing bytes read low byte first.
std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

unsigned word(std::span<const std::uint8_t> b, std::size_t at)
{
    // Big-endian pair at `at` and `at` + 1; callers check the size before calling.
    return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}

const char* functionName(int f)
{
    switch (f) {
    case 3: return "read holding registers";
    case 4: return "read input registers";
    case 6: return "write register";
    case 16: return "write registers";
    default: return nullptr;
    }
}

// Address, function and data of a checked Modbus message (no check bytes).
std::string modbusPdu(std::span<const std::uint8_t> m, bool request)
{
    std::ostringstream out;
    // The exception bit 0x80 is masked off so an exception reply names the function it answers.
    out << "slave " << int(m[0]) << ", function " << int(m[1] & 0x7F);
    if (const char* name = functionName(m[1] & 0x7F))
        out << " (" << name << ")";
    const auto data = m.subspan(2);
    if (m[1] & 0x80) {
        if (data.empty())
            return out.str() + ", exception without its code";
        const std::string name = modbusExceptionName(data[0]);
        out << ", exception " << int(data[0]) << (name.empty() ? "" : " (" + name + ")");
        return out.str();
    }
    const int f = m[1];
    if (request) {
        // A read request carries exactly start and count; e.g. data 00 0A 00 03 reads "registers
        // 10..12 (3)".
        if ((f == 3 || f == 4) && data.size() == 4) {
            const unsigned start = word(data, 0), count = word(data, 2);
            out << ", registers " << start << ".." << (start + count - 1) << " (" << count << ")";
            return out.str();
        }
        if (f == 6 && data.size() == 4) {
            out << ", register " << word(data, 0) << " := " << word(data, 2);
            return out.str();
        }
        // Data holds start, count and a byte count at offset 4, so the values begin at offset 5;
        // an odd trailing byte is not printed.
        if (f == 16 && data.size() >= 5) {
            out << ", registers " << word(data, 0) << ".." << (word(data, 0) + word(data, 2) - 1) << " := ";
            for (std::size_t k = 5; k + 1 < data.size(); k += 2)
                out << (k > 5 ? " " : "") << word(data, k);
            return out.str();
        }
    } else {
        if ((f == 3 || f == 4) && !data.empty()) {
            const std::size_t count = data[0];
            // A reply whose byte count disagrees with the bytes present is reported as such and
            // its values are not read.
            if (count + 1 != data.size()) {
                out << ", byte count " << count << " but " << data.size() - 1 << " data bytes";
                return out.str();
            }
            out << ", " << count / 2 << " registers:";
            for (std::size_t k = 1; k + 1 < data.size(); k += 2)
                out << " " << word(data, k);
            return out.str();
        }
        // The replies to writes echo the register and value (function 6) or the start and count
        // (function 16).
        if ((f == 6 || f == 16) && data.size() == 4) {
            out << (f == 6 ? ", register " : ", registers from ") << word(data, 0) << (f == 6 ? " = " : ", count ")
                << word(data, 2);
            return out.str();
        }
    }
    // Any other function, or a request of an unexpected size, is shown as raw hex.
    out << ", data " << (data.empty() ? "none" : hexBytes(data));
    return out.str();
}

int hexValue(std::uint8_t c)
{
    // Only upper-case digits are accepted; a lower-case letter gives -1 and the ASCII frame is
    // refused.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char* typeName(int type)
{
    switch (type) {
    case 9: return "M_ME_NA_1";
    case 10: return "M_ME_TA_1";
    case 11: return "M_ME_NB_1";
    case 21: return "M_ME_ND_1";
    case 100: return "C_IC_NA_1";
    case 103: return "C_CS_NA_1";
    case 106: return "C_CD_NA_1";
    case 143: return "private 143";
    default: return nullptr;
    }
}

const char* primaryFunction(int f)
{
    switch (f) {
    case 0: return "reset of remote link";
    case 3: return "send/confirm user data";
    case 4: return "send/no reply user data";
    case 9: return "request status of link";
    case 10: return "request class 1 data";
    case 11: return "request class 2 data";
    default: return "function";
    }
}

const char* secondaryFunction(int f)
{
    switch (f) {
    case 0: return "ACK";
    case 1: return "NACK";
    case 8: return "user data";
    case 9: return "no data";
    case 11: return "status of link";
    default: return "function";
    }
}

std::string controlText(std::uint8_t c)
{
    std::ostringstream out;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", c);
    // PRM (0x40) selects how bits 5 and 4 are read, FCB/FCV for a primary frame, ACD/DFC for a
    // secondary one, and which function table names the low nibble.
    const bool primary = c & 0x40;
    const int f = c & 0x0F;
    out << "control " << hex << " (";
    if (primary)
        out << "PRM=1 FCB=" << ((c >> 5) & 1) << " FCV=" << ((c >> 4) & 1) << ", " << f << " " << primaryFunction(f);
    else
        out << "PRM=0 ACD=" << ((c >> 5) & 1) << " DFC=" << ((c >> 4) & 1) << ", " << f << " " << secondaryFunction(f);
    out << ")";
    return out.str();
}

std::uint32_t littleEndian(std::span<const std::uint8_t> b, std::size_t at, int size)
{
    std::uint32_t v = 0;
    // Least significant octet first, as IEC 60870-5-101 sends its addresses; a size of 0 gives 0.
    for (int k = size - 1; k >= 0; --k)
        v = v << 8 | b[at + static_cast<std::size_t>(k)];
    return v;
}

// Octets of one information element (after the object address) per type, and whether its
// first two octets are a 16-bit measured value.
int elementSize(int type, bool& measured)
{
    // Sizes include the quality descriptor; type 10 adds a three-octet time tag to value and QDS,
    // giving 6. An unknown type gives -1, and the caller then returns the header without objects.
    measured = false;
    switch (type) {
    case 9: case 11: measured = true; return 3;
    case 10: measured = true; return 6;
    case 21: measured = true; return 2;
    case 143: measured = true; return 3;
    case 100: return 1;
    case 103: return 7;
    case 106: return 2;
    default: return -1;
    }
}

}  // namespace

std::string hexBytes(std::span<const std::uint8_t> bytes)
{
    std::string out;
    char h[4];
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        std::snprintf(h, sizeof h, "%02X", bytes[k]);
        // A space goes between bytes, none before the first or after the last.
        if (k)
            out += ' ';
        out += h;
    }
    return out;
}

std::string modbusExceptionName(int code)
{
    switch (code) {
    case 1: return "illegal function";
    case 2: return "illegal data address";
    case 3: return "illegal data value";
    case 4: return "slave device failure";
    case 5: return "acknowledge";
    case 6: return "slave device busy";
    case 8: return "memory parity error";
    case 10: return "gateway path unavailable";
    case 11: return "gateway target device failed to respond";
    default: return "";
    }
}

std::string decodeModbusRtu(std::span<const std::uint8_t> frame, bool request)
{
    // Address, function and the two CRC bytes are the least an RTU frame holds.
    if (frame.size() < 4)
        return "RTU: " + std::to_string(frame.size()) + " bytes, too short for a frame";
    const auto body = frame.first(frame.size() - 2);
    const unsigned sent = frame[frame.size() - 2] | frame[frame.size() - 1] << 8;
    if (crc16(body) != sent)
        return "RTU: CRC error (" + std::to_string(frame.size()) + " bytes)";
    return "RTU " + modbusPdu(body, request);
}

std::string decodeModbusAscii(std::span<const std::uint8_t> frame, bool request)
{
    if (frame.empty() || frame[0] != ':')
        return "ASCII: no ':' at the start";
    if (frame.size() < 2 || frame.back() != '\n')
        return "ASCII: no CR LF at the end";
    // The CR before the final LF is optional; the hex digits lie between ':' and the end.
    std::size_t end = frame.size() - 1;
    if (end > 1 && frame[end - 1] == '\r')
        --end;
    const auto hex = frame.subspan(1, end - 1);
    // Six hex digits give three bytes, the least for address, function and LRC.
    if (hex.size() % 2 || hex.size() < 6)
        return "ASCII: " + std::to_string(hex.size()) + " hex characters, not a frame";
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k < hex.size(); k += 2) {
        const int hi = hexValue(hex[k]), lo = hexValue(hex[k + 1]);
        if (hi < 0 || lo < 0)
            return "ASCII: a character that is not an upper-case hex digit";
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes)
        sum = static_cast<std::uint8_t>(sum + b);
    // The LRC makes the sum of all bytes, itself included, 0 modulo 256; e.g. 01 03 FC sum to
    // 0x100.
    if (sum != 0)
        return "ASCII: LRC error";
    // The LRC byte is dropped so modbusPdu sees address, function and data only.
    bytes.pop_back();
    return "ASCII " + modbusPdu(bytes, request);
}

bool parseFt12UserData(std::span<const std::uint8_t> frame, const IecSizes& sizes, IecAsdu& asdu)
{
    const std::size_t n = frame.size();
    // A variable frame is 68 L L 68, L octets of control, address and ASDU, checksum and 16, so
    // its length is L + 6.
    if (n < 6 || frame[0] != 0x68 || frame[3] != 0x68 || frame[1] != frame[2] || frame[n - 1] != 0x16
        || static_cast<std::size_t>(frame[1]) + 6 != n)
        return false;
    std::uint8_t sum = 0;
    // The checksum covers the control octet up to the last ASDU octet, not the start octets.
    for (std::size_t k = 4; k < n - 2; ++k)
        sum = static_cast<std::uint8_t>(sum + frame[k]);
    if (sum != frame[n - 2])
        return false;
    // Skips the four start octets, the control octet and the link address to reach the type
    // identifier.
    std::size_t at = 5 + static_cast<std::size_t>(sizes.linkAddress);
    const std::size_t end = n - 2;
    // Type, VSQ, cause and common address, the common address taking linkAddress octets as
    // IecSizes says.
    const std::size_t header = 2 + static_cast<std::size_t>(sizes.cause + sizes.linkAddress);
    if (at + header > end)
        return false;
    // asdu is reset only once the header fits, so a frame refused earlier leaves the caller's
    // value untouched.
    asdu = {};
    asdu.type = frame[at];
    const std::uint8_t vsq = frame[at + 1];
    asdu.cause = frame[at + 2] & 0x3F;
    asdu.negative = frame[at + 2] & 0x40;
    asdu.test = frame[at + 2] & 0x80;
    at += 2 + static_cast<std::size_t>(sizes.cause);
    asdu.commonAddress = static_cast<int>(littleEndian(frame, at, sizes.linkAddress));
    at += static_cast<std::size_t>(sizes.linkAddress);
    bool measured = false;
    const int size = elementSize(asdu.type, measured);
    const int count = vsq & 0x7F;
    const bool sequence = vsq & 0x80;
    // An unknown type still counts as parsed, with the header filled and no objects.
    if (size < 0)
        return true;
    const auto ioa = static_cast<std::size_t>(sizes.objectAddress);
    std::uint32_t address = 0;
    for (int k = 0; k < count; ++k) {
        // With the SQ bit set only the first object carries an address and the next ones count up
        // from it; otherwise each object has its own.
        if (!sequence || k == 0) {
            if (at + ioa > end)
                return false;
            address = littleEndian(frame, at, sizes.objectAddress);
            at += ioa;
        } else {
            ++address;
        }
        if (at + static_cast<std::size_t>(size) > end)
            return false;
        // Types without a measured value are stepped over, so they add no objects.
        if (measured) {
            IecObject o;
            o.address = address;
            o.raw = static_cast<std::uint16_t>(frame[at] | frame[at + 1] << 8);
            o.value = static_cast<std::int16_t>(o.raw);
            if (size >= 3)  // the value is followed by its quality descriptor
                o.quality = frame[at + 2];
            asdu.objects.push_back(o);
        }
        at += static_cast<std::size_t>(size);
    }
    return true;
}

std::string decodeFt12(std::span<const std::uint8_t> frame, const IecSizes& sizes)
{
    const std::size_t n = frame.size();
    // The single-character acknowledgement E5 has no frame around it and is tested before the
    // empty case.
    if (n == 1 && frame[0] == 0xE5)
        return "FT1.2 single character E5 (ACK)";
    if (n == 0)
        return "FT1.2: nothing";
    const auto link = static_cast<std::size_t>(sizes.linkAddress);
    if (frame[0] == 0x10) {
        // A fixed frame is 10, control, link address, checksum and 16: 4 octets plus the link
        // address.
        if (n != 4 + link)
            return "FT1.2 fixed frame of " + std::to_string(n) + " octets, expected " + std::to_string(4 + link);
        std::uint8_t sum = 0;
        for (std::size_t k = 1; k < n - 2; ++k)
            sum = static_cast<std::uint8_t>(sum + frame[k]);
        if (sum != frame[n - 2])
            return "FT1.2 fixed frame: checksum error";
        if (frame[n - 1] != 0x16)
            return "FT1.2 fixed frame: no end octet 16";
        return "FT1.2 fixed " + controlText(frame[1]) + ", link address " + std::to_string(littleEndian(frame, 2, sizes.linkAddress));
    }
    if (frame[0] != 0x68)
        return "FT1.2: no start octet (" + hexBytes(frame.first(std::min<std::size_t>(n, 8))) + (n > 8 ? " ..." : "") + ")";
    if (n < 6 || frame[1] != frame[2] || frame[3] != 0x68 || static_cast<std::size_t>(frame[1]) + 6 != n)
        return "FT1.2 variable frame: length " + std::to_string(n) + " does not match its L octets";
    std::uint8_t sum = 0;
    for (std::size_t k = 4; k < n - 2; ++k)
        sum = static_cast<std::uint8_t>(sum + frame[k]);
    if (sum != frame[n - 2])
        return "FT1.2 variable frame: checksum error";
    if (frame[n - 1] != 0x16)
        return "FT1.2 variable frame: no end octet 16";
    std::ostringstream out;
    out << "FT1.2 " << controlText(frame[4]);
    // The control octet, the link address and two more octets must precede the checksum.
    if (n < 5 + link + 2)
        return out.str() + ", frame too short for its address";
    out << ", link address " << littleEndian(frame, 5, sizes.linkAddress);
    IecAsdu asdu;
    if (!parseFt12UserData(frame, sizes, asdu))
        return out.str() + ", ASDU cut short";
    out << ", type " << asdu.type;
    if (const char* name = typeName(asdu.type))
        out << " " << name;
    out << ", cause " << asdu.cause << (asdu.negative ? " negative" : "") << (asdu.test ? " test" : "") << ", common address "
        << asdu.commonAddress;
    if (!asdu.objects.empty()) {
        out << ", objects";
        for (const IecObject& o : asdu.objects)
            out << " " << o.address << "=" << o.value << ((o.quality & quality::kAny) ? " (" + qualityText(o.quality) + ")" : "");
    } else {
        // With no objects, `at` points past the data unit identifier at the first object address;
        // for type 100 the qualifier follows that address.
        const std::size_t at = 5 + link + 2 + static_cast<std::size_t>(sizes.cause + sizes.linkAddress);
        if (asdu.type == 100 && at + static_cast<std::size_t>(sizes.objectAddress) < n - 2)
            out << ", qualifier " << int(frame[at + static_cast<std::size_t>(sizes.objectAddress)]);
    }
    return out.str();
}

std::string decodeFrame(const PollPlan& plan, bool sent, std::span<const std::uint8_t> frame)
{
    switch (plan.protocol) {
    case LineProtocol::ModbusRtu: return decodeModbusRtu(frame, sent);
    case LineProtocol::ModbusAscii: return decodeModbusAscii(frame, sent);
    // The plan's ASDU address size serves as the link address size, which also sizes the common
    // address.
    case LineProtocol::Iec101: return decodeFt12(frame, {plan.asduAddressSize, plan.objectAddressSize, plan.causeSize});
    }
    // Reached only for a protocol value the switch does not list; the frame is then shown as plain
    // hex.
    return hexBytes(frame);
}

}  // namespace host
