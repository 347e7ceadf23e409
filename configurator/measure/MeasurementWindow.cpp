/*
 * Runs a measurement as a non-modal dialog. start() takes a source from the seams, sets the
 * expected power direction, opens the CSV log and clears every view, then starts a PollWorker. The
 * worker's callbacks run on its thread: they write the log there and post each snapshot, an open
 * failure or the end back to the window through the event queue. Every post is tagged with the
 * run's number so that a stopped run's late posts are ignored. showSnapshot() updates the table,
 * phasors, verdicts, run judgement, line statistics, frame trace and trend in turn. release() is
 * the one way out of a run: it stops the worker before closing the source, re-enables the controls
 * and signals pollingChanged(false).
 */
#include "measure/MeasurementWindow.h"

#include <QStringList>

#include "link/PortOpenMessage.h"
#include "measure/PhasorDiagram.h"
#include "measure/PollWorker.h"
#include "seams/User.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QChart>
#include <QChartView>
#include <algorithm>
#include <cmath>

namespace {

// Text colours shared by the verdict list, the run label and the setpoint cells.
const QColor kPass(0x1E, 0x8C, 0x3C);
const QColor kFail(0xC0, 0x28, 0x28);
const QColor kNotChecked(0x70, 0x70, 0x70);
const QColor kOpen(0xA8, 0x64, 0x00);  // warnings, too little load, an undecided or incomplete run

// The C locale, so values and ages always use a dot whatever the system's language.
QString fixed(double v, int decimals) { return QLocale::c().toString(v, 'f', decimals); }

// Upper-case two-digit hex with single spaces, for example bytes 0x0A and 0xFF become "0A FF".
// Three characters per byte are reserved for that.
QString hexBytes(const std::vector<std::uint8_t>& bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()) * 3);
    for (std::uint8_t b : bytes) {
        if (!text.isEmpty()) text += QLatin1Char(' ');
        text += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

// The local time of day with milliseconds, used for the status line and each trace line.
QString timeOfDay(std::chrono::system_clock::time_point at)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(epochMs(at))).toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace

namespace measure_text {

// Values below the setpoint get their own colour, values above it the failure colour, values
// within it the pass colour, and no setpoint at all gets grey.
QColor setpointColour(host::SetpointState state)
{
    switch (state) {
    case host::SetpointState::Below: return QColor(0x1F, 0x4E, 0xC8);
    case host::SetpointState::Above: return kFail;
    case host::SetpointState::Within: return kPass;
    case host::SetpointState::NotSet: break;
    }
    return kNotChecked;
}

} // namespace measure_text

