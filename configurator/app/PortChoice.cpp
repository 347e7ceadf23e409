#include "app/PortChoice.h"

#include "settings/PortSetting.h"
#include "link/PortOpenMessage.h"
#include "serial/PortNames.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>

#include <algorithm>
#include <vector>

namespace {

const QString kMenuHint = QStringLiteral("Правая кнопка мыши: назначить устройство");

QString sourceText(const ResolvedPort& port, int number)
{
    switch (port.source) {
    case PortSource::Environment:
        return QStringLiteral("переменная окружения %1").arg(QString::fromStdString(comPortEnvironmentVariable(number)));
    case PortSource::Override: return QStringLiteral("назначено в окне");
    case PortSource::Default: return QStringLiteral("по умолчанию");
    case PortSource::AsGiven: break;
    }
    return QString();
}

QString stateText(const std::string& path)
{
    switch (deviceState(path)) {
    case DeviceState::Present: return QStringLiteral("устройство есть");
    case DeviceState::Absent: return QStringLiteral("устройства нет");
    case DeviceState::NoAccess: return QStringLiteral("нет доступа: нужна группа dialout");
    }
    return QString();
}

// "/dev/serial/by-id/usb-X → /dev/ttyUSB0" for a link, the path alone otherwise.
QString deviceText(const std::string& path)
{
    const QString device = QString::fromStdString(path);
    const QFileInfo info(device);
    if (info.isSymLink() && info.exists()) return device + QStringLiteral(" → ") + info.canonicalFilePath();
    return device;
}

// The RTS delays the menu offers; a stored value outside them is shown too.
constexpr std::uint32_t kDelayChoices[] = {0, 1, 2, 5, 10, 20, 50, 100};

QString menuText(const SerialDevice& device)
{
    if (device.path == device.target) return QString::fromStdString(device.path);
    return QFileInfo(QString::fromStdString(device.path)).fileName() + QStringLiteral(" → ")
           + QString::fromStdString(device.target);
}

} // namespace

PortChoice::PortChoice(QComboBox& list, QObject* parent) : QObject(parent), m_list(list)
{
    m_list.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&m_list, &QWidget::customContextMenuRequested, this, &PortChoice::showMenu);
    connect(&m_list, &QComboBox::currentIndexChanged, this, &PortChoice::refresh);
    // Nothing is worked out here: no tooltip is on screen yet, and each one reads the
    // settings and looks at a device (a start-up cost paid for nothing). The drop-down's
    // view is not asked for either: the list makes it on first use.
    m_list.installEventFilter(this);
}

PortChoice::~PortChoice() = default;

QString PortChoice::describe(const QString& portName)
{
    const std::string name = portName.toStdString();
    const auto number = comPortNumber(name);
    if (!number) return QStringLiteral("Порт не выбран");
    const ResolvedPort port = resolvePort(name);
    QString text = QStringLiteral("%1 → %2 (%3): %4")
                       .arg(portName, deviceText(port.path), sourceText(port, *number), stateText(port.path));
    if (const auto rs485 = PortSetting::rs485(*number)) text += QStringLiteral("; RS-485: ") + rs485Description(*rs485);
    return text;
}

void PortChoice::refresh()
{
    for (int i = 0; i < m_list.count(); ++i) m_list.setItemData(i, describe(m_list.itemText(i)), Qt::ToolTipRole);
    const int current = m_list.currentIndex();
    m_list.setToolTip(current < 0 ? kMenuHint : describe(m_list.itemText(current)) + QLatin1Char('\n') + kMenuHint);
}

