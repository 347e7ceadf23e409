/*
 * Adapts a QTreeWidget to the RegisterList interface: each row is a top-level item, column texts
 * are the item's texts, and the row's integer parameter is stored as item data in the name column.
 * Reads of a missing row or an out-of-range column give an empty string, false or 0, and writes to
 * them do nothing, so callers may pass any index. createColumns sets up the header and the column
 * widths. Calling it again keeps a RegisterListHeader that is already installed.
 */
#include "ui/MainFormRegisterList.h"

#include "ui/RegisterListHeader.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace {
// insertRow writes the parameter and param() reads it in the Name column under this role, so both
// must use the same column and role.
constexpr int kParamRole = Qt::UserRole;
}

void MainFormRegisterList::createColumns()
{
    struct Column {
        const char* heading;
        int width;
    };
    // Widths come from the heading lengths in characters.
    static const Column kColumns[RegisterList::columnCount] = {
        {"Имя регистра", 23 * 12}, {"Адрес", 9 * 5 + 20}, {"Байт", 0},      {"K1", 0},        {"ID гр.", 5 * 6 + 10},
        {"Уставка < ", 0},         {"Уставка > ", 0},     {"Ном. знач", 0}, {"Ед. изм", 0},   {"Реверс", 0}};
    QStringList headings;
    for (const Column& c : kColumns) headings << QString::fromUtf8(c.heading);
    // A second call keeps the header already installed instead of creating another one.
    if (!qobject_cast<RegisterListHeader*>(m_tree->header())) m_tree->setHeader(new RegisterListHeader(m_tree));
    m_tree->setColumnCount(RegisterList::columnCount);
    m_tree->setHeaderLabels(headings);
    QHeaderView* header = m_tree->header();
    // With the default minimum section size Qt would widen the zero-width columns of kColumns; 0
    // lets them really be 0 pixels wide.
    header->setMinimumSectionSize(0);
    // Stretching would make the last column, given width 0, fill the rest of the view.
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < RegisterList::columnCount; ++i) {
        header->setSectionResizeMode(i, QHeaderView::Interactive);
        header->resizeSection(i, kColumns[i].width);
    }
}

int MainFormRegisterList::count() const { return m_tree->topLevelItemCount(); }

QString MainFormRegisterList::text(int row, int column) const
{
    const QTreeWidgetItem* item = m_tree->topLevelItem(row);
    return item && column >= 0 && column < columnCount ? item->text(column) : QString();
}

void MainFormRegisterList::setText(int row, int column, const QString& text)
{
    if (QTreeWidgetItem* item = m_tree->topLevelItem(row); item && column >= 0 && column < columnCount)
        item->setText(column, text);
}

int MainFormRegisterList::insertRow(int row, const QString& name, bool selected, int param)
{
    // Out-of-range rows are clamped: with 3 rows, row 10 becomes 3 (append) and -1 becomes 0. The
    // returned index is where the item really went.
    row = std::clamp(row, 0, count());
    auto* item = new QTreeWidgetItem;
    item->setText(Name, name);
    item->setData(Name, kParamRole, param);
    m_tree->insertTopLevelItem(row, item);
    item->setSelected(selected);
    return row;
}

void MainFormRegisterList::removeRow(int row)
{
    // takeTopLevelItem detaches the item from the tree, so the tree no longer owns it and it must
    // be deleted here.
    if (row >= 0 && row < count()) delete m_tree->takeTopLevelItem(row);
}

void MainFormRegisterList::clear() { m_tree->clear(); }

bool MainFormRegisterList::isSelected(int row) const
{
    const QTreeWidgetItem* item = m_tree->topLevelItem(row);
    return item && item->isSelected();
}

void MainFormRegisterList::setSelected(int row, bool selected)
{
    if (QTreeWidgetItem* item = m_tree->topLevelItem(row)) item->setSelected(selected);
}

int MainFormRegisterList::param(int row) const
{
    const QTreeWidgetItem* item = m_tree->topLevelItem(row);
    // A missing row or an item without stored data both give 0.
    return item ? item->data(Name, kParamRole).toInt() : 0;
}
