#pragma once

#include <string>
#include <vector>

// The serial devices of this machine that a port name can be pointed at, and whether a
// given device path can be used now.

// Where to look; tests point both at folders of their own.
struct DeviceRoots {
    std::string dev = "/dev";
    std::string sysTty = "/sys/class/tty";
};

struct SerialDevice {
    std::string path;   // what to store and open: /dev/serial/by-id/usb-..., /dev/ttyUSB0
    std::string target; // for a by-id link, the device it points at now (/dev/ttyUSB0); else path
};

// The devices present now, in this order: the links in <dev>/serial/by-id (names that stay
// the same when an adapter is plugged into another socket), then <dev>/ttyUSB*, ttyACM*
// and ttyS*, each group sorted by name with numbers compared as numbers. A ttyS device
// is left out when the kernel reports its UART type as unknown (<sysTty>/ttySN/type is
// 0): such a node has no hardware behind it. Links whose target is missing are left out.
std::vector<SerialDevice> findSerialDevices(const DeviceRoots& roots = {});

enum class DeviceState {
    Present,  // exists and this user may read and write it
    Absent,   // no such file (or a dangling link)
    NoAccess, // exists but this user may not open it for reading and writing
};
DeviceState deviceState(const std::string& path);
