#include "seams/QtUser.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {

QMessageBox::Icon toQt(User::Icon icon)
{
    switch (icon) {
    case User::Icon::Exclamation: return QMessageBox::Warning;
    case User::Icon::Information: return QMessageBox::Information;
    case User::Icon::Question: return QMessageBox::Question;
    case User::Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

std::optional<QString> runFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& filter,
                                     const QString& defaultSuffix)
{
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    // Replacing an existing file is confirmed by the dialog (on by default).
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

} // namespace

void QtUser::message(const QString& caption, const QString& text, Icon icon)
{
    beforeStandardDialog();
    QMessageBox box(toQt(icon), caption, text, QMessageBox::Ok, m_parent);
    box.exec();
}

bool QtUser::askYesNo(const QString& caption, const QString& text)
{
    beforeStandardDialog();
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No, m_parent);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtUser::openFileName(const QString& filter, const QString& defaultSuffix)
{
    beforeStandardDialog();
    return runFileDialog(m_parent, QFileDialog::AcceptOpen, filter, defaultSuffix);
}

std::optional<QString> QtUser::saveFileName(const QString& filter, const QString& defaultSuffix)
{
    beforeStandardDialog();
    return runFileDialog(m_parent, QFileDialog::AcceptSave, filter, defaultSuffix);
}

void QtUser::setBusy(bool busy)
{
    if (busy) {
        if (m_busyDepth++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (m_busyDepth > 0) {
        if (--m_busyDepth == 0) QApplication::restoreOverrideCursor();
    }
}
