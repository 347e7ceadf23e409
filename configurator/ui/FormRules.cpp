#include "ui/FormRules.h"

#include "model/ControlIds.h"
#include "model/Numbers.h"
#include "model/RegisterRules.h"
#include "ui/UpDown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>
#include <algorithm>
#include <stdexcept>

namespace {

const QString kIec = QStringLiteral("МЭК");
const QString kIecItem = QStringLiteral("МЭК-101");
const QString kModbus = QStringLiteral("MODBUS");
const QString kAscii = QStringLiteral("ASCII");
const QString kModbusAscii = QStringLiteral("MODBUS ASCII");
const QString kModbusRtu = QStringLiteral("MODBUS RTU");
const QString kZezOdu = QStringLiteral("ZezOdu");

constexpr int kModbusAddressLimit = 247;
constexpr int kIecAddressLimit = 254;
constexpr int kIecWideAddressLimit = 65534;
constexpr int kMinRatio = 1;
constexpr int kMaxRatio = 100000;

// Resets a flag when a scope ends, also when an error leaves it.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }

private:
    bool& m_flag;
};

} // namespace

// ---------------------------------------------------------------------------------------

QWidget* FormContext::widget(int id) const
{
    auto* w = window.findChild<QWidget*>(QStringLiteral("id%1").arg(id));
    if (!w) throw std::logic_error("the main form has no control " + std::to_string(id));
    return w;
}

void FormContext::setEnabled(int id, bool enabled) const { widget(id)->setEnabled(enabled); }

void FormContext::redraw() const { window.update(); }

// ---------------------------------------------------------------------------------------

void AddressRules::recordStep(int upDownId, int position, int delta) { m_lastStep = {upDownId, position, delta}; }

void AddressRules::checkDeviceAddress()
{
    const auto p = m_c.settings().protocol;
    check(ctl::address, ctl::addressUpDown, &InterfaceSettings::deviceAddress,
          p != protocol_code::modbusAscii && p != protocol_code::modbusRtu, false);
}

void AddressRules::checkLine2Address()
{
    const auto p = m_c.settings().line2Protocol;
    check(ctl::address2, ctl::address2UpDown, &InterfaceSettings::line2Address,
          p != protocol_code::modbusAscii && p != protocol_code::modbusRtu, true);
}

void AddressRules::check(int editId, int upDownId, std::int32_t InterfaceSettings::*address, bool iec, bool isLine2)
{
    if (!m_c.initialised() || m_checking) return;
    FlagScope scope(m_checking);
    InterfaceSettings& s = m_c.settings();

    std::int32_t a = numbers::parseDecimal(m_c.form.text(editId));
    if (m_lastStep.upDownId == upDownId) {
        a = m_lastStep.position + m_lastStep.step;
        m_lastStep = {};
        s.*address = a;
        m_c.form.exchangeData(false);
    }

    auto settle = [&](std::int32_t value) {
        s.*address = value;
        m_c.form.exchangeData(false);
    };
    if (iec) {
        const int limit = s.asduAddressSize == 2 ? kIecWideAddressLimit : kIecAddressLimit;
        if (a < 0) {
            settle(limit);
        } else if (a > limit) {
            m_c.error(QStringLiteral("Адрес устройства не должен превышать %1").arg(limit));
            if (limit == kIecAddressLimit && !isLine2) s.addressHigh = 0;
            settle(limit);
        }
    } else {
        if (a == 0 || a < 0) {
            settle(kModbusAddressLimit);
        } else if (a > kModbusAddressLimit) {
            m_c.error(QStringLiteral("Адрес устройства не должен превышать %1").arg(kModbusAddressLimit));
            settle(kModbusAddressLimit);
        }
    }
}

// ---------------------------------------------------------------------------------------

