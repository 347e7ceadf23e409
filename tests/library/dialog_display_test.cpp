// The dialog exports with a display (Qt's offscreen platform): MesBox shows its text with one
// OK button, and the dialog of template 1007 is laid out from its dialog units and is not
// ended by its OK and Cancel buttons, only by closing its window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <string>

#include "HostLibrary.h"

namespace {

struct WithDisplay : ::testing::Test {
    static inline int argc = 1;
    static inline char name[] = "dialog_display_test";
    static inline char* argv[] = {name, nullptr};

    static void SetUpTestSuite()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QApplication::instance())
            new QApplication(argc, argv);  // the host's application; the library uses it
    }
};

// The host's bytes are UTF-8 when they are valid UTF-8, else Windows-1251.
TEST_F(WithDisplay, MessageBoxShowsTheTextWithOneOkButton)
{
    struct Case {
        const char* what;
        std::string bytes;
        QString expected;
    };
    const Case cases[] = {
        {"UTF-8", "Преобразователь не отвечает", QString::fromUtf8("Преобразователь не отвечает")},
        // "Нет ответа" in Windows-1251
        {"Windows-1251", "\xCD\xE5\xF2 \xEE\xF2\xE2\xE5\xF2\xE0", QString::fromUtf8("Нет ответа")},
        // "Ошибка №5" in Windows-1251: the sign 0xB9 lies outside the Cyrillic letters
        {"Windows-1251 with a sign", "\xCE\xF8\xE8\xE1\xEA\xE0 \xB9" "5", QString::fromUtf8("Ошибка №5")},
        {"ASCII", "CRC error", QStringLiteral("CRC error")},
    };
    for (const Case& c : cases) {
        QString shown;
        int buttons = 0;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shown = box->text();
            buttons = static_cast<int>(box->buttons().size());
            box->button(QMessageBox::Ok)->click();
        });
        EXPECT_EQ(HostLibrary::get().mesBox(CString(c.bytes.c_str())), 1) << c.what;
        EXPECT_EQ(shown, c.expected) << c.what;
        EXPECT_EQ(buttons, 1) << c.what;
    }
}

TEST_F(WithDisplay, DialogIsEndedOnlyByClosingItsWindow)
{
    std::unique_ptr<CDlgDLL> dialog{HostLibrary::get().createVexoDlg()};
    ASSERT_TRUE(dialog->Create());
    auto* window = static_cast<QDialog*>(dialog->GetSafeHwnd());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Dialog");
    EXPECT_EQ(window->size(), QSize(480, 325));  // 320 x 200 dialog units
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    for (QPushButton* b : window->findChildren<QPushButton*>())
        (b->text() == "OK" ? ok : cancel) = b;
    ASSERT_TRUE(ok && cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(ok->geometry(), QRect(313, 290, 75, 22));
    EXPECT_TRUE(ok->isDefault());

    bool stillOpen = false;
    QTimer::singleShot(50, [&] {
        ok->click();
        cancel->click();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(window, &escape);
        stillOpen = window->isVisible();
        window->close();
    });
    EXPECT_EQ(dialog->DoModal(), 2);
    EXPECT_TRUE(stillOpen);
    dialog->DestroyWindow();
    EXPECT_EQ(dialog->GetSafeHwnd(), nullptr);
}

} // namespace
