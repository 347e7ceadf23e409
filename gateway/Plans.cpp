/*
 * Builds a plan for each line of the gateway configuration: for each module with a configuration
 * file, it reads the file's bytes, parses the file into a poll plan and checks it against the
 * line's other modules. Every fault goes into problems with the module's source line, and checking
 * goes on, so one run reports them all. The file bytes kept with each plan let sameAs tell whether
 * a reload changed a line. A result comes back only from a run that added no problem.
 */
#include "gateway/Plans.h"

#include "HeadlessForm.h"
#include "files/ConfigurationFile.h"
#include "host/PlanFromConfiguration.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace gateway {

namespace {

// Gives the text for the messages below; "?" is only for a value outside the three cases.
const char* protocolName(host::LineProtocol p)
{
    switch (p) {
    case host::LineProtocol::ModbusRtu: return "Modbus RTU";
    case host::LineProtocol::ModbusAscii: return "Modbus ASCII";
    case host::LineProtocol::Iec101: return "IEC 60870-5-101";
    }
    return "?";
}

// Compares the configured path, not the file's contents; LinePlan::sameAs compares the contents
// through fileBytes.
bool sameModule(const ModuleConfig& a, const ModuleConfig& b)
{
    return a.name == b.name && a.configuration == b.configuration && a.unit == b.unit && a.interval == b.interval;
}

}  // namespace

// Modules are compared position by position, so the same modules in another order count as a
// different line. An edited file also counts as a change even when its path is the same.
bool LinePlan::sameAs(const LinePlan& o) const
{
    const LineConfig& a = config;
    const LineConfig& b = o.config;
    if (a.name != b.name || a.port != b.port || a.interval != b.interval || a.timeout != b.timeout || a.rs485 != b.rs485
        || a.modules.size() != b.modules.size() || fileBytes != o.fileBytes)
        return false;
    for (std::size_t k = 0; k < a.modules.size(); ++k)
        if (!sameModule(a.modules[k], b.modules[k]))
            return false;
    return true;
}

std::optional<LoadedConfig> loadConfig(const std::string& path, std::vector<ConfigProblem>& problems)
{
    // Counts only problems added by this call, so entries already in the caller's vector do not by
    // themselves make the result empty.
    const std::size_t before = problems.size();
    LoadedConfig loaded;
    loaded.config = readConfig(path, problems);
    auto problem = [&](int line, std::string text) { problems.push_back({path, line, 0, std::move(text)}); };
    for (const LineConfig& line : loaded.config.lines) {
        LinePlan lp;
        lp.config = line;
        struct Seen {
            std::string module;
            int line;
        };
        std::map<int, Seen> addresses;
        for (const ModuleConfig& m : line.modules) {
            // A module without a configuration path gets no plan and no fileBytes entry, so it
            // takes no part in the checks.
            if (m.configuration.empty())
                continue;
            const std::string who = "module \"" + m.name + "\" of line \"" + line.name + "\"";
            // The raw bytes are read apart from the parse, for sameAs. A file that fails either
            // read is reported once.
            std::ifstream in(m.configuration, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            const FileReadOutcome read = readConfigurationFile(QString::fromStdString(m.configuration));
            if (!in || !read.opened) {
                problem(m.sourceLine, who + ": its configuration \"" + m.configuration
                                          + "\" cannot be read (no such file, or no permission): correct the path, relative to "
                                            "this file's folder");
                continue;
            }
            if (!read.file) {
                problem(m.sourceLine, who + ": its configuration \"" + m.configuration + "\" is not a valid configuration file ("
                                          + read.error.toStdString() + "): save it again with Tarvik or tarvik-dat");
                continue;
            }
            ModuleInfo info;
            info.line = line.name;
            info.module = m.name;
            info.unit = m.unit;
            info.interval = m.interval;
            try {
                QStringList notes;
                // Notes the form gives while loading are gathered here and never reported.
                HeadlessForm form([&](const QString& text) { notes << text; });
                loadConfiguration(*read.file, form);
                info.plan = host::planFromConfiguration(form);
            } catch (const std::invalid_argument& e) {
                problem(m.sourceLine, who + ": " + m.configuration + ": " + e.what());
                continue;
            }
            if (info.plan.registers.empty()) {
                problem(m.sourceLine, who + ": its configuration \"" + m.configuration + "\" has no registers to poll");
                continue;
            }
            // Protocol and mode are checked against the first accepted module only. A mismatched
            // module is still added, so later modules are compared with that first one, not with
            // it.
            if (const ModuleInfo* first = lp.modules.empty() ? nullptr : &lp.modules.front()) {
                if (info.plan.protocol != first->plan.protocol)
                    problem(m.sourceLine, who + " speaks " + protocolName(info.plan.protocol) + " but module \"" + first->module
                                              + "\" of the same line speaks " + protocolName(first->plan.protocol)
                                              + ": the modules of one line share its protocol");
                else if (info.plan.mode != first->plan.mode)
                    problem(m.sourceLine, who + " is set to " + info.plan.mode + " but module \"" + first->module
                                              + "\" of the same line to " + first->plan.mode
                                              + ": the modules of one line share its speed and framing");
            }
            // emplace keeps the first module at an address, so every later duplicate names that
            // one.
            auto [it, fresh] = addresses.emplace(info.plan.address, Seen{m.name, m.sourceLine});
            if (!fresh)
                problem(m.sourceLine, who + " has address " + std::to_string(info.plan.address) + ", as module \"" + it->second.module
                                          + "\" (line " + std::to_string(it->second.line)
                                          + " of the file): the modules of one line need addresses of their own");
            lp.modules.push_back(std::move(info));
            lp.fileBytes.push_back(bytes.str());
        }
        loaded.lines.push_back(std::move(lp));
    }
    if (problems.size() != before)
        return std::nullopt;
    return loaded;
}

}  // namespace gateway
