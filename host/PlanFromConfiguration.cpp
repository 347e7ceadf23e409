#include "host/PlanFromConfiguration.h"

#include "link/ConfigurationImage.h"

#include "model/ControlIds.h"
#include "model/InterfaceSettings.h"
#include "model/LineMode.h"
#include "model/MainForm.h"
#include "model/Numbers.h"
#include "model/RegisterList.h"
#include "model/RegisterMap.h"
#include "model/RegisterText.h"
#include "model/RowClassification.h"
#include "serial/LineMode.h"

#include <cmath>
#include <stdexcept>

namespace host {

namespace {

// "baud,parity,bits,stop" of a line-mode byte; the module's characters have 7 data bits
// under Modbus ASCII, 8 otherwise. A byte without a speed names no line: refused.
std::string modeOf(std::uint8_t lineMode, bool ascii)
{
    std::optional<LineMode> line = lineModeSetting(lineMode);
    if (!line)
        throw std::invalid_argument("the line mode byte 0x" + std::string(1, "0123456789ABCDEF"[lineMode >> 4])
                                    + std::string(1, "0123456789ABCDEF"[lineMode & 0x0F]) + " has speed code "
                                    + std::to_string(lineMode & 0x0F)
                                    + ", which is no speed: choose the line's speed in the configuration");
    line->dataBits = ascii ? 7 : 8;
    return modeString(*line);
}

// The multiple of the unit prefix in bits 3-5 of a format byte: m, none, k, M, G; 5-7 none.
double prefixScale(std::uint8_t format)
{
    switch ((format >> 3) & 0x07) {
    case 0: return 1e-3;
    case 2: return 1e3;
    case 3: return 1e6;
    case 4: return 1e9;
    default: return 1.0;
    }
}

// Ratio k of the six (voltage A, B, C, current A, B, C); 1 when none is held or it is 0.
double ratioAt(const QByteArray& ratios, int k)
{
    if (ratios.size() < 3 * (k + 1))
        return 1.0;
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(ratios[i])); };
    const std::uint32_t value = byte(3 * k) << 16 | byte(3 * k + 1) << 8 | byte(3 * k + 2);
    return value ? static_cast<double>(value) : 1.0;
}

double ratioOf(measure::Quantity q, const QByteArray& ratios)
{
    const measure::Phase phase = measure::ratioPhase(q);
    if (phase == measure::Phase::None)
        return 1.0;
    const int p = static_cast<int>(phase);
    const double voltage = ratioAt(ratios, p);
    const double current = ratioAt(ratios, 3 + p);
    switch (measure::kindOf(q)) {
    case measure::Kind::PhaseVoltage:
    case measure::Kind::LineVoltage: return voltage;
    case measure::Kind::Current: return current;
    case measure::Kind::PhasePower:
    case measure::Kind::TotalPower: return voltage * current;
    case measure::Kind::Frequency: return 1.0;
    }
    return 1.0;
}

}  // namespace

// What K1 text and coefficient may differ by before they count as different: the text's
// rounding (see the header).
double k1Rounding(const RegisterPlan& r)
{
    if (!r.quantity)
        return 0.0005 + 1e-9;
    return (r.quantity == measure::Quantity::f ? 25.0 : 2.5) + 0.5 + 1e-9;
}

