#pragma once

#include "host/RunJudgement.h"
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

// The live values: the polls of a run judged as one (host::RunJudgement), and the last poll
// that brought values.
struct Measurement {
    bool polled = false;     // polls were made: `run` judges them
    bool taken = false;      // a poll brought values: `snapshot` is the last that did
    QString note;            // why none was made, or what to know about them
    QString stopped;         // what ended the polls before their end (the port lost, ...)
    host::PollPlan plan;
    host::Snapshot snapshot;
    host::RunSummary run;

    // The run's polls as `judgement` holds them.
    void take(const host::PollPlan& plan, const host::RunJudgement& judgement);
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

    enum class Acceptance { Accepted, NotAccepted, Incomplete };

    bool checkFailed() const { return check.performed && !check.passed; }
    // A wiring fault was found: a verdict failed in consecutive polls (host::RunJudgement).
    bool verdictFailed() const;
    // Accepted only when the check passed and the run of polls passed (every verdict that
    // applies judged and right; warnings allowed); NotAccepted when the check failed or the
    // wiring has a fault; otherwise Incomplete (no check, no values, registers never
    // received, a failure not decided, too little load to judge the wiring, polls cut short).
    Acceptance acceptance() const;
    // Page one's verdict of the whole: "МОДУЛЬ ПРИНЯТ", "МОДУЛЬ НЕ ПРИНЯТ: …" or
    // "ИЗМЕРЕНИЕ НЕПОЛНОЕ: …".
    QString acceptanceText() const;
    // The lines page one states after it: the check, then the wiring (its faults, what left
    // the measurement incomplete, what could not be judged, the warnings). Details are
    // indented by two spaces.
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
