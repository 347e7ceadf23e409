/*
 * Turns --network settings into NetworkConditions and computes from them the quantities a
 * simulated transducer reports at a given moment. Each helper validates one value and writes its
 * output only once the whole text has passed, so a rejected setting leaves the conditions
 * unchanged. values() builds the network's voltage and current phasors, routes them through the
 * wiring to the terminals, and derives every magnitude and power from the terminal phasors alone.
 */
#include "ThreePhaseNetwork.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>

namespace simulation {

namespace {

using Phasor = std::complex<double>;
using measure::Quantity;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt3 = 1.7320508075688772;

// The whole text must parse as one number within [min, max], inclusive. "0.5x" fails the end check
// and "" fails first != last. "nan" parses but fails both comparisons. No leading blank or '+' is
// accepted.
bool decimal(const std::string& text, double min, double max, double& out)
{
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && end == last && first != last && out >= min && out <= max;
}

// "A", "B" or "C" (either case), or several of them separated by commas.
bool phases(const std::string& text, std::array<bool, 3>& out)
{
    if (text.empty())
        return false;
    std::array<bool, 3> chosen{};
    // Letters sit at even offsets and commas at odd ones. For "A,C", offset 0 reads 'A' with ','
    // after it, and offset 2 reads 'C' at the end. "AC" fails because offset 1 is not a comma.
    for (std::size_t at = 0; at < text.size(); at += 2) {
        // Clearing bit 0x20 maps 'a'..'c' onto 'A'..'C', so either case is accepted.
        const char c = static_cast<char>(text[at] & ~0x20);
        if (c < 'A' || c > 'C' || (at + 1 < text.size() && text[at + 1] != ','))
            return false;
        chosen[static_cast<std::size_t>(c - 'A')] = true;
    }
    // The result is ORed into out, so repeating a key such as reverse=A then reverse=C marks both
    // phases. A failed parse returns before this point and changes nothing.
    for (std::size_t k = 0; k < 3; ++k)
        out[k] = out[k] || chosen[k];
    return true;
}

// Three distinct letters A, B, C (either case), e.g. "BCA": the network phase wired to
// terminals A, B and C.
bool permutation(const std::string& text, std::array<int, 3>& out)
{
    if (text.size() != 3)
        return false;
    std::array<int, 3> chosen{};
    std::array<bool, 3> seen{};
    // seen rejects a repeated letter, as in "AAB". For "BCA", chosen ends as {1, 2, 0}: terminal A
    // is wired to network phase B, B to C, and C to A.
    for (std::size_t k = 0; k < 3; ++k) {
        const int c = (text[k] & ~0x20) - 'A';
        if (c < 0 || c > 2 || seen[static_cast<std::size_t>(c)])
            return false;
        seen[static_cast<std::size_t>(c)] = true;
        chosen[k] = c;
    }
    out = chosen;
    return true;
}

// "0.9", "0.9lag" or "0.9lead".
bool powerFactor(const std::string& text, double& pf, bool& leading)
{
    std::string number = text;
    bool lead = false;
    // The length checks keep at least one character before the suffix, so a bare "lead" or "lag"
    // reaches decimal() unchanged and fails. "lag" is stripped without changing leading, since
    // lagging is the default.
    if (number.size() > 4 && number.compare(number.size() - 4, 4, "lead") == 0) {
        lead = true;
        number.resize(number.size() - 4);
    } else if (number.size() > 3 && number.compare(number.size() - 3, 3, "lag") == 0) {
        number.resize(number.size() - 3);
    }
    double n = 0;
    if (!decimal(number, 0.0, 1.0, n))
        return false;
    pf = n;
    leading = lead;
    return true;
}

}  // namespace

NetworkConditions transducerNetwork()
{
    return NetworkConditions{};
}

NetworkConditions moduleNetwork()
{
    NetworkConditions c;
    // 100/√3 ≈ 57.74 V per phase gives 100 V between lines in a symmetric network.
    c.phaseVoltage = 100.0 / kSqrt3;
    c.powerFactor = 0.9;
    return c;
}

bool applyNetworkSetting(NetworkConditions& c, const std::string& setting, std::string& error)
{
    // Only the first '=' splits the text, so the value may itself contain '='. Without any '=', ok
    // starts false and the empty branch below leaves it false.
    const auto equals = setting.find('=');
    const std::string key = setting.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : setting.substr(equals + 1);
    bool ok = equals != std::string::npos;
    double n = 0;
    if (!ok)
        ;
    else if (key == "reverse")
        ok = phases(value, c.reversed);
    else if (key == "lost-voltage")
        ok = phases(value, c.lostVoltage);
    else if (key == "lost-current")
        ok = phases(value, c.lostCurrent);
    else if (key == "currents")
        ok = permutation(value, c.currentLeads);
    else if (key == "voltages")
        ok = permutation(value, c.voltageLeads);
    else if (key == "sequence" && (value == "ABC" || value == "ACB"))
        c.reverseSequence = value == "ACB";
    else if (key == "direction" && (value == "import" || value == "export"))
        c.exporting = value == "export";
    else if (key == "wires" && (value == "3" || value == "4"))
        c.wires = value == "3" ? 3 : 4;
    else if (key == "pf")
        ok = powerFactor(value, c.powerFactor, c.leading);
    else if (key == "unbalance" && (ok = decimal(value, 0.0, 100.0, n)))
        c.unbalance = n;
    else if (key == "voltage-unbalance" && (ok = decimal(value, 0.0, 100.0, n)))
        c.voltageUnbalance = n;
    else if (key == "frequency" && (ok = decimal(value, 1.0, 1000.0, n)))
        c.frequency = n;
    else if (key == "load" && (ok = decimal(value, 0.0, 1000.0, n)))
        c.load = n;
    else if (key == "voltage" && (ok = decimal(value, 0.0, 1000000.0, n)))
        c.phaseVoltage = n;
    else if (key == "current" && (ok = decimal(value, 0.0, 100000.0, n)))
        c.nominalCurrent = n;
    else if (key == "drift" && (value == "0" || value == "1"))
        c.drift = value == "1";
    else
        ok = false;
    if (!ok)
        error = "network setting \"" + setting + "\" is not one of the keys or its value is out of range";
    return ok;
}

std::string networkHelp(int indent)
{
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    return pad + "The transducer's wiring, per terminal A, B, C:\n" +
           pad + "reverse=A|B|C       its current transformer reversed (P, Q negative)\n" +
           pad + "lost-voltage=A|B|C  its voltage missing\n" +
           pad + "lost-current=A|B|C  its current missing\n" +
           pad + "                    (these three take several phases, A,C, or repeat)\n" +
           pad + "currents=XYZ        the network phases whose currents reach A, B, C:\n" +
           pad + "                    BCA, CAB rotated; BAC, CBA, ACB two swapped\n" +
           pad + "voltages=XYZ        the same for the voltage leads\n" +
           pad + "The network:\n" +
           pad + "sequence=ABC|ACB    the phase sequence (ACB: reversed)\n" +
           pad + "direction=import|export  export: the power flows back\n" +
           pad + "pf=0..1[lag|lead]   power factor, lagging unless it ends in \"lead\"\n" +
           pad + "unbalance=PERCENT   currents: Ia +u, Ib and Ic -u/2 (largest deviation\n" +
           pad + "                    from the mean, over the mean)\n" +
           pad + "voltage-unbalance=PERCENT  the same for the phase voltages\n" +
           pad + "frequency=HZ        the network's frequency\n" +
           pad + "load=PERCENT        the currents in percent of the nominal current\n" +
           pad + "voltage=V, current=A  nominal phase voltage and current\n" +
           pad + "wires=4|3           3: no neutral, no per-phase quantities (they read 0),\n" +
           pad + "                    P and Q by two wattmeters\n" +
           pad + "drift=0|1           the slow drift of every value (default 1)\n";
}

NetworkValues ThreePhaseNetwork::values(double t) const
{
    const NetworkConditions& c = m_conditions;
    const double drift = c.drift ? 1.0 : 0.0;
    // The angle by which the current lags, negative when leading. For example, pf 0.95 gives φ ≈
    // 0.318 rad.
    const double phi0 = std::acos(std::clamp(c.powerFactor, 0.0, 1.0)) * (c.leading ? -1.0 : 1.0);
    const double iu = c.unbalance / 100.0, uu = c.voltageUnbalance / 100.0;
    // Phase A takes the full deviation and B and C half of it each, so the mean stays 1. For
    // example, unbalance 10 gives 1.1, 0.95, 0.95: the largest deviation is 0.1 of the mean, which
    // is 10 %.
    const std::array<double, 3> currentShare{1.0 + iu, 1.0 - iu / 2, 1.0 - iu / 2};
    const std::array<double, 3> voltageShare{1.0 + uu, 1.0 - uu / 2, 1.0 - uu / 2};

    // The network's phasors.
    std::array<Phasor, 3> un{}, in{};
    for (std::size_t k = 0; k < 3; ++k) {
        // The shift is 0, 2π/3 and 4π/3 for A, B and C. It sets the phase angle, with the sign
        // chosen by the sequence, and also offsets each phase's drift sine.
        const double shift = 2.0 * kPi * static_cast<double>(k) / 3.0;
        const double angle = c.reverseSequence ? shift : -shift;
        const double uMagnitude = c.phaseVoltage * voltageShare[k] * (1.0 + drift * 0.004 * std::sin(t / 7.0 + shift));
        const double iMagnitude =
            c.nominalCurrent * c.load / 100.0 * currentShare[k] * (1.0 + drift * 0.03 * std::sin(t / 11.0 + shift));
        const double phi = phi0 + drift * 0.01 * std::sin(t / 13.0 + shift);
        un[k] = std::polar(uMagnitude, angle);
        // The current sits φ behind its voltage. Export adds π, which turns P and Q negative.
        in[k] = std::polar(iMagnitude, angle - phi + (c.exporting ? kPi : 0.0));
    }
    if (c.wires == 3)
        in[1] = -(in[0] + in[2]);  // no neutral: the currents sum to zero
    // What the transducer's terminals see through the wiring.
    std::array<Phasor, 3> u{}, i{};
    for (std::size_t k = 0; k < 3; ++k) {
        u[k] = c.lostVoltage[k] ? Phasor() : un[static_cast<std::size_t>(c.voltageLeads[k])];
        // A lost lead or circuit yields a zero phasor. A reversed CT negates the phasor after the
        // lead's network phase has been chosen.
        i[k] = c.lostCurrent[k] ? Phasor() : in[static_cast<std::size_t>(c.currentLeads[k])] * (c.reversed[k] ? -1.0 : 1.0);
    }

    NetworkValues v;
    constexpr std::array<Quantity, 3> kI{Quantity::Ia, Quantity::Ib, Quantity::Ic};
    constexpr std::array<Quantity, 3> kLine{Quantity::Uab, Quantity::Ubc, Quantity::Uca};
    for (std::size_t k = 0; k < 3; ++k) {
        v[kI[k]] = std::abs(i[k]);
        // (k + 1) % 3 pairs C with A, so k = 2 gives Uca = |Uc − Ua|.
        v[kLine[k]] = std::abs(u[k] - u[(k + 1) % 3]);
    }
    v[Quantity::f] = c.frequency + drift * 0.02 * std::sin(t / 5.0);
    if (c.wires == 3) {
        // The two-wattmeter method takes phase B as the reference. The early return leaves every
        // per-phase entry, Uo and Io at the zero the value-initialized array starts with.
        const Phasor power = (u[0] - u[1]) * std::conj(i[0]) + (u[2] - u[1]) * std::conj(i[2]);
        v[Quantity::P] = power.real();
        v[Quantity::Q] = power.imag();
        v[Quantity::S] = std::abs(power);
        return v;
    }

    constexpr std::array<Quantity, 3> kU{Quantity::Ua, Quantity::Ub, Quantity::Uc};
    constexpr std::array<Quantity, 3> kP{Quantity::Pa, Quantity::Pb, Quantity::Pc};
    constexpr std::array<Quantity, 3> kQ{Quantity::Qa, Quantity::Qb, Quantity::Qc};
    constexpr std::array<Quantity, 3> kS{Quantity::Sa, Quantity::Sb, Quantity::Sc};
    constexpr std::array<Quantity, 3> kQ1{Quantity::Q1a, Quantity::Q1b, Quantity::Q1c};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t next = (k + 1) % 3, after = (k + 2) % 3;
        const Phasor power = u[k] * std::conj(i[k]);
        v[kU[k]] = std::abs(u[k]);
        v[kP[k]] = power.real();
        v[kQ[k]] = power.imag();
        v[kS[k]] = std::abs(u[k]) * std::abs(i[k]);
        // For k = 0, next and after are 1 and 2, giving Ubc. In sequence A-B-C, Ubc = √3·|Ua|∠(θa
        // − 90°), so Re(conj(Ia)·Ubc)/√3 = |U||I| sin φ = Qa. In sequence A-C-B, Ubc leads by 90°
        // instead, and Q' comes out with the opposite sign.
        v[kQ1[k]] = (std::conj(i[k]) * (u[next] - u[after])).real() / kSqrt3;
        v[Quantity::P] += power.real();
        v[Quantity::Q] += power.imag();
        v[Quantity::S] += v[kS[k]];
    }
    // In a symmetric network the three voltages cancel and Uo is 0. A lost lead, for example,
    // leaves one third of the remaining pair's sum.
    v[Quantity::Uo] = std::abs(u[0] + u[1] + u[2]) / 3.0;
    v[Quantity::Io] = std::abs(i[0] + i[1] + i[2]);
    return v;
}

}  // namespace simulation
