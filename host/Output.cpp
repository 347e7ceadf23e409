/*
 * Turns a poll's Snapshot and a run's RunSummary into three outward forms: a CSV log through
 * CsvLog, one JSON object per poll through jsonLine, and padded terminal text through snapshotText
 * and runText. Every writer walks the plan's registers in plan order and reads the snapshot's
 * readings at the same position; a position past the end of readings is written as a
 * default-constructed Reading. CsvLog holds a file descriptor and its own copy of the plan, so
 * open() or append() must succeed before write(), and each write() sends one line from line()
 * through writeAll(). All texts and numbers pass through the file-local helpers csvField, json and
 * jsonNumber for quoting and escaping.
 */
#include "host/Output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "host/OutputFiles.h"
#include "host/Verdicts.h"

namespace host {

namespace {

// Quotes only when it must: a text holding a comma, quote, CR or LF is wrapped in quotes with each
// inner quote doubled, so "a"b becomes """a""b". Any other text, the empty one included, passes
// through unchanged.
std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string json(const std::string& text)
{
    std::string out = "\"";
    // Iterating as unsigned char keeps bytes of 0x80 and above from comparing as negative, so
    // UTF-8 sequences are copied whole instead of being caught by the c < 0x20 test.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04x", c);
                out += u;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// JSON has no NaN or infinity, so those and an absent value become null. %.9g keeps nine
// significant digits, so 230.123456789 is written as 230.123457.
std::string jsonNumber(std::optional<double> x)
{
    if (!x || !std::isfinite(*x))
        return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", *x);
    return text;
}

// The words jsonLine writes as a verdict's result; a value outside the listed enumerators gives an
// empty string.
std::string verdictResultWord(VerdictResult r)
{
    switch (r) {
    case VerdictResult::Pass: return "pass";
    case VerdictResult::Fail: return "fail";
    case VerdictResult::NotChecked: return "not-checked";
    case VerdictResult::NotApplicable: return "not-applicable";
    case VerdictResult::NotReceived: return "not-received";
    case VerdictResult::CannotJudge: return "cannot-judge";
    case VerdictResult::Warning: return "warning";
    }
    return "";
}

}  // namespace

// Splits the time into whole seconds for gmtime_r and a millisecond remainder for the fraction, so
// 12345 ms gives seconds 12 and fraction 345. gmtime_r fills a local tm instead of a shared one,
// so calls from several threads do not overwrite each other.
std::string utcText(std::chrono::system_clock::time_point at)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

// A NaN or infinite value gives an empty text, which the CSV log writes as an empty field, the
// same as a register not read. Finite values keep six significant digits, so 230.123456 prints as
// 230.123 and 1234567 as 1.23457e+06.
std::string valueText(double value)
{
    if (!std::isfinite(value))
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// NotSet, or a value outside the enumerators, gives an empty text; jsonLine writes this as "" and
// the table leaves the column blank.
const char* setpointText(SetpointState state)
{
    switch (state) {
    case SetpointState::Below: return "below";
    case SetpointState::Within: return "within";
    case SetpointState::Above: return "above";
    case SetpointState::NotSet: return "";
    }
    return "";
}

CsvLog::~CsvLog()
{
    close();
}

// Writes "time", then one column per register in plan order; a register U1 with unit V gives U1
// [V]. CsvLog::append passes this same text to openAppendLog, which compares it with an existing
// file's first line, so any change to this format makes older logs refuse to be appended to.
std::string CsvLog::headerLine(const PollPlan& plan)
{
    std::string out = "time";
    for (const RegisterPlan& r : plan.registers)
        out += "," + csvField(r.unit.empty() ? r.name : r.name + " [" + r.unit + "]");
    return out + "\n";
}

// Every register gives a field even without a reading, so each line has as many commas as the
// header. For a plan of 3 registers whose second was not read, the line reads time,230,,5. Values
// are numbers or empty, so they never need csvField's quoting.
std::string CsvLog::line(const PollPlan& plan, const Snapshot& snapshot)
{
    std::string out = utcText(snapshot.at);
    for (std::size_t k = 0; k < plan.registers.size(); ++k) {
        out += ",";
        // A reading is valid only when this poll read it (the Monitor marks the others).
        if (k < snapshot.readings.size() && snapshot.readings[k].valid)
            out += valueText(snapshot.readings[k].value);
    }
    return out + "\n";
}

// Calling close() first means a CsvLog reopened on another path drops its old descriptor. O_TRUNC
// empties an existing file. The plan is copied so that later write() calls format against the plan
// the header was written for.
bool CsvLog::open(const std::string& path, const PollPlan& plan, std::string& error)
{
    close();
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        error = "cannot write \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    m_plan = plan;
    return writeAll(headerLine(plan), error);
}

// Unlike open(), this keeps an existing file whose first line equals this plan's header, and
// writes the header only into a new or empty file. openAppendLog returns -1 with error set on any
// refusal, and m_fd then stays -1.
bool CsvLog::append(const std::string& path, const PollPlan& plan, std::string& error)
{
    close();
    m_fd = openAppendLog(path, headerLine(plan), error);
    if (m_fd < 0)
        return false;
    m_plan = plan;
    return true;
}

// Before a successful open() or append(), or after close(), m_fd is -1 and the call fails without
// touching any file.
bool CsvLog::write(const Snapshot& snapshot, std::string& error)
{
    if (m_fd < 0) {
        error = "the log is not open";
        return false;
    }
    return writeAll(line(m_plan, snapshot), error);
}

// write() may take fewer bytes than asked, so the loop sends the rest until everything is out.
// EINTR retries; any other failure, or a write of zero bytes, stops with the errno text.
bool CsvLog::writeAll(const std::string& text, std::string& error)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::string("cannot write the log: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Setting m_fd to -1 after closing makes a second close(), and the destructor's close(), do
// nothing.
void CsvLog::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Names each set quality bit by its two-letter flag, in the table's order, separated by spaces:
// kInvalid with kOverflow gives IV OV. No bit set gives an empty text.
std::string qualityText(std::uint8_t q)
{
    static const std::pair<std::uint8_t, const char*> flags[] = {
        {quality::kInvalid, "IV"}, {quality::kNotTopical, "NT"}, {quality::kSubstituted, "SB"},
        {quality::kBlocked, "BL"}, {quality::kOverflow, "OV"}};
    std::string out;
    for (const auto& [bit, name] : flags)
        if (q & bit)
            out += (out.empty() ? "" : " ") + std::string(name);
    return out;
}

// Registers without textK1 are skipped. The rest are grouped by the exact pair of textK1 and k1,
// compared with ==: two registers with text 1 and k1 0.5 share one group, while a third with text
// 1 and k1 2 starts another. Groups keep the order in which their first register appears in the
// plan. A register with a quantity is listed by its symbol, otherwise by its name.
std::vector<CoefficientDifference> coefficientDifferences(const PollPlan& plan)
{
    std::vector<CoefficientDifference> groups;
    for (const RegisterPlan& r : plan.registers) {
        if (!r.textK1)
            continue;
        const std::string name = r.quantity ? std::string(measure::symbol(*r.quantity)) : r.name;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const CoefficientDifference& x) { return x.text == *r.textK1 && x.k1 == r.k1; });
        if (g == groups.end())
            groups.push_back({*r.textK1, r.k1, {name}});
        else
            g->registers.push_back(name);
    }
    return groups;
}

// The count in the sentence is of registers across all groups, not of groups. Groups of 2 and 1
// registers give "3 registers (K1 1, module 0.5: A B; K1 1, module 2: C)". With no group the
// result is empty, so callers can skip the note.
std::string coefficientNote(const PollPlan& plan)
{
    const std::vector<CoefficientDifference> groups = coefficientDifferences(plan);
    std::size_t count = 0;
    for (const CoefficientDifference& g : groups)
        count += g.registers.size();
    if (!count)
        return {};
    // The coefficient source changes only the wording: what the module holds versus what a write
    // of this configuration sends.
    const bool module = plan.coefficients == PollPlan::CoefficientSource::Module;
    std::ostringstream out;
    out << "K1: " << (module ? "the module holds" : "a write of this configuration sends") << " other coefficients than the K1 of "
        << count << (count == 1 ? " register" : " registers") << " in the configuration (";
    for (std::size_t k = 0; k < groups.size(); ++k) {
        out << (k ? "; " : "") << "K1 " << valueText(groups[k].text) << ", " << (module ? "module " : "sent ")
            << valueText(groups[k].k1) << ":";
        for (const std::string& n : groups[k].registers)
            out << " " << n;
    }
    out << "); the values are converted with " << (module ? "the module's" : "the sent ones, as a module written from this file holds them");
    return out.str();
}

// Exposes the file-local escaper, so other writers produce strings escaped exactly as jsonLine's
// are.
std::string jsonText(const std::string& text)
{
    return json(text);
}

// The counters are written as they are. The three response times go through jsonNumber, so an
// absent one becomes null.
std::string statisticsJson(const LineStatistics& st)
{
    std::ostringstream out;
    out << "{\"requests\":" << st.requests << ",\"answers\":" << st.answers << ",\"timeouts\":" << st.timeouts
        << ",\"checksumErrors\":" << st.checksumErrors << ",\"otherErrors\":" << st.otherErrors
        << ",\"lateReplies\":" << st.lateReplies << ",\"wrongReplies\":" << st.wrongReplies
        << ",\"responseMinMs\":" << jsonNumber(st.responseMinMs) << ",\"responseMedianMs\":" << jsonNumber(st.responseMedianMs)
        << ",\"responseMaxMs\":" << jsonNumber(st.responseMaxMs) << "}";
    return out.str();
}

// Builds the object by hand in one fixed key order. The code field is written for every register.
// For a reading that is not valid, value is null and setpoint and quality are empty strings,
// whatever the Reading holds.
std::string jsonLine(const PollPlan& plan, const Snapshot& s, const RunSummary* run)
{
    std::ostringstream out;
    out << "{\"poll\":" << s.poll << ",\"time\":" << json(utcText(s.at)) << ",\"values\":[";
    for (std::size_t k = 0; k < plan.registers.size(); ++k) {
        const RegisterPlan& r = plan.registers[k];
        const Reading reading = k < s.readings.size() ? s.readings[k] : Reading{};
        out << (k ? "," : "") << "{\"name\":" << json(r.name) << ",\"address\":" << r.address << ",\"valid\":"
            << (reading.valid ? "true" : "false") << ",\"code\":" << reading.code
            << ",\"value\":" << (reading.valid ? jsonNumber(reading.value) : "null") << ",\"unit\":" << json(r.unit)
            << ",\"setpoint\":" << json(reading.valid ? setpointText(reading.setpoint) : "")
            << ",\"quality\":" << json(reading.valid ? qualityText(reading.quality) : "") << "}";
    }
    out << "],\"verdicts\":[";
    for (std::size_t k = 0; k < s.verdicts.size(); ++k) {
        const Verdict& v = s.verdicts[k];
        out << (k ? "," : "") << "{\"check\":" << json(v.check) << ",\"phase\":" << json(v.phase)
            << ",\"result\":" << json(verdictResultWord(v.result)) << ",\"text\":" << json(v.text)
            << ",\"assumption\":" << json(v.assumption) << ",\"registers\":[";
        for (std::size_t i = 0; i < v.registers.size(); ++i)
            out << (i ? "," : "") << json(v.registers[i]);
        out << "]}";
    }
    out << "],\"phasors\":[";
    for (std::size_t k = 0; k < s.phasors.size(); ++k) {
        const Phasor& p = s.phasors[k];
        out << (k ? "," : "") << "{\"phase\":" << json(std::string(1, p.phase)) << ",\"voltage\":" << jsonNumber(p.voltage)
            << ",\"current\":" << jsonNumber(p.current) << ",\"angle\":" << jsonNumber(p.angleDegrees) << "}";
    }
    out << "],\"statistics\":" << statisticsJson(s.statistics) << ",\"error\":" << json(s.error)
        << ",\"portLost\":" << (s.portLost ? "true" : "false");
    // The "run" key appears only when a summary is passed; without one it is left out, not written
    // as null.
    if (run)
        out << ",\"run\":" << runJson(*run);
    out << "}";
    return out.str();
}

// The columns start at the heading widths (Name 4, Value 5, Unit 4) and grow to the widest entry,
// so a register named Voltage L1 widens the first column to 10. An unread register shows - as its
// value. Value widths use size() because number texts are single-byte.
std::string snapshotText(const PollPlan& plan, const Snapshot& s)
{
    std::ostringstream out;
    out << "Poll " << s.poll << " at " << utcText(s.at) << "\n";
    std::size_t nameWidth = 4, valueWidth = 5, unitWidth = 4;
    std::vector<std::string> values;
    // Widths count characters, not bytes: names are UTF-8 (Cyrillic letters take two bytes).
    auto width = [](const std::string& text) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each character
        // counts once whatever its byte length.
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    for (std::size_t k = 0; k < plan.registers.size(); ++k) {
        const Reading reading = k < s.readings.size() ? s.readings[k] : Reading{};
        values.push_back(reading.valid ? valueText(reading.value) : "-");
        nameWidth = std::max(nameWidth, width(plan.registers[k].name));
        valueWidth = std::max(valueWidth, values.back().size());
        unitWidth = std::max(unitWidth, width(plan.registers[k].unit));
    }
    // Pads on the left for right-aligned values and on the right otherwise. A text already wider
    // than `to` gets no fill and is not cut.
    auto pad = [&](const std::string& text, std::size_t to, bool right) {
        const std::string fill(to > width(text) ? to - width(text) : 0, ' ');
        return right ? fill + text : text + fill;
    };
    out << "  " << pad("Name", nameWidth, false) << "  " << pad("Value", valueWidth, true) << "  " << pad("Unit", unitWidth, false)
        << "  Setpoint\n";
    for (std::size_t k = 0; k < plan.registers.size(); ++k) {
        const Reading reading = k < s.readings.size() ? s.readings[k] : Reading{};
        // below and above get the setpoint label appended in quotes, exactly as written here;
        // within and an empty state are shown unchanged.
        std::string state = reading.valid ? setpointText(reading.setpoint) : "";
        if (state == "below")
            state = "below \"Уставка <\"";
        else if (state == "above")
            state = "above \"Уставка >\"";
        // A valid reading with any quality flag is shown with its flags and marked not judged, in
        // line with Monitor's rule that verdicts use only unflagged readings. Its setpoint state,
        // if any, follows after a semicolon.
        if (reading.valid && (reading.quality & quality::kAny))
            state = "quality " + qualityText(reading.quality) + ", not judged" + (state.empty() ? "" : "; " + state);
        out << "  " << pad(plan.registers[k].name, nameWidth, false) << "  " << pad(values[k], valueWidth, true) << "  "
            << pad(plan.registers[k].unit, unitWidth, false) << "  " << state << "\n";
    }
    out << "Verdicts:\n";
    for (const Verdict& v : s.verdicts) {
        // resultText is padded to 11 characters so the check names line up. The assumption line's
        // 14 spaces (2 + 11 + 1) put it under the check name.
        out << "  " << pad(resultText(v.result), 11, false) << " " << v.check << (v.phase.empty() ? "" : ", phase " + v.phase) << ": "
            << v.text;
        // The register list is left out for NotChecked and NotApplicable verdicts. The assumption
        // is printed only for a failure.
        if (!v.registers.empty() && v.result != VerdictResult::NotChecked && v.result != VerdictResult::NotApplicable) {
            out << " [";
            for (std::size_t i = 0; i < v.registers.size(); ++i)
                out << (i ? ", " : "") << v.registers[i];
            out << "]";
        }
        out << "\n";
        if (v.result == VerdictResult::Fail && !v.assumption.empty())
            out << "              assuming: " << v.assumption << "\n";
    }
    const LineStatistics& st = s.statistics;
    out << "Line: " << st.requests << " requests, " << st.answers << " answers, " << st.timeouts << " timeouts, "
        << st.checksumErrors << " checksum errors, " << st.otherErrors << " other errors, " << st.lateReplies
        << " late replies dropped, " << st.wrongReplies << " wrong replies";
    // The timing part appears only when a median exists. Min and max are dereferenced under the
    // same test, so the statistics must set all three together.
    if (st.responseMedianMs)
        out << "; response " << valueText(*st.responseMinMs) << " / " << valueText(*st.responseMedianMs) << " / "
            << valueText(*st.responseMaxMs) << " ms (min / median / max)";
    out << "\n";
    if (!s.error.empty())
        out << "Error: " << s.error << "\n";
    return out.str();
}

// Unlike jsonLine's verdicts, each entry carries its standing and failure counts instead of a
// result and an assumption.
std::string runJson(const RunSummary& run)
{
    std::ostringstream out;
    out << "{\"outcome\":" << json(runOutcomeName(run.outcome)) << ",\"polls\":" << run.polls
        << ",\"pollsWithValues\":" << run.pollsWithValues << ",\"faultPolls\":" << run.faultPolls
        << ",\"direction\":" << json(directionName(run.expected.direction)) << ",\"verdicts\":[";
    for (std::size_t k = 0; k < run.verdicts.size(); ++k) {
        const VerdictStanding& v = run.verdicts[k];
        out << (k ? "," : "") << "{\"check\":" << json(v.verdict.check) << ",\"phase\":" << json(v.verdict.phase)
            << ",\"standing\":" << json(standingName(v.standing)) << ",\"text\":" << json(v.verdict.text)
            << ",\"registers\":[";
        for (std::size_t i = 0; i < v.verdict.registers.size(); ++i)
            out << (i ? "," : "") << json(v.verdict.registers[i]);
        out << "],\"failStreak\":" << v.failStreak << ",\"failedPolls\":" << v.failedPolls << "}";
    }
    out << "]}";
    return out.str();
}

// Prints a headline with the outcome and the fault threshold, then lists verdicts by standing in a
// fixed order: faults, pending failures, registers never received, too little load, warnings.
// Verdicts of any other standing get no line.
std::string runText(const RunSummary& run)
{
    std::ostringstream out;
    out << "Run: " << run.polls << (run.polls == 1 ? " poll" : " polls") << " (" << run.pollsWithValues
        << " with values), expected direction " << directionName(run.expected.direction) << ": ";
    switch (run.outcome) {
    case RunOutcome::Passed: out << "the wiring passed"; break;
    case RunOutcome::Failed: out << "the wiring FAILED"; break;
    case RunOutcome::Incomplete: out << "the measurement is INCOMPLETE"; break;
    case RunOutcome::NotJudged: out << "the wiring could not be judged under the load present"; break;
    }
    out << " (a fault counts when it holds for " << run.faultPolls << " consecutive polls)\n";
    if (run.polls > 0 && run.pollsWithValues == 0)
        out << "  no poll brought a value\n";
    auto line = [&](const char* what, const VerdictStanding& v) {
        out << "  " << what << ": " << v.verdict.check << (v.verdict.phase.empty() ? "" : ", phase " + v.verdict.phase);
        if (!v.verdict.text.empty())
            out << ": " << v.verdict.text;
        if (!v.verdict.registers.empty()) {
            out << " [";
            for (std::size_t i = 0; i < v.verdict.registers.size(); ++i)
                out << (i ? ", " : "") << v.verdict.registers[i];
            out << "]";
        }
        out << "\n";
    };
    // A fault line names the poll where its failing series began, taken from seriesFrom.
    for (const VerdictStanding* v : run.with(Standing::Fault))
        line(("fault (from poll " + std::to_string(v->seriesFrom) + ")").c_str(), *v);
    // A pending line shows the failures so far against the faultPolls needed, as "failing in the
    // last 2 of 3 polls". The temporary string lives to the end of the full expression, so its
    // c_str() stays valid for the call to line.
    for (const VerdictStanding* v : run.with(Standing::Pending))
        line(("failing in the last " + std::to_string(v->failStreak) + " of " + std::to_string(run.faultPolls)
              + " polls it needs to count, not decided")
                 .c_str(),
             *v);
    // The list of registers never received is printed only when some poll brought values; when
    // none did, the single line above covers it.
    if (run.pollsWithValues > 0)
        for (const VerdictStanding* v : run.with(Standing::NotReceived))
            line("registers not received in any poll", *v);
    for (const VerdictStanding* v : run.with(Standing::CannotJudge))
        line("cannot be judged under the load present", *v);
    for (const VerdictStanding* v : run.with(Standing::Warning))
        line("warning", *v);
    return out.str();
}

}  // namespace host
