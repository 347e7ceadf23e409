#pragma once

#include "model/RegisterList.h"

class QTreeWidget;

// The register list control 1027 seen as a RegisterList. Each row is a top-level item
// with ten columns; the item parameter sits in column 0 under Qt::UserRole.
class MainFormRegisterList : public RegisterList {
public:
    explicit MainFormRegisterList(QTreeWidget* tree) : m_tree(tree) {}

    // Creates the ten columns with their headings and widths; zero-width columns exist
    // but stay invisible until the user widens them.
    void createColumns();

    int count() const override;
    QString text(int row, int column) const override;
    void setText(int row, int column, const QString& text) override;
    int insertRow(int row, const QString& name, bool selected, int param) override;
    void removeRow(int row) override;
    void clear() override;
    bool isSelected(int row) const override;
    void setSelected(int row, bool selected) override;
    int param(int row) const override;

    QTreeWidget* tree() const { return m_tree; }

private:
    QTreeWidget* m_tree;
};