// A top-level, non-modal window with minimise, maximise and close buttons, so it can stay open
// beside the main window.
MeasurementWindow::MeasurementWindow(Seams seams, QWidget* parent) : QDialog(parent), m_seams(std::move(seams))
{
    setObjectName(QStringLiteral("measurementWindow"));
    setWindowTitle(QStringLiteral("Измерения"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    setModal(false);
    buildWidgets();
    // The ages tick every second between polls. Each poll shows them afresh and puts the
    // next tick a little more than a second away, so that polls once a second (whose
    // answers come a few milliseconds early or late) are not followed by a second redraw
    // of the table.
    m_ageTimer = new QTimer(this);
    // Single-shot, so that showReadings() can push the next tick back. The timeout handler
    // restarts it at the plain interval.
    m_ageTimer->setSingleShot(true);
    connect(m_ageTimer, &QTimer::timeout, this, [this] {
        refreshAges();
        m_ageTimer->start(kAgeTickMs);
    });
    resize(1240, 800);
}

// The worker goes first and the source is closed only after its thread has ended, the order
// MeasurementSource requires.
MeasurementWindow::~MeasurementWindow()
{
    if (m_worker) m_worker->stop();
    m_worker.reset();
    if (m_source) m_source->close();
}

void MeasurementWindow::buildWidgets()
{
    auto* root = new QVBoxLayout(this);

    auto* controls = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("Старт"), this);
    m_start->setObjectName(QStringLiteral("startButton"));
    m_stop = new QPushButton(QStringLiteral("Стоп"), this);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    // Stop stays off until start() has a running worker.
    m_stop->setEnabled(false);
    // What the verdicts rest on: the site draws power from the network, or gives it back.
    auto* directionLabel = new QLabel(QStringLiteral("Мощность"), this);
    m_direction = new QComboBox(this);
    m_direction->setObjectName(QStringLiteral("directionBox"));
    m_direction->addItem(measure_text::direction(host::PowerDirection::Import));
    m_direction->addItem(measure_text::direction(host::PowerDirection::Export));
    m_direction->setToolTip(QStringLiteral("Ожидаемое направление активной мощности: на нём основаны вердикты схемы подключения"));
    directionLabel->setBuddy(m_direction);
    auto* intervalLabel = new QLabel(QStringLiteral("Интервал, мс"), this);
    m_interval = new QSpinBox(this);
    m_interval->setObjectName(QStringLiteral("intervalBox"));
    // From 100 ms up to 600000 ms, which is ten minutes between polls.
    m_interval->setRange(100, 600000);
    m_interval->setSingleStep(100);
    m_interval->setValue(1000);
    intervalLabel->setBuddy(m_interval);
    auto* logLabel = new QLabel(QStringLiteral("Журнал CSV"), this);
    m_logPath = new QLineEdit(this);
    m_logPath->setObjectName(QStringLiteral("logPath"));
    // Left empty, start() asks the defaultLogPath seam for a path.
    m_logPath->setPlaceholderText(QStringLiteral("рядом с файлом конфигурации"));
    logLabel->setBuddy(m_logPath);
    m_chooseLog = new QPushButton(QStringLiteral("Файл..."), this);
    controls->addWidget(m_start);
    controls->addWidget(m_stop);
    controls->addSpacing(12);
    controls->addWidget(directionLabel);
    controls->addWidget(m_direction);
    controls->addSpacing(12);
    controls->addWidget(intervalLabel);
    controls->addWidget(m_interval);
    controls->addSpacing(12);
    controls->addWidget(logLabel);
    controls->addWidget(m_logPath, 1);
    controls->addWidget(m_chooseLog);
    // The acceptance report of the last snapshot (report/WindowReport answers it).
    m_report = new QPushButton(QStringLiteral("Отчёт"), this);
    m_report->setObjectName(QStringLiteral("reportButton"));
    m_report->setEnabled(false);
    // The button only forwards the request; the report itself is made by whoever listens to
    // reportRequested.
    connect(m_report, &QPushButton::clicked, this, &MeasurementWindow::reportRequested);
    controls->addSpacing(12);
    controls->addWidget(m_report);
    root->addLayout(controls);

    m_status = new QLabel(QStringLiteral("Остановлено"), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A new text each poll must not lay the whole window out again.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    root->addWidget(m_status);

    auto* split = new QSplitter(Qt::Horizontal, this);
    root->addWidget(split, 1);

    // Five columns, addressed by the Column enumerators; only the name column stretches.
    m_table = new QTableWidget(0, ColumnCount, split);
    m_table->setObjectName(QStringLiteral("valueTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Регистр"), QStringLiteral("Значение"), QStringLiteral("Ед. изм"),
                                        QStringLiteral("Уставки"), QStringLiteral("Возраст, с")});
    m_table->horizontalHeaderItem(NameColumn)->setToolTip(QStringLiteral("Флажок: показывать в тренде"));
    m_table->verticalHeader()->hide();
    // Rows one line tall plus four pixels, so that many registers fit.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    // Not ResizeToContents: that measures every row of the column at each new text, which
    // the values and ages bring every poll. The columns are fitted when a text grows longer
    // than any before it (fitColumns).
    for (int c = ValueColumn; c < ColumnCount; ++c)
        m_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Interactive);
    // Every write by the code itself is made under a QSignalBlocker, so this fires only when the
    // user ticks or clears a register's trend box.
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == NameColumn) updateTrend();
    });

    auto* right = new QSplitter(Qt::Vertical, split);
    auto* top = new QSplitter(Qt::Horizontal, right);
    auto* phasorBox = new QGroupBox(QStringLiteral("Векторная диаграмма"), top);
    auto* phasorLayout = new QVBoxLayout(phasorBox);
    m_phasors = new PhasorDiagram(phasorBox);
    phasorLayout->addWidget(m_phasors);
    auto* verdictBox = new QGroupBox(QStringLiteral("Вердикты"), top);
    auto* verdictLayout = new QVBoxLayout(verdictBox);
    m_runLabel = new QLabel(QStringLiteral("Опросов не было"), verdictBox);
    m_runLabel->setObjectName(QStringLiteral("runVerdict"));
    m_runLabel->setWordWrap(true);
    m_runLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    verdictLayout->addWidget(m_runLabel);
    m_verdicts = new QListWidget(verdictBox);
    m_verdicts->setObjectName(QStringLiteral("verdicts"));
    m_verdicts->setWordWrap(true);
    verdictLayout->addWidget(m_verdicts);
    top->setStretchFactor(0, 2);
    top->setStretchFactor(1, 3);

    m_chart = new QChart;
    m_chart->setTitle(QStringLiteral("Тренд за %1 минут").arg(kTrendMinutes));
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    m_timeAxis->setTickCount(6);
    m_valueAxis = new QValueAxis;
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    m_chartView = new QChartView(m_chart, right);
    m_chartView->setObjectName(QStringLiteral("trend"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setMinimumHeight(200);

    auto* bottom = new QSplitter(Qt::Horizontal, right);
    auto* statsBox = new QGroupBox(QStringLiteral("Статистика линии"), bottom);
    auto* statsLayout = new QVBoxLayout(statsBox);
    m_statistics = new QLabel(statsBox);
    m_statistics->setObjectName(QStringLiteral("statistics"));
    m_statistics->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_statistics->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statistics->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Wide enough for the longest statistics line with a six-digit count.
    m_statistics->setMinimumWidth(m_statistics->fontMetrics().horizontalAdvance(QStringLiteral("Ошибок CRC/КС: 000000")));
    statsLayout->addWidget(m_statistics);
    auto* traceBox = new QGroupBox(QStringLiteral("Кадры"), bottom);
    auto* traceLayout = new QVBoxLayout(traceBox);
    m_trace = new QPlainTextEdit(traceBox);
    m_trace->setObjectName(QStringLiteral("trace"));
    m_trace->setReadOnly(true);
    m_trace->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Older frames fall off the top once kTraceLines lines are held.
    m_trace->setMaximumBlockCount(kTraceLines);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(font().pointSizeF() * 0.9);
    m_trace->setFont(mono);
    traceLayout->addWidget(m_trace);
    bottom->setStretchFactor(0, 1);
    bottom->setStretchFactor(1, 3);
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 3);
    right->setStretchFactor(2, 2);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setSizes({500, 700});
    // Shows the labels with zero counts and dashes before any poll.
    showStatistics({});

    connect(m_start, &QPushButton::clicked, this, &MeasurementWindow::start);
    connect(m_stop, &QPushButton::clicked, this, &MeasurementWindow::stop);
    connect(m_chooseLog, &QPushButton::clicked, this, &MeasurementWindow::chooseLogFile);
    // A new interval reaches a running worker at once; otherwise it is read at the next start().
    connect(m_interval, &QSpinBox::valueChanged, this, [this](int ms) {
        if (m_worker) m_worker->setInterval(ms);
    });
}

