#include "measure/MeasureText.h"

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
    case host::VerdictResult::NotApplicable: result = QStringLiteral("не применяется"); break;
    case host::VerdictResult::NotReceived: result = QStringLiteral("НЕ ПОЛУЧЕНО"); break;
    case host::VerdictResult::CannotJudge: result = QStringLiteral("нельзя судить"); break;
    case host::VerdictResult::Warning: result = QStringLiteral("внимание"); break;
    }
    // "A", a line "AB" or two swapped phases "A, B".
    const QString phase = QString::fromStdString(v.phase);
    const QString where = phase.isEmpty()     ? QStringLiteral("Сеть")
                          : phase.size() == 1 ? QStringLiteral("Фаза ") + phase
                          : phase.contains(QLatin1Char(',')) ? QStringLiteral("Фазы ") + phase
                                                             : QStringLiteral("Линия ") + phase;
    QStringList registers;
    for (const std::string& r : v.registers) registers << QString::fromStdString(r);
    QString line = QStringLiteral("%1, %2: %3. %4").arg(where, QString::fromStdString(v.check), result,
                                                        QString::fromStdString(v.text));
    if (!registers.isEmpty()) line += QStringLiteral(" [%1]").arg(registers.join(QStringLiteral(", ")));
    if (v.result == host::VerdictResult::Fail && !v.assumption.empty()) {
        const QString assumption = QString::fromStdString(v.assumption);
        line += QStringLiteral(" Предполагается: ") + assumption
                + (assumption.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral("."));
    }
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

} // namespace measure_text
