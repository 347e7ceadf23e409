/*
 * Paints a phasor diagram. A grey circle with axes is drawn first. Each phasor then gets a solid
 * voltage arrow at its phase's fixed angle and a dashed current arrow turned from that voltage by
 * its angle, and a legend with its numbers sits below. setPhasors stores the data and asks for a
 * repaint, and paintEvent redraws everything from the stored list. Lengths are scaled against the
 * largest voltage and largest current present, so those reach 95% and 65% of the radius.
 */
#include "measure/PhasorDiagram.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Where phase voltages stand, in degrees counter-clockwise from the right.
double voltageAngle(char phase)
{
    // A points up (90°), B at −30° and C at 210°, 120° apart. Any other letter falls to 90°, the
    // same as A.
    switch (phase) {
    case 'B': return 90.0 - 120.0;
    case 'C': return 90.0 + 120.0;
    default: return 90.0;
    }
}

void drawArrow(QPainter& p, QPointF from, QPointF to)
{
    p.drawLine(from, to);
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    // Arrows shorter than 4 px get no head, which also keeps the division below away from a
    // near-zero length.
    if (length < 4.0) return;
    const QPointF unit = d / length;
    const QPointF normal(-unit.y(), unit.x());
    // The head is 10 px long, or a third of the arrow if that is shorter, and 0.4 of that to each
    // side; for a 12 px arrow the head is 4 px long and 1.6 px to each side.
    const double head = std::min(10.0, length / 3.0);
    QPainterPath tip;
    tip.moveTo(to);
    tip.lineTo(to - unit * head + normal * head * 0.4);
    tip.lineTo(to - unit * head - normal * head * 0.4);
    tip.closeSubpath();
    // The head is filled with the pen colour, so it is solid even on the dashed current arrows.
    p.fillPath(tip, p.pen().color());
}

// The C locale always gives a '.' decimal point, whatever the system locale.
QString number(double value, int decimals) { return QLocale::c().toString(value, 'f', decimals); }

} // namespace

QColor phaseColour(char phase)
{
    switch (phase) {
    case 'A': return QColor(0xC8, 0x96, 0x00);
    case 'B': return QColor(0x1E, 0x8C, 0x3C);
    case 'C': return QColor(0xC0, 0x28, 0x28);
    default: return Qt::black;
    }
}

PhasorDiagram::PhasorDiagram(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("phasorDiagram"));
    // The background is filled with white, whatever the widget palette is.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

void PhasorDiagram::setPhasors(std::vector<host::Phasor> phasors)
{
    m_phasors = std::move(phasors);
    update();
}

void PhasorDiagram::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm = p.fontMetrics();
    // Room is kept below the circle for three legend lines plus 6 px.
    const int legendHeight = fm.height() * 3 + 6;
    const QRectF area = QRectF(rect()).adjusted(8, 8, -8, -8 - legendHeight);
    const QPointF centre = area.center();
    // One text height is left for the labels beyond the arrow tips. The radius never goes below 10
    // px, however small the widget.
    const double radius = std::max(10.0, std::min(area.width(), area.height()) / 2.0 - fm.height());

    p.setPen(QPen(QColor(0xC8, 0xC8, 0xC8), 1));
    p.drawEllipse(centre, radius, radius);
    p.drawLine(centre - QPointF(radius, 0), centre + QPointF(radius, 0));
    p.drawLine(centre - QPointF(0, radius), centre + QPointF(0, radius));

    double maxU = 0.0, maxI = 0.0;
    for (const host::Phasor& ph : m_phasors) {
        if (ph.voltage) maxU = std::max(maxU, std::abs(*ph.voltage));
        if (ph.current) maxI = std::max(maxI, std::abs(*ph.current));
    }
    auto pointAt = [&](double degrees, double length) {
        const double a = degrees * std::numbers::pi / 180.0;
        // The sine is negated because screen y grows downwards; this makes positive degrees turn
        // counter-clockwise.
        return centre + QPointF(std::cos(a) * length, -std::sin(a) * length);
    };

    for (const host::Phasor& ph : m_phasors) {
        const QColor colour = phaseColour(ph.phase);
        const double uAngle = voltageAngle(ph.phase);
        const QString name = QString(QChar::fromLatin1(ph.phase)).toLower();
        // If every voltage is zero, maxU stays 0 and no voltage arrow is drawn, which avoids
        // dividing by zero.
        if (ph.voltage && maxU > 0.0) {
            const double length = radius * 0.95 * std::abs(*ph.voltage) / maxU;
            p.setPen(QPen(colour, 2.5));
            drawArrow(p, centre, pointAt(uAngle, length));
            p.setPen(colour);
            // The label sits 0.8 text heights beyond the tip. It is centred on the width of "Ua"
            // and moved down half an ascent to centre it vertically.
            p.drawText(pointAt(uAngle, length + fm.height() * 0.8) - QPointF(fm.horizontalAdvance(QStringLiteral("Ua")) / 2.0, -fm.ascent() / 2.0),
                       QStringLiteral("U") + name);
        }
        // A current without an angle gets no arrow, but the legend still shows its value.
        if (ph.current && ph.angleDegrees && maxI > 0.0) {
            const double length = radius * 0.65 * std::abs(*ph.current) / maxI;
            // The current angle is the voltage angle minus φ, so a positive φ turns the current
            // clockwise; for phase B with φ = 30 it is −30 − 30 = −60°.
            const double iAngle = uAngle - *ph.angleDegrees;
            QPen pen(colour, 2.0, Qt::DashLine);
            p.setPen(pen);
            drawArrow(p, centre, pointAt(iAngle, length));
            p.setPen(colour);
            p.drawText(pointAt(iAngle, length + fm.height() * 0.8) - QPointF(fm.horizontalAdvance(QStringLiteral("Ia")) / 2.0, -fm.ascent() / 2.0),
                       QStringLiteral("I") + name);
        }
    }

    // The legend: the numbers behind the arrows, one line per phase.
    int y = height() - legendHeight + fm.ascent();
    for (const host::Phasor& ph : m_phasors) {
        QStringList parts{QStringLiteral("Фаза %1:").arg(QChar::fromLatin1(ph.phase))};
        parts << (ph.voltage ? QStringLiteral("U = %1 В").arg(number(*ph.voltage, 2)) : QStringLiteral("U нет"));
        parts << (ph.current ? QStringLiteral("I = %1 А").arg(number(*ph.current, 3)) : QStringLiteral("I нет"));
        parts << (ph.angleDegrees ? QStringLiteral("φ = %1°").arg(number(*ph.angleDegrees, 1)) : QStringLiteral("φ нет"));
        p.setPen(phaseColour(ph.phase));
        p.drawText(8, y, parts.join(QLatin1Char(' ')));
        y += fm.height();
    }
}
