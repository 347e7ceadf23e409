/*
 * Draws one progress line for a device command, fed from two sides: DeviceExchange calls
 * setPosition, and WatchedPort, wrapped around the real port, moves the step as modes are set,
 * requests are written and answer bytes are read. begin must come first, since draw does nothing
 * while no command is named; end erases the line and clears the command. The shared instance from
 * terminal() draws only when standard output and standard error are both terminals.
 */
#include "ProgressLine.h"

#include "link/ServiceFrame.h"

#include <unistd.h>

#include <algorithm>

namespace cli {

namespace {

constexpr int kBarCells = 20;

}  // namespace

ProgressLine& ProgressLine::terminal()
{
    static ProgressLine line(stderr, ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1);
    return line;
}

void ProgressLine::clearTerminal() { terminal().erase(); }

ProgressLine::ProgressLine(std::FILE* to, bool active) : m_to(to), m_active(active) {}

// Resets every step field, so a command never inherits the previous command's answer bytes or bar.
void ProgressLine::begin(const QString& command)
{
    m_command = command;
    m_step = Step::Starting;
    m_modeSet = false;
    m_bytes = 0;
    m_answer.clear();
    m_position = 0;
    m_began = std::chrono::steady_clock::now();
    draw();
}

void ProgressLine::end()
{
    erase();
    m_command.clear();
}

void ProgressLine::setPosition(int position)
{
    // After Done the position is ignored, so the full bar stays full.
    if (m_step == Step::Done)
        return;
    m_position = position;
    draw();
}

void ProgressLine::erase()
{
    if (!m_shown)
        return;
    // A finished step's full bar stays: the next text goes below it.
    std::fputs(m_step == Step::Done ? "\n" : "\r\033[K", m_to);
    std::fflush(m_to);
    m_shown = false;
}

void ProgressLine::draw()
{
    if (!m_active || m_command.isEmpty())
        return;
    QString step;
    switch (m_step) {
    case Step::Starting: step = QStringLiteral("opening the port"); break;
    case Step::Entry:
        step = m_entrySpeed.isEmpty() ? QStringLiteral("service-mode entry")
                                      : QStringLiteral("service-mode entry at %1 baud").arg(m_entrySpeed);
        break;
    case Step::Request: step = QStringLiteral("request: %1 bytes sent, waiting for the answer").arg(m_bytes); break;
    case Step::Answer: step = QStringLiteral("answer: %1 bytes").arg(m_bytes); break;
    case Step::Done: step = QStringLiteral("done"); break;
    }
    // Integer scaling to 20 cells after clamping: a position of half kProgressEnd gives 10 '#' and
    // 10 '.'.
    const int full = std::clamp(m_position, 0, DeviceExchange::kProgressEnd) * kBarCells / DeviceExchange::kProgressEnd;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_began).count();
    const QString text = QStringLiteral("\r%1: %2 [%3%4] %5 s\033[K")
                             .arg(m_command, step, QString(full, QLatin1Char('#')), QString(kBarCells - full, QLatin1Char('.')))
                             .arg(seconds, 0, 'f', 1);
    // An identical text is not written again; the elapsed time in it still changes the text every
    // tenth of a second.
    if (m_shown && text == m_drawn)
        return;
    m_drawn = text;
    std::fputs(text.toUtf8().constData(), m_to);
    std::fflush(m_to);
    m_shown = true;
}

bool ProgressLine::WatchedPort::setMode(const std::string& mode)
{
    // The entry's two attempts set these speeds; every other mode is a command's own.
    m_line.m_modeSet = true;
    // Only modes beginning with "76800," or "4800," mark the entry step; m_modeSet is set for any
    // mode, so readQueued stops guessing an entry once a mode has been set.
    for (const char* speed : {"76800", "4800"}) {
        if (mode.rfind(std::string(speed) + ",", 0) == 0) {
            m_line.m_step = Step::Entry;
            m_line.m_entrySpeed = QString::fromLatin1(speed);
            m_line.draw();
        }
    }
    return ForwardingPort::setMode(mode);
}

bool ProgressLine::WatchedPort::write(const std::uint8_t* data, std::size_t count)
{
    const bool ok = ForwardingPort::write(data, count);
    // A one-byte write leaves the step as it is; a longer one starts a new request and drops the
    // previous answer.
    if (count > 1) {
        m_line.m_step = Step::Request;
        m_line.m_bytes = count;
        m_line.m_answer.clear();
        m_line.m_position = 0;
        m_line.draw();
    }
    return ok;
}

std::size_t ProgressLine::WatchedPort::readQueued(std::uint8_t* buffer, std::size_t capacity)
{
    const std::size_t n = ForwardingPort::readQueued(buffer, capacity);
    // A service-mode entry begins by emptying the input queue, before it sets any mode.
    if (m_line.m_step == Step::Starting && !m_line.m_modeSet) {
        m_line.m_step = Step::Entry;
        m_line.m_entrySpeed.clear();
        m_line.draw();
    }
    if (n > 0 && (m_line.m_step == Step::Request || m_line.m_step == Step::Answer)) {
        // The first chunk after a request replaces the request's byte count, and later chunks add
        // to it: 5 then 3 bytes show 8.
        m_line.m_bytes = m_line.m_step == Step::Answer ? m_line.m_bytes + n : n;
        m_line.m_step = Step::Answer;
        m_line.m_answer.insert(m_line.m_answer.end(), buffer, buffer + n);
        m_line.draw();
        // The whole answer: the bar is full.
        const Form form = m_line.m_answer.front() == ':' ? Form::Ascii : Form::Rtu;
        if (answerComplete(m_line.m_answer.data(), m_line.m_answer.size(), form)) {
            m_line.m_step = Step::Done;
            m_line.m_position = DeviceExchange::kProgressEnd;
            m_line.draw();
        }
    }
    return n;
}

}  // namespace cli
