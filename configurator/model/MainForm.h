#pragma once

#include "model/ControlIds.h"
#include "model/InterfaceSettings.h"
#include "model/LineMode.h"
#include "model/RegisterList.h"
#include "model/RegisterMap.h"
#include "model/Selector.h"

#include <QString>

// The main window as the commands that load or build a configuration see it (file
// commands, device exchange): the model it owns, its drop-down lists, its register list,
// the texts of its edits and labels, the data exchange and the form rules to run after
// loading. CCorvaneDlg implements it over its widgets; MemoryMainForm stands in for it
// in tests without widgets.
class MainForm {
public:
    virtual ~MainForm() = default;

    virtual InterfaceSettings& settings() = 0;
    virtual RegisterMap& registers() = 0;
    virtual RegisterList& registerList() = 0;

    // The drop-down list with a control id of ctl:: (1017, 1019, 1021, 1023, 1029, 1031,
    // 1032, 1033, 1034, 1039, 1052, 1054, 1055). Selecting through it never runs the
    // handlers of a user's choice. Throws std::invalid_argument for any other id.
    virtual Selector& selector(int controlId) = 0;
    // Text of an edit or label by control id (1004, 1012, 1028, 1046..1051, 1057, 1064,
    // 1071). Setting an edit's text runs its change handler when the text differs.
    virtual QString text(int controlId) const = 0;
    virtual void setText(int controlId, const QString& text) = 0;

    // Copies between the bound controls and the model: toModel true reads the controls.
    virtual void exchangeData(bool toModel) = 0;

    // Form rules that bring the controls into line after loading.
    virtual void refreshProtocolControls() = 0;
    virtual void switchToIec(bool recompute) = 0;
    virtual void switchToModbus(bool recompute) = 0;
    virtual void line2ControlsOn() = 0;
    virtual void line2ControlsOff() = 0;
    virtual void recomputeAddresses() = 0;

    // Each line's speed, stop and parity lists, for encodeLineMode/applyLineMode.
    LineSelectors line1() { return {selector(ctl::speed), selector(ctl::stop), selector(ctl::parity)}; }
    LineSelectors line2() { return {selector(ctl::speed2), selector(ctl::stop2), selector(ctl::parity2)}; }
};
