/*
 * Serves the module's service protocol on one line. receive sorts each burst into one of three
 * kinds: a service-mode entry (bursts of zero bytes), a service request in Modbus ASCII form (or
 * RTU during the service period), or traffic for the working module, which goes to ModuleAtWork
 * once startWork has been called. Requests are decoded into an address, function, data message and
 * handled by handleMessage and its answer helpers against the kept Configuration and password. The
 * answer is then framed back in the request's form. A Write or setConfiguration rebuilds the
 * working module; a Write or a password change calls onChanged.
 */
#include "ModuleCore.h"

#include "ModuleAtWork.h"
#include "serial/TimeSource.h"

#include "serial/Codec.h"

#include <algorithm>

namespace modulesim {

namespace {

// Set in the function byte of an answer to mark an exception, so Read (100) comes back as 0xE4.
constexpr std::uint8_t kExceptionFlag = 0x80;
// Framing of Modbus ASCII: each frame starts with ':' and ends with CR LF.
constexpr std::uint8_t kColon = ':';
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;

// The three zero bytes of an entry come 75 ms and 200 ms apart.
constexpr std::chrono::milliseconds kEntryWindow{600};

// The function byte follows the address byte; a message shorter than two bytes has no function and
// is not a service request.
bool isServiceRequest(const Bytes& message)
{
    if (message.size() < 2)
        return false;
    switch (message[1]) {
    case ModuleCore::kFunctionReadConfiguration:
    case ModuleCore::kFunctionWriteConfiguration:
    case ModuleCore::kFunctionChangePassword:
    case ModuleCore::kFunctionWriteClock:
        return true;
    default:
        return false;
    }
}

// The first zeros of an entry count only at 76800 or 4800 baud without parity; data bits and stop
// bits are not looked at.
bool atEntrySpeed(const LineMode& line)
{
    return (line.baud == 76800 || line.baud == 4800) && line.parity == Parity::None;
}

// Appends the low 24 bits high byte first; anything above bit 23 is dropped.
void put24(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Reads three bytes high byte first; the caller keeps at + 2 inside in.
std::uint32_t get24(const Bytes& in, std::size_t at)
{
    return (std::uint32_t{in[at]} << 16) | (std::uint32_t{in[at + 1]} << 8) | in[at + 2];
}

// The time a clock request's block sets (UTC); nothing for a date that does not exist.
std::optional<std::chrono::system_clock::time_point> clockOfBlock(const std::array<std::uint8_t, 7>& b)
{
    using namespace std::chrono;
    // Block as read here: bytes 0–1 milliseconds of the minute (big-endian), 2 hour, 3 minute, 4
    // years past 2000, 5 month, 6 day in its low five bits.
    const year_month_day date{year{2000 + b[4]}, month{b[5]}, day{unsigned(b[6] & 0x1F)}};
    // A date such as 31 February, or an hour or minute out of range, sets nothing; the
    // milliseconds are taken as they come, so 60000 or more runs into the next minute.
    if (!date.ok() || b[2] > 23 || b[3] > 59)
        return std::nullopt;
    return sys_days{date} + hours{b[2]} + minutes{b[3]} + milliseconds{b[0] << 8 | b[1]};
}

}  // namespace

// One two-byte row at address 0 with coefficient 0x010000, in group 1 (21 − 20); all other fields
// keep the defaults of Configuration.
Configuration factoryConfiguration()
{
    Configuration c;
    c.registers = {Register{0x000000, 0x010000, 2}};
    c.groups = {21};
    return c;
}

// RTU frames carry the CRC low byte first.
Bytes encodeRtu(const Bytes& message)
{
    Bytes frame = message;
    const std::uint16_t crc = crc16(message);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));  // low byte first
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

// Each message byte becomes two hex characters, then the LRC of the message the same way, then CR
// LF.
Bytes encodeAscii(const Bytes& message)
{
    Bytes frame{kColon};
    auto putPair = [&frame](std::uint8_t b) {
        const auto pair = toHexPair(b);
        frame.push_back(static_cast<std::uint8_t>(pair[0]));
        frame.push_back(static_cast<std::uint8_t>(pair[1]));
    };
    for (std::uint8_t b : message)
        putPair(b);
    putPair(lrc(message));
    frame.push_back(kCr);
    frame.push_back(kLf);
    return frame;
}

std::optional<Bytes> decodeRtu(std::span<const std::uint8_t> frame)
{
    // Four bytes is the least an RTU frame can be: address, function and two CRC bytes.
    if (frame.size() < 4)
        return std::nullopt;
    const std::size_t n = frame.size() - 2;
    // The CRC travels low byte first, so the last byte is its high byte.
    const std::uint16_t received = static_cast<std::uint16_t>(frame[n] | (frame[n + 1] << 8));
    if (crc16(frame.data(), n) != received)
        return std::nullopt;
    // The message keeps its address byte in front.
    return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
}

std::optional<Bytes> decodeAscii(std::span<const std::uint8_t> frame)
{
    // ':' + at least address, function and LRC as pairs + CR LF; an odd count of
    // characters between ':' and CR LF cannot be pairs.
    if (frame.size() < 9 || frame[0] != kColon || frame[frame.size() - 2] != kCr
        || frame[frame.size() - 1] != kLf || (frame.size() - 3) % 2 != 0)
        return std::nullopt;
    // Only upper-case hex digits are accepted; a frame using 'a'–'f' counts as broken.
    auto isHex = [](std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    Bytes bytes;
    // Stops before CR, so the pairs are exactly the characters between ':' and CR LF; the size
    // check guarantees at least three bytes, so back() below is the LRC.
    for (std::size_t i = 1; i + 2 < frame.size(); i += 2) {
        if (!isHex(frame[i]) || !isHex(frame[i + 1]))
            return std::nullopt;
        bytes.push_back(fromHexPair(reinterpret_cast<const char*>(&frame[i])));
    }
    const std::uint8_t check = bytes.back();
    bytes.pop_back();
    // The LRC covers address, function and data, the same bytes encodeAscii covers.
    if (lrc(bytes) != check)
        return std::nullopt;
    return bytes;
}

ModuleCore::ModuleCore(Configuration configuration, Password password)
    : m_configuration(std::move(configuration)), m_password(password)
{
}

ModuleCore::~ModuleCore() = default;

void ModuleCore::setConfiguration(Configuration configuration)
{
    m_configuration = std::move(configuration);
    // A working module is rebuilt at once so it serves the new configuration; before startWork
    // only the configuration changes.
    rebuildWork();
}

void ModuleCore::startWork(const WorkOptions& options)
{
    // The options are kept so every later configuration can rebuild the working module with them.
    m_workOptions = std::make_unique<WorkOptions>(options);
    rebuildWork();
}

void ModuleCore::rebuildWork()
{
    // Until startWork there is no working side, and a burst that is no service request gets no
    // answer.
    if (!m_workOptions)
        return;
    // The old working module is destroyed before the new one is made, so two never exist at once;
    // the clock lambda's this stays valid because m_work is owned here.
    m_work.reset();
    m_work = std::make_unique<ModuleAtWork>(m_configuration, *m_workOptions, [this] { return moduleTime(); });
}

std::string ModuleCore::describeWork() const
{
    return m_work ? m_work->describe() : std::string("not at work");
}

std::chrono::system_clock::time_point ModuleCore::moduleTime() const
{
    // m_clockOffset stays zero until a clock request with a valid date.
    TimeSource& time = m_workOptions && m_workOptions->time ? *m_workOptions->time : realTime();
    return time.utcNow() + m_clockOffset;
}

bool ModuleCore::passwordIs(const Password& candidate) const
{
    // Compare all five bytes whatever the first difference, so the answer time says nothing.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < m_password.size(); ++i)
        difference |= static_cast<std::uint8_t>(m_password[i] ^ candidate[i]);
    return difference == 0;
}

bool ModuleCore::inServiceMode(Clock::time_point at) const
{
    // The period is half-open: 10000 ms after the entry the module is already out of service mode;
    // before any entry it never is in it.
    return m_serviceSince && at - *m_serviceSince < kServicePeriod;
}

Bytes ModuleCore::entryStep(std::span<const std::uint8_t> bytes, const LineMode& line, Clock::time_point at)
{
    // Zeros older than 600 ms no longer belong to the entry in progress.
    std::erase_if(m_zeroTimes, [at](Clock::time_point t) { return at - t > kEntryWindow; });
    // The last zero of an entry arrives just before the other side switches to 19200 baud,
    // so its own line setting may already be the new one: the first two decide.
    if (m_zeroTimes.size() < 2 && !atEntrySpeed(line)) {
        // Example: one zero at 76800 and another at 76800 leave two times, so a third at 19200
        // still counts and completes the entry; a lone zero at another speed discards what was
        // gathered.
        m_zeroTimes.clear();
        return {};
    }
    for (std::size_t i = 0; i < bytes.size(); ++i)
        m_zeroTimes.push_back(at);
    if (m_zeroTimes.size() < 3)
        return {};
    // The service period starts at this burst's time; the answer is the device ID, high byte
    // first, unframed, with 0xFFFF sent as 0.
    m_zeroTimes.clear();
    ++m_entries;
    m_serviceSince = at;
    const std::uint16_t id = m_configuration.deviceId == 0xFFFF ? 0 : m_configuration.deviceId;
    return {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id & 0xFF)};
}

Bytes ModuleCore::receive(std::span<const std::uint8_t> bytes, const LineMode& line, Clock::time_point at)
{
    // Cleared first so every early return reports the burst as not at work.
    m_lastAtWork = false;
    if (bytes.empty() || m_faults.silent)
        return {};
    // A burst of nothing but zeros is only ever entry traffic and never reaches the working
    // module.
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
        if (m_faults.asciiOnly)
            return {};
        return entryStep(bytes, line, at);
    }
    // Any other burst breaks an entry in progress.
    m_zeroTimes.clear();

