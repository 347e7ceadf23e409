/*
 * Polls Modbus slaves through the loaded library and prints what they answer. runModbusPoll reads
 * an optional register file, gets the library's master and converter objects from its exported
 * factories, opens and sets up the port, then repeats polls: each poll sends the same request to
 * every address, receives either after a fixed pause or with a frame timeout, sorts the outcome,
 * and prints a table, a scan line or an error. The exit code is the verdict of the last poll, and
 * a pause keeps polls o.intervalMs apart from start to start. The helpers above it build the
 * request data, estimate line time and format the output.
 */
#include "ModbusPoll.h"
#include "Rs485Option.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "host/PelmoraLibrary.h"

using host::PelmoraLibrary;
#include "PollInterrupt.h"
#include "host/Conversion.h"
#include "host/FrameDecoder.h"
#include "host/RegisterFile.h"

namespace {

// Zero-pads to `width` hex digits in upper case, so hex(0x1A, 4) gives "0x001A".
std::string hex(unsigned value, int width)
{
    std::ostringstream s;
    s << "0x" << std::uppercase << std::hex << std::setw(width) << std::setfill('0') << value;
    return s.str();
}

// Time on the line for the request and the expected reply, at 11 bits per character.
int lineTimeMs(const ModbusPollOptions& o, int registers)
{
    // Counts the request bytes plus the reply bytes, adds 2, and doubles the total plus 6 for
    // ASCII, where every byte is two characters. The result is then turned into milliseconds with
    // 5 ms to spare. Example, function 3 with 10 registers over RTU, if host::baudOf gives 9600: 8
    // + 23 + 2 = 33 bytes, and 33 * 11 * 1000 / 9600 = 37 after integer division, so 42 ms.
    const int payload = (o.function == 3 || o.function == 4) ? 3 + 2 * registers : 6;
    const int request = o.function == 16 ? 9 + 2 * static_cast<int>(o.values.size()) : 8;
    int bytes = request + payload + 2;
    if (o.ascii)
        bytes = 2 * bytes + 6;
    return bytes * 11 * 1000 / host::baudOf(o.mode) + 5;
}

// Only the bytes after the start address: function 6 gives the value (4 bytes in ASCII, with a
// leading word 1); function 16 gives count, byte count and values, so {5, 6} gives 00 02 04 00 05
// 00 06; reads give the register count. Function 6 needs at least one value, since .at(0) throws
// std::out_of_range otherwise.
CByteArray requestData(const ModbusPollOptions& o, int registers)
{
    CByteArray data;
    auto word = [&](unsigned v) {
        data.Add(static_cast<std::uint8_t>(v >> 8));
        data.Add(static_cast<std::uint8_t>(v & 0xFF));
    };
    switch (o.function) {
    case 6:
        // The ASCII form takes the value from data bytes 2 and 3.
        if (o.ascii)
            word(1);
        word(o.values.at(0));
        break;
    case 16:
        word(static_cast<unsigned>(o.values.size()));
        data.Add(static_cast<std::uint8_t>(2 * o.values.size()));
        for (std::uint16_t v : o.values)
            word(v);
        break;
    default:
        word(static_cast<unsigned>(registers));
        break;
    }
    return data;
}

// Local wall-clock time as HH:MM:SS.mmm, used for the headings of polls.
std::string timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&t));
    std::ostringstream s;
    s << text << "." << std::setw(3) << std::setfill('0') << ms;
    return s.str();
}

// The library's frame trace: time to the microsecond, direction ("->" sent, "<-" received)
// and the bytes in hex.
void printFrame(void* context, bool sent, const std::uint8_t* bytes, std::uint32_t count)
{
    // `context` must point to a std::ostream; runModbusPoll passes its `out` to setFrameTrace. The
    // line is built in a local stream, so hex, uppercase and fill flags never stick to `out`. The
    // fill of '0' set for the microseconds also pads each byte, so 0x0A prints as "0A".
    std::ostream& out = *static_cast<std::ostream*>(context);
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    char clock[32];
    std::strftime(clock, sizeof clock, "%H:%M:%S", std::localtime(&t));
    std::ostringstream line;
    line << clock << "." << std::setw(6) << std::setfill('0') << us << (sent ? " -> " : " <- ") << std::uppercase
         << std::hex;
    for (std::uint32_t i = 0; i < count; ++i)
        line << (i ? " " : "") << std::setw(2) << int(bytes[i]);
    out << line.str() << "\n";
}

