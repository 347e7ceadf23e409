// Not a test: pictures of the measurement window polling module-sim at work with phase B's
// current reversed, to be looked at. Run it on a display (Xvfb), e.g. scripts/measure-shots:
//
//   measure_window_shot OUTDIR [SECONDS]
//
// polls once a second for SECONDS (default 60; 600 fills the trend's ten minutes) and saves
// OUTDIR/tarvik-measurements.png (the whole window), OUTDIR/tarvik-measurements-phasors.png
// (phasor diagram and verdicts) and OUTDIR/tarvik-measurements-trend.png (the trend of the
// three currents). The network drifts slowly, as module-sim's does unless told otherwise.
#include "MeasureModule.h"
#include "QtTestApp.h"
#include "ScriptedUser.h"
#include "SimulatorProcess.h"
#include "measure/MeasurementWindow.h"
#include "measure/PhasorDiagram.h"

#include <QApplication>
#include <QChartView>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::printf("usage: %s OUTDIR [SECONDS]\n", argv[0]);
        return argc < 2 ? 2 : 0;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    QApplication app(argc, argv);
    isolateUserSettings();
    QTemporaryDir dir;
    const std::string state = dir.filePath("module.state").toStdString();
    measure_module::writeState(state);
    SimulatorProcess sim(MODULE_SIM_PATH, {"--state", state, "--network", "reverse=B"});
    if (sim.device().empty()) {
        std::fprintf(stderr, "module-sim did not start\n");
        return 1;
    }
    ::setenv("CORVANE_COM1", sim.device().c_str(), 1);

    ScriptedUser user;
    CCorvaneDlg dlg(user);
    dlg.setMeasurementFactory(makeMeasurementFeatures);
    dlg.move(0, 0);
    dlg.show();
    dlg.selector(ctl::port).selectByText("COM1");
    measure_module::fillForm(dlg);
    dlg.configFileName() = dir.filePath("подстанция.dat");
    dlg.exchangeData(false);
    dlg.measure().open();
    MeasurementWindow& window = *dlg.measure().window();
    window.move(20, 20);
    window.resize(1240, 800);
    window.intervalBox().setValue(1000);
    // The trend of the three currents, which drift most.
    window.logPathEdit().setText(dir.filePath("подстанция-измерения.csv"));
    window.start();
    for (int row : {0, 4, 5, 6})
        if (auto* item = window.table().item(row, MeasurementWindow::NameColumn))
            item->setCheckState(row == 0 ? Qt::Unchecked : Qt::Checked);
    window.table().selectRow(12);

    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000LL && window.polling()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    if (!window.polling() || window.polls() == 0) {
        std::fprintf(stderr, "the window did not poll: %s\n", qPrintable(window.statusLabel().text()));
        return 1;
    }
    // Paint what the last poll brought, then take the pictures.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    QDir().mkpath(out);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = window.frameGeometry();
    bool ok = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                  .save(out + QStringLiteral("/tarvik-measurements.png"));
    QWidget* phasors = window.phasorDiagram().parentWidget()->parentWidget();  // the splitter: diagram and verdicts
    ok = phasors->grab().save(out + QStringLiteral("/tarvik-measurements-phasors.png")) && ok;
    ok = window.trendView().grab().save(out + QStringLiteral("/tarvik-measurements-trend.png")) && ok;
    std::printf("%ld polls in %d s; %s\n", window.polls(), seconds, qPrintable(window.statusLabel().text()));
    for (int i = 0; i < window.verdictList().count(); ++i)
        std::printf("%s\n", qPrintable(window.verdictList().item(i)->text()));
    window.stop();
    return ok ? 0 : 1;
}