void ProtocolRules::protocolChanged()
{
    MainForm& f = m_c.form;
    f.exchangeData(true);
    InterfaceSettings& s = m_c.settings();
    Selector& list = f.selector(ctl::protocol);
    const QString t = list.currentText();
    const int v = s.variant();
    if (t.contains(kIec)) {
        if (v == 1 || v == 2) {
            s.protocol = protocol_code::iec101;
        } else {
            s.protocol = protocol_code::modbusAscii;
            s.rtuMode = 0;
            list.selectByText(kModbusAscii);
        }
    } else if (v > 3) {
        s.protocol = protocol_code::iec101;
        list.selectByText(kIecItem);
    } else if (t.contains(kAscii)) {
        s.protocol = protocol_code::modbusAscii;
        s.rtuMode = 0;
        list.selectByText(kModbusAscii);
    } else {
        s.protocol = protocol_code::modbusRtu;
        s.rtuMode = 1;
        list.selectByText(kModbusRtu);
    }
    m_addresses.checkDeviceAddress();
    refreshProtocolControls();
    f.exchangeData(false);
}

void ProtocolRules::line2ProtocolChanged()
{
    MainForm& f = m_c.form;
    f.exchangeData(true);
    InterfaceSettings& s = m_c.settings();
    Selector& list = f.selector(ctl::protocol2);
    const QString t = list.currentText();
    const int v = s.variant();
    if (t.contains(kIec)) {
        if (v == 1 || v == 2) {
            s.line2Protocol = protocol_code::iec101;
        } else {
            s.line2Protocol = protocol_code::modbusAscii;
            list.selectByText(kModbusAscii);
        }
    } else if (v > 3) {
        s.line2Protocol = protocol_code::iec101;
        list.selectByText(kIecItem);
    } else if (t.contains(kAscii)) {
        s.line2Protocol = protocol_code::modbusAscii;
        list.selectByText(kModbusAscii);
    } else {
        s.line2Protocol = protocol_code::modbusRtu;
        list.selectByText(kModbusRtu);
    }
    if (t.contains(kZezOdu)) {
        s.line2Protocol = protocol_code::zezOdu;
        list.selectByText(kZezOdu);
    }
    m_addresses.checkLine2Address();
    refreshProtocolControls();
    f.exchangeData(false);
}

void ProtocolRules::asduAddressSizeChanged()
{
    MainForm& f = m_c.form;
    f.exchangeData(true);
    InterfaceSettings& s = m_c.settings();
    s.asduAddressSize = static_cast<std::uint8_t>(numbers::parseDecimal(f.selector(ctl::asduAddressSize).currentText()));
    if (s.protocol == protocol_code::iec101)
        switchToIec(false);
    else
        switchToModbus(false);
    f.exchangeData(false);
}

void ProtocolRules::ioaSizeChanged()
{
    m_c.form.exchangeData(true);
    m_c.settings().ioaSize = static_cast<std::uint8_t>(numbers::parseDecimal(m_c.form.selector(ctl::ioaSize).currentText()));
    m_c.form.exchangeData(false);
}

void ProtocolRules::cotSizeChanged()
{
    m_c.form.exchangeData(true);
    m_c.settings().cotSize = static_cast<std::uint8_t>(numbers::parseDecimal(m_c.form.selector(ctl::cotSize).currentText()));
    m_c.form.exchangeData(false);
}

void ProtocolRules::setIecControlsEnabled(bool enabled)
{
    for (int id : {ctl::asduAddressSize, ctl::ioaSize, ctl::cotSize, ctl::asduType, ctl::e5Fc9, ctl::e5Fc0})
        m_c.setEnabled(id, enabled);
}

void ProtocolRules::setCellSizeControlsEnabled(bool enabled)
{
    m_c.setEnabled(ctl::cellSizeUpDown, enabled);
    m_c.setEnabled(ctl::cellSize, enabled);
}

