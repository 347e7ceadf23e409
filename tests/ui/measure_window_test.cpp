// The measurement window on real widgets, fed by scripted snapshots: what the table, the
// verdicts and the trend show, and who owns the port while it polls.
#include "MainWindowFixture.h"
#include "MemoryPort.h"
#include "VirtualTime.h"
#include "features/MeasurementFeatures.h"
#include "link/PortOpenMessage.h"
#include "measure/MeasureCommand.h"
#include "measure/MeasurementWindow.h"
#include "measure/PhasorDiagram.h"

#include <QChart>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Hands out the snapshots a test pushes, one per poll; a poll with nothing pushed waits
// until something is pushed or it is interrupted.
class ScriptedSource : public MeasurementSource {
public:
    struct Record {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<host::Snapshot> script;
        bool interrupted = false;
        bool opened = false;
        bool closed = false;
        int polls = 0;
        std::optional<host::PowerDirection> direction;  // as the window set it before open()
    };

    ScriptedSource(host::PollPlan plan, std::shared_ptr<Record> record, std::string openError = {})
        : m_plan(std::move(plan)), m_record(std::move(record)), m_openError(std::move(openError))
    {
    }
    bool open(std::string& error) override
    {
        std::lock_guard lock(m_record->mutex);
        if (!m_openError.empty()) {
            error = m_openError;
            return false;
        }
        m_record->opened = true;
        // A new run: the last one's interruption is not this one's (its polls would come back
        // empty at once, and a test's snapshot could miss the poll it waits for).
        m_record->interrupted = false;
        return true;
    }
    host::Snapshot poll() override
    {
        std::unique_lock lock(m_record->mutex);
        m_record->wake.wait(lock, [this] { return m_record->interrupted || !m_record->script.empty(); });
        if (m_record->script.empty()) return {};
        host::Snapshot s = std::move(m_record->script.front());
        m_record->script.pop_front();
        ++m_record->polls;
        return s;
    }
    void interrupt() override
    {
        std::lock_guard lock(m_record->mutex);
        m_record->interrupted = true;
        m_record->wake.notify_all();
    }
    void close() override
    {
        std::lock_guard lock(m_record->mutex);
        m_record->closed = true;
    }
    const host::PollPlan& plan() const override { return m_plan; }
    void setExpectation(const host::WiringExpectation& expected) override
    {
        std::lock_guard lock(m_record->mutex);
        m_record->direction = expected.direction;
    }

private:
    host::PollPlan m_plan;
    std::shared_ptr<Record> m_record;
    std::string m_openError;
};

