/*
 * Finds and selects drop-down items by a case-insensitive text prefix.
 */
#include "model/Selector.h"

int findItemByText(const QStringList& items, const QString& text)
{
    const int n = static_cast<int>(items.size());
    for (int k = 0; k < n; ++k) {
        // With three items the order is 1, 2, 0; an empty list returns -1 without dividing by
        // zero.
        const int i = (k + 1) % n;
        if (items[i].startsWith(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

QString Selector::currentText() const
{
    const int i = currentIndex();
    const QStringList all = items();
    return (i >= 0 && i < all.size()) ? all[i] : QString();
}

bool Selector::selectByText(const QString& text)
{
    const int i = findItemByText(items(), text);
    if (i < 0)
        return false;
    setCurrentIndex(i);
    return true;
}
