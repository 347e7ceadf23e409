// pelmora-poll --protocol iec: a controlling station session through the library's CIEC.
// Resets the link, asks its status, measures and transfers the transmission delay,
// synchronises the clock, interrogates, polls class 2 data and prints the values with their
// object addresses and time tags.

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
#include "PelmoraLibrary.h"
#include "PollProtocol.h"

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
    "  --no-clock          skip the clock synchronisation\n";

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

    // Reads one reply after the host's wait; prints what it carried.
    std::uint8_t read(const char* what)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_options.waitMs));
        CByteArray values;
        std::uint16_t ms = 0, minutes = 0;
        const std::uint8_t status = m_iec.readReply(values, m_parameters, m_objectList, m_groups, ms, minutes);
        const int cause = m_parameters.GetAt(5), type = m_parameters.GetAt(6);
        m_out << what << ": status " << int(status) << " (" << statusText(status) << ")";
        if (values.GetSize() >= 2)
            m_out << ", type " << type << ", cause " << cause;
        m_out << "\n";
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
        m_lastValues = values.GetSize();
        return status;
    }

    std::uint8_t pollClass2(const char* what)
    {
        std::int32_t rule = 1;
        m_iec.requestClass2(m_options.address, m_parameters, rule);
        return read(what);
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
    CIEC& m_iec;
    const IecPollOptions& m_options;
    std::ostream& m_out;
    CByteArray m_parameters, m_groups;
    CStringArray m_objectList;
    std::ptrdiff_t m_lastValues = 0;
};

int runSession(CIEC& iec, const IecPollOptions& options, std::ostream& out, std::ostream& err)
{
    if (!iec.open(CString(options.port))) {
        err << "pelmora-poll: cannot open " << options.port << "\n";
        return kExitSetup;
    }
    if (!iec.setMode(CString(options.mode))) {
        err << "pelmora-poll: bad or refused mode \"" << options.mode << "\"\n";
        return kExitSetup;
    }
    Session session(iec, options, out);
    CByteArray& p = session.parameters();
    const std::uint16_t a = options.address;

    const bool reset = iec.resetLink(a, p);
    out << "reset of link: " << (reset ? "ok" : "no answer") << "\n";
    if (!reset)
        return kExitNoAnswer;
    out << "status of link: " << (iec.requestLinkStatus(a, p) ? "ok" : "no answer") << "\n";

    if (options.delay) {
        const std::uint16_t delay = iec.acquireDelay(a, p);
        out << "transmission delay: " << delay << " ms" << (delay ? "" : " (below 1 ms, or not measured)") << "\n";
        if (delay)
            out << "delay transfer: " << (iec.sendDelay(a, p, delay) ? "confirmed" : "not confirmed") << "\n";
    }
    if (options.clock) {
        iec.syncClock(a, p);
        session.read("clock synchronisation");
        session.pollClass2("clock confirmation");
    }

    p.SetAt(4, static_cast<std::uint8_t>(options.group));
    p.SetAt(5, 6);
    iec.sendRequest(a, 100, 0, CByteArray{0, 0}, p);
    std::uint8_t status = session.read("interrogation");
    if (status != 0 && status != 229)
        return status >= 44 && status <= 47 ? kExitException : kExitBadReply;
    bool gotValues = false;
    // Confirmation, the values, termination; the station says "no data" when it is done.
    for (int k = 0; k < 64; ++k) {
        status = session.pollClass2("class 2");
        const int cause = p.GetAt(5), type = p.GetAt(6);
        if (status == 0 && cause >= 20 && cause <= 36)
            gotValues = true;
        if (status != 0 || (type == 100 && cause == 10))
            break;
    }
    for (int k = 0; k < options.polls; ++k)
        session.pollClass2("class 2");
    if (!gotValues) {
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
        if (i + 1 >= args.size()) {
            std::cerr << "pelmora-poll: unknown argument or missing value: \"" << arg << "\" (see --help)\n";
            return kExitUsage;
        }
        const std::string value = args[++i];
        long n = 0;
        std::vector<long> list;
        auto bad = [&](const char* what) {
            std::cerr << "pelmora-poll: " << arg << " \"" << value << "\": " << what << "\n";
            return kExitUsage;
        };
        if (arg == "--port")
            options.port = value;
        else if (arg == "--mode")
            options.mode = value;
        else if (arg == "--address") {
            if (!number(value, 0, 0xFFFF, n))
                return bad("expected 0..65535");
            options.address = static_cast<std::uint16_t>(n);
        } else if (arg == "--sizes") {
            if (!numbers(value, 1, 3, list) || list.size() != 3 || list[0] > 2 || list[2] > 2)
                return bad("expected A,I,C with A and C 1 or 2, I 1..3");
            for (int k = 0; k < 3; ++k)
                options.sizes[k] = static_cast<std::uint8_t>(list[k]);
        } else if (arg == "--objects") {
            if (!number(value, 1, 255, n))
                return bad("expected 1..255");
            options.objects = static_cast<int>(n);
        } else if (arg == "--first") {
            if (!number(value, 0, 0xFFFFFF, n))
                return bad("expected an object address");
            options.first = static_cast<std::uint32_t>(n);
        } else if (arg == "--group") {
            if (!number(value, 0, 16, n))
                return bad("expected 0..16");
            options.group = static_cast<int>(n);
        } else if (arg == "--groups") {
            if (!numbers(value, 1, 16, list))
                return bad("expected groups 1..16 separated by commas");
            options.groups.assign(list.begin(), list.end());
        } else if (arg == "--polls") {
            if (!number(value, 0, 100000, n))
                return bad("expected a count");
            options.polls = static_cast<int>(n);
        } else if (arg == "--wait") {
            if (!number(value, 0, 60000, n))
                return bad("expected milliseconds");
            options.waitMs = static_cast<int>(n);
        } else {
            std::cerr << "pelmora-poll: unknown argument \"" << arg << "\" (see --help)\n";
            return kExitUsage;
        }
    }
    if (options.port.empty()) {
        std::cerr << "pelmora-poll: which port? Give --port (see --help)\n";
        return kExitUsage;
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
    } catch (const CInvalidArgException& e) {
        std::cerr << "pelmora-poll: the library refused an argument or a reply: " << e.what() << "\n";
        return kExitBadReply;
    }
}

const PollProtocolRegistrar registrar{PollProtocol{"iec", "IEC 60870-5-101 master (unbalanced)", kHelp, runIec}};

}  // namespace
