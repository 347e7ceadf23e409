#include "host/Monitor.h"

#include <poll.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "host/Conversion.h"
#include "host/FrameDecoder.h"
#include "host/LineStatistics.h"
#include "host/Verdicts.h"
#include "pelmora.h"
#include "serial/WaitInterrupt.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = StatisticsCounter::Outcome;

// A station is asked for its answers at most this often per interrogation: the confirmation,
// one answer per ASDU of values and the termination, with room for "no data" answers.
constexpr int kIecRequestsPerPoll = 64;
// The station's time to begin an answer once a request has left, before readReply collects.
constexpr std::chrono::milliseconds kIecReaction{20};
constexpr std::chrono::milliseconds kExtraTimeout{200};

std::chrono::microseconds lineTime(const std::string& mode, int characters)
{
    return std::chrono::microseconds(static_cast<long long>(characters) * bitsPerCharacter(mode) * 1'000'000LL / baudOf(mode));
}

std::string rs485StatusText(std::uint8_t status)
{
    switch (status) {
    case kRs485Malformed: return "the setting is not one of off, rts-on-send[,before=MS][,after=MS], rts-after-send[...]";
    case kRs485NoMode:
        return "its driver has no RS-485 mode (a pseudo-terminal, or a USB adapter that switches its transceiver itself: leave "
               "the RS-485 mode out)";
    case kRs485Refused: return "its driver refused it (check the UART and its RTS wiring, or leave the RS-485 mode out)";
    case kRs485Changed: return "its driver holds another setting (a delay beyond what it allows?)";
    case kRs485PortClosed: return "the port is not open";
    default: return "status " + std::to_string(status) + " (the library may be older than this program)";
    }
}

struct MasterDeleter {
    void operator()(CModBus* m) const { delete m; }
    void operator()(CIEC* m) const { delete m; }
};

}  // namespace

struct Monitor::State {
    PelmoraLibrary& library;
    // The plan being polled with its own state; the other plans of the line wait in `parked`
    // (slot k holds plan k's while `active` is not k).
    PollPlan plan;
    std::string port;
    struct PlanSlot {
        PollPlan plan;
        std::vector<Reading> readings;
        long polls = 0;
        bool linkReset = false;
    };
    std::vector<PlanSlot> parked;
    std::size_t active = 0;

    std::unique_ptr<CModBus, MasterDeleter> modbus;
    std::unique_ptr<CIEC, MasterDeleter> iec;
    bool open = false;
    bool linkReset = false;
    CByteArray iecParameters;

    // interrupt()'s: the master's own wait interrupt, so that it ends this Monitor's waits
    // and no other's.
    InterruptPipe interruption;

    StatisticsCounter counter;
    long polls = 0;
    std::vector<Reading> readings;
    std::size_t traceLimit = 200;
    std::function<void(const TraceEntry&)> traceCallback;
    std::optional<std::chrono::milliseconds> responseTimeout;
    WiringExpectation expectation;
    std::string rs485;

    // During a poll: where the trace goes, and the frames received (IEC reads its values
    // from them).
    Snapshot* current = nullptr;
    std::vector<std::vector<std::uint8_t>> received;

    State(PelmoraLibrary& l, PollPlan p, std::string name) : library(l), plan(std::move(p)), port(std::move(name)) {}

    static void trace(void* context, bool sent, const std::uint8_t* bytes, std::uint32_t count)
    {
        auto* s = static_cast<State*>(context);
        try {
            TraceEntry entry;
            entry.at = std::chrono::system_clock::now();
            entry.sent = sent;
            entry.bytes.assign(bytes, bytes + count);
            entry.decoded = decodeFrame(s->plan, sent, entry.bytes);
            if (!sent)
                s->received.push_back(entry.bytes);
            if (s->traceCallback)
                s->traceCallback(entry);
            if (s->current && s->traceLimit > 0) {
                auto& kept = s->current->trace;
                if (kept.size() >= s->traceLimit)
                    kept.erase(kept.begin());
                kept.push_back(std::move(entry));
            }
        } catch (...) {
            // The library must not see an exception from its trace; a lost trace line is
            // the lesser harm.
        }
    }

    // interrupt() came and was not taken yet, or the process is stopping (its wait
    // interrupt, where the program routes its signals, fired: that one is never taken).
    bool interrupted() const { return interruption.raised() || waitInterrupted(); }

