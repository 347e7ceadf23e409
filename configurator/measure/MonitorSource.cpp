/*
 * Builds the source and CSV log of a real run. makeMonitorSource turns the form into a poll plan,
 * refuses a plan that fails to build or lists no registers, then checks the shared polling
 * library, and only after all three wraps a host::Monitor for the port. MonitorSource and CsvFile
 * forward each MeasurementSource and MeasurementLog call to host::Monitor and host::CsvLog. Each
 * failure reaches the caller only as nullptr; makeMonitorSource also tells the user why.
 */
#include "measure/MonitorSource.h"

#include "host/Monitor.h"
#include "host/Output.h"
#include "host/PelmoraLibrary.h"
#include "host/PlanFromConfiguration.h"
#include "measure/MeasurementLog.h"
#include "measure/MeasurementWindow.h"
#include "model/MainForm.h"
#include "seams/User.h"

#include <stdexcept>

namespace {

class MonitorSource : public MeasurementSource {
public:
    MonitorSource(host::PelmoraLibrary& library, host::PollPlan plan, std::string port)
        : m_monitor(library, std::move(plan), std::move(port))
    {
        // The monitor's trace limit is set to the window's kTraceLines (500), so both hold the
        // same number of trace lines.
        m_monitor.setTraceLimit(MeasurementWindow::kTraceLines);
    }
    bool open(std::string& error) override { return m_monitor.open(error); }
    host::Snapshot poll() override { return m_monitor.poll(); }
    void interrupt() override { m_monitor.interrupt(); }
    void close() override { m_monitor.close(); }
    const host::PollPlan& plan() const override { return m_monitor.plan(); }
    void setExpectation(const host::WiringExpectation& expected) override { m_monitor.setExpectation(expected); }

private:
    host::Monitor m_monitor;
};

class CsvFile : public MeasurementLog {
public:
    // openCsvLog calls this right after construction and drops the object when it returns false.
    bool open(const std::string& path, const host::PollPlan& plan, std::string& error)
    {
        return m_log.open(path, plan, error);
    }
    // A line that cannot be written (a full disk) costs that line; the run goes on and the
    // next poll tries again.
    void write(const host::Snapshot& snapshot) override
    {
        std::string error;
        m_log.write(snapshot, error);
    }

private:
    host::CsvLog m_log;
};

// The library is loaded once, at the first run, and kept while the program runs.
host::PelmoraLibrary& library()
{
    // A function-local static is constructed on the first call only. Later calls return the same
    // object, whatever its loaded() state.
    static host::PelmoraLibrary loaded;
    return loaded;
}

} // namespace

std::unique_ptr<MeasurementSource> makeMonitorSource(MainForm& form, const QString& portName, User& user,
                                                     const QByteArray& moduleImage)
{
    host::PollPlan plan;
    try {
        // Only std::invalid_argument is caught here; any other exception goes on to the caller.
        // moduleImage may be empty.
        plan = host::planFromConfiguration(form, moduleImage);
    } catch (const std::invalid_argument& e) {
        // A line mode without a speed: no line to poll.
        user.message(box_caption::error, QStringLiteral("Не могу опросить модуль: %1").arg(QString::fromStdString(e.what())),
                     User::Icon::Exclamation);
        return nullptr;
    }
    // This check comes before library(), so a configuration with nothing to poll never causes the
    // library to be loaded.
    if (plan.registers.empty()) {
        user.message(box_caption::error, QStringLiteral("В конфигурации нет регистров для опроса"), User::Icon::Exclamation);
        return nullptr;
    }
    host::PelmoraLibrary& lib = library();
    if (!lib.loaded()) {
        user.message(box_caption::error,
                     QStringLiteral("Не могу загрузить библиотеку опроса\n%1").arg(QString::fromStdString(lib.error())),
                     User::Icon::Exclamation);
        return nullptr;
    }
    // The plan is moved into the monitor, which plan() then hands back.
    return std::make_unique<MonitorSource>(lib, std::move(plan), portName.toStdString());
}

// This is the default LogFactory of MeasurementWindow::Seams. On failure, error keeps the text
// open left in it.
std::unique_ptr<MeasurementLog> openCsvLog(const std::string& path, const host::PollPlan& plan, std::string& error)
{
    auto log = std::make_unique<CsvFile>();
    if (!log->open(path, plan, error)) return nullptr;
    return log;
}