class TestClock : public MeasureClock {
public:
    std::chrono::steady_clock::time_point steadyNow() const override { return steady; }
    std::chrono::system_clock::time_point systemNow() const override { return system; }
    void advance(std::chrono::milliseconds d)
    {
        steady += d;
        system += d;
    }
    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::time_point{} + 1000h;
    std::chrono::system_clock::time_point system =
        std::chrono::system_clock::time_point{} + std::chrono::seconds(1'797'400'000);
};

host::RegisterPlan reg(const char* name, const char* unit)
{
    host::RegisterPlan r;
    r.name = name;
    r.unit = unit;
    return r;
}

host::PollPlan threeRegisters()
{
    host::PollPlan plan;
    plan.registers = {reg("Напряжение фазы A (Ua)", "V"), reg("Ток фазы A (Ia)", "A"),
                      reg("Активная мощность фазы B (Pb)", "kW")};
    return plan;
}

host::Reading reading(double value, host::SetpointState setpoint, std::chrono::steady_clock::time_point at)
{
    host::Reading r;
    r.valid = true;
    r.value = value;
    r.setpoint = setpoint;
    r.readAt = at;
    return r;
}

class MeasureWindowTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        record = std::make_shared<Record>();
        dlg->setMeasurementFactory(makeMeasurementFeatures);
        dlg->measure().setSourceFactory([this]() -> std::unique_ptr<MeasurementSource> {
            return std::make_unique<ScriptedSource>(plan, record, openError);
        });
        dlg->measure().open();
        window = dlg->measure().window();
        ASSERT_NE(window, nullptr);
        window->setClock(clock);
        window->intervalBox().setValue(window->intervalBox().minimum());
        window->logPathEdit().setText(logDir.filePath("log.csv"));
    }

    void TearDown() override
    {
        if (window) window->stop();
    }

    using Record = ScriptedSource::Record;

    // Pushes a snapshot and waits until the window has shown it.
    void feed(host::Snapshot s)
    {
        const long before = window->polls();
        {
            std::lock_guard lock(record->mutex);
            record->script.push_back(std::move(s));
            record->wake.notify_all();
        }
        ASSERT_TRUE(waitFor([&] { return window->polls() > before; }, 5000)) << "snapshot not shown";
    }

    host::Snapshot snapshotNow(std::vector<host::Reading> readings)
    {
        host::Snapshot s;
        s.poll = ++pollNumber;
        s.at = clock.system;
        s.readings = std::move(readings);
        return s;
    }

    QString cell(int row, int column) { return window->table().item(row, column)->text(); }
    QColor foreground(int row, int column) { return window->table().item(row, column)->foreground().color(); }

    std::vector<bool> exchangeButtonsEnabled()
    {
        std::vector<bool> on;
        for (int id : {1009, 1006, 1030}) on.push_back(w<QPushButton>(id)->isEnabled());
        return on;
    }

    QLineSeries* seriesNamed(const QString& name)
    {
        for (QAbstractSeries* s : window->trendChart().series())
            if (s->name().startsWith(name)) return static_cast<QLineSeries*>(s);
        return nullptr;
    }

    host::PollPlan plan = threeRegisters();
    QTemporaryDir logDir;
    std::string openError;
    std::shared_ptr<Record> record;
    TestClock clock;
    MeasurementWindow* window = nullptr;
    long pollNumber = 0;
    const std::vector<bool> allOn{true, true, true};
    const std::vector<bool> allOff{false, false, false};
};

TEST_F(MeasureWindowTest, TableShowsValuesUnitsSetpointStatesAndAges)
{
    window->start();
    ASSERT_TRUE(window->polling());
    host::Snapshot s = snapshotNow({reading(57.735, host::SetpointState::Within, clock.steady - 2s),
                                    reading(5.125, host::SetpointState::Above, clock.steady - 2s), host::Reading{}});
    feed(s);

    EXPECT_EQ(cell(0, MeasurementWindow::NameColumn), "Напряжение фазы A (Ua)");
    EXPECT_EQ(cell(0, MeasurementWindow::ValueColumn), "57.735");
    EXPECT_EQ(cell(0, MeasurementWindow::UnitColumn), "V");
    EXPECT_EQ(cell(0, MeasurementWindow::SetpointColumn), "в норме");
    EXPECT_EQ(cell(1, MeasurementWindow::ValueColumn), "5.1250");
    EXPECT_EQ(cell(1, MeasurementWindow::UnitColumn), "A");
    EXPECT_EQ(cell(1, MeasurementWindow::SetpointColumn), "Уставка >");
    EXPECT_EQ(foreground(1, MeasurementWindow::SetpointColumn), measure_text::setpointColour(host::SetpointState::Above));
    EXPECT_NE(foreground(1, MeasurementWindow::SetpointColumn), foreground(0, MeasurementWindow::SetpointColumn));
    // Not read yet: no value, no age.
    EXPECT_EQ(cell(2, MeasurementWindow::ValueColumn), "—");
    EXPECT_EQ(cell(2, MeasurementWindow::AgeColumn), "—");
    EXPECT_EQ(cell(0, MeasurementWindow::AgeColumn), "2.0");

    // The next poll reads Pb below its lower setpoint and fails Ua: Ua keeps its value and
    // grows older, Pb is fresh.
    clock.advance(3s);
    feed(snapshotNow({host::Reading{}, reading(4.0, host::SetpointState::Within, clock.steady),
                      reading(-12.5, host::SetpointState::Below, clock.steady)}));
    EXPECT_EQ(cell(0, MeasurementWindow::ValueColumn), "57.735");
    EXPECT_EQ(cell(0, MeasurementWindow::AgeColumn), "5.0");
    EXPECT_EQ(cell(1, MeasurementWindow::SetpointColumn), "в норме");
    EXPECT_EQ(cell(2, MeasurementWindow::ValueColumn), "-12.500");
    EXPECT_EQ(cell(2, MeasurementWindow::UnitColumn), "kW");
    EXPECT_EQ(cell(2, MeasurementWindow::SetpointColumn), "Уставка <");
    EXPECT_EQ(foreground(2, MeasurementWindow::SetpointColumn), measure_text::setpointColour(host::SetpointState::Below));
    EXPECT_EQ(cell(2, MeasurementWindow::AgeColumn), "0.0");

    clock.advance(1500ms);
    window->refreshAges();
    EXPECT_EQ(cell(0, MeasurementWindow::AgeColumn), "6.5");
    EXPECT_EQ(cell(2, MeasurementWindow::AgeColumn), "1.5");
}

