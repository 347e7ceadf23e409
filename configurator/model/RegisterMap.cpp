/*
 * Implements the register map's accessors over flat storage: rows keeps four texts per register
 * (name, address, byte count, K1), hiddenFlags and reverseFlags keep one byte each, and
 * descriptors keeps four bytes each. Index checks throw std::invalid_argument through outOfRange.
 */
#include "model/RegisterMap.h"

#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void outOfRange(const char* what, long long index, long long size)
{
    // Example: index 7 with size 4 gives the message "register text 7 is outside 0..3".
    throw std::invalid_argument(std::string(what) + " " + std::to_string(index) + " is outside 0.."
                                + std::to_string(size - 1));
}

} // namespace

const QString& RegisterMap::text(int position) const
{
    if (position < 0 || position >= rows.size()) outOfRange("register text", position, rows.size());
    return rows[position];
}

void RegisterMap::setText(int position, const QString& value)
{
    if (position < 0 || position >= rows.size()) outOfRange("register text", position, rows.size());
    rows[position] = value;
}

RegisterEntry RegisterMap::entry(int row) const
{
    RegisterEntry e;
    e.name = field(row, Name);
    e.address = field(row, Address);
    e.byteCount = field(row, ByteCount);
    e.k1 = field(row, K1);
    // A row beyond hiddenFlags counts as not hidden.
    e.hidden = row < hiddenFlags.size() && hiddenFlags[row] != 0;
    return e;
}

void RegisterMap::appendRow(const RegisterEntry& e)
{
    rows << e.name << e.address << e.byteCount << e.k1;
    hiddenFlags.append(e.hidden ? char(1) : char(0));
}

void RegisterMap::removeRowTexts(int row)
{
    if (row < 0 || row >= rowCount()) outOfRange("register row", row, rowCount());
    // Only the four texts are removed; the row's hidden flag, descriptor bytes and limits stay.
    rows.remove(4 * row, 4);
}

void RegisterMap::clear()
{
    rows.clear();
    hiddenFlags.clear();
    descriptors.clear();
    limits.clear();
    reverseFlags.clear();
}

void RegisterMap::resetDescriptors(int rowCount)
{
    descriptors = QByteArray(4 * rowCount, '\0');
}

std::uint8_t RegisterMap::formatByte(int row) const
{
    // Row 2's format byte sits at index 11, after its three coefficient bytes.
    const long long position = 4LL * row + 3;
    if (row < 0 || position >= descriptors.size()) outOfRange("descriptor row", row, descriptors.size() / 4);
    return static_cast<std::uint8_t>(descriptors[static_cast<qsizetype>(position)]);
}
