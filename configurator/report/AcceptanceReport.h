#pragma once

#include "host/Snapshot.h"
#include "link/ConfigurationImage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class MainForm;

// The evidence handed over at the end of commissioning: which module, which configuration,
// that the module holds it, what it measured, whether the wiring is right. Filled by the
// window's "Отчёт" and by tarvik-cli report from the same parts; written as PDF and JSON.
namespace report {

// The module as its answer to a read names it.
struct Identity {
    std::optional<std::uint16_t> deviceId;
    std::optional<int> address;
    QString firmware;  // "01.02", empty when the answer does not carry it
    QString checksum;  // "0x1A2B"
};

// One compared field of a check.
struct FieldRow {
    enum class State { Equal, Differs, NotCompared };
    QString field;
    QString configuration;
    QString module;
    State state = State::Equal;
};

// The check of the module against the configuration, field by field.
struct CheckSection {
    bool performed = false;
    QString command;  // the window's command whose answer it is: "Проверка", "Запись", "Чтение"
    bool passed = false;
    QString message;  // the box the exchange showed, e.g. "Проверка данных прошла успешно"
    QList<FieldRow> fields;
    QStringList notes;  // what else is known, e.g. the module's own device ID
};

// The live values: one snapshot of the poller (the last of the polls taken).
struct Measurement {
    bool taken = false;
    QString note;  // why none was taken, or what to know about it
    host::PollPlan plan;
    host::Snapshot snapshot;
};

// tarvik-cli hands it to the measurement module that draws the PDF: a change of what it
// holds raises kReportWriterVersion (features/MeasurementFeatures.h).
struct AcceptanceReport {
    QDateTime createdAt;     // local time with its offset
    QString operatorName;
    QString port;
    QString configurationFile;
    Identity identity;
    QList<QPair<QString, QString>> settings;  // as the main window labels them
    QStringList registerColumns;
    QList<QStringList> registerRows;
    CheckSection check;
    Measurement measurement;

    bool checkFailed() const { return check.performed && !check.passed; }
    bool verdictFailed() const;
    // The lines page one states first: each failure of the check and of the wiring, or that
    // all passed.
    QStringList findings() const;
};

// The configuration on the form as the main window shows it: its settings by their labels
// and the register list's filled columns. Reads the form's controls, not the model, so a
// window calls nothing first.
void takeConfiguration(AcceptanceReport& report, MainForm& form);

// Adds the setting "Коэффициенты K1" when the plan's K1 texts differ from the coefficients the
// measurement is converted with (measure_text::coefficients); nothing otherwise.
void noteCoefficients(AcceptanceReport& report, const host::PollPlan& plan);

// The module's identity from its answer to a read or a check (address byte, then the data in
// the module layout): device ID and address from its head, the firmware version and the
// checksum as the window's labels would show them once the answer is applied to a
// configuration like the one on `form` (a copy; `form` is not touched).
Identity identityOf(const QByteArray& moduleAnswer, MainForm& form);

// A check's comparison of `answer` (module layout) with the image sent or built for it.
CheckSection checkOf(const ConfigurationImage& built, const QByteArray& answer, const QString& command,
                     const QString& message);

// Texts shared by the writers.
QString fieldStateText(FieldRow::State state);
QString identityLine(const Identity& identity);

}  // namespace report
