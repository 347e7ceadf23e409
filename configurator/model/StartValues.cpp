/*
 * Puts a form into its start state. Each setting is written into InterfaceSettings and, where a
 * drop-down shows it, selected there by text; when no item matches, the setting is still written.
 */
#include "model/StartValues.h"

#include "model/ControlIds.h"
#include "model/LineMode.h"
#include "model/MainForm.h"

namespace {

// Rows of the default descriptor table.
constexpr int kDeviceRows = 27;

} // namespace

void applyStartValues(MainForm& form)
{
    InterfaceSettings& s = form.settings();
    s.wiring = wiring_code::fourWire;
    s.protocol = protocol_code::modbusAscii;
    form.selector(ctl::protocol).selectByText(QStringLiteral("MODBUS"));
    s.line2Protocol = protocol_code::zezOdu;
    form.selector(ctl::protocol2).selectByText(QStringLiteral("ZezOdu"));
    s.asduAddressSize = 1;
    form.selector(ctl::asduAddressSize).selectByText(QStringLiteral("1"));
    s.ioaSize = 2;
    form.selector(ctl::ioaSize).selectByText(QStringLiteral("2"));
    s.cotSize = 1;
    form.selector(ctl::cotSize).selectByText(QStringLiteral("1"));
    s.asduType = 10;
    form.selector(ctl::asduType).selectByText(QStringLiteral("10"));
    s.cellSize = 2;
    s.deviceAddress = 1;
    s.line2Address = 2;
    s.line2Present = 0;
    // Gives 27 rows of zero descriptors, 108 bytes, matching the row bands that unitText assigns
    // units to.
    form.registers().resetDescriptors(kDeviceRows);
    // Relies on the ratio control ids running consecutively from voltageRatioA to currentRatioC.
    for (int id = ctl::voltageRatioA; id <= ctl::currentRatioC; ++id)
        form.setText(id, QStringLiteral("1"));
    applyLineMode(line_mode::line1Default, s, form.line1());
}