    // The form is judged from the first byte alone; RTU is decoded only during the service period,
    // so outside it an RTU frame leaves message empty.
    const bool ascii = bytes[0] == kColon;
    std::optional<Bytes> message;
    if (ascii)
        message = decodeAscii(bytes);
    else if (!m_faults.asciiOnly && inServiceMode(at))
        message = decodeRtu(bytes);
    // Outside a service period the line belongs to the module's work, except for the
    // service requests that come in the ASCII form then (a Read or Write whose entry
    // failed, the clock request).
    if (m_work && !inServiceMode(at) && !(message && isServiceRequest(*message))) {
        // The working module gets the raw burst, not the decoded message, and its answer goes out
        // as it stands.
        m_lastAtWork = true;
        return m_work->receive(bytes, line, at);
    }
    if (!message || message->size() < 2)
        return {};  // a broken or unexpected frame gets no answer, as on any Modbus line

    Bytes answer;
    // Only the password change returns an echo; every other case fills answer.
    if (auto echo = handleMessage(*message, answer))
        return *echo;  // the password change answers with the request's own bytes
    // With notFramed set an ASCII request gets an RTU frame.
    return frameAnswer(std::move(answer), ascii && !m_faults.notFramed);
}

std::optional<Bytes> ModuleCore::handleMessage(const Bytes& message, Bytes& answer)
{
    // receive has made sure of the address and function bytes; data is everything after them.
    const std::uint8_t function = message[1];
    const Bytes data(message.begin() + 2, message.end());
    switch (function) {
    case kFunctionReadConfiguration:
        answer = answerRead(data);
        return std::nullopt;
    case kFunctionWriteConfiguration:
        answer = answerWrite(data);
        return std::nullopt;
    case kFunctionWriteClock:
        answer = answerClock(data);
        return std::nullopt;
    case kFunctionChangePassword: {
        // Data must be a byte count of 10, then the current and the new password, five bytes each.
        if (data.size() != 11 || data[0] != 10) {
            answer = exception(function, {kExceptionIllegalValue});
            return std::nullopt;
        }
        Password current, next;
        std::copy_n(data.begin() + 1, 5, current.begin());
        std::copy_n(data.begin() + 6, 5, next.begin());
        if (!passwordIs(current)) {
            answer = exception(function, {kExceptionWrongPassword});
            return std::nullopt;
        }
        m_password = next;
        if (onChanged)
            onChanged();
        // The echo is the request in RTU form even when it came in ASCII; corruptCheck flips the
        // CRC's high byte.
        Bytes echo = encodeRtu(message);
        if (m_faults.corruptCheck)
            echo.back() ^= 0xFF;
        return echo;
    }
    default:
        answer = exception(function, {kExceptionIllegalFunction});
        return std::nullopt;
    }
}

