/*
 * Asks for the module's password, or in a second mode changes it on the module over the serial
 * port. In entry mode, OK stores the typed text, padded with spaces, into the caller's string and
 * accepts. In change mode, OK builds a change-password frame and opens the port if needed. It then
 * puts the module into service mode, sends the frame and judges the answer. applyMode places and
 * sizes the controls by hand for the current mode, fitting labels and buttons to their texts.
 * Password edits and byte buffers are cleared after use and again in the destructor.
 */
#include "ui/PassworDlg.h"

#include "ui_PassworDlg.h"

#include "text/Cp1251.h"
#include "link/PortOpenMessage.h"
#include "link/ServiceFrame.h"
#include "link/ServiceMode.h"
#include "seams/User.h"
#include "serial/Port.h"
#include "serial/TimeSource.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <array>
#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr int kPasswordLength = 5;
const QString kErrorCaption = QStringLiteral("Ошибка");

QString padded(QString text)
{
    // Example: "ab" becomes "ab   ". Longer text is kept whole here; only onTheWire cuts it to
    // five characters.
    while (text.size() < kPasswordLength)
        text.append(QLatin1Char(' '));
    return text;
}

// The first five characters of a padded password as the module receives them.
Password onTheWire(const QString& text)
{
    // The text is cut to five characters before conversion. The resize pads any shorter conversion
    // result to five bytes with spaces.
    QByteArray bytes = toCp1251(padded(text).left(kPasswordLength));
    bytes.resize(kPasswordLength, ' ');
    Password out{};
    for (int i = 0; i < kPasswordLength; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
    // The temporary byte copy of the password is zeroed before it is released.
    bytes.fill('\0');
    return out;
}

// Extra height a word-wrapped label needs beyond `height` for its text at its width.
int extraHeight(const QLabel* label, int height)
{
    return std::max(0, label->heightForWidth(label->width()) - height);
}

// Width a button needs for its text in its font, at least `width`.
int buttonWidth(const QPushButton* button, int width)
{
    constexpr int kPadding = 12;
    return std::max(width, button->fontMetrics().horizontalAdvance(button->text()) + kPadding);
}

}  // namespace

PassworDlg::PassworDlg(Port& port, std::function<QString()> portName, QString& password, TimeSource& time,
                       User& user, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::PassworDlg>()),
      m_port(port),
      m_portName(std::move(portName)),
      m_password(password),
      m_time(time),
      m_user(user)
{
    m_ui->setupUi(this);
    // A dialog window does not take its parent's font by itself: it is drawn in the main
    // window's font, like every other window of the program.
    if (parent)
        setFont(parent->font());
    m_ui->id2->hide();
    connect(m_ui->id1, &QPushButton::clicked, this, &PassworDlg::onOk);
    connect(m_ui->id3, &QPushButton::clicked, this, &PassworDlg::onCancelButton);
    connect(m_ui->id1067, &QPushButton::clicked, this, &PassworDlg::onNewPassword);
    // Opening: an empty password edit, password mode.
    m_ui->id1004->clear();
    applyMode();
}

PassworDlg::~PassworDlg() { clearEdits(); }

void PassworDlg::clearEdits()
{
    m_ui->id1004->clear();
    m_ui->id1005->clear();
    m_ui->id1006->clear();
}

void PassworDlg::applyMode()
{
    // The form's places hold for texts that fit their boxes; a larger font (another dpi)
    // makes the wrapped texts taller, the widgets below move down and the dialog grows,
    // and buttons widen to their texts.
    const bool next = m_newPasswordMode;
    setWindowTitle(next ? QStringLiteral("Ввод нового пароля") : QStringLiteral("Ввод пароля"));
    m_ui->id1->setText(next ? QStringLiteral("Применить") : QStringLiteral("ОК"));
    for (QPushButton* b : {m_ui->id1, m_ui->id3})
        b->resize(buttonWidth(b, 66), std::max(23, b->sizeHint().height()));
    m_ui->id1067->resize(buttonWidth(m_ui->id1067, 100), std::max(23, m_ui->id1067->sizeHint().height()));

    m_ui->id1068->setVisible(!next);
    m_ui->id1070->setVisible(!next);
    m_ui->id1067->setVisible(!next);
    m_ui->id1005->setVisible(next);
    m_ui->id1006->setVisible(next);
    m_ui->id1066->setVisible(next);
    m_ui->id1069->setVisible(next);

    if (next) {
        // Labels left of the edits: the edits stand right of the longest label.
        int labels = 0;
        for (QLabel* l : {m_ui->labelPassword, m_ui->id1066, m_ui->id1069})
            labels = std::max(labels, l->fontMetrics().horizontalAdvance(l->text()));
        // Example: a longest label of 200 gives editX = 217, so the dialog width is the largest of
        // 270, 292 and the button row.
        const int editX = std::max(195, 9 + labels + 8);
        const int buttons = m_ui->id1->width() + m_ui->id3->width() + 27;
        const QSize size(std::max({270, editX + 75, buttons}), 160);
        setFixedSize(size);
        const int right = size.width();
        const int bottom = size.height();
        m_ui->labelPassword->move(9, 14);
        // The edits stand 75 pixels from the right edge, so their x follows the computed width.
        m_ui->id1004->move(right - 75, 10);
        m_ui->id1005->move(right - 75, 40);
        m_ui->id1006->move(right - 75, 70);
        for (QLabel* l : {m_ui->id1066, m_ui->id1069})
            l->resize(right - 75 - 9 - 4, l->height());
        m_ui->id1066->move(9, 44);
        m_ui->id1069->move(9, 74);
        m_ui->id1->move(9, bottom - 35);
        m_ui->id3->move(right - 9 - m_ui->id3->width(), bottom - 35);
    } else {
        // A label that needs 42 pixels at its width gives top = 12. Everything below it moves down
        // by 12, and the dialog grows by top + middle.
        const int top = extraHeight(m_ui->id1068, 30);
        m_ui->id1068->resize(m_ui->id1068->width(), 30 + top);
        const int middle = extraHeight(m_ui->id1070, 34);
        m_ui->id1070->resize(m_ui->id1070->width(), 34 + middle);
        const QSize size(210, 220 + top + middle);
        setFixedSize(size);
        const int centre = size.width() / 2;
        const int right = size.width();
        m_ui->labelPassword->move(9, 45 + top);
        m_ui->id1004->move(centre - 33, 45 + top);
        m_ui->id1->move(9, 77 + top);
        m_ui->id3->move(right - 9 - m_ui->id3->width(), 77 + top);
        m_ui->id1070->move(9, 115 + top);
        m_ui->id1067->move(centre - m_ui->id1067->width() / 2, 155 + top + middle);
        m_ui->id1004->setFocus();
    }
}

