/*
 * Emulates a Modbus slave, RTU or ASCII, on top of a RegisterSource. receive collects incoming
 * bytes: ASCII frames are cut out between ':' and LF right there, while RTU bytes wait until
 * silence sees the line quiet for the time m_frame measures, and frameDeadline tells the caller
 * when that will be. handleRtu and handleAscii check the frame and the slave address, answer
 * builds the reply PDU from the registers, and frameRtu or frameAscii wraps it for the line.
 * m_served counts requests answered for this slave.
 */
#include "ModbusSlave.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "serial/Codec.h"

namespace simulation {

namespace {

constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalAddress = 2;
constexpr std::uint8_t kIllegalValue = 3;
constexpr std::size_t kMaxFrame = 600;  // longer pending ASCII input is noise: start again
constexpr std::size_t kMaxRtuFrame = 256;  // the longest RTU frame there is

// Exception reply PDU: function code with the high bit set, then the exception code.
std::vector<std::uint8_t> exception(std::uint8_t function, std::uint8_t code)
{
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

// Big-endian word at the given offset, as Modbus carries registers.
std::uint16_t word(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

void putWord(std::vector<std::uint8_t>& b, std::uint16_t value)
{
    b.push_back(static_cast<std::uint8_t>(value >> 8));
    b.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

} // namespace

// Without a UTC source the system clock is used.
ModbusSlave::ModbusSlave(Form form, std::uint8_t address, std::shared_ptr<RegisterSource> registers, UtcSource utc,
                         std::string identification)
    : m_form(form), m_address(address), m_registers(std::move(registers)), m_utc(std::move(utc)),
      m_identification(std::move(identification))
{
    if (!m_utc)
        m_utc = [] { return std::chrono::system_clock::now(); };
}

std::string ModbusSlave::describe() const
{
    return std::string("Modbus ") + (m_form == Form::Rtu ? "RTU" : "ASCII") + ", address " + std::to_string(m_address);
}

// A failed read of the one register yields 0.
std::uint16_t ModbusSlave::registerAt(std::uint16_t address)
{
    const auto value = m_registers->read(address, 1);
    return value ? value->front() : 0;
}

// Returns a bare PDU; the caller adds the address and the check.
std::vector<std::uint8_t> ModbusSlave::answer(std::uint8_t function, const std::vector<std::uint8_t>& body)
{
    // A block that runs past the end of the address space exists nowhere.
    auto read = [this](unsigned start, unsigned count) -> std::optional<std::vector<std::uint16_t>> {
        // Counts in unsigned so the block cannot wrap: start 0xFFFF with count 2 gives 0x10001 and
        // an illegal address exception.
        if (start + count > 0x10000)
            return std::nullopt;
        return m_registers->read(static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(count));
    };
    auto write = [this](unsigned start, const std::vector<std::uint16_t>& values) {
        return start + values.size() <= 0x10000 && m_registers->write(static_cast<std::uint16_t>(start), values);
    };

    std::vector<std::uint8_t> pdu{function};
    switch (function) {
    case 3:
    case 4: {
        if (body.size() < 4)
            return exception(function, kIllegalValue);
        const std::uint16_t start = word(body, 0), count = word(body, 2);
        // At most 125 registers, so the byte count 2 * count (250) fits its one octet.
        if (count < 1 || count > 125)
            return exception(function, kIllegalValue);
        const auto values = read(start, count);
        if (!values)
            return exception(function, kIllegalAddress);
        pdu.push_back(static_cast<std::uint8_t>(2 * count));
        for (std::uint16_t v : *values)
            putWord(pdu, v);
        return pdu;
    }
    case 6: {
        if (body.size() < 4)
            return exception(function, kIllegalValue);
        // The reply echoes address and value.
        if (!write(word(body, 0), {word(body, 2)}))
            return exception(function, kIllegalAddress);
        pdu.insert(pdu.end(), body.begin(), body.begin() + 4);
        return pdu;
    }
    case 16: {
        if (body.size() < 5)
            return exception(function, kIllegalValue);
        const std::uint16_t start = word(body, 0), count = word(body, 2);
        // The byte count must equal 2 * count and the body must hold it: count 2 needs body[4] ==
        // 4 and at least 9 body octets.
        if (count < 1 || count > 123 || body[4] != 2 * count || body.size() < 5u + 2 * count)
            return exception(function, kIllegalValue);
        std::vector<std::uint16_t> values;
        for (unsigned k = 0; k < count; ++k)
            values.push_back(word(body, 5 + 2 * k));
        if (!write(start, values))
            return exception(function, kIllegalAddress);
        putWord(pdu, start);
        putWord(pdu, count);
        return pdu;
    }
    case 102:
        // Without identification text the function counts as unsupported; otherwise the length
        // goes out as one octet before the text.
        if (m_identification.empty())
            return exception(function, kIllegalFunction);
        pdu.push_back(static_cast<std::uint8_t>(m_identification.size()));
        pdu.insert(pdu.end(), m_identification.begin(), m_identification.end());
        return pdu;
    case 103: {
        // Length octet of the time block that follows.
        pdu.push_back(7);
        const auto block = timeBlock(m_utc());
        pdu.insert(pdu.end(), block.begin(), block.end());
        return pdu;
    }
    case 104: {
        // The RTU form answers with a single zero octet and writes nothing.
        if (m_form == Form::Rtu) {
            pdu.push_back(0);
            return pdu;
        }
        if (body.size() < 2)
            return exception(function, kIllegalValue);
        const std::uint16_t start = word(body, 0);
        const std::size_t bytes = body.size() - 2;
        // The bytes land in whole registers: the ones they half cover keep their other byte.
        auto registers = read(start, static_cast<unsigned>((bytes + 1) / 2));
        if (!registers)
            return exception(function, kIllegalAddress);
        for (std::size_t k = 0; k < bytes; ++k) {
            std::uint16_t& reg = (*registers)[k / 2];
            reg = k % 2 ? static_cast<std::uint16_t>((reg & 0xFF00) | body[2 + k])
                        : static_cast<std::uint16_t>((reg & 0x00FF) | body[2 + k] << 8);
        }
        if (!write(start, *registers))
            return exception(function, kIllegalAddress);
        // The answer echoes the request and adds the byte count.
        pdu.insert(pdu.end(), body.begin(), body.end());
        putWord(pdu, static_cast<std::uint16_t>(bytes));
        return pdu;
    }
    case 106: {
        std::uint16_t start = 0;
        // RTU reads a fixed 16 bytes from register 0; ASCII takes start and byte count from the
        // request.
        unsigned bytes = 16;
        if (m_form == Form::Ascii) {
            if (body.size() < 3)
                return exception(function, kIllegalValue);
            start = word(body, 0);
            bytes = body[2];
        }
        // Zero bytes read no register; three bytes read two registers and return high, low, high.
        const auto registers = bytes == 0 ? std::optional<std::vector<std::uint16_t>>(std::vector<std::uint16_t>{})
                                          : read(start, (bytes + 1) / 2);
        if (!registers)
            return exception(function, kIllegalAddress);
        pdu.push_back(static_cast<std::uint8_t>(bytes));
        for (unsigned k = 0; k < bytes; ++k) {
            const std::uint16_t reg = (*registers)[k / 2];
            pdu.push_back(static_cast<std::uint8_t>(k % 2 ? reg & 0xFF : reg >> 8));
        }
        return pdu;
    }
    default:
        return exception(function, kIllegalFunction);
    }
}

// Address in front, CRC appended low octet first.
std::vector<std::uint8_t> ModbusSlave::frameRtu(std::vector<std::uint8_t> pdu) const
{
    pdu.insert(pdu.begin(), m_address);
    const std::uint16_t crc = crc16(pdu.data(), pdu.size());
    pdu.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    pdu.push_back(static_cast<std::uint8_t>(crc >> 8));
    return pdu;
}

// ':' then two hex characters per octet of address, PDU and LRC, ended by CR LF.
std::vector<std::uint8_t> ModbusSlave::frameAscii(const std::vector<std::uint8_t>& pdu) const
{
    std::vector<std::uint8_t> message{m_address};
    message.insert(message.end(), pdu.begin(), pdu.end());
    std::vector<std::uint8_t> text{':'};
    auto put = [&](std::uint8_t b) {
        const auto pair = toHexPair(b);
        text.insert(text.end(), pair.begin(), pair.end());
    };
    for (std::uint8_t b : message)
        put(b);
    put(lrc(message.data(), message.size()));
    text.push_back('\r');
    text.push_back('\n');
    return text;
}

std::vector<std::uint8_t> ModbusSlave::handleRtu(const std::vector<std::uint8_t>& frame)
{
    // A frame needs at least address, function and two CRC octets.
    const auto checks = [](const std::uint8_t* bytes, std::size_t n) {
        return n >= 4 && crc16(bytes, n - 2) == (bytes[n - 1] << 8 | bytes[n - 2]);
    };
    const auto serve = [&](const std::uint8_t* bytes, std::size_t n) -> std::vector<std::uint8_t> {
        if (bytes[0] != m_address)
            return {};
        ++m_served;
        return frameRtu(answer(bytes[1], std::vector<std::uint8_t>(bytes + 2, bytes + n - 2)));
    };
    // The frame that failed before is taken out now, so it can join only this one frame.
    std::vector<std::uint8_t> kept;
    kept.swap(m_unchecked);
    const std::size_t n = frame.size();
    if (checks(frame.data(), n))
        return serve(frame.data(), n);
    // A slave that reads the line late (a busy host) sees the gaps it slept through as none.
    // So it may take the first part of a request for a frame of its own: the frame that failed
    // its check before, joined to this one, is the request.
    if (!kept.empty()) {
        kept.insert(kept.end(), frame.begin(), frame.end());
        if (checks(kept.data(), kept.size()))
            return serve(kept.data(), kept.size());
    }
    // Or it may read another station's frame (a reply on a multi-drop line) together with the
    // request that followed it. Two frames of the master to this slave with no silence between
    // them stay one bad frame, as the line has them.
    if (n > 0 && frame[0] != m_address) {
        // Tries every split with at least four octets on each side and serves the second part at
        // the first split where both halves check.
        for (std::size_t split = 4; split + 4 <= n; ++split) {
            if (checks(frame.data(), split) && checks(frame.data() + split, n - split))
                return serve(frame.data() + split, n - split);
        }
    }
    // A failed frame is kept for the next call only if it is no longer than an RTU frame.
    if (n <= kMaxRtuFrame)
        m_unchecked = frame;
    return {};
}

// At least 9 characters (':' plus address, function and LRC pairs plus CR LF) and an odd count;
// every pair before the LRC is decoded, and the address and function must be present.
std::vector<std::uint8_t> ModbusSlave::handleAscii(const std::vector<std::uint8_t>& frame)
{
    // ':' pairs... LRC CR LF
    if (frame.size() < 9 || frame.size() % 2 == 0)
        return {};
    std::vector<std::uint8_t> message;
    for (std::size_t i = 1; i + 4 < frame.size(); i += 2) {
        if (!std::isxdigit(frame[i]) || !std::isxdigit(frame[i + 1]))
            return {};
        const char pair[2] = {static_cast<char>(frame[i]), static_cast<char>(frame[i + 1])};
        message.push_back(fromHexPair(pair));
    }
    const char check[2] = {static_cast<char>(frame[frame.size() - 4]), static_cast<char>(frame[frame.size() - 3])};
    if (message.size() < 2 || fromHexPair(check) != lrc(message.data(), message.size()))
        return {};
    if (message[0] != m_address)
        return {};
    ++m_served;
    return frameAscii(answer(message[1], std::vector<std::uint8_t>(message.begin() + 2, message.end())));
}

std::vector<std::uint8_t> ModbusSlave::receive(const std::vector<std::uint8_t>& bytes, Clock::time_point now)
{
    if (m_form == Form::Rtu) {
        // The frame runs until the line goes quiet: silence() answers it.
        if (!bytes.empty())
            m_frame.arrived(now);
        // Input beyond 256 bytes marks an overrun and drops what was pending, so silence answers
        // nothing for this frame.
        if (m_pending.size() + bytes.size() > kMaxRtuFrame) {
            m_overrun = true;
            m_pending.clear();
        } else {
            m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
        }
        return {};
    }
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    std::vector<std::uint8_t> out;
    for (;;) {
        // Noise before the first ':' is erased, so the search below always finds one.
        const auto colon = std::find(m_pending.begin(), m_pending.end(), ':');
        m_pending.erase(m_pending.begin(), colon);  // noise before a frame
        const auto lf = std::find(m_pending.begin(), m_pending.end(), '\n');
        if (lf == m_pending.end())
            break;
        // A ':' starts a frame anew: a frame cut short before it is dropped.
        const auto start = std::find(std::make_reverse_iterator(lf), m_pending.rend(), ':').base() - 1;
        const std::vector<std::uint8_t> frame(start, lf + 1);
        m_pending.erase(m_pending.begin(), lf + 1);
        const auto reply = handleAscii(frame);
        out.insert(out.end(), reply.begin(), reply.end());
    }
    // Pending text over 600 bytes without an LF is dropped.
    if (m_pending.size() > kMaxFrame)
        m_pending.clear();
    return out;
}

std::optional<SlaveCore::Clock::time_point> ModbusSlave::frameDeadline() const
{
    // Only RTU frames end on a deadline.
    return m_form == Form::Rtu ? m_frame.deadline() : std::nullopt;
}

std::vector<std::uint8_t> ModbusSlave::silence(Clock::time_point now)
{
    // Modbus ASCII allows pauses of up to a second between the characters of a frame, so a
    // quiet line ends nothing there; a new ':' restarts a frame instead.
    if (m_form == Form::Ascii || !m_frame.end(now))
        return {};
    std::vector<std::uint8_t> frame;
    frame.swap(m_pending);
    // The overrun flag is reset for the next frame, and the frame it marked gets no answer.
    const bool overrun = std::exchange(m_overrun, false);
    return overrun ? std::vector<std::uint8_t>{} : handleRtu(frame);
}

}  // namespace simulation
