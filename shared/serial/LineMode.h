#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One line setting as a mode string names it: "baud,parity,bits,stop", e.g. "19200,E,8,1".
enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

struct LineMode {
    std::uint32_t baud = 0;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    friend bool operator==(const LineMode&, const LineMode&) = default;
};

// Parses a mode string; nullopt when it is malformed. Pure: it touches no device.
//
// The grammar, exactly as the port has always read it:
//  - every blank (' ') is removed first;
//  - baud: the text up to the first comma, decimal digits;
//  - parity: the text up to the second comma. The whole fields "НЕТ", "ЧЕТ" and "НЕЧЕТ" (in
//    UTF-8 or in Windows-1251 bytes, as the configurator's lists and a host's strings carry
//    them) read as "N", "E" and "O"; then the first character decides: N none, E even,
//    O odd, M mark, S space (upper case only);
//  - bits: the single character right after the second comma, a decimal digit;
//  - the character after the bits is skipped, whatever it is;
//  - stop: the rest of the string, "1", "1.5" or "2".
// A missing comma, a string that ends before the bits character, an empty or non-numeric
// baud, a baud of 0 or above 4'000'000, a non-digit bits character, and a parity letter or
// stop text outside the lists are malformed. Whether the driver can do the parsed setting
// (data bits 5..8, the stop bits with them) is not judged here: see SerialPort::setMode.
std::optional<LineMode> parseMode(std::string_view mode);

// The parity letter ("N", "E", "O", "M", "S") and stop text ("1", "1.5", "2") of a setting,
// and the mode string made of them, e.g. "76800,N,8,1": parseMode gives the setting back.
std::string_view parityLetter(Parity parity);
std::string_view stopText(StopBits stop);
std::string modeString(const LineMode& mode);

// Bits a character takes on the line: start, data, parity (when on) and stop bits, one and
// a half stop bits counted as two.
int bitsPerCharacter(const LineMode& mode);

// The module's line-mode byte, bit 7 first: 7 transfer mode (1 = RTU, any protocol but Modbus
// ASCII); 6 parity on; 5 odd parity (with bit 6; bits 6-5 00 and 01 no parity, 10 even,
// 11 odd); 4 two stop bits; 3-0 speed code 2 = 1200, 3 = 2400, 4 = 4800, 5 = 9600,
// 6 = 14400, 7 = 19200, 8 = 38400, 9 = 76800, 10 = 115200. The one decoder of the byte: the
// configurator's lists, the host's poll plan, the simulators and the file tool call it.
struct LineModeByte {
    std::optional<std::uint32_t> baud;  // nothing for a speed code outside 2..10: no speed
    int speedCode = 0;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    bool rtu = false;                    // bit 7; Modbus ASCII characters have 7 data bits
};
LineModeByte decodeLineMode(std::uint8_t lineMode);
// The speed code of a speed, 0 for a speed the byte cannot carry.
int lineModeSpeedCode(std::uint32_t baud);

// The line setting of a line-mode byte: 7 data bits when bit 7 is clear (Modbus ASCII),
// else 8. Nothing for a speed code without a speed: the byte names no line setting then,
// and a caller says so rather than take a speed of its own.
std::optional<LineMode> lineModeSetting(std::uint8_t lineMode);
