#pragma once

#include "model/HiddenFields.h"
#include "model/MainForm.h"
#include "ui/ComboSelector.h"
#include "ui/MainFormRegisterList.h"

#include <QString>
#include <map>
#include <memory>

class FormRules;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QWidget;

// The main form's model over the main window's widgets: the configuration (settings,
// register rows, file name), the drop-down lists, the register list, the texts of edits
// and labels, and the data exchange between the bound controls and the model. The window
// is only the shell that holds the widgets; the rules, the file commands and the device
// commands are given this object.
//
// Every shown control it uses is found by its object name ("id<number>") once, here: a
// window without one of them fails at construction with std::logic_error, never in a
// handler. The controls that are never shown are no widgets: it holds their values in
// hiddenFields(), and text, setText and selector reach them by id like the shown ones
// (setting the text of 1004 or 1057 to another value runs its rule). An id that is not
// one of the form's edits, labels or lists is a caller's error (std::invalid_argument,
// as MainForm says).
class WidgetMainForm : public MainForm {
public:
    explicit WidgetMainForm(QWidget& window);
    ~WidgetMainForm() override;

    // The rules that the loading commands run and that the exchange re-enters for the
    // edits it changed; set once the rules exist.
    void setRules(FormRules* rules) { m_rules = rules; }

    InterfaceSettings& settings() override { return m_settings; }
    RegisterMap& registers() override { return m_registers; }
    RegisterList& registerList() override { return *m_list; }
    Selector& selector(int controlId) override;
    QString text(int controlId) const override;
    void setText(int controlId, const QString& text) override;
    // Text that is not a number counts as 0 (the address rules treat it so too); the cell
    // size keeps the low byte of its number. The exchange to the controls writes the edits
    // that have rules quietly and then runs those rules for the edits it changed.
    void exchangeData(bool toModel) override;
    void refreshProtocolControls() override;
    void switchToIec(bool recompute) override;
    void switchToModbus(bool recompute) override;
    void line2ControlsOn() override;
    void line2ControlsOff() override;
    void recomputeAddresses() override;

    QString& configFileName() { return m_configFileName; }
    MainFormRegisterList& widgetList() { return *m_list; }
    HiddenFields& hiddenFields() { return m_fields; }

private:
    FormRules& rules() const;

    InterfaceSettings m_settings;
    RegisterMap m_registers;
    QString m_configFileName;
    std::unique_ptr<MainFormRegisterList> m_list;
    std::map<int, ComboSelector> m_selectors;
    std::map<int, QLineEdit*> m_edits;
    std::map<int, QLabel*> m_labels;
    HiddenFields m_fields;
    QCheckBox *m_e5Fc0, *m_e5Fc9;
    QLineEdit *m_address, *m_fileName;
    FormRules* m_rules = nullptr;
};
