#pragma once

#include <QString>
#include <functional>
#include <memory>

class DeviceExchange;
class MainForm;
class MeasureCommand;
class QCoreApplication;
class QDialog;
class User;
class WindowReport;
namespace report {
struct AcceptanceReport;
}

// The main window's "Измерения" and "Отчёт": the measurement window (with Qt Charts and
// the host poller) and the report's writers. The program loads them from a module of their
// own when the user first asks for one of them (MeasurementModule), so that the main
// window starts without their libraries; tests and benchmarks link them in
// (makeMeasurementFeatures).
class MeasurementFeatures {
public:
    // What they take from the main window.
    struct Window {
        QDialog& dialog;  // holds the exchange's buttons by object name
        MainForm& form;
        User& user;
        std::function<QString()> portName;
        std::function<bool()> exchangeOwnsPort;  // an exchange command holds the port now
        QString& configFileName;
        std::function<DeviceExchange&()> exchange;
    };
    // Makes them, or says why it cannot in `error` and gives nullptr.
    using Factory = std::function<std::unique_ptr<MeasurementFeatures>(const Window&, QString& error)>;

    virtual ~MeasurementFeatures() = default;

    // "Измерения": opens the measurement window, or brings it forward.
    virtual void openMeasurement() = 0;
    // "Отчёт": asks for the file and writes the report of what the windows hold.
    virtual void saveReport() = 0;

    // The commands themselves, for code built with them (tests, benchmarks).
    virtual MeasureCommand& measure() = 0;
    virtual WindowReport& report() = 0;
};

// The module's entry point, looked up by this name: a new MeasurementFeatures owned by the
// caller, or nullptr when the caller was built against another version of this interface.
inline constexpr int kMeasurementFeaturesVersion = 2;
inline constexpr const char* kMeasurementEntryName = "tarvikMeasurementFeatures";
extern "C" {
using MeasurementEntry = MeasurementFeatures* (*)(int version, const MeasurementFeatures::Window* window);
}

// The features linked into the caller.
std::unique_ptr<MeasurementFeatures> makeMeasurementFeatures(const MeasurementFeatures::Window& window, QString& error);

// The module's report writer, for a program without a window (tarvik-cli report): the
// report's PDF as the window's "Отчёт" draws it. The PDF needs Qt Gui and the phasor
// diagram's widget a QApplication, which the module makes for the program; a program loads
// the module before it makes any Qt object (an application object cannot be replaced).
struct ReportWriter {
    // The program's application object: a QApplication, on the offscreen platform unless
    // QT_QPA_PLATFORM names another. nullptr when one exists already. `argc` and `argv` are
    // the program's and must outlive it.
    QCoreApplication* (*makeApplication)(int& argc, char** argv);
    // Writes the PDF of `report` to `path`; false with the reason (naming the file) when
    // it cannot, as when the application object is not a QGuiApplication.
    bool (*writePdf)(const report::AcceptanceReport& report, const QString& path, QString& error);
};

// The report writer's entry point, looked up by this name: the module's writer, or nullptr
// when the caller was built against another version of it or of report::AcceptanceReport.
inline constexpr int kReportWriterVersion = 2;
inline constexpr const char* kReportWriterEntryName = "tarvikReportWriter";
extern "C" {
using ReportWriterEntry = const ReportWriter* (*)(int version);
}
