#pragma once

// The poll plan of a configuration as the configurator holds it: the module at work answers
// with the configured protocol, line settings (7 data bits under Modbus ASCII) and address, and serves the register rows that
// its image carries (every row but "Время (tmd)" ones), in that order, so row k of the plan
// carries measure::quantityAtRow(k). Qt Core; the poller itself (Monitor) has no Qt.
//
// Per register: the address and byte count of the row; k1 from the coefficient D the module
// holds for the row (measure::codeAtNominal: the code of the nominal value; for a row that is
// not nominal-scaled, the factor D/65536; 1 for a time row), or from the row's K1 text when
// the plan is made without coefficients; where the K1 text differs from k1 by more than its
// rounding (a file keeps K1 / 5000 with three decimals: 2.5 codes, 25 for the frequency, plus
// half a code of the whole-number text), textK1 holds it; signed
// when the row's reverse flag ("Реверс") is set, and always for the directional quantities
// (P, Q, Q'), which the module sends signed; the unit and its multiple from the row's
// prefix (m 1e-3, none 1, k 1e3, M 1e6, G 1e9); the transformer ratio of the quantity
// (voltage ratio of its ratio phase for voltages, current ratio for currents, their product
// for powers, 1 for the frequency and plain registers); "Уставка <" and "Уставка >" from the
// row's limits; the IEC group from the register list. Descriptors, limits and reverse flags
// belong to the listed rows that are not time rows, in order, as a configuration file holds
// them; a hidden row is served but has none (unsigned, its unit without a prefix, no limits).
// The MainForm overload reads the model as it stands: a window calls exchangeData(true) first.

#include "host/Snapshot.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

class MainForm;
class RegisterMap;
class RegisterList;
struct InterfaceSettings;

namespace host {

// The configuration on screen: the form's model, its register list, its line lists (speed,
// parity, stop bits) and ASDU type list. The coefficients are those of `moduleImage` (the
// module's answer to a read or a check, or the exchange's image after a matched write: the
// module layout) when it holds one per row; otherwise those a write of the configuration
// sends (ConfigurationImage::build; the form is left as it was). Throws
// std::invalid_argument when the line mode names no speed (decodeLineMode: a speed code
// outside 2..10), rather than poll at a guess.
PollPlan planFromConfiguration(MainForm& form, const QByteArray& moduleImage = {});

// The coefficients to convert with: one per register row the module serves (every row but
// tmd rows), in order, and where they come from.
struct PlanCoefficients {
    PollPlan::CoefficientSource source = PollPlan::CoefficientSource::Write;
    std::vector<std::uint32_t> values;
};

// The same from the model parts: `lineMode` is the line-mode byte of line 1 (encodeLineMode),
// `asduType` the ASDU type (9, 10, 21 or 143); `list` gives the IEC groups (null: group 1);
// `coefficients` null or short: the rows without one convert with their K1 text.
PollPlan planFromConfiguration(const InterfaceSettings& settings, const RegisterMap& map, const RegisterList* list,
                               std::uint8_t lineMode, int asduType, const PlanCoefficients* coefficients = nullptr);

}  // namespace host
