#pragma once

// What a row's name says it measures, against what the module serves at its place.
//
// The module knows its quantities by position: the k-th row it serves carries quantity k
// (measure::quantityAtRow), whatever the row is called. A row's name names a quantity by
// the symbol in its closing parentheses: "Ток фазы C (Ic)" names Ic. A name that names
// another quantity than its place carries is a slip in the configuration, and its values
// would be shown under a wrong name; the window and tarvik-cli warn of it with these.

#include "host/Snapshot.h"
#include "measure/RegisterCoding.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The quantity whose symbol stands in the name's last parentheses ("(Ic)", "(Q'a)",
// "(f)"), or none: no parentheses, or a symbol of no measured quantity ("(Nout)", "(tms)").
std::optional<measure::Quantity> quantityNamed(std::string_view name);

struct NameMismatch {
    std::string name;           // the row's name as the configuration has it (UTF-8)
    int place = 0;              // 1-based place among the rows the module serves
    measure::Quantity named;    // what the name says
    measure::Quantity served;   // what the module carries there
};

// Every register of the plan whose name names another quantity than the one it carries
// (RegisterPlan::quantity, the one served at its place), in the plan's order.
std::vector<NameMismatch> nameMismatches(const PollPlan& plan);

// "row 7 "Активная мощность (Pa)" is named Pa, but the module serves Ic in place 7:
// its values are Ic's; rename the row or move it to place 12".
std::string nameMismatchText(const NameMismatch& m);

}  // namespace host
