/*
 * Builds the items of the speed, stop-bit and parity lists and converts between a line's selected
 * texts and its line-mode byte, in both directions. Encoding reads one line's three lists through
 * LineSelectors; decoding selects the matching items through decodeLineMode and sets the protocol
 * code and rtuMode from bit 7. encodeLineMode compares against the texts of parityItems, so the
 * two must change together.
 */
#include "model/LineMode.h"

#include "serial/LineMode.h"

namespace line_mode {

namespace {
// The lists offer the byte's speeds up to 76800 (code 9); 115200 (code 10) has no item.
constexpr int kLastListedCode = 9;
} // namespace

const QStringList& speedItems()
{
    // Built once on first use; codes 2..9 each give one item through speedText, so code 10 has
    // none.
    static const QStringList items = [] {
        QStringList out;
        for (int code = 2; code <= kLastListedCode; ++code)
            out << speedText(code);
        return out;
    }();
    return items;
}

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
    if (code < 0 || code > 0x0F) return {};
    const LineModeByte byte = decodeLineMode(static_cast<std::uint8_t>(code));
    return byte.baud ? QString::number(*byte.baud) : QString();
}

int speedCode(const QString& text)
{
    bool ok = false;
    const uint baud = text.toUInt(&ok);
    // The round trip rejects texts that parse but are not written the way QString::number writes
    // them, such as those with a leading zero or a plus sign.
    return ok && text == QString::number(baud) ? lineModeSpeedCode(baud) : 0;
}

} // namespace line_mode

std::uint8_t encodeLineMode(std::uint8_t protocol, const QString& parityText, const QString& stopText,
                            const QString& speedText)
{
    const QString none = line_mode::parityItems()[0];
    const QString even = line_mode::parityItems()[1];
    // Example: protocol 255 with "НЕТ", "2" and "9600" gives 0x10 | 5 = 21, which is
    // line_mode::line1Default.
    std::uint8_t mode = 0;
    if (protocol != protocol_code::modbusAscii) mode |= 0x80;
    if (parityText != none) mode |= 0x40;
    // Any parity text other than the first two items counts as odd.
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
    const LineModeByte byte = decodeLineMode(mode);
    if (byte.baud) line.speed.selectByText(QString::number(*byte.baud));
    line.stop.selectByText(byte.stopBits == StopBits::Two ? QStringLiteral("2") : QStringLiteral("1"));
    line.parity.selectByText(line_mode::parityItems()[byte.parity == Parity::Even ? 1 : byte.parity == Parity::Odd ? 2 : 0]);
}

} // namespace

void applyLineMode(std::uint8_t mode, InterfaceSettings& settings, LineSelectors line)
{
    // line holds references, so passing it by value still changes the form's lists.
    selectLine(mode, line);
    const bool rtu = decodeLineMode(mode).rtu;
    // Bit 7 cannot tell RTU protocols apart, so a set bit always gives MODBUS RTU (0).
    settings.protocol = rtu ? protocol_code::modbusRtu : protocol_code::modbusAscii;
    settings.rtuMode = rtu ? 1 : 0;
}

void applyLine2Mode(std::uint8_t mode, InterfaceSettings& settings, LineSelectors line)
{
    selectLine(mode, line);
    const bool rtu = decodeLineMode(mode).rtu;
    settings.line2Protocol = rtu ? protocol_code::modbusRtu : protocol_code::modbusAscii;
    settings.rtuMode = rtu ? 1 : 0;
}
