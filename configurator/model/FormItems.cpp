#include "model/FormItems.h"

#include "model/ControlIds.h"
#include "model/LineMode.h"

namespace form_items {

const std::vector<int>& selectorIds()
{
    static const std::vector<int> ids{ctl::speed,   ctl::parity,   ctl::stop,     ctl::port,
                                      ctl::protocol, ctl::asduAddressSize, ctl::ioaSize, ctl::cotSize,
                                      ctl::asduType, ctl::speed2,   ctl::parity2,  ctl::stop2,
                                      ctl::protocol2};
    return ids;
}

QStringList items(int controlId)
{
    switch (controlId) {
    case ctl::speed:
    case ctl::speed2: return line_mode::speedItems();
    case ctl::parity:
    case ctl::parity2: return line_mode::parityItems();
    case ctl::stop:
    case ctl::stop2: return line_mode::stopItems();
    case ctl::port:
        return {QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
                QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
                QStringLiteral("НЕТ")};
    case ctl::protocol:
        return {QStringLiteral("МЭК-101"), QStringLiteral("MODBUS ASCII"), QStringLiteral("MODBUS RTU")};
    case ctl::protocol2:
        return {QStringLiteral("МЭК-101"), QStringLiteral("MODBUS ASCII"), QStringLiteral("MODBUS RTU"),
                QStringLiteral("ZezOdu")};
    case ctl::asduAddressSize:
    case ctl::cotSize: return {QStringLiteral("1"), QStringLiteral("2")};
    case ctl::ioaSize: return {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    case ctl::asduType: return {QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("21"), QStringLiteral("143")};
    default: return {};
    }
}

} // namespace form_items