void MeasurementWindow::chooseLogFile()
{
    // A cancelled dialog leaves the path as it was.
    if (auto path = m_seams.user.saveFileName(QStringLiteral("CSV (*.csv)"), QStringLiteral("csv")))
        m_logPath->setText(*path);
}

void MeasurementWindow::setStatus(const QString& line, bool alarm)
{
    // What the run's plan says about its coefficients stays under every status of the run.
    const QString text = m_coefficientNote.isEmpty() ? line : line + QLatin1Char('\n') + m_coefficientNote;
    // Comparing first avoids a relayout when a poll brings the same status.
    if (m_status->text() != text) m_status->setText(text);
    // Setting a style sheet repolishes the label even when it is the same one: only when
    // the alarm state changes.
    const QString style = alarm ? QStringLiteral("color: #C02828; font-weight: bold;") : QString();
    if (m_status->styleSheet() != style) m_status->setStyleSheet(style);
}

void MeasurementWindow::setupTable(const host::PollPlan& plan)
{
    // Which registers were plotted survives a restart with the same names; a first run
    // plots the first register.
    QStringList plotted;
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (auto* item = m_table->item(r, NameColumn); item && item->checkState() == Qt::Checked)
            plotted << item->text();
    // Read before setRowCount(), because the row count is what tells a first run from a restart.
    const bool first = m_table->rowCount() == 0;

    // Without the blocker every setItem() would fire itemChanged and redraw the trend against a
    // history of the old size.
    const QSignalBlocker blocker(m_table);
    m_table->setRowCount(static_cast<int>(plan.registers.size()));
    for (int r = 0; r < m_table->rowCount(); ++r) {
        const host::RegisterPlan& reg = plan.registers[static_cast<std::size_t>(r)];
        auto* name = new QTableWidgetItem(QString::fromStdString(reg.name));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // A restart keeps a register plotted only when a row of the same name was ticked before;
        // on a first run only row 0 is ticked.
        name->setCheckState((first ? r == 0 : plotted.contains(name->text())) ? Qt::Checked : Qt::Unchecked);
        m_table->setItem(r, NameColumn, name);
        auto* value = new QTableWidgetItem(QStringLiteral("—"));
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(r, ValueColumn, value);
        m_table->setItem(r, UnitColumn, new QTableWidgetItem(QString::fromStdString(reg.unit)));
        m_table->setItem(r, SetpointColumn, new QTableWidgetItem(QString()));
        auto* age = new QTableWidgetItem(QString());
        age->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(r, AgeColumn, age);
    }
    // The readings, the trend history and the remembered column widths all restart with the new
    // row count.
    m_readings.assign(plan.registers.size(), host::Reading{});
    m_history.reset(plan.registers.size());
    // Minus one, so the first fitColumns() resizes each column even when all its texts are empty.
    m_columnChars.fill(-1);
    fitColumns();
}

