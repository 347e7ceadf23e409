/*
 * Implements the shared first-selected lookup and the in-memory list. The list checks every row
 * and column index and, as the list control does, ignores a bad one or answers with an empty text.
 */
#include "model/RegisterList.h"

#include <algorithm>

int RegisterList::firstSelectedRow() const
{
    // A linear scan from the top, so the lowest selected index wins.
    for (int r = 0; r < count(); ++r)
        if (isSelected(r)) return r;
    return -1;
}

QString MemoryRegisterList::text(int row, int column) const
{
    if (!valid(row) || column < 0 || column >= columnCount) return {};
    return m_items[row].columns[static_cast<std::size_t>(column)];
}

void MemoryRegisterList::setText(int row, int column, const QString& text)
{
    if (!valid(row) || column < 0 || column >= columnCount) return;
    m_items[row].columns[static_cast<std::size_t>(column)] = text;
}

int MemoryRegisterList::insertRow(int row, const QString& name, bool selected, int param)
{
    // Example with two items: row -3 inserts at 0 and row 99 appends at 2; the clamped index is
    // returned.
    row = std::clamp(row, 0, count());
    Item item;
    item.columns[Name] = name;
    item.selected = selected;
    item.param = param;
    m_items.insert(row, item);
    return row;
}

void MemoryRegisterList::removeRow(int row)
{
    if (valid(row)) m_items.removeAt(row);
}

bool MemoryRegisterList::isSelected(int row) const { return valid(row) && m_items[row].selected; }

void MemoryRegisterList::setSelected(int row, bool selected)
{
    if (valid(row)) m_items[row].selected = selected;
}

int MemoryRegisterList::param(int row) const { return valid(row) ? m_items[row].param : 0; }
