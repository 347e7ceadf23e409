#pragma once

#include "host/RunJudgement.h"
#include "host/Snapshot.h"

#include <QString>

// The measurement window's texts of a value, a setpoint state and a verdict, which the
// acceptance report writes too. Qt Core only, so that a report is made without the window's
// libraries.
namespace measure_text {
QString setpoint(host::SetpointState state);
QString verdict(const host::Verdict& verdict);
QString value(double value);

// A verdict's standing over a run: "норма", "предупреждение", "НАРУШЕНИЕ", "нарушение не
// подтверждено", "нет данных", "нельзя оценить при этой нагрузке", "не проверено", "не
// применимо".
QString standing(host::Standing standing);
// The verdict that shows a standing, worded as verdict() words a poll's, with the standing's
// word: "Фаза B, current direction: НАРУШЕНИЕ. Pb = ... [Pa, Pb, Pc]".
QString standingLine(const host::VerdictStanding& standing);
// The run's outcome in a line: "Схема подключения: нарушений нет", "СХЕМА ПОДКЛЮЧЕНИЯ:
// НАРУШЕНИЕ (3 опроса подряд)", "ИЗМЕРЕНИЕ НЕПОЛНОЕ: …", "Схему подключения нельзя оценить
// при имеющейся нагрузке".
QString runOutcome(const host::RunSummary& run);
// The lines under it: each fault, failure not decided, verdict never received, verdict that
// could not be judged and warning, indented by two spaces.
QStringList runDetails(const host::RunSummary& run);
// "1 опрос", "3 опроса", "5 опросов".
QString pollCount(long n);
// "приём из сети", "отдача в сеть".
QString direction(host::PowerDirection direction);
// The configuration's K1 where it differs from the coefficients the plan converts with (the
// module's, or those a write of the configuration sends), in one line; empty when none
// differs. The window's status line and the report's settings say it.
QString coefficients(const host::PollPlan& plan);
// One line per row whose name names another quantity than the one the module serves at its
// place (host::nameMismatches): "Строка «Активная мощность (Pa)» названа Pa, но на её месте
// (7) модуль передаёт Ic: ...". Empty when every name fits.
QString nameWarnings(const host::PollPlan& plan);
// "IV NT" for the quality flags of a value its station sent; empty for none.
QString quality(const host::Reading& reading);
// The setpoint state of a reading, after its quality flags when it has any: "IV, не
// оценивается; в норме". The window's setpoint column and the report's.
QString setpointCell(const host::Reading& reading);
} // namespace measure_text
