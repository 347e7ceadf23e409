// The three-phase network: the quantities of a symmetric network from its phasors, and each
// condition of --network giving the fault it names and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ThreePhaseNetwork.h"

using measure::Quantity;
using namespace simulation;

namespace {

NetworkValues measured(const std::vector<std::string>& settings)
{
    NetworkConditions conditions = moduleNetwork();
    conditions.drift = false;
    for (const std::string& s : settings) {
        std::string error;
        EXPECT_TRUE(applyNetworkSetting(conditions, s, error)) << s << ": " << error;
    }
    return ThreePhaseNetwork(conditions).values(1234.5);
}

double deviation(double a, double b, double c)
{
    const double mean = (a + b + c) / 3;
    return std::max({std::abs(a - mean), std::abs(b - mean), std::abs(c - mean)}) / mean;
}

}  // namespace

TEST(Network, SymmetricSecondaryNetworkOfA100V5ATransducer)
{
    const NetworkValues v = measured({});
    const double u = 100 / std::sqrt(3.0), s = u * 5;
    for (Quantity q : {Quantity::Ua, Quantity::Ub, Quantity::Uc})
        EXPECT_NEAR(v[q], u, 1e-9);
    for (Quantity q : {Quantity::Uab, Quantity::Ubc, Quantity::Uca})
        EXPECT_NEAR(v[q], 100.0, 1e-9);
    for (Quantity q : {Quantity::Ia, Quantity::Ib, Quantity::Ic})
        EXPECT_NEAR(v[q], 5.0, 1e-9);
    const Quantity p[] = {Quantity::Pa, Quantity::Pb, Quantity::Pc}, qq[] = {Quantity::Qa, Quantity::Qb, Quantity::Qc},
                   sq[] = {Quantity::Sa, Quantity::Sb, Quantity::Sc}, q1[] = {Quantity::Q1a, Quantity::Q1b, Quantity::Q1c};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(v[p[k]], 0.9 * s, 1e-9);
        EXPECT_NEAR(v[qq[k]], std::sqrt(1 - 0.81) * s, 1e-9);  // lagging: positive
        EXPECT_NEAR(v[sq[k]], s, 1e-9);
        EXPECT_NEAR(v[q1[k]], v[qq[k]], 1e-9);  // the quadrature method agrees in a symmetric network
    }
    EXPECT_NEAR(v[Quantity::P], 3 * 0.9 * s, 1e-9);
    EXPECT_NEAR(v[Quantity::S], 3 * s, 1e-9);
    EXPECT_NEAR(v[Quantity::Uo], 0.0, 1e-9);
    EXPECT_NEAR(v[Quantity::Io], 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(v[Quantity::f], 50.0);
}

