#pragma once

#include "files/DatFile.h"

#include <QByteArray>
#include <QString>

// What tarvik-dat prints about a configuration file: its layout, the settings and the
// register table, as the file holds them and as the configurator would show them
// (display name, K1 in model form, group id, device address with its high byte).

// Readable text, one line per setting and per register.
QString textReport(const dat::File& file);
// The same as a JSON document (UTF-8, indented).
QByteArray jsonReport(const dat::File& file);

// The version of the JSON's shape (docs/tarvik-dat.schema.json), printed as "schemaVersion".
constexpr int datJsonSchemaVersion = 1;

// The JSON key of a register record's string field (name, address, size, coefficient).
const char* stringFieldKey(dat::ReadError::Field field);
