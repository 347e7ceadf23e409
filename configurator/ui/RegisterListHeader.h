#pragma once

#include <QHeaderView>
#include <QMetaObject>
#include <QSize>
#include <optional>
#include <vector>

// The register list's header. Qt sizes a header from its headings set in bold (so that a
// highlighted section keeps its size), which loads the bold face of the window's font at
// start-up for nothing else: the headings are painted in the regular face. The header's
// height is worked out here from the regular face; for the window's font (DejaVu Sans
// Condensed) its regular and bold faces have the same height, so the header keeps the
// height Qt would give it. Sizing a column to its contents (a double click on a divider)
// stays Qt's own.
//
// The size is kept until what it is made of changes, as Qt keeps its own: the headings
// (the model's header data, its columns), which sections are shown, the font or the style.
// A tree view asks for it on every layout of its geometry.
class RegisterListHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit RegisterListHeader(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    void setModel(QAbstractItemModel* model) override;

protected:
    void changeEvent(QEvent* event) override;

private:
    std::vector<int> shownSections() const;
    void forgetSizeHint() { m_sizeHint.reset(); }

    mutable std::optional<QSize> m_sizeHint;
    mutable std::vector<int> m_sizedSections;
    std::vector<QMetaObject::Connection> m_modelConnections;
};
