#pragma once

#include "seams/User.h"

#include <functional>

class QWidget;

// The real user: Qt message boxes, file dialogs and the wait cursor, parented to a window.
class QtUser : public User {
public:
    explicit QtUser(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    // Called before each message box or file dialog is made (the program loads Qt's
    // catalogue there, so that their buttons and labels are made in its language).
    void setBeforeStandardDialog(std::function<void()> hook) { m_beforeStandardDialog = std::move(hook); }

    void message(const QString& caption, const QString& text, Icon icon) override;
    bool askYesNo(const QString& caption, const QString& text) override;
    std::optional<QString> openFileName(const QString& filter, const QString& defaultSuffix) override;
    std::optional<QString> saveFileName(const QString& filter, const QString& defaultSuffix) override;
    void setBusy(bool busy) override;

private:
    void beforeStandardDialog() const
    {
        if (m_beforeStandardDialog) m_beforeStandardDialog();
    }

    QWidget* m_parent;
    std::function<void()> m_beforeStandardDialog;
    int m_busyDepth = 0;
};
