/*
 * Turns the poller's results into the Russian texts that the measurement window and the acceptance
 * report share. Single values get their own words here: a setpoint state, a standing, a power
 * direction, a number, a count of polls. Verdicts and standings go through one shared line
 * builder, so a poll's verdict and a run's standing read alike. The run's outcome line and its
 * detail lines are built from a host::RunSummary, and the notes on coefficients and row names from
 * a host::PollPlan.
 */
#include "measure/MeasureText.h"

#include "host/Output.h"
#include "host/QuantityNames.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace measure_text {

// NotSet, and any value outside the four listed, falls out of the switch and reads "нет уставок".
QString setpoint(host::SetpointState state)
{
    switch (state) {
    case host::SetpointState::Below: return QStringLiteral("Уставка <");
    case host::SetpointState::Above: return QStringLiteral("Уставка >");
    case host::SetpointState::Within: return QStringLiteral("в норме");
    case host::SetpointState::NotSet: break;
    }
    return QStringLiteral("нет уставок");
}

namespace {

// Builds "<where>, <check>: <result>. <text>", then the registers in brackets, then the assumption
// of a failed verdict. The result word comes from the caller, so verdict() and standingLine() word
// the same verdict differently.
QString lineOf(const host::Verdict& v, const QString& result)
{
    // "A", a line "AB" or two swapped phases "A, B".
    const QString phase = QString::fromStdString(v.phase);
    // Where a verdict applies comes from the shape of its phase text. Empty gives "Сеть", one
    // character gives "Фаза A", text with a comma gives "Фазы A, B", and anything else, such as
    // "AB", gives "Линия AB".
    const QString where = phase.isEmpty()     ? QStringLiteral("Сеть")
                          : phase.size() == 1 ? QStringLiteral("Фаза ") + phase
                          : phase.contains(QLatin1Char(',')) ? QStringLiteral("Фазы ") + phase
                                                             : QStringLiteral("Линия ") + phase;
    QStringList registers;
    for (const std::string& r : v.registers) registers << QString::fromStdString(r);
    QString line = QStringLiteral("%1, %2: %3. %4").arg(where, QString::fromStdString(v.check), result,
                                                        QString::fromStdString(v.text));
    // The bracket is left out entirely when the verdict names no registers.
    if (!registers.isEmpty()) line += QStringLiteral(" [%1]").arg(registers.join(QStringLiteral(", ")));
    // Only a failure carries its assumption. A full stop is added unless the assumption already
    // ends in one, so the line never ends in two.
    if (v.result == host::VerdictResult::Fail && !v.assumption.empty()) {
        const QString assumption = QString::fromStdString(v.assumption);
        line += QStringLiteral(" Предполагается: ") + assumption
                + (assumption.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral("."));
    }
    return line;
}

} // namespace

// Chooses the Russian plural from the last two digits. 21 and 101 give "опрос", 3 and 104 give
// "опроса", and 11 through 14 always give "опросов", as do 5 through 9 and 0.
QString pollCount(long n)
{
    const long tens = n % 100, ones = n % 10;
    if (tens < 11 || tens > 14) {
        if (ones == 1) return QStringLiteral("%1 опрос").arg(n);
        if (ones >= 2 && ones <= 4) return QStringLiteral("%1 опроса").arg(n);
    }
    return QStringLiteral("%1 опросов").arg(n);
}

// Each of the seven results maps to its word; the line itself is built by lineOf().
QString verdict(const host::Verdict& v)
{
    QString result;
    switch (v.result) {
    case host::VerdictResult::Pass: result = QStringLiteral("норма"); break;
    case host::VerdictResult::Fail: result = QStringLiteral("НАРУШЕНИЕ"); break;
    case host::VerdictResult::NotChecked: result = QStringLiteral("не проверено"); break;
    case host::VerdictResult::NotApplicable: result = QStringLiteral("не применимо"); break;
    case host::VerdictResult::NotReceived: result = QStringLiteral("нет данных"); break;
    case host::VerdictResult::CannotJudge: result = QStringLiteral("нельзя оценить при этой нагрузке"); break;
    case host::VerdictResult::Warning: result = QStringLiteral("предупреждение"); break;
    }
    return lineOf(v, result);
}