TEST(Network, EachConditionGivesItsFault)
{
    const double u = 100 / std::sqrt(3.0), s = u * 5;
    struct Case {
        std::vector<std::string> settings;
        std::function<void(const NetworkValues&)> check;
    };
    const Case cases[] = {
        {{"reverse=B"},
         [&](const NetworkValues& v) {
             EXPECT_GT(v[Quantity::Pa], 0);
             EXPECT_LT(v[Quantity::Pb], 0);
             EXPECT_GT(v[Quantity::Pc], 0);
             EXPECT_GT(v[Quantity::Qa], 0);
             EXPECT_LT(v[Quantity::Qb], 0);
             EXPECT_GT(v[Quantity::Qc], 0);
             EXPECT_NEAR(v[Quantity::Sb], s, 1e-9);        // magnitudes stay
             EXPECT_NEAR(v[Quantity::P], 0.9 * s, 1e-9);    // two phases less one
             EXPECT_NEAR(v[Quantity::Io], 2 * 5.0, 1e-9);  // the neutral carries the difference
         }},
        {{"lost-voltage=C"},
         [&](const NetworkValues& v) {
             EXPECT_NEAR(v[Quantity::Uc], 0, 1e-9);
             EXPECT_NEAR(v[Quantity::Pc], 0, 1e-9);
             EXPECT_NEAR(v[Quantity::Sc], 0, 1e-9);
             EXPECT_NEAR(v[Quantity::Ic], 5.0, 1e-9);
             EXPECT_NEAR(v[Quantity::Ubc], u, 1e-9);
             EXPECT_NEAR(v[Quantity::Uo], u / 3, 1e-9);
             EXPECT_NEAR(v[Quantity::Pa], 0.9 * s, 1e-9);
         }},
        {{"lost-current=A"},
         [&](const NetworkValues& v) {
             EXPECT_NEAR(v[Quantity::Ia], 0, 1e-9);
             EXPECT_NEAR(v[Quantity::Pa], 0, 1e-9);
             EXPECT_NEAR(v[Quantity::Ua], u, 1e-9);
             EXPECT_NEAR(v[Quantity::Io], 5.0, 1e-9);
         }},
        {{"pf=0.4"},
         [&](const NetworkValues& v) {
             EXPECT_NEAR(v[Quantity::Pa] / v[Quantity::Sa], 0.4, 1e-9);
             EXPECT_NEAR(v[Quantity::P] / v[Quantity::S], 0.4, 1e-9);
             EXPECT_GT(v[Quantity::Qb], 0);
         }},
        {{"frequency=47"}, [&](const NetworkValues& v) { EXPECT_DOUBLE_EQ(v[Quantity::f], 47.0); }},
        {{"unbalance=20"},
         [&](const NetworkValues& v) {
             EXPECT_NEAR(deviation(v[Quantity::Ia], v[Quantity::Ib], v[Quantity::Ic]), 0.20, 1e-9);
             EXPECT_NEAR(deviation(v[Quantity::Ua], v[Quantity::Ub], v[Quantity::Uc]), 0.0, 1e-9);
         }},
        {{"voltage-unbalance=12"},
         [&](const NetworkValues& v) {
             EXPECT_NEAR(deviation(v[Quantity::Ua], v[Quantity::Ub], v[Quantity::Uc]), 0.12, 1e-9);
             EXPECT_NE(v[Quantity::Q1a], v[Quantity::Qa]);  // the quadrature method departs
         }},
        {{"load=50"},
         [&](const NetworkValues& v) {
             EXPECT_NEAR(v[Quantity::Ib], 2.5, 1e-9);
             EXPECT_NEAR(v[Quantity::S], 3 * s / 2, 1e-9);
             EXPECT_NEAR(v[Quantity::Ua], u, 1e-9);
         }},
        // Wiring: the transducer computes from what its terminals are wired to.
        {{"currents=BCA"},  // terminal A carries phase B's current: φ of every phase 120° more
         [&](const NetworkValues& v) {
             const double phi = std::atan2(v[Quantity::Qa], v[Quantity::Pa]) * 180 / M_PI;
             EXPECT_NEAR(phi, std::acos(0.9) * 180 / M_PI + 120, 1e-6);
             EXPECT_NEAR(v[Quantity::Pb], v[Quantity::Pa], 1e-9);
             EXPECT_NEAR(v[Quantity::Q1a], v[Quantity::Qa], 1e-9);  // the voltages are right
             EXPECT_NEAR(v[Quantity::Io], 0, 1e-9);
         }},
        {{"voltages=BAC"},  // two voltage leads swapped: negative sequence at the terminals
         [&](const NetworkValues& v) {
             EXPECT_NEAR(v[Quantity::Q1a], -v[Quantity::Qa], 1e-9);
             EXPECT_NEAR(v[Quantity::Pc], 0.9 * s, 1e-9);  // phase C keeps its own
             EXPECT_NEAR(v[Quantity::Uab], 100, 1e-9);
         }},
        {{"sequence=ACB"},
         [&](const NetworkValues& v) {
             EXPECT_NEAR(v[Quantity::Pa], 0.9 * s, 1e-9);
             EXPECT_NEAR(v[Quantity::Q1b], -v[Quantity::Qb], 1e-9);
         }},
        {{"direction=export", "pf=0.8lead"},
         [&](const NetworkValues& v) {
             EXPECT_NEAR(v[Quantity::Pa], -0.8 * s, 1e-9);
             EXPECT_NEAR(v[Quantity::Qa], 0.6 * s, 1e-9);  // a leading current turned back
         }},
        {{"pf=0.8lead"}, [&](const NetworkValues& v) { EXPECT_NEAR(v[Quantity::Qc], -0.6 * s, 1e-9); }},
        {{"wires=3"},
         [&](const NetworkValues& v) {
             EXPECT_NEAR(v[Quantity::P], 3 * 0.9 * s, 1e-9);  // two wattmeters sum the three phases
             EXPECT_NEAR(v[Quantity::Q], 3 * std::sqrt(1 - 0.81) * s, 1e-9);
             EXPECT_EQ(v[Quantity::Pa], 0);
             EXPECT_EQ(v[Quantity::Ua], 0);
             EXPECT_NEAR(v[Quantity::Ubc], 100, 1e-9);
         }},
        {{"wires=3", "unbalance=20"},  // without a neutral, phase B carries what A and C leave
         [&](const NetworkValues& v) {
             EXPECT_NEAR(v[Quantity::Ia], 6, 1e-9);
             EXPECT_NEAR(v[Quantity::Ib], std::sqrt(6 * 6 + 4.5 * 4.5 - 6 * 4.5), 1e-9);
         }},
        {{"reverse=A,C", "voltage=230", "current=1"},
         [&](const NetworkValues& v) {
             EXPECT_LT(v[Quantity::Pa], 0);
             EXPECT_GT(v[Quantity::Pb], 0);
             EXPECT_LT(v[Quantity::Pc], 0);
             EXPECT_NEAR(v[Quantity::Ua], 230, 1e-9);
             EXPECT_NEAR(v[Quantity::Ic], 1, 1e-9);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.front());
        c.check(measured(c.settings));
    }
}

TEST(Network, DriftIsSmallButMovesTheValues)
{
    const ThreePhaseNetwork network(moduleNetwork());
    const NetworkValues a = network.values(100.0), b = network.values(101.0);
    EXPECT_NE(a[Quantity::Ua], b[Quantity::Ua]);
    EXPECT_NE(a[Quantity::Ia], b[Quantity::Ia]);
    for (double t = 0; t < 200; t += 7.3) {
        const NetworkValues v = network.values(t);
        EXPECT_NEAR(v[Quantity::Ua], 100 / std::sqrt(3.0), 0.005 * 57.8);
        EXPECT_NEAR(v[Quantity::Ib], 5.0, 0.031 * 5);
        EXPECT_NEAR(v[Quantity::f], 50.0, 0.0201);
        // S² = P² + Q² holds per phase whatever the drift.
        EXPECT_NEAR(std::hypot(v[Quantity::Pc], v[Quantity::Qc]), v[Quantity::Sc], 1e-9);
    }
}

TEST(Network, RefusesUnknownKeysAndValuesOutOfRange)
{
    for (const char* bad : {"reverse=D", "reverse=", "pf=1.5", "pf=x", "unbalance=-1", "frequency=0", "nonsense=1",
                            "load", "drift=2", "reverse=AB", "currents=ABB", "currents=AB", "voltages=ABD",
                            "sequence=CBA", "direction=back", "pf=0.9leading", "wires=2"}) {
        NetworkConditions c = moduleNetwork();
        std::string error;
        EXPECT_FALSE(applyNetworkSetting(c, bad, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos);
    }
}
