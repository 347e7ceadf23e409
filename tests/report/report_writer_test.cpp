// The report's writers on a report filled by hand: what a reader of the PDF (pdftotext)
// finds, on which page, and that the JSON carries the same values.
#include "QtTestApp.h"
#include "ReportTestSupport.h"
#include "measure/MeasurementWindow.h"
#include "report/AcceptanceReport.h"
#include "report/ReportJson.h"
#include "report/ReportPdf.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using report::FieldRow;

// Builds one entry of a measurement plan with only name, quantity and unit set; the unit is what
// the JSON's values are compared against.
host::RegisterPlan reg(const char* name, measure::Quantity q, const char* unit)
{
    host::RegisterPlan r;
    r.name = name;
    r.quantity = q;
    r.unit = unit;
    return r;
}

// Makes a valid reading whose value and secondary are the same number; the default NotSet is
// printed as "нет уставок" for the frequency row, while Within is printed as "в норме".
host::Reading reading(double value, host::SetpointState setpoint = host::SetpointState::NotSet)
{
    host::Reading r;
    r.valid = true;
    r.value = value;
    r.secondary = value;
    r.setpoint = setpoint;
    return r;
}

// The check passes only when differingFields is zero; verdictFails makes phase B's power negative
// and its direction verdict Fail. The measurement is then rebuilt from a run of identical polls.
report::AcceptanceReport makeReport(int differingFields, bool verdictFails)
{
    report::AcceptanceReport r;
    r.createdAt = QDateTime(QDate(2026, 12, 16), QTime(5, 30, 0));
    r.operatorName = QStringLiteral("Иванов И. И.");
    r.port = QStringLiteral("COM3");
    r.configurationFile = QStringLiteral("module.dat");
    r.identity = {8561, 5, QStringLiteral("01.02"), QStringLiteral("0x1234")};
    r.settings = {{QStringLiteral("Протокол"), QStringLiteral("MODBUS RTU")}, {QStringLiteral("Скорость"), QStringLiteral("19200")}};
    r.registerColumns = {QStringLiteral("Имя регистра"), QStringLiteral("Адрес")};
    r.registerRows = {{QStringLiteral("Напряжение фазы A (Ua)"), QStringLiteral("0x000000")}};
    r.check.performed = true;
    r.check.command = QStringLiteral("Проверка");
    r.check.passed = differingFields == 0;
    r.check.message = differingFields ? QStringLiteral("Ошибка при проверке данных") : QStringLiteral("Проверка данных прошла успешно");
    // The device ID row is always equal, so it never counts among the differing fields that page
    // one lists or cuts short.
    r.check.fields << FieldRow{QStringLiteral("device ID"), QStringLiteral("0x2171"), QStringLiteral("0x2171"), FieldRow::State::Equal};
    // At least one register row is written, and with differingFields zero it is equal on both
    // sides. For i = 1 the configuration side is 0x000001 and, when fields differ, the module side
    // is 0x000101, the pair the first test looks for on page one.
    for (int i = 1; i <= std::max(differingFields, 1); ++i)
        r.check.fields << FieldRow{QStringLiteral("register %1 address").arg(i), QStringLiteral("0x0000%1").arg(i, 2, 10, QChar('0')),
                                   differingFields ? QStringLiteral("0x0001%1").arg(i, 2, 10, QChar('0'))
                                                   : QStringLiteral("0x0000%1").arg(i, 2, 10, QChar('0')),
                                   differingFields ? FieldRow::State::Differs : FieldRow::State::Equal};

    report::Measurement& m = r.measurement;
    m.taken = true;
    m.plan.registers = {reg("Напряжение фазы A (Ua)", measure::Quantity::Ua, "V"),
                        reg("Активная мощность B (Pb)", measure::Quantity::Pb, "W"),
                        reg("Частота (f)", measure::Quantity::f, "Hz")};
    m.snapshot.poll = 3;
    // Only the second reading depends on verdictFails: −259.81 instead of 259.81, matching the
    // Fail verdict's "Pb < 0" reason.
    m.snapshot.readings = {reading(57.735, host::SetpointState::Within), reading(verdictFails ? -259.81 : 259.81),
                           reading(49.98)};
    // Order matters: the last test overwrites verdicts[0] as phase B's current direction and
    // verdicts[1] as the frequency. The third stays NotChecked, which page one reports as "не
    // проверено: 1".
    m.snapshot.verdicts = {
        {"current direction", "B", verdictFails ? host::VerdictResult::Fail : host::VerdictResult::Pass,
         verdictFails ? "Pb < 0 while Pa and Pc are positive" : "P of every phase positive", {"Pa", "Pb", "Pc"}, ""},
        {"frequency", "", host::VerdictResult::Pass, "49.98 Hz", {"f"}, ""},
        {"voltage unbalance", "", host::VerdictResult::NotChecked, "the map lacks Ub, Uc", {"Ub", "Uc"}, ""},
    };
    // Only phase B's last field changes with verdictFails, moving 180 away from A and C.
    m.snapshot.phasors = {{'A', 57.735, 5.0, 25.8}, {'B', 57.735, 5.0, verdictFails ? 205.8 : 25.8}, {'C', 57.735, 5.0, 25.8}};
    m.snapshot.statistics.requests = 6;
    m.snapshot.statistics.answers = 6;
    m.snapshot.statistics.responseMinMs = 10.5;
    m.snapshot.statistics.responseMedianMs = 12.0;
    m.snapshot.statistics.responseMaxMs = 20.0;
    // The same poll three times: the run's rule counts the failure.
    host::RunJudgement run;
    // A copy, so renumbering the polls leaves m.snapshot at poll 3.
    host::Snapshot poll = m.snapshot;
    for (long k = 1; k <= host::kFaultPolls; ++k) {
        poll.poll = k;
        run.add(poll);
    }
    // take runs only after every poll is added. It can leave taken false even though taken was set
    // true above, as the last test expects when no poll brought values.
    m.take(m.plan, run);
    return r;
}

