// The yardstick of Tarvik's start-up: the least a Qt 6 widgets program does to show a
// dialog (an application object, a dialog with one label, run modally), closed the same
// way Tarvik closes under TARVIK_QUIT_WHEN_SHOWN, once the event loop has shown it.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("usage: startup_minimal_dialog\n"
                   "Shows a dialog with one label and closes it once shown (start-up yardstick).\n",
                   stdout);
        return 0;
    }
    QApplication app(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "startup_minimal_dialog: unexpected argument\nusage: startup_minimal_dialog\n");
        return 2;
    }
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Tarvik"), &dialog));
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); });
    dialog.exec();
    return 0;
}
