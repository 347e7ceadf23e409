#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

class QAbstractButton;

// An up-down control: two arrow buttons that step the number shown in a buddy edit,
// within a range, wrapping round at its ends. The arrow keys in the buddy step it too.
//
// A step first announces itself (stepAnnounced: the position before the step and the
// step, +1 or -1), then writes the new position into the buddy (which runs the buddy's
// text handlers when the text changes), then reports stepDone. The position before a
// step is the buddy's number when it holds one, limited to the range.
class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget* parent = nullptr);

    void setBuddy(QLineEdit* buddy);
    QLineEdit* buddy() const { return qobject_cast<QLineEdit*>(m_buddy.data()); }
    void setRange(int minimum, int maximum);
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    void setWrapping(bool wrap) { m_wrap = wrap; }
    // Writes the number without group separators (the only form we use).
    int position() const { return m_pos; }
    void setPosition(int position);

    // Steps as a click on the up (+1) or down (-1) arrow does.
    void step(int delta);

    // The arrows: buttons drawn as the style draws a tool button showing an arrow.
    QAbstractButton* upButton() const { return m_up; }
    QAbstractButton* downButton() const { return m_down; }

signals:
    void stepAnnounced(int position, int delta);
    void stepDone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int currentPosition() const;

    // Held as a QObject: events reach the filter while the buddy is being destroyed.
    QPointer<QObject> m_buddy;
    QAbstractButton* m_up;
    QAbstractButton* m_down;
    int m_min = 0;
    int m_max = 100;
    int m_pos = 0;
    bool m_wrap = true;
};
