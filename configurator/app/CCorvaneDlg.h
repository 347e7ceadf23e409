#pragma once

#include "features/MeasurementFeatures.h"
#include "model/MainForm.h"
#include "seams/WindowTimers.h"
#include "ui/DeviceCommands.h"
#include "ui/FileCommands.h"
#include "ui/RegisterListView.h"
#include "ui/WidgetMainForm.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <memory>

namespace Ui {
class CCorvaneDlg;
}
class FormRules;
class PortChoice;
class QtWindowTimers;
class User;

// The main window (the program's only window): a shell that holds the widgets, the port
// name and the window timers, and hands every concern to its own object:
//
//  - the form model (configuration, drop-down lists, register list, texts, the data
//    exchange): WidgetMainForm, made from the widgets once; the rules and the commands
//    are given it (as MainForm), not the window;
//  - form rules (protocols, addresses, cell size, speeds, wiring, ratios, second line):
//    FormRules, which wires its own control events;
//  - register list 1027: its drawing and double click in RegisterListView;
//  - port list 1023: the chosen name in onPortActivated; the devices behind the names
//    (tooltips, the context menu that assigns a device) in PortChoice;
//  - "Открыть" 1025 / "Сохранить" 1026: onOpen / onSave -> FileCommands;
//  - "Чтение" 1009, "Запись" 1006, "Проверка" 1030 and the window timers: DeviceCommands;
//  - "Измерения" and "Отчёт": MeasurementFeatures (the measurement window, which keeps
//    the exchange's buttons off while it polls, and the acceptance report), loaded from
//    their module on first use.
//
// Every handler runs under the error rule (runHandler): an invalid-argument error is
// shown in a box and the program goes on.
//
// Keys: Enter (command 1) moves the focus to the register list and never closes the
// window; Escape and the close box (command 2) close it, as QDialog's own reject. The
// form's controls that are never shown (the OK, "Выход", clock and 1060 buttons among
// them) are no widgets: their values live in the form model's HiddenFields.
// "&About Tarvik" sits in the window's context menu (right click on the window) and on F1.
class CCorvaneDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int aboutCommand = 16;

    explicit CCorvaneDlg(User& user, QWidget* parent = nullptr);
    ~CCorvaneDlg() override;

    // The form model, for the commands and for tests.
    MainForm& mainForm() { return *m_form; }
    WidgetMainForm& widgetForm() { return *m_form; }
    // The values of the controls the window never shows.
    HiddenFields& hiddenFields() { return m_form->hiddenFields(); }
    // Shorthands of the form model's operations.
    InterfaceSettings& settings() { return m_form->settings(); }
    RegisterMap& registers() { return m_form->registers(); }
    RegisterList& registerList() { return m_form->registerList(); }
    Selector& selector(int controlId) { return m_form->selector(controlId); }
    QString text(int controlId) const { return m_form->text(controlId); }
    void setText(int controlId, const QString& text) { m_form->setText(controlId, text); }
    void exchangeData(bool toModel) { m_form->exchangeData(toModel); }
    void refreshProtocolControls() { m_form->refreshProtocolControls(); }
    void switchToIec(bool recompute) { m_form->switchToIec(recompute); }
    void switchToModbus(bool recompute) { m_form->switchToModbus(recompute); }
    void line2ControlsOn() { m_form->line2ControlsOn(); }
    void line2ControlsOff() { m_form->line2ControlsOff(); }
    void recomputeAddresses() { m_form->recomputeAddresses(); }
    LineSelectors line1() { return m_form->line1(); }
    LineSelectors line2() { return m_form->line2(); }

    bool initialised() const { return m_initialised != 0; }
    // Text colours of the register list: normal rows and per-phase rows in a three-wire
    // network.
    const QColor normalTextColour{Qt::black};
    const QColor highlightTextColour{Qt::red};
    // The window's font, for drawing the list's cells.
    const QFont& listFont() const { return m_font; }
    const QString& portName() const { return m_portName; }
    QString& configFileName() { return m_form->configFileName(); }
    FormRules& rules() { return *m_rules; }
    User& user() { return m_user; }
    Ui::CCorvaneDlg& form() { return *m_ui; }
    // The widget with object name "id<number>", nullptr when there is none (as for the
    // controls kept in hiddenFields()).
    QWidget* control(int id) const;

    // Window timers 1..3: real QTimers unless a test hands in its own.
    WindowTimers& timers() { return *m_timers; }
    void setTimers(WindowTimers& timers) { m_timers = &timers; }
    // The port list's tooltips and its device menu.
    PortChoice& portChoice() { return *m_portChoice; }
    // The device commands (Чтение, Запись, Проверка, clock) with the window's port.
    DeviceCommands& device() { return *m_device; }
    // "Измерения" and "Отчёт": made on first use by the factory, which by default loads
    // them from their module (measurementModulePath()); nullptr when that failed (the
    // user was told).
    MeasurementFeatures* measurementFeatures();
    void setMeasurementFactory(MeasurementFeatures::Factory factory) { m_measurementFactory = std::move(factory); }
    // Shorthands for code built with the features (tests, benchmarks).
    MeasureCommand& measure() { return measurementFeatures()->measure(); }
    WindowReport& report() { return measurementFeatures()->report(); }

    // A command of the window's menu: ids 16..31 open the about box; false for others.
    bool systemCommand(int id);

public slots:
    void onOk();           // command 1 (Enter)
    void onFocusAddress(); // command 1060 (no control of the window sends it)
    void onPortActivated(int index);
    void onOpen();
    void onSave();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void initialise();
    void guarded(const std::function<void()>& handler);

    User& m_user;
    std::unique_ptr<Ui::CCorvaneDlg> m_ui;
    QString m_portName = QStringLiteral("COM1");
    int m_initialised = 0;
    QFont m_font;
    std::unique_ptr<WidgetMainForm> m_form;
    RegisterListView* m_listView = nullptr; // drawing and double click of 1027
    FormRules* m_rules = nullptr;
    std::unique_ptr<QtWindowTimers> m_realTimers;
    WindowTimers* m_timers = nullptr;
    std::unique_ptr<FileCommands> m_files;
    QAction* m_aboutAction = nullptr;
    std::unique_ptr<DeviceCommands> m_device;
    MeasurementFeatures::Factory m_measurementFactory;
    std::unique_ptr<MeasurementFeatures> m_measurement;
    PortChoice* m_portChoice = nullptr;
};
