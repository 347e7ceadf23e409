#pragma once

#include <QString>
#include <QStringList>

// Select by text: the index of the first item whose text begins with `text` (letter
// case ignored), searching from the second item to the last and then wrapping round to
// the first; -1 when no item begins with it (the caller then keeps its selection).
int findItemByText(const QStringList& items, const QString& text);

// A drop-down list as the model's operations see it: fixed items and one selection.
// Selecting from program code never runs the handlers of a user's choice.
class Selector {
public:
    virtual ~Selector() = default;
    virtual QStringList items() const = 0;
    virtual int currentIndex() const = 0;          // -1: nothing selected
    virtual void setCurrentIndex(int index) = 0;   // -1 clears the selection

    // Text of the selected item, empty when none is selected.
    QString currentText() const;
    // Selects by text (findItemByText); returns false and keeps the selection when no
    // item matches.
    bool selectByText(const QString& text);
};

// An in-memory drop-down list, for code and tests that run without widgets.
class ListSelector : public Selector {
public:
    explicit ListSelector(QStringList items = {}, int current = -1) : m_items(std::move(items)), m_current(current) {}
    QStringList items() const override { return m_items; }
    int currentIndex() const override { return m_current; }
    void setCurrentIndex(int index) override { m_current = (index >= 0 && index < m_items.size()) ? index : -1; }

private:
    QStringList m_items;
    int m_current;
};
