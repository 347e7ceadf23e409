/*
 * Binds the main form model to the main window's widgets. The constructor finds each shown control
 * by object name and files edits, labels and drop-down lists in maps by id; ids that HiddenFields
 * serves get no widget. text, setText and selector try the widgets and hidden fields in a fixed
 * order and throw std::invalid_argument on an unknown id. exchangeData copies between the controls
 * and InterfaceSettings either way, and the protocol commands forward to the rules, which setRules
 * must supply first.
 */
#include "ui/WidgetMainForm.h"

#include "model/ControlIds.h"
#include "model/FormItems.h"
#include "model/Numbers.h"
#include "ui/FormRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <stdexcept>
#include <string>

namespace {

template <class T> T* find(QWidget& window, int id)
{
    // Id 1004 gives the name "id1004"; findChild searches all descendants, and a missing widget or
    // one of another class throws.
    auto* w = window.findChild<T*>(QStringLiteral("id%1").arg(id));
    if (!w) throw std::logic_error("the main window has no control " + std::to_string(id) + " of the kind the form needs");
    return w;
}

// Shows a number in an edit without running the edit's rules; true when the text changed.
bool showNumber(QLineEdit* edit, long long value)
{
    const QString text = QString::number(value);
    // An equal text returns false without touching the edit, so the caller counts it as unchanged
    // and its rule does not run.
    if (edit->text() == text) return false;
    // Blocks the edit's signals for this scope, so textChanged does not fire and the rule is not
    // run here; exchangeData runs it afterwards.
    const QSignalBlocker quiet(edit);
    edit->setText(text);
    return true;
}

const int kEditIds[] = {ctl::address, ctl::fileName};
const int kLabelIds[] = {ctl::versionLabel, ctl::checksumLabel};

} // namespace

WidgetMainForm::WidgetMainForm(QWidget& window)
    : m_list(std::make_unique<MainFormRegisterList>(find<QTreeWidget>(window, ctl::registerList))),
      m_e5Fc0(find<QCheckBox>(window, ctl::e5Fc0)),
      m_e5Fc9(find<QCheckBox>(window, ctl::e5Fc9))
{
    for (int id : form_items::selectorIds())
        if (!m_fields.selector(id)) m_selectors.emplace(id, ComboSelector(find<QComboBox>(window, id)));
    for (int id : kEditIds) m_edits.emplace(id, find<QLineEdit>(window, id));
    for (int id : kLabelIds) m_labels.emplace(id, find<QLabel>(window, id));
    // at() cannot throw here: both ids were just inserted from kEditIds.
    m_address = m_edits.at(ctl::address);
    m_fileName = m_edits.at(ctl::fileName);
    // A changed text of a hidden edit runs its rule, as a shown edit's textChanged does.
    m_fields.edited = [this](int id) {
        // Before setRules nothing runs for a changed hidden text.
        if (m_rules) m_rules->editsShown(FormRules::ruleOf(id));
    };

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
    // Hidden selectors take precedence over the combo-box map.
    if (Selector* hidden = m_fields.selector(controlId)) return *hidden;
    auto it = m_selectors.find(controlId);
    if (it == m_selectors.end()) throw std::invalid_argument("no drop-down list with id " + std::to_string(controlId));
    return it->second;
}

QString WidgetMainForm::text(int controlId) const
{
    // Edits are searched first, then labels, then hidden fields; the first match wins.
    if (auto it = m_edits.find(controlId); it != m_edits.end()) return it->second->text();
    if (auto it = m_labels.find(controlId); it != m_labels.end()) return it->second->text();
    if (m_fields.hasText(controlId)) return m_fields.text(controlId);
    throw std::invalid_argument("no edit or label with id " + std::to_string(controlId));
}

void WidgetMainForm::setText(int controlId, const QString& text)
{
    if (auto it = m_edits.find(controlId); it != m_edits.end()) {
        // An equal text is not written again, so the edit emits nothing for it.
        if (it->second->text() != text) it->second->setText(text);
    } else if (auto label = m_labels.find(controlId); label != m_labels.end()) {
        label->second->setText(text);
    } else if (m_fields.hasText(controlId)) {
        m_fields.setText(controlId, text);
    } else {
        throw std::invalid_argument("no edit or label with id " + std::to_string(controlId));
    }
}

void WidgetMainForm::exchangeData(bool toModel)
{
    InterfaceSettings& s = m_settings;
    if (toModel) {
        s.rtuMode = m_fields.checkedIndex(ctl::asciiRadio);
        m_configFileName = m_fileName->text();
        // Only the low byte of the number is kept, e.g. 300 becomes 44.
        s.cellSize = static_cast<std::uint8_t>(numbers::parseDecimal(m_fields.text(ctl::cellSize)));
        s.wiringChoice = m_fields.checkedIndex(ctl::threeWire);
        s.deviceAddress = numbers::parseDecimal(m_address->text());
        s.useE5ForFc0 = m_e5Fc0->isChecked() ? 1 : 0;
        s.useE5ForFc11 = m_fields.isChecked(ctl::e5Fc11) ? 1 : 0;
        s.useE5ForFc9 = m_e5Fc9->isChecked() ? 1 : 0;
        s.returnAsdu = m_fields.isChecked(ctl::returnAsdu) ? 1 : 0;
        s.line2Address = numbers::parseDecimal(m_fields.text(ctl::address2));
        return;
    }
    // The edits with rules are written quietly; their rules run afterwards, once, in
    // their own order, for the edits whose text changed.
    unsigned changed = 0;
    m_fields.setCheckedIndex(ctl::asciiRadio, s.rtuMode);
    // The file name is written normally and adds nothing to the mask.
    if (m_fileName->text() != m_configFileName) m_fileName->setText(m_configFileName);
    if (m_fields.setTextQuietly(ctl::cellSize, QString::number(s.cellSize))) changed |= FormRules::ruleOf(ctl::cellSize);
    m_fields.setCheckedIndex(ctl::threeWire, s.wiringChoice);
    if (showNumber(m_address, s.deviceAddress)) changed |= FormRules::ruleOf(ctl::address);
    m_e5Fc0->setChecked(s.useE5ForFc0 != 0);
    m_fields.setChecked(ctl::e5Fc11, s.useE5ForFc11 != 0);
    m_e5Fc9->setChecked(s.useE5ForFc9 != 0);
    m_fields.setChecked(ctl::returnAsdu, s.returnAsdu != 0);
    if (m_fields.setTextQuietly(ctl::address2, QString::number(s.line2Address)))
        changed |= FormRules::ruleOf(ctl::address2);
    // With no rules set yet, the edits are updated but no rule runs for them.
    if (m_rules) m_rules->editsShown(changed);
}

// These forward to the protocols part of the rules; rules() throws std::logic_error when setRules
// has not been called.
void WidgetMainForm::refreshProtocolControls() { rules().protocols().refreshProtocolControls(); }
void WidgetMainForm::switchToIec(bool recompute) { rules().protocols().switchToIec(recompute); }
void WidgetMainForm::switchToModbus(bool recompute) { rules().protocols().switchToModbus(recompute); }
void WidgetMainForm::line2ControlsOn() { rules().protocols().line2ControlsOn(); }
void WidgetMainForm::line2ControlsOff() { rules().protocols().line2ControlsOff(); }
void WidgetMainForm::recomputeAddresses() { rules().protocols().recomputeAddresses(); }