TEST_F(MeasureWindowTest, VerdictsNameTheirPhaseAndRegistersAndPhasorsReachTheDiagram)
{
    // The expected direction beside Start goes to the source the verdicts come from, and
    // stays as it is while the run lasts.
    window->directionBox().setCurrentIndex(1);
    window->start();
    {
        std::lock_guard lock(record->mutex);
        EXPECT_EQ(record->direction, host::PowerDirection::Export);
    }
    EXPECT_FALSE(window->directionBox().isEnabled());
    host::Snapshot s = snapshotNow({});
    s.verdicts = {
        {"коэффициент мощности", "A", host::VerdictResult::Pass, "cos φ = 0.87", {"Pa", "Qa"}, ""},
        {"направление тока", "B", host::VerdictResult::Fail, "P < 0 при P > 0 в других фазах", {"Pa", "Pb", "Pc"}, "одна ошибка"},
        {"небаланс", "", host::VerdictResult::NotChecked, "нет регистров Ib, Ic", {"Ib", "Ic"}, ""},
        {"phase swap", "A, B", host::VerdictResult::Warning, "cos φ 0.40", {"P", "S"}, ""},
    };
    s.phasors = {{'A', 57.7, 5.0, 30.0}, {'B', 57.7, 5.0, -150.0}, {'C', 57.7, std::nullopt, std::nullopt}};
    feed(s);

    // The failure goes to the top; the others keep their order.
    QListWidget& list = window->verdictList();
    ASSERT_EQ(list.count(), 4);
    EXPECT_EQ(list.item(0)->text(),
              "Фаза B, направление тока: НАРУШЕНИЕ. P < 0 при P > 0 в других фазах [Pa, Pb, Pc] Предполагается: одна ошибка.");
    EXPECT_EQ(list.item(1)->text(), "Фаза A, коэффициент мощности: норма. cos φ = 0.87 [Pa, Qa]");
    EXPECT_EQ(list.item(2)->text(), "Сеть, небаланс: не проверено. нет регистров Ib, Ic [Ib, Ic]");
    EXPECT_EQ(list.item(3)->text(), "Фазы A, B, phase swap: предупреждение. cos φ 0.40 [P, S]");
    EXPECT_NE(list.item(0)->foreground().color(), list.item(1)->foreground().color());
    EXPECT_NE(list.item(2)->foreground().color(), list.item(1)->foreground().color());
    EXPECT_NE(list.item(3)->foreground().color(), list.item(0)->foreground().color());
    EXPECT_NE(list.item(3)->foreground().color(), list.item(1)->foreground().color());

    const auto& phasors = window->phasorDiagram().phasors();
    ASSERT_EQ(phasors.size(), 3u);
    EXPECT_EQ(phasors[1].angleDegrees, -150.0);
    EXPECT_FALSE(phasors[2].current.has_value());
    // The next poll's verdicts replace these.
    s.verdicts.resize(1);
    s.poll = ++pollNumber;
    feed(s);
    EXPECT_EQ(list.count(), 1);
}

