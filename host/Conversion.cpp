/*
 * Turns a register's raw code into a reading and groups a plan's registers into Modbus read
 * requests. readingOf chains secondaryOf, the ratio and unit scale, and setpointState, which
 * compares limitMeasure against the limits; codeOf and wordsOf size a register from its byteCount;
 * readBlocks packs registers by address into function-3 requests; baudOf and bitsPerCharacter read
 * a line's mode with fallbacks.
 */
#include "host/Conversion.h"

#include "serial/LineMode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace host {

double secondaryOf(const RegisterPlan& r, std::int64_t code)
{
    return r.quantity ? measure::decode(code, *r.quantity, r.k1) : measure::decodePlain(code, r.k1);
}

double limitMeasure(const RegisterPlan& r, double secondary)
{
    const double nominalCode = r.quantity == measure::Quantity::f ? 50000.0 : 5000.0;
    // Needs a measured quantity, which setpointState checks before calling; e.g. a secondary of
    // -2.5 with a nominal of 5 gives 2.5 / 5 * 5000 = 2500.
    return std::fabs(secondary) / measure::nominal(*r.quantity) * nominalCode;
}

SetpointState setpointState(const RegisterPlan& r, double secondary)
{
    if (!r.quantity || (!r.lowerLimit && !r.upperLimit) || std::isnan(secondary))
        return SetpointState::NotSet;
    const double m = limitMeasure(r, secondary);
    // The lower limit is tested first, so a value that fails both limits reports Below.
    if (r.lowerLimit && m < *r.lowerLimit)
        return SetpointState::Below;
    if (r.upperLimit && m > *r.upperLimit)
        return SetpointState::Above;
    return SetpointState::Within;
}

Reading readingOf(const RegisterPlan& r, std::int64_t code, std::chrono::steady_clock::time_point at)
{
    Reading reading;
    reading.valid = true;
    reading.code = code;
    reading.secondary = secondaryOf(r, code);
    // A unitScale of 0 counts as 1; e.g. secondary 100, ratio 10, unitScale 1000 give a value of
    // 1.
    reading.value = reading.secondary * r.ratio / (r.unitScale != 0.0 ? r.unitScale : 1.0);
    reading.setpoint = setpointState(r, reading.secondary);
    reading.readAt = at;
    return reading;
}

std::int64_t codeOf(const RegisterPlan& r, std::span<const std::uint8_t> bytes)
{
    // byteCount is clamped to 1..8 and never exceeds the bytes given, so 4 bytes with byteCount 2
    // decode the last 2 only.
    const std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(std::clamp(r.byteCount, 1, 8)));
    return measure::codeFromBytes(bytes.subspan(bytes.size() - n), r.isSigned);
}

int wordsOf(const RegisterPlan& r)
{
    // Rounds up to whole words, at least one: 3 bytes take 2 words, 0 bytes take 1.
    return std::max(1, (r.byteCount + 1) / 2);
}

std::vector<ReadBlock> readBlocks(const PollPlan& plan, int maxGap)
{
    std::vector<int> order(plan.registers.size());
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps plan order among registers that share an address.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return plan.registers[static_cast<std::size_t>(a)].address < plan.registers[static_cast<std::size_t>(b)].address;
    });
    std::vector<ReadBlock> blocks;
    for (int k : order) {
        const RegisterPlan& r = plan.registers[static_cast<std::size_t>(k)];
        if (r.address > 0xFFFF)
            continue;  // beyond what function 3 reaches
        const long first = static_cast<long>(r.address);
        const long end = std::min<long>(first + wordsOf(r), 0x10000);
        if (!blocks.empty()) {
            ReadBlock& b = blocks.back();
            const long blockEnd = b.start + b.count;
            // Overlapping registers give a negative gap and always join; e.g. a block at 100 of 2
            // words, next register at 104, maxGap 2: 104 - 102 = 2 joins, count becomes 5.
            if (first - blockEnd <= maxGap && std::max(end, blockEnd) - b.start <= 125) {
                b.count = static_cast<int>(std::max(end, blockEnd) - b.start);
                b.registers.push_back(k);
                continue;
            }
        }
        blocks.push_back({static_cast<std::uint16_t>(first), static_cast<int>(end - first), {k}});
    }
    return blocks;
}

int baudOf(const std::string& mode)
{
    const std::optional<LineMode> line = parseMode(mode);
    return line ? static_cast<int>(line->baud) : 9600;
}

int bitsPerCharacter(const std::string& mode)
{
    const std::optional<LineMode> line = parseMode(mode);
    return line ? ::bitsPerCharacter(*line) : 1 + 8 + 1;
}

}  // namespace host
