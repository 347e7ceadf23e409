#pragma once

#include "model/MainForm.h"
#include "seams/User.h"

#include <QString>

// The commands "Открыть" (1025) and "Сохранить" (1026) of the main window.
//
// Open reads the whole file before it touches anything: a file that cannot be opened,
// or that ends inside its header, a register record or the line block, or holds an
// impossible string length, is reported in a box and leaves the configuration, the
// register list and the file name as they were.
// Invalid-argument errors (a map of more than 255 registers, ...) are left to the
// caller's error rule.
//
// Save writes a temporary file beside the chosen one and renames it over the old file
// only after everything was written and flushed; a failed write is reported in a box,
// the temporary file is removed and the old file stays.
class FileCommands {
public:
    // `configFileName` is the window's member that the data exchange shows in edit 1028.
    FileCommands(MainForm& form, User& user, QString& configFileName)
        : m_form(form), m_user(user), m_configFileName(configFileName) {}

    void openConfiguration();
    void saveConfiguration();

    // Full path of the file last opened or saved; its name without folder is
    // `configFileName`.
    const QString& configFilePath() const { return m_configFilePath; }

private:
    void setFile(const QString& path);
    void error(const QString& text);

    MainForm& m_form;
    User& m_user;
    QString& m_configFileName;
    QString m_configFilePath;
};
