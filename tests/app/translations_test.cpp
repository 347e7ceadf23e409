// Qt's standard dialogs speak the program's language once Qt's own catalogue is loaded.
#include "QtTestApp.h"
#include "app/QtTranslations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

TEST(QtTranslations, FileDialogsReadRussian)
{
    qtTestApp();
    QTranslator* russian = installQtTranslations(*QCoreApplication::instance());
    ASSERT_NE(russian, nullptr)
        << "qtbase_ru.qm is missing from " << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString()
        << " (Debian package qt6-translations-l10n)";
    for (auto mode : {QFileDialog::AcceptOpen, QFileDialog::AcceptSave}) {
        SCOPED_TRACE(mode == QFileDialog::AcceptOpen ? "open" : "save");
        QFileDialog dialog(nullptr, QString(), QString(), QStringLiteral("*.dat"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(mode);
        auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        auto* fileName = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_TRUE(lookIn && fileName && buttons);
        // Qt's own Russian words ("Look in:" is "Перейти к:" in its catalogue).
        EXPECT_EQ(lookIn->text(), QStringLiteral("Перейти к:"));
        EXPECT_EQ(fileName->text().remove('&'), QStringLiteral("Имя файла:"));
        QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text().remove('&'), QStringLiteral("Отмена"));
    }
    // The other tests of this program see Qt's own texts.
    QCoreApplication::removeTranslator(russian);
    delete russian;
}

} // namespace
