/*
 * Builds the acceptance report as one HTML string of six sections and prints it through
 * QTextDocument into an A4 PDF. Each section function reads one part of the AcceptanceReport and
 * returns escaped HTML, coloured with the constants below for pass, fail, neutral and open states.
 * Sections 1 to 4 begin on a new page; page one and the line statistics do not. writePdf renders
 * the phasor diagram first and registers it as the "phasors" image resource before setting the
 * HTML, so the img tag finds it. The output goes through QSaveFile, so the target changes only if
 * commit succeeds.
 */
#include "report/ReportPdf.h"

#include "host/Output.h"
#include "host/Verdicts.h"
#include "measure/MeasurementWindow.h"
#include "measure/PhasorDiagram.h"

#include <QApplication>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <QUrl>

namespace report {

namespace {

// Colours in use: red for failures, green for passes, grey for not compared, not checked or not
// applicable, amber for incomplete or open results.
const char* const kFail = "#C02828";
const char* const kPass = "#1E8C3C";
const char* const kGrey = "#707070";
const char* const kAmber = "#A86400";

// Every report string passes through here before entering the HTML, so a '<' or '&' in a name or
// note cannot break the markup.
QString esc(const QString& s) { return s.toHtmlEscaped(); }

// Escapes its text itself, so callers pass raw text, not markup.
QString coloured(const QString& text, const char* colour, bool bold = false)
{
    return QStringLiteral("<span style=\"color:%1;%2\">%3</span>")
        .arg(QString::fromLatin1(colour), bold ? QStringLiteral("font-weight:bold;") : QString(), esc(text));
}

// Does not escape cells: callers pass either escaped text or ready markup such as coloured spans.
// Heading cells are left-aligned th.
QString row(const QStringList& cells, bool heading = false)
{
    QString out = QStringLiteral("<tr>");
    for (const QString& c : cells)
        out += heading ? QStringLiteral("<th align=\"left\">%1</th>").arg(c) : QStringLiteral("<td>%1</td>").arg(c);
    return out + QStringLiteral("</tr>");
}

QString table(const QString& rows)
{
    return QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\" "
                          "style=\"border-collapse:collapse; border-color:#A0A0A0\">%1</table>")
        .arg(rows);
}

// newPage adds a CSS page-break-before, which QTextDocument honours when it prints.
QString heading(const QString& text, bool newPage)
{
    return QStringLiteral("<h2%1>%2</h2>")
        .arg(newPage ? QStringLiteral(" style=\"page-break-before:always\"") : QString(), esc(text));
}

// An empty value shows as an em dash, so no table cell is left blank.
QString orDash(const QString& s) { return s.isEmpty() ? QStringLiteral("—") : s; }

// Uses the machine's local time zone; the format drops milliseconds.
QString localTime(std::chrono::system_clock::time_point at)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// Uses the C locale so the decimal separator is always a point: 12.34 becomes "12.3" followed by
// the millisecond unit, and an absent value becomes a dash.
QString ms(const std::optional<double>& v)
{
    return v ? QLocale::c().toString(*v, 'f', 1) + QStringLiteral(" мс") : QStringLiteral("—");
}

// Identity table, then the acceptance headline (green when accepted, red when not accepted, amber
// otherwise), then the findings.
QString pageOne(const AcceptanceReport& r)
{
    QString h = QStringLiteral("<h1>Отчёт о приёмке: модуль интерфейсный RS-485</h1>");
    QString rows;
    auto add = [&](const QString& name, const QString& value) { rows += row({esc(name), esc(value)}); };
    add(QStringLiteral("Дата и время"), r.createdAt.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss t")));
    add(QStringLiteral("Оператор"), orDash(r.operatorName));
    add(QStringLiteral("ID устройства"), r.identity.deviceId ? QString::number(*r.identity.deviceId) : QStringLiteral("—"));
    add(QStringLiteral("Версия ПО"), orDash(r.identity.firmware));
    add(QStringLiteral("Контрольная сумма"), orDash(r.identity.checksum));
    add(QStringLiteral("Адрес"), r.identity.address ? QString::number(*r.identity.address) : QStringLiteral("—"));
    add(QStringLiteral("Порт"), orDash(r.port));
    add(QStringLiteral("Файл конфигурации"), orDash(r.configurationFile));
    h += table(rows);

    h += heading(QStringLiteral("Итог"), false);
    const AcceptanceReport::Acceptance acceptance = r.acceptance();
    const char* headline = acceptance == AcceptanceReport::Acceptance::Accepted      ? kPass
                           : acceptance == AcceptanceReport::Acceptance::NotAccepted ? kFail
                                                                                      : kAmber;
    h += QStringLiteral("<p>%1</p>").arg(coloured(r.acceptanceText(), headline, true));
    // The findings, the differing fields cut short here (the check's section lists them all).
    int differing = 0;
    QStringList lines;
    for (const QString& line : r.findings()) {
        const bool detail = line.startsWith(QStringLiteral("  "));
        if (detail && line.contains(QStringLiteral(": в конфигурации ")) && ++differing > kFieldsOnPageOne)
            continue;
        // A line matching both lists gets amber, because open is tested first; a line matching
        // neither gets no colour and is only escaped.
        const bool bad = line.contains(QStringLiteral("НЕ ПРОЙДЕНА")) || line.contains(QStringLiteral("НАРУШЕНИЕ"));
        const bool open = line.contains(QStringLiteral("НЕПОЛНОЕ")) || line.contains(QStringLiteral("нельзя оценить"))
                          || line.contains(QStringLiteral("не подтверждено")) || line.contains(QStringLiteral("предупреждение"))
                          || line.contains(QStringLiteral("не получены"));
        const char* colour = open ? kAmber : bad ? kFail : nullptr;
        // Detail lines become list items. Any other line closes the current list, becomes a bold
        // paragraph and opens a new list, and the ul wrapped around everything below balances
        // these tags; a headline first leaves an empty leading list.
        if (detail)
            lines << QStringLiteral("<li>%1</li>").arg(colour ? coloured(line.trimmed(), colour) : esc(line.trimmed()));
        else
            lines << QStringLiteral("</ul><p>%1</p><ul>").arg(colour ? coloured(line, colour, true) : esc(line));
    }
    if (differing > kFieldsOnPageOne)
        lines << QStringLiteral("<li>… ещё %1 полей различаются (раздел «Проверка»)</li>").arg(differing - kFieldsOnPageOne);
    h += QStringLiteral("<ul>%1</ul>").arg(lines.join(QString()));
    return h;
}

// Settings as a two-column table with no heading row, then the registers with registerColumns as
// the heading row and the row count in the title.
QString configurationPart(const AcceptanceReport& r)
{
    QString h = heading(QStringLiteral("1. Конфигурация"), true);
    QString rows;
    for (const auto& s : r.settings) rows += row({esc(s.first), esc(s.second)});
    h += table(rows);
    h += QStringLiteral("<p><b>Регистры</b> (%1)</p>").arg(r.registerRows.size());
    QStringList headings;
    for (const QString& c : r.registerColumns) headings << esc(c);
    rows = row(headings, true);
    for (const QStringList& cells : r.registerRows) {
        QStringList escaped;
        for (const QString& c : cells) escaped << esc(c);
        rows += row(escaped);
    }
    return h + table(rows);
}

// When the check was not performed, only a short paragraph follows the heading. Otherwise the
// message is green or red by passed, every note is red, and each field row is coloured by its
// state, bold only when it differs.
QString checkPart(const AcceptanceReport& r)
{
    QString h = heading(QStringLiteral("2. Проверка модуля по файлу"), true);
    const CheckSection& c = r.check;
    if (!c.performed)
        return h + QStringLiteral("<p>Не выполнялась.</p>");
    h += QStringLiteral("<p>Команда: %1. Результат: %2</p>")
             .arg(esc(c.command), c.passed ? coloured(c.message, kPass, true) : coloured(c.message, kFail, true));
    for (const QString& n : c.notes) h += QStringLiteral("<p>%1</p>").arg(coloured(n, kFail));
    QString rows = row({QStringLiteral("Поле"), QStringLiteral("Конфигурация"), QStringLiteral("Модуль"), QStringLiteral("Результат")}, true);
    for (const FieldRow& f : c.fields) {
        const char* colour = f.state == FieldRow::State::Differs ? kFail : f.state == FieldRow::State::Equal ? kPass : kGrey;
        rows += row({esc(f.field), esc(f.configuration), esc(orDash(f.module)),
                     coloured(fieldStateText(f.state), colour, f.state == FieldRow::State::Differs)});
    }
    return h + table(rows);
}

// With no snapshot taken, the section only explains why: with polling it gives the number of polls
// that brought no values, without polling it says none were taken, and a stop reason is added in
// red. Otherwise every planned register gets a row, using a default Reading where the snapshot has
// none, so a short snapshot still lists every register.
QString valuesPart(const AcceptanceReport& r)
{
    QString h = heading(QStringLiteral("3. Измеренные значения"), true);
    const Measurement& m = r.measurement;
    if (!m.taken) {
        QString why = m.polled ? QStringLiteral("<p>Ни один опрос не принёс значений (опросов: %1)%2.</p>")
                                     .arg(m.run.polls)
                                     .arg(m.note.isEmpty() ? QString() : QStringLiteral(": ") + esc(m.note))
                               : QStringLiteral("<p>Не снимались%1.</p>").arg(m.note.isEmpty() ? QString() : QStringLiteral(": ") + esc(m.note));
        if (!m.stopped.isEmpty()) why += QStringLiteral("<p>%1</p>").arg(coloured(m.stopped, kFail));
        return h + why;
    }
    h += QStringLiteral("<p>Опрос %1, %2%3</p>")
             .arg(m.snapshot.poll)
             .arg(esc(localTime(m.snapshot.at)),
                  m.note.isEmpty() ? QString() : QStringLiteral(". ") + esc(m.note));
    if (!m.snapshot.error.empty())
        h += QStringLiteral("<p>%1</p>").arg(coloured(QString::fromStdString(m.snapshot.error), kFail));
    if (!m.stopped.isEmpty())
        h += QStringLiteral("<p>%1</p>").arg(coloured(m.stopped, kFail));
    QString rows = row({QStringLiteral("Регистр"), QStringLiteral("Значение"), QStringLiteral("Ед. изм"), QStringLiteral("Уставки")}, true);
    for (std::size_t i = 0; i < m.plan.registers.size(); ++i) {
        const host::RegisterPlan& reg = m.plan.registers[i];
        const host::Reading reading = i < m.snapshot.readings.size() ? m.snapshot.readings[i] : host::Reading{};
        // The setpoint cell takes the colour measure_text gives for the reading's setpoint state.
        // The value of an unanswered register is a red no-answer mark.
        const QColor colour = measure_text::setpointColour(reading.setpoint);
        rows += row({esc(QString::fromStdString(reg.name)),
                     reading.valid ? esc(measure_text::value(reading.value)) : coloured(QStringLiteral("нет ответа"), kFail),
                     esc(QString::fromStdString(reg.unit)),
                     QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour.name(), esc(reading.valid ? measure_text::setpointCell(reading) : measure_text::setpoint(reading.setpoint)))});
    }
    return h + table(rows);
}

// Needs a taken snapshot. The outcome is green when passed, red when failed, amber otherwise.
// Standings are red and bold for a fault, green for a pass, grey for not checked or not
// applicable, amber for anything else.
QString wiringPart(const AcceptanceReport& r, bool withDiagram)
{
    QString h = heading(QStringLiteral("4. Схема подключения"), true);
    const Measurement& m = r.measurement;
    if (!m.taken)
        return h + QStringLiteral("<p>Не проверялась: ни один опрос не принёс значений.</p>");
    const char* outcomeColour = m.run.outcome == host::RunOutcome::Passed ? kPass
                                : m.run.outcome == host::RunOutcome::Failed ? kFail
                                                                            : kAmber;
    h += QStringLiteral("<p>%1</p>").arg(coloured(measure_text::runOutcome(m.run), outcomeColour, true));
    h += QStringLiteral("<p>Опросов: %1 (со значениями: %2); ожидаемое направление мощности: %3; нарушение засчитывается, "
                        "если держится %4 подряд. Каждая проверка показана по опросу, который её решил.</p>")
             .arg(m.run.polls)
             .arg(m.run.pollsWithValues)
             .arg(esc(measure_text::direction(m.run.expected.direction)), esc(measure_text::pollCount(m.run.faultPolls)));
    QString rows;
    for (const host::VerdictStanding& v : m.run.verdicts) {
        const char* colour = v.standing == host::Standing::Fault                                            ? kFail
                             : v.standing == host::Standing::Pass                                           ? kPass
                             : v.standing == host::Standing::NotChecked || v.standing == host::Standing::NotApplicable ? kGrey
                                                                                                            : kAmber;
        rows += QStringLiteral("<li>%1</li>").arg(coloured(measure_text::standingLine(v), colour, v.standing == host::Standing::Fault));
    }
    h += QStringLiteral("<ul>%1</ul>").arg(rows);
    h += QStringLiteral("<p><b>Векторная диаграмма</b></p>");
    // The img tag refers to the resource writePdf registers. It is shown 360 wide, the widget's
    // width, while phasorImage renders it at three times that in pixels, so it prints sharper.
    if (withDiagram)
        h += QStringLiteral("<p><img src=\"phasors\" width=\"360\"></p>");
    else
        h += QStringLiteral("<p>(не нарисована)</p>");
    rows = row({QStringLiteral("Фаза"), QStringLiteral("U, В"), QStringLiteral("I, А"), QStringLiteral("φ, °")}, true);
    // C locale, so the point is the separator: voltage to 2 decimals, current to 3, angle to 1,
    // and a dash when a value is absent.
    auto number = [](const std::optional<double>& v, int decimals) {
        return v ? QLocale::c().toString(*v, 'f', decimals) : QStringLiteral("—");
    };
    for (const host::Phasor& p : m.snapshot.phasors)
        rows += row({QString(QChar::fromLatin1(p.phase)), number(p.voltage, 2), number(p.current, 3), number(p.angleDegrees, 1)});
    return h + table(rows);
}

// Gated on polled, not on taken, so the statistics section appears whenever the window polled,
// even if no poll brought values.
QString linePart(const AcceptanceReport& r)
{
    QString h = heading(QStringLiteral("5. Статистика линии"), false);
    const Measurement& m = r.measurement;
    if (!m.polled)
        return h + QStringLiteral("<p>Нет: опросов не было.</p>");
    const host::LineStatistics& s = m.snapshot.statistics;
    QString rows;
    auto add = [&](const QString& name, const QString& value) { rows += row({esc(name), esc(value)}); };
    add(QStringLiteral("Запросов"), QString::number(s.requests));
    add(QStringLiteral("Ответов"), QString::number(s.answers));
    add(QStringLiteral("Таймаутов"), QString::number(s.timeouts));
    add(QStringLiteral("Ошибок контрольной суммы"), QString::number(s.checksumErrors));
    add(QStringLiteral("Других ошибок"), QString::number(s.otherErrors));
    add(QStringLiteral("Поздних ответов отброшено"), QString::number(s.lateReplies));
    add(QStringLiteral("Ответов не на запрос"), QString::number(s.wrongReplies));
    add(QStringLiteral("Время ответа: мин / медиана / макс"),
        QStringLiteral("%1 / %2 / %3").arg(ms(s.responseMinMs), ms(s.responseMedianMs), ms(s.responseMaxMs)));
    return h + table(rows);
}

}  // namespace

