#include "ui/RegisterListHeader.h"

#include <QStyleOptionHeader>

RegisterListHeader::RegisterListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    // As a tree view's own header.
    setSectionsMovable(true);
    setStretchLastSection(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QSize RegisterListHeader::sizeHint() const
{
    // As QHeaderView::sizeHint: the largest section size over the headings, each from the
    // style's size for the section's text, here in the face the header paints with.
    QSize hint(0, 0);
    if (!model()) return hint;
    for (int i = 0; i < count(); ++i) {
        if (isSectionHidden(i)) continue;
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.section = i;
        option.fontMetrics = fontMetrics();
        option.text = model()->headerData(i, orientation(), Qt::DisplayRole).toString();
        hint = hint.expandedTo(style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this));
    }
    return hint;
}
