#include "ui/WidgetMainForm.h"

#include "model/ControlIds.h"
#include "model/FormItems.h"
#include "model/Numbers.h"
#include "ui/FormRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <stdexcept>
#include <string>

namespace {

template <class T> T* find(QWidget& window, int id)
{
    auto* w = window.findChild<T*>(QStringLiteral("id%1").arg(id));
    if (!w) throw std::logic_error("the main window has no control " + std::to_string(id) + " of the kind the form needs");
    return w;
}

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

const int kEditIds[] = {ctl::cellSize,      ctl::address,       ctl::fileName,      ctl::voltageRatioA,
                        ctl::voltageRatioB, ctl::voltageRatioC, ctl::currentRatioA, ctl::currentRatioB,
                        ctl::currentRatioC, ctl::address2};
const int kLabelIds[] = {ctl::versionLabel, ctl::checksumLabel};

} // namespace

WidgetMainForm::WidgetMainForm(QWidget& window)
    : m_list(std::make_unique<MainFormRegisterList>(find<QTreeWidget>(window, ctl::registerList))),
      m_ascii(find<QRadioButton>(window, ctl::asciiRadio)),
      m_rtu(find<QRadioButton>(window, ctl::rtuRadio)),
      m_threeWire(find<QRadioButton>(window, ctl::threeWire)),
      m_fourWire(find<QRadioButton>(window, ctl::fourWire)),
      m_e5Fc0(find<QCheckBox>(window, ctl::e5Fc0)),
      m_e5Fc11(find<QCheckBox>(window, ctl::e5Fc11)),
      m_e5Fc9(find<QCheckBox>(window, ctl::e5Fc9)),
      m_returnAsdu(find<QCheckBox>(window, ctl::returnAsdu))
{
    for (int id : form_items::selectorIds()) m_selectors.emplace(id, ComboSelector(find<QComboBox>(window, id)));
    for (int id : kEditIds) m_edits.emplace(id, find<QLineEdit>(window, id));
    for (int id : kLabelIds) m_labels.emplace(id, find<QLabel>(window, id));
    m_cellSize = m_edits.at(ctl::cellSize);
    m_address = m_edits.at(ctl::address);
    m_address2 = m_edits.at(ctl::address2);
    m_fileName = m_edits.at(ctl::fileName);

    // Values before initialisation; it replaces all of them but wiringChoice.
    m_settings.rtuMode = -1;
    m_settings.wiringChoice = -1;
    m_settings.cellSize = 0;
    m_settings.deviceAddress = 0;
    m_settings.useE5ForFc0 = m_settings.useE5ForFc11 = m_settings.useE5ForFc9 = 0;
    m_settings.returnAsdu = 0;
    m_settings.line2Address = 0;
}

WidgetMainForm::~WidgetMainForm() = default;

FormRules& WidgetMainForm::rules() const
{
    if (!m_rules) throw std::logic_error("the main form's rules are not set");
    return *m_rules;
}

Selector& WidgetMainForm::selector(int controlId)
{
    auto it = m_selectors.find(controlId);
    if (it == m_selectors.end()) throw std::invalid_argument("no drop-down list with id " + std::to_string(controlId));
    return it->second;
}

QString WidgetMainForm::text(int controlId) const
{
    if (auto it = m_edits.find(controlId); it != m_edits.end()) return it->second->text();
    if (auto it = m_labels.find(controlId); it != m_labels.end()) return it->second->text();
    throw std::invalid_argument("no edit or label with id " + std::to_string(controlId));
}

void WidgetMainForm::setText(int controlId, const QString& text)
{
    if (auto it = m_edits.find(controlId); it != m_edits.end()) {
        if (it->second->text() != text) it->second->setText(text);
    } else if (auto label = m_labels.find(controlId); label != m_labels.end()) {
        label->second->setText(text);
    } else {
        throw std::invalid_argument("no edit or label with id " + std::to_string(controlId));
    }
}

void WidgetMainForm::exchangeData(bool toModel)
{
    InterfaceSettings& s = m_settings;
    if (toModel) {
        s.rtuMode = checkedIndex(m_ascii, m_rtu);
        m_configFileName = m_fileName->text();
        s.cellSize = static_cast<std::uint8_t>(numbers::parseDecimal(m_cellSize->text()));
        s.wiringChoice = checkedIndex(m_threeWire, m_fourWire);
        s.deviceAddress = numbers::parseDecimal(m_address->text());
        s.useE5ForFc0 = m_e5Fc0->isChecked() ? 1 : 0;
        s.useE5ForFc11 = m_e5Fc11->isChecked() ? 1 : 0;
        s.useE5ForFc9 = m_e5Fc9->isChecked() ? 1 : 0;
        s.returnAsdu = m_returnAsdu->isChecked() ? 1 : 0;
        s.line2Address = numbers::parseDecimal(m_address2->text());
        return;
    }
    // The edits with rules are written quietly; their rules run afterwards, once, in
    // their own order, for the edits whose text changed.
    unsigned changed = 0;
    setCheckedIndex(m_ascii, m_rtu, s.rtuMode);
    if (m_fileName->text() != m_configFileName) m_fileName->setText(m_configFileName);
    if (showNumber(m_cellSize, s.cellSize)) changed |= FormRules::ruleOf(ctl::cellSize);
    setCheckedIndex(m_threeWire, m_fourWire, s.wiringChoice);
    if (showNumber(m_address, s.deviceAddress)) changed |= FormRules::ruleOf(ctl::address);
    m_e5Fc0->setChecked(s.useE5ForFc0 != 0);
    m_e5Fc11->setChecked(s.useE5ForFc11 != 0);
    m_e5Fc9->setChecked(s.useE5ForFc9 != 0);
    m_returnAsdu->setChecked(s.returnAsdu != 0);
    if (showNumber(m_address2, s.line2Address)) changed |= FormRules::ruleOf(ctl::address2);
    if (m_rules) m_rules->editsShown(changed);
}

void WidgetMainForm::refreshProtocolControls() { rules().protocols().refreshProtocolControls(); }
void WidgetMainForm::switchToIec(bool recompute) { rules().protocols().switchToIec(recompute); }
void WidgetMainForm::switchToModbus(bool recompute) { rules().protocols().switchToModbus(recompute); }
void WidgetMainForm::line2ControlsOn() { rules().protocols().line2ControlsOn(); }
void WidgetMainForm::line2ControlsOff() { rules().protocols().line2ControlsOff(); }
void WidgetMainForm::recomputeAddresses() { rules().protocols().recomputeAddresses(); }
