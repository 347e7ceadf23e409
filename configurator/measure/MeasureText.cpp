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

} // namespace measure_text
