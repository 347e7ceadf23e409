#pragma once

#include "model/InterfaceSettings.h"
#include "model/RegisterList.h"
#include "model/RegisterMap.h"

// Operations on the register rows and the register list that several commands share.
// All of them throw std::invalid_argument when they would read a row beyond `rows`.

// Inserts a register row into the list the way every filler does: the name, selected,
// with the item parameter isPhaseSpecific(name), then columns "Адрес", "Байт", "K1" and
// "ID гр." one by one. Returns the index the item got.
int insertListRow(RegisterList& list, int position, const RegisterEntry& entry);

// Second-line clean-up before saving or applying a module image: when `line2Present` is
// set and a list row's name contains "tmd", removes that list row and the tmd row of
// `rows`, decrements the address of the row that moves into its place ("0x%.6X", in `rows`
// and in the list row that was found) and drops that row's hidden flag. Does nothing
// without a second line or without a "tmd" row in the list; throws std::invalid_argument,
// changing nothing, when `rows` has no tmd row.
void dropTmdRow(const InterfaceSettings& settings, RegisterMap& map, RegisterList& list);

// Re-derives the addresses of rows 1.. from row 0's address and the byte counts, each row
// starting where the previous one ends, counted in cells of `cellSize` bytes (rounded up).
// The trailing hidden rows (hidden flags beyond the list's rows) keep their addresses.
// Addresses are written "0x%.4X " (short layout) or "0x%.6X ", into `rows` and into the
// list's "Адрес" column. Nothing happens when `rows` is empty; a cell size of 0 throws.
void recomputeAddresses(const InterfaceSettings& settings, RegisterMap& map, RegisterList& list);

// Under IEC: deletes from the list every row whose name is a time row; `rows` keeps them.
void removeTimeRowsFromList(RegisterList& list);

// Back to MODBUS: unless a time row is already in the list, inserts every time row r of
// `rows` at list position r (selected, parameter 0) with its address, byte count and K1.
// Returns false when the time rows were already present and nothing was done.
bool restoreTimeRowsToList(const RegisterMap& map, RegisterList& list);
