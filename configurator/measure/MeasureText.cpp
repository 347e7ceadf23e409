#include "measure/MeasureText.h"

#include "host/Output.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace measure_text {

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

QString verdict(const host::Verdict& v)
{
    QString result;
    switch (v.result) {
    case host::VerdictResult::Pass: result = QStringLiteral("норма"); break;
    case host::VerdictResult::Fail: result = QStringLiteral("НАРУШЕНИЕ"); break;
    case host::VerdictResult::NotChecked: result = QStringLiteral("не проверено"); break;
    }
    const QString where = v.phase.empty() ? QStringLiteral("Сеть") : QStringLiteral("Фаза ") + QString::fromStdString(v.phase);
    QStringList registers;
    for (const std::string& r : v.registers) registers << QString::fromStdString(r);
    QString line = QStringLiteral("%1, %2: %3. %4").arg(where, QString::fromStdString(v.check), result,
                                                        QString::fromStdString(v.text));
    if (!registers.isEmpty()) line += QStringLiteral(" [%1]").arg(registers.join(QStringLiteral(", ")));
    return line;
}

// Enough decimals that about five significant digits show, at most four.
QString value(double v)
{
    const double magnitude = std::abs(v);
    int before = magnitude < 1.0 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
    const int decimals = std::clamp(5 - before, 0, 4);
    return QLocale::c().toString(v, 'f', decimals);
}

QString coefficients(const host::PollPlan& plan)
{
    const std::vector<host::CoefficientDifference> groups = host::coefficientDifferences(plan);
    if (groups.empty()) return {};
    const bool module = plan.coefficients == host::PollPlan::CoefficientSource::Module;
    int count = 0;
    QStringList pairs;
    for (const host::CoefficientDifference& g : groups) {
        QStringList names;
        for (const std::string& n : g.registers) names << QString::fromStdString(n);
        count += static_cast<int>(g.registers.size());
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
    return QStringLiteral("%1 (%2); %3").arg(head.arg(count), pairs.join(QStringLiteral("; ")), tail);
}

QString quality(const host::Reading& reading)
{
    return reading.valid ? QString::fromStdString(host::qualityText(reading.quality)) : QString();
}

QString setpointCell(const host::Reading& reading)
{
    const QString flags = quality(reading);
    return flags.isEmpty() ? setpoint(reading.setpoint) : QStringLiteral("%1, не оценивается; %2").arg(flags, setpoint(reading.setpoint));
}

} // namespace measure_text
