#include "link/DeviceExchange.h"

#include "model/RowClassification.h"

#include "model/DefaultDescriptors.h"

#include "link/PortOpenMessage.h"
#include "link/ServiceFrame.h"
#include "link/ServiceMode.h"
#include "model/AddressLimits.h"
#include "model/Numbers.h"
#include "serial/Port.h"
#include "serial/TimeSource.h"

#include <algorithm>
#include <array>
#include <utility>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

const QString kErrorCaption = QStringLiteral("Ошибка");
// A Cyrillic capital О followed by a Latin K.
const QString kSuccessCaption = QStringLiteral("ОK");

const QString kNoAnswer = QStringLiteral("Преобразователь не отвечает");
const QString kReceiveError = QStringLiteral("Ошибка при приеме данных");
const QString kNoServiceMode = QStringLiteral("Преобразователь не вошел в служебный режим");
const QString kDeviceIdError = QStringLiteral("Ошибка ID устройства");
const QString kWrongPassword = QStringLiteral("Неверный пароль");
const QString kCheckFailed = QStringLiteral("Ошибка при проверке данных");
const QString kWriteRunning = QStringLiteral("Идет процесс записи");
const QString kIncompleteAnswer = QStringLiteral("Ответ преобразователя неполный: конфигурация прочитана не полностью");

const QString kTmdRowNotWritten =
    QStringLiteral("Строка \"Время (tmd)\" в модуль не записывается: модуль её не хранит, и после чтения её не будет в списке");

constexpr int kReadAnswerMs = 3000;
constexpr int kWriteAnswerMs = 7000;
constexpr int kClockAnswerMs = 2000;
constexpr int kProgressTickMs = 50;
constexpr int kServicePeriodMs = 9000;
// How often the bytes of an awaited answer are gathered.
constexpr int kAnswerWatchMs = 5;
// A whole answer is judged once the line has been quiet this many watch ticks (50 ms) after
// it: longer than the gaps with which USB adapters hand bytes over (up to 16 ms), so that
// whatever the module sends after its frame, or the rest of a longer answer whose check
// happened to hold at a piece's end, is gathered and judged with it, as timer 1 would.
constexpr int kAnswerQuietTicks = 10;
// The bar's pace once the answer is in and judged: it runs to its end in a few hundred ms.
constexpr int kProgressFinishTickMs = 2;
constexpr int kReadStep = 10;
constexpr int kWriteStep = 5;
constexpr std::size_t kAnswerBufferSize = 16384;
constexpr std::size_t kClockDiscardSize = 1000;
constexpr std::uint8_t kColon = ':';

// A read's answer whose length fits no number of register rows.
QString answerFitsNoRowsText(qsizetype length)
{
    return QStringLiteral("Ответ преобразователя (%1 байт) не соответствует никакому числу регистров: он неполный или "
                          "искажён, конфигурация не прочитана. Повторите чтение")
        .arg(length - 1);  // the address byte is not counted: the data as the frame carries it
}

// A read of a module that holds another number of rows than the configuration.
QString moduleRowsText(int moduleRows, int configurationRows)
{
    QString text = QStringLiteral("Преобразователь хранит регистров: %1, конфигурация: %2. Прочитаны регистры "
                                  "преобразователя (адреса, коэффициенты, размеры и группы); имена даны по порядку "
                                  "величин, которые он выдаёт (Ua, Ub, Uc, Uo, Ia ... Q'c, f)")
                       .arg(moduleRows)
                       .arg(configurationRows);
    if (moduleRows > quantitiesPerBlock)
        text += QStringLiteral(", регистры после 27-го названы «Регистр N»");
    return text + QStringLiteral(". Проверьте имена перед записью");
}

std::uint8_t at(const QByteArray& bytes, qsizetype i) { return static_cast<std::uint8_t>(bytes[i]); }