    // Takes interrupt() at the end of a poll or a pause: later waits wait again. Whether the
    // poll or pause was interrupted.
    bool takeInterrupt()
    {
        const bool taken = interruption.take();
        return taken || waitInterrupted();
    }

    bool wait(std::chrono::microseconds duration)
    {
        const auto deadline = Clock::now() + duration;
        for (;;) {
            if (interrupted())
                return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return true;
            pollfd p[2] = {{interruption.fd(), POLLIN, 0}, {waitInterrupt(), POLLIN, 0}};
            ::poll(p, 2, static_cast<int>(left.count()));
        }
    }

    std::chrono::milliseconds timeoutFor(int requestCharacters, int answerCharacters) const
    {
        if (responseTimeout)
            return *responseTimeout;
        return std::chrono::ceil<std::chrono::milliseconds>(lineTime(plan.mode, requestCharacters + answerCharacters))
               + kExtraTimeout;
    }

    void lose(Snapshot& snapshot, const std::string& what)
    {
        snapshot.portLost = true;
        snapshot.error = "port " + port + " lost: the device hung up or failed (adapter pulled out?)" + (what.empty() ? "" : " " + what);
        closePort();
    }

    void closePort()
    {
        modbus.reset();
        iec.reset();
        open = false;
        linkReset = false;
        for (PlanSlot& slot : parked)
            slot.linkReset = false;
    }

    // Makes plan `index` the one polled: its readings, poll numbers and link state.
    void activate(std::size_t index)
    {
        if (index == active)
            return;
        auto swapWith = [&](PlanSlot& slot) {
            std::swap(plan, slot.plan);
            std::swap(readings, slot.readings);
            std::swap(polls, slot.polls);
            std::swap(linkReset, slot.linkReset);
        };
        swapWith(parked[active]);   // park the active plan in its own slot
        swapWith(parked[index]);    // and take the wanted one out of its slot
        active = index;
        iecParameters = CByteArray{static_cast<std::uint8_t>(plan.asduAddressSize), static_cast<std::uint8_t>(plan.objectAddressSize),
                                   static_cast<std::uint8_t>(plan.causeSize), 0, 0, 6, 0};
    }

    const PollPlan& planAt(std::size_t index) const { return index == active ? plan : parked[index].plan; }

    void pollModbus(Snapshot& snapshot);
    void pollIec(Snapshot& snapshot);
    void takeIecValues(std::size_t from, Snapshot& snapshot, bool& terminated);
};

