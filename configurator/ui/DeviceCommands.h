#pragma once

#include "link/DeviceExchange.h"
#include "serial/SerialPort.h"

#include <QString>
#include <functional>
#include <memory>

class QDialog;
class TimeSource;

// The main window's device commands on its widgets: "Чтение" 1009, "Запись" 1006 and
// "Проверка" 1030 run the DeviceExchange (its clock synchronisation, command 1044, has no
// button: the window never shows one), the progress bar 1024 shows its progress, the
// window's timers 1..3 pace it, PassworDlg asks for the password, and a refused read
// switches the register table by loadModelTable.
// It owns the window's serial port, which it closes when destroyed.
class DeviceCommands {
public:
    struct Window {
        QDialog& dialog;               // holds the buttons and the progress bar by object name
        MainForm& form;
        std::function<WindowTimers&()> timers;  // the window's timers at the moment
        User& user;
        std::function<QString()> portName;
        QString& configFileName;
    };

    explicit DeviceCommands(Window window);
    ~DeviceCommands();

    // For tests: another port and time source (the exchange state starts afresh).
    void setDevice(Port& port, TimeSource& time);

    DeviceExchange& exchange() { return *m_exchange; }
    Port& port() { return *m_port; }

private:
    class Progress;
    class Timers;
    void rebuild();

    Window m_window;
    SerialPort m_serialPort;
    Port* m_port = &m_serialPort;
    TimeSource* m_time;
    std::unique_ptr<Progress> m_progress;
    std::unique_ptr<Timers> m_timers;
    std::unique_ptr<DeviceExchange> m_exchange;
};
