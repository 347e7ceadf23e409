#pragma once

#include <QString>

class RegisterMap;

// Tests on register names. All are plain, case-sensitive substring tests.

// "Время (tms)", "Время (thm)", "Время (tmd)" or "Время (ty)".
bool isTimeRow(const QString& name);
// "Время (tms)": the row of the module's clock, the register a clock synchronisation sets
// (a row whose name contains it).
const QString& clockRowName();
// Only "Время (tmd)".
bool isTmdRow(const QString& name);
// False for energies, time values and the like ("Wrst", "te", "Wp+", "Wp-", "Wq+", "Wq-",
// the four time names); their K1 is not a nominal-scaled value. The Latin "te" counts
// anywhere in the name.
bool isNominalScaled(const QString& name);
// The per-phase quantities that a three-wire network does not provide: "(Ua)", "(Ub)",
// "(Uc)", "(Uo)", "(Io)", "(Pa)" ... "(Q'c)". Phase-A current "(Ia)" is not among them.
bool isPhaseSpecific(const QString& name);

// Unit of row `row`: the prefix of its format byte ("m", "", "k", "M", "G") followed by
// the unit of its position among the 27 measured quantities ("V", "A", "W", "var", "VA",
// "Hz"; none from row 27 on). Throws std::invalid_argument when the row has no descriptor.
QString unitText(const RegisterMap& map, int row);