void Monitor::State::pollModbus(Snapshot& snapshot)
{
    const bool ascii = plan.protocol == LineProtocol::ModbusAscii;
    for (const ReadBlock& block : readBlocks(plan)) {
        if (interrupted()) {
            snapshot.interrupted = true;
            return;
        }
        const int requestChars = ascii ? 17 : 8;
        const int answerChars = ascii ? 11 + 4 * block.count : 5 + 2 * block.count;
        const auto timeout = timeoutFor(requestChars, answerChars);
        CByteArray data{static_cast<std::uint8_t>(block.count >> 8), static_cast<std::uint8_t>(block.count & 0xFF)};
        CByteArray reply;
        std::uint8_t status = 0;
        std::string failure;
        auto started = Clock::now();
        const std::uint32_t lateBefore = modbus->lateReplies();
        try {
            // The send may first wait for a quiet line (reply recovery): no part of the response time.
            if (ascii) {
                modbus->sendAscii(static_cast<std::uint8_t>(plan.address), 3, block.start, data);
                started = Clock::now();
                status = modbus->receiveAsciiFrame(reply, static_cast<std::uint32_t>(timeout.count()));
            } else {
                modbus->sendRtu(static_cast<std::uint8_t>(plan.address), 3, block.start, data);
                started = Clock::now();
                status = modbus->receiveRtuFrame(reply, static_cast<std::uint32_t>(timeout.count()));
            }
        } catch (const CInvalidArgException& e) {
            failure = std::string("the reply is shorter than its fields (") + e.what() + ")";
        }
        const auto elapsed = Clock::now() - started;
        counter.addLateReplies(modbus->lateReplies() - lateBefore);
        auto fail = [&](const std::string& why) {
            for (int k : block.registers)
                readings[static_cast<std::size_t>(k)].valid = false;
            if (snapshot.error.empty())
                snapshot.error = why;
        };
        const std::string where = "registers " + std::to_string(block.start) + ".." + std::to_string(block.start + block.count - 1);
        if (interrupted() && status == pelmora::modbus_status::kTooShort) {
            snapshot.interrupted = true;
            return;
        }
        if (!failure.empty()) {
            counter.record(Outcome::OtherError, elapsed);
            fail(where + ": " + failure);
            continue;
        }
        if (status == pelmora::modbus_status::kPortLost) {
            fail("port lost");
            lose(snapshot, "");
            return;
        }
        if (status == pelmora::modbus_status::kTooShort) {
            counter.record(Outcome::Timeout, elapsed);
            snapshot.unanswered = true;
            fail(where + ": no answer from slave " + std::to_string(plan.address) + " within " + std::to_string(timeout.count()) + " ms");
            continue;
        }
        if (status == pelmora::modbus_status::kBadCheck) {
            counter.record(Outcome::ChecksumError, elapsed);
            fail(where + ": " + (ascii ? "LRC" : "CRC") + " error in the reply");
            continue;
        }
        if (status == pelmora::modbus_status::kWrongReply) {
            counter.record(Outcome::WrongReply, elapsed);
            fail(where + ": slave " + std::to_string(plan.address)
                 + " answered with a reply that does not fit the request (the answer to another request?)");
            continue;
        }
        if (status >= pelmora::modbus_status::kExceptionBase) {
            counter.record(Outcome::OtherError, elapsed);
            const int code = status - pelmora::modbus_status::kExceptionBase;
            snapshot.exceptionCode = code;
            const std::string name = modbusExceptionName(code);
            fail(where + ": exception " + std::to_string(code) + (name.empty() ? "" : " (" + name + ")"));
            continue;
        }
        if (status != pelmora::modbus_status::kAccepted) {
            counter.record(Outcome::OtherError, elapsed);
            fail(where + ": the reply is not a Modbus ASCII frame");
            continue;
        }
        if (reply.GetSize() != 2 + 2 * block.count) {
            counter.record(Outcome::OtherError, elapsed);
            fail(where + ": the reply holds " + std::to_string(reply.GetSize() - 2) + " data bytes, "
                 + std::to_string(2 * block.count) + " were asked for");
            continue;
        }
        counter.record(Outcome::Answer, elapsed);
        const auto at = Clock::now();
        const std::uint8_t* bytes = reply.GetData() + 2;
        const std::size_t size = reply.GetSize() - 2;
        for (int k : block.registers) {
            const RegisterPlan& r = plan.registers[static_cast<std::size_t>(k)];
            const std::size_t offset = 2 * static_cast<std::size_t>(r.address - block.start);
            const std::size_t length = 2 * static_cast<std::size_t>(wordsOf(r));
            // A register that reaches past what function 3 addresses (4 bytes at 0xFFFF) has
            // only part of it in the reply: it is not read.
            if (offset > size || length > size - offset) {
                if (snapshot.error.empty())
                    snapshot.error = "register " + r.name + " at " + std::to_string(r.address) + ": its " + std::to_string(r.byteCount)
                                     + " bytes reach past the last Modbus register (65535); correct its address or byte count";
                continue;
            }
            readings[static_cast<std::size_t>(k)] = readingOf(r, codeOf(r, {bytes + offset, length}), at);
        }
    }
}

void Monitor::State::takeIecValues(std::size_t from, Snapshot&, bool& terminated)
{
    const IecSizes sizes{plan.asduAddressSize, plan.objectAddressSize, plan.causeSize};
    const auto at = Clock::now();
    for (std::size_t f = from; f < received.size(); ++f) {
        IecAsdu asdu;
        if (!parseFt12UserData(received[f], sizes, asdu) || asdu.negative)
            continue;
        if (asdu.type == 100 && asdu.cause == 10)
            terminated = true;
        // Periodic, background, spontaneous, requested and interrogated values all count.
        if (!((asdu.cause >= 1 && asdu.cause <= 5) || (asdu.cause >= 20 && asdu.cause <= 36)))
            continue;
        for (const IecObject& o : asdu.objects)
            for (std::size_t k = 0; k < plan.registers.size(); ++k) {
                const RegisterPlan& r = plan.registers[k];
                if (r.address != o.address)
                    continue;
                const std::int64_t code = r.isSigned ? static_cast<std::int64_t>(o.value) : static_cast<std::int64_t>(o.raw);
                readings[k] = readingOf(r, code, at);
                readings[k].quality = o.quality;
            }
    }
}

