/*
 * Draws the register list and handles its double click. The delegate sets each cell's colour from
 * the row's item parameter and the form's wiring, and its font to the remembered window font. The
 * view installs the delegate on the tree and routes the double click to the properties dialog,
 * refreshing K1 from the register map after OK.
 */
#include "ui/RegisterListView.h"

#include "model/RegisterText.h"
#include "ui/NewAdrDlg.h"

#include <QTreeWidget>

QColor RegisterListDelegate::textColour(int param) const
{
    return m_form.settings().wiring == wiring_code::threeWire && param == 1 ? highlightColour : normalColour;
}

void RegisterListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Child rows (valid parent) count as parameter 0, so they always get normalColour; top-level
    // rows take their parameter from the register list by row.
    const int param = index.parent().isValid() ? 0 : m_form.registerList().param(index.row());
    const QColor colour = textColour(param);
    option->palette.setColor(QPalette::Text, colour);
    // HighlightedText is overridden only for red, so a selected red row stays red while selected
    // black rows keep the style's highlighted text colour.
    if (colour != normalColour)
        option->palette.setColor(QPalette::HighlightedText, colour);
    option->font = m_font;
}

RegisterListView::RegisterListView(QTreeWidget* tree, MainForm& form, User& user, QWidget* dialogParent)
    : QObject(tree), m_tree(tree), m_form(form), m_user(user), m_dialogParent(dialogParent),
      m_delegate(new RegisterListDelegate(form, tree))
{
    m_delegate->setWindowFont(tree->font());
    m_tree->setItemDelegate(m_delegate);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { editFirstSelected(); });
}

void RegisterListView::setWindowFont(const QFont& font)
{
    m_delegate->setWindowFont(font);
    m_tree->viewport()->update();
}

void RegisterListView::editFirstSelected()
{
    runHandler(m_user, [this] {
        // Copies the controls into the model first, so the form the dialog is given holds what the
        // window shows.
        m_form.exchangeData(true);
        const int sel = m_form.registerList().firstSelectedRow();
        if (sel < 0)
            return;
        CNewAdrDlg dialog(m_form, m_user, sel, m_dialogParent);
        if (dialog.exec() == QDialog::Accepted)
            refreshK1();
    });
}

void RegisterListView::refreshK1()
{
    RegisterList& list = m_form.registerList();
    const RegisterMap& map = m_form.registers();
    for (int i = 0; i < list.count(); ++i) {
        const QString rowName = list.text(i, RegisterList::Name);
        // Row 0 is always refreshed; other rows only when their name holds '<' or '>'.
        if (i != 0 && !rowName.contains(u'>') && !rowName.contains(u'<'))
            continue;
        // Each row owns four consecutive register-map entries, e.g. row 2 reads entry 8 +
        // RegisterMap::K1; "%.0f" rounds, so 12.7 shows as "13".
        const double k1 = leadingDecimal(map.text(4 * i + RegisterMap::K1));
        list.setText(i, RegisterList::K1, QString::asprintf("%.0f", k1));
    }
}
