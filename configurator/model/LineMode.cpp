#include "model/LineMode.h"

namespace line_mode {

namespace {
const QStringList kSpeeds{QStringLiteral("1200"),  QStringLiteral("2400"),  QStringLiteral("4800"),
                          QStringLiteral("9600"),  QStringLiteral("14400"), QStringLiteral("19200"),
                          QStringLiteral("38400"), QStringLiteral("76800")};
const QString kSpeed115200 = QStringLiteral("115200");
} // namespace

const QStringList& speedItems() { return kSpeeds; }

const QStringList& stopItems()
{
    static const QStringList items{QStringLiteral("1"), QStringLiteral("2")};
    return items;
}

const QStringList& parityItems()
{
    static const QStringList items{QStringLiteral("НЕТ"), QStringLiteral("ЧЕТ"), QStringLiteral("НЕЧЕТ")};
    return items;
}

QString speedText(int code)
{
    if (code >= 2 && code <= 9) return kSpeeds[code - 2];
    if (code == 10) return kSpeed115200;
    return {};
}

int speedCode(const QString& text)
{
    for (int code = 2; code <= 10; ++code)
        if (speedText(code) == text) return code;
    return 0;
}

} // namespace line_mode

std::uint8_t encodeLineMode(std::uint8_t protocol, const QString& parityText, const QString& stopText,
                            const QString& speedText)
{
    const QString none = line_mode::parityItems()[0];
    const QString even = line_mode::parityItems()[1];
    std::uint8_t mode = 0;
    if (protocol != protocol_code::modbusAscii) mode |= 0x80;
    if (parityText != none) mode |= 0x40;
    if (parityText != none && parityText != even) mode |= 0x20;
    if (stopText == QStringLiteral("2")) mode |= 0x10;
    mode |= static_cast<std::uint8_t>(line_mode::speedCode(speedText) & 0x0F);
    return mode;
}

std::uint8_t encodeLineMode(std::uint8_t protocol, const LineSelectors& line)
{
    return encodeLineMode(protocol, line.parity.currentText(), line.stop.currentText(), line.speed.currentText());
}

namespace {

void selectLine(std::uint8_t mode, LineSelectors& line)
{
    const QString speed = line_mode::speedText(mode & 0x0F);
    if (!speed.isEmpty()) line.speed.selectByText(speed);
    line.stop.selectByText((mode & 0x10) ? QStringLiteral("2") : QStringLiteral("1"));
    // Bits 6-5: 00 and 01 no parity, 10 even, 11 odd.
    const int parity = (mode >> 5) & 3;
    line.parity.selectByText(line_mode::parityItems()[parity == 2 ? 1 : parity == 3 ? 2 : 0]);
}

} // namespace

void applyLineMode(std::uint8_t mode, InterfaceSettings& settings, LineSelectors line)
{
    selectLine(mode, line);
    const bool rtu = (mode & 0x80) != 0;
    settings.protocol = rtu ? protocol_code::modbusRtu : protocol_code::modbusAscii;
    settings.rtuMode = rtu ? 1 : 0;
}

void applyLine2Mode(std::uint8_t mode, InterfaceSettings& settings, LineSelectors line)
{
    selectLine(mode, line);
    const bool rtu = (mode & 0x80) != 0;
    settings.line2Protocol = rtu ? protocol_code::modbusRtu : protocol_code::modbusAscii;
    settings.rtuMode = rtu ? 1 : 0;
}
