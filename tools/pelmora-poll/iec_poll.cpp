// pelmora-poll --protocol iec: a controlling station session through the library's CIEC.
// Resets the link, asks its status, measures and transfers the transmission delay,
// synchronises the clock, interrogates, polls class 2 data and prints the values with their
// object addresses and time tags. It follows the station's ACD with requests for class 1
// data and holds back commands while the station signals DFC.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ModbusPoll.h"
#include "cli/CommandLine.h"
#include "host/PelmoraLibrary.h"

using host::PelmoraLibrary;
#include "PollInterrupt.h"
#include "PollProtocol.h"
#include "Rs485Option.h"

namespace {

constexpr const char* kHelp =
    "  --port PORT         COM1..COM8 or a device path (required)\n"
    "  --mode MODE         line settings (default 9600,E,8,1)\n"
    "  --address N         link and common address, 0..65535 (default 1)\n"
    "  --sizes A,I,C       octets of the address (1|2), object address (1..3) and cause (1|2)\n"
    "                      (default 1,2,1)\n"
    "  --objects N         objects the station reports (default 8), addresses from --first\n"
    "  --first A           address of the first object (default 1)\n"
    "  --group G           interrogate group G (1..16) instead of the station (0, default)\n"
    "  --groups G,G,...    group of each object, for a group interrogation (default: all G)\n"
    "  --polls N           class 2 polls after the interrogation (default 0)\n"
    "  --wait MS           time between a command and reading its reply (default 50)\n"
    "  --no-delay          skip the delay acquisition and transfer\n"
    "  --no-clock          skip the clock synchronisation\n"
    "  --rs485 MODE        kernel RS-485 mode (off, rts-on-send or rts-after-send, with\n"
    "                      ,before=MS and ,after=MS), as for Modbus\n"
    "  Answers with ACD are followed by requests for class 1 data until ACD clears (at most\n"
    "  32 per command); after an answer with DFC no command goes out until a status of link\n"
    "  comes back without it (at most 32 requests).\n";

struct IecPollOptions {
    std::string port;
    std::string mode = "9600,E,8,1";
    std::uint16_t address = 1;
    std::uint8_t sizes[3] = {1, 2, 1};
    int objects = 8;
    std::uint32_t first = 1;
    int group = 0;
    std::vector<int> groups;
    int polls = 0;
    int waitMs = 50;
    bool delay = true;
    bool clock = true;
    std::string rs485;  // --rs485: the kernel RS-485 mode; empty leaves the driver as it is
};

// Requests for class 1 data that one command may cause while the station keeps ACD set,
// and requests of the status of link while it keeps DFC set.
constexpr int kClass1Bound = 32;
constexpr int kFlowControlBound = 32;

namespace answer = pelmora::iec_answer;

// Ends the session from wherever it is: the port was lost, or a signal came.
struct SessionStop {
    int code;
    std::string why;
};

class Session {
public:
    Session(CIEC& iec, const IecPollOptions& options, std::ostream& out)
        : m_iec(iec), m_options(options), m_out(out)
    {
        m_parameters = CByteArray{options.sizes[0], options.sizes[1], options.sizes[2], 0,
                                  static_cast<std::uint8_t>(options.group), 6, 0};
        for (int k = 0; k < 3 * options.objects; ++k)
            m_objectList.Add(CString());
        for (int k = 0; k < options.objects; ++k) {
            const int g = k < static_cast<int>(options.groups.size()) ? options.groups[k] : options.group;
            m_groups.Add(static_cast<std::uint8_t>(20 + g));
        }
    }

    CByteArray& parameters() { return m_parameters; }

    // After every operation that sent a frame: counts it, and stops the session when the
    // port is gone or a signal came (the library's waits have ended at once then).
    void sent()
    {
        ++m_requests;
        if (interrupted())
            throw SessionStop{kExitInterrupted, interruptedAfter(m_requests)};
        if (m_iec.portLost())
            throw SessionStop{kExitSetup, "port " + m_options.port + " lost: the device hung up or failed (adapter pulled out?)"};
    }

