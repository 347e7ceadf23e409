/*
 * Simulates a configured measuring module answering on a serial line: the configuration decides
 * the line mode and whether a Modbus RTU/ASCII slave or an IEC 60870-5-101 station does the
 * talking. Both engines get their values from rowCode, which turns each configuration row into a
 * code from simulated three-phase network values or from parts of the module clock. For Modbus,
 * ModuleRegisters maps register addresses onto rows. For IEC, each row becomes an information
 * object. receive drops bytes whose line settings differ from the module's and hands the rest to
 * whichever engine was built.
 */
#include "ModuleAtWork.h"

#include "measure/RegisterCoding.h"
#include "serial/TimeSource.h"

#include <algorithm>

namespace modulesim {

namespace {

using namespace std::chrono;

// A row whose coefficient equals this value carries a part of the module clock instead of a
// measured quantity (see rowCode).
constexpr std::uint32_t kTimeCoefficient = 0x010000;
// Values of the configuration's protocol byte; any other value falls through to the line-mode
// decision in workingProtocol.
constexpr std::uint8_t kProtocolRtu = 0;
constexpr std::uint8_t kProtocolIec = 1;
constexpr std::uint8_t kProtocolAscii = 255;
// e5Options bits: 0xE5 in place of the answer to function code 0, 11 and 9.
constexpr std::uint8_t kE5Fc0 = 1;
constexpr std::uint8_t kE5Fc11 = 2;
constexpr std::uint8_t kE5Fc9 = 4;
// Seconds since midnight of the system clock, with fractions: 13:30:00.5 gives 48600.5. Used as
// the network's time source when the options give none.
double secondsOfDay()
{
    const auto now = system_clock::now().time_since_epoch();
    return duration<double>(now % hours(24)).count();
}

// The parts of the module's clock that its time rows carry, in the order of the rows.
std::vector<std::int64_t> clockParts(system_clock::time_point t, std::size_t timeRows)
{
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<milliseconds>(t - day)};
    // Milliseconds within the current minute, seconds included, so at hh:mm:23.456 this is 23456.
    const std::int64_t ms = duration_cast<milliseconds>(t - floor<minutes>(t)).count();
    // For 14:05 this is 14*256+5 = 3589. For month 3, ISO weekday 1 and day 3, monthDay is
    // 3*256+32+3 = 803.
    const std::int64_t hourMinute = clock.hours().count() * 256 + clock.minutes().count();
    const std::int64_t monthDay = std::int64_t{unsigned(date.month())} * 256 + weekday{day}.iso_encoding() * 32
                                  + unsigned(date.day());
    const std::int64_t year = int(date.year()) - 2000;
    // A written configuration has no tmd row (the image leaves it out): then three rows.
    if (timeRows == 3)
        return {ms, hourMinute, year};
    return {ms, hourMinute, monthDay, year};
}

// Modbus view of the configuration's rows.
class ModuleRegisters : public simulation::RegisterSource {
public:
    ModuleRegisters(const Configuration& configuration, simulation::ThreePhaseNetwork network,
                    std::function<double()> seconds, ModuleAtWork::ModuleClock clock)
        : m_configuration(configuration), m_network(network), m_seconds(std::move(seconds)), m_clock(std::move(clock))
    {
    }

    // Each covering row's bytes are coded once per call and cached. The first row whose span
    // covers an address wins. A row of byteCount 3 spans (3+1)/2 = 2 words, padded to 4 bytes,
    // read big-endian. One uncovered address fails the whole read.
    std::optional<std::vector<std::uint16_t>> read(std::uint16_t start, std::uint16_t count) override
    {
        // One moment for the whole answer.
        const simulation::NetworkValues values = m_network.values(m_seconds());
        const auto now = m_clock();
        const auto& rows = m_configuration.registers;
        std::vector<std::uint16_t> out;
        std::vector<std::optional<std::vector<std::uint8_t>>> bytes(rows.size());
        // Unsigned arithmetic keeps start+count from wrapping: start 65535 with count 2 ends at
        // 65537 instead of 1.
        for (unsigned a = start; a < unsigned{start} + count; ++a) {
            std::optional<std::uint16_t> word;
            for (std::size_t k = 0; k < rows.size() && !word; ++k) {
                const unsigned width = (rows[k].byteCount + 1u) / 2;
                if (a < rows[k].address || a >= rows[k].address + width)
                    continue;
                if (!bytes[k])
                    bytes[k] = measure::codeBytes(rowCode(m_configuration, k, rows[k].byteCount, values, now),
                                                  static_cast<int>(2 * width));
                const std::size_t at = 2 * (a - rows[k].address);
                word = static_cast<std::uint16_t>((*bytes[k])[at] << 8 | (*bytes[k])[at + 1]);
            }
            if (!word)
                return std::nullopt;
            out.push_back(*word);
        }
        return out;
    }

private:
    // Held by reference, so the configuration must outlive this source.
    const Configuration& m_configuration;
    simulation::ThreePhaseNetwork m_network;
    std::function<double()> m_seconds;
    ModuleAtWork::ModuleClock m_clock;
};

}  // namespace

