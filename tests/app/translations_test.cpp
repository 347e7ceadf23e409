// Qt's standard dialogs speak the program's language once Qt's own catalogue is loaded.
#include "QtTestApp.h"
#include "app/QtTranslations.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

#include "seams/QtUser.h"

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

// Tarvik loads the catalogue when Qt's own texts are first made, not at start-up: a
// context menu anywhere, or a message box or file dialog of the user seam.
TEST(QtTranslations, LoadedOnDemandBeforeQtsOwnTextsAreMade)
{
    qtTestApp();
    QCoreApplication& app = *QCoreApplication::instance();
    const QString copy = QStringLiteral("&Copy");
    {
        SCOPED_TRACE("context menu");
        QtTranslationsOnDemand translations(app);
        EXPECT_FALSE(translations.loaded());
        EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), copy) << "a catalogue is installed already";

        QLineEdit edit(QStringLiteral("123"));
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
        QApplication::sendEvent(&edit, &event);
        // The edit's menu pops up without a loop of its own.
        QStringList items;
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) items << a->text();
            menu->close();
        }
        ASSERT_TRUE(translations.loaded());
        ASSERT_NE(translations.translator(), nullptr);
        // The edit menu was made after the catalogue: "Копировать", not "Copy".
        EXPECT_TRUE(items.contains(QCoreApplication::translate("QLineEdit", "&Copy") + QStringLiteral("\t")
                                   + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText)))
            << items.join(QStringLiteral(" | ")).toStdString();
        EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Copy"), copy);
        QCoreApplication::removeTranslator(translations.translator());
        delete translations.translator();
    }
    {
        SCOPED_TRACE("message box");
        QtTranslationsOnDemand translations(app);
        QtUser user;
        user.setBeforeStandardDialog([&] { translations.load(); });
        QString yes;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (QAbstractButton* button = box->button(QMessageBox::Yes)) yes = button->text();
                box->reject();
            }
        });
        user.askYesNo(QStringLiteral("Вопрос"), QStringLiteral("text"));
        ASSERT_TRUE(translations.loaded());
        // The box was made after the catalogue: its button reads "Да", not "Yes".
        const QString russianYes = QCoreApplication::translate("QPlatformTheme", "&Yes");
        EXPECT_NE(russianYes, QStringLiteral("&Yes")) << "the catalogue has no Russian Yes";
        EXPECT_EQ(yes, russianYes);
        QCoreApplication::removeTranslator(translations.translator());
        delete translations.translator();
    }
}

} // namespace
