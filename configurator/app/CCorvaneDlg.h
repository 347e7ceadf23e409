#pragma once

#include "model/MainForm.h"
#include "seams/WindowTimers.h"
#include "ui/ComboSelector.h"
#include "ui/DeviceCommands.h"
#include "ui/FileCommands.h"
#include "ui/MainFormRegisterList.h"
#include "ui/RegisterListView.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <map>
#include <memory>

namespace Ui {
class CCorvaneDlg;
}
class FormRules;
class QtWindowTimers;
class User;

// The main window (the program's only window). It owns the configuration model
// (InterfaceSettings, RegisterMap), the port name and the file name, and hands every
// concern to its own class; each plugs in here:
//
//  - form rules (protocols, addresses, cell size, speeds, wiring, ratios, second line):
//    FormRules, created in the constructor; it wires its own control events;
//  - register list 1027: MainFormRegisterList (registerList()) over the tree widget;
//    the list's drawing goes into the tree widget's delegate, its double click into a slot
//    of the same kind as onOpen that runs the properties dialog;
//  - "Открыть" 1025 / "Сохранить" 1026: onOpen / onSave -> FileCommands;
//  - "Чтение" 1009, "Запись" 1006, "Проверка" 1030, "Синхронизировать часы" 1044 and the
//    window timers: connect each button to a slot of the same kind as onOpen that calls
//    the device exchange, and give the exchange timers() (ticks arrive through
//    WindowTimers::setHandler); clear the exchange state and the service-mode flag in
//    initialise() where the progress bar is reset, and close the port in the destructor.
//
// Every handler runs under the error rule (runHandler): an invalid-argument error is
// shown in a box and the program goes on.
//
// Keys: Enter (command 1) moves the focus to the register list and never closes the
// window; Escape and the close box (command 2) close it. "&About Tarvik" sits in the
// window's context menu (right click on the window) and on F1.
class CCorvaneDlg : public QDialog, public MainForm {
    Q_OBJECT
public:
    static constexpr int aboutCommand = 16;

    explicit CCorvaneDlg(User& user, QWidget* parent = nullptr);
    ~CCorvaneDlg() override;

    // MainForm
    InterfaceSettings& settings() override { return m_settings; }
    RegisterMap& registers() override { return m_registers; }
    RegisterList& registerList() override { return *m_list; }
    Selector& selector(int controlId) override;
    QString text(int controlId) const override;
    void setText(int controlId, const QString& text) override;
    void exchangeData(bool toModel) override;
    void refreshProtocolControls() override;
    void switchToIec(bool recompute) override;
    void switchToModbus(bool recompute) override;
    void line2ControlsOn() override;
    void line2ControlsOff() override;
    void recomputeAddresses() override;

    bool initialised() const { return m_initialised != 0; }
    // Text colours of the register list: normal rows and per-phase rows in a three-wire
    // network.
    const QColor normalTextColour{Qt::black};
    const QColor highlightTextColour{Qt::red};
    // The window's font, for drawing the list's cells.
    const QFont& listFont() const { return m_font; }
    const QString& portName() const { return m_portName; }
    QString& configFileName() { return m_configFileName; }
    FormRules& rules() { return *m_rules; }
    User& user() { return m_user; }
    Ui::CCorvaneDlg& form() { return *m_ui; }
    // The widget with object name "id<number>", nullptr when there is none.
    QWidget* control(int id) const;

    // Window timers 1..3: real QTimers unless a test hands in its own.
    WindowTimers& timers() { return *m_timers; }
    void setTimers(WindowTimers& timers) { m_timers = &timers; }
    // The device commands (Чтение, Запись, Проверка, clock) with the window's port.
    DeviceCommands& device() { return *m_device; }

    // A command of the window's menu: ids 16..31 open the about box; false for others.
    bool systemCommand(int id);

public slots:
    void onOk();           // command 1 (Enter)
    void onFocusAddress(); // command 1060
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
    InterfaceSettings m_settings;
    RegisterMap m_registers;
    QString m_portName = QStringLiteral("COM1");
    QString m_configFileName;
    int m_initialised = 0;
    QFont m_font;
    std::unique_ptr<MainFormRegisterList> m_list;
    RegisterListView* m_listView = nullptr; // drawing and double click of 1027
    std::map<int, ComboSelector> m_selectors;
    FormRules* m_rules = nullptr;
    std::unique_ptr<QtWindowTimers> m_realTimers;
    WindowTimers* m_timers = nullptr;
    FileCommands m_files;
    QAction* m_aboutAction = nullptr;
    std::unique_ptr<DeviceCommands> m_device;
};
