// The password dialog on real widgets (offscreen), its password change against the
// module simulator's core through an in-memory port, in virtual time.
#include "ui/PassworDlg.h"

#include "MemoryPort.h"
#include "ModuleCore.h"
#include "ScriptedUser.h"
#include "VirtualTime.h"

#include "serial/Codec.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr modulesim::Password kModulePassword{'o', 'l', 'd', '1', '2'};


// The dialog's controls by their object names ("id" and the control id).
struct Controls {
    explicit Controls(QDialog& d)
        : id1(d.findChild<QPushButton*>("id1")), id2(d.findChild<QPushButton*>("id2")),
          id3(d.findChild<QPushButton*>("id3")), id1067(d.findChild<QPushButton*>("id1067")),
          id1004(d.findChild<QLineEdit*>("id1004")), id1005(d.findChild<QLineEdit*>("id1005")),
          id1006(d.findChild<QLineEdit*>("id1006")), id1066(d.findChild<QLabel*>("id1066")),
          id1068(d.findChild<QLabel*>("id1068")), id1069(d.findChild<QLabel*>("id1069")),
          id1070(d.findChild<QLabel*>("id1070")), labelPassword(d.findChild<QLabel*>("labelPassword"))
    {
        for (QWidget* w : std::initializer_list<QWidget*>{id1, id2, id3, id1067, id1004, id1005, id1006, id1066,
                                                          id1068, id1069, id1070, labelPassword})
            EXPECT_NE(w, nullptr);
    }
    QPushButton *id1, *id2, *id3, *id1067;
    QLineEdit *id1004, *id1005, *id1006;
    QLabel *id1066, *id1068, *id1069, *id1070, *labelPassword;
};

struct Bench {
    VirtualTime time;
    ScriptedUser user;
    modulesim::ModuleCore module{modulesim::factoryConfiguration(), kModulePassword};
    bool dropPasswordChange = false;
    MemoryPort port{[this](const std::vector<std::uint8_t>& written, const LineMode& mode) {
        if (dropPasswordChange && written.size() > 1 && written[1] == 0x6F)
            return std::vector<std::uint8_t>{};
        return module.receive(written, mode, time.now());
    }};
    QString password = "untouched";
    PassworDlg dlg{port, [] { return QStringLiteral("COM1"); }, password, time, user};
    Controls ui{dlg};

    std::vector<std::uint8_t> changeRequest() const
    {
        for (const auto& e : port.log())
            if (e.kind == MemoryPort::Event::Kind::Write && e.bytes.size() > 1 && e.bytes[1] == 0x6F)
                return e.bytes;
        return {};
    }
};

struct Box {
    QString caption, text;
    User::Icon icon;
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Box& b)
{
    return os << b.caption.toStdString() << " / " << b.text.toStdString();
}
std::vector<Box> boxes(const ScriptedUser& user)
{
    std::vector<Box> out;
    for (const auto& b : user.boxes)
        out.push_back({b.caption, b.text, b.icon});
    return out;
}

}  // namespace

TEST(PasswordDialog, TwoModesWithTheirCaptionsSizesAndControls)
{
    Bench b;
    b.dlg.show();
    EXPECT_EQ(b.dlg.windowTitle(), "Ввод пароля");
    EXPECT_EQ(b.dlg.size(), QSize(210, 220));
    EXPECT_EQ(b.ui.id1->text(), "ОК");
    for (QLineEdit* edit : {b.ui.id1004, b.ui.id1005, b.ui.id1006})
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(b.ui.id2->isVisible());
    auto visible = [&](std::initializer_list<QWidget*> widgets) {
        for (QWidget* w : widgets)
            if (!w->isVisible())
                return false;
        return true;
    };
    auto hidden = [&](std::initializer_list<QWidget*> widgets) {
        for (QWidget* w : widgets)
            if (w->isVisible())
                return false;
        return true;
    };
    EXPECT_TRUE(visible({b.ui.id1068, b.ui.labelPassword, b.ui.id1004, b.ui.id1, b.ui.id3, b.ui.id1070, b.ui.id1067}));
    EXPECT_TRUE(hidden({b.ui.id1005, b.ui.id1006, b.ui.id1066, b.ui.id1069}));
    EXPECT_EQ(b.ui.id1004->pos(), QPoint(105 - 33, 45));
    EXPECT_EQ(b.ui.id3->pos(), QPoint(210 - 75, 77));
    EXPECT_EQ(b.ui.id1067->pos(), QPoint(105 - 50, 155));

    b.ui.id1067->click();
    EXPECT_TRUE(b.dlg.newPasswordMode());
    EXPECT_EQ(b.dlg.windowTitle(), "Ввод нового пароля");
    EXPECT_EQ(b.dlg.size(), QSize(270, 160));
    EXPECT_EQ(b.ui.id1->text(), "Применить");
    EXPECT_TRUE(visible({b.ui.labelPassword, b.ui.id1004, b.ui.id1005, b.ui.id1006, b.ui.id1066, b.ui.id1069}));
    EXPECT_TRUE(hidden({b.ui.id1068, b.ui.id1070, b.ui.id1067, b.ui.id2}));
    EXPECT_EQ(b.ui.id1004->pos(), QPoint(270 - 75, 10));
    EXPECT_EQ(b.ui.id1006->pos(), QPoint(270 - 75, 70));
    EXPECT_EQ(b.ui.id1->pos(), QPoint(9, 160 - 35));

    // "Отмена" in new-password mode goes back without closing.
    b.ui.id3->click();
    EXPECT_FALSE(b.dlg.newPasswordMode());
    EXPECT_TRUE(b.dlg.isVisible());
    EXPECT_EQ(b.dlg.windowTitle(), "Ввод пароля");
}

