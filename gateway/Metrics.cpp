/*
 * Builds the Prometheus text for /metrics and the JSON for /healthz from a PollStore at a given
 * steady-clock instant. renderMetrics first declares every family in a fixed order through
 * Exposition, then adds samples for each module, each line and the queue. Exposition groups the
 * samples under their family, and text() writes HELP and TYPE only for families that received
 * samples. Registers appear only once read, and their codes and values only while fresh; verdicts
 * are dropped once the poll is older than three intervals. healthOf reads only the lines and is
 * healthy only when every line polls.
 */
#include "gateway/Metrics.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "measure/RegisterCoding.h"

namespace gateway {

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// NaN and infinities in the exposition's spelling; other values through to_chars in shortest
// round-trip form, so 0.25 prints as "0.25" and 1e21 as "1e+21".
std::string number(double v) {
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
}

// Escapes backslash, double quote and newline, the characters a quoted label value cannot hold;
// every other byte passes unchanged.
std::string escapeLabel(std::string_view v) {
    std::string out;
    for (char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string escapeJson(std::string_view v) {
    std::string out;
    for (char c : v) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (u < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", u);
            out += b;
        } else out += c;
    }
    return out;
}

// The families in the order they are first named; each written with its HELP and TYPE.
class Exposition {
public:
    // The first declaration of a name wins, and a later one with another type or help is ignored;
    // families_ maps a name to its index in order_.
    void family(const std::string& name, const std::string& type, const std::string& help) {
        if (families_.emplace(name, order_.size()).second)
            order_.push_back({name, type, help, {}});
    }
    // families_.at throws std::out_of_range for a family never declared, so every family sampled
    // must be declared in renderMetrics first.
    void sample(const std::string& family, const std::string& suffix, const Labels& labels, const std::string& value) {
        std::string line = family + suffix;
        if (!labels.empty()) {
            line += '{';
            // Labels are written in the order given, with no sorting or check for duplicate keys.
            for (std::size_t k = 0; k < labels.size(); ++k) {
                if (k) line += ',';
                line += labels[k].first + "=\"" + escapeLabel(labels[k].second) + '"';
            }
            line += '}';
        }
        line += ' ' + value + '\n';
        order_[families_.at(family)].samples += line;
    }
    void sample(const std::string& family, const Labels& labels, double value) { sample(family, "", labels, number(value)); }
    void sample(const std::string& family, const Labels& labels, long value) { sample(family, "", labels, std::to_string(value)); }
    // A family without samples is left out, including its HELP and TYPE lines.
    std::string text() const {
        std::string out;
        for (const Family& f : order_) {
            if (f.samples.empty()) continue;
            out += "# HELP " + f.name + ' ' + f.help + '\n';
            out += "# TYPE " + f.name + ' ' + f.type + '\n';
            out += f.samples;
        }
        return out;
    }

private:
    struct Family {
        std::string name, type, help, samples;
    };
    std::map<std::string, std::size_t> families_;
    std::vector<Family> order_;
};

// Takes the labels by value and returns the extended copy, so nested calls build label sets
// without changing the caller's.
Labels with(Labels labels, std::string key, std::string value) {
    labels.emplace_back(std::move(key), std::move(value));
    return labels;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The family of a measured quantity's value, in the base unit Prometheus names it by.
const char* familyOf(measure::Quantity q) {
    using measure::Quantity;
    // Voltages, currents and frequency are chosen by kind; powers fall through to the second
    // switch, where the P rows are active, the S rows apparent and every other power reactive.
    switch (measure::kindOf(q)) {
    case measure::Kind::PhaseVoltage:
    case measure::Kind::LineVoltage: return "pelmora_voltage_volts";
    case measure::Kind::Current: return "pelmora_current_amperes";
    case measure::Kind::Frequency: return "pelmora_frequency_hertz";
    case measure::Kind::PhasePower:
    case measure::Kind::TotalPower: break;
    }
    switch (q) {
    case Quantity::Pa: case Quantity::Pb: case Quantity::Pc: case Quantity::P: return "pelmora_active_power_watts";
    case Quantity::Sa: case Quantity::Sb: case Quantity::Sc: case Quantity::S: return "pelmora_apparent_power_voltamperes";
    default: return "pelmora_reactive_power_vars";
    }
}

// "A", "B", "C"; "AB", "BC", "CA" for the line voltages; "" for the rest.
std::string phaseLabel(measure::Quantity q) {
    using measure::Quantity;
    // Line voltages are matched by quantity first, since they take a pair of phases; every other
    // quantity takes the phase phaseOf gives it.
    switch (q) {
    case Quantity::Uab: return "AB";
    case Quantity::Ubc: return "BC";
    case Quantity::Uca: return "CA";
    default: break;
    }
    switch (measure::phaseOf(q)) {
    case measure::Phase::A: return "A";
    case measure::Phase::B: return "B";
    case measure::Phase::C: return "C";
    case measure::Phase::None: break;
    }
    return "";
}

// A value outside the listed results comes out as "unknown".
const char* resultName(host::VerdictResult r) {
    switch (r) {
    case host::VerdictResult::Pass: return "pass";
    case host::VerdictResult::Fail: return "fail";
    case host::VerdictResult::NotChecked: return "not_checked";
    case host::VerdictResult::NotApplicable: return "not_applicable";
    case host::VerdictResult::NotReceived: return "not_received";
    case host::VerdictResult::CannotJudge: return "cannot_judge";
    case host::VerdictResult::Warning: return "warning";
    }
    return "unknown";
}

// A value outside the listed protocols comes out as "unknown".
const char* protocolName(host::LineProtocol p) {
    switch (p) {
    case host::LineProtocol::ModbusRtu: return "modbus-rtu";
    case host::LineProtocol::ModbusAscii: return "modbus-ascii";
    case host::LineProtocol::Iec101: return "iec-101";
    }
    return "unknown";
}

// The info, sequence and duration histogram series are written even before a module's first
// snapshot; the poll age, register series and verdicts only with a snapshot.
void moduleMetrics(Exposition& x, const ModulePoll& m, std::chrono::steady_clock::time_point now) {
    const Labels module{{"line", m.info.line}, {"module", m.info.module}};
    x.sample("pelmora_module_info",
             with(with(module, "unit", std::to_string(m.info.unit)), "protocol", protocolName(m.info.plan.protocol)), 1L);
    x.sample("pelmora_module_poll_sequence", module, m.sequence);

    const DurationHistogram& h = m.durations;
    for (std::size_t k = 0; k < h.kBounds.size(); ++k)
        x.sample("pelmora_poll_duration_seconds", "_bucket", with(module, "le", number(h.kBounds[k])), std::to_string(h.buckets[k]));
    // The +Inf bucket and _count both take the histogram's total count.
    x.sample("pelmora_poll_duration_seconds", "_bucket", with(module, "le", "+Inf"), std::to_string(h.count));
    x.sample("pelmora_poll_duration_seconds", "_sum", module, number(h.sum));
    x.sample("pelmora_poll_duration_seconds", "_count", module, std::to_string(h.count));

    if (!m.snapshot)
        return;
    // Measured from when the last poll ended.
    x.sample("pelmora_module_last_poll_age_seconds", module, seconds(now - m.polledAt));

    const host::PollPlan& plan = m.info.plan;
    std::set<std::string> named;
    // Readings pair with plan registers by index, and only as far as the shorter of the two goes.
    for (std::size_t k = 0; k < plan.registers.size() && k < m.snapshot->readings.size(); ++k) {
        const host::RegisterPlan& r = plan.registers[k];
        const host::Reading& reading = m.snapshot->readings[k];
        // A row with a quantity is named by the quantity's symbol, any other row by its own name.
        std::string name = r.quantity ? std::string(measure::symbol(*r.quantity)) : r.name;
        // Two rows of one name (two "Reserve" rows) stay two series: the later ones carry their address.
        if (!named.insert(name).second)
            name += " @" + std::to_string(r.address);
        // A reading whose readAt is the default time point publishes nothing, not even an age.
        if (reading.readAt == std::chrono::steady_clock::time_point{})
            continue;   // never read
        const Labels reg = with(module, "register", name);
        x.sample("pelmora_reading_age_seconds", reg, seconds(now - reading.readAt));
        // A stale reading keeps only its age; its code, value and setpoint series are left out.
        if (!isFresh(reading, m.info.interval, now))
            continue;
        x.sample("pelmora_register_code", reg, static_cast<long>(reading.code));
        if (r.quantity) {
            Labels labels = reg;
            if (const std::string phase = phaseLabel(*r.quantity); !phase.empty())
                labels = with(labels, "phase", phase);
            // The reading's value is primary in the row's unit with its prefix.
            x.sample(familyOf(*r.quantity), labels, reading.value * (r.unitScale != 0.0 ? r.unitScale : 1.0));
        } else {
            // A row without a quantity keeps its own unit as a label and its value unscaled.
            x.sample("pelmora_register_value", with(reg, "unit", r.unit), reading.value);
        }
        // Three samples, 1 for the state the value is in and 0 for the other two, so each state
        // has a series of its own.
        if (reading.setpoint != host::SetpointState::NotSet) {
            static constexpr std::pair<host::SetpointState, const char*> kStates[] = {
                {host::SetpointState::Below, "below"}, {host::SetpointState::Within, "within"}, {host::SetpointState::Above, "above"}};
            for (const auto& [state, text] : kStates)
                x.sample("pelmora_setpoint_state", with(reg, "state", text), reading.setpoint == state ? 1L : 0L);
        }
    }

    // With a 1 s interval, verdicts stay published for polls that ended up to 3 s ago.
    if (now - m.polledAt > 3 * m.info.interval)
        return;   // the verdicts of a poll that old say nothing of now
    static constexpr host::VerdictResult kResults[] = {
        host::VerdictResult::Pass, host::VerdictResult::Fail, host::VerdictResult::Warning, host::VerdictResult::CannotJudge,
        host::VerdictResult::NotReceived, host::VerdictResult::NotChecked, host::VerdictResult::NotApplicable};
    // Each verdict gives seven samples, one per result in kResults, of which at most the matching
    // one is 1.
    for (const host::Verdict& v : m.snapshot->verdicts) {
        const Labels labels = with(with(module, "check", v.check), "phase", v.phase);
        for (host::VerdictResult r : kResults)
            x.sample("pelmora_verdict", with(labels, "result", resultName(r)), v.result == r ? 1L : 0L);
    }
}

void lineMetrics(Exposition& x, const LineState& l, std::chrono::steady_clock::time_point now) {
    const Labels line{{"line", l.name}};
    x.sample("pelmora_line_polling", line, l.polling ? 1L : 0L);
    // Time since the store's changedAt for the line.
    x.sample("pelmora_line_state_seconds", line, seconds(now - l.changedAt));
    const host::LineStatistics& s = l.statistics;
    x.sample("pelmora_line_requests_total", line, s.requests);
    x.sample("pelmora_line_answers_total", line, s.answers);
    x.sample("pelmora_line_timeouts_total", line, s.timeouts);
    x.sample("pelmora_line_checksum_errors_total", line, s.checksumErrors);
    x.sample("pelmora_line_other_errors_total", line, s.otherErrors);
    x.sample("pelmora_line_late_replies_total", line, s.lateReplies);
    x.sample("pelmora_line_wrong_replies_total", line, s.wrongReplies);
    // Response times arrive in milliseconds and are published in seconds; a statistic with no
    // value yet is left out.
    const std::pair<const char*, const std::optional<double>*> times[] = {
        {"min", &s.responseMinMs}, {"median", &s.responseMedianMs}, {"max", &s.responseMaxMs}};
    for (const auto& [which, value] : times)
        if (*value)
            x.sample("pelmora_line_response_time_seconds", with(line, "statistic", which), **value / 1000.0);
}

}  // namespace

// Every age in the output is computed against the one now passed in.
std::string renderMetrics(const PollStore& store, std::chrono::steady_clock::time_point now) {
    Exposition x;
    // Declared first so that the output keeps one order whatever is present.
    x.family("pelmora_voltage_volts", "gauge", "Voltage, primary, in volts (phase: A, B, C or AB, BC, CA for line voltages).");
    x.family("pelmora_current_amperes", "gauge", "Current, primary, in amperes.");
    x.family("pelmora_active_power_watts", "gauge", "Active power, primary, in watts (signed: the direction of flow).");
    x.family("pelmora_reactive_power_vars", "gauge", "Reactive power, primary, in volt-amperes reactive (register Q'a..Q'c: quadrature).");
    x.family("pelmora_apparent_power_voltamperes", "gauge", "Apparent power, primary, in volt-amperes.");
    x.family("pelmora_frequency_hertz", "gauge", "Frequency in hertz.");
    x.family("pelmora_register_value", "gauge", "A register without a measured quantity, in the unit its row names.");
    x.family("pelmora_register_code", "gauge", "A register's code as the module sent it.");
    x.family("pelmora_reading_age_seconds", "gauge", "Seconds since the register was last read.");
    x.family("pelmora_setpoint_state", "gauge", "1 for the setpoint state the register's value is in (below, within, above).");
    x.family("pelmora_verdict", "gauge", "1 for the result a wiring check came to in the last poll, 0 for the others.");
    x.family("pelmora_module_info", "gauge", "A configured module, its Modbus TCP unit and protocol.");
    x.family("pelmora_module_poll_sequence", "gauge", "The module's last poll number (kept across restarts).");
    x.family("pelmora_module_last_poll_age_seconds", "gauge", "Seconds since the module's last poll ended.");
    x.family("pelmora_poll_duration_seconds", "histogram", "How long the module's polls took.");
    x.family("pelmora_line_polling", "gauge", "1 when the line's port is open and its last poll brought an answer.");
    x.family("pelmora_line_state_seconds", "gauge", "Seconds since the line began or stopped polling.");
    x.family("pelmora_line_requests_total", "counter", "Requests sent on the line.");
    x.family("pelmora_line_answers_total", "counter", "Answers received on the line.");
    x.family("pelmora_line_timeouts_total", "counter", "Requests left unanswered.");
    x.family("pelmora_line_checksum_errors_total", "counter", "Replies with a wrong CRC, LRC or FT1.2 checksum.");
    x.family("pelmora_line_other_errors_total", "counter", "Exceptions and malformed replies.");
    x.family("pelmora_line_late_replies_total", "counter", "Replies that came after their request's timeout (discarded).");
    x.family("pelmora_line_wrong_replies_total", "counter", "Replies that did not fit their request.");
    x.family("pelmora_line_response_time_seconds", "gauge", "Response times on the line (statistic: min, median, max).");
    x.family("pelmora_queue_depth", "gauge", "Polls queued on disk, not yet acknowledged by the broker.");
    x.family("pelmora_queue_published_total", "counter", "Polls the broker acknowledged since start.");
    x.family("pelmora_queue_dropped_total", "counter", "Polls that fell off the queue's bound since start.");
    x.family("pelmora_queue_duplicates_total", "counter", "Polls sent again after a reconnect without an acknowledgement.");
    x.family("pelmora_broker_connected", "gauge", "1 while the MQTT broker is connected.");

    // Modules first, then lines, then the queue; the output order still follows the family
    // declarations above.
    for (const ModulePoll& m : store.modules())
        moduleMetrics(x, m, now);
    for (const LineState& l : store.lines())
        lineMetrics(x, l, now);
    // The queue series carry no labels and are sampled on every render, so they are always
    // present.
    const QueueState q = store.queueState();
    x.sample("pelmora_queue_depth", {}, q.depth);
    x.sample("pelmora_queue_published_total", {}, q.published);
    x.sample("pelmora_queue_dropped_total", {}, q.dropped);
    x.sample("pelmora_queue_duplicates_total", {}, q.duplicates);
    x.sample("pelmora_broker_connected", {}, q.brokerConnected ? 1L : 0L);
    return x.text();
}

Health healthOf(const PollStore& store, std::chrono::steady_clock::time_point now) {
    Health h;
    std::string lines;
    for (const LineState& l : store.lines()) {
        // healthy starts true, so a store with no lines is healthy, and one line that does not
        // poll makes it false.
        h.healthy = h.healthy && l.polling;
        if (!lines.empty()) lines += ',';
        lines += "{\"line\":\"" + escapeJson(l.name) + "\",\"port\":\"" + escapeJson(l.port) + "\",\"polling\":"
                 + (l.polling ? "true" : "false") + ",\"error\":\"" + escapeJson(l.error) + "\",\"for_seconds\":"
                 + number(std::floor(seconds(now - l.changedAt) * 1000.0) / 1000.0) + "}";
    }
    h.json = std::string("{\"healthy\":") + (h.healthy ? "true" : "false") + ",\"lines\":[" + lines + "]}\n";
    return h;
}

}  // namespace gateway