bool PortChoice::eventFilter(QObject* watched, QEvent* event)
{
    // A tooltip about to show, or a press that opens the drop-down (a click, or a key:
    // F4, Alt+Down, the space bar) and shows the items' tooltips.
    if (watched == &m_list) {
        switch (event->type()) {
        case QEvent::ToolTip:
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress: refresh(); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

std::unique_ptr<QMenu> PortChoice::makeMenu(QWidget* parent)
{
    auto menu = std::make_unique<QMenu>(parent);
    const QString portName = m_list.currentText();
    const auto number = comPortNumber(portName.toStdString());
    if (!number) {
        menu->addAction(QStringLiteral("Выберите в списке COM-порт, чтобы назначить ему устройство"))->setEnabled(false);
        return menu;
    }
    const int n = *number;
    menu->addAction(describe(portName))->setEnabled(false);
    if (resolvePort(portName.toStdString()).source == PortSource::Environment)
        menu->addAction(QStringLiteral("Пока задана переменная %1, назначение в окне не действует")
                            .arg(QString::fromStdString(comPortEnvironmentVariable(n))))
            ->setEnabled(false);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Назначить устройство:"))->setEnabled(false);

    const std::optional<QString> stored = PortSetting::devicePath(n);
    bool storedListed = false;
    const auto devices = findSerialDevices(m_roots);
    for (const SerialDevice& device : devices) {
        const QString path = QString::fromStdString(device.path);
        QAction* action = menu->addAction(menuText(device));
        action->setCheckable(true);
        action->setChecked(stored == path);
        storedListed = storedListed || stored == path;
        action->setData(path);
        connect(action, &QAction::triggered, this, [this, n, path] { assign(n, path); });
    }
    if (devices.empty()) menu->addAction(QStringLiteral("(устройства не найдены)"))->setEnabled(false);
    if (stored && !storedListed) {
        // The device chosen before, now missing: shown so that the choice is seen.
        QAction* action = menu->addAction(*stored + QStringLiteral(" (нет устройства)"));
        action->setCheckable(true);
        action->setChecked(true);
        action->setEnabled(false);
    }
    menu->addSeparator();
    QAction* byDefault = menu->addAction(QStringLiteral("По умолчанию (/dev/ttyS%1)").arg(n - 1));
    byDefault->setCheckable(true);
    byDefault->setChecked(!stored);
    connect(byDefault, &QAction::triggered, this, [this, n] { assign(n, std::nullopt); });
    menu->addSeparator();
    addRs485Menu(*menu, n);
    return menu;
}

void PortChoice::addRs485Menu(QMenu& menu, int number)
{
    const std::optional<Rs485Setting> stored = PortSetting::rs485(number);
    QMenu* sub = menu.addMenu(QStringLiteral("Режим RS-485 драйвера: %1")
                                  .arg(stored ? rs485Description(*stored) : QStringLiteral("не менять")));
    sub->addAction(QStringLiteral("Для UART, у которых RTS включает передатчик RS-485; "
                                  "USB-адаптеры переключают передатчик сами"))
        ->setEnabled(false);
    auto choice = [&](QMenu& into, const QString& text, bool checked, std::optional<Rs485Setting> setting) {
        QAction* action = into.addAction(text);
        action->setCheckable(true);
        action->setChecked(checked);
        connect(action, &QAction::triggered, this, [this, number, setting] { assignRs485(number, setting); });
        return action;
    };
    using Rts = Rs485Setting::Rts;
    const Rs485Setting now = stored.value_or(Rs485Setting{});
    choice(*sub, QStringLiteral("Не менять (как настроено в системе)"), !stored, std::nullopt);
    const std::pair<Rts, QString> modes[] = {
        {Rts::Off, QStringLiteral("Выключить")},
        {Rts::OnSend, QStringLiteral("RTS активен при передаче")},
        {Rts::AfterSend, QStringLiteral("RTS активен после передачи")},
    };
    for (const auto& [rts, text] : modes) {
        Rs485Setting setting = now;
        setting.rts = rts;
        if (rts == Rts::Off) setting = Rs485Setting{};
        choice(*sub, text, stored && stored->rts == rts, setting);
    }
    sub->addSeparator();
    // Delays belong to a mode that switches RTS; they keep the mode chosen.
    const bool switching = stored && stored->rts != Rts::Off;
    auto delays = [&](const QString& title, std::uint32_t Rs485Setting::*delay) {
        QMenu* times = sub->addMenu(title);
        times->setEnabled(switching);
        std::vector<std::uint32_t> values(std::begin(kDelayChoices), std::end(kDelayChoices));
        if (std::find(values.begin(), values.end(), now.*delay) == values.end()) {
            values.push_back(now.*delay);
            std::sort(values.begin(), values.end());
        }
        for (const std::uint32_t ms : values) {
            Rs485Setting setting = now;
            setting.*delay = ms;
            choice(*times, QStringLiteral("%1 мс").arg(ms), switching && now.*delay == ms, setting);
        }
    };
    delays(QStringLiteral("Задержка RTS перед передачей"), &Rs485Setting::delayBeforeMs);
    delays(QStringLiteral("Задержка RTS после передачи"), &Rs485Setting::delayAfterMs);
}

void PortChoice::assignRs485(int number, const std::optional<Rs485Setting>& setting)
{
    PortSetting::setRs485(number, setting);
    refresh();
}

void PortChoice::assign(int number, const std::optional<QString>& path)
{
    PortSetting::setDevicePath(number, path);
    refresh();
}

void PortChoice::showMenu(const QPoint& position)
{
    const auto menu = makeMenu(&m_list);
    menu->exec(m_list.mapToGlobal(position));
}