// An empty result leaves the module with no line, and receive then answers nothing.
std::optional<LineMode> workingLine(const Configuration& configuration)
{
    return lineModeSetting(configuration.lineMode);
}

// A long configuration with an unknown protocol byte also falls through to the line-mode rule
// below.
WorkingProtocol workingProtocol(const Configuration& c)
{
    if (!c.shortFormat()) {
        if (c.protocol == kProtocolIec)
            return WorkingProtocol::Iec101;
        if (c.protocol == kProtocolRtu)
            return WorkingProtocol::ModbusRtu;
        if (c.protocol == kProtocolAscii)
            return WorkingProtocol::ModbusAscii;
    }
    // A short configuration has no protocol byte: the line-mode byte's transfer mode decides.
    return decodeLineMode(c.lineMode).rtu ? WorkingProtocol::ModbusRtu : WorkingProtocol::ModbusAscii;
}

// Rows that map to a quantity are coded from the network values with a nominal code taken from
// their coefficient. Other rows give 0 unless they are time rows.
std::int64_t rowCode(const Configuration& c, std::size_t row, int byteCount, const simulation::NetworkValues& values,
                     system_clock::time_point moduleTime)
{
    const Register& r = c.registers.at(row);
    if (const auto q = measure::quantityAtRow(static_cast<int>(row))) {
        const double k1 = measure::codeAtNominal(r.coefficient, *q == measure::Quantity::f);
        return measure::encode(values[*q], *q, k1, byteCount, measure::isDirectional(*q));
    }
    if (r.coefficient != kTimeCoefficient)
        return 0;
    // A time row's ordinal counts only the time rows before it, starting from the first
    // non-quantity row. With four time rows, the third gets the month-day word. With three, it
    // gets the year. Any time row past the last clock part gives 0.
    std::size_t ordinal = 0, timeRows = 0;
    for (std::size_t k = measure::kQuantityCount; k < c.registers.size(); ++k) {
        if (c.registers[k].coefficient != kTimeCoefficient)
            continue;
        if (k < row)
            ++ordinal;
        ++timeRows;
    }
    const auto parts = clockParts(moduleTime, timeRows);
    return ordinal < parts.size() ? measure::encodePlain(static_cast<double>(parts[ordinal]), 1.0, byteCount, false) : 0;
}