Bytes ModuleCore::moduleLayout() const
{
    const Configuration& c = m_configuration;
    // Order: address low byte, device ID, line mode, cell size, wiring; then all row addresses;
    // then all coefficients, each with its byte count; then, unless shortFormat, the tail, groups,
    // firmware version and checksum.
    Bytes out{static_cast<std::uint8_t>(c.address & 0xFF), static_cast<std::uint8_t>(c.deviceId >> 8),
              static_cast<std::uint8_t>(c.deviceId & 0xFF), c.lineMode, c.cellSize, c.wiring};
    for (const Register& r : c.registers) {
        // The short format drops the top byte of each 24-bit address.
        if (c.shortFormat()) {
            out.push_back(static_cast<std::uint8_t>(r.address >> 8));
            out.push_back(static_cast<std::uint8_t>(r.address));
        } else {
            put24(out, r.address);
        }
    }
    for (const Register& r : c.registers) {
        put24(out, r.coefficient);
        out.push_back(r.byteCount);
    }
    if (c.shortFormat())
        return out;
    // The tail carries the address's high byte; its low byte opened the layout.
    out.insert(out.end(), {c.protocol, c.asduAddressSize, c.ioaSize, c.asduType, c.cotSize,
                           static_cast<std::uint8_t>(c.address >> 8), c.e5Options, c.returnAsdu});
    out.insert(out.end(), c.groups.begin(), c.groups.end());
    out.push_back(c.firmwareVersion);
    // The checksum goes out as kept, not computed from the layout.
    out.push_back(static_cast<std::uint8_t>(c.checksum & 0xFF));  // low byte first
    out.push_back(static_cast<std::uint8_t>(c.checksum >> 8));
    return out;
}

