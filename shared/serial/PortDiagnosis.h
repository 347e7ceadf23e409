#pragma once

// Telling a person why a port did not open or went away, in words they can act on: which
// device a port name stands for, and for a failed open which of the usual causes it is
// (no such device, not a terminal, held by another program, no permission), naming the
// holder where Linux tells it. No Qt; the texts are English (tarvik-cli's language).

#include "serial/Port.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The window's port menu lists COM1..COM8: only those can be assigned a device there.
inline constexpr int kWindowComPorts = 8;

// How `name` became a device, for a person: "COM1 stands for /dev/ttyS0 (no device
// assigned to COM1: its default; CORVANE_COM1=DEVICE or Tarvik's port menu assigns one)",
// "COM1 stands for /dev/pts/5 (CORVANE_COM1)". Empty for a name that is a path.
std::string portResolutionText(std::string_view name);

// A program that has the device open or holds a lock on it.
struct PortHolder {
    pid_t pid = 0;
    std::string command;  // its /proc/PID/comm
    bool lock = false;    // found in /proc/locks (else: an open descriptor in /proc/PID/fd)
};

// Every other process that has `device` open (its /proc/*/fd links) or holds a lock on it
// (/proc/locks), each once; `self` is left out. Only what Linux shows us: another user's
// processes' descriptors are hidden from a user who is not root.
std::vector<PortHolder> portHolders(const std::string& device, pid_t self);

// Why opening the port `name` failed, told apart by the failure's error:
//   absent (ENOENT, ENODEV, ENXIO), not a terminal (ENOTTY), held by another program
//   (EBUSY, EWOULDBLOCK: with the holders by PID and command where Linux tells them),
//   no permission (EACCES, EPERM), else the system's text.
// One line without the port's name in front; the cure follows the cause.
std::string portOpenDiagnosis(std::string_view name, const PortOpenFailure& failure, pid_t self);

// The port went during an exchange: "the device /dev/pts/5 is gone ..." when its node has
// vanished (an adapter unplugged, the far end of a pseudo-terminal closed), else that the
// device hung up.
std::string portLostDiagnosis(std::string_view name);
