#pragma once

// A module at work with a full map, and the same configuration on the main window's form:
// Modbus RTU (or Modbus ASCII, or IEC 60870-5-101 with one-octet ASDU address and cause,
// two-octet object addresses, type 10, every register in group 1), address 5, 19200 baud, the 27 measured quantities at 0x0000..0x001A in two
// bytes each with the coefficients a Write leaves in the module (K1 6106 for the quantities,
// 6107 for the frequency), units without prefix, the powers signed. Header only, for the
// window's tests, its screenshots and its bench.

#include "app/CCorvaneDlg.h"
#include "features/MeasurementFeatures.h"
#include "measure/MeasureCommand.h"
#include "model/ControlIds.h"
#include "model/RegisterRules.h"
#include "measure/RegisterCoding.h"

#include <QComboBox>
#include <QLineEdit>

#include <cstdio>
#include <fstream>
#include <string>

namespace measure_module {

constexpr int kAddress = 5;

enum class Protocol { ModbusRtu, ModbusAscii, Iec101 };

inline int protocolCode(Protocol p) { return p == Protocol::ModbusRtu ? 0 : p == Protocol::ModbusAscii ? 255 : 1; }
inline QString protocolText(Protocol p)
{
    return p == Protocol::ModbusRtu     ? QStringLiteral("MODBUS RTU")
           : p == Protocol::ModbusAscii ? QStringLiteral("MODBUS ASCII")
                                        : QStringLiteral("МЭК-101");
}
// 19200 baud, even parity, one stop bit; bit 7 is the transfer mode (0 for ASCII).
inline int lineMode(Protocol p) { return p == Protocol::ModbusAscii ? 0x47 : 0xC7; }
constexpr std::uint32_t kCoefficient = 0x0138A7;  // K1 = 6106.4
constexpr std::uint32_t kFrequencyCoefficient = 0x001F44;  // K1 = 6106.7

inline const char* const kNames[measure::kQuantityCount] = {
    "Напряжение фазы A (Ua)", "Напряжение фазы B (Ub)", "Напряжение фазы C (Uc)", "Напряжение нулевой посл. (Uo)",
    "Ток фазы A (Ia)", "Ток фазы B (Ib)", "Ток фазы C (Ic)", "Ток нейтрали (Io)",
    "Напряжение AB (Uab)", "Напряжение BC (Ubc)", "Напряжение CA (Uca)",
    "Активная мощность A (Pa)", "Активная мощность B (Pb)", "Активная мощность C (Pc)", "Активная мощность (P)",
    "Реактивная мощность A (Qa)", "Реактивная мощность B (Qb)", "Реактивная мощность C (Qc)", "Реактивная мощность (Q)",
    "Полная мощность A (Sa)", "Полная мощность B (Sb)", "Полная мощность C (Sc)", "Полная мощность (S)",
    "Реактивная мощность A (Q'a)", "Реактивная мощность B (Q'b)", "Реактивная мощность C (Q'c)", "Частота (f)",
};

inline bool isFrequency(int k) { return k == static_cast<int>(measure::Quantity::f); }
inline std::uint32_t coefficient(int k) { return isFrequency(k) ? kFrequencyCoefficient : kCoefficient; }

// module-sim's memory with this configuration.
inline void writeState(const std::string& path, Protocol protocol = Protocol::ModbusRtu)
{
    std::ofstream out(path);
    out << "password=abcde\ndevice-id=8561\naddress=" << kAddress << "\nline-mode=" << lineMode(protocol)
        << "\ncell-size=2\nwiring=16\n";
    for (int k = 0; k < measure::kQuantityCount; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "register=0x%06X,0x%06X,2\n", k, coefficient(k));
        out << line;
    }
    out << "protocol=" << protocolCode(protocol) << "\nasdu-address-size=1\nioa-size=2\nasdu-type=10\ncot-size=1\ne5-options=0\nreturn-asdu=1\ngroups=";
    for (int k = 0; k < measure::kQuantityCount; ++k) out << "15";
    out << "\n";
}

// The same configuration on the form, as the user would have it after opening its file.
// `nominalK1`: the rows' K1 say 5000 (50000 for the frequency), as a new row or a file whose
// rows say "1.000" has it, not what the module holds.
inline void fillForm(CCorvaneDlg& dlg, Protocol protocol = Protocol::ModbusRtu, bool nominalK1 = false)
{
    auto choose = [&](int id, const QString& text) {
        auto* combo = dlg.findChild<QComboBox*>(QStringLiteral("id%1").arg(id));
        const int index = combo->findText(text, Qt::MatchExactly);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    };
    // The module's device ID, read from it or its file: variant 1 takes IEC 60870-5-101.
    dlg.settings().deviceId = 8561;
    choose(ctl::protocol, protocolText(protocol));
    choose(ctl::speed, QStringLiteral("19200"));
    choose(ctl::parity, QStringLiteral("ЧЕТ"));
    choose(ctl::stop, QStringLiteral("1"));
    dlg.findChild<QLineEdit*>(QStringLiteral("id1012"))->setText(QString::number(kAddress));
    dlg.exchangeData(true);

    RegisterMap& map = dlg.registers();
    map.clear();
    dlg.registerList().clear();
    map.descriptors.clear();
    map.reverseFlags.clear();
    map.limits.clear();
    for (int k = 0; k < measure::kQuantityCount; ++k) {
        const auto q = *measure::quantityAtRow(k);
        const std::uint32_t d = coefficient(k);
        const double k1 = nominalK1 ? (isFrequency(k) ? 50000.0 : 5000.0) : measure::codeAtNominal(d, isFrequency(k));
        RegisterEntry e{QString::fromUtf8(kNames[k]), QString::asprintf("0x%.6X", k), QStringLiteral("2"),
                        QString::asprintf("%.0f", k1), QStringLiteral("1"), false, false};
        map.appendRow(e);
        insertListRow(dlg.registerList(), k, e);
        const bool directional = measure::isDirectional(q);
        map.descriptors.append(static_cast<char>(d >> 16));
        map.descriptors.append(static_cast<char>(d >> 8));
        map.descriptors.append(static_cast<char>(d));
        map.descriptors.append(static_cast<char>(0x08 | (directional ? 0x40 : 0)));  // no prefix
        map.reverseFlags.append(static_cast<char>(directional ? 1 : 0));
    }
}

} // namespace measure_module
