#pragma once

#include "link/DeviceExchange.h"
#include "serial/ForwardingPort.h"

#include <QString>
#include <chrono>
#include <cstdio>
#include <vector>

namespace cli {

// The window's progress bar, on a terminal: one line on standard error, rewritten in place,
// that names the command and its step (service-mode entry, request, answer) and shows the
// window's bar beside the time since the command began. When the whole answer is in, the bar
// is full ("done") and the line stays above what follows. The steps are read off the port:
// a service-mode entry sets its odd speeds, a request is a write of more than one byte, the
// answer is what is read after it. Nothing is written at all unless standard output and
// standard error are both terminals, so files and pipes get the program's lines only.
class ProgressLine : public ProgressView {
public:
    // The one line of this process; inactive when the program's output is not a terminal.
    static ProgressLine& terminal();
    // Erases the line if it shows, so that the next text starts at the left edge.
    static void clearTerminal();

    // A line on `to` that draws whenever `active`.
    ProgressLine(std::FILE* to, bool active);

    void begin(const QString& command);
    // Ends the line: erased, or, once a whole answer came (the bar full), kept on the terminal.
    void end();

    void setPosition(int position) override;
    void setStep(int) override {}

    // Forwards every operation to the real port and follows the steps on its way.
    class WatchedPort : public ForwardingPort {
    public:
        WatchedPort(Port& port, ProgressLine& line) : ForwardingPort(port), m_line(line) {}
        bool setMode(const std::string& mode) override;
        bool write(const std::uint8_t* data, std::size_t count) override;
        std::size_t readQueued(std::uint8_t* buffer, std::size_t capacity) override;

    private:
        ProgressLine& m_line;
    };

private:
    enum class Step { Starting, Entry, Request, Answer, Done };
    void draw();
    void erase();

    std::FILE* m_to;
    bool m_active;
    bool m_shown = false;
    QString m_command;
    Step m_step = Step::Starting;
    QString m_entrySpeed;
    bool m_modeSet = false;
    QString m_drawn;
    std::size_t m_bytes = 0;
    std::vector<std::uint8_t> m_answer;  // received since the last request
    int m_position = 0;
    std::chrono::steady_clock::time_point m_began;
};

}  // namespace cli
