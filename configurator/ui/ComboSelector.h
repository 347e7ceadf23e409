#pragma once

#include "model/Selector.h"

class QComboBox;

// A drop-down list widget seen as a Selector. Selecting through it never runs the
// handlers of a user's choice: those listen to QComboBox::activated, which only the
// user's choice emits.
class ComboSelector : public Selector {
public:
    explicit ComboSelector(QComboBox* combo) : m_combo(combo) {}
    QStringList items() const override;
    int currentIndex() const override;
    void setCurrentIndex(int index) override;
    QComboBox* combo() const { return m_combo; }

private:
    QComboBox* m_combo;
};
