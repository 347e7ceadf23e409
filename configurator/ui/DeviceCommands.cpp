#include "ui/DeviceCommands.h"

#include "model/ModelTables.h"
#include "serial/TimeSource.h"
#include "ui/PassworDlg.h"

#include <QDialog>
#include <QProgressBar>
#include <QPushButton>

class DeviceCommands::Progress : public ProgressView {
public:
    explicit Progress(QProgressBar* bar) : m_bar(bar) {}
    void setPosition(int position) override
    {
        if (m_bar)
            m_bar->setValue(std::min(position, m_bar->maximum()));
    }
    // A Qt bar moves by values, not steps: the exchange adds the step itself.
    void setStep(int) override {}

private:
    QProgressBar* m_bar;
};

// The window may swap its timers (tests do); ticks must reach the exchange from whichever
// timers the window holds when one is armed.
class DeviceCommands::Timers : public WindowTimers {
public:
    explicit Timers(std::function<WindowTimers&()> target) : m_target(std::move(target)) {}
    void setHandler(Handler handler) override { m_handler = std::move(handler); }
    void arm(int id, int periodMs) override
    {
        m_target().setHandler(m_handler);
        m_target().arm(id, periodMs);
    }
    void stop(int id) override { m_target().stop(id); }
    bool isArmed(int id) const override { return m_target().isArmed(id); }

private:
    std::function<WindowTimers&()> m_target;
    Handler m_handler;
};

DeviceCommands::DeviceCommands(Window window)
    : m_window(std::move(window)),
      m_time(&realTime()),
      m_progress(std::make_unique<Progress>(m_window.dialog.findChild<QProgressBar*>(QStringLiteral("id1024")))),
      m_timers(std::make_unique<Timers>(m_window.timers))
{
    rebuild();
    auto connectButton = [this](const char* name, void (DeviceExchange::*command)()) {
        if (auto* button = m_window.dialog.findChild<QPushButton*>(QString::fromLatin1(name)))
            QObject::connect(button, &QPushButton::clicked, &m_window.dialog,
                             [this, command] { (m_exchange.get()->*command)(); });
    };
    connectButton("id1009", &DeviceExchange::readDevice);
    connectButton("id1006", &DeviceExchange::writeDevice);
    connectButton("id1030", &DeviceExchange::checkDevice);
}

DeviceCommands::~DeviceCommands() { m_port->close(); }

void DeviceCommands::setDevice(Port& port, TimeSource& time)
{
    m_port->close();
    m_port = &port;
    m_time = &time;
    rebuild();
}

void DeviceCommands::rebuild()
{
    DeviceExchange::Seams seams{
        m_window.form,
        *m_port,
        *m_time,
        *m_timers,
        m_window.user,
        *m_progress,
        [this](QString& password) {
            PassworDlg dlg(*m_port, m_window.portName, password, *m_time, m_window.user, &m_window.dialog);
            return dlg.exec() == QDialog::Accepted;
        },
        [this](std::uint16_t reportedId) {
            const bool known = loadModelTable(reportedId, m_window.form.registers(), m_window.form.registerList(),
                                              m_window.configFileName);
            m_window.form.exchangeData(false);
            return known;
        },
    };
    m_exchange = std::make_unique<DeviceExchange>(seams, m_window.portName);
    m_timers->setHandler([this](int id) { m_exchange->onTimer(id); });
}
