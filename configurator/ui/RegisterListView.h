#pragma once

#include "model/MainForm.h"
#include "seams/User.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QStyledItemDelegate>
#include <functional>

class QTreeWidget;

// Drawing of the register list 1027: every cell in the window's font; rows whose item
// parameter is 1 (per-phase quantities) in red while the network is three-wire
// (`wiring` 32), all others in black.
class RegisterListDelegate : public QStyledItemDelegate {
public:
    RegisterListDelegate(MainForm& form, QObject* parent = nullptr) : QStyledItemDelegate(parent), m_form(form) {}

    static constexpr QColor normalColour{0, 0, 0};
    static constexpr QColor highlightColour{255, 0, 0};

    void setWindowFont(const QFont& font) { m_font = font; }
    // The colour row `row` is drawn in (item parameter `param`).
    QColor textColour(int param) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    MainForm& m_form;
    QFont m_font;
};

// The register list's behaviour in the main window: its drawing and the double click
// that edits the first selected row in the properties dialog (CNewAdrDlg). After OK, the
// K1 column of row 0 and of every row whose name holds "<" or ">" is refreshed from
// `rows` as a whole number. Every handler runs under the error rule (runHandler).
class RegisterListView : public QObject {
    Q_OBJECT
public:
    RegisterListView(QTreeWidget* tree, MainForm& form, User& user, QWidget* dialogParent);

    // The font every cell is drawn in (the main window's, remembered at initialisation).
    void setWindowFont(const QFont& font);
    RegisterListDelegate* delegate() const { return m_delegate; }

    // The double click: exchanges the controls into the model, opens the dialog for the
    // first selected row (nothing when none is selected), refreshes K1 after OK.
    void editFirstSelected();

private:
    void refreshK1();

    QTreeWidget* m_tree;
    MainForm& m_form;
    User& m_user;
    QWidget* m_dialogParent;
    RegisterListDelegate* m_delegate;
};
