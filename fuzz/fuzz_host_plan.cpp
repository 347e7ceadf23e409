// The host's side of a poll on outside bytes: a .dat file and a module image as the plan takes
// them (the configuration loaded as "Открыть" loads it, the coefficients from the image or from
// what a write would send), then a reply: decoded for the trace, its registers' codes
// converted, the wiring judged, the poll written out as text, JSON and CSV.
//
// Input: the .dat (a length of two octets, then its bytes), the module image (the same), one
// octet of choices (bit 0: the reply is a request the host sent), then the reply.
#include "FuzzInput.h"

#include "files/ConfigurationFile.h"
#include "files/DatFile.h"
#include "host/Conversion.h"
#include "host/FrameDecoder.h"
#include "host/Output.h"
#include "host/PlanFromConfiguration.h"
#include "host/Verdicts.h"
#include "model/MemoryMainForm.h"

#include <QByteArrayView>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::vector<std::uint8_t> datBytes = in.bytes(65535);
    const std::vector<std::uint8_t> imageBytes = in.bytes(65535);
    const bool sent = in.flag();
    // Copies of exactly their size, so that a read past the end is seen by the sanitizer.
    const std::vector<std::uint8_t> reply = in.rest();
    const QByteArray dat(reinterpret_cast<const char*>(datBytes.data()), static_cast<qsizetype>(datBytes.size()));
    const QByteArray image(reinterpret_cast<const char*>(imageBytes.data()), static_cast<qsizetype>(imageBytes.size()));

    host::PollPlan plan;
    if (const dat::ReadResult read = dat::read(QByteArrayView(dat)); read.file) {
        MemoryMainForm form;
        loadConfiguration(*read.file, form);
        plan = host::planFromConfiguration(form, image);
    }
    for (const host::RegisterPlan& r : plan.registers)
        if (r.textK1 && *r.textK1 == r.k1)  // kept only where it differs
            std::abort();

    const std::span<const std::uint8_t> bytes(reply);
    const std::string decoded = host::decodeFrame(plan, sent, bytes);
    if (decoded.empty())
        std::abort();
    host::IecAsdu asdu;
    host::parseFt12UserData(bytes, {plan.asduAddressSize, plan.objectAddressSize, plan.causeSize}, asdu);
    host::decodeModbusRtu(bytes, sent);
    host::decodeModbusAscii(bytes, sent);

    // Each register's code from the reply, as far as it goes.
    host::Snapshot snapshot;
    snapshot.poll = 1;
    const auto at = std::chrono::steady_clock::now();
    std::size_t offset = 0;
    for (const host::RegisterPlan& r : plan.registers) {
        const std::size_t n = 2 * static_cast<std::size_t>(host::wordsOf(r));
        if (offset + n > reply.size()) {
            snapshot.readings.emplace_back();
            continue;
        }
        const std::int64_t code = host::codeOf(r, bytes.subspan(offset, n));
        offset += n;
        const int b = std::clamp(r.byteCount, 1, 8);
        if (code < measure::minCode(b, r.isSigned) || code > measure::maxCode(b, r.isSigned))
            std::abort();
        host::Reading reading = host::readingOf(r, code, at);
        reading.quality = static_cast<std::uint8_t>(code);
        snapshot.readings.push_back(reading);
    }
    std::vector<host::Reading> judged = snapshot.readings;
    for (host::Reading& r : judged)
        r.valid = host::judgeable(r);
    snapshot.phasors = host::phasorsOf(plan, judged);
    snapshot.verdicts = host::judgeWiring(plan, judged);
    if (host::snapshotText(plan, snapshot).empty() || host::jsonLine(plan, snapshot).empty())
        std::abort();
    host::CsvLog::headerLine(plan);
    host::CsvLog::line(plan, snapshot);
    host::coefficientNote(plan);
    return 0;
}
