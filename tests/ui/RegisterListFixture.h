#pragma once

// The main window with a few register rows, and a user who double-clicks a row and works
// in the properties dialog that opens.

#include "MainWindowFixture.h"
#include "ui/NewAdrDlg.h"
#include "ui/RegisterListView.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

class RegisterListFixture : public MainWindowFixture {
protected:
    QTreeWidget* tree() const { return w<QTreeWidget>(ctl::registerList); }

    // Double-clicks list row `row` as a user does; `inDialog` then works in the properties
    // dialog. A dialog still open afterwards stays open for `stillOpen` (if given), then is
    // cancelled. Fails the test when no dialog opens.
    bool doubleClickRow(int row, const std::function<void(CNewAdrDlg&)>& inDialog,
                        const std::function<void(CNewAdrDlg&)>& stillOpen = {})
    {
        // A double click reaches a view only once its window is on the screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        bool shown = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CNewAdrDlg*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            shown = true;
            inDialog(*dialog);
            if (dialog->isVisible()) {
                if (stillOpen)
                    stillOpen(*dialog);
                dialog->reject();
            }
        });
        QTreeWidgetItem* item = tree()->topLevelItem(row);
        EXPECT_NE(item, nullptr);
        if (!item)
            return false;
        // A user's double click: press and release, then the second press that the
        // system reports as a double click, and its release.
        const QPoint at = tree()->visualItemRect(item).center();
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_TRUE(shown) << "no properties dialog opened";
        return shown;
    }

    template <class T = QWidget> static T* in(CNewAdrDlg& dialog, int id)
    {
        T* widget = qobject_cast<T*>(dialog.control(id));
        EXPECT_NE(widget, nullptr) << "dialog control " << id;
        return widget;
    }

    QStringList column(int c) const
    {
        QStringList texts;
        for (int r = 0; r < dlg->registerList().count(); ++r) texts << dlg->registerList().text(r, c);
        return texts;
    }
    QStringList rowAddresses() const
    {
        QStringList texts;
        for (int r = 0; r < dlg->registers().rowCount(); ++r) texts << dlg->registers().field(r, RegisterMap::Address);
        return texts;
    }
};