ModuleAtWork::ModuleAtWork(const Configuration& configuration, const WorkOptions& options, ModuleClock moduleClock)
    : m_configuration(configuration), m_line(workingLine(configuration))
{
    // The time source and network are copied into the register source and the IEC value lambda, so
    // each engine samples them itself.
    auto seconds = options.seconds ? options.seconds : std::function<double()>(secondsOfDay);
    const simulation::ThreePhaseNetwork network(options.network);
    const Configuration& c = m_configuration;
    switch (workingProtocol(c)) {
    case WorkingProtocol::ModbusRtu:
    case WorkingProtocol::ModbusAscii:
        // The slave address is the low byte of the configured address. Without a line, setLine is
        // skipped and receive answers nothing anyway.
        m_modbus = std::make_unique<simulation::ModbusSlave>(
            workingProtocol(c) == WorkingProtocol::ModbusRtu ? simulation::ModbusSlave::Form::Rtu
                                                             : simulation::ModbusSlave::Form::Ascii,
            static_cast<std::uint8_t>(c.address & 0xFF),
            std::make_shared<ModuleRegisters>(m_configuration, network, seconds, moduleClock), moduleClock);
        if (m_line)
            m_modbus->setLine(*m_line);
        break;
    case WorkingProtocol::Iec101: {
        simulation::IecStationConfig station;
        station.addressSize = c.asduAddressSize == 2 ? 2 : 1;
        // With one-byte addresses the link address keeps only the low byte: 0x0123 becomes 0x23.
        station.linkAddress = static_cast<std::uint16_t>(station.addressSize == 1 ? c.address & 0xFF : c.address);
        station.objectAddressSize = std::clamp<int>(c.ioaSize, 1, 3);
        station.causeSize = c.cotSize == 2 ? 2 : 1;
        // A type the module cannot send falls back to the plain normalised value.
        station.type = c.asduType == 9 || c.asduType == 10 || c.asduType == 21 || c.asduType == 143 ? c.asduType : 9;
        station.singleCharacter = static_cast<std::uint8_t>(
            ((c.e5Options & kE5Fc0) ? simulation::kE5ForReset : 0) | ((c.e5Options & kE5Fc11) ? simulation::kE5ForNoData : 0)
            | ((c.e5Options & kE5Fc9) ? simulation::kE5ForLinkStatus : 0));
        station.standard = options.iecStandardClasses;
        // One, two and three bytes give masks 0xFF, 0xFFFF and 0xFFFFFF, so each row's address is
        // cut to the object address width.
        const std::uint32_t objectMask = station.objectAddressSize == 3 ? 0xFFFFFFu : (1u << (8 * station.objectAddressSize)) - 1;
        for (std::size_t k = 0; k < c.registers.size(); ++k) {
            // A stored group of 21 to 36 gives groups 1 to 16. Any other value, or a row past the
            // group list, gives group 0.
            const int group = k < c.groups.size() ? c.groups[k] - 20 : 0;
            station.objects.push_back({c.registers[k].address & objectMask, 0,
                                       static_cast<std::uint8_t>(group >= 1 && group <= 16 ? group : 0), k});
        }
        // Captures this, so values are read from the configuration owned here. Codes are limited
        // to two bytes, and the low 16 bits are sent as signed: 0x1FFFF becomes 0xFFFF, that is
        // -1.
        station.valueOf = [this, network, seconds, moduleClock](const simulation::IecObject& object) {
            const std::size_t k = object.key;
            const int bytes = std::min<int>(m_configuration.registers[k].byteCount, 2);
            const std::int64_t code = rowCode(m_configuration, k, bytes, network.values(seconds()), moduleClock());
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(code & 0xFFFF));
        };
        // Without a time source in the options, the station runs on realTime().
        m_iec = std::make_unique<simulation::IecStation>(std::move(station), options.time ? *options.time : realTime());
        break;
    }
    }
}

ModuleAtWork::~ModuleAtWork() = default;

Bytes ModuleAtWork::receive(std::span<const std::uint8_t> bytes, const LineMode& line, Clock::time_point at)
{
    if (!m_line)
        return {};
    // Characters sent at another speed or with other stop bits arrive as noise; a bare
    // pseudo-terminal shows no parity and always 8 data bits, so those are not compared.
    if (line.baud != 0
        && (line.baud != m_line->baud || line.stopBits != m_line->stopBits
            || (line.parity != Parity::None && line.parity != m_line->parity)))
        return {};
    const Bytes in(bytes.begin(), bytes.end());
    if (m_iec)
        return m_iec->receive(in);
    // A burst ended when the line went quiet for the frame silence: an RTU frame ends there.
    Bytes out = m_modbus->receive(in, at);
    // The answer produced at the end of the silence follows whatever receive already returned.
    const Bytes answer = m_modbus->silence(at + m_modbus->frameSilence());
    out.insert(out.end(), answer.begin(), answer.end());
    return out;
}

// Gives text such as "Modbus RTU, address 5, 24 registers, at " followed by the line mode, or the
// no-line note.
std::string ModuleAtWork::describe() const
{
    const Configuration& c = m_configuration;
    const std::string line = m_line ? modeString(*m_line) : std::string("no line (unknown speed code)");
    std::string text;
    switch (workingProtocol(c)) {
    case WorkingProtocol::ModbusRtu: text = "Modbus RTU"; break;
    case WorkingProtocol::ModbusAscii: text = "Modbus ASCII"; break;
    case WorkingProtocol::Iec101:
        text = "IEC 60870-5-101, fields " + std::to_string(c.asduAddressSize) + "/" + std::to_string(c.ioaSize) + "/"
               + std::to_string(c.cotSize) + ", type " + std::to_string(c.asduType);
        break;
    }
    return text + ", address " + std::to_string(c.address) + ", " + std::to_string(c.registers.size()) + " registers, at "
           + line;
}

}  // namespace modulesim