void printRaw(std::ostream& out, std::uint16_t start, const CByteArray& reply)
{
    out << "  Register  Hex     Unsigned  Signed\n";
    // Data starts at reply index 2, and each pair of bytes is one big-endian register: index 4 is
    // register start + 1. A trailing odd byte is skipped by the i + 1 bound. The Signed column
    // reads the same bits as int16, so 0xFFFF shows as 65535 and -1.
    for (std::ptrdiff_t i = 2; i + 1 < reply.GetSize(); i += 2) {
        const unsigned value = static_cast<unsigned>(reply[i] << 8 | reply[i + 1]);
        out << "  " << std::left << std::setw(8) << (start + (i - 2) / 2) << "  " << std::setw(6) << hex(value, 4)
            << "  " << std::setw(8) << value << "  " << static_cast<std::int16_t>(value) << std::right << "\n";
    }
}

void printConverted(std::ostream& out, Pelmora& converter, const RegisterFile& file, const CByteArray& reply)
{
    // Each column width starts at the length of its heading ("Name" 4, "Value" 5, "Unit" 4) and
    // grows to fit the longest entry. Values are matched to registers by index k.
    const CStringArray values = convertValues(converter, file, reply);
    std::size_t nameWidth = 4, valueWidth = 5, unitWidth = 4;
    for (std::size_t k = 0; k < file.registers.size(); ++k) {
        nameWidth = std::max(nameWidth, file.registers[k].name.size());
        valueWidth = std::max(valueWidth, values[static_cast<std::ptrdiff_t>(k)].str().size());
        unitWidth = std::max(unitWidth, file.registers[k].unit.size());
    }
    out << "  " << std::left << std::setw(static_cast<int>(nameWidth)) << "Name" << "  " << std::right
        << std::setw(static_cast<int>(valueWidth)) << "Value" << "  " << std::left << std::setw(static_cast<int>(unitWidth))
        << "Unit" << "  Description\n";
    for (std::size_t k = 0; k < file.registers.size(); ++k) {
        const RegisterDescription& r = file.registers[k];
        out << "  " << std::left << std::setw(static_cast<int>(nameWidth)) << r.name << "  " << std::right
            << std::setw(static_cast<int>(valueWidth)) << values[static_cast<std::ptrdiff_t>(k)].str() << "  " << std::left
            << std::setw(static_cast<int>(unitWidth)) << r.unit << "  " << r.description << std::right << "\n";
    }
}

} // namespace

std::string exceptionName(int code)
{
    return host::modbusExceptionName(code);
}

