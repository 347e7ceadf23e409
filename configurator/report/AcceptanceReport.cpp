/*
 * Builds the parts of the acceptance report and judges it. takeConfiguration copies the form's
 * settings and filled register columns, identityOf and checkOf read the module's answer, and
 * Measurement::take records a judged run of polls. acceptance, acceptanceText and findings then
 * turn the check and the measurement into the verdict and the lines below it. takeConfiguration
 * clears the settings list, so noteCoefficients must be called after it or its entry is lost.
 */
#include "report/AcceptanceReport.h"

#include "measure/MeasureText.h"
#include "model/ControlIds.h"
#include "model/MainForm.h"
#include "model/MemoryMainForm.h"

namespace report {

namespace {

QString checkText(bool on) { return on ? QStringLiteral("да") : QStringLiteral("нет"); }

}  // namespace

void Measurement::take(const host::PollPlan& pollPlan, const host::RunJudgement& judgement)
{
    plan = pollPlan;
    // A run whose polls all came back without values counts as polled but not taken, and
    // verdictFailed then ignores its outcome.
    polled = judgement.polls() > 0;
    taken = judgement.pollsWithValues() > 0;
    snapshot = judgement.shown();
    run = judgement.summary();
}

bool AcceptanceReport::verdictFailed() const
{
    return measurement.taken && measurement.run.outcome == host::RunOutcome::Failed;
}

AcceptanceReport::Acceptance AcceptanceReport::acceptance() const
{
    // Failures are tested first: a failed check or a failed verdict gives NotAccepted even when
    // the polls were cut short.
    if (checkFailed() || verdictFailed())
        return Acceptance::NotAccepted;
    // Acceptance needs all five conditions at once; any one missing, such as a run that passed but
    // was stopped early, falls through to Incomplete.
    if (check.performed && check.passed && measurement.taken && measurement.stopped.isEmpty()
        && measurement.run.outcome == host::RunOutcome::Passed)
        return Acceptance::Accepted;
    return Acceptance::Incomplete;
}

QString AcceptanceReport::acceptanceText() const
{
    switch (acceptance()) {
    case Acceptance::Accepted: return QStringLiteral("МОДУЛЬ ПРИНЯТ");
    case Acceptance::NotAccepted: return QStringLiteral("МОДУЛЬ НЕ ПРИНЯТ: см. нарушения ниже");
    // Incomplete leaves the switch for the return below, which also covers any value outside the
    // enum.
    case Acceptance::Incomplete: break;
    }
    return QStringLiteral("ИЗМЕРЕНИЕ НЕПОЛНОЕ: о приёмке модуля решить нельзя, причины ниже");
}

QStringList AcceptanceReport::findings() const
{
    QStringList out;
    // The check lines come first: one summary line, then, for a failed check, each differing field
    // (an empty module value shown as "нет") and the notes, indented by two spaces.
    if (!check.performed)
        out << QStringLiteral("Проверка конфигурации не выполнялась");
    else if (check.passed)
        out << QStringLiteral("Проверка конфигурации пройдена: модуль хранит конфигурацию файла");
    else {
        out << QStringLiteral("ПРОВЕРКА КОНФИГУРАЦИИ НЕ ПРОЙДЕНА: %1").arg(check.message);
        for (const FieldRow& f : check.fields)
            if (f.state == FieldRow::State::Differs)
                out << QStringLiteral("  %1: в конфигурации %2, в модуле %3")
                           .arg(f.field, f.configuration, f.module.isEmpty() ? QStringLiteral("нет") : f.module);
        for (const QString& n : check.notes) out << QStringLiteral("  ") + n;
    }
    const Measurement& m = measurement;
    // Without polls, a single incomplete line carries the note or a default text. With polls, the
    // note appears only when no poll brought values, between the outcome and the details.
    if (!m.polled) {
        out << QStringLiteral("ИЗМЕРЕНИЕ НЕПОЛНОЕ: %1").arg(m.note.isEmpty() ? QStringLiteral("измерения не снимались") : m.note);
    } else {
        out << measure_text::runOutcome(m.run);
        if (!m.taken && !m.note.isEmpty()) out << QStringLiteral("  ") + m.note;
        out << measure_text::runDetails(m.run);
    }
    if (!m.stopped.isEmpty())
        out << QStringLiteral("ИЗМЕРЕНИЕ НЕПОЛНОЕ: %1").arg(m.stopped);
    // Poll statistics appear only when polls were made, after any stop reason.
    if (m.polled)
        out << QStringLiteral("Опросов: %1, со значениями: %2; ожидаемое направление мощности: %3; нарушение засчитывается, "
                              "если держится %4 подряд")
                   .arg(m.run.polls)
                   .arg(m.run.pollsWithValues)
                   .arg(measure_text::direction(m.run.expected.direction))
                   .arg(measure_text::pollCount(m.run.faultPolls));
    return out;
}

void takeConfiguration(AcceptanceReport& report, MainForm& form)
{
    auto& settings = form.settings();
    auto selected = [&](int id) { return form.selector(id).currentText(); };
    // Cleared and refilled in the window's label order, so a second call replaces the settings
    // rather than adding to them.
    report.settings.clear();
    const QString protocol = selected(ctl::protocol);
    report.settings.append({QStringLiteral("Протокол"), protocol});
    report.settings.append({QStringLiteral("Скорость"), selected(ctl::speed)});
    report.settings.append({QStringLiteral("Четность"), selected(ctl::parity)});
    report.settings.append({QStringLiteral("Стоп"), selected(ctl::stop)});
    report.settings.append({QStringLiteral("Адрес"), form.text(ctl::address)});
    // The IEC field sizes are added when either the settings code is IEC 101 or the selected
    // protocol text starts with "МЭК".
    if (settings.protocol == protocol_code::iec101 || protocol.startsWith(QStringLiteral("МЭК"))) {
        report.settings.append({QStringLiteral("Размер поля \"Адрес ASDU\""), selected(ctl::asduAddressSize)});
        report.settings.append({QStringLiteral("Размер поля \"Адрес объекта информации\""), selected(ctl::ioaSize)});
        report.settings.append({QStringLiteral("Размер поля \"Причина передачи\""), selected(ctl::cotSize)});
        report.settings.append({QStringLiteral("ASDU"), selected(ctl::asduType)});
        report.settings.append({QStringLiteral("Использовать 0xE5 вместо FC <0>"), checkText(settings.useE5ForFc0 != 0)});
        report.settings.append({QStringLiteral("Использовать 0xE5 вместо FC <9>"), checkText(settings.useE5ForFc9 != 0)});
    }

    // The list's columns that hold text for some row; the window's list leaves the
    // others empty.
    static const char* const kHeadings[RegisterList::columnCount] = {
        "Имя регистра", "Адрес", "Байт", "K1", "ID гр.", "Уставка <", "Уставка >", "Ном. знач", "Ед. изм", "Реверс"};
    const RegisterList& list = form.registerList();
    QList<int> columns;
    // A column is kept when any list row has text in it. kHeadings is indexed by column number, so
    // kept columns keep their headings and each row lists its cells in the same order.
    for (int c = 0; c < RegisterList::columnCount; ++c) {
        for (int r = 0; r < list.count(); ++r) {
            if (!list.text(r, c).isEmpty()) {
                columns << c;
                break;
            }
        }
    }
    report.registerColumns.clear();
    report.registerRows.clear();
    for (int c : columns) report.registerColumns << QString::fromUtf8(kHeadings[c]);
    for (int r = 0; r < list.count(); ++r) {
        QStringList row;
        for (int c : columns) row << list.text(r, c);
        report.registerRows << row;
    }
}

void noteCoefficients(AcceptanceReport& report, const host::PollPlan& plan)
{
    if (const QString note = measure_text::coefficients(plan); !note.isEmpty())
        report.settings.append({QStringLiteral("Коэффициенты K1"), note});
}

Identity identityOf(const QByteArray& moduleAnswer, MainForm& form)
{
    Identity id;
    // Byte 0 is the address and bytes 1-2 the device ID, high byte first: an answer starting 01 12
    // 34 gives address 1 and ID 0x1234 = 4660. Shorter answers leave these fields empty.
    if (moduleAnswer.size() >= 1) id.address = static_cast<std::uint8_t>(moduleAnswer[0]);
    if (moduleAnswer.size() >= 3)
        id.deviceId = static_cast<std::uint16_t>(static_cast<std::uint8_t>(moduleAnswer[1]) << 8
                                                 | static_cast<std::uint8_t>(moduleAnswer[2]));
    // Where the version and checksum stand depends on the rows the answer is read with.
    MemoryMainForm scratch;
    scratch.settings() = form.settings();
    scratch.registers() = form.registers();
    const RegisterList& list = form.registerList();
    for (int r = 0; r < list.count(); ++r) {
        scratch.registerList().insertRow(r, list.text(r, RegisterList::Name), false, list.param(r));
        for (int c = 1; c < RegisterList::columnCount; ++c) scratch.registerList().setText(r, c, list.text(r, c));
    }
    ConfigurationImage image;
    image.image = moduleAnswer;
    image.applyRead(scratch);
    // The firmware and checksum are filled only when applying the answer produced them.
    if (image.firmwareVersion) id.firmware = ConfigurationImage::versionText(*image.firmwareVersion);
    if (image.checksum) id.checksum = ConfigurationImage::checksumText(*image.checksum);
    return id;
}

CheckSection checkOf(const ConfigurationImage& built, const QByteArray& answer, const QString& command,
                     const QString& message)
{
    CheckSection c;
    c.performed = true;
    c.command = command;
    c.passed = built.matchesAnswer(answer);
    c.message = message;
    // A field with no compared bytes is NotCompared whatever its equal flag says; otherwise it is
    // Equal or Differs.
    for (const ConfigurationImage::FieldCheck& f : built.fieldChecks(answer)) {
        FieldRow row{f.field, f.configuration, f.module, FieldRow::State::Equal};
        if (f.comparedBytes == 0)
            row.state = FieldRow::State::NotCompared;
        else if (!f.equal)
            row.state = FieldRow::State::Differs;
        c.fields << row;
    }
    if (const std::optional<int> rows = built.otherRowsInAnswer(answer))
        c.notes << QStringLiteral("модуль хранит регистров: %1, конфигурация: %2").arg(*rows).arg(built.sentRows());
    // The short-answer note is added only for a failed check.
    if (!c.passed && answer.size() < built.comparable().size())
        c.notes << QStringLiteral("ответ модуля короче конфигурации (%1 байт из %2)").arg(answer.size()).arg(built.comparable().size());
    return c;
}

QString fieldStateText(FieldRow::State state)
{
    switch (state) {
    case FieldRow::State::Equal: return QStringLiteral("совпадает");
    case FieldRow::State::Differs: return QStringLiteral("РАЗЛИЧАЕТСЯ");
    case FieldRow::State::NotCompared: return QStringLiteral("не сравнивается");
    }
    // Reached only for a value outside the enum, and gives the empty text.
    return {};
}

QString identityLine(const Identity& id)
{
    QStringList parts;
    // Missing values are shown as a dash; the address is not part of the line.
    parts << QStringLiteral("ID устройства %1").arg(id.deviceId ? QString::number(*id.deviceId) : QStringLiteral("—"));
    parts << QStringLiteral("Версия ПО %1").arg(id.firmware.isEmpty() ? QStringLiteral("—") : id.firmware);
    parts << QStringLiteral("Контрольная сумма %1").arg(id.checksum.isEmpty() ? QStringLiteral("—") : id.checksum);
    return parts.join(QStringLiteral(", "));
}

}  // namespace report