// The polls from Start to Stop are judged as one run under the direction chosen beside Start:
// a failure counts once it has held for three polls and then stays; a new run starts afresh.
TEST_F(MeasureWindowTest, ARunIsJudgedAsOneUnderTheChosenDirection)
{
    QComboBox& direction = window->directionBox();
    ASSERT_EQ(direction.count(), 2);
    EXPECT_EQ(direction.currentText(), "приём из сети");
    direction.setCurrentIndex(1);
    window->start();
    EXPECT_FALSE(direction.isEnabled());
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(record->mutex);
        return record->direction.has_value();
    }, 5000));
    EXPECT_EQ(record->direction, host::PowerDirection::Export);
    EXPECT_EQ(window->judgement().expected().direction, host::PowerDirection::Export);

    auto poll = [&](host::VerdictResult result) {
        host::Snapshot s = snapshotNow({reading(57.7, host::SetpointState::Within, clock.steady), host::Reading{}, host::Reading{}});
        s.verdicts = {{"направление тока", "B", result, "Pb < 0", {"Pa", "Pb", "Pc"}, {}},
                      {"частота", "", host::VerdictResult::Pass, "50.00 Hz", {"f"}, {}}};
        feed(s);
        return window->runLabel().text();
    };
    QString text = poll(host::VerdictResult::Fail);
    EXPECT_TRUE(text.startsWith("ИЗМЕРЕНИЕ НЕПОЛНОЕ")) << text.toStdString();
    EXPECT_TRUE(text.contains("нарушение держится 1 опрос из 3 нужных")) << text.toStdString();
    text = poll(host::VerdictResult::Fail);
    EXPECT_TRUE(text.startsWith("ИЗМЕРЕНИЕ НЕПОЛНОЕ")) << text.toStdString();
    text = poll(host::VerdictResult::Fail);
    EXPECT_TRUE(text.startsWith("СХЕМА ПОДКЛЮЧЕНИЯ: НАРУШЕНИЕ (держится 3 опроса подряд)")) << text.toStdString();
    EXPECT_TRUE(text.contains("Фаза B, направление тока: НАРУШЕНИЕ. Pb < 0 [Pa, Pb, Pc]")) << text.toStdString();
    text = poll(host::VerdictResult::Pass);
    EXPECT_TRUE(text.startsWith("СХЕМА ПОДКЛЮЧЕНИЯ: НАРУШЕНИЕ")) << "a fault stays: " << text.toStdString();
    EXPECT_TRUE(text.contains("Опросов: 4")) << text.toStdString();
    EXPECT_EQ(window->judgement().outcome(), host::RunOutcome::Failed);

    window->stop();
    EXPECT_TRUE(direction.isEnabled());
    direction.setCurrentIndex(0);
    window->start();
    EXPECT_EQ(window->runLabel().text(), "Опросов не было");
    text = poll(host::VerdictResult::Fail);
    text = poll(host::VerdictResult::Fail);
    text = poll(host::VerdictResult::Pass);
    EXPECT_TRUE(text.startsWith("Схема подключения: нарушений нет")) << "a motor start: " << text.toStdString();
    EXPECT_EQ(window->judgement().expected().direction, host::PowerDirection::Import);
}

// A row named for another quantity than the module serves at its place is said under the
// status for the whole run, naming both.
TEST_F(MeasureWindowTest, ARowNamedForAnotherQuantityIsWarnedOf)
{
    plan.registers[1].name = "Активная мощность (Pa)";
    plan.registers[1].row = 6;
    plan.registers[1].quantity = measure::Quantity::Ic;
    plan.registers[0].row = 0;
    plan.registers[0].quantity = measure::Quantity::Ua;
    window->start();
    ASSERT_TRUE(window->polling());
    feed(snapshotNow({host::Reading{}, host::Reading{}, host::Reading{}}));
    const QString status = window->statusLabel().text();
    EXPECT_TRUE(status.contains(QStringLiteral("Строка «Активная мощность (Pa)» названа Pa, но на её месте (7) модуль передаёт Ic")))
        << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("Напряжение фазы A"))) << status.toStdString();
}

