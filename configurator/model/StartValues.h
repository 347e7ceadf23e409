#pragma once

class MainForm;

// The values the main window's initialisation gives the form after its widgets are set up:
// protocol, IEC field sizes, ASDU type, addresses, the default descriptor table, the
// transformer ratios and line 1's mode. The window and the program without a window both
// start from them.
void applyStartValues(MainForm& form);
