#include "ui/RegisterListHeader.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QStyleOptionHeader>

RegisterListHeader::RegisterListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    // As a tree view's own header.
    setSectionsMovable(true);
    setStretchLastSection(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void RegisterListHeader::setModel(QAbstractItemModel* model)
{
    for (const QMetaObject::Connection& c : m_modelConnections) disconnect(c);
    m_modelConnections.clear();
    forgetSizeHint();
    QHeaderView::setModel(model);
    if (!model) return;
    // Columns inserted or removed change the sections shown, which sizeHint compares; these
    // change the headings behind the same sections.
    const auto forget = [this] { forgetSizeHint(); };
    m_modelConnections = {
        connect(model, &QAbstractItemModel::headerDataChanged, this, forget),
        connect(model, &QAbstractItemModel::columnsMoved, this, forget),
        connect(model, &QAbstractItemModel::modelReset, this, forget),
        connect(model, &QAbstractItemModel::layoutChanged, this, forget),
    };
}

void RegisterListHeader::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) forgetSizeHint();
    QHeaderView::changeEvent(event);
}

std::vector<int> RegisterListHeader::shownSections() const
{
    std::vector<int> shown;
    for (int i = 0; i < count(); ++i)
        if (!isSectionHidden(i)) shown.push_back(i);
    return shown;
}

QSize RegisterListHeader::sizeHint() const
{
    // As QHeaderView::sizeHint: the largest section size over the headings, each from the
    // style's size for the section's text, here in the face the header paints with.
    if (!model()) return QSize(0, 0);
    std::vector<int> shown = shownSections();
    if (m_sizeHint && shown == m_sizedSections) return *m_sizeHint;
    QSize hint(0, 0);
    for (int i : shown) {
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.section = i;
        option.fontMetrics = fontMetrics();
        option.text = model()->headerData(i, orientation(), Qt::DisplayRole).toString();
        hint = hint.expandedTo(style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this));
    }
    m_sizeHint = hint;
    m_sizedSections = std::move(shown);
    return hint;
}
