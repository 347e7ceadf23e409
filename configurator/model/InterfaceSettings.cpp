/*
 * Converts between the three E5 check values and the bits of e5Options, and packs the six
 * transformer ratios into 18 bytes, three per ratio, most significant first.
 */
#include "model/InterfaceSettings.h"

void InterfaceSettings::checksToE5Options()
{
    e5Options = static_cast<std::uint8_t>((useE5ForFc0 != 0 ? 1 : 0) | (useE5ForFc11 != 0 ? 2 : 0)
                                          | (useE5ForFc9 != 0 ? 4 : 0));
}

void InterfaceSettings::e5OptionsToChecks()
{
    useE5ForFc0 = (e5Options & 1) ? 1 : 0;
    useE5ForFc11 = (e5Options & 2) ? 1 : 0;
    useE5ForFc9 = (e5Options & 4) ? 1 : 0;
}

QByteArray packTransformerRatios(const std::uint32_t (&ratios)[6])
{
    QByteArray bytes;
    for (std::uint32_t v : ratios) {
        // Bits above 23 are dropped: 0x01020304 gives the bytes 02 03 04.
        bytes.append(static_cast<char>((v >> 16) & 0xFF));
        bytes.append(static_cast<char>((v >> 8) & 0xFF));
        bytes.append(static_cast<char>(v & 0xFF));
    }
    return bytes;
}