void Monitor::State::pollIec(Snapshot& snapshot)
{
    const auto address = static_cast<std::uint16_t>(plan.address);
    const int link = plan.asduAddressSize;
    const int fixedChars = 4 + link;
    CByteArray& p = iecParameters;
    auto checkLost = [&]() {
        if (iec->portLost()) {
            lose(snapshot, "");
            return true;
        }
        return false;
    };
    if (!linkReset) {
        const auto started = Clock::now();
        const bool ok = iec->resetLink(address, p);
        const auto elapsed = Clock::now() - started;
        if (checkLost())
            return;
        if (interrupted()) {
            snapshot.interrupted = true;
            return;
        }
        counter.record(ok ? Outcome::Answer : Outcome::Timeout, elapsed);
        if (!ok) {
            snapshot.unanswered = true;
            snapshot.error = "no answer to the reset of the link from station " + std::to_string(plan.address);
            return;
        }
        linkReset = true;
    }

    // The values come from the frames themselves (takeIecValues), by object address. readReply
    // is given no expected objects: its positional unpacking of an interrogation answer would
    // read past the end of an ASDU that holds fewer of them than expected (a station splits
    // its answer into several), which the library reports as CInvalidArgException.
    const CStringArray objectList;
    const CByteArray groups;
    const std::size_t firstFrame = received.size();

    // One request (the interrogation, or a request for class 1 or 2 data) and its answer.
    // Returns the readReply status, or nothing when the poll must end (lost, interrupted).
    auto exchange = [&](auto&& send, int requestChars) -> std::optional<std::uint8_t> {
        const std::uint32_t lateBefore = iec->lateReplies();
        const std::size_t beforeSend = received.size();
        send();
        // What reply recovery dropped before the request is no answer to it, nor is its
        // wait for a quiet line part of the response time.
        received.resize(beforeSend);
        counter.addLateReplies(iec->lateReplies() - lateBefore);
        const auto started = Clock::now();
        const auto deadline = started + timeoutFor(requestChars, 0) + lineTime(plan.mode, 255 + 6);
        std::uint8_t status = pelmora::iec_status::kNothing;
        if (!wait(lineTime(plan.mode, requestChars) + kIecReaction)) {
            snapshot.interrupted = true;
            return std::nullopt;
        }
        for (;;) {
            CByteArray values;
            std::uint16_t ms = 0, minutes = 0;
            status = iec->readReply(values, p, objectList, groups, ms, minutes);
            if (status == pelmora::iec_status::kPortLost || checkLost()) {
                if (!snapshot.portLost)
                    lose(snapshot, "");
                return std::nullopt;
            }
            if (interrupted()) {
                snapshot.interrupted = true;
                return std::nullopt;
            }
            if (status != pelmora::iec_status::kNothing || Clock::now() >= deadline)
                break;
        }
        const auto elapsed = Clock::now() - started;
        switch (status) {
        case pelmora::iec_status::kNothing:
            counter.record(Outcome::Timeout, elapsed);
            snapshot.unanswered = true;
            break;
        case pelmora::iec_status::kBadChecksum: counter.record(Outcome::ChecksumError, elapsed); break;
        case pelmora::iec_status::kAccepted:
        case pelmora::iec_status::kNoData:
        case pelmora::iec_status::kSingleCharacter: counter.record(Outcome::Answer, elapsed); break;
        default: counter.record(Outcome::OtherError, elapsed); break;
        }
        return status;
    };

    try {
        p.SetAt(4, 0);  // the station, not a group
        p.SetAt(5, 6);  // activation
        const int interrogationChars = 6 + link + 3 + plan.causeSize + link + plan.objectAddressSize + 1;
        auto status = exchange([&] { iec->sendRequest(address, 100, 0, CByteArray{0, 0}, p); }, interrogationChars);
        if (!status)
            return;
        if (*status == pelmora::iec_status::kNothing) {
            snapshot.error = "no answer to the interrogation from station " + std::to_string(plan.address);
            linkReset = false;
            return;
        }
        bool terminated = false;
        bool gotValues = false;
        std::size_t taken = firstFrame;
        auto take = [&] {
            const long before = static_cast<long>(std::count_if(readings.begin(), readings.end(), [](const Reading& r) { return r.valid; }));
            takeIecValues(taken, snapshot, terminated);
            taken = received.size();
            const long after = static_cast<long>(std::count_if(readings.begin(), readings.end(), [](const Reading& r) { return r.valid; }));
            gotValues = gotValues || after > before;
        };
        take();
        for (int k = 0; k < kIecRequestsPerPoll && !terminated; ++k) {
            std::int32_t applyFcb = 1;
            const bool classOne = iec->lastAnswer() & pelmora::iec_answer::kAcd;
            status = exchange(
                [&] {
                    if (classOne)
                        iec->requestClass1(address, p, applyFcb);
                    else
                        iec->requestClass2(address, p, applyFcb);
                },
                fixedChars);
            if (!status)
                return;
            take();
            if (*status == pelmora::iec_status::kNothing) {
                snapshot.error = "station " + std::to_string(plan.address) + " stopped answering during the interrogation";
                return;
            }
            // Nothing more waiting: a station that ends its interrogation without a
            // termination has sent all it had.
            const std::uint8_t bits = iec->lastAnswer();
            const bool noData = *status == pelmora::iec_status::kNoData
                                || ((bits & pelmora::iec_answer::kFrame) && (bits & pelmora::iec_answer::kFunction) == 9)
                                || *status == pelmora::iec_status::kSingleCharacter;
            if (noData && !(bits & pelmora::iec_answer::kAcd) && gotValues)
                break;
        }
        if (!gotValues && snapshot.error.empty())
            snapshot.error = "the interrogation brought no values";
    } catch (const CInvalidArgException& e) {
        snapshot.error = std::string("the library refused a reply: ") + e.what();
    }
}

