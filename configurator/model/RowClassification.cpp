/*
 * Classifies register rows by substring tests on their names, and derives a row's unit from its
 * descriptor's format byte and its row index.
 */
#include "model/RowClassification.h"

#include "model/RegisterMap.h"

#include <array>

namespace {

// Order matters here: clockRowName takes entry 0 and isTmdRow takes entry 2.
const std::array<QString, 4> kTimeNames{QStringLiteral("Время (tms)"), QStringLiteral("Время (thm)"),
                                        QStringLiteral("Время (tmd)"), QStringLiteral("Время (ty)")};

template <std::size_t N>
bool containsAny(const QString& name, const std::array<QString, N>& parts)
{
    for (const QString& p : parts)
        if (name.contains(p)) return true;
    return false;
}

} // namespace

bool isTimeRow(const QString& name) { return containsAny(name, kTimeNames); }

const QString& clockRowName() { return kTimeNames[0]; }

bool isTmdRow(const QString& name) { return name.contains(kTimeNames[2]); }

bool isNominalScaled(const QString& name)
{
    static const std::array<QString, 6> kNotScaled{QStringLiteral("Wrst"), QStringLiteral("te"),
                                                   QStringLiteral("Wp+"),  QStringLiteral("Wp-"),
                                                   QStringLiteral("Wq+"),  QStringLiteral("Wq-")};
    // A time row is never nominal-scaled, even though no entry of kNotScaled matches it.
    return !containsAny(name, kNotScaled) && !isTimeRow(name);
}

bool isPhaseSpecific(const QString& name)
{
    static const std::array<QString, 17> kMarkers{
        QStringLiteral("(Ua)"),  QStringLiteral("(Ub)"),  QStringLiteral("(Uc)"),  QStringLiteral("(Uo)"),
        QStringLiteral("(Io)"),  QStringLiteral("(Pa)"),  QStringLiteral("(Pb)"),  QStringLiteral("(Pc)"),
        QStringLiteral("(Qa)"),  QStringLiteral("(Qb)"),  QStringLiteral("(Qc)"),  QStringLiteral("(Sa)"),
        QStringLiteral("(Sb)"),  QStringLiteral("(Sc)"),  QStringLiteral("(Q'a)"), QStringLiteral("(Q'b)"),
        QStringLiteral("(Q'c)")};
    return containsAny(name, kMarkers);
}

QString unitText(const RegisterMap& map, int row)
{
    static const std::array<const char*, 8> kPrefixes{"m", "", "k", "M", "G", "", "", ""};
    // Bits 3-5 of the format byte index the prefix: a byte of 0x10 gives (0x10 >> 3) & 7 = 2,
    // which is "k"; codes 5 to 7 give no prefix. formatByte throws for a row without a descriptor
    // before any unit is chosen.
    const QString prefix = QString::fromLatin1(kPrefixes[(map.formatByte(row) >> 3) & 7]);
    const char* unit = "";
    // Units follow fixed row bands: 0-3 and 8-10 volts, 4-7 amperes, 11-14 watts, 15-18 and 23-25
    // var, 19-22 VA, 26 hertz.
    if (row <= 3) unit = "V";
    else if (row <= 7) unit = "A";
    else if (row <= 10) unit = "V";
    else if (row <= 14) unit = "W";
    else if (row <= 18) unit = "var";
    else if (row <= 22) unit = "VA";
    else if (row <= 25) unit = "var";
    else if (row == 26) unit = "Hz";
    return prefix + QString::fromLatin1(unit);
}
