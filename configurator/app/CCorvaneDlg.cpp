#include "app/CCorvaneDlg.h"

#include "app/CAboutDlg.h"
#include "app/PortSetting.h"
#include "model/ControlIds.h"
#include "model/DefaultDescriptors.h"
#include "model/FormItems.h"
#include "model/LineMode.h"
#include "model/Numbers.h"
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
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <stdexcept>

namespace {

// The window menu's text for the about box.
const QString kAboutText = QStringLiteral("&About Tarvik");
constexpr int kDeviceRows = 27;
constexpr int kModbusAddressLimit = 247;
constexpr int kProgressRange = 700;

// Index of the checked radio of a pair, -1 when none is.
int checkedIndex(const QRadioButton* first, const QRadioButton* second)
{
    return first->isChecked() ? 0 : second->isChecked() ? 1 : -1;
}

void setCheckedIndex(QRadioButton* first, QRadioButton* second, int index)
{
    first->setChecked(index == 0);
    second->setChecked(index == 1);
}

// Shows a number in an edit without running the edit's rules; true when the text changed.
bool showNumber(QLineEdit* edit, long long value)
{
    const QString text = QString::number(value);
    if (edit->text() == text) return false;
    const QSignalBlocker quiet(edit);
    edit->setText(text);
    return true;
}

} // namespace

CCorvaneDlg::CCorvaneDlg(User& user, QWidget* parent)
    : QDialog(parent),
      m_user(user),
      m_ui(std::make_unique<Ui::CCorvaneDlg>()),
      m_realTimers(std::make_unique<QtWindowTimers>()),
      m_timers(m_realTimers.get()),
      m_files(*this, user, m_configFileName)
{
    // Values before initialisation; it replaces all of them but wiringChoice.
    m_settings.rtuMode = -1;
    m_settings.wiringChoice = -1;
    m_settings.cellSize = 0;
    m_settings.deviceAddress = 0;
    m_settings.useE5ForFc0 = m_settings.useE5ForFc11 = m_settings.useE5ForFc9 = 0;
    m_settings.returnAsdu = 0;
    m_settings.line2Address = 0;

    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    m_ui->neverShown->hide();

    m_list = std::make_unique<MainFormRegisterList>(m_ui->id1027);
    m_listView = new RegisterListView(m_ui->id1027, *this, m_user, this);
    for (int id : form_items::selectorIds())
        m_selectors.emplace(id, ComboSelector(findChild<QComboBox*>(QStringLiteral("id%1").arg(id))));
    // Drop-down lists start without a selection; initialisation selects what it sets.
    for (auto& [id, list] : m_selectors) list.setCurrentIndex(-1);
    // The radio pairs 1014/1015 and 1037/1038 each keep one radio checked at most; both
    // may be clear (-1 in the model).
    for (auto [a, b] : {std::pair{m_ui->id1014, m_ui->id1015}, std::pair{m_ui->id1037, m_ui->id1038}}) {
        connect(a, &QRadioButton::toggled, b, [b](bool on) { if (on) b->setChecked(false); });
        connect(b, &QRadioButton::toggled, a, [a](bool on) { if (on) a->setChecked(false); });
    }
    m_ui->id1011->setBuddy(m_ui->id1012);
    m_ui->id1058->setBuddy(m_ui->id1057);

    m_rules = new FormRules(*this, *this, m_user, m_initialised);

    connect(m_ui->id1, &QPushButton::clicked, this, &CCorvaneDlg::onOk);
    connect(m_ui->id2, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->id1060, &QPushButton::clicked, this, &CCorvaneDlg::onFocusAddress);
    connect(m_ui->id1023, &QComboBox::activated, this, &CCorvaneDlg::onPortActivated);
    connect(m_ui->id1025, &QPushButton::clicked, this, &CCorvaneDlg::onOpen);
    connect(m_ui->id1026, &QPushButton::clicked, this, &CCorvaneDlg::onSave);
    m_device = std::make_unique<DeviceCommands>(DeviceCommands::Window{
        *this, *this, [this]() -> WindowTimers& { return *m_timers; }, m_user, [this] { return m_portName; },
        m_configFileName});

    initialise();
}

CCorvaneDlg::~CCorvaneDlg()
{
    // The window may go while it is on screen (a quit request, a session logout). It hides
    // first, while every member is still there: QWidget's own destructor would hide it
    // only after the members are gone, and the list's drawing reads the model.
    hide();
    // The rules and the list's view reach into this window's members: they go before
    // the members do.
    delete m_rules;
    m_rules = nullptr;
    delete m_ui->id1027;
    m_listView = nullptr;
}

