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
// The configuration's K1 where it differs from the coefficients the plan converts with (the
// module's, or those a write of the configuration sends), in one line; empty when none
// differs. The window's status line and the report's settings say it.
QString coefficients(const host::PollPlan& plan);
// "IV NT" for the quality flags of a value its station sent; empty for none.
QString quality(const host::Reading& reading);
// The setpoint state of a reading, after its quality flags when it has any: "IV, не
// оценивается; в норме". The window's setpoint column and the report's.
QString setpointCell(const host::Reading& reading);
} // namespace measure_text
