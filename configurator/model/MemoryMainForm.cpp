/*
 * Implements the main form without widgets. Each known drop-down id gets a ListSelector filled
 * with the real form's items, and every form rule only appends its call text to `calls`, so tests
 * can check which rules ran and in what order.
 */
#include "model/MemoryMainForm.h"

#include "model/FormItems.h"
#include "model/RegisterRules.h"

#include <stdexcept>

MemoryMainForm::MemoryMainForm()
{
    for (int id : form_items::selectorIds())
        m_selectors.emplace(id, ListSelector(form_items::items(id)));
}

Selector& MemoryMainForm::selector(int controlId)
{
    auto it = m_selectors.find(controlId);
    // This has the same contract as the widget form: an id without a list is the caller's error.
    if (it == m_selectors.end()) throw std::invalid_argument("no drop-down list with id " + std::to_string(controlId));
    return it->second;
}

void MemoryMainForm::exchangeData(bool toModel)
{
    calls << (toModel ? QStringLiteral("exchangeData(true)") : QStringLiteral("exchangeData(false)"));
}

void MemoryMainForm::refreshProtocolControls() { calls << QStringLiteral("refreshProtocolControls()"); }

void MemoryMainForm::switchToIec(bool recompute)
{
    calls << (recompute ? QStringLiteral("switchToIec(true)") : QStringLiteral("switchToIec(false)"));
}

void MemoryMainForm::switchToModbus(bool recompute)
{
    calls << (recompute ? QStringLiteral("switchToModbus(true)") : QStringLiteral("switchToModbus(false)"));
}

void MemoryMainForm::line2ControlsOn() { calls << QStringLiteral("line2ControlsOn()"); }

void MemoryMainForm::line2ControlsOff() { calls << QStringLiteral("line2ControlsOff()"); }

void MemoryMainForm::recomputeAddresses()
{
    calls << QStringLiteral("recomputeAddresses()");
    ::recomputeAddresses(m_settings, m_registers, m_list);
}