// For example, if the value column's longest text so far was "123.46" (6 characters) and "1234.56"
// (7) arrives, the column is refitted. Shorter texts later never shrink it.
void MeasurementWindow::fitColumns()
{
    // The longest text so far in characters stands for the widest: the digits, units and
    // setpoint words are near enough of a width, and a column fitted once in a while to
    // its contents keeps whatever it shows whole.
    for (int c = ValueColumn; c < ColumnCount; ++c) {
        int longest = 0;
        for (int r = 0; r < m_table->rowCount(); ++r)
            if (const QTableWidgetItem* item = m_table->item(r, c)) longest = std::max(longest, int(item->text().size()));
        if (longest > m_columnChars[static_cast<std::size_t>(c)]) {
            m_columnChars[static_cast<std::size_t>(c)] = longest;
            m_table->resizeColumnToContents(c);
        }
    }
}

void MeasurementWindow::start()
{
    // A run already in progress is left alone.
    if (m_source) return;
    std::unique_ptr<MeasurementSource> source = m_seams.makeSource ? m_seams.makeSource() : nullptr;
    // A null source means the seam declined to start, for example because the exchange holds the
    // port. The window then stays as it was.
    if (!source) return;
    const host::PollPlan& plan = source->plan();
    // Index 1 is export because it is the second item added to the box.
    const host::WiringExpectation expected{m_direction->currentIndex() == 1 ? host::PowerDirection::Export
                                                                            : host::PowerDirection::Import};
    source->setExpectation(expected);

    QString path = m_logPath->text().trimmed();
    if (path.isEmpty()) path = m_seams.defaultLogPath ? m_seams.defaultLogPath() : QString();
    std::unique_ptr<MeasurementLog> log;
    // A log that cannot be made aborts the start before any view is cleared. The source is then
    // destroyed without ever having been opened, since no polling thread has started.
    if (!path.isEmpty() && m_seams.openLog) {
        std::string error;
        log = m_seams.openLog(path.toStdString(), plan, error);
        if (!log) {
            m_seams.user.message(box_caption::error,
                                 QStringLiteral("Не могу создать журнал %1\n%2").arg(path, QString::fromStdString(error)),
                                 User::Icon::Exclamation);
            return;
        }
    }

    // The table is rebuilt for this plan before the plan is stored.
    setupTable(plan);
    m_plan = plan;
    // Beside the coefficients, the rows whose names do not fit what the module serves there.
    QStringList notes{measure_text::coefficients(plan), measure_text::nameWarnings(plan)};
    // Empty notes are removed, so a plan with no coefficient or name issue adds no blank lines
    // under the status.
    notes.removeAll(QString());
    m_coefficientNote = notes.join(QLatin1Char('\n'));
    m_lastSnapshot = {};
    // A new judgement with this run's expected direction, so nothing from a previous run carries
    // into the verdicts.
    m_judgement = host::RunJudgement(expected);
    showRun();
    m_report->setEnabled(false);
    m_trace->clear();
    m_verdicts->clear();
    m_phasors->setPhasors({});
    showStatistics({});
    m_polls = 0;
    // The status lines name the log only when one is being written.
    m_activeLogPath = log ? path : QString();
    m_source = std::move(source);
    m_log = std::move(log);
    updateTrend();

    // Stop takes the focus from Start, rather than it going on to the interval box.
    const bool startHadFocus = m_start->hasFocus();
    m_stop->setEnabled(true);
    // Focus moves only when Start had it, so a click elsewhere keeps its focus.
    if (startHadFocus) m_stop->setFocus();
    m_start->setEnabled(false);
    // Direction and log are fixed for the run, since both were handed to the source and the log at
    // its start.
    m_direction->setEnabled(false);
    m_logPath->setEnabled(false);
    m_chooseLog->setEnabled(false);
    const QString port = m_seams.portName ? m_seams.portName() : QString();
    setStatus(QStringLiteral("Опрос %1%2").arg(port, m_activeLogPath.isEmpty() ? QString()
                                                                              : QStringLiteral(", журнал ") + m_activeLogPath),
              false);
    // MeasureCommand turns the exchange buttons off while this is true.
    emit pollingChanged(true);

    // The worker's callbacks run on its thread: the log is written there, the rest comes
    // here through the event queue (and is dropped if the window is gone by then).
    // What a run posts is dropped once another run has started.
    MeasurementLog* logOnThread = m_log.get();
    // Each run gets a new number. A queued post whose number no longer matches m_run belongs to an
    // earlier run and is ignored.
    const long run = ++m_run;
    PollWorker::Callbacks callbacks{
        [this, run](const std::string& error) {
            QMetaObject::invokeMethod(
                this, [this, run, e = QString::fromStdString(error)] { if (run == m_run) onOpenFailed(e); },
                Qt::QueuedConnection);
        },
        [this, run, logOnThread](host::Snapshot snapshot) {
            // The log is written on the worker's thread before the snapshot is posted, so a poll
            // reaches the file even if the window never shows it.
            if (logOnThread) logOnThread->write(snapshot);
            QMetaObject::invokeMethod(
                this, [this, run, s = std::move(snapshot)] { if (run == m_run) showSnapshot(s); }, Qt::QueuedConnection);
        },
        [this, run] {
            QMetaObject::invokeMethod(this, [this, run] { if (run == m_run) onFinished(); }, Qt::QueuedConnection);
        },
    };
    // The worker polls the source at the spin box's current interval.
    m_worker = std::make_unique<PollWorker>(*m_source, m_interval->value(), std::move(callbacks));
    // The ages start ticking with the run; release() stops them again.
    m_ageTimer->start(kAgeTickMs);
}

