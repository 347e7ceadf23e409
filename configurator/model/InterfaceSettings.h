#pragma once

#include <QByteArray>
#include <cstdint>

// Protocol codes of `protocol` and `line2Protocol`.
namespace protocol_code {
constexpr std::uint8_t modbusAscii = 255;
constexpr std::uint8_t modbusRtu = 0;
constexpr std::uint8_t iec101 = 1;
constexpr std::uint8_t zezOdu = 4; // second line only
} // namespace protocol_code

// Codes of `wiring`.
namespace wiring_code {
constexpr std::uint8_t fourWire = 16;
constexpr std::uint8_t threeWire = 32;
} // namespace wiring_code

// The scalar settings of one interface module configuration. The values a fresh
// object holds are the start-up values of the configurator; the main window's
// constructor overrides a few of them until its initialisation sets them again
// (see CCorvaneDlg).
//
// Line speed, parity and stop bits of both lines, the protocol texts and the ASDU type
// selector live in the main window's drop-down lists, not here (see LineMode.h).
struct InterfaceSettings {
    std::uint32_t deviceId = 0;        // module type code, 16 bits used; last decimal digit = variant
    std::uint8_t wiring = wiring_code::fourWire;
    std::uint8_t protocol = protocol_code::modbusAscii;
    std::uint8_t line2Protocol = protocol_code::zezOdu;
    std::uint8_t asduAddressSize = 1;  // 1 or 2
    std::uint8_t ioaSize = 2;          // 1, 2 or 3
    std::uint8_t cotSize = 1;          // 1 or 2
    std::uint8_t addressHigh = 0;      // high byte of deviceAddress as carried in image and file
    std::uint8_t e5Options = 0;        // bit 0 Fc0, bit 1 Fc11, bit 2 Fc9; rebuilt by checksToE5Options
    std::uint8_t asduType = 10;        // 9, 10, 21 or 143
    std::int32_t shortLayout = 0;      // 1: MODBUS-only layout with 16-bit register addresses
    std::int32_t line2Present = 0;     // 1: the configuration carries second-line settings
    std::int32_t rtuMode = 0;          // 0 ASCII, 1 RTU, -1 none
    std::uint8_t cellSize = 2;         // bytes per memory cell, 1..4
    std::int32_t wiringChoice = -1;    // 0 three-wire radio, 1 four-wire radio, -1 none
    std::int32_t deviceAddress = 1;
    std::int32_t useE5ForFc0 = 0;
    std::int32_t useE5ForFc11 = 0;
    std::int32_t useE5ForFc9 = 0;
    std::int32_t returnAsdu = 1;
    std::int32_t line2Address = 2;
    // Voltage ratios A, B, C then current ratios A, B, C; three bytes each, most
    // significant first (18 bytes). Empty until a ratio rule or a file fills it.
    QByteArray transformerRatios;

    // deviceId mod 10: which protocols the module accepts (see FormRules).
    int variant() const { return static_cast<int>(deviceId % 10); }
    bool isModbus() const { return protocol == protocol_code::modbusAscii || protocol == protocol_code::modbusRtu; }

    void checksToE5Options();
    void e5OptionsToChecks();

    bool operator==(const InterfaceSettings&) const = default;
};

// The six ratios as 18 bytes, each value's low 24 bits, most significant byte first.
QByteArray packTransformerRatios(const std::uint32_t (&ratios)[6]);
