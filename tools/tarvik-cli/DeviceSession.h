#pragma once

#include "HeadlessForm.h"
#include "Outcome.h"

#include "link/ConfigurationImage.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace cli {

// Where a command's texts go: the window's boxes of success and the results on `out`,
// the boxes of error and the program's own diagnostics on `err`.
struct Streams {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool trace = false;  // --trace: every frame exchanged, decoded, on `err`
};

void print(std::FILE* to, const QString& text);

// The form rules' error boxes ("Адрес устройства не должен превышать 247"), printed as the
// exchange's boxes are.
std::function<void(const QString&)> printedBoxes(Streams streams);

// One device command run as the window runs it: DeviceExchange on the form, the real
// serial port and time source, window timers on QTimer, on the running Qt event loop.
// The boxes the window would show are printed ("Ошибка: Неверный пароль") and recorded.
// The command is over when its answer has been judged (or it ended before a request went
// out); the window would leave the port open until its progress bar is full, which only
// closes the port, so here the port is closed at once.
class DeviceSession {
public:
    enum class Command { Read, Write, Check, SyncClock };
    // Fills the password for a Write; false when there is none (the window's Cancel).
    using PasswordSource = std::function<bool(QString& password)>;

    struct Result {
        Outcome outcome = Outcome::Failure;
        std::vector<Box> boxes;
        // The decoded answer, address byte first then the data (module layout for a read
        // or check), when one came and decoded.
        std::optional<QByteArray> answer;
        std::uint8_t answerFunction = 0;
        // The image the exchange built for a Write or Check (its password bytes overwritten).
        ConfigurationImage sentImage;
        // The device ID an exception answer reported (the module's type).
        std::optional<std::uint16_t> reportedId;
        // The port went during the exchange (PortError then, but no failed open).
        bool portLost = false;
    };

    DeviceSession(HeadlessForm& form, QString portName, Streams streams, PasswordSource password = {});

    Result run(Command command);

private:
    HeadlessForm& m_form;
    QString m_portName;
    Streams m_streams;
    PasswordSource m_password;
    QString m_configFileName;
};

}  // namespace cli