// Paths of the two files one write produces, both in the same temporary directory.
struct Written {
    QString pdf, json;
};

// Failures are EXPECT rather than ASSERT, so the paths are still returned with the writer's error
// text shown. A missing file then fails the reads that follow.
Written write(const QTemporaryDir& dir, const report::AcceptanceReport& r, const QString& name)
{
    Written w{dir.filePath(name + ".pdf"), dir.filePath(name + ".json")};
    QString error;
    EXPECT_TRUE(report::writePdf(r, w.pdf, error)) << error.toStdString();
    EXPECT_TRUE(report::writeFile(w.json, report::toJson(r), error)) << error.toStdString();
    return w;
}

// Counts the images pdfimages lists by counting its output lines. If the tool is missing or fails,
// stderr is dropped and no lines arrive, so the result is 0 and the caller's "at least one" check
// fails.
int imagesIn(const QString& pdf)
{
    // Single quotes keep a space in the temporary path from splitting the argument.
    const std::string command = "pdfimages -list '" + pdf.toStdString() + "' 2>/dev/null";
    int lines = 0;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) ++lines;
        ::pclose(pipe);
    }
    // One listed image means three lines, giving 1; empty output gives max(0, −2) = 0.
    return std::max(0, lines - 2);  // two heading lines
}

}  // namespace

