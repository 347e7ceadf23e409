#pragma once

#include "host/Snapshot.h"

#include <QString>

// The measurement window's texts of a value, a setpoint state and a verdict, which the
// acceptance report writes too. Qt Core only, so that a report is made without the window's
// libraries.
namespace measure_text {
QString setpoint(host::SetpointState state);
QString verdict(const host::Verdict& verdict);
QString value(double value);
} // namespace measure_text