TEST(PasswordDialog, EscapeAndCancelReject)
{
    for (const bool newMode : {false, true}) {
        Bench b;
        b.dlg.show();
        if (newMode)
            b.ui.id1067->click();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&b.dlg, &escape);
        EXPECT_EQ(b.dlg.result(), QDialog::Rejected);
        EXPECT_FALSE(b.dlg.isVisible());
        EXPECT_EQ(b.password, "untouched");
    }
    Bench b;
    b.dlg.show();
    b.ui.id3->click();
    EXPECT_FALSE(b.dlg.isVisible());
    EXPECT_EQ(b.dlg.result(), QDialog::Rejected);
}

TEST(PasswordDialog, OkLeavesThePaddedPassword)
{
    const std::pair<QString, QString> cases[] = {{"", "     "}, {"ab", "ab   "}, {"пароль7", "пароль7"}};
    for (const auto& [typed, expected] : cases) {
        Bench b;
        b.dlg.show();
        b.ui.id1004->setText(typed);
        b.ui.id1->click();
        EXPECT_EQ(b.dlg.result(), QDialog::Accepted);
        EXPECT_EQ(b.password, expected);
        EXPECT_TRUE(b.ui.id1004->text().isEmpty()) << "the edit does not keep the password";
        EXPECT_TRUE(b.port.log().empty());
    }
}

TEST(PasswordDialog, PasswordChange)
{
    struct Case {
        const char* what;
        QString current, next, confirmation;
        std::optional<modulesim::Password> modulePasswordAfter;  // nullopt: unchanged
        std::vector<Box> boxes;
    };
    const Box changed{"ОK", "Пароль модуля изменен", User::Icon::Information};
    const Case cases[] = {
        {"five characters, same confirmation", "old12", "new34", "new34", modulesim::Password{'n', 'e', 'w', '3', '4'}, {changed}},
        {"seven characters confirmed by their first five", "old12", "abcdefg", "abcde",
         modulesim::Password{'a', 'b', 'c', 'd', 'e'}, {changed}},
        {"two characters, padded", "old12", "ab", "ab", modulesim::Password{'a', 'b', ' ', ' ', ' '}, {changed}},
        {"wrong current password", "old13", "new34", "new34", std::nullopt,
         {{"Ошибка", "Неверный пароль", User::Icon::Exclamation}}},
    };
    for (const Case& c : cases) {
        Bench b;
        b.dlg.show();
        b.ui.id1067->click();
        b.ui.id1004->setText(c.current);
        b.ui.id1005->setText(c.next);
        b.ui.id1006->setText(c.confirmation);
        b.ui.id1->click();
        EXPECT_EQ(boxes(b.user), c.boxes) << c.what;
        EXPECT_EQ(b.dlg.result(), QDialog::Rejected) << c.what << ": no write follows";
        EXPECT_FALSE(b.dlg.isVisible()) << c.what;
        EXPECT_TRUE(b.module.passwordIs(c.modulePasswordAfter.value_or(kModulePassword))) << c.what;
        EXPECT_TRUE(b.port.isOpen()) << c.what << ": the port stays open for the write command to close";
        EXPECT_EQ(b.password, "untouched") << c.what;
        for (const auto& box : b.user.boxes)
            EXPECT_FALSE(box.text.contains(c.next.trimmed())) << c.what;

        const auto request = b.changeRequest();
        ASSERT_EQ(request.size(), 15u) << c.what;
        EXPECT_EQ(request[0], 0x01);
        EXPECT_EQ(request[2], 0x0A);
        const auto crc = crc16(request.data(), 13);
        EXPECT_EQ(request[13], crc & 0xFF);
        EXPECT_EQ(request[14], crc >> 8);
    }
}