TEST_F(MeasureWindowTest, TrendGetsAPointPerPollAndDropsThemAfterTenMinutes)
{
    window->start();
    // The first register is plotted from the start; the second is chosen in the table.
    window->table().item(1, MeasurementWindow::NameColumn)->setCheckState(Qt::Checked);
    auto both = [&](double ua, double ia) {
        return snapshotNow({reading(ua, host::SetpointState::NotSet, clock.steady),
                            reading(ia, host::SetpointState::NotSet, clock.steady), host::Reading{}});
    };
    feed(both(57.0, 5.0));
    QLineSeries* ua = seriesNamed("Напряжение фазы A (Ua), V");
    QLineSeries* ia = seriesNamed("Ток фазы A (Ia), A");
    ASSERT_NE(ua, nullptr);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(seriesNamed("Активная"), nullptr);
    EXPECT_EQ(ua->count(), 1);

    clock.advance(4min);
    feed(both(58.0, 4.0));
    clock.advance(5min);
    feed(both(59.0, 3.0));
    ASSERT_EQ(ua->count(), 3);
    EXPECT_EQ(ua->at(2).y(), 59.0);
    EXPECT_EQ(ia->at(0).y(), 5.0);

    // Ten minutes and a second after the first point: it is gone, the others stay.
    clock.advance(1min + 1s);
    feed(both(60.0, 2.0));
    ASSERT_EQ(ua->count(), 3);
    EXPECT_EQ(ua->at(0).y(), 58.0);
    EXPECT_EQ(ia->at(0).y(), 4.0);

    // A poll that did not read Ia adds no point for it.
    clock.advance(1s);
    feed(snapshotNow({reading(61.0, host::SetpointState::NotSet, clock.steady), host::Reading{}, host::Reading{}}));
    EXPECT_EQ(ua->count(), 4);
    EXPECT_EQ(ia->count(), 3);

    // Unchosen, it leaves the plot.
    window->table().item(1, MeasurementWindow::NameColumn)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(seriesNamed("Ток фазы A (Ia)"), nullptr);
    EXPECT_EQ(window->trendChart().series().size(), 1);

    // Chosen again, it shows its history whole; a new run starts the plot afresh, a point
    // of the last run's at an equal time included.
    window->table().item(1, MeasurementWindow::NameColumn)->setCheckState(Qt::Checked);
    ia = seriesNamed("Ток фазы A (Ia), A");
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->count(), 3);
    window->stop();
    window->start();
    feed(both(62.0, 1.0));
    ua = seriesNamed("Напряжение фазы A (Ua), V");
    ASSERT_NE(ua, nullptr);
    ASSERT_EQ(ua->count(), 1);
    EXPECT_EQ(ua->at(0).y(), 62.0);
}

TEST_F(MeasureWindowTest, ExchangeButtonsAreOffWhilePollingAndStopOrCloseReleaseThePort)
{
    EXPECT_EQ(exchangeButtonsEnabled(), allOn);
    window->start();
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(record->mutex); return record->opened; }, 5000));
    EXPECT_EQ(exchangeButtonsEnabled(), allOff);
    EXPECT_FALSE(window->startButton().isEnabled());

    // Stop while a poll waits for its answer: it ends at once and the port closes.
    window->stop();
    EXPECT_FALSE(window->polling());
    EXPECT_TRUE(record->interrupted);
    EXPECT_TRUE(record->closed);
    EXPECT_EQ(exchangeButtonsEnabled(), allOn);
    EXPECT_TRUE(window->startButton().isEnabled());

    record = std::make_shared<Record>();
    window->start();
    EXPECT_EQ(exchangeButtonsEnabled(), allOff);
    feed(snapshotNow({}));
    window->close();
    EXPECT_FALSE(window->polling());
    EXPECT_TRUE(record->closed);
    EXPECT_EQ(exchangeButtonsEnabled(), allOn);

    // So does Escape, which hides a dialog without a close event.
    dlg->measure().open();
    record = std::make_shared<Record>();
    window->start();
    EXPECT_EQ(exchangeButtonsEnabled(), allOff);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->polling());
    EXPECT_TRUE(record->closed);
    EXPECT_EQ(exchangeButtonsEnabled(), allOn);

    // The main window going away stops a run too.
    dlg->measure().open();
    record = std::make_shared<Record>();
    window->start();
    auto kept = record;
    window = nullptr;
    dlg.reset();
    EXPECT_TRUE(kept->closed);
}