    // What the answers of the session brought so far.
    bool gotValues() const { return m_gotValues; }
    bool terminated() const { return m_terminated; }
    bool clockConfirmed() const { return m_clockConfirmed; }

    // A new command: its own budget of class 1 requests, its own confirmation to wait for.
    void beginCommand()
    {
        m_class1Requests = 0;
        m_clockConfirmed = false;
        m_terminated = false;
    }

    // Reads one reply after the host's wait; prints what it carried.
    std::uint8_t read(const char* what)
    {
        waitUnlessInterrupted(std::chrono::milliseconds(m_options.waitMs));
        if (m_iec.lateReplies() != m_lateSeen) {
            m_lateSeen = m_iec.lateReplies();
            m_out << "(octets that came after the last reply was read were dropped before this request)\n";
        }
        CByteArray values;
        std::uint16_t ms = 0, minutes = 0;
        const std::uint8_t status = m_iec.readReply(values, m_parameters, m_objectList, m_groups, ms, minutes);
        sent();
        const int cause = m_parameters.GetAt(5), type = m_parameters.GetAt(6);
        m_out << what << ": status " << int(status) << " (" << statusText(status) << ")";
        if (values.GetSize() >= 2)
            m_out << ", type " << type << ", cause " << cause;
        noteLinkBits();
        m_out << "\n";
        if (status == 0 && values.GetSize() >= 2) {
            if (cause >= 20 && cause <= 36)
                m_gotValues = true;
            if (type == 100 && cause == 10)
                m_terminated = true;
            if (type == 103 && cause == 7)
                m_clockConfirmed = true;
        }
        if (values.GetSize() > 2) {
            const bool interrogation = values.GetAt(0) == 0xFF;
            for (std::ptrdiff_t k = 2; k + 1 < values.GetSize(); k += 2) {
                const auto raw = static_cast<std::uint16_t>(values.GetAt(k) << 8 | values.GetAt(k + 1));
                const std::ptrdiff_t index = (k - 2) / 2;
                if (interrogation)
                    m_out << "  object " << m_options.first + index << ": ";
                else
                    m_out << "  value " << index + 1 << ": ";
                m_out << static_cast<std::int16_t>(raw) << " (0x" << std::hex << std::uppercase << std::setw(4)
                      << std::setfill('0') << raw << std::dec << std::setfill(' ') << ")\n";
            }
            if (type == 10)
                m_out << "  time tag: minute " << minutes << ", " << ms << " ms\n";
            else if (type == 143 && !interrogation)
                m_out << "  time tag: " << (minutes >> 8) << ":" << std::setw(2) << std::setfill('0') << (minutes & 0xFF)
                      << ", " << std::setfill(' ') << ms << " ms\n";
        }
        return status;
    }

    std::uint8_t pollClass2(const char* what)
    {
        std::int32_t rule = 1;
        m_iec.requestClass2(m_options.address, m_parameters, rule);
        return read(what);
    }

    // After an answer with ACD the station holds class 1 data: request it until an answer
    // comes without ACD, at most kClass1Bound times for one command. False when the bound
    // stopped it.
    bool followAccessDemand()
    {
        while (m_iec.lastAnswer() & answer::kAcd) {
            if (m_class1Requests == kClass1Bound) {
                m_out << "class 1: the station still demands access after " << kClass1Bound
                      << " requests for this command; going on without its class 1 data\n";
                ++m_class1Requests;
                return false;
            }
            if (m_class1Requests > kClass1Bound)
                return false;
            ++m_class1Requests;
            std::int32_t rule = 1;
            m_iec.requestClass1(m_options.address, m_parameters, rule);
            read("class 1");
        }
        return true;
    }