TEST(PasswordDialog, PasswordChangeFailures)
{
    {
        Bench b;
        b.dlg.show();
        b.ui.id1067->click();
        b.ui.id1005->setText("abcde");
        b.ui.id1006->setText("abcdefg");
        b.ui.id1->click();
        EXPECT_EQ(boxes(b.user), (std::vector<Box>{{"Ошибка", "Ввод нового пароля не подтвержден", User::Icon::Exclamation}}));
        EXPECT_TRUE(b.dlg.isVisible()) << "the dialog stays open";
        EXPECT_TRUE(b.port.log().empty());
    }
    struct Case {
        const char* what;
        std::function<void(Bench&)> arrange;
        const char* text;
    } cases[] = {
        {"port refused", [](Bench& b) { b.port.refuseOpen(true); }, "Не могу открыть COM1"},
        {"no service mode", [](Bench& b) { b.module.faults().silent = true; }, "Преобразователь не вошел в служебный режим"},
        {"no answer to the change", [](Bench& b) { b.dropPasswordChange = true; }, "Преобразователь не отвечает"},
    };
    for (const Case& c : cases) {
        Bench b;
        c.arrange(b);
        b.dlg.show();
        b.ui.id1067->click();
        b.ui.id1004->setText("old12");
        b.ui.id1005->setText("new34");
        b.ui.id1006->setText("new34");
        b.ui.id1->click();
        EXPECT_EQ(boxes(b.user), (std::vector<Box>{{"Ошибка", c.text, User::Icon::Exclamation}})) << c.what;
        EXPECT_EQ(b.dlg.result(), QDialog::Rejected) << c.what;
        EXPECT_TRUE(b.module.passwordIs(kModulePassword)) << c.what;
    }
}

// The dialog takes the main window's font, and every text fits its box: at the main
// window's 7 points, and at the pixel size those 7 points have at 120 dpi (8.75 points at
// 96 dpi), in both modes.
TEST(PasswordDialog, MainWindowFontAndEveryTextFits)
{
    for (double points : {7.0, 8.75}) {
        SCOPED_TRACE(points);
        QWidget mainWindow;
        QFont font(QStringLiteral("DejaVu Sans Condensed"));
        font.setPointSizeF(points);
        mainWindow.setFont(font);
        VirtualTime time;
        ScriptedUser user;
        MemoryPort port{[](const std::vector<std::uint8_t>&, const LineMode&) { return std::vector<std::uint8_t>{}; }};
        QString password;
        PassworDlg dlg{port, [] { return QStringLiteral("COM1"); }, password, time, user, &mainWindow};
        EXPECT_EQ(dlg.font(), mainWindow.font());
        Controls ui{dlg};
        auto expectFits = [&](const char* mode) {
            SCOPED_TRACE(mode);
            const QRect inside(QPoint(0, 0), dlg.size());
            for (QLabel* l : dlg.findChildren<QLabel*>()) {
                if (l->isHidden()) continue;
                SCOPED_TRACE(l->text().toStdString());
                if (l->wordWrap())
                    EXPECT_LE(l->heightForWidth(l->width()), l->height());
                else
                    EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width());
                EXPECT_TRUE(inside.contains(l->geometry()));
            }
            for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
                if (b->isHidden()) continue;
                SCOPED_TRACE(b->text().toStdString());
                EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 8, b->width());
                EXPECT_TRUE(inside.contains(b->geometry()));
            }
            // Labels left of the edits end before the edits begin, widgets do not overlap.
            for (QLabel* l : {ui.labelPassword, ui.id1066, ui.id1069}) {
                if (l->isHidden()) continue;
                EXPECT_LE(l->x() + l->fontMetrics().horizontalAdvance(l->text()), ui.id1004->x()) << l->text().toStdString();
            }
            QList<QWidget*> shown;
            for (QWidget* w : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (!w->isHidden()) shown << w;
            for (int i = 0; i < shown.size(); ++i)
                for (int j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                        << shown[i]->objectName().toStdString() << " and " << shown[j]->objectName().toStdString();
        };
        expectFits("password");
        ui.id1067->click();
        expectFits("new password");
    }
}

int main(int argc, char** argv)
{
    // Offscreen unless told otherwise, also when the test list is being discovered.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
