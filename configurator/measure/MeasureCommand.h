#pragma once

#include "measure/MeasurementWindow.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class MainForm;
class QDialog;
class User;

// The main window's "Измерения": the button opens the measurement window (one, non-modal,
// owned by the main window) and, while it polls, keeps the exchange commands "Чтение",
// "Запись", "Проверка" and the clock off, so one of the two owns the port at a time. A run
// starts from the configuration on screen and the port chosen in the main window.
class MeasureCommand : public QObject {
    Q_OBJECT
public:
    struct Window {
        QDialog& dialog;        // holds the buttons by object name
        MainForm& form;
        User& user;
        std::function<QString()> portName;
        std::function<bool()> exchangeOwnsPort;  // an exchange command holds the port now
        QString& configFileName;
        // The module's configuration from the exchange's last read, write or check (module
        // layout), whose coefficients the values are converted with; empty: none.
        std::function<QByteArray()> moduleImage = {};
    };

    explicit MeasureCommand(Window window);
    ~MeasureCommand() override;

    // The button's handler: opens the window, or brings it forward.
    void open();
    // The window, once opened.
    MeasurementWindow* window() const { return m_measurement; }

    // Tests put scripted snapshots in place of the poller on the port.
    void setSourceFactory(MeasurementWindow::SourceFactory factory) { m_factory = std::move(factory); }

    // Where the log goes when the user has chosen none: beside the configuration file, or in
    // the home folder, named by the time of the start.
    QString defaultLogPath() const;

private:
    std::unique_ptr<MeasurementSource> makeSource();
    void setExchangeEnabled(bool enabled);

    Window m_window;
    MeasurementWindow::SourceFactory m_factory;
    MeasurementWindow* m_measurement = nullptr;
};
