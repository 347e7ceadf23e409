#include "DeviceSession.h"

#include "FrameTrace.h"
#include "Interrupt.h"
#include "ProgressLine.h"

#include "link/DeviceExchange.h"
#include "link/ServiceFrame.h"
#include "model/ModelTables.h"
#include "seams/QtWindowTimers.h"
#include "serial/ForwardingPort.h"
#include "serial/SerialPort.h"
#include "serial/TimeSource.h"

#include <QEventLoop>

namespace cli {

namespace {

// The window's boxes, printed and kept.
class PrintingUser : public User {
public:
    PrintingUser(Streams streams, std::vector<Box>& boxes) : m_streams(streams), m_boxes(boxes) {}

    void message(const QString& caption, const QString& text, Icon) override
    {
        // After Ctrl+C the exchange's waits are cut short: what it would say then is not so.
        if (Interrupt::instance().raised())
            return;
        const bool error = caption == box_caption::error;
        m_boxes.push_back({caption, text, error});
        print(error ? m_streams.err : m_streams.out, QStringLiteral("%1: %2\n").arg(caption, text));
    }
    // The exchange asks nothing else of the user.
    bool askYesNo(const QString&, const QString&) override { return false; }
    std::optional<QString> openFileName(const QString&, const QString&) override { return std::nullopt; }
    std::optional<QString> saveFileName(const QString&, const QString&) override { return std::nullopt; }
    void setBusy(bool) override {}

private:
    Streams m_streams;
    std::vector<Box>& m_boxes;
};

// The real port, which sends nothing once the signal has come and keeps what went out,
// so that the program can say what the module received.
class WatchedPort : public ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;
    bool write(const std::uint8_t* data, std::size_t count) override
    {
        if (Interrupt::instance().raised()) {
            dropped = true;
            return false;
        }
        note(data, count);
        return ForwardingPort::write(data, count);
    }

    bool dropped = false;
    int entryBytes = 0;
    QStringList requests;  // "read request", "write request", "clock request", in order

private:
    void note(const std::uint8_t* data, std::size_t count)
    {
        if (count == 1 && data[0] == 0) {
            ++entryBytes;
            return;
        }
        // RTU: address, function; ASCII: ':' then the address and the function in hex.
        int function = -1;
        if (count >= 2 && data[0] != ':')
            function = data[1];
        else if (count >= 5)
            function = QByteArray(reinterpret_cast<const char*>(data + 3), 2).toInt(nullptr, 16);
        switch (function) {
        case kFunctionReadConfiguration: requests << QStringLiteral("read request"); break;
        case kFunctionWriteConfiguration: requests << QStringLiteral("write request"); break;
        case kFunctionWriteClock: requests << QStringLiteral("clock request"); break;
        default: requests << QStringLiteral("other request"); break;
        }
    }
};

}  // namespace

