/*
 * Checks row names against the quantity served at each place: quantityNamed reads the symbol in a
 * name's last parentheses, nameMismatches applies it to each plan register that carries a
 * quantity, and nameMismatchText words one mismatch.
 */
#include "host/QuantityNames.h"

namespace host {

std::optional<measure::Quantity> quantityNamed(std::string_view name)
{
    // Trailing spaces and tabs are ignored, so "Ток фазы C (Ic) " still gives Ic; a name ending in
    // anything but ")" names nothing.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    if (name.empty() || name.back() != ')')
        return std::nullopt;
    const std::size_t open = name.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::string_view inside = name.substr(open + 1, name.size() - open - 2);
    // A linear search over each measured quantity's symbol, compared exactly.
    for (int k = 0; k < measure::kQuantityCount; ++k) {
        const auto q = *measure::quantityAtRow(k);
        if (measure::symbol(q) == inside)
            return q;
    }
    return std::nullopt;
}

std::vector<NameMismatch> nameMismatches(const PollPlan& plan)
{
    std::vector<NameMismatch> out;
    for (const RegisterPlan& r : plan.registers) {
        // The plan's quantity is the one at the row's place (measure::quantityAtRow); a row
        // that carries none (a plain register) names nothing the module measures there.
        const auto& served = r.quantity;
        const auto named = quantityNamed(r.name);
        // A row is reported only when both quantities exist and differ.
        if (served && named && *served != *named)
            out.push_back({r.name, r.row + 1, *named, *served});
    }
    return out;
}

std::string nameMismatchText(const NameMismatch& m)
{
    const std::string named(measure::symbol(m.named));
    const std::string served(measure::symbol(m.served));
    // The suggested place is the named quantity's enumerator value plus one.
    return "row \"" + m.name + "\" is named " + named + ", but the module serves " + served + " in its place ("
           + std::to_string(m.place) + "): its values are " + served + "'s; rename the row, or put it in place "
           + std::to_string(static_cast<int>(m.named) + 1) + " where the module serves " + named;
}

}  // namespace host