void MeasurementWindow::stop()
{
    // Nothing to stop when no run is active; reject() and closeEvent() rely on this.
    if (!m_source) return;
    release();
    setStatus(QStringLiteral("Остановлено"), false);
}

// The worker is stopped and destroyed before the source closes and before the log is freed. Its
// thread used the source and wrote through the raw log pointer, so freeing either earlier would
// leave that thread holding a dead object.
void MeasurementWindow::release()
{
    if (m_worker) m_worker->stop();
    m_worker.reset();
    if (m_source) m_source->close();
    m_source.reset();
    m_log.reset();
    m_ageTimer->stop();
    // Read before Start is enabled, so focus passes back to Start only when Stop had it.
    const bool stopHadFocus = m_stop->hasFocus();
    m_start->setEnabled(true);
    if (stopHadFocus) m_start->setFocus();
    m_stop->setEnabled(false);
    m_direction->setEnabled(true);
    m_logPath->setEnabled(true);
    m_chooseLog->setEnabled(true);
    emit pollingChanged(false);
}

void MeasurementWindow::onOpenFailed(const QString& error)
{
    // A failure posted after the user had already stopped is ignored.
    if (!m_source) return;
    const QString port = m_seams.portName ? m_seams.portName() : QString();
    // The port name is read before release() so the message names the port that failed.
    release();
    QString text = QStringLiteral("Не могу открыть ") + port;
    if (!error.isEmpty()) text += QLatin1Char('\n') + error;
    setStatus(text, true);
    m_seams.user.message(box_caption::error, text, User::Icon::None);
}

// Without this the port would stay held until the user pressed Stop.
void MeasurementWindow::onFinished()
{
    // The worker ended on its own: the port goes back at once.
    if (m_source) release();
}

// Escape and the dialog's close both stop the run before the window hides, so the port is not held
// by a hidden window.
void MeasurementWindow::reject()
{
    stop();
    QDialog::reject();
}

void MeasurementWindow::closeEvent(QCloseEvent* event)
{
    stop();
    QDialog::closeEvent(event);
}

