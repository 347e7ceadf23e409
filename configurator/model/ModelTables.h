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