int runModbusPoll(PelmoraLibrary& library, const ModbusPollOptions& o, std::ostream& out, std::ostream& err)
{
    // A register file that cannot be read ends the run before the library is touched.
    std::optional<RegisterFile> file;
    if (!o.registerFile.empty()) {
        std::string error;
        file = readRegisterFile(o.registerFile, error);
        if (!file) {
            err << "pelmora-poll: " << error << "\n";
            return kExitSetup;
        }
    }
    const bool reading = o.function == 3 || o.function == 4;
    int registers = o.count;
    // With no count given, the register file's byte total is rounded up to whole registers (7
    // bytes give 4), or 1 register without a file. Reads are held to 1..125 registers.
    if (registers == 0)
        registers = file ? (file->totalBytes() + 1) / 2 : 1;
    if (reading && (registers < 1 || registers > 125)) {
        err << "pelmora-poll: a read takes 1..125 registers, not " << registers << "\n";
        return kExitUsage;
    }

    // Both factories are looked up by their exported names; if either is missing, nothing is
    // created.
    auto createMB = library.function<CreateMBFunction>("CreateMB");
    auto createPelmora = library.function<CreatePelmoraFunction>("CreatePelmora");
    if (!createMB || !createPelmora) {
        err << "pelmora-poll: " << library.path() << " does not export CreateMB and CreatePelmora\n";
        return kExitSetup;
    }
    std::unique_ptr<CModBus> master{createMB()};
    std::unique_ptr<Pelmora> converter{createPelmora()};
    if (!master || !converter) {
        err << "pelmora-poll: the library could not create its objects\n";
        return kExitSetup;
    }
    // The RS-485 setting is applied both before and after the port is opened, and reportRs485 is
    // told which by its second argument. Any nonzero code it returns ends the run with that code.
    if (!o.rs485.empty())
        if (const int code = reportRs485(master->setRs485(CString(o.rs485)), false, o.port, o.rs485, err))
            return code;
    if (!master->open(CString(o.port))) {
        err << "pelmora-poll: cannot open port \"" << o.port << "\": it does not exist, is not a serial device, or another "
            << "program holds it";
        if (o.port.rfind("COM", 0) == 0 || o.port.rfind("com", 0) == 0)
            err << " (COM<n> is /dev/ttyS<n-1> unless the environment variable CORVANE_COM<n> names another device)";
        err << "\n";
        return kExitSetup;
    }
    if (!o.rs485.empty())
        if (const int code = reportRs485(master->setRs485(CString(o.rs485)), true, o.port, o.rs485, err))
            return code;
    if (!master->setMode(CString(o.mode))) {
        err << "pelmora-poll: the port does not take the mode \"" << o.mode << "\" (expected baud,parity,bits,stop such as 9600,N,8,1)\n";
        return kExitSetup;
    }

    // A negative option means the value is derived: the fixed pause is the estimated line time,
    // and the timeout adds 100 ms to it (42 ms gives 142 ms).
    const int waitMs = o.waitMs >= 0 ? o.waitMs : lineTimeMs(o, registers);
    const int timeoutMs = o.timeoutMs >= 0 ? o.timeoutMs : lineTimeMs(o, registers) + 100;
    // More than one address makes a scan, which prints one line per slave under a heading for each
    // poll, instead of a table.
    const bool scan = o.addresses.size() > 1;
    const char* form = o.ascii ? "ASCII" : "RTU";
    out << "pelmora-poll: " << o.port << " " << o.mode << ", Modbus " << form << ", slave" << (scan ? "s " : " ")
        << (scan ? o.addressText : std::to_string(o.addresses.front())) << ", function " << int(o.function);
    if (reading)
        out << ", registers " << o.start << ".." << (o.start + registers - 1);
    if (scan || o.trace)
        out << ", " << (o.fixedPause ? "fixed-pause receive after " + std::to_string(waitMs) + " ms"
                                     : "timeout " + std::to_string(timeoutMs) + " ms");
    out << "\n";
    if (o.trace)
        master->setFrameTrace(printFrame, &out);
    if (o.interCharacterMs >= 0)
        master->setInterCharacterTimeout(static_cast<std::uint32_t>(o.interCharacterMs));
    if (o.echo)
        master->setLocalEcho(true);
    // A reply that comes after the timeout is dropped before the next request, never shown
    // as that request's values.
    master->setReplyRecovery(true);

    // Reassigned after every poll, so the exit code reflects only the last completed poll.
    int result = kExitOk;
    long requests = 0;
    long lateReplies = 0;   // requests before which late bytes were dropped
    long wrongReplies = 0;
    const CByteArray data = requestData(o, registers);
    // After a series of requests: how many late replies were dropped and wrong ones refused.
    auto statistics = [&] {
        if (requests > 1)
            out << "\nStatistics: " << requests << " requests; late replies dropped: " << lateReplies
                << "; wrong replies: " << wrongReplies << "\n";
    };
    auto stop = [&](int code, const std::string& why) {
        statistics();
        out.flush();
        err << "pelmora-poll: " << why << "\n";
        return code;
    };
    // A repeat count of 0 polls until interrupted.
    for (int poll = 1; o.repeat == 0 || poll <= o.repeat; ++poll) {
        if (interrupted())
            return stop(kExitInterrupted, interruptedAfter(requests));
        const auto started = std::chrono::steady_clock::now();
        if (scan)
            out << "\nPoll " << poll << " at " << timestamp() << "\n";
        std::size_t answered = 0;
        bool badReply = false;
        bool exception = false;
        for (std::uint8_t address : o.addresses) {
            if (interrupted())
                return stop(kExitInterrupted, interruptedAfter(requests));
            CByteArray reply;
            std::uint8_t status = 0;
            std::string failure;  // why the reply could not be used
            // The master's late-reply counter is read before the request; a change after it means
            // stale bytes were dropped for this request.
            const std::uint32_t lateBefore = master->lateReplies();
            try {
                if (o.ascii)
                    master->sendAscii(address, o.function, o.start, data);
                else
                    master->sendRtu(address, o.function, o.start, data);
                ++requests;
                // Fixed-pause mode waits the whole pause and then takes whatever has arrived. The
                // other mode waits for a frame up to the timeout.
                if (o.fixedPause) {
                    if (!waitUnlessInterrupted(std::chrono::milliseconds(waitMs)))
                        return stop(kExitInterrupted, interruptedAfter(requests));
                    status = o.ascii ? master->receiveAscii(reply) : master->receiveRtu(reply);
                } else {
                    const auto timeout = static_cast<std::uint32_t>(timeoutMs);
                    status = o.ascii ? master->receiveAsciiFrame(reply, timeout) : master->receiveRtuFrame(reply, timeout);
                }
            } catch (const CInvalidArgException& e) {
                // A reply too short for its fields is counted as answered but bad, not as silence.
                failure = std::string("the reply is shorter than its fields (") + e.what() + ")";
            }
            // An interrupted receive ends as at its timeout: that is no verdict on the slave.
            if (interrupted())
                return stop(kExitInterrupted, interruptedAfter(requests));
            // A lost port ends the whole run at once, even in the middle of a scan.
            if (status == pelmora::modbus_status::kPortLost && failure.empty())
                return stop(kExitSetup, "port " + o.port + " lost: the device hung up or failed (adapter pulled out?)");
            if (master->lateReplies() != lateBefore) {
                ++lateReplies;
                const std::string late = "bytes that came after the last timeout (a late reply?) were dropped before the request";
                if (scan)
                    out << "  slave " << int(address) << ": " << late << "\n";
                else
                    err << "pelmora-poll: poll " << poll << ": " << late << "\n";
            }

            std::ostringstream line;  // the slave's line of a scan
            // Status 0 is a usable reply, kWrongReply a reply to something else, 3 a check error,
            // 1 and 2 broken ASCII framing, and 4 no answer. Any other status is treated as a
            // slave exception.
            if (failure.empty() && status == 0) {
                if (reading) {
                    // The first two bytes are not counted as data. A size mismatch is only warned
                    // about outside a scan, and the values received are still printed.
                    const std::ptrdiff_t got = reply.GetSize() - 2;
                    if (got != 2 * registers && !scan)
                        err << "pelmora-poll: poll " << poll << ": the reply holds " << got << " data bytes, "
                            << 2 * registers << " were asked for\n";
                    try {
                        if (scan && file) {
                            const CStringArray values = convertValues(*converter, *file, reply);
                            for (std::size_t k = 0; k < file->registers.size(); ++k)
                                line << " " << file->registers[k].name << "=" << values[static_cast<std::ptrdiff_t>(k)].str()
                                     << (file->registers[k].unit.empty() ? "" : " " + file->registers[k].unit);
                        } else if (scan) {
                            for (std::ptrdiff_t i = 2; i + 1 < reply.GetSize(); i += 2)
                                line << " " << (reply[i] << 8 | reply[i + 1]);
                        } else {
                            out << "\nPoll " << poll << " at " << timestamp() << "\n";
                            if (file)
                                printConverted(out, *converter, *file, reply);
                            else
                                printRaw(out, o.start, reply);
                        }
                    } catch (const CInvalidArgException& e) {
                        // A conversion failure turns an answered poll into a bad reply.
                        failure = std::string("cannot convert the reply (") + e.what() + ")";
                    }
                } else if (o.function == 6 && reply.GetSize() >= 4) {
                    if (!scan)
                        out << "\nPoll " << poll << " at " << timestamp() << "\n";
                    line << "  register " << o.start << " written: " << (reply[2] << 8 | reply[3]);
                } else if (o.function == 16 && reply.GetSize() >= 6) {
                    if (!scan)
                        out << "\nPoll " << poll << " at " << timestamp() << "\n";
                    line << "  " << (reply[4] << 8 | reply[5]) << " registers written from " << (reply[2] << 8 | reply[3]);
                }
            } else if (failure.empty() && status == pelmora::modbus_status::kWrongReply) {
                ++wrongReplies;
                failure = "slave " + std::to_string(address) + " answered with a reply that does not fit the request "
                          "(the answer to another request?)";
            } else if (failure.empty() && status == 3) {
                failure = std::string(o.ascii ? "LRC" : "CRC") + " error in the reply";
            } else if (failure.empty() && (status == 1 || status == 2)) {
                failure = std::string("the reply is not an ASCII frame (") + (status == 1 ? "no ':' at its start" : "no LF at its end") + ")";
            }

            // Silence is not counted in `answered` and skips all later printing for this slave.
            if (status == 4 && failure.empty()) {
                if (scan)
                    out << "  slave " << int(address) << ": no answer\n";
                else
                    err << "pelmora-poll: poll " << poll << ": no answer from slave " << int(address) << " on " << o.port << "\n";
                continue;
            }
            ++answered;
            if (!failure.empty()) {
                badReply = true;
                if (scan)
                    out << "  slave " << int(address) << ": " << failure << "\n";
                else
                    err << "pelmora-poll: poll " << poll << ": " << failure << "\n";
            } else if (status != 0) {
                exception = true;
                // The exception code is recovered as status - 100 modulo 256, so status 102 gives
                // code 2.
                const int code = (status - 100 + 256) % 256;
                const std::string name = exceptionName(code);
                const std::string text = "exception " + std::to_string(code) + (name.empty() ? "" : " (" + name + ")");
                if (scan)
                    out << "  slave " << int(address) << ": " << text << "\n";
                else
                    err << "pelmora-poll: poll " << poll << ": slave " << int(address) << " answered " << text << "\n";
            } else if (scan) {
                out << "  slave " << int(address) << ":" << line.str() << "\n";
            } else if (!line.str().empty()) {
                out << line.str() << "\n";
            }
        }
        out.flush();
        // Verdicts are ranked: bad reply over exception over no answer over partial answers. So
        // one garbled reply in a scan outweighs silent slaves.
        if (badReply)
            result = kExitBadReply;
        else if (exception)
            result = kExitException;
        else if (answered == 0)
            result = kExitNoAnswer;
        else if (answered < o.addresses.size())
            result = kExitSomeAnswered;
        else
            result = kExitOk;

        if (o.repeat == 0 || poll < o.repeat) {
            // The interval runs from the poll's start. If a 1000 ms interval has a poll that took
            // 300 ms, the wait is 700 ms; an overlong poll gives no wait, and no wait follows the
            // last poll.
            const auto next = started + std::chrono::milliseconds(o.intervalMs);
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
            if (!waitUnlessInterrupted(std::max(left, std::chrono::milliseconds::zero())))
                return stop(kExitInterrupted, interruptedAfter(requests));
        }
    }
    // Statistics are printed only when more than one request was sent.
    statistics();
    return result;
}