Bytes ModuleCore::answerRead(const Bytes& data)
{
    // Data is the device ID asked for, high byte first; bytes after it are not read.
    if (data.size() < 2)
        return exception(kFunctionReadConfiguration, {kExceptionIllegalValue});
    const std::uint16_t asked = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    // A Read for another device ID gets an exception carrying this module's own ID.
    if (asked != m_configuration.deviceId)
        return exceptionWithDeviceId(kFunctionReadConfiguration);
    Bytes layout = moduleLayout();
    // cutAt counts data bytes; the + 1 keeps the address byte, so cutAt 0 leaves only the address.
    if (m_faults.cutAt)
        layout.resize(std::min(layout.size(), *m_faults.cutAt + 1));  // + the address byte
    // The function code goes right after the address byte, giving the message frameAnswer frames.
    layout.insert(layout.begin() + 1, kFunctionReadConfiguration);
    return layout;
}

Bytes ModuleCore::answerWrite(const Bytes& data)
{
    // password 5, device ID 2, address 1, line mode 1, cell size 1, wiring 1,
    // then 3n addresses, 4n coefficients, 8 tail bytes, and m >= n group bytes.
    constexpr std::size_t kHead = 11;
    constexpr std::size_t kTail = 8;
    // The device ID is checked before the password, and the password before the full length, so a
    // short request with a wrong ID still gets the ID exception.
    if (data.size() < 7)
        return exception(kFunctionWriteConfiguration, {kExceptionIllegalValue});
    const std::uint16_t id = static_cast<std::uint16_t>(data[5] << 8 | data[6]);
    if (id != m_configuration.deviceId)
        return exceptionWithDeviceId(kFunctionWriteConfiguration);
    Password offered;
    std::copy_n(data.begin(), 5, offered.begin());
    if (!passwordIs(offered))
        return exception(kFunctionWriteConfiguration, {kExceptionWrongPassword});
    if (data.size() < kHead + kTail)
        return exception(kFunctionWriteConfiguration, {kExceptionIllegalValue});

    // Example: 2 rows and 2 group bytes give rest = 7·2 + 2 = 16, so n = 2, m = 2; with 3 group
    // bytes rest 17 still gives n = 2, m = 3.
    const std::size_t rest = data.size() - kHead - kTail;
    const std::size_t n = rest / 8;  // each row takes 7 bytes plus at least one group byte
    const std::size_t m = rest - 7 * n;

    // Fields the Write does not carry (device ID, firmware version, checksum) keep their kept
    // values.
    Configuration c = m_configuration;
    c.lineMode = data[8];
    c.cellSize = data[9];
    c.wiring = data[10];
    c.registers.assign(n, Register{});
    for (std::size_t i = 0; i < n; ++i) {
        // Addresses always take three bytes here, whatever shortFormat says.
        c.registers[i].address = get24(data, kHead + 3 * i);
        c.registers[i].coefficient = get24(data, kHead + 3 * n + 4 * i);
        c.registers[i].byteCount = data[kHead + 3 * n + 4 * i + 3];
    }
    const std::size_t tail = kHead + 7 * n;
    c.protocol = data[tail];
    c.asduAddressSize = data[tail + 1];
    c.ioaSize = data[tail + 2];
    c.asduType = data[tail + 3];
    c.cotSize = data[tail + 4];
    // The address's low byte sits at data[7] in the head, its high byte in the tail.
    c.address = static_cast<std::uint16_t>(data[tail + 5] << 8 | data[7]);
    c.e5Options = data[tail + 6];
    c.returnAsdu = data[tail + 7];
    c.groups.assign(data.begin() + static_cast<std::ptrdiff_t>(tail + kTail),
                    data.begin() + static_cast<std::ptrdiff_t>(tail + kTail + m));
    // Kept before the rebuild and onChanged so both see the new configuration; the answer is the
    // layout a Read would give.
    m_configuration = std::move(c);
    rebuildWork();
    if (onChanged)
        onChanged();

    Bytes layout = moduleLayout();
    layout.insert(layout.begin() + 1, kFunctionWriteConfiguration);
    return layout;
}

