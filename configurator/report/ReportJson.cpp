/*
 * Turns an AcceptanceReport into one indented UTF-8 JSON document and writes byte buffers to disk
 * whole or not at all. toJson builds each section with the helpers in the anonymous namespace:
 * identity, configuration, check, and measurement with its polling run. It then passes the
 * top-level members to ordered, which writes them in the listed order instead of the sorted order
 * QJsonObject would use. Many unknown values become JSON null rather than dropped keys. The
 * measurement object gains its run only when polled and its snapshot keys only when taken.
 * writeFile goes through QSaveFile, so a failed write leaves an existing file as it was.
 */
#include "report/ReportJson.h"

#include "host/Output.h"
#include "host/RunJudgement.h"
#include "measure/MeasureText.h"
#include "host/Verdicts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace report {

namespace {

// An empty optional becomes JSON null rather than 0, so an unmeasured response time cannot be read
// as a real zero.
QJsonValue optionalNumber(const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(); }

// fromStdString reads the bytes as UTF-8.
QString text(const std::string& s) { return QString::fromStdString(s); }

// Each identity field is null when unknown: the optional device id and address when unset, the
// firmware and checksum when their strings are empty. The device id is converted to int before it
// is wrapped.
QJsonObject identityJson(const Identity& id)
{
    return {{"deviceId", id.deviceId ? QJsonValue(int(*id.deviceId)) : QJsonValue()},
            {"address", id.address ? QJsonValue(*id.address) : QJsonValue()},
            {"firmwareVersion", id.firmware.isEmpty() ? QJsonValue() : QJsonValue(id.firmware)},
            {"checksum", id.checksum.isEmpty() ? QJsonValue() : QJsonValue(id.checksum)}};
}

// Only reached with a value outside the three enumerators does this fall through to the empty
// string below.
const char* stateName(FieldRow::State s)
{
    switch (s) {
    case FieldRow::State::Equal: return "equal";
    case FieldRow::State::Differs: return "differs";
    case FieldRow::State::NotCompared: return "not compared";
    }
    return "";
}

// passed is null unless the check was performed, so a consumer can tell "not run" from "failed".
// command is null when empty, and each field's module value is null when the module gave none.
QJsonObject checkJson(const CheckSection& c)
{
    QJsonArray fields;
    for (const FieldRow& f : c.fields)
        fields.append(QJsonObject{{"field", f.field},
                                  {"configuration", f.configuration},
                                  {"module", f.module.isEmpty() ? QJsonValue() : QJsonValue(f.module)},
                                  {"state", QString::fromLatin1(stateName(f.state))}});
    return {{"performed", c.performed},
            {"command", c.command.isEmpty() ? QJsonValue() : QJsonValue(c.command)},
            {"passed", c.performed ? QJsonValue(c.passed) : QJsonValue()},
            {"message", c.message},
            {"notes", QJsonArray::fromStringList(c.notes)},
            {"fields", fields}};
}

// One object per verdict standing with its streak and poll counters; the counts are converted to
// qint64 so QJsonValue stores them as integers.
QJsonObject runObject(const host::RunSummary& run)
{
    QJsonArray verdicts;
    for (const host::VerdictStanding& v : run.verdicts) {
        QJsonArray regs;
        for (const std::string& r : v.verdict.registers) regs.append(text(r));
        verdicts.append(QJsonObject{{"check", text(v.verdict.check)},
                                    {"phase", text(v.verdict.phase)},
                                    {"standing", QString::fromLatin1(host::standingName(v.standing))},
                                    {"text", text(v.verdict.text)},
                                    {"registers", regs},
                                    {"failStreak", v.failStreak},
                                    {"failedPolls", static_cast<qint64>(v.failedPolls)},
                                    {"judgedPolls", static_cast<qint64>(v.judgedPolls)}});
    }
    return {{"outcome", QString::fromLatin1(host::runOutcomeName(run.outcome))},
            {"polls", static_cast<qint64>(run.polls)},
            {"pollsWithValues", static_cast<qint64>(run.pollsWithValues)},
            {"faultPolls", run.faultPolls},
            {"direction", QString::fromLatin1(host::directionName(run.expected.direction))},
            {"verdicts", verdicts}};
}

// Same spelling rule as stateName: one string per enumerator, empty only for an out-of-range
// value.
const char* acceptanceName(AcceptanceReport::Acceptance a)
{
    switch (a) {
    case AcceptanceReport::Acceptance::Accepted: return "accepted";
    case AcceptanceReport::Acceptance::NotAccepted: return "not-accepted";
    case AcceptanceReport::Acceptance::Incomplete: return "incomplete";
    }
    return "";
}

// The four base keys are always written. The run is added only when the window polled, and the
// return below stops before any snapshot data when no snapshot was taken, so an untaken
// measurement has no values, verdicts, phasors or statistics keys at all.
QJsonObject measurementJson(const Measurement& m)
{
    QJsonObject out{{"taken", m.taken}, {"note", m.note}, {"polled", m.polled},
                    {"stopped", m.stopped.isEmpty() ? QJsonValue() : QJsonValue(m.stopped)}};
    if (m.polled) out.insert("run", runObject(m.run));
    if (!m.taken) return out;
    const host::Snapshot& s = m.snapshot;
    QJsonArray values;
    // Walks the planned registers, not the readings: a plan of 10 registers with 8 readings still
    // yields 10 entries, the last two built from a default Reading. value and code are null unless
    // the reading is valid.
    for (std::size_t i = 0; i < m.plan.registers.size(); ++i) {
        const host::RegisterPlan& r = m.plan.registers[i];
        const host::Reading reading = i < s.readings.size() ? s.readings[i] : host::Reading{};
        values.append(QJsonObject{{"name", text(r.name)},
                                  {"address", static_cast<qint64>(r.address)},
                                  {"valid", reading.valid},
                                  {"value", reading.valid ? QJsonValue(reading.value) : QJsonValue()},
                                  {"code", reading.valid ? QJsonValue(static_cast<qint64>(reading.code)) : QJsonValue()},
                                  {"unit", text(r.unit)},
                                  {"setpoint", QString::fromLatin1(host::setpointText(reading.setpoint))},
                                  {"quality", measure_text::quality(reading)}});
    }
    QJsonArray verdicts;
    for (const host::Verdict& v : s.verdicts) {
        QJsonArray regs;
        for (const std::string& r : v.registers) regs.append(text(r));
        verdicts.append(QJsonObject{{"check", text(v.check)},
                                    {"phase", text(v.phase)},
                                    {"result", QString::fromLatin1(host::resultText(v.result))},
                                    {"text", text(v.text)},
                                    {"assumption", text(v.assumption)},
                                    {"registers", regs}});
    }
    QJsonArray phasors;
    for (const host::Phasor& p : s.phasors)
        phasors.append(QJsonObject{{"phase", QString(QChar::fromLatin1(p.phase))},
                                   {"voltage", optionalNumber(p.voltage)},
                                   {"current", optionalNumber(p.current)},
                                   {"angleDegrees", optionalNumber(p.angleDegrees)}});
    // All line counters are converted to qint64; the three response times go through
    // optionalNumber and are null when absent.
    const host::LineStatistics& st = s.statistics;
    out.insert("at", QString::fromStdString(host::utcText(s.at)));
    out.insert("poll", static_cast<qint64>(s.poll));
    out.insert("values", values);
    out.insert("verdicts", verdicts);
    // Summarises the snapshot's own verdicts through host::allPassed, separate from the run's
    // standings written under "run".
    out.insert("verdictsPassed", host::allPassed(s.verdicts));
    out.insert("phasors", phasors);
    out.insert("statistics", QJsonObject{{"requests", static_cast<qint64>(st.requests)},
                                         {"answers", static_cast<qint64>(st.answers)},
                                         {"timeouts", static_cast<qint64>(st.timeouts)},
                                         {"checksumErrors", static_cast<qint64>(st.checksumErrors)},
                                         {"otherErrors", static_cast<qint64>(st.otherErrors)},
                                         {"lateReplies", static_cast<qint64>(st.lateReplies)},
                                         {"wrongReplies", static_cast<qint64>(st.wrongReplies)},
                                         {"responseMinMs", optionalNumber(st.responseMinMs)},
                                         {"responseMedianMs", optionalNumber(st.responseMedianMs)},
                                         {"responseMaxMs", optionalNumber(st.responseMaxMs)}});
    // Written as a string even when empty, unlike the identity fields, which turn empty into null.
    out.insert("error", text(s.error));
    return out;
}

// QJsonObject keeps its keys sorted; the document's top level is written in reading order
// instead (the version first), each value as Qt writes it.
QByteArray ordered(const QList<QPair<QString, QJsonValue>>& members)
{
    // Builds the outer braces by hand so the members keep their order; each member is a
    // four-space-indented "key": value line.
    QByteArray out = "{\n";
    for (qsizetype i = 0; i < members.size(); ++i) {
        const QJsonValue& v = members[i].second;
        QByteArray value;
        if (v.isObject() || v.isArray()) {
            // Nested objects and arrays are written by Qt, indented, with the trailing newline
            // trimmed. Their inner lines get four more spaces so they sit under their key. Keys
            // inside them are still sorted.
            value = (v.isObject() ? QJsonDocument(v.toObject()) : QJsonDocument(v.toArray())).toJson(QJsonDocument::Indented).trimmed();
            value.replace("\n", "\n    ");
        } else {
            // A scalar: written as the one element of an array, brackets taken off.
            value = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
            // For the string abc, Compact gives ["abc"], and dropping the first and last bytes
            // leaves "abc" with Qt's own quoting and escaping; numbers, booleans and null come out
            // the same way.
            value = value.mid(1, value.size() - 2);
        }
        // The key gets the same treatment: written as a one-string array and stripped of its
        // brackets, so quotes and escapes match Qt's.
        out += "    " + QJsonDocument(QJsonArray{members[i].first}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + ": " + value;
        // A comma follows every member except the last.
        out += i + 1 < members.size() ? ",\n" : "\n";
    }
    return out + "}\n";
}

}  // namespace

// Settings become name/value objects. Each register row becomes an array of strings, laid out like
// the PDF's table under registerColumns.
QByteArray toJson(const AcceptanceReport& r)
{
    QJsonArray settings;
    for (const auto& s : r.settings) settings.append(QJsonObject{{"name", s.first}, {"value", s.second}});
    QJsonArray rows;
    for (const QStringList& row : r.registerRows) rows.append(QJsonArray::fromStringList(row));
    // The PDF indents the details of a finding; here each is a line of its own.
    QStringList findings;
    // Trimming drops the leading indentation that marks a detail line, so details and headlines
    // look alike here.
    for (const QString& line : r.findings()) findings << line.trimmed();
    // createdAt is converted to a fixed offset equal to its own, so the written time carries its
    // UTC offset. In the summary, checkPassed, verdictsPassed and wiring are null when there was
    // no check, no snapshot or no polling.
    return ordered({
        {"schemaVersion", kSchemaVersion},
        {"createdAt", r.createdAt.toOffsetFromUtc(r.createdAt.offsetFromUtc()).toString(Qt::ISODate)},
        {"operator", r.operatorName},
        {"port", r.port},
        {"configurationFile", r.configurationFile},
        {"module", identityJson(r.identity)},
        {"summary", QJsonObject{{"checkPassed", r.check.performed ? QJsonValue(r.check.passed) : QJsonValue()},
                                {"verdictsPassed", r.measurement.taken ? QJsonValue(!r.verdictFailed()) : QJsonValue()},
                                {"acceptance", QString::fromLatin1(acceptanceName(r.acceptance()))},
                                {"acceptanceText", r.acceptanceText()},
                                {"wiring", r.measurement.polled ? QJsonValue(QString::fromLatin1(host::runOutcomeName(r.measurement.run.outcome)))
                                                                : QJsonValue()},
                                {"findings", QJsonArray::fromStringList(findings)}}},
        {"configuration", QJsonObject{{"settings", settings},
                                      {"registerColumns", QJsonArray::fromStringList(r.registerColumns)},
                                      {"registers", rows}}},
        {"check", checkJson(r.check)},
        {"measurement", measurementJson(r.measurement)},
    });
}

// QSaveFile writes to a temporary file and replaces the target only on commit. A failed open, a
// short write or a failed commit all report the path with Qt's error text, and the target stays as
// it was.
bool writeFile(const QString& path, const QByteArray& bytes, QString& error)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        error = QStringLiteral("%1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}

}  // namespace report