// Each combination of a failed check and a failed verdict: page one says which failed (and
// says nothing failed only when nothing did); the facts are in the document; the JSON says
// the same and carries the values the PDF prints.
TEST(ReportWriters, PageOneStatesTheFailuresAndJsonCarriesTheSameValues)
{
    qtTestApp();
    QTemporaryDir dir;
    // The four cases cross a passed or failed check with a passed or failed verdict, so every
    // headline is seen.
    struct Case {
        const char* name;
        int differingFields;
        bool verdictFails;
    } cases[] = {{"good", 0, false}, {"check", 1, false}, {"verdict", 0, true}, {"both", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const report::AcceptanceReport r = makeReport(c.differingFields, c.verdictFails);
        const Written w = write(dir, r, QString::fromLatin1(c.name));
        // The whole document's text is for facts outside page one. one holds page one only, so a
        // fact found there is proved to be on the first page.
        const QString all = squeezed(pdfText(w.pdf));
        const QString one = squeezed(pdfText(w.pdf, 1));
        // An empty first page would make every contains below fail for the wrong reason, so the
        // case stops here.
        ASSERT_FALSE(one.isEmpty());

        // These come from the identity, operator and creation time set in makeReport; the time is
        // printed day first.
        for (const char* fact : {"ID устройства 8561", "Версия ПО 01.02", "Контрольная сумма 0x1234", "Оператор Иванов И. И.",
                                 "16.12.2026 05:30:00"})
            EXPECT_TRUE(one.contains(QString::fromUtf8(fact))) << fact << "\n" << one.toStdString();
        // Section headings start after page one, so their absence shows the summary did not spill
        // into the sections.
        EXPECT_FALSE(one.contains(QStringLiteral("1. Конфигурация"))) << "page one holds the summary only";
        const bool failed = c.differingFields || c.verdictFails;
        // Neither headline contains the other, since "НЕ" sits between the words, so these two
        // checks tell accepted from not accepted.
        EXPECT_EQ(one.contains(QStringLiteral("МОДУЛЬ НЕ ПРИНЯТ")), failed);
        EXPECT_EQ(one.contains(QStringLiteral("МОДУЛЬ ПРИНЯТ")), !failed);
        EXPECT_EQ(one.contains(QStringLiteral("ПРОВЕРКА КОНФИГУРАЦИИ НЕ ПРОЙДЕНА: Ошибка при проверке данных")), c.differingFields > 0);
        // With one differing field, makeReport gives register 1 as 0x000001 in the configuration
        // and 0x000101 in the module.
        EXPECT_EQ(one.contains(QStringLiteral("register 1 address: в конфигурации 0x000001, в модуле 0x000101")), c.differingFields > 0);
        EXPECT_EQ(one.contains(QStringLiteral("Проверка конфигурации пройдена")), c.differingFields == 0);
        EXPECT_EQ(one.contains(QStringLiteral("СХЕМА ПОДКЛЮЧЕНИЯ: НАРУШЕНИЕ")), c.verdictFails);
        EXPECT_EQ(one.contains(QStringLiteral("Фаза B, current direction: НАРУШЕНИЕ")), c.verdictFails);

        // The rest: configuration, the check's table, the values with units and setpoint
        // states, the verdicts, the diagram, the line.
        for (const char* fact : {"1. Конфигурация", "MODBUS RTU", "Напряжение фазы A (Ua) 0x000000", "device ID 0x2171 0x2171 совпадает",
                                 "Напряжение фазы A (Ua) 57.735 V в норме", "Частота (f) 49.980 Hz нет уставок",
                                 "Сеть, frequency: норма", "Сеть, voltage unbalance: не проверено", "Векторная диаграмма",
                                 "Запросов 6", "10.5 мс / 12.0 мс / 20.0 мс"})
            EXPECT_TRUE(all.contains(QString::fromUtf8(fact))) << fact;
        // The check table marks a differing row with this word, and every row is equal in the
        // passing cases.
        EXPECT_EQ(all.contains(QStringLiteral("РАЗЛИЧАЕТСЯ")), c.differingFields > 0);
        EXPECT_GE(imagesIn(w.pdf), 1) << "the phasor diagram is drawn";

        const QJsonObject json = jsonFile(w.json);
        EXPECT_EQ(json["schemaVersion"].toInt(), report::kSchemaVersion);
        EXPECT_EQ(json["module"]["deviceId"].toInt(), 8561);
        EXPECT_EQ(json["module"]["firmwareVersion"].toString(), "01.02");
        EXPECT_EQ(json["module"]["checksum"].toString(), "0x1234");
        EXPECT_EQ(json["operator"].toString(), r.operatorName);
        EXPECT_EQ(json["summary"]["checkPassed"].toBool(), c.differingFields == 0);
        EXPECT_EQ(json["summary"]["verdictsPassed"].toBool(), !c.verdictFails);
        const QJsonArray values = json["measurement"]["values"].toArray();
        ASSERT_EQ(values.size(), 3);
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QJsonObject v = values[i].toObject();
            // Doubles are compared exactly, so the JSON must carry the reading unrounded, while
            // the PDF prints it through measure_text::value (49.98 as "49.980").
            EXPECT_EQ(v["value"].toDouble(), r.measurement.snapshot.readings[size_t(i)].value);
            EXPECT_EQ(v["unit"].toString().toStdString(), r.measurement.plan.registers[size_t(i)].unit);
            // Ties the writers together: the JSON's value, formatted as the PDF formats it and
            // followed by its unit, must appear in the PDF text.
            EXPECT_TRUE(all.contains(QStringLiteral("%1 %2").arg(measure_text::value(v["value"].toDouble()), v["unit"].toString())))
                << v["name"].toString().toStdString();
        }
        // Only the first reading was made with Within; the other two keep NotSet.
        EXPECT_EQ(values[0].toObject()["setpoint"].toString(), "within");
        const QJsonObject direction = json["measurement"]["verdicts"].toArray()[0].toObject();
        EXPECT_EQ(direction["phase"].toString(), "B");
        // A failed result is written in capitals, a passed one in lower case.
        EXPECT_EQ(direction["result"].toString(), c.verdictFails ? "FAIL" : "pass");
        // Two rows in every case here: the device ID and one register row, since makeReport writes
        // at least one.
        EXPECT_EQ(json["check"]["fields"].toArray().size(), r.check.fields.size());
    }
}

