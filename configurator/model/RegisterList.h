#pragma once

#include <QString>
#include <QVector>
#include <array>

// The register list of the main window (control 1027) as the model's operations see it:
// the shown register rows in display order, ten text columns each, a selected state and
// an item parameter (1 for per-phase rows, drawn red in a three-wire network).
//
// Like the list control it stands for, it forgives bad row numbers: reading a cell
// beyond the end gives an empty text, writing one or removing a missing row does nothing.
class RegisterList {
public:
    enum Column { Name = 0, Address, Bytes, K1, Group, LowerSetpoint, UpperSetpoint, Nominal, Unit, Reverse };
    static constexpr int columnCount = 10;

    virtual ~RegisterList() = default;

    virtual int count() const = 0;
    virtual QString text(int row, int column) const = 0;
    virtual void setText(int row, int column, const QString& text) = 0;
    // Inserts an item at `row` (clamped to 0..count) with the name in column 0 and the
    // other columns empty; returns the index it got.
    virtual int insertRow(int row, const QString& name, bool selected, int param) = 0;
    virtual void removeRow(int row) = 0;
    virtual void clear() = 0;
    virtual bool isSelected(int row) const = 0;
    virtual void setSelected(int row, bool selected) = 0;
    virtual int param(int row) const = 0;

    // The first selected row from the top, -1 when none is selected or the list is empty.
    int firstSelectedRow() const;
};

// An in-memory register list for code and tests without widgets.
class MemoryRegisterList : public RegisterList {
public:
    struct Item {
        std::array<QString, RegisterList::columnCount> columns;
        bool selected = false;
        int param = 0;
    };

    int count() const override { return static_cast<int>(m_items.size()); }
    QString text(int row, int column) const override;
    void setText(int row, int column, const QString& text) override;
    int insertRow(int row, const QString& name, bool selected, int param) override;
    void removeRow(int row) override;
    void clear() override { m_items.clear(); }
    bool isSelected(int row) const override;
    void setSelected(int row, bool selected) override;
    int param(int row) const override;

    const QVector<Item>& items() const { return m_items; }

private:
    bool valid(int row) const { return row >= 0 && row < m_items.size(); }
    QVector<Item> m_items;
};
