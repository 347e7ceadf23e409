#pragma once

#include "model/InterfaceSettings.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// The limits of the device address and of the second line's address, shared by the form
// rules (as the user edits) and by Save and Write (before anything is stored or sent).
//
// Modbus takes 1..247; IEC 60870-5-101 (and the second line's ZezOdu, tested like it)
// takes 0..254 with a one-byte ASDU address and 0..65534 with a two-byte one. A value
// below the range (0 under Modbus, any negative) becomes the limit without a message;
// a value above it becomes the limit with the message of `limitMessage`.
namespace address_limits {

constexpr int kModbus = 247;
constexpr int kIec = 254;
constexpr int kIecWide = 65534;

bool isModbusCode(std::uint8_t protocol);
int limitFor(std::uint8_t protocol, std::uint8_t asduAddressSize);
// "Адрес устройства не должен превышать N".
QString limitMessage(int limit);

struct Settled {
    std::int32_t value;
    bool changed;
    bool aboveLimit; // the user is told
    int limit;
};
Settled settle(std::int32_t address, std::uint8_t protocol, std::uint8_t asduAddressSize);

// Brings `deviceAddress` (by `protocol`) and `line2Address` (by `line2Protocol`) within
// their limits as the form rules would, including the reset of `addressHigh` when the
// device address is held to 254. Returns the messages for the addresses that were above
// their limit, device address first.
QStringList enforce(InterfaceSettings& settings);

} // namespace address_limits
