#include "ui/UpDown.h"

#include "model/Numbers.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <algorithm>

namespace {

// One arrow of the control. It is painted with the style option a QToolButton showing
// only an arrow fills in (no text, no icon, no menu, never raised automatically), so it
// looks as that button does in every state; the button behaviour (press, release inside,
// auto-repeat) is QAbstractButton's, as it is for QToolButton. QToolButton itself is not
// used: its code (menus, actions, tool bars) is 128 KiB that the window's start would map
// for these two arrows.
class ArrowButton final : public QAbstractButton {
public:
    ArrowButton(Qt::ArrowType arrow, QWidget* parent) : QAbstractButton(parent), m_arrow(arrow)
    {
        setAutoRepeat(true);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        option.initFrom(this);
        option.iconSize = QSize(6, 6);
        option.arrowType = m_arrow;
        option.subControls = QStyle::SC_ToolButton;
        // The whole button is its one sub-control: under the mouse, it is the hovered one.
        option.activeSubControls = m_hovered ? QStyle::SC_ToolButton : QStyle::SC_None;
        if (isDown())
            option.activeSubControls |= QStyle::SC_ToolButton;
        option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
        option.features = QStyleOptionToolButton::Arrow | QStyleOptionToolButton::PopupDelay;
        option.toolButtonStyle = Qt::ToolButtonIconOnly;
        option.pos = pos();
        option.font = font();
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }

    bool event(QEvent* event) override
    {
        // A tool button learns which part is hovered from the hover events alone.
        switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            setHovered(rect().contains(static_cast<QHoverEvent*>(event)->position().toPoint()));
            break;
        case QEvent::HoverLeave:
            setHovered(false);
            break;
        default:
            break;
        }
        return QAbstractButton::event(event);
    }

private:
    void setHovered(bool hovered)
    {
        if (hovered == m_hovered) return;
        m_hovered = hovered;
        if (testAttribute(Qt::WA_Hover)) update();
    }

    Qt::ArrowType m_arrow;
    bool m_hovered = false;
};

} // namespace

UpDown::UpDown(QWidget* parent)
    : QWidget(parent), m_up(new ArrowButton(Qt::UpArrow, this)), m_down(new ArrowButton(Qt::DownArrow, this))
{
    connect(m_up, &QAbstractButton::clicked, this, [this] { step(+1); });
    connect(m_down, &QAbstractButton::clicked, this, [this] { step(-1); });
}

void UpDown::setBuddy(QLineEdit* buddy)
{
    if (m_buddy) m_buddy->removeEventFilter(this);
    m_buddy = buddy;
    if (m_buddy) m_buddy->installEventFilter(this);
}

void UpDown::setRange(int minimum, int maximum)
{
    m_min = std::min(minimum, maximum);
    m_max = std::max(minimum, maximum);
    m_pos = std::clamp(m_pos, m_min, m_max);
}

void UpDown::setPosition(int position)
{
    m_pos = std::clamp(position, m_min, m_max);
    QLineEdit* edit = buddy();
    if (edit && edit->text() != QString::number(m_pos)) edit->setText(QString::number(m_pos));
}

int UpDown::currentPosition() const
{
    QLineEdit* edit = buddy();
    if (edit && numbers::isNumber(edit->text())) return std::clamp(numbers::parseDecimal(edit->text()), m_min, m_max);
    return m_pos;
}

void UpDown::step(int delta)
{
    if (!isEnabled()) return;
    const int from = currentPosition();
    emit stepAnnounced(from, delta);
    long long to = static_cast<long long>(from) + delta;
    if (to > m_max) to = m_wrap ? m_min : m_max;
    if (to < m_min) to = m_wrap ? m_max : m_min;
    m_pos = static_cast<int>(to);
    QLineEdit* edit = buddy();
    if (edit && edit->text() != QString::number(m_pos)) edit->setText(QString::number(m_pos));
    emit stepDone();
}

bool UpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_buddy.data() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            step(key->key() == Qt::Key_Up ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::resizeEvent(QResizeEvent*)
{
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}
