#pragma once

// A main window on the offscreen platform with a scripted user and fresh per-user
// settings. Header only: a test that includes it links tarvik_app.

#include "QtTestApp.h"
#include "ScriptedUser.h"
#include "app/CCorvaneDlg.h"
#include "model/ControlIds.h"
#include "model/RegisterRules.h"

#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <memory>

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        settingsDir = isolateUserSettings();
        openWindow();
    }

    void openWindow()
    {
        dlg = std::make_unique<CCorvaneDlg>(user);
        dlg->show();
    }

    template <class T = QWidget> T* w(int id) const
    {
        T* widget = dlg->findChild<T*>(QStringLiteral("id%1").arg(id));
        EXPECT_NE(widget, nullptr) << "control " << id;
        return widget;
    }
    // The selected item of a list: the shown list's widget, or a hidden list's state.
    QString selected(int id) const
    {
        if (dlg->hiddenFields().selector(id)) return dlg->selector(id).currentText();
        return w<QComboBox>(id)->currentText();
    }
    // Whether a control is enabled: the shown widget, or a hidden control's state.
    bool enabled(int id) const
    {
        const HiddenFields& hidden = dlg->hiddenFields();
        return hidden.has(id) ? hidden.isEnabled(id) : w(id)->isEnabled();
    }
    HiddenFields& hidden() { return dlg->hiddenFields(); }
    QString text(int id) const { return dlg->text(id); }
    InterfaceSettings& model() { return dlg->settings(); }

    // Replaces the register rows and the list as a loaded configuration does: every row
    // shown, hidden flags 0. Rows are (name, address, byte count).
    void loadRows(const std::vector<std::tuple<QString, QString, QString>>& rows)
    {
        RegisterMap& map = dlg->registers();
        map.clear();
        dlg->registerList().clear();
        for (const auto& [name, address, bytes] : rows) {
            RegisterEntry e{name, address, bytes, QStringLiteral("1"), QStringLiteral("1"), false, false};
            map.appendRow(e);
            insertListRow(dlg->registerList(), dlg->registerList().count(), e);
        }
    }

    QStringList listNames() const
    {
        QStringList names;
        for (int r = 0; r < dlg->registerList().count(); ++r) names << dlg->registerList().text(r, RegisterList::Name);
        return names;
    }

    ScriptedUser user;
    QString settingsDir;
    std::unique_ptr<CCorvaneDlg> dlg;
};
