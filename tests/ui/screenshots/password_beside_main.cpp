// Draws the main window and the password dialog side by side on the screen the program
// runs on and saves a picture of that screen: a check by eye that both use one font and
// that every text fits, at the screen's dpi. Not a test; run it under Xvfb:
//   xvfb-run -s "-screen 0 1100x700x24 -dpi 120" env QT_FONT_DPI=120 password_beside_main out.png
#include "ScriptedUser.h"
#include "app/CCorvaneDlg.h"
#include "serial/Port.h"
#include "serial/TimeSource.h"
#include "ui/PassworDlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {

// A port that is never opened: the picture needs no device.
class NoPort : public Port {
public:
    bool open(const std::string&) override { return false; }
    bool isOpen() const override { return false; }
    bool setMode(const std::string&) override { return false; }
    bool write(const std::uint8_t*, std::size_t) override { return false; }
    std::size_t readQueued(std::uint8_t*, std::size_t) override { return 0; }
    void close() override {}
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s picture.png [new]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    ScriptedUser user;
    CCorvaneDlg window(user);
    window.move(10, 10);
    window.show();
    NoPort port;
    QString password;
    PassworDlg dialog(port, [] { return QStringLiteral("COM1"); }, password, realTime(), user, &window);
    dialog.setModal(false);
    dialog.move(window.frameGeometry().right() + 20, 10);
    dialog.show();
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) == QStringLiteral("new"))
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.findChild<QPushButton*>(QStringLiteral("id1067"))->click(); });
    QTimer::singleShot(800, &app, [&] {
        const QRect area = window.frameGeometry().united(dialog.frameGeometry()).adjusted(-10, -10, 10, 10);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        std::printf("dpi %.0f, font %s %.2fpt / %s %.2fpt\n", screen->logicalDotsPerInch(),
                    qPrintable(window.font().family()), window.font().pointSizeF(), qPrintable(dialog.font().family()),
                    dialog.font().pointSizeF());
        app.exit(shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1);
    });
    return app.exec();
}
