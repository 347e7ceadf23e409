#pragma once

#include "seams/User.h"

class QWidget;

// The real user: Qt message boxes, file dialogs and the wait cursor, parented to a window.
class QtUser : public User {
public:
    explicit QtUser(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }

    void message(const QString& caption, const QString& text, Icon icon) override;
    bool askYesNo(const QString& caption, const QString& text) override;
    std::optional<QString> openFileName(const QString& filter, const QString& defaultSuffix) override;
    std::optional<QString> saveFileName(const QString& filter, const QString& defaultSuffix) override;
    void setBusy(bool busy) override;

private:
    QWidget* m_parent;
    int m_busyDepth = 0;
};