PollPlan planFromConfiguration(const InterfaceSettings& settings, const RegisterMap& map, const RegisterList* list,
                               std::uint8_t lineMode, int asduType, const PlanCoefficients* coefficients)
{
    PollPlan plan;
    if (coefficients)
        plan.coefficients = coefficients->source;
    switch (settings.protocol) {
    case protocol_code::iec101: plan.protocol = LineProtocol::Iec101; break;
    case protocol_code::modbusRtu: plan.protocol = LineProtocol::ModbusRtu; break;
    default: plan.protocol = LineProtocol::ModbusAscii; break;
    }
    plan.address = settings.deviceAddress & 0xFFFF;
    plan.mode = modeOf(lineMode, plan.protocol == LineProtocol::ModbusAscii);
    plan.asduAddressSize = settings.asduAddressSize;
    plan.objectAddressSize = settings.ioaSize;
    plan.causeSize = settings.cotSize;
    plan.asduType = asduType;
    plan.fourWire = settings.wiring != wiring_code::threeWire;

    int served = 0;     // rows the module serves: all but tmd rows
    // Rows with descriptors, limits and reverse flags: the listed rows that are not time rows,
    // as a configuration file carries them (a hidden row has none).
    int described = 0;
    int listed = 0;     // rows the register list shows: those not hidden
    for (int r = 0; r < map.rowCount(); ++r) {
        const QString name = map.field(r, RegisterMap::Name);
        const bool hidden = r < map.hiddenFlags.size() && map.hiddenFlags[r] != 0;
        const int listRow = hidden ? -1 : listed++;
        if (isTmdRow(name))
            continue;
        const bool time = isTimeRow(name);
        const int d = time || hidden ? -1 : described++;

        RegisterPlan reg;
        reg.name = name.toStdString();
        reg.row = served;
        reg.hidden = hidden;
        reg.address = numbers::parseHex(map.field(r, RegisterMap::Address));
        reg.byteCount = numbers::parseDecimal(map.field(r, RegisterMap::ByteCount));
        if (isNominalScaled(name))
            reg.quantity = measure::quantityAtRow(served);
        reg.k1 = time ? 1.0 : leadingDecimal(map.field(r, RegisterMap::K1));
        const auto at = static_cast<std::size_t>(served);
        if (!time && coefficients && at < coefficients->values.size()) {
            const std::uint32_t d = coefficients->values[at];
            const double text = reg.k1;
            reg.k1 = reg.quantity ? measure::codeAtNominal(d, reg.quantity == measure::Quantity::f) : d / 65536.0;
            if (std::fabs(text - reg.k1) > k1Rounding(reg))
                reg.textK1 = text;
        }
        // The module sends the directional quantities (P, Q, Q') signed whatever the row's
        // descriptor says (the default table leaves Q' without its reverse bit): read them so.
        reg.isSigned = reg.quantity && measure::isDirectional(*reg.quantity);
        if (d >= 0) {
            reg.isSigned = reg.isSigned || (d < map.reverseFlags.size() && map.reverseFlags[d] != 0);
            try {
                reg.unit = unitText(map, d).toStdString();
                reg.unitScale = prefixScale(map.formatByte(d));
            } catch (const std::invalid_argument&) {
                // No descriptor for the row: its unit without a prefix.
                reg.unit = reg.quantity ? std::string(measure::baseUnit(*reg.quantity)) : std::string();
            }
            if (2 * d + 1 < map.limits.size()) {
                reg.lowerLimit = map.limits[2 * d];
                reg.upperLimit = map.limits[2 * d + 1];
            }
        }
        if (reg.quantity)
            reg.ratio = ratioOf(*reg.quantity, settings.transformerRatios);
        if (list && listRow >= 0 && listRow < list->count()) {
            const int group = numbers::parseDecimal(list->text(listRow, RegisterList::Group));
            if (group >= 1 && group <= 16)
                reg.group = group;
        }
        plan.registers.push_back(std::move(reg));
        ++served;
    }
    return plan;
}

PollPlan planFromConfiguration(MainForm& form, const QByteArray& moduleImage)
{
    const std::uint8_t lineMode = encodeLineMode(form.settings().protocol, form.line1());
    const int asduType = numbers::parseDecimal(form.selector(ctl::asduType).currentText());

    int entries = 0;  // rows the module keeps an entry for
    for (int r = 0; r < form.registers().rowCount(); ++r)
        entries += isTmdRow(form.registers().field(r, RegisterMap::Name)) ? 0 : 1;
    PlanCoefficients coefficients;
    const auto held = moduleImage.isEmpty() ? std::nullopt : ConfigurationImage::moduleCoefficients(moduleImage, entries);
    if (held) {
        coefficients.source = PollPlan::CoefficientSource::Module;
        coefficients.values.assign(held->begin(), held->end());
    } else {
        // What a write would send. build() also stores a few settings into the model on its
        // way (the address's high byte, the ASDU type, the 0xE5 options): they are put back.
        const InterfaceSettings kept = form.settings();
        ConfigurationImage image;
        QString password;
        image.build(form, password);
        form.settings() = kept;
        const QList<std::uint32_t> sent = image.sentCoefficients();
        coefficients.source = PollPlan::CoefficientSource::Write;
        coefficients.values.assign(sent.begin(), sent.end());
    }
    return planFromConfiguration(form.settings(), form.registers(), &form.registerList(), lineMode,
                                 asduType ? asduType : form.settings().asduType, &coefficients);
}

}  // namespace host