void ProtocolRules::refreshProtocolControls()
{
    setIecControlsEnabled(false);
    setCellSizeControlsEnabled(false);
    if (m_c.form.selector(ctl::protocol).currentText().contains(kModbus))
        setCellSizeControlsEnabled(true);
    else
        setIecControlsEnabled(true);

    if (m_c.settings().line2Present) {
        line2ControlsOn();
        const QString t2 = m_c.form.selector(ctl::protocol2).currentText();
        if (t2.contains(kModbus))
            setCellSizeControlsEnabled(true);
        else if (t2.contains(kIec))
            setIecControlsEnabled(true);
        if (t2.contains(kZezOdu)) {
            for (int id : {ctl::speed2, ctl::stop2, ctl::parity2, ctl::address2, ctl::address2UpDown})
                m_c.setEnabled(id, false);
            m_c.form.selector(ctl::speed2).selectByText(QStringLiteral("19200"));
            m_c.form.selector(ctl::stop2).selectByText(QStringLiteral("1"));
            m_c.form.selector(ctl::parity2).selectByText(QStringLiteral("ЧЕТ"));
        }
    }
    m_c.redraw();
}

void ProtocolRules::setAddressRanges(int maximum, bool both)
{
    m_c.control<UpDown>(ctl::addressUpDown)->setRange(0, maximum);
    if (both) m_c.control<UpDown>(ctl::address2UpDown)->setRange(0, maximum);
}

void ProtocolRules::switchToIec(bool recompute)
{
    InterfaceSettings& s = m_c.settings();
    s.protocol = protocol_code::iec101;
    s.rtuMode = 1;
    s.cellSize = 2;
    m_c.form.exchangeData(false);
    if (recompute) recomputeAddresses();
    setAddressRanges(s.asduAddressSize == 2 ? kIecWideAddressLimit : kIecAddressLimit, true);
    removeTimeRowsFromList(m_c.form.registerList());
}

void ProtocolRules::switchToModbus(bool recompute)
{
    setAddressRanges(kModbusAddressLimit, false);
    m_c.settings().addressHigh = 0;
    m_c.form.exchangeData(false);
    if (!restoreTimeRowsToList(m_c.form.registers(), m_c.form.registerList())) return;
    if (recompute) recomputeAddresses();
}

void ProtocolRules::line2ControlsOff()
{
    for (int id : {ctl::speed2, ctl::stop2, ctl::parity2, ctl::address2, ctl::protocol2, ctl::line2Group,
                   ctl::address2UpDown, ctl::voltageRatioA, ctl::currentRatioA})
        m_c.setEnabled(id, false);
    m_c.redraw();
}

void ProtocolRules::line2ControlsOn()
{
    for (int id : {ctl::speed2, ctl::stop2, ctl::parity2, ctl::address2, ctl::protocol2, ctl::line2Group,
                   ctl::address2UpDown})
        m_c.setEnabled(id, true);
    m_c.redraw();
}

void ProtocolRules::recomputeAddresses()
{
    ::recomputeAddresses(m_c.settings(), m_c.form.registers(), m_c.form.registerList());
}

// ---------------------------------------------------------------------------------------

void LineRules::speedChanged(int selectorId)
{
    Selector& list = m_c.form.selector(selectorId);
    const QString t = list.currentText();
    if (m_c.settings().deviceId < 1000 && (t.contains(QStringLiteral("38400")) || t.contains(QStringLiteral("76800"))))
        list.selectByText(QStringLiteral("19200"));
}

void LineRules::cellSizeChanged()
{
    // The exchanges below rewrite 1004; their text changes are part of this run.
    if (m_inCellSize) return;
    FlagScope scope(m_inCellSize);
    MainForm& f = m_c.form;
    InterfaceSettings& s = m_c.settings();
    auto c = static_cast<std::uint8_t>(numbers::parseDecimal(f.text(ctl::cellSize)));
    c = std::clamp<std::uint8_t>(c, 1, 4);
    s.cellSize = c;
    if (m_c.initialised()) f.exchangeData(false);
    if (f.registers().isEmpty()) return;
    f.exchangeData(true);
    if (s.cellSize == 0) {
        m_c.error(QStringLiteral("Неверное значение размера ячеки памяти"));
        s.cellSize = c;
        f.exchangeData(false);
        return;
    }
    m_protocols.recomputeAddresses();
    f.exchangeData(false);
}

