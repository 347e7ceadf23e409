#include "ui/FormRules.h"

#include "model/AddressLimits.h"
#include "model/ControlIds.h"
#include "model/Numbers.h"
#include "model/RegisterRules.h"
#include "ui/UpDown.h"
#include "ui/WidgetMainForm.h"

#include <QComboBox>
#include <QLineEdit>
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

constexpr int kModbusAddressLimit = address_limits::kModbus;
constexpr int kIecAddressLimit = address_limits::kIec;
constexpr int kIecWideAddressLimit = address_limits::kIecWide;
constexpr int kMinRatio = 1;
constexpr int kMaxRatio = 100000;

} // namespace

// ---------------------------------------------------------------------------------------

namespace {

// Every shown control a rule touches, by id.
const int kRuleControls[] = {
    ctl::addressUpDown, ctl::address, ctl::speed,   ctl::registerList, ctl::protocol, ctl::asduAddressSize,
    ctl::ioaSize,       ctl::cotSize, ctl::asduType, ctl::e5Fc0,       ctl::e5Fc9,
};

} // namespace

FormContext::FormContext(QWidget& window, WidgetMainForm& form, User& user, const int& initialised)
    : window(window), form(form), hidden(form.hiddenFields()), user(user),
      model(form, initialised, [this](const QString& text) { error(text); }), m_initialised(initialised)
{
    for (int id : kRuleControls) {
        auto* w = window.findChild<QWidget*>(QStringLiteral("id%1").arg(id));
        if (!w) throw std::logic_error("the main form has no control " + std::to_string(id));
        m_controls.emplace(id, w);
    }
}

QWidget* FormContext::widget(int id) const
{
    auto it = m_controls.find(id);
    if (it == m_controls.end()) throw std::logic_error("the form rules do not use control " + std::to_string(id));
    return it->second;
}

void FormContext::setEnabled(int id, bool enabled) const
{
    if (hidden.has(id))
        hidden.setEnabled(id, enabled);
    else
        widget(id)->setEnabled(enabled);
}

void FormContext::redraw() const { window.update(); }

// ---------------------------------------------------------------------------------------

void AddressRules::recordStep(int upDownId, int position, int delta) { m_lastStep = {upDownId, position, delta}; }

std::optional<int> AddressRules::takeStep(int editId)
{
    const int upDownId = editId == ctl::address ? ctl::addressUpDown : editId == ctl::address2 ? ctl::address2UpDown : 0;
    if (upDownId == 0 || m_lastStep.upDownId != upDownId) return std::nullopt;
    const int stepped = m_lastStep.position + m_lastStep.step;
    m_lastStep = {};
    return stepped;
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
        }
        m_c.model.settleLine2Selections();
    }
    m_c.redraw();
}

void ProtocolRules::setAddressRanges(int maximum, bool both)
{
    m_c.control<UpDown>(ctl::addressUpDown)->setRange(0, maximum);
    if (both) m_c.hidden.setRange(ctl::address2UpDown, 0, maximum);
}

void ProtocolRules::switchToIec(bool recompute)
{
    m_c.model.switchToIec(recompute);
    setAddressRanges(m_c.settings().asduAddressSize == 2 ? kIecWideAddressLimit : kIecAddressLimit, true);
}

void ProtocolRules::switchToModbus(bool recompute)
{
    setAddressRanges(kModbusAddressLimit, false);
    m_c.model.switchToModbus(recompute);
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

void ProtocolRules::recomputeAddresses() { m_c.model.recomputeAddresses(); }

// ---------------------------------------------------------------------------------------

void LineRules::speedChanged(int selectorId)
{
    Selector& list = m_c.form.selector(selectorId);
    const QString t = list.currentText();
    if (m_c.settings().deviceId < 1000 && (t.contains(QStringLiteral("38400")) || t.contains(QStringLiteral("76800"))))
        list.selectByText(QStringLiteral("19200"));
}

void LineRules::wiringClicked(int radioId)
{
    m_c.form.exchangeData(true);
    m_c.settings().wiring = radioId == ctl::threeWire ? wiring_code::threeWire : wiring_code::fourWire;
    m_c.redraw();
    m_c.widget(ctl::registerList)->update();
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

FormRules::FormRules(QWidget& window, WidgetMainForm& form, User& user, const int& initialised)
    : QObject(&window),
      m_context(window, form, user, initialised),
      m_addresses(m_context),
      m_protocols(m_context, m_addresses),
      m_lines(m_context, m_protocols)
{
    m_context.model.takeStep = [this](int editId) { return m_addresses.takeStep(editId); };
    connectEvents();
}

void FormRules::runGuarded(unsigned rules)
{
    if (rules) guarded([this, rules] { m_context.runRules(rules); });
}

void FormRules::connectEvents()
{
    FormContext& c = m_context;
    auto activated = [this, &c](int id, std::function<void()> handler) {
        connect(c.control<QComboBox>(id), &QComboBox::activated, this, [this, handler] { guarded(handler); });
    };
    activated(ctl::protocol, [this] { m_protocols.protocolChanged(); });
    activated(ctl::asduAddressSize, [this] { m_protocols.asduAddressSizeChanged(); });
    activated(ctl::ioaSize, [this] { m_protocols.ioaSizeChanged(); });
    activated(ctl::cotSize, [this] { m_protocols.cotSizeChanged(); });
    activated(ctl::speed, [this] { m_lines.speedChanged(ctl::speed); });

    // The hidden edits 1004 and 1057 run their rules through the form's setText.
    connect(c.control<QLineEdit>(ctl::address), &QLineEdit::textChanged, this,
            [this] { runGuarded(ruleOf(ctl::address)); });

    UpDown* upDown = c.control<UpDown>(ctl::addressUpDown);
    connect(upDown, &UpDown::stepAnnounced, this,
            [this](int position, int delta) { m_addresses.recordStep(ctl::addressUpDown, position, delta); });
    connect(upDown, &UpDown::stepDone, this, [this] { m_addresses.clearStep(); });
}
