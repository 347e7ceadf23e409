#pragma once

#include "serial/Rs485.h"
#include "serial/SerialDevices.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QComboBox;
class QMenu;
class QPoint;
class QWidget;

// The port list 1023 as the place where a COM name meets a device. Its items stay
// "COM1".."COM8", "НЕТ"; around them:
//
//  - every item's tooltip tells the device the name reaches now, where that comes from
//    (the environment, the choice made here, the default) and whether the device is there
//    and may be opened; the list's own tooltip is that of the selected item. They are
//    worked out when a tooltip or the drop-down is about to show and when the selection
//    changes (not at construction: nothing shows them yet);
//  - the list's context menu (right click) offers, for the selected COM name, the serial
//    devices present now (findSerialDevices) and "По умолчанию"; the choice is stored as
//    the per-user value "COM<n> device" (PortSetting) and the next open uses it;
//  - a submenu of that menu chooses the kernel RS-485 mode for the COM name ("Не менять",
//    "Выключить", RTS active while or after sending, RTS delays), stored as "COM<n> rs485";
//    the next open puts it into the driver, and a driver that refuses it fails the open
//    with a box that says so.
class PortChoice : public QObject {
    Q_OBJECT
public:
    explicit PortChoice(QComboBox& list, QObject* parent = nullptr);
    ~PortChoice() override;

    // Where the devices are looked for (tests use folders of their own).
    void setDeviceRoots(DeviceRoots roots) { m_roots = std::move(roots); }

    // The tooltip text of a list item.
    static QString describe(const QString& portName);
    // Works the tooltips out again.
    void refresh();

    // The context menu for the selected item, its actions connected; the caller shows it.
    std::unique_ptr<QMenu> makeMenu(QWidget* parent);
    // Points "COM<number>" at path, or back at its default with nullopt; refreshes.
    void assign(int number, const std::optional<QString>& path);
    // Stores the RS-485 mode of "COM<number>" (nullopt: leave the driver as it is); refreshes.
    void assignRs485(int number, const std::optional<Rs485Setting>& setting);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showMenu(const QPoint& position);
    void addRs485Menu(QMenu& menu, int number);

    QComboBox& m_list;
    DeviceRoots m_roots;
};