// PhasorDiagram is a widget, so without a QApplication this returns a null image instead of
// creating one. The widget is laid out at 360×340. With the default scale of 3 the image is
// 1080×1020 pixels, and the painter's scale lets the widget draw in its own coordinates.
QImage phasorImage(const std::vector<host::Phasor>& phasors, int scale)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return {};
    PhasorDiagram diagram;
    diagram.setPhasors(phasors);
    diagram.resize(360, 340);
    QImage image(diagram.size() * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(scale, scale);
    diagram.render(&painter);
    return image;
}

// Section order: page one, configuration, check, values, wiring, line statistics.
QString reportHtml(const AcceptanceReport& r, bool withDiagram)
{
    return QStringLiteral("<html><body>") + pageOne(r) + configurationPart(r) + checkPart(r) + valuesPart(r)
           + wiringPart(r, withDiagram) + linePart(r) + QStringLiteral("</body></html>");
}

// Draws the diagram only when a snapshot was taken. The font and stylesheet are set before
// setHtml, which applies them as it parses. A null diagram makes the HTML say it was not drawn
// instead of pointing to a missing image.
bool writePdf(const AcceptanceReport& r, const QString& path, QString& error)
{
    const QImage diagram = r.measurement.taken ? phasorImage(r.measurement.snapshot.phasors) : QImage();
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    document.setDefaultStyleSheet(QStringLiteral("h1 { font-size: 15pt; } h2 { font-size: 12pt; } th { background-color: #E8E8E8; }"));
    if (!diagram.isNull()) document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("phasors")), diagram);
    document.setHtml(reportHtml(r, !diagram.isNull()));

    // The file is opened before the writer exists, so an unwritable path is reported before any
    // layout work.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setTitle(QStringLiteral("Отчёт о приёмке: %1").arg(identityLine(r.identity)));
        writer.setCreator(QStringLiteral("Tarvik"));
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                                         QPageLayout::Millimeter));
        document.print(&writer);
    }
    // Commit replaces the target; on failure the target keeps its old contents and the error names
    // the path.
    if (!file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace report
