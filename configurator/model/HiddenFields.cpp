#include "model/HiddenFields.h"

#include "model/ControlIds.h"
#include "model/FormItems.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// A line edit keeps at most this many characters of a text it is given.
constexpr int kEditMaxLength = 32767;

[[noreturn]] void notOne(const char* kind, int id)
{
    throw std::invalid_argument(std::string("no hidden ") + kind + " with id " + std::to_string(id));
}

} // namespace

HiddenFields::HiddenFields()
{
    for (int id : {ctl::cellSize, ctl::voltageRatioA, ctl::voltageRatioB, ctl::voltageRatioC, ctl::currentRatioA,
                   ctl::currentRatioB, ctl::currentRatioC, ctl::address2})
        m_texts.emplace(id, QString());
    m_pairs.emplace(ctl::asciiRadio, -1);
    m_pairs.emplace(ctl::threeWire, -1);
    m_checks.emplace(ctl::e5Fc11, false);
    m_checks.emplace(ctl::returnAsdu, false);
    for (int id : {ctl::speed2, ctl::parity2, ctl::stop2, ctl::protocol2})
        m_lists.emplace(id, ListSelector(form_items::items(id)));
    m_ranges.emplace(ctl::cellSizeUpDown, Range{});
    m_ranges.emplace(ctl::address2UpDown, Range{});

    for (const auto& [id, text] : m_texts) m_enabled[id] = true;
    for (int id : {ctl::asciiRadio, ctl::rtuRadio, ctl::threeWire, ctl::fourWire}) m_enabled[id] = true;
    for (const auto& [id, checked] : m_checks) m_enabled[id] = true;
    for (const auto& [id, list] : m_lists) m_enabled[id] = true;
    for (const auto& [id, range] : m_ranges) m_enabled[id] = true;
    for (int id : {ctl::line2Group, ctl::voltageRatioLabel, ctl::currentRatioLabel}) m_enabled[id] = true;
    // The first ratio of each group and the second line's address start disabled.
    for (int id : {ctl::voltageRatioA, ctl::currentRatioA, ctl::address2}) m_enabled[id] = false;
}

bool HiddenFields::isEnabled(int controlId) const
{
    auto it = m_enabled.find(controlId);
    if (it == m_enabled.end()) notOne("control", controlId);
    return it->second;
}

void HiddenFields::setEnabled(int controlId, bool enabled)
{
    auto it = m_enabled.find(controlId);
    if (it == m_enabled.end()) notOne("control", controlId);
    it->second = enabled;
}

QString& HiddenFields::edit(int editId)
{
    auto it = m_texts.find(editId);
    if (it == m_texts.end()) notOne("edit", editId);
    return it->second;
}

QString HiddenFields::text(int editId) const { return const_cast<HiddenFields*>(this)->edit(editId); }

bool HiddenFields::setTextQuietly(int editId, const QString& text)
{
    QString& held = edit(editId);
    const QString kept = text.left(kEditMaxLength);
    if (held == kept) return false;
    held = kept;
    return true;
}

void HiddenFields::setText(int editId, const QString& text)
{
    if (setTextQuietly(editId, text) && edited) edited(editId);
}

int& HiddenFields::pair(int radioId, int* position)
{
    const int first = radioId == ctl::rtuRadio ? ctl::asciiRadio : radioId == ctl::fourWire ? ctl::threeWire : radioId;
    auto it = m_pairs.find(first);
    if (it == m_pairs.end()) notOne("radio", radioId);
    if (position) *position = radioId == first ? 0 : 1;
    return it->second;
}

int HiddenFields::checkedIndex(int firstRadioId) const
{
    if (!m_pairs.count(firstRadioId)) notOne("radio pair", firstRadioId);
    return m_pairs.at(firstRadioId);
}

void HiddenFields::setCheckedIndex(int firstRadioId, int index)
{
    if (!m_pairs.count(firstRadioId)) notOne("radio pair", firstRadioId);
    m_pairs[firstRadioId] = (index == 0 || index == 1) ? index : -1;
}

bool HiddenFields::isChecked(int controlId) const
{
    if (auto it = m_checks.find(controlId); it != m_checks.end()) return it->second;
    int position = 0;
    const int index = const_cast<HiddenFields*>(this)->pair(controlId, &position);
    return index == position;
}

void HiddenFields::setChecked(int checkBoxId, bool checked)
{
    auto it = m_checks.find(checkBoxId);
    if (it == m_checks.end()) notOne("check box", checkBoxId);
    it->second = checked;
}

ListSelector* HiddenFields::selector(int listId)
{
    auto it = m_lists.find(listId);
    return it == m_lists.end() ? nullptr : &it->second;
}

HiddenFields::Range HiddenFields::range(int upDownId) const
{
    auto it = m_ranges.find(upDownId);
    if (it == m_ranges.end()) notOne("up-down", upDownId);
    return it->second;
}

void HiddenFields::setRange(int upDownId, int minimum, int maximum)
{
    auto it = m_ranges.find(upDownId);
    if (it == m_ranges.end()) notOne("up-down", upDownId);
    it->second = {std::min(minimum, maximum), std::max(minimum, maximum)};
}
