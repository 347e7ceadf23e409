#pragma once

#include <QString>

#include <functional>

class QApplication;
class QComboBox;
class QLineEdit;
class QWidget;

// The one QApplication of a test program, created on first use (offscreen unless
// QT_QPA_PLATFORM says otherwise) and kept until the process ends.
QApplication& qtTestApp();

// Points the per-user settings (QSettings, native format) at a fresh empty folder.
// Returns the folder.
QString isolateUserSettings();

// Runs the event loop until `done` holds (true) or `limitMs` milliseconds have passed
// (false): for a test that waits for what real timers and a real line bring.
bool waitFor(const std::function<bool()>& done, int limitMs);

// What a user does with the widgets.
namespace user_action {
// Picks the item with exactly this text from a drop-down list, as a click in its list does
// (the selection changes, then QComboBox::activated is emitted). Fails the test when
// there is no such item.
void choose(QComboBox* combo, const QString& text);
// Replaces the edit's text by typing: select all, then one key per character (the first
// replaces the selection); an empty text deletes the selection.
void retype(QLineEdit* edit, const QString& text);
// Clicks a widget (button, radio, check box, arrow) with the left mouse button.
void click(QWidget* widget);
// Moves the focus out of a widget (the widget receives a focus-out event).
void leave(QWidget* widget);
} // namespace user_action
