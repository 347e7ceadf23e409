#pragma once

#include <QApplication>

class QtTranslationsOnDemand;

// The application object. run() is the whole program: it creates the main window, runs
// it modally as the only window, and returns when the window closes.
//
// Two switches of the environment serve scripts and benchmarks, not users:
//   TARVIK_SCREENSHOT=<file.png>  saves a picture of the main window once it is shown;
//   TARVIK_QUIT_WHEN_SHOWN=1      closes the window as soon as it is shown and prints the
//                                 time from process start to then, in milliseconds.
class CCorvaneApp : public QApplication {
    Q_OBJECT
public:
    CCorvaneApp(int& argc, char** argv);
    int run();

private:
    QtTranslationsOnDemand* m_translations; // owned by the application object
};
