#include "model/DefaultDescriptors.h"

namespace {

// Columns are blocks 0..7. Voltages change between blocks 0-3 and 4-7; currents repeat
// every four blocks; bit 6 (0x40) marks the signed quantities.
using Block = std::array<DescriptorPair, defaultDescriptorBlocks>;

constexpr Block kPhaseVoltage{{{75681, 0x0A}, {75681, 0x0A}, {75681, 0x0A}, {75681, 0x0A},
                               {28757, 0x0B}, {28757, 0x0B}, {28757, 0x0B}, {28757, 0x0B}}};
constexpr Block kCurrent{{{65536, 0x09}, {32767, 0x09}, {13107, 0x09}, {65536, 0x03},
                          {65536, 0x09}, {32767, 0x09}, {13107, 0x09}, {65536, 0x03}}};
constexpr Block kLineVoltage{{{13107, 0x0B}, {13107, 0x0B}, {13107, 0x0B}, {13107, 0x0B},
                              {49807, 0x0B}, {49807, 0x0B}, {49807, 0x0B}, {49807, 0x0B}}};
constexpr Block kPhasePower{{{37840, 0x4B}, {18913, 0x4B}, {75681, 0x4A}, {37840, 0x4A},
                             {14379, 0x48}, {71892, 0x4B}, {28757, 0x4B}, {14379, 0x4B}}};
constexpr Block kTotalPower{{{11350, 0x48}, {56753, 0x4B}, {22702, 0x4B}, {11350, 0x4B},
                             {43136, 0x48}, {21561, 0x48}, {86272, 0x4B}, {43136, 0x4B}}};
constexpr Block kPhaseApparent{{{37840, 0x0B}, {18913, 0x0B}, {75681, 0x0A}, {37840, 0x0A},
                                {14379, 0x08}, {71892, 0x0B}, {28757, 0x0B}, {14379, 0x0B}}};
constexpr Block kTotalApparent{{{11350, 0x48}, {56753, 0x0B}, {22702, 0x0B}, {11350, 0x0B},
                                {43136, 0x08}, {21561, 0x08}, {86272, 0x0B}, {43136, 0x0B}}};
constexpr Block kFrequency{{{6554, 0x0A}, {6554, 0x0A}, {6554, 0x0A}, {6554, 0x0A},
                            {6554, 0x0A}, {6554, 0x0A}, {6554, 0x0A}, {6554, 0x0A}}};

// Quantity q of a block -> its column set.
constexpr std::array<const Block*, quantitiesPerBlock> kQuantities{
    &kPhaseVoltage,  &kPhaseVoltage,  &kPhaseVoltage,  &kPhaseVoltage,  // Ua Ub Uc Uo
    &kCurrent,       &kCurrent,       &kCurrent,       &kCurrent,       // Ia Ib Ic Io
    &kLineVoltage,   &kLineVoltage,   &kLineVoltage,                    // Uab Ubc Uca
    &kPhasePower,    &kPhasePower,    &kPhasePower,    &kTotalPower,    // Pa Pb Pc P
    &kPhasePower,    &kPhasePower,    &kPhasePower,    &kTotalPower,    // Qa Qb Qc Q
    &kPhaseApparent, &kPhaseApparent, &kPhaseApparent, &kTotalApparent, // Sa Sb Sc S
    &kPhaseApparent, &kPhaseApparent, &kPhaseApparent,                  // Q'a Q'b Q'c
    &kFrequency};                                                       // f

constexpr std::array<DescriptorPair, defaultDescriptorCount> buildTable()
{
    std::array<DescriptorPair, defaultDescriptorCount> table{};
    for (int k = 0; k < defaultDescriptorCount; ++k)
        table[static_cast<std::size_t>(k)] =
            (*kQuantities[static_cast<std::size_t>(k % quantitiesPerBlock)])[static_cast<std::size_t>(k / quantitiesPerBlock)];
    return table;
}

constexpr auto kTable = buildTable();

} // namespace

const std::array<DescriptorPair, defaultDescriptorCount>& defaultDescriptorTable() { return kTable; }
