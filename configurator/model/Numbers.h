#pragma once

#include <QString>
#include <cstdint>

// Number parsing and formatting of the texts that controls and register rows hold.
// The parsers behave like the C library's: leading blanks are skipped, the longest
// numeric prefix is taken, text that does not start with a number gives 0.
namespace numbers {

// Signed decimal prefix ("-12abc" -> -12, "abc" -> 0). Saturates at the 32-bit limits.
std::int32_t parseDecimal(const QString& text);
// Hexadecimal prefix with an optional "0x"/"0X" ("0x0100 " -> 256, "1F" -> 31, "" -> 0).
// Saturates at 0xFFFFFFFF.
std::uint32_t parseHex(const QString& text);
// Like parseDecimal, but reports whether the text starts with a number at all.
bool isNumber(const QString& text);

// Register address as written into rows and the list: "0x%.4X " (short layout) or
// "0x%.6X ", both with a trailing blank.
QString addressText(std::uint32_t address, bool shortLayout);
// The same without the trailing blank.
QString addressTextNoBlank(std::uint32_t address, bool shortLayout);

} // namespace numbers