TEST_F(MeasureWindowTest, LostPortIsShownAndStopsPollingAndReleasesThePort)
{
    window->start();
    feed(snapshotNow({reading(57.0, host::SetpointState::NotSet, clock.steady), host::Reading{}, host::Reading{}}));
    host::Snapshot lost = snapshotNow({});
    lost.portLost = true;
    lost.error = "hang-up";
    feed(lost);
    EXPECT_FALSE(window->polling());
    EXPECT_TRUE(record->closed);
    EXPECT_EQ(exchangeButtonsEnabled(), allOn);
    EXPECT_TRUE(window->statusLabel().text().startsWith(portLostText("COM1"))) << window->statusLabel().text().toStdString();
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].caption, "Ошибка");
    EXPECT_EQ(user.boxes[0].text, portLostText("COM1"));
    // The last values stay on screen.
    EXPECT_EQ(cell(0, MeasurementWindow::ValueColumn), "57.000");
}

TEST_F(MeasureWindowTest, PortThatDoesNotOpenIsReportedAndNothingStaysOff)
{
    openError = "нет устройства /dev/ttyS0";
    window->start();
    ASSERT_TRUE(waitFor([&] { return !window->polling(); }, 5000));
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].text, "Не могу открыть COM1\nнет устройства /dev/ttyS0");
    EXPECT_EQ(exchangeButtonsEnabled(), allOn);
    EXPECT_TRUE(window->startButton().isEnabled());
}

TEST_F(MeasureWindowTest, StartIsRefusedWhileAnExchangeHoldsThePort)
{
    MemoryPort port([](const std::vector<std::uint8_t>&, const LineMode&) { return std::vector<std::uint8_t>{}; });
    VirtualTime time;
    dlg->device().setDevice(port, time);
    ASSERT_TRUE(port.open("COM1"));
    window->start();
    EXPECT_FALSE(window->polling());
    EXPECT_FALSE(record->opened);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].text, "Порт COM1 занят обменом с модулем. Дождитесь его окончания.");
    EXPECT_EQ(exchangeButtonsEnabled(), allOn);
    // The window's commands hold the port: they go before it does.
    window = nullptr;
    dlg.reset();
}


TEST_F(MeasureWindowTest, CsvLogGetsALinePerPollBesideTheConfigurationUnlessAFileIsChosen)
{
    // No file chosen: the log goes beside the configuration file, named after it.
    dlg->configFileName() = logDir.filePath("подстанция.dat");
    dlg->exchangeData(false);  // as opening the file shows it
    window->logPathEdit().clear();
    window->start();
    const QString path = window->logPath();
    EXPECT_TRUE(path.startsWith(logDir.filePath("подстанция-измерения-"))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(".csv"));
    feed(snapshotNow({reading(57.5, host::SetpointState::NotSet, clock.steady), host::Reading{}, host::Reading{}}));
    clock.advance(1s);
    feed(snapshotNow({reading(57.25, host::SetpointState::NotSet, clock.steady),
                      reading(5.0, host::SetpointState::NotSet, clock.steady), host::Reading{}}));
    // Written before the window showed it: no wait for a flush.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines[0].contains("Напряжение фазы A (Ua) [V]")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(",57.5,,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(",57.25,5,")) << lines[2].toStdString();
    window->stop();

    // A chosen file is used as it is; a file that cannot be made stops the start with a box.
    window->logPathEdit().setText(logDir.filePath("нет/такой/папки.csv"));
    window->start();
    EXPECT_FALSE(window->polling());
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_TRUE(user.boxes[0].text.startsWith("Не могу создать журнал " + logDir.filePath("нет/такой/папки.csv")))
        << user.boxes[0].text.toStdString();
    EXPECT_EQ(exchangeButtonsEnabled(), allOn);
}

} // namespace
