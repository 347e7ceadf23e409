#include "model/AddressLimits.h"

namespace address_limits {

bool isModbusCode(std::uint8_t protocol)
{
    return protocol == protocol_code::modbusAscii || protocol == protocol_code::modbusRtu;
}

int limitFor(std::uint8_t protocol, std::uint8_t asduAddressSize)
{
    if (isModbusCode(protocol)) return kModbus;
    return asduAddressSize == 2 ? kIecWide : kIec;
}

QString limitMessage(int limit) { return QStringLiteral("Адрес устройства не должен превышать %1").arg(limit); }

Settled settle(std::int32_t address, std::uint8_t protocol, std::uint8_t asduAddressSize)
{
    const int limit = limitFor(protocol, asduAddressSize);
    const bool below = address < 0 || (address == 0 && isModbusCode(protocol));
    if (below) return {limit, true, false, limit};
    if (address > limit) return {limit, true, true, limit};
    return {address, false, false, limit};
}

QStringList enforce(InterfaceSettings& s)
{
    QStringList messages;
    const Settled device = settle(s.deviceAddress, s.protocol, s.asduAddressSize);
    if (device.changed) {
        if (device.aboveLimit) {
            messages << limitMessage(device.limit);
            if (device.limit == kIec) s.addressHigh = 0;
        }
        s.deviceAddress = device.value;
    }
    const Settled line2 = settle(s.line2Address, s.line2Protocol, s.asduAddressSize);
    if (line2.changed) {
        if (line2.aboveLimit) messages << limitMessage(line2.limit);
        s.line2Address = line2.value;
    }
    return messages;
}

} // namespace address_limits