    // After an answer with DFC no user data goes out until a status of link comes back
    // without it (IEC 60870-5-2 clause 5.1.2). False when the station kept DFC set through
    // kFlowControlBound requests.
    bool clearFlowControl()
    {
        if (!m_flowControl)
            return true;
        for (int k = 1; k <= kFlowControlBound; ++k) {
            followAccessDemand();
            const bool answered = m_iec.requestLinkStatus(m_options.address, m_parameters);
            sent();
            const std::uint8_t bits = m_iec.lastAnswer();
            if (answered && !(bits & answer::kDfc)) {
                m_flowControl = false;
                m_out << "status of link: DFC cleared after " << k << (k == 1 ? " request" : " requests") << "\n";
                return true;
            }
        }
        m_out << "status of link: the station kept DFC set through " << kFlowControlBound << " requests\n";
        return false;
    }

    // The link answer of a link service or a delay operation, for ACD and DFC.
    void noteLinkService()
    {
        const std::uint8_t bits = m_iec.lastAnswer();
        if ((bits & answer::kFrame) && (bits & answer::kFunction) == 11 && !(bits & answer::kDfc))
            m_flowControl = false;  // a status of link without DFC
        else if ((bits & answer::kFrame) && (bits & answer::kDfc))
            m_flowControl = true;
    }

    static const char* statusText(std::uint8_t status)
    {
        switch (status) {
        case 0: return "accepted";
        case 1: return "bad start or negative acknowledgement";
        case 2: return "bad end";
        case 3: return "checksum";
        case 4: return "nothing received";
        case 5: return "no data";
        case 6: return "busy or unexpected cause";
        case 7: return "fragment";
        case 19: return "port lost";
        case 44: return "unknown type";
        case 45: return "unknown cause";
        case 46: return "unknown common address";
        case 47: return "unknown object address";
        case 229: return "single character";
        case 255: return "other link function";
        default: return "cause of a negative answer";
        }
    }

private:
    // Prints the ACD and DFC bits of the answer just read after its status line.
    void noteLinkBits()
    {
        const std::uint8_t bits = m_iec.lastAnswer();
        if (!(bits & answer::kFrame))
            return;
        if (bits & answer::kAcd)
            m_out << ", ACD";
        if (bits & answer::kDfc) {
            m_out << ", DFC";
            m_flowControl = true;
        }
    }

