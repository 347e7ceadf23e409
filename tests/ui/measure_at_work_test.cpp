// The measurement window against module-sim at work on a pseudo-terminal ("COM1"), through
// the host poller and libpelmora, for each protocol the module speaks: the values it shows are the simulated network's, and a
// reversed current transformer on phase B is called out, and nothing else.
#include "MeasureModule.h"
#include "QtTestApp.h"
#include "ScriptedUser.h"
#include "SimulatorProcess.h"
#include "measure/MeasurementWindow.h"
#include "measure/PhasorDiagram.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QLocale>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

class MeasureAtWork : public ::testing::TestWithParam<measure_module::Protocol> {
protected:
    void start(const std::vector<std::string>& network, bool nominalK1 = false)
    {
        qtTestApp();
        isolateUserSettings();
        const std::string state = dir.filePath("module.state").toStdString();
        measure_module::writeState(state, GetParam());
        std::vector<std::string> args{"--state", state, "--network", "drift=0"};
        for (const std::string& n : network) args.insert(args.end(), {"--network", n});
        sim = std::make_unique<SimulatorProcess>(MODULE_SIM_PATH, args);
        ASSERT_FALSE(sim->device().empty()) << "module-sim did not start";
        ::setenv("CORVANE_COM1", sim->device().c_str(), 1);
        dlg = std::make_unique<CCorvaneDlg>(user);
        dlg->setMeasurementFactory(makeMeasurementFeatures);
        dlg->show();
        dlg->selector(ctl::port).selectByText("COM1");
        measure_module::fillForm(*dlg, GetParam(), nominalK1);
        dlg->measure().open();
        window = dlg->measure().window();
        window->intervalBox().setValue(200);
        window->logPathEdit().setText(dir.filePath("log.csv"));
        window->start();
        ASSERT_TRUE(window->polling());
        ASSERT_TRUE(waitFor([&] { return window->polls() >= 2 || !window->polling(); }, 20000))
            << "no two polls: " << window->statusLabel().text().toStdString();
        ASSERT_TRUE(window->polling()) << window->statusLabel().text().toStdString() << " "
                                       << user.messageTexts().join(" | ").toStdString();
    }

    void TearDown() override
    {
        if (window) window->stop();
        window = nullptr;
        dlg.reset();
        ::unsetenv("CORVANE_COM1");
    }

    double shown(int row)
    {
        bool ok = false;
        const double v = QLocale::c().toDouble(window->table().item(row, MeasurementWindow::ValueColumn)->text(), &ok);
        EXPECT_TRUE(ok) << "row " << row << ": " << window->table().item(row, MeasurementWindow::ValueColumn)->text().toStdString()
                        << "\nstatus: " << window->statusLabel().text().toStdString()
                        << "\ntrace:\n" << window->trace().toPlainText().right(1500).toStdString();
        return v;
    }

    QStringList failures()
    {
        QStringList lines;
        for (int i = 0; i < window->verdictList().count(); ++i)
            if (window->verdictList().item(i)->text().contains("НАРУШЕНИЕ")) lines << window->verdictList().item(i)->text();
        return lines;
    }

    QTemporaryDir dir;
    std::unique_ptr<SimulatorProcess> sim;
    ScriptedUser user;
    std::unique_ptr<CCorvaneDlg> dlg;
    MeasurementWindow* window = nullptr;
};

// module-sim's network: 100/sqrt(3) V, 5 A, cos phi 0.9 lagging, 50 Hz.
TEST_P(MeasureAtWork, ShowsTheNetworksValuesWithinTheirResolution)
{
    start({});
    const double u = 100.0 / std::sqrt(3.0);
    const double i = 5.0;
    const double phi = std::acos(0.9);
    const double p = u * i * 0.9, q = u * i * std::sin(phi), s = u * i;
    struct Expected {
        int row;
        double value;
    };
    const Expected table[] = {
        {0, u}, {1, u}, {2, u}, {3, 0.0}, {4, i}, {5, i}, {6, i}, {7, 0.0}, {8, 100.0}, {9, 100.0}, {10, 100.0},
        {11, p}, {12, p}, {13, p}, {14, 3 * p}, {15, q}, {16, q}, {17, q}, {18, 3 * q},
        {19, s}, {20, s}, {21, s}, {22, 3 * s}, {23, q}, {24, q}, {25, q}, {26, 50.0},
    };
    for (const Expected& e : table) {
        const auto quantity = *measure::quantityAtRow(e.row);
        // One code of the register, and the K1 text's rounding (6106 for 6106.4).
        const double resolution = measure::nominal(quantity) / 6106.0 * 1.5;
        EXPECT_NEAR(shown(e.row), e.value, resolution) << measure_module::kNames[e.row];
        EXPECT_EQ(window->table().item(e.row, MeasurementWindow::UnitColumn)->text().toStdString(),
                  std::string(measure::baseUnit(quantity)));
    }
    EXPECT_TRUE(failures().isEmpty()) << failures().join("\n").toStdString();
    const auto& phasors = window->phasorDiagram().phasors();
    ASSERT_EQ(phasors.size(), 3u);
    for (const host::Phasor& ph : phasors) {
        ASSERT_TRUE(ph.angleDegrees.has_value()) << ph.phase;
        EXPECT_NEAR(*ph.angleDegrees, phi * 180.0 / std::numbers::pi, 0.2) << ph.phase;
    }
    EXPECT_FALSE(window->trace().toPlainText().isEmpty());
    EXPECT_TRUE(window->statisticsLabel().text().contains("Ответов: ")) << window->statisticsLabel().text().toStdString();
}