void MeasurementWindow::showSnapshot(const host::Snapshot& snapshot)
{
    // Snapshots still queued when the run was stopped are dropped.
    if (!m_source) return;  // stopped meanwhile
    ++m_polls;
    m_lastSnapshot = snapshot;
    m_report->setEnabled(true);
    // A point per register read afresh this poll.
    std::vector<std::optional<double>> values(m_readings.size());
    for (std::size_t i = 0; i < values.size() && i < snapshot.readings.size(); ++i) {
        const host::Reading& r = snapshot.readings[i];
        if (r.valid && (!m_readings[i].valid || r.readAt != m_readings[i].readAt)) values[i] = r.value;
    }
    showReadings(snapshot);
    m_phasors->setPhasors(snapshot.phasors);
    showVerdicts(snapshot.verdicts);
    // The run's judgement takes each shown snapshot, so the run label and the report speak for the
    // same polls.
    m_judgement.add(snapshot);
    showRun();
    showStatistics(snapshot.statistics);
    showTrace(snapshot);

    m_history.add(snapshot.at, values);
    updateTrend();

    // A lost port ends the run at once. The status is set after release(), because release() does
    // not touch it and the alarm must stay visible.
    if (snapshot.portLost) {
        const QString port = m_seams.portName ? m_seams.portName() : QString();
        const QString text = portLostText(port);
        release();
        setStatus(text + (snapshot.error.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(snapshot.error))),
                  true);
        m_seams.user.message(box_caption::error, text, User::Icon::None);
    } else if (!snapshot.error.empty()) {
        // A failed poll keeps the run going but shows its error in red.
        setStatus(QStringLiteral("Опрос %1: %2").arg(snapshot.poll).arg(QString::fromStdString(snapshot.error)), true);
    } else {
        setStatus(QStringLiteral("Опрос %1, %2%3")
                      .arg(snapshot.poll)
                      .arg(timeOfDay(snapshot.at),
                           m_activeLogPath.isEmpty() ? QString() : QStringLiteral(", журнал ") + m_activeLogPath),
                  false);
    }
    // Carries the poller's poll number, not the window's count m_polls.
    emit snapshotShown(snapshot.poll);
}

void MeasurementWindow::showReadings(const host::Snapshot& snapshot)
{
    const QSignalBlocker blocker(m_table);
    for (std::size_t i = 0; i < snapshot.readings.size() && i < m_readings.size(); ++i) {
        const host::Reading& r = snapshot.readings[i];
        const int row = static_cast<int>(i);
        // A register that was not read this poll keeps its last value; its age shows that.
        const bool fresh = r.valid && (!m_readings[i].valid || r.readAt != m_readings[i].readAt);
        // Every valid reading is stored, even a stale one, so its age goes on counting from its
        // own read time.
        if (r.valid) m_readings[i] = r;
        if (!fresh) continue;
        m_table->item(row, ValueColumn)->setText(measure_text::value(r.value));
        QTableWidgetItem* setpoint = m_table->item(row, SetpointColumn);
        setpoint->setText(measure_text::setpointCell(r));
        setpoint->setForeground(measure_text::setpointColour(r.setpoint));
        // Out-of-range values also tint the value, unit and setpoint cells; other states clear the
        // tint.
        const QColor back = r.setpoint == host::SetpointState::Above || r.setpoint == host::SetpointState::Below
                                ? QColor(0xFF, 0xE8, 0xE0)
                                : QColor(Qt::transparent);
        for (int c = ValueColumn; c <= SetpointColumn; ++c) m_table->item(row, c)->setBackground(back);
    }
    refreshAges();
    // Pushed back only during a run, since release() stops the timer. The slack keeps a tick from
    // landing just before the next poll redraws the ages anyway.
    if (m_ageTimer->isActive()) m_ageTimer->start(kAgeTickMs + kAgeTickSlackMs);
}

void MeasurementWindow::refreshAges()
{
    // Ages use the steady clock, so a change of the system time does not make them jump.
    const auto now = m_clock->steadyNow();
    const QSignalBlocker blocker(m_table);
    for (std::size_t i = 0; i < m_readings.size(); ++i) {
        QTableWidgetItem* age = m_table->item(static_cast<int>(i), AgeColumn);
        if (!age) continue;
        if (!m_readings[i].valid) {
            age->setText(QStringLiteral("—"));
            continue;
        }
        const double seconds = std::chrono::duration<double>(now - m_readings[i].readAt).count();
        // Clamped at zero, so a read time a little after now shows 0.0 rather than a negative age.
        age->setText(fixed(std::max(0.0, seconds), 1));
    }
    fitColumns();
}

void MeasurementWindow::showVerdicts(const std::vector<host::Verdict>& verdicts)
{
    // Failures first, so that one stands at the top of a long list; otherwise the
    // poller's order.
    std::vector<const host::Verdict*> ordered;
    for (const host::Verdict& v : verdicts) ordered.push_back(&v);
    // stable_partition keeps the poller's order within the failures and within the rest.
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const host::Verdict* v) { return v->result == host::VerdictResult::Fail; });
    // Items are kept and rewritten: rebuilding the list every poll costs a layout of every
    // wrapped line.
    while (m_verdicts->count() > static_cast<int>(ordered.size())) delete m_verdicts->takeItem(m_verdicts->count() - 1);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const host::Verdict& v = *ordered[i];
        QListWidgetItem* item = static_cast<int>(i) < m_verdicts->count() ? m_verdicts->item(static_cast<int>(i))
                                                                          : new QListWidgetItem(m_verdicts);
        const QString text = measure_text::verdict(v);
        // Text and font are set only when they change, so unchanged rows cost no relayout.
        if (item->text() != text) item->setText(text);
        QFont font = item->font();
        font.setBold(v.result == host::VerdictResult::Fail);
        if (item->font() != font) item->setFont(font);
        // Open results (not received, cannot judge, warning) share one colour; results that were
        // not checked or do not apply share grey.
        switch (v.result) {
        case host::VerdictResult::Pass: item->setForeground(kPass); break;
        case host::VerdictResult::Fail: item->setForeground(kFail); break;
        case host::VerdictResult::NotChecked:
        case host::VerdictResult::NotApplicable: item->setForeground(kNotChecked); break;
        case host::VerdictResult::NotReceived:
        case host::VerdictResult::CannotJudge:
        case host::VerdictResult::Warning: item->setForeground(kOpen); break;
        }
    }
}

