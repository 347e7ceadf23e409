#include "HeadlessForm.h"

#include "model/LineMode.h"
#include "model/RegisterRules.h"
#include "model/StartValues.h"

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
    applyStartValues(*this);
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