void print(std::FILE* to, const QString& text)
{
    ProgressLine::clearTerminal();
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

std::function<void(const QString&)> printedBoxes(Streams streams)
{
    return [streams](const QString& text) { print(streams.err, QStringLiteral("%1: %2\n").arg(box_caption::error, text)); };
}

DeviceSession::DeviceSession(HeadlessForm& form, QString portName, Streams streams, PasswordSource password)
    : m_form(form), m_portName(std::move(portName)), m_streams(streams), m_password(std::move(password))
{
}

DeviceSession::Result DeviceSession::run(Command command)
{
    Result result;
    SerialPort serial;
    ProgressLine& progress = ProgressLine::terminal();
    ProgressLine::WatchedPort shown(serial, progress);
    TracingPort traced(shown, m_streams.err);
    WatchedPort port(m_streams.trace ? static_cast<Port&>(traced) : static_cast<Port&>(shown));
    InterruptibleTime time;
    QtWindowTimers timers;
    PrintingUser user(m_streams, result.boxes);
    DeviceExchange exchange(
        DeviceExchange::Seams{
            m_form,
            port,
            time,
            timers,
            user,
            progress,
            // Ctrl+C during the first service-mode entry: as the window's Cancel, nothing is sent.
            [this](QString& password) {
                return !Interrupt::instance().raised() && m_password && m_password(password);
            },
            [this](std::uint16_t reportedId) {
                const bool known = loadModelTable(reportedId, m_form.registers(), m_form.registerList(), m_configFileName);
                m_form.exchangeData(false);
                return known;
            },
        },
        [this] { return m_portName; });

    QEventLoop loop;
    bool judged = false;
    timers.setHandler([&](int id) {
        exchange.onTimer(id);
        // A read refused for its device ID, or an unusable answer, sends the request again.
        // An answer is judged when timer 1 fires or, once it is whole, on a watch tick.
        const bool answerTick = id == DeviceExchange::kAnswerTimer || id == DeviceExchange::kAnswerWatchTimer;
        if (answerTick && !timers.isArmed(DeviceExchange::kAnswerTimer)) {
            judged = true;
            loop.quit();
        }
    });

    static const char* const kNames[] = {"read", "write", "check", "sync-clock"};
    progress.begin(QString::fromLatin1(kNames[static_cast<int>(command)]));
    switch (command) {
    case Command::Read: exchange.readDevice(); break;
    case Command::Write: exchange.writeDevice(); break;
    case Command::Check: exchange.checkDevice(); break;
    case Command::SyncClock: exchange.synchronizeClock(); break;
    }
    Interrupt& interrupt = Interrupt::instance();
    if (timers.isArmed(DeviceExchange::kAnswerTimer) && !interrupt.raised()) {
        interrupt.setLoop(&loop);
        loop.exec();
        interrupt.setLoop(nullptr);
    } else if (!timers.isArmed(DeviceExchange::kAnswerTimer)) {
        judged = true;
    }

    if (judged && !exchange.exchangeBuffer().isEmpty()) {
        const QByteArray& raw = exchange.exchangeBuffer();
        const Decoded d = decode(reinterpret_cast<const std::uint8_t*>(raw.constData()), static_cast<std::size_t>(raw.size()),
                                 exchange.serviceModeActive() ? Form::Rtu : Form::Ascii);
        if (d.status == DecodeStatus::Ok) {
            QByteArray m(1, static_cast<char>(d.frame.address));
            m.append(reinterpret_cast<const char*>(d.frame.data.data()), static_cast<qsizetype>(d.frame.data.size()));
            result.answerFunction = d.frame.function;
            if (d.frame.function > kExceptionBit && m.size() >= 3)
                result.reportedId = static_cast<std::uint16_t>(static_cast<std::uint8_t>(m[1]) << 8 | static_cast<std::uint8_t>(m[2]));
            result.answer = std::move(m);
        }
    }
    // After a match the exchange turns its image into the module layout; the comparison's
    // image is kept as built.
    result.sentImage = exchange.comparedImage().image.isEmpty() ? exchange.image() : exchange.comparedImage();
    const bool writeUnanswered = exchange.writeInProgress();
    for (int id : {DeviceExchange::kAnswerTimer, DeviceExchange::kProgressTimer, DeviceExchange::kServicePeriodTimer,
                   DeviceExchange::kAnswerWatchTimer})
        timers.stop(id);
    port.close();
    progress.end();

    if (interrupt.raised() && (!judged || time.cut || port.dropped || exchange.reports().empty())) {
        result.outcome = Outcome::Interrupted;
        QStringList sent;
        if (port.entryBytes > 0)
            sent << QStringLiteral("service-mode entry (%1 zero bytes)").arg(port.entryBytes);
        sent += port.requests;
        QString said = sent.isEmpty() ? QStringLiteral("nothing was sent") : QStringLiteral("sent: ") + sent.join(QStringLiteral(", "));
        // A write request that the port refused after the signal never went out.
        const bool writeSent = port.requests.contains(QStringLiteral("write request"));
        if (command == Command::Write)
            said += writeSent && writeUnanswered ? QStringLiteral("; the write request went out unanswered: check the module")
                    : writeSent                  ? QString()
                                                 : QStringLiteral("; no write request went out");
        else
            said += QStringLiteral("; nothing was written");
        print(m_streams.err, QStringLiteral("tarvik-cli: interrupted; port %1 closed; %2\n").arg(m_portName, said));
    } else {
        result.outcome = outcomeOf(exchange.reports());
    }
    for (const ExchangeReport& report : exchange.reports())
        result.portLost = result.portLost || report.outcome == ExchangeOutcome::PortLost;
    return result;
}

}  // namespace cli