void writeBytes(Port& port, const QByteArray& bytes)
{
    port.write(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

QByteArray toBytes(const std::vector<std::uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

}  // namespace

DeviceExchange::DeviceExchange(Seams seams, std::function<QString()> portName)
    : m_s(std::move(seams)), m_portName(std::move(portName))
{
}

void DeviceExchange::startRecord(Command command)
{
    m_lastCommand = command;
    m_lastAnswer.clear();
    m_lastAnswerFunction = 0;
    m_comparedImage = ConfigurationImage{};
}

void DeviceExchange::reset()
{
    startRecord(Command::None);
    m_moduleImage.clear();
    m_image.image.clear();
    m_exchangeBuffer.clear();
    forgetPassword();
    m_serviceModeActive = m_writeInProgress = m_checkMode = m_clockSyncInProgress = m_retryDone = false;
    m_progressPosition = m_progressStep = 0;
    m_answer.clear();
}

void DeviceExchange::guarded(void (DeviceExchange::*handler)())
{
    try {
        (this->*handler)();
    } catch (const std::invalid_argument&) {
        // The one message of the configurator for it, as every other handler shows it.
        busy(false);
        m_reports.push_back({ExchangeOutcome::InvalidArgument, invalidArgumentText});
        m_s.user.message(kErrorCaption, invalidArgumentText, User::Icon::Exclamation);
    }
    busy(false);
}

void DeviceExchange::readDevice()
{
    m_reports.clear();
    startRecord(Command::Read);
    guarded(&DeviceExchange::doRead);
}
void DeviceExchange::writeDevice()
{
    m_reports.clear();
    startRecord(Command::Write);
    m_moduleImage.clear();
    guarded(&DeviceExchange::doWrite);
}
void DeviceExchange::checkDevice()
{
    m_reports.clear();
    startRecord(Command::Check);
    guarded(&DeviceExchange::doCheck);
}
void DeviceExchange::synchronizeClock()
{
    m_reports.clear();
    startRecord(Command::Clock);
    guarded(&DeviceExchange::doClock);
}
void DeviceExchange::onAnswerTimer() { guarded(&DeviceExchange::doAnswer); }
void DeviceExchange::onAnswerWatchTimer() { guarded(&DeviceExchange::doWatch); }

void DeviceExchange::onTimer(int timerId)
{
    switch (timerId) {
    case kAnswerTimer: onAnswerTimer(); break;
    case kProgressTimer: onProgressTimer(); break;
    case kServicePeriodTimer: onServicePeriodTimer(); break;
    case kAnswerWatchTimer: onAnswerWatchTimer(); break;
    default: break;
    }
}

void DeviceExchange::busy(bool on)
{
    // The user's wait cursor nests; the exchange holds at most one level of it.
    if (on != m_busy) {
        m_busy = on;
        m_s.user.setBusy(on);
    }
}

void DeviceExchange::error(ExchangeOutcome outcome, const QString& text, User::Icon icon)
{
    busy(false);
    m_reports.push_back({outcome, text});
    m_s.user.message(kErrorCaption, text, icon);
}

void DeviceExchange::success(ExchangeOutcome outcome, const QString& text)
{
    busy(false);
    m_reports.push_back({outcome, text});
    m_s.user.message(kSuccessCaption, text, User::Icon::Information);
}

bool DeviceExchange::openPort()
{
    if (!m_s.port.isOpen()) {
        m_s.port.open(m_portName().toStdString());
        m_s.time.sleep(250ms);
    }
    if (m_s.port.isOpen())
        return true;
    error(ExchangeOutcome::PortNotOpened, portOpenFailureText(m_portName(), m_s.port.openFailure()), User::Icon::None);
    return false;
}

bool DeviceExchange::enterWithRepetition()
{
    busy(true);
    if (enterServiceMode(m_s.port, m_s.time) != kNoServiceAnswer)
        return true;
    return enterServiceMode(m_s.port, m_s.time) != kNoServiceAnswer;
}

void DeviceExchange::sendReadRequest()
{
    busy(true);
    const auto id = static_cast<std::uint16_t>(m_s.form.settings().deviceId & 0xFFFF);
    const auto bytes = encode(ReadConfiguration(id), m_serviceModeActive ? Form::Rtu : Form::Ascii);
    m_s.port.write(bytes.data(), bytes.size());
    m_s.timers.arm(kAnswerTimer, kReadAnswerMs);
    watchAnswer();
}

void DeviceExchange::startProgress(int step)
{
    m_s.timers.arm(kProgressTimer, kProgressTickMs);
    m_s.progress.setPosition(0);
    m_progressPosition = 0;
    m_progressStep = step;
    m_s.progress.setStep(step);
}

void DeviceExchange::stopAndClose()
{
    m_s.timers.stop(kProgressTimer);
    m_s.port.close();
    m_clockSyncInProgress = false;
}

void DeviceExchange::endWith(ExchangeOutcome outcome, const QString& text)
{
    stopAndClose();
    m_checkMode = false;
    error(outcome, text, User::Icon::Exclamation);
}

void DeviceExchange::forgetPassword()
{
    m_password.fill(QLatin1Char(' '));
    m_password.clear();
}

void DeviceExchange::doRead()
{
    // Refused before anything changes: the running Write keeps its port, timers and flags.
    if (m_writeInProgress) {
        error(ExchangeOutcome::WriteRunning, kWriteRunning, User::Icon::None);
        return;
    }
    m_checkMode = false;
    m_s.form.setText(ctl::versionLabel, QStringLiteral("%1%2").arg(QStringLiteral("Версия ПО "), QStringLiteral("_ _._ _")));
    m_s.form.setText(ctl::checksumLabel, QStringLiteral("Контрольная сумма 0x_ _ _ _"));
    m_s.timers.stop(kServicePeriodTimer);
    if (!openPort())
        return;
    enterWithRepetition();  // a Read asks even when the module kept silent
    m_s.form.settings().line2Present = 1;
    m_s.form.line2ControlsOn();
    m_serviceModeActive = true;
    m_s.timers.arm(kServicePeriodTimer, kServicePeriodMs);
    m_s.time.sleep(200ms);
    sendReadRequest();
    startProgress(kReadStep);
}

void DeviceExchange::doWrite()
{
    m_checkMode = false;
    m_s.timers.stop(kServicePeriodTimer);
    if (m_s.form.registers().isEmpty()) {
        error(ExchangeOutcome::NothingToWrite, QStringLiteral("Нет данных для записи"), User::Icon::Exclamation);
        return;
    }
    // No address outside its limits goes to the module, whatever the form let through:
    // it is held to the limit, the user is told, and the form shows what will be sent.
    m_s.form.exchangeData(true);
    InterfaceSettings& s = m_s.form.settings();
    const auto before = std::pair(s.deviceAddress, s.line2Address);
    const QStringList corrected = address_limits::enforce(s);
    if (before != std::pair(s.deviceAddress, s.line2Address))
        m_s.form.exchangeData(false);
    for (const QString& text : corrected)
        error(ExchangeOutcome::AddressCorrected, text, User::Icon::Exclamation);
    if (!openPort())
        return;
    if (!enterWithRepetition()) {
        if (m_s.port.lost())
            error(ExchangeOutcome::PortLost, portLostText(m_portName()), User::Icon::Exclamation);
        else
            error(ExchangeOutcome::NoServiceMode, kNoServiceMode, User::Icon::Exclamation);
        return;
    }
    busy(false);
    if (!m_s.askPassword || !m_s.askPassword(m_password)) {
        forgetPassword();
        m_s.port.close();
        return;
    }
    m_s.time.sleep(250ms);
    if (enterWithRepetition()) {
        m_serviceModeActive = true;
        m_s.timers.arm(kServicePeriodTimer, kServicePeriodMs);
    } else if (m_s.port.lost()) {
        // The device went between the two entries: nothing more can go out, and the module
        // did not refuse anything; said once, as for the first entry.
        forgetPassword();
        m_s.port.close();
        error(ExchangeOutcome::PortLost, portLostText(m_portName()), User::Icon::Exclamation);
        return;
    } else {
        // The request still goes out: in the RTU form while an earlier service period
        // lasts, else in the ASCII form.
        error(ExchangeOutcome::NoServiceMode, kNoServiceMode, User::Icon::Exclamation);
    }
    m_s.form.exchangeData(true);
    m_image.build(m_s.form, m_password);
    m_writeInProgress = true;

    const auto& image = m_image.image;
    ServiceFrame request = WriteConfiguration(
        std::span(reinterpret_cast<const std::uint8_t*>(image.constData()), static_cast<std::size_t>(image.size())));
    std::vector<std::uint8_t> encoded = encode(request, m_serviceModeActive ? Form::Rtu : Form::Ascii);
    m_exchangeBuffer = toBytes(encoded);
    busy(true);
    writeBytes(m_s.port, m_exchangeBuffer);
    // The password has gone out; nothing here needs it any more.
    std::fill(request.data.begin(), request.data.end(), 0);
    std::fill(encoded.begin(), encoded.end(), 0);
    m_exchangeBuffer.fill('\0');
    m_exchangeBuffer.clear();
    m_image.forgetPassword();
    forgetPassword();

    m_s.timers.arm(kAnswerTimer, kWriteAnswerMs);
    watchAnswer();
    startProgress(kWriteStep);
}

void DeviceExchange::doCheck()
{
    // Refused before checkMode is set: the Write's answer must still be judged as a write.
    if (m_writeInProgress) {
        error(ExchangeOutcome::WriteRunning, kWriteRunning, User::Icon::None);
        return;
    }
    m_checkMode = true;
    if (!openPort())
        return;
    if (enterWithRepetition()) {
        m_s.form.settings().line2Present = 1;
        m_serviceModeActive = true;
        m_s.timers.arm(kServicePeriodTimer, kServicePeriodMs);
    } else {
        m_s.port.setMode("9600,N,7,2");
        m_s.form.settings().line2Present = 0;
    }
    sendReadRequest();
    startProgress(kReadStep);
    // The image to compare with; its password bytes are not compared.
    m_s.form.exchangeData(true);
    m_image.build(m_s.form, m_password);
    m_image.forgetPassword();
    forgetPassword();
}

void DeviceExchange::doClock()
{
    m_checkMode = false;
    if (!openPort())
        return;
    m_s.port.setMode("9600,N,7,2");
    std::array<std::uint8_t, kClockDiscardSize> discard;
    m_s.port.readQueued(discard.data(), discard.size());

    const RegisterMap& map = m_s.form.registers();
    int timeRow = -1;
    for (int r = 0; r < map.rowCount() && timeRow < 0; ++r) {
        if (map.field(r, RegisterMap::Name).contains(clockRowName()))
            timeRow = r;
    }
    if (timeRow < 0) {
        error(ExchangeOutcome::NoClockRegister, QStringLiteral("Выбранная конфигурация не поддерживает время"), User::Icon::None);
        return;
    }
    m_clockSyncInProgress = true;
    const auto address = static_cast<std::uint16_t>(numbers::parseHex(map.field(timeRow, RegisterMap::Address)));
    const ServiceFrame request = WriteClock(address, m_s.time.utcNow());
    // The answer is expected to repeat function, address and quantity.
    m_image.image = QByteArray(reinterpret_cast<const char*>(request.data.data()), 4);
    m_image.image.prepend(static_cast<char>(request.function));
    m_exchangeBuffer = toBytes(encode(request, Form::Ascii));
    busy(true);
    writeBytes(m_s.port, m_exchangeBuffer);
    m_s.timers.arm(kAnswerTimer, kClockAnswerMs);
    watchAnswer();
}

void DeviceExchange::onServicePeriodTimer()
{
    m_serviceModeActive = false;
    m_s.timers.stop(kServicePeriodTimer);
}

void DeviceExchange::onProgressTimer()
{
    m_progressPosition += m_progressStep;
    if (m_progressPosition == kProgressEnd + m_progressStep)
        stopAndClose();  // the bar was full before this tick
    m_s.progress.setPosition(m_progressPosition);
}

void DeviceExchange::watchAnswer()
{
    m_answer.clear();
    m_quietTicks = 0;
    if (m_answerWait == AnswerWait::WhenComplete)
        m_s.timers.arm(kAnswerWatchTimer, kAnswerWatchMs);
}

std::size_t DeviceExchange::gatherAnswer()
{
    // At most what the answer timer's one read would take; the rest stays queued.
    const std::size_t have = m_answer.size();
    if (have >= kAnswerBufferSize)
        return 0;
    m_answer.resize(kAnswerBufferSize);
    const std::size_t n = m_s.port.readQueued(m_answer.data() + have, kAnswerBufferSize - have);
    m_answer.resize(have + n);
    return n;
}

void DeviceExchange::doWatch()
{
    if (!m_s.timers.isArmed(kAnswerTimer)) {
        m_s.timers.stop(kAnswerWatchTimer);
        return;
    }
    // Asked without waiting: the user-interface thread never blocks on the port.
    const Port::Wait wait = m_s.port.waitReadable(std::chrono::microseconds(0));
    // The program is stopping (its wait interrupt fired: tarvik-cli after Ctrl+C): its loop
    // ends the exchange, and an answer cut short here is not judged.
    if (wait == Port::Wait::Interrupted)
        return;
    if (wait == Port::Wait::Readable && gatherAnswer() > 0) {
        m_quietTicks = 0;
        return;
    }
    // A port that hung up brings nothing more: judged now, not at the timer.
    if (wait == Port::Wait::Lost) {
        doAnswer();
        if (!m_s.timers.isArmed(kAnswerTimer) && m_s.timers.isArmed(kProgressTimer))
            m_s.timers.arm(kProgressTimer, kProgressFinishTickMs);
        return;
    }
    if (++m_quietTicks < kAnswerQuietTicks
        || !answerComplete(m_answer.data(), m_answer.size(), m_serviceModeActive ? Form::Rtu : Form::Ascii))
        return;
    doAnswer();
    // Judged and no new request awaited: the bar runs on to its end, quickly.
    if (!m_s.timers.isArmed(kAnswerTimer) && m_s.timers.isArmed(kProgressTimer))
        m_s.timers.arm(kProgressTimer, kProgressFinishTickMs);
}

void DeviceExchange::doAnswer()
{
    m_s.timers.stop(kAnswerTimer);
    m_s.timers.stop(kAnswerWatchTimer);
    m_writeInProgress = false;

    gatherAnswer();
    std::vector<std::uint8_t> buffer = std::move(m_answer);
    m_answer.clear();
    const std::size_t n = buffer.size();
    const bool lostMidAnswer =
        n > 4 && m_s.port.lost() && !answerComplete(buffer.data(), n, m_serviceModeActive ? Form::Rtu : Form::Ascii);
    if (n <= 4 || lostMidAnswer) {
        // A port that hung up (an adapter pulled out) is named, not taken for a silent module
        // or for a garbled answer when it went in the middle of one.
        if (m_s.port.lost())
            endWith(ExchangeOutcome::PortLost, portLostText(m_portName()));
        else
            endWith(ExchangeOutcome::NoAnswer, kNoAnswer);
        return;
    }
    if (!m_serviceModeActive && buffer[0] != kColon) {
        if (m_retryDone) {
            m_retryDone = false;
            endWith(ExchangeOutcome::ReceiveError, kReceiveError);
            return;
        }
        // One more try of the command from its first step.
        m_retryDone = true;
        if (m_clockSyncInProgress)
            doClock();
        else
            doRead();
        return;
    }

    m_exchangeBuffer = QByteArray(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(n));
    const Decoded decoded = decode(buffer.data(), n, m_serviceModeActive ? Form::Rtu : Form::Ascii);
    if (decoded.status != DecodeStatus::Ok) {
        endWith(ExchangeOutcome::ReceiveError, kReceiveError);
        return;
    }
    const std::uint8_t f = decoded.frame.function;
    QByteArray m(1, static_cast<char>(decoded.frame.address));
    m += toBytes(decoded.frame.data);
    m_lastAnswer = m;
    m_lastAnswerFunction = f;
    if (f == kFunctionReadConfiguration || f == kFunctionWriteConfiguration)
        m_moduleImage = m;

    if (f == kFunctionReadConfiguration && !m_checkMode) {
        m_image.image = m;
        const ConfigurationImage::ReadApplied read = m_image.applyRead(m_s.form);
        if (read.applied == ConfigurationImage::Applied::Refused) {
            error(ExchangeOutcome::IncompleteAnswer, answerFitsNoRowsText(m.size()), User::Icon::Exclamation);
        } else if (read.applied == ConfigurationImage::Applied::Incomplete) {
            error(ExchangeOutcome::IncompleteAnswer, kIncompleteAnswer, User::Icon::Exclamation);
        } else {
            m_reports.push_back({ExchangeOutcome::Read, {}});
            if (read.rowsReplaced) {
                const QString note = moduleRowsText(read.moduleRows, read.configurationRows);
                m_reports.push_back({ExchangeOutcome::Note, note});
                m_s.user.message(kSuccessCaption, note, User::Icon::Information);
            }
        }
    } else if (f == kFunctionWriteConfiguration || m_checkMode) {
        m_comparedImage = m_image;
        if (!m_image.matchesAnswer(m)) {
            stopAndClose();
            error(ExchangeOutcome::CheckFailed, kCheckFailed, User::Icon::Exclamation);
        } else {
            m_image.toModuleLayout(at(m, 0), at(m, 1), at(m, 2));
            const bool complete = m_image.apply(m_s.form) == ConfigurationImage::Applied::Complete;
            success(m_checkMode ? ExchangeOutcome::Checked : ExchangeOutcome::Written,
                    m_checkMode ? QStringLiteral("Проверка данных прошла успешно")
                                : QStringLiteral("Запись данных прошла успешно"));
            if (!complete)
                error(ExchangeOutcome::IncompleteAnswer, kIncompleteAnswer, User::Icon::Exclamation);
            if (!m_checkMode && m_image.leftOutRows > 0) {
                m_reports.push_back({ExchangeOutcome::Note, kTmdRowNotWritten});
                m_s.user.message(kSuccessCaption, kTmdRowNotWritten, User::Icon::Information);
            }
        }
    }

    if (f == kFunctionWriteClock) {
        bool set = m.size() >= 5 && m_image.image.size() >= 5;
        for (int i = 1; set && i <= 4; ++i)
            set = m[i] == m_image.image[i];
        m_s.port.close();
        m_clockSyncInProgress = false;
        if (set)
            success(ExchangeOutcome::ClockSet, QStringLiteral("Синхронизация часов прошла успешно"));
        else
            error(ExchangeOutcome::ClockNotSet, QStringLiteral("Ошибка при синхронизации часов"), User::Icon::Exclamation);
        return;
    }
    if (f <= kExceptionBit)
        return;
    const int refused = f - kExceptionBit;
    if (refused == kFunctionWriteClock) {
        endWith(ExchangeOutcome::ReceiveError, kReceiveError);
        return;
    }
    // Bytes the answer does not carry count as 0.
    const std::uint16_t reported = static_cast<std::uint16_t>((m.size() > 1 ? at(m, 1) : 0) << 8
                                                              | (m.size() > 2 ? at(m, 2) : 0));
    if (reported == m_s.form.settings().deviceId)
        return;
    if (refused != kFunctionWriteConfiguration && !m_checkMode) {
        // A read refused for its device ID: read again as the model the module reports.
        if (m_s.loadModelTable && m_s.loadModelTable(reported)) {
            m_s.progress.setPosition(0);
            m_s.form.settings().deviceId = reported;
            m_s.time.sleep(250ms);
            sendReadRequest();
            startProgress(kReadStep);
        } else {
            stopAndClose();
            error(ExchangeOutcome::DeviceIdError, kDeviceIdError, User::Icon::Exclamation);
        }
        return;
    }
    stopAndClose();
    if (!m_checkMode) {
        const bool wrongPassword = reported == 0x0400 && m.size() == 2;
        error(wrongPassword ? ExchangeOutcome::WrongPassword : ExchangeOutcome::DeviceIdError,
              wrongPassword ? kWrongPassword : kDeviceIdError, User::Icon::Exclamation);
    }
}
