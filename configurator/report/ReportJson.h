#pragma once

#include "report/AcceptanceReport.h"

#include <QByteArray>
#include <QString>

namespace report {

// The schema's version: raised when a field changes meaning or goes away (adding one does
// not raise it).
inline constexpr int kSchemaVersion = 1;

// The report as one JSON document (UTF-8, indented); docs/report.md describes the fields.
QByteArray toJson(const AcceptanceReport& report);

// Writes `bytes` to `path` whole or not at all; false with the reason.
bool writeFile(const QString& path, const QByteArray& bytes, QString& error);

}  // namespace report
