#include "measure/MeasureCommand.h"

#include "measure/MonitorSource.h"
#include "model/MainForm.h"
#include "seams/User.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

namespace {

// The exchange's buttons: "Чтение", "Запись", "Проверка".
constexpr const char* kExchangeButtons[] = {"id1009", "id1006", "id1030"};

} // namespace

MeasureCommand::MeasureCommand(Window window) : m_window(std::move(window)) {}

MeasureCommand::~MeasureCommand()
{
    // The window is the main window's child; it must stop polling (and let the port go)
    // while the exchange's buttons and this object are still there.
    delete m_measurement;
}

void MeasureCommand::open()
{
    if (!m_measurement) {
        MeasurementWindow::Seams seams{
            m_window.user,
            [this] { return makeSource(); },
            m_window.portName,
            [this] { return defaultLogPath(); },
        };
        m_measurement = new MeasurementWindow(std::move(seams), &m_window.dialog);
        connect(m_measurement, &MeasurementWindow::pollingChanged, this,
                [this](bool polling) { setExchangeEnabled(!polling); });
    }
    m_measurement->show();
    m_measurement->raise();
    m_measurement->activateWindow();
}

void MeasureCommand::setExchangeEnabled(bool enabled)
{
    for (const char* name : kExchangeButtons)
        if (auto* button = m_window.dialog.findChild<QPushButton*>(QString::fromLatin1(name)))
            button->setEnabled(enabled);
}

QString MeasureCommand::defaultLogPath() const
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString config = m_window.configFileName;
    if (!config.isEmpty()) {
        const QFileInfo info(config);
        return info.absoluteDir().filePath(QStringLiteral("%1-измерения-%2.csv").arg(info.completeBaseName(), stamp));
    }
    return QDir::home().filePath(QStringLiteral("tarvik-измерения-%1.csv").arg(stamp));
}

std::unique_ptr<MeasurementSource> MeasureCommand::makeSource()
{
    if (m_window.exchangeOwnsPort && m_window.exchangeOwnsPort()) {
        m_window.user.message(box_caption::error,
                              QStringLiteral("Порт %1 занят обменом с модулем. Дождитесь его окончания.")
                                  .arg(m_window.portName()),
                              User::Icon::None);
        return nullptr;
    }
    // The run polls what the form shows now, edits not yet taken into the model included.
    m_window.form.exchangeData(true);
    if (m_factory) return m_factory();
    return makeMonitorSource(m_window.form, m_window.portName(), m_window.user,
                             m_window.moduleImage ? m_window.moduleImage() : QByteArray());
}