void MeasurementWindow::showRun()
{
    const host::RunSummary run = m_judgement.summary();
    QString text;
    QColor colour = kNotChecked;
    // Until the first poll the label says only that none has happened and stays grey.
    if (run.polls == 0) {
        text = QStringLiteral("Опросов не было");
    } else {
        QStringList lines{measure_text::runOutcome(run)};
        // trimmed() removes the two-space indent that runDetails() adds for the report.
        for (const QString& d : measure_text::runDetails(run)) lines << d.trimmed();
        lines << QStringLiteral("Опросов: %1; нарушение засчитывается, если держится %2 подряд")
                     .arg(run.polls)
                     .arg(measure_text::pollCount(run.faultPolls));
        text = lines.join(QLatin1Char('\n'));
        // Green only for a passed run, red only for a failed one, and the open colour for every
        // other outcome.
        colour = run.outcome == host::RunOutcome::Passed ? kPass : run.outcome == host::RunOutcome::Failed ? kFail : kOpen;
    }
    if (m_runLabel->text() != text) m_runLabel->setText(text);
    // Bold only for a failed run that has polls.
    const QString style = QStringLiteral("color: %1;%2").arg(colour.name(), run.outcome == host::RunOutcome::Failed && run.polls
                                                                                ? QStringLiteral(" font-weight: bold;")
                                                                                : QString());
    if (m_runLabel->styleSheet() != style) m_runLabel->setStyleSheet(style);
}

void MeasurementWindow::showStatistics(const host::LineStatistics& s)
{
    // A missing response time shows as a dash.
    auto ms = [](const std::optional<double>& v) { return v ? fixed(*v, 1) : QStringLiteral("—"); };
    // Each single-argument arg() fills the lowest placeholder left. Requests through other errors
    // take %1 to %5, the three times take %6 to %8, then late replies %9 and wrong replies %10.
    // That is why %9 and %10 can stand above %6 to %8 in the text.
    m_statistics->setText(QStringLiteral("Запросов: %1\nОтветов: %2\nТаймаутов: %3\nОшибок CRC/КС: %4\nПрочих ошибок: %5\n"
                                         "Поздних ответов отброшено: %9\nОтветов не на запрос: %10\nВремя ответа, мс:\n  мин. %6\n  медиана %7\n  макс. %8")
                              .arg(s.requests)
                              .arg(s.answers)
                              .arg(s.timeouts)
                              .arg(s.checksumErrors)
                              .arg(s.otherErrors)
                              .arg(ms(s.responseMinMs), ms(s.responseMedianMs), ms(s.responseMaxMs))
                              .arg(s.lateReplies)
                              .arg(s.wrongReplies));
}

void MeasurementWindow::showTrace(const host::Snapshot& snapshot)
{
    // One append per poll: each append lays out and scrolls the view.
    if (snapshot.trace.empty()) return;
    QString lines;
    for (const host::TraceEntry& e : snapshot.trace) {
        if (!lines.isEmpty()) lines += QLatin1Char('\n');
        // Each frame line holds the time, an arrow for sent or received, the decoded text and the
        // raw bytes in hex.
        lines += QStringLiteral("%1 %2 %3  %4")
                     .arg(timeOfDay(e.at), e.sent ? QStringLiteral("→") : QStringLiteral("←"),
                          QString::fromStdString(e.decoded), hexBytes(e.bytes));
    }
    // Frames join the trace after the rest of the window is updated.
    m_trace->appendPlainText(lines);
}