void CCorvaneDlg::initialise()
{
    InterfaceSettings& s = m_settings;
    exchangeData(false);

    if (!kAboutText.isEmpty()) {
        m_aboutAction = new QAction(kAboutText, this);
        m_aboutAction->setShortcut(QKeySequence(Qt::Key_F1));
        m_aboutAction->setShortcutContext(Qt::WindowShortcut);
        connect(m_aboutAction, &QAction::triggered, this, [this] { systemCommand(aboutCommand); });
        addAction(m_aboutAction);
    }
    setWindowIcon(QIcon(QStringLiteral(":/icon128.png")));
    m_ui->id1071->setText(QStringLiteral("Контрольная сумма 0x_ _ _ _"));
    m_ui->id1036->setBuddy(m_ui->id1004);
    m_ui->id1036->setRange(0, 255);
    m_ui->id1062->setEnabled(false);
    m_ui->id1063->setEnabled(false);
    m_font = font();
    m_listView->setWindowFont(m_font);

    s.deviceId = 0;
    s.returnAsdu = 1;
    s.shortLayout = 0;
    s.useE5ForFc0 = s.useE5ForFc11 = s.useE5ForFc9 = 0;
    applyLine2Mode(line_mode::line2Default, s, line2());

    m_list->createColumns();
    m_configFileName.clear();
    m_ui->id1024->setRange(0, kProgressRange);
    m_ui->id1024->setValue(0);
    m_device->exchange().reset();

    s.wiring = wiring_code::fourWire;
    s.protocol = protocol_code::modbusAscii;
    selector(ctl::protocol).selectByText(QStringLiteral("MODBUS"));
    s.line2Protocol = protocol_code::zezOdu;
    selector(ctl::protocol2).selectByText(QStringLiteral("ZezOdu"));
    s.asduAddressSize = 1;
    selector(ctl::asduAddressSize).selectByText(QStringLiteral("1"));
    s.ioaSize = 2;
    selector(ctl::ioaSize).selectByText(QStringLiteral("2"));
    s.cotSize = 1;
    selector(ctl::cotSize).selectByText(QStringLiteral("1"));
    s.asduType = 10;
    selector(ctl::asduType).selectByText(QStringLiteral("10"));
    s.cellSize = 2;
    s.deviceAddress = 1;
    s.line2Address = 2;
    s.line2Present = 0;
    m_registers.resetDescriptors(kDeviceRows);
    for (int id = ctl::voltageRatioA; id <= ctl::currentRatioC; ++id) setText(id, QStringLiteral("1"));
    applyLineMode(line_mode::line1Default, s, line1());
    // The default descriptor table is a constant (defaultDescriptorTable()).
    m_ui->id1011->setRange(0, kModbusAddressLimit);
    m_ui->id1058->setRange(0, kModbusAddressLimit);
    m_portName = PortSetting::load();
    selector(ctl::port).selectByText(m_portName);
    line2ControlsOff();
    exchangeData(false);
    m_initialised = 1;
}

QWidget* CCorvaneDlg::control(int id) const { return findChild<QWidget*>(QStringLiteral("id%1").arg(id)); }

Selector& CCorvaneDlg::selector(int controlId)
{
    auto it = m_selectors.find(controlId);
    if (it == m_selectors.end()) throw std::invalid_argument("no drop-down list with id " + std::to_string(controlId));
    return it->second;
}

QString CCorvaneDlg::text(int controlId) const
{
    QWidget* w = control(controlId);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    throw std::invalid_argument("no edit or label with id " + std::to_string(controlId));
}

void CCorvaneDlg::setText(int controlId, const QString& text)
{
    QWidget* w = control(controlId);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text() != text) edit->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(text);
    } else {
        throw std::invalid_argument("no edit or label with id " + std::to_string(controlId));
    }
}

// Text that is not a number counts as 0 (the address rules treat it so too); the cell
// size keeps the low byte of its number.
void CCorvaneDlg::exchangeData(bool toModel)
{
    InterfaceSettings& s = m_settings;
    Ui::CCorvaneDlg& u = *m_ui;
    if (toModel) {
        s.rtuMode = checkedIndex(u.id1014, u.id1015);
        m_configFileName = u.id1028->text();
        s.cellSize = static_cast<std::uint8_t>(numbers::parseDecimal(u.id1004->text()));
        s.wiringChoice = checkedIndex(u.id1037, u.id1038);
        s.deviceAddress = numbers::parseDecimal(u.id1012->text());
        s.useE5ForFc0 = u.id1041->isChecked() ? 1 : 0;
        s.useE5ForFc11 = u.id1042->isChecked() ? 1 : 0;
        s.useE5ForFc9 = u.id1043->isChecked() ? 1 : 0;
        s.returnAsdu = u.id1045->isChecked() ? 1 : 0;
        s.line2Address = numbers::parseDecimal(u.id1057->text());
    } else {
        // The edits with rules are written quietly; their rules run afterwards, once, in
        // their own order, for the edits whose text changed.
        unsigned changed = 0;
        setCheckedIndex(u.id1014, u.id1015, s.rtuMode);
        if (u.id1028->text() != m_configFileName) u.id1028->setText(m_configFileName);
        if (showNumber(u.id1004, s.cellSize)) changed |= FormRules::ruleOf(ctl::cellSize);
        setCheckedIndex(u.id1037, u.id1038, s.wiringChoice);
        if (showNumber(u.id1012, s.deviceAddress)) changed |= FormRules::ruleOf(ctl::address);
        u.id1041->setChecked(s.useE5ForFc0 != 0);
        u.id1042->setChecked(s.useE5ForFc11 != 0);
        u.id1043->setChecked(s.useE5ForFc9 != 0);
        u.id1045->setChecked(s.returnAsdu != 0);
        if (showNumber(u.id1057, s.line2Address)) changed |= FormRules::ruleOf(ctl::address2);
        if (m_rules) m_rules->editsShown(changed);
    }
}

void CCorvaneDlg::refreshProtocolControls() { m_rules->protocols().refreshProtocolControls(); }
void CCorvaneDlg::switchToIec(bool recompute) { m_rules->protocols().switchToIec(recompute); }
void CCorvaneDlg::switchToModbus(bool recompute) { m_rules->protocols().switchToModbus(recompute); }
void CCorvaneDlg::line2ControlsOn() { m_rules->protocols().line2ControlsOn(); }
void CCorvaneDlg::line2ControlsOff() { m_rules->protocols().line2ControlsOff(); }
void CCorvaneDlg::recomputeAddresses() { m_rules->protocols().recomputeAddresses(); }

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
    guarded([this] { m_files.openConfiguration(); });
}

void CCorvaneDlg::onSave()
{
    guarded([this] { m_files.saveConfiguration(); });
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
