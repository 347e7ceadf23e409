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
} // namespace measure_text