void PassworDlg::onNewPassword()
{
    m_newPasswordMode = true;
    applyMode();
}

void PassworDlg::onCancelButton()
{
    if (m_newPasswordMode) {
        m_newPasswordMode = false;
        applyMode();
        return;
    }
    clearEdits();
    reject();
}

void PassworDlg::onOk()
{
    if (m_newPasswordMode) {
        changePassword();
        return;
    }
    // The stored password is padded but not cut to five characters.
    m_password = padded(m_ui->id1004->text());
    clearEdits();
    accept();
}

void PassworDlg::changePassword()
{
    const QString next = padded(m_ui->id1005->text());
    const QString current = padded(m_ui->id1004->text());
    const QString confirmation = padded(m_ui->id1006->text());
    // On a mismatch the dialog stays open in change mode after the message.
    if (!next.startsWith(confirmation)) {
        m_user.message(kErrorCaption, QStringLiteral("Ввод нового пароля не подтвержден"), User::Icon::Exclamation);
        return;
    }
    // The frame is built before the edits are cleared; afterwards the passwords remain only in
    // `request`.
    std::vector<std::uint8_t> request = encode(ChangePassword(onTheWire(current), onTheWire(next)), Form::Rtu);
    clearEdits();

    // Every outcome of a change attempt wipes the frame and closes the dialog rejected, so the
    // caller's password string is left unchanged.
    auto finish = [&] {
        std::fill(request.begin(), request.end(), 0);
        reject();
    };
    if (!m_port.isOpen()) {
        // After opening, the code waits 250 ms before checking the port again.
        m_port.open(m_portName().toStdString());
        m_time.sleep(250ms);
    }
    if (!m_port.isOpen()) {
        m_user.message(kErrorCaption, portOpenFailureText(m_portName(), m_port.openFailure()), User::Icon::Exclamation);
        finish();
        return;
    }
    m_user.setBusy(true);
    // Service mode is tried at most twice; the || skips the second try after a first success.
    const bool entered = enterServiceMode(m_port, m_time) != kNoServiceAnswer
                         || enterServiceMode(m_port, m_time) != kNoServiceAnswer;
    if (!entered) {
        m_user.setBusy(false);
        m_user.message(kErrorCaption, QStringLiteral("Преобразователь не вошел в служебный режим"),
                       User::Icon::Exclamation);
        finish();
        return;
    }
    m_port.write(request.data(), request.size());
    m_time.sleep(300ms);
    std::array<std::uint8_t, 4096> answer{};
    const std::size_t n = m_port.readQueued(answer.data(), answer.size());
    m_user.setBusy(false);

    // Success is an answer identical to the sent frame. Exactly 5 bytes means a wrong password and
    // 0 bytes means no answer; any other length shows no message.
    if (n == request.size() && std::equal(request.begin(), request.end(), answer.begin())) {
        m_user.message(QStringLiteral("ОK"), QStringLiteral("Пароль модуля изменен"), User::Icon::Information);
    } else if (n == 5) {
        m_user.message(kErrorCaption, QStringLiteral("Неверный пароль"), User::Icon::Exclamation);
    } else if (n == 0) {
        m_user.message(kErrorCaption, QStringLiteral("Преобразователь не отвечает"), User::Icon::Exclamation);
    }
    // The answer buffer is zeroed before finish, like the request.
    std::fill(answer.begin(), answer.end(), 0);
    finish();
}