QString standing(host::Standing s)
{
    switch (s) {
    case host::Standing::Pass: return QStringLiteral("норма");
    case host::Standing::Warning: return QStringLiteral("предупреждение");
    case host::Standing::Fault: return QStringLiteral("НАРУШЕНИЕ");
    case host::Standing::Pending: return QStringLiteral("нарушение не подтверждено");
    case host::Standing::NotReceived: return QStringLiteral("нет данных");
    case host::Standing::CannotJudge: return QStringLiteral("нельзя оценить при этой нагрузке");
    case host::Standing::NotChecked: return QStringLiteral("не проверено");
    case host::Standing::NotApplicable: return QStringLiteral("не применимо");
    }
    // Reached only for a value outside the enumerators, and then gives an empty text.
    return {};
}

QString standingLine(const host::VerdictStanding& s)
{
    return lineOf(s.verdict, standing(s.standing));
}

QString runOutcome(const host::RunSummary& run)
{
    switch (run.outcome) {
    case host::RunOutcome::Passed: {
        // Counts the verdicts that were not checked or did not apply, so a pass can say how much
        // of the scheme it did not cover.
        const auto neutral = run.with(host::Standing::NotChecked).size() + run.with(host::Standing::NotApplicable).size();
        return neutral ? QStringLiteral("Схема подключения: нарушений нет (не проверено: %1)").arg(neutral)
                       : QStringLiteral("Схема подключения: нарушений нет");
    }
    case host::RunOutcome::Failed:
        // The fault count is the run's faultPolls, the number of consecutive polls a failure must
        // hold, put into its plural by pollCount().
        return QStringLiteral("СХЕМА ПОДКЛЮЧЕНИЯ: НАРУШЕНИЕ (держится %1 подряд)").arg(pollCount(run.faultPolls));
    case host::RunOutcome::Incomplete:
        // The incomplete run is explained from the most basic gap down: no polls at all, then
        // polls that brought no values, then a scheme judged only in part.
        if (run.polls == 0) return QStringLiteral("ИЗМЕРЕНИЕ НЕПОЛНОЕ: опросов не было");
        if (run.pollsWithValues == 0)
            return QStringLiteral("ИЗМЕРЕНИЕ НЕПОЛНОЕ: ни один опрос не принёс значений (опросов: %1)").arg(run.polls);
        return QStringLiteral("ИЗМЕРЕНИЕ НЕПОЛНОЕ: схема подключения оценена не полностью");
    case host::RunOutcome::NotJudged:
        return QStringLiteral("Схему подключения нельзя оценить при имеющейся нагрузке");
    }
    return {};
}

QStringList runDetails(const host::RunSummary& run)
{
    QStringList out;
    // Lines come grouped by standing in this order: faults, pending failures, missing registers,
    // cases that could not be judged, warnings. Each line is indented by two spaces.
    for (const host::VerdictStanding* v : run.with(host::Standing::Fault))
        out << QStringLiteral("  ") + standingLine(*v);
    // The arguments fill %1, %2 and %3 in turn: the verdict's own fail streak, the streak the run
    // needs, and the verdict line with "НАРУШЕНИЕ" as its word.
    for (const host::VerdictStanding* v : run.with(host::Standing::Pending))
        out << QStringLiteral("  нарушение держится %1 из %2 нужных, к концу опроса не подтверждено: %3")
                   .arg(pollCount(v->failStreak))
                   .arg(run.faultPolls)
                   .arg(lineOf(v->verdict, QStringLiteral("НАРУШЕНИЕ")));
    // Registers never received are listed only when at least one poll brought values.
    if (run.pollsWithValues > 0)
        for (const host::VerdictStanding* v : run.with(host::Standing::NotReceived))
            out << QStringLiteral("  регистры не получены ни в одном опросе: ") + standingLine(*v);
    for (const host::VerdictStanding* v : run.with(host::Standing::CannotJudge))
        out << QStringLiteral("  ") + standingLine(*v);
    for (const host::VerdictStanding* v : run.with(host::Standing::Warning))
        out << QStringLiteral("  ") + standingLine(*v);
    return out;
}

// Any direction other than Export reads as drawing power from the network.
QString direction(host::PowerDirection d)
{
    return d == host::PowerDirection::Export ? QStringLiteral("отдача в сеть") : QStringLiteral("приём из сети");
}

