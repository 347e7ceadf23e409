#include "ui/ComboSelector.h"

#include <QComboBox>

QStringList ComboSelector::items() const
{
    QStringList all;
    for (int i = 0; i < m_combo->count(); ++i) all << m_combo->itemText(i);
    return all;
}

int ComboSelector::currentIndex() const { return m_combo->currentIndex(); }

void ComboSelector::setCurrentIndex(int index) { m_combo->setCurrentIndex(index >= 0 && index < m_combo->count() ? index : -1); }
