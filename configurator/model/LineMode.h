#pragma once

#include "model/InterfaceSettings.h"
#include "model/Selector.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// The line-mode byte carries one RS-485 line's parameters, bit 7 first:
//   7   transfer mode: 1 = RTU (any protocol but MODBUS ASCII), 0 = MODBUS ASCII
//   6   parity on
//   5   odd parity (with bit 6)
//   4   two stop bits
//   3-0 speed code: 2 = 1200, 3 = 2400, ... 9 = 76800, 10 = 115200 baud
// The speed, stop and parity of a line live in three drop-down lists of the main window.
namespace line_mode {
constexpr std::uint8_t line1Default = 21;  // 9600, no parity, two stop bits, ASCII
constexpr std::uint8_t line2Default = 199; // 19200, even parity, one stop bit, RTU

// Items of the speed, stop bits and parity lists (both lines).
const QStringList& speedItems();
const QStringList& stopItems();
const QStringList& parityItems();

// Speed text of a code ("9600" for 5); empty for a code outside 2..10.
QString speedText(int code);
// Speed code of a speed text, 0 when the text is not a speed of the table.
int speedCode(const QString& text);
} // namespace line_mode

// The three lists of one line.
struct LineSelectors {
    Selector& speed;
    Selector& stop;
    Selector& parity;
};

// The line-mode byte from the protocol code and the selected texts of one line.
std::uint8_t encodeLineMode(std::uint8_t protocol, const QString& parityText, const QString& stopText,
                            const QString& speedText);
std::uint8_t encodeLineMode(std::uint8_t protocol, const LineSelectors& line);

// Line 1: selects speed, stop bits and parity of `mode` in the lists and sets `protocol`
// and `rtuMode` from bit 7 (RTU: protocol 0, rtuMode 1; else 255 and 0). A speed code
// without an item (10 = 115200, and codes outside 2..10) leaves the speed list as it was.
// The protocol list is not touched; callers select the protocol text themselves.
void applyLineMode(std::uint8_t mode, InterfaceSettings& settings, LineSelectors line);
// Line 2: the same on the second line's lists and `line2Protocol` (`rtuMode` is set too).
void applyLine2Mode(std::uint8_t mode, InterfaceSettings& settings, LineSelectors line);
