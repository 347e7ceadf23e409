/*
 * Changes the register rows and the register list together: each operation edits both, writing the
 * same texts into row r of `rows` and of the list where they correspond. Time rows leave and
 * return only the list and keep their place in `rows`.
 */
#include "model/RegisterRules.h"

#include "model/Numbers.h"
#include "model/RowClassification.h"

#include <stdexcept>

// The columns are set on the index that insertRow returns, not on `position`.
int insertListRow(RegisterList& list, int position, const RegisterEntry& entry)
{
    const int row = list.insertRow(position, entry.name, true, isPhaseSpecific(entry.name) ? 1 : 0);
    list.setText(row, RegisterList::Address, entry.address);
    list.setText(row, RegisterList::Bytes, entry.byteCount);
    list.setText(row, RegisterList::K1, entry.k1);
    list.setText(row, RegisterList::Group, entry.groupId);
    return row;
}

void dropTmdRow(const InterfaceSettings& settings, RegisterMap& map, RegisterList& list)
{
    if (!settings.line2Present) return;
    // Both lookups take the first match and finish before any change, so the throw below leaves
    // the list, the rows and the flags untouched.
    int found = -1;
    for (int r = 0; r < list.count() && found < 0; ++r)
        if (list.text(r, RegisterList::Name).contains(QStringLiteral("tmd"))) found = r;
    if (found < 0) return;

    // The row that goes is the tmd row itself, wherever it stands in `rows` (in the
    // module's own tables it is the eleventh from the end).
    int removed = -1;
    for (int r = 0; r < map.rowCount() && removed < 0; ++r)
        if (map.field(r, RegisterMap::Name).contains(QStringLiteral("tmd"))) removed = r;
    if (removed < 0) throw std::invalid_argument("dropTmdRow: the listed tmd row is not among the register rows");

    list.removeRow(found);
    map.removeRowTexts(removed);
    // The row after the removed one now sits at `removed`; its address moves back by one,
    // "0x000110" to "0x00010F". List row `found`, which now holds the next list row, gets the same
    // text.
    if (removed < map.rowCount()) {
        const QString moved =
            numbers::addressTextNoBlank(numbers::parseHex(map.field(removed, RegisterMap::Address)) - 1, false);
        map.setField(removed, RegisterMap::Address, moved);
        list.setText(found, RegisterList::Address, moved);
    }
    // The flag at the removed index goes, or the last flag when there are fewer flags than that.
    if (!map.hiddenFlags.isEmpty())
        map.hiddenFlags.remove(removed < map.hiddenFlags.size() ? removed : map.hiddenFlags.size() - 1, 1);
}

void recomputeAddresses(const InterfaceSettings& settings, RegisterMap& map, RegisterList& list)
{
    if (map.isEmpty()) return;
    if (settings.cellSize == 0) throw std::invalid_argument("recomputeAddresses: cell size 0");

    // With cell size 2, row 0 at 0x0100 holding 3 bytes adds (3+1)/2 = 2 cells, so row 1 starts at
    // 0x0102.
    std::uint32_t base = numbers::parseHex(map.field(0, RegisterMap::Address));
    // Flags beyond the list's count stand for hidden rows at the end of `rows`; the loop stops
    // before them.
    const auto hiddenTail = static_cast<std::uint16_t>(map.hiddenFlags.size() - list.count());
    const int shownRows = map.rowCount() - hiddenTail;
    const std::uint32_t cell = settings.cellSize;
    for (int r = 0; r + 1 < shownRows; ++r) {
        // Byte counts are written in decimal, so they are read in decimal.
        const auto bytes = static_cast<std::uint8_t>(numbers::parseDecimal(map.field(r, RegisterMap::ByteCount)));
        base += (bytes + cell - 1) / cell;
        const QString text = numbers::addressText(base, settings.shortLayout != 0);
        map.setField(r + 1, RegisterMap::Address, text);
        list.setText(r + 1, RegisterList::Address, text);
    }
}

void removeTimeRowsFromList(RegisterList& list)
{
    // The index advances only when nothing was removed, because a removal shifts the next row into
    // position r.
    for (int r = 0; r < list.count();) {
        if (isTimeRow(list.text(r, RegisterList::Name)))
            list.removeRow(r);
        else
            ++r;
    }
}

bool restoreTimeRowsToList(const RegisterMap& map, RegisterList& list)
{
    // Any time row in the list means they are all there; inserting again would list a
    // register twice.
    for (int r = 0; r < list.count(); ++r)
        if (isTimeRow(list.text(r, RegisterList::Name))) return false;
    for (int r = 0; r < map.rowCount(); ++r) {
        const QString& name = map.field(r, RegisterMap::Name);
        if (!isTimeRow(name)) continue;
        const int item = list.insertRow(r, name, true, 0);
        list.setText(item, RegisterList::Address, map.field(r, RegisterMap::Address));
        list.setText(item, RegisterList::Bytes, map.field(r, RegisterMap::ByteCount));
        list.setText(item, RegisterList::K1, map.field(r, RegisterMap::K1));
    }
    return true;
}