Bytes ModuleCore::answerClock(const Bytes& data)
{
    // register address, quantity 0x0003, byte count 7, then the time block
    if (data.size() != 12 || data[2] != 0 || data[3] != 3 || data[4] != 7)
        return exception(kFunctionWriteClock, {kExceptionIllegalValue});
    std::array<std::uint8_t, 7> block{};
    std::copy_n(data.begin() + 5, 7, block.begin());
    // Kept as received even for an invalid date; only a valid date moves the clock.
    m_lastClock = block;
    if (const auto set = clockOfBlock(block)) {
        TimeSource& time = m_workOptions && m_workOptions->time ? *m_workOptions->time : realTime();
        // Measured against the same time source moduleTime uses, so moduleTime then reads the
        // block's time and runs on from it.
        m_clockOffset = *set - time.utcNow();
    }
    // The answer echoes register address and quantity, as a Modbus write of several registers
    // does.
    return {static_cast<std::uint8_t>(m_configuration.address & 0xFF), kFunctionWriteClock,
            data[0], data[1], data[2], data[3]};
}

Bytes ModuleCore::exception(std::uint8_t function, std::initializer_list<std::uint8_t> data) const
{
    // Only the low byte of the configured address goes on the line.
    Bytes message{static_cast<std::uint8_t>(m_configuration.address & 0xFF),
                  static_cast<std::uint8_t>(function | kExceptionFlag)};
    message.insert(message.end(), data);
    return message;
}

Bytes ModuleCore::exceptionWithDeviceId(std::uint8_t function) const
{
    return exception(function, {static_cast<std::uint8_t>(m_configuration.deviceId >> 8),
                                static_cast<std::uint8_t>(m_configuration.deviceId & 0xFF)});
}

Bytes ModuleCore::frameAnswer(Bytes message, bool ascii) const
{
    Bytes frame = ascii ? encodeAscii(message) : encodeRtu(message);
    if (m_faults.corruptCheck) {
        // RTU: the CRC's high byte; ASCII: the LRC's low character, kept a hex digit.
        std::uint8_t& c = ascii ? frame[frame.size() - 3] : frame.back();
        // The character is swapped between '0' and '1' (any other becomes '0'), so it always
        // differs and stays a hex digit.
        c = ascii ? (c == '0' ? '1' : '0') : static_cast<std::uint8_t>(c ^ 0xFF);
    }
    return frame;
}

}  // namespace modulesim
