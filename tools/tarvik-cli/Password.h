#pragma once

#include <QString>
#include <optional>

// Where the module's password comes from: never the command line or the environment.
namespace cli {

struct PasswordRead {
    std::optional<QString> password;
    QString error;  // why not, for the user
};

// The first line of `path` (without its line end), read with plain system calls into a
// buffer that is wiped afterwards. Refused: a file that group or others may read or write (the
// password would not be the owner's secret any more), another user's file (root's aside),
// a symbolic link, anything but a regular file, and an empty password.
PasswordRead passwordFromFile(const QString& path);

// The first line of the descriptor `fd` (standard input). On a terminal a prompt goes to
// standard error and the typed text is not echoed (ECHO off, restored afterwards, also when
// Ctrl+C ends the typing). Ctrl+C or SIGTERM ends the reading at once ("interrupted"): the
// prompt watches the process's wait interrupt, where the program routes them (Interrupt.h).
// An empty line or no input at all is no password.
PasswordRead passwordFromStream(int fd);

// No core dump and no other user's debugger for the rest of the process: called before a
// password is read.
void protectSecrets();

// Overwrites the text before it is released.
void wipe(QString& text);

}  // namespace cli