Monitor::Monitor(PelmoraLibrary& library, PollPlan plan, std::string port)
    : m(std::make_unique<State>(library, std::move(plan), std::move(port)))
{
    m->readings.resize(m->plan.registers.size());
}

Monitor::Monitor(PelmoraLibrary& library, std::vector<PollPlan> plans, std::string port)
    : m(std::make_unique<State>(library, plans.empty() ? PollPlan{} : std::move(plans.front()), std::move(port)))
{
    m->readings.resize(m->plan.registers.size());
    // Slot 0 is the active plan's place while it is out; the others hold their plans.
    m->parked.resize(std::max<std::size_t>(plans.size(), 1));
    for (std::size_t k = 1; k < plans.size(); ++k) {
        m->parked[k].plan = std::move(plans[k]);
        m->parked[k].readings.resize(m->parked[k].plan.registers.size());
    }
}

Monitor::~Monitor()
{
    close();
}

bool Monitor::open(std::string& error)
{
    close();
    const bool iec = m->plan.protocol == LineProtocol::Iec101;
    if (iec) {
        const auto create = m->library.function<CreateIECFunction>("CreateIEC");
        if (!create) {
            error = m->library.path() + " does not export CreateIEC";
            return false;
        }
        m->iec.reset(create());
    } else {
        const auto create = m->library.function<CreateMBFunction>("CreateMB");
        if (!create) {
            error = m->library.path() + " does not export CreateMB";
            return false;
        }
        m->modbus.reset(create());
    }
    if (!m->iec && !m->modbus) {
        error = "the library could not create its master";
        return false;
    }
    const bool opened = iec ? m->iec->open(CString(m->port)) : m->modbus->open(CString(m->port));
    if (!opened) {
        error = "cannot open port \"" + m->port + "\": it does not exist, is not a serial device, or another program holds it";
        m->closePort();
        return false;
    }
    if (!m->rs485.empty()) {
        const std::uint8_t status = iec ? m->iec->setRs485(CString(m->rs485)) : m->modbus->setRs485(CString(m->rs485));
        if (status != kRs485Applied) {
            error = "port \"" + m->port + "\" does not take the RS-485 mode \"" + m->rs485 + "\": " + rs485StatusText(status);
            m->closePort();
            return false;
        }
    }
    const bool set = iec ? m->iec->setMode(CString(m->plan.mode)) : m->modbus->setMode(CString(m->plan.mode));
    if (!set) {
        error = "the port does not take the mode \"" + m->plan.mode + "\"";
        m->closePort();
        return false;
    }
    // The master's own wait interrupt: the process's is the program's to set, and every
    // other Monitor's master keeps waiting when this one is interrupted.
    if (iec) {
        m->iec->setWaitInterrupt(m->interruption.fd());
        m->iec->setFrameTrace(&State::trace, m.get());
        // A late answer is dropped before the next request, never taken for its answer.
        m->iec->setReplyRecovery(static_cast<std::uint32_t>(m->timeoutFor(0, 255 + 6).count()));
        m->iecParameters = CByteArray{static_cast<std::uint8_t>(m->plan.asduAddressSize),
                                      static_cast<std::uint8_t>(m->plan.objectAddressSize),
                                      static_cast<std::uint8_t>(m->plan.causeSize), 0, 0, 6, 0};
    } else {
        m->modbus->setWaitInterrupt(m->interruption.fd());
        m->modbus->setFrameTrace(&State::trace, m.get());
        m->modbus->setReplyRecovery(true);
    }
    m->open = true;
    m->counter.reset();
    return true;
}

