/*
 * Implements C-style prefix parsing. Blanks (the six C whitespace characters) are skipped, an
 * optional sign or 0x prefix is taken, and digits are read up to the first non-digit. The result
 * saturates instead of wrapping.
 */
#include "model/Numbers.h"

#include <limits>

namespace numbers {

namespace {

int skipBlanks(const QString& text)
{
    int i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r'
                               || text[i] == u'\v' || text[i] == u'\f'))
        ++i;
    return i;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

} // namespace

std::int32_t parseDecimal(const QString& text)
{
    int i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // Capping at INT32_MAX + 1 keeps the 64-bit accumulator from overflowing and lets
        // "-2147483648" reach INT32_MIN; a positive overflow is cut back to INT32_MAX below.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            value = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

bool isNumber(const QString& text)
{
    int i = skipBlanks(text);
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) ++i;
    return i < text.size() && text[i] >= u'0' && text[i] <= u'9';
}

std::uint32_t parseHex(const QString& text)
{
    int i = skipBlanks(text);
    // The 0x prefix is skipped only when a hex digit follows, so "0xZ" reads just the "0" and
    // gives 0.
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')
        && i + 2 < text.size() && hexDigit(text[i + 2]) >= 0)
        i += 2;
    std::uint64_t value = 0;
    for (int d; i < text.size() && (d = hexDigit(text[i])) >= 0; ++i) {
        value = value * 16 + static_cast<std::uint64_t>(d);
        // This uses the same capping as parseDecimal: any value past 0xFFFFFFFF ends as
        // 0xFFFFFFFF.
        if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull + 1;
    }
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

QString addressTextNoBlank(std::uint32_t address, bool shortLayout)
{
    // 256 gives "0x0100" in the short layout and "0x000100" otherwise; wider values are not cut.
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(shortLayout ? 4 : 6, u'0');
}

QString addressText(std::uint32_t address, bool shortLayout)
{
    return addressTextNoBlank(address, shortLayout) + u' ';
}

} // namespace numbers
