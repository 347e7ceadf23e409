#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

namespace Ui {
class PassworDlg;
}
class Port;
class TimeSource;
class User;

// The password dialog (form 134), opened by "Запись" once the module is in service mode.
//
// Password mode ("Ввод пароля", 210 × 220): OK leaves the typed text, blank-padded to at
// least five characters, in the owner's password and returns Accepted.
// New-password mode ("Ввод нового пароля", 270 × 160), reached by "Новый пароль": "Применить"
// changes the module's password by one ChangePassword request on the owner's port and then
// ends the dialog as Rejected, so that no write follows; "Отмена" goes back to password mode.
// Escape rejects in either mode. All three edits mask what is typed.
class PassworDlg : public QDialog {
    Q_OBJECT
public:
    // The owner's port, port name and password; the waits of the password change go
    // through `time`, its boxes through `user`.
    PassworDlg(Port& port, std::function<QString()> portName, QString& password, TimeSource& time, User& user,
               QWidget* parent = nullptr);
    ~PassworDlg() override;

    bool newPasswordMode() const { return m_newPasswordMode; }
    Ui::PassworDlg& form() { return *m_ui; }

private slots:
    void onOk();
    void onCancelButton();
    void onNewPassword();

private:
    void applyMode();
    void changePassword();
    void clearEdits();

    std::unique_ptr<Ui::PassworDlg> m_ui;
    Port& m_port;
    std::function<QString()> m_portName;
    QString& m_password;
    TimeSource& m_time;
    User& m_user;
    bool m_newPasswordMode = false;
};