void Monitor::close()
{
    if (m->open || m->modbus || m->iec)
        m->closePort();
}

bool Monitor::isOpen() const
{
    return m->open;
}

Snapshot Monitor::poll(std::size_t index)
{
    if (index >= planCount())
        index = 0;
    if (!m->parked.empty())
        m->activate(index);
    return poll();
}

std::size_t Monitor::planCount() const
{
    return std::max<std::size_t>(m->parked.size(), 1);
}

Snapshot Monitor::poll()
{
    Snapshot snapshot;
    snapshot.poll = ++m->polls;
    snapshot.at = std::chrono::system_clock::now();
    m->current = &snapshot;
    m->received.clear();
    // Valid means read in this poll: whatever does not come (a port that is not open, a link
    // that is not reset, a request unanswered) stays not valid.
    for (Reading& reading : m->readings) {
        reading.valid = false;
        reading.quality = 0;
    }
    if (!m->open) {
        snapshot.error = "the port is not open";
    } else if (m->interrupted()) {
        snapshot.interrupted = true;
    } else if (m->plan.protocol == LineProtocol::Iec101) {
        m->pollIec(snapshot);
    } else {
        m->pollModbus(snapshot);
    }
    m->current = nullptr;
    if (m->takeInterrupt())
        snapshot.interrupted = true;
    snapshot.readings = m->readings;
    // A value its station flags (invalid, overflow, not topical, ...) is shown, not judged.
    std::vector<Reading> judged = snapshot.readings;
    for (Reading& reading : judged)
        reading.valid = judgeable(reading);
    snapshot.phasors = phasorsOf(m->plan, judged);
    snapshot.verdicts = judgeWiring(m->plan, judged, m->expectation);
    snapshot.statistics = m->counter.statistics();
    return snapshot;
}

void Monitor::interrupt()
{
    m->interruption.raise();
}

bool Monitor::pause(std::chrono::milliseconds duration)
{
    const bool whole = m->wait(duration);
    // An interrupt() that came as the time ran out is this pause's too: taken here, it is
    // reported here, and the next poll waits normally.
    return !m->takeInterrupt() && whole;
}

const PollPlan& Monitor::plan() const
{
    return m->planAt(0);
}

const PollPlan& Monitor::plan(std::size_t index) const
{
    return m->planAt(index < planCount() ? index : 0);
}

const LineStatistics& Monitor::statistics() const
{
    return m->counter.statistics();
}

void Monitor::setTraceLimit(std::size_t entries)
{
    m->traceLimit = entries;
}

void Monitor::setTraceCallback(std::function<void(const TraceEntry&)> callback)
{
    m->traceCallback = std::move(callback);
}

void Monitor::setResponseTimeout(std::chrono::milliseconds timeout)
{
    m->responseTimeout = timeout;
}

void Monitor::setExpectation(const WiringExpectation& expected)
{
    m->expectation = expected;
}

const WiringExpectation& Monitor::expectation() const
{
    return m->expectation;
}

void Monitor::setRs485(std::string setting)
{
    m->rs485 = std::move(setting);
}

}  // namespace host
