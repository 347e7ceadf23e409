#pragma once

#include "link/ConfigurationImage.h"
#include "model/MainForm.h"
#include "seams/User.h"
#include "seams/WindowTimers.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class Port;
class TimeSource;

// The progress bar of the main window (range 0..700), as the exchange drives it.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void setPosition(int position) = 0;
    virtual void setStep(int step) = 0;
};

// What a message of the exchange means, reported beside its text: callers that decide by
// the result (tarvik-cli's exit status) read this, never the text.
enum class ExchangeOutcome {
    Read,              // a read's answer was applied in full (no message)
    Written,           // "Запись данных прошла успешно"
    Checked,           // "Проверка данных прошла успешно"
    ClockSet,          // "Синхронизация часов прошла успешно"
    Note,              // information after a success; decides nothing
    AddressCorrected,  // an address held to its limit before a write; the write goes on
    PortNotOpened,
    PortLost,          // the port hung up or failed during the exchange (an adapter pulled out)
    NoAnswer,
    NoServiceMode,     // after a write's second entry the request still goes out
    ReceiveError,
    IncompleteAnswer,
    CheckFailed,
    WrongPassword,
    DeviceIdError,
    NothingToWrite,
    NoClockRegister,
    ClockNotSet,
    WriteRunning,
    InvalidArgument,
};

struct ExchangeReport {
    ExchangeOutcome outcome;
    QString text;  // the box's text; empty for Read
};

// The main window's exchange with the module: the commands "Чтение", "Запись", "Проверка"
// and the clock synchronisation, paced by three window timers:
//   1  the answer is due (3000 ms after a read request, 7000 ms after a write, 2000 ms
//      after a clock request): whatever has arrived by then is the answer;
//   2  every 50 ms the progress bar moves on; one tick after it is full the port closes;
//   3  the module's service period ends 9000 ms after an entry: read and write requests
//      go out in the RTU form while it lasts, in the ASCII form otherwise;
//   4  every 5 ms while an answer is awaited, the bytes that have arrived are gathered; an
//      answer that is whole (answerComplete) and followed by quiet on the line is judged
//      then, without waiting for timer 1, which stays the upper bound.
// Nothing blocks waiting for an answer: timer 4 asks the port without waiting whether bytes
// are queued. The service-mode entry does block for its 1.2 to 1.6 s of fixed waits.
class DeviceExchange {
public:
    static constexpr int kAnswerTimer = 1;
    static constexpr int kProgressTimer = 2;
    static constexpr int kServicePeriodTimer = 3;
    static constexpr int kAnswerWatchTimer = 4;
    static constexpr int kProgressEnd = 700;

    // Runs the password dialog on `password`; true for OK.
    using PasswordPrompt = std::function<bool(QString& password)>;
    // Replaces the register rows with the table of the reported module type; false when
    // the type is unknown.
    using ModelTableLoader = std::function<bool(std::uint16_t reportedId)>;

    struct Seams {
        MainForm& form;
        Port& port;
        TimeSource& time;
        WindowTimers& timers;
        User& user;
        ProgressView& progress;
        PasswordPrompt askPassword;
        ModelTableLoader loadModelTable;
    };

    DeviceExchange(Seams seams, std::function<QString()> portName);

    // When an answer is judged: as soon as it is whole (the default), or only when timer 1
    // fires, whatever arrived by then (kept for measuring the two against each other).
    enum class AnswerWait { WhenComplete, AtAnswerTimer };
    void setAnswerWait(AnswerWait wait) { m_answerWait = wait; }

    void readDevice();
    void writeDevice();
    void checkDevice();
    void synchronizeClock();

    // Where the window's timer ticks go; other ids are not the exchange's.
    void onTimer(int timerId);
    void onAnswerTimer();
    void onProgressTimer();
    void onServicePeriodTimer();
    void onAnswerWatchTimer();

    // State, for the window and for tests.
    const ConfigurationImage& image() const { return m_image; }
    const QByteArray& exchangeBuffer() const { return m_exchangeBuffer; }
    bool serviceModeActive() const { return m_serviceModeActive; }
    bool writeInProgress() const { return m_writeInProgress; }
    bool checkMode() const { return m_checkMode; }
    bool clockSyncInProgress() const { return m_clockSyncInProgress; }
    bool retryDone() const { return m_retryDone; }
    int progressPosition() const { return m_progressPosition; }
    int progressStep() const { return m_progressStep; }

    // What the command last started reported, in order: one entry per box shown, and Read
    // when a read's answer was applied in full.
    const std::vector<ExchangeReport>& reports() const { return m_reports; }

    // Clears the exchange state (the window's initialisation).
    void reset();

    // What the command last started got, for a report of it: which command, the decoded
    // answer (address byte, then the data; empty when none decoded) with its function, and
    // the image the answer of a Write or Check was compared with, as built (empty
    // otherwise; `image()` has become the module layout after a match).
    enum class Command { None, Read, Write, Check, Clock };
    Command lastCommand() const { return m_lastCommand; }
    const QByteArray& lastAnswer() const { return m_lastAnswer; }
    std::uint8_t lastAnswerFunction() const { return m_lastAnswerFunction; }
    const ConfigurationImage& comparedImage() const { return m_comparedImage; }
    // The module's configuration as it last answered a read, write or check (module layout:
    // address byte, then the data): what the module holds. Empty before any such answer, after
    // reset() and once a write has begun (until its answer).
    const QByteArray& moduleImage() const { return m_moduleImage; }

private:
    // Runs a command or timer handler; an invalid-argument error inside it is reported in a
    // box and the program goes on.
    void guarded(void (DeviceExchange::*handler)());
    void startRecord(Command command);
    void doRead();
    void doWrite();
    void doCheck();
    void doClock();
    void doAnswer();
    void doWatch();
    void watchAnswer();
    std::size_t gatherAnswer();

    bool openPort();
    bool enterWithRepetition();
    void sendReadRequest();
    void startProgress(int step);
    void endWith(ExchangeOutcome outcome, const QString& text);
    void stopAndClose();
    void forgetPassword();
    void busy(bool on);
    void error(ExchangeOutcome outcome, const QString& text, User::Icon icon);
    void success(ExchangeOutcome outcome, const QString& text);

    Seams m_s;
    std::function<QString()> m_portName;

    ConfigurationImage m_image;
    QByteArray m_exchangeBuffer;
    QString m_password;
    bool m_serviceModeActive = false;
    bool m_writeInProgress = false;
    bool m_checkMode = false;
    bool m_clockSyncInProgress = false;
    bool m_retryDone = false;
    int m_progressPosition = 0;
    int m_progressStep = 0;
    bool m_busy = false;
    AnswerWait m_answerWait = AnswerWait::WhenComplete;
    // The answer's bytes gathered since the request went out, and how many watch ticks have
    // passed without a new one.
    std::vector<std::uint8_t> m_answer;
    int m_quietTicks = 0;
    std::vector<ExchangeReport> m_reports;
    Command m_lastCommand = Command::None;
    QByteArray m_lastAnswer;
    QByteArray m_moduleImage;
    std::uint8_t m_lastAnswerFunction = 0;
    ConfigurationImage m_comparedImage;
};