    CIEC& m_iec;
    const IecPollOptions& m_options;
    std::ostream& m_out;
    CByteArray m_parameters, m_groups;
    CStringArray m_objectList;
    int m_class1Requests = 0;
    std::uint32_t m_lateSeen = 0;  // the library's late replies already reported
    long m_requests = 0;  // operations that put a frame on the line
    bool m_flowControl = false;  // DFC seen, no status of link without it since
    bool m_gotValues = false;
    bool m_terminated = false;
    bool m_clockConfirmed = false;
};

int runSession(CIEC& iec, const IecPollOptions& options, std::ostream& out, std::ostream& err)
{
    if (!options.rs485.empty())
        if (const int code = reportRs485(iec.setRs485(CString(options.rs485)), false, options.port, options.rs485, err))
            return code;
    if (!iec.open(CString(options.port))) {
        err << "pelmora-poll: cannot open " << options.port << "\n";
        return kExitSetup;
    }
    if (!options.rs485.empty())
        if (const int code = reportRs485(iec.setRs485(CString(options.rs485)), true, options.port, options.rs485, err))
            return code;
    if (!iec.setMode(CString(options.mode))) {
        err << "pelmora-poll: bad or refused mode \"" << options.mode << "\"\n";
        return kExitSetup;
    }
    // An answer that comes after the host stopped reading (its wait and the library's 75 ms of
    // collection) is dropped before the next request, never taken for that request's answer.
    iec.setReplyRecovery(static_cast<std::uint32_t>(std::max(options.waitMs, 0) + 75));
    Session session(iec, options, out);
    CByteArray& p = session.parameters();
    const std::uint16_t a = options.address;
    auto flowControlStop = [&] {
        err << "pelmora-poll: the station's data flow control stayed set; no further commands sent\n";
        return kExitNoAnswer;
    };

    const bool reset = iec.resetLink(a, p);
    session.sent();
    out << "reset of link: " << (reset ? "ok" : "no answer") << "\n";
    if (!reset)
        return kExitNoAnswer;
    session.noteLinkService();
    session.beginCommand();
    session.followAccessDemand();
    const bool linkStatus = iec.requestLinkStatus(a, p);
    session.sent();
    out << "status of link: " << (linkStatus ? "ok" : "no answer") << "\n";
    session.noteLinkService();
    session.followAccessDemand();

    if (options.delay) {
        session.beginCommand();
        if (!session.clearFlowControl())
            return flowControlStop();
        const std::uint16_t delay = iec.acquireDelay(a, p);
        session.sent();
        const std::uint8_t bits = iec.lastAnswer();
        session.noteLinkService();
        // 0 is also the library's answer to a failure: only a confirmation that arrived
        // makes it a measured delay below 1 ms.
        const bool confirmed = (bits & answer::kFrame) && (bits & answer::kFunction) == 8;
        if (delay)
            out << "transmission delay: " << delay << " ms\n";
        else if (confirmed)
            out << "transmission delay: 0 ms (below 1 ms)\n";
        else
            out << "transmission delay: not measured (no acknowledgement or no confirmation)\n";
        session.followAccessDemand();
        if (delay) {
            session.beginCommand();
            if (!session.clearFlowControl())
                return flowControlStop();
            const bool echoed = iec.sendDelay(a, p, delay);
            session.sent();
            const std::uint8_t transferBits = iec.lastAnswer();
            session.noteLinkService();
            const bool acknowledged = transferBits == answer::kSingleCharacter
                                      || ((transferBits & answer::kFrame) && (transferBits & answer::kFunction) == 0);
            out << "delay transfer: "
                << (echoed ? "confirmed"
                    : acknowledged ? "acknowledged on the link (the station sends no confirmation)"
                    : transferBits ? "not confirmed"
                                   : "no well-formed answer")
                << "\n";
            session.followAccessDemand();
        }
    }
    if (options.clock) {
        session.beginCommand();
        if (!session.clearFlowControl())
            return flowControlStop();
        iec.syncClock(a, p);
        session.read("clock synchronisation");
        session.followAccessDemand();
        // A station that keeps its confirmation in class 2 does not demand access for it.
        if (!session.clockConfirmed()) {
            session.pollClass2("clock confirmation");
            session.followAccessDemand();
        }
        out << "clock synchronisation: " << (session.clockConfirmed() ? "confirmed" : "not confirmed") << "\n";
    }

    session.beginCommand();
    if (!session.clearFlowControl())
        return flowControlStop();
    p.SetAt(4, static_cast<std::uint8_t>(options.group));
    p.SetAt(5, 6);
    iec.sendRequest(a, 100, 0, CByteArray{0, 0}, p);
    std::uint8_t status = session.read("interrogation");
    if (status == pelmora::iec_status::kNothing) {
        err << "pelmora-poll: no answer to the interrogation\n";
        return kExitNoAnswer;
    }
    if (status != 0 && status != 229)
        return status >= 44 && status <= 47 ? kExitException : kExitBadReply;
    // Confirmation, values and termination: from class 1 while the station demands access,
    // then from class 2 until the termination or "no data".
    session.followAccessDemand();
    for (int k = 0; k < 64 && !session.terminated(); ++k) {
        status = session.pollClass2("class 2");
        session.followAccessDemand();
        if (status != 0)
            break;
    }
    for (int k = 0; k < options.polls; ++k) {
        session.beginCommand();
        session.pollClass2("class 2");
        session.followAccessDemand();
    }
    if (!session.gotValues()) {
        err << "pelmora-poll: the interrogation brought no values\n";
        return kExitNoAnswer;
    }
    return kExitOk;
}

int runIec(PelmoraLibrary& library, const std::vector<std::string>& args)
{
    IecPollOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--no-delay") {
            options.delay = false;
            continue;
        }
        if (arg == "--no-clock") {
            options.clock = false;
            continue;
        }
        if (arg == "--library" && i + 1 < args.size()) {
            ++i;  // taken by the program
            continue;
        }
        static const std::vector<std::string> valued{"--port", "--mode", "--address", "--sizes", "--objects",
                                                     "--first", "--group", "--groups", "--polls", "--wait",
                                                     "--rs485", "--library"};
        if (std::find(valued.begin(), valued.end(), arg) == valued.end()) {
            return cmdline::usageError("pelmora-poll", arg.rfind("-", 0) == 0 ? cmdline::unknownOption(arg)
                                                                              : cmdline::unexpectedArgument(arg),
                                       kExitUsage);
        }
        if (i + 1 >= args.size()) {
            return cmdline::usageError("pelmora-poll", cmdline::missingValue(arg), kExitUsage);
        }
        const std::string value = args[++i];
        long n = 0;
        std::vector<long> list;
        auto bad = [&](const char* what) {
            return cmdline::usageError("pelmora-poll", cmdline::badValue(arg, value, what), kExitUsage);
        };
        if (arg == "--port")
            options.port = value;
        else if (arg == "--mode")
            options.mode = value;
        else if (arg == "--address") {
            if (!number(value, 0, 0xFFFF, n))
                return bad("0..65535");
            options.address = static_cast<std::uint16_t>(n);
        } else if (arg == "--sizes") {
            if (!numbers(value, 1, 3, list) || list.size() != 3 || list[0] > 2 || list[2] > 2)
                return bad("A,I,C with A and C 1 or 2, I 1..3");
            for (int k = 0; k < 3; ++k)
                options.sizes[k] = static_cast<std::uint8_t>(list[k]);
        } else if (arg == "--objects") {
            if (!number(value, 1, 255, n))
                return bad("1..255");
            options.objects = static_cast<int>(n);
        } else if (arg == "--first") {
            if (!number(value, 0, 0xFFFFFF, n))
                return bad("an object address");
            options.first = static_cast<std::uint32_t>(n);
        } else if (arg == "--group") {
            if (!number(value, 0, 16, n))
                return bad("0..16");
            options.group = static_cast<int>(n);
        } else if (arg == "--groups") {
            if (!numbers(value, 1, 16, list))
                return bad("groups 1..16 separated by commas");
            options.groups.assign(list.begin(), list.end());
        } else if (arg == "--polls") {
            if (!number(value, 0, 100000, n))
                return bad("a count");
            options.polls = static_cast<int>(n);
        } else if (arg == "--wait") {
            if (!number(value, 0, 60000, n))
                return bad("milliseconds");
            options.waitMs = static_cast<int>(n);
        } else if (arg == "--rs485") {
            options.rs485 = value;
        } else {
            return cmdline::usageError("pelmora-poll", arg.rfind("-", 0) == 0 ? cmdline::unknownOption(arg)
                                                                              : cmdline::unexpectedArgument(arg),
                                       kExitUsage);
        }
    }
    if (options.port.empty()) {
        return cmdline::usageError("pelmora-poll", "which port? Give --port PORT", kExitUsage);
    }
    const auto create = library.function<CreateIECFunction>("CreateIEC");
    if (!create) {
        std::cerr << "pelmora-poll: the library does not export CreateIEC\n";
        return kExitSetup;
    }
    std::unique_ptr<CIEC> iec(create());
    if (!iec) {
        std::cerr << "pelmora-poll: CreateIEC gave nothing\n";
        return kExitSetup;
    }
    try {
        return runSession(*iec, options, std::cout, std::cerr);
    } catch (const SessionStop& stop) {
        std::cout.flush();
        std::cerr << "pelmora-poll: " << stop.why << "\n";
        return stop.code;
    } catch (const CInvalidArgException& e) {
        std::cerr << "pelmora-poll: the library refused an argument or a reply: " << e.what() << "\n";
        return kExitBadReply;
    }
}

const PollProtocolRegistrar registrar{PollProtocol{"iec", "IEC 60870-5-101 master (unbalanced)", kHelp, runIec}};

}  // namespace
