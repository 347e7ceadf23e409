#pragma once

/// @file
/// Pelmora: turns the raw bytes of measured values into value texts.
///
/// A host gets one from CreatePelmora(), writes the five scales and fills rawBytes, calls
/// convert(), and deletes the object through its virtual destructor.

#include <cstdint>

#include "pelmora/export.h"
#include "pelmora/types.h"

class Pelmora {
public:
    Pelmora();
    Pelmora(const Pelmora&) = delete;
    Pelmora& operator=(const Pelmora&) = delete;

    virtual ~Pelmora();

    /// First pass: for every register triple of descriptions (description text ending in
    /// "(<name>)", an unused text, the byte count), finds its name in names, cuts the
    /// register's bytes from rawBytes (one run, register after register), divides by the
    /// register's coefficient when scale is true, keeps 16 bits (unsigned for names
    /// beginning with 'f', signed otherwise) and writes "%d" to values at the name's index.
    /// Second pass, only when scale is true: multiplies every value by the scale of its kind
    /// of quantity and writes it with three decimals. Indexes outside the lists raise
    /// CInvalidArgException; values keeps what was written before.
    virtual void convert(const CStringArray& descriptions, const CStringArray& names,
                         CStringArray& values, const CStringArray& coefficients, bool scale);
    /// Big-endian integer of count bytes from start (positions wrap at 256, reading stops at
    /// the array's end, 32 bits kept). With divide, divided by the number coefficients[index]
    /// spells and rounded to the nearest integer; a coefficient that spells zero (or that is
    /// not a finite number) leaves the value undivided.
    virtual std::int32_t extractValue(std::uint8_t count, std::uint8_t start, const CByteArray& bytes,
                                      const CStringArray& coefficients, std::int32_t index, bool divide);
    /// Integer part, plus one when the first decimal digit is 5 or more (2.45 -> 2,
    /// 2.5 -> 3); negative numbers mirror this (-2.5 -> -3).
    virtual std::int32_t roundValue(double x);

    double phaseVoltageScale = 0.0;   ///< phase voltages and the output code "Nout"
    double lineVoltageScale = 0.0;    ///< line voltages
    double currentScale = 0.0;        ///< currents
    double phasePowerScale = 0.0;     ///< per-phase active, reactive, apparent power
    double totalPowerScale = 0.0;     ///< total active, reactive, apparent power
    double nominalPhaseVoltage = 57.735;
    double nominalCurrent = 5.0;
    std::uint16_t nominalCode = 5000;
    CByteArray spareBytes;
    CByteArray rawBytes;  ///< the bytes convert() reads
};

extern "C" {
/// A new converter with its default nominal values; null when memory is exhausted.
PELMORA_API Pelmora* CreatePelmora();
}

using CreatePelmoraFunction = Pelmora* (*)();
