#pragma once

#include "model/MemoryMainForm.h"

// The main window's form without widgets, for the exchange and the file code to work on.
// It starts with the values the window's initialisation sets, and its form rules do to the
// model, the register list and the drop-down lists what the window's rules do to them
// (enabling and disabling controls has nothing to act on here), so that a configuration
// read, saved or built here is the one the window would read, save or build.
class HeadlessForm : public MemoryMainForm {
public:
    HeadlessForm();

    void refreshProtocolControls() override;
    void switchToIec(bool recompute) override;
    void switchToModbus(bool recompute) override;

    // How many times an image or a file was applied (each ends with refreshProtocolControls).
    int refreshes() const { return m_refreshes; }

private:
    int m_refreshes = 0;
};
