#pragma once

#include "model/MainForm.h"
#include "seams/User.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>

namespace Ui {
class CNewAdrDlg;
}

// The register properties dialog (form 129) for one row of the register list: the user
// changes the register's address and, under IEC, its group id.
//
//  - The up-down steps the address by one without any limit ("0x%.6X " of the result,
//    "0x%.4X " in the short layout; below 0 that is "0xFFFFFFFF ").
//  - Enter rewrites the address and K1 in their normal forms; the dialog stays open.
//  - OK writes the group id into the list at once, then looks for registers whose cells
//    the new address occupies. For each coinciding cell pair it asks
//    "Данный адрес используется другим регистром. Сдвинуть регистры?": Yes shifts the
//    following shown registers behind the moved one, No keeps the dialog open. Without
//    a No the row's address, size and K1 go into the list and `rows`, and the dialog closes.
//  - Cancel closes it; a group id and shifts already accepted stay.
// An invalid argument (a row beyond `rows`, a cell size of 0) is shown in a box and the
// dialog stays open.
class CNewAdrDlg : public QDialog {
    Q_OBJECT
public:
    // `row` is the list row to edit (the first selected one; never -1).
    CNewAdrDlg(MainForm& form, User& user, int row, QWidget* parent = nullptr);
    ~CNewAdrDlg() override;

    // The dialog's own model, exchanged with its controls.
    QString address;
    std::uint8_t size = 0;
    QString name;
    QString k1;
    QString lowerSetpoint;
    QString upperSetpoint;
    QString nominal;
    bool stepped = false;

    // Copies between the controls and the fields above.
    void exchangeData(bool toModel);
    // Enter: the address and K1 in their normal forms.
    void normalise();
    // OK.
    void accept() override;

    // The control with object name "id<number>", for tests.
    QWidget* control(int id) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initialise();
    void addressStep(int delta);
    void addressTextChanged();
    void acceptChecked();
    QString formatAddress(std::uint32_t value) const;
    void setCaption();

    std::unique_ptr<Ui::CNewAdrDlg> m_ui;
    MainForm& m_form;
    User& m_user;
    int m_row;
};
