#include "FrameTrace.h"

#include "ProgressLine.h"

#include "host/FrameDecoder.h"
#include "host/Monitor.h"
#include "link/ServiceFrame.h"

#include <ctime>

namespace cli {

namespace {

// The data bytes [first, first + count) of a decoded line ("..., data 0A 31 32 ...") as "**".
void maskData(std::string& line, std::size_t first, std::size_t count)
{
    const std::size_t data = line.find(", data ");
    if (data == std::string::npos)
        return;
    const std::size_t start = data + 7;  // "XX " per byte
    for (std::size_t k = first; k < first + count; ++k) {
        const std::size_t at = start + 3 * k;
        if (at + 2 > line.size())
            break;
        line.replace(at, 2, "**");
    }
}

// The function of a frame, RTU or ASCII, or -1.
int functionOf(std::span<const std::uint8_t> frame)
{
    if (!frame.empty() && frame[0] == ':') {
        if (frame.size() < 5)
            return -1;
        const std::string hex(reinterpret_cast<const char*>(frame.data() + 3), 2);
        return static_cast<int>(std::strtol(hex.c_str(), nullptr, 16));
    }
    return frame.size() >= 2 ? frame[1] : -1;
}

}  // namespace

std::string describeServiceFrame(std::span<const std::uint8_t> frame, bool sent)
{
    const bool ascii = !frame.empty() && frame[0] == ':';
    std::string line = ascii ? host::decodeModbusAscii(frame, sent) : host::decodeModbusRtu(frame, sent);
    if (sent) {
        // Only the decoded data is printed, never the raw bytes: the masked line is all there is.
        const int function = functionOf(frame);
        if (function == kFunctionWriteConfiguration)
            maskData(line, 0, 5);
        else if (function == kFunctionChangePassword)
            maskData(line, 1, 10);
    }
    return line;
}

void printTraceLine(std::FILE* to, std::chrono::system_clock::time_point at, bool sent, const std::string& text)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    ProgressLine::clearTerminal();
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::fprintf(to, "trace %s.%03lld %s %s\n", clock, static_cast<long long>(ms), sent ? "->" : "<-", text.c_str());
    std::fflush(to);
}

void traceMonitor(host::Monitor& monitor, std::FILE* to)
{
    monitor.setTraceCallback([to](const host::TraceEntry& e) { printTraceLine(to, e.at, e.sent, e.decoded); });
}

bool TracingPort::setMode(const std::string& mode)
{
    if (mode != m_mode)
        flush();
    m_mode = mode;
    return ForwardingPort::setMode(mode);
}

bool TracingPort::write(const std::uint8_t* data, std::size_t count)
{
    if (count == 1 && data[0] == 0) {
        if (!m_received.empty())
            flush();
        ++m_zeros;
        return ForwardingPort::write(data, count);
    }
    flush();
    m_afterEntry = false;
    printTraceLine(m_to, std::chrono::system_clock::now(), true, describeServiceFrame({data, count}, true));
    return ForwardingPort::write(data, count);
}

std::size_t TracingPort::readQueued(std::uint8_t* buffer, std::size_t capacity)
{
    const std::size_t n = ForwardingPort::readQueued(buffer, capacity);
    if (n > 0) {
        if (m_zeros > 0) {
            printTraceLine(m_to, std::chrono::system_clock::now(), true,
                           "service-mode entry: " + std::to_string(m_zeros) + " zero bytes at " + m_mode);
            m_zeros = 0;
            m_afterEntry = true;
        }
        m_received.insert(m_received.end(), buffer, buffer + n);
        // A whole answer is printed as it completes, before what the exchange says of it.
        const Form form = m_received.front() == ':' ? Form::Ascii : Form::Rtu;
        if (!m_afterEntry && answerComplete(m_received.data(), m_received.size(), form))
            flush();
    }
    return n;
}

void TracingPort::close()
{
    flush();
    ForwardingPort::close();
}

void TracingPort::flush()
{
    const auto now = std::chrono::system_clock::now();
    if (m_zeros > 0) {
        printTraceLine(m_to, now, true, "service-mode entry: " + std::to_string(m_zeros) + " zero bytes at " + m_mode);
        m_zeros = 0;
        m_afterEntry = true;
    }
    if (m_received.empty())
        return;
    printTraceLine(m_to, now, false,
                   m_afterEntry ? "answer to the service-mode entry: " + host::hexBytes(m_received)
                                : describeServiceFrame(m_received, false));
    m_received.clear();
}

}  // namespace cli
