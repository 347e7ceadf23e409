#pragma once

#include "host/RunJudgement.h"
#include "host/Snapshot.h"
#include "measure/MeasureClock.h"
#include "measure/MeasureText.h"
#include "measure/MeasurementLog.h"
#include "measure/MeasurementSource.h"
#include "measure/TrendHistory.h"

#include <QDialog>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <memory>

class PhasorDiagram;
class PollWorker;
class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QComboBox;
class QSpinBox;
class QTableWidget;
class QTimer;
class QValueAxis;
class User;

// "Измерения": polls the module with the configuration on screen and shows, per listed
// register, its value in physical units, the setpoint state and the age of the value; beside
// them the phasor diagram, the wiring verdicts, a trend of the chosen registers over the last
// ten minutes, the line statistics and a trace of the frames. A CSV log is written while it
// polls. The polls of a run (Start to Stop) are judged as one (host::RunJudgement, the rule
// tarvik-cli and the report follow), under the power direction chosen beside Start; the
// run's outcome stands above the verdicts.
//
// The polling runs on a thread of its own (PollWorker); snapshots come back to the window's
// thread through its event queue. Stop and closing the window interrupt the poll in
// progress and close the port. The window owns the port while it polls: pollingChanged
// tells the main window to keep its exchange commands off meanwhile.
class MeasurementWindow : public QDialog {
    Q_OBJECT
public:
    // Makes the source for a run from the configuration on screen, or tells the user why it
    // cannot and gives nullptr.
    using SourceFactory = std::function<std::unique_ptr<MeasurementSource>()>;
    using LogFactory =
        std::function<std::unique_ptr<MeasurementLog>(const std::string& path, const host::PollPlan&, std::string& error)>;

    struct Seams {
        User& user;
        SourceFactory makeSource;
        std::function<QString()> portName;
        // Where the log goes when the user has chosen no file.
        std::function<QString()> defaultLogPath;
        LogFactory openLog = openCsvLog;
    };

    static constexpr int kTrendMinutes = 10;
    static constexpr int kTraceLines = 500;
    static constexpr int kAgeTickMs = 1000;
    static constexpr int kAgeTickSlackMs = 100;

    // Columns of the register table.
    enum Column { NameColumn, ValueColumn, UnitColumn, SetpointColumn, AgeColumn, ColumnCount };

    explicit MeasurementWindow(Seams seams, QWidget* parent = nullptr);
    ~MeasurementWindow() override;

    bool polling() const { return m_source != nullptr; }
    void setClock(const MeasureClock& clock) { m_clock = &clock; }

    // The parts, for tests and screenshots.
    QTableWidget& table() { return *m_table; }
    PhasorDiagram& phasorDiagram() { return *m_phasors; }
    QListWidget& verdictList() { return *m_verdicts; }
    QChart& trendChart() { return *m_chart; }
    QChartView& trendView() { return *m_chartView; }
    QPlainTextEdit& trace() { return *m_trace; }
    QLabel& statusLabel() { return *m_status; }
    QLabel& statisticsLabel() { return *m_statistics; }
    QSpinBox& intervalBox() { return *m_interval; }
    QLineEdit& logPathEdit() { return *m_logPath; }
    QPushButton& startButton() { return *m_start; }
    QPushButton& stopButton() { return *m_stop; }
    // The expected power direction: "приём из сети" (import, index 0) or "отдача в сеть".
    QComboBox& directionBox() { return *m_direction; }
    // The run's outcome and what decides it.
    QLabel& runLabel() { return *m_runLabel; }
    // The polls of the current (or last) run, judged.
    const host::RunJudgement& judgement() const { return m_judgement; }
    const TrendHistory& trendHistory() const { return m_history; }
    const QString& logPath() const { return m_activeLogPath; }
    long polls() const { return m_polls; }
    // The last snapshot shown and the plan of its run, for a report (null before the first).
    const host::Snapshot* lastSnapshot() const { return m_polls > 0 ? &m_lastSnapshot : nullptr; }
    const host::PollPlan& plan() const { return m_plan; }
    QPushButton& reportButton() { return *m_report; }

    // Recomputes the ages from the clock (a timer does it every second).
    void refreshAges();

public slots:
    void start();
    void stop();
    // Escape: the window goes, and with it the run, as with the close box.
    void reject() override;

signals:
    void pollingChanged(bool polling);
    // After each snapshot has been shown.
    void snapshotShown(long poll);
    // "Отчёт" was pressed.
    void reportRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWidgets();
    void setupTable(const host::PollPlan& plan);
    void showSnapshot(const host::Snapshot& snapshot);
    void showReadings(const host::Snapshot& snapshot);
    void showVerdicts(const std::vector<host::Verdict>& verdicts);
    void showRun();
    void showStatistics(const host::LineStatistics& statistics);
    void showTrace(const host::Snapshot& snapshot);
    void updateTrend();
    void syncSeries(QLineSeries& series, const std::deque<TrendHistory::Point>& history);
    void fitColumns();
    void onOpenFailed(const QString& error);
    void onFinished();
    void release();
    void chooseLogFile();
    void setStatus(const QString& text, bool alarm);

    Seams m_seams;
    RealMeasureClock m_realClock;
    const MeasureClock* m_clock = &m_realClock;

    std::unique_ptr<MeasurementSource> m_source;
    std::unique_ptr<MeasurementLog> m_log;
    std::unique_ptr<PollWorker> m_worker;
    QString m_activeLogPath;
    long m_polls = 0;
    long m_run = 0;  // the current run's number
    std::vector<host::Reading> m_readings;
    TrendHistory m_history{std::chrono::minutes(kTrendMinutes)};
    // Per column, the longest text it has been fitted to.
    std::array<int, ColumnCount> m_columnChars{};

    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QComboBox* m_direction = nullptr;
    QLabel* m_runLabel = nullptr;
    QSpinBox* m_interval = nullptr;
    QLineEdit* m_logPath = nullptr;
    QPushButton* m_chooseLog = nullptr;
    QLabel* m_status = nullptr;
    QString m_coefficientNote;  // measure_text::coefficients and nameWarnings of the run's plan
    QTableWidget* m_table = nullptr;
    PhasorDiagram* m_phasors = nullptr;
    QListWidget* m_verdicts = nullptr;
    QChart* m_chart = nullptr;
    QChartView* m_chartView = nullptr;
    QDateTimeAxis* m_timeAxis = nullptr;
    QValueAxis* m_valueAxis = nullptr;
    QLabel* m_statistics = nullptr;
    QPlainTextEdit* m_trace = nullptr;
    QTimer* m_ageTimer = nullptr;
    QPushButton* m_report = nullptr;
    host::Snapshot m_lastSnapshot;
    host::PollPlan m_plan;
    host::RunJudgement m_judgement;
};

// Texts of the window, shared with its tests (the others in MeasureText.h).
namespace measure_text {
QColor setpointColour(host::SetpointState state);
} // namespace measure_text
