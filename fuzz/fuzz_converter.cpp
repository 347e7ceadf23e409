// The value converter with fuzzed description, name and coefficient lists and raw bytes.
#include "FuzzInput.h"
#include "pelmora/converter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    Pelmora converter;
    // The first five input bytes set the kind scales through fixed factors, so a byte of 14 gives
    // a phase voltage scale of 2.0 and a zero byte gives a zero scale.
    converter.phaseVoltageScale = in.byte() / 7.0;
    converter.lineVoltageScale = in.byte() / 3.0;
    converter.currentScale = in.byte() / 11.0;
    converter.phasePowerScale = in.byte() * 1.5;
    converter.totalPowerScale = in.byte() * 4.5;
    const bool scale = in.flag();

    CStringArray descriptions, names, values, coefficients;
    auto fill = [&](CStringArray& list) {
        // Each list takes at most 15 texts (one byte mod 16) of up to 24 bytes each, and stops
        // early once the input runs out.
        for (int n = in.byte() % 16; n > 0 && !in.empty(); --n)
            list.Add(CString(in.text(24)));
    };
    fill(descriptions);
    fill(names);
    fill(values);
    fill(coefficients);
    // Whatever the lists left becomes the raw register bytes.
    auto raw = in.rest();
    converter.rawBytes = CByteArray(raw.data(), raw.size());
    try {
        // Only CInvalidArgException is caught; any other exception leaves the target.
        converter.convert(descriptions, names, values, coefficients, scale);
    } catch (const CInvalidArgException&) {
    }
    return 0;
}
