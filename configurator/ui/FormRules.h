#pragma once

#include "model/FormModel.h"
#include "model/HiddenFields.h"
#include "model/MainForm.h"
#include "seams/User.h"

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

class QWidget;
class QComboBox;
class QLineEdit;
class UpDown;
class WidgetMainForm;

// What every form rule works on: the main window's shown controls (found by their object
// names "id<number>" once, when the rules are made: a missing control fails there), the
// values of the controls it never shows (the form's HiddenFields), the model behind them
// through MainForm, the form model that holds what the rules do to the configuration, the
// user for messages and the window's `initialised` flag.
class FormContext {
public:
    using EditRule = FormModel::EditRule;
    static constexpr EditRule cellSizeRule = FormModel::cellSizeRule;
    static constexpr EditRule deviceAddressRule = FormModel::deviceAddressRule;
    static constexpr EditRule line2AddressRule = FormModel::line2AddressRule;

    FormContext(QWidget& window, WidgetMainForm& form, User& user, const int& initialised);

    QWidget& window;
    MainForm& form;
    HiddenFields& hidden;
    User& user;
    FormModel model;

    bool initialised() const { return m_initialised != 0; }
    InterfaceSettings& settings() { return form.settings(); }
    // The shown control with this id; every id the rules use is resolved at construction.
    QWidget* widget(int id) const;
    template <class T> T* control(int id) const
    {
        auto* c = qobject_cast<T*>(widget(id));
        if (!c) throw std::logic_error("control " + std::to_string(id) + " is of another kind");
        return c;
    }
    // A shown control or one of the hidden ones.
    void setEnabled(int id, bool enabled) const;
    void redraw() const;
    void error(const QString& text) { user.message(box_caption::error, text, User::Icon::Exclamation); }

    // Runs the given rules (EditRule bits) in their order, or adds them to the pass
    // under way (see FormModel).
    void runRules(unsigned rules) { model.runRules(rules); }

private:
    std::map<int, QWidget*> m_controls;
    const int& m_initialised;
};

// Limits of the device address (edit 1012, up-down 1011) and the second line's address
// (edit 1057, up-down 1058). A step of an up-down is recorded in `lastStep` and consumed
// by the check that its edit's text change runs, so a step past the top of the range
// gives the unwrapped value. A correction rewrites the rule's own edit only.
class AddressRules {
public:
    explicit AddressRules(FormContext& context) : m_c(context) {}

    // Run the rule in a pass (see FormContext).
    void checkDeviceAddress() { m_c.runRules(FormContext::deviceAddressRule); }
    void checkLine2Address() { m_c.runRules(FormContext::line2AddressRule); }
    // The step that the rule of this edit takes instead of its text, consumed.
    std::optional<int> takeStep(int editId);
    // An up-down announces a step.
    void recordStep(int upDownId, int position, int delta);
    // The step's text change is over: a step that no check consumed is dropped.
    void clearStep() { m_lastStep = {}; }

    struct LastStep {
        int upDownId = 0; // 0: none recorded
        int position = 0;
        int step = 0;
    };
    const LastStep& lastStep() const { return m_lastStep; }

private:
    FormContext& m_c;
    LastStep m_lastStep;
};

// Protocol selection, the controls that belong to each protocol, and the second line.
class ProtocolRules {
public:
    ProtocolRules(FormContext& context, AddressRules& addresses) : m_c(context), m_addresses(addresses) {}

    void protocolChanged();      // user's choice in 1029
    void line2ProtocolChanged(); // user's choice in 1055
    void asduAddressSizeChanged();
    void ioaSizeChanged();
    void cotSizeChanged();

    void refreshProtocolControls();
    void switchToIec(bool recompute);
    void switchToModbus(bool recompute);
    void line2ControlsOn();
    void line2ControlsOff();
    void recomputeAddresses();

private:
    void setIecControlsEnabled(bool enabled);
    void setCellSizeControlsEnabled(bool enabled);
    void setAddressRanges(int maximum, bool both);

    FormContext& m_c;
    AddressRules& m_addresses;
};

// Line speed restriction, cell size, wiring and transformation ratios. The rules of the
// hidden controls (speed 1039, wiring 1037/1038, ratios 1046/1049) are kept whole, though
// no event of the window starts them: those controls are never shown.
class LineRules {
public:
    LineRules(FormContext& context, ProtocolRules& protocols) : m_c(context), m_protocols(protocols) {}

    void speedChanged(int selectorId); // 1017 or 1039
    void wiringClicked(int radioId);   // 1037 or 1038
    void voltageRatioLeft();           // focus leaves 1046
    void currentRatioLeft();           // focus leaves 1049

private:
    void ratioLeft(int first);

    FormContext& m_c;
    ProtocolRules& m_protocols;
};

// All rules of the main form, wired to the events of its shown controls. Every event runs
// under the error rule (runHandler): an invalid argument is shown and the program goes on.
// User choices in drop-down lists arrive through QComboBox::activated only, so program
// code that selects an item never runs them; edits' text changes (QLineEdit::textChanged,
// and for the hidden edits 1004 and 1057 the form's setText) run for program code too.
// The window's exchange to the controls writes the edits quietly and then hands the edits
// it changed to editsShown, which runs their rules in one pass. The hidden controls have
// no events: the rules that only a user's act on one of them would start
// (line2ProtocolChanged, speedChanged(1039), wiringClicked, the ratios' focus-out, the
// step of the up-down 1058) stay callable but nothing in the window calls them.
class FormRules : public QObject {
public:
    FormRules(QWidget& window, WidgetMainForm& form, User& user, const int& initialised);

    // The exchange to the controls changed these edits (FormContext::EditRule bits).
    void editsShown(unsigned rules) { runGuarded(rules); }
    // The rule bit of an edit (1004, 1012, 1057), 0 for any other control.
    static unsigned ruleOf(int editId) { return FormModel::ruleOf(editId); }

    AddressRules& addresses() { return m_addresses; }
    ProtocolRules& protocols() { return m_protocols; }
    LineRules& lines() { return m_lines; }
    FormContext& context() { return m_context; }

private:
    void connectEvents();
    void guarded(const std::function<void()>& handler) { runHandler(m_context.user, handler); }
    void runGuarded(unsigned rules);

    FormContext m_context;
    AddressRules m_addresses;
    ProtocolRules m_protocols;
    LineRules m_lines;
};