void MeasurementWindow::updateTrend()
{
    // The history is trimmed against the current time before any series is read.
    m_history.dropBefore(m_clock->systemNow());
    // One series per chosen register, in table order; series are made and dropped as the
    // choice changes, and their points replaced from the history.
    QList<QAbstractSeries*> existing = m_chart->series();
    // Series are keyed by their row number, kept in objectName, so two rows of the same name each
    // get a series.
    QHash<QString, QLineSeries*> byName;
    for (QAbstractSeries* s : existing) byName.insert(s->objectName(), static_cast<QLineSeries*>(s));

    double low = 0.0, high = 0.0;
    bool any = false;
    QSet<QString> wanted;
    for (int r = 0; r < m_table->rowCount() && static_cast<std::size_t>(r) < m_history.size(); ++r) {
        QTableWidgetItem* item = m_table->item(r, NameColumn);
        if (!item || item->checkState() != Qt::Checked) continue;
        const QString key = QString::number(r);
        wanted.insert(key);
        QLineSeries* series = byName.value(key);
        if (!series) {
            series = new QLineSeries;
            series->setObjectName(key);
            const QString unit = m_table->item(r, UnitColumn)->text();
            // The legend shows the register's name, with its unit after a comma when it has one.
            series->setName(unit.isEmpty() ? item->text() : QStringLiteral("%1, %2").arg(item->text(), unit));
            m_chart->addSeries(series);
            series->attachAxis(m_timeAxis);
            series->attachAxis(m_valueAxis);
        }
        const auto& history = m_history.points(static_cast<std::size_t>(r));
        for (const TrendHistory::Point& p : history) {
            // Low and high run over every plotted register, so all series share one value axis.
            if (!any) low = high = p.value;
            low = std::min(low, p.value);
            high = std::max(high, p.value);
            any = true;
        }
        syncSeries(*series, history);
    }
    // Series whose row is no longer ticked are removed from the chart and deleted.
    for (QAbstractSeries* s : existing)
        if (!wanted.contains(s->objectName())) {
            m_chart->removeSeries(s);
            delete s;
        }

    const QDateTime now = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(epochMs(m_clock->systemNow())));
    // The time axis always ends at now and spans kTrendMinutes, even when no points are plotted.
    m_timeAxis->setRange(now.addSecs(-60 * kTrendMinutes), now);
    double from = 0.0, to = 1.0;
    if (any) {
        // The padding is the larger of a tenth of the spread and a hundredth of the magnitude (at
        // least 1). For 10 to 20 the pad is 1, giving 9 to 21. A flat 230 gets 2.3, giving 227.7
        // to 232.3. Without points the axis shows 0 to 1.
        const double pad = std::max((high - low) * 0.1, std::max(std::abs(high), 1.0) * 0.01);
        from = low - pad;
        to = high + pad;
    }
    // An unchanged range must not lay the axis out again.
    if (m_valueAxis->min() != from || m_valueAxis->max() != to) m_valueAxis->setRange(from, to);
}

// For example, a series of 5 points follows a history that lost its oldest 2 and gained 1 more.
// Then dropped is 2 and kept is 3; series point 2 equals history[0] and point 4 equals history[2].
// Two points are removed from the front and history[3] is appended.
void MeasurementWindow::syncSeries(QLineSeries& series, const std::deque<TrendHistory::Point>& history)
{
    // The history only ever loses points at its old end and gains them at its new end: the
    // series follows it with one removal and one append, rather than being replaced (which
    // redraws every point and the axes for each poll).
    const int count = series.count();
    // Counts the leading points older than the history's first, which are the ones the history has
    // lost. An empty history drops them all.
    int dropped = 0;
    if (!history.empty())
        while (dropped < count && series.at(dropped).x() < history.front().atMs) ++dropped;
    else
        dropped = count;
    const int kept = count - dropped;
    auto same = [](const QPointF& shown, const TrendHistory::Point& p) { return shown.x() == p.atMs && shown.y() == p.value; };
    // Only the ends of the kept run are compared with the history. If either differs, or more
    // points would be kept than the history holds, the series is rebuilt.
    const bool follows = static_cast<std::size_t>(kept) <= history.size()
                         && (kept == 0
                             || (same(series.at(dropped), history.front())
                                 && same(series.at(count - 1), history[static_cast<std::size_t>(kept) - 1])));
    // Rebuilding is the fallback for a series that does not follow the history, such as one just
    // made, which is empty and is filled in one go.
    if (!follows) {
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(history.size()));
        for (const TrendHistory::Point& p : history) points.append({p.atMs, p.value});
        series.replace(points);
        return;
    }
    if (dropped > 0) series.removePoints(0, dropped);
    // Only the points beyond the kept ones are appended, in a single call.
    if (static_cast<std::size_t>(kept) < history.size()) {
        QList<QPointF> added;
        added.reserve(static_cast<qsizetype>(history.size()) - kept);
        for (std::size_t i = static_cast<std::size_t>(kept); i < history.size(); ++i)
            added.append({history[i].atMs, history[i].value});
        series.append(added);
    }
}
