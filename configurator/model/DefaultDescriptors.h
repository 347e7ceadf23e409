#pragma once

#include <array>
#include <cstdint>

// One pair of the default descriptor table: coefficient in units of 1/65536 and the
// format byte (see RegisterMap::descriptors).
struct DescriptorPair {
    std::int32_t coefficient;
    std::uint8_t format;
    bool operator==(const DescriptorPair&) const = default;
};

constexpr int defaultDescriptorBlocks = 8;
constexpr int quantitiesPerBlock = 27;
constexpr int defaultDescriptorCount = defaultDescriptorBlocks * quantitiesPerBlock; // 216

// The 216 default pairs; pair k belongs to register row k and is quantity k mod 27
// (Ua, Ub, Uc, Uo, Ia, Ib, Ic, Io, Uab, Ubc, Uca, Pa, Pb, Pc, P, Qa, Qb, Qc, Q, Sa, Sb, Sc,
// S, Q'a, Q'b, Q'c, f) of block k div 27. Opening a file without descriptors takes each
// row's reverse flag from bit 6 of its pair's format byte.
const std::array<DescriptorPair, defaultDescriptorCount>& defaultDescriptorTable();
