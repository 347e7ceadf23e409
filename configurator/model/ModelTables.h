#pragma once

#include "model/RegisterList.h"
#include "model/RegisterMap.h"

#include <QString>
#include <cstdint>

// Fixed register tables of the module types the configurator knows. When the module
// answers a read request with a device ID other than the configuration's, the device
// exchange replaces the register map with the table of the reported type.
//
// Known: model 856 (device IDs 8560..8569), one register "Выходной код (Nout)" at
// "0x0000", 2 bytes, K1 "5000" (file form "1.000").

// Replaces the register rows with the table of model reportedId / 10.
//  - Always: clears the register list, `rows` and `hiddenFlags` (descriptors, limits and
//    reverse flags are left as they are).
//  - Known model: lists every record (selected, display name by normaliseRegisterName,
//    item parameter isPhaseSpecific of that name, columns "Адрес", "Байт", "K1"), appends
//    them to `rows` with the display name and K1 in model form, hidden flag 0, sets
//    `configFileName` to "Out.dat" and returns true.
//  - Unknown model: returns false; `configFileName` keeps its value.
// Settings, `deviceId` included, are not touched: the caller stores the new ID on true.
bool loadModelTable(std::uint16_t reportedId, RegisterMap& map, RegisterList& list, QString& configFileName);

// The name of register row `row` (0-based) of a module whose rows no configuration names: the
// module serves its measured quantities in a fixed order (Ua, Ub, Uc, Uo, Ia, ..., Q'c, f),
// so row k is named after quantity k ("Напряжение фазы A (Ua)", ..., "Частота (f)"); a row
// past them is "Регистр N" (N from 1).
QString servedRowName(int row);

// Replaces the register rows with `count` rows named by servedRowName, all listed, with empty
// address, byte count and K1 texts, and gives them the default descriptors, reverse flags and
// limits of their positions. Settings are not touched.
void loadServedRows(int count, RegisterMap& map, RegisterList& list);