// Enough decimals that about five significant digits show, at most four.
QString value(double v)
{
    // Digits before the point decide the decimals. 123.456 has 3, so it gets 2 and reads "123.46".
    // 0.5 counts as 1 and reads "0.5000". 123456 has 6, so it is clamped to 0 and reads "123456".
    // The C locale always writes a dot.
    const double magnitude = std::abs(v);
    int before = magnitude < 1.0 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
    const int decimals = std::clamp(5 - before, 0, 4);
    return QLocale::c().toString(v, 'f', decimals);
}

QString coefficients(const host::PollPlan& plan)
{
    // Returns early with an empty text when the plan's coefficients match K1 everywhere, so
    // callers can drop the note.
    const std::vector<host::CoefficientDifference> groups = host::coefficientDifferences(plan);
    if (groups.empty()) return {};
    // The wording depends on the source of the coefficients. Module means the coefficients read
    // from the module; otherwise they are the ones a write of this configuration would send.
    const bool module = plan.coefficients == host::PollPlan::CoefficientSource::Module;
    int count = 0;
    QStringList pairs;
    for (const host::CoefficientDifference& g : groups) {
        QStringList names;
        for (const std::string& n : g.registers) names << QString::fromStdString(n);
        // The count in the head is the sum of registers over all groups, not the number of groups.
        count += static_cast<int>(g.registers.size());
        // The placeholders are filled in order: %1 is the group's text value, %2 says where it
        // comes from, %3 is K1, and %4 is the group's register names separated by spaces.
        pairs << QStringLiteral("K1 %1, %2 %3: %4")
                     .arg(QString::fromStdString(host::valueText(g.text)), module ? QStringLiteral("в модуле") : QStringLiteral("при записи"),
                          QString::fromStdString(host::valueText(g.k1)),
                          names.join(QLatin1Char(' ')));
    }
    const QString head = module ? QStringLiteral("Коэффициенты модуля отличаются от K1 конфигурации у %1 регистр(ов)")
                                : QStringLiteral("Запись этой конфигурации передаёт коэффициенты, отличные от её K1, у %1 регистр(ов)");
    const QString tail = module ? QStringLiteral("значения пересчитаны по коэффициентам модуля")
                                : QStringLiteral("значения пересчитаны по передаваемым коэффициентам (прочитайте конфигурацию "
                                                 "модуля, чтобы пересчитывать по тем, что в нём)");
    // The head still holds its own %1, which is filled with the register count before it goes into
    // the outer line.
    return QStringLiteral("%1 (%2); %3").arg(head.arg(count), pairs.join(QStringLiteral("; ")), tail);
}

QString nameWarnings(const host::PollPlan& plan)
{
    QStringList lines;
    for (const host::NameMismatch& m : host::nameMismatches(plan)) {
        const QString named = QString::fromUtf8(measure::symbol(m.named));
        const QString served = QString::fromUtf8(measure::symbol(m.served));
        // The chained arguments fill %1 and %2 (the row's name and the quantity it names), then %3
        // with the place. Next comes %4 with the served quantity, which appears twice. Last, %5 is
        // the named quantity's enumerator index plus one.
        lines << QStringLiteral("Строка «%1» названа %2, но на её месте (%3) модуль передаёт %4: показаны значения %4; "
                                "переименуйте строку или поставьте её на место %5, где модуль передаёт %2")
                     .arg(QString::fromStdString(m.name), named)
                     .arg(m.place)
                     .arg(served)
                     .arg(static_cast<int>(m.named) + 1);
    }
    // One warning per line; an empty text when no row mismatches.
    return lines.join(QLatin1Char('\n'));
}

QString quality(const host::Reading& reading)
{
    // Flags are shown only for a valid reading; an invalid one gives an empty text whatever its
    // quality holds.
    return reading.valid ? QString::fromStdString(host::qualityText(reading.quality)) : QString();
}

QString setpointCell(const host::Reading& reading)
{
    const QString flags = quality(reading);
    // A reading with flags is marked as not judged before its state, so the setpoint word is not
    // taken as a verdict.
    return flags.isEmpty() ? setpoint(reading.setpoint) : QStringLiteral("%1, не оценивается; %2").arg(flags, setpoint(reading.setpoint));
}

} // namespace measure_text
