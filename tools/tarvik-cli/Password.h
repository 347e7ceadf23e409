#pragma once

#include <QString>
#include <optional>

// Where the module's password comes from: never the command line or the environment.
namespace cli {

struct PasswordRead {
    std::optional<QString> password;
    QString error;  // why not, for the user
};

// The first line of `path` (without its line end). A file that group or others may read or
// write is refused: the password would not be the owner's secret any more.
PasswordRead passwordFromFile(const QString& path);

// The first line of the descriptor `fd` (standard input). On a terminal a prompt goes to
// standard error and the typed text is not echoed (ECHO off, restored afterwards, also when
// Ctrl+C ends the typing).
PasswordRead passwordFromStream(int fd);

// Overwrites the text before it is released.
void wipe(QString& text);

}  // namespace cli
