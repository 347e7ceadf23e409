#include "app/CCorvaneDlg.h"

#include "app/AppIcon.h"
#include "app/CAboutDlg.h"
#include "features/MeasurementModule.h"
#include "app/PortChoice.h"
#include "settings/PortSetting.h"
#include "model/ControlIds.h"
#include "model/DefaultDescriptors.h"
#include "model/FormItems.h"
#include "model/LineMode.h"
#include "model/Numbers.h"
#include "model/StartValues.h"
#include "seams/QtWindowTimers.h"
#include "seams/User.h"
#include "ui/FormRules.h"
#include "ui/UpDown.h"
#include "ui_CCorvaneDlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <stdexcept>

namespace {

// The window menu's text for the about box.
const QString kAboutText = QStringLiteral("&About Tarvik");
constexpr int kModbusAddressLimit = 247;
constexpr int kProgressRange = 700;

} // namespace

CCorvaneDlg::CCorvaneDlg(User& user, QWidget* parent)
    : QDialog(parent),
      m_user(user),
      m_ui(std::make_unique<Ui::CCorvaneDlg>()),
      m_realTimers(std::make_unique<QtWindowTimers>()),
      m_timers(m_realTimers.get())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(size());

    // The form model, the rules and the commands find their controls here, once.
    m_form = std::make_unique<WidgetMainForm>(*this);
    m_listView = new RegisterListView(m_ui->id1027, *m_form, m_user, this);
    // Drop-down lists start without a selection; initialisation selects what it sets.
    for (int id : form_items::selectorIds()) m_form->selector(id).setCurrentIndex(-1);
    m_ui->id1011->setBuddy(m_ui->id1012);

    m_rules = new FormRules(*this, *m_form, m_user, m_initialised);
    m_form->setRules(m_rules);
    m_files = std::make_unique<FileCommands>(*m_form, user, m_form->configFileName());

    connect(m_ui->id1023, &QComboBox::activated, this, &CCorvaneDlg::onPortActivated);
    connect(m_ui->id1025, &QPushButton::clicked, this, &CCorvaneDlg::onOpen);
    connect(m_ui->id1026, &QPushButton::clicked, this, &CCorvaneDlg::onSave);
    m_device = std::make_unique<DeviceCommands>(DeviceCommands::Window{
        *this, *m_form, [this]() -> WindowTimers& { return *m_timers; }, m_user, [this] { return m_portName; },
        m_form->configFileName()});
    m_measurementFactory = [](const MeasurementFeatures::Window& window, QString& error) {
        return loadMeasurementModule(measurementModulePath(), window, error);
    };
    connect(m_ui->measureButton, &QPushButton::clicked, this, [this] {
        guarded([this] {
            if (MeasurementFeatures* features = measurementFeatures()) features->openMeasurement();
        });
    });
    connect(m_ui->reportButton, &QPushButton::clicked, this, [this] {
        guarded([this] {
            if (MeasurementFeatures* features = measurementFeatures()) features->saveReport();
        });
    });

    initialise();
    // After the start-up selection of the port, which would have it work its tooltips out.
    m_portChoice = new PortChoice(*m_ui->id1023, this);
}

CCorvaneDlg::~CCorvaneDlg()
{
    // The window may go while it is on screen (a quit request, a session logout). It hides
    // first, while every member is still there: QWidget's own destructor would hide it
    // only after the members are gone, and the list's drawing reads the form model.
    hide();
    // The commands, the rules and the list's view reach into the form model: they go
    // before it does. The measurement window stops polling first, while the exchange's
    // buttons it re-enables are still there.
    m_measurement.reset();
    m_device.reset();
    m_files.reset();
    m_form->setRules(nullptr);
    delete m_rules;
    m_rules = nullptr;
    delete m_ui->id1027;
    m_listView = nullptr;
}

void CCorvaneDlg::initialise()
{
    InterfaceSettings& s = m_form->settings();

    if (!kAboutText.isEmpty()) {
        m_aboutAction = new QAction(kAboutText, this);
        m_aboutAction->setShortcut(QKeySequence(Qt::Key_F1));
        m_aboutAction->setShortcutContext(Qt::WindowShortcut);
        connect(m_aboutAction, &QAction::triggered, this, [this] { systemCommand(aboutCommand); });
        addAction(m_aboutAction);
    }
    setWindowIcon(appIcon());
    m_ui->id1071->setText(QStringLiteral("Контрольная сумма 0x_ _ _ _"));
    HiddenFields& hidden = m_form->hiddenFields();
    hidden.setRange(ctl::cellSizeUpDown, 0, 255);
    hidden.setEnabled(ctl::voltageRatioLabel, false);
    hidden.setEnabled(ctl::currentRatioLabel, false);
    m_font = font();
    m_listView->setWindowFont(m_font);

    s.deviceId = 0;
    s.returnAsdu = 1;
    s.shortLayout = 0;
    s.useE5ForFc0 = s.useE5ForFc11 = s.useE5ForFc9 = 0;
    applyLine2Mode(line_mode::line2Default, s, line2());

    m_form->widgetList().createColumns();
    m_form->configFileName().clear();
    m_ui->id1024->setRange(0, kProgressRange);
    m_ui->id1024->setValue(0);
    m_device->exchange().reset();

    applyStartValues(*m_form);
    // The default descriptor table is a constant (defaultDescriptorTable()).
    m_ui->id1011->setRange(0, kModbusAddressLimit);
    hidden.setRange(ctl::address2UpDown, 0, kModbusAddressLimit);
    m_portName = PortSetting::load();
    selector(ctl::port).selectByText(m_portName);
    line2ControlsOff();
    exchangeData(false);
    m_initialised = 1;
}

MeasurementFeatures* CCorvaneDlg::measurementFeatures()
{
    if (!m_measurement) {
        QString error;
        m_measurement = m_measurementFactory(
            MeasurementFeatures::Window{*this, *m_form, m_user, [this] { return m_portName; },
                                        [this] { return m_device->port().isOpen(); }, m_form->configFileName(),
                                        [this]() -> DeviceExchange& { return m_device->exchange(); }},
            error);
        if (!m_measurement)
            m_user.message(box_caption::error,
                           QStringLiteral("Измерения и отчёт недоступны: не загружен их модуль.\n%1").arg(error),
                           User::Icon::Exclamation);
    }
    return m_measurement.get();
}

QWidget* CCorvaneDlg::control(int id) const { return findChild<QWidget*>(QStringLiteral("id%1").arg(id)); }

bool CCorvaneDlg::systemCommand(int id)
{
    if ((id & 0xFFF0) != aboutCommand) return false;
    CAboutDlg about(this);
    about.exec();
    return true;
}

void CCorvaneDlg::guarded(const std::function<void()>& handler) { runHandler(m_user, handler); }

void CCorvaneDlg::onOk() { m_ui->id1027->setFocus(Qt::OtherFocusReason); }

void CCorvaneDlg::onFocusAddress() { m_ui->id1012->setFocus(Qt::OtherFocusReason); }

void CCorvaneDlg::onPortActivated(int index)
{
    guarded([this, index] {
        m_portName = m_ui->id1023->itemText(index);
        PortSetting::store(m_portName);
    });
}

void CCorvaneDlg::onOpen()
{
    guarded([this] { m_files->openConfiguration(); });
}

void CCorvaneDlg::onSave()
{
    guarded([this] { m_files->saveConfiguration(); });
}

void CCorvaneDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            onOk();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void CCorvaneDlg::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_aboutAction) return;
    QMenu menu(this);
    menu.addAction(m_aboutAction);
    menu.exec(event->globalPos());
}
