#include "HeadlessForm.h"

#include "model/LineMode.h"
#include "model/RegisterRules.h"

namespace {

// Rows of the window's default descriptor table.
constexpr int kDeviceRows = 27;

}  // namespace

HeadlessForm::HeadlessForm()
{
    // The window's constructor first, then its initialisation, in the same order.
    InterfaceSettings& s = settings();
    s.rtuMode = -1;
    s.wiringChoice = -1;
    s.cellSize = 0;
    s.deviceAddress = 0;
    s.useE5ForFc0 = s.useE5ForFc11 = s.useE5ForFc9 = 0;
    s.returnAsdu = 0;
    s.line2Address = 0;

    setText(ctl::checksumLabel, QStringLiteral("Контрольная сумма 0x_ _ _ _"));
    s.deviceId = 0;
    s.returnAsdu = 1;
    s.shortLayout = 0;
    s.useE5ForFc0 = s.useE5ForFc11 = s.useE5ForFc9 = 0;
    applyLine2Mode(line_mode::line2Default, s, line2());
    s.wiring = wiring_code::fourWire;
    s.protocol = protocol_code::modbusAscii;
    selector(ctl::protocol).selectByText(QStringLiteral("MODBUS"));
    s.line2Protocol = protocol_code::zezOdu;
    selector(ctl::protocol2).selectByText(QStringLiteral("ZezOdu"));
    s.asduAddressSize = 1;
    selector(ctl::asduAddressSize).selectByText(QStringLiteral("1"));
    s.ioaSize = 2;
    selector(ctl::ioaSize).selectByText(QStringLiteral("2"));
    s.cotSize = 1;
    selector(ctl::cotSize).selectByText(QStringLiteral("1"));
    s.asduType = 10;
    selector(ctl::asduType).selectByText(QStringLiteral("10"));
    s.cellSize = 2;
    s.deviceAddress = 1;
    s.line2Address = 2;
    s.line2Present = 0;
    registers().resetDescriptors(kDeviceRows);
    for (int id = ctl::voltageRatioA; id <= ctl::currentRatioC; ++id)
        setText(id, QStringLiteral("1"));
    applyLineMode(line_mode::line1Default, s, line1());
    calls.clear();
}

void HeadlessForm::refreshProtocolControls()
{
    MemoryMainForm::refreshProtocolControls();
    ++m_refreshes;
    // A second line that carries the ZezOdu protocol runs at fixed settings.
    if (settings().line2Present && selector(ctl::protocol2).currentText().contains(QStringLiteral("ZezOdu"))) {
        selector(ctl::speed2).selectByText(QStringLiteral("19200"));
        selector(ctl::stop2).selectByText(QStringLiteral("1"));
        selector(ctl::parity2).selectByText(QStringLiteral("ЧЕТ"));
    }
}

void HeadlessForm::switchToIec(bool recompute)
{
    MemoryMainForm::switchToIec(recompute);
    InterfaceSettings& s = settings();
    s.protocol = protocol_code::iec101;
    s.rtuMode = 1;
    s.cellSize = 2;
    if (recompute)
        ::recomputeAddresses(s, registers(), registerList());
    removeTimeRowsFromList(registerList());
}

void HeadlessForm::switchToModbus(bool recompute)
{
    MemoryMainForm::switchToModbus(recompute);
    settings().addressHigh = 0;
    if (!restoreTimeRowsToList(registers(), registerList()))
        return;
    if (recompute)
        ::recomputeAddresses(settings(), registers(), registerList());
}
