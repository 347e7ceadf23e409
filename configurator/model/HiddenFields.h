#pragma once

#include "model/Selector.h"

#include <QString>
#include <functional>
#include <map>

// The main form's controls that carry values but are never shown, kept as plain state by
// control id (ControlIds.h) instead of as widgets nobody sees:
//
//  - edits 1004 (cell size), 1046..1051 (transformer ratios), 1057 (second-line address);
//  - radio pairs 1014/1015 (rtuMode) and 1037/1038 (wiringChoice): one radio of a pair
//    checked at most;
//  - check boxes 1042 (0xE5 for FC 11) and 1045 (return ASDU);
//  - the second line's lists 1039, 1052, 1054, 1055, with the items of form_items;
//  - up-downs 1036 (cell size) and 1058 (second-line address): only their range;
//  - the group box 1061 and the ratio labels 1062, 1063: only whether they are enabled.
//
// Every one of them is enabled or not, as the rules set it. An id that is not one of
// these controls (or not of the kind asked for) is the caller's error
// (std::invalid_argument).
class HiddenFields {
public:
    HiddenFields();

    // True when `controlId` is one of the controls kept here.
    bool has(int controlId) const { return m_enabled.count(controlId) != 0; }
    bool hasText(int controlId) const { return m_texts.count(controlId) != 0; }

    bool isEnabled(int controlId) const;
    void setEnabled(int controlId, bool enabled);

    // Text of an edit. setText calls `edited` with the edit's id when the text changed,
    // as an edit's text-change signal does; setTextQuietly does not and reports the change.
    QString text(int editId) const;
    void setText(int editId, const QString& text);
    bool setTextQuietly(int editId, const QString& text);
    std::function<void(int editId)> edited;

    // The checked radio of the pair that starts with `firstRadioId` (1014 or 1037): 0 the
    // first, 1 the second, -1 neither (any other index clears both, as for the radios).
    int checkedIndex(int firstRadioId) const;
    void setCheckedIndex(int firstRadioId, int index);
    // A check box (1042, 1045) or one radio of a pair.
    bool isChecked(int controlId) const;
    void setChecked(int checkBoxId, bool checked);

    // One of the second line's lists; nullptr for any other id.
    ListSelector* selector(int listId);

    struct Range {
        int minimum = 0;
        int maximum = 100;
    };
    // The range of an up-down (1036, 1058); the bounds are put in order as the widget does.
    Range range(int upDownId) const;
    void setRange(int upDownId, int minimum, int maximum);

private:
    QString& edit(int editId);
    int& pair(int radioId, int* position);

    std::map<int, bool> m_enabled;
    std::map<int, QString> m_texts;
    std::map<int, int> m_pairs;  // by first radio id
    std::map<int, bool> m_checks;
    std::map<int, ListSelector> m_lists;
    std::map<int, Range> m_ranges;
};
