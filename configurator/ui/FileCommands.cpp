#include "ui/FileCommands.h"

#include "files/ConfigurationFile.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString filter = QStringLiteral("*.dat");
const QString suffix = QStringLiteral("dat");

} // namespace

void FileCommands::setFile(const QString& path)
{
    m_configFilePath = path;
    m_configFileName = QFileInfo(path).fileName();
}

void FileCommands::error(const QString& text)
{
    m_user.message(box_caption::error, text, User::Icon::Exclamation);
}

void FileCommands::openConfiguration()
{
    const std::optional<QString> path = m_user.openFileName(filter, suffix);
    if (!path)
        return;
    const FileReadOutcome outcome = readConfigurationFile(*path);
    if (!outcome.opened) {
        error(QStringLiteral("%1 %2").arg(QStringLiteral("Не могу создать файл "), *path));
        return;
    }
    if (!outcome.file) {
        error(QStringLiteral("Не могу прочитать файл %1: %2").arg(*path, outcome.error));
        return;
    }
    setFile(*path);
    loadConfiguration(*outcome.file, m_form);
}

void FileCommands::saveConfiguration()
{
    m_form.exchangeData(true);
    const std::optional<QString> path = m_user.saveFileName(filter, suffix);
    if (!path) {
        m_form.exchangeData(false);
        return;
    }
    setFile(*path);
    QSaveFile out(*path);
    // Unbuffered, so that a short write shows in write()'s count: QSaveFile does not see a
    // write error that only happens when its buffer is flushed at commit.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error(QStringLiteral("%1 %2").arg(QStringLiteral("Не могу создать файл "), *path));
        return;
    }
    // Until commit() the old file is untouched; an exception or a failed write leaves `out`
    // uncommitted, and its destructor removes the temporary file.
    const QByteArray bytes = dat::write(storeConfiguration(m_form));
    const bool written = out.write(bytes) == bytes.size() && out.flush();
    if (!written || !out.commit())
        error(QStringLiteral("%1 %2").arg(QStringLiteral("Не могу записать файл "), *path));
    m_form.exchangeData(false);
}