void LineRules::wiringClicked(int radioId)
{
    m_c.form.exchangeData(true);
    m_c.settings().wiring = radioId == ctl::threeWire ? wiring_code::threeWire : wiring_code::fourWire;
    m_c.redraw();
    if (QWidget* list = m_c.window.findChild<QWidget*>(QStringLiteral("id%1").arg(ctl::registerList)))
        list->update();
}

void LineRules::voltageRatioLeft() { ratioLeft(ctl::voltageRatioA); }

void LineRules::currentRatioLeft() { ratioLeft(ctl::currentRatioA); }

void LineRules::ratioLeft(int first)
{
    MainForm& f = m_c.form;
    f.exchangeData(true);
    const int v = std::clamp(numbers::parseDecimal(f.text(first)), kMinRatio, kMaxRatio);
    for (int id = first; id < first + 3; ++id) f.setText(id, QString::number(v));
    std::uint32_t ratios[6];
    for (int i = 0; i < 6; ++i)
        ratios[i] = static_cast<std::uint32_t>(numbers::parseDecimal(f.text(ctl::voltageRatioA + i)));
    m_c.settings().transformerRatios = packTransformerRatios(ratios);
}

// ---------------------------------------------------------------------------------------

FormRules::FormRules(QWidget& window, MainForm& form, User& user, const int& initialised)
    : QObject(&window),
      m_context(window, form, user, initialised),
      m_addresses(m_context),
      m_protocols(m_context, m_addresses),
      m_lines(m_context, m_protocols)
{
    connectEvents();
}

void FormRules::connectEvents()
{
    FormContext& c = m_context;
    auto activated = [this, &c](int id, std::function<void()> handler) {
        connect(c.control<QComboBox>(id), &QComboBox::activated, this, [this, handler] { guarded(handler); });
    };
    activated(ctl::protocol, [this] { m_protocols.protocolChanged(); });
    activated(ctl::protocol2, [this] { m_protocols.line2ProtocolChanged(); });
    activated(ctl::asduAddressSize, [this] { m_protocols.asduAddressSizeChanged(); });
    activated(ctl::ioaSize, [this] { m_protocols.ioaSizeChanged(); });
    activated(ctl::cotSize, [this] { m_protocols.cotSizeChanged(); });
    activated(ctl::speed, [this] { m_lines.speedChanged(ctl::speed); });
    activated(ctl::speed2, [this] { m_lines.speedChanged(ctl::speed2); });

    auto textChanged = [this, &c](int id, std::function<void()> handler) {
        connect(c.control<QLineEdit>(id), &QLineEdit::textChanged, this, [this, handler] { guarded(handler); });
    };
    textChanged(ctl::address, [this] { m_addresses.checkDeviceAddress(); });
    textChanged(ctl::address2, [this] { m_addresses.checkLine2Address(); });
    textChanged(ctl::cellSize, [this] { m_lines.cellSizeChanged(); });

    for (int id : {ctl::addressUpDown, ctl::address2UpDown}) {
        UpDown* upDown = c.control<UpDown>(id);
        connect(upDown, &UpDown::stepAnnounced, this,
                [this, id](int position, int delta) { m_addresses.recordStep(id, position, delta); });
        connect(upDown, &UpDown::stepDone, this, [this] { m_addresses.clearStep(); });
    }

    for (int id : {ctl::threeWire, ctl::fourWire})
        connect(c.control<QRadioButton>(id), &QRadioButton::clicked, this,
                [this, id] { guarded([this, id] { m_lines.wiringClicked(id); }); });

    c.widget(ctl::voltageRatioA)->installEventFilter(this);
    c.widget(ctl::currentRatioA)->installEventFilter(this);
}

bool FormRules::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        if (watched == m_context.widget(ctl::voltageRatioA))
            guarded([this] { m_lines.voltageRatioLeft(); });
        else if (watched == m_context.widget(ctl::currentRatioA))
            guarded([this] { m_lines.currentRatioLeft(); });
    }
    return QObject::eventFilter(watched, event);
}