// Rows whose K1 says 5000 (50000 for f), not what the module holds: the values are still the
// network's within one code of the module's coefficient (what a write of the configuration
// sends, there being no read, write or check in this run), and the status line says once that
// the K1 differ.
TEST_P(MeasureAtWork, RowsWithK1FiveThousandReadTheModulesCoefficients)
{
    start({}, true);
    const double code = measure::nominal(measure::Quantity::Ua) / 6106.49;
    EXPECT_NEAR(shown(0), 100.0 / std::sqrt(3.0), code);
    EXPECT_NEAR(shown(5), 5.0, measure::nominal(measure::Quantity::Ib) / 6106.49);
    EXPECT_NEAR(shown(26), 50.0, 50.0 / 6106.57);
    EXPECT_TRUE(failures().isEmpty()) << failures().join("\n").toStdString();
    const QString status = window->statusLabel().text();
    EXPECT_TRUE(status.contains(QStringLiteral("Запись этой конфигурации передаёт коэффициенты, отличные от её K1, у 27 регистр(ов)")))
        << status.toStdString();
    EXPECT_EQ(status.count(QStringLiteral("K1 5000, при записи 6106.49: Ua Ub")), 1) << status.toStdString();
}

TEST_P(MeasureAtWork, ReversedPhaseBIsTheOnlyFailure)
{
    start({"reverse=B"});
    // Phase B's transformer, and the neutral current it sends twice the phase current.
    const QStringList failed = failures();
    ASSERT_EQ(failed.size(), 2) << failed.join("\n").toStdString();
    EXPECT_TRUE(failed[0].startsWith("Фаза B, current direction: НАРУШЕНИЕ. трансформатор тока фазы B включён наоборот"))
        << failed[0].toStdString();
    EXPECT_TRUE(failed[1].startsWith("Сеть, neutral current: НАРУШЕНИЕ.")) << failed[1].toStdString();
    // It names the registers it used, by the configuration's names, and what it assumes.
    EXPECT_TRUE(failed[0].contains("[Активная мощность A (Pa), Активная мощность B (Pb), Активная мощность C (Pc), "))
        << failed[0].toStdString();
    EXPECT_TRUE(failed[0].contains("Предполагается: одна ошибка подключения")) << failed[0].toStdString();
    EXPECT_LT(shown(12), 0.0);  // Pb
    const auto& phasors = window->phasorDiagram().phasors();
    ASSERT_EQ(phasors.size(), 3u);
    ASSERT_TRUE(phasors[1].angleDegrees.has_value());
    // The current turned round: phi = atan2(-Q, -P), about 180 degrees away from A's.
    EXPECT_NEAR(std::abs(*phasors[1].angleDegrees - *phasors[0].angleDegrees), 180.0, 0.5);
}

TEST_P(MeasureAtWork, ModuleGoneIsReportedAndThePortReleased)
{
    start({});
    sim->kill();
    ASSERT_TRUE(waitFor([&] { return !window->polling(); }, 20000)) << window->statusLabel().text().toStdString();
    EXPECT_TRUE(window->statusLabel().text().contains("потеряна")) << window->statusLabel().text().toStdString();
    EXPECT_TRUE(dlg->findChild<QWidget*>("id1009")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Protocols, MeasureAtWork,
                         ::testing::Values(measure_module::Protocol::ModbusRtu, measure_module::Protocol::ModbusAscii,
                                           measure_module::Protocol::Iec101),
                         [](const auto& info) {
                             switch (info.param) {
                             case measure_module::Protocol::ModbusRtu: return std::string("ModbusRtu");
                             case measure_module::Protocol::ModbusAscii: return std::string("ModbusAscii");
                             case measure_module::Protocol::Iec101: return std::string("Iec101");
                             }
                             return std::string();
                         });

} // namespace
