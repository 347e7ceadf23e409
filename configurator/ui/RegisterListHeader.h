#pragma once

#include <QHeaderView>

// The register list's header. Qt sizes a header from its headings set in bold (so that a
// highlighted section keeps its size), which loads the bold face of the window's font at
// start-up for nothing else: the headings are painted in the regular face. The header's
// height is worked out here from the regular face; for the window's font (DejaVu Sans
// Condensed) its regular and bold faces have the same height, so the header keeps the
// height Qt would give it. Sizing a column to its contents (a double click on a divider)
// stays Qt's own.
class RegisterListHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit RegisterListHeader(QWidget* parent = nullptr);

    QSize sizeHint() const override;
};