// A check that differs in many fields names the first ones on page one and all of them in
// its section, so page one stays one page.
TEST(ReportWriters, ManyDifferingFieldsAreCutShortOnPageOneOnly)
{
    qtTestApp();
    QTemporaryDir dir;
    // Eight more differing fields than page one shows, so the remainder line must say 8; the equal
    // device ID row is not counted.
    const int n = report::kFieldsOnPageOne + 8;
    const Written w = write(dir, makeReport(n, true), QStringLiteral("many"));
    const QString one = squeezed(pdfText(w.pdf, 1));
    // Page one names fields up to register kFieldsOnPageOne and leaves out the next one.
    EXPECT_TRUE(one.contains(QStringLiteral("register %1 address:").arg(report::kFieldsOnPageOne))) << one.toStdString();
    EXPECT_FALSE(one.contains(QStringLiteral("register %1 address:").arg(report::kFieldsOnPageOne + 1)));
    EXPECT_TRUE(one.contains(QStringLiteral("… ещё 8 полей различаются")));
    // Cutting the list short keeps the wiring verdict on page one.
    EXPECT_TRUE(one.contains(QStringLiteral("СХЕМА ПОДКЛЮЧЕНИЯ: НАРУШЕНИЕ"))) << "the verdict still on page one";
    EXPECT_FALSE(one.contains(QStringLiteral("1. Конфигурация")));
    const QString all = squeezed(pdfText(w.pdf));
    // The full check section still lists the last field, n, with both its values.
    EXPECT_TRUE(all.contains(QStringLiteral("register %1 address 0x0000%1 0x0001%1 РАЗЛИЧАЕТСЯ").arg(n)));
}

// A file that cannot be created is reported, not taken for written.
TEST(ReportWriters, AnUnwritableTargetIsAnError)
{
    qtTestApp();
    QString error;
    // A path in a directory that does not exist: writePdf must return false, and the error text
    // must name the path.
    EXPECT_FALSE(report::writePdf(makeReport(0, false), QStringLiteral("/nonexistent-dir/r.pdf"), error));
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent-dir/r.pdf"))) << error.toStdString();
}

