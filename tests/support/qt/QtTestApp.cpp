/*
 * Sets up the process-wide Qt environment for widget tests and drives widgets the way a user
 * would. The application and the temporary settings root live in function statics until the
 * process ends; user actions go through real input events so the widgets' own handlers run.
 */
#include "QtTestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

QApplication& qtTestApp()
{
    static QApplication* app = [] {
        // QApplication reads the platform when it is constructed, so the variable is set first; a
        // value already set is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tarvik-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

QString isolateUserSettings()
{
    static QTemporaryDir* root = new QTemporaryDir;
    static int counter = 0;
    // The counter gives settings1, then settings2, so each call gets a folder no earlier test has
    // written to.
    const QString dir = root->path() + QStringLiteral("/settings%1").arg(++counter);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
    return dir;
}

namespace user_action {

void choose(QComboBox* combo, const QString& text)
{
    const int index = combo->findText(text, Qt::MatchExactly);
    ASSERT_GE(index, 0) << "no item " << text.toStdString() << " in " << combo->objectName().toStdString();
    combo->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, so it is emitted by hand after the selection
    // changes.
    emit combo->activated(index);
}

void retype(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text); // the first key replaces the selection
}

void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

void leave(QWidget* widget)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &out);
}

} // namespace user_action

bool waitFor(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The limit is checked only between passes, so the wait can run past limitMs by about one
        // pass.
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
