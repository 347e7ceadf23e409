#pragma once

#include "report/AcceptanceReport.h"

#include <QObject>
#include <QString>
#include <functional>

class DeviceExchange;
class MainForm;
class MeasurementWindow;
class QDialog;
class User;

// The windows' "Отчёт": the main window's button (object name "reportButton", beside
// "Измерения") and the measurement window's. Both write the same report of what is on
// screen: the configuration of the main window, what the last Read, Write or Check got
// from the module (identity; for Write and Check the comparison field by field) and the
// measurement window's last snapshot. The user picks the PDF's name; the JSON goes beside it.
class WindowReport : public QObject {
    Q_OBJECT
public:
    struct Window {
        QDialog& dialog;
        MainForm& form;
        User& user;
        std::function<QString()> portName;
        QString& configFileName;
        std::function<DeviceExchange&()> exchange;
        std::function<MeasurementWindow*()> measurement;  // null until it is opened
    };

    explicit WindowReport(Window window);

    // The report of what the windows hold now.
    report::AcceptanceReport compose();
    // Asks for the file and writes the PDF and the JSON beside it; false when cancelled or
    // not written (the user was told).
    bool save();
    // Connects a measurement window's "Отчёт" (done when "Измерения" opens it).
    void attach(MeasurementWindow* window);

private:
    Window m_window;
    MeasurementWindow* m_attached = nullptr;
};