// Page one's verdict of the whole from the run of polls: accepted only when the check passed
// and every verdict that applies was judged and right (warnings allowed); not accepted with
// a fault; otherwise the measurement is incomplete and page one says why. What the polls got
// before they were cut short stays in the report.
TEST(ReportWriters, PageOneAcceptsOnlyAWholeJudgedRun)
{
    qtTestApp();
    QTemporaryDir dir;
    using R = host::VerdictResult;
    // A fault held through the required polls is decided before the port is lost, so that case is
    // not accepted rather than incomplete; a fault held for fewer polls leaves the run incomplete.
    struct Case {
        const char* name;
        std::vector<std::pair<R, R>> polls;  // current direction of phase B, frequency
        int valuelessPolls = 0;              // polls after them that brought nothing
        // Adds a last poll whose snapshot lost the port, and sets the stopped text that the JSON
        // then carries as non-null.
        bool portLostAtEnd = false;
        // Overrides the check's performed flag; without a check the whole is at best incomplete,
        // as the "no check" case shows.
        bool checkPerformed = true;
        const char* headline;
        // Expected summary.acceptance; only "accepted" may show the "МОДУЛЬ ПРИНЯТ" headline.
        const char* acceptance;
        // Expected both as summary.wiring and as the run's outcome in the JSON.
        const char* wiring;
        std::vector<const char*> pageOne;
        // False only when no poll brought values; then the value row is absent and
        // measurement.taken is false.
        bool valuesShown = true;
    } cases[] = {
        {"good", {{R::Pass, R::Pass}, {R::Pass, R::Pass}, {R::Pass, R::Pass}}, 0, false, true, "МОДУЛЬ ПРИНЯТ", "accepted", "passed",
         {"Схема подключения: нарушений нет (не проверено: 1)", "Опросов: 3, со значениями: 3; ожидаемое направление мощности: приём из сети"}},
        {"a warning", {{R::Pass, R::Warning}, {R::Pass, R::Warning}, {R::Pass, R::Warning}}, 0, false, true, "МОДУЛЬ ПРИНЯТ",
         "accepted", "passed", {"Сеть, frequency: предупреждение"}},
        {"too little load", {{R::CannotJudge, R::Pass}, {R::CannotJudge, R::Pass}, {R::CannotJudge, R::Pass}}, 0, false, true,
         "ИЗМЕРЕНИЕ НЕПОЛНОЕ", "incomplete", "not-judged",
         {"Схему подключения нельзя оценить при имеющейся нагрузке", "Фаза B, current direction: нельзя оценить при этой нагрузке"}},
        {"registers never received", {{R::Pass, R::NotReceived}, {R::Pass, R::NotReceived}, {R::Pass, R::NotReceived}}, 0, false,
         true, "ИЗМЕРЕНИЕ НЕПОЛНОЕ", "incomplete", "incomplete",
         {"ИЗМЕРЕНИЕ НЕПОЛНОЕ: схема подключения оценена не полностью", "регистры не получены ни в одном опросе: Сеть, frequency: нет данных"}},
        {"a failure not yet decided", {{R::Pass, R::Pass}, {R::Fail, R::Pass}, {R::Fail, R::Pass}}, 0, false, true,
         "ИЗМЕРЕНИЕ НЕПОЛНОЕ", "incomplete", "incomplete",
         {"нарушение держится 2 опроса из 3 нужных, к концу опроса не подтверждено: Фаза B, current direction: НАРУШЕНИЕ"}},
        {"polls that brought nothing", {}, 3, false, true, "ИЗМЕРЕНИЕ НЕПОЛНОЕ", "incomplete", "incomplete",
         {"ИЗМЕРЕНИЕ НЕПОЛНОЕ: ни один опрос не принёс значений (опросов: 3)", "no answer within 300 ms"}, false},
        {"the port lost after two polls", {{R::Pass, R::Pass}, {R::Pass, R::Pass}}, 0, true, true, "ИЗМЕРЕНИЕ НЕПОЛНОЕ",
         "incomplete", "passed", {"ИЗМЕРЕНИЕ НЕПОЛНОЕ: порт потерян в опросе 3: the port was lost"}},
        {"no check", {{R::Pass, R::Pass}, {R::Pass, R::Pass}, {R::Pass, R::Pass}}, 0, false, false, "ИЗМЕРЕНИЕ НЕПОЛНОЕ",
         "incomplete", "passed", {"Проверка конфигурации не выполнялась"}},
        {"a fault, then the port lost", {{R::Fail, R::Pass}, {R::Fail, R::Pass}, {R::Fail, R::Pass}}, 0, true, true,
         "МОДУЛЬ НЕ ПРИНЯТ", "not-accepted", "failed", {"СХЕМА ПОДКЛЮЧЕНИЯ: НАРУШЕНИЕ (держится 3 опроса подряд)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A passing report with one equal field, so only the check flag and the run below decide
        // page one.
        report::AcceptanceReport r = makeReport(0, false);
        r.check.performed = c.checkPerformed;
        report::Measurement& m = r.measurement;
        host::RunJudgement run;
        long poll = 0;
        for (const auto& [direction, frequency] : c.polls) {
            // Each poll starts from makeReport's passing snapshot, so only the two verdict results
            // differ between polls.
            host::Snapshot s = m.snapshot;
            // Poll numbers run on across the three loops, so after two polls the port-lost poll is
            // number 3, as in "порт потерян в опросе 3".
            s.poll = ++poll;
            s.verdicts[0].result = direction;
            s.verdicts[1].result = frequency;
            run.add(s);
        }
        for (int k = 0; k < c.valuelessPolls; ++k) {
            host::Snapshot s;
            s.poll = ++poll;
            // One default Reading per planned register keeps the row count equal to the plan while
            // carrying no value.
            s.readings.assign(m.plan.registers.size(), host::Reading{});
            // Only the direction verdict remains, marked NotReceived.
            s.verdicts = {{"current direction", "B", R::NotReceived, "Pa, Pb, Pc not received", {"Pa", "Pb", "Pc"}, {}}};
            s.error = "no answer within 300 ms";
            run.add(s);
        }
        if (c.portLostAtEnd) {
            host::Snapshot s;
            s.poll = ++poll;
            s.portLost = true;
            s.error = "the port was lost";
            run.add(s);
            // Uses the same counter as the port-lost snapshot, so the text names that poll.
            m.stopped = QStringLiteral("порт потерян в опросе %1: the port was lost").arg(poll);
        }
        m.take(m.plan, run);
        // With no values taken, the note is the error of the snapshot the run shows, e.g. "no
        // answer within 300 ms", which page one must print.
        if (!m.taken) m.note = QString::fromStdString(run.shown().error);
        // Hyphens replace the spaces in case names to form the file names.
        const Written w = write(dir, r, QString::fromLatin1(c.name).replace(' ', '-'));
        const QString one = squeezed(pdfText(w.pdf, 1));
        const QString all = squeezed(pdfText(w.pdf));
        EXPECT_TRUE(one.contains(QString::fromUtf8(c.headline))) << one.toStdString();
        EXPECT_EQ(one.contains(QStringLiteral("МОДУЛЬ ПРИНЯТ")), std::string(c.acceptance) == "accepted");
        // No case expects this phrase on page one.
        EXPECT_FALSE(one.contains(QStringLiteral("Нарушений не найдено")));
        for (const char* line : c.pageOne)
            EXPECT_TRUE(one.contains(QString::fromUtf8(line))) << line << "\n" << one.toStdString();
        EXPECT_EQ(all.contains(QStringLiteral("Напряжение фазы A (Ua) 57.735 V в норме")), c.valuesShown) << all.toStdString();

        const QJsonObject json = jsonFile(w.json);
        EXPECT_EQ(json["summary"]["acceptance"].toString(), c.acceptance);
        EXPECT_EQ(json["summary"]["wiring"].toString(), c.wiring);
        EXPECT_EQ(json["measurement"]["taken"].toBool(), c.valuesShown);
        // Every added snapshot counts, valueless and port-lost ones included: "the port lost after
        // two polls" gives 3.
        EXPECT_EQ(json["measurement"]["run"]["polls"].toInt(), poll);
        EXPECT_EQ(json["measurement"]["run"]["outcome"].toString(), c.wiring);
        EXPECT_EQ(json["measurement"]["run"]["faultPolls"].toInt(), host::kFaultPolls);
        // stopped is null in the JSON exactly when no stopped text was set.
        EXPECT_EQ(json["measurement"]["stopped"].isNull(), !c.portLostAtEnd);
    }
}
